#include "tuning/polling.h"

#include "comm/requestengine.h"
#include "core/clock.h"
#include "core/globalsettings.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstring>

TPolling::TPolling(TRequestEngine &engine, const TPollOptions &options, QObject *parent)
    : QObject(parent), engine_(engine), options_(options), self_(std::make_shared<TPolling *>(this)) {
  if (options_.PeriodMs > 0 && options_.OwnTimer) {
    timer_ = new QTimer(this);
    timer_->setInterval(options_.PeriodMs);
    // Short periods (the LoadTrim tool polls every millisecond) need the precise kind.
    timer_->setTimerType(options_.PeriodMs < 20 ? Qt::PreciseTimer : Qt::CoarseTimer);
    connect(timer_, &QTimer::timeout, this, &TPolling::TimerTimer);
  }
}

TPolling::~TPolling() {
  // A callback still waiting in the engine finds the reference expired.
  self_.reset();
}

const TClock &TPolling::Clock() const { return engine_.Clock(); }

bool TPolling::GiveUpDue() const { return qAbs(Clock().NowMs() - timeStamp_) > options_.GiveUpMs; }

qint64 TPolling::TickWaitMs() const {
  if (!sentAny_ || options_.PeriodMs <= 0) return 0;
  return timeStamp_ + options_.PeriodMs - Clock().NowMs();
}

// The timer wakes the poll after ms (at least one: a periodic timer of 0 would spin),
// and every PeriodMs after that.
void TPolling::ArmTimer(qint64 ms) {
  if (timer_) timer_->start(int(std::clamp<qint64>(ms, 1, options_.PeriodMs)));
}

void TPolling::Start() {
  if (stopped_) return;
  tracking_ = true;
  if (timer_ && !timer_->isActive()) ArmTimer(options_.PeriodMs);
}

void TPolling::Suspend() {
  tracking_ = false;
  WaitIdle();
  // Nothing to send or give up until Resume().
  if (timer_ && !tracking_) timer_->stop();
}

void TPolling::Resume() {
  if (stopped_) return;
  tracking_ = true;
  if (timer_ && !timer_->isActive()) ArmTimer(std::max<qint64>(TickWaitMs(), 1));
}

void TPolling::Stop() {
  tracking_ = false;
  WaitIdle();
  stopped_ = true;
  if (timer_) timer_->stop();
}

// Runs the event loop until the outstanding poll is answered or due to be given up,
// then gives it up.  The wait ends at the give-up time on the clock even when the
// timer does not tick (PeriodMs 0, or a timer stopped meanwhile).
void TPolling::WaitIdle() {
  if (replyReady_) return;
  const qint64 left = options_.GiveUpMs - qAbs(Clock().NowMs() - timeStamp_) + 1;
  engine_.WaitFor([this] { return replyReady_ || GiveUpDue(); }, int(std::max<qint64>(left, 0)));
  if (!replyReady_) {
    replyReady_ = true;
    ++giveUps_;
    ++giveUpsInARow_;
    // A reply on its way is taken in now, before the caller sends its own request.
    QCoreApplication::processEvents();
  }
}

void TPolling::TimerTimer() {
  if (inTimer_ || stopped_) return;
  inTimer_ = true;
  bool silent = false;
  if (!replyReady_) {
    if (GiveUpDue()) {
      replyReady_ = true; // given up; the next tick polls again
      ++giveUps_;
      ++giveUpsInARow_;
      silent = giveUpsInARow_ >= options_.SilenceGiveUps && !silenceReported_;
    }
  } else if (tracking_ && request_) {
    const qint64 wait = TickWaitMs();
    if (wait <= 0) SendPoll();
    else ArmTimer(wait); // woken before the tick is over: sleep for the rest of it
  }
  inTimer_ = false;
  if (silent) {
    silenceReported_ = true;
    if (silence_) silence_();
  }
}

// Sends the next poll (from a tick: inTimer_ is set).
void TPolling::SendPoll() {
  const TPollRequest r = request_();
  const uint32_t v = uint32_t(r.Value);
  const uint8_t data[8] = {r.Command, r.Type, r.Motor, uint8_t(v >> 24), uint8_t(v >> 16),
                           uint8_t(v >> 8), uint8_t(v), 0};
  // State first: some transports complete the reply inside SendKAPLAsync.
  timeStamp_ = Clock().NowMs();
  sentAny_ = true;
  replyReady_ = false;
  const uint64_t sequence = ++sequence_;
  ++sent_;
  // While the poll is outstanding the timer looks at it every tick, to give it up.
  ArmTimer(options_.PeriodMs);
  std::weak_ptr<TPolling *> self = self_;
  engine_.SendKAPLAsync(uint16_t(engine_.Settings().DeviceAddress()), data, [self, sequence] {
    if (auto p = self.lock()) (*p)->ReplyReceived(sequence);
  });
}

void TPolling::ScheduleNext() {
  if (!tracking_ || stopped_ || options_.PeriodMs <= 0) return; // a tick of the owner sends
  const qint64 wait = TickWaitMs();
  if (wait > 0) {
    ArmTimer(wait);
    return;
  }
  // The tick has passed: the next poll goes out now, from the event loop (not from
  // inside the engine's completion, which on some transports sets ReplyReady only
  // after this callback has returned).
  if (sendPosted_) return;
  sendPosted_ = true;
  QMetaObject::invokeMethod(
      this, [this] {
        sendPosted_ = false;
        TimerTimer();
      },
      Qt::QueuedConnection);
}

void TPolling::ReplyReceived(uint64_t sequence) {
  // The engine calls the pending callback with the next reply that completes,
  // whichever request it answers: a poll given up earlier, or a synchronous request
  // sent after that, must not pass for the poll's reply.
  if (sequence != sequence_ || replyReady_) return;
  replyReady_ = true;
  // The module answers (again).
  giveUpsInARow_ = 0;
  silenceReported_ = false;
  if (!tracking_ || stopped_) return;
  if (receiver_) {
    TPollReply reply;
    std::memcpy(reply.Reply, engine_.KAPLReply, sizeof reply.Reply);
    reply.Value = engine_.KAPLReplyValue;
    ++delivered_;
    receiver_(reply);
  }
  // The receiver may have suspended or stopped the poll.
  ScheduleNext();
}

TPollSuspension::TPollSuspension(TPolling &poll) : poll_(poll), wasTracking_(poll.Tracking()) {
  // Wait for an outstanding poll even when an outer suspension already stopped the
  // tracking: its wait may still be running further up the stack.
  poll_.Suspend();
}

TPollSuspension::~TPollSuspension() {
  if (wasTracking_) poll_.Resume();
}
