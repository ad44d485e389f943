#include "comm/serialtransport.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <linux/serial.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char *const SpecialRateRefused = "Cannot set special baud rate.";

// The rate the port opens at for ComBaud; an unknown rate opens at 9600 and, without a
// special rate configured, rewrites ComBaud.
int OpeningRate(TGlobalSettings &s) {
  if (TSerialTransport::IsStandardRate(s.ComBaud)) return s.ComBaud;
  if (s.ComSpecialBaudrate == 0) s.ComBaud = 9600;
  return 9600;
}

bool SpecialRateWanted(const TGlobalSettings &s) {
  return s.ComSpecialBaudrate != 0 && s.ComBaud == s.ComSpecialBaudrate;
}

} // namespace

TSerialTransport::TSerialTransport(TRequestEngine &engine) : TByteStreamTransport(engine) {
  // The engine reads on its own schedule: everything not read stays in the port's
  // queue, however much arrives.
  port_.setReadBufferSize(0);
  // The port tells of new bytes only once its notification has returned.  While an
  // asynchronous request's callback is pending, the callback may start the next
  // request and wait for it, so then the arrival is handed to the engine from the
  // event loop, outside the notification, and that wait still hears of its reply.
  // Otherwise completing the reply only ends a wait, and it is done at once: a round
  // trip then costs no extra turn of the event loop.
  connect(&port_, &QSerialPort::readyRead, this, [this] {
    if (!engine_.CommCallback) {
      DataArrived();
      return;
    }
    QMetaObject::invokeMethod(this, [this] {
      if (port_.isOpen()) DataArrived();
    }, Qt::QueuedConnection);
  });
  // A device that went away (the other end of a pty closed, a USB adapter pulled)
  // keeps the port readable at end of file, and every read fails at once: without
  // closing it the port would be read again and again at full speed.  The check and the
  // close run from the event loop, outside the port's own notification.
  connect(&port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
    if (e != QSerialPort::ReadError && e != QSerialPort::ResourceError) return;
    if (goneCheckPending_ || !port_.isOpen()) return;
    goneCheckPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
      goneCheckPending_ = false;
      // Only a descriptor that hangs up or fails counts: the port also reports passing
      // errors (a refused line setting, say) that leave the device usable.
      if (port_.isOpen() && DeviceGone()) DeviceLost();
      else port_.clearError();
    }, Qt::QueuedConnection);
  });
  rtsTimer_.setSingleShot(true);
  connect(&rtsTimer_, &QTimer::timeout, this, [this] { DropRtsWhenSent(); });
  connect(&port_, &QSerialPort::bytesWritten, this, [this] { DropRtsWhenSent(); });
}

TSerialTransport::~TSerialTransport() { Close(); }

bool TSerialTransport::IsStandardRate(int rate) {
  switch (rate) {
  case 4800: case 9600: case 14400: case 19200: case 38400: case 57600: case 115200: return true;
  default: return false;
  }
}

QString TSerialTransport::OpenErrorText() const {
  const QString text = InterfaceErrorText(engine_.Settings(), ctSerial);
  return cause_.isEmpty() ? text : text + QStringLiteral("\r\r") + cause_;
}

QString SerialOpenFailureCause(const QString &portName, QSerialPort::SerialPortError error,
                               const QString &systemText) {
  // The device path as the port opens it: a bare name is a device under /dev.
  const QString location = portName.startsWith(QLatin1Char('/')) || portName.startsWith(QLatin1String("./")) ||
                                   portName.startsWith(QLatin1String("../"))
                               ? portName
                               : QStringLiteral("/dev/") + portName;
  const QByteArray name = QFile::encodeName(location);
  struct stat st {};
  if (error == QSerialPort::DeviceNotFoundError || (::stat(name.constData(), &st) != 0 && errno == ENOENT))
    return QStringLiteral("The system reported: no such device.");
  if (::access(name.constData(), R_OK | W_OK) != 0 && errno == EACCES)
    return QStringLiteral("The system reported: permission denied.\r"
                          "Serial devices belong to the group dialout: add yourself once with "
                          "\"sudo usermod -aG dialout $USER\", then log out and in again.");
  // The system's "device or resource busy", and the lock another program holds on it.
  if (error == QSerialPort::PermissionError)
    return QStringLiteral("The system reported: the port is busy (another program has it open).");
  return QStringLiteral("The system reported: %1.").arg(systemText);
}

bool TSerialTransport::DeviceGone() const {
  pollfd p{int(port_.handle()), POLLIN, 0};
  if (p.fd < 0) return true;
  if (::poll(&p, 1, 0) < 0) return false;
  return p.revents & (POLLHUP | POLLERR | POLLNVAL);
}

void TSerialTransport::DeviceLost() {
  cause_ = QStringLiteral("The system reported: the device went away (end of file); the port has been closed.");
  Close();
  engine_.InterfaceLost(*this);
}

bool TSerialTransport::OpenPort(int rate) {
  if (port_.isOpen()) Close();
  cause_.clear();
  port_.setPortName(engine_.Settings().ComPort);
  port_.setBaudRate(rate);
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(QSerialPort::NoFlowControl);
  if (!port_.open(QIODevice::ReadWrite)) {
    cause_ = SerialOpenFailureCause(port_.portName(), port_.error(), port_.errorString());
    port_.clearError();
    return false;
  }
  rate_ = rate;
  port_.setDataTerminalReady(true);
  SetupRts();
  port_.clearError();
  return true;
}

void TSerialTransport::SetupRts() {
  driverRts_ = false;
  rtsSettable_ = false;
  const int fd = int(port_.handle());
  serial_rs485 rs{};
  rs.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
  if (fd >= 0 && ioctl(fd, TIOCSRS485, &rs) == 0) {
    driverRts_ = true;
    return;
  }
  rtsSettable_ = port_.setRequestToSend(false);
  port_.clearError();
}

bool TSerialTransport::SetRate(int rate) {
  if (!port_.isOpen()) {
    rate_ = rate;
    return port_.setBaudRate(rate);
  }
  const bool ok = port_.setBaudRate(rate);
  port_.clearError();
  if (ok) rate_ = rate;
  return ok;
}

bool TSerialTransport::Open() {
  TGlobalSettings &s = engine_.Settings();
  if (!OpenPort(OpeningRate(s))) return false;
  bool ok = true;
  if (SpecialRateWanted(s) && !SetRate(s.ComBaud)) {
    engine_.Messages().ErrorBox(QString::fromLatin1(SpecialRateRefused));
    ok = false;
  }
  PurgeOutput();
  PurgeInput();
  if (!ok) {
    Close();
    return false;
  }
  return true;
}

bool TSerialTransport::ApplyComBaud() {
  TGlobalSettings &s = engine_.Settings();
  SetRate(OpeningRate(s));
  if (SpecialRateWanted(s) && !SetRate(s.ComBaud)) {
    engine_.Messages().ErrorBox(QString::fromLatin1(SpecialRateRefused));
    SetRate(9600);
    return false;
  }
  return true;
}

void TSerialTransport::Close() {
  rtsTimer_.stop();
  if (!port_.isOpen()) return;
  if (driverRts_) {
    // Leave the driver as other programs expect to find it.
    serial_rs485 rs{};
    ioctl(int(port_.handle()), TIOCSRS485, &rs);
    driverRts_ = false;
  }
  // Input is dropped; output that already went to the system is left to go out (on a
  // pseudo-terminal, flushing it would drop what the other side has not read yet).
  port_.clear(QSerialPort::Input);
  port_.close();
  port_.clearError();
}

void TSerialTransport::SetBootMode(bool enter) {
  if (enter) SetRate(9600);
  else ApplyComBaud();
}

void TSerialTransport::NewBootBaudrate(int rate) {
  const TCommTimeouts &t = engine_.Timeouts();
  PurgeInput();
  PurgeOutput();
  const int previous = rate_;
  Close();
  engine_.Pause(t.BaudSwitchPauseMs);
  QCoreApplication::processEvents();
  int next = previous;
  switch (rate) {
  case 9600: case 14400: case 19200: case 38400: case 57600: case 115200: next = rate; break;
  default: break;
  }
  OpenPort(next);
  engine_.Pause(t.BaudSwitchPauseMs);
  PurgeInput();
}

void TSerialTransport::DrainOutput() {
  if (!port_.isOpen()) return;
  port_.flush();
  if (port_.bytesToWrite() > 0) port_.waitForBytesWritten(1000);
  tcdrain(int(port_.handle()));
  port_.clearError();
}

void TSerialTransport::PurgeIO() {
  PurgeOutput();
  PurgeInput();
}

bool TSerialTransport::WriteBytes(const uint8_t *data, qint64 count) {
  if (!port_.isOpen() || count <= 0) return false;
  if (rtsSettable_ && !driverRts_) {
    rtsTimer_.stop();
    port_.setRequestToSend(true);
  }
  // With nothing queued in the port the bytes go to the driver at once (the port is
  // non-blocking); only what the driver does not take waits in the port's queue.
  // Handing everything to the port would cost a turn of the event loop before the
  // first byte leaves.
  qint64 direct = 0;
  const int fd = int(port_.handle());
  if (port_.bytesToWrite() == 0 && fd >= 0) {
    const ssize_t n = ::write(fd, data, size_t(count));
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    direct = n > 0 ? n : 0;
    if (direct == count) {
      DropRtsWhenSent(); // no bytesWritten comes for these
      return true;
    }
  }
  const qint64 n = port_.write(reinterpret_cast<const char *>(data) + direct, count - direct);
  port_.clearError();
  return n == count - direct;
}

// Manual RTS toggle: drop RTS once everything handed to the port has left the UART.
void TSerialTransport::DropRtsWhenSent() {
  if (!rtsSettable_ || driverRts_ || !port_.isOpen()) return;
  if (port_.bytesToWrite() > 0) return; // bytesWritten will come again
  const int fd = int(port_.handle());
  int queued = 0;
  ioctl(fd, TIOCOUTQ, &queued);
  unsigned lsr = TIOCSER_TEMT;
  ioctl(fd, TIOCSERGETLSR, &lsr);
  if (queued > 0 || !(lsr & TIOCSER_TEMT)) {
    // About the time the rest takes on the line, at least a millisecond.
    const qint64 ms = qMax<qint64>(1, (qint64(queued) + 1) * 10 * 1000 / qMax(rate_, 1));
    rtsTimer_.start(int(qMin<qint64>(ms, 1000)));
    return;
  }
  port_.setRequestToSend(false);
  port_.clearError();
}

void TSerialTransport::PurgeInput() {
  if (!port_.isOpen()) return;
  // What the port has already taken from the driver goes too.
  port_.readAll();
  port_.clear(QSerialPort::Input);
  port_.clearError();
}

void TSerialTransport::PurgeOutput() {
  if (!port_.isOpen()) return;
  port_.clear(QSerialPort::Output);
  port_.clearError();
}

qint64 TSerialTransport::BytesWaiting() const { return port_.isOpen() ? port_.bytesAvailable() : 0; }

qint64 TSerialTransport::ReadBytes(uint8_t *dest, qint64 maxCount) {
  if (!port_.isOpen() || maxCount <= 0) return 0;
  const qint64 n = port_.read(reinterpret_cast<char *>(dest), maxCount);
  return n < 0 ? 0 : n;
}
