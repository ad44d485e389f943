#pragma once
// Transports: one class per connection kind behind one abstract interface.
//
// The request engine (requestengine.h) owns one transport per connection type, made
// on first use by the factory registered for that type, and talks to the active one
// through TTransport only.  A transport knows its kind's rules: how a command
// datagram travels (checksum, framing, CAN identifier), how it opens and closes, how
// it switches into boot command mode and back, and how received data reaches the
// engine.  Every call into a transport and every call from a transport into the
// engine happens on the main thread.
//
// Received data reaches the engine by one of three paths, so that every kind
// completes its replies by the same rules:
//   - byte streams (serial port, the in-process virtual module, direct USB in boot
//     command mode): the transport calls TRequestEngine::StreamDataReady(stream)
//     whenever new bytes wait; the engine reads exactly 9 bytes once 9 wait (or the
//     boot answer, by its own rules) and leaves the rest queued;
//   - CAN frames (Zindel, ESD, Kvaser, and KORVO CAN packet 68):
//     TRequestEngine::CanFrameReceived(frame, source);
//   - anything else (KORVO I2C, RS-485, direct USB): the transport fills the reply
//     fields itself and calls TRequestEngine::CompleteReply() or
//     TRequestEngine::CompleteBootAnswer().

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TRequestEngine;

// A CAN frame as the system sees it: identifier (11 or 29 bits), length 0..8, data.
struct TCanFrame {
  uint32_t Id = 0;
  bool Extended = false;
  uint8_t Length = 0;
  uint8_t Data[8] = {};
};

// A queue of received bytes that the engine reads from.
class TByteStream {
public:
  virtual ~TByteStream() = default;
  // Number of bytes waiting to be read.
  virtual qint64 BytesWaiting() const = 0;
  // Reads up to maxCount waiting bytes (fewer when fewer wait) into dest; returns the
  // number read.
  virtual qint64 ReadBytes(uint8_t *dest, qint64 maxCount) = 0;
};

class TTransport : public QObject {
  Q_OBJECT
public:
  explicit TTransport(TRequestEngine &engine, QObject *parent = nullptr)
      : QObject(parent), engine_(engine) {}
  ~TTransport() override = default;

  // Opens the interface with the current settings; true when it can be used.  Shows
  // the kind's own messages (e.g. "Cannot set special baud rate.") itself; the
  // general open-failure message is OpenErrorText(), shown by ErrorInterface.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // The message ErrorInterface shows for this kind (built from the current settings).
  virtual QString OpenErrorText() const = 0;

  // Sends one command datagram.  frame[0] = address mod 256, frame[1..8] = the
  // caller's eight bytes; the transport completes it as its kind requires (e.g. the
  // checksum into frame[8] on byte streams) and sends it.  addr is the full address
  // or CAN send identifier.  async selects the rules of SendKAPLAsync (16-bit address,
  // standard CAN identifiers, no CANopen check).  Returns false when the kind knows the
  // datagram did not go out (a KORVO packet that was not acknowledged); a failed write
  // on a closed port is not detected and returns true.
  virtual bool SendDatagram(uint32_t addr, uint8_t frame[9], bool async) = 0;

  // Whether the engine must poll the transport while it waits for a reply (KORVO
  // RS-485 fetching received bytes, KORVO I2C reading the boot answer, the Zindel card
  // in boot mode).  bootCommand tells which kind of request is waiting.  Poll() is
  // called once at the start of the wait and then every TCommTimeouts::PollIntervalMs
  // after the previous poll returned, until the request completes or times out.
  virtual bool WantsPoll(bool bootCommand) const { return false; }
  virtual void Poll(bool bootCommand) {}

  // Boot command channel.  SetBootMode switches the transport's setting into boot
  // command mode (enter) or back to its normal setting; the engine calls it only when
  // the mode changes and keeps the flags.  SendBootCommand sends one boot command.
  virtual void SetBootMode(bool enter) {}
  virtual bool SendBootCommand(const uint8_t *data, uint8_t count) = 0;
  // Why the last SetBootMode did not take effect, empty when it did (a CAN interface
  // whose bit rate could not be switched).  The engine sends no boot command while the
  // switch into boot command mode has failed.
  virtual QString BootModeError() const { return QString(); }
  // Serial port only: re-open the datagram channel at another rate (NewBootBaudrate).
  virtual void NewBootBaudrate(int rate) {}
  // Serial port only: discard both queues (PurgeIO).
  virtual void PurgeIO() {}
  // Serial port only: waits until the bytes written so far have left the port, so that
  // a datagram sent just before the port is closed is not lost with the close.
  virtual void DrainOutput() {}

protected:
  TRequestEngine &engine_;
};

// Base of every transport over a plain byte stream that carries the 9-byte datagrams
// as they are: the serial port (type 0) and the in-process virtual module (type 8).
// It sends datagrams with the checksum in byte 8 after purging the receive queue,
// sends boot commands raw, and completes replies through StreamDataReady, the serial
// port's path.  A subclass supplies the byte operations and calls DataArrived() on the
// main thread whenever new bytes wait.
class TByteStreamTransport : public TTransport, public TByteStream {
  Q_OBJECT
public:
  using TTransport::TTransport;

  bool SendDatagram(uint32_t addr, uint8_t frame[9], bool async) override;
  bool SendBootCommand(const uint8_t *data, uint8_t count) override;

  // Byte operations of the stream.
  virtual bool WriteBytes(const uint8_t *data, qint64 count) = 0;
  virtual void PurgeInput() = 0;
  virtual void PurgeOutput() = 0;

protected:
  // Hands the waiting bytes to the engine's receive path (datagram or boot answer).
  void DataArrived();
};

// Makes the transport of one connection kind; the engine calls it once per type, on
// first use, and keeps the transport for the whole run.
using TTransportFactory = std::function<std::unique_ptr<TTransport>(TRequestEngine &)>;

// The factories of the kinds built into the communication library (0 serial port,
// 2..5 KORVO adapter and direct USB); nullptr for the others.  The CAN kinds (1, 6, 7)
// and the virtual module (8) are registered with TRequestEngine::SetTransportFactory.
TTransportFactory BuiltInTransportFactory(uint8_t connectionType);

// Checksum of a byte-stream datagram: sum of bytes 0..7 modulo 256.
inline uint8_t DatagramChecksum(const uint8_t *frame) {
  unsigned s = 0;
  for (int i = 0; i < 8; ++i) s += frame[i];
  return uint8_t(s);
}
