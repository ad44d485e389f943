#pragma once
// The module search's reading of a version reply: which modules a reply names and
// how the search window lists them.  Each list entry is one text, the address, ";"
// and the module type text.

#include <QString>

#include <cstdint>
#include <optional>

class TGlobalSettings;

// The list entry for a reply from address addr (reply: 9 bytes, bytes 1..8 the
// version characters c1..c8), or nothing when the characters fit none of the forms:
//   - c1, c2, c3 digits: addr;VRAX-<VersionDisplayText>
//   - c1 = 'S' and c2, c3, c4 digits: addr;c1..c8 as they are
//   - c1 c2 c3 = "QVX": addr;<the older family's display name>
std::optional<QString> ModuleSearchEntry(int addr, const uint8_t *reply);

// The address of a list entry: the number before the first ";", -1 when none.
int ModuleSearchEntryAddress(const QString &entry);

// Takes a found module's address over as the module address of the active
// connection: the field that DeviceAddress reads for the connection type (the serial,
// direct-USB and virtual-module address, a CAN send identifier, the KORVO I2C or
// RS-485 address).  The search tries addresses 1 to 255, so every one fits its field.
void TakeOverModuleAddress(TGlobalSettings &settings, int address);
