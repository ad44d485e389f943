#pragma once
// A light scan of KAPL source for the editor's language help: what each word of a
// line is (mnemonic, keyword, number, constant, label, directive, include name), the
// labels, constants and includes of a program across its include files with where
// they are defined, label addresses and constant values, the references of a name,
// and what completion may offer at a place in a line.
//
// The scan reads lines as the assembler does (upper case is not significant, "//"
// starts a comment, a line with '=' defines a constant, text before the first ':' is
// a label, the instruction's operands are split at commas and matched to the operand
// kinds of the instruction table), but it encodes nothing and stops at no error: a
// line it cannot read is marked and the scan goes on.  It costs one pass over the
// lines and no assembler run, so the editor can repeat it after every pause in typing.
//
// Columns are 0-based character (UTF-16) positions in the line as written.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "lang/assembler.h"
#include "lang/instructionset.h"
#include "lang/symbols.h"

// What a word of a line is.
enum TSourceTokenKind : uint8_t {
  stMnemonic,    // the instruction word: a mnemonic, CODE/CODEB, or an unknown word
  stKeyword,     // a keyword operand (ABS, ZE, ADD, ...), also one the operand does not take
  stNumber,      // a number in an operand or a constant's expression
  stConstantRef, // a name in an operand or a constant's expression
  stFunction,    // a function name in an expression (SIN, ROUND, ...)
  stLabelRef,    // the label operand of JC, JA, CSUB, VECT
  stLabelDef,    // a label before ':'
  stConstantDef, // the name before '='
  stDirective,   // "#INCLUDE" or another word after '#'
  stIncludeName, // the file name of an include directive
};

// What an operand field of an instruction line stands for.
enum TOperandRole : uint8_t {
  orType,  // the type operand (byte 1)
  orMotor, // the motor/bank operand (byte 2)
  orValue, // the value operand (bytes 3..6)
  orByte,  // a byte of CODE or CODEB
  orExtra, // a field beyond the instruction's operands ("Too many parameters")
};

struct TSourceToken {
  TSourceTokenKind Kind;
  int Start;        // column of the first character
  int Length;
  int Operand = -1; // index of the operand field it stands in, -1 outside operands
};

// One operand field: its trimmed text's place in the line and its role.
struct TOperandField {
  int Start;  // column of the trimmed text (of the place after the comma when empty)
  int Length; // length of the trimmed text
  TOperandRole Role;
};

struct TLineInfo {
  enum TKind : uint8_t {
    liEmpty,       // nothing but blanks and a comment
    liInstruction, // an instruction, perhaps after a label: one program word
    liLabel,       // a label alone
    liConstant,    // name = expression
    liInclude,     // #INCLUDE name
    liDirective,   // another line beginning with '#' ("Illegal assembler directive")
    liMalformed,   // a line the assembler refuses before its instruction ("Syntax error")
  };
  TKind Kind = liEmpty;
  QString Label;      // the label defined on the line, upper case
  QString Name;       // a constant's name (upper case) or an include's name as written
  QString Expression; // a constant's expression as written, trimmed
  QString Mnemonic;   // the instruction word, upper case
  const TInstructionDescriptor *Instruction = nullptr; // its row; nullptr for CODE, CODEB, unknown
  int MnemonicStart = -1;
  int CodeEnd = 0;    // column where the code ends (before the comment and trailing blanks)
  int CodeStart = 0;  // column of the first character of the code
  std::vector<TOperandField> Operands;
  std::vector<TSourceToken> Tokens; // in column order

  bool IsWord() const { return Kind == liInstruction; }
  // The token covering column col (a token's end counts, so that a caret right after
  // a word finds it), or nullptr.
  const TSourceToken *TokenAt(int col) const;
  // The operand field covering column col, or -1.
  int OperandAt(int col) const;
};

// Reads one line.
TLineInfo AnalyzeLine(QStringView line);

// The role of operand field n (0-based) of an instruction row: the non-None kinds of
// Param1, Param2, Param3 in this order; orExtra beyond them.
TOperandRole OperandRole(const TInstructionDescriptor &row, int n);

// ---- The program: main file and includes ----

// One file of the program.
struct TScanFile {
  int TabIndex = -1;     // the editor tab that supplied the text, -1 for a file read from disk
  QString Path;          // the resolved path of a file from disk, the file name (without
                         // folder) of a tab that supplied an include, the main file's name
  QString Name;          // the name as the directive wrote it; empty for the main file
  int IncludedFrom = -1; // index of the file with the directive, -1 for the main file
  int IncludeLine = -1;  // the directive's 0-based line there
  QStringList Text;      // the lines as read
  std::vector<TLineInfo> Lines; // what each line is
};

// A label or constant of the program, where it is defined.
struct TScanSymbol {
  QString Name;      // upper case
  bool IsLabel = false;
  int File = 0;      // index into TProgramScan::Files
  int Line = 0;      // 0-based
  int Column = 0;
  int Length = 0;
  uint32_t Address = 0;       // labels: the address of the instruction after the label
  bool Subroutine = false;    // labels: the target of a CSUB somewhere
  bool InterruptHandler = false; // labels: the target of a VECT somewhere
  std::optional<long double> Value; // constants: the value, when it can be computed
  QString Expression;         // constants: the expression as written
};

// A place in a file of the program.
struct TSourcePlace {
  int File = 0;
  int Line = 0;
  int Column = 0;
  int Length = 0;
  bool Definition = false;
  bool operator==(const TSourcePlace &) const = default;
};

// An include directive the scan could not follow.
struct TScanProblem {
  int File;
  int Line;
  QString Message; // the assembler's message ("Include file not found", ...)
};

class TProgramScan {
public:
  std::vector<TScanFile> Files;        // the main file first, then each include once, in reading order
  std::vector<TScanSymbol> Labels;     // in order of definition; a name's first definition
  std::vector<TScanSymbol> Constants;  // likewise
  std::vector<TScanProblem> Problems;  // includes not followed
  int Words = 0;                       // program words the lines give (without an appended STOP)

  const TScanSymbol *FindLabel(const QString &upperName) const;
  const TScanSymbol *FindConstant(const QString &upperName) const;
  // The constants with a value, for evaluating operand expressions.
  const TSymbolList &ConstantValues() const { return Values; }
  // Index into Files of the file an editor tab holds, or -1.
  int FileOfTab(int tab) const;
  // Every place where the label (isLabel) or the constant of that name is defined or
  // used, in file order, then line, then column.
  std::vector<TSourcePlace> References(const QString &upperName, bool isLabel) const;
  // The symbol a token of a line names (a label or constant, defined or used there),
  // or nullptr.
  const TScanSymbol *SymbolOf(QStringView lineText, const TSourceToken &token) const;
  // Evaluates an expression (as written) with the program's constants; nullopt when
  // it is not a number (an unknown name, a malformed expression, an arithmetic fault).
  std::optional<long double> Evaluate(QStringView expression) const;

private:
  friend class TProgramScanner;
  TSymbolList Values;
};

// Scans the main file and, through includes, the rest of the program.  The main
// file's lines come as given (mainTab: the tab holding them, -1 for none; mainPath its
// file name, empty for an unnamed text); includes come from sources (open editor texts
// first, then the disk) by the assembler's rules (options: include path, program
// folder, working folder).  A file already being read is not entered again, and no
// file is read twice.
TProgramScan ScanProgram(const QStringList &mainLines, int mainTab, const QString &mainPath,
                         TIncludeSource &sources, const TAssemblerOptions &options);

// ---- Completion ----

// What completion may offer at a place in a line.
struct TCompletionContext {
  enum TKind : uint8_t {
    ccNone,      // inside a comment, a label being defined, a constant's name
    ccMnemonic,  // where the instruction word stands
    ccDirective, // after '#'
    ccInclude,   // the file name of "#INCLUDE "
    ccKeyword,   // a keyword operand (Keywords)
    ccOperand,   // a numeric operand of an instruction (Instruction, Role): constants,
                 // and for some instructions parameter, port or interrupt numbers
    ccLabel,     // a label operand
    ccExpression // a constant's expression: constants
  };
  TKind Kind = ccNone;
  int PrefixStart = 0;   // column where the word being completed begins
  QString Prefix;        // that word up to the caret, as written
  const TInstructionDescriptor *Instruction = nullptr;
  TOperandRole Role = orValue;
  TParam1 KeywordKind = p1None;
  // For the type operand of an instruction with a motor/bank operand: that operand's
  // text when the line has it (the bank of SGP, GGP, GIO, ...), as written.
  QString MotorOperand;
};

// The completion context at column col of line (the caret stands before column col).
TCompletionContext CompletionContextAt(QStringView line, int col);

// The names an include directive can take: the files of the folders an include name
// without a directory part is looked for in (the working folder when searched first,
// the include path, the program's folder) whose names end in .kpl or .inc, and the file
// names (without folder) of the open tabs; sorted, each once (without regard to case).
QStringList IncludeFileNames(const TAssemblerOptions &options, const QStringList &tabFileNames);
