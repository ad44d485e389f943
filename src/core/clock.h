#pragma once
// The one clock that time-outs, delays and the virtual module read.  The workbench
// runs on the system clock; tests and the virtual module's fast mode use a virtual
// clock that advances only when told, so that simulated seconds pass in microseconds.

#include <QElapsedTimer>
#include <QtGlobal>

class TClock {
public:
  virtual ~TClock() = default;
  // Milliseconds since an arbitrary, fixed origin; never decreases.
  virtual qint64 NowMs() const = 0;
};

class TSystemClock final : public TClock {
public:
  TSystemClock() { timer_.start(); }
  qint64 NowMs() const override { return timer_.elapsed(); }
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
  qint64 NowMs() const override { return now_; }
  void Advance(qint64 ms) { now_ += ms; }
  void Set(qint64 ms) { now_ = ms > now_ ? ms : now_; }

private:
  qint64 now_ = 0;
};
