/*
 * Encodes outgoing KORVO packets and decodes incoming ones one byte at a time. EncodePacket sums
 * each byte as it appends it. Feed routes a byte by state, and Store tracks position, length and
 * running sum. Judge checks count and checksum when the end byte arrives and returns the machine
 * to idle.
 */
#include "comm/korvopacket.h"

namespace korvo {

// Example: code 0x31 with the one data byte 0x03 gives 02 31 F0 F1 10 03 F2 F5 03. The sum
// 0x31+0xF0+0xF1+0x10+0x03 = 549 leaves 0x25.
QByteArray EncodePacket(uint8_t code, const uint8_t *data, int count) {
  if (count < 0) count = 0;
  if (count > 255) count = 255;
  QByteArray out;
  out.reserve(7 + 2 * count);
  unsigned sum = 0;
  auto put = [&](uint8_t b, bool summed) {
    out.append(char(b));
    if (summed) sum += b;
  };
  put(Start, false);
  put(code, true);
  put(uint8_t(0xF0 + count / 16), true);
  put(uint8_t(0xF0 + count % 16), true);
  for (int i = 0; i < count; ++i) {
    if (NeedsEscape(data[i])) put(Escape, true);
    put(data[i], true);
  }
  const uint8_t s = uint8_t(sum);
  put(uint8_t(0xF0 + s / 16), false);
  put(uint8_t(0xF0 + s % 16), false);
  put(End, false);
  return out;
}

static bool ParseDecimal(const uint8_t *p, int n, uint16_t &value) {
  // At most five digits and no more than 65535, so "65536" or an empty part fails.
  if (n <= 0 || n > 5) return false;
  unsigned v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + unsigned(p[i] - '0');
  }
  if (v > 0xFFFF) return false;
  value = uint16_t(v);
  return true;
}

// Example: "2.5" gives 2 and 5, and "2.10" gives 2 and 10. Text without a dot gives 0.0.
void ParseVersionText(const uint8_t *data, int count, uint16_t &major, uint16_t &minor) {
  major = minor = 0;
  int dot = -1;
  for (int i = 0; i < count; ++i)
    if (data[i] == '.') {
      dot = i;
      break;
    }
  uint16_t ma = 0, mi = 0;
  if (dot < 0 || !ParseDecimal(data, dot, ma) || !ParseDecimal(data + dot + 1, count - dot - 1, mi))
    return;
  major = ma;
  minor = mi;
}

} // namespace korvo

void TKORVOReceiver::Reset() {
  USBProtocolState = PS_IDLE;
  USBPackageCount = 0;
  USBPackageChecksum = 0;
  overflow_ = false;
}

void TKORVOReceiver::Store(uint8_t b, bool lengthByte) {
  const int pos = USBPackageCount;
  if (pos >= korvo::BufferSize) {
    overflow_ = true; // read on to the end byte, then refuse
    return;
  }
  USBPackageBuffer[pos] = b;
  if (lengthByte) {
    // The length comes from the low halves of F0+n/16 and F0+n%16: F1 F2 gives 0x12 = 18.
    if (pos == 1) USBDataLength = uint8_t((b % 16) * 16);
    else if (pos == 2) USBDataLength = uint8_t(USBDataLength + b % 16);
  }
  // Positions 0 up to n+2 (code, length, data) are summed. The two checksum bytes at n+3 and n+4
  // are not.
  if (pos - 3 < int(USBDataLength)) USBPackageChecksum = uint8_t(USBPackageChecksum + b);
  ++USBPackageCount;
}

TKORVOReceiver::TEvent TKORVOReceiver::Judge() {
  const int n = USBDataLength;
  bool good = !overflow_ && USBPackageCount == n + 5;
  if (good) {
    // Example: F2 F5 gives (0xF20 % 256) + 5 = 0x25.
    const uint8_t received = uint8_t(((USBPackageBuffer[n + 3] * 16) % 256) + (USBPackageBuffer[n + 4] % 16));
    good = received == USBPackageChecksum;
  }
  USBProtocolState = PS_IDLE;
  overflow_ = false;
  return good ? evPacketGood : evPacketBad;
}

TKORVOReceiver::TEvent TKORVOReceiver::Feed(uint8_t b) {
  switch (USBProtocolState) {
  case PS_IDLE:
  case PS_PACKAGE_READY: // never left in this state; treated as idle
    switch (b) {
    case korvo::Start:
      USBPackageCount = 0;
      USBPackageChecksum = 0;
      overflow_ = false;
      USBProtocolState = PS_PACKAGE;
      return evNone;
    case korvo::Ack: ack_ = TA_ACK; return evAcknowledge;
    case korvo::Nak: ack_ = TA_NAK; return evAcknowledge;
    case korvo::Ble: ack_ = TA_BLE; return evAcknowledge;
    default: return evNone;
    }
  case PS_PACKAGE:
    if (b == korvo::End) {
      USBProtocolState = PS_PACKAGE_READY;
      return Judge();
    }
    if (b == korvo::Escape) {
      USBProtocolState = PS_ESCAPE;
      return evNone;
    }
    Store(b, true);
    return evNone;
  case PS_ESCAPE:
    // The escape byte enters the sum here, since Store() only adds the byte it stores.
    USBPackageChecksum = uint8_t(USBPackageChecksum + korvo::Escape);
    Store(b, false);
    USBProtocolState = PS_PACKAGE;
    return evNone;
  }
  return evNone;
}
