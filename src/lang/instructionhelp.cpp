/*
 * Turns the instruction table and the keyword tables into help text: a table of operand words and
 * descriptions by opcode, one description array per keyword table, and functions that join them
 * into syntax lines, hover text and keyword text. InstructionHelp finds a row's entry by opcode;
 * InstructionSyntax combines that entry with the row's operand kinds; InstructionHelpText and
 * KeywordHelpText build on both. The keyword functions switch on the TParam1 kind to pick a name
 * table and its matching text array. A keyword's code is its position in its table, so name i and
 * text i belong together. Pseudo-instructions and the include directive have their own fixed
 * texts.
 */
#include "lang/instructionhelp.h"

#include <array>
#include <tuple>

namespace {

// One entry per row of the instruction table, by opcode.
// clang-format off
const TInstructionHelp HelpTable[] = {
    {1, nullptr, "motor", "velocity",
     "Rotates the motor right (in the positive direction) at the velocity given, until it is stopped or given another motion command."},
    {2, nullptr, "motor", "velocity",
     "Rotates the motor left (in the negative direction) at the velocity given, until it is stopped or given another motion command."},
    {3, nullptr, "motor", nullptr,
     "Stops the motor."},
    {4, nullptr, "motor", "position",
     "Moves the motor to a position: ABS to the position given, REL by the value from its target position, COORD to the stored coordinate whose number is the value."},
    {5, "parameter", "motor", "value",
     "Sets an axis parameter of the motor to the value."},
    {6, "parameter", "motor", nullptr,
     "Reads an axis parameter of the motor into the accumulator."},
    {7, "parameter", "motor", nullptr,
     "Stores the axis parameter's present value in the module's EEPROM, so that it is restored at power-up."},
    {8, "parameter", "motor", nullptr,
     "Restores the axis parameter from its EEPROM copy."},
    {9, "parameter", "bank", "value",
     "Sets a global parameter to the value. Bank 0 holds the module's settings, bank 1 the variables of a C program, bank 2 the user variables, bank 3 the interrupts' settings."},
    {10, "parameter", "bank", nullptr,
     "Reads a global parameter of the bank into the accumulator."},
    {11, "parameter", "bank", nullptr,
     "Stores the global parameter's present value in the module's EEPROM (banks 0 to 2)."},
    {12, "parameter", "bank", nullptr,
     "Restores the global parameter from its EEPROM copy (banks 0 to 2)."},
    {13, nullptr, "motor", nullptr,
     "Reference search of the motor: START starts it, STOP stops it, STATUS reads into the accumulator whether it is still running (not 0 while it runs)."},
    {14, "port", "bank", "value",
     "Switches an output of bank 2 on (value not 0) or off (value 0)."},
    {15, "port", "bank", nullptr,
     "Reads a port into the accumulator: bank 0 a digital input, bank 1 an analogue input, bank 2 the state of an output."},
    {16, nullptr, "motor", nullptr,
     "Kept for older modules; its effect is up to the firmware (Direct Mode does not offer it)."},
    {17, nullptr, "motor", nullptr,
     "Kept for older modules; its effect is up to the firmware (Direct Mode does not offer it)."},
    {18, nullptr, "motor", nullptr,
     "Kept for older modules; its effect is up to the firmware (Direct Mode does not offer it)."},
    {19, nullptr, nullptr, "value",
     "Calculates with the accumulator: accumulator := accumulator (operation) value; LOAD loads the value, NOT inverts the accumulator's bits. Sets the zero flag for JC ZE and NZ."},
    {20, nullptr, nullptr, "value",
     "Compares the accumulator with the value; JC EQ, NE, GT, GE, LT and LE then jump on the result."},
    {21, nullptr, nullptr, "label",
     "Jumps to the label when the condition holds: a flag of the last COMP or calculation, or an error flag."},
    {22, nullptr, nullptr, "label",
     "Jumps to the label."},
    {23, nullptr, nullptr, "label",
     "Calls the subroutine at the label; its RSUB returns to the instruction after the call."},
    {24, nullptr, nullptr, nullptr,
     "Returns from a subroutine to the instruction after its CSUB."},
    {25, "interrupt", nullptr, nullptr,
     "Enables the interrupt with the number given; 255 enables interrupts globally."},
    {26, "interrupt", nullptr, nullptr,
     "Disables the interrupt with the number given; 255 disables interrupts globally."},
    {27, nullptr, "motor", "ticks",
     "Waits for an event: TICKS for the value in timer ticks of 10 ms; POS, REFSW, LIMSW and RFS for the motor, with the value as time-out in ticks (0: none) that sets the ETO error flag."},
    {28, nullptr, nullptr, nullptr,
     "Ends the program."},
    {29, "bus", "bytes", "value",
     "Sends the value over an SPI bus of the module, in as many bytes (1 to 4) as the motor/bank operand says, and reads the answer into the accumulator."},
    {30, "coordinate", "motor", "position",
     "Sets a stored coordinate of the motor to the position."},
    {31, "coordinate", "motor", nullptr,
     "Reads a stored coordinate of the motor into the accumulator."},
    {32, "coordinate", "motor", nullptr,
     "Captures the motor's actual position as a stored coordinate."},
    {33, nullptr, nullptr, nullptr,
     "Calculates with the accumulator and the X register: accumulator := accumulator (operation) X; LOAD copies the accumulator into X, SWAP exchanges the two."},
    {34, "parameter", "motor", nullptr,
     "Sets an axis parameter of the motor to the accumulator's value."},
    {35, "parameter", "bank", nullptr,
     "Sets a global parameter to the accumulator's value."},
    {36, nullptr, nullptr, nullptr,
     "Clears an error flag (ETO, EAL, EDV, EPO, ESD), or all of them (ALL)."},
    {37, "interrupt", nullptr, "label",
     "Makes the label the handler of the interrupt; the handler ends with RETI."},
    {38, nullptr, nullptr, nullptr,
     "Returns from an interrupt handler to where the program was interrupted."},
    {39, "coordinate", "motor", nullptr,
     "Stores the accumulator's value as a coordinate of the motor."},
    {64, "type", "motor", "value", "Calls user function 0 of the module's firmware with the operands."},
    {65, "type", "motor", "value", "Calls user function 1 of the module's firmware with the operands."},
    {66, "type", "motor", "value", "Calls user function 2 of the module's firmware with the operands."},
    {67, "type", "motor", "value", "Calls user function 3 of the module's firmware with the operands."},
    {68, "type", "motor", "value", "Calls user function 4 of the module's firmware with the operands."},
    {69, "type", "motor", "value", "Calls user function 5 of the module's firmware with the operands."},
    {70, "type", "motor", "value", "Calls user function 6 of the module's firmware with the operands."},
    {71, "type", "motor", "value", "Calls user function 7 of the module's firmware with the operands."},
};

// Keyword descriptions by code, one array per keyword table, sized by that table.
template <const auto &Table>
using TKeywordTexts = std::array<const char *, std::tuple_size_v<std::remove_cvref_t<decltype(Table)>>>;

// Each array takes its size from its keyword table, so a list with more texts than the table has
// keywords does not compile, and a shorter list leaves null pointers at the end. The texts must
// follow the table's code order, because TextOf reads text i for keyword code i.
const TKeywordTexts<WaitEventNames> WaitEventTexts = {
    "the value in timer ticks of 10 ms",
    "the motor has reached its target position",
    "the motor's reference switch",
    "a limit switch of the motor",
    "the end of the motor's reference search"};
// One text per condition in code order: the first two describe the zero flag set by CALC, the next
// six the result of COMP, and the last five the error flags.
const TKeywordTexts<ConditionNames> ConditionTexts = {
    "zero flag set: the last result was 0",
    "zero flag clear: the last result was not 0",
    "equal: the accumulator equalled the compared value",
    "not equal",
    "greater than: the accumulator was greater than the compared value",
    "greater or equal",
    "less than: the accumulator was less than the compared value",
    "less or equal",
    "time-out error flag (a WAIT ran out of time)",
    "external alarm error flag",
    "deviation error flag",
    "position error flag",
    "shutdown error flag"};
// In the code order of CalcOperationNames, as the CALC row's keyword list and
// InstructionHelpText's per-keyword lines read them.
const TKeywordTexts<CalcOperationNames> CalcTexts = {
    "add the value",
    "subtract the value",
    "multiply by the value",
    "divide by the value (integer division)",
    "remainder of the division by the value",
    "bitwise and with the value",
    "bitwise or with the value",
    "bitwise exclusive or with the value",
    "invert every bit of the accumulator",
    "load the value into the accumulator"};
// Has one more entry than CalcTexts, for the exchange of the accumulator and X, so it must keep
// the length of CalcxOperationNames and not that of the CALC table.
const TKeywordTexts<CalcxOperationNames> CalcxTexts = {
    "add X",
    "subtract X",
    "multiply by X",
    "divide by X (integer division)",
    "remainder of the division by X",
    "bitwise and with X",
    "bitwise or with X",
    "bitwise exclusive or with X",
    "the inverted bits of X",
    "copy the accumulator into X",
    "exchange the accumulator and X"};
// The first entry, code 0, stands for all error flags at once; the other five follow the order of
// the single flags.
const TKeywordTexts<CleCodeNames> CleTexts = {
    "every error flag",
    "the time-out error flag",
    "the external alarm error flag",
    "the deviation error flag",
    "the position error flag",
    "the shutdown error flag"};
const TKeywordTexts<AbsRelNames> AbsRelTexts = {
    "to the absolute position given",
    "by the value, relative to the target position",
    "to the stored coordinate whose number is the value"};
const TKeywordTexts<RfsNames> RfsTexts = {
    "start the reference search",
    "stop the reference search",
    "read whether the reference search is still running"};
// Two entries, code 0 for start and code 1 for stop.
const TKeywordTexts<StartStopNames> StartStopTexts = {"start", "stop"};
// clang-format on

template <size_t N>
QStringList Names(const std::array<const char *, N> &table) {
  // Copies a keyword table into a list in table order, so a keyword's index in the list equals its
  // code; KeywordCode and InstructionHelpText rely on this.
  QStringList l;
  for (const char *n : table) l << QLatin1String(n);
  return l;
}

template <size_t N>
QString TextOf(const std::array<const char *, N> &texts, int code) {
  // A negative code, or one not below N, gives an empty string instead of reading past the array.
  // For example, code 3 on the three-entry AbsRelTexts returns empty.
  return code >= 0 && size_t(code) < N ? QLatin1String(texts[size_t(code)]) : QString();
}

QString OperandWord(const char *w) { return QLatin1String(w); }

} // namespace

// Linear scan of HelpTable; if two entries shared an opcode, the first would win.
const TInstructionHelp &InstructionHelp(const TInstructionDescriptor &row) {
  for (const TInstructionHelp &h : HelpTable)
    if (h.Opcode == row.Opcode) return h;
  // Every row has an entry (tested); an unknown opcode would be a new row without one.
  static const TInstructionHelp none{0, nullptr, nullptr, nullptr, ""};
  // The fallback has null operand words and an empty description, so callers still get a valid
  // reference. InstructionSyntax then uses its generic words, and InstructionHelpText shows no
  // description.
  return none;
}

// Must name the same kinds that OperandKeywords, KeywordDescription and KeywordKindName handle. A
// kind listed here but missing there would show an empty keyword list, or keywords with no text
// and no kind name.
bool IsKeywordOperand(TParam1 kind) {
  switch (kind) {
  case p1AbsRel: case p1Rfs: case p1StartStop: case p1Event: case p1Condition: case p1Calc: case p1Calcx:
  case p1Cle:
    return true;
  default:
    return false;
  }
}

// Returns a new list on each call; numeric and absent kinds get an empty list.
QStringList OperandKeywords(TParam1 kind) {
  switch (kind) {
  case p1AbsRel: return Names(AbsRelNames);
  case p1Rfs: return Names(RfsNames);
  case p1StartStop: return Names(StartStopNames);
  case p1Event: return Names(WaitEventNames);
  case p1Condition: return Names(ConditionNames);
  case p1Calc: return Names(CalcOperationNames);
  case p1Calcx: return Names(CalcxOperationNames);
  case p1Cle: return Names(CleCodeNames);
  default: return {};
  }
}

// Returns empty both for a kind without keywords and for a code outside the kind's table.
QString KeywordDescription(TParam1 kind, int code) {
  switch (kind) {
  case p1AbsRel: return TextOf(AbsRelTexts, code);
  case p1Rfs: return TextOf(RfsTexts, code);
  case p1StartStop: return TextOf(StartStopTexts, code);
  case p1Event: return TextOf(WaitEventTexts, code);
  case p1Condition: return TextOf(ConditionTexts, code);
  case p1Calc: return TextOf(CalcTexts, code);
  case p1Calcx: return TextOf(CalcxTexts, code);
  case p1Cle: return TextOf(CleTexts, code);
  default: return {};
  }
}

// Matches the word exactly and with case, so the caller must pass it in upper case.
// QStringList::indexOf gives -1 when no keyword matches; the list is rebuilt on every call.
int KeywordCode(TParam1 kind, const QString &word) {
  return int(OperandKeywords(kind).indexOf(word));
}

// Used as the heading of the keyword list in InstructionHelpText and in the middle of
// KeywordHelpText.
QString KeywordKindName(TParam1 kind) {
  switch (kind) {
  case p1AbsRel: return QStringLiteral("move kind");
  case p1Rfs: return QStringLiteral("reference search command");
  case p1StartStop: return QStringLiteral("start or stop");
  case p1Event: return QStringLiteral("WAIT event");
  case p1Condition: return QStringLiteral("condition");
  case p1Calc: return QStringLiteral("CALC operation");
  case p1Calcx: return QStringLiteral("CALCX operation");
  case p1Cle: return QStringLiteral("error flag");
  default: return {};
  }
}

// Operands are listed in the order type, motor/bank, value. A keyword kind puts its alternatives,
// joined by "|", in the type slot. When the help entry has no word for a slot, the generic "type"
// or "motor" is used, and for the value either "label" (p3Label) or "value".
QString InstructionSyntax(const TInstructionDescriptor &row) {
  const TInstructionHelp &h = InstructionHelp(row);
  QStringList operands;
  if (IsKeywordOperand(row.Param1)) operands << OperandKeywords(row.Param1).join(QLatin1Char('|'));
  else if (row.Param1 != p1None) operands << OperandWord(h.TypeOperand ? h.TypeOperand : "type");
  if (row.Param2 != p2None) operands << OperandWord(h.MotorOperand ? h.MotorOperand : "motor");
  if (row.Param3 != p3None) operands << OperandWord(h.ValueOperand ? h.ValueOperand : (row.Param3 == p3Label ? "label" : "value"));
  QString s = QLatin1String(row.Mnemonic);
  // A row without operands gives the bare mnemonic, with no trailing blank.
  if (!operands.isEmpty()) s += QLatin1Char(' ') + operands.join(QStringLiteral(", "));
  return s;
}

const std::vector<TPseudoInstruction> &PseudoInstructions() {
  // Built once, on the first call; the returned reference and pointers into it stay valid for the
  // rest of the program.
  static const std::vector<TPseudoInstruction> list = {
      {"CODE", "CODE opcode, type, motor/bank, value",
       "Pseudo-instruction: an instruction word given by its opcode, type and motor/bank bytes (0 to 255) and its 32-bit value, for an instruction the assembler has no mnemonic for."},
      {"CODEB", "CODEB byte0, byte1, byte2, byte3, byte4, byte5, byte6",
       "Pseudo-instruction: an instruction word given as its seven bytes (0 to 255 each); the checksum is added."},
  };
  return list;
}

// Compares exactly, so the caller must upper-case the name first. Returns a pointer into the
// static list, or nullptr for any other name.
const TPseudoInstruction *FindPseudoInstruction(const QString &upperName) {
  for (const TPseudoInstruction &p : PseudoInstructions())
    if (upperName == QLatin1String(p.Name)) return &p;
  return nullptr;
}

QString IncludeDirectiveDescription() {
  // The first line is the syntax and the rest, after '\n', the description, in the same layout as
  // InstructionHelpText.
  return QStringLiteral(
      "#INCLUDE name\nReads another source file at this place, as if its lines stood here. An open tab of that "
      "name is taken first (with its unsaved edits), then the file beside the program, in the include path of "
      "the options and in the program's folder.");
}

// The first line is the syntax, three blanks and the opcode, then the description on the next
// line. Keyword kinds add a heading line with the kind's name and one line "  WORD - text" per
// keyword; the loop index i serves as the keyword code.
QString InstructionHelpText(const TInstructionDescriptor &row) {
  const TInstructionHelp &h = InstructionHelp(row);
  QString t = InstructionSyntax(row) + QStringLiteral("   (opcode %1)\n").arg(row.Opcode);
  t += QLatin1String(h.Description);
  if (IsKeywordOperand(row.Param1)) {
    const QStringList words = OperandKeywords(row.Param1);
    t += QStringLiteral("\n%1:").arg(KeywordKindName(row.Param1));
    // Indexing words by i and asking KeywordDescription for code i relies on both following the
    // same table order.
    for (int i = 0; i < words.size(); ++i)
      t += QStringLiteral("\n  %1 - %2").arg(words[i], KeywordDescription(row.Param1, i));
  }
  return t;
}

// For a kind without keywords the list is empty, so every code fails the range check and the
// result is empty.
QString KeywordHelpText(const TInstructionDescriptor &row, int code) {
  const QStringList words = OperandKeywords(row.Param1);
  if (code < 0 || code >= words.size()) return {};
  // Produces the keyword, the kind's name, its code, the row's mnemonic and the keyword's
  // description, in that order.
  return QStringLiteral("%1: %2 %3 of %4 - %5")
      .arg(words[code], KeywordKindName(row.Param1), QString::number(code), QLatin1String(row.Mnemonic),
           KeywordDescription(row.Param1, code));
}
