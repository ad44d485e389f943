// Which texts a number field still takes while the user types: those that are, or can
// still become by typing on, a value within the field's range.
#include <QtTest>

#include "core/ui/rangefield.h"

class TestRangeField : public QObject {
  Q_OBJECT
private slots:
  // Each row gives the typed text, the range min..max, the number of digits allowed after the
  // decimal point, and whether the field should take the text. With 0 decimals no point is taken
  // at all.
  void canBecomeInRange_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("takes");
    // An address, 1..255.
    QTest::newRow("empty") << "" << 1.0 << 255.0 << 0 << true;
    // Already a value in the range, so it is taken as it stands.
    QTest::newRow("30 of 1..255") << "30" << 1.0 << 255.0 << 0 << true;
    // Not yet reachable as 2, but typing on gives 20 or 200, both within 1..255.
    QTest::newRow("2 of 1..255") << "2" << 1.0 << 255.0 << 0 << true;
    QTest::newRow("255") << "255" << 1.0 << 255.0 << 0 << true;
    // Every further digit only makes the value larger, so no continuation can come back down to
    // 255.
    QTest::newRow("256") << "256" << 1.0 << 255.0 << 0 << false;
    QTest::newRow("300") << "300" << 1.0 << 255.0 << 0 << false;
    QTest::newRow("0 below 1") << "0" << 1.0 << 255.0 << 0 << false;
    QTest::newRow("0 in 0..255") << "0" << 0.0 << 255.0 << 0 << true;
    // Refused although 5 is in range, so a leading zero is never taken.
    QTest::newRow("leading zero") << "05" << 0.0 << 255.0 << 0 << false;
    QTest::newRow("a letter") << "1a" << 0.0 << 255.0 << 0 << false;
    // A sign is taken only when the range has negative values; row "a lone sign" is the
    // counterpart with min -1.
    QTest::newRow("a sign without negatives") << "-" << 0.0 << 255.0 << 0 << false;
    QTest::newRow("a point in an integer field") << "1." << 0.0 << 255.0 << 0 << false;
    // 9 can still become 90 within 10..100; 1 becomes 10.
    QTest::newRow("9 of 10..100") << "9" << 10.0 << 100.0 << 0 << true;
    QTest::newRow("1 of 10..100") << "1" << 10.0 << 100.0 << 0 << true;
    QTest::newRow("101") << "101" << 10.0 << 100.0 << 0 << false;
    // Sigma, -1..1 with two decimals.
    QTest::newRow("a lone sign") << "-" << -1.0 << 1.0 << 2 << true;
    QTest::newRow("-1") << "-1" << -1.0 << 1.0 << 2 << true;
    // Taken because finishing it as "-1.00" is still -1, the lower bound.
    QTest::newRow("-1.") << "-1." << -1.0 << 1.0 << 2 << true;
    QTest::newRow("-1.5") << "-1.5" << -1.0 << 1.0 << 2 << false;
    QTest::newRow("-2") << "-2" << -1.0 << 1.0 << 2 << false;
    QTest::newRow("-0.25") << "-0.25" << -1.0 << 1.0 << 2 << true;
    // The value 0.125 lies in range, but its third decimal is more than the field allows.
    QTest::newRow("three decimals") << "0.125" << -1.0 << 1.0 << 2 << false;
    QTest::newRow("two points") << "0.1.2" << -1.0 << 1.0 << 2 << false;
    QTest::newRow("1.0") << "1.0" << -1.0 << 1.0 << 2 << true;
    QTest::newRow("1.01") << "1.01" << -1.0 << 1.0 << 2 << false;
    // Taken although no digit comes before the point.
    QTest::newRow("a point first") << ".5" << -1.0 << 1.0 << 2 << true;
    // A frequency, 0..499756 with six decimals.
    QTest::newRow("60000") << "60000" << 0.0 << 499756.0 << 6 << true;
    QTest::newRow("600000") << "600000" << 0.0 << 499756.0 << 6 << false;
    QTest::newRow("499756.5") << "499756.5" << 0.0 << 499756.0 << 6 << false;
    // Six decimals, the most allowed, and just under the upper bound.
    QTest::newRow("499755.999999") << "499755.999999" << 0.0 << 499756.0 << 6 << true;
    // A wide range.
    QTest::newRow("2147483647") << "2147483647" << 1.0 << 2147483647.0 << 0 << true;
    QTest::newRow("2147483648") << "2147483648" << 1.0 << 2147483647.0 << 0 << false;
  }
  void canBecomeInRange() {
    QFETCH(QString, text);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, decimals);
    QFETCH(bool, takes);
    // With no fifth argument the point is the decimal separator, as the rows using '.' show.
    QCOMPARE(CanBecomeInRange(text, min, max, decimals), takes);
  }
  void decimalComma() {
    // With ',' given as separator, the comma takes the place of the point and the point becomes a
    // character the field refuses.
    QVERIFY(CanBecomeInRange("0,5", -1, 1, 2, QLatin1Char(',')));
    QVERIFY(!CanBecomeInRange("0.5", -1, 1, 2, QLatin1Char(',')));
  }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestRangeField)
#include "test_rangefield.moc"
