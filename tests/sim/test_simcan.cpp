// The three CAN card kinds end to end against virtual modules on a virtualcan bus:
// the request engine's CAN transports on one side, the modules' CAN front-end on the
// other, both on a bus server port of this test's own.

#include <QCanBus>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTest>

#include "comm/cantransports.h"
#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "lang/instructionset.h"
#include "scripteddialogs.h"
#include "sim/canfrontend.h"
#include "sim/virtualmodule.h"

namespace {

quint16 BusPort() {
  static const quint16 port = [] {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
  }();
  return port;
}

QString Bus() { return QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(BusPort()); }

QByteArray Reply(const TRequestEngine &e) { return QByteArray(reinterpret_cast<const char *>(e.KAPLReply), 9); }

// A workbench (settings, engine, CAN kinds on the bus) and modules on the same bus.
struct TRig {
  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  TQtCanLayer layer{TCanMapping::AllTo(Bus())};
  TRequestEngine engine{settings, dialogs};
  std::vector<std::unique_ptr<TVirtualModule>> modules;
  std::unique_ptr<TCanFrontEnd> frontEnd;

  TRig(uint8_t type, QList<TVirtualModuleIdentity> ids = {TVirtualModuleIdentity()}) {
    settings.ConnectionType = type;
    RegisterCanTransports(engine, layer);
    QList<TVirtualModule *> list;
    for (const auto &id : ids) {
      modules.push_back(std::make_unique<TVirtualModule>(TSystemClock::Instance(), id));
      modules.back()->StartTicking();
      list << modules.back().get();
    }
    frontEnd = std::make_unique<TCanFrontEnd>(list);
  }
  ~TRig() { engine.CloseInterface(); }
};

} // namespace

class TestSimCan : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void datagrams_data();
  void datagrams();
  void readProgramMemoryAndAsync_data();
  void readProgramMemoryAndAsync();
  void modulesShareTheBus();
  void silentModuleTimesOut();
};

void TestSimCan::initTestCase() {
  QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.*.info=false"));
  if (!QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")))
    QSKIP("QtSerialBus has no virtualcan plug-in on this machine");
  QVERIFY(BusPort() != 0);
}

void TestSimCan::datagrams_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<bool>("ext");
  QTest::newRow("zindel") << 1 << false;
  QTest::newRow("zindel 29-bit") << 1 << true;
  QTest::newRow("esd") << 6 << false;
  QTest::newRow("esd 29-bit") << 6 << true;
  QTest::newRow("kvaser") << 7 << false;
  QTest::newRow("kvaser 29-bit") << 7 << true;
}

// Firmware version (an 8-byte reply), then a value stored and read back (7-byte
// replies with the checksum made by the host), on each kind.
void TestSimCan::datagrams() {
  QFETCH(int, type);
  QFETCH(bool, ext);

  TRig rig{uint8_t(type)};
  TGlobalSettings &s = rig.settings;
  s.ZindelExtID = s.ESD_CANExtID = s.Kvaser_CANExtID = ext;
  QVERIFY2(rig.frontEnd->Open(Bus()), qPrintable(rig.frontEnd->ErrorText()));
  QVERIFY(rig.engine.OpenInterface());
  const uint32_t addr = s.DeviceAddress();
  QCOMPARE(addr, 1u);

  const uint8_t version[8] = {cmdGetFirmwareVersion, 0, 0, 0, 0, 0, 0, 0};
  QVERIFY(rig.engine.SendKAPLAndWait(addr, version));
  QVERIFY(rig.engine.CheckReply(version, false));
  QCOMPARE(Reply(rig.engine).mid(1), QByteArray("1161V140"));
  QCOMPARE(int(rig.engine.KAPLReply[0]), 2); // the module's reply identifier

  QVERIFY(rig.engine.SendKAPLAndWait(addr, 9, 7, 2, -123456)); // SGP 7, bank 2
  const uint8_t get[8] = {10, 7, 2, 0, 0, 0, 0, 0};           // GGP 7, bank 2
  QVERIFY(rig.engine.SendKAPLAndWait(addr, get));
  QVERIFY(rig.engine.CheckReply(get, false));
  QCOMPARE(rig.engine.KAPLReplyValue, -123456);
  const QByteArray r = Reply(rig.engine);
  QCOMPARE(int(uint8_t(r[1])), 1);   // module address
  QCOMPARE(int(uint8_t(r[2])), 100); // status
  QCOMPARE(uint8_t(r[8]), DatagramChecksum(rig.engine.KAPLReply));
}

void TestSimCan::readProgramMemoryAndAsync_data() {
  QTest::addColumn<int>("type");
  QTest::newRow("zindel") << 1;
  QTest::newRow("esd") << 6;
  QTest::newRow("kvaser") << 7;
}

// Command 134 answers with the stored word in 8 data bytes; an asynchronous request
// completes through its callback.
void TestSimCan::readProgramMemoryAndAsync() {
  QFETCH(int, type);
  TRig rig{uint8_t(type)};
  const std::array<uint8_t, 8> word{5, 4, 0, 0, 0, 0x03, 0xE8, 0xF4};
  rig.modules[0]->LoadProgram({word});
  QVERIFY(rig.frontEnd->Open(Bus()));
  QVERIFY(rig.engine.OpenInterface());

  QVERIFY(rig.engine.SendKAPLAndWait(1, cmdReadProgramMemory, 0, 0, 0));
  QCOMPARE(Reply(rig.engine).mid(1), QByteArray(reinterpret_cast<const char *>(word.data()), 8));

  bool called = false;
  const uint8_t gap[8] = {10, 7, 2, 0, 0, 0, 0, 0};
  rig.engine.SendKAPLAsync(1, gap, [&] { called = true; });
  QTRY_VERIFY(called);
  QVERIFY(rig.engine.CheckReply(gap, false));
}

// Two modules with their own identifiers on one bus: each request reaches only the
// module it names, and its reply comes back on that module's reply identifier.
void TestSimCan::modulesShareTheBus() {
  TVirtualModuleIdentity a, b;
  b.Address = 3;
  b.CanId = 5;
  b.CanReplyId = 6;
  b.Version = "1140V210";
  TRig rig(ctKvaserCAN, {a, b});
  QVERIFY(rig.frontEnd->Open(Bus()));
  QVERIFY(rig.engine.OpenInterface());
  const uint8_t version[8] = {cmdGetFirmwareVersion, 0, 0, 0, 0, 0, 0, 0};
  QVERIFY(rig.engine.SendKAPLAndWait(5, version));
  QCOMPARE(Reply(rig.engine).mid(1), QByteArray("1140V210"));
  QCOMPARE(rig.engine.ReceivedCAN_ID, 6u);
  QVERIFY(rig.engine.SendKAPLAndWait(1, version));
  QCOMPARE(Reply(rig.engine).mid(1), QByteArray("1161V140"));
  QCOMPARE(rig.engine.ReceivedCAN_ID, 2u);
}

// No module listens to the identifier, or the module is silent: the request times out.
void TestSimCan::silentModuleTimesOut() {
  TRig rig(ctESDCAN);
  rig.engine.Timeouts().DatagramMs = 100;
  QVERIFY(rig.frontEnd->Open(Bus()));
  QVERIFY(rig.engine.OpenInterface());
  QVERIFY(!rig.engine.SendKAPLAndWait(9, 10, 7, 2, 0));
  rig.modules[0]->Faults().Silent = true;
  QVERIFY(!rig.engine.SendKAPLAndWait(1, 10, 7, 2, 0));
  rig.modules[0]->Faults().Silent = false;
  QVERIFY(rig.engine.SendKAPLAndWait(1, 10, 7, 2, 0));
}

QTEST_GUILESS_MAIN(TestSimCan)
#include "test_simcan.moc"
