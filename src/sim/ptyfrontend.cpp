#include "sim/ptyfrontend.h"

#include <QTimer>

TPtyFrontEnd::TPtyFrontEnd(QList<TVirtualModule *> modules, QObject *parent)
    : QObject(parent), modules_(std::move(modules)) {
  for (TVirtualModule *m : modules_) {
    connect(m, &TVirtualModule::ReplyReady, this, &TPtyFrontEnd::Reply);
    connect(m, &TVirtualModule::BaudRateChanged, this, [this](int rate) { newBaudRate_ = rate; });
  }
  connect(&port_, &TPtyPort::BytesReceived, this, &TPtyFrontEnd::Received);
}

TPtyFrontEnd::~TPtyFrontEnd() { Close(); }

void TPtyFrontEnd::Received(const QByteArray &bytes) {
  const qint64 now = TSystemClock::Instance().NowMs();
  for (char c : bytes) {
    if (!frame_.isEmpty() && now - lastByteMs_ > GapMs) frame_.clear();
    if (frame_.isEmpty()) TakeNewBaudRate(); // changed without a reply (by a program)
    lastByteMs_ = now;
    frame_.append(c);
    if (frame_.size() < 9) continue;
    const QByteArray datagram = frame_;
    frame_.clear();
    const int lineMs = BaudRate > 0 ? (9 * 10 * 1000 + BaudRate - 1) / BaudRate : 0;
    auto deliver = [this, datagram] {
      for (TVirtualModule *m : modules_) m->Submit(datagram, quintptr(this));
    };
    // With line timing the module sees the datagram when its last byte would have
    // arrived; on a pty the bytes are all here already.
    if (lineMs > 0) QTimer::singleShot(lineMs, this, deliver);
    else deliver();
  }
}

void TPtyFrontEnd::Reply(const QByteArray &reply, quintptr tag) {
  if (tag != quintptr(this) || !port_.IsOpen()) return;
  const int lineMs = BaudRate > 0 ? (9 * 10 * 1000 + BaudRate - 1) / BaudRate : 0;
  if (lineMs > 0) QTimer::singleShot(lineMs, this, [this, reply] { port_.Write(reply); });
  else port_.Write(reply);
  TakeNewBaudRate();
}

// Without line timing there is nothing to follow.
void TPtyFrontEnd::TakeNewBaudRate() {
  if (newBaudRate_ > 0 && BaudRate > 0) BaudRate = newBaudRate_;
  newBaudRate_ = 0;
}
