#pragma once
// The language help that needs module knowledge: what the type and motor/bank
// operands of an instruction name on a module type (axis and global parameters, user
// variables, ports, interrupts, coordinates, SPI buses), the editor's hover and F1
// texts for them and for the instructions, which module types take an instruction,
// and the completion entries for those operands.
//
// The names come from the parameter tables and the module catalogue as they stand;
// what an instruction does from lang/instructionhelp.h.  Nothing here restates a
// table.  The parameter tables carry a parameter's name and its access (read, write,
// EEPROM copy); they carry no value range or unit, so the texts give none.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "lang/instructionset.h"
#include "lang/sourcescan.h"
#include "modules/modulecatalogue.h"

// What the type operand of an instruction names.
enum TOperandSpace : uint8_t {
  osNone,            // no list: no type operand, a keyword operand, a user function's type
  osAxisParameter,   // SAP, GAP, STAP, RSAP, AAP
  osGlobalParameter, // SGP, GGP, STGP, RSGP, AGP with bank 0 (and bank 2 on the bank-2-only type)
  osCVariable,       // the same with bank 1: the variables of a C program
  osUserVariable,    // the same with bank 2: user variables
  osInterruptBank,   // SGP, GGP, AGP with bank 3: the interrupts' settings
  osInput,           // GIO bank 0
  osAnalogueInput,   // GIO bank 1
  osOutput,          // GIO bank 2, SIO
  osInterrupt,       // EI, DI, VECT
  osCoordinate,      // SCO, GCO, CCO, ACO
  osSPIBus,          // SAC
};

// The space the type operand of row names with this motor/bank value (-1 when the
// line gives none or it is not a number: bank 0 is assumed, the usual one).
TOperandSpace TypeOperandSpace(const TInstructionDescriptor &row, int bank, const TModuleDecriptor &m);
// "axis parameter", "global parameter", "user variable", ... ("" for osNone).
QString OperandSpaceName(TOperandSpace space);

// One number the type operand can take.
struct TOperandEntry {
  uint32_t Number = 0;
  QString Name;          // the long form of the table, or a name made from the number
  bool HasFlags = false; // the list carries access flags (axis and global parameters)
  TReadWriteSet Flags;   // PF_RD, PF_WR, PF_EEP
  bool Eeprom = false;   // it has an EEPROM copy (PF_EEP, or a user variable below UserVarsEEP)
  bool InModule = true;  // the module type has it (the table may list more than the type has)
};

// The numbers of the list the type operand of row names with this bank, in table
// order: every row of the list, InModule telling whether the module type has it.  With
// fittingOnly, only those the type has and the instruction can use (SAP and AAP:
// writable, GAP: readable, STAP and RSAP: with an EEPROM copy; STGP and RSGP only user
// variables with a copy), as the direct-mode window offers them.
std::vector<TOperandEntry> TypeOperandEntries(const TInstructionDescriptor &row, int bank, const TModuleDecriptor &m,
                                              bool fittingOnly);
// The entry of one number: from the module type's list, or from its table when the
// type does not have it (InModule false); nullopt when the table has no such number.
std::optional<TOperandEntry> FindTypeOperand(const TInstructionDescriptor &row, int bank, const TModuleDecriptor &m,
                                             uint32_t number);

// The values the motor/bank operand of row takes on the module type, with names
// ("Motor 0", "Bank 2 - user variables"); empty where it is a plain number.
std::vector<TOperandEntry> MotorOperandEntries(const TInstructionDescriptor &row, const TModuleDecriptor &m);

// "Module type 1110 VRAX-1110" (the unknown-type row: "Unknown Module Type").
QString ModuleTypeText(const TModuleDecriptor &m);

// The module types of the catalogue that take the instruction (rows 0..120 whose
// command set holds its opcode), in a sentence: "every module type", "none of the
// module types", "96 of 121 module types; not ...".
QString ModulesTakingText(const TInstructionDescriptor &row);

// ---- Texts of the editor's hover and F1 help (plain text, lines split by '\n') ----

// An instruction: its syntax, opcode, description and keywords, which module types
// take it and whether the given one does.
QString InstructionHoverText(const TInstructionDescriptor &row, const TModuleDecriptor &m);
// The type operand's number on the module type: "Axis parameter 4: max. positioning
// speed", its access and EEPROM copy, and a warning where the instruction cannot use it
// (SAP on a read-only parameter) or the type does not have it.
QString TypeOperandHoverText(const TInstructionDescriptor &row, int bank, uint32_t number, const TModuleDecriptor &m);
// The motor/bank operand's number: "Motor 1 (the module type has motors 0 to 2)", "Bank 2:
// user variables".
QString MotorOperandHoverText(const TInstructionDescriptor &row, uint32_t number, const TModuleDecriptor &m);

// ---- Completion entries ----

struct TCompletionEntry {
  QString Insert;  // what goes into the text
  QString Display; // what the list shows
};
// The numbers the type operand takes (numbers inserted, "4 - max. positioning speed" shown).
std::vector<TCompletionEntry> TypeOperandCompletions(const TInstructionDescriptor &row, int bank,
                                                     const TModuleDecriptor &m);
// The motor/bank operand's values with their names.
std::vector<TCompletionEntry> MotorOperandCompletions(const TInstructionDescriptor &row, const TModuleDecriptor &m);

// ---- Help at a place in the source ----

// The hover and F1 text for column col of line, a line of the program that scan read
// (or an edited version of it): an instruction, a keyword, the parameter, port,
// interrupt or motor/bank number an operand names on the module type, a label or
// constant (its address or value and where it is defined), the include directive or
// an include's file.  Empty where there is nothing to say (a plain value, a comment).
QString ContextHelpText(const TProgramScan &scan, QStringView line, int col, const TModuleDecriptor &m);
// What to show for a label or constant: "Label LOOP: address 12\nDefined in
// motion.kpl, line 3" (fileName names a file of the scan).
QString SymbolHelpText(const TProgramScan &scan, const TScanSymbol &s);
// The name of a file of the scan for messages: its file name without folder, the
// include name as written, or "the main file".
QString ScanFileName(const TProgramScan &scan, int file);

// The entries completion offers in a context: mnemonics (with their syntax), keywords,
// parameter, port, interrupt, motor and bank numbers (number inserted, name shown),
// labels, constants, include file names (includeNames), the directive INCLUDE; only
// those whose inserted text begins with the context's prefix (without regard to case).
// A prefix written in lower case gets lower-case mnemonics, keywords and names.
std::vector<TCompletionEntry> CompletionEntries(const TCompletionContext &context, const TProgramScan &scan,
                                                const TModuleDecriptor &m, const QStringList &includeNames);
