#pragma once
// The module side of a pty pair for the serial tests and the round-trip benchmark: the
// test opens the master end, the transport under test opens the slave path as its
// serial port.  Bytes the transport writes are read from the master; bytes the module
// "sends" are written to it.  An optional responder answers every complete 9-byte
// datagram it reads (driven by a socket notifier on the main thread).

#include <QByteArray>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QString>

#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

class TPtyModule {
public:
  TPtyModule() {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0) return;
    path_ = QString::fromLocal8Bit(ptsname(fd_));
    termios t;
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~TPtyModule() {
    delete notifier_;
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0 && !path_.isEmpty(); }
  QString SlavePath() const { return path_; }
  int Fd() const { return fd_; }

  void Write(const QByteArray &b) {
    qsizetype off = 0;
    while (off < b.size()) {
      const ssize_t n = ::write(fd_, b.constData() + off, size_t(b.size() - off));
      if (n > 0) off += n;
      else {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }
  // Everything readable now, waiting up to ms for the first byte.
  QByteArray ReadAvailable(int ms = 0) {
    QByteArray out;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, n);
    }
    return out;
  }
  // Reads until count bytes have come or ms have passed.
  QByteArray ReadExactly(int count, int ms = 2000) {
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (out.size() < count && t.elapsed() < ms) out += ReadAvailable(10);
    return out;
  }

  // Answers every 9-byte datagram read from the master with respond(datagram); an empty
  // answer sends nothing.  Bytes read are also kept in Received().
  void Respond(std::function<QByteArray(const QByteArray &)> respond) {
    respond_ = std::move(respond);
    if (!notifier_) {
      notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
      QObject::connect(notifier_, &QSocketNotifier::activated, [this] {
        const QByteArray b = ReadAvailable();
        received_ += b;
        pending_ += b;
        while (pending_.size() >= 9 && respond_) {
          const QByteArray answer = respond_(pending_.left(9));
          pending_.remove(0, 9);
          if (!answer.isEmpty()) Write(answer);
        }
      });
    }
  }
  QByteArray Received() const { return received_; }

private:
  int fd_ = -1;
  QString path_;
  QSocketNotifier *notifier_ = nullptr;
  std::function<QByteArray(const QByteArray &)> respond_;
  QByteArray received_, pending_;
};
