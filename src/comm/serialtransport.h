#pragma once
// The serial port (connection type 0): RS-232, or RS-485 through a converter whose
// transmitter follows the RTS line.
//
// The port is the one named by ComPort as the system names it ("/dev/ttyUSB0",
// "ttyACM0", a pty path), opened exclusively with 8 data bits, no parity, 1 stop bit,
// no flow control and DTR on.  The rate comes from ComBaud: 4800, 9600, 14400, 19200,
// 38400, 57600 and 115200 are taken as they are; any other value opens at 9600 and,
// when ComSpecialBaudrate is 0, rewrites ComBaud to 9600; when ComSpecialBaudrate is
// not 0 and equals ComBaud, the port is switched to exactly that rate once open, and a
// refusal shows "Cannot set special baud rate." and fails the opening.
//
// RTS is raised only while the port sends.  Where the driver supports the kernel's
// RS-485 mode (TIOCSRS485) the driver switches RTS itself, exactly around each
// transmission; otherwise the transport raises RTS before each write and drops it once
// the driver's transmit queue and the UART are empty.  Where RTS cannot be set at all
// (a pty) it is left alone.
//
// Writes return at once: the bytes go to the driver directly, and what the driver does
// not take at once (and a write issued while an earlier one is still queued) is queued
// behind it by the port.
//
// Failures name their cause: a port that cannot be opened adds to the message of
// ErrorInterface what the system reported (no such device; permission denied, with the
// dialout group; busy, when another program has it open).  A device that goes away
// while the port is open (end of file: the module's pty closed, the adapter pulled) is
// closed at once and reported through TRequestEngine::InterfaceLost, with that cause.
//
// Received bytes stay in the port's queue until the engine reads them: one notification
// per arrival, read by the engine on the main thread (StreamDataReady), which takes
// exactly 9 bytes once 9 wait and leaves the rest queued.  The engine reads inside the
// port's notification, unless an asynchronous request's callback is pending (see the
// constructor).

#include "comm/transport.h"

#include <QSerialPort>
#include <QTimer>

class TSerialTransport : public TByteStreamTransport {
  Q_OBJECT
public:
  explicit TSerialTransport(TRequestEngine &engine);
  ~TSerialTransport() override;

  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return port_.isOpen(); }
  QString OpenErrorText() const override;

  void SetBootMode(bool enter) override;
  void NewBootBaudrate(int rate) override;
  void DrainOutput() override;
  void PurgeIO() override;

  bool WriteBytes(const uint8_t *data, qint64 count) override;
  void PurgeInput() override;
  void PurgeOutput() override;
  qint64 BytesWaiting() const override;
  qint64 ReadBytes(uint8_t *dest, qint64 maxCount) override;

  // The rate the port runs at (as last set), and the port itself.
  int BaudRate() const { return rate_; }
  QSerialPort &Port() { return port_; }
  // Whether the driver switches RTS around transmissions itself.
  bool DriverRtsToggle() const { return driverRts_; }

  // Whether ComBaud names one of the rates the port takes directly.
  static bool IsStandardRate(int rate);

private:
  bool OpenPort(int rate);
  // Whether the open port's device has gone (hang-up or error on its descriptor).
  bool DeviceGone() const;
  void DeviceLost();
  bool SetRate(int rate);
  // Applies the rate of ComBaud to the open port (the rules of the header); false when
  // a special rate was refused (the message has been shown, the port runs at 9600).
  bool ApplyComBaud();
  void SetupRts();
  void DropRtsWhenSent();

  QSerialPort port_;
  int rate_ = 9600;
  bool driverRts_ = false;
  bool rtsSettable_ = false;
  QTimer rtsTimer_;
  QString cause_; // why the last opening failed, or why the open port was closed
  bool goneCheckPending_ = false;
};

// The cause line of a failed opening of the port named portName (a path, or a name
// under /dev) from the port's error and the system's text.
QString SerialOpenFailureCause(const QString &portName, QSerialPort::SerialPortError error,
                               const QString &systemText);
