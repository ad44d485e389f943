#pragma once
// The KORVO packet: the framing that the KORVO multi-interface adapter and modules
// with their own USB port speak in both directions.
//
//   02 | code | F0+n/16 F0+n%16 | n data bytes, escaped | F0+s/16 F0+s%16 | 03
//
// A data byte equal to 02, 03, 06, 10 or 15 travels as 10 followed by the byte.  s is
// the sum modulo 256 of every byte from the code to the last data byte as sent, escape
// bytes included.  Outside packets single bytes acknowledge: 06 accepted, 15 refused,
// 80 a third answer of the adapter.
//
// Both ends use this header: the workbench's KORVO transports and the virtual module's
// KORVO front-end.  Nothing here touches a device.

#include <QByteArray>

#include <cstdint>

enum TUSBAcknowledge : uint8_t { TA_NO, TA_ACK, TA_NAK, TA_BLE };
enum TUSBProtocolState : uint8_t { PS_IDLE, PS_PACKAGE, PS_ESCAPE, PS_PACKAGE_READY };

namespace korvo {
inline constexpr uint8_t Start = 0x02;
inline constexpr uint8_t End = 0x03;
inline constexpr uint8_t Ack = 0x06;
inline constexpr uint8_t Escape = 0x10;
inline constexpr uint8_t Nak = 0x15;
inline constexpr uint8_t Ble = 0x80;

// Packet codes, host to adapter.
inline constexpr uint8_t PkVersionRequest = 0xFF;
inline constexpr uint8_t PkIICWrite = 49;
inline constexpr uint8_t PkIICRead = 50;
inline constexpr uint8_t PkCANSend = 51;
inline constexpr uint8_t PkCANAcceptance = 53;
inline constexpr uint8_t PkRS485Send = 59;
inline constexpr uint8_t PkRS485Fetch = 60;
inline constexpr uint8_t PkIICSetup1 = 81;
inline constexpr uint8_t PkCANBitrate = 82;
inline constexpr uint8_t PkIICSetup2 = 84;
inline constexpr uint8_t PkRS485Baud = 85;
inline constexpr uint8_t PkUSBDatagram = 224;
// Packet codes, adapter to host.
inline constexpr uint8_t PkVersion = 0xF0;
inline constexpr uint8_t PkIICData = 66;
inline constexpr uint8_t PkCANFrame = 68;
inline constexpr uint8_t PkRS485Data = 76;
inline constexpr uint8_t PkUSBReply = 225;

// Largest packet on the wire: 4 + 2 * 255 + 3 bytes.
inline constexpr int MaxWireLength = 517;
// Receive buffer: code, two length bytes, up to 255 data bytes, two checksum bytes,
// with room to spare.
inline constexpr int BufferSize = 302;

// Whether a data byte must be escaped.
inline bool NeedsEscape(uint8_t b) {
  return b == Start || b == End || b == Ack || b == Escape || b == Nak;
}

// Frames one packet.  count is clamped to 0..255.
QByteArray EncodePacket(uint8_t code, const uint8_t *data, int count);
inline QByteArray EncodePacket(uint8_t code, const QByteArray &data) {
  return EncodePacket(code, reinterpret_cast<const uint8_t *>(data.constData()), int(data.size()));
}

// Parses the text of a version packet's data (bytes 1..n-1: "major.minor" in
// decimal).  Either part that does not parse gives 0.0.
void ParseVersionText(const uint8_t *data, int count, uint16_t &major, uint16_t &minor);
} // namespace korvo

// The receive state machine.  Feed it every received byte in order; it reports
// acknowledge bytes seen between packets and complete packets, good or damaged.
//
//   PS_IDLE:     02 starts a packet; 06, 15, 80 are acknowledges; others are ignored.
//   PS_PACKAGE:  03 ends the packet; 10 escapes the next byte; any other byte is
//                stored (position 1 and 2 give the data length, bytes up to the last
//                data byte are summed).
//   PS_ESCAPE:   the byte is stored as data, the escape byte counted in the sum.
//
// A packet is good when it holds exactly code + 2 + n + 2 bytes and its checksum
// matches.  The packet is judged as soon as its end byte arrives and the machine is
// back in PS_IDLE for the bytes that follow, so a packet that follows another in the
// same read is received too.  A packet that grows beyond BufferSize without an end
// byte is no longer stored; it is read on to its end byte and then judged damaged, so
// that its data bytes are never taken for acknowledges.
class TKORVOReceiver {
public:
  enum TEvent { evNone, evAcknowledge, evPacketGood, evPacketBad };

  TEvent Feed(uint8_t b);
  void Reset();

  // After evAcknowledge: the acknowledge seen.
  TUSBAcknowledge LastAcknowledge() const { return ack_; }
  // After evPacketGood (until the next byte is fed): the packet.
  uint8_t Code() const { return USBPackageBuffer[0]; }
  int DataLength() const { return USBDataLength; }
  const uint8_t *Data() const { return USBPackageBuffer + 3; }
  QByteArray DataBytes() const {
    return QByteArray(reinterpret_cast<const char *>(Data()), DataLength());
  }

  TUSBProtocolState USBProtocolState = PS_IDLE;
  uint8_t USBPackageBuffer[korvo::BufferSize] = {};
  int USBPackageCount = 0;
  uint8_t USBPackageChecksum = 0;
  uint8_t USBDataLength = 0;

private:
  void Store(uint8_t b, bool lengthByte);
  TEvent Judge();
  TUSBAcknowledge ack_ = TA_NO;
  bool overflow_ = false;
};
