// The virtual module's load measurement on a virtual clock: load values of the two
// driver families from speed, current and mechanical load; stall detection; the
// loadTrim current control; the noise; and the loadSense2 / loadTrim parameters with
// their access flags.

#include "sim/drivemodel.h"
#include "sim/virtualmodule.h"

#include <QtTest>

#include <cmath>

namespace {

struct TRig {
  TVirtualClock Clock;
  TVirtualModule Module;
  explicit TRig(const QByteArray &version, double noise = 0) : Module(Clock, Identity(version, noise)) {}
  static TVirtualModuleIdentity Identity(const QByteArray &version, double noise) {
    TVirtualModuleIdentity id;
    id.Version = version;
    id.Motors = 2;
    id.LoadNoisePercent = noise;
    return id;
  }
  // Sends a command; returns {status, value}.
  std::pair<int, int32_t> Send(uint8_t cmd, uint8_t type, uint8_t motor = 0, int32_t value = 0) {
    const uint32_t v = uint32_t(value);
    const char data[8] = {char(cmd), char(type), char(motor), char(v >> 24), char(v >> 16), char(v >> 8), char(v), 0};
    const auto r = Module.HandleCommand(QByteArrayView(data, 8));
    if (!r) return {-1, 0};
    const QByteArray &b = *r;
    return {uint8_t(b[2]), int32_t((uint32_t(uint8_t(b[4])) << 24) | (uint32_t(uint8_t(b[5])) << 16) |
                                   (uint32_t(uint8_t(b[6])) << 8) | uint8_t(b[7]))};
  }
  int32_t Get(uint8_t type, uint8_t motor = 0) { return Send(6, type, motor).second; }
  void Set(uint8_t type, int32_t value, uint8_t motor = 0) { QCOMPARE(Send(5, type, motor, value).first, 100); }
  void Run(int ms) {
    for (int i = 0; i < ms; ++i) {
      Clock.Advance(1);
      Module.Advance();
    }
  }
  // Turns motor 0 at speed (ROR, or ROL for a negative speed) until it is reached.
  void Turn(int32_t speed, uint8_t motor = 0) {
    Set(5, 100000, motor); // acceleration: reach any speed at once
    QCOMPARE(Send(speed >= 0 ? 1 : 2, 0, motor, std::abs(speed)).first, 100);
    Run(50);
    QCOMPARE(Module.ActualSpeed(motor), speed);
  }
};

double StdDev(const QList<int32_t> &v) {
  double mean = 0;
  for (int32_t x : v) mean += x;
  mean /= v.size();
  double s = 0;
  for (int32_t x : v) s += (x - mean) * (x - mean);
  return std::sqrt(s / (v.size() - 1));
}

} // namespace

class TestLoadModel : public QObject {
  Q_OBJECT
private slots:
  // The load value from speed, run current and mechanical load, on the scale of the
  // module's driver and firmware: a Corvel type that has the LoadSense tools reports
  // their 0..7 from the firmware they need (3.07) on.
  void loadValue_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("load");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("expected");
    QTest::newRow("Vantel, free") << QByteArray("1161V307") << 800 << 0 << 128 << 7;
    QTest::newRow("Vantel, turning left") << QByteArray("1161V307") << -1500 << 0 << 128 << 7;
    QTest::newRow("Vantel, slow") << QByteArray("1161V307") << 100 << 0 << 128 << 2;
    QTest::newRow("Vantel, loaded") << QByteArray("1161V307") << 2000 << 300 << 128 << 5;
    QTest::newRow("Vantel, loaded at half current") << QByteArray("1161V307") << 2000 << 300 << 64 << 3;
    QTest::newRow("Vantel, overloaded") << QByteArray("1161V307") << 1000 << 500 << 32 << 0;
    QTest::newRow("Vantel, at the resonance") << QByteArray("1161V307") << 600 << 0 << 128 << 4;
    QTest::newRow("Corvel, at the resonance") << QByteArray("1210V120") << -600 << 0 << 128 << 629;
    QTest::newRow("Corvel, factory current") << QByteArray("1210V120") << 800 << 610 << 128 << 342;
    QTest::newRow("Corvel, full current") << QByteArray("1210V120") << 800 << 610 << 255 << 646;
    QTest::newRow("Corvel, overloaded") << QByteArray("1210V120") << 100 << 1023 << 128 << 0;
    QTest::newRow("evaluation board, scale 16") << QByteArray("1215V120") << 800 << 610 << 16 << 342;
    QTest::newRow("Corvel, firmware of the LoadSense tools") << QByteArray("1210V307") << 800 << 610 << 128 << 2;
    QTest::newRow("LoadSense-only Corvel, 3.07") << QByteArray("1220V307") << 800 << 0 << 128 << 7;
    QTest::newRow("LoadSense-only Corvel, 3.06") << QByteArray("1220V306") << 800 << 0 << 128 << 952;
    QTest::newRow("LoadTrim-only Corvel, 3.07") << QByteArray("1610V307") << 800 << 610 << 128 << 342;
    QTest::newRow("unknown type reads as Vantel") << QByteArray("9876V307") << 800 << 0 << 128 << 7;
  }
  void loadValue() {
    QFETCH(QByteArray, version);
    QFETCH(int, speed);
    QFETCH(int, load);
    QFETCH(int, current);
    QFETCH(int, expected);
    TRig rig(version);
    QCOMPARE(rig.Get(206), 0); // standing
    rig.Set(6, current);
    rig.Module.SetMechanicalLoad(0, load);
    rig.Turn(speed);
    QCOMPARE(rig.Get(206), expected);
    QCOMPARE(rig.Get(206, 1), 0); // the other motor stands
  }

  // A free motor's reading rises with its speed from 0 at standstill and levels off
  // near the top of the scale; the resonance around 600 is the one dip.
  void loadRisesWithSpeed_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("scale");
    QTest::newRow("Vantel") << QByteArray("1161V307") << 7;
    QTest::newRow("Corvel") << QByteArray("1210V120") << 1023;
  }
  void loadRisesWithSpeed() {
    QFETCH(QByteArray, version);
    QFETCH(int, scale);
    QList<int32_t> values;
    for (int speed : {2, 10, 50, 100, 200, 300, 400, 800, 1000, 1500, 2047}) {
      TRig rig(version);
      rig.Turn(speed);
      values << rig.Get(206);
    }
    QVERIFY2(values.first() <= scale / 100, qPrintable(QString::number(values.first())));
    QVERIFY2(values[1] * 10 <= scale, qPrintable(QString::number(values[1])));
    QVERIFY(values.last() >= scale * 99 / 100);
    for (int i = 1; i < values.size(); ++i) QVERIFY2(values[i] >= values[i - 1], qPrintable(QString::number(i)));
    QVERIFY(values[3] < values[7]); // 100 against 800
    TRig rig(version);
    rig.Turn(600);
    QVERIFY(rig.Get(206) < values[6]); // the resonance lies below 400
  }

  // When a turning motor stalls, for each rule.
  void stall_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QList<int>>("settings"); // parameter, value, ...
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("load");
    QTest::addColumn<bool>("stalls");
    // Vantel at 2000 with load 300 reads 5.
    QTest::newRow("Vantel, threshold above the value") << QByteArray("1161V307") << QList<int>{203, 2048, 205, 6} << 2000 << 300 << true;
    QTest::newRow("Vantel, threshold at the value") << QByteArray("1161V307") << QList<int>{203, 2048, 205, 5} << 2000 << 300 << false;
    QTest::newRow("Vantel, mixed decay on") << QByteArray("1161V307") << QList<int>{205, 6} << 2000 << 300 << false;
    QTest::newRow("Vantel, detection off") << QByteArray("1161V307") << QList<int>{203, 2048, 205, 0} << 2000 << 300 << false;
    // Corvel at 800 with load 610 reads 342.
    QTest::newRow("Corvel, 205 at 16 x threshold") << QByteArray("1210V120") << QList<int>{205, 22} << 800 << 610 << true;
    QTest::newRow("Corvel, 205 below") << QByteArray("1210V120") << QList<int>{205, 21} << 800 << 610 << false;
    QTest::newRow("Corvel, stop on stall, 174 at -21") << QByteArray("1210V120") << QList<int>{181, 500, 174, -21} << 800 << 610 << true;
    QTest::newRow("Corvel, stop on stall, 174 at -22") << QByteArray("1210V120") << QList<int>{181, 500, 174, -22} << 800 << 610 << false;
    QTest::newRow("Corvel, below the stop-on-stall speed") << QByteArray("1210V120") << QList<int>{181, 900, 174, 63} << 800 << 610 << false;
    // The same on the firmware of the LoadSense tools reads 2 of 7: their rule on 205,
    // stop on stall on the 0..1023 measurement.
    QTest::newRow("0..7 Corvel, threshold above the value") << QByteArray("1210V307") << QList<int>{203, 2048, 205, 3} << 800 << 610 << true;
    QTest::newRow("0..7 Corvel, threshold at the value") << QByteArray("1210V307") << QList<int>{203, 2048, 205, 2} << 800 << 610 << false;
    QTest::newRow("0..7 Corvel, mixed decay on") << QByteArray("1210V307") << QList<int>{205, 3} << 800 << 610 << false;
    QTest::newRow("0..7 Corvel, stop on stall") << QByteArray("1210V307") << QList<int>{181, 500, 174, -21} << 800 << 610 << true;
  }
  void stall() {
    QFETCH(QByteArray, version);
    QFETCH(QList<int>, settings);
    QFETCH(int, speed);
    QFETCH(int, load);
    QFETCH(bool, stalls);
    TRig rig(version);
    rig.Turn(speed);
    for (int i = 0; i + 1 < settings.size(); i += 2) rig.Set(uint8_t(settings[i]), settings[i + 1]);
    rig.Module.SetMechanicalLoad(0, load);
    rig.Run(2);
    QCOMPARE(!rig.Module.MotorMoving(0), stalls);
    QCOMPARE(rig.Get(207), stalls ? 1 : 0);
  }

  // A Vantel driver does not detect a stall while the motor speeds up.
  void noVantelStallWhileAccelerating() {
    TRig rig("1161V307");
    rig.Set(203, 2048);
    rig.Set(205, 7);
    rig.Set(5, 1000); // 1 microstep/s more per millisecond
    rig.Module.SetMechanicalLoad(0, 500);
    QCOMPARE(rig.Send(1, 0, 0, 2000).first, 100);
    rig.Run(100);
    QVERIFY(rig.Module.MotorMoving(0));
    QCOMPARE(rig.Module.ActualSpeed(0), 100);
  }

  // loadTrim: the current scale falls towards its minimum while the load value lies
  // above the band, rises while it lies below, and is full below the threshold speed.
  void loadTrimCurrent_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QList<int>>("settings");
    QTest::addColumn<int>("load");
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("expected");
    // Run current 200: full scale 25.  At 800 without load the value is 952.
    const QList<int> base{6, 200, 172, 2, 170, 3}; // band 64 .. 192
    QTest::newRow("light load, down to one half") << QByteArray("1210V120") << base + QList<int>{168, 0, 169, 3} << 0 << 400 << 12;
    QTest::newRow("light load, down to one quarter") << QByteArray("1210V120") << base + QList<int>{168, 1, 169, 3} << 0 << 400 << 6;
    QTest::newRow("slow down step") << QByteArray("1210V120") << base + QList<int>{168, 1, 169, 0} << 0 << 32 * 8 * 3 + 4 << 22;
    QTest::newRow("below the threshold speed") << QByteArray("1210V120") << base + QList<int>{182, 801} << 0 << 400 << 25;
    QTest::newRow("hysteresis start 0: off") << QByteArray("1210V120")
        << QList<int>{6, 200, 172, 0} << 0 << 400 << 25;
    // The firmware that reports 0..7 still trims the current on the 0..1023 measurement.
    QTest::newRow("0..7 firmware, down to one half") << QByteArray("1210V307") << base + QList<int>{168, 0, 169, 3} << 0 << 400 << 12;
    QTest::newRow("evaluation board scale") << QByteArray("1215V120") << QList<int>{6, 20, 172, 2, 170, 3, 168, 0, 169, 3} << 0 << 400 << 10;
    QTest::newRow("wide-range module") << QByteArray("1610V307") << base + QList<int>{168, 0, 169, 3} << 0 << 400 << 12;
  }
  void loadTrimCurrent() {
    QFETCH(QByteArray, version);
    QFETCH(QList<int>, settings);
    QFETCH(int, load);
    QFETCH(int, ms);
    QFETCH(int, expected);
    TRig rig(version);
    for (int i = 0; i + 1 < settings.size(); i += 2) rig.Set(uint8_t(settings[i]), settings[i + 1]);
    rig.Module.SetMechanicalLoad(0, load);
    rig.Turn(800);
    rig.Run(ms);
    QCOMPARE(rig.Get(180), expected);
  }

  // Under a heavy load the current climbs back by the up step, and the load value
  // rises with it; standing, 180 reads the standby current scale.
  void loadTrimRecovers() {
    TRig rig("1210V120");
    for (auto [p, v] : QList<std::pair<int, int>>{{6, 200}, {7, 40}, {172, 2}, {170, 3}, {168, 1}, {169, 3}, {171, 1}})
      rig.Set(uint8_t(p), v);
    rig.Turn(800);
    rig.Run(400);
    QCOMPARE(rig.Get(180), 6);
    rig.Module.SetMechanicalLoad(0, 700);
    const int32_t loaded = rig.Get(206);
    QVERIFY(loaded < 64);
    rig.Run(8);
    QCOMPARE(rig.Get(180), 8); // up step "small": 2
    // Up to the scale whose load value lies in the band (14 reads about 121), where it
    // stays.
    rig.Run(200);
    QCOMPARE(rig.Get(180), 14);
    const int32_t held = rig.Get(206);
    QVERIFY2(held >= 64 && held <= 192, qPrintable(QString::number(held)));
    QCOMPARE(rig.Send(3, 0).first, 100); // MST
    rig.Run(1);
    QCOMPARE(rig.Get(180), 5);
  }

  // The noise: none by default; with it, readings scatter around 600 microsteps/s and
  // most near standstill, and the loadSense2 filter calms them.
  void noise() {
    auto spread = [](const QByteArray &version, double noise, int speed, bool filter, int load = 400) {
      TRig rig(version, noise);
      if (filter) rig.Set(173, 1);
      rig.Module.SetMechanicalLoad(0, load); // away from the ends of the scale
      rig.Turn(speed);
      QList<int32_t> readings, observed;
      rig.Module.Drive().Load().OnRead = [&](int motor, int32_t v) { observed << v; };
      for (int i = 0; i < 2000; ++i) readings << rig.Get(206);
      if (observed != readings) QTest::qFail("the observer saw other values", __FILE__, __LINE__);
      return StdDev(readings);
    };
    QCOMPARE(spread("1161V307", 0, 600, false), 0.0);
    const double resonance = spread("1161V307", 5, 600, false), fast = spread("1161V307", 5, 1800, false);
    // 5 % of 7 twice (0.7) at the resonance, widened by the rounding to whole values;
    // 0.5 times that far from it.
    QVERIFY2(resonance > 0.6 && resonance < 0.95, qPrintable(QString::number(resonance)));
    QVERIFY2(fast > 0.1 && fast < resonance * 0.6, qPrintable(QString::number(fast)));
    const double corvel = spread("1210V120", 5, 600, false), filtered = spread("1210V120", 5, 600, true);
    QVERIFY2(std::fabs(corvel - 102.3) < 12, qPrintable(QString::number(corvel)));
    QVERIFY2(std::fabs(filtered - corvel / 4) < 5, qPrintable(QString::number(filtered)));
    // Near standstill a free motor reads about 66 of 1023 and scatters more than the
    // loaded motor at the resonance.
    const double standstill = spread("1210V120", 5, 20, false, 0);
    QVERIFY2(standstill > corvel * 0.6, qPrintable(QString::number(standstill)));
    QVERIFY2(standstill > 2.5 * spread("1210V120", 5, 1800, false, 0), qPrintable(QString::number(standstill)));
  }

  // The LoadTrim evaluation boards take currents as current scale 0..31 and start
  // inside that range, at the same share of the full current as the other types
  // (128 and 8 of 255); their factory values come back with 137.
  void evaluationBoardCurrents_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("run");
    QTest::addColumn<int>("standby");
    QTest::newRow("evaluation board 1215") << QByteArray("1215V120") << 16 << 1;
    QTest::newRow("evaluation board 1620") << QByteArray("1620V160") << 16 << 1;
    QTest::newRow("other LoadTrim type") << QByteArray("1210V120") << 128 << 8;
  }
  void evaluationBoardCurrents() {
    QFETCH(QByteArray, version);
    QFETCH(int, run);
    QFETCH(int, standby);
    TRig rig(version);
    QCOMPARE(rig.Get(6), run);
    QCOMPARE(rig.Get(7), standby);
    QCOMPARE(rig.Get(180), 1); // standing: the standby current as scale, 1 of 31 on both
    rig.Set(6, 5);
    QCOMPARE(rig.Send(137, 0, 0, 1234).first, 100);
    QCOMPARE(rig.Get(6), run);
  }

  // The loadSense2 / loadTrim parameters as the module type's table has them.
  void parameters_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<int>("readStatus");
    QTest::addColumn<int>("writeStatus");
    QTest::newRow("1210: 168 read and write") << QByteArray("1210V307") << 168 << 100 << 100;
    QTest::newRow("1210: 183 read and write") << QByteArray("1210V307") << 183 << 100 << 100;
    QTest::newRow("1210: no 22") << QByteArray("1210V307") << 22 << 3 << 3;
    QTest::newRow("1610: 22 read and write") << QByteArray("1610V307") << 22 << 100 << 100;
    QTest::newRow("1610: no 183") << QByteArray("1610V307") << 183 << 3 << 3;
    QTest::newRow("1610: 180 read only") << QByteArray("1610V307") << 180 << 100 << 3;
    QTest::newRow("1220: no loadTrim") << QByteArray("1220V307") << 168 << 3 << 3;
    QTest::newRow("1220: loadSense2 filter") << QByteArray("1220V307") << 173 << 100 << 100;
    QTest::newRow("1161: no loadSense2") << QByteArray("1161V307") << 174 << 3 << 3;
  }
  void parameters() {
    QFETCH(QByteArray, version);
    QFETCH(int, parameter);
    QFETCH(int, readStatus);
    QFETCH(int, writeStatus);
    TRig rig(version);
    QCOMPARE(rig.Send(5, uint8_t(parameter), 0, 9).first, writeStatus);
    const auto [status, value] = rig.Send(6, uint8_t(parameter));
    QCOMPARE(status, readStatus);
    if (readStatus == 100 && writeStatus == 100) QCOMPARE(value, 9);
  }
};

QTEST_GUILESS_MAIN(TestLoadModel)
#include "test_loadmodel.moc"
