#pragma once
// The byte-stream front-end of virtual modules: a pseudo-terminal that a host opens
// as its serial port (the pty's path, or a symbolic link to it).  Every 9 bytes form
// a datagram that each module on the stream receives; a module answers only its own
// address, so several modules with different addresses share one stream as on an
// RS-485 bus.  A pause of more than GapMs between two bytes of a datagram discards
// the bytes received so far, so that a host that lost a byte gets back in step, as a
// real module's receiver does.  Replies leave after the module's latency; with a
// baud rate set, also after the time the 9 bytes of the datagram and of the reply
// take on such a line.  The line timing then follows the modules: when a module's
// baud rate (global parameter 65) changes, the new rate holds from the end of the
// reply to the command that changed it on, as the module's port switches then.
//
// A module in a boot loader of single-letter commands takes the bytes raw instead
// (TVirtualModule::HandleBootBytes) and its answers go back as they are.  A module in
// its boot loader hears the host only at the rates that boot loader hears (the host's
// rate is read from the pty: 9600 bit/s for the single-letter boot loaders, 115200 and
// 9600 for the datagram boot loader); its firmware hears every rate.  With a baud rate
// set, a boot command and its answer take the time their bytes take on such a line;
// below 2 ms the front-end waits that long itself (a timer cannot), so the line's
// timing holds also for the short boot commands.
//
// The pty itself is a TPtyPort (raw mode, kept usable while no host has it open).

#include "sim/ptyport.h"
#include "sim/virtualmodule.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class TPtyFrontEnd : public QObject {
  Q_OBJECT
public:
  // The modules must outlive the front-end.
  explicit TPtyFrontEnd(QList<TVirtualModule *> modules, QObject *parent = nullptr);
  ~TPtyFrontEnd() override;

  // Creates the pty; with linkPath, also a symbolic link to it.  An existing symbolic
  // link of that name is replaced; anything else of that name is an error and stays.
  // Closing removes the link while it still points to the pty.  False with
  // ErrorText() on failure.
  bool Open(const QString &linkPath = {}) { frame_.clear(); return port_.Open(linkPath); }
  void Close() { port_.Close(); }
  bool IsOpen() const { return port_.IsOpen(); }
  // The slave path that a host opens (e.g. /dev/pts/5), and the link if any.
  QString Path() const { return port_.Path(); }
  QString LinkPath() const { return port_.LinkPath(); }
  QString ErrorText() const { return port_.ErrorText(); }

  int GapMs = 50;      // inter-byte pause that discards a partial datagram
  int BaudRate = 0;    // 0: no line timing; else bit/s of 10-bit bytes
  // Bytes that went over the line so far, each way (for measurements).
  qint64 BytesFromHost = 0;
  qint64 BytesToHost = 0;

private:
  void Received(const QByteArray &bytes);
  void BootBytes(TVirtualModule *m, const QByteArray &bytes, bool gap);
  void Reply(const QByteArray &reply, quintptr tag);
  void TakeNewBaudRate();
  // Runs fn after the time count bytes take on the emulated line (at once without one).
  void AfterLine(qsizetype count, std::function<void()> fn);

  QList<TVirtualModule *> modules_;
  TPtyPort port_;
  QByteArray frame_;
  qint64 lastByteMs_ = 0;
  int newBaudRate_ = 0; // a module's new rate, taken after its reply
};
