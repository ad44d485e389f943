#pragma once
// A one-shot timer that fires at an absolute deadline in microseconds on a TClock.
//
// Qt's timers count whole milliseconds; the timing of a serial line needs more (a byte
// takes 87 us at 115200 bit/s).  On a real-time clock the timer waits with a timer of
// the operating system (a timerfd on Linux, woken through the event loop, so nothing
// spins) and fires from the event loop once the clock has reached the deadline; where
// no such timer exists it falls back to a precise millisecond timer, rounded up.  On a
// virtual clock the timer never fires on its own: the owner advances the clock and
// then runs whatever is due itself (call Expired() to ask).
//
// One timer serves one queue: Start() replaces the pending deadline.

#include "core/clock.h"

#include <QObject>

class QSocketNotifier;
class QTimer;

class TDeadlineTimer : public QObject {
  Q_OBJECT
public:
  // clock must outlive the timer.
  explicit TDeadlineTimer(const TClock &clock, QObject *parent = nullptr);
  ~TDeadlineTimer() override;

  // Arms the timer for deadlineUs (TClock::NowUs() terms); a deadline that has passed
  // fires at the next turn of the event loop.
  void Start(qint64 deadlineUs);
  void Stop();
  bool IsActive() const { return active_; }
  qint64 Deadline() const { return deadlineUs_; }
  // Whether the timer is armed and its deadline has been reached.
  bool Expired() const { return active_ && clock_.NowUs() >= deadlineUs_; }

signals:
  void timeout();

private:
  void Arm();
  void Fired();

  const TClock &clock_;
  qint64 deadlineUs_ = 0;
  bool active_ = false;
  int fd_ = -1;
  QSocketNotifier *notifier_ = nullptr;
  QTimer *fallback_ = nullptr;
};
