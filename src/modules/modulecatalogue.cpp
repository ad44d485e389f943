// The module catalogue's rows and its look-up functions.
//
// The rows are grouped into families.  A family fixes the tables a module uses and
// what it offers (commands, parameter sets, features, debugging minimum, I/O
// tables); a row adds its type number, name, motor count and interrupts.  A module
// with interrupts understands EI, DI, VECT and RETI; one without does not.
//
// Interrupt numbers follow the interrupt table (parametertables.h): timers 0..2,
// then per motor "position reached", "position", "stall", "deviation" (3.., 9..,
// 15.., 21..), the stop switch pairs from 27, and the inputs from 39.

#include "modules/modulecatalogue.h"

#include <algorithm>

namespace {

// ---- Command sets ----
constexpr TNumberSet CmdFull{{1, 15}, {19, 39}, {64, 71}, {128, 137}, 139};
// Equals CmdFull without 25, 26, 37 and 38, the four numbers CmdFull adds for a row that has
// interrupts.
constexpr TNumberSet CmdNoIrq{{1, 15}, {19, 24}, {27, 36}, 39, {64, 71}, {128, 137}, 139};
// Compared with CmdNoIrq this set also lacks 39, 64..71 and 139, and it has no interrupt variant:
// FamQVX puts it in both command slots.
constexpr TNumberSet CmdQVX{{1, 15}, {19, 24}, {27, 36}, {128, 137}};
// Leaves out 13 and 29, which every other stepper set has, and 64..71 as well.
constexpr TNumberSet CmdBldc{{1, 12}, {14, 15}, {19, 24}, {27, 28}, {30, 36}, 39, {128, 137}, 139};
// Adds 25, 26, 37 and 38 to CmdBldc, the same four numbers that separate CmdFull from CmdNoIrq.
constexpr TNumberSet CmdBldcIrq{{1, 12}, {14, 15}, {19, 28}, {30, 39}, {128, 137}, 139};
// Families whose rows take no programs use this set: 1..15 plus 136, 137 and 139.
constexpr TNumberSet CmdDirect{{1, 15}, {136, 137}, 139};
// Smaller than CmdDirect: 9..13 and 139 are missing.
constexpr TNumberSet CmdRegister{{1, 8}, {14, 15}, {136, 137}};

// ---- Axis parameter sets ----
constexpr TNumberSet APSetUnknown{{0, 13}, 130, 135, 138, 140, 141, 149, 153, 154, {193, 196}, 200, {203, 214}};
// Like APSetUnknown but without 200 and 203..208, 213 and 214, so only 209..212 remain above 196.
constexpr TNumberSet APSetABasic{{0, 13}, 130, 135, 138, 140, 141, 149, 153, 154, {193, 196}, {209, 212}};
// Adds 200, 203..208 and 214 to APSetABasic for the LoadSense families.
constexpr TNumberSet APSetALoadSense{{0, 13}, 130, 135, 138, 140, 141, 149, 153, 154, {193, 196}, 200, {203, 212}, 214};
// Takes the whole block 128..157 instead of the scattered numbers of the basic sets.
constexpr TNumberSet APSetAStandard{{0, 13}, {128, 157}, {193, 196}, {200, 204}, {207, 215}};
// Adds 192 and 198..199, 205, 206 to APSetAStandard.
constexpr TNumberSet APSetAFull{{0, 13}, {128, 157}, {192, 196}, {198, 215}};
// Every number except 168..172, 180, 182 and 183.
constexpr TNumberSet APSetBLoadSenseOnly{{0, 167}, {173, 179}, 181, {184, 255}};
// Every byte value is in the set, so the row's axis table alone decides which parameters appear.
constexpr TNumberSet APSetAll{{0, 255}};

// ---- Global parameter sets ----
constexpr TNumberSet GPSetUnknown{{65, 71}, {73, 77}, {80, 85}, 87, {128, 133}, 255};
// Contiguous 64..90; the RS485 and direct sets below cut holes into this range.
constexpr TNumberSet GPSetAFull{{64, 90}, {128, 133}, 255};
// Leaves out 69..71, 82, 83 and 88..90 of GPSetAFull.
constexpr TNumberSet GPSetARS485{{64, 68}, {72, 81}, {84, 87}, {128, 133}, 255};
// The only global set without 128..133.
constexpr TNumberSet GPSetADirect{{64, 68}, {72, 76}, {78, 80}, 255};
// Every byte value, so a row that uses it lists its whole global table.
constexpr TNumberSet GPSetAll{{0, 255}};

// ---- Interrupt sets ----
constexpr TNumberSet IrqFor(int motors, int inputs, bool stall) {
  // Starts empty, so a motor count of 1 yields only the lowest number of each per-motor block.
  TNumberSet s;
  // The three timer interrupts, which every module with interrupts has whatever its motor count.
  s.AddRange(0, 2);
  // Each per-motor block has six slots (3..8, 9..14, 15..20, 21..26), so motor counts 1..6 stay
  // inside their block; Irq6 fills 3..8 completely.
  s.AddRange(3, 3 + motors - 1);
  s.AddRange(9, 9 + motors - 1);
  // BLDC rows pass stall=false, which leaves a gap at 15.. in their set.
  if (stall) s.AddRange(15, 15 + motors - 1);
  s.AddRange(21, 21 + motors - 1);
  // Two switches per motor: for 2 motors this adds 27..30, for 6 motors 27..38, which ends just
  // below the first input at 39.
  s.AddRange(27, 27 + 2 * motors - 1);
  // For IrqFor(2, 8, true) the full set is 0..2, 3..4, 9..10, 15..16, 21..22, 27..30 and 39..46.
  if (inputs > 0) s.AddRange(39, 39 + inputs - 1);
  return s;
}
// Empty, so Row picks the family's Cmd set, and the unknown-type row also uses it.
constexpr TNumberSet NoIrq{};
// Rows keep the address of these sets, so each one must be a named object with static storage, not
// a temporary.
constexpr TNumberSet Irq1 = IrqFor(1, 8, true);
constexpr TNumberSet Irq2 = IrqFor(2, 8, true);
constexpr TNumberSet Irq3 = IrqFor(3, 8, true);
constexpr TNumberSet Irq4 = IrqFor(4, 8, true);
constexpr TNumberSet Irq5 = IrqFor(5, 8, true);
constexpr TNumberSet Irq6 = IrqFor(6, 8, true);
// The BLDC sets have six inputs (39..44) and no stall block.
constexpr TNumberSet IrqBldc1 = IrqFor(1, 6, false);
constexpr TNumberSet IrqBldc2 = IrqFor(2, 6, false);
constexpr TNumberSet IrqBldc3 = IrqFor(3, 6, false);

// ---- Feature bytes ----
constexpr uint8_t FeatNone = 0;
// Bit 0 only: value 1.
constexpr uint8_t FeatDl = FeatureBits({mfDownload});
// Bits 0 and 1: value 3.
constexpr uint8_t FeatDlDbg = FeatureBits({mfDownload, mfDebug});
// Bits 0..2: value 7.
constexpr uint8_t FeatDlDbgLS = FeatureBits({mfDownload, mfDebug, mfLoadSense});
// Bits 0..3: value 15.
constexpr uint8_t FeatDlDbgLSLT = FeatureBits({mfDownload, mfDebug, mfLoadSense, mfLoadTrim});
// Bits 0, 1, 3 and 5: value 43, with LoadTrim but not LoadSense.
constexpr uint8_t FeatDlDbgLTWide = FeatureBits({mfDownload, mfDebug, mfLoadTrim, mfWideRanges});
// Bits 0 and 4: value 17, without debugging.
constexpr uint8_t FeatDlBldc = FeatureBits({mfDownload, mfBLDC});
// Bits 0, 1 and 4: value 19.
constexpr uint8_t FeatDlDbgBldc = FeatureBits({mfDownload, mfDebug, mfBLDC});

// ---- Module-specific I/O tables (no access flags) ----
template <size_t N>
constexpr std::array<TKAPLType, N> Ports(const std::array<std::string_view, N> &names) {
  // Value-initialised first so that the loop can assign each entry at compile time.
  std::array<TKAPLType, N> t{};
  // The port number is its index (IN3 gets 3), and rwNone leaves the port without access flags.
  for (size_t i = 0; i < N; ++i) t[i] = TKAPLType{uint32_t(i), "", names[i], rwNone};
  return t;
}
// N must match the count of names; a std::array initialiser with fewer names leaves the trailing
// names empty.
constexpr auto IOIn8 = Ports<8>({"IN0", "IN1", "IN2", "IN3", "IN4", "IN5", "IN6", "IN7"});
constexpr auto IOIn4 = Ports<4>({"IN0", "IN1", "IN2", "IN3"});
constexpr auto IOIn2 = Ports<2>({"IN0", "IN1"});
constexpr auto IODin3 = Ports<3>({"DIN0", "DIN1", "DIN2"});
constexpr auto IODin6 = Ports<6>({"DIN0", "DIN1", "DIN2", "DIN3", "DIN4", "DIN5"});
constexpr auto IOGpio8 = Ports<8>({"GPIO0", "GPIO1", "GPIO2", "GPIO3", "GPIO4", "GPIO5", "GPIO6", "GPIO7"});
constexpr auto IOGpio4 = Ports<4>({"GPIO0", "GPIO1", "GPIO2", "GPIO3"});
constexpr auto IOAin1 = Ports<1>({"AIN0"});
constexpr auto IOAin2 = Ports<2>({"AIN0", "AIN1"});
constexpr auto IOAin4 = Ports<4>({"AIN0", "AIN1", "AIN2", "AIN3"});
constexpr auto IOAdin2 = Ports<2>({"ADIN0", "ADIN1"});
// Three ports, so a row that uses this table stores a high index of 2 for bank 1.
constexpr auto IOBldcAnalogue = Ports<3>({"AIN0", "Voltage", "Temperature"});
constexpr auto IOSolarAnalogue = Ports<4>({"AIN0", "AIN1", "Voltage", "Temperature"});
// Eleven ports, numbered 0..10; the eight ADIN ports come first, then AIN0, Voltage and
// Temperature.
constexpr auto IODriverAnalogue = Ports<11>({"ADIN0", "ADIN1", "ADIN2", "ADIN3", "ADIN4", "ADIN5", "ADIN6",
                                             "ADIN7", "AIN0", "Voltage", "Temperature"});
constexpr auto IOOut8 = Ports<8>({"OUT0", "OUT1", "OUT2", "OUT3", "OUT4", "OUT5", "OUT6", "OUT7"});
constexpr auto IOOut4 = Ports<4>({"OUT0", "OUT1", "OUT2", "OUT3"});
constexpr auto IOOut2 = Ports<2>({"OUT0", "OUT1"});
constexpr auto IOOut1 = Ports<1>({"OUT0"});
// A one-entry placeholder, so a bank without ports still has a valid table with high index 0.
constexpr auto IONotAvailable = Ports<1>({"<not available>"});

// A table and its high index.
struct TTableRef {
  // Points into a static std::array, which outlives the catalogue that copies this pointer.
  const TKAPLType *Rows;
  // N - 1, the form the descriptor stores (APLen, IOLen0 and so on); a 3-port table gives 2.
  int32_t High;
  // The constructor is implicit so that a family initialiser can name an std::array table
  // directly.
  template <size_t N>
  constexpr TTableRef(const std::array<TKAPLType, N> &t) : Rows(t.data()), High(int32_t(N) - 1) {}
};

// What a family of modules shares.
struct TFamily {
  // Row uses this set when the row's interrupt set is empty.
  const TNumberSet *Cmd;    // commands without interrupts
  // Families that take no interrupts put the same set here as in Cmd, so an interrupt set given to
  // their rows does not change the commands.
  const TNumberSet *CmdIrq; // commands of a family member with interrupts
  TTableRef AP;
  const TNumberSet *APS;
  TTableRef GP;
  const TNumberSet *GPS;
  // Copied unchanged into each row; families without program memory set both to 0.
  int32_t UserVars, UserVarsEEP;
  TTableRef IO0, IO1, IO2;
  // Copied into the row and otherwise unused here.
  int32_t UserCoords;
  // A pointer to one of the Feat constants, so rows of a family share a single byte.
  const uint8_t *Features;
  // 0 means no firmware supports debugging, in line with MinKAPLVersion.
  int32_t MinVersion;
};

// Both command slots hold CmdQVX, and the global set is the RS485 one with fewer user variables
// than the other stepper families.
constexpr TFamily FamQVX{&CmdQVX, &CmdQVX, AxisParameterTableA, &APSetABasic, GlobalParameterTableA, &GPSetARS485,
                         56, 56, StandardInputTable, StandardAnalogueInputTable, StandardOutputTable, 20, &FeatDl, 0};
// 1-motor stepper that takes programs only from firmware 1.06 on, no debugging.
constexpr TFamily FamStepDl{&CmdNoIrq, &CmdFull, AxisParameterTableA, &APSetABasic, GlobalParameterTableA,
                            &GPSetAFull, 256, 56, StandardInputTable, StandardAnalogueInputTable,
                            StandardOutputTable, 20, &FeatDl, 0};
// Same tables as FamStepDl but with debugging from firmware version 110 on.
constexpr TFamily FamStep110{&CmdNoIrq, &CmdFull, AxisParameterTableA, &APSetABasic, GlobalParameterTableA,
                             &GPSetAFull, 256, 56, StandardInputTable, StandardAnalogueInputTable,
                             StandardOutputTable, 20, &FeatDlDbg, 110};
// Small drivers without program memory: direct commands only.
constexpr TFamily FamStepDirect{&CmdDirect, &CmdDirect, AxisParameterTableA, &APSetABasic, GlobalParameterTableA,
                                &GPSetADirect, 0, 0, IOIn2, IOAin1, IOOut1, 0, &FeatNone, 0};
// Differs from FamStep110 in its LoadSense axis set, the LoadSense feature bit and debug minimum
// 130.
constexpr TFamily FamStepLS130{&CmdNoIrq, &CmdFull, AxisParameterTableA, &APSetALoadSense, GlobalParameterTableA,
                               &GPSetAFull, 256, 56, StandardInputTable, StandardAnalogueInputTable,
                               StandardOutputTable, 20, &FeatDlDbgLS, 130};
// Uses the 128..157 axis block; the 2-, 3- and 4..6-motor stepper rows also use this family.
constexpr TFamily FamStep120{&CmdNoIrq, &CmdFull, AxisParameterTableA, &APSetAStandard, GlobalParameterTableA,
                             &GPSetAFull, 256, 56, StandardInputTable, StandardAnalogueInputTable,
                             StandardOutputTable, 20, &FeatDlDbg, 120};
// The only family with the 11-port driver analogue table in bank 1.
constexpr TFamily FamStepLS125{&CmdNoIrq, &CmdFull, AxisParameterTableA, &APSetAFull, GlobalParameterTableA,
                               &GPSetAFull, 256, 56, IOIn8, IODriverAnalogue, IOOut8, 20, &FeatDlDbgLS, 125};
// Chopper-driver steppers with LoadSense and LoadTrim (narrow LoadTrim ranges).
constexpr TFamily FamChopLT{&CmdNoIrq, &CmdFull, AxisParameterTableB, &APSetAll, GlobalParameterTableA,
                            &GPSetAFull, 256, 56, IOIn4, IOAin2, IOOut4, 20, &FeatDlDbgLSLT, 120};
// Like FamChopLT but with the LoadSense-only axis set, the RS485 global set and no LoadTrim bit.
constexpr TFamily FamChopLS{&CmdNoIrq, &CmdFull, AxisParameterTableB, &APSetBLoadSenseOnly, GlobalParameterTableA,
                            &GPSetARS485, 256, 56, IOIn4, IOAin2, IOOut4, 20, &FeatDlDbgLS, 120};
constexpr TFamily FamSinex{&CmdNoIrq, &CmdFull, AxisParameterTableC, &APSetAll, GlobalParameterTableA,
                           &GPSetARS485, 256, 56, IOIn4, IOAin2, IOOut4, 20, &FeatDlDbg, 115};
// Debugging from firmware 140 on; eight inputs, four analogue inputs, eight outputs.
constexpr TFamily FamPid{&CmdNoIrq, &CmdFull, AxisParameterTableD, &APSetAll, GlobalParameterTableA, &GPSetAFull,
                         256, 56, IOIn8, IOAin4, IOOut8, 20, &FeatDlDbg, 140};
// Feature byte 43: LoadTrim with wide ranges but no LoadSense.
constexpr TFamily FamClosedLoop{&CmdNoIrq, &CmdFull, AxisParameterTableE, &APSetAll, GlobalParameterTableA,
                                &GPSetAFull, 256, 56, IOGpio8, IOAin2, IOOut2, 20, &FeatDlDbgLTWide, 150};
constexpr TFamily FamRamp{&CmdNoIrq, &CmdFull, AxisParameterTableK, &APSetAll, GlobalParameterTableA, &GPSetAFull,
                          256, 56, IODin6, IOAin2, IOOut4, 20, &FeatDlDbg, 200};
// Shares feature byte 43 with FamClosedLoop and uses the two ADIN ports in bank 1.
constexpr TFamily FamCompactLT{&CmdNoIrq, &CmdFull, AxisParameterTableL, &APSetAll, GlobalParameterTableA,
                               &GPSetAFull, 256, 56, IOIn2, IOAdin2, IOOut2, 20, &FeatDlDbgLTWide, 160};
constexpr TFamily FamCompact{&CmdNoIrq, &CmdFull, AxisParameterTableM, &APSetAll, GlobalParameterTableA,
                             &GPSetARS485, 256, 56, IOIn2, IOAin1, IOOut1, 20, &FeatDlDbg, 100};
// BLDC modules that report the ramp-generator velocity in parameter 2.
constexpr TFamily FamBldcRamp2{&CmdBldc, &CmdBldcIrq, AxisParameterTableG, &APSetAll, GlobalParameterTableB,
                               &GPSetAll, 56, 56, IODin3, IOBldcAnalogue, IOOut1, 20, &FeatDlBldc, 0};
// Unlike FamBldcRamp2 it has 256 user variables, debugging from 150 and the bank-C global table.
constexpr TFamily FamBldc{&CmdBldc, &CmdBldcIrq, AxisParameterTableH, &APSetAll, GlobalParameterTableC, &GPSetAll,
                          256, 56, IODin6, IOBldcAnalogue, IOOut2, 20, &FeatDlDbgBldc, 150};
// Older BLDC modules: programs, no debugging, no configurator.
constexpr TFamily FamBldcOld{&CmdBldc, &CmdBldcIrq, AxisParameterTableF, &APSetAll, GlobalParameterTableC,
                             &GPSetAll, 56, 56, IODin3, IOBldcAnalogue, IONotAvailable, 20, &FeatDl, 0};
// Single-chip drivers with a fixed register set: no flags, direct commands only.
constexpr TFamily FamChip{&CmdRegister, &CmdRegister, AxisParameterTableI, &APSetAll, GlobalParameterTableB,
                          &GPSetAll, 0, 0, IONotAvailable, IONotAvailable, IONotAvailable, 0, &FeatNone, 0};
// IOGpio4 serves both bank 0 and bank 2, so inputs and outputs show the same four GPIO names.
constexpr TFamily FamRegister{&CmdRegister, &CmdRegister, AxisParameterTableJ, &APSetAll, GlobalParameterTableB,
                              &GPSetAll, 0, 0, IOGpio4, IONotAvailable, IOGpio4, 0, &FeatNone, 0};
// Solar pump controller: its global parameters all lie in bank 2.
constexpr TFamily FamSolar{&CmdBldc, &CmdBldc, AxisParameterTableG, &APSetAll, GlobalParameterTableD, &GPSetAll,
                           0, 0, IOIn2, IOSolarAnalogue, IOOut2, 0, &FeatDl, 0};

// Builds one catalogue row from a family plus the fields that vary per module; dalvo defaults to
// an empty name.
constexpr TModuleDecriptor Row(int32_t number, std::string_view name, int32_t motors, const TFamily &f,
                               const TNumberSet &irq = NoIrq, std::string_view dalvo = {}) {
  // The interrupt set chooses the command set: empty gives f.Cmd, non-empty gives f.CmdIrq.
  return TModuleDecriptor{number, name, irq.Empty() ? f.Cmd : f.CmdIrq,
                          f.AP.Rows, f.APS, f.GP.Rows, f.GPS,
                          motors, f.UserVars, f.UserVarsEEP,
                          f.IO0.Rows, f.IO1.Rows, f.IO2.Rows,
                          f.UserCoords, f.AP.High, f.GP.High, f.IO0.High, f.IO1.High, f.IO2.High,
                          &irq, f.Features, f.MinVersion, dalvo};
}

} // namespace

// clang-format off
constinit const std::array<TModuleDecriptor, ModuleCatalogueRows> ModuleCatalogue = {{
    Row(1, QVXFamilyName, 1, FamQVX),
    // 1-motor steppers
    Row(1110, "VRAX-1110", 1, FamStepDl),
    Row(1140, "VRAX-1140", 1, FamStep110),
    Row(1141, "VRAX-1141", 1, FamStep110),
    Row(1142, "VRAX-1142", 1, FamStep110, Irq1),
    Row(1021, "VRAX-1021", 1, FamStepDirect),
    Row(1022, "VRAX-1022", 1, FamStepDirect),
    Row(1023, "VRAX-1023", 1, FamStepDirect),
    Row(1060, "VRAX-1060", 1, FamStep120),
    Row(1061, "VRAX-1061", 1, FamStep120),
    Row(1062, "VRAX-1062", 1, FamStep120, Irq1),
    Row(1070, "VRAX-1070", 1, FamStep120),
    Row(1071, "VRAX-1071", 1, FamStep120, Irq1),
    Row(1160, "VRAX-1160", 1, FamStepLS130),
    Row(1161, "VRAX-1161", 1, FamStepLS130),
    Row(1162, "VRAX-1162", 1, FamStepLS130, NoIrq, "DLV-1162"),
    Row(1163, "VRAX-1163", 1, FamStepLS130),
    Row(1164, "VRAX-1164", 1, FamStepLS130),
    Row(1165, "VRAX-1165", 1, FamStepLS130, Irq1),
    Row(1166, "VRAX-1166", 1, FamStepLS130, Irq1),
    Row(1167, "VRAX-1167", 1, FamStepLS130),
    Row(1180, "VRAX-1180", 1, FamStepLS130, Irq1),
    Row(1210, "VRAX-1210", 1, FamChopLT),
    Row(1211, "VRAX-1211", 1, FamChopLT),
    Row(1212, "VRAX-1212", 1, FamChopLT),
    Row(1213, "VRAX-1213", 1, FamChopLT, Irq1),
    Row(1214, "VRAX-1214", 1, FamChopLT, Irq1),
    Row(1215, "VRAX-1215", 1, FamChopLT),
    Row(1220, "VRAX-1220", 1, FamChopLS),
    Row(1221, "VRAX-1221", 1, FamChopLS, Irq1),
    Row(SinexModuleType, "VRAX-3140", 1, FamSinex),
    Row(1310, "VRAX-1310", 1, FamPid),
    Row(1311, "VRAX-1311", 1, FamPid),
    Row(1312, "VRAX-1312", 1, FamPid, Irq1),
    Row(1313, "VRAX-1313", 1, FamPid),
    Row(1410, "VRAX-1410", 1, FamClosedLoop),
    Row(1411, "VRAX-1411", 1, FamClosedLoop),
    Row(1412, "VRAX-1412", 1, FamClosedLoop),
    Row(1413, "VRAX-1413", 1, FamClosedLoop),
    Row(1414, "VRAX-1414", 1, FamClosedLoop),
    Row(1420, "VRAX-1420", 1, FamClosedLoop, Irq1),
    Row(1510, "VRAX-1510", 1, FamRamp),
    Row(1511, "VRAX-1511", 1, FamRamp),
    Row(1512, "VRAX-1512", 1, FamRamp),
    Row(1520, "VRAX-1520", 1, FamRamp, Irq1),
    Row(1610, "VRAX-1610", 1, FamCompactLT),
    Row(1611, "VRAX-1611", 1, FamCompactLT),
    Row(1612, "VRAX-1612", 1, FamCompactLT),
    Row(1613, "VRAX-1613", 1, FamCompactLT),
    Row(1620, "VRAX-1620", 1, FamCompactLT),
    Row(1621, "VRAX-1621", 1, FamCompactLT, Irq1),
    Row(1710, "VRAX-1710", 1, FamCompact),
    Row(1711, "VRAX-1711", 1, FamCompact),
    Row(1712, "VRAX-1712", 1, FamCompact),
    Row(1713, "VRAX-1713", 1, FamCompact),
    Row(1714, "VRAX-1714", 1, FamCompact),
    Row(1715, "VRAX-1715", 1, FamCompact),
    // 2-motor steppers
    Row(2110, "VRAX-2110", 2, FamStep120, NoIrq, "DLV-2110"),
    Row(2111, "VRAX-2111", 2, FamStep120),
    Row(2112, "VRAX-2112", 2, FamStep120, Irq2),
    Row(2160, "VRAX-2160", 2, FamStepLS125),
    Row(2161, "VRAX-2161", 2, FamStepLS125, Irq2),
    Row(2210, "VRAX-2210", 2, FamChopLT),
    Row(2211, "VRAX-2211", 2, FamChopLT, Irq2),
    Row(2220, "VRAX-2220", 2, FamChopLS),
    Row(2310, "VRAX-2310", 2, FamPid),
    Row(2311, "VRAX-2311", 2, FamPid, Irq2),
    Row(2410, "VRAX-2410", 2, FamClosedLoop),
    Row(2510, "VRAX-2510", 2, FamRamp, Irq2),
    // 3-motor steppers
    Row(3110, "VRAX-3110", 3, FamStep120, Irq3),
    Row(3111, "VRAX-3111", 3, FamStep120),
    Row(3112, "VRAX-3112", 3, FamStep120, Irq3),
    Row(3113, "VRAX-3113", 3, FamStep120),
    Row(3114, "VRAX-3114", 3, FamStep120, Irq3),
    Row(3160, "VRAX-3160", 3, FamStepLS125, Irq3),
    Row(3161, "VRAX-3161", 3, FamStepLS125),
    Row(3162, "VRAX-3162", 3, FamStepLS125, Irq3),
    Row(3210, "VRAX-3210", 3, FamChopLT, Irq3),
    Row(3211, "VRAX-3211", 3, FamChopLT),
    Row(3220, "VRAX-3220", 3, FamChopLS),
    Row(3310, "VRAX-3310", 3, FamPid, Irq3),
    Row(3410, "VRAX-3410", 3, FamClosedLoop, Irq3),
    // 4- to 6-motor steppers
    Row(6410, "VRAX-6410", 4, FamStep120, Irq4),
    Row(6411, "VRAX-6411", 4, FamStep120),
    Row(6460, "VRAX-6460", 4, FamStepLS125, Irq4),
    Row(6420, "VRAX-6420", 4, FamChopLT),
    Row(6510, "VRAX-6510", 5, FamStep120, Irq5),
    Row(6110, "VRAX-6110", 6, FamStep120, Irq6),
    Row(6111, "VRAX-6111", 6, FamStep120),
    Row(6160, "VRAX-6160", 6, FamStepLS125, Irq6),
    Row(6610, "VRAX-6610", 6, FamChopLT, Irq6),
    // BLDC modules
    Row(4110, "VRAX-4110", 1, FamBldcRamp2),
    Row(4120, "VRAX-4120", 1, FamBldcRamp2),
    Row(4130, "VRAX-4130", 1, FamBldcRamp2, IrqBldc1),
    Row(4140, "VRAX-4140", 1, FamBldcRamp2),
    Row(4201, "VRAX-4201", 1, FamBldc),
    Row(4202, "VRAX-4202", 1, FamBldc),
    Row(4203, "VRAX-4203", 1, FamBldc),
    Row(4210, "VRAX-4210", 1, FamBldc, IrqBldc1),
    Row(4211, "VRAX-4211", 1, FamBldc),
    Row(4212, "VRAX-4212", 1, FamBldc),
    Row(4213, "VRAX-4213", 1, FamBldc, IrqBldc1),
    Row(4220, "VRAX-4220", 1, FamBldc),
    Row(4230, "VRAX-4230", 1, FamBldc),
    Row(4250, "VRAX-4250", 1, FamBldc, IrqBldc1),
    Row(4260, "VRAX-4260", 3, FamBldc, IrqBldc3),
    Row(4261, "VRAX-4261", 2, FamBldc, IrqBldc2),
    Row(4262, "VRAX-4262", 3, FamBldc),
    Row(4010, "VRAX-4010", 1, FamBldcOld),
    Row(4011, "VRAX-4011", 1, FamBldcOld),
    Row(4012, "VRAX-4012", 1, FamBldcOld),
    Row(4013, "VRAX-4013", 1, FamBldcOld),
    // Single-chip and register-level drivers
    Row(211, "VRAX-211", 1, FamChip),
    Row(212, "VRAX-212", 1, FamChip),
    Row(213, "VRAX-213", 1, FamChip),
    Row(214, "VRAX-214", 1, FamChip),
    Row(215, "VRAX-215", 2, FamChip),
    Row(221, "VRAX-221", 1, FamRegister),
    Row(222, "VRAX-222", 2, FamRegister),
    Row(223, "VRAX-223", 2, FamRegister),
    // Solar pump controller (global parameters in bank 2 only)
    Row(8301, Bank2OnlyModuleName, 1, FamSolar),
    // The unknown-type row
    TModuleDecriptor{UnknownModuleType, "Unknown Module Type", &CmdFull,
                     AxisParameterTableA.data(), &APSetUnknown, GlobalParameterTableA.data(), &GPSetUnknown,
                     3, 256, 56,
                     StandardInputTable.data(), StandardAnalogueInputTable.data(), StandardOutputTable.data(),
                     20, 66, 33, 8, 7, 7, &NoIrq, &FeatDl, 0, {}},
}};
// clang-format on

int FindModuleIndex(int type) {
  // Scans only rows 0..120 in order, so for a duplicated Number the earlier row wins and the
  // unknown-type row is never matched by its own Number.
  for (int i = 0; i < UnknownModuleIndex; ++i)
    if (ModuleCatalogue[i].Number == type) return i;
  // Reached for every type not in the catalogue, including negative numbers and 9999.
  return UnknownModuleIndex;
}

// Never fails: an unknown type yields row 121.
const TModuleDecriptor &FindModule(int type) { return ModuleCatalogue[FindModuleIndex(type)]; }

// An unknown type uses FeatDl, so only bit 0 is true for it.
bool ModuleHasFeature(int type, int bit) { return FindModule(type).HasFeature(bit); }

// An unknown type reports the unknown-type row's 3 motors.
int ModuleMotorCount(int type) { return FindModule(type).Motors; }

// 0 for the unknown type, since its row carries MinVersion 0.
int ModuleMinDebugVersion(int type) { return FindModule(type).MinKAPLVersion; }

// Appends to list without clearing it, so a caller that wants a fresh list must clear it first.
void AxisParameterList(std::vector<TParameterListEntry> &list, int type, const TNumberSet &leaveOut,
                       TReadWriteSet required) {
  // An unknown type gives the unknown-type row, whose table is AxisParameterTableA filtered by
  // APSetUnknown.
  const TModuleDecriptor &m = FindModule(type);
  // Iterates rows 0..APLen, so the entries come in table order rather than by number.
  for (const TKAPLType &p : m.AxisTable()) {
    // An empty required set makes ContainsAll true for any entry.
    if (!m.APSet->Contains(p.Number) || leaveOut.Contains(p.Number) || !p.RWFlags.ContainsAll(required)) continue;
    // Only the low byte of the number is kept: 0x105 prints as 5.
    QString text = QString::number(p.Number & 0xFFu) + " - " +
                   QString::fromUtf8(p.LongForm.data(), qsizetype(p.LongForm.size())) + "=0";
    // The payload uses the same low byte, so the text and the object always carry the same number.
    list.push_back({text, TParameterNumber{uint8_t(p.Number & 0xFFu)}});
  }
}

// Type 1110 yields 106; every other type, unknown ones included, yields 0.
int ModuleMinDownloadVersion(int type) {
  return type == DownloadFirmwareModuleType ? DownloadFirmwareMinVersion : 0;
}

// A linear search of the four types 4110, 4120, 4130 and 4140; any other type gives false.
bool ModuleReadsRampVelocityFromParameter2(int type) {
  return std::find(RampVelocityParameter2ModuleTypes.begin(), RampVelocityParameter2ModuleTypes.end(), type) !=
         RampVelocityParameter2ModuleTypes.end();
}

// A firmware version of at least 307 passes for any type, so 1160 with 306 gives false while 3160
// with 100 gives true.
bool LoadSenseFirmwareAccepted(int type, int firmwareVersion) {
  return firmwareVersion >= LoadSenseMinFirmware || type == LoadSenseAnyFirmwareModuleType;
}

// True only for 1215 and 1620.
bool ModuleIsLoadTrimEvalBoard(int type) {
  return std::find(LoadTrimEvalBoardModuleTypes.begin(), LoadTrimEvalBoardModuleTypes.end(), type) !=
         LoadTrimEvalBoardModuleTypes.end();
}

// Every non-empty result is eight characters: 4+1+3 for four-digit types, 3+1+4 for three-digit
// types and the QVX family.
QByteArray ModuleVersionText(int type, int firmwareVersion) {
  // Outside 0..999 the firmware version cannot be written in three digits, so the result is empty.
  if (firmwareVersion < 0 || firmwareVersion > 999) return {};
  // Pads to three digits: 5 becomes "005" and 140 stays "140".
  const QByteArray fw = QByteArray::number(firmwareVersion).rightJustified(3, '0');
  // Puts a dot after the first digit: "140" gives "1.40" and "005" gives "0.05".
  const QByteArray shortFw = fw.left(1) + '.' + fw.mid(1);
  // Type 1 lies outside both numeric ranges below, so without this branch a QVX module would get
  // empty text; firmware 106 gives "QVXV1.06".
  if (type == QVXModuleType) return QByteArray(QVXFamilyCode.data(), qsizetype(QVXFamilyCode.size())) + 'V' + shortFw;
  // Type 1140 with firmware 140 gives "1140V140".
  if (type >= 1000 && type <= 9999) return QByteArray::number(type) + 'V' + fw;
  // Type 211 with firmware 5 gives "211V0.05".
  if (type >= 100 && type <= 999) return QByteArray::number(type) + 'V' + shortFw;
  // Types 2..99 and anything above 9999 or below 1 get empty text.
  return {};
}

// clang-format off
constinit const std::array<TModuleDescriptor, ModuleDescriptorRows> ModuleDescriptorTable = {{
    {QVXFamilyName, 1},
    {"VRAX-1110", 1110}, {"VRAX-1140", 1140}, {"VRAX-1141", 1141}, {"VRAX-1142", 1142},
    {"VRAX-1021", 1021}, {"VRAX-1060", 1060}, {"VRAX-1061", 1061}, {"VRAX-1062", 1062},
    {"VRAX-1160", 1160}, {"VRAX-1161", 1161}, {"VRAX-1162", 1162}, {"VRAX-1163", 1163},
    {"VRAX-1165", 1165}, {"VRAX-1180", 1180},
    {"VRAX-1210", 1210}, {"VRAX-1211", 1211}, {"VRAX-1213", 1213}, {"VRAX-1220", 1220},
    {"VRAX-3140", 3140},
    {"VRAX-1310", 1310}, {"VRAX-1312", 1312},
    {"VRAX-1410", 1410}, {"VRAX-1411", 1411}, {"VRAX-1420", 1420},
    {"VRAX-1510", 1510}, {"VRAX-1520", 1520},
    {"VRAX-1610", 1610}, {"VRAX-1611", 1611}, {"VRAX-1621", 1621},
    {"VRAX-1710", 1710}, {"VRAX-1711", 1711},
    {"VRAX-2110", 2110}, {"VRAX-2112", 2112}, {"VRAX-2160", 2160}, {"VRAX-2210", 2210},
    {"VRAX-2220", 2220}, {"VRAX-2310", 2310}, {"VRAX-2410", 2410}, {"VRAX-2510", 2510},
    {"VRAX-3110", 3110}, {"VRAX-3111", 3111}, {"VRAX-3112", 3112}, {"VRAX-3160", 3160},
    {"VRAX-3210", 3210}, {"VRAX-3220", 3220}, {"VRAX-3310", 3310}, {"VRAX-3410", 3410},
    {"VRAX-6410", 6410}, {"VRAX-6460", 6460}, {"VRAX-6420", 6420}, {"VRAX-6510", 6510},
    {"VRAX-6110", 6110}, {"VRAX-6160", 6160}, {"VRAX-6610", 6610},
    {"VRAX-4110", 4110}, {"VRAX-4120", 4120}, {"VRAX-4130", 4130}, {"VRAX-4140", 4140},
    {"VRAX-4201", 4201}, {"VRAX-4210", 4210}, {"VRAX-4260", 4260}, {"VRAX-4261", 4261},
    {"VRAX-4010", 4010}, {"VRAX-4011", 4011},
    {"VRAX-211", 211}, {"VRAX-221", 221}, {"VRAX-222", 222},
    {Bank2OnlyModuleName, 8301},
}};
// clang-format on
