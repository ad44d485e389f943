#include "sim/ptyfrontend.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

TPtyFrontEnd::TPtyFrontEnd(QList<TVirtualModule *> modules, QObject *parent)
    : QObject(parent), modules_(std::move(modules)) {
  for (TVirtualModule *m : modules_)
    connect(m, &TVirtualModule::ReplyReady, this, &TPtyFrontEnd::Reply);
}

TPtyFrontEnd::~TPtyFrontEnd() { Close(); }

bool TPtyFrontEnd::Open(const QString &linkPath) {
  Close();
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error_ = QStringLiteral("Cannot create a pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    Close();
    return false;
  }
  path_ = QString::fromLocal8Bit(ptsname(master_));
  slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
  termios t;
  if (slave_ >= 0 && tcgetattr(slave_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (!linkPath.isEmpty()) {
    QFile::remove(linkPath);
    if (!QFile::link(path_, linkPath)) {
      error_ = QStringLiteral("Cannot create the link %1").arg(linkPath);
      Close();
      return false;
    }
    link_ = linkPath;
  }
  readNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
  connect(readNotifier_, &QSocketNotifier::activated, this, [this] { ReadMaster(); });
  writeNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Write, this);
  writeNotifier_->setEnabled(false);
  connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { FlushWrites(); });
  return true;
}

void TPtyFrontEnd::Close() {
  delete readNotifier_;
  readNotifier_ = nullptr;
  delete writeNotifier_;
  writeNotifier_ = nullptr;
  if (!link_.isEmpty()) QFile::remove(link_);
  link_.clear();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
  frame_.clear();
  outgoing_.clear();
}

void TPtyFrontEnd::ReadMaster() {
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    const qint64 now = TSystemClock::Instance().NowMs();
    for (ssize_t i = 0; i < n; ++i) {
      if (!frame_.isEmpty() && now - lastByteMs_ > GapMs) frame_.clear();
      lastByteMs_ = now;
      frame_.append(buf[i]);
      if (frame_.size() == 9) {
        const QByteArray datagram = frame_;
        frame_.clear();
        const int lineMs = BaudRate > 0 ? (9 * 10 * 1000 + BaudRate - 1) / BaudRate : 0;
        auto deliver = [this, datagram] {
          for (TVirtualModule *m : modules_) m->Submit(datagram, quintptr(this));
        };
        // With line timing the module sees the datagram when its last byte would
        // have arrived; the bytes are all here already on a pty.
        if (lineMs > 0) QTimer::singleShot(lineMs, this, deliver);
        else deliver();
      }
    }
  }
}

void TPtyFrontEnd::Reply(const QByteArray &reply, quintptr tag) {
  if (tag != quintptr(this) || master_ < 0) return;
  const int lineMs = BaudRate > 0 ? (9 * 10 * 1000 + BaudRate - 1) / BaudRate : 0;
  if (lineMs > 0) QTimer::singleShot(lineMs, this, [this, reply] { WriteMaster(reply); });
  else WriteMaster(reply);
}

void TPtyFrontEnd::WriteMaster(const QByteArray &bytes) {
  if (master_ < 0) return;
  outgoing_.append(bytes);
  FlushWrites();
}

void TPtyFrontEnd::FlushWrites() {
  while (!outgoing_.isEmpty()) {
    const ssize_t n = ::write(master_, outgoing_.constData(), size_t(outgoing_.size()));
    if (n > 0) {
      outgoing_.remove(0, n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Nobody reads the other side and its queue is full: replies that cannot go
      // out are dropped once a few kilobytes wait, as on an unconnected line.
      if (outgoing_.size() > 4096) outgoing_.clear();
      break;
    }
    outgoing_.clear();
    break;
  }
  if (writeNotifier_) writeNotifier_->setEnabled(!outgoing_.isEmpty());
}
