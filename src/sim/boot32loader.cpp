/*
 * Simulates the 32-bit letter boot loader over its flash: CommandLength tells how many bytes each
 * command letter takes, and ExecuteCommand answers a whole command. Words sent with C collect in a
 * one-page buffer at the running address. The m command writes that buffer to the flash page
 * holding the address, then refills it with FF. ImageComplete judges, by the device's group,
 * whether the flash holds a complete application; the kept length and sum also pass through
 * SaveState and RestoreState.
 */
#include "sim/boot32loader.h"

namespace {

QByteArray Bytes(std::initializer_list<char> b) { return QByteArray(b.begin(), qsizetype(b.size())); }

uint32_t BigEndian(const QByteArray &c, int at) {
  // Reads four bytes from index at, most significant first: 12 34 56 78 gives 12345678 hex.
  return uint32_t(uint8_t(c[at])) << 24 | uint32_t(uint8_t(c[at + 1])) << 16 | uint32_t(uint8_t(c[at + 2])) << 8 |
         uint32_t(uint8_t(c[at + 3]));
}

} // namespace

TBoot32Loader::TBoot32Loader(const TBoot32Device &device, THost host)
    : TLetterBootLoader(std::move(host)), device_(device) {
  Identify = QByteArray(Boot32Signature.data(), qsizetype(Boot32Signature.size()));
  flash_ = QByteArray(qsizetype(device.Size()), char(0xFF));
  page_ = QByteArray(device.PageSize, char(0xFF));
}

uint32_t TBoot32Loader::Word(uint32_t offset) const {
  uint32_t v = 0;
  // Flash keeps words least significant byte first, so bytes 44 33 22 11 read back as 11223344
  // hex.
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(flash_[qsizetype(offset) + i]);
  return v;
}

bool TBoot32Loader::SumMatches(uint32_t length, uint32_t sum) const {
  const uint32_t start = ImageLoadAddresses(device_.Name).First;
  // A zero length, or a range that runs past the flash from the model's load address, never
  // matches.
  if (length == 0 || length > device_.Size() || start + length > device_.Size()) return false;
  uint32_t s = 0;
  // A wrapping 32-bit sum of single bytes: bytes 01 02 03 with length 3 match a sum of 6.
  for (uint32_t i = 0; i < length; ++i) s += uint8_t(flash_[qsizetype(start + i)]);
  return s == sum;
}

bool TBoot32Loader::ImageComplete() const {
  const uint32_t S = device_.Size();
  const uint16_t id = device_.Identifier();
  // The two-word group finds length and sum in the flash's last eight bytes, and the
  // length-and-checksum group in the values C sent to the info address; any other device needs the
  // marker in the last word.
  if (InBoot32TwoWordGroup(id)) return SumMatches(Word(S - 8), Word(S - 4));
  if (InBoot32LengthChecksumGroup(id)) return SumMatches(InfoLength, InfoChecksum);
  return Word(S - 4) == Boot32ApplicationMarker;
}

int TBoot32Loader::CommandLength(uint8_t first) const {
  switch (first) {
  case 'A':
  // A and C take the letter plus a four-byte argument; every other known letter stands alone, and
  // 0 marks a letter this loader does not know.
  case 'C': return 5;
  case 'S':
  case 'a':
  case 'V':
  case 'u':
  case 'p':
  case 'e':
  case 'm':
  case 'R':
  case 'x': return 1;
  default: return 0;
  }
}

QByteArray TBoot32Loader::ExecuteCommand(const QByteArray &c) {
  const uint32_t P = uint32_t(device_.PageSize);
  const uint32_t S = device_.Size();
  const uint32_t base = device_.FlashBase;
  switch (c[0]) {
  case 'S': return BootAnswer(Identify);
  case 'a': return Bytes({char(device_.Code), char(device_.Variant)});
  case 'V': return BootAnswer(VersionText);
  case 'u': return BootAnswer(RestartsItself ? "1" : "0");
  case 'p': return BootAnswer(QByteArray::number(device_.PageSize));
  case 'e':
    EraseFlash();
    // An erase also forgets the kept length and sum, so groups that check them stay incomplete
    // until new values arrive.
    InfoLength = InfoChecksum = 0xFFFFFFFF;
    return BootAnswer();
  case 'A': address_ = BigEndian(c, 1); return BootAnswer();
  case 'C': {
    const uint32_t value = BigEndian(c, 1);
    if (address_ == Boot32InfoAddress) {
      InfoLength = value;
    } else if (address_ == Boot32InfoAddress + 4) {
      InfoChecksum = value;
    } else if (address_ >= base && address_ - base < S) {
      // With a 256-byte page, the address base + 104 hex gives offset 4 in the buffer.
      const uint32_t o = (address_ - base) % P;
      for (int i = 0; i < 4; ++i) page_[qsizetype(o) + i] = char(uint8_t(value >> (8 * i)));
      if (CorruptThisWord()) page_[qsizetype(o)] = char(~uint8_t(page_[qsizetype(o)]));
    }
    address_ += 4;
    return WordAnswer();
  }
  case 'm':
    if (!PageWriteFails() && address_ >= base && address_ - base < S) WritePage((address_ - base) / P * P, page_);
    page_.fill(char(0xFF));
    return BootAnswer();
  case 'R': {
    const uint32_t a = address_;
    address_ += 4;
    // Outside the flash the answer is four FF bytes, yet the address still advances.
    if (a < base || a - base + 4 > S) return QByteArray(4, char(0xFF));
    const uint32_t v = Word(a - base);
    return Bytes({char(v >> 24), char(v >> 16), char(v >> 8), char(v)});
  }
  case 'x': Leave(); return BootAnswer();
  default: return QByteArray();
  }
}

QJsonObject TBoot32Loader::SaveState() const {
  QJsonObject o = TLetterBootLoader::SaveState();
  o["length"] = double(InfoLength);
  o["checksum"] = double(InfoChecksum);
  return o;
}

bool TBoot32Loader::RestoreState(const QJsonObject &state) {
  uint32_t length = 0xFFFFFFFF, checksum = 0xFFFFFFFF;
  // InfoLength and InfoChecksum change only after both keys and the base state are accepted.
  if (!StateWord(state["length"], length) || !StateWord(state["checksum"], checksum)) return false;
  if (!TLetterBootLoader::RestoreState(state)) return false;
  InfoLength = length;
  InfoChecksum = checksum;
  return true;
}
