#include "sim/ptyport.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

TPtyPort::~TPtyPort() { Close(); }

bool TPtyPort::Open(const QString &linkPath) {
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
    // Only a symbolic link (left by an earlier run, say) is replaced; a file, a folder
    // or anything else of that name is the user's and stays.
    const QFileInfo existing(linkPath);
    if (existing.exists() && !existing.isSymLink()) {
      error_ = QStringLiteral("Cannot create the link %1: something that is not a symbolic link has this name")
                   .arg(linkPath);
      Close();
      return false;
    }
    if (existing.isSymLink()) QFile::remove(linkPath);
    if (!QFile::link(path_, linkPath)) {
      error_ = QStringLiteral("Cannot create the link %1").arg(linkPath);
      Close();
      return false;
    }
    link_ = linkPath;
  }
  readNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
  reading_ = true;
  connect(readNotifier_, &QSocketNotifier::activated, this, [this] { ReadMaster(); });
  writeNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Write, this);
  writeNotifier_->setEnabled(false);
  connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { FlushWrites(); });
  return true;
}

void TPtyPort::Close() {
  delete readNotifier_;
  readNotifier_ = nullptr;
  delete writeNotifier_;
  writeNotifier_ = nullptr;
  // The link goes only while it still points to this pty (another program may have
  // put something else there since).
  if (!link_.isEmpty()) {
    const QFileInfo link(link_);
    if (link.isSymLink() && link.symLinkTarget() == path_) QFile::remove(link_);
  }
  link_.clear();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
  outgoing_.clear();
}

// Hands what waits over in pieces, so that a reader that stops reading in between
// leaves the rest in the pty.
void TPtyPort::ReadMaster() {
  // At most MaxReadBytes per wake-up: a host that writes faster than the modules
  // answer would otherwise keep this loop reading for ever, starving the event loop
  // (no timer, no signal handled).  What is left wakes the notifier again on the
  // next turn of the event loop.
  char buf[512];
  qsizetype total = 0;
  while (reading_ && master_ >= 0 && total < MaxReadBytes) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    total += n;
    emit BytesReceived(QByteArray(buf, n));
  }
}

void TPtyPort::SetReading(bool on) {
  reading_ = on;
  if (readNotifier_) readNotifier_->setEnabled(on);
}

void TPtyPort::Write(const QByteArray &bytes) {
  if (master_ < 0) return;
  outgoing_.append(bytes);
  FlushWrites();
}

void TPtyPort::FlushWrites() {
  while (!outgoing_.isEmpty()) {
    const ssize_t n = ::write(master_, outgoing_.constData(), size_t(outgoing_.size()));
    if (n > 0) {
      outgoing_.remove(0, n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (outgoing_.size() > 4096) outgoing_.clear();
      break;
    }
    outgoing_.clear();
    break;
  }
  if (writeNotifier_) writeNotifier_->setEnabled(!outgoing_.isEmpty());
}

int TPtyPort::HostBaudRate() const {
  termios t;
  if (slave_ < 0 || tcgetattr(slave_, &t) != 0) return 0;
  switch (cfgetospeed(&t)) {
  case B1200: return 1200;
  case B2400: return 2400;
  case B4800: return 4800;
  case B9600: return 9600;
  case B19200: return 19200;
  case B38400: return 38400;
  case B57600: return 57600;
  case B115200: return 115200;
  case B230400: return 230400;
  case B460800: return 460800;
  case B500000: return 500000;
  case B921600: return 921600;
  case B1000000: return 1000000;
  default: return 0;
  }
}
