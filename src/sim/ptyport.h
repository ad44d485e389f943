#pragma once
// A pseudo-terminal as the virtual modules' end of a serial line: the master side,
// read and written here, while a host opens the slave path (or a symbolic link to
// it) as its serial port.  The port keeps the slave side open itself, so that the pty
// stays usable while no host has it open, and puts it in raw mode (no echo, no
// character translation).  Bytes that cannot be written because nobody reads the
// other side are dropped once a few kilobytes wait, as on an unconnected line.
//
// A reader that cannot keep up stops reading with SetReading(false): what the host
// writes then waits in the pty, and once the pty's buffer is full the host's writes
// block, as they do on a real port whose line is busy.

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

class TPtyPort : public QObject {
  Q_OBJECT
public:
  explicit TPtyPort(QObject *parent = nullptr) : QObject(parent) {}
  ~TPtyPort() override;

  // Creates the pty; with linkPath, also a symbolic link to it.  An existing symbolic
  // link of that name is replaced; anything else of that name is an error and stays.
  // Closing removes the link while it still points to the pty.  False with
  // ErrorText() on failure.
  bool Open(const QString &linkPath = {});
  void Close();
  bool IsOpen() const { return master_ >= 0; }
  QString Path() const { return path_; }
  QString LinkPath() const { return link_; }
  QString ErrorText() const { return error_; }

  void Write(const QByteArray &bytes);
  // The bit rate the host has set on its end of the line (0 when it cannot be read).
  int HostBaudRate() const;
  // Stops or resumes reading what the host writes (on after Open()).
  void SetReading(bool on);
  bool Reading() const { return reading_; }

  // The most bytes read from the host in one turn of the event loop.
  static constexpr qsizetype MaxReadBytes = 64 * 1024;

signals:
  // Bytes the host wrote, in order.
  void BytesReceived(const QByteArray &bytes);

private:
  void ReadMaster();
  void FlushWrites();

  int master_ = -1;
  int slave_ = -1;
  QString path_, link_, error_;
  QSocketNotifier *readNotifier_ = nullptr;
  QSocketNotifier *writeNotifier_ = nullptr;
  QByteArray outgoing_;
  bool reading_ = true;
};
