#pragma once
// What the instructions and keywords of KAPL mean, in words: one short description
// per instruction, what each of its operands stands for, the syntax line built from
// the instruction table's operand kinds, and a description per keyword of the
// keyword tables.  The editor's hover help, F1, completion and the KAPL reference
// read them; the instruction table and the keyword tables themselves stay the one
// source of names, opcodes and operand kinds (instructionset.h).
//
// The descriptions are keyed by opcode and by keyword code, never by a restated
// name; every row of the instruction table and every keyword has one (tested).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "lang/instructionset.h"

// The words of one instruction's help.
struct TInstructionHelp {
  uint8_t Opcode;
  const char *TypeOperand;  // what the type operand stands for, nullptr when it has none
  const char *MotorOperand; // the motor/bank operand, nullptr when none
  const char *ValueOperand; // the value operand, nullptr when none
  const char *Description;  // what the instruction does, one or two sentences
};

// The help of an instruction of the table (every row has one).
const TInstructionHelp &InstructionHelp(const TInstructionDescriptor &row);

// The syntax line: the mnemonic and its operands in order, keyword operands as the
// list of their keywords, e.g. "SAP parameter, motor, value" or
// "MVP ABS|REL|COORD, motor, position".
QString InstructionSyntax(const TInstructionDescriptor &row);

// The keywords a keyword operand kind takes, in code order (empty for p1None, p1Byte
// and the other numeric kinds).
QStringList OperandKeywords(TParam1 kind);
// True for the operand kinds written as keywords (p1AbsRel, p1Rfs, p1StartStop,
// p1Event, p1Condition, p1Calc, p1Calcx, p1Cle).
bool IsKeywordOperand(TParam1 kind);
// The description of a keyword of an operand kind, by its code; empty when the kind
// has no keyword of that code.
QString KeywordDescription(TParam1 kind, int code);
// The code of a keyword (upper case) for an operand kind, or -1.
int KeywordCode(TParam1 kind, const QString &word);
// What the keywords of a kind are, in a word ("condition", "WAIT event", ...).
QString KeywordKindName(TParam1 kind);

// The assembler's pseudo-instructions, written where a mnemonic stands: CODE gives an
// instruction word from opcode, type, motor/bank and a 32-bit value; CODEB from its
// seven bytes.
struct TPseudoInstruction {
  const char *Name;
  const char *Syntax;
  const char *Description;
};
const std::vector<TPseudoInstruction> &PseudoInstructions();
const TPseudoInstruction *FindPseudoInstruction(const QString &upperName);

// The directive of the assembler (after '#'): INCLUDE.
inline constexpr const char *IncludeDirective = "INCLUDE";
QString IncludeDirectiveDescription();

// The hover and F1 text of an instruction without module knowledge: syntax line,
// opcode, operands and description (plain text, lines separated by '\n').
QString InstructionHelpText(const TInstructionDescriptor &row);
// Of a keyword operand: "ZE: condition 0 of JC - zero flag set ...".
QString KeywordHelpText(const TInstructionDescriptor &row, int code);
