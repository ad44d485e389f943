/*
 * Carries requests over a KORVO adapter's CAN, IIC or RS485 side, or over a module's own USB port,
 * through a TFtdiPort. Open() finds the port from the setting's serial, checks the firmware and
 * configures the interface. Sends frame a packet and may wait in the engine's WaitFor until
 * AsyncUSBRxChar, driven by DataReady, sets USBAcknowledge. Received packets are acknowledged at
 * once and handed to the engine's reply, boot-answer or CAN handling, sharing KAPLReply,
 * BootCmdReply and USB_RS485Count.
 */
#include "comm/korvotransport.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"

#include <QList>

#include <cstring>

namespace {

const uint8_t CanAcceptance[9] = {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

// Example: index 0 gives 0x81, and index 127 wraps to 0x80.
uint8_t CanBitrateCode(uint8_t index) { return uint8_t(((index + 1) & 0x7F) | 0x80); }

} // namespace

TKorvoTransport::TKorvoTransport(TRequestEngine &engine, uint8_t connectionType)
    : TTransport(engine), type_(connectionType) {}

// Disconnects first so that no DataReady reaches the transport while it goes. Unlike Close(), it
// sends no packet.
TKorvoTransport::~TKorvoTransport() {
  if (port_) {
    port_->disconnect(this);
    port_->Close();
  }
}

// "KORVO KV123456" gives "KV123456". A setting with one word gives an empty serial, and Open()
// then fails.
QString TKorvoTransport::SerialFromSetting(const QString &setting) {
  return setting.section(QLatin1Char(' '), 1, 1).trimmed();
}

QString TKorvoTransport::DeviceSetting() const {
  const TGlobalSettings &s = engine_.Settings();
  switch (type_) {
  case ctKorvoCAN: return s.USB_CANDevice;
  case ctKorvoIIC: return s.USB_IICDevice;
  case ctUSBDirect: return s.USBDevice;
  case ctKorvoRS485: return s.USB_RS485Device;
  default: return QString();
  }
}

QString TKorvoTransport::OpenErrorText() const { return InterfaceErrorText(engine_.Settings(), type_); }

// ---------------------------------------------------------------------------------
// Opening and closing

bool TKorvoTransport::Open() {
  if (port_) {
    port_->disconnect(this);
    port_->Close();
    port_.reset();
  }
  const QString serial = SerialFromSetting(DeviceSetting());
  if (serial.isEmpty()) return false;
  TFtdiLayer &layer = engine_.FtdiLayer();
  if (!layer.Available()) return false;
  port_ = layer.Open(serial);
  if (!port_ || !port_->IsOpen()) {
    port_.reset();
    return false;
  }
  connect(port_.get(), &TFtdiPort::DataReady, this, &TKorvoTransport::AsyncUSBRxChar);
  // A module's own USB port needs no version check or setup.
  if (type_ == ctUSBDirect) return true;

  auto fail = [this] {
    port_->disconnect(this);
    port_->Close();
    port_.reset();
    return false;
  };
  // A version from an earlier opening must not pass the check.
  KORVOMajorVersion = KORVOMinorVersion = 0;
  versionSeen_ = false;
  const uint8_t zero = 0;
  // If the version request is not acknowledged, the port is closed and Open() fails.
  if (!SendKORVOPacket(korvo::PkVersionRequest, 1, true, &zero)) return fail();
  const TGlobalSettings &s = engine_.Settings();
  // The IIC side skips the version wait and check, and the results of its two setup packets are
  // not checked.
  if (type_ == ctKorvoIIC) {
    const uint8_t setup2[3] = {0, 0, 0};
    const uint8_t setup1 = 9;
    SendKORVOPacket(korvo::PkIICSetup2, 3, true, setup2);
    SendKORVOPacket(korvo::PkIICSetup1, 1, true, &setup1);
    return true;
  }
  if (!versionSeen_)
    engine_.WaitFor([this] { return versionSeen_; }, engine_.Timeouts().VersionGraceMs);
  const uint16_t ma = KORVOMajorVersion, mi = KORVOMinorVersion;
  // CAN needs 1.1 or later and RS485 needs 2.5 or later: 1.0 fails for CAN, while 2.4 fails and
  // 3.0 passes for RS485.
  const bool tooOld = type_ == ctKorvoCAN ? (ma == 0 || (ma == 1 && mi == 0)) : (ma < 2 || (ma == 2 && mi < 5));
  if (tooOld) {
    engine_.Messages().ErrorBox(QStringLiteral(
        "The firmware revision of the KORVO device is too old.\rPlease upgrade the KORVO firmware first!"));
    return fail();
  }
  if (type_ == ctKorvoCAN) {
    SendCanSetup(CanBitrateCode(s.USB_CANBaud));
  } else {
    const uint8_t baud = s.USB_RS485Baud;
    SendKORVOPacket(korvo::PkRS485Baud, 1, true, &baud);
  }
  return true;
}

void TKorvoTransport::Close() {
  if (!port_) return;
  if (type_ == ctKorvoCAN && port_->IsOpen()) {
    const uint8_t off = 0;
    SendKORVOPacket(korvo::PkCANBitrate, 1, true, &off);
  }
  if (!port_) return; // closed from inside the wait
  port_->disconnect(this);
  port_->Close();
  port_.reset();
}

void TKorvoTransport::SendCanSetup(uint8_t bitrateCode) {
  SendKORVOPacket(korvo::PkCANBitrate, 1, true, &bitrateCode);
  SendKORVOPacket(korvo::PkCANAcceptance, 9, true, CanAcceptance);
}

// ---------------------------------------------------------------------------------
// Sending

bool TKorvoTransport::SendKORVOPacket(uint8_t code, uint8_t length, bool waitAck, const uint8_t *data,
                                     bool purge) {
  // Null data sends no data bytes, whatever length says.
  const QByteArray packet = korvo::EncodePacket(code, data, data ? length : 0);
  // Cleared before writing so that an earlier acknowledge cannot satisfy this wait.
  USBAcknowledge = TA_NO;
  if (!port_) return false;
  if (purge) port_->PurgeInput();
  port_->Write(packet);
  if (waitAck)
    engine_.WaitFor([this] { return USBAcknowledge != TA_NO; }, engine_.Timeouts().AcknowledgeMs);
  // True only for an accepting acknowledge. A refusal, the third answer or a timeout gives false.
  // Without waitAck the result is false, and those callers ignore it.
  return USBAcknowledge == TA_ACK;
}

bool TKorvoTransport::SendDatagram(uint32_t addr, uint8_t frame[9], bool async) {
  const TGlobalSettings &s = engine_.Settings();
  switch (type_) {
  case ctKorvoCAN: {
    uint8_t d[12];
    if (async) {
      d[0] = 0;
      d[1] = 0;
    } else {
      // Example: addr 0x12345678 with extended ids gives 92 34 56 78. An asynchronous datagram
      // keeps only the low 16 bits: 00 00 56 78.
      d[0] = uint8_t(((addr >> 24) & 0x1F) | (s.USB_CANExtID ? 0x80 : 0));
      d[1] = uint8_t(addr >> 16);
    }
    d[2] = uint8_t(addr >> 8);
    d[3] = uint8_t(addr);
    std::memcpy(d + 4, frame + 1, 8);
    return SendKORVOPacket(korvo::PkCANSend, 12, true, d);
  }
  case ctKorvoIIC: {
    unsigned sum = 0;
    // frame[8] becomes the sum of bytes 1..7 modulo 256, and frame[0] the address with bit 0
    // cleared. The read request then uses bit 0 set and waits for no acknowledge.
    for (int i = 1; i <= 7; ++i) sum += frame[i];
    frame[8] = uint8_t(sum);
    frame[0] = uint8_t(addr & 0xFE);
    if (!SendKORVOPacket(korvo::PkIICWrite, 9, true, frame)) return false;
    const uint8_t read[2] = {uint8_t(frame[0] | 1), 8};
    SendKORVOPacket(korvo::PkIICRead, 2, false, read);
    return true;
  }
  case ctUSBDirect: return SendKORVOPacket(korvo::PkUSBDatagram, 8, true, frame + 1);
  case ctKorvoRS485:
    frame[8] = DatagramChecksum(frame);
    // The reply count restarts so that Poll() and the receive side gather the answer from position
    // 0.
    engine_.USB_RS485Count = 0;
    return SendKORVOPacket(korvo::PkRS485Send, 9, true, frame);
  default: return false;
  }
}

bool TKorvoTransport::WantsPoll(bool bootCommand) const {
  return type_ == ctKorvoRS485 || (type_ == ctKorvoIIC && bootCommand);
}

void TKorvoTransport::Poll(bool bootCommand) {
  if (type_ == ctKorvoRS485) {
    // Fetches only until nine reply bytes are in, unless a boot command awaits its answer. Purge
    // is off, so bytes already received stay.
    if (bootCommand || engine_.USB_RS485Count < 9) SendKORVOPacket(korvo::PkRS485Fetch, 0, true, nullptr, false);
  } else if (type_ == ctKorvoIIC && bootCommand) {
    const uint8_t read[2] = {0xFF, 9};
    SendKORVOPacket(korvo::PkIICRead, 2, false, read, false);
  }
}

void TKorvoTransport::SetBootMode(bool enter) {
  const TGlobalSettings &s = engine_.Settings();
  switch (type_) {
  case ctKorvoCAN:
    // Entering without fast boot sends the fixed code 0x86; otherwise the configured bitrate code
    // is restored.
    SendCanSetup(enter && !engine_.FastCANBoot() ? uint8_t(0x86) : CanBitrateCode(s.USB_CANBaud));
    break;
  case ctKorvoRS485: {
    // Waiting for the acknowledge keeps it from being taken for that of the next packet.
    const uint8_t baud = enter ? uint8_t(1) : s.USB_RS485Baud;
    SendKORVOPacket(korvo::PkRS485Baud, 1, true, &baud);
    break;
  }
  default: break;
  }
}

bool TKorvoTransport::SendBootCommand(const uint8_t *data, uint8_t count) {
  const TGlobalSettings &s = engine_.Settings();
  switch (type_) {
  case ctKorvoCAN: {
    // Packet data is two zero bytes, then the 16-bit id, then at most 251 command bytes, so the
    // length fits in 255.
    const uint16_t id = engine_.FastCANBoot() ? uint16_t(s.USB_CANSendID & 0xFFFF) : uint16_t(2046);
    uint8_t d[255] = {0, 0, uint8_t(id >> 8), uint8_t(id)};
    const int n = qMin(int(count), 251);
    std::memcpy(d + 4, data, size_t(n));
    return SendKORVOPacket(korvo::PkCANSend, uint8_t(n + 4), true, d);
  }
  case ctKorvoIIC: {
    uint8_t d[255] = {0xFE};
    const int n = qMin(int(count), 254);
    std::memcpy(d + 1, data, size_t(n));
    const bool ok = SendKORVOPacket(korvo::PkIICWrite, uint8_t(n + 1), true, d);
    engine_.Pause(engine_.Timeouts().IICBootPauseMs);
    return ok;
  }
  case ctUSBDirect:
    if (!port_) return false;
    return port_->Write(QByteArray(reinterpret_cast<const char *>(data), count));
  case ctKorvoRS485:
    engine_.USB_RS485Count = 0;
    return SendKORVOPacket(korvo::PkRS485Send, count, true, data);
  default: return false;
  }
}

// ---------------------------------------------------------------------------------
// Receiving

qint64 TKorvoTransport::BytesWaiting() const { return port_ ? port_->BytesWaiting() : 0; }

qint64 TKorvoTransport::ReadBytes(uint8_t *dest, qint64 maxCount) {
  if (!port_ || maxCount <= 0) return 0;
  const QByteArray b = port_->Read(maxCount);
  std::memcpy(dest, b.constData(), size_t(b.size()));
  return b.size();
}

// All waiting bytes run through the state machine first; the packets completed in this
// read are dispatched afterwards, so that a reply handler that sends the next packet
// (and waits for its acknowledge, reading the device again from a nested event loop)
// finds the state machine consistent.
void TKorvoTransport::AsyncUSBRxChar() {
  if (!port_) return;
  // A module's own USB port in boot command mode delivers a raw stream, so the engine reads it and
  // the receiver is bypassed.
  if (engine_.BootCommandMode() && type_ == ctUSBDirect) {
    engine_.StreamDataReady(*this);
    return;
  }
  const QByteArray bytes = port_->Read(port_->BytesWaiting());
  struct Packet {
    uint8_t code;
    QByteArray data;
  };
  QList<Packet> packets;
  bool acked = false;
  for (char c : bytes) {
    switch (Receiver.Feed(uint8_t(c))) {
    case TKORVOReceiver::evAcknowledge:
      USBAcknowledge = Receiver.LastAcknowledge();
      acked = true;
      break;
    case TKORVOReceiver::evPacketGood:
      // Each good packet is answered with an acknowledge byte at once, and each damaged one with a
      // refusal.
      if (port_) port_->Write(QByteArray(1, char(korvo::Ack)));
      packets.append({Receiver.Code(), Receiver.DataBytes()});
      break;
    case TKORVOReceiver::evPacketBad:
      if (port_) port_->Write(QByteArray(1, char(korvo::Nak)));
      break;
    case TKORVOReceiver::evNone: break;
    }
  }
  if (acked) engine_.Wake();
  for (const Packet &p : packets) {
    const int n = int(p.data.size());
    const auto *d = reinterpret_cast<const uint8_t *>(p.data.constData());
    TRequestEngine &e = engine_;
    switch (p.code) {
    case korvo::PkVersion:
      // The first data byte is skipped. An empty packet still counts as seen, with version 0.0.
      if (n >= 1) korvo::ParseVersionText(d + 1, n - 1, KORVOMajorVersion, KORVOMinorVersion);
      else KORVOMajorVersion = KORVOMinorVersion = 0;
      versionSeen_ = true;
      e.Wake();
      break;
    case korvo::PkIICData:
      if (n != 8 && n != 9) break;
      if (e.BootCommandMode()) {
        std::memcpy(e.BootCmdReply, d, size_t(n));
        e.BootReplyLength = n;
        bool cr = false;
        // In boot mode the answer completes when no CR is expected or when any byte is 13.
        for (int i = 0; i < n; ++i) cr = cr || d[i] == 13;
        if (!e.BootCRExpected || cr) e.CompleteBootAnswer();
      } else {
        // KAPLReply gets a 0 byte first, then the first 8 data bytes, even from a 9-byte packet.
        e.KAPLReply[0] = 0;
        std::memcpy(e.KAPLReply + 1, d, 8);
        e.CompleteReply();
      }
      break;
    case korvo::PkCANFrame: {
      if (n < 9) break;
      TCanFrame f;
      // The id is big-endian in data bytes 5..8, and the payload follows. Example: 12 data bytes
      // give 3 payload bytes, and 20 give 8.
      f.Id = (uint32_t(d[5]) << 24) | (uint32_t(d[6]) << 16) | (uint32_t(d[7]) << 8) | uint32_t(d[8]);
      f.Extended = f.Id > 0x7FF;
      f.Length = uint8_t(qMin(n - 9, 8));
      std::memcpy(f.Data, d + 9, f.Length);
      e.CanFrameReceived(f, csKorvo);
      break;
    }
    case korvo::PkRS485Data:
      if (e.BootCommandMode()) {
        for (int i = 0; i < n; ++i) {
          // Bytes are appended at USB_RS485Count across packets. The answer completes at a CR or
          // when the expected count is reached, and the counter stops at 255.
          const int pos = e.USB_RS485Count;
          e.BootCmdReply[pos] = d[i];
          const bool complete = e.BootCRExpected ? d[i] == 13 : pos + 1 >= e.BootBytesExpected;
          if (complete) {
            e.BootReplyLength = pos + 1;
            e.CompleteBootAnswer();
            break;
          }
          if (e.USB_RS485Count < 255) ++e.USB_RS485Count;
        }
      } else {
        if (e.USB_RS485Count >= 9) break; // a reply is complete; the rest is dropped
        // Example: packets of 4 and 6 bytes fill positions 0..3 and then 4..8, drop the last byte
        // and complete the reply.
        for (int i = 0; i < n && e.USB_RS485Count < 9; ++i) e.KAPLReply[e.USB_RS485Count++] = d[i];
        if (e.USB_RS485Count == 9) e.CompleteReply();
      }
      break;
    case korvo::PkUSBReply:
      if (n < 8) break; // a reply carries 8 bytes; anything shorter is not one
      std::memcpy(e.KAPLReply + 1, d, 8);
      e.CompleteReply();
      break;
    default: break; // acknowledged and ignored
    }
  }
}
