// The module types of the module configuration's table functions.

#include "modules/moduleconfiguration.h"

#include <algorithm>
#include <array>

namespace {

// 3- to 6-axis Rampor steppers: the motor drivers hang on the chip's SPI chain.
constexpr std::array<int, 15> DriverTableTypes = {3110, 3111, 3112, 3113, 3114, 3160, 3161, 3162,
                                                  6410, 6411, 6460, 6510, 6110, 6111, 6160};
// Every Rampor stepper with a microstep table (1- to 6-axis).
constexpr std::array<int, 38> RamporTypes = {
    1110, 1140, 1141, 1142, 1060, 1061, 1062, 1070, 1071, 1160, 1161, 1162, 1163,
    1164, 1165, 1166, 1167, 1180, 2110, 2111, 2112, 2160, 2161, 3110, 3111, 3112,
    3113, 3114, 3160, 3161, 3162, 6410, 6411, 6460, 6510, 6110, 6111, 6160};
// Chopper-driver steppers with 64-step tables.
constexpr std::array<int, 16> SixtyFourStepTypes = {1210, 1211, 1212, 1213, 1214, 1215, 1220, 1221,
                                                    2210, 2211, 2220, 3210, 3211, 3220, 6420, 6610};
// Their version prefixes (the first three characters of the version text).
constexpr std::array<int, 8> SixtyFourStepPrefixes = {121, 122, 221, 222, 321, 322, 642, 661};

// Linear search, which is enough for lists of at most 38 entries.
bool Contains(std::span<const int> list, int n) { return std::find(list.begin(), list.end(), n) != list.end(); }

} // namespace

// Every function other than tfDriverTable, tfGraphApply included, gets the full Rampor list.
std::span<const int> TableFunctionTypes(TTableFunction function) {
  return function == tfDriverTable ? std::span<const int>(DriverTableTypes) : std::span<const int>(RamporTypes);
}

std::span<const int> SixtyFourStepGroup() { return SixtyFourStepTypes; }

bool ModuleOffersTableFunction(TTableFunction function, int moduleType, bool edit64Step) {
  // A type on the function's own list is accepted whatever edit64Step says.
  if (Contains(TableFunctionTypes(function), moduleType)) return true;
  switch (function) {
  case tfDriverTable:
  // The 64-step group comes in here only with edit64Step set, e.g. type 1210 with tfDriverTable
  // gives false with the option off and true with it on.
  case tfMicrostepRead: return edit64Step && Contains(SixtyFourStepTypes, moduleType);
  // Writing a microstep table accepts the 64-step group regardless of the option.
  case tfMicrostepWrite: return Contains(SixtyFourStepTypes, moduleType);
  case tfGraphApply: return false;
  }
  // Reached only for a value outside the four enumerators.
  return false;
}

std::span<const int> SixtyFourStepList() { return SixtyFourStepPrefixes; }

// Compares a three-digit prefix such as 121 (from a 1210's version text), not a full module type.
bool IsSixtyFourStepNumber(int number) { return Contains(SixtyFourStepPrefixes, number); }

bool ModuleKeepsDriverChain(int moduleType) {
  // Type 3110 passes through the driver-table list, 1210 through the 64-step group, and 1110
  // through neither.
  return Contains(DriverTableTypes, moduleType) || Contains(SixtyFourStepTypes, moduleType);
}

bool ModuleKeepsMicrostepTable(int moduleType) {
  // Every type of either microstep list keeps the table, so 1110 and 1210 both give true.
  return Contains(RamporTypes, moduleType) || Contains(SixtyFourStepTypes, moduleType);
}

int ModuleBaudRate(int value) {
  static constexpr std::array<int, ModuleBaudRateCount> Rates = {9600,  14400,  19200,  28800,  38400,  57600,
                                                                 76800, 115200, 230400, 250000, 500000, 1000000};
  // Values outside 0..ModuleBaudRateCount-1 give 0, e.g. 7 gives 115200 while 12 and -1 give 0.
  return value >= 0 && value < ModuleBaudRateCount ? Rates[size_t(value)] : 0;
}
