#pragma once
// The byte-stream front-end of virtual modules: a pseudo-terminal that a host opens
// as its serial port (the pty's path, or a symbolic link to it).  Every 9 bytes form
// a datagram that each module on the stream receives; a module answers only its own
// address, so several modules with different addresses share one stream as on an
// RS-485 bus.  A pause of more than GapMs between two bytes of a datagram discards
// the bytes received so far, so that a host that lost a byte gets back in step, as a
// real module's receiver does.  Replies leave after the module's latency; with a
// baud rate set, also after the time the 9 bytes of the datagram and of the reply
// take on such a line.
//
// The front-end keeps the slave side open itself, so that the pty stays usable while
// no host has it open, and puts it in raw mode (no echo, no character translation).

#include "sim/virtualmodule.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

class TPtyFrontEnd : public QObject {
  Q_OBJECT
public:
  // The modules must outlive the front-end.
  explicit TPtyFrontEnd(QList<TVirtualModule *> modules, QObject *parent = nullptr);
  ~TPtyFrontEnd() override;

  // Creates the pty; with linkPath, also a symbolic link to it (an existing link or
  // file of that name is replaced).  False with ErrorText() on failure.
  bool Open(const QString &linkPath = {});
  void Close();
  bool IsOpen() const { return master_ >= 0; }
  // The slave path that a host opens (e.g. /dev/pts/5), and the link if any.
  QString Path() const { return path_; }
  QString LinkPath() const { return link_; }
  QString ErrorText() const { return error_; }

  int GapMs = 50;      // inter-byte pause that discards a partial datagram
  int BaudRate = 0;    // 0: no line timing; else bit/s of 10-bit bytes

private:
  void ReadMaster();
  void WriteMaster(const QByteArray &bytes);
  void FlushWrites();
  void Reply(const QByteArray &reply, quintptr tag);

  QList<TVirtualModule *> modules_;
  int master_ = -1;
  int slave_ = -1;
  QString path_, link_, error_;
  QSocketNotifier *readNotifier_ = nullptr;
  QSocketNotifier *writeNotifier_ = nullptr;
  QByteArray frame_;
  qint64 lastByteMs_ = 0;
  QByteArray outgoing_;
};
