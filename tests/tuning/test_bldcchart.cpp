// The BLDC configurator's charts without widgets: the poll cycle of the value kinds,
// the sample arrays with their write position, the axis scales and the curves.
#include <QtTest>

#include "tuning/bldcchart.h"

#include <climits>
#include <numeric>

namespace {

using TData = std::array<int32_t, TBLDCChart::Width>;

// Fills an array from a rule on the column index.
template <typename F>
TData Fill(F rule) {
  TData d{};
  for (int i = 0; i < TBLDCChart::Width; ++i) d[size_t(i)] = rule(i);
  return d;
}

} // namespace

Q_DECLARE_METATYPE(TData)

class TestBLDCChart : public QObject {
  Q_OBJECT

private slots:
  void kinds();
  void pollCycle_data();
  void pollCycle();
  void scales_data();
  void scales();
  void curveOfEqualSamples();
  void curveOfExtremes();
  void firstSweepHasNoGaps();
  void firstSweepDrawsOnlyWrittenColumns();
  void scrollingAfterTheSweep();
  void cutShortCycleIsOverwritten();
  void kindChangeKeepsSamples();
};

void TestBLDCChart::kinds() {
  QStringList items, labels;
  for (const auto &k : BLDCValueKinds()) {
    items << k.Item;
    labels << k.Label;
  }
  QCOMPARE(items, (QStringList{"None", "Target Position", "Actual Position", "Ramp gen. Velocity", "Actual Velocity",
                               "Actual Current", "Actual PWM"}));
  QCOMPARE(labels, (QStringList{"", "Target position:", "Actual position:", "Ramp gen. vel.:", "Actual velocity:",
                                "Actual current:", "Actual PWM:"}));
}

void TestBLDCChart::pollCycle_data() {
  QTest::addColumn<int>("moduleType");
  QTest::addColumn<QList<int>>("cycle");
  // One of the four types that report the ramp-generator velocity in parameter 2.
  QTest::newRow("VRAX-4110") << 4110 << QList<int>{0, 1, 2, 3, 150, 153};
  QTest::newRow("VRAX-4140") << 4140 << QList<int>{0, 1, 2, 3, 150, 153};
  QTest::newRow("VRAX-4201") << 4201 << QList<int>{0, 1, 13, 3, 150, 153};
  QTest::newRow("VRAX-4262") << 4262 << QList<int>{0, 1, 13, 3, 150, 153};
}

void TestBLDCChart::pollCycle() {
  QFETCH(int, moduleType);
  QFETCH(QList<int>, cycle);
  // Two rounds from parameter 0: the cycle, then back to its start.
  int p = 0;
  QList<int> seen;
  for (int i = 0; i < 12; ++i) {
    seen << p;
    p = BLDCNextPolledParameter(p, moduleType);
  }
  QCOMPARE(seen, cycle + cycle);
  // Each kind polls the parameter the cycle reads for it, and back.
  for (uint32_t k = vkTargetPosition; k <= vkActualPWM; ++k) {
    QCOMPARE(BLDCPolledParameter(k, moduleType), cycle.at(int(k) - 1));
    QCOMPARE(BLDCKindOfParameter(cycle.at(int(k) - 1)), k);
  }
  QCOMPARE(BLDCPolledParameter(vkNone, moduleType), -1);
  QCOMPARE(BLDCKindOfParameter(4), uint32_t(vkNone));
}

void TestBLDCChart::scales_data() {
  QTest::addColumn<TData>("left");
  QTest::addColumn<TData>("right");
  QTest::addColumn<bool>("equal");
  QTest::addColumn<QList<qint64>>("expected"); // minL, maxL, minR, maxR

  const TData zeros{};
  const TData fives = Fill([](int) { return 5; });
  // All samples 5: the span 0 is widened downwards by 118 (the largest value is above 0).
  QTest::newRow("all equal 5") << fives << zeros << false << QList<qint64>{-113, 5, 0, 118};
  // At or below 0 the span is widened upwards.
  QTest::newRow("all equal -50") << Fill([](int) { return -50; }) << zeros << false
                                 << QList<qint64>{-50, 68, 0, 118};
  QTest::newRow("span of 118 stays") << Fill([](int i) { return i % 2 ? 200 : 82; }) << zeros << false
                                     << QList<qint64>{82, 200, 0, 118};
  QTest::newRow("span of 117 widens") << Fill([](int i) { return i % 2 ? 200 : 83; }) << zeros << false
                                      << QList<qint64>{83 - 118, 200, 0, 118};
  QTest::newRow("ramp") << Fill([](int i) { return i * 10; }) << Fill([](int i) { return -i; }) << false
                        << QList<qint64>{0, 2800, -280, 0};
  QTest::newRow("equal scales") << Fill([](int i) { return i * 10; }) << Fill([](int i) { return -i; }) << true
                                << QList<qint64>{-280, 2800, -280, 2800};
  QTest::newRow("equal scales, flat") << fives << fives << true << QList<qint64>{-113, 5, -113, 5};
  // The extremes of 32 bits lie further apart than 32 bits reach.
  QTest::newRow("extremes") << Fill([](int i) { return i == 0 ? INT_MIN : INT_MAX; }) << zeros << false
                            << QList<qint64>{INT_MIN, INT_MAX, 0, 118};
}

void TestBLDCChart::scales() {
  QFETCH(TData, left);
  QFETCH(TData, right);
  QFETCH(bool, equal);
  QFETCH(QList<qint64>, expected);
  TBLDCChart c;
  c.Left = left;
  c.Right = right;
  c.Filled = TBLDCChart::Width;
  c.EqualScales = equal;
  const auto [l, r] = c.Scales();
  QCOMPARE((QList<qint64>{l.Min, l.Max, r.Min, r.Max}), expected);
  QCOMPARE(l.Scale, 118.0 / double(expected[1] - expected[0]));
  QCOMPARE(r.Scale, 118.0 / double(expected[3] - expected[2]));
}

void TestBLDCChart::curveOfEqualSamples() {
  // Samples of 5 on a scale from -113 to 5: the curve runs along the top row 1; the
  // zeros of the other axis (0..118) along the bottom row 119.
  TBLDCChart c;
  c.Left.fill(5);
  c.Filled = TBLDCChart::Width;
  const auto [l, r] = c.Scales();
  const QList<QPoint> top = c.Curve(c.Left, l);
  const QList<QPoint> bottom = c.Curve(c.Right, r);
  QCOMPARE(top.size(), 281);
  for (int i = 0; i < 281; ++i) {
    QCOMPARE(top[i], QPoint(i, 1));
    QCOMPARE(bottom[i], QPoint(i, 119));
  }
}

void TestBLDCChart::curveOfExtremes() {
  TBLDCChart c;
  c.Left = Fill([](int i) { return i == 0 ? INT_MIN : (i == 1 ? 0 : INT_MAX); });
  c.Filled = TBLDCChart::Width;
  const QList<QPoint> p = c.Curve(c.Left, c.LeftScale());
  QCOMPARE(p[0], QPoint(0, 119));
  QCOMPARE(p[1], QPoint(1, 119 - 59)); // 2^31 of 2^32 - 1 units: 59.0000000137 pixels
  QCOMPARE(p[2], QPoint(2, 1));
}

void TestBLDCChart::firstSweepHasNoGaps() {
  // Left: actual velocity, right: none.  Each cycle of six values writes one column.
  TBLDCChart c;
  c.KindLeft = vkActualVelocity;
  for (int cycle = 1; cycle <= 10; ++cycle) {
    for (uint32_t k = vkTargetPosition; k <= vkActualPWM; ++k) c.Sample(k, int32_t(k) * 1000 + cycle);
    c.Advance();
  }
  QCOMPARE(c.Count, 10);
  for (int i = 0; i < 10; ++i) QCOMPARE(c.Left[size_t(i)], 4000 + i + 1);
  QCOMPARE(c.Left[10], 0);
  QVERIFY(std::all_of(c.Right.begin(), c.Right.end(), [](int32_t v) { return v == 0; }));
  // A chart showing nothing does not move.
  TBLDCChart idle;
  idle.Sample(vkActualVelocity, 5);
  idle.Advance();
  QCOMPARE(idle.Count, 0);
}

void TestBLDCChart::firstSweepDrawsOnlyWrittenColumns() {
  // Three cycles of a position around 100000: three points, scaled to the samples, not
  // to the zeros of the columns not written yet.
  TBLDCChart c;
  c.KindLeft = vkActualPosition;
  QCOMPARE(c.Curve(c.Left, c.LeftScale()).size(), 0);
  QCOMPARE(c.LeftScale().Min, 0);
  QCOMPARE(c.LeftScale().Max, 118);
  for (int v : {100000, 100200, 100100}) {
    c.Sample(vkActualPosition, v);
    c.Advance();
  }
  QCOMPARE(c.Filled, 3);
  const TChartAxisScale s = c.LeftScale();
  QCOMPARE(s.Min, 100000);
  QCOMPARE(s.Max, 100200);
  QCOMPARE(c.Curve(c.Left, s), (QList<QPoint>{{0, 119}, {1, 1}, {2, 60}}));
  // The right axis shows nothing: its zeros over the same columns.
  QCOMPARE(c.Curve(c.Right, c.RightScale()), (QList<QPoint>{{0, 119}, {1, 119}, {2, 119}}));
  // Full after 281 cycles: every column counts.
  for (int i = 3; i < 280; ++i) {
    c.Sample(vkActualPosition, 100000);
    c.Advance();
  }
  QCOMPARE(c.Filled, 280);
  c.Sample(vkActualPosition, 100000);
  c.Advance();
  QCOMPARE(c.Filled, 281);
  QCOMPARE(c.Curve(c.Left, c.LeftScale()).size(), 281);
}

void TestBLDCChart::scrollingAfterTheSweep() {
  TBLDCChart c;
  c.KindLeft = vkActualPosition;
  c.KindRight = vkActualCurrent;
  const int cycles = 300;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    c.Sample(vkActualPosition, cycle);
    c.Sample(vkActualCurrent, -cycle);
    c.Advance();
  }
  QCOMPARE(c.Count, 280);
  // The newest 280 cycles fill columns 0..279 in order; the last column holds the
  // newest value until the next cycle writes it.
  for (int i = 0; i < 280; ++i) {
    QCOMPARE(c.Left[size_t(i)], cycles - 280 + i);
    QCOMPARE(c.Right[size_t(i)], -(cycles - 280 + i));
  }
  QCOMPARE(c.Left[280], cycles - 1);
  c.Sample(vkActualPosition, 1000);
  QCOMPARE(c.Left[280], 1000);
  QCOMPARE(c.Left[279], cycles - 1);
}

void TestBLDCChart::cutShortCycleIsOverwritten() {
  // A write restarts the poll: the values of the cut-short cycle are written again in
  // the same column, on both axes alike, also at the right edge.
  TBLDCChart c;
  c.KindLeft = vkTargetPosition;
  c.KindRight = vkActualPWM;
  for (int cycle = 0; cycle < 290; ++cycle) {
    c.Sample(vkTargetPosition, cycle);
    c.Sample(vkActualPWM, cycle);
    c.Advance();
  }
  c.Sample(vkTargetPosition, 7777); // cut short before the PWM value
  c.Sample(vkTargetPosition, 8888);
  c.Sample(vkActualPWM, 9999);
  c.Advance();
  QCOMPARE(c.Left[279], 8888);
  QCOMPARE(c.Right[279], 9999);
  QCOMPARE(c.Left[278], 289);
  QCOMPARE(c.Right[278], 289);
}

void TestBLDCChart::kindChangeKeepsSamples() {
  TBLDCChart c;
  c.KindLeft = vkActualVelocity;
  for (int i = 0; i < 3; ++i) {
    c.Sample(vkActualVelocity, 50 + i);
    c.Advance();
  }
  c.KindLeft = vkActualPWM;
  c.Sample(vkActualVelocity, 1);
  c.Sample(vkActualPWM, 99);
  c.Advance();
  QCOMPARE((QList<int32_t>{c.Left[0], c.Left[1], c.Left[2], c.Left[3]}), (QList<int32_t>{50, 51, 52, 99}));
  // An axis switched to "None" keeps its curve and no longer scrolls.
  c.KindLeft = vkNone;
  c.KindRight = vkActualPWM;
  for (int i = 0; i < 400; ++i) {
    c.Sample(vkActualPWM, i);
    c.Advance();
  }
  QCOMPARE(c.Left[3], 99);
  QCOMPARE(c.Right[280], 399);
}

QTEST_GUILESS_MAIN(TestBLDCChart)
#include "test_bldcchart.moc"
