// The three CAN card kinds (Zindel card, ESD, Kvaser) through the request engine, on
// fake channels: the frames each kind sends, the bit rates it opens and switches to,
// the ESD receive filter, reply completion, the Zindel card's poll, boot command mode
// in and out, open failures and their messages, and the channel mapping.

#include <QCanBus>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

#include "comm/canbusmodule.h"
#include "comm/cantransports.h"
#include "comm/ftdilayer.h"
#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "scripteddialogs.h"

namespace {

// Length comes from the list size, so Frame(2, false, {}) is a zero-length frame; each int is cut
// to one byte.
TCanFrame Frame(uint32_t id, bool ext, QList<int> data) {
  TCanFrame f;
  f.Id = id;
  f.Extended = ext;
  f.Length = uint8_t(data.size());
  for (int i = 0; i < data.size(); ++i) f.Data[i] = uint8_t(data[i]);
  return f;
}

// Only the first Length bytes are taken, so comparisons against Bytes(...) ignore whatever lies
// beyond them in Data.
QByteArray Data(const TCanFrame &f) {
  return QByteArray(reinterpret_cast<const char *>(f.Data), f.Length);
}

// Runs the completions the transports posted for frames already received.
void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

// Values above 127, such as 0xFF, wrap into the signed char and come back out as the same byte.
QByteArray Bytes(QList<int> v) {
  QByteArray b;
  for (int x : v) b.append(char(x));
  return b;
}

// One engine with the CAN kinds on fake channels.  The responder, when set, answers
// every frame written with the frame it returns (queued, as a bus would deliver it).
struct TCanRig {
  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  TFakeCanLayer layer;
  TRequestEngine engine{settings, dialogs};
  // Empty by default. Writes then go unanswered, and synchronous requests run into the short
  // timeout.
  std::function<std::optional<TCanFrame>(const TCanFrame &)> responder;

  // OpenInterface reads the kind-specific settings, so tests may still change them after
  // construction, as long as they do it before opening.
  explicit TCanRig(uint8_t type) {
    settings.ConnectionType = type;
    // 60 ms keeps the rows that expect no answer quick. Rows that expect one raise the limit to
    // 5000 ms.
    engine.Timeouts().DatagramMs = 60;
    engine.Timeouts().BootCommandMs = 60;
    RegisterCanTransports(engine, layer);
    // Set after registration, so it sees every write on every channel the transports create. The
    // answer is chosen at write time from the frame just sent.
    layer.OnWrite = [this](const TCanFrame &sent) {
      if (!responder) return;
      const std::optional<TCanFrame> answer = responder(sent);
      if (!answer) return;
      // A QPointer is used because the channel can be destroyed before the zero timer fires. In
      // that case the answer is dropped.
      QPointer<TFakeCanChannel> c = layer.Last();
      // The zero-delay single shot delivers the answer from the event loop after the write
      // returns. The engine's wait therefore receives it, as it would on a bus.
      QTimer::singleShot(0, [c, a = *answer] {
        if (c) c->Inject(a);
      });
    };
  }
  // The most recently created channel. After a close and reopen, this is the new one, not the one
  // created by OpenInterface.
  TFakeCanChannel *Channel() const { return layer.Last(); }
  // Every frame written on every channel made so far.
  QList<TCanFrame> AllSent() const {
    // Channels that are already gone are skipped. bootRateRefused uses this to prove nothing was
    // written on any channel.
    QList<TCanFrame> all;
    for (const auto &c : layer.Channels)
      if (c) all += c->Sent;
    return all;
  }
  // Null when the transport registered for the current kind is not a T. The tests only ask for the
  // matching type.
  template <typename T> T *Transport() { return dynamic_cast<T *>(engine.TransportFor(settings.ConnectionType)); }
};

// A module's ordinary answer: 7 bytes, reply address 2, status 100, the command echoed.
std::optional<TCanFrame> Answer7(const TCanFrame &req) {
  // The request's identifier and format are ignored. The answer always uses standard identifier 2,
  // and the command byte req.Data[0] is echoed as the third byte.
  return Frame(2, false, {2, 100, req.Data[0], 0, 0, 0, 10});
}

} // namespace

class TestCanTransports : public QObject {
  Q_OBJECT
private slots:
  void datagramFrame_data();
  void datagramFrame();
  void bitRates_data();
  void bitRates();
  void invalidBitRateIndexFailsOpen_data();
  void invalidBitRateIndexFailsOpen();
  void openSequenceAndClose_data();
  void openSequenceAndClose();
  void openFailureMessage_data();
  void openFailureMessage();
  void esdReceiveFilter_data();
  void esdReceiveFilter();
  void replyCompletion_data();
  void replyCompletion();
  void zindelTakesOneFramePerTick();
  void bootModeSwitching_data();
  void bootModeSwitching();
  void esdFilterInAndOutOfBootMode();
  void bootRateRefused_data();
  void bootRateRefused();
  void bootCommandLongerThanAFrame();
  void receivedFrameWithAnyLength();
  void mapping_data();
  void mapping();
  void mappingFromSettingsFile();
  void availability();
};

// ---------------------------------------------------------------------------------

void TestCanTransports::datagramFrame_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<bool>("extSetting");
  QTest::addColumn<bool>("canopen");
  QTest::addColumn<bool>("async");
  QTest::addColumn<uint>("addr");
  QTest::addColumn<bool>("sent");
  QTest::addColumn<uint>("id");
  QTest::addColumn<bool>("extended");

  // Columns: kind, ExtID setting, Zindel_CANopen, async, address; then whether a frame goes out,
  // and its identifier and format.
  QTest::newRow("zindel standard") << 1 << false << false << false << 1u << true << 1u << false;
  QTest::newRow("zindel extended") << 1 << true << false << false << 0x1234567u << true << 0x1234567u << true;
  // Asynchronous requests ignore the extended setting on Zindel and ESD and go out standard.
  // Kvaser keeps the setting.
  QTest::newRow("zindel async is standard") << 1 << true << false << true << 0x123u << true << 0x123u << false;
  // With CANopen on, a synchronous Zindel datagram writes nothing, while the asynchronous path in
  // the next row still sends.
  QTest::newRow("zindel CANopen sends nothing") << 1 << false << true << false << 1u << false << 0u << false;
  QTest::newRow("zindel CANopen async sends") << 1 << false << true << true << 5u << true << 5u << false;
  QTest::newRow("esd standard") << 6 << false << false << false << 1u << true << 1u << false;
  QTest::newRow("esd 29-bit flag") << 6 << true << false << false << 0x1234567u << true << 0x1234567u << true;
  QTest::newRow("esd async never 29-bit") << 6 << true << false << true << 0x123u << true << 0x123u << false;
  QTest::newRow("kvaser standard") << 7 << false << false << false << 1u << true << 1u << false;
  QTest::newRow("kvaser extended") << 7 << true << false << false << 0x1234567u << true << 0x1234567u << true;
  QTest::newRow("kvaser async keeps extended") << 7 << true << false << true << 0x123u << true << 0x123u << true;
}

void TestCanTransports::datagramFrame() {
  QFETCH(int, type);
  QFETCH(bool, extSetting);
  QFETCH(bool, canopen);
  QFETCH(bool, async);
  QFETCH(uint, addr);
  QFETCH(bool, sent);
  QFETCH(uint, id);
  QFETCH(bool, extended);

  TCanRig rig{uint8_t(type)};
  rig.settings.ZindelExtID = rig.settings.ESD_CANExtID = rig.settings.Kvaser_CANExtID = extSetting;
  rig.settings.Zindel_CANopen = canopen;
  QVERIFY(rig.engine.OpenInterface());

  // The eighth byte travels as the caller gave it: no checksum on CAN.
  const uint8_t data[8] = {6, 1, 0, 0x12, 0x34, 0x56, 0x78, 0x5A};
  if (async) {
    // The completion does nothing; only the frame written is checked.
    rig.engine.SendKAPLAsync(uint16_t(addr), data, [] {});
  } else {
    // No responder is set, so the wait times out after the rig's 60 ms and returns false.
    QVERIFY(!rig.engine.SendKAPLAndWait(addr, data)); // nobody answers
  }
  const QList<TCanFrame> frames = rig.Channel()->Sent;
  QCOMPARE(frames.size(), sent ? 1 : 0);
  // The CANopen synchronous row wrote nothing, so there is no frame to inspect.
  if (!sent) return;
  QCOMPARE(frames[0].Id, id);
  QCOMPARE(frames[0].Extended, extended);
  // Always a full 8-byte frame, whatever identifier format is used.
  QCOMPARE(int(frames[0].Length), 8);
  QCOMPARE(Data(frames[0]), Bytes({6, 1, 0, 0x12, 0x34, 0x56, 0x78, 0x5A}));
}

// ---------------------------------------------------------------------------------

void TestCanTransports::bitRates_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("index");
  QTest::addColumn<int>("bitrate");  // what the channel opens at
  QTest::addColumn<int>("esdCode");  // ESD library code, -1 for the others

  // The nine entries map settings indexes 0..8 to kbit/s. esd holds the ESD library code for the
  // same index, as given.
  const int kbit[] = {10, 20, 50, 100, 125, 250, 500, 800, 1000};
  const int esd[] = {13, 11, 9, 7, 6, 4, 2, 1, 0};
  for (int i = 0; i < 9; ++i) {
    // For example, index 4 gives 125 * 1000 = 125000 bit/s for each kind.
    QTest::addRow("zindel %d", i) << 1 << i << kbit[i] * 1000 << -1;
    QTest::addRow("esd %d", i) << 6 << i << kbit[i] * 1000 << esd[i];
    QTest::addRow("kvaser %d", i) << 7 << i << kbit[i] * 1000 << -1;
  }
}

void TestCanTransports::bitRates() {
  QFETCH(int, type);
  QFETCH(int, index);
  QFETCH(int, bitrate);
  QFETCH(int, esdCode);

  TCanRig rig{uint8_t(type)};
  rig.settings.ZindelBaud = rig.settings.ESD_CANBaud = rig.settings.Kvaser_CANBaud = uint8_t(index);
  QVERIFY(rig.engine.OpenInterface());
  // The channel's first log entry is its open call with the rate in bit/s, e.g. "open 125000" for
  // index 4.
  QCOMPARE(rig.Channel()->Log.first(), QStringLiteral("open %1").arg(bitrate));
  QCOMPARE(rig.Channel()->Bitrate(), bitrate);
  // The Zindel card setup stores kbit/s, so 125000 bit/s becomes 125000 / 1000 = 125.
  if (type == 1) QCOMPARE(rig.Transport<TZindelTransport>()->CardSetup().Kbit, bitrate / 1000);
  if (type == 6) {
    // ESD round trip: index to library code, the code stored on the component, then the code back
    // to bit/s.
    QCOMPARE(EsdBitrateCode(unsigned(index)), esdCode);
    QCOMPARE(rig.Transport<TEsdTransport>()->Component().Bitrate, esdCode);
    QCOMPARE(EsdCodeBitrate(esdCode), bitrate);
  }
  if (type == 7) QCOMPARE(KvaserBitrate(unsigned(index)), bitrate);
}

void TestCanTransports::invalidBitRateIndexFailsOpen_data() {
  QTest::addColumn<int>("type");
  QTest::newRow("zindel") << 1;
  QTest::newRow("esd") << 6;
  QTest::newRow("kvaser") << 7;
}

// An index outside the table (hand-edited KAPL.INI) has no rate: the interface does
// not open rather than run the bus at a made-up rate.
void TestCanTransports::invalidBitRateIndexFailsOpen() {
  QFETCH(int, type);
  TCanRig rig{uint8_t(type)};
  // Index 9 is one past the last entry (0..8) of the rate table in bitRates_data.
  rig.settings.ZindelBaud = rig.settings.ESD_CANBaud = rig.settings.Kvaser_CANBaud = 9;
  QVERIFY(!rig.engine.OpenInterface());
  // Whatever channels were created before the failure, none may be left open.
  for (const auto &c : rig.layer.Channels)
    if (c) QVERIFY(!c->IsOpen());
}

// ---------------------------------------------------------------------------------

void TestCanTransports::openSequenceAndClose_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("request");   // kind:number asked of the layer
  QTest::addColumn<QStringList>("log");   // channel operations after opening

  // Zindel card 2 with termination on, at index 4 = 125 kbit/s. Only Zindel logs a termination
  // step after the open.
  QTest::newRow("zindel card 2, 125k, termination")
      << 1 << "1:2" << QStringList{"open 125000", "termination 1"};
  QTest::newRow("esd net 3, 125k") << 6 << "6:3" << QStringList{"open 125000"};
  QTest::newRow("kvaser channel 1, 125k") << 7 << "7:1" << QStringList{"open 125000"};
}

void TestCanTransports::openSequenceAndClose() {
  QFETCH(int, type);
  QFETCH(QString, request);
  QFETCH(QStringList, log);

  TCanRig rig{uint8_t(type)};
  TGlobalSettings &s = rig.settings;
  s.ZindelDevice = 2;
  s.ZindelTerm = true;
  s.ZindelExtID = true;
  s.ESD_CANNet = 3;
  s.Kvaser_CANChannel = 1;
  // Every kind's number is set, but only the one for the row's kind appears in Requests, e.g.
  // "6:3" for ESD net 3.
  s.ZindelBaud = s.ESD_CANBaud = s.Kvaser_CANBaud = 4;
  QVERIFY(rig.engine.OpenInterface());
  QCOMPARE(rig.layer.Requests, QStringList{request});
  QCOMPARE(rig.Channel()->Log, log);
  if (type == 1) {
    const auto &setup = rig.Transport<TZindelTransport>()->CardSetup();
    // With ExtendedIds on, both card filters hold 0x1FFFFFFF, i.e. all 29 identifier bits set.
    QCOMPARE(setup.Filter1, 0x1FFFFFFFu);
    QCOMPARE(setup.Filter2, 0x1FFFFFFFu);
    QCOMPARE(setup.ExtendedIds, true);
  }
  // Closing must log "close" as the channel's last step and, for Zindel, also stop the poll timer.
  rig.engine.CloseInterface();
  QVERIFY(!rig.Channel()->IsOpen());
  QCOMPARE(rig.Channel()->Log.last(), QStringLiteral("close"));
  if (type == 1) QVERIFY(!rig.Transport<TZindelTransport>()->PollTimerActive());
}

void TestCanTransports::openFailureMessage_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<bool>("kindMissing"); // the kind is not available at all
  QTest::addColumn<QString>("message");

  // Lines are separated by \r. The number in each text is the device, net or channel set in the
  // test body.
  const QString zindel = "The Zindel card #3 can not be opened.\r"
                         "This may be caused by one of the following reasons:\r"
                         "  *The card is in use by another application.\r"
                         "  *You do not have sufficient rights to access this card.\r"
                         "  *The card or its driver is not installed.";
  const QString esd = "The ESD CAN device #2 can not be opened.\r"
                      "This may be caused by one of the following reasons:\r"
                      "  *The device is in use by another application.\r"
                      "  *You do not have sufficient rights to access this device.\r"
                      "  *The device or its Windows driver is not installed.";
  const QString kvaser = "The Kvaser CAN device #1 can not be opened.\r"
                         "This may be caused by one of the following reasons:\r"
                         "  *The device is in use by another application.\r"
                         "  *You do not have sufficient rights to access this device.\r"
                         "  *The device or its Windows driver is not installed.\r"
                         "  *USB: first connect the Kvaser interface, then start the KAPL-IDE.";
  // Both ways of failing give the same text: the layer refusing the open, or the kind not being
  // available at all.
  QTest::newRow("zindel refused") << 1 << false << zindel;
  QTest::newRow("zindel missing") << 1 << true << zindel;
  QTest::newRow("esd refused") << 6 << false << esd;
  QTest::newRow("esd missing") << 6 << true << esd;
  QTest::newRow("kvaser refused") << 7 << false << kvaser;
  QTest::newRow("kvaser missing") << 7 << true << kvaser;
}

void TestCanTransports::openFailureMessage() {
  QFETCH(int, type);
  QFETCH(bool, kindMissing);
  QFETCH(QString, message);

  TCanRig rig{uint8_t(type)};
  rig.settings.ZindelDevice = 3;
  rig.settings.ESD_CANNet = 2;
  rig.settings.Kvaser_CANChannel = 1;
  // Missing makes the kind unavailable. FailOpen lets the kind exist but refuses to open the
  // channel.
  if (kindMissing) rig.layer.Missing << uint8_t(type);
  else rig.layer.FailOpen = true;
  QVERIFY(!rig.engine.OpenInterface());
  // The transport already holds the text before any dialog is shown.
  QCOMPARE(rig.engine.TransportFor(uint8_t(type))->OpenErrorText(), message);
  // ErrorInterface must show exactly this text as an error; VerifyAllAnswered fails if it did not.
  rig.dialogs.ExpectError(message);
  rig.engine.ErrorInterface();
  rig.dialogs.VerifyAllAnswered();
  // Requests on a kind that did not open go nowhere and time out.
  QVERIFY(!rig.engine.SendKAPLAndWait(1, 6, 1, 0, 0));
}

// ---------------------------------------------------------------------------------

void TestCanTransports::esdReceiveFilter_data() {
  QTest::addColumn<bool>("ext");
  QTest::addColumn<uint>("sendId");
  QTest::addColumn<uint>("frameId");
  QTest::addColumn<bool>("frameExt");
  QTest::addColumn<bool>("received");

  // Columns: ExtID setting, host send identifier, then the incoming frame's identifier and format,
  // and whether it reaches the engine.
  QTest::newRow("own send id 1 never") << false << 1u << 1u << false << false;
  QTest::newRow("reply id 2") << false << 1u << 2u << false << true;
  QTest::newRow("id 0") << false << 1u << 0u << false << true;
  QTest::newRow("id 2047") << false << 1u << 2047u << false << true;
  QTest::newRow("own send id 5") << false << 5u << 5u << false << false;
  // In 11-bit mode a 29-bit frame is dropped. In 29-bit mode 11-bit frames are dropped, and the
  // host's own identifier is no longer filtered.
  QTest::newRow("29-bit in 11-bit mode") << false << 1u << 2u << true << false;
  QTest::newRow("29-bit mode takes 29-bit") << true << 1u << 0x1ABCDEFu << true << true;
  QTest::newRow("29-bit mode takes own id") << true << 1u << 1u << true << true;
  QTest::newRow("29-bit mode drops 11-bit") << true << 1u << 2u << false << false;
}

void TestCanTransports::esdReceiveFilter() {
  QFETCH(bool, ext);
  QFETCH(uint, sendId);
  QFETCH(uint, frameId);
  QFETCH(bool, frameExt);
  QFETCH(bool, received);

  TCanRig rig(ctESDCAN);
  rig.settings.ESD_CANExtID = ext;
  rig.settings.ESD_CANSendID = sendId;
  QVERIFY(rig.engine.OpenInterface());
  int calls = 0;
  const uint8_t data[8] = {6, 1, 0, 0, 0, 0, 0, 0};
  // An asynchronous request is left outstanding so a received frame has something to complete;
  // calls records whether it did.
  rig.engine.SendKAPLAsync(uint16_t(sendId), data, [&] { ++calls; });
  // Injected straight onto the channel, bypassing the responder, as a plain 7-byte answer.
  rig.Channel()->Inject(Frame(frameId, frameExt, {2, 100, 6, 0, 0, 0, 1}));
  // Runs the posted completions so ReplyReady and the callback are visible before the checks.
  Settle();
  QCOMPARE(rig.engine.ReplyReady, received);
  QCOMPARE(calls, received ? 1 : 0);
  if (received) QCOMPARE(rig.engine.ReceivedCAN_ID, frameId);
}

// ---------------------------------------------------------------------------------

void TestCanTransports::replyCompletion_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<uint>("id");
  QTest::addColumn<QByteArray>("frame");
  QTest::addColumn<bool>("complete");
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<int>("value");

  for (int type : {1, 6, 7}) {
    const char *name = type == 1 ? "zindel" : type == 6 ? "esd" : "kvaser";
    // For 7 bytes, KAPLReply is the identifier byte 2 followed by the frame, plus a ninth byte
    // 0x78 = 2 + 2 + 0x64 + 6 + 0x0A, the sum of the eight bytes before it.
    QTest::addRow("%s 7 bytes gets checksum", name)
        << type << 2u << Bytes({2, 0x64, 6, 0, 0, 0, 0x0A}) << true
        << Bytes({2, 2, 0x64, 6, 0, 0, 0, 0x0A, 0x78}) << 10;
    // For 8 bytes, the eighth byte 0x33 is kept. The value comes from frame bytes 3..6: FF FF FF
    // FE read as a signed 32-bit number is -2; in the 7-byte row, 00 00 00 0A gives 10.
    QTest::addRow("%s 8 bytes keeps its eighth", name)
        << type << 2u << Bytes({2, 0x64, 6, 0xFF, 0xFF, 0xFF, 0xFE, 0x33}) << true
        << Bytes({2, 2, 0x64, 6, 0xFF, 0xFF, 0xFF, 0xFE, 0x33}) << -2;
    // A 7-byte frame with status 129 or 130 does not complete the request, which then runs into
    // the 60 ms timeout.
    QTest::addRow("%s 7 bytes status 129 waits", name)
        << type << 2u << Bytes({2, 129, 6, 0, 0, 0, 0}) << false << QByteArray() << 0;
    QTest::addRow("%s 7 bytes status 130 waits", name)
        << type << 2u << Bytes({2, 130, 6, 0, 0, 0, 0}) << false << QByteArray() << 0;
    // The same status in an 8-byte frame does complete it. With identifier 0x102, KAPLReply[0] is
    // expected to be 2.
    QTest::addRow("%s 8 bytes status 129 is a reply", name)
        << type << 0x102u << Bytes({2, 129, 6, 0, 0, 0, 0, 0}) << true
        << Bytes({2, 2, 129, 6, 0, 0, 0, 0, 0}) << 0;
  }
}

void TestCanTransports::replyCompletion() {
  QFETCH(int, type);
  QFETCH(uint, id);
  QFETCH(QByteArray, frame);
  QFETCH(bool, complete);
  QFETCH(QByteArray, reply);
  QFETCH(int, value);

  TCanRig rig{uint8_t(type)};
  // Every write is answered with the row's bytes on the row's identifier, in standard format.
  rig.responder = [&](const TCanFrame &) {
    TCanFrame f;
    f.Id = id;
    f.Length = uint8_t(frame.size());
    memcpy(f.Data, frame.constData(), size_t(frame.size()));
    return std::optional<TCanFrame>(f);
  };
  QVERIFY(rig.engine.OpenInterface());
  // Set after opening: a long limit for rows that complete, the short one where a timeout is the
  // expected result.
  rig.engine.Timeouts().DatagramMs = complete ? 5000 : 60;
  QCOMPARE(rig.engine.SendKAPLAndWait(1, 6, 1, 0, 0), complete);
  if (!complete) return;
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(rig.engine.KAPLReply), 9), reply);
  QCOMPARE(rig.engine.KAPLReplyValue, value);
  QCOMPARE(rig.engine.ReceivedCAN_ID, id);
  // The raw frame bytes are also kept in ReceivedCAN_Msg, apart from KAPLReply.
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(rig.engine.ReceivedCAN_Msg), frame.size()), frame);
}

// Two frames waiting on the card: a receive step takes one and posts its completion;
// the second waits for the next step.  Once the card is empty the poll stops.
void TestCanTransports::zindelTakesOneFramePerTick() {
  TCanRig rig(ctZindelCAN);
  QVERIFY(rig.engine.OpenInterface());
  auto *zindel = rig.Transport<TZindelTransport>();
  // No request is outstanding, yet each received frame is expected to emit a completion.
  QSignalSpy completed(&rig.engine, &TRequestEngine::ReplyCompleted);
  // Idle right after opening; the poll starts only once frames arrive on the card.
  QVERIFY(!zindel->PollTimerActive());

  rig.Channel()->Inject(Frame(2, false, {2, 100, 6, 0, 0, 0, 1}));
  rig.Channel()->Inject(Frame(3, false, {3, 100, 6, 0, 0, 0, 2}));
  QVERIFY(zindel->PollTimerActive());
  QCOMPARE(completed.count(), 0);

  // Called directly rather than through the timer, so a single step's effect can be seen.
  zindel->ReceiveStep();
  QCOMPARE(rig.Channel()->FramesWaiting(), 1);
  QCOMPARE(completed.count(), 0); // completion is posted, not run inside the step
  // Delivers the MetaCall events queued for the transport object, which runs the posted
  // completion.
  QCoreApplication::sendPostedEvents(zindel, QEvent::MetaCall);
  QCOMPARE(completed.count(), 1);
  QCOMPARE(rig.engine.KAPLReplyValue, 1);

  // The second step takes the frame on identifier 3; its bytes 3..6 are 0 0 0 2, so KAPLReplyValue
  // becomes 2.
  zindel->ReceiveStep();
  QCoreApplication::sendPostedEvents(zindel, QEvent::MetaCall);
  QCOMPARE(completed.count(), 2);
  QCOMPARE(rig.engine.KAPLReplyValue, 2);

  // The 1 ms poll alone takes a frame that arrives, then goes idle.
  rig.Channel()->Inject(Frame(4, false, {4, 100, 6, 0, 0, 0, 3}));
  // QTRY runs the event loop, so the poll timer calls the receive step by itself.
  QTRY_COMPARE(completed.count(), 3);
  QCOMPARE(rig.engine.KAPLReplyValue, 3);
  QTRY_VERIFY(!zindel->PollTimerActive());
}

// ---------------------------------------------------------------------------------

void TestCanTransports::bootModeSwitching_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<bool>("fast");
  QTest::addColumn<int>("baudIndex");
  QTest::addColumn<int>("bootRate");    // bit/s while in boot command mode
  QTest::addColumn<uint>("bootId");     // identifier of boot commands on the bus
  QTest::addColumn<int>("normalRate");  // bit/s after the next datagram request

  // Without fast boot, boot mode uses 250 kbit/s and identifier 2046. With fast boot it keeps the
  // configured rate (index 6 = 500, index 8 = 1000 kbit/s) and the send identifier 0x55.
  QTest::newRow("zindel") << 1 << false << 6 << 250000 << 2046u << 500000;
  QTest::newRow("zindel fast") << 1 << true << 6 << 500000 << 0x55u << 500000;
  QTest::newRow("esd") << 6 << false << 8 << 250000 << 2046u << 1000000;
  QTest::newRow("esd fast") << 6 << true << 8 << 1000000 << 0x55u << 1000000;
  QTest::newRow("kvaser") << 7 << false << 3 << 250000 << 2046u << 100000;
  QTest::newRow("kvaser fast, index 6") << 7 << true << 6 << 500000 << 0x55u << 500000;
}

void TestCanTransports::bootModeSwitching() {
  QFETCH(int, type);
  QFETCH(bool, fast);
  QFETCH(int, baudIndex);
  QFETCH(int, bootRate);
  QFETCH(uint, bootId);
  QFETCH(int, normalRate);

  TCanRig rig{uint8_t(type)};
  TGlobalSettings &s = rig.settings;
  s.ZindelBaud = s.ESD_CANBaud = s.Kvaser_CANBaud = uint8_t(baudIndex);
  // Send identifier 0x55 in 29-bit format. Boot frames must still go out standard, and the
  // datagram after them must go out extended again.
  s.ZindelSendID = s.ESD_CANSendID = s.Kvaser_CANSendID = 0x55;
  s.ZindelExtID = s.ESD_CANExtID = s.Kvaser_CANExtID = true;
  // Datagrams are 8 bytes long; any other length is treated as a boot command and answered on
  // 0x7FF with 'O', 'K' and carriage return 13.
  rig.responder = [](const TCanFrame &req) -> std::optional<TCanFrame> {
    if (req.Length == 8) { // a module answers in the format it was asked in
      TCanFrame a = *Answer7(req);
      a.Extended = req.Extended;
      return a;
    }
    return Frame(0x7FF, false, {'O', 'K', 13}); // the boot loader's answer
  };
  rig.engine.Timeouts().DatagramMs = rig.engine.Timeouts().BootCommandMs = 5000;
  QVERIFY(rig.engine.OpenInterface());
  // Set after opening and before the boot command. Leaving boot command mode clears it again.
  rig.engine.SetFastCANBoot(fast);

  const uint8_t cmd[3] = {'V', 1, 2};
  QVERIFY(rig.engine.SendBootCmdAndWait(cmd, 3));
  QVERIFY(rig.engine.BootCommandMode());
  // Four bytes are compared: the three answer bytes and the 0 that ends the reply.
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(rig.engine.BootCmdReply), 4), Bytes({'O', 'K', 13, 0}));
  TFakeCanChannel *c = rig.Channel();
  QCOMPARE(c->Bitrate(), bootRate);
  // The last frame on the current channel, which is the reopened net for ESD.
  const TCanFrame boot = c->Sent.last();
  QCOMPARE(boot.Id, bootId);
  QCOMPARE(boot.Extended, false);
  QCOMPARE(Data(boot), Bytes({'V', 1, 2}));
  if (type == 1) {
    const auto &setup = rig.Transport<TZindelTransport>()->CardSetup();
    // In boot mode the Zindel filters are 255 and identifiers are 11-bit, whatever the 29-bit
    // setting says.
    QCOMPARE(setup.Filter1, 255u);
    QCOMPARE(setup.Filter2, 255u);
    QCOMPARE(setup.ExtendedIds, false);
    QCOMPARE(setup.Kbit, bootRate / 1000);
  }
  // Without fast boot, the expected code is the one for index 5, which is 250 kbit/s in the
  // bitRates table.
  if (type == 6) QCOMPARE(rig.Transport<TEsdTransport>()->Component().Bitrate, EsdBitrateCode(fast ? baudIndex : 5));

  // The next datagram request leaves boot command mode: normal rate, and FastCANBoot
  // is cleared.
  QVERIFY(rig.engine.SendKAPLAndWait(0x55, 6, 1, 0, 0));
  QVERIFY(!rig.engine.BootCommandMode());
  QVERIFY(!rig.engine.FastCANBoot());
  c = rig.Channel();
  QCOMPARE(c->Bitrate(), normalRate);
  QCOMPARE(c->Sent.last().Extended, true);
  QCOMPARE(c->Sent.last().Id, 0x55u);
  if (type == 1) {
    // After leaving boot mode, the card setup still shows the boot filter and 11-bit setting,
    // while the datagram itself went out extended.
    const auto &setup = rig.Transport<TZindelTransport>()->CardSetup();
    QCOMPARE(setup.Filter1, 255u);
    QCOMPARE(setup.ExtendedIds, false);
  }
  // Kvaser switches rate on the channel that is already open: one open, then one bitrate entry per
  // switch.
  if (type == 7) QCOMPARE(c->Log, (QStringList{QStringLiteral("open %1").arg(normalRate),
                                              QStringLiteral("bitrate %1").arg(bootRate),
                                              QStringLiteral("bitrate %1").arg(normalRate)}));
  if (type == 6) {
    // Close and re-open the net on each switch.
    QCOMPARE(rig.layer.Log, (QStringList{QStringLiteral("6:0 open %1").arg(normalRate), "6:0 close",
                                         QStringLiteral("6:0 open %1").arg(bootRate), "6:0 close",
                                         QStringLiteral("6:0 open %1").arg(normalRate)}));
  }
}

void TestCanTransports::bootRateRefused_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("channel");
  // Channel names are "fake:" plus kind:number. channel.mid(5) strips that prefix for the ip link
  // hint, e.g. "fake:6:0" gives "6:0".
  QTest::newRow("zindel") << 1 << "fake:1:1";
  QTest::newRow("esd") << 6 << "fake:6:0";
  QTest::newRow("kvaser") << 7 << "fake:7:0";
}

// A bus that keeps its bit rate (a SocketCAN interface the workbench may not
// configure): no boot command goes out at the old rate, the engine tells why, and a
// boot command at the configured rate (FastCANBoot) goes out as usual.
void TestCanTransports::bootRateRefused() {
  QFETCH(int, type);
  QFETCH(QString, channel);
  TCanRig rig{uint8_t(type)};
  TGlobalSettings &s = rig.settings;
  // Index 6 matches the fixed 500000 bit/s, so opening succeeds; only the switch to 250 kbit/s for
  // boot mode is refused.
  s.ZindelBaud = s.ESD_CANBaud = s.Kvaser_CANBaud = 6; // 500 kbit/s
  rig.layer.FixedBitrate = 500000;
  QVERIFY(rig.engine.OpenInterface());
  QCOMPARE(rig.engine.BootModeError(), QString());
  const uint8_t cmd[1] = {'S'};
  // Refused before anything is written, on any channel.
  QVERIFY(!rig.engine.SendBootCmdAndWait(cmd, 1));
  QVERIFY(rig.AllSent().isEmpty());
  QCOMPARE(rig.engine.BootModeError(),
           QStringLiteral("The bit rate of the CAN interface \"%1\" cannot be switched to 250 kbit/s.\r"
                          "Changing it needs the right to configure network interfaces: set the rate before the "
                          "update (ip link set %2 type can bitrate 250000) or run the workbench with that right.")
               .arg(channel, channel.mid(5)));
  // Fast boot keeps the configured rate, so the error clears at once and the next command is sent.
  rig.engine.SetFastCANBoot(true);
  QCOMPARE(rig.engine.BootModeError(), QString());
  // The result is not checked: with no responder the command times out, and only the frame sent
  // matters.
  rig.engine.SendBootCmdAndWait(cmd, 1);
  QCOMPARE(rig.engine.BootModeError(), QString());
  QCOMPARE(rig.AllSent().size(), 1);
  QCOMPARE(rig.AllSent().last().Data[0], uint8_t('S'));
}

// ESD receive filter: boot command mode accepts 1..2047 (the host's own send
// identifier too); leaving it restores the filter of opening.  With 29-bit
// identifiers that means all 29-bit identifiers again, so that a module answering
// with them is still heard after a boot command.
void TestCanTransports::esdFilterInAndOutOfBootMode() {
  for (bool ext : {false, true}) {
    TCanRig rig(ctESDCAN);
    rig.settings.ESD_CANExtID = ext;
    rig.settings.ESD_CANSendID = 1;
    QVERIFY(rig.engine.OpenInterface());
    TEsdComponent &esd = rig.Transport<TEsdTransport>()->Component();
    // Set directly on the engine, with no boot command sent.
    rig.engine.SetBootCommandMode(true);
    // Boot mode accepts standard identifiers 1..2047. It rejects 0 and anything marked with
    // EsdId29Bit.
    QVERIFY(!esd.Accepts(0));
    QVERIFY(esd.Accepts(1));
    QVERIFY(esd.Accepts(2047));
    QVERIFY(!esd.Accepts(EsdId29Bit | 5));
    // After boot mode is left, own identifier 1 is refused again; 11-bit mode takes other standard
    // ones, and 29-bit mode takes only 29-bit ones.
    rig.engine.SetBootCommandMode(false);
    QCOMPARE(esd.Accepts(1), false);
    QCOMPARE(esd.Accepts(0), !ext);
    QCOMPARE(esd.Accepts(2), !ext);
    QCOMPARE(esd.Accepts(EsdId29Bit | 2), ext);
  }
}

void TestCanTransports::bootCommandLongerThanAFrame() {
  TCanRig rig(ctKvaserCAN);
  QVERIFY(rig.engine.OpenInterface());
  const uint8_t cmd[9] = {'W', 1, 2, 3, 4, 5, 6, 7, 8};
  // Nine bytes do not fit one classic frame, so the command is refused with nothing written.
  QVERIFY(!rig.engine.SendBootCmdAndWait(cmd, 9));
  QVERIFY(rig.Channel()->Sent.isEmpty());
  // Eight bytes fit and go out as one frame. The result is false only because nobody answers
  // within 60 ms.
  QVERIFY(rig.engine.SendBootCmdAndWait(cmd, 8) == false);
  QCOMPARE(rig.Channel()->Sent.size(), 1);
  QCOMPARE(int(rig.Channel()->Sent[0].Length), 8);
}

// Frames of every length 0..8 reach the engine with their own length; the bytes
// beyond it are left as they were.
void TestCanTransports::receivedFrameWithAnyLength() {
  TCanRig rig(ctKvaserCAN);
  QVERIFY(rig.engine.OpenInterface());
  for (int n = 0; n <= 8; ++n) {
    // 0xEE marks the positions the frame did not write.
    memset(rig.engine.KAPLReply, 0xEE, 9);
    int calls = 0;
    const uint8_t data[8] = {6, 1, 0, 0, 0, 0, 0, 0};
    rig.engine.SendKAPLAsync(1, data, [&] { ++calls; });
    QList<int> bytes;
    for (int i = 0; i < n; ++i) bytes << i + 1;
    rig.Channel()->Inject(Frame(2, false, bytes));
    Settle();
    QCOMPARE(calls, 1);
    // Bytes 1..n hold the frame. For n = 7 the ninth byte is 2 + (1+2+...+7) = 2 + 28 = 30, the
    // identifier byte plus the data. Any other position past n stays 0xEE.
    for (int i = 1; i <= 8; ++i)
      QCOMPARE(int(rig.engine.KAPLReply[i]), i <= n ? i : (n == 7 && i == 8 ? 2 + 28 : 0xEE));
  }
}

// ---------------------------------------------------------------------------------

void TestCanTransports::mapping_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("number");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("plugin");
  QTest::addColumn<QString>("iface");

  // {index} counts from 0 for Zindel, so card 1 is can0, while ESD nets and Kvaser channels are
  // used as numbered. {number} inserts the number itself.
  QTest::newRow("zindel card 1 is index 0") << "socketcan:can{index}" << 1 << 1 << true << "socketcan" << "can0";
  QTest::newRow("zindel card 3 number") << "socketcan:vcan{number}" << 1 << 3 << true << "socketcan" << "vcan3";
  QTest::newRow("esd net 0") << "socketcan:can{index}" << 6 << 0 << true << "socketcan" << "can0";
  QTest::newRow("kvaser channel 2") << "socketcan:can{index}" << 7 << 2 << true << "socketcan" << "can2";
  // Without a placeholder, the interface name is fixed whatever the number.
  QTest::newRow("fixed name") << "virtualcan:can1" << 7 << 5 << true << "virtualcan" << "can1";
  // Only the first colon splits plug-in from interface, so a URL keeps its own colons.
  QTest::newRow("url keeps its colons") << "virtualcan:tcp://127.0.0.1:4000/can{index}" << 6 << 1 << true
                                        << "virtualcan" << "tcp://127.0.0.1:4000/can1";
  QTest::newRow("blanks trimmed") << " socketcan : can0 " << 6 << 0 << true << "socketcan" << "can0";
  QTest::newRow("no plug-in") << "can0" << 6 << 0 << false << "" << "";
  QTest::newRow("empty plug-in") << ":can0" << 6 << 0 << false << "" << "";
  QTest::newRow("empty interface") << "socketcan:" << 6 << 0 << false << "" << "";
  // Kind 2 is not one of the card kinds 1, 6 or 7 used above, so nothing resolves.
  QTest::newRow("not a card kind") << "socketcan:can0" << 2 << 0 << false << "" << "";
}

void TestCanTransports::mapping() {
  QFETCH(QString, value);
  QFETCH(int, kind);
  QFETCH(int, number);
  QFETCH(bool, ok);
  QFETCH(QString, plugin);
  QFETCH(QString, iface);

  // AllTo gives every kind the same text, so the kind alone decides how the number becomes the
  // interface.
  const TCanMapping m = TCanMapping::AllTo(value);
  QString p, i;
  QCOMPARE(m.Resolve(uint8_t(kind), number, p, i), ok);
  if (!ok) return;
  QCOMPARE(p, plugin);
  QCOMPARE(i, iface);
}

void TestCanTransports::mappingFromSettingsFile() {
  QTemporaryDir dir;
  const QString path = dir.filePath("KAPL.INI");
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  // CR LF line ends: an ESD entry, no Zindel key, and an empty Kvaser value.
  f.write("[Interface]\r\nType=6\r\n[CAN]\r\nESD=virtualcan:can{index}\r\nKvaser=\r\n");
  f.close();
  const TCanMapping m = TCanMapping::FromSettingsFile(path);
  QCOMPARE(m.Esd, QStringLiteral("virtualcan:can{index}"));
  QCOMPARE(m.Zindel, TCanMapping().Zindel); // missing key
  QCOMPARE(m.Kvaser, TCanMapping().Kvaser); // empty value
  // A file that does not exist yields the defaults as well.
  const TCanMapping none = TCanMapping::FromSettingsFile(dir.filePath("missing.ini"));
  QCOMPARE(none.Esd, TCanMapping().Esd);

  // The workbench's layer takes the mapping of its settings file.
  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  TRequestEngine engine(settings, dialogs);
  // Reads the mapping from the file and registers the CAN transports on the engine. The caller
  // owns the returned layer.
  const std::unique_ptr<TQtCanLayer> layer = InstallCanTransports(engine, path);
  QCOMPARE(layer->Mapping().Esd, QStringLiteral("virtualcan:can{index}"));
  QVERIFY(dynamic_cast<TEsdTransport *>(engine.TransportFor(ctESDCAN)));
  QVERIFY(dynamic_cast<TZindelTransport *>(engine.TransportFor(ctZindelCAN)));
  QVERIFY(dynamic_cast<TKvaserTransport *>(engine.TransportFor(ctKvaserCAN)));
}

// A kind is available when the plug-in its mapping names is installed; the probes of
// the settings answer from the layer.
void TestCanTransports::availability() {
  // Zindel names virtualcan, ESD a plug-in that is not installed, and Kvaser a text with no colon,
  // which cannot resolve.
  TCanMapping m;
  m.Zindel = QStringLiteral("virtualcan:can{index}");
  m.Esd = QStringLiteral("nosuchplugin:can0");
  m.Kvaser = QStringLiteral("broken");
  TQtCanLayer layer(m);
  // The expectation follows the machine, since virtualcan may or may not be installed.
  const bool virtualcan = QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan"));
  QCOMPARE(layer.Available(ckZindel), virtualcan);
  QVERIFY(!layer.Available(ckEsd));
  QVERIFY(!layer.Available(ckKvaser));
  // An unavailable kind gives no channel.
  QVERIFY(!layer.CreateChannel(ckEsd, 0));

  TStreamFtdiLayer ftdi;
  const TCanLibraryProbes probes(ftdi, layer);
  QCOMPARE(probes.ZindelAvailable(), virtualcan);
  QVERIFY(!probes.EsdAvailable());
  QVERIFY(!probes.KvaserAvailable());
  QVERIFY(probes.FtdiAvailable());
  // The probe reads the plug-ins' descriptions itself: it lists what QtSerialBus lists.
  QStringList installed = InstalledCanPlugins(), listed = QCanBus::instance()->plugins();
  // Both lists are sorted so that only their contents are compared, not their order.
  installed.sort();
  listed.sort();
  QCOMPARE(installed, listed);

  // A stored ESD connection falls back to the serial port when ESD is unavailable.
  QTemporaryDir dir;
  QFile f(dir.filePath("KAPL.INI"));
  QVERIFY(f.open(QIODevice::WriteOnly));
  // Stored connection type 6, the ESD kind in the tables above.
  f.write("[Interface]\nType=6\n");
  f.close();
  TGlobalSettings s;
  LoadGlobalSettings(s, f.fileName(), probes);
  // ESD is unavailable through the probes, so loading falls back to the serial connection.
  QCOMPARE(int(s.ConnectionType), int(ctSerial));
}

// Runs without a GUI, on a core application whose event loop the queued answers and timers need.
QTEST_GUILESS_MAIN(TestCanTransports)
#include "test_cantransports.moc"
