#pragma once
// What the module configuration dialog needs to know about module types, and the
// codes a module's firmware takes for its configuration EEPROM.
//
// Driver chain and microstep tables.  Modules built around the Rampor motion
// controller keep a microstep wave table (64 entries) in the chip, and the multi-axis
// ones also the driver chain table (64 bytes) and the SMGP register that tell the
// chip how its motor drivers hang on its SPI chain.  Which module types offer which
// table function:
//   - tfDriverTable (Get and Set on the driver page): the 3- to 6-axis Rampor types;
//   - tfMicrostepRead (Get on the table page): every Rampor stepper type;
//   - tfMicrostepWrite (Set on the table page): every Rampor stepper type and the
//     64-step group, always;
//   - tfGraphApply (Apply on the graph page): every Rampor stepper type (the graph's
//     tables are the 0..60 form of these chips); the Sinex type applies the graph as
//     its axis parameter 17 instead (SinexModuleType, modulecatalogue.h).
// The 64-step group, the chopper-driver steppers whose tables hold 6-bit entries in
// the 64-step form, is accepted for tfDriverTable and tfMicrostepRead only while the
// "Change64Steps" option (TGlobalSettings::Edit64Step) is on.
//
// The 64-step list is what "Calculate" on the table page compares with the number
// formed by the first three version characters of the module (so a four-digit type
// gives its first three digits): the prefixes of the 64-step group.  Two of them,
// 221 and 222, are also the numbers of the three-digit register-level drivers
// VRAX-221 and VRAX-222; those offer no table function, and Calculate only computes
// a table on the PC, so the overlap does no harm.
//
// docs/modules.md lists the same types.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// The table functions of the module configuration dialog.
enum TTableFunction : uint8_t {
  tfDriverTable,    // driver chain table and SMGP register, Get and Set
  tfMicrostepRead,  // microstep table, Get
  tfMicrostepWrite, // microstep table, Set
  tfGraphApply      // microstep table computed on the graph page, Apply
};

// The module types of a function's own list (without the 64-step group).
std::span<const int> TableFunctionTypes(TTableFunction function);
// The 64-step group: accepted for tfDriverTable and tfMicrostepRead only with
// edit64Step on, for tfMicrostepWrite always, for tfGraphApply never.
std::span<const int> SixtyFourStepGroup();
// Whether a module type may use a function.
bool ModuleOffersTableFunction(TTableFunction function, int moduleType, bool edit64Step);
// The 64-step list: three-digit version prefixes of modules with 64-step tables.
std::span<const int> SixtyFourStepList();
bool IsSixtyFourStepNumber(int number);

// Which tables a module type keeps, as global parameters of bank 0: the driver chain
// table (7..22) and the SMGP register (6) on the types of the driver-table list and
// the 64-step group, the microstep table (23..38) on the types of the microstep lists.
bool ModuleKeepsDriverChain(int moduleType);
bool ModuleKeepsMicrostepTable(int moduleType);

// The microstep table the Rampor controller starts with (its factory table): one
// quarter sine period, 0 to 60 in steps of 4.
inline constexpr std::array<int, 64> ChipDefaultMicrostepTable = {
    0,  4,  4,  4,  8,  8,  8,  12, 12, 12, 16, 16, 16, 20, 20, 24, 24, 24, 28, 28, 28, 32,
    32, 32, 32, 36, 36, 36, 40, 40, 40, 40, 44, 44, 44, 44, 48, 48, 48, 48, 52, 52, 52, 52,
    52, 56, 56, 56, 56, 56, 56, 56, 56, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60};

// The serial baud rates, in bit/s, that the values 0..11 of a module's global
// parameter 65 select; 0 for any other value.  The configuration dialog offers the
// first eight.
int ModuleBaudRate(int value);
inline constexpr int ModuleBaudRateCount = 12;

// The two module models the driver chain table is meant for, named in the driver
// page's caption and its warning.
inline constexpr std::string_view DriverChainModelA = "VRAX-3110";
inline constexpr std::string_view DriverChainModelB = "VRAX-6110";

// The configuration EEPROM's codes.  SGP 73 (bank 0) with EepromLockCode locks the
// configuration EEPROM, with EepromUnlockCode unlocks it; instruction 137 (restore
// factory settings) takes EepromLockCode as its confirmation.  They are what the
// module firmware expects, shared by the workbench and the virtual module; they
// protect against an accidental write, not against anyone.
inline constexpr int32_t EepromLockCode = 1234;
inline constexpr int32_t EepromUnlockCode = 4321;
