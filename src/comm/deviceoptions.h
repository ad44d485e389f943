#pragma once
// The logic of the options dialog (connection type, its settings, assembler and
// debugger options) without its widgets, so that it runs headless.
//
// The dialog (TFormDevice in comm/ui) edits a working copy of TGlobalSettings and
// shows the lists built here; on OK it calls StoreDeviceOptions, which copies into the
// real settings the chosen connection type's fields only, then the assembler and
// debugger options.
//
// Connection types and their availability:
//   - The list shows the eight hardware kinds in their display order and, as a ninth
//     entry, the built-in virtual module (type 8), which needs only the module address
//     (ComAddress).
//   - A kind is unavailable when its library is missing: the KORVO kinds (2, 3, 5) and
//     direct USB (4) without the FTDI library, the Zindel card (1), ESD (6) and Kvaser
//     (7) when the CAN layer cannot serve them.  The serial port and the virtual module
//     are always available.  The Zindel answer comes from the same probe that set
//     TGlobalSettings::ZindelCards when the settings were loaded.
//
// Serial ports on Linux: every port the system lists (QSerialPortInfo), sorted by name.
// A port that belongs to one of our modules with its own USB port (the maker's vendor
// ID, or the shared vendor ID with one of the maker's product IDs) is shown as
// "<port>  [<model>]", where <model> is the second word of the device's USB
// description (the whole description when it is one word, "USB module" when it is
// empty); a port of the maker's USB-to-RS-485 converter is shown as
// "<port>  [Tarvo-Link]".  The port name of an entry is everything before the first
// two blanks, so that a device path holding a single blank survives.
//
// The port field stays editable: a user can type any device path (a pty, a
// by-id link).  When the stored ComPort is not one of the listed ports the field shows
// it as it is instead of switching to the first port, so that opening and confirming
// the dialog never changes the port behind the user's back.

#include "core/globalsettings.h"
#include "comm/canlayer.h"
#include "comm/ftdilayer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// One entry of the connection-type list: its text and the connection type it stands
// for (Index).
struct TInterfaceIndex {
  QString Text;
  uint8_t Index = 0;
};

// The entries of the connection-type list, in display order (nine entries).
QList<TInterfaceIndex> ConnectionTypeEntries();
// Position of a connection type in that list, or -1.
int ConnectionTypeEntry(uint8_t type);
// "USB (VRAX-1180/VRAX-6110 device)": the direct-USB entry's text.
QString DirectUsbEntryText();
// "VRAX-1180/VRAX-6110": the model names of the modules with their own USB port.
QString DirectUsbModelNames();

// Whether a connection type can be used with the libraries the probes report.
bool ConnectionTypeAvailable(uint8_t type, const TLibraryProbes &probes);
// The information text shown when an unavailable type is chosen; empty for a type
// that has no library to miss.
QString UnavailableMessage(uint8_t type);

// A serial port as the system describes it.
struct TSerialPortDesc {
  QString Name;          // "/dev/ttyUSB0"
  QString Description;   // USB product description, may be empty
  bool HasUsbIds = false;
  uint16_t VendorId = 0;
  uint16_t ProductId = 0;
};

// The system's serial ports (QSerialPortInfo::availablePorts), with their path as name.
QList<TSerialPortDesc> SystemSerialPorts();
// The port list's entries: sorted by name, annotated as described at the top.
QStringList BuildSerialPortList(QList<TSerialPortDesc> ports);
// The port name of a list entry or typed text: without blanks around it, the text
// before the first two blanks.
QString PortNameOfEntry(const QString &entry);
// The entry whose port name equals comPort, or -1.
int FindPortEntry(const QStringList &entries, const QString &comPort);

// The baud list: the standard rates, then the special rate when it is above 0.
QStringList BaudList(int32_t specialBaudrate);
// The entry equal to the text of comBaud, or -1.
int FindBaudEntry(const QStringList &entries, int32_t comBaud);
// The baud text as an integer; nullopt when it is not one (after trimming).
std::optional<int32_t> ParseBaud(const QString &text);

// The CAN bit-rate list "10" .. "1000" (kbit/s, index 0..8) and the KORVO RS-485
// rate list "2400", "9600", "19200" (index 0..2).
QStringList CanBitrateList();
QStringList KorvoRS485BaudList();

// The device lists offered from the FTDI layer.
struct TUsbDeviceLists {
  QStringList Korvo;     // "KORVO <serial>" for every device whose description holds
                         // "MOLdapter_KORVO"; shared by the CAN, IIC and RS-485 groups
  QStringList DirectUsb; // "<model> <serial>" for every module with its own USB port
};
TUsbDeviceLists BuildUsbDeviceLists(const QList<TFtdiDeviceInfo> &devices);

// CAN identifiers: the highest send/receive identifier with or without extended IDs,
// and the value an identifier keeps when extended IDs are switched off (its low
// 11 bits, at least `minimum`: the receive identifier starts at 1).
inline constexpr uint32_t MaxStandardCanId = 2047;
inline constexpr uint32_t MaxExtendedCanId = 536870911; // 0x1FFFFFFF
uint32_t MaxCanId(bool extended);
uint32_t CutCanIdTo11Bits(uint32_t id, uint32_t minimum = 0);

// The line under a CAN kind's number: which bus the number reaches through the
// mapping, "Bus: socketcan:can0", followed by " (not found)" when `found` lists the
// interfaces of that plug-in and this one is not among them; empty when the mapping
// names no bus.  `found` is what the CAN layer lists for a plug-in (nullptr: unknown).
QString CanBusText(const TCanMapping &mapping, uint8_t kind, int number,
                   const std::function<QStringList(const QString &plugin)> &found = {});
// The interfaces QtSerialBus lists for a plug-in ("can0", "vcan0", ...).
QStringList CanInterfacesOf(const QString &plugin);

// What the CANopen check box enables in its group.
struct TCanOpenEnables {
  bool SendId = true;
  bool RecvId = true;
  bool NodeId = false;
};
TCanOpenEnables CanOpenEnables(bool canOpen);

// What the dialog shows besides the working copy: the texts of the serial port and
// baud fields.
struct TDeviceOptionsInput {
  uint8_t ConnectionType = ctSerial; // type of the selected list entry
  QString PortText;                  // port field as shown (entry or typed text)
  QString BaudText;                  // baud field as shown
};

// Result of StoreDeviceOptions.
enum class TStoreResult { Stored, BadBaud };

// OK's storing: ConnectionType, then the chosen type's fields from `edited` (type 0:
// ComPort from the port text, ComBaud from the baud text, ComAddress; the CAN kinds
// their bit-rate index, identifiers, extended-ID and CANopen fields and their device,
// net or channel number (the Zindel card also its termination); IIC device and
// address; direct USB its device; KORVO RS-485 device, rate index and address; the
// virtual module ComAddress), then always the assembler and debugger options.
// With type 0 and a baud text that is not a number nothing at all is stored and
// BadBaud is returned, so that a half-stored dialog never reaches the settings.
TStoreResult StoreDeviceOptions(const TDeviceOptionsInput &input, const TGlobalSettings &edited,
                                TGlobalSettings &target);
// The message shown for BadBaud.
QString BadBaudMessage(const QString &baudText);
