// The virtual module of the BLDC types: its brushless motor driven with raw datagrams
// on a virtual clock.  Velocity and positioning commands, the readings the
// configurator polls, how the loop parameters, the current limit and the PWM limit
// shape the response, braking, the target-reached event of a KAPL program, and the
// parameters that are only stored.

#include "lang/assembler.h"
#include "lang/instructionset.h"
#include "modules/modulecatalogue.h"
#include "sim/virtualmodule.h"

#include <QtTest>

#include <cmath>

namespace {

QByteArray Datagram(uint8_t cmd, uint8_t type, uint8_t motor, int32_t value) {
  QByteArray f(9, '\0');
  f[0] = 1;
  f[1] = char(cmd);
  f[2] = char(type);
  f[3] = char(motor);
  for (int i = 0; i < 4; ++i) f[4 + i] = char(uint32_t(value) >> (24 - 8 * i));
  unsigned s = 0;
  for (int i = 0; i < 8; ++i) s += uint8_t(f[i]);
  f[8] = char(uint8_t(s));
  return f;
}

// A BLDC module of a type on a virtual clock.
struct TBLDCRig {
  TVirtualClock Clock;
  TVirtualModule Module;
  explicit TBLDCRig(int type) : Module(Clock, Identity(type)) {}
  static TVirtualModuleIdentity Identity(int type) {
    TVirtualModuleIdentity id;
    id.Version = ModuleVersionText(type, 150);
    return id;
  }
  // Status and value of a command's reply.
  std::pair<int, int32_t> Send(uint8_t cmd, uint8_t type = 0, int32_t value = 0) {
    const auto r = Module.HandleDatagram(Datagram(cmd, type, 0, value));
    if (!r) return {-1, 0};
    const QByteArray &b = *r;
    return {uint8_t(b[2]), int32_t((uint32_t(uint8_t(b[4])) << 24) | (uint32_t(uint8_t(b[5])) << 16) |
                                   (uint32_t(uint8_t(b[6])) << 8) | uint8_t(b[7]))};
  }
  int32_t Get(uint8_t n) { return Send(6, n).second; }
  void Set(uint8_t n, int32_t v) { QCOMPARE(Send(5, n, v).first, 100); }
  void Run(int ms) {
    Clock.Advance(ms);
    Module.Advance();
  }
  // Runs until the actual velocity reaches `level` (rpm, absolute); the time taken, or
  // -1 when not within `limitMs`.  Samples every millisecond.
  int TimeTo(double level, int limitMs) {
    for (int t = 1; t <= limitMs; ++t) {
      Run(1);
      if (std::fabs(Module.ActualSpeed(0)) >= level) return t;
    }
    return -1;
  }
};

} // namespace

class TestBLDCMotor : public QObject {
  Q_OBJECT

private slots:
  void factoryValues_data();
  void factoryValues();
  void rotateReachesVelocity_data();
  void rotateReachesVelocity();
  void limitsShapeTheResponse_data();
  void limitsShapeTheResponse();
  void velocityGainShapesTheStep();
  void highGainsHoldNoOffset_data();
  void highGainsHoldNoOffset();
  void positioning_data();
  void positioning();
  void waitForPositionInProgram();
  void stopBrakes();
  void readingsCarryLittleNoise();
  void storedParameters();
  void parametersStartMotion();
  void steppersKeepTheirModel();
};

void TestBLDCMotor::factoryValues_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("velocityP");
  QTest::newRow("single PID (4110)") << 4110 << 130;
  QTest::newRow("position and velocity PID (4201)") << 4201 << 140;
}

void TestBLDCMotor::factoryValues() {
  QFETCH(int, type);
  QFETCH(int, velocityP);
  TBLDCRig rig(type);
  QCOMPARE(rig.Get(4), 3000);
  QCOMPARE(rig.Get(5), 3599);
  QCOMPARE(rig.Get(6), 4000);
  QCOMPARE(rig.Get(10), 10);
  QCOMPARE(rig.Get(uint8_t(velocityP)), 600);
  // Standing: no velocity, current or PWM.
  for (uint8_t n : {3, 150, 153}) QCOMPARE(rig.Get(n), 0);
  // Factory defaults (137 with the lock code) bring them back.
  rig.Set(6, 100);
  QCOMPARE(rig.Send(cmdRestoreFactorySettings, 0, VirtualModuleLockCode).first, 100);
  QCOMPARE(rig.Get(6), 4000);
}

void TestBLDCMotor::rotateReachesVelocity_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("rampParameter");
  QTest::newRow("4110") << 4110 << 2;
  QTest::newRow("4201") << 4201 << 13;
  QTest::newRow("4262") << 4262 << 13;
}

void TestBLDCMotor::rotateReachesVelocity() {
  QFETCH(int, type);
  QFETCH(int, rampParameter);
  TBLDCRig rig(type);
  QCOMPARE(rig.Send(1, 0, 2000).first, 100); // ROR 2000 rpm
  rig.Run(300);
  // Accelerating with the ramp (2000 rpm/s): the ramp leads, the motor follows.
  const int ramp = rig.Get(uint8_t(rampParameter));
  QVERIFY2(ramp >= 550 && ramp <= 650, qPrintable(QString::number(ramp)));
  QVERIFY(rig.Get(3) > 300 && rig.Get(3) < ramp);
  rig.Run(1700);
  QCOMPARE(rig.Get(uint8_t(rampParameter)), 2000);
  QVERIFY(std::abs(rig.Get(3) - 2000) <= 20);
  const int current = rig.Get(150), pwm = rig.Get(153);
  QVERIFY2(current > 100 && current < 4000, qPrintable(QString::number(current)));
  // About the back EMF of 2000 rpm: 12 V of 24 V.
  QVERIFY2(pwm > 1700 && pwm < 2100, qPrintable(QString::number(pwm)));
  QVERIFY(rig.Get(1) > 0);
  // ROL turns the other way.
  QCOMPARE(rig.Send(2, 0, 1000).first, 100);
  rig.Run(3000);
  QVERIFY(std::abs(rig.Get(3) + 1000) <= 20);
  QVERIFY(rig.Get(153) < 0);
}

void TestBLDCMotor::limitsShapeTheResponse_data() {
  QTest::addColumn<int>("parameter");
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("finalMin");  // velocity after 3 s
  QTest::addColumn<int>("finalMax");
  QTest::addColumn<int>("at500Max");  // velocity after 0.5 s at most
  QTest::addColumn<bool>("atLimit");  // the current reaches its limit
  // Unlimited for comparison: the motor follows the ramp of 2000 rpm/s.
  QTest::newRow("factory") << 6 << 4000 << 1980 << 2020 << 1000 << false;
  // 1 A gives a quarter of the torque: the motor lags far behind the ramp.
  QTest::newRow("current limit 1 A") << 6 << 1000 << 1400 << 1900 << 500 << true;
  // A third of the supply voltage cannot reach 2000 rpm.
  QTest::newRow("PWM limit 1200") << 5 << 1200 << 1200 << 1400 << 1000 << false;
}

void TestBLDCMotor::limitsShapeTheResponse() {
  QFETCH(int, parameter);
  QFETCH(int, value);
  QFETCH(int, finalMin);
  QFETCH(int, finalMax);
  QFETCH(int, at500Max);
  QFETCH(bool, atLimit);
  TBLDCRig rig(4201);
  rig.Set(uint8_t(parameter), value);
  rig.Send(1, 0, 2000);
  int peakCurrent = 0, peakPwm = 0;
  for (int t = 0; t < 500; t += 5) {
    rig.Run(5);
    peakCurrent = std::max(peakCurrent, rig.Get(150));
    peakPwm = std::max(peakPwm, rig.Get(153));
  }
  QVERIFY2(rig.Get(3) <= at500Max, qPrintable(QString::number(rig.Get(3))));
  rig.Run(2500);
  const int v = rig.Get(3);
  QVERIFY2(v >= finalMin && v <= finalMax, qPrintable(QString::number(v)));
  // The current stays within its limit (and the reading's noise), the PWM within its.
  const int limit = rig.Get(6);
  QVERIFY2(peakCurrent <= limit + limit / 100 + 10, qPrintable(QString::number(peakCurrent)));
  QVERIFY(rig.Get(153) <= rig.Get(5));
  if (parameter == 5) QCOMPARE(rig.Get(153), value);
  QCOMPARE(peakCurrent >= limit - limit / 100 - 10, atLimit);
}

void TestBLDCMotor::velocityGainShapesTheStep() {
  // A step of the velocity command (acceleration 10^6 rpm/s, a current limit of 20 A
  // that stays out of the way): a low P rises slower.
  auto rise = [](int p) {
    TBLDCRig rig(4201);
    rig.Set(11, 1000000);
    rig.Set(6, 20000);
    rig.Set(140, p);
    rig.Set(141, 0);
    rig.Send(1, 0, 1000);
    return rig.TimeTo(150, 2000);
  };
  const int fast = rise(1200), slow = rise(60);
  QVERIFY2(fast > 0 && slow > 0, qPrintable(QStringLiteral("%1 %2").arg(fast).arg(slow)));
  QVERIFY2(slow > 2 * fast, qPrintable(QStringLiteral("%1 %2").arg(fast).arg(slow)));
  // Without an integral part a P controller keeps a velocity error.
  TBLDCRig rig(4201);
  rig.Set(141, 0);
  rig.Set(140, 60);
  rig.Send(1, 0, 1000);
  rig.Run(3000);
  QVERIFY2(rig.Get(3) < 950, qPrintable(QString::number(rig.Get(3))));
}

void TestBLDCMotor::highGainsHoldNoOffset_data() {
  QTest::addColumn<int>("parameter");
  QTest::addColumn<int>("value");
  QTest::newRow("D 500") << 142 << 500;
  QTest::newRow("D 1000") << 142 << 1000;
  QTest::newRow("D 2000") << 142 << 2000;
  QTest::newRow("P 30000") << 140 << 30000;
  QTest::newRow("P 100000") << 140 << 100000;
  QTest::newRow("P 30000 and D 2000") << -1 << 0;
}

// A P or D too high for the 1 ms cycle makes the loop chatter; with the PWM the speed
// needs well inside the limit the motor then oscillates about the set velocity: its
// mean over a second is the set velocity, not a value the frozen I part holds it at.
void TestBLDCMotor::highGainsHoldNoOffset() {
  QFETCH(int, parameter);
  QFETCH(int, value);
  TBLDCRig rig(4201);
  if (parameter >= 0) {
    rig.Set(uint8_t(parameter), value);
  } else {
    rig.Set(140, 30000);
    rig.Set(142, 2000);
  }
  rig.Send(1, 0, 1500);
  rig.Run(3000);
  double sum = 0;
  for (int t = 0; t < 1000; ++t) {
    rig.Run(1);
    sum += rig.Module.ActualSpeed(0);
  }
  const double mean = sum / 1000;
  QVERIFY2(std::fabs(mean - 1500) <= 15, qPrintable(QString::number(mean)));
}

void TestBLDCMotor::positioning_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("target");
  QTest::newRow("4201 forward") << 4201 << 40960;
  QTest::newRow("4201 backward") << 4201 << -5000;
  QTest::newRow("4110") << 4110 << 40960;
}

void TestBLDCMotor::positioning() {
  QFETCH(int, type);
  QFETCH(int, target);
  TBLDCRig rig(type);
  QCOMPARE(rig.Send(4, 0, target).first, 100); // MVP ABS
  QCOMPARE(rig.Get(0), target);
  rig.Run(200);
  QVERIFY(rig.Module.MotorMoving(0));
  // The profile runs at no more than the maximum positioning speed.
  rig.Set(4, 1500);
  int peak = 0;
  for (int t = 0; t < 6000 && rig.Module.MotorMoving(0); t += 10) {
    rig.Run(10);
    peak = std::max(peak, std::abs(rig.Get(3)));
  }
  QVERIFY(!rig.Module.MotorMoving(0));
  QVERIFY2(peak <= 1500 + 60, qPrintable(QString::number(peak)));
  QVERIFY2(std::abs(rig.Get(1) - target) <= 10, qPrintable(QString::number(rig.Get(1))));
  QCOMPARE(rig.Get(3), 0);
  QCOMPARE(rig.Get(150), 0);
  QCOMPARE(rig.Get(153), 0);
}

void TestBLDCMotor::waitForPositionInProgram() {
  // WAIT POS waits for the target window, as on a stepper.
  TBLDCRig rig(4201);
  TAssembler a;
  a.Run(QStringLiteral("MVP ABS, 0, 8192\nWAIT POS, 0, 0\nGAP 1, 0\nSTOP").split('\n'), -1);
  std::vector<std::array<uint8_t, 8>> words;
  for (const TInstruction &i : a.AssembledProgram) words.push_back(i.Code);
  rig.Module.LoadProgram(words);
  QCOMPARE(rig.Send(cmdRunApplication).first, 100);
  rig.Run(200);
  QVERIFY(rig.Module.Waiting());
  rig.Run(4000);
  QCOMPARE(int(rig.Module.AppState()), int(asStopped));
  QVERIFY2(std::abs(rig.Module.Accumulator() - 8192) <= 10, qPrintable(QString::number(rig.Module.Accumulator())));
}

void TestBLDCMotor::stopBrakes() {
  TBLDCRig rig(4201);
  rig.Send(1, 0, 2000);
  rig.Run(2000);
  QCOMPARE(rig.Send(3).first, 100); // MST
  QCOMPARE(rig.Get(13), 0);          // the ramp drops at once
  rig.Run(50);
  // Braking at the current limit: the current opposes the motion.
  const int v = rig.Get(3);
  QVERIFY(v > 1000 && v < 2000);
  QVERIFY(rig.Get(150) > 3500);
  rig.Run(1500);
  QVERIFY(!rig.Module.MotorMoving(0));
  QCOMPARE(rig.Get(3), 0);
  QCOMPARE(rig.Get(153), 0);
}

void TestBLDCMotor::readingsCarryLittleNoise() {
  TBLDCRig rig(4201);
  rig.Send(1, 0, 1500);
  rig.Run(3000);
  QSet<int> velocities, currents;
  for (int i = 0; i < 50; ++i) {
    const int v = rig.Get(3), c = rig.Get(150);
    QVERIFY(std::abs(v - 1500) <= 5);
    velocities << v;
    currents << c;
  }
  QVERIFY(velocities.size() > 1);
  QVERIFY(currents.size() > 1);
  const auto [lo, hi] = std::minmax_element(currents.begin(), currents.end());
  QVERIFY2(*hi - *lo <= 2 * (*hi / 100 + 10) + 2, qPrintable(QStringLiteral("%1 %2").arg(*lo).arg(*hi)));
}

void TestBLDCMotor::storedParameters() {
  // Stop switches and limits are stored values: read-only ones read 0, writable ones
  // keep what is written and do not move anything.
  TBLDCRig rig(4201);
  QCOMPARE(rig.Get(20), 0);
  QCOMPARE(rig.Get(21), 0);
  QCOMPARE(rig.Send(5, 20, 1).first, 3); // read-only: wrong type
  rig.Set(164, 1);
  rig.Set(166, 1);
  rig.Set(12, 50);
  QCOMPARE(rig.Get(164), 1);
  QCOMPARE(rig.Get(166), 1);
  QCOMPARE(rig.Get(12), 50);
  QVERIFY(!rig.Module.MotorMoving(0));
  // The single-PID table reads its target speed (2) as the ramp's velocity and has no
  // parameter 13.
  TBLDCRig g(4110);
  QCOMPARE(g.Send(6, 13).first, 3);
  QCOMPARE(g.Send(5, 2, 100).first, 3);
}

void TestBLDCMotor::parametersStartMotion() {
  TBLDCRig rig(4201);
  rig.Set(2, 800); // target speed: turns
  rig.Run(2000);
  QVERIFY(std::abs(rig.Get(3) - 800) <= 15);
  QCOMPARE(rig.Get(2), 800);
  rig.Send(3);
  rig.Run(2000);
  rig.Set(1, 100000); // actual position
  QCOMPARE(rig.Get(1), 100000);
  rig.Set(0, 100000 + 4096); // target position: one turn
  rig.Run(3000);
  QVERIFY(std::abs(rig.Get(1) - 104096) <= 10);
}

void TestBLDCMotor::steppersKeepTheirModel() {
  // A stepper module still moves in microsteps with its own ramp and reads its own
  // parameters 8..11 as flags and switches.
  TBLDCRig rig(1161);
  QCOMPARE(rig.Get(6), 128);
  rig.Send(4, 0, 500);
  rig.Run(3000);
  QCOMPARE(rig.Get(1), 500);
  QCOMPARE(rig.Get(8), 1);
}

QTEST_GUILESS_MAIN(TestBLDCMotor)
#include "test_bldcmotor.moc"
