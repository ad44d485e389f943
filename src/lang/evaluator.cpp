#include "lang/evaluator.h"

#include "lang/instructionset.h"
#include "lang/symbols.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace {

// Character at a 1-based position.
inline QChar At(QStringView s, qsizetype pos) { return s[pos - 1]; }
// Characters from position `from` to position `to` (both 1-based, inclusive).
inline QStringView Range(QStringView s, qsizetype from, qsizetype to) {
  if (to < from) return {};
  return s.sliced(from - 1, to - from + 1);
}

inline bool IsDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }
inline bool IsOperatorChar(QChar c) {
  switch (c.unicode()) {
  case '+': case '-': case '*': case '/': case '^': return true;
  default: return false;
  }
}

// A C locale for number conversion: "." is the decimal separator whatever the
// user's locale says (Qt applications adopt the user's locale at start-up).
locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return loc;
}

struct DepthGuard {
  int &Depth;
  explicit DepthGuard(int &d) : Depth(d) {
    if (++Depth > TExpressionEvaluator::MaxDepth) {
      --Depth;
      throw EParseError(QString::fromLatin1(EvalMsg::TooDeep));
    }
  }
  ~DepthGuard() { --Depth; }
};

[[noreturn]] void Fault(const char *msg) { throw EAsmFault(QString::fromLatin1(msg)); }
[[noreturn]] void ParseFail(const char *msg) { throw EParseError(QString::fromLatin1(msg)); }

} // namespace

long double TExpressionEvaluator::Checked(long double v) const {
  if (std::isnan(v)) Fault(FaultMsg::InvalidOperation);
  if (std::isinf(v)) Fault(FaultMsg::Overflow);
  return v;
}

long double TExpressionEvaluator::Evaluate(QStringView s) {
  DepthGuard guard(Depth);
  const qsizetype len = s.size();
  const qsizetype p = s.indexOf(QLatin1Char('(')) + 1;
  qsizetype q = 0;
  if (p > 0) q = FindClosingParenthesis(s, p);
  if (p == 1) {
    if (q == len) return Evaluate(Range(s, 2, len - 1));
    return EvaluateBinary(s, q + 1);
  }
  const qsizetype k = FindOperator(s, p);
  if (k == 0 && p == 0) return EvaluateLeaf(s);
  if (k > 0) return EvaluateBinary(s, k);
  if (q < len) return EvaluateBinary(s, q + 1);
  return EvaluateFunction(s, p);
}

qsizetype TExpressionEvaluator::FindClosingParenthesis(QStringView s, qsizetype p) {
  int depth = 1;
  for (qsizetype i = p + 1; i <= s.size(); ++i) {
    const QChar c = At(s, i);
    if (c == QLatin1Char('('))
      ++depth;
    else if (c == QLatin1Char(')') && --depth == 0)
      return i;
  }
  ParseFail(EvalMsg::MissingParenthesis);
}

qsizetype TExpressionEvaluator::FindOperator(QStringView s, qsizetype limit) {
  if (limit == 0) limit = s.size();
  // The first occurrence of each operator, in one pass over the text.
  qsizetype first[5] = {0, 0, 0, 0, 0}; // of + - * / ^, 1-based, 0 when absent
  const char ops[] = "+-*/^";
  int missing = 5;
  for (qsizetype i = 0; i < s.size() && missing > 0; ++i) {
    const char16_t c = s[i].unicode();
    for (int k = 0; k < 5; ++k) {
      if (c == char16_t(ops[k]) && first[k] == 0) {
        first[k] = i + 1;
        --missing;
      }
    }
  }
  // Taken in the fixed order + - * / ^.
  for (int k = 0; k < 5; ++k) {
    const qsizetype pos = first[k];
    if (pos == 0) continue;
    // A + or - at the start or right after another operator is a sign.
    if (k < 2 && (pos == 1 || IsOperatorChar(At(s, pos - 1)))) continue;
    if (pos < limit) return pos;
  }
  // A ^ exactly at the limit still splits (its right part is then empty).
  if (first[4] != 0 && first[4] == limit) return first[4];
  return 0;
}

long double TExpressionEvaluator::EvaluateBinary(QStringView s, qsizetype k) {
  const long double left = Evaluate(Range(s, 1, k - 1));
  const long double right = Evaluate(Range(s, k + 1, s.size()));
  switch (At(s, k).unicode()) {
  case '+': return Checked(left + right);
  case '-': return Checked(left - right);
  case '*': return Checked(left * right);
  case '/':
    if (right == 0) Fault(left == 0 ? FaultMsg::InvalidOperation : FaultMsg::DivisionByZero);
    return Checked(left / right);
  case '^':
    if (left == 0 && right < 0) Fault(FaultMsg::DivisionByZero);
    return Checked(std::pow(left, right));
  default:
    ParseFail(EvalMsg::InvalidOperation);
  }
}

long double TExpressionEvaluator::ParseDecimal(QStringView s) {
  // Plain digits, the common case, convert exactly without the C library: up to 18
  // digits fit a 64-bit integer, and the 64-bit mantissa of long double holds it.
  if (!s.isEmpty() && s.size() <= 18) {
    int64_t v = 0;
    qsizetype i = 0;
    while (i < s.size() && IsDigit(s[i])) v = v * 10 + (s[i++].unicode() - '0');
    if (i == s.size()) return static_cast<long double>(v);
  }
  // Check the form first, so that nothing the C library would also accept (hex
  // floats, "INF", "NAN", blanks) slips through.
  std::string text;
  text.reserve(size_t(s.size()));
  qsizetype i = 0;
  const qsizetype n = s.size();
  auto bad = [&s]() -> long double {
    throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(s).toStdString());
  };
  if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) text += char(s[i++].unicode());
  int digits = 0;
  while (i < n && IsDigit(s[i])) { text += char(s[i++].unicode()); ++digits; }
  if (i < n && s[i] == QLatin1Char('.')) {
    text += '.';
    ++i;
    while (i < n && IsDigit(s[i])) { text += char(s[i++].unicode()); ++digits; }
  }
  if (digits == 0) return bad();
  if (i < n && (s[i] == QLatin1Char('E') || s[i] == QLatin1Char('e'))) {
    text += 'E';
    ++i;
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) text += char(s[i++].unicode());
    int expDigits = 0;
    while (i < n && IsDigit(s[i])) { text += char(s[i++].unicode()); ++expDigits; }
    if (expDigits == 0) return bad();
  }
  if (i != n) return bad();
  const long double v = strtold_l(text.c_str(), nullptr, CLocale());
  // A number beyond the extended range does not convert (like any other text that
  // is not a number); it never becomes an infinity.
  if (std::isinf(v) || std::isnan(v)) return bad();
  return v;
}

long double TExpressionEvaluator::EvaluateLeaf(QStringView s) {
  if (s.isEmpty()) ParseFail(EvalMsg::SyntaxError);
  const QChar c0 = s[0];
  const bool number =
      c0 == QLatin1Char('$') || c0 == QLatin1Char('%') || c0 == QLatin1Char('.') || IsDigit(c0) ||
      (s.size() >= 2 && (c0 == QLatin1Char('+') || c0 == QLatin1Char('-')) &&
       (s[1] == QLatin1Char('.') || IsDigit(s[1])));
  if (number) {
    if (c0 == QLatin1Char('$') || c0 == QLatin1Char('%')) return ParseInteger(s.toString());
    return ParseDecimal(s);
  }
  const bool negative = c0 == QLatin1Char('-');
  QStringView name = s;
  if (c0 == QLatin1Char('+') || c0 == QLatin1Char('-')) name = name.sliced(1);
  if (name.isEmpty()) ParseFail(EvalMsg::SyntaxError);
  if (name[0] == QLatin1Char('$') || name[0] == QLatin1Char('%')) ParseFail(EvalMsg::IllegalConstant);
  const TSymbol *sym = Constants ? Constants->Find(name) : nullptr;
  if (!sym) ParseFail(EvalMsg::ConstantNotDefined);
  return negative ? -sym->Value : sym->Value;
}

long double TExpressionEvaluator::EvaluateFunction(QStringView s, qsizetype p) {
  const long double x = Evaluate(Range(s, p + 1, s.size() - 1));
  const QStringView name = Range(s, 1, p - 1);
  auto is = [&name](const char *n) { return name == QLatin1String(n); };
  if (is("SIN")) return Checked(std::sin(x));
  if (is("COS")) return Checked(std::cos(x));
  if (is("TAN")) return Checked(std::tan(x));
  if (is("ASIN") || is("ACOS")) {
    if (x < -1 || x > 1) Fault(FaultMsg::InvalidOperation);
    return Checked(is("ASIN") ? std::asin(x) : std::acos(x));
  }
  if (is("ATAN")) return Checked(std::atan(x));
  if (is("LOG") || is("LN")) {
    if (x == 0) Fault(FaultMsg::DivisionByZero);
    if (x < 0) Fault(FaultMsg::InvalidOperation);
    return Checked(is("LOG") ? std::log10(x) : std::log(x));
  }
  if (is("EXP")) return Checked(std::exp(x));
  if (is("SQRT")) {
    if (x < 0) Fault(FaultMsg::InvalidOperation);
    return Checked(std::sqrt(x));
  }
  if (is("ROUND")) return std::nearbyint(x); // ties to even in the default rounding mode
  if (is("INT")) return std::trunc(x);
  if (is("ABS")) return std::fabs(x);
  if (is("SIGN")) return x > 0 ? 1.0L : (x < 0 ? -1.0L : 0.0L);
  if (is("DEG")) return Checked(x * 57.295779513082320877L);
  if (is("RAD")) return Checked(x * 0.017453292519943295769L);
  ParseFail(EvalMsg::UnknownFunction);
}

int64_t TExpressionEvaluator::TruncToInt64(long double v) {
  // -2^63 .. 2^63 (exclusive) are exactly representable in the 64-bit mantissa.
  constexpr long double limit = 9223372036854775808.0L;
  if (!(v > -limit - 1.0L && v < limit)) Fault(FaultMsg::OutOfInt64);
  const long double t = std::trunc(v);
  if (t < -limit) Fault(FaultMsg::OutOfInt64);
  return int64_t(t);
}
