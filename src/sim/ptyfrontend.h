#pragma once
// The byte-stream front-end of virtual modules: a pseudo-terminal that a host opens
// as its serial port (the pty's path, or a symbolic link to it).  Every 9 bytes form
// a datagram that each module on the stream receives; a module answers only its own
// address, so several modules with different addresses share one stream as on an
// RS-485 bus.  A pause of more than GapMs between two bytes of a datagram discards
// the bytes received so far, so that a host that lost a byte gets back in step, as a
// real module's receiver does.  Replies leave after the module's latency.
//
// Line timing.  With a baud rate set the front-end models the serial line in both
// directions: a byte takes 10 bits / BaudRate on the line and starts when the byte
// before it has left, so a byte the host writes reaches the modules one byte time
// after it was written or after the byte before it arrived, whichever is later; a
// datagram is delivered when its last byte has arrived.  A reply starts when the
// module gives it, or, when the line back is still busy, when the reply before it has
// left; the host reads it once its last byte has arrived.  The modules' own latency
// counts from the moment the last datagram was complete on the line (replies keep the
// order of the datagrams, so a reply never comes earlier than the wire allows, and
// the time this process takes to run the module is not added).  All of this is kept
// as deadlines in microseconds on the line's clock, in one queue for the line with a
// single timer (TDeadlineTimer): nothing is rounded to milliseconds and nothing spins.
// A host that writes faster than the line carries finds the line busy: the front-end
// stops reading while more than BusyLimit bytes are on their way, so that its writes
// wait in the pty and then block, as on a real port, and the queue stays short.
//
// The line timing follows the modules: when a module's baud rate (global parameter
// 65) changes, the new rate holds from the end of the reply to the command that
// changed it on, as the module's port switches then.
//
// Clock.  The line runs on the system clock unless another is given.  On a virtual
// clock nothing happens on its own: advance the clock, then call Advance(), as for
// the modules themselves.
//
// A module in a boot loader of single-letter commands takes the bytes raw instead
// (TVirtualModule::HandleBootBytes) and its answers go back as they are.  A module in
// its boot loader hears the host only at the rates that boot loader hears (the host's
// rate is read from the pty: 9600 bit/s for the single-letter boot loaders, 115200 and
// 9600 for the datagram boot loader); its firmware hears every rate.  With a baud rate
// set, a boot command's bytes and its answer take their time on the line as
// datagrams and replies do: the boot loader takes the bytes at once, and its answer
// reaches the host when the command's last byte has arrived and the answer's bytes
// have crossed the line back (queued like a reply).
//
// The pty itself is a TPtyPort (raw mode, kept usable while no host has it open).

#include "core/deadlinetimer.h"
#include "sim/ptyport.h"
#include "sim/virtualmodule.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>

class TPtyFrontEnd : public QObject {
  Q_OBJECT
public:
  // The modules (and the clock) must outlive the front-end.
  explicit TPtyFrontEnd(QList<TVirtualModule *> modules, QObject *parent = nullptr);
  TPtyFrontEnd(QList<TVirtualModule *> modules, const TClock &lineClock, QObject *parent = nullptr);
  ~TPtyFrontEnd() override;

  // Creates the pty; with linkPath, also a symbolic link to it.  An existing symbolic
  // link of that name is replaced; anything else of that name is an error and stays.
  // Closing removes the link while it still points to the pty.  False with
  // ErrorText() on failure.
  bool Open(const QString &linkPath = {});
  void Close();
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
  int BusyLimit = 64;  // bytes on their way to the modules before reading stops

  // Delivers the datagrams and writes the replies whose time on the line has come.
  // A timer calls it on the system clock; on a virtual clock call it after advancing.
  void Advance();
  // Entries waiting in the line's queue (datagrams on their way to the modules and
  // replies on their way to the host).
  int Queued() const { return int(queue_.size()); }
  // Whether the front-end reads what the host writes (false while the line is busy).
  bool Reading() const { return port_.Reading(); }

private:
  struct TLineEntry {
    qint64 DueNs;      // when the last byte has arrived at the other end
    bool ToHost;       // a reply to write, else a datagram to deliver
    QByteArray Bytes;
    int Rate = 0;      // the host's bit rate when it wrote the datagram
  };

  void Received(const QByteArray &bytes);
  void Reply(const QByteArray &reply, quintptr tag, const TVirtualModule *from);
  void RawBytes(const QByteArray &bytes, int rate, qint64 nowNs);
  void Deliver(const QByteArray &datagram, qint64 atNs, int rate);
  void ToHost(const QByteArray &bytes);
  void Schedule(TLineEntry entry);
  void Arm();
  void TakeNewBaudRate();
  qint64 ByteNs() const;
  qint64 NowNs() const { return clock_.NowUs() * 1000; }

  QList<TVirtualModule *> modules_;
  const TClock &clock_;
  TPtyPort port_;
  TDeadlineTimer timer_;
  std::deque<TLineEntry> queue_; // by DueNs
  QByteArray frame_;
  qint64 lastByteNs_ = 0;        // arrival of the last byte of frame_
  qint64 inFreeNs_ = 0;          // arrival of the last byte towards the modules
  qint64 outFreeNs_ = 0;         // arrival of the last byte towards the host
  qint64 deliveredNs_ = 0;       // when the last datagram was complete on the line
  int newBaudRate_ = 0;          // a module's new rate, taken after its reply
};
