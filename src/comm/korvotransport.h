#pragma once
// The four connection kinds over an FTDI device, all speaking KORVO packets
// (korvopacket.h): the KORVO adapter carrying CAN (type 2), I2C (type 3) and RS-485
// (type 5), and a module with its own USB port (type 4, direct USB).
//
// Sending.  SendKORVOPacket frames one packet, resets the acknowledge state, purges the
// device's input and writes the packet; with WaitAck it waits (nested event loop) for
// the adapter's acknowledge byte, up to 5000 ms, and is true only for 06.  The polls
// that fetch an answer while the engine waits (packet 60 on RS-485, packet 50 for a
// boot answer on I2C) do not purge: the answer they ask for may be arriving already,
// and purging would drop it halfway through its packet.  How a
// datagram travels per kind:
//   CAN      packet 51: identifier bits 28..24 (bit 7 = 29-bit), 23..16, 15..8, 7..0,
//            then the 8 datagram bytes; SendKAPLAsync sends a 16-bit standard one;
//   I2C      packet 49: the address with bit 0 clear and the 8 datagram bytes with a
//            checksum over bytes 1..7; once acknowledged, packet 50 (address with bit 0
//            set, 8) asks the adapter to read the reply;
//   USB      packet 224: the 8 datagram bytes;
//   RS-485   packet 59: the 9-byte datagram with its checksum; the engine then polls
//            with packet 60 until 9 reply bytes are in.
//
// Receiving.  Every byte the device delivers runs through TKORVOReceiver; a good
// packet is answered with 06 and dispatched by its code (F0 version, 66 I2C data,
// 68 CAN frame, 76 RS-485 bytes, 225 direct-USB reply), a damaged one answered with 15
// and dropped.  In boot command mode on direct USB the bytes are not framed: they go
// to the boot channel as on a serial port.
//
// Opening: the device is opened by the serial number, the second word of the device
// setting; CAN and RS-485 ask the adapter's version and refuse one older than 1.1
// (CAN) or 2.5 (RS-485) with "The firmware revision of the KORVO device is too
// old.\rPlease upgrade the KORVO firmware first!".  The version packet may arrive just
// after its acknowledge; the opening waits up to TCommTimeouts::VersionGraceMs for it
// before judging the version.

#include "comm/ftdilayer.h"
#include "comm/korvopacket.h"
#include "comm/transport.h"

#include <memory>

class TKorvoTransport : public TTransport, public TByteStream {
  Q_OBJECT
public:
  TKorvoTransport(TRequestEngine &engine, uint8_t connectionType);
  ~TKorvoTransport() override;

  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return port_ && port_->IsOpen(); }
  QString OpenErrorText() const override;

  bool SendDatagram(uint32_t addr, uint8_t frame[9], bool async) override;
  bool WantsPoll(bool bootCommand) const override;
  void Poll(bool bootCommand) override;
  void SetBootMode(bool enter) override;
  bool SendBootCommand(const uint8_t *data, uint8_t count) override;

  // Frames and sends one packet; true when the adapter acknowledged it (with waitAck)
  // or, without waitAck, when an acknowledge already came.
  bool SendKORVOPacket(uint8_t code, uint8_t length, bool waitAck, const uint8_t *data, bool purge = true);
  // Runs the receive state machine over everything the device delivered.
  void AsyncUSBRxChar();

  // TByteStream over the device (direct USB in boot command mode).
  qint64 BytesWaiting() const override;
  qint64 ReadBytes(uint8_t *dest, qint64 maxCount) override;

  uint8_t ConnectionType() const { return type_; }
  // The serial number in a device setting ("<product> <serial>"), empty when none.
  static QString SerialFromSetting(const QString &setting);

  TUSBAcknowledge USBAcknowledge = TA_NO;
  uint16_t KORVOMajorVersion = 0;
  uint16_t KORVOMinorVersion = 0;
  TKORVOReceiver Receiver;

private:
  QString DeviceSetting() const;
  void Dispatch();
  void SendCanSetup(uint8_t bitrateCode);

  uint8_t type_;
  std::unique_ptr<TFtdiPort> port_;
  bool versionSeen_ = false;
};
