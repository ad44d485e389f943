#include "sim/korvofrontend.h"

#include "lang/instructionset.h"

#include <algorithm>

static_assert(alignof(TKorvoFrontEnd) >= 8, "the reply route lives in the low three bits of the tag");

TKorvoFrontEnd::TKorvoFrontEnd(QList<TVirtualModule *> modules, TKind kind, QObject *parent)
    : QObject(parent), modules_(std::move(modules)), kind_(kind) {
  for (TVirtualModule *m : modules_)
    connect(m, &TVirtualModule::ReplyReady, this, &TKorvoFrontEnd::Reply);
  connect(&port_, &TPtyPort::BytesReceived, this, &TKorvoFrontEnd::Received);
}

TKorvoFrontEnd::~TKorvoFrontEnd() { Close(); }

// The I2C address byte a module answers: its address shifted left by one; in the
// datagram boot loader 0, where the host's datagrams to address 1 arrive.
uint8_t TKorvoFrontEnd::IicAddress(const TVirtualModule &m) {
  return m.InBootLoader() ? 0 : uint8_t(m.Address() << 1);
}

void TKorvoFrontEnd::Received(const QByteArray &bytes) {
  for (char c : bytes) {
    switch (receiver_.Feed(uint8_t(c))) {
    case TKORVOReceiver::evPacketGood: {
      const uint8_t code = receiver_.Code();
      const QByteArray data = receiver_.DataBytes();
      Packet(code, data);
      break;
    }
    case TKORVOReceiver::evPacketBad:
      ++refused_;
      port_.Write(QByteArray(1, char(korvo::Nak)));
      break;
    default: // the host's acknowledges of our packets, stray bytes
      break;
    }
  }
}

void TKorvoFrontEnd::Packet(uint8_t code, const QByteArray &data) {
  const QByteArray ack(1, char(korvo::Ack));
  const auto *d = reinterpret_cast<const uint8_t *>(data.constData());
  if (kind_ == kDirectUsb) {
    // A module with its own USB port knows only datagram packets.
    if (code != korvo::PkUSBDatagram || data.size() < 8 || modules_.isEmpty()) {
      port_.Write(QByteArray(1, char(korvo::Nak)));
      return;
    }
    port_.Write(ack);
    modules_.first()->SubmitCommand(data.left(8), Tag(rtUsb));
    return;
  }
  switch (code) {
  case korvo::PkVersionRequest:
    Send(korvo::PkVersion, QByteArray(1, '\0') + VersionText);
    port_.Write(ack);
    return;
  case korvo::PkCANBitrate:
    canOn_ = !data.isEmpty() && (d[0] & 0x80) != 0;
    port_.Write(ack);
    return;
  case korvo::PkCANSend: {
    port_.Write(ack);
    if (!canOn_ || data.size() < 4) return;
    const uint32_t id = (uint32_t(d[0] & 0x1F) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
    for (TVirtualModule *m : modules_) {
      if (!m->BootCommandsExpected() || !m->TakesCanId(id, id > 0x7FF)) continue;
      m->ResetBootCommand();
      const QByteArray answer = m->HandleBootBytes(data.mid(4, 8), true);
      if (answer.isEmpty()) continue;
      const uint32_t reply = m->CanReplyId();
      QByteArray p(5, '\0');
      p.append(char(reply >> 24)).append(char(reply >> 16)).append(char(reply >> 8)).append(char(reply));
      Send(korvo::PkCANFrame, p + answer.left(8));
    }
    if (data.size() < 12) return; // a module takes only 8-byte command frames
    for (TVirtualModule *m : modules_)
      if (!m->BootCommandsExpected() && m->TakesCanId(id, id > 0x7FF))
        m->SubmitCommand(data.mid(4, 8),
                         Tag(rtCan) | (d[4] == cmdReadProgramMemory || (d[4] == cmdGetFirmwareVersion && d[5] == 0)
                                           ? WholeReply : 0));
    return;
  }
  case korvo::PkIICWrite: {
    port_.Write(ack);
    if (!data.isEmpty() && (d[0] & 0xFE) == 0xFE) {
      // The boot loader's address.
      for (TVirtualModule *m : modules_) {
        if (!m->BootCommandsExpected()) continue;
        m->ResetBootCommand();
        const QByteArray answer = m->HandleBootBytes(data.mid(1), false);
        if (answer.isEmpty()) continue;
        iicBootAnswer_ = answer;
        iicBootAnswered_ = true;
      }
      return;
    }
    if (data.size() < 9) return;
    const uint8_t address = d[0] & 0xFE;
    iicReplies_.remove(address);
    for (TVirtualModule *m : modules_) {
      if (IicAddress(*m) != address) continue;
      // On I2C the checksum covers bytes 1..7, without the address byte.
      unsigned s = 0;
      for (int i = 1; i < 8; ++i) s += d[i];
      if (uint8_t(s) != d[8]) {
        iicReplies_[address] =
            TVirtualModule::MakeReply(m->ReplyAddress(), m->Address(), vsWrongChecksum, d[1], 0);
        return;
      }
      iicAwaiting_[m] = address; // the module may change its address before it answers
      m->SubmitCommand(data.mid(1, 8), Tag(rtIic));
    }
    return;
  }
  case korvo::PkIICRead: {
    port_.Write(ack);
    if (data.size() < 2) return;
    const uint8_t address = d[0] & 0xFE;
    if (address == 0xFE) {
      if (!iicBootAnswered_) return;
      iicBootAnswered_ = false;
      Send(korvo::PkIICData, iicBootAnswer_.leftJustified(std::clamp<int>(d[1], 8, 9), '\0', true));
      return;
    }
    const int count = std::clamp<int>(d[1], 0, 8);
    // A module that has no reply (yet) does not answer the read.
    if (!iicReplies_.contains(address)) return;
    Send(korvo::PkIICData, iicReplies_.take(address).mid(1, 8).left(count));
    return;
  }
  case korvo::PkRS485Send: {
    port_.Write(ack);
    bool raw = false;
    for (TVirtualModule *m : modules_) {
      if (!m->BootCommandsExpected()) continue;
      raw = true;
      rs485In_.append(m->HandleBootBytes(data, false));
    }
    if (raw) {
      rs485Out_.clear();
      return;
    }
    // A pause drops a datagram cut short, as on the pty.
    const qint64 now = TSystemClock::Instance().NowMs();
    if (now - rs485LastMs_ > 50) rs485Out_.clear();
    rs485LastMs_ = now;
    rs485Out_.append(data);
    while (rs485Out_.size() >= 9) {
      const QByteArray datagram = rs485Out_.left(9);
      rs485Out_.remove(0, 9);
      for (TVirtualModule *m : modules_) m->Submit(datagram, Tag(rtRs485));
    }
    return;
  }
  case korvo::PkRS485Fetch:
    port_.Write(ack);
    Send(korvo::PkRS485Data, rs485In_);
    rs485In_.clear();
    return;
  case korvo::PkCANAcceptance:
  case korvo::PkIICSetup1:
  case korvo::PkIICSetup2:
  case korvo::PkRS485Baud:
    port_.Write(ack);
    return;
  default:
    // Codes the adapter does not know are refused.
    port_.Write(QByteArray(1, char(korvo::Nak)));
    return;
  }
}

void TKorvoFrontEnd::Reply(const QByteArray &reply, quintptr tag) {
  if ((tag & ~quintptr(7)) != quintptr(this) || !port_.IsOpen()) return;
  auto *m = qobject_cast<TVirtualModule *>(sender());
  if (!m) return;
  switch (TRoute(tag & 3)) {
  case rtCan: {
    const uint32_t id = m->CanReplyId();
    QByteArray p(5, '\0');
    p.append(char(id >> 24)).append(char(id >> 16)).append(char(id >> 8)).append(char(id));
    // The replies to 134 and 136 type 0 carry eight bytes (the stored word, the
    // version characters); the others seven: module address, status, command, value.
    if (tag & WholeReply) {
      p.append(reply.mid(1, 8));
    } else {
      p.append(reply.mid(1, 7));
    }
    Send(korvo::PkCANFrame, p);
    return;
  }
  case rtIic:
    iicReplies_[iicAwaiting_.value(m, IicAddress(*m))] = reply;
    return;
  case rtRs485:
    rs485In_.append(reply);
    return;
  case rtUsb:
    Send(korvo::PkUSBReply, reply.mid(1, 8));
    return;
  }
}
