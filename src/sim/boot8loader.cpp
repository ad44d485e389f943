#include "sim/boot8loader.h"

namespace {
QByteArray Bytes(std::initializer_list<char> b) { return QByteArray(b.begin(), qsizetype(b.size())); }
} // namespace

TBoot8Loader::TBoot8Loader(const TBoot8Device &device, THost host)
    : TLetterBootLoader(std::move(host)), device_(device) {
  Identify = QByteArray(Boot8Signature.data(), qsizetype(Boot8Signature.size()));
  const uint32_t p = uint32_t(device.PageSize);
  flash_ = QByteArray(qsizetype((device.Limit / p + 1) * p), char(0xFF));
  page_ = QByteArray(device.PageSize, char(0xFF));
}

uint32_t TBoot8Loader::MarkerAddress() const {
  switch (device_.Limit) {
  case bl16K: return device_.FlagByte ? 0 : Boot8Marker16K;
  case bl32K: return Boot8MarkerAddress32K(device_.Name, canWire_);
  default: return Boot8MarkerAddress(device_.Limit, device_.SkipVector);
  }
}

uint32_t TBoot8Loader::BootStart() const {
  switch (device_.Limit) {
  case bl16K: return 0x4000;
  // Over CAN the marker may sit at 77FE or at 7BFE hex (below), so the pages up to the
  // upper one stay writable there too.
  case bl32K: return Boot8MarkerAddress32K(device_.Name, false) + 2;
  case bl64K: return 0xF800;
  case bl96K: return 88064;
  case bl128K: return 0x1F800;
  default: return 0x3F000;
  }
}

bool TBoot8Loader::ImageComplete() const {
  auto byte = [this](uint32_t a) { return uint8_t(flash_[qsizetype(a)]); };
  if (device_.FlagByte) return byte(0x1FFF) == Boot8FlagByte && byte(0x3FFF) == Boot8FlagByte;
  auto markerAt = [&](uint32_t m) { return uint16_t(byte(m) | byte(m + 1) << 8) == Boot8ApplicationMarker; };
  // A 32 KB device takes its marker at 77FE hex (written over the Zindel card, KORVO
  // CAN and ESD) or at 7BFE hex (written over the other interfaces, the Kvaser one
  // included): the wire does not tell the host's interfaces apart, and a restart must
  // find the application whichever wire wrote it.
  if (device_.Limit == bl32K)
    return markerAt(Boot8MarkerAddress32K(device_.Name, false)) || markerAt(Boot8MarkerAddress32K(device_.Name, true));
  return markerAt(MarkerAddress());
}

int TBoot8Loader::CommandLength(uint8_t first) const {
  switch (first) {
  case 'A':
  case 'H':
  case 'C': return 3;
  case 'S':
  case 'a':
  case 'p':
  case 'e':
  case 'm':
  case 'R':
  case 'x': return 1;
  default: return 0;
  }
}

QByteArray TBoot8Loader::ExecuteCommand(const QByteArray &c) {
  const uint32_t P = uint32_t(device_.PageSize);
  const uint8_t b1 = c.size() > 1 ? uint8_t(c[1]) : 0, b2 = c.size() > 2 ? uint8_t(c[2]) : 0;
  switch (c[0]) {
  case 'S': return BootAnswer(Identify);
  case 'a': return Bytes({char(device_.Code), char(device_.Variant)});
  case 'p': return BootAnswer(QByteArray::number(device_.PageSize));
  case 'A': wordAddress_ = (wordAddress_ & 0xFFFF0000u) | uint32_t(b1) << 8 | b2; return BootAnswer();
  case 'H': wordAddress_ = uint32_t(b1) << 24 | uint32_t(b2) << 16 | (wordAddress_ & 0xFFFFu); return BootAnswer();
  case 'e': EraseFlash(); return BootAnswer();
  case 'C': {
    const uint32_t o = (wordAddress_ * 2) % P;
    page_[qsizetype(o)] = char(CorruptThisWord() ? uint8_t(~b1) : b1);
    page_[qsizetype(o) + 1] = char(b2);
    ++wordAddress_;
    return WordAnswer();
  }
  case 'm': {
    const uint32_t start = wordAddress_ * 2 / P * P;
    if (!PageWriteFails() && start + P <= BootStart()) WritePage(start, page_);
    page_.fill(char(0xFF));
    return BootAnswer();
  }
  case 'R': {
    const qsizetype at = qsizetype(wordAddress_) * 2;
    ++wordAddress_;
    if (at + 1 >= flash_.size()) return QByteArray(2, char(0xFF));
    return Bytes({flash_[at + 1], flash_[at]});
  }
  case 'x': Leave(); return BootAnswer();
  default: return QByteArray();
  }
}
