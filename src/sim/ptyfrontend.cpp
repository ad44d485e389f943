#include "sim/ptyfrontend.h"

#include <QThread>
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

void TPtyFrontEnd::AfterLine(qsizetype count, std::function<void()> fn) {
  if (BaudRate <= 0) {
    fn();
    return;
  }
  const qint64 us = (qint64(count) * 10 * 1000000 + BaudRate - 1) / BaudRate;
  if (us < 2000) {
    QThread::usleep(unsigned(us));
    fn();
  } else {
    QTimer::singleShot(int((us + 999) / 1000), this, std::move(fn));
  }
}

// The boot loader takes the command at once; its answer leaves when the command's and
// the answer's bytes would have crossed the line (one wait, so that the slack of a
// sleep counts once).
void TPtyFrontEnd::BootBytes(TVirtualModule *m, const QByteArray &bytes, bool gap) {
  if (gap) m->ResetBootCommand();
  const QByteArray answer = m->HandleBootBytes(bytes, false);
  AfterLine(bytes.size() + answer.size(), [this, answer] {
    if (answer.isEmpty() || !port_.IsOpen()) return;
    BytesToHost += answer.size();
    port_.Write(answer);
  });
}

void TPtyFrontEnd::Received(const QByteArray &bytes) {
  const qint64 now = TSystemClock::Instance().NowMs();
  const int rate = port_.HostBaudRate();
  BytesFromHost += bytes.size();
  const bool gap = now - lastByteMs_ > GapMs;
  // Modules in a boot loader of single-letter commands take the bytes as they are.
  bool raw = false;
  for (TVirtualModule *m : modules_) {
    if (!m->BootCommandsExpected()) continue;
    raw = true;
    if (m->HearsRate(rate)) BootBytes(m, bytes, gap);
  }
  if (raw) {
    frame_.clear();
    lastByteMs_ = now;
    return;
  }
  for (char c : bytes) {
    if (!frame_.isEmpty() && now - lastByteMs_ > GapMs) frame_.clear();
    if (frame_.isEmpty()) TakeNewBaudRate(); // changed without a reply (by a program)
    lastByteMs_ = now;
    frame_.append(c);
    if (frame_.size() < 9) continue;
    const QByteArray datagram = frame_;
    frame_.clear();
    const int lineMs = BaudRate > 0 ? (9 * 10 * 1000 + BaudRate - 1) / BaudRate : 0;
    auto deliver = [this, datagram, rate] {
      for (TVirtualModule *m : modules_)
        if (m->HearsRate(rate)) m->Submit(datagram, quintptr(this));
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
  BytesToHost += reply.size();
  if (lineMs > 0) QTimer::singleShot(lineMs, this, [this, reply] { port_.Write(reply); });
  else port_.Write(reply);
  TakeNewBaudRate();
}

// Without line timing there is nothing to follow.
void TPtyFrontEnd::TakeNewBaudRate() {
  if (newBaudRate_ > 0 && BaudRate > 0) BaudRate = newBaudRate_;
  newBaudRate_ = 0;
}
