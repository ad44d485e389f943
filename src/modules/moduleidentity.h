#pragma once
// Identifying a module from its firmware-version reply (command 136) and deciding
// whether it takes KAPL programs and supports the debugger.
//
// The decisions come from the module catalogue through TProgramModuleRules, so that a
// test can state its own rows; CatalogueModuleRules() is the workbench's catalogue.

#include <QString>

#include <cstdint>

// Module type number given to the older module family ("QVX" version code).
inline constexpr int OlderFamilyModuleType = 100;

struct TModuleIdentity {
  bool Valid = false;
  int ModuleType = 0;
  int FirmwareVersion = 0; // e.g. 106 for 1.06
  QString DisplayName;     // "VRAX-..." or the older family's name, for the transfer window
};

// The transfer window's rule: version character 1 a digit or "C" and characters 2, 3
// digits, or characters 1..3 "QVX".  reply is the 9-byte reply datagram (characters in
// bytes 1..8).
TModuleIdentity IdentifyForTransfer(const uint8_t *reply);
// The debugger's stricter rule: characters 1 (digit or "C"), 2, 3, 7, 8 digits; or
// "QVX" with the version taken from characters 5, 7 and 8.
TModuleIdentity IdentifyForDebugger(const uint8_t *reply);

class TProgramModuleRules {
public:
  virtual ~TProgramModuleRules() = default;
  // The type takes KAPL programs (download, read-back, debugger).
  virtual bool TakesPrograms(int moduleType) const = 0;
  // Lowest firmware version that takes a download, 0 when any does.
  virtual int MinDownloadFirmware(int moduleType) const = 0;
  // The type supports debugging, and the lowest firmware version that does.
  virtual bool SupportsDebugging(int moduleType) const = 0;
  virtual int MinDebugVersion(int moduleType) const = 0;
  // Name of the type for messages.
  virtual QString ModuleName(int moduleType) const = 0;
};

// The text of the error box shown when the firmware is too old for a download.
QString MinDownloadFirmwareText(const QString &moduleName, int minVersion);
// "1.06" for 106.
QString FirmwareRevisionText(int version);

// The module catalogue's answers.  The object lives for the whole run.
const TProgramModuleRules &CatalogueModuleRules();
