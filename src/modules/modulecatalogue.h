#pragma once
// The module catalogue: what the workbench knows about each module type, looked up
// by the type number that ModuleTypeFromVersion decodes from a module's version
// reply.  Whether a module takes programs, can be debugged (and from which firmware
// on), which tuning tools it offers, how many motors it drives, and which commands,
// parameters, I/O ports and interrupts it has; the direct-mode lists are built from
// these rows.
//
// The catalogue is constant data plus pure functions over it.  Rows 0..120 are the
// supported module types, row 121 is the unknown-type row that every type number
// not found selects (type 9999 included, the value of an unreadable version).  Sets,
// tables and feature bytes are shared between rows.  docs/modules.md lists the rows.
//
// Besides the rows, the header names the few module types that other parts of the
// workbench treat specially: the type whose global parameters all lie in bank 2, the
// type that takes programs only from firmware 1.06 on, the Sinex-based type whose
// axis parameter 17 is the microstep waveform, the four BLDC types that report the
// ramp-generator velocity in axis parameter 2, the LoadSense type that needs no
// minimum firmware, the two LoadTrim evaluation boards, and the older family whose
// version text starts with "QVX".  The short descriptor table of the module-type selection
// dialog is drawn from the same rows.

#include "modules/numberset.h"
#include "modules/parametertables.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Feature bits of a module row (bit numbers of its feature byte).
enum TModuleFeature : uint8_t {
  mfDownload = 0,  // takes KAPL programs (download, debugger)
  mfDebug = 1,     // supports debugging
  mfLoadSense = 2, // LoadSense adjusting tool and profiler
  mfLoadTrim = 3,  // LoadTrim tool
  mfBLDC = 4,      // BLDC configurator
  mfWideRanges = 5 // the LoadTrim tool widens its inputs to the full 32-bit range
};

// The feature byte of a set of features, e.g. FeatureBits({mfDownload, mfDebug}).
constexpr uint8_t FeatureBits(std::initializer_list<TModuleFeature> features) {
  uint8_t b = 0;
  for (TModuleFeature f : features) b |= uint8_t(1u << f);
  return b;
}

// One module type.  Field order and meaning follow the catalogue's record; the
// tables travel with their high index (number of rows minus one).
struct TModuleDecriptor {
  int32_t Number;            // module type number
  std::string_view Name;     // model name, shown in the direct-mode caption
  const TNumberSet *CmdSet;  // command numbers the module understands
  const TKAPLType *APDesc;   // axis parameter table
  const TNumberSet *APSet;   // axis parameter numbers the module has
  const TKAPLType *GPDesc;   // global parameter table of bank 0
  const TNumberSet *GPSet;   // global parameter numbers the module has
  int32_t Motors;            // number of motors (axes)
  int32_t UserVars;          // user variables (global parameter bank 2)
  int32_t UserVarsEEP;       // user variables that can be stored to EEPROM
  const TKAPLType *IO0;      // port names of I/O bank 0 (inputs)
  const TKAPLType *IO1;      // port names of I/O bank 1 (analogue inputs)
  const TKAPLType *IO2;      // port names of I/O bank 2 (outputs)
  int32_t UserCoords;        // user coordinates (carried only)
  int32_t APLen;             // high index of APDesc
  int32_t GPLen;             // high index of GPDesc
  int32_t IOLen0;            // high index of IO0
  int32_t IOLen1;            // high index of IO1
  int32_t IOLen2;            // high index of IO2
  const TNumberSet *IrqSet;  // interrupt numbers (empty: no interrupts)
  const uint8_t *FeatureSet; // feature bits, see TModuleFeature
  int32_t MinKAPLVersion;    // lowest firmware version that supports debugging, 0: none
  std::string_view DalvoName;// alternative model name, mostly empty (carried only)

  // The tables as spans (rows 0..high index).
  TKAPLTypeTable AxisTable() const { return {APDesc, size_t(APLen + 1)}; }
  TKAPLTypeTable GlobalTable() const { return {GPDesc, size_t(GPLen + 1)}; }
  TKAPLTypeTable IOTable(int bank) const {
    switch (bank) {
    case 0: return {IO0, size_t(IOLen0 + 1)};
    case 1: return {IO1, size_t(IOLen1 + 1)};
    default: return {IO2, size_t(IOLen2 + 1)};
    }
  }
  bool HasFeature(int bit) const { return bit >= 0 && bit < 8 && ((*FeatureSet >> bit) & 1u); }
};

inline constexpr int ModuleCatalogueRows = 122;
inline constexpr int UnknownModuleIndex = 121;
inline constexpr int UnknownModuleType = 9999;

extern const std::array<TModuleDecriptor, ModuleCatalogueRows> ModuleCatalogue;

// Row index 0..121 of a module type: the first of rows 0..120 with that Number,
// else 121 (the unknown-type row).
int FindModuleIndex(int type);
// The row of a module type (the unknown-type row when not found).
const TModuleDecriptor &FindModule(int type);
// Bit `bit` of the type's feature byte (a TModuleFeature); false for bits beyond 7.
bool ModuleHasFeature(int type, int bit);
// Motors of the type's row.
int ModuleMotorCount(int type);
// MinKAPLVersion of the type's row: the lowest firmware version (as
// FirmwareVersionFromVersion returns it, 140 for "1.40") that supports debugging.
int ModuleMinDebugVersion(int type);

// Payload of one parameter list entry: the parameter number.
struct TParameterNumber {
  uint8_t Number = 0;
};
// One entry of a parameter list: its text and its object.
struct TParameterListEntry {
  QString Text;
  TParameterNumber Object;
};
// Appends one entry per axis parameter of the type, in table order, whose number is
// in the row's APSet, not in leaveOut, and whose flags contain every flag of
// required.  Text: decimal number, " - ", long form, "=0" (a name=value line).
void AxisParameterList(std::vector<TParameterListEntry> &list, int type, const TNumberSet &leaveOut,
                       TReadWriteSet required);

// ---- Module types with a special rule ----

// The one module type whose global parameters all lie in bank 2 (recognised by its
// exact Name): its global parameter commands offer only bank 2, which shows the
// row's global parameter table instead of user variables.
inline constexpr std::string_view Bank2OnlyModuleName = "VRAX-8301";

// The module type that takes programs only from firmware 1.06 (version 106) on.
inline constexpr int DownloadFirmwareModuleType = 1110;
inline constexpr int DownloadFirmwareMinVersion = 106;
// The lowest firmware version needed for program download: 106 for the type above,
// 0 (no requirement) for every other type.
int ModuleMinDownloadVersion(int type);

// The Sinex-based module type whose axis parameter 17 is "microstep waveform".
inline constexpr int SinexModuleType = 3140;

// The four BLDC module types that report the ramp-generator velocity in axis
// parameter 2 (all other BLDC types report it in parameter 13).
inline constexpr std::array<int, 4> RampVelocityParameter2ModuleTypes = {4110, 4120, 4130, 4140};
bool ModuleReadsRampVelocityFromParameter2(int type);

// The LoadSense tools (adjusting tool and profiler) need firmware 3.07 (version 307)
// or later, except on this three-motor module type, which has LoadSense with every
// firmware version.
inline constexpr int LoadSenseMinFirmware = 307;
inline constexpr int LoadSenseAnyFirmwareModuleType = 3160;
// True when the LoadSense tools accept this type with this firmware version.
bool LoadSenseFirmwareAccepted(int type, int firmwareVersion);

// The two LoadTrim evaluation boards.  Their LoadTrim tool works in evaluation-board
// mode: run and standby current are set as current scale (0..31), and they have no
// stop-on-stall, standby-current, threshold-speed or slow-run-current settings.
inline constexpr std::array<int, 2> LoadTrimEvalBoardModuleTypes = {1215, 1620};
bool ModuleIsLoadTrimEvalBoard(int type);

// The older module family whose version characters begin with "QVX": such a module
// is treated as module type 1, which the catalogue names QVXFamilyName.
inline constexpr std::string_view QVXFamilyCode = "QVX";
inline constexpr int QVXModuleType = 1;
inline constexpr std::string_view QVXFamilyName = "VRAX-QVX";

// The eight version characters a module of this type with this firmware version
// (e.g. 140 for 1.40) reports: "####V###" for a four-digit type, "###V#.##" for a
// three-digit one, "QVXV#.##" for the older family; empty for a type that no version
// text can name.  The virtual module takes a catalogue identity through it.
QByteArray ModuleVersionText(int type, int firmwareVersion);

// ---- Module descriptor table of the module-type selection dialog ----

// One selectable module type: its name and type number.
struct TModuleDescriptor {
  std::string_view Name;
  int32_t Number;
};
// Payload of one selection list entry: the module type number.
struct TModuleNumber {
  int32_t Number = 0;
};
inline constexpr int ModuleDescriptorRows = 69;
// The module types a user can pick by hand, in list order; every row is a row of
// ModuleCatalogue with the same name.
extern const std::array<TModuleDescriptor, ModuleDescriptorRows> ModuleDescriptorTable;
