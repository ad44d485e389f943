/*
 * Fires timeout() once the clock reaches an absolute deadline in microseconds, waiting on a Linux
 * timerfd watched by the event loop or else on a precise single-shot QTimer; a clock that is not
 * real time arms neither. Start() records the deadline, and Arm() sets the system timer relative
 * to NowUs(). Fired() arms again when woken early, and otherwise deactivates the timer and emits.
 */
#include "core/deadlinetimer.h"

#include <QSocketNotifier>
#include <QTimer>

#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>
#endif

#include <cstdint>

TDeadlineTimer::TDeadlineTimer(const TClock &clock, QObject *parent) : QObject(parent), clock_(clock) {
  if (!clock_.RealTime()) return;
#ifdef __linux__
  fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ >= 0) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
      uint64_t expirations = 0;
      // The read drains the expiration count, so the notifier stops reporting the descriptor as
      // readable.
      [[maybe_unused]] const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
      Fired();
    });
    return;
  }
#endif
  fallback_ = new QTimer(this);
  fallback_->setSingleShot(true);
  fallback_->setTimerType(Qt::PreciseTimer);
  connect(fallback_, &QTimer::timeout, this, [this] { Fired(); });
}

TDeadlineTimer::~TDeadlineTimer() {
  delete notifier_;
#ifdef __linux__
  if (fd_ >= 0) ::close(fd_);
#endif
}

void TDeadlineTimer::Start(qint64 deadlineUs) {
  deadlineUs_ = deadlineUs;
  active_ = true;
  Arm();
}

void TDeadlineTimer::Stop() {
  if (!active_) return; // a timer that fired is disarmed already
  active_ = false;
#ifdef __linux__
  if (fd_ >= 0) {
    itimerspec off{};
    timerfd_settime(fd_, 0, &off, nullptr);
  }
#endif
  if (fallback_) fallback_->stop();
}

void TDeadlineTimer::Arm() {
  if (!active_ || !clock_.RealTime()) return;
  // Relative to the clock's present, so the clock's origin does not matter.
  const qint64 leftUs = deadlineUs_ - clock_.NowUs();
#ifdef __linux__
  if (fd_ >= 0) {
    itimerspec t{};
    if (leftUs <= 0) {
      t.it_value.tv_nsec = 1; // at once (zero would disarm it)
    } else {
      t.it_value.tv_sec = time_t(leftUs / 1000000);
      t.it_value.tv_nsec = long(leftUs % 1000000) * 1000;
    }
    timerfd_settime(fd_, 0, &t, nullptr);
    return;
  }
#endif
  // Rounded up to whole milliseconds so it never fires early: 1500 us left becomes 2 ms.
  if (fallback_) fallback_->start(int(leftUs <= 0 ? 0 : (leftUs + 999) / 1000));
}

void TDeadlineTimer::Fired() {
  if (!active_) return;
  if (clock_.NowUs() < deadlineUs_) {
    Arm(); // woken a little early: wait for the rest
    return;
  }
  // Cleared before emitting, so a handler may call Start() for the next deadline.
  active_ = false;
  emit timeout();
}
