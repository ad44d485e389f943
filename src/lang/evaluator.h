#pragma once
// The numeric expression evaluator of the assembler.
//
// Expressions are numbers, constants, the operators + - * / ^, parentheses and a
// fixed set of functions, computed in 80-bit extended precision (long double).  The
// evaluator is not a precedence parser: it splits the text at the first operator it
// finds in the fixed order + - * / ^, taking only the first occurrence of each, so
// chains of -, / and ^ group from the right (10-2-3 = 11, 2^3^2 = 512), and an
// operator right after a leading parenthesised group splits there ((2)*3+4 = 14).
// Existing programs depend on these results; they are kept on purpose.
//
// Three kinds of failure leave the evaluator:
//  - EParseError: a malformed expression, with one of the fixed messages;
//  - EConvertError (instructionset.h): a malformed number, which the caller turns
//    into "Parameter is not a number" or "Illegal constant";
//  - EAsmFault: an arithmetic fault (division by zero, logarithm of zero, square root
//    of a negative number, overflow, ...).  It is detected before it happens, so no
//    NaN, infinity or out-of-range conversion ever reaches a byte of the program.

#include <QString>
#include <QStringView>

#include <stdexcept>

class TSymbolList;

// An error of the expression itself: the message only.  The assembler adds the
// source location.
class EParseError : public std::runtime_error {
public:
  explicit EParseError(const QString &message)
      : std::runtime_error(message.toStdString()), Message(message) {}
  QString Message;
};

// A fault that is not an assembler error: an arithmetic fault in an expression, a
// file that cannot be read.  The assembler window hands it to the application's
// general error report, kapl-asm exits with status 2.  The message names the fault.
// The assembler adds the source line where the fault happened (LineNumber >= 0) so
// that kapl-asm can name it; the workbench reports the message alone.
class EAsmFault : public std::runtime_error {
public:
  explicit EAsmFault(const QString &message)
      : std::runtime_error(message.toStdString()), Message(message) {}
  QString Message;
  int LineNumber = -1; // 0-based line in its file, -1 when not known
  int FileIndex = -1;  // editor tab, -1 for a file from disk
  QString FileName;    // as for EAsmError
  bool HasLocation() const { return LineNumber >= 0; }
};

// Messages of the evaluator.
namespace EvalMsg {
inline const char *const MissingParenthesis = "Missing \")\" in numerical expression";
inline const char *const SyntaxError = "Syntax error in numerical expression";
inline const char *const InvalidOperation = "Invalid numerical operation";
inline const char *const IllegalConstant = "Illegal constant";
inline const char *const ConstantNotDefined = "Constant not defined";
inline const char *const UnknownFunction = "Unknown numerical function";
// Guard against unbounded recursion on pathological input (thousands of nested
// parentheses or chained operators).  Real programs stay far below it.
inline const char *const TooDeep = "Numerical expression too complex";
} // namespace EvalMsg

// Texts of the arithmetic faults (EAsmFault).
namespace FaultMsg {
inline const char *const DivisionByZero = "Floating point division by zero";
inline const char *const InvalidOperation = "Invalid floating point operation";
inline const char *const Overflow = "Floating point overflow";
inline const char *const OutOfInt64 = "Value outside the 64-bit integer range";
} // namespace FaultMsg

// Evaluates expressions against a list of constants.  Positions are 1-based
// character positions, as in the description of the splitting rules.
class TExpressionEvaluator {
public:
  // constants may be null: then every name is "Constant not defined".
  explicit TExpressionEvaluator(const TSymbolList *constants = nullptr) : Constants(constants) {}

  // The value of an expression; the caller has removed every blank already.
  long double Evaluate(QStringView s);

  // Position of the ")" matching the "(" at position p.
  static qsizetype FindClosingParenthesis(QStringView s, qsizetype p);
  // Position of the operator to split at before limit (0 = the whole text), or 0.
  static qsizetype FindOperator(QStringView s, qsizetype limit);
  // A number or a constant, optionally with a sign.
  long double EvaluateLeaf(QStringView s);
  // Left part, operator at position k, right part.
  long double EvaluateBinary(QStringView s, qsizetype k);
  // A function call; p is the position of its "(", which closes at the last position.
  long double EvaluateFunction(QStringView s, qsizetype p);

  // Reads a decimal floating-point number ("." as separator, optional sign, digits,
  // optional fraction, optional exponent E with optional sign and digits).  Throws
  // EConvertError for anything else, also for a number beyond the extended range.
  static long double ParseDecimal(QStringView s);

  // Truncates toward zero to a 64-bit integer; EAsmFault outside the range.
  static int64_t TruncToInt64(long double v);

  // Maximum recursion depth of Evaluate.
  static constexpr int MaxDepth = 1000;

private:
  long double Checked(long double v) const;
  const TSymbolList *Constants;
  int Depth = 0;
};
