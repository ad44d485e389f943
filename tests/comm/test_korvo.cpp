// KORVO packets: the codec, the receive state machine, and the four FTDI connection
// kinds against a scripted adapter behind a fake FTDI layer.

#include <QTest>
#include <QTimer>

#include "comm/ftdilayer.h"
#include "comm/korvopacket.h"
#include "comm/korvotransport.h"
#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "ptymodule.h"
#include "scripteddialogs.h"

#include <QSocketNotifier>

namespace {

// Each int becomes one byte, so the lists in the tests are written in 0..255. For example,
// Bytes({2, 0xFF}) gives the two bytes 02 FF.
QByteArray Bytes(std::initializer_list<int> v) {
  QByteArray b;
  for (int x : v) b.append(char(x));
  return b;
}

// A decoded packet: the code and the data bytes after escapes are removed. Equality compares both
// fields, so QCOMPARE on lists of packets checks order, codes and contents together.
struct TPacket {
  uint8_t code;
  QByteArray data;
  bool operator==(const TPacket &o) const { return code == o.code && data == o.data; }
};
// QTest uses this overload in failure messages and frees the qstrdup copy itself. For example,
// {76, 01 02} prints as "76:01 02".
char *toString(const TPacket &p) {
  return qstrdup(QByteArray::number(p.code) + ":" + p.data.toHex(' '));
}

class TFakeAdapter;

// Writes go straight into the adapter's decoder. Reads drain the adapter's toHost queue. Notify
// emits DataReady the way a device notification would. Close only clears the flag, and after that
// Write returns false without reaching the adapter.
class TFakeFtdiPort : public TFtdiPort {
public:
  explicit TFakeFtdiPort(TFakeAdapter &a) : adapter_(a) {}
  // Clears the adapter's back-pointer so that an answer still queued on a timer does not notify a
  // destroyed port.
  ~TFakeFtdiPort() override;
  bool IsOpen() const override { return open_; }
  void Close() override { open_ = false; }
  bool Write(const QByteArray &bytes) override;
  qint64 BytesWaiting() const override;
  QByteArray Read(qint64 maxCount) override;
  void PurgeInput() override;
  bool SetBaudRate(int) override { return true; }
  void Notify() { emit DataReady(); }

private:
  TFakeAdapter &adapter_;
  bool open_ = true;
};

// The adapter: decodes what the host writes, records packets and the host's own
// acknowledges, and answers each packet with what Respond returns (by default 06),
// delivered from the event loop like a device notification.
class TFakeAdapter {
public:
  // Decodes the host's bytes one at a time, so writes that split a packet, or that carry several
  // packets, are handled alike.
  TKORVOReceiver rx;
  QList<TPacket> packets;
  QByteArray hostAcks;  // 06 / 15 the host sent for our packets
  QByteArray rawWrites; // bytes written by the host, all of them
  // Answers waiting for the host. They are drained by Read and dropped by PurgeInput.
  QByteArray toHost;
  // The port most recently returned by the layer's Open. It is null again once that port is
  // destroyed, which the tests use to check that a failed or closed interface released its port.
  TFakeFtdiPort *port = nullptr;
  // When this is empty, each good packet is answered with a single 06.
  std::function<QByteArray(const TPacket &)> respond;

  // Packets that decode as bad produce no event here and get no answer, so the host sees silence
  // until its time-out.
  void FromHost(const QByteArray &b) {
    rawWrites += b;
    for (char c : b) {
      switch (rx.Feed(uint8_t(c))) {
      case TKORVOReceiver::evAcknowledge: hostAcks += c; break;
      case TKORVOReceiver::evPacketGood: {
        TPacket p{rx.Code(), rx.DataBytes()};
        packets.append(p);
        // The answer is queued rather than written at once, so it never reaches the host from
        // inside its own Write call.
        Deliver(respond ? respond(p) : Bytes({korvo::Ack}));
        break;
      }
      default: break;
      }
    }
  }
  // An empty answer is dropped, so a respond that returns nothing simulates a device that stays
  // silent. The zero-delay timer hands the bytes over from the event loop, so the host has to wait
  // in the event loop to see them.
  void Deliver(const QByteArray &b) {
    if (b.isEmpty()) return;
    QTimer::singleShot(0, [this, b] {
      toHost += b;
      if (port) port->Notify();
    });
  }
  QList<uint8_t> Codes() const {
    QList<uint8_t> c;
    for (const TPacket &p : packets) c.append(p.code);
    return c;
  }
};

TFakeFtdiPort::~TFakeFtdiPort() {
  if (adapter_.port == this) adapter_.port = nullptr;
}
bool TFakeFtdiPort::Write(const QByteArray &bytes) {
  if (!open_) return false;
  adapter_.FromHost(bytes);
  return true;
}
qint64 TFakeFtdiPort::BytesWaiting() const { return adapter_.toHost.size(); }
// Returns the oldest bytes first and removes them. With five bytes queued, Read(3) returns the
// first three and leaves two.
QByteArray TFakeFtdiPort::Read(qint64 maxCount) {
  const QByteArray b = adapter_.toHost.left(maxCount);
  adapter_.toHost.remove(0, b.size());
  return b;
}
void TFakeFtdiPort::PurgeInput() { adapter_.toHost.clear(); }

// Lists exactly one device, "KORVO" with serial "S1". Open records every serial it is asked for.
// It returns a port only when the layer is marked available and the serial is "S1".
class TFakeFtdiLayer : public TFtdiLayer {
public:
  TFakeFtdiLayer(TFakeAdapter &a, bool available) : adapter_(a), available_(available) {}
  bool Available() const override { return available_; }
  QList<TFtdiDeviceInfo> ListDevices() override { return {{"KORVO", "S1"}}; }
  std::unique_ptr<TFtdiPort> Open(const QString &serial) override {
    opens.append(serial);
    if (!available_ || serial != QLatin1String("S1")) return nullptr;
    auto p = std::make_unique<TFakeFtdiPort>(adapter_);
    adapter_.port = p.get();
    return p;
  }
  // Every serial passed to Open, in order, including the ones refused.
  QStringList opens;

private:
  TFakeAdapter &adapter_;
  bool available_;
};

// The adapter's version packet. Its data is one zero byte followed by the text, without a
// terminator. Version("2.5") carries four data bytes.
QByteArray Version(const char *text) { return korvo::EncodePacket(korvo::PkVersion, QByteArray(1, 0) + text); }

// The data the host is expected to send in packet 53 after setting the CAN rate.
const QByteArray Acceptance = Bytes({0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});

} // namespace

class TestKorvo : public QObject {
  Q_OBJECT

  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  // Declared before engine, so even without cleanup the engine is destroyed first.
  std::unique_ptr<TFakeAdapter> adapter;
  // Not owned. The engine owns the layer after SetFtdiLayer.
  TFakeFtdiLayer *layer = nullptr;
  std::unique_ptr<TRequestEngine> engine;

  // The adapter answers 06 to everything, and its version after the version request.
  void StandardAdapter(const char *version) {
    // The packet is built once and captured by value, so the lambda does not depend on the version
    // pointer afterwards.
    const QByteArray v = Version(version);
    adapter->respond = [v](const TPacket &p) {
      return p.code == korvo::PkVersionRequest ? Bytes({korvo::Ack}) + v : Bytes({korvo::Ack});
    };
  }
  // Sets all four device settings to the one name the fake layer accepts, whichever setting the
  // chosen type reads. The part after "KORVO " is taken as the serial, as openFailures shows.
  void Use(uint8_t type) {
    settings.ConnectionType = type;
    settings.USB_CANDevice = settings.USB_IICDevice = settings.USBDevice = settings.USB_RS485Device = "KORVO S1";
  }

private slots:
  // Runs before every test, so each one starts with default settings, a new adapter and a new
  // engine.
  void init() {
    settings = TGlobalSettings();
    dialogs.Reset();
    adapter = std::make_unique<TFakeAdapter>();
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    auto l = std::make_unique<TFakeFtdiLayer>(*adapter, true);
    layer = l.get();
    engine->SetFtdiLayer(std::move(l));
    // Short time-outs keep the cases where nothing answers down to a fraction of a second each.
    engine->Timeouts().AcknowledgeMs = 300;
    engine->Timeouts().DatagramMs = 300;
    engine->Timeouts().BootCommandMs = 300;
    // Version 2.5 passes both the CAN minimum (1.1) and the RS-485 minimum (2.5) that open_data
    // exercises.
    StandardAdapter("2.5");
  }
  // The engine is reset before the adapter, so any port it still holds is destroyed while the
  // adapter that the port's destructor touches still exists.
  void cleanup() {
    dialogs.VerifyAllAnswered();
    engine.reset();
    adapter.reset();
  }

  // ---- Codec ----

  void encode_data() {
    // The wire layout these rows check: 02, the code, the unescaped data length as two bytes (high
    // nibble then low, each ORed with F0), the data with 02, 03, 06, 10 and 15 each preceded by
    // 10, a checksum in the same nibble form, then 03. The checksum is the low byte of the sum of
    // the code, the length bytes and the escaped data.
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");
    // FF + F0 + F1 + 00 = 0x2E0, whose low byte E0 is sent as FE F0.
    QTest::newRow("version request") << 0xFF << Bytes({0}) << Bytes({2, 0xFF, 0xF0, 0xF1, 0, 0xFE, 0xF0, 3});
    // 3C + F0 + F1 + 10 + 03 = 0x230 -> 0x30.
    QTest::newRow("escaped end byte") << 0x3C << Bytes({3}) << Bytes({2, 0x3C, 0xF0, 0xF1, 0x10, 3, 0xF3, 0xF0, 3});
    // 60 is 0x3C. 3C + F0 + F0 = 0x21C, whose low byte 1C is sent as F1 FC.
    QTest::newRow("no data") << 60 << QByteArray() << Bytes({2, 60, 0xF0, 0xF0, 0xF1, 0xFC, 3});
    // 31 + F0 + F5 + 5 * 10 + 02+03+06+10+15 = 0x296 -> 0x96.
    QTest::newRow("every control byte") << 0x31 << Bytes({2, 3, 6, 0x10, 0x15})
                                        << Bytes({2, 0x31, 0xF0, 0xF5, 0x10, 2, 0x10, 3, 0x10, 6, 0x10, 0x10, 0x10,
                                                  0x15, 0xF9, 0xF6, 3});
  }
  void encode() {
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);
    QCOMPARE(korvo::EncodePacket(uint8_t(code), data), wire);
  }

  // This is the worst case. All 255 data bytes need escaping, giving 510 wire bytes, plus start,
  // code and two length bytes before them and two checksum bytes and the end after them. The
  // receiver has to accept a packet of exactly MaxWireLength.
  void longestPacket() {
    const QByteArray data(255, char(0x10));
    const QByteArray w = korvo::EncodePacket(0x31, data);
    QCOMPARE(w.size(), 4 + 510 + 3);
    QCOMPARE(w.size(), korvo::MaxWireLength);
    TKORVOReceiver r;
    TKORVOReceiver::TEvent last = TKORVOReceiver::evNone;
    for (char c : w) last = r.Feed(uint8_t(c));
    QCOMPARE(last, TKORVOReceiver::evPacketGood);
    QCOMPARE(r.DataBytes(), data);
  }

  void receive_data() {
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QList<int>>("events"); // every event other than evNone, in order
    QTest::addColumn<int>("code");          // of the last good packet
    QTest::addColumn<QByteArray>("data");
    // Holds every escaped value except 02, and bytes on both sides of them, so unescaping is
    // checked in place.
    const QByteArray good = korvo::EncodePacket(66, Bytes({1, 2, 3, 0x10, 6, 0x15, 7, 8}));
    QTest::newRow("good, escapes") << good << QList<int>{TKORVOReceiver::evPacketGood} << 66
                                   << Bytes({1, 2, 3, 0x10, 6, 0x15, 7, 8});
    QByteArray badSum = good;
    // Adds one to the low nibble of the second checksum byte, keeping F0 in the high nibble. The
    // byte still has a valid form but gives the wrong sum.
    badSum[badSum.size() - 2] = char(0xF0 | ((badSum[badSum.size() - 2] + 1) & 0x0F));
    QTest::newRow("bad checksum") << badSum << QList<int>{TKORVOReceiver::evPacketBad} << -1 << QByteArray();
    // Declared one data byte, carries two.
    QTest::newRow("wrong length") << Bytes({2, 76, 0xF0, 0xF1, 5, 5, 0xF5, 0xF0, 3})
                                  << QList<int>{TKORVOReceiver::evPacketBad} << -1 << QByteArray();
    // An end byte with nothing between it and the start must be reported as a bad packet, not
    // dropped.
    QTest::newRow("end right after start") << Bytes({2, 3}) << QList<int>{TKORVOReceiver::evPacketBad} << -1
                                           << QByteArray();
    QTest::newRow("acknowledges and noise") << Bytes({6, 0x41, 0x15, 0x80, 0xFF})
                                            << QList<int>{TKORVOReceiver::evAcknowledge, TKORVOReceiver::evAcknowledge,
                                                          TKORVOReceiver::evAcknowledge}
                                            << -1 << QByteArray();
    // Both packets arrive in one buffer. The expected code and data are those of the second,
    // because receive keeps only the last good one.
    QTest::newRow("two packets in one read")
        << korvo::EncodePacket(225, Bytes({9})) + korvo::EncodePacket(76, Bytes({1, 2}))
        << QList<int>{TKORVOReceiver::evPacketGood, TKORVOReceiver::evPacketGood} << 76 << Bytes({1, 2});
    // 400 bytes without an end byte, acknowledge-like bytes among them, then the end.
    QByteArray flood = Bytes({2, 66, 0xF0, 0xF8});
    // The 06 bytes inside the unfinished packet must not be reported as acknowledges. The buffer
    // bound is checked while they arrive.
    for (int i = 0; i < 400; ++i) flood.append(char(i % 2 ? 6 : 0x41));
    flood.append(char(3));
    QTest::newRow("overlong") << flood << QList<int>{TKORVOReceiver::evPacketBad} << -1 << QByteArray();
  }
  // Collects every event other than evNone. A code of -1 and empty data mean that no good packet
  // was seen. The receiver must end in PS_IDLE after each row, whatever happened.
  void receive() {
    QFETCH(QByteArray, wire);
    QFETCH(QList<int>, events);
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    TKORVOReceiver r;
    QList<int> seen;
    int lastCode = -1;
    QByteArray lastData;
    for (char c : wire) {
      const auto ev = r.Feed(uint8_t(c));
      if (ev == TKORVOReceiver::evNone) continue;
      seen.append(ev);
      if (ev == TKORVOReceiver::evPacketGood) {
        lastCode = r.Code();
        lastData = r.DataBytes();
      }
      // Checked at each reported event, so an overlong packet cannot push the count past the
      // buffer size.
      QVERIFY(r.USBPackageCount <= korvo::BufferSize);
    }
    QCOMPARE(seen, events);
    QCOMPARE(lastCode, code);
    QCOMPARE(lastData, data);
    QCOMPARE(r.USBProtocolState, PS_IDLE);
  }

  // Only "major.minor" in decimal parses. Every other form, including a major too large for the
  // field, must give 0.0.
  void version_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::newRow("2.5") << QByteArray("2.5") << 2 << 5;
    QTest::newRow("10.12") << QByteArray("10.12") << 10 << 12;
    QTest::newRow("no dot") << QByteArray("25") << 0 << 0;
    QTest::newRow("letters") << QByteArray("a.5") << 0 << 0;
    QTest::newRow("empty minor") << QByteArray("1.") << 0 << 0;
    QTest::newRow("two dots") << QByteArray("1.2.3") << 0 << 0;
    QTest::newRow("huge") << QByteArray("99999999.1") << 0 << 0;
  }
  void version() {
    QFETCH(QByteArray, text);
    QFETCH(int, major);
    QFETCH(int, minor);
    // Starting from 7 shows that the parser writes zeros on failure, rather than leaving its
    // outputs untouched.
    uint16_t ma = 7, mi = 7;
    korvo::ParseVersionText(reinterpret_cast<const uint8_t *>(text.constData()), int(text.size()), ma, mi);
    QCOMPARE(int(ma), major);
    QCOMPARE(int(mi), minor);
  }

  // ---- Opening ----

  void open_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<TPacket>>("sent");
    // The version request, code FF with one zero data byte, as in the first encode row.
    const TPacket ask{0xFF, Bytes({0})};
    QTest::newRow("CAN 1.1") << 2 << QByteArray("1.1") << true
                             << QList<TPacket>{ask, {82, Bytes({0x86})}, {53, Acceptance}};
    QTest::newRow("CAN 2.0") << 2 << QByteArray("2.0") << true
                             << QList<TPacket>{ask, {82, Bytes({0x86})}, {53, Acceptance}};
    QTest::newRow("CAN 1.0") << 2 << QByteArray("1.0") << false << QList<TPacket>{ask};
    QTest::newRow("CAN 0.9") << 2 << QByteArray("0.9") << false << QList<TPacket>{ask};
    QTest::newRow("CAN no dot") << 2 << QByteArray("11") << false << QList<TPacket>{ask};
    QTest::newRow("I2C any version") << 3 << QByteArray("0.1") << true
                                     << QList<TPacket>{ask, {84, Bytes({0, 0, 0})}, {81, Bytes({9})}};
    QTest::newRow("USB") << 4 << QByteArray("0.0") << true << QList<TPacket>{};
    QTest::newRow("RS-485 2.5") << 5 << QByteArray("2.5") << true << QList<TPacket>{ask, {85, Bytes({1})}};
    QTest::newRow("RS-485 3.0") << 5 << QByteArray("3.0") << true << QList<TPacket>{ask, {85, Bytes({1})}};
    QTest::newRow("RS-485 2.4") << 5 << QByteArray("2.4") << false << QList<TPacket>{ask};
    QTest::newRow("RS-485 1.9") << 5 << QByteArray("1.9") << false << QList<TPacket>{ask};
  }
  void open() {
    QFETCH(int, type);
    QFETCH(QByteArray, version);
    QFETCH(bool, ok);
    QFETCH(QList<TPacket>, sent);
    Use(uint8_t(type));
    StandardAdapter(version.constData());
    // The scripted dialogs expect this error only on refusal. Cleanup fails the test if it was not
    // shown.
    if (!ok)
      dialogs.ExpectError("The firmware revision of the KORVO device is too old.\rPlease upgrade the KORVO firmware first!");
    QCOMPARE(engine->OpenInterface(), ok);
    QCOMPARE(adapter->packets, sent);
    // Exactly one Open call per attempt, with the serial taken from the setting.
    QCOMPARE(layer->opens, QStringList{"S1"});
    if (!ok) QVERIFY(!adapter->port);
  }

  // The version packet may follow its acknowledge a moment later.
  void versionAfterAcknowledge() {
    Use(ctKorvoCAN);
    // The 06 comes back at once and the version packet 20 ms later, still inside the 300 ms
    // time-out. Opening must wait for the packet rather than treat the acknowledge as the answer.
    // 1.1 is the lowest version CAN accepts.
    adapter->respond = [this](const TPacket &p) {
      if (p.code == korvo::PkVersionRequest)
        QTimer::singleShot(20, [this] { adapter->Deliver(Version("1.1")); });
      return Bytes({korvo::Ack});
    };
    QVERIFY(engine->OpenInterface());
  }

  void openFailures() {
    // No serial number in the setting: nothing is opened.
    Use(ctKorvoCAN);
    // Neither a bare "KORVO" nor one followed by blanks yields a serial, so the layer's Open is
    // never called.
    settings.USB_CANDevice = "KORVO";
    QVERIFY(!engine->OpenInterface());
    settings.USB_CANDevice = "KORVO  ";
    QVERIFY(!engine->OpenInterface());
    QVERIFY(layer->opens.isEmpty());
    // Unknown device.
    settings.USB_CANDevice = "KORVO S2";
    // The layer refuses any serial but "S1".
    QVERIFY(!engine->OpenInterface());
    // Version request refused or unanswered.
    settings.USB_CANDevice = "KORVO S1";
    adapter->respond = [](const TPacket &) { return Bytes({korvo::Nak}); };
    QVERIFY(!engine->OpenInterface());
    // Silence: the host waits out the 300 ms time-out.
    adapter->respond = [](const TPacket &) { return QByteArray(); };
    QVERIFY(!engine->OpenInterface());
    QVERIFY(!adapter->port);
  }

  void libraryMissing() {
    // With the library reported missing, Open returns null for every connection type, and the
    // probes report it as unavailable.
    engine->SetFtdiLayer(std::make_unique<TFakeFtdiLayer>(*adapter, false));
    for (uint8_t t : {ctKorvoCAN, ctKorvoIIC, ctUSBDirect, ctKorvoRS485}) {
      Use(t);
      QVERIFY(!engine->OpenInterface());
    }
    TCommLibraryProbes probes(engine->FtdiLayer());
    QVERIFY(!probes.FtdiAvailable());
  }

  void closeCanSendsCanOff() {
    Use(ctKorvoCAN);
    QVERIFY(engine->OpenInterface());
    adapter->packets.clear();
    engine->CloseInterface();
    // Closing CAN sends packet 82 with data 0 as its only packet, then releases the port.
    QCOMPARE(adapter->packets, (QList<TPacket>{{82, Bytes({0})}}));
    QVERIFY(!adapter->port);
  }

  // ---- Datagrams ----

  void iicDatagram() {
    Use(ctKorvoIIC);
    settings.USB_IICAddress = 2;
    QVERIFY(engine->OpenInterface());
    // The host answers the adapter's version packet with 06.
    QCOMPARE(adapter->hostAcks, Bytes({korvo::Ack})); // the version packet
    adapter->packets.clear();
    adapter->hostAcks.clear();
    // The read is answered by packet 66 alone, with no separate 06 before it.
    adapter->respond = [](const TPacket &p) {
      if (p.code == korvo::PkIICRead) return korvo::EncodePacket(66, Bytes({1, 100, 6, 0, 0, 1, 2, 0x6C}));
      return Bytes({korvo::Ack});
    };
    QVERIFY(engine->SendKAPLAndWait(engine->Settings().DeviceAddress(), 6, 1, 0, 0));
    // Write packet 49 carries the address 2, the datagram bytes, three zeros and 7, which is 6 + 1
    // in this case. The read packet 50 carries 3 and 8.
    QCOMPARE(adapter->packets, (QList<TPacket>{{49, Bytes({2, 6, 1, 0, 0, 0, 0, 0, 7})}, {50, Bytes({3, 8})}}));
    // The eight data bytes of packet 66 fill KAPLReply[1..8], and KAPLReply[0] is 0.
    // KAPLReplyValue matches KAPLReply[6] * 256 + KAPLReply[7], which gives 0x102 here. The same
    // holds for the other replies checked in this class.
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->KAPLReply), 9), Bytes({0, 1, 100, 6, 0, 0, 1, 2, 0x6C}));
    QCOMPARE(engine->KAPLReplyValue, 0x102);
    // The host acknowledged the adapter's packet.
    QCOMPARE(adapter->hostAcks, Bytes({korvo::Ack}));
  }

  void iicNotAcknowledged() {
    Use(ctKorvoIIC);
    QVERIFY(engine->OpenInterface());
    adapter->packets.clear();
    // A 15 answering write packet 49 ends the exchange before any read packet 50.
    adapter->respond = [](const TPacket &) { return Bytes({korvo::Nak}); };
    QVERIFY(!engine->SendKAPLAndWait(2, 6, 1, 0, 0));
    QCOMPARE(adapter->Codes(), QList<uint8_t>{49}); // the read is not issued
  }

  // A read answer is taken only with 8 or 9 data bytes.
  void iicAnswerLengths_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("reply");
    QTest::newRow("7") << 7 << false;
    QTest::newRow("8") << 8 << true;
    QTest::newRow("9") << 9 << true;
    QTest::newRow("10") << 10 << false;
  }
  void iicAnswerLengths() {
    QFETCH(int, n);
    QFETCH(bool, reply);
    Use(ctKorvoIIC);
    QVERIFY(engine->OpenInterface());
    adapter->respond = [n](const TPacket &p) {
      if (p.code == korvo::PkIICRead) return korvo::EncodePacket(66, QByteArray(n, 1));
      return Bytes({korvo::Ack});
    };
    QCOMPARE(engine->SendKAPLAndWait(2, 6, 1, 0, 0), reply);
  }

  void canDatagram_data() {
    QTest::addColumn<bool>("ext");
    QTest::addColumn<bool>("async");
    QTest::addColumn<QByteArray>("head");
    // The identifier is sent as four bytes, high first. The extended setting adds 0x80 to the
    // first byte, so 1A becomes 9A. In the async row the identifier is cast to 16 bits, so only DE
    // F0 remain, and that row expects no 0x80.
    QTest::newRow("standard") << false << false << Bytes({0x1A, 0xBC, 0xDE, 0xF0});
    QTest::newRow("extended") << true << false << Bytes({0x9A, 0xBC, 0xDE, 0xF0});
    QTest::newRow("async") << true << true << Bytes({0, 0, 0xDE, 0xF0});
  }
  void canDatagram() {
    QFETCH(bool, ext);
    QFETCH(bool, async);
    QFETCH(QByteArray, head);
    Use(ctKorvoCAN);
    settings.USB_CANExtID = ext;
    QVERIFY(engine->OpenInterface());
    adapter->packets.clear();
    // The reply: a 7-byte frame from identifier 0x102; bytes 0..4 of the packet unused.
    const QByteArray frame = Bytes({9, 9, 9, 9, 9, 0, 0, 1, 2, 1, 100, 6, 0, 0, 0, 3});
    adapter->respond = [frame](const TPacket &p) {
      // The 06 for packet 51 comes first, then the received frame in packet 68.
      return p.code == korvo::PkCANSend ? Bytes({korvo::Ack}) + korvo::EncodePacket(68, frame) : Bytes({korvo::Ack});
    };
    const uint8_t data[8] = {6, 1, 0, 0, 0, 0, 0, 0};
    if (async) {
      bool called = false, readyInCallback = false;
      // Records ReplyReady at the moment of the call, to see whether it is already set by then.
      engine->SendKAPLAsync(uint16_t(0x1ABCDEF0), data, [&] {
        called = true;
        readyInCallback = engine->ReplyReady;
      });
      QTRY_VERIFY(called);
      QVERIFY(readyInCallback); // KORVO: set before the callback, unlike the CAN cards
    } else {
      QVERIFY(engine->SendKAPLAndWait(0x1ABCDEF0, data));
    }
    // Only packet 51 is sent. The datagram triggers no rate or acceptance packets.
    QCOMPARE(adapter->packets.size(), 1);
    QCOMPARE(adapter->packets[0].code, uint8_t(51));
    QCOMPARE(adapter->packets[0].data, head + QByteArray(reinterpret_cast<const char *>(data), 8));
    QCOMPARE(engine->ReceivedCAN_ID, uint32_t(0x102));
    QCOMPARE(engine->KAPLReply[0], uint8_t(2));
    // KAPLReply[8] is the sum of KAPLReply[0..7]: 2 + 1 + 100 + 6 + 0 + 0 + 0 + 3 = 112.
    QCOMPARE(engine->KAPLReply[8], uint8_t(2 + 1 + 100 + 6 + 3));
    QCOMPARE(engine->KAPLReplyValue, 3);
  }

  void canStatus129IsNoReply() {
    Use(ctKorvoCAN);
    QVERIFY(engine->OpenInterface());
    // The same frame layout as canDatagram, with 129 where the other replies carry 100. A reply
    // like that must make SendKAPLAndWait return false.
    adapter->respond = [](const TPacket &p) {
      return p.code == korvo::PkCANSend
                 ? Bytes({korvo::Ack}) + korvo::EncodePacket(68, Bytes({0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 129, 6, 0, 0, 0, 3}))
                 : Bytes({korvo::Ack});
    };
    QVERIFY(!engine->SendKAPLAndWait(1, 6, 1, 0, 0));
  }

  // RS-485: the reply is fetched with packet 60 and gathered over several packets 76.
  void rs485Datagram() {
    Use(ctKorvoRS485);
    settings.USB_RS485Address = 1;
    QVERIFY(engine->OpenInterface());
    adapter->packets.clear();
    // The first fetch brings an empty packet 76, so the host must fetch again. The next two bring
    // 4 and 6 bytes. Only 9 of those 10 bytes are kept, so the trailing 0x55 is dropped.
    QList<QByteArray> pieces = {QByteArray(), Bytes({2, 1, 100, 6}), Bytes({0, 0, 0, 5, 0x70, 0x55})};
    adapter->respond = [&pieces](const TPacket &p) {
      if (p.code == korvo::PkRS485Fetch && !pieces.isEmpty())
        return Bytes({korvo::Ack}) + korvo::EncodePacket(76, pieces.takeFirst());
      return Bytes({korvo::Ack});
    };
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    // Here the last byte, 8, is the sum 1 + 6 + 1 of the address and the datagram bytes before it.
    QCOMPARE(adapter->packets[0], (TPacket{59, Bytes({1, 6, 1, 0, 0, 0, 0, 0, 8})}));
    QCOMPARE(adapter->Codes().mid(1), QList<uint8_t>({60, 60, 60}));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->KAPLReply), 9), Bytes({2, 1, 100, 6, 0, 0, 0, 5, 0x70}));
    QCOMPARE(engine->USB_RS485Count, uint8_t(9));
  }

  void rs485RefusedIsNotFetched() {
    Use(ctKorvoRS485);
    QVERIFY(engine->OpenInterface());
    adapter->packets.clear();
    // A 15 answering packet 59 means no fetch packet 60 is sent.
    adapter->respond = [](const TPacket &) { return Bytes({korvo::Nak}); };
    QVERIFY(!engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(adapter->Codes(), QList<uint8_t>{59});
  }

  // Every fetch is answered with a full reply. The single fetch-and-reply round has to complete
  // before SendKAPLAsync returns.
  void rs485AsyncPollsUntilReply() {
    Use(ctKorvoRS485);
    QVERIFY(engine->OpenInterface());
    adapter->respond = [](const TPacket &p) {
      if (p.code == korvo::PkRS485Fetch) return Bytes({korvo::Ack}) + korvo::EncodePacket(76, Bytes({2, 1, 100, 6, 0, 0, 0, 1, 0}));
      return Bytes({korvo::Ack});
    };
    int calls = 0;
    const uint8_t data[8] = {6, 1, 0, 0, 0, 0, 0, 0};
    engine->SendKAPLAsync(1, data, [&] { ++calls; });
    // SendKAPLAsync returns only when the reply is in (or its time-out passed).
    QCOMPARE(calls, 1);
    QVERIFY(engine->ReplyReady);
  }

  void directUsb() {
    Use(ctUSBDirect);
    QVERIFY(engine->OpenInterface());
    adapter->respond = [](const TPacket &p) {
      return p.code == korvo::PkUSBDatagram ? Bytes({korvo::Ack}) + korvo::EncodePacket(225, Bytes({1, 100, 6, 0, 0, 0, 4, 0x33}))
                                            : Bytes({korvo::Ack});
    };
    // Presetting byte 0 shows that direct USB writes only KAPLReply[1..8] and leaves byte 0
    // untouched.
    engine->KAPLReply[0] = 0x55;
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    // Packet 224 carries the eight datagram bytes only, with no address and no checksum byte.
    QCOMPARE(adapter->packets, (QList<TPacket>{{224, Bytes({6, 1, 0, 0, 0, 0, 0, 0})}}));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->KAPLReply), 9), Bytes({0x55, 1, 100, 6, 0, 0, 0, 4, 0x33}));
  }

  // A damaged packet is refused with 15 and completes nothing; the repeated one is taken.
  void damagedPacketRefused() {
    Use(ctUSBDirect);
    QVERIFY(engine->OpenInterface());
    QByteArray bad = korvo::EncodePacket(225, Bytes({1, 100, 6, 0, 0, 0, 4, 0}));
    bad[bad.size() - 2] = char(0xF0 | ((bad[bad.size() - 2] + 1) & 0x0F));
    const QByteArray good = korvo::EncodePacket(225, Bytes({1, 100, 6, 0, 0, 0, 5, 0}));
    // The bad packet comes 10 ms after the 06, and the good one 10 ms later still. The timers
    // capture the locals by reference, which works because they fire while SendKAPLAndWait is
    // still running. Direct USB exchanges no packets on opening, so hostAcks holds only the
    // answers to these two.
    adapter->respond = [&](const TPacket &p) {
      if (p.code != korvo::PkUSBDatagram) return Bytes({korvo::Ack});
      QTimer::singleShot(10, [&] {
        adapter->Deliver(bad);
        QTimer::singleShot(10, [&] { adapter->Deliver(good); });
      });
      return Bytes({korvo::Ack});
    };
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(engine->KAPLReplyValue, 5);
    QCOMPARE(adapter->hostAcks, Bytes({korvo::Nak, korvo::Ack}));
  }

  // A packet split over three reads is assembled across the notifications.
  void packetOverThreeReads() {
    Use(ctUSBDirect);
    QVERIFY(engine->OpenInterface());
    const QByteArray reply = korvo::EncodePacket(225, Bytes({1, 100, 6, 0, 0, 0, 6, 0}));
    adapter->respond = [&](const TPacket &p) {
      // These three pieces (3 bytes, 5 bytes, the rest) are queued before the 06 that respond
      // returns. Each piece arrives with its own DataReady, and the reply reaches the host ahead
      // of its acknowledge.
      if (p.code == korvo::PkUSBDatagram) {
        adapter->Deliver(reply.left(3));
        adapter->Deliver(reply.mid(3, 5));
        adapter->Deliver(reply.mid(8));
      }
      return Bytes({korvo::Ack});
    };
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(engine->KAPLReplyValue, 6);
  }

  // ---- Boot command mode ----

  void canBootMode_data() {
    QTest::addColumn<bool>("fast");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("id");
    // In packet 82 the boot rate code is 0x86 by default and 0x80 | 7 when fast. The identifier is
    // 07 FE (2046) by default. In fast mode it is the low 16 bits of USB_CANSendID (0x51234 gives
    // 12 34).
    QTest::newRow("250 kbit/s, 2046") << false << 0x86 << Bytes({0x07, 0xFE});
    QTest::newRow("fast") << true << (0x80 | 7) << Bytes({0x12, 0x34});
  }
  void canBootMode() {
    QFETCH(bool, fast);
    QFETCH(int, code);
    QFETCH(QByteArray, id);
    Use(ctKorvoCAN);
    settings.USB_CANBaud = 6;
    settings.USB_CANSendID = 0x51234;
    QVERIFY(engine->OpenInterface());
    adapter->packets.clear();
    // Must be set before the boot command, because the boot command's packets depend on it.
    engine->SetFastCANBoot(fast);
    adapter->respond = [](const TPacket &p) {
      // The reply frame uses identifier bytes 0, 0, 0, 7 and data FF 'O' 'K' 13. The expected
      // BootCmdReply holds only "OK\r".
      return p.code == korvo::PkCANSend ? Bytes({korvo::Ack}) + korvo::EncodePacket(68, Bytes({0, 0, 0, 0, 0, 0, 0, 7, 0xFF, 'O', 'K', 13}))
                                        : Bytes({korvo::Ack});
    };
    const uint8_t v[1] = {'V'};
    QVERIFY(engine->SendBootCmdAndWait(v, 1));
    // BootCmdReply is read up to its first zero byte, so this also checks that a zero follows the
    // carriage return.
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->BootCmdReply)), QByteArray("OK\r"));
    // Boot sets the rate, sends the acceptance data again, then sends packet 51 with two zeros,
    // the identifier bytes and the command.
    QCOMPARE(adapter->packets, (QList<TPacket>{{82, Bytes({code})}, {53, Acceptance}, {51, Bytes({0, 0}) + id + "V"}}));
    // The next datagram returns to the configured rate and clears the fast flag.
    adapter->packets.clear();
    adapter->respond = [](const TPacket &p) {
      return p.code == korvo::PkCANSend ? Bytes({korvo::Ack}) + korvo::EncodePacket(68, Bytes({0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 100, 6, 0, 0, 0, 0, 0}))
                                        : Bytes({korvo::Ack});
    };
    QVERIFY(engine->SendKAPLAndWait(0x51234, 6, 1, 0, 0));
    QCOMPARE(adapter->Codes(), (QList<uint8_t>{82, 53, 51}));
    // With USB_CANBaud 6, the datagram rate code is 0x87, distinct from the boot code.
    QCOMPARE(adapter->packets[0].data, Bytes({0x87}));
    QVERIFY(!engine->FastCANBoot());
  }

  void rs485BootMode() {
    Use(ctKorvoRS485);
    settings.USB_RS485Baud = 2;
    QVERIFY(engine->OpenInterface());
    adapter->packets.clear();
    // The reply is built over two fetches and ends at the carriage return. The trailing 'x' is
    // discarded.
    QList<QByteArray> pieces = {Bytes({'O'}), Bytes({'K', 13, 'x'})};
    adapter->respond = [&pieces](const TPacket &p) {
      if (p.code == korvo::PkRS485Fetch && !pieces.isEmpty())
        return Bytes({korvo::Ack}) + korvo::EncodePacket(76, pieces.takeFirst());
      return Bytes({korvo::Ack});
    };
    const uint8_t v[1] = {'V'};
    QVERIFY(engine->SendBootCmdAndWait(v, 1));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->BootCmdReply)), QByteArray("OK\r"));
    // Packet 85 with 1 switches the bus for booting, and packet 59 carries the raw command. Only
    // the first two packets are compared, since the fetches that follow are not.
    QCOMPARE(adapter->packets.mid(0, 2), (QList<TPacket>{{85, Bytes({1})}, {59, "V"}}));
    adapter->packets.clear();
    adapter->respond = nullptr;
    // Leaving boot mode sends packet 85 with the configured USB_RS485Baud, which is 2 here.
    engine->SetBootCommandMode(false);
    QCOMPARE(adapter->packets, (QList<TPacket>{{85, Bytes({2})}}));
  }

  void iicBootPollsRead() {
    Use(ctKorvoIIC);
    QVERIFY(engine->OpenInterface());
    adapter->packets.clear();
    int reads = 0;
    // The first read gets only 06. The reply comes with the second, so the host must poll again.
    adapter->respond = [&reads](const TPacket &p) {
      if (p.code == korvo::PkIICRead && ++reads == 2) return korvo::EncodePacket(66, Bytes({'O', 'K', 13, 0, 0, 0, 0, 0, 0}));
      return Bytes({korvo::Ack});
    };
    const uint8_t v[1] = {'V'};
    QVERIFY(engine->SendBootCmdAndWait(v, 1));
    // The boot write packet 49 carries FE and the command. The read packet 50 carries FF and 9.
    QCOMPARE(adapter->packets[0], (TPacket{49, Bytes({0xFE, 'V'})}));
    QCOMPARE(adapter->packets[1], (TPacket{50, Bytes({0xFF, 9})}));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->BootCmdReply)), QByteArray("OK\r"));
  }

  void directUsbBootIsRaw() {
    Use(ctUSBDirect);
    QVERIFY(engine->OpenInterface());
    // With respond cleared, the adapter answers only the packets it decodes. The raw command bytes
    // form none, so the reply comes only from the two timers.
    adapter->respond = nullptr;
    const uint8_t v[2] = {'V', 3};
    QTimer::singleShot(0, [this] { adapter->Deliver("OK"); });
    QTimer::singleShot(20, [this] { adapter->Deliver("\r"); });
    // Only the bytes written after this point belong to the boot command.
    const int before = int(adapter->rawWrites.size());
    QVERIFY(engine->SendBootCmdAndWait(v, 2));
    // The command goes out unframed, as its two bytes only. The reply is assembled from "OK" and
    // "\r", which arrive 20 ms apart.
    QCOMPARE(adapter->rawWrites.mid(before), Bytes({'V', 3}));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->BootCmdReply)), QByteArray("OK\r"));
  }

  // ---- The byte-stream stand-in layer on a real pty ----

  // An adapter on the master side of a pty; the layer opens the slave path named as
  // the serial number ("KORVO /dev/pts/N").  RS-485 opening, a datagram and its reply.
  void streamLayerOverPty() {
    TPtyModule pty;
    QVERIFY(pty.Ok());
    engine->SetFtdiLayer(std::make_unique<TStreamFtdiLayer>());
    TKORVOReceiver rx;
    QList<TPacket> got;
    QByteArray hostAcks;
    // Reads the master side whenever the host's bytes arrive, and answers the way StandardAdapter
    // and the RS-485 fetch do.
    QSocketNotifier notifier(pty.Fd(), QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, this, [&] {
      for (char c : pty.ReadAvailable()) {
        const auto ev = rx.Feed(uint8_t(c));
        if (ev == TKORVOReceiver::evAcknowledge) hostAcks += c;
        if (ev != TKORVOReceiver::evPacketGood) continue;
        got.append({rx.Code(), rx.DataBytes()});
        QByteArray answer = Bytes({korvo::Ack});
        if (rx.Code() == korvo::PkVersionRequest) answer += Version("2.5");
        if (rx.Code() == korvo::PkRS485Fetch) answer += korvo::EncodePacket(76, Bytes({2, 1, 100, 6, 0, 0, 0, 42, 0}));
        pty.Write(answer);
      }
    });
    settings.ConnectionType = ctKorvoRS485;
    settings.USB_RS485Device = "KORVO " + pty.SlavePath();
    QVERIFY(engine->OpenInterface());
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(engine->KAPLReplyValue, 42);
    // Opening sends the version request and packet 85 with 1. The datagram then goes out in packet
    // 59, followed by fetch packets 60.
    QCOMPARE(got.mid(0, 3), (QList<TPacket>{{0xFF, Bytes({0})}, {85, Bytes({1})}, {59, Bytes({1, 6, 1, 0, 0, 0, 0, 0, 8})}}));
    QCOMPARE(got.last().code, uint8_t(60));
    // The host's acknowledges are written after it processes each packet and reach the notifier
    // later, so the check waits for them.
    QTRY_COMPARE(hostAcks, Bytes({korvo::Ack, korvo::Ack})); // version packet and the 76
    engine->CloseInterface();
    // A path that does not exist opens nothing.
    settings.USB_RS485Device = "KORVO /dev/does-not-exist-kapl";
    QVERIFY(!engine->OpenInterface());
  }
};

// A core application without a GUI is enough, since the tests need only timers, socket notifiers
// and the event loop.
QTEST_GUILESS_MAIN(TestKorvo)
#include "test_korvo.moc"
