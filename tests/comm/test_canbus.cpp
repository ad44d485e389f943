// The three CAN card kinds on a real QtSerialBus bus: QtSerialBus's "virtualcan"
// plug-in, on a server port of this test's own so that parallel test runs do not
// share a bus.  A small responder on the same bus plays the module: it records the
// frames it sees and answers them.

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTest>

#include "comm/cantransports.h"
#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "scripteddialogs.h"

namespace {

const QString kPlugin = QStringLiteral("virtualcan");

// A free local port for this process's virtual bus server, chosen once.
quint16 BusPort() {
  static const quint16 port = [] {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
  }();
  return port;
}

QString BusUrl() { return QStringLiteral("tcp://127.0.0.1:%1/can0").arg(BusPort()); }

QCanBusFrame BusFrame(uint32_t id, bool ext, QList<int> data) {
  QByteArray b;
  for (int x : data) b.append(char(x));
  QCanBusFrame f(id, b);
  f.setExtendedFrameFormat(ext);
  return f;
}

// The module side of the bus.
class TResponder : public QObject {
public:
  std::function<QList<QCanBusFrame>(const QCanBusFrame &)> answer;
  QList<QCanBusFrame> seen;

  bool Connect(bool canFd = false) {
    device.reset(QCanBus::instance()->createDevice(kPlugin, BusUrl()));
    if (!device) return false;
    if (canFd) device->setConfigurationParameter(QCanBusDevice::CanFdKey, QVariant(true));
    connect(device.get(), &QCanBusDevice::framesReceived, this, [this] {
      while (device->framesAvailable() > 0) {
        const QCanBusFrame f = device->readFrame();
        seen << f;
        if (answer)
          for (const QCanBusFrame &a : answer(f)) device->writeFrame(a);
      }
    });
    if (!device->connectDevice()) return false;
    return QTest::qWaitFor([this] { return device->state() == QCanBusDevice::ConnectedState; }, 5000);
  }
  std::unique_ptr<QCanBusDevice> device;
};

// An engine whose three CAN kinds all reach the virtual bus.
struct TBusRig {
  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  TQtCanLayer layer{TCanMapping::AllTo(kPlugin + QLatin1Char(':') + BusUrl())};
  TRequestEngine engine{settings, dialogs};

  explicit TBusRig(uint8_t type) {
    settings.ConnectionType = type;
    RegisterCanTransports(engine, layer);
  }
};

// The module's ordinary 7-byte answer to a datagram, in the format it was asked in.
QList<QCanBusFrame> Answer(const QCanBusFrame &req, uint32_t id = 2, int value = 10) {
  const QByteArray d = req.payload();
  return {BusFrame(id, req.hasExtendedFrameFormat(), {2, 100, d.isEmpty() ? 0 : uint8_t(d[0]), 0, 0, 0, value})};
}

} // namespace

class TestCanBus : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void datagramRoundTrip_data();
  void datagramRoundTrip();
  void esdNeverHearsItsOwnIdentifier_data();
  void esdNeverHearsItsOwnIdentifier();
  void bootCommandsOnTheBus_data();
  void bootCommandsOnTheBus();
  void frameLongerThanEightBytesIsDropped();
  void openFailure();
};

void TestCanBus::initTestCase() {
  QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.*.info=false"));
  if (!QCanBus::instance()->plugins().contains(kPlugin))
    QSKIP("QtSerialBus has no virtualcan plug-in on this machine");
  QVERIFY(BusPort() != 0);
}

void TestCanBus::datagramRoundTrip_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<bool>("ext");
  QTest::addColumn<uint>("sendId");
  QTest::newRow("zindel standard") << 1 << false << 1u;
  QTest::newRow("zindel extended") << 1 << true << 0x1ABCDEu;
  QTest::newRow("esd standard") << 6 << false << 1u;
  QTest::newRow("esd 29-bit") << 6 << true << 0x1ABCDEu;
  QTest::newRow("kvaser standard") << 7 << false << 3u;
  QTest::newRow("kvaser extended") << 7 << true << 0x1ABCDEu;
}

void TestCanBus::datagramRoundTrip() {
  QFETCH(int, type);
  QFETCH(bool, ext);
  QFETCH(uint, sendId);

  TBusRig rig{uint8_t(type)};
  TGlobalSettings &s = rig.settings;
  s.ZindelExtID = s.ESD_CANExtID = s.Kvaser_CANExtID = ext;
  s.ZindelSendID = s.ESD_CANSendID = s.Kvaser_CANSendID = sendId;
  TResponder module;
  // The module answers in the identifier format it is configured for.
  module.answer = [ext](const QCanBusFrame &f) {
    QCanBusFrame a = Answer(f).first();
    a.setExtendedFrameFormat(ext);
    return QList<QCanBusFrame>{a};
  };
  QVERIFY(module.Connect());
  QVERIFY(rig.engine.OpenInterface());

  QVERIFY(rig.engine.SendKAPLAndWait(s.DeviceAddress(), 6, 1, 0, -1));
  QCOMPARE(module.seen.size(), 1);
  const QCanBusFrame sent = module.seen[0];
  QCOMPARE(sent.frameId(), sendId);
  QCOMPARE(sent.hasExtendedFrameFormat(), ext);
  QCOMPARE(sent.payload(), QByteArray::fromHex("060100ffffffff00"));
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(rig.engine.KAPLReply), 9),
           QByteArray::fromHex("020264060000000a78"));
  QCOMPARE(rig.engine.KAPLReplyValue, 10);
  const uint8_t request[8] = {6, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  QVERIFY(rig.engine.CheckReply(request, false));

  // An asynchronous request: 16-bit address; standard identifier on Zindel and ESD
  // (its low 11 bits), the extended setting on Kvaser.
  bool called = false;
  const uint8_t data[8] = {6, 2, 0, 0, 0, 0, 0, 0};
  rig.engine.SendKAPLAsync(uint16_t(sendId), data, [&] { called = true; });
  QTRY_VERIFY(called);
  QCOMPARE(module.seen.size(), 2);
  const bool asyncExt = type == 7 && ext;
  QCOMPARE(module.seen[1].hasExtendedFrameFormat(), asyncExt);
  QCOMPARE(module.seen[1].frameId(), asyncExt ? (sendId & 0xFFFFu) : (sendId & 0x7FFu));
  rig.engine.CloseInterface();
}

void TestCanBus::esdNeverHearsItsOwnIdentifier_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("value"); // of the reply that completes
  QTest::newRow("esd skips identifier 1") << 6 << 222;
  QTest::newRow("kvaser takes the first frame") << 7 << 111;
  QTest::newRow("zindel takes the first frame") << 1 << 111;
}

// The module answers with a frame on the host's own send identifier 1 first, then on
// identifier 2: only the ESD interface filters the first one out.
void TestCanBus::esdNeverHearsItsOwnIdentifier() {
  QFETCH(int, type);
  QFETCH(int, value);

  TBusRig rig{uint8_t(type)};
  rig.settings.ZindelSendID = rig.settings.ESD_CANSendID = rig.settings.Kvaser_CANSendID = 1;
  TResponder module;
  module.answer = [](const QCanBusFrame &f) { return Answer(f, 1, 111) + Answer(f, 2, 222); };
  QVERIFY(module.Connect());
  QVERIFY(rig.engine.OpenInterface());
  QVERIFY(rig.engine.SendKAPLAndWait(1, 6, 1, 0, 0));
  QCOMPARE(rig.engine.KAPLReplyValue, value);
  QCOMPARE(int(rig.engine.KAPLReply[0]), value == 222 ? 2 : 1);
}

void TestCanBus::bootCommandsOnTheBus_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<bool>("fast");
  QTest::addColumn<uint>("bootId");
  QTest::newRow("zindel") << 1 << false << 2046u;
  QTest::newRow("zindel fast") << 1 << true << 0x21u;
  QTest::newRow("esd") << 6 << false << 2046u;
  QTest::newRow("esd fast") << 6 << true << 0x21u;
  QTest::newRow("kvaser") << 7 << false << 2046u;
  QTest::newRow("kvaser fast") << 7 << true << 0x21u;
}

// Boot commands go out on the boot identifier, the boot loader's answer fills
// BootCmdReply, and the next datagram request is answered on the normal channel again.
void TestCanBus::bootCommandsOnTheBus() {
  QFETCH(int, type);
  QFETCH(bool, fast);
  QFETCH(uint, bootId);

  TBusRig rig{uint8_t(type)};
  rig.settings.ZindelSendID = rig.settings.ESD_CANSendID = rig.settings.Kvaser_CANSendID = 0x21;
  TResponder module;
  module.answer = [](const QCanBusFrame &f) -> QList<QCanBusFrame> {
    if (f.payload().size() == 8) return Answer(f);
    return {BusFrame(0x7FF, false, {'V', '1', 13})};
  };
  QVERIFY(module.Connect());
  QVERIFY(rig.engine.OpenInterface());
  rig.engine.SetFastCANBoot(fast);
  const uint8_t cmd[1] = {'v'};
  QVERIFY(rig.engine.SendBootCmdAndWait(cmd, 1));
  QCOMPARE(module.seen.last().frameId(), bootId);
  QCOMPARE(module.seen.last().hasExtendedFrameFormat(), false);
  QCOMPARE(module.seen.last().payload(), QByteArray("v"));
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(rig.engine.BootCmdReply)), QByteArray("V1\r"));

  QVERIFY(rig.engine.SendKAPLAndWait(0x21, 6, 1, 0, 0));
  QCOMPARE(module.seen.last().frameId(), 0x21u);
  QCOMPARE(rig.engine.KAPLReplyValue, 10);
  QVERIFY(!rig.engine.FastCANBoot());
}

// A CAN FD frame of 12 bytes on the bus is no reply: dropped, and the classic frame
// after it completes the request.
void TestCanBus::frameLongerThanEightBytesIsDropped() {
  TBusRig rig(ctKvaserCAN);
  TResponder module;
  module.answer = [](const QCanBusFrame &f) {
    QCanBusFrame fd(2, QByteArray(12, char(0x77)));
    fd.setFlexibleDataRateFormat(true);
    return QList<QCanBusFrame>{fd} + Answer(f, 2, 33);
  };
  QVERIFY(module.Connect(true));
  QVERIFY(rig.engine.OpenInterface());
  QVERIFY(rig.engine.SendKAPLAndWait(1, 6, 1, 0, 0));
  QCOMPARE(rig.engine.KAPLReplyValue, 33);
  QCOMPARE(int(rig.engine.KAPLReply[1]), 2);
}

// An interface that does not exist: the channel does not open and the kind's message
// is shown.
void TestCanBus::openFailure() {
  TGlobalSettings settings;
  settings.ConnectionType = ctESDCAN;
  settings.ESD_CANNet = 4;
  TScriptedDialogs dialogs;
  TQtCanLayer layer(TCanMapping::AllTo(QStringLiteral("socketcan:kaplnosuchcan{index}")));
  TRequestEngine engine(settings, dialogs);
  RegisterCanTransports(engine, layer);
  QVERIFY(!engine.OpenInterface());
  dialogs.ExpectMessage(QRegularExpression(QStringLiteral("^The ESD CAN device #4 can not be opened\\.\r")), mkError,
                        mbOK, mrOK);
  engine.ErrorInterface();
  dialogs.VerifyAllAnswered();
}

QTEST_GUILESS_MAIN(TestCanBus)
#include "test_canbus.moc"
