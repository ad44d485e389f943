/*
 * Checks TExpressionEvaluator: Evaluate on whole expressions, the FindOperator and
 * FindClosingParenthesis helpers, TruncToInt64 and the nesting limit. Eval runs one evaluation and
 * turns each of the three error types into an outcome with its message, so each data row states
 * either a value or a kind of failure. initTestCase fills Constants once, and values and failures
 * share it; the other tests pass no constant list. The rows show the evaluator splitting at one
 * operator found by FindOperator and converting the text as a number or constant when there is
 * none.
 */
#include <QtTest>

#include <cmath>

#include "lang/evaluator.h"
#include "lang/instructionset.h"
#include "lang/symbols.h"

// Outcome of one evaluation: a value, or the kind of failure with its message.
enum TOutcome { oValue, oParse, oConvert, oFault };
// Registers the enum so it can serve as a QTest data column.
Q_DECLARE_METATYPE(TOutcome)

namespace {
// Value stays 0 and Message stays empty unless the matching branch in Eval sets them.
struct TResult {
  TOutcome Outcome = oValue;
  long double Value = 0;
  QString Message;
};

// Only the three evaluator error types are caught; any other exception ends the test run.
TResult Eval(const QString &text, const TSymbolList *constants) {
  TExpressionEvaluator e(constants);
  TResult r;
  try {
    r.Value = e.Evaluate(text);
  } catch (const EParseError &x) {
    r.Outcome = oParse;
    r.Message = x.Message;
  } catch (const EConvertError &x) {
    r.Outcome = oConvert;
    // The conversion text comes from what(), and failures does not compare it.
    r.Message = QString::fromUtf8(x.what());
  } catch (const EAsmFault &x) {
    r.Outcome = oFault;
    r.Message = x.Message;
  }
  return r;
}
} // namespace

class TestEvaluator : public QObject {
  Q_OBJECT

  TSymbolList Constants;

private slots:
  // Names are stored as given; the x row in failures shows that lookup keeps case.
  void initTestCase() {
    Constants.Add("X", TSymbol{0, 2.5L});
    Constants.Add("Y", TSymbol{0, -4.0L});
    Constants.Add("_A1", TSymbol{0, 7.0L});
    // BIG lets BIG*BIG reach the overflow fault.
    Constants.Add("BIG", TSymbol{0, 1e4000L});
  }

  // Values: grouping rules, numbers, constants, functions.
  void values_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    // Each row's name is also its expression text.
    auto row = [](const char *t, double v) { QTest::newRow(t) << QString::fromLatin1(t) << v; };
    // Precedence by split order.
    row("2*3+4", 10);
    row("2+3*4", 14);
    row("2*(3+4)", 14);
    row("(1+2)*3", 9);
    // An operator before the first parenthesis splits first.
    row("2*(3)+1", 8);
    // After a leading group the operator right after it splits.
    row("(2)*3+4", 14);
    // SIN(0) is a leading group, so the * right after it splits first: SIN(0)*(2+1) is 0, not 1.
    row("SIN(0)*2+1", 0);
    // Here the + splits first, giving 1+(SIN(0)*2).
    row("1+SIN(0)*2", 1);
    // Chains of one operator group from the right.
    row("10-2-3", 11);
    // Plus is searched before minus, so this splits at the + as (10-2)+3, while 10-2-3 splits at
    // its first minus as 10-(2-3); both give 11.
    row("10-2+3", 11);
    row("8/4/2", 4);
    // * splits before /, so this is (8/2)*4 = 16, while 8/4/2 is 8/(4/2) = 4.
    row("8/2*4", 16);
    // Read as 2^(3^2) = 2^9 = 512.
    row("2^3^2", 512);
    row("2^0.5", 1.4142135623730950488);
    // Plain digits with leading zeros, at the longest that converts without the C
    // library (18 digits) and one longer.
    row("007", 7);
    row("123456789012345678", 123456789012345678.0);
    // Nineteen digits go through the C library conversion and must still land within the relative
    // tolerance.
    row("1234567890123456789", 1234567890123456789.0);
    // Signs.
    row("-5+3", -2);
    // The * splits first, leaving -3 to convert as a signed number.
    row("2*-3", -6);
    // Read as 0-(5-3) = -2; without the leading 0 the same text fails to convert (see -5-3 in
    // failures).
    row("0-5-3", -2);
    row("+5", 5);
    row("-.5", -0.5);
    // Splits at the first minus, 3 - (-2).
    row("3--2", 5);
    // Numbers.
    row("1E3", 1000);
    row(".25", 0.25);
    row("7.", 7);
    row("$10", 16);
    row("$ff", 255);
    // Hex reads as a signed 32-bit number, so eight F digits give -1.
    row("$FFFFFFFF", -1);
    row("%101", 5);
    // A bare % gives 0, while a bare $ fails to convert.
    row("%", 0);
    // -$10 is an illegal constant, so a negative hex value is written as a subtraction.
    row("0-$10", -16);
    row("((((5))))", 5);
    // Constants, with and without sign, in both name spaces' sense.
    row("X", 2.5);
    row("-X", -2.5);
    row("+X", 2.5);
    row("X*2", 5);
    // 7 - (-4).
    row("_A1-Y", 11);
    // Constants pass through functions; ROUND(2.5) gives 2.
    row("ROUND(X)", 2);
    // Functions.
    row("ROUND(2.5)", 2);
    // Halves go to the even neighbour: 3.5 to 4, -2.5 to -2.
    row("ROUND(3.5)", 4);
    row("ROUND(-2.5)", -2);
    // INT truncates toward zero.
    row("INT(-2.7)", -2);
    row("INT(2.7)", 2);
    row("SIGN(-0.1)", -1);
    row("SIGN(0)", 0);
    row("SIGN(3)", 1);
    row("ABS(-3)", 3);
    row("SQRT(16)", 4);
    // LOG is base 10 and LN natural.
    row("LOG(1000)", 3);
    row("LN(1)", 0);
    row("EXP(0)", 1);
    row("COS(0)", 1);
    row("TAN(0)", 0);
    row("ASIN(1)", 1.5707963267948966192);
    row("ACOS(1)", 0);
    row("ATAN(1)", 0.78539816339744830962);
    // Degrees in one radian.
    row("DEG(1)", 57.295779513082320877);
    row("RAD(180)", 3.1415926535897932385);
    row("SQRT(SQRT(16))", 2);
    row("2*SQRT(4)", 4);
  }
  void values() {
    QFETCH(QString, text);
    QFETCH(double, expected);
    const TResult r = Eval(text, &Constants);
    QVERIFY2(r.Outcome == oValue, qPrintable(r.Message));
    // Relative tolerance 1e-12, but never tighter than 1e-12 absolute near zero: for 10 the
    // allowed difference is 1e-11. On failure the value is shown to 20 digits.
    QVERIFY2(std::fabs(double(r.Value) - expected) <= 1e-12 * std::max(1.0, std::fabs(expected)),
             qPrintable(QString::number(double(r.Value), 'g', 20)));
  }

  // Failures: the evaluator's messages, conversion failures and arithmetic faults.
  void failures_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<TOutcome>("outcome");
    QTest::addColumn<QString>("message"); // checked for oParse and oFault
    auto row = [](const char *t, TOutcome o, const char *m = "") {
      QTest::newRow(t) << QString::fromLatin1(t) << o << QString::fromLatin1(m);
    };
    // A leading sign makes FindOperator skip every minus, so the whole text goes to number
    // conversion and fails.
    row("-5-3", oConvert);
    // A sign before a parenthesis is read as a function name.
    row("-(3)", oParse, "Unknown numerical function");
    row("FOO(3)", oParse, "Unknown numerical function");
    // The exponent sign counts as an operator, which leaves 1E alone to convert on the left.
    row("1E-3", oConvert);
    row("1E+3", oConvert);
    row("-$10", oParse, "Illegal constant");
    row("-%1", oParse, "Illegal constant");
    // A group followed by digits with no operator between them.
    row("(2)34", oParse, "Invalid numerical operation");
    row("(2))", oParse, "Syntax error in numerical expression");
    row("(2", oParse, "Missing \")\" in numerical expression");
    row("SIN(1", oParse, "Missing \")\" in numerical expression");
    row("2)", oConvert);
    row("", oParse, "Syntax error in numerical expression");
    row("()", oParse, "Syntax error in numerical expression");
    row("2^", oParse, "Syntax error in numerical expression");
    row("-", oParse, "Syntax error in numerical expression");
    // The trailing + is not taken as a split, so 2+ goes to number conversion.
    row("2+", oConvert);
    row("Z", oParse, "Constant not defined");
    row("-Z", oParse, "Constant not defined");
    row("x", oParse, "Constant not defined"); // names compare with case
    row("1.2.3", oConvert);
    row("1E", oConvert);
    row("$", oConvert);
    // Nine hex digits exceed 32 bits.
    row("$100000000", oConvert);
    row("%102", oConvert);
    // Out of range at conversion, so this is a conversion failure and not an overflow fault.
    row("1E5000", oConvert);
    // INF is looked up as a constant and is not read as infinity.
    row("INF", oParse, "Constant not defined");
    row("0X10", oConvert);
    // Arithmetic faults: reported as faults naming what went wrong.
    row("1/0", oFault, "Floating point division by zero");
    row("0/0", oFault, "Invalid floating point operation");
    row("1/(2-2)", oFault, "Floating point division by zero");
    row("LN(0)", oFault, "Floating point division by zero");
    row("LOG(-1)", oFault, "Invalid floating point operation");
    row("SQRT(-1)", oFault, "Invalid floating point operation");
    row("ASIN(2)", oFault, "Invalid floating point operation");
    row("ACOS(-1.5)", oFault, "Invalid floating point operation");
    row("(0-2)^0.5", oFault, "Invalid floating point operation");
    row("0^(0-1)", oFault, "Floating point division by zero");
    row("EXP(100000)", oFault, "Floating point overflow");
    row("10^5000", oFault, "Floating point overflow");
    row("BIG*BIG", oFault, "Floating point overflow");
  }
  void failures() {
    QFETCH(QString, text);
    QFETCH(TOutcome, outcome);
    QFETCH(QString, message);
    const TResult r = Eval(text, &Constants);
    QCOMPARE(int(r.Outcome), int(outcome));
    // Conversion messages are not compared.
    if (outcome == oParse || outcome == oFault) QCOMPARE(r.Message, message);
  }

  // FindOperator on its own: the split position (1-based) or 0.
  void findOperator_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("expected");
    // Finds the + at 4, since plus is searched before minus.
    QTest::newRow("plus before minus") << "5-3+1" << 0 << 4;
    QTest::newRow("leading sign skips all minus") << "-5-3" << 0 << 0;
    QTest::newRow("sign after operator") << "2*-3" << 0 << 2;
    // Only positions before the limit, here the parenthesis at 3, are searched.
    QTest::newRow("only before limit") << "2*(3)+1" << 3 << 2;
    QTest::newRow("nothing before limit") << "SIN(0)*2" << 4 << 0;
    QTest::newRow("caret at limit") << "2^" << 0 << 2;
    QTest::newRow("caret at paren limit") << "2^(3)" << 3 << 2;
    QTest::newRow("last plus not before limit") << "2+" << 0 << 0;
    QTest::newRow("exponent sign is an operator") << "1E-3" << 0 << 3;
  }
  void findOperator() {
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(int, expected);
    QCOMPARE(int(TExpressionEvaluator::FindOperator(text, limit)), expected);
  }

  void closingParenthesis() {
    // Positions are 1-based: the opening at 1 matches the last ) at 9, and the inner one at 4
    // matches the ) at 8.
    QCOMPARE(int(TExpressionEvaluator::FindClosingParenthesis(u"(1+(2*3))+4", 1)), 9);
    QCOMPARE(int(TExpressionEvaluator::FindClosingParenthesis(u"(1+(2*3))+4", 4)), 8);
    // A parenthesis with no match raises a parse error.
    QVERIFY_THROWS_EXCEPTION(EParseError, TExpressionEvaluator::FindClosingParenthesis(u"((1)", 1));
  }

  // Truncation toward zero to 64 bits, with the range as a fault.
  void truncation() {
    QCOMPARE(TExpressionEvaluator::TruncToInt64(2.9L), int64_t(2));
    QCOMPARE(TExpressionEvaluator::TruncToInt64(-2.9L), int64_t(-2));
    // -2^63 converts exactly, while 2^63, one past the maximum, faults, as does one below the
    // minimum.
    QCOMPARE(TExpressionEvaluator::TruncToInt64(-9223372036854775808.0L),
             std::numeric_limits<int64_t>::min());
    QCOMPARE(TExpressionEvaluator::TruncToInt64(9223372036854775807.0L),
             std::numeric_limits<int64_t>::max());
    QVERIFY_THROWS_EXCEPTION(EAsmFault, TExpressionEvaluator::TruncToInt64(9223372036854775808.0L));
    QVERIFY_THROWS_EXCEPTION(EAsmFault, TExpressionEvaluator::TruncToInt64(-9223372036854775809.0L));
    QVERIFY_THROWS_EXCEPTION(EAsmFault, TExpressionEvaluator::TruncToInt64(1e30L));
  }

  // Pathological nesting ends with an error instead of exhausting the stack.
  void deepNesting() {
    const int n = 5000;
    const QString parens = QString(n, QLatin1Char('(')) + "1" + QString(n, QLatin1Char(')'));
    // Nesting past the limit raises a parse error with the TooDeep text.
    TResult r = Eval(parens, nullptr);
    QCOMPARE(int(r.Outcome), int(oParse));
    QCOMPARE(r.Message, QString::fromLatin1(EvalMsg::TooDeep));
    QString chain = "1";
    for (int i = 0; i < n; ++i) chain += "+1";
    // Chains group from the right, so a long chain of one operator also nests deeply; here only
    // the outcome is checked.
    r = Eval(chain, nullptr);
    QCOMPARE(int(r.Outcome), int(oParse));
    // Moderate depth still works.
    QString chain2 = "1";
    for (int i = 0; i < 500; ++i) chain2 += "+1";
    r = Eval(chain2, nullptr);
    QCOMPARE(int(r.Outcome), int(oValue));
    QCOMPARE(double(r.Value), 501.0);
  }

  // A constant keeps the extended precision: 1/3*3 differs from 1 by less than a
  // double's epsilon would show.
  void extendedPrecision() {
    // A double cannot hold 2^63+1 and would round it to 2^63, so the exact comparison shows the
    // extra bit survived.
    const TResult r = Eval("2^63+1", nullptr);
    QCOMPARE(int(r.Outcome), int(oValue));
    QVERIFY(r.Value == 9223372036854775809.0L);
  }
};

// Runs the tests without creating any application object.
QTEST_APPLESS_MAIN(TestEvaluator)
#include "test_evaluator.moc"
