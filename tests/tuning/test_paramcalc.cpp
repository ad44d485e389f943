// The parameter calculator's pages: change recording, solving the register values
// from the physical value last edited, recomputing the physical side, the ramp
// information, the clamps and values no register setting reaches.  Expected values
// come from the chips' formulas written out here (and from worked examples), not
// from the calculator's own functions.
#include <QtTest>

#include "tuning/paramcalc.h"

#include <cmath>
#include <limits>

namespace {

using R = TRamporCalculator;
using S = TSinexCalculator;

constexpr double Clock = 16e6;

// Rampor: microstep frequency = V * clock / 2^(pd + 16); microstep acceleration =
// A * clock^2 / 2^(pd + rd + 29).
double RamporHz(int v, int pd) { return v * Clock / std::pow(2.0, pd + 16); }
double RamporHzPerS(int a, int pd, int rd) { return a * Clock * Clock / std::pow(2.0, pd + rd + 29); }
// Sinex: microstep frequency = V * clock / 2^(p + 15); acceleration = A * clock^2 / 2^(2p + 24).
double SinexHz(int v, int p) { return v * Clock / std::pow(2.0, p + 15); }
double SinexHzPerS(int a, int p) { return a * Clock * Clock / std::pow(2.0, 2 * p + 24); }

// One user edit: field and value.
struct TEdit {
  int Field;
  double Value;
};
using TEdits = QList<TEdit>;
// The register values after Calculate.
struct TRegs {
  int A, B, C, D; // Rampor: pd, V, rd, AMax; Sinex: p, V, A, unused
};

bool Near(double actual, double expected) {
  return std::fabs(actual - expected) <= 1e-9 * std::max(1.0, std::fabs(expected));
}

} // namespace

Q_DECLARE_METATYPE(TEdits)
Q_DECLARE_METATYPE(TRegs)

class TestParamCalc : public QObject {
  Q_OBJECT

  // Every physical value of the Rampor page follows from its integers.
  static void CheckRamporPhysical(const R &p) {
    const int pd = int(p.IntValue(R::rfPulseDiv)), v = int(p.IntValue(R::rfVelocity));
    const int rd = int(p.IntValue(R::rfRampDiv)), a = int(p.IntValue(R::rfAMax));
    const double m = std::pow(2.0, double(p.IntValue(R::rfMicrosteps)));
    const double n = p.Value(R::rfFullSteps);
    const double f = RamporHz(v, pd), acc = RamporHzPerS(a, pd, rd);
    QVERIFY2(Near(p.Value(R::rfMicrostepFreq), f), qPrintable(QString::number(p.Value(R::rfMicrostepFreq), 'g', 17)));
    QVERIFY(Near(p.Value(R::rfFullstepFreq), f / m));
    QVERIFY(Near(p.Value(R::rfRPS), f / m / n));
    QVERIFY(Near(p.Value(R::rfRPM), f / m / n * 60));
    QVERIFY(Near(p.Value(R::rfMicrostepHz_s), acc));
    QVERIFY(Near(p.Value(R::rfFullstepHz_s), acc / m));
    QVERIFY(Near(p.Value(R::rfRPS_s), acc / m / n));
    QVERIFY(Near(p.Value(R::rfRPM_s), std::min(acc / m / n * 60, 1e9)));
    // Time to reach the velocity, and the distance covered: s = a t^2 / 2.
    const double t = f / acc;
    QCOMPARE(p.StaticTimeToVelocity, QString::asprintf("%.6f", t));
    QCOMPARE(p.StaticFullstepsToVelocity, QString::asprintf("%.6f", acc / m * t * t / 2));
    QCOMPARE(p.StaticMicrostepsToVelocity, QString::asprintf("%.6f", acc * t * t / 2));
  }

  static void CheckSinexPhysical(const S &p) {
    const int pr = int(p.IntValue(S::sfPrediv)), v = int(p.IntValue(S::sfVelocity));
    const int a = int(p.IntValue(S::sfAcceleration));
    const double u = p.Value(S::sfMicrosteps), n = p.Value(S::sfFullSteps);
    const double f = SinexHz(v, pr), acc = SinexHzPerS(a, pr);
    QVERIFY(Near(p.Value(S::sfMicrostepFreq), f));
    QVERIFY(Near(p.Value(S::sfFullstepFreq), f / u));
    QVERIFY(Near(p.Value(S::sfRPS), std::min(f / u / n, 499756.0)));
    QVERIFY(Near(p.Value(S::sfRPM), std::min(f / u / n * 60, 29985352.0)));
    QVERIFY(Near(p.Value(S::sfMicrostepHz_s), std::min(acc, 976085663.0)));
    QVERIFY(Near(p.Value(S::sfFullstepHz_s), std::min(acc / u, 976085663.0)));
    QVERIFY(Near(p.Value(S::sfRPS_s), std::min(acc / u / n, 976085663.0)));
    QVERIFY(Near(p.Value(S::sfRPM_s), std::min(acc / u / n * 60, 1e9)));
  }

private slots:
  void rampor_data();
  void rampor();
  void ramporWorkedExamples();
  void ramporChangeList_data();
  void ramporChangeList();
  void sinex_data();
  void sinex();
  void sinexChangeList_data();
  void sinexChangeList();
  void calculationWritesAreNotEdits();
  void fieldsAndClamps();
};

void TestParamCalc::rampor_data() {
  QTest::addColumn<TEdits>("edits");
  QTest::addColumn<TRegs>("expected"); // pd, V, rd, AMax

  QTest::newRow("defaults") << TEdits{} << TRegs{3, 0, 7, 1};
  QTest::newRow("integers only") << TEdits{{R::rfVelocity, 1000}, {R::rfAMax, 100}} << TRegs{3, 1000, 7, 100};
  // 1000 Hz: pulse divisor 8 gives 1048.576, the largest velocity value within 2047.
  QTest::newRow("microstep frequency") << TEdits{{R::rfMicrostepFreq, 1000}} << TRegs{8, 1049, 7, 1};
  QTest::newRow("full-step frequency") << TEdits{{R::rfFullstepFreq, 15.625}} << TRegs{8, 1049, 7, 1};
  QTest::newRow("RPS") << TEdits{{R::rfRPS, 0.078125}} << TRegs{8, 1049, 7, 1};
  QTest::newRow("RPM") << TEdits{{R::rfRPM, 4.6875}} << TRegs{8, 1049, 7, 1};
  // Velocity values exactly halfway round to the even neighbour (at pulse divisor 8
  // one velocity step is 15625 / 16384 Hz).
  QTest::newRow("half rounds down to even") << TEdits{{R::rfMicrostepFreq, 1048.5 * 15625 / 16384}}
                                            << TRegs{8, 1048, 7, 1};
  QTest::newRow("half rounds up to even") << TEdits{{R::rfMicrostepFreq, 1049.5 * 15625 / 16384}}
                                          << TRegs{8, 1050, 7, 1};
  // 10000 Hz/s with pulse divisor 3: ramp divisor 13 gives 1374.39.
  QTest::newRow("microstep acceleration") << TEdits{{R::rfMicrostepHz_s, 10000}} << TRegs{3, 0, 13, 1374};
  QTest::newRow("full-step acceleration") << TEdits{{R::rfFullstepHz_s, 156.25}} << TRegs{3, 0, 13, 1374};
  QTest::newRow("RPS/s") << TEdits{{R::rfRPS_s, 0.78125}} << TRegs{3, 0, 13, 1374};
  QTest::newRow("RPM/s") << TEdits{{R::rfRPM_s, 46.875}} << TRegs{3, 0, 13, 1374};
  // An acceleration too small for any value above 0 keeps the field's minimum 1.
  QTest::newRow("acceleration 0") << TEdits{{R::rfMicrostepHz_s, 0}} << TRegs{3, 0, 0, 1};
  // Speed first: the acceleration is solved with the new pulse divisor 8.
  QTest::newRow("speed, then acceleration") << TEdits{{R::rfMicrostepFreq, 1000}, {R::rfMicrostepHz_s, 10000}}
                                            << TRegs{8, 1049, 8, 1374};
  // Acceleration first: solved with pulse divisor 3, which the speed then changes.
  QTest::newRow("acceleration, then speed") << TEdits{{R::rfMicrostepHz_s, 10000}, {R::rfMicrostepFreq, 1000}}
                                            << TRegs{8, 1049, 13, 1374};
  // An integer edit after a speed edit makes the speed stale: nothing is solved.
  QTest::newRow("velocity after speed") << TEdits{{R::rfMicrostepFreq, 1000}, {R::rfVelocity, 500}}
                                        << TRegs{3, 500, 7, 1};
  QTest::newRow("speed after velocity") << TEdits{{R::rfVelocity, 500}, {R::rfMicrostepFreq, 1000}}
                                        << TRegs{8, 1049, 7, 1};
  // Full steps changed after RPS: RPS 1 on a 400-step motor is 25600 Hz at 64x.
  QTest::newRow("full steps after RPS") << TEdits{{R::rfRPS, 1}, {R::rfFullSteps, 400}} << TRegs{4, 1678, 7, 1};
  // 256x: 100 full steps per second are 25600 microsteps per second.
  QTest::newRow("256 microsteps") << TEdits{{R::rfMicrosteps, 8}, {R::rfFullstepFreq, 100}}
                                  << TRegs{4, 1678, 7, 1};
  QTest::newRow("1 microstep") << TEdits{{R::rfMicrosteps, 0}, {R::rfFullstepFreq, 25600}} << TRegs{4, 1678, 7, 1};
  // Above clock * 2047 / 65536 = 499755.859375 Hz no pulse divisor fits: both 0.
  QTest::newRow("unreachable frequency") << TEdits{{R::rfMicrostepFreq, 499756}} << TRegs{0, 0, 7, 1};
  QTest::newRow("unreachable RPS") << TEdits{{R::rfRPS, 100}} << TRegs{0, 0, 7, 1};
  QTest::newRow("highest frequency") << TEdits{{R::rfMicrostepFreq, 499755.859375}} << TRegs{0, 2047, 7, 1};
  // Typed above the range: the field holds its maximum, which no setting reaches.
  QTest::newRow("frequency clamped") << TEdits{{R::rfMicrostepFreq, 600000}} << TRegs{0, 0, 7, 1};
  QTest::newRow("unreachable acceleration") << TEdits{{R::rfPulseDiv, 0}, {R::rfMicrostepHz_s, 976085663}}
                                            << TRegs{0, 0, 0, 1};
  // RPM/s above 10^9 is shown as 10^9.
  QTest::newRow("RPM/s clamped") << TEdits{{R::rfPulseDiv, 0}, {R::rfRampDiv, 0}, {R::rfAMax, 2047},
                                           {R::rfMicrosteps, 0}, {R::rfFullSteps, 1}}
                                 << TRegs{0, 0, 0, 2047};
}

void TestParamCalc::rampor() {
  QFETCH(TEdits, edits);
  QFETCH(TRegs, expected);
  R page;
  for (const TEdit &e : edits) page.Edit(e.Field, e.Value);
  page.Calculate();
  QVERIFY(page.ChangeList().empty());
  QCOMPARE(page.IntValue(R::rfPulseDiv), expected.A);
  QCOMPARE(page.IntValue(R::rfVelocity), expected.B);
  QCOMPARE(page.IntValue(R::rfRampDiv), expected.C);
  QCOMPARE(page.IntValue(R::rfAMax), expected.D);
  CheckRamporPhysical(page);
}

void TestParamCalc::ramporWorkedExamples() {
  // Defaults, nothing changed.
  R page;
  page.Calculate();
  QCOMPARE(page.Value(R::rfMicrostepFreq), 0.0);
  QCOMPARE(QString::number(page.Value(R::rfMicrostepHz_s), 'f', 6), QString("465.661287"));
  QCOMPARE(page.StaticTimeToVelocity, QString("0.000000"));
  // pd 3, V 1000, 64x, 200 steps, rd 7, A 100.
  page.Edit(R::rfVelocity, 1000);
  page.Edit(R::rfAMax, 100);
  page.Calculate();
  QCOMPARE(page.Value(R::rfMicrostepFreq), 30517.578125);
  QCOMPARE(QString::number(page.Value(R::rfFullstepFreq), 'f', 6), QString("476.837158"));
  QCOMPARE(QString::number(page.Value(R::rfRPS), 'f', 6), QString("2.384186"));
  QCOMPARE(QString::number(page.Value(R::rfRPM), 'f', 6), QString("143.051147"));
  QCOMPARE(page.StaticTimeToVelocity, QString("0.655360"));
  QCOMPARE(page.StaticFullstepsToVelocity, QString("156.250000"));
  QCOMPARE(page.StaticMicrostepsToVelocity, QString("10000.000000"));
  // 1000 Hz becomes 1000.404358 Hz.
  page.Edit(R::rfMicrostepFreq, 1000);
  page.Calculate();
  QCOMPARE(QString::number(page.Value(R::rfMicrostepFreq), 'f', 6), QString("1000.404358"));
}

void TestParamCalc::ramporChangeList_data() {
  QTest::addColumn<QList<int>>("edits");
  QTest::addColumn<QList<int>>("expected");
  QTest::newRow("one speed") << QList<int>{R::rfRPS} << QList<int>{R::rfRPS};
  QTest::newRow("speed replaces speed") << QList<int>{R::rfRPS, R::rfRPM, R::rfMicrostepFreq}
                                        << QList<int>{R::rfMicrostepFreq};
  QTest::newRow("speed and acceleration") << QList<int>{R::rfRPS, R::rfRPS_s} << QList<int>{R::rfRPS, R::rfRPS_s};
  QTest::newRow("velocity removes speed") << QList<int>{R::rfRPS, R::rfRPS_s, R::rfVelocity}
                                          << QList<int>{R::rfRPS_s, R::rfVelocity};
  QTest::newRow("microsteps remove speed") << QList<int>{R::rfFullstepFreq, R::rfMicrosteps}
                                           << QList<int>{R::rfMicrosteps};
  QTest::newRow("speed removes integers") << QList<int>{R::rfPulseDiv, R::rfVelocity, R::rfMicrosteps, R::rfRPM}
                                          << QList<int>{R::rfMicrosteps, R::rfRPM};
  QTest::newRow("ramp divisor removes acceleration") << QList<int>{R::rfMicrostepHz_s, R::rfRPS, R::rfRampDiv}
                                                     << QList<int>{R::rfRPS, R::rfRampDiv};
  QTest::newRow("acceleration removes integers") << QList<int>{R::rfAMax, R::rfRampDiv, R::rfPulseDiv, R::rfRPM_s}
                                                 << QList<int>{R::rfPulseDiv, R::rfRPM_s};
  QTest::newRow("full steps once") << QList<int>{R::rfFullSteps, R::rfRPS, R::rfFullSteps}
                                   << QList<int>{R::rfRPS, R::rfFullSteps};
}

void TestParamCalc::ramporChangeList() {
  QFETCH(QList<int>, edits);
  QFETCH(QList<int>, expected);
  R page;
  for (int f : edits) page.Edit(f, page.Value(f));
  QCOMPARE(QList<int>(page.ChangeList().begin(), page.ChangeList().end()), expected);
}

void TestParamCalc::sinex_data() {
  QTest::addColumn<TEdits>("edits");
  QTest::addColumn<TRegs>("expected"); // p, V, A

  QTest::newRow("defaults") << TEdits{} << TRegs{6, 0, 0, 0};
  QTest::newRow("integers only") << TEdits{{S::sfVelocity, 1000}, {S::sfAcceleration, 100}} << TRegs{6, 1000, 100, 0};
  // 1000 Hz: pre-divider 11 gives 4194.3, pre-divider 12 would give 8388.6.
  QTest::newRow("microstep frequency") << TEdits{{S::sfMicrostepFreq, 1000}} << TRegs{11, 4194, 0, 0};
  QTest::newRow("full-step frequency") << TEdits{{S::sfFullstepFreq, 15.625}} << TRegs{11, 4194, 0, 0};
  QTest::newRow("RPS") << TEdits{{S::sfRPS, 0.078125}} << TRegs{11, 4194, 0, 0};
  QTest::newRow("RPM") << TEdits{{S::sfRPM, 4.6875}} << TRegs{11, 4194, 0, 0};
  // 8 microsteps, 2 full-step Hz: 16 Hz, pre-divider 15 gives 1073.7.
  QTest::newRow("8 microsteps") << TEdits{{S::sfMicrosteps, 8}, {S::sfFullstepFreq, 2}} << TRegs{15, 1073, 0, 0};
  // A value that lands exactly on 8191 is admissible.
  QTest::newRow("exactly 8191") << TEdits{{S::sfMicrostepFreq, 8191 * 16e6 / std::pow(2.0, 15 + 5)}}
                                << TRegs{5, 8191, 0, 0};
  QTest::newRow("frequency 0") << TEdits{{S::sfMicrostepFreq, 0}} << TRegs{15, 0, 0, 0};
  // Above 8191 * clock / 2^15 Hz no pre-divider fits: both 0.
  QTest::newRow("unreachable frequency") << TEdits{{S::sfMicrostepFreq, 4e6}} << TRegs{0, 0, 0, 0};
  // Acceleration with the pre-divider as it stands (6): 2.68 truncated.
  QTest::newRow("microstep acceleration") << TEdits{{S::sfMicrostepHz_s, 10000}} << TRegs{6, 0, 2, 0};
  QTest::newRow("RPS/s") << TEdits{{S::sfRPS_s, 0.78125}} << TRegs{6, 0, 2, 0};
  QTest::newRow("RPM/s") << TEdits{{S::sfRPM_s, 46.875}} << TRegs{6, 0, 2, 0};
  QTest::newRow("full-step acceleration") << TEdits{{S::sfFullstepHz_s, 156.25}} << TRegs{6, 0, 2, 0};
  QTest::newRow("acceleration at least 1") << TEdits{{S::sfMicrostepHz_s, 100}} << TRegs{6, 0, 1, 0};
  QTest::newRow("acceleration at most 8191") << TEdits{{S::sfMicrostepHz_s, 976085663}} << TRegs{6, 0, 8191, 0};
  QTest::newRow("speed, then acceleration") << TEdits{{S::sfMicrostepFreq, 1000}, {S::sfMicrostepHz_s, 10000}}
                                            << TRegs{11, 4194, 2748, 0};
  QTest::newRow("acceleration, then speed") << TEdits{{S::sfMicrostepHz_s, 10000}, {S::sfMicrostepFreq, 1000}}
                                            << TRegs{11, 4194, 2, 0};
  // The integer fields record nothing: the pending speed edit still decides.
  QTest::newRow("velocity after speed") << TEdits{{S::sfMicrostepFreq, 1000}, {S::sfVelocity, 100}}
                                        << TRegs{11, 4194, 0, 0};
  QTest::newRow("full steps after RPS") << TEdits{{S::sfRPS, 0.15625}, {S::sfFullSteps, 100}}
                                        << TRegs{11, 4194, 0, 0};
  // RPS above its range is shown at the maximum.
  QTest::newRow("RPS clamped") << TEdits{{S::sfPrediv, 0}, {S::sfVelocity, 8191}, {S::sfMicrosteps, 1},
                                         {S::sfFullSteps, 1}, {S::sfAcceleration, 8191}}
                               << TRegs{0, 8191, 8191, 0};
}

void TestParamCalc::sinex() {
  QFETCH(TEdits, edits);
  QFETCH(TRegs, expected);
  S page;
  for (const TEdit &e : edits) page.Edit(e.Field, e.Value);
  page.Calculate();
  QVERIFY(page.ChangeList().empty());
  QCOMPARE(page.IntValue(S::sfPrediv), expected.A);
  QCOMPARE(page.IntValue(S::sfVelocity), expected.B);
  QCOMPARE(page.IntValue(S::sfAcceleration), expected.C);
  CheckSinexPhysical(page);
  if (QTest::currentDataTag() == QByteArray("microstep frequency"))
    QCOMPARE(QString::number(page.Value(S::sfMicrostepFreq), 'f', 6), QString("999.927521"));
}

void TestParamCalc::sinexChangeList_data() {
  QTest::addColumn<QList<int>>("edits");
  QTest::addColumn<QList<int>>("expected");
  QTest::newRow("speed replaces speed") << QList<int>{S::sfRPS, S::sfMicrostepFreq} << QList<int>{S::sfMicrostepFreq};
  QTest::newRow("speed and acceleration") << QList<int>{S::sfRPM, S::sfRPM_s} << QList<int>{S::sfRPM, S::sfRPM_s};
  QTest::newRow("integers and bow record nothing")
      << QList<int>{S::sfPrediv, S::sfVelocity, S::sfAcceleration, S::sfMicrosteps, S::sfBow} << QList<int>{};
  QTest::newRow("full steps once") << QList<int>{S::sfFullSteps, S::sfRPS_s, S::sfFullSteps}
                                   << QList<int>{S::sfRPS_s, S::sfFullSteps};
}

void TestParamCalc::sinexChangeList() {
  QFETCH(QList<int>, edits);
  QFETCH(QList<int>, expected);
  S page;
  for (int f : edits) page.Edit(f, page.Value(f));
  QCOMPARE(QList<int>(page.ChangeList().begin(), page.ChangeList().end()), expected);
}

void TestParamCalc::calculationWritesAreNotEdits() {
  // The window's controls report every value a calculation writes into them; those
  // reports arrive while the page is locked and change nothing.
  R page;
  QList<int> written;
  page.Written = [&](int field) {
    QVERIFY(page.Lock);
    written << field;
    page.Edit(field, 12345);
  };
  page.Edit(R::rfRPS, 1);
  page.Calculate();
  QVERIFY(!page.Lock);
  QVERIFY(page.ChangeList().empty());
  QCOMPARE(page.LastChanged, int(R::rfRPS));
  QVERIFY(written.contains(R::rfMicrostepFreq) && written.contains(R::rfRPM_s));
  QCOMPARE(page.IntValue(R::rfPulseDiv), 5); // 12800 Hz
  CheckRamporPhysical(page);
  // Edits count again once the calculation is over.
  page.Edit(R::rfVelocity, 7);
  QCOMPARE(page.IntValue(R::rfVelocity), 7);
}

void TestParamCalc::fieldsAndClamps() {
  R r;
  QCOMPARE(QString(r.Fields()[R::rfPulseDiv].Label), QString("Pulse divisor (SAP 154):"));
  QCOMPARE(QString(R::MicrostepItems()[size_t(r.IntValue(R::rfMicrosteps))]), QString("6 (64x)"));
  QCOMPARE(r.IntValue(R::rfRampDiv), 7);
  QCOMPARE(r.IntValue(R::rfFullSteps), 200);
  // Integers are whole and within range; the acceleration is at least 1.
  r.Edit(R::rfPulseDiv, 20);
  QCOMPARE(r.IntValue(R::rfPulseDiv), 13);
  r.Edit(R::rfAMax, 0);
  QCOMPARE(r.IntValue(R::rfAMax), 1);
  r.Edit(R::rfFullSteps, -5);
  QCOMPARE(r.IntValue(R::rfFullSteps), 1);
  r.Edit(R::rfRPM_s, 2e9);
  QCOMPARE(r.Value(R::rfRPM_s), 1e9);
  S s;
  QCOMPARE(QString(s.Fields()[S::sfMicrosteps].Label), QString("Mircosteps (SAP 16):"));
  QCOMPARE(s.IntValue(S::sfMicrosteps), 64);
  s.Edit(S::sfMicrosteps, 0);
  QCOMPARE(s.IntValue(S::sfMicrosteps), 1);
  s.Edit(S::sfRPS, -1);
  QCOMPARE(s.Value(S::sfRPS), 0.0);
  QCOMPARE(FixedText6(std::numeric_limits<double>::infinity()), QString("INF"));
}

QTEST_GUILESS_MAIN(TestParamCalc)
#include "test_paramcalc.moc"
