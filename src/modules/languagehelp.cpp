/*
 * Works out, for one module type, what the type and motor/bank operands of an instruction name,
 * and builds the hover, F1 and completion texts from that. TypeOperandSpace picks a list from the
 * opcode and bank. TypeOperandEntries fills that list from the module's parameter, I/O and
 * interrupt tables, or with numbered names. FindTypeOperand, the hover texts and the completions
 * all go through these two, so the space chosen for an opcode decides every text about it.
 * MotorOperandEntries does the same for the motor/bank operand. ContextHelpText analyses a source
 * line and finds the token or operand under the column; CompletionEntries gathers the candidates
 * for a context and keeps those matching the prefix.
 */
#include "modules/languagehelp.h"

#include <QDir>
#include <QFileInfo>

#include "lang/instructionhelp.h"

namespace {

// Passes the size explicitly, so a string_view with no terminating NUL is read to its end and no
// further.
QString Str(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// These opcode groups decide which list TypeOperandSpace picks; changing one changes the hover
// texts, the completions and the bank handling together.
bool IsAxisCommand(uint8_t op) { return (op >= 5 && op <= 8) || op == 34; }
bool IsGlobalCommand(uint8_t op) { return (op >= 9 && op <= 12) || op == 35; }
bool IsStoreGlobal(uint8_t op) { return op == 11 || op == 12; }
// Commands whose motor/bank operand is a motor.
bool HasMotorOperand(uint8_t op) {
  // A motor operand wins in MotorOperandEntries and MotorOperandHoverText, so an opcode listed
  // here never gets bank entries.
  return (op >= 1 && op <= 8) || op == 13 || op == 27 || (op >= 30 && op <= 32) || op == 34 || op == 39;
}
// Matches the module's Name exactly against Bank2OnlyModuleName; a differently spelled name gets
// the ordinary bank handling.
bool IsBank2OnlyModule(const TModuleDecriptor &m) { return m.Name == Bank2OnlyModuleName; }

// The interrupts the module has for EI, DI, VECT and global bank 3 (as the direct mode
// offers them).
TNumberSet InterruptSet(uint8_t op, const TModuleDecriptor &m) {
  // Opcodes 25 and 26 add 255 to the module's set and 37 takes the set as it is; every other
  // opcode removes the numbers given by {3, 8} and {15, 26}. IrqSet is dereferenced, so the
  // descriptor must have one.
  if (op == 25 || op == 26) return *m.IrqSet | TNumberSet{255};
  if (op == 37) return *m.IrqSet;
  return *m.IrqSet - TNumberSet{{3, 8}, {15, 26}};
}

// TypeOperandEntries lists numbers 0 to Coordinates-1 and 0 to SPIBuses-1.
constexpr int Coordinates = 21; // coordinates 0..20
constexpr int SPIBuses = 4;

// Keeps only the low byte of the table number, so entries match operand numbers 0..255. HasFlags
// tells TypeOperandHoverText whether to print the access and EEPROM lines from Flags.
TOperandEntry FromTable(const TKAPLType &t, bool inModule, bool flags) {
  TOperandEntry e;
  e.Number = t.Number & 0xFFu;
  e.Name = Str(t.LongForm);
  e.HasFlags = flags;
  e.Flags = t.RWFlags;
  e.Eeprom = t.RWFlags.Contains(PF_EEP);
  e.InModule = inModule;
  return e;
}

// For entries with no table row: HasFlags stays false and InModule stays true, so these entries
// always pass the InModule half of the fittingOnly test.
TOperandEntry Named(uint32_t n, const QString &name, bool eeprom = false) {
  TOperandEntry e;
  e.Number = n;
  e.Name = name;
  e.Eeprom = eeprom;
  return e;
}

// The flag an axis command needs of its parameter.
std::optional<TReadWriteFlag> NeededFlag(uint8_t op) {
  // For other opcodes nullopt means no access filter in TypeOperandEntries and no warning in
  // TypeOperandHoverText.
  switch (op) {
  case 5: case 34: return PF_WR;
  case 6: return PF_RD;
  case 7: case 8: return PF_EEP;
  default: return std::nullopt;
  }
}

QString Capitalised(QString s) {
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  return s;
}

// Only read and write count here: {PF_RD, PF_WR} gives "read, write", and a set holding only
// PF_EEP gives the "not recorded" text.
QString AccessText(const TReadWriteSet &f) {
  QStringList parts;
  if (f.Contains(PF_RD)) parts << QStringLiteral("read");
  if (f.Contains(PF_WR)) parts << QStringLiteral("write");
  if (parts.isEmpty()) return QStringLiteral("not recorded in the parameter table");
  return parts.join(QStringLiteral(", "));
}

} // namespace

// A negative bank (none given, or not a number) counts as bank 0. The axis test comes first, so an
// opcode in both groups would name axis parameters. On the bank-2-only type, bank 2 names global
// parameters except for opcodes 11 and 12, and those two have no list at bank 3.
TOperandSpace TypeOperandSpace(const TInstructionDescriptor &row, int bank, const TModuleDecriptor &m) {
  const uint8_t op = row.Opcode;
  if (bank < 0) bank = 0;
  if (IsAxisCommand(op)) return osAxisParameter;
  if (IsGlobalCommand(op)) {
    switch (bank) {
    case 0: return osGlobalParameter;
    case 1: return osCVariable;
    case 2: return IsBank2OnlyModule(m) && !IsStoreGlobal(op) ? osGlobalParameter : osUserVariable;
    case 3: return IsStoreGlobal(op) ? osNone : osInterruptBank;
    default: return osNone;
    }
  }
  // Opcode 14 ignores the bank and always names outputs; opcode 15 maps banks 0, 1 and 2 to
  // digital inputs, analogue inputs and outputs, and any other bank to none.
  switch (op) {
  case 14: return osOutput;
  case 15:
    switch (bank) {
    case 0: return osInput;
    case 1: return osAnalogueInput;
    case 2: return osOutput;
    default: return osNone;
    }
  case 25: case 26: case 37: return osInterrupt;
  case 29: return osSPIBus;
  case 30: case 31: case 32: case 39: return osCoordinate;
  default: return osNone;
  }
}

QString OperandSpaceName(TOperandSpace space) {
  switch (space) {
  case osAxisParameter: return QStringLiteral("axis parameter");
  case osGlobalParameter: return QStringLiteral("global parameter");
  case osCVariable: return QStringLiteral("C program variable");
  case osUserVariable: return QStringLiteral("user variable");
  case osInterruptBank: return QStringLiteral("interrupt setting");
  case osInput: return QStringLiteral("digital input");
  case osAnalogueInput: return QStringLiteral("analogue input");
  case osOutput: return QStringLiteral("output");
  case osInterrupt: return QStringLiteral("interrupt");
  case osCoordinate: return QStringLiteral("coordinate");
  case osSPIBus: return QStringLiteral("SPI bus");
  default: return {};
  }
}

// Without fittingOnly every row of the list is kept, and InModule marks what the type lacks. With
// fittingOnly a row stays only if the type has it and it fits the instruction. For example, under
// opcode 6 an axis parameter flagged only PF_WR is dropped.
std::vector<TOperandEntry> TypeOperandEntries(const TInstructionDescriptor &row, int bank, const TModuleDecriptor &m,
                                              bool fittingOnly) {
  std::vector<TOperandEntry> out;
  const uint8_t op = row.Opcode;
  const auto add = [&](TOperandEntry e, bool fits) {
    if (!fittingOnly || (e.InModule && fits)) out.push_back(std::move(e));
  };
  switch (TypeOperandSpace(row, bank, m)) {
  case osAxisParameter: {
    // The need may be nullopt, for an axis opcode that NeededFlag does not list; then every axis
    // row fits.
    const std::optional<TReadWriteFlag> need = NeededFlag(op);
    for (const TKAPLType &t : m.AxisTable())
      add(FromTable(t, m.APSet->Contains(t.Number), true), !need || t.RWFlags.Contains(*need));
    break;
  }
  case osGlobalParameter:
    for (const TKAPLType &t : m.GlobalTable()) add(FromTable(t, m.GPSet->Contains(t.Number), true), true);
    break;
  case osCVariable:
    // C program variables come from TypeTableGP1 for every module type: they have no flags and are
    // always marked as present on the type.
    for (const TKAPLType &t : TypeTableGP1) add(FromTable(t, true, false), true);
    break;
  case osUserVariable:
    // At most 256 numbers are listed, whatever UserVars says. Store opcodes fit only below
    // UserVarsEEP. With UserVars 56 and UserVarsEEP 20, opcode 11 is offered 0..19, while other
    // opcodes are offered 0..55.
    for (int n = 0; n < m.UserVars && n < 256; ++n)
      add(Named(uint32_t(n), QStringLiteral("user variable %1").arg(n), n < m.UserVarsEEP),
          !IsStoreGlobal(op) || n < m.UserVarsEEP);
    break;
  case osInterruptBank:
  case osInterrupt: {
    const TNumberSet have = InterruptSet(op, m);
    // Every InterruptTable row is listed; InModule comes from InterruptSet, so the opcode changes
    // which rows the type has.
    for (const TKAPLType &t : InterruptTable) add(FromTable(t, have.Contains(t.Number), false), true);
    break;
  }
  case osInput:
    // The I/O table index is the bank number 0, 1 or 2. Opcode 14 reaches IOTable(2) through
    // osOutput.
    for (const TKAPLType &t : m.IOTable(0)) add(FromTable(t, true, false), true);
    break;
  case osAnalogueInput:
    for (const TKAPLType &t : m.IOTable(1)) add(FromTable(t, true, false), true);
    break;
  case osOutput:
    for (const TKAPLType &t : m.IOTable(2)) add(FromTable(t, true, false), true);
    break;
  case osCoordinate:
    for (int n = 0; n < Coordinates; ++n) add(Named(uint32_t(n), QStringLiteral("coordinate %1").arg(n)), true);
    break;
  case osSPIBus:
    for (int n = 0; n < SPIBuses; ++n) add(Named(uint32_t(n), QStringLiteral("SPI bus %1").arg(n)), true);
    break;
  case osNone:
    break;
  }
  return out;
}

// Searches the unfiltered list, so a number the type lacks is still found, with InModule false.
// The first row with that number wins, and it is copied into the optional before the temporary
// list goes away.
std::optional<TOperandEntry> FindTypeOperand(const TInstructionDescriptor &row, int bank, const TModuleDecriptor &m,
                                             uint32_t number) {
  for (TOperandEntry &e : TypeOperandEntries(row, bank, m, false))
    if (e.Number == number) return e;
  return std::nullopt;
}

// Empty when the instruction has no second parameter. Motor numbers stop at 256 even if Motors is
// larger.
std::vector<TOperandEntry> MotorOperandEntries(const TInstructionDescriptor &row, const TModuleDecriptor &m) {
  std::vector<TOperandEntry> out;
  const uint8_t op = row.Opcode;
  if (row.Param2 == p2None) return out;
  if (HasMotorOperand(op)) {
    for (int n = 0; n < m.Motors && n < 256; ++n) out.push_back(Named(uint32_t(n), QStringLiteral("Motor %1").arg(n)));
    return out;
  }
  // The label follows the space the bank gives. The last branch serves the output banks that
  // opcodes 14 and 15 list.
  const auto bankEntry = [&](uint32_t b) {
    const TOperandSpace s = TypeOperandSpace(row, int(b), m);
    const QString what = s == osGlobalParameter ? QStringLiteral("global parameters")
                         : s == osUserVariable  ? QStringLiteral("user variables")
                         : s == osInterruptBank ? QStringLiteral("interrupt settings")
                         : s == osCVariable     ? QStringLiteral("C program variables")
                         : s == osInput         ? QStringLiteral("digital inputs")
                         : s == osAnalogueInput ? QStringLiteral("analogue inputs")
                                                : QStringLiteral("outputs");
    out.push_back(Named(b, QStringLiteral("Bank %1 - %2").arg(b).arg(what)));
  };
  // Opcodes 9, 10 and 35 get bank 3 only when the module has interrupts. The bank-2-only type
  // without interrupts gets bank 2 alone, and bank 1 is never offered. Opcode 29 lists byte counts
  // 1..4 instead of banks. Other opcodes get an empty list.
  if (op == 9 || op == 10 || op == 35) {
    if (!m.IrqSet->Empty()) {
      for (uint32_t b : {0u, 2u, 3u}) bankEntry(b);
    } else if (IsBank2OnlyModule(m)) {
      bankEntry(2);
    } else {
      for (uint32_t b : {0u, 2u}) bankEntry(b);
    }
  } else if (IsStoreGlobal(op)) {
    for (uint32_t b : {0u, 2u}) bankEntry(b);
  } else if (op == 14) {
    bankEntry(2);
  } else if (op == 15) {
    for (uint32_t b : {0u, 1u, 2u}) bankEntry(b);
  } else if (op == 29) {
    for (uint32_t n = 1; n <= 4; ++n)
      out.push_back(Named(n, n == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(n)));
  }
  return out;
}

// The unknown-type row shows its name alone, with no number.
QString ModuleTypeText(const TModuleDecriptor &m) {
  if (m.Number == UnknownModuleType) return Str(m.Name);
  return QStringLiteral("Module type %1 %2").arg(m.Number).arg(Str(m.Name));
}

QString ModulesTakingText(const TInstructionDescriptor &row) {
  QStringList without;
  int with = 0;
  // Counts catalogue rows below UnknownModuleIndex, so the unknown-type row never counts.
  for (int i = 0; i < UnknownModuleIndex; ++i) {
    const TModuleDecriptor &m = ModuleCatalogue[size_t(i)];
    if (m.CmdSet->Contains(row.Opcode)) ++with;
    else without << Str(m.Name);
  }
  const int all = UnknownModuleIndex;
  if (with == all) return QStringLiteral("every module type");
  if (with == 0) return QStringLiteral("none of the module types");
  QString t = QStringLiteral("%1 of %2 module types").arg(with).arg(all);
  // Names the types lacking it only when there are 12 or fewer. With 118 of 121 the text is "118
  // of 121 module types; not A, B, C".
  if (without.size() <= 12) t += QStringLiteral("; not ") + without.join(QStringLiteral(", "));
  return t;
}

// Three parts, split by '\n': the help text, which module types take the instruction, and whether
// this one does.
QString InstructionHoverText(const TInstructionDescriptor &row, const TModuleDecriptor &m) {
  QString t = InstructionHelpText(row);
  t += QStringLiteral("\nTaken by %1.").arg(ModulesTakingText(row));
  t += QStringLiteral("\n%1 %2 it.").arg(ModuleTypeText(m), m.CmdSet->Contains(row.Opcode)
                                                                ? QStringLiteral("takes")
                                                                : QStringLiteral("does not take"));
  return t;
}

// Returns empty where the operand names no list. The bank is shown only for the global opcodes and
// 14 and 15, with -1 shown as 0. A number missing from the table gives a single "not known" line.
QString TypeOperandHoverText(const TInstructionDescriptor &row, int bank, uint32_t number, const TModuleDecriptor &m) {
  const TOperandSpace space = TypeOperandSpace(row, bank, m);
  if (space == osNone) return {};
  const QString kind = Capitalised(OperandSpaceName(space));
  const bool banked = IsGlobalCommand(row.Opcode) || row.Opcode == 15 || row.Opcode == 14;
  const QString where = banked ? QStringLiteral(" (bank %1)").arg(bank < 0 ? 0 : bank) : QString();
  const std::optional<TOperandEntry> e = FindTypeOperand(row, bank, m, number);
  QStringList lines;
  if (!e) {
    lines << QStringLiteral("%1 %2%3: not known to %4.").arg(kind).arg(number).arg(where, ModuleTypeText(m));
    return lines.join(QLatin1Char('\n'));
  }
  lines << QStringLiteral("%1 %2%3: %4").arg(kind).arg(number).arg(where, e->Name);
  if (e->HasFlags) {
    lines << QStringLiteral("Access: %1").arg(AccessText(e->Flags));
    // With no flags recorded, nothing is said about an EEPROM copy either.
    if (!e->Flags.Empty())
      lines << (e->Eeprom ? QStringLiteral("EEPROM copy: yes (%1)").arg(space == osAxisParameter ? "STAP, RSAP" : "STGP, RSGP")
                          : QStringLiteral("EEPROM copy: no"));
    const std::optional<TReadWriteFlag> need = NeededFlag(row.Opcode);
    // Warns only when the flags are recorded and lack the one the instruction needs. For opcode 5
    // on a parameter flagged only PF_RD, it prints "... cannot set it: it is read-only."
    if (need && !e->Flags.Empty() && !e->Flags.Contains(*need)) {
      const QString mn = QLatin1String(row.Mnemonic);
      lines << (*need == PF_WR   ? QStringLiteral("%1 cannot set it: it is read-only.").arg(mn)
                : *need == PF_RD ? QStringLiteral("%1 cannot read it: it is write-only.").arg(mn)
                                 : QStringLiteral("%1 has nothing to do: it has no EEPROM copy.").arg(mn));
    }
  } else if (space == osUserVariable) {
    // User variables carry no flags; their Eeprom comes from the UserVarsEEP bound set in
    // TypeOperandEntries.
    lines << (e->Eeprom ? QStringLiteral("EEPROM copy: yes (STGP, RSGP)") : QStringLiteral("EEPROM copy: no"));
  }
  if (!e->InModule) lines << QStringLiteral("%1 does not have it.").arg(ModuleTypeText(m));
  else lines << QStringLiteral("On %1.").arg(ModuleTypeText(m));
  return lines.join(QLatin1Char('\n'));
}

// Returns empty when the instruction has no second parameter.
QString MotorOperandHoverText(const TInstructionDescriptor &row, uint32_t number, const TModuleDecriptor &m) {
  if (row.Param2 == p2None) return {};
  if (HasMotorOperand(row.Opcode)) {
    // Every number from Motors upward gets the "only" text. With Motors 3 and number 4 it reads
    // "has only 3 motors (0 to 2)".
    if (int(number) < m.Motors)
      return QStringLiteral("Motor %1 (%2 has %3 %4).")
          .arg(number)
          .arg(ModuleTypeText(m))
          .arg(m.Motors)
          .arg(m.Motors == 1 ? QStringLiteral("motor") : QStringLiteral("motors"));
    return QStringLiteral("Motor %1: %2 has only %3 %4 (0 to %5).")
        .arg(number)
        .arg(ModuleTypeText(m))
        .arg(m.Motors)
        .arg(m.Motors == 1 ? QStringLiteral("motor") : QStringLiteral("motors"))
        .arg(m.Motors - 1);
  }
  // Bank and byte-count values are looked up by name in the list MotorOperandEntries builds.
  for (const TOperandEntry &e : MotorOperandEntries(row, m))
    if (e.Number == number) return e.Name + QStringLiteral(" (%1).").arg(ModuleTypeText(m));
  // An unlisted bank gets a message only for banked opcodes; for any other opcode the text is
  // empty.
  if (IsGlobalCommand(row.Opcode) || row.Opcode == 14 || row.Opcode == 15)
    return QStringLiteral("Bank %1: %2 offers no such bank for %3.").arg(number).arg(ModuleTypeText(m), QLatin1String(row.Mnemonic));
  return {};
}

// Uses fittingOnly, so only numbers the type has and the instruction can use are offered; the
// number is inserted and "number - name" is shown.
std::vector<TCompletionEntry> TypeOperandCompletions(const TInstructionDescriptor &row, int bank,
                                                     const TModuleDecriptor &m) {
  std::vector<TCompletionEntry> out;
  for (const TOperandEntry &e : TypeOperandEntries(row, bank, m, true))
    out.push_back({QString::number(e.Number), QStringLiteral("%1 - %2").arg(e.Number).arg(e.Name)});
  return out;
}

std::vector<TCompletionEntry> MotorOperandCompletions(const TInstructionDescriptor &row, const TModuleDecriptor &m) {
  std::vector<TCompletionEntry> out;
  for (const TOperandEntry &e : MotorOperandEntries(row, m))
    out.push_back({QString::number(e.Number), QStringLiteral("%1 - %2").arg(e.Number).arg(e.Name)});
  return out;
}

// ---------------------------------------------------------------- help at a place

namespace {

// A constant's value: up to 12 significant digits.
QString ValueText(long double v) { return QString::number(double(v), 'g', 12); }

// The integer an operand's text stands for, when it is one.
std::optional<int64_t> OperandNumber(const TProgramScan &scan, QStringView text) {
  const std::optional<long double> v = scan.Evaluate(text);
  // The range check keeps the conversion to int64_t defined; a value beyond about ±9.2e18, or an
  // operand that cannot be evaluated, gives nullopt.
  if (!v || *v < -9.2e18L || *v > 9.2e18L) return std::nullopt;
  return int64_t(*v); // truncated toward zero, as the assembler does
}

// Any upper-case letter in the prefix keeps the word upper case. A prefix with only lower-case
// letters lowers it. An empty or caseless prefix keeps it upper case: "lo" gives lower case and
// "Lo" upper case.
QString Cased(const QString &upper, const QString &prefix) {
  bool lower = false;
  for (QChar c : prefix) {
    if (c.isLower()) lower = true;
    if (c.isUpper()) return upper;
  }
  return lower ? upper.toLower() : upper;
}

} // namespace

QString ScanFileName(const TProgramScan &scan, int file) {
  // A file index out of range gives empty text. Otherwise the path's file name comes first, then
  // the include name, then a fallback that depends on whether it is file 0.
  if (file < 0 || size_t(file) >= scan.Files.size()) return {};
  const TScanFile &f = scan.Files[size_t(file)];
  if (!f.Path.isEmpty()) return QFileInfo(f.Path).fileName();
  if (!f.Name.isEmpty()) return f.Name;
  return file == 0 ? QStringLiteral("the main file") : QStringLiteral("an unnamed file");
}

QString SymbolHelpText(const TProgramScan &scan, const TScanSymbol &s) {
  QString t;
  if (s.IsLabel) {
    t = QStringLiteral("Label %1: address %2").arg(s.Name).arg(s.Address);
    if (s.Subroutine) t += QStringLiteral(", a subroutine (CSUB)");
    if (s.InterruptHandler) t += QStringLiteral(", an interrupt handler (VECT)");
  } else {
    t = QStringLiteral("Constant %1 = %2").arg(s.Name, s.Expression);
    if (s.Value) {
      const QString v = ValueText(*s.Value);
      // The value is added only when it differs from the expression text: "N = 2*3 = 6", but "N =
      // 5" is not repeated.
      if (v != s.Expression) t += QStringLiteral(" = %1").arg(v);
    } else {
      t += QStringLiteral(" (no value: the expression cannot be computed here)");
    }
  }
  // Line is zero-based; it is shown counting from 1.
  t += QStringLiteral("\nDefined in %1, line %2").arg(ScanFileName(scan, s.File)).arg(s.Line + 1);
  return t;
}

QString ContextHelpText(const TProgramScan &scan, QStringView line, int col, const TModuleDecriptor &m) {
  const TLineInfo info = AnalyzeLine(line);
  // A column past the code with "//" before it lies in a comment, which gets no help.
  if (col > info.CodeEnd && line.first(std::min<qsizetype>(col, line.size())).contains(QLatin1String("//")))
    return {};
  const TSourceToken *tok = info.TokenAt(col);
  const auto text = [&](const TSourceToken &t) { return line.sliced(t.Start, t.Length).toString(); };
  if (tok) {
    switch (tok->Kind) {
    case stMnemonic:
      if (info.Instruction) return InstructionHoverText(*info.Instruction, m);
      if (const TPseudoInstruction *p = FindPseudoInstruction(info.Mnemonic))
        return QStringLiteral("%1\n%2").arg(QLatin1String(p->Syntax), QLatin1String(p->Description));
      return QStringLiteral("%1: unknown instruction.").arg(info.Mnemonic);
    case stKeyword: {
      const TInstructionDescriptor &row = *info.Instruction;
      // The keyword is matched in upper case; an unknown word gets the list of valid keywords for
      // that operand.
      const int code = KeywordCode(row.Param1, text(*tok).toUpper());
      if (code >= 0) return KeywordHelpText(row, code);
      return QStringLiteral("%1 takes a %2: %3.")
          .arg(QLatin1String(row.Mnemonic), KeywordKindName(row.Param1),
               OperandKeywords(row.Param1).join(QStringLiteral(", ")));
    }
    case stLabelDef:
    case stLabelRef:
    case stConstantDef:
    case stConstantRef:
      if (const TScanSymbol *s = scan.SymbolOf(line, *tok)) {
        QString t = SymbolHelpText(scan, *s);
        // A constant that stands for a parameter number: the parameter too.
        if (tok->Kind == stConstantRef && tok->Operand >= 0 && info.Instruction) {
          const TOperandField &f = info.Operands[size_t(tok->Operand)];
          if (f.Role == orType || f.Role == orMotor) {
            QString operand;
            const std::optional<int64_t> n = OperandNumber(scan, line.sliced(f.Start, f.Length));
            if (n && *n >= 0 && *n <= 255) {
              int bank = -1;
              if (f.Role == orType && info.Operands.size() > size_t(tok->Operand + 1)) {
                const TOperandField &b = info.Operands[size_t(tok->Operand + 1)];
                bank = int(OperandNumber(scan, line.sliced(b.Start, b.Length)).value_or(-1));
              }
              operand = f.Role == orType ? TypeOperandHoverText(*info.Instruction, bank, uint32_t(*n), m)
                                         : MotorOperandHoverText(*info.Instruction, uint32_t(*n), m);
            }
            if (!operand.isEmpty()) t += QStringLiteral("\n\n") + operand;
          }
        }
        return t;
      }
      if (tok->Kind == stLabelRef) return QStringLiteral("Label %1 is not defined.").arg(text(*tok).toUpper());
      if (tok->Kind == stConstantRef) return QStringLiteral("Constant %1 is not defined.").arg(text(*tok).toUpper());
      return {};
    case stDirective:
      if (info.Kind == TLineInfo::liInclude) return IncludeDirectiveDescription();
      return QStringLiteral("Unknown directive: the assembler knows #INCLUDE only.");
    case stIncludeName: {
      // Starts at index 1, so the main file is not matched. Include names are compared without
      // regard to case.
      for (size_t f = 1; f < scan.Files.size(); ++f) {
        const TScanFile &sf = scan.Files[f];
        if (sf.Name.compare(info.Name, Qt::CaseInsensitive) != 0) continue;
        if (sf.TabIndex >= 0) return QStringLiteral("Include file %1: the open tab %2").arg(info.Name, sf.Path);
        return QStringLiteral("Include file %1: %2").arg(info.Name, QDir::toNativeSeparators(sf.Path));
      }
      // Any IncludeNotFound problem in the scan makes the text "not found".
      for (const TScanProblem &p : scan.Problems)
        if (p.Message.startsWith(QLatin1String(AsmMsg::IncludeNotFound)))
          return QStringLiteral("Include file %1: not found.").arg(info.Name);
      return QStringLiteral("Include file %1").arg(info.Name);
    }
    default:
      break;
    }
  }
  // A numeric operand of an instruction: the parameter, port, interrupt or motor it names.
  const int field = info.OperandAt(col);
  if (field < 0 || !info.Instruction) return {};
  const TOperandField &f = info.Operands[size_t(field)];
  if (f.Role != orType && f.Role != orMotor) return {};
  const std::optional<int64_t> n = OperandNumber(scan, line.sliced(f.Start, f.Length));
  if (!n || *n < 0 || *n > 255) return {};
  if (f.Role == orMotor) return MotorOperandHoverText(*info.Instruction, uint32_t(*n), m);
  int bank = -1;
  // The bank for a type operand is the operand after it; -1 when there is none or it cannot be
  // evaluated.
  if (info.Operands.size() > size_t(field + 1)) {
    const TOperandField &b = info.Operands[size_t(field + 1)];
    bank = int(OperandNumber(scan, line.sliced(b.Start, b.Length)).value_or(-1));
  }
  return TypeOperandHoverText(*info.Instruction, bank, uint32_t(*n), m);
}

std::vector<TCompletionEntry> CompletionEntries(const TCompletionContext &c, const TProgramScan &scan,
                                                const TModuleDecriptor &m, const QStringList &includeNames) {
  // Everything is gathered first and filtered by prefix at the end, so each context only has to
  // add its candidates.
  std::vector<TCompletionEntry> all;
  const auto constants = [&] {
    for (const TScanSymbol &s : scan.Constants)
      all.push_back({Cased(s.Name, c.Prefix),
                     Cased(s.Name, c.Prefix) + QStringLiteral(" - constant = ") + s.Expression});
  };
  switch (c.Kind) {
  case TCompletionContext::ccNone:
    break;
  case TCompletionContext::ccMnemonic:
    for (const TInstructionDescriptor &row : InstructionTable) {
      const QString name = Cased(QLatin1String(row.Mnemonic), c.Prefix);
      // Pseudo-instructions are offered next to the table's mnemonics, both cased to the prefix.
      all.push_back({name, InstructionSyntax(row)});
    }
    for (const TPseudoInstruction &p : PseudoInstructions()) {
      const QString name = Cased(QLatin1String(p.Name), c.Prefix);
      all.push_back({name, QLatin1String(p.Syntax)});
    }
    break;
  case TCompletionContext::ccDirective:
    all.push_back({Cased(QLatin1String(IncludeDirective), c.Prefix), QStringLiteral("INCLUDE - include a file")});
    break;
  case TCompletionContext::ccInclude:
    // Include names are inserted as given, not cased to the prefix.
    for (const QString &n : includeNames) all.push_back({n, n});
    break;
  case TCompletionContext::ccKeyword: {
    const QStringList words = OperandKeywords(c.KeywordKind);
    for (int i = 0; i < words.size(); ++i) {
      const QString w = Cased(words[i], c.Prefix);
      all.push_back({w, w + QStringLiteral(" - ") + KeywordDescription(c.KeywordKind, i)});
    }
    break;
  }
  case TCompletionContext::ccLabel:
    for (const TScanSymbol &s : scan.Labels) {
      const QString name = Cased(s.Name, c.Prefix);
      all.push_back({name, name + QStringLiteral(" - label, address %1").arg(s.Address)});
    }
    break;
  case TCompletionContext::ccOperand:
    if (c.Instruction && c.Role == orType) {
      int bank = -1;
      // The bank is taken from the context's motor/bank operand text; when it is empty or not a
      // number, -1 makes TypeOperandSpace assume bank 0.
      if (!c.MotorOperand.isEmpty()) bank = int(OperandNumber(scan, c.MotorOperand).value_or(-1));
      for (TCompletionEntry &e : TypeOperandCompletions(*c.Instruction, bank, m)) all.push_back(std::move(e));
    } else if (c.Instruction && c.Role == orMotor) {
      for (TCompletionEntry &e : MotorOperandCompletions(*c.Instruction, m)) all.push_back(std::move(e));
    }
    // Constants are offered in operand contexts too, after the numbers.
    constants();
    break;
  case TCompletionContext::ccExpression:
    constants();
    break;
  }
  std::vector<TCompletionEntry> out;
  for (TCompletionEntry &e : all)
    if (e.Insert.startsWith(c.Prefix, Qt::CaseInsensitive)) out.push_back(std::move(e));
  return out;
}
