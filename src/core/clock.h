#pragma once
// The one clock that time-outs, delays and the virtual module read.  The workbench
// runs on the system clock; tests and the virtual module's fast mode use a virtual
// clock that advances only when told, so that simulated seconds pass in microseconds.
// Both tell milliseconds and microseconds from the same origin; a deadline that needs
// sub-millisecond precision (the timing of a serial line) is kept in microseconds.

#include <QElapsedTimer>
#include <QtGlobal>

class TClock {
public:
  virtual ~TClock() = default;
  // Milliseconds since an arbitrary, fixed origin; never decreases.
  virtual qint64 NowMs() const = 0;
  // Microseconds since the same origin; never decreases.
  virtual qint64 NowUs() const { return NowMs() * 1000; }
  // Whether the clock follows real time, so that a deadline on it can be waited for
  // with a timer of the operating system.  A virtual clock moves only when its owner
  // advances it, and whoever waits on it is told then.
  virtual bool RealTime() const { return false; }
};

class TSystemClock final : public TClock {
public:
  TSystemClock() { timer_.start(); }
  qint64 NowMs() const override { return timer_.elapsed(); }
  qint64 NowUs() const override { return timer_.nsecsElapsed() / 1000; }
  bool RealTime() const override { return true; }
  // The clock shared by everything that runs in real time.
  static TSystemClock &Instance() {
    static TSystemClock clock;
    return clock;
  }

private:
  QElapsedTimer timer_;
};

class TVirtualClock final : public TClock {
public:
  qint64 NowMs() const override { return nowUs_ / 1000; }
  qint64 NowUs() const override { return nowUs_; }
  void Advance(qint64 ms) { nowUs_ += ms * 1000; }
  void AdvanceUs(qint64 us) { nowUs_ += us; }
  void Set(qint64 ms) { nowUs_ = ms * 1000 > nowUs_ ? ms * 1000 : nowUs_; }

private:
  qint64 nowUs_ = 0;
};
