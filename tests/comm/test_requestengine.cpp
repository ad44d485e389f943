// The request engine against fake transports: frames handed to the transports, reply
// completion on byte streams and CAN frames, time-outs measured on a virtual clock,
// late replies, callbacks, the boot command channel and the interface messages.

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "scripteddialogs.h"

namespace {

QByteArray Bytes(std::initializer_list<int> v) {
  QByteArray b;
  for (int x : v) b.append(char(x));
  return b;
}

// A byte stream that records what is written and delivers what the test feeds.
class TFakeStream : public TByteStreamTransport {
public:
  using TByteStreamTransport::TByteStreamTransport;
  bool Open() override { return open = opens++ >= 0 && canOpen; }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  QString OpenErrorText() const override { return QString(); }
  void SetBootMode(bool enter) override { modeSwitches.append(enter); }
  void PurgeIO() override { ++purgeIO; }
  bool WriteBytes(const uint8_t *data, qint64 count) override {
    written.append(QByteArray(reinterpret_cast<const char *>(data), count));
    if (onWrite) onWrite(written.last());
    return true;
  }
  void PurgeInput() override { rx.clear(); }
  void PurgeOutput() override {}
  qint64 BytesWaiting() const override { return rx.size(); }
  qint64 ReadBytes(uint8_t *dest, qint64 maxCount) override {
    const qint64 n = qMin<qint64>(maxCount, rx.size());
    memcpy(dest, rx.constData(), size_t(n));
    rx.remove(0, n);
    return n;
  }
  void Feed(const QByteArray &b) {
    rx.append(b);
    DataArrived();
  }

  QByteArray rx;
  QList<QByteArray> written;
  QList<bool> modeSwitches;
  std::function<void(const QByteArray &)> onWrite;
  bool open = false, canOpen = true;
  int opens = 0, purgeIO = 0;
};

// A CAN-like transport: records the datagrams; the test delivers frames itself.
class TFakeCan : public TTransport {
public:
  using TTransport::TTransport;
  bool Open() override { return true; }
  void Close() override {}
  bool IsOpen() const override { return true; }
  QString OpenErrorText() const override { return QString(); }
  bool SendDatagram(uint32_t addr, uint8_t frame[9], bool async) override {
    sent.append(QByteArray(reinterpret_cast<const char *>(frame), 9));
    asyncFlags.append(async);
    return true;
  }
  void SetBootMode(bool enter) override { modeSwitches.append(enter); fastAtSwitch.append(engine_.FastCANBoot()); }
  bool SendBootCommand(const uint8_t *data, uint8_t count) override {
    boot.append(QByteArray(reinterpret_cast<const char *>(data), count));
    return true;
  }
  QList<QByteArray> sent, boot;
  QList<bool> asyncFlags, modeSwitches, fastAtSwitch;
};

TCanFrame Frame(uint32_t id, std::initializer_list<int> data) {
  TCanFrame f;
  f.Id = id;
  f.Length = uint8_t(data.size());
  int i = 0;
  for (int d : data) f.Data[i++] = uint8_t(d);
  return f;
}

} // namespace

class TestRequestEngine : public QObject {
  Q_OBJECT

  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  std::unique_ptr<TRequestEngine> engine;
  TVirtualClock clock;
  TFakeStream *stream = nullptr;
  TFakeCan *can = nullptr;

  // Steps the virtual clock through the given times, one per pass of the event loop,
  // waking the engine after each.  The stepping stops when the returned timer goes.
  std::unique_ptr<QTimer> DriveClock(const QList<qint64> &times) {
    auto timer = std::make_unique<QTimer>();
    auto step = std::make_shared<int>(0);
    QTimer *t = timer.get();
    connect(t, &QTimer::timeout, this, [=, this] {
      if (*step >= times.size()) {
        t->stop();
        return;
      }
      clock.Set(times[(*step)++]);
      engine->Wake();
    });
    t->start(0);
    return timer;
  }

private slots:
  void init() {
    settings = TGlobalSettings();
    dialogs.Reset();
    clock = TVirtualClock();
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    engine->SetClock(clock);
    engine->SetTransportFactory(ctSerial, [this](TRequestEngine &e) {
      auto t = std::make_unique<TFakeStream>(e);
      stream = t.get();
      return t;
    });
    engine->SetTransportFactory(ctZindelCAN, [this](TRequestEngine &e) {
      auto t = std::make_unique<TFakeCan>(e);
      can = t.get();
      return t;
    });
    settings.ConnectionType = ctSerial;
    QVERIFY(engine->OpenInterface());
  }
  void cleanup() {
    dialogs.VerifyAllAnswered();
    engine.reset();
    stream = nullptr;
    can = nullptr;
  }

  // ---- Frames ----

  void serialFrame_data() {
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("motor");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("GAP 1") << 1 << 6 << 1 << 0 << 0 << Bytes({1, 6, 1, 0, 0, 0, 0, 0, 8});
    QTest::newRow("value -1") << 1 << 5 << 4 << 0 << -1 << Bytes({1, 5, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x06});
    QTest::newRow("address mod 256") << 0x1234 << 1 << 0 << 2 << 0x01020304
                                     << Bytes({0x34, 1, 0, 2, 1, 2, 3, 4, 0x41});
  }
  void serialFrame() {
    QFETCH(int, addr);
    QFETCH(int, cmd);
    QFETCH(int, type);
    QFETCH(int, motor);
    QFETCH(int, value);
    QFETCH(QByteArray, wire);
    stream->onWrite = [this](const QByteArray &) { stream->Feed(Bytes({2, 1, 100, 6, 0, 0, 0, 0, 0})); };
    QVERIFY(engine->SendKAPLAndWait(uint32_t(addr), uint8_t(cmd), uint8_t(type), uint8_t(motor), value));
    QCOMPARE(stream->written.size(), 1);
    QCOMPARE(stream->written[0], wire);
  }

  // The eighth byte goes unchanged to transports without a checksum (CAN), and the
  // checksum replaces it on byte streams.
  void eighthByte() {
    const uint8_t data[8] = {128, 0, 0, 0, 0, 0, 0, 128};
    stream->onWrite = [this](const QByteArray &) { stream->Feed(QByteArray(9, 0)); };
    engine->SendKAPLAndWait(1, data);
    // Bytes 0..7 summed: the address and the first seven data bytes.
    QCOMPARE(uint8_t(stream->written[0][8]), uint8_t(1 + 128));
    engine->CloseInterface();
    settings.ConnectionType = ctZindelCAN;
    QVERIFY(engine->OpenInterface());
    QTimer::singleShot(0, this, [this] { engine->CanFrameReceived(Frame(2, {1, 100, 128, 0, 0, 0, 0, 0}), csCardInterface); });
    QVERIFY(engine->SendKAPLAndWait(0x701, data));
    QCOMPARE(can->sent[0], Bytes({0x01, 128, 0, 0, 0, 0, 0, 0, 128}));
    QCOMPARE(can->asyncFlags[0], false);
  }

  // ---- Completion on a byte stream ----

  void splitReplyCompletesAtNinthByte() {
    stream->onWrite = [this](const QByteArray &) {
      QTimer::singleShot(0, this, [this] {
        stream->Feed(Bytes({2, 1, 100, 6}));
        QVERIFY(!engine->ReplyReady);
        QTimer::singleShot(0, this, [this] { stream->Feed(Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0x05})); });
      });
    };
    auto drive = DriveClock({100, 200, 300});
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(engine->KAPLReplyValue, -2);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->KAPLReply), 9),
             Bytes({2, 1, 100, 6, 0xFF, 0xFF, 0xFF, 0xFE, 0x05}));
  }

  void burstReadsOneReply() {
    QByteArray two = Bytes({2, 1, 100, 6, 0, 0, 0, 1, 0}) + Bytes({2, 1, 100, 6, 0, 0, 0, 2, 0});
    stream->onWrite = [&](const QByteArray &) { stream->Feed(two); };
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(engine->KAPLReplyValue, 1);
    QCOMPARE(stream->BytesWaiting(), 9);
    // The next request purges what is left and takes only its own reply.
    stream->onWrite = [&](const QByteArray &) { stream->Feed(Bytes({2, 1, 100, 6, 0, 0, 0, 3, 0})); };
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(engine->KAPLReplyValue, 3);
  }

  // ---- Time-outs on the virtual clock ----

  void timeout_data() {
    QTest::addColumn<int>("cmd");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("GAP") << 6 << qint64(1200);
    QTest::newRow("200") << 200 << qint64(5000);
    QTest::newRow("203") << 203 << qint64(5000);
    QTest::newRow("201") << 201 << qint64(1200);
  }
  void timeout() {
    QFETCH(int, cmd);
    QFETCH(qint64, limit);
    // At exactly the limit the request still waits; one millisecond later it ends.
    auto drive = DriveClock({1, 1200, 1201, 5000, 5001, 9000});
    QVERIFY(!engine->SendKAPLAndWait(1, uint8_t(cmd), 0, 0, 0));
    QCOMPARE(clock.NowMs(), limit + 1);
    QVERIFY(!engine->ReplyReady);
  }

  void lateReplyFillsFieldsAndIsClearedByNextRequest() {
    auto drive = DriveClock({1201});
    QVERIFY(!engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    stream->Feed(Bytes({2, 1, 100, 6, 0, 0, 0, 7, 0}));
    QVERIFY(engine->ReplyReady);
    QCOMPARE(engine->KAPLReplyValue, 7);
    stream->Feed(Bytes({2, 1, 100}));
    // The next request clears the flag before it sends and drops the stale bytes.
    bool readyWhenSent = true;
    stream->onWrite = [&](const QByteArray &) {
      readyWhenSent = engine->ReplyReady;
      QCOMPARE(stream->BytesWaiting(), 0);
      stream->Feed(Bytes({2, 1, 100, 6, 0, 0, 0, 8, 0}));
    };
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QVERIFY(!readyWhenSent);
    QCOMPARE(engine->KAPLReplyValue, 8);
  }

  void noTransportTimesOut() {
    settings.ConnectionType = 42;
    QVERIFY(!engine->OpenInterface());
    auto drive = DriveClock({1201});
    QVERIFY(!engine->SendKAPLAndWait(1, 6, 1, 0, 0));
  }

  // ---- The module on the line ----

  // Only a version request (command 136, type 0) whose text names a module type tells
  // which module answers; the binary version form, other commands and a text without a
  // type leave the module unknown.
  void identifiedModuleType_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("identified"); // -1: none
    QTest::newRow("version text") << 0 << Bytes({2, '1', '1', '1', '0', 'V', '1', '2', '3'}) << 1110;
    QTest::newRow("short version text") << 0 << Bytes({2, '0', '1', '3', 'V', '1', '.', '2', '0'}) << 13;
    QTest::newRow("binary version") << 1 << Bytes({2, 1, 100, 136, 4, 86, 1, 20, 0}) << -1;
    QTest::newRow("text without a type") << 0 << Bytes({2, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}) << -1;
  }
  void identifiedModuleType() {
    QFETCH(int, type);
    QFETCH(QByteArray, reply);
    QFETCH(int, identified);
    QSignalSpy told(engine.get(), &TRequestEngine::ModuleIdentified);
    QVERIFY(!engine->IdentifiedModuleType());
    stream->onWrite = [&](const QByteArray &) { stream->Feed(reply); };
    QVERIFY(engine->SendKAPLAndWait(1, 136, uint8_t(type), 0, 0));
    QCOMPARE(engine->IdentifiedModuleType().value_or(-1), identified);
    QCOMPARE(told.size(), identified < 0 ? 0 : 1);
    if (identified >= 0) QCOMPARE(told[0][0].toInt(), identified);
  }

  // The module type stays with the connection that told it: another reply keeps it, an
  // asynchronous version request tells it too, and another address or connection type
  // has no module known until it answers itself.
  void identifiedModuleTypeFollowsTheConnection() {
    settings.ComAddress = 1;
    stream->onWrite = [&](const QByteArray &) { stream->Feed(Bytes({2, '1', '1', '1', '0', 'V', '1', '2', '3'})); };
    QVERIFY(engine->SendKAPLAndWait(1, 136, 0, 0, 0));
    QCOMPARE(engine->IdentifiedModuleType().value_or(-1), 1110);
    // A GAP whose value bytes happen to read as a version text names nothing.
    stream->onWrite = [&](const QByteArray &) { stream->Feed(Bytes({2, '4', '2', '0', '1', 'V', '1', '0', '0'})); };
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(engine->IdentifiedModuleType().value_or(-1), 1110);
    settings.ComAddress = 2;
    QVERIFY(!engine->IdentifiedModuleType());
    settings.ComAddress = 1;
    QCOMPARE(engine->IdentifiedModuleType().value_or(-1), 1110);
    // Asked without waiting, on the other address.
    settings.ComAddress = 2;
    stream->onWrite = {};
    const uint8_t version[8] = {136, 0, 0, 0, 0, 0, 0, 0};
    engine->SendKAPLAsync(2, version, [] {});
    stream->Feed(Bytes({2, '4', '2', '0', '1', 'V', '1', '0', '0'}));
    QCOMPARE(engine->IdentifiedModuleType().value_or(-1), 4201);
    // Another kind of connection at the same address.
    engine->CloseInterface();
    settings.ConnectionType = ctZindelCAN;
    settings.ZindelSendID = 2;
    QVERIFY(!engine->IdentifiedModuleType());
  }

  // ---- Asynchronous requests ----

  void callbackCalledOnceOnMainPath() {
    int calls = 0;
    bool readyInCallback = false;
    const uint8_t data[8] = {6, 1, 0, 0, 0, 0, 0, 0};
    engine->SendKAPLAsync(1, data, [&] { ++calls; readyInCallback = engine->ReplyReady; });
    QVERIFY(!engine->ReplyReady);
    QCOMPARE(stream->written.size(), 1);
    stream->Feed(Bytes({2, 1, 100, 6, 0, 0, 0, 9, 0}));
    QCOMPARE(calls, 1);
    QVERIFY(readyInCallback); // byte streams: the flag is set before the callback
    QVERIFY(!engine->CommCallback);
    stream->Feed(Bytes({2, 1, 100, 6, 0, 0, 0, 9, 0}));
    QCOMPARE(calls, 1);
  }

  void callbackSurvivesSynchronousRequest() {
    int calls = 0;
    const uint8_t data[8] = {6, 1, 0, 0, 0, 0, 0, 0};
    engine->SendKAPLAsync(1, data, [&] { ++calls; });
    auto drive = DriveClock({1201});
    QVERIFY(!engine->SendKAPLAndWait(1, 6, 2, 0, 0));
    QCOMPARE(calls, 0);
    QVERIFY(engine->CommCallback);
    // The next reply that completes calls it, whichever request it answers.
    stream->onWrite = [&](const QByteArray &) { stream->Feed(Bytes({2, 1, 100, 6, 0, 0, 0, 1, 0})); };
    QVERIFY(engine->SendKAPLAndWait(1, 6, 3, 0, 0));
    QCOMPARE(calls, 1);
  }

  // A polling window sends its next request from the callback of the previous one:
  // the new callback must be the one left pending.
  void callbackChainsNextRequest() {
    QList<int> order;
    const uint8_t data[8] = {6, 1, 0, 0, 0, 0, 0, 0};
    engine->SendKAPLAsync(1, data, [&] {
      order.append(1);
      engine->SendKAPLAsync(1, data, [&] { order.append(2); });
    });
    stream->Feed(Bytes({2, 1, 100, 6, 0, 0, 0, 1, 0}));
    QCOMPARE(order, QList<int>({1}));
    QVERIFY(engine->CommCallback);
    stream->Feed(Bytes({2, 1, 100, 6, 0, 0, 0, 2, 0}));
    QCOMPARE(order, QList<int>({1, 2}));
  }

  // ---- CheckReply ----

  void checkReply_data() {
    QTest::addColumn<int>("cmd");
    QTest::addColumn<bool>("download");
    QTest::addColumn<int>("replyStatus");
    QTest::addColumn<int>("replyCmd");
    QTest::addColumn<bool>("ok");
    QTest::newRow("echo, 100") << 6 << false << 100 << 6 << true;
    QTest::newRow("other command") << 6 << false << 100 << 5 << false;
    QTest::newRow("refused") << 6 << false << 2 << 6 << false;
    QTest::newRow("101 outside download") << 6 << false << 101 << 6 << false;
    QTest::newRow("101 in download") << 6 << true << 101 << 6 << true;
    QTest::newRow("100 in download") << 6 << true << 100 << 6 << false;
    QTest::newRow("134 whatever") << 134 << false << 1 << 99 << true;
    QTest::newRow("136 whatever") << 136 << true << 0 << 0 << true;
  }
  void checkReply() {
    QFETCH(int, cmd);
    QFETCH(bool, download);
    QFETCH(int, replyStatus);
    QFETCH(int, replyCmd);
    QFETCH(bool, ok);
    engine->KAPLReply[2] = uint8_t(replyStatus);
    engine->KAPLReply[3] = uint8_t(replyCmd);
    const uint8_t data[8] = {uint8_t(cmd), 0, 0, 0, 0, 0, 0, 0};
    QCOMPARE(engine->CheckReply(data, download), ok);
  }

  // ---- CAN completion ----

  void canFrames_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("reply");
    QTest::addColumn<int>("byte8");
    QTest::newRow("8 bytes keep byte 8") << Bytes({1, 100, 6, 0, 0, 0, 5, 0x77}) << true << 0x77;
    // 7 data bytes: byte 8 = sum of bytes 0..7 with byte 0 = identifier low bits (0x02).
    QTest::newRow("7 bytes get a sum") << Bytes({1, 100, 6, 0, 0, 0, 5}) << true << ((2 + 1 + 100 + 6 + 5) & 0xFF);
    QTest::newRow("7 bytes, status 129") << Bytes({1, 129, 6, 0, 0, 0, 5}) << false << 0;
    QTest::newRow("7 bytes, status 130") << Bytes({1, 130, 6, 0, 0, 0, 5}) << false << 0;
    QTest::newRow("8 bytes, status 129") << Bytes({1, 129, 6, 0, 0, 0, 5, 0}) << true << 0;
  }
  void canFrames() {
    QFETCH(QByteArray, data);
    QFETCH(bool, reply);
    QFETCH(int, byte8);
    settings.ConnectionType = ctZindelCAN;
    QVERIFY(engine->OpenInterface());
    const uint8_t req[8] = {6, 1, 0, 0, 0, 0, 0, 0};
    bool readyInCallback = true;
    engine->SendKAPLAsync(0x102, req, [&] { readyInCallback = engine->ReplyReady; });
    TCanFrame f;
    f.Id = 0x402;
    f.Length = uint8_t(data.size());
    memcpy(f.Data, data.constData(), size_t(data.size()));
    engine->CanFrameReceived(f, csCardInterface);
    QCOMPARE(engine->ReceivedCAN_ID, uint32_t(0x402));
    QCOMPARE(engine->ReplyReady, reply);
    QCOMPARE(bool(engine->CommCallback), !reply);
    if (!reply) return;
    QVERIFY(!readyInCallback); // CAN: the flag is set after the callback
    QCOMPARE(engine->KAPLReply[0], uint8_t(0x02));
    QCOMPARE(engine->KAPLReply[8], uint8_t(byte8));
    QCOMPARE(engine->KAPLReplyValue, 5);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->ReceivedCAN_Msg), data.size()), data);
  }

  void canOverlongFrameIsClamped() {
    settings.ConnectionType = ctZindelCAN;
    QVERIFY(engine->OpenInterface());
    TCanFrame f = Frame(0x402, {1, 100, 6, 0, 0, 0, 1, 9});
    f.Length = 200;
    engine->CanFrameReceived(f, csKorvo);
    QVERIFY(engine->ReplyReady);
    QCOMPARE(engine->KAPLReply[8], uint8_t(9));
    QCOMPARE(engine->KAPLReply[9], uint8_t(0));
  }

  // ---- Boot command channel ----

  void bootReadLength_data() {
    QTest::addColumn<int>("aCount");
    QTest::addColumn<int>("readBytes");
    QTest::newRow("A with 5 bytes") << 5 << 4;
    QTest::newRow("A with 3 bytes") << 3 << 2;
  }
  void bootReadLength() {
    QFETCH(int, aCount);
    QFETCH(int, readBytes);
    const uint8_t a[5] = {'A', 0, 0, 0x10, 0};
    stream->onWrite = [this](const QByteArray &) { stream->Feed(Bytes({'O', 'K', 13})); };
    QVERIFY(engine->SendBootCmdAndWait(a, uint8_t(aCount)));
    QCOMPARE(engine->BootReadBytes, readBytes);
    // The answer to "R" is complete once readBytes bytes wait, not before.
    const uint8_t r[1] = {'R'};
    stream->onWrite = [&](const QByteArray &) {
      stream->Feed(QByteArray(readBytes - 1, 'x'));
      QVERIFY(!engine->ReplyReady);
      stream->Feed(QByteArray(1, 'y'));
    };
    QVERIFY(engine->SendBootCmdAndWait(r, 1));
    QCOMPARE(engine->BootReplyLength, readBytes);
    QCOMPARE(engine->BootCmdReply[readBytes - 1], uint8_t('y'));
    QCOMPARE(engine->BootCmdReply[readBytes], uint8_t(0));
    QCOMPARE(stream->modeSwitches, QList<bool>({true}));
  }

  void bootCarriageReturnInTwoNotifications() {
    const uint8_t v[1] = {'V'};
    stream->onWrite = [this](const QByteArray &) {
      QTimer::singleShot(0, this, [this] {
        stream->Feed("OK");
        QVERIFY(!engine->ReplyReady);
        QTimer::singleShot(0, this, [this] { stream->Feed("\r"); });
      });
    };
    auto drive = DriveClock({10, 20, 30, 40});
    QVERIFY(engine->SendBootCmdAndWait(v, 1));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->BootCmdReply)), QByteArray("OK\r"));
    QCOMPARE(stream->written.last(), QByteArray("V"));
  }

  void bootOverlongAnswerStaysInBuffer() {
    const uint8_t v[1] = {'V'};
    stream->onWrite = [this](const QByteArray &) { stream->Feed(QByteArray(1000, 'z') + "\r"); };
    QVERIFY(engine->SendBootCmdAndWait(v, 1));
    QCOMPARE(engine->BootReplyLength, 255);
    QCOMPARE(engine->BootCmdReply[253], uint8_t('z'));
    QCOMPARE(engine->BootCmdReply[254], uint8_t(13));
    QCOMPARE(engine->BootCmdReply[255], uint8_t(0));
  }

  void bootTimesOutAfter5000() {
    const uint8_t v[1] = {'V'};
    auto drive = DriveClock({1201, 5000, 5001});
    QVERIFY(!engine->SendBootCmdAndWait(v, 1));
    QCOMPARE(clock.NowMs(), qint64(5001));
  }

  // A boot command given a time-out of its own waits that long instead.
  void bootOwnTimeout() {
    const uint8_t s[1] = {'S'};
    auto drive = DriveClock({100, 300, 301, 5001});
    QVERIFY(!engine->SendBootCmdAndWait(s, 1, 300));
    QCOMPARE(clock.NowMs(), qint64(301));
  }

  // Pauses and time-outs are kept to the microsecond: a pause of 1 ms that began in the
  // middle of a millisecond is over once the clock is past 1000 us later, not when a
  // whole further millisecond has begun.
  void pauseEndsToTheMicrosecond() {
    clock.AdvanceUs(400);
    const QList<qint64> times = {1000, 1399, 1400, 1401, 2400, 3000};
    QTimer step;
    int next = 0;
    connect(&step, &QTimer::timeout, this, [&] {
      if (next < times.size()) clock.AdvanceUs(times[next++] - clock.NowUs());
      engine->Wake();
    });
    step.start(0);
    engine->Pause(1);
    QCOMPARE(clock.NowUs(), qint64(1401));
  }

  // A virtual clock that moves slower than real time: the wait's timer comes back to
  // the deadline again and again until the clock has passed it.
  void waitOnAVirtualClockSlowerThanRealTime() {
    QElapsedTimer real;
    real.start();
    QTimer step;
    connect(&step, &QTimer::timeout, this, [&] {
      if (real.elapsed() >= 30) clock.AdvanceUs(1001 - clock.NowUs());
      engine->Wake();
    });
    step.start(1);
    engine->Pause(1);
    QVERIFY(real.elapsed() >= 30);
    QCOMPARE(clock.NowUs(), qint64(1001));
  }

  // On the system clock a wait ends by a timer armed for its deadline, one for each
  // depth of waits nested in the event handlers of others, kept for the next waits:
  // every pause lasts its time, the inner one and the outer one, again and again.
  void nestedPausesOnTheSystemClock() {
    engine->SetClock(TSystemClock::Instance());
    for (int round = 0; round < 2; ++round) {
      QElapsedTimer inner, outer;
      qint64 innerNs = -1;
      QTimer::singleShot(0, this, [&] {
        inner.start();
        engine->Pause(3);
        innerNs = inner.nsecsElapsed();
      });
      outer.start();
      engine->Pause(10);
      QVERIFY(outer.nsecsElapsed() >= 10'000'000);
      QVERIFY(innerNs >= 3'000'000);
    }
  }

  void datagramLeavesBootModeAndClearsFast() {
    settings.ConnectionType = ctZindelCAN;
    QVERIFY(engine->OpenInterface());
    engine->SetFastCANBoot(true);
    const uint8_t v[1] = {'V'};
    QTimer::singleShot(0, this, [this] { engine->CanFrameReceived(Frame(0x7FF, {'O', 'K', 13}), csCardInterface); });
    QVERIFY(engine->SendBootCmdAndWait(v, 1));
    QVERIFY(engine->BootCommandMode());
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->BootCmdReply)), QByteArray("OK\r"));
    // A second boot command does not switch again.
    QTimer::singleShot(0, this, [this] { engine->CanFrameReceived(Frame(0x7FF, {1, 2}), csCardInterface); });
    QVERIFY(engine->SendBootCmdAndWait(v, 1));
    QCOMPARE(can->modeSwitches, QList<bool>({true}));
    QCOMPARE(can->fastAtSwitch, QList<bool>({true}));
    // The next datagram leaves boot mode; FastCANBoot is cleared on leaving.
    QTimer::singleShot(0, this, [this] { engine->CanFrameReceived(Frame(2, {1, 100, 6, 0, 0, 0, 0, 0}), csCardInterface); });
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(can->modeSwitches, QList<bool>({true, false}));
    QVERIFY(!engine->BootCommandMode());
    QVERIFY(!engine->FastCANBoot());
  }

  void fastCanBootLeavesBootModeFirst() {
    settings.ConnectionType = ctZindelCAN;
    QVERIFY(engine->OpenInterface());
    const uint8_t v[1] = {'V'};
    QTimer::singleShot(0, this, [this] { engine->CanFrameReceived(Frame(0x7FF, {13}), csCardInterface); });
    QVERIFY(engine->SendBootCmdAndWait(v, 1));
    engine->SetFastCANBoot(true);
    QCOMPARE(can->modeSwitches, QList<bool>({true, false}));
    QVERIFY(engine->FastCANBoot()); // stored after leaving
    // Opening clears the mode without touching the transport.
    QTimer::singleShot(0, this, [this] { engine->CanFrameReceived(Frame(0x7FF, {13}), csCardInterface); });
    QVERIFY(engine->SendBootCmdAndWait(v, 1));
    QVERIFY(engine->OpenInterface());
    QVERIFY(!engine->BootCommandMode());
    QCOMPARE(can->modeSwitches, QList<bool>({true, false, true}));
  }

  void newBootBaudrateOnlyOnSerial() {
    settings.ConnectionType = ctZindelCAN;
    QVERIFY(engine->OpenInterface());
    engine->SetBootCommandMode(true);
    engine->SetNewBootBaudrate(115200);
    QVERIFY(engine->BootCommandMode()); // ignored on other types
  }

  // ---- Interface ----

  void errorInterface_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    const QString reasons = QStringLiteral(
        " can not be opened.\rThis may be caused by one of the following reasons:\r"
        "  *The device is in use by another application.\r"
        "  *The device is not connected or does not respond.\r"
        "  *You do not have sufficient rights to access the device.\r"
        "  *The KORVO device driver is not installed.");
    QTest::newRow("serial") << 0
        << QStringLiteral("The port \"/dev/ttyUSB7\" can not be opened.\r"
                          "This may be caused by one of the following reasons:\r"
                          "  *The port is in use by another application.\r"
                          "  *The port does not exist.\r"
                          "  *You do not have sufficient rights to access the port.\r"
                          "  *The serial port driver is not properly installed.");
    QTest::newRow("zindel") << 1
        << QStringLiteral("The Zindel card #3 can not be opened.\rThis may be caused by one of the following "
                          "reasons:\r  *The card is in use by another application.\r  *You do not have sufficient "
                          "rights to access this card.\r  *The card or its driver is not installed.");
    QTest::newRow("korvo can") << 2 << QStringLiteral("The KORVO device \"KORVO C1\"") + reasons;
    QTest::newRow("korvo i2c") << 3 << QStringLiteral("The KORVO device \"KORVO I1\"") + reasons;
    QTest::newRow("usb") << 4 << QStringLiteral("The USB device \"PD42 U1\"") + reasons;
    QTest::newRow("korvo rs485") << 5 << QStringLiteral("The KORVO device \"KORVO R1\"") + reasons;
    QTest::newRow("esd") << 6
        << QStringLiteral("The ESD CAN device #4 can not be opened.\rThis may be caused by one of the following "
                          "reasons:\r  *The device is in use by another application.\r  *You do not have "
                          "sufficient rights to access this device.\r  *The device or its Windows driver is not "
                          "installed.");
    QTest::newRow("kvaser") << 7
        << QStringLiteral("The Kvaser CAN device #5 can not be opened.\rThis may be caused by one of the following "
                          "reasons:\r  *The device is in use by another application.\r  *You do not have "
                          "sufficient rights to access this device.\r  *The device or its Windows driver is not "
                          "installed.\r  *USB: first connect the Kvaser interface, then start the KAPL-IDE.");
  }
  void errorInterface() {
    QFETCH(int, type);
    QFETCH(QString, text);
    settings.ConnectionType = uint8_t(type);
    settings.ComPort = "/dev/ttyUSB7";
    settings.ZindelDevice = 3;
    settings.USB_CANDevice = "KORVO C1";
    settings.USB_IICDevice = "KORVO I1";
    settings.USBDevice = "PD42 U1";
    settings.USB_RS485Device = "KORVO R1";
    settings.ESD_CANNet = 4;
    settings.Kvaser_CANChannel = 5;
    dialogs.ExpectError(text);
    engine->ErrorInterface();
  }

  void openInterface() {
    // Re-opening closes first; a failed opening leaves no active transport.
    QVERIFY(engine->OpenInterface());
    QCOMPARE(stream->opens, 2);
    stream->canOpen = false;
    QVERIFY(!engine->OpenInterface());
    QVERIFY(!engine->ActiveTransport());
    settings.ConnectionType = ctVirtualModule; // no factory installed
    QVERIFY(!engine->OpenInterface());
    settings.ConnectionType = 9;
    QVERIFY(!engine->OpenInterface());
  }

  void purgeIOTouchesOnlySerial() {
    settings.ConnectionType = ctZindelCAN;
    QVERIFY(engine->OpenInterface());
    engine->PurgeIO();
    QCOMPARE(stream->purgeIO, 1);
  }
};

QTEST_GUILESS_MAIN(TestRequestEngine)
#include "test_requestengine.moc"
