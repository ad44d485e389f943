/*
 * Simulates the boot loaders of 8-bit and 32-bit controllers for tests, byte for byte. Receive
 * gathers incoming bytes into whole commands using each loader's CommandLength, then hands each
 * command to its Execute, which answers and changes the simulated flash. Flash starts as all 0xFF.
 * Words are first collected in a page buffer, and the 'm' command ANDs that buffer into flash. The
 * Words and PageWrites counters are compared with Faults to corrupt one word, drop one answer or
 * skip one page write. 'x' calls Leave when it is set.
 */
#include "virtualboot.h"

namespace {

// Most answers end with a carriage return; an empty answer is this single byte.
QByteArray Cr(const QByteArray &text = QByteArray()) { return text + '\r'; }

QByteArray Bytes(std::initializer_list<char> b) { return QByteArray(b.begin(), qsizetype(b.size())); }

// Reads four bytes starting at `at`, most significant first; the 32-bit 'A' and 'C' commands pass
// 1 to skip the command letter.
uint32_t BigEndian(const QByteArray &c, int at) {
  return uint32_t(uint8_t(c[at])) << 24 | uint32_t(uint8_t(c[at + 1])) << 16 | uint32_t(uint8_t(c[at + 2])) << 8 |
         uint32_t(uint8_t(c[at + 3]));
}

} // namespace

// ---------------------------------------------------------------- shared

QByteArray TSingleLetterBootLoader::Receive(QByteArrayView bytes, bool canWire) {
  // Kept for later commands: the 8-bit loader's 32K marker and boot addresses depend on it.
  canWire_ = canWire;
  QByteArray answers;
  for (char c : bytes) {
    // A byte that cannot start a command is dropped only between commands; once a command has
    // begun, every byte counts as an argument.
    if (pending_.isEmpty() && CommandLength(uint8_t(c)) == 0) continue; // a stray byte
    pending_.append(c);
    // Waits until the command is complete, e.g. the 8-bit 'A' needs 3 bytes. A partial command
    // stays in pending_ for the next call.
    if (pending_.size() < CommandLength(uint8_t(pending_[0]))) continue;
    const QByteArray command = pending_;
    pending_.clear();
    // The answers of all commands completed by this call are returned joined, in order.
    answers += Execute(command);
  }
  return answers;
}

void TSingleLetterBootLoader::WritePage(uint32_t offset, const QByteArray &buffer) {
  for (qsizetype i = 0; i < buffer.size(); ++i) {
    const qsizetype at = qsizetype(offset) + i;
    // AND means a write can only clear bits, so writing again without an 'e' erase keeps the
    // earlier zeros. Bytes past the end of flash are ignored.
    if (at < flash_.size()) flash_[at] = char(uint8_t(flash_[at]) & uint8_t(buffer[i]));
  }
}

// ---------------------------------------------------------------- 8-bit

TBoot8Loader::TBoot8Loader(const TBoot8Device &device) : device_(device) {
  Identify = QByteArray(Boot8Signature.data(), qsizetype(Boot8Signature.size())) + " V1.4";
  const uint32_t p = uint32_t(device.PageSize);
  // Whole pages up to and including the page holding Limit, e.g. Limit 1000 with 256-byte pages
  // gives 1024 bytes.
  flash_ = QByteArray(qsizetype((device.Limit / p + 1) * p), char(0xFF));
  page_ = QByteArray(device.PageSize, char(0xFF));
}

uint32_t TBoot8Loader::MarkerAddress() const {
  switch (device_.Limit) {
  // 16K devices with a flag byte have no marker; ApplicationValid checks their flag bytes instead.
  case bl16K: return device_.FlagByte ? 0 : Boot8Marker16K;
  case bl32K: return Boot8MarkerAddress32K(device_.Name, canWire_);
  default: return Boot8MarkerAddress(device_.Limit, device_.SkipVector);
  }
}

uint32_t TBoot8Loader::BootStart() const {
  switch (device_.Limit) {
  case bl16K: return 0x4000;
  case bl32K: return Boot8MarkerAddress32K(device_.Name, canWire_) + 2;
  case bl64K: return 0xF800;
  case bl96K: return 88064;
  case bl128K: return 0x1F800;
  default: return 0x3F000;
  }
}

bool TBoot8Loader::ApplicationValid() const {
  auto byte = [this](uint32_t a) { return uint8_t(flash_[qsizetype(a)]); };
  if (device_.FlagByte) return byte(0x1FFF) == Boot8FlagByte && byte(0x3FFF) == Boot8FlagByte;
  const uint32_t m = MarkerAddress();
  // The marker is read as a little-endian word, low byte at m.
  return (byte(m) | byte(m + 1) << 8) == Boot8ApplicationMarker;
}

int TBoot8Loader::CommandLength(uint8_t first) const {
  switch (first) {
  case 'A':
  case 'H':
  // These take two argument bytes after the letter.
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

QByteArray TBoot8Loader::Execute(const QByteArray &c) {
  const uint32_t P = uint32_t(device_.PageSize);
  const uint8_t b1 = c.size() > 1 ? uint8_t(c[1]) : 0, b2 = c.size() > 2 ? uint8_t(c[2]) : 0;
  switch (c[0]) {
  case 'S': return Cr(Identify);
  case 'a': return Bytes({char(device_.Code), char(device_.Variant)});
  case 'p': return Cr(QByteArray::number(device_.PageSize));
  // The address counts words, and byte addresses are twice it. 'A' sets the low 16 bits, high byte
  // first, and 'H' sets the upper 16.
  case 'A': wordAddress_ = (wordAddress_ & 0xFFFF0000u) | uint32_t(b1) << 8 | b2; return Cr();
  case 'H': wordAddress_ = uint32_t(b1) << 24 | uint32_t(b2) << 16 | (wordAddress_ & 0xFFFFu); return Cr();
  case 'e':
    flash_.fill(char(0xFF));
    page_.fill(char(0xFF));
    return Cr();
  case 'C': {
    // Byte offset inside the page buffer, e.g. word 0x90 with 128-byte pages gives byte 0x120 and
    // offset 0x20.
    const uint32_t o = (wordAddress_ * 2) % P;
    // When the running word count equals Faults.CorruptWord, the first byte is stored inverted; b1
    // goes to the lower address.
    page_[qsizetype(o)] = char(Words == Faults.CorruptWord ? uint8_t(~b1) : b1);
    page_[qsizetype(o) + 1] = char(b2);
    ++wordAddress_;
    // Post-increment: the word numbered Faults.DropWordAnswer, counting from 0, gets no answer.
    return Words++ == Faults.DropWordAnswer ? QByteArray() : Cr();
  }
  case 'm': {
    const uint32_t start = wordAddress_ * 2 / P * P;
    // The Faults.FailPageWrite-th page write is skipped, and so is any page reaching into the boot
    // area; the page buffer is cleared in every case.
    if (PageWrites++ != Faults.FailPageWrite && start + P <= BootStart()) WritePage(start, page_);
    page_.fill(char(0xFF));
    return Cr();
  }
  case 'R': {
    const qsizetype at = qsizetype(wordAddress_) * 2;
    ++wordAddress_;
    if (at + 1 >= flash_.size()) return QByteArray(2, char(0xFF));
    // Returns the high byte first; reads past the end answer 0xFF 0xFF.
    return Bytes({flash_[at + 1], flash_[at]});
  }
  case 'x':
    if (Leave) Leave();
    return Cr();
  default: return QByteArray();
  }
}

// ---------------------------------------------------------------- 32-bit

TBoot32Loader::TBoot32Loader(const TBoot32Device &device) : device_(device) {
  Identify = QByteArray(Boot32Signature.data(), qsizetype(Boot32Signature.size())) + " 3.4";
  // Unlike the 8-bit loader, flash is exactly the device size.
  flash_ = QByteArray(qsizetype(device.Size()), char(0xFF));
  page_ = QByteArray(device.PageSize, char(0xFF));
}

uint32_t TBoot32Loader::LoadAddress() const { return ImageLoadAddresses(device_.Name).First; }

uint32_t TBoot32Loader::Word(uint32_t offset) const {
  uint32_t v = 0;
  // Little-endian: the byte at offset+3 is the most significant.
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(flash_[qsizetype(offset) + i]);
  return v;
}

bool TBoot32Loader::SumMatches(uint32_t length, uint32_t sum) const {
  const uint32_t start = LoadAddress();
  // A zero length or a range past the end of flash never matches.
  if (length == 0 || length > device_.Size() || start + length > device_.Size()) return false;
  uint32_t s = 0;
  for (uint32_t i = 0; i < length; ++i) s += uint8_t(flash_[qsizetype(start + i)]);
  return s == sum;
}

bool TBoot32Loader::ApplicationValid() const {
  const uint32_t S = device_.Size();
  const uint16_t id = device_.Identifier();
  // Two-word devices keep the length at S-8 and the byte sum at S-4. The length-checksum group
  // uses the values written to the info address. All other devices need the marker in the last
  // word.
  if (InBoot32TwoWordGroup(id)) return SumMatches(Word(S - 8), Word(S - 4));
  if (InBoot32LengthChecksumGroup(id)) return SumMatches(InfoLength, InfoChecksum);
  return Word(S - 4) == Boot32ApplicationMarker;
}

int TBoot32Loader::CommandLength(uint8_t first) const {
  switch (first) {
  case 'A':
  // Four argument bytes follow, taken big-endian.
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

QByteArray TBoot32Loader::Execute(const QByteArray &c) {
  const uint32_t P = uint32_t(device_.PageSize);
  const uint32_t S = device_.Size();
  const uint32_t base = device_.FlashBase;
  switch (c[0]) {
  case 'S': return Cr(Identify);
  case 'a': return Bytes({char(device_.Code), char(device_.Variant)});
  case 'V': return Cr(VersionText);
  case 'u': return Cr(RestartsItself ? "1" : "0");
  case 'p': return Cr(QByteArray::number(device_.PageSize));
  case 'e':
    flash_.fill(char(0xFF));
    page_.fill(char(0xFF));
    // Erasing also resets the info words to all ones.
    InfoLength = InfoChecksum = 0xFFFFFFFF;
    return Cr();
  case 'A': address_ = BigEndian(c, 1); return Cr();
  case 'C': {
    const uint32_t value = BigEndian(c, 1);
    // Words sent to the info address and the word after it set these values and are not written to
    // flash.
    if (address_ == Boot32InfoAddress) {
      InfoLength = value;
    } else if (address_ == Boot32InfoAddress + 4) {
      InfoChecksum = value;
    } else if (address_ >= base && address_ - base < S) {
      const uint32_t o = (address_ - base) % P;
      // The value is stored little-endian in the page.
      for (int i = 0; i < 4; ++i) page_[qsizetype(o) + i] = char(uint8_t(value >> (8 * i)));
      if (Words == Faults.CorruptWord) page_[qsizetype(o)] = char(~uint8_t(page_[qsizetype(o)]));
    }
    // The address advances even for words that are ignored.
    address_ += 4;
    return Words++ == Faults.DropWordAnswer ? QByteArray() : Cr();
  }
  case 'm': {
    if (address_ >= base && address_ - base < S && PageWrites != Faults.FailPageWrite)
      WritePage((address_ - base) / P * P, page_);
    ++PageWrites;
    page_.fill(char(0xFF));
    return Cr();
  }
  case 'R': {
    const uint32_t o = address_ - base;
    address_ += 4;
    // Addresses below base, or a read running past S, answer four 0xFF bytes.
    if (address_ - 4 < base || o + 4 > S) return QByteArray(4, char(0xFF));
    const uint32_t v = Word(o);
    return Bytes({char(v >> 24), char(v >> 16), char(v >> 8), char(v)});
  }
  case 'x':
    if (Leave) Leave();
    return Cr();
  default: return QByteArray();
  }
}
