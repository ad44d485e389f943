// The direct-mode command catalogue, its fixed tables and the selection rules.

#include "directmode/commandcatalogue.h"

#include <string>

// clang-format off
std::array<TKAPLCommand, CommandCatalogueRows> CommandCatalogue = {{
    {1, "ROR", false, true, true, true, "rotate right"},
    {2, "ROL", false, true, true, true, "rotate left"},
    {3, "MST", false, true, false, true, "motor stop"},
    {4, "MVP", true, true, true, true, "move to position"},
    {5, "SAP", true, true, true, true, "set axis parameter"},
    {6, "GAP", true, true, false, true, "get axis parameter"},
    {7, "STAP", true, true, false, true, "store axis parameter"},
    {8, "RSAP", true, true, false, true, "restore axis parameter"},
    {9, "SGP", true, true, true, true, "set global parameter"},
    {10, "GGP", true, true, false, true, "get global parameter"},
    {11, "STGP", true, true, false, true, "store global parameter"},
    {12, "RSGP", true, true, false, true, "restore global parameter"},
    {13, "RFS", true, true, false, true, "reference search"},
    {14, "SIO", true, true, true, true, "set output"},
    {15, "GIO", true, true, false, true, "get input/output"},
    {19, "CALC", true, false, true, true, "calculate (accumulator)"},
    {20, "COMP", false, false, true, true, "compare"},
    {21, "JC", true, false, true, true, "jump conditional"},
    {22, "JA", false, false, true, true, "jump always"},
    {23, "CSUB", false, false, true, true, "call subroutine"},
    {24, "RSUB", false, false, false, true, "return from subroutine"},
    {25, "EI", true, false, false, true, "enable interrupt"},
    {26, "DI", true, false, false, true, "disable interrupt"},
    {27, "WAIT", true, true, true, true, "wait for event"},
    {28, "STOP", false, false, false, true, "stop (end of program)"},
    {29, "SAC", true, true, true, true, "SPI bus access"},
    {30, "SCO", true, true, true, true, "set coordinate"},
    {31, "GCO", true, true, false, true, "get coordinate"},
    {32, "CCO", true, true, false, true, "capture coordinate"},
    {33, "CALCX", true, false, false, true, "calculate (X-register)"},
    {34, "AAP", true, true, false, true, "accu to axis parameter"},
    {35, "AGP", true, true, false, true, "accu to global parameter"},
    {36, "CLE", true, false, false, true, "clear error"},
    {37, "VECT", true, false, true, true, "set interrupt vector"},
    {38, "RETI", false, false, false, true, "return from interrupt"},
    {39, "ACO", true, true, false, true, "accu to coordinate"},
    {64, "UF0", true, true, true, true, "user function #0"},
    {65, "UF1", true, true, true, true, "user function #1"},
    {66, "UF2", true, true, true, true, "user function #2"},
    {67, "UF3", true, true, true, true, "user function #3"},
    {68, "UF4", true, true, true, true, "user function #4"},
    {69, "UF5", true, true, true, true, "user function #5"},
    {70, "UF6", true, true, true, true, "user function #6"},
    {71, "UF7", true, true, true, true, "user function #7"},
    {128, "", false, false, false, false, "stop application"},
    {129, "", true, false, false, false, "run application"},
    {130, "", false, false, false, false, "step application"},
    {131, "", false, false, false, false, "reset application"},
    {132, "", false, false, true, false, "enter download mode"},
    {133, "", false, false, false, false, "exit download mode"},
    {134, "", false, false, true, false, "read program memory"},
    {135, "", false, false, false, false, "get application status"},
    {136, "", false, false, false, false, "get firmware version"},
    {137, "", false, false, true, false, "restore factory settings"},
    {139, "", false, false, false, false, "enter ASCII mode"},
}};

// Each type-table row holds the number sent, a mnemonic (which may be empty), the long form shown,
// and read/write flags, here rwNone. TypeListOf turns each row into one list entry, in table
// order.
const std::array<TKAPLType, 3> TypeTableMVP = {{
    {0, "ABS", "absolute", rwNone}, {1, "REL", "relative", rwNone}, {2, "COORD", "coordinate", rwNone}}};
const std::array<TKAPLType, 3> TypeTableRFS = {{
    {0, "START", "start ref. search", rwNone}, {1, "STOP", "stop ref. search", rwNone},
    {2, "STATUS", "get status", rwNone}}};
const std::array<TKAPLType, 5> TypeTableWAIT = {{
    {0, "TICKS", "timer ticks", rwNone}, {1, "POS", "position reached", rwNone},
    {2, "REFSW", "reference switch", rwNone}, {3, "LIMSW", "limit switch", rwNone},
    {4, "RFS", "reference search", rwNone}}};
const std::array<TKAPLType, 10> TypeTableCALC = {{
    {0, "ADD", "add", rwNone}, {1, "SUB", "subtract", rwNone}, {2, "MUL", "multiply", rwNone},
    {3, "DIV", "divide", rwNone}, {4, "MOD", "modulo", rwNone}, {5, "AND", "bitwise and", rwNone},
    {6, "OR", "bitwise or", rwNone}, {7, "XOR", "bitwise exclusive or", rwNone},
    {8, "NOT", "bitwise not", rwNone}, {9, "LOAD", "load accumulator", rwNone}}};
const std::array<TKAPLType, 11> TypeTableCALCX = {{
    {0, "ADD", "add", rwNone}, {1, "SUB", "subtract", rwNone}, {2, "MUL", "multiply", rwNone},
    {3, "DIV", "divide", rwNone}, {4, "MOD", "modulo", rwNone}, {5, "AND", "bitwise and", rwNone},
    {6, "OR", "bitwise or", rwNone}, {7, "XOR", "bitwise exclusive or", rwNone},
    {8, "NOT", "bitwise not", rwNone}, {9, "LOAD", "load x register", rwNone},
    {10, "SWAP", "accu <-> X-reg.", rwNone}}};
// Used by TypeListForCommand for command 21 (JC in the catalogue).
const std::array<TKAPLType, 13> TypeTableCOND = {{
    {0, "ZE", "zero", rwNone}, {1, "NZ", "not zero", rwNone}, {2, "EQ", "equal", rwNone},
    {3, "NE", "not equal", rwNone}, {4, "GT", "greater than", rwNone}, {5, "GE", "greater or equal", rwNone},
    {6, "LT", "less than", rwNone}, {7, "LE", "less or equal", rwNone}, {8, "ETO", "time out error", rwNone},
    {9, "EAL", "ext. alarm error", rwNone}, {10, "EDV", "deviation error", rwNone},
    {11, "EPO", "position error", rwNone}, {12, "ESD", "shutdown error", rwNone}}};
const std::array<TKAPLType, 6> TypeTableCLE = {{
    {0, "ALL", "all error flags", rwNone}, {1, "ETO", "timeout error", rwNone},
    {2, "EAL", "ext. alarm error", rwNone}, {3, "EDV", "deviation error", rwNone},
    {4, "EPO", "position error", rwNone}, {5, "ESD", "shutdown error", rwNone}}};
// The ZERO and DONTCARE tables hold a single row, so the list always has exactly one entry to
// pick.
const std::array<TKAPLType, 1> TypeTableZERO = {{{0, "", "<always zero>", rwNone}}};
const std::array<TKAPLType, 4> TypeTableSAC = {{
    {0, "", "SPI Bus 0", rwNone}, {1, "", "SPI Bus 1", rwNone}, {2, "", "SPI Bus 2", rwNone},
    {3, "", "SPI Bus 3", rwNone}}};
// The type list of command 129; whether 129 also takes a value is switched at run time by
// SetRunApplicationHasValue.
const std::array<TKAPLType, 2> TypeTableRUN = {{
    {0, "", "from actual PC", rwNone}, {1, "", "from specific address", rwNone}}};
const std::array<TKAPLType, 1> TypeTableDONTCARE = {{{0, "", "<don't care>", rwNone}}};

// 21 rows, numbers 0..20, shared by commands 30, 31, 32 and 39 (SCO, GCO, CCO, ACO).
const std::array<TKAPLType, 21> TypeTableCOORD = {{
    {0, "", "coordinate #0", rwNone},
    {1, "", "coordinate #1", rwNone},
    {2, "", "coordinate #2", rwNone},
    {3, "", "coordinate #3", rwNone},
    {4, "", "coordinate #4", rwNone},
    {5, "", "coordinate #5", rwNone},
    {6, "", "coordinate #6", rwNone},
    {7, "", "coordinate #7", rwNone},
    {8, "", "coordinate #8", rwNone},
    {9, "", "coordinate #9", rwNone},
    {10, "", "coordinate #10", rwNone},
    {11, "", "coordinate #11", rwNone},
    {12, "", "coordinate #12", rwNone},
    {13, "", "coordinate #13", rwNone},
    {14, "", "coordinate #14", rwNone},
    {15, "", "coordinate #15", rwNone},
    {16, "", "coordinate #16", rwNone},
    {17, "", "coordinate #17", rwNone},
    {18, "", "coordinate #18", rwNone},
    {19, "", "coordinate #19", rwNone},
    {20, "", "coordinate #20", rwNone},
}};

// Each motor-table row is the number sent and the name shown; MotorListForCommand picks the table
// by command number.
const std::array<TKAPLMotor, 3> MotorTableBANK = {{{0, "Bank 0"}, {1, "Bank 1"}, {2, "Bank 2"}}};
// BANK02 leaves out bank 1. It serves the store/restore global commands, and the set/get global
// commands on modules with an empty interrupt set that are not the bank-2-only module.
const std::array<TKAPLMotor, 2> MotorTableBANK02 = {{{0, "Bank 0"}, {2, "Bank 2"}}};
const std::array<TKAPLMotor, 1> MotorTableBANK2ONLY = {{{2, "Bank 2"}}};
// BANK03 is chosen when the module's interrupt set is not empty; it adds bank 3, whose type list
// TypeListForBank builds from that set.
const std::array<TKAPLMotor, 3> MotorTableBANK03 = {{{0, "Bank 0"}, {2, "Bank 2"}, {3, "Bank 3"}}};
const std::array<TKAPLMotor, 1> MotorTableZERO = {{{0, "<always zero>"}}};
const std::array<TKAPLMotor, 1> MotorTableSIO = {{{2, "Bank 2"}}};
const std::array<TKAPLMotor, 1> MotorTableDONTCARE = {{{0, "<don't care>"}}};
// For command 29 this operand counts bytes, 1..4, instead of naming a bank or motor.
const std::array<TKAPLMotor, 4> MotorTableSAC = {{{1, "1 Byte"}, {2, "2 Bytes"}, {3, "3 Bytes"}, {4, "4 Bytes"}}};
// clang-format on

namespace {

// Uses the view's explicit size, so the text needs no terminating zero.
QString Str(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// "Motor 0" .. "Motor 255", built once; generated motor lists point into it.
std::string_view MotorName(uint32_t n) {
  // Built on the first call (static initialisation runs once, even across threads) and kept for
  // the program's life, so the string_views handed out stay valid.
  static const std::array<std::string, 256> names = [] {
    std::array<std::string, 256> a;
    for (int i = 0; i < 256; ++i) a[size_t(i)] = "Motor " + std::to_string(i);
    return a;
  }();
  // Only the low byte indexes the table, so 256 gives "Motor 0".
  return names[n & 0xFFu];
}

// All rows of a table, or those whose number passes keep.
template <typename Keep>
TTypeList TypeListOf(TKAPLTypeTable table, TTypeTag tag, Keep keep) {
  // Each kept row becomes an entry of its display text together with the row, and the table's
  // order is kept.
  TTypeList l;
  l.Tag = tag;
  for (const TKAPLType &t : table)
    if (keep(t)) l.Entries.push_back({TypeEntryText(t), t});
  return l;
}
TTypeList TypeListOf(TKAPLTypeTable table, TTypeTag tag) {
  // Keeps every row.
  return TypeListOf(table, tag, [](const TKAPLType &) { return true; });
}
template <size_t N>
TMotorList MotorListOf(const std::array<TKAPLMotor, N> &table, TMotorTag tag) {
  TMotorList l;
  l.Tag = tag;
  for (const TKAPLMotor &m : table) l.Entries.push_back({MotorEntryText(m), m});
  return l;
}

TTypeList AxisParameters(const TModuleDecriptor &m, TReadWriteFlag flag, TTypeTag tag) {
  // Keeps the rows the module has in APSet that also carry flag: PF_WR for SAP/AAP, PF_RD for GAP,
  // and PF_EEP for STAP/RSAP, as TypeListForCommand passes them.
  return TypeListOf(m.AxisTable(), tag,
                    [&](const TKAPLType &t) { return m.APSet->Contains(t.Number) && t.RWFlags.Contains(flag); });
}
TTypeList GlobalParameters(const TModuleDecriptor &m, TTypeTag tag) {
  // Global parameters are filtered only by the module's GPSet, with no read/write flag.
  return TypeListOf(m.GlobalTable(), tag, [&](const TKAPLType &t) { return m.GPSet->Contains(t.Number); });
}
TTypeList Interrupts(const TNumberSet &keep, TTypeTag tag) {
  return TypeListOf(InterruptTable, tag, [&](const TKAPLType &t) { return keep.Contains(t.Number); });
}

// Commands 9, 10 and 35 (SGP, GGP and AGP in the catalogue) share the bank-dependent global
// parameter lists.
bool IsSetGlobal(uint32_t n) { return n == 9 || n == 10 || n == 35; }
// Commands 11 and 12 (STGP, RSGP) use the store variants, whose bank 2 is sized by UserVarsEEP and
// which have no bank 3.
bool IsStoreGlobal(uint32_t n) { return n == 11 || n == 12; }

} // namespace

// A linear search by command number that returns the row index, or -1 when no row has that number.
int FindCommandIndex(uint32_t number) {
  for (int i = 0; i < CommandCatalogueRows; ++i)
    if (CommandCatalogue[size_t(i)].Number == number) return i;
  return -1;
}

void SetRunApplicationHasValue(bool hasValue) {
  // The catalogue is a mutable global, so this change is seen by every later reader of row 129;
  // nothing happens if row 129 is missing.
  int i = FindCommandIndex(129);
  if (i >= 0) CommandCatalogue[size_t(i)].HasValue = hasValue;
}

QString TypeEntryText(const TKAPLType &t) {
  // The number is masked to 0..255. Example: the first MVP row gives "0 - ABS absolute"; an empty
  // mnemonic leaves two spaces, as in "1 -  SPI Bus 1".
  return QString::number(t.Number & 0xFFu) + " - " + Str(t.Mnemonic) + " " + Str(t.LongForm);
}
QString MotorEntryText(const TKAPLMotor &m) { return QString::number(m.Number & 0xFFu) + " - " + Str(m.Name); }
QString CommandEntryText(const TKAPLCommand &c) {
  // Command numbers are not masked: row 4 gives "4 - MVP move to position", and a row without a
  // mnemonic gives "128 -  stop application".
  return QString::number(c.Number) + " - " + Str(c.Mnemonic) + " " + Str(c.Text);
}

bool IsBank2OnlyModule(const TModuleDecriptor &m) { return m.Name == Bank2OnlyModuleName; }

// Keeps catalogue order; each entry carries the row index, not the command number, so the caller
// indexes CommandCatalogue directly.
std::vector<TCmdEntry> CommandListForModule(const TModuleDecriptor &m) {
  std::vector<TCmdEntry> l;
  for (int i = 0; i < CommandCatalogueRows; ++i) {
    const TKAPLCommand &c = CommandCatalogue[size_t(i)];
    if (m.CmdSet->Contains(c.Number)) l.push_back({CommandEntryText(c), i});
  }
  return l;
}

TMotorList GeneratedMotorList(const TModuleDecriptor &m) {
  // One entry per motor, 0..Motors-1; zero or negative Motors gives an empty list. The names point
  // into MotorName's static table.
  TMotorList l;
  l.Tag = MT_MOTOR;
  for (int n = 0; n < m.Motors; ++n) {
    TKAPLMotor mot{uint32_t(n) & 0xFFu, MotorName(uint32_t(n))};
    l.Entries.push_back({MotorEntryText(mot), mot});
  }
  return l;
}

TTypeList GeneratedUserVariableList(int count, TTypeTag tag) {
  TTypeList l;
  l.Tag = tag;
  for (int n = 0; n < count; ++n) {
    TKAPLType t{uint32_t(n) & 0xFFu, "", "User variable #", rwNone};
    // The number is appended after TypeEntryText's text: n = 3 gives "3 -  User variable #3". A
    // count of zero or below gives an empty list.
    l.Entries.push_back({TypeEntryText(t) + QString::number(n), t});
  }
  return l;
}

// The type list offered when a command is chosen: fixed tables and module-filtered lists by
// command number, then the global parameter commands, then user functions, and otherwise one
// don't-care row. nullopt tells the caller to keep the list it shows.
std::optional<TTypeList> TypeListForCommand(const TModuleDecriptor &m, const TKAPLCommand &cmd,
                                            TTypeTag typeOnShow) {
  const uint32_t n = cmd.Number;
  switch (n) {
  case 4: return TypeListOf(TypeTableMVP, TT_MVP);
  case 5:
  case 34: return AxisParameters(m, PF_WR, TT_SAP);
  case 6: return AxisParameters(m, PF_RD, TT_GAP);
  case 7:
  case 8: return AxisParameters(m, PF_EEP, TT_STAP);
  case 13: return TypeListOf(TypeTableRFS, TT_RFS);
  case 14: return TypeListOf(m.IOTable(2), TT_IO2);
  case 15: return TypeListOf(m.IOTable(0), TT_IO0);
  case 19: return TypeListOf(TypeTableCALC, TT_CALC);
  case 21: return TypeListOf(TypeTableCOND, TT_COND);
  case 25:
  // EI and DI offer the module's interrupts plus number 255; VECT below offers the module's
  // interrupts only.
  case 26: return Interrupts(*m.IrqSet | TNumberSet{255}, TT_EI_DI);
  case 27: return TypeListOf(TypeTableWAIT, TT_WAIT);
  case 29: return TypeListOf(TypeTableSAC, TT_SAC);
  case 30:
  case 31:
  case 32:
  case 39: return TypeListOf(TypeTableCOORD, TT_COORD);
  case 33: return TypeListOf(TypeTableCALCX, TT_CALCX);
  case 36: return TypeListOf(TypeTableCLE, TT_CLE);
  case 37: return Interrupts(*m.IrqSet, TT_VECT);
  case 129: return TypeListOf(TypeTableRUN, TT_RUN);
  default: break;
  }
  if (IsSetGlobal(n)) {
    // When a bank 0, bank 1 or bank-2 list of these commands is already shown, it is kept
    // (nullopt); otherwise the list starts at bank 0.
    if (typeOnShow == TT_GP0 || typeOnShow == TT_GP1 || typeOnShow == TT_GP2_1) return std::nullopt;
    return GlobalParameters(m, TT_GP0);
  }
  if (IsStoreGlobal(n)) {
    // The same rule, with TT_GP2_2, the tag that TypeListForBank gives bank 2 of the store
    // commands.
    if (typeOnShow == TT_GP0 || typeOnShow == TT_GP1 || typeOnShow == TT_GP2_2) return std::nullopt;
    return GlobalParameters(m, TT_GP0);
  }
  // User functions 64..71 offer only type 0.
  if (n >= 64 && n <= 71) return TypeListOf(TypeTableZERO, TT_ZERO);
  return TypeListOf(TypeTableDONTCARE, TT_DONTCARE);
}

TMotorList MotorListForCommand(const TModuleDecriptor &m, const TKAPLCommand &cmd) {
  const uint32_t n = cmd.Number;
  // Commands 1..8, 13, 30, 31, 32, 34 and 39 get one entry per motor of the module.
  if ((n >= 1 && n <= 8) || n == 13 || n == 30 || n == 31 || n == 32 || n == 34 || n == 39)
    return GeneratedMotorList(m);
  if (IsSetGlobal(n)) {
    // The interrupt check comes first, so a module with a non-empty interrupt set gets banks 0, 2
    // and 3 even when it is the bank-2-only module.
    if (!m.IrqSet->Empty()) return MotorListOf(MotorTableBANK03, MT_BANK03);
    if (IsBank2OnlyModule(m)) return MotorListOf(MotorTableBANK2ONLY, MT_BANK2ONLY);
    return MotorListOf(MotorTableBANK02, MT_BANK02);
  }
  // The store/restore global commands always offer banks 0 and 2, whatever the module.
  if (IsStoreGlobal(n)) return MotorListOf(MotorTableBANK02, MT_BANK02);
  if (n == 14) return MotorListOf(MotorTableSIO, MT_SIO);
  if (n == 15) return MotorListOf(MotorTableBANK, MT_BANK);
  // WAIT starts with the zero motor list; MotorListForType replaces it once a type is chosen.
  if (n == 27 || (n >= 64 && n <= 71)) return MotorListOf(MotorTableZERO, MT_ZERO);
  if (n == 29) return MotorListOf(MotorTableSAC, MT_SAC);
  return MotorListOf(MotorTableDONTCARE, MT_DONTCARE);
}

// The type list for a chosen bank of the set/get global, store/restore global or GIO commands. It
// returns nullopt for any other command, or for a bank the command lacks, such as bank 3 of STGP.
std::optional<TTypeList> TypeListForBank(const TModuleDecriptor &m, const TKAPLCommand &cmd, uint32_t bank) {
  const uint32_t n = cmd.Number;
  if (IsSetGlobal(n)) {
    switch (bank) {
    case 0: return GlobalParameters(m, TT_GP0);
    case 1: return TypeListOf(TypeTableGP1, TT_GP1);
    case 2:
      // On the bank-2-only module, bank 2 lists global parameters from GPSet, tagged TT_GP2_1;
      // other modules get UserVars generated user variables.
      if (IsBank2OnlyModule(m)) return GlobalParameters(m, TT_GP2_1);
      return GeneratedUserVariableList(m.UserVars, TT_GP2_1);
    // Bank 3 lists the module's interrupts minus those held by TNumberSet{{3, 8}, {15, 26}}.
    case 3: return Interrupts(*m.IrqSet - TNumberSet{{3, 8}, {15, 26}}, TT_GP3);
    default: return std::nullopt;
    }
  }
  if (IsStoreGlobal(n)) {
    switch (bank) {
    case 0: return GlobalParameters(m, TT_GP0);
    case 1: return TypeListOf(TypeTableGP1, TT_GP1);
    case 2: return GeneratedUserVariableList(m.UserVarsEEP, TT_GP2_2);
    default: return std::nullopt;
    }
  }
  if (n == 15) {
    switch (bank) {
    case 0: return TypeListOf(m.IOTable(0), TT_IO0);
    case 1: return TypeListOf(m.IOTable(1), TT_IO1);
    case 2: return TypeListOf(m.IOTable(2), TT_IO2);
    default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// Motor lists that depend on the chosen type: MVP always gets the generated motors, WAIT gets the
// zero list for type 0 and motors for types 1..4. nullopt, for other commands and other WAIT
// types, leaves the current list.
std::optional<TMotorList> MotorListForType(const TModuleDecriptor &m, const TKAPLCommand &cmd, uint32_t type) {
  if (cmd.Number == 4) return GeneratedMotorList(m);
  if (cmd.Number == 27) {
    if (type == 0) return MotorListOf(MotorTableZERO, MT_ZERO);
    if (type >= 1 && type <= 4) return GeneratedMotorList(m);
  }
  return std::nullopt;
}
