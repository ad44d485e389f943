// The virtual module's configuration as the "Configure a Module" dialog uses it: the
// motion controller's tables (SMGP register, driver chain, microstep table) by module
// type, written, stored, refused while locked, restored at power-up, by the factory
// reset and from the state file; the Sinex waveform parameter; stores refused while the
// EEPROM is locked; and the baud rate, which the pty's line timing follows.

#include "modules/moduleconfiguration.h"
#include "sim/chiptables.h"
#include "sim/ptyfrontend.h"
#include "sim/virtualmodule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct TReply {
  uint8_t Status = 0;
  int32_t Value = 0;
};

QByteArray Datagram(uint8_t addr, uint8_t cmd, uint8_t type, uint8_t motor, int32_t value) {
  QByteArray f(9, '\0');
  f[0] = char(addr);
  f[1] = char(cmd);
  f[2] = char(type);
  f[3] = char(motor);
  for (int i = 0; i < 4; ++i) f[4 + i] = char(uint32_t(value) >> (24 - 8 * i));
  unsigned s = 0;
  for (int i = 0; i < 8; ++i) s += uint8_t(f[i]);
  f[8] = char(uint8_t(s));
  return f;
}

TReply Parse(const QByteArray &r) {
  return {uint8_t(r[2]), int32_t((uint32_t(uint8_t(r[4])) << 24) | (uint32_t(uint8_t(r[5])) << 16) |
                                 (uint32_t(uint8_t(r[6])) << 8) | uint8_t(r[7]))};
}

TVirtualModuleIdentity Identity(const char *version) {
  TVirtualModuleIdentity id;
  id.Version = version;
  return id;
}

struct TRig {
  TVirtualClock Clock;
  TVirtualModule Module;
  explicit TRig(const char *version = "3110V120") : Module(Clock, Identity(version)) {}
  TReply Send(uint8_t cmd, uint8_t type, int32_t value = 0, uint8_t motor = 0) {
    const auto r = Module.HandleDatagram(Datagram(1, cmd, type, motor, value));
    if (!r) {
      QTest::qFail("no reply", __FILE__, __LINE__);
      return {};
    }
    return Parse(*r);
  }
  int32_t Get(uint8_t type) { return Send(10, type).Value; }
  uint8_t Set(uint8_t type, int32_t value) { return Send(9, type, value).Status; }
  uint8_t Store(uint8_t type) { return Send(11, type).Status; }
  void Lock() { QCOMPARE(Set(73, EepromLockCode), uint8_t(100)); }
  void Unlock() { QCOMPARE(Set(73, EepromUnlockCode), uint8_t(100)); }
};

} // namespace

class TestChipTables : public QObject {
  Q_OBJECT
private slots:
  void tablesByModuleType_data();
  void tablesByModuleType();
  void factoryTables();
  void writeStoreAndPowerUp();
  void lockRefusesEveryStore();
  void factoryResetRestoresTables();
  void stateFileKeepsTables();
  void sinexWaveform();
  void baudRateIsRecorded();
  void ptyLineTimingFollowsBaudRate();
};

void TestChipTables::tablesByModuleType_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<bool>("driver");
  QTest::addColumn<bool>("microstep");
  QTest::newRow("3-axis Rampor") << QByteArray("3110V120") << true << true;
  QTest::newRow("6-axis Rampor") << QByteArray("6110V120") << true << true;
  QTest::newRow("1-axis Rampor") << QByteArray("1161V140") << false << true;
  QTest::newRow("64-step group") << QByteArray("1210V120") << true << true;
  QTest::newRow("BLDC") << QByteArray("4210V150") << false << false;
  QTest::newRow("Sinex") << QByteArray("3140V115") << false << false;
}

void TestChipTables::tablesByModuleType() {
  QFETCH(QByteArray, version);
  QFETCH(bool, driver);
  QFETCH(bool, microstep);
  TRig rig(version.constData());
  for (uint8_t n : {6, 7, 22}) QCOMPARE(rig.Send(10, n).Status, uint8_t(driver ? 100 : 3));
  for (uint8_t n : {23, 38}) QCOMPARE(rig.Send(10, n).Status, uint8_t(microstep ? 100 : 3));
  QCOMPARE(rig.Set(22, 5), uint8_t(driver ? 100 : 3));
  QCOMPARE(rig.Store(38), uint8_t(microstep ? 100 : 3));
  // Around the tables nothing is there.
  QCOMPARE(rig.Send(10, 5).Status, uint8_t(3));
  QCOMPARE(rig.Send(10, 39).Status, uint8_t(3));
}

void TestChipTables::factoryTables() {
  TRig rig;
  QCOMPARE(rig.Get(6), int32_t(0x0010FF00));
  // The microstep table starts as the controller's default: 0, 4, 4, 4 | 8, 8, 8, 12 ...
  QCOMPARE(rig.Get(23), int32_t(0x04040400));
  QCOMPARE(rig.Get(24), int32_t(0x0C080808));
  QCOMPARE(rig.Get(38), int32_t(0x3C3C3C3C));
  // The driver chain: four slots of the slot number and the register addresses 1..15.
  QCOMPARE(rig.Get(7), int32_t(0x03020110));
  QCOMPARE(rig.Get(11), int32_t(0x03020111));
  QCOMPARE(rig.Get(22), int32_t(0x0F0E0D0C));
}

void TestChipTables::writeStoreAndPowerUp() {
  TRig rig;
  QCOMPARE(rig.Set(8, 0x04030201), uint8_t(100));
  QCOMPARE(rig.Set(22, -1), uint8_t(100));
  QCOMPARE(rig.Get(8), 0x04030201);
  // Written, not stored: a power cycle brings the stored table back.
  rig.Module.PowerUp();
  QCOMPARE(rig.Get(8), int32_t(0x07060504));
  QCOMPARE(rig.Set(8, 0x04030201), uint8_t(100));
  QCOMPARE(rig.Set(22, -1), uint8_t(100));
  QCOMPARE(rig.Set(30, 0x11223344), uint8_t(100));
  // STGP 7 stores the whole driver chain, not the microstep table.
  const TReply stored = rig.Send(11, 7, 0x04030201);
  QCOMPARE(stored.Status, uint8_t(100));
  rig.Module.PowerUp();
  QCOMPARE(rig.Get(8), 0x04030201);
  QCOMPARE(rig.Get(22), -1);
  QCOMPARE(rig.Get(30), int32_t(0x28282828)); // the microstep table was not stored
  // Any parameter of a table stores it; RSGP loads it back from the EEPROM.
  QCOMPARE(rig.Set(33, 0x01020304), uint8_t(100));
  QCOMPARE(rig.Store(25), uint8_t(100));
  QCOMPARE(rig.Set(33, 7), uint8_t(100));
  QCOMPARE(rig.Send(12, 38).Status, uint8_t(100));
  QCOMPARE(rig.Get(33), 0x01020304);
  // The SMGP register on its own.
  QCOMPARE(rig.Set(6, 0x0011A5FD), uint8_t(100));
  QCOMPARE(rig.Store(6), uint8_t(100));
  rig.Module.PowerUp();
  QCOMPARE(rig.Get(6), int32_t(0x0011A5FD));
}

void TestChipTables::lockRefusesEveryStore() {
  TRig rig;
  rig.Lock();
  // The controller takes a table, the EEPROM refuses to keep it.
  QCOMPARE(rig.Set(9, 0x55555555), uint8_t(100));
  QCOMPARE(rig.Store(7), uint8_t(5));
  QCOMPARE(rig.Store(6), uint8_t(5));
  QCOMPARE(rig.Store(23), uint8_t(5));
  QCOMPARE(rig.Get(9), 0x55555555);
  // So do every other store and the communication settings.
  QCOMPARE(rig.Store(66), uint8_t(5));
  QCOMPARE(rig.Send(11, 0, 0, 2).Status, uint8_t(5)); // user variable 0
  QCOMPARE(rig.Send(7, 4).Status, uint8_t(5));        // STAP max. positioning speed
  QCOMPARE(rig.Set(66, 5), uint8_t(5));
  QCOMPARE(rig.Set(65, 7), uint8_t(5));
  rig.Module.PowerUp();
  QCOMPARE(rig.Get(9), int32_t(0x0B0A0908)); // the factory table is still stored
  QCOMPARE(rig.Get(73), 1);                    // the lock survives the power cycle
  rig.Unlock();
  QCOMPARE(rig.Store(66), uint8_t(100));
  QCOMPARE(rig.Set(9, 0x55555555), uint8_t(100));
  QCOMPARE(rig.Store(7), uint8_t(100));
}

void TestChipTables::factoryResetRestoresTables() {
  TRig rig;
  QCOMPARE(rig.Set(23, 0x3F3F3F3F), uint8_t(100));
  QCOMPARE(rig.Set(7, 0), uint8_t(100));
  QCOMPARE(rig.Set(6, 0x00100000), uint8_t(100));
  QCOMPARE(rig.Store(23), uint8_t(100));
  QCOMPARE(rig.Store(7), uint8_t(100));
  QCOMPARE(rig.Store(6), uint8_t(100));
  QCOMPARE(rig.Set(77, 1), uint8_t(100));
  rig.Lock();
  QCOMPARE(rig.Send(137, 0, EepromLockCode).Status, uint8_t(100));
  QCOMPARE(rig.Get(23), int32_t(0x04040400));
  QCOMPARE(rig.Get(7), int32_t(0x03020110));
  QCOMPARE(rig.Get(6), int32_t(0x0010FF00));
  QCOMPARE(rig.Get(73), 0);
  QCOMPARE(rig.Get(77), 0);
}

void TestChipTables::stateFileKeepsTables() {
  QByteArray state;
  {
    TRig rig;
    QCOMPARE(rig.Set(24, 0x0A0B0C0D), uint8_t(100));
    QCOMPARE(rig.Store(24), uint8_t(100));
    QCOMPARE(rig.Set(6, 0x0010AA01), uint8_t(100));
    QCOMPARE(rig.Store(6), uint8_t(100));
    state = rig.Module.StateData();
  }
  TRig back;
  QVERIFY(back.Module.RestoreStateData(state));
  QCOMPARE(back.Get(24), 0x0A0B0C0D);
  QCOMPARE(back.Get(6), int32_t(0x0010AA01));
  // A state file written before the module kept tables still loads: factory tables.
  QJsonObject o = QJsonDocument::fromJson(state).object();
  QVERIFY(o.contains("tables"));
  o.remove("tables");
  TRig old;
  QVERIFY(old.Module.RestoreStateData(QJsonDocument(o).toJson()));
  QCOMPARE(old.Get(24), int32_t(0x0C080808));
  // A damaged table is refused, and nothing changes.
  o = QJsonDocument::fromJson(state).object();
  QJsonObject tables = o["tables"].toObject();
  tables["microstep"] = QJsonArray{1, 2, 3};
  o["tables"] = tables;
  QVERIFY(!old.Module.RestoreStateData(QJsonDocument(o).toJson()));
  QCOMPARE(old.Get(24), int32_t(0x0C080808));
}

void TestChipTables::sinexWaveform() {
  // Axis parameter 17 of the Sinex type: written, read, stored, kept over a power-up.
  TRig rig("3140V115");
  QCOMPARE(rig.Send(5, 17, 193).Status, uint8_t(100));
  QCOMPARE(rig.Send(6, 17).Value, 193);
  QCOMPARE(rig.Send(7, 17, 193).Status, uint8_t(100));
  QCOMPARE(rig.Send(5, 17, 10).Status, uint8_t(100));
  rig.Module.PowerUp();
  QCOMPARE(rig.Send(6, 17).Value, 193);
  rig.Lock();
  QCOMPARE(rig.Send(5, 17, 20).Status, uint8_t(100));
  QCOMPARE(rig.Send(7, 17, 20).Status, uint8_t(5));
}

void TestChipTables::baudRateIsRecorded() {
  TRig rig;
  QCOMPARE(rig.Module.BaudRate(), 9600);
  QSignalSpy spy(&rig.Module, &TVirtualModule::BaudRateChanged);
  QCOMPARE(rig.Set(65, 7), uint8_t(100));
  QCOMPARE(rig.Get(65), 7);
  QCOMPARE(rig.Module.BaudRate(), 115200);
  QCOMPARE(spy.size(), 1);
  QCOMPARE(spy.at(0).at(0).toInt(), 115200);
  QCOMPARE(rig.Set(65, 7), uint8_t(100)); // the same rate again: no change
  QCOMPARE(spy.size(), 1);
  QCOMPARE(rig.Send(137, 0, EepromLockCode).Status, uint8_t(100));
  QCOMPARE(spy.size(), 2);
  QCOMPARE(spy.at(1).at(0).toInt(), 9600);
  QCOMPARE(rig.Set(65, 12), uint8_t(4)); // no such rate
}

void TestChipTables::ptyLineTimingFollowsBaudRate() {
  // A module on a pty with line timing at 9600 bit/s: after the reply to SGP 65 the
  // line runs at the new rate.
  TVirtualModule module(TSystemClock::Instance(), Identity("1161V140"));
  module.StartTicking();
  TPtyFrontEnd front({&module});
  front.BaudRate = 9600;
  QVERIFY2(front.Open(), qPrintable(front.ErrorText()));
  const int fd = ::open(front.Path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  QVERIFY(fd >= 0);
  auto request = [&](uint8_t cmd, uint8_t type, int32_t value) {
    const QByteArray d = Datagram(1, cmd, type, 0, value);
    QCOMPARE(::write(fd, d.constData(), 9), ssize_t(9));
    QByteArray reply;
    QElapsedTimer t;
    t.start();
    while (reply.size() < 9 && t.elapsed() < 5000) {
      char buf[16];
      const ssize_t n = ::read(fd, buf, size_t(9 - reply.size()));
      if (n > 0) reply.append(buf, n);
      else QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCOMPARE(reply.size(), 9);
    QCOMPARE(uint8_t(reply[2]), uint8_t(100));
  };
  request(10, 65, 0);
  QCOMPARE(front.BaudRate, 9600);
  request(9, 65, 5); // 57600
  QCOMPARE(front.BaudRate, 57600);
  request(10, 65, 0);
  QCOMPARE(front.BaudRate, 57600);
  // Without line timing there is nothing to follow.
  front.BaudRate = 0;
  request(9, 65, 7);
  QCOMPARE(front.BaudRate, 0);
  ::close(fd);
}

QTEST_GUILESS_MAIN(TestChipTables)
#include "test_chiptables.moc"
