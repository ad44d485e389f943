// The poll of the tuning tools against a scripted wire on a virtual clock: one request
// outstanding, give-up and re-send, suspension around synchronous requests, the
// re-entry guard, and the end of the poll.

#include <QTest>
#include <QTimer>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "scripteddialogs.h"
#include "tuning/polling.h"

#include <deque>

namespace {

// A byte stream whose module answers each datagram after a delay chosen per request
// (or never), on the virtual clock.  Every reply carries the number of the request it
// answers as its value, so a test knows which request a delivered reply belongs to.
class TScriptedWire : public TByteStreamTransport {
public:
  struct TSent {
    qint64 At = 0;
    bool Async = false;
    QByteArray Frame;
  };

  TScriptedWire(TRequestEngine &engine, const TClock &clock) : TByteStreamTransport(engine), clock_(clock) {}

  // Delay of the reply to request `index` (0-based, all requests), -1: no reply.
  std::function<int(int index, bool async)> Delay = [](int, bool) { return 0; };
  // Called just before a datagram goes out.
  std::function<void(const TSent &)> OnSend;
  // Transports that fetch their replies while waiting (KORVO RS-485) are polled.
  bool WantsFetch = false;

  QList<TSent> Sent;
  QList<qint64> AnsweredAt; // per request, -1 while unanswered

  bool Open() override { return open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  QString OpenErrorText() const override { return QString(); }
  bool SendDatagram(uint32_t addr, uint8_t frame[9], bool async) override {
    TSent s{clock_.NowMs(), async, QByteArray(reinterpret_cast<const char *>(frame), 9)};
    if (OnSend) OnSend(s);
    Sent.append(s);
    AnsweredAt.append(-1);
    return TByteStreamTransport::SendDatagram(addr, frame, async);
  }
  bool WriteBytes(const uint8_t *data, qint64 count) override {
    const int index = int(Sent.size()) - 1;
    const int delay = Delay(index, Sent.last().Async);
    if (delay >= 0) due_.push_back({clock_.NowMs() + delay, index, uint8_t(data[1])});
    return true;
  }
  void PurgeInput() override { rx_.clear(); }
  void PurgeOutput() override {}
  qint64 BytesWaiting() const override { return rx_.size(); }
  qint64 ReadBytes(uint8_t *dest, qint64 maxCount) override {
    const qint64 n = qMin<qint64>(maxCount, rx_.size());
    memcpy(dest, rx_.constData(), size_t(n));
    rx_.remove(0, n);
    return n;
  }
  bool WantsPoll(bool) const override { return WantsFetch; }
  void Poll(bool) override { Pump(); }

  // Delivers every reply that is due on the clock.
  void Pump() {
    while (!due_.empty() && due_.front().At <= clock_.NowMs()) {
      const TDue d = due_.front();
      due_.pop_front();
      AnsweredAt[d.Index] = clock_.NowMs();
      const int32_t v = d.Index;
      QByteArray r;
      for (int b : {2, 1, 100, int(d.Command), v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255}) r.append(char(b));
      r.append(char(DatagramChecksum(reinterpret_cast<const uint8_t *>(r.constData()))));
      rx_.append(r);
      DataArrived();
    }
  }

  int AsyncCount() const {
    int n = 0;
    for (const TSent &s : Sent) n += s.Async ? 1 : 0;
    return n;
  }

private:
  struct TDue {
    qint64 At;
    int Index;
    uint8_t Command;
  };
  const TClock &clock_;
  std::deque<TDue> due_;
  QByteArray rx_;
  bool open_ = false;
};

} // namespace

class TestPolling : public QObject {
  Q_OBJECT

  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  TVirtualClock clock;
  std::unique_ptr<TRequestEngine> engine;
  TScriptedWire *wire = nullptr;
  std::unique_ptr<TPolling> poll;
  QList<int32_t> delivered; // values of the replies handed to the receiver

  void Make(int giveUpMs, int periodMs = 0) {
    poll.reset();
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    engine->SetClock(clock);
    engine->SetTransportFactory(ctSerial, [this](TRequestEngine &e) {
      auto w = std::make_unique<TScriptedWire>(e, clock);
      wire = w.get();
      return w;
    });
    settings.ConnectionType = ctSerial;
    QVERIFY(engine->OpenInterface());
    poll = std::make_unique<TPolling>(*engine, TPollOptions{periodMs, giveUpMs});
    poll->SetRequest([] { return TPollRequest{6, 206, 1, 0}; });
    poll->SetReceiver([this](const TPollReply &r) { delivered << r.Value; });
  }

  // One tick of a timer of stepMs on the virtual clock.
  void Step(int stepMs) {
    clock.Advance(stepMs);
    wire->Pump();
    engine->Wake();
    poll->TimerTimer();
  }

  // The same from the event loop, so that ticks also run inside nested waits.
  std::unique_ptr<QTimer> Drive(int stepMs) {
    auto t = std::make_unique<QTimer>();
    connect(t.get(), &QTimer::timeout, this, [this, stepMs] { Step(stepMs); });
    t->start(0);
    return t;
  }

private slots:
  void init() {
    settings = TGlobalSettings();
    settings.ComAddress = 1;
    dialogs.Reset();
    clock = TVirtualClock();
    delivered.clear();
  }
  void cleanup() {
    poll.reset();
    engine.reset();
    dialogs.VerifyAllAnswered();
  }

  // Whatever the module does, a poll goes out only once the one before it has been
  // answered or given up, and then at the first tick after that.
  void oneRequestOutstanding_data() {
    QTest::addColumn<int>("giveUpMs");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<QList<int>>("delays"); // cycled per request; -1 drops the reply
    QTest::newRow("prompt replies, 25 ms ticks") << 1200 << 25 << QList<int>{0};
    QTest::newRow("replies slower than a tick") << 1200 << 25 << QList<int>{30, 70, 1};
    QTest::newRow("every third reply lost") << 1200 << 25 << QList<int>{10, 10, -1};
    QTest::newRow("reply just inside the time-out") << 1200 << 25 << QList<int>{1199, -1};
    QTest::newRow("1 ms ticks, 500 ms time-out") << 500 << 1 << QList<int>{3, -1, 0, 499};
  }
  void oneRequestOutstanding() {
    QFETCH(int, giveUpMs);
    QFETCH(int, stepMs);
    QFETCH(QList<int>, delays);
    Make(giveUpMs);
    wire->Delay = [&](int i, bool) { return delays[i % delays.size()]; };
    poll->Start();
    while (clock.NowMs() < 12000) Step(stepMs);

    QVERIFY(wire->Sent.size() >= 3);
    for (int i = 0; i < wire->Sent.size(); ++i) QVERIFY(wire->Sent[i].Async);
    for (int i = 0; i + 1 < wire->Sent.size(); ++i) {
      const qint64 sent = wire->Sent[i].At, next = wire->Sent[i + 1].At;
      // Released by its reply, or by the first tick later than the time-out.
      qint64 release = wire->AnsweredAt[i];
      if (release < 0) {
        release = sent;
        while (release - sent <= giveUpMs) release += stepMs;
      }
      QVERIFY2(next >= release, qPrintable(QString("request %1 at %2 overlaps %3").arg(i + 1).arg(next).arg(i)));
      QVERIFY2(next <= release + stepMs,
               qPrintable(QString("request %1 at %2, %3 ms after the line was free").arg(i + 1).arg(next).arg(next - release)));
    }
    // Every reply that came reached the receiver, each for its own request.
    QList<int32_t> answered;
    for (int i = 0; i < wire->Sent.size(); ++i)
      if (wire->AnsweredAt[i] >= 0) answered << i;
    QCOMPARE(delivered, answered);
    QCOMPARE(poll->GiveUps(), int(wire->Sent.size() - answered.size()) - (poll->ReplyReady() ? 0 : 1));
  }

  // A lost reply: the poll is given up at the first tick more than the time-out after
  // it went out, and the same request goes out at the tick after that.
  void lostReplyIsSentAgain_data() {
    QTest::addColumn<int>("giveUpMs");
    QTest::newRow("LoadSense, 1200 ms") << 1200;
    QTest::newRow("LoadTrim, 500 ms") << 500;
  }
  void lostReplyIsSentAgain() {
    QFETCH(int, giveUpMs);
    Make(giveUpMs);
    int motor = 2;
    poll->SetRequest([&] { return TPollRequest{6, 180, uint8_t(motor), 0}; });
    wire->Delay = [](int i, bool) { return i == 0 ? -1 : 5; };
    poll->Start();
    Step(1);
    QCOMPARE(wire->Sent.size(), 1);
    const qint64 first = wire->Sent[0].At;
    while (clock.NowMs() < first + giveUpMs) Step(1);
    QVERIFY(!poll->ReplyReady()); // exactly the time-out: still waiting
    Step(1);
    QVERIFY(poll->ReplyReady());
    QCOMPARE(poll->GiveUps(), 1);
    QCOMPARE(wire->Sent.size(), 1);
    Step(1);
    QCOMPARE(wire->Sent.size(), 2);
    QCOMPARE(wire->Sent[1].At, first + giveUpMs + 2);
    QCOMPARE(wire->Sent[1].Frame, wire->Sent[0].Frame);
    QVERIFY(delivered.isEmpty());
    while (clock.NowMs() < first + giveUpMs + 10) Step(1);
    QCOMPARE(delivered, QList<int32_t>{1});
  }

  // A module that stops answering: the silence handler is called once, at the tick
  // that gives up the SilenceGiveUps-th poll in a row; an answer ends the silence, and
  // a lost reply between answers is no silence.
  void silenceReportedOnce_data() {
    QTest::addColumn<QList<int>>("delays"); // per request, the last one repeated; -1 drops
    QTest::addColumn<int>("silenceGiveUps");
    QTest::addColumn<int>("reports");
    QTest::newRow("answering") << QList<int>{0} << 2 << 0;
    QTest::newRow("every other reply lost") << QList<int>{0, -1, 0, -1, 0, -1, 0} << 2 << 0;
    QTest::newRow("silent from the start") << QList<int>{-1} << 2 << 1;
    QTest::newRow("silent after three answers") << QList<int>{0, 0, 0, -1} << 2 << 1;
    QTest::newRow("two silences") << QList<int>{0, -1, -1, -1, 0, 0, -1} << 2 << 2;
    QTest::newRow("a single loss counts when asked to") << QList<int>{0, -1, 0, -1, 0} << 1 << 2;
  }
  void silenceReportedOnce() {
    QFETCH(QList<int>, delays);
    QFETCH(int, silenceGiveUps);
    QFETCH(int, reports);
    Make(500);
    poll = std::make_unique<TPolling>(*engine, TPollOptions{0, 500, silenceGiveUps});
    poll->SetRequest([] { return TPollRequest{6, 206, 1, 0}; });
    wire->Delay = [&](int i, bool) { return delays[std::min<qsizetype>(i, delays.size() - 1)]; };
    QList<qint64> reportedAt;
    poll->SetSilenceHandler([&] {
      QVERIFY(!poll->InTimer()); // outside the tick's guard: the handler may wait
      reportedAt << clock.NowMs();
    });
    poll->Start();
    while (clock.NowMs() < 10000) Step(1);
    QCOMPARE(reportedAt.size(), reports);
    // Reported when the poll that completes the silence was given up, not later.
    for (qint64 at : reportedAt) {
      int inARow = 0;
      for (int i = 0; i < wire->Sent.size() && wire->Sent[i].At < at; ++i)
        inARow = wire->AnsweredAt[i] >= 0 ? 0 : inARow + 1;
      QCOMPARE(inARow, silenceGiveUps);
    }
  }

  // The tick says how often a poll may start at most.  A reply that comes within the
  // tick waits for its end; one that comes later lets the next poll go out at once
  // (from the event loop), not at the next tick; a lost reply is given up at the first
  // tick after the time-out and sent again at the tick after that.  The owner ticks
  // every tickMs here, so a poll sent between ticks can only have been sent at once.
  void pacedByTheTick_data() {
    QTest::addColumn<int>("tickMs");
    QTest::addColumn<int>("giveUpMs");
    QTest::addColumn<QList<int>>("delays"); // cycled per request; -1 drops the reply
    QTest::newRow("prompt replies: one poll per tick") << 10 << 100 << QList<int>{0};
    QTest::newRow("replies later than a tick") << 10 << 100 << QList<int>{13};
    QTest::newRow("mixed, some exactly at the tick") << 10 << 100 << QList<int>{3, 27, 10, 9, 11, 0};
    QTest::newRow("lost replies between late ones") << 10 << 100 << QList<int>{15, -1, 30};
    QTest::newRow("1 ms tick") << 1 << 500 << QList<int>{0, 2, 1, 0, 5};
  }
  void pacedByTheTick() {
    QFETCH(int, tickMs);
    QFETCH(int, giveUpMs);
    QFETCH(QList<int>, delays);
    Make(giveUpMs);
    poll = std::make_unique<TPolling>(*engine, TPollOptions{tickMs, giveUpMs, 2, false});
    poll->SetRequest([] { return TPollRequest{6, 206, 1, 0}; });
    poll->SetReceiver([this](const TPollReply &r) { delivered << r.Value; });
    wire->Delay = [&](int i, bool) { return delays[i % delays.size()]; };
    QList<qint64> ticks;
    poll->Start();
    while (clock.NowMs() < 3000) {
      if (clock.NowMs() % tickMs == 0) {
        ticks << clock.NowMs();
        poll->TimerTimer();
      }
      clock.Advance(1);
      wire->Pump();
      engine->Wake();
      QCoreApplication::processEvents(); // a poll let out at once goes now
    }

    QVERIFY(wire->Sent.size() >= 20);
    auto firstTickFrom = [&](qint64 t) { return (t + tickMs - 1) / tickMs * tickMs; };
    for (int i = 0; i + 1 < wire->Sent.size(); ++i) {
      const qint64 sent = wire->Sent[i].At, next = wire->Sent[i + 1].At, answered = wire->AnsweredAt[i];
      qint64 expected;
      if (answered >= sent + tickMs) {
        expected = answered; // late: at once
      } else if (answered >= 0) {
        expected = firstTickFrom(sent + tickMs); // early: the first tick after the tick's end
      } else {
        const qint64 givenUp = firstTickFrom(sent + giveUpMs + 1);
        expected = givenUp + tickMs;
      }
      QVERIFY2(next - sent >= tickMs, qPrintable(QString("poll %1 at %2, %3 ms after the one before").arg(i + 1).arg(next).arg(next - sent)));
      QVERIFY2(answered < 0 || next >= answered, qPrintable(QString("poll %1 at %2 before the reply at %3").arg(i + 1).arg(next).arg(answered)));
      QVERIFY2(next == expected, qPrintable(QString("poll %1 at %2, expected at %3 (previous sent at %4, answered at %5)")
                                                .arg(i + 1).arg(next).arg(expected).arg(sent).arg(answered)));
    }
    QList<int32_t> answered;
    for (int i = 0; i < wire->Sent.size(); ++i)
      if (wire->AnsweredAt[i] >= 0) answered << i;
    QCOMPARE(delivered, answered);
  }

  // A late reply lets the next poll out at once, but not into a suspension that began
  // before the event loop got to it; nor does a reply that comes while a suspension
  // waits for it.  Polling goes on after the suspension.
  void noPollDuringSuspension_data() {
    QTest::addColumn<bool>("replyDuringWait");
    QTest::newRow("late reply in, poll not yet out") << false;
    QTest::newRow("late reply while the suspension waits") << true;
  }
  void noPollDuringSuspension() {
    QFETCH(bool, replyDuringWait);
    Make(500);
    poll = std::make_unique<TPolling>(*engine, TPollOptions{10, 500, 2, false});
    poll->SetRequest([] { return TPollRequest{6, 206, 1, 0}; });
    wire->Delay = [](int, bool async) { return async ? 25 : 5; };
    poll->Start();
    poll->TimerTimer();
    QCOMPARE(wire->Sent.size(), 1);
    if (!replyDuringWait) {
      clock.Advance(25);
      wire->Pump(); // the reply is in after the tick: the next poll is due at once
      QVERIFY(poll->ReplyReady());
    }
    auto drive = Drive(1);
    {
      TPollSuspension s(*poll);
      QVERIFY(poll->ReplyReady());
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      QCOMPARE(wire->AsyncCount(), 1);
      QVERIFY(engine->SendKAPLAndWait(1, 3, 0, 1, 0));
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      QCOMPARE(wire->AsyncCount(), 1);
    }
    QTRY_VERIFY(wire->AsyncCount() >= 3);
    drive.reset();
    // The synchronous request went out alone.
    QCOMPARE(wire->Sent[1].Async, false);
  }

  // A synchronous request inside a suspension: it goes out only once the outstanding
  // poll is answered or given up, no poll goes out until its reply is in, its reply is
  // not handed to the poll's receiver, and polling resumes afterwards.
  void suspensionKeepsPollsAwayFromSynchronousRequests_data() {
    QTest::addColumn<int>("pollDelay");
    QTest::addColumn<int>("syncDelay");
    QTest::addColumn<int>("periodMs");
    QTest::newRow("outstanding poll answered") << 40 << 10 << 0;
    QTest::newRow("outstanding poll lost") << -1 << 10 << 0;
    QTest::newRow("slow synchronous reply") << 5 << 900 << 0;
    QTest::newRow("own timer, 1 ms") << 40 << 10 << 1;
  }
  void suspensionKeepsPollsAwayFromSynchronousRequests() {
    QFETCH(int, pollDelay);
    QFETCH(int, syncDelay);
    QFETCH(int, periodMs);
    Make(1200, periodMs);
    wire->Delay = [&](int, bool async) { return async ? pollDelay : syncDelay; };
    bool syncOutstanding = false;
    QStringList faults;
    wire->OnSend = [&](const TScriptedWire::TSent &s) {
      if (s.Async && syncOutstanding) faults << QString("poll at %1 during a synchronous request").arg(s.At);
      if (!s.Async && !poll->ReplyReady()) faults << QString("synchronous request at %1 with a poll outstanding").arg(s.At);
    };
    poll->Start();
    Step(1);
    QCOMPARE(wire->AsyncCount(), 1);
    const qint64 pollAt = wire->Sent[0].At;
    const int before = int(delivered.size());

    auto drive = Drive(1);
    {
      TPollSuspension s(*poll);
      QVERIFY(!poll->Tracking());
      QVERIFY(poll->ReplyReady());
      syncOutstanding = true;
      QVERIFY(engine->SendKAPLAndWait(1, 3, 0, 1, 0));
      syncOutstanding = false;
    }
    QVERIFY(poll->Tracking());
    const TScriptedWire::TSent sync = wire->Sent[1];
    QVERIFY(!sync.Async);
    QCOMPARE(engine->KAPLReplyValue, 1);
    if (pollDelay >= 0) QCOMPARE(sync.At, pollAt + pollDelay);
    else QVERIFY(sync.At > pollAt + 1200);
    // Replies that come while the poll is suspended are not delivered: neither the
    // outstanding poll's nor the synchronous one.
    QCOMPARE(delivered.size(), before);

    QTRY_VERIFY(wire->AsyncCount() >= 3);
    drive.reset();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
  }

  // A transport that waits inside SendKAPLAsync (KORVO RS-485 fetches its reply for
  // up to 1200 ms) runs the event loop, and with it the timer: the ticks that come
  // meanwhile return at once, so they neither give the poll up after the tool's
  // shorter time-out nor send a second one.
  void reentryGuard() {
    Make(500);
    wire->WantsFetch = true;
    engine->Timeouts().PollIntervalMs = 0; // fetch on every pass, as fast as the clock runs
    wire->Delay = [](int, bool) { return 700; };
    int reentered = 0, sentDuring = 0, sawGuard = 0;
    bool outer = false;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] {
      clock.Advance(1);
      if (outer) { // a tick of the poll's timer while the first tick is still sending
        ++reentered;
        sawGuard += poll->InTimer() ? 1 : 0;
        const int n = int(wire->Sent.size());
        poll->TimerTimer();
        sentDuring += int(wire->Sent.size()) - n;
      }
      engine->Wake();
    });
    tick.start(0);
    poll->Start();
    outer = true;
    poll->TimerTimer(); // waits inside SendKAPLAsync until the reply is fetched
    outer = false;
    tick.stop();
    QCOMPARE(sentDuring, 0);
    QCOMPARE(poll->GiveUps(), 0);
    QVERIFY(reentered > 500); // the ticks did come, all through the wait
    QCOMPARE(sawGuard, reentered);
    QCOMPARE(wire->Sent.size(), 1);
    QCOMPARE(delivered, QList<int32_t>{0});
    QVERIFY(!poll->InTimer());
  }

  // Stop ends the poll for good, after the outstanding poll; later starts and ticks
  // send nothing.
  void stopForGood_data() {
    QTest::addColumn<int>("pollDelay");
    QTest::newRow("answered") << 30;
    QTest::newRow("lost") << -1;
  }
  void stopForGood() {
    QFETCH(int, pollDelay);
    Make(1200);
    wire->Delay = [&](int, bool) { return pollDelay; };
    poll->Start();
    Step(1);
    const qint64 pollAt = wire->Sent[0].At;
    auto drive = Drive(1);
    poll->Stop();
    drive.reset();
    QVERIFY(poll->Stopped());
    QVERIFY(poll->ReplyReady());
    QVERIFY(clock.NowMs() >= pollAt + (pollDelay >= 0 ? pollDelay : 1201));
    poll->Start();
    poll->Resume();
    for (int i = 0; i < 3000; ++i) Step(1);
    QCOMPARE(wire->Sent.size(), 1);
  }

  // The window goes away while a poll is outstanding: the late reply finds no poll and
  // the engine goes on working.
  void destroyedWithPollOutstanding() {
    Make(1200);
    wire->Delay = [](int, bool) { return 50; };
    poll->Start();
    Step(1);
    QVERIFY(!poll->ReplyReady());
    poll.reset();
    QVERIFY(engine->CommCallback);
    clock.Advance(60);
    wire->Pump();
    QVERIFY(!engine->CommCallback);
    auto drive = std::make_unique<QTimer>();
    connect(drive.get(), &QTimer::timeout, this, [this] {
      clock.Advance(1);
      wire->Pump();
      engine->Wake();
    });
    drive->start(0);
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(engine->KAPLReplyValue, 1);
    QVERIFY(delivered.isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestPolling)
#include "test_polling.moc"
