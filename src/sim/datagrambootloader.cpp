/*
 * Emulates a module's boot loader that answers ordinary 8-byte commands. Execute decodes each
 * command, keeps a page buffer that 201 fills word by word and 202 copies into the emulated flash,
 * and keeps the image length and checksum that 208 sets. StoredImage and ApplicationValid decide
 * whether 205 may hand control back to the host, using either the 208 values or the information
 * page inside the flash. Enter must run on each entry into the boot loader, because it rewinds the
 * counters that the one-shot update faults are matched against. SaveState and RestoreState carry
 * the flash, the erase flag, the length and the checksum, but not the page buffer or the counters.
 */
#include "sim/datagrambootloader.h"

#include "lang/instructionset.h"

#include <algorithm>

TDatagramBootLoader::TDatagramBootLoader(const TVirtualModuleIdentity &identity, THost host)
    : identity_(identity), host_(std::move(host)) {}

void TDatagramBootLoader::Enter() {
  // Both counters restart at zero, so a fault set for the n-th word or page write counts from this
  // entry.
  page_ = QByteArray(identity_.BootPageSize, char(0xFF));
  words_ = pageWrites_ = 0;
}

bool TDatagramBootLoader::HearsRate(int bitsPerSecond) const {
  // A nonzero BootRate replaces the two default rates rather than adding to them.
  if (identity_.BootRate != 0) return bitsPerSecond == identity_.BootRate;
  return bitsPerSecond == 115200 || bitsPerSecond == 9600;
}

void TDatagramBootLoader::StoredImage(uint32_t &length, uint32_t &checksum) const {
  length = length_;
  checksum = checksum_;
  // The information page, when it lies in this flash.
  const uint32_t page = DatagramInfoPage;
  // The length and checksum are read only when the whole 512-byte page lies inside the emulated
  // flash; otherwise the 208 values stand.
  if (page < identity_.FlashStart || page - identity_.FlashStart + 512 > uint32_t(flash_.size())) return;
  auto word = [this](uint32_t at) {
    uint32_t v = 0;
    // Bytes are least significant first: bytes 10 00 00 00 at `at` give 16.
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(flash_[qsizetype(at) + i]);
    return v;
  };
  const uint32_t at = page - identity_.FlashStart;
  // An all-FF length word is unprogrammed flash, so the 208 values are kept.
  if (word(at + 504) != 0xFFFFFFFF) {
    length = word(at + 504);
    checksum = word(at + 508);
  }
}

bool TDatagramBootLoader::ApplicationValid() const {
  // Before any erase in this boot loader, the existing application counts as complete.
  if (!erased_) return true;
  uint32_t length = 0, checksum = 0;
  StoredImage(length, checksum);
  if (length == 0 || length > uint32_t(flash_.size())) return false;
  uint32_t sum = 0;
  // The byte sum wraps modulo 2^32 and starts at flash index 0, which is the flash start address,
  // as in command 203.
  for (uint32_t i = 0; i < length; ++i) sum += uint8_t(flash_[qsizetype(i)]);
  return sum == checksum;
}

QByteArray TDatagramBootLoader::Version() const {
  // The boot loader reports the module type characters of the firmware and "B".
  const QByteArray &v = identity_.Version;
  // The older form, for example "123V2.00", gives "123B1.00"; any other form keeps four
  // characters, so "1161V207" gives "1161B100".
  if (v.size() == 8 && v[3] == 'V' && v[5] == '.') return v.left(3) + "B1.00";
  return v.left(4) + "B100";
}

QByteArray TDatagramBootLoader::Execute(const uint8_t data[8]) {
  const uint8_t cmd = data[0], type = data[1], motor = data[2];
  const int32_t value = VirtualValueOf(data + 3);
  auto reply = [&](uint8_t status, int32_t v) { return VirtualReply(host_.ReplyAddress(), 1, status, cmd, v); };
  // Even when BootPageSize is below 4, one 32-bit word still fits into the page buffer.
  const uint32_t pageSize = uint32_t(std::max(4, identity_.BootPageSize));
  auto erase = [&] { flash_ = QByteArray(qsizetype(identity_.FlashSize), char(0xFF)); };
  // The flash is created erased on the first command, or re-created when the identity's size no
  // longer matches.
  if (flash_.size() != qsizetype(identity_.FlashSize)) erase();
  switch (cmd) {
  case cmdGetFirmwareVersion: {
    QByteArray r(9, '\0');
    r[0] = char(host_.ReplyAddress());
    const QByteArray v = Version();
    for (int i = 0; i < 8; ++i) r[i + 1] = v[i];
    return r;
  }
  case 206:
    if (type == 0) return reply(vsOk, int32_t(pageSize));
    if (type == 1) return reply(vsOk, int32_t(identity_.FlashStart));
    if (type == 2) return reply(vsOk, int32_t(identity_.FlashSize));
    return reply(vsWrongType, 0);
  case 200:
    erase();
    erased_ = true;
    length_ = checksum_ = 0;
    page_ = QByteArray(qsizetype(pageSize), char(0xFF));
    return reply(vsOk, 0);
  case 201: {
    // The word index is type plus 256 times motor: type 3 with motor 1 gives byte offset (3 + 256)
    // * 4 = 1036.
    const uint32_t offset = (uint32_t(type) | (uint32_t(motor) << 8)) * 4;
    // Types 126 and 127 give offsets 504 and 508, the same words that StoredImage reads as length
    // and checksum.
    if (offset + 4 > pageSize && motor == 0 && (type == 126 || type == 127)) {
      // Length and checksum words of the information page, on a module whose pages
      // are smaller than that page: kept as 208 keeps them.
      (type == 126 ? length_ : checksum_) = uint32_t(value);
      return reply(vsOk, value);
    }
    if (offset + 4 > pageSize) return reply(vsInvalidValue, value);
    // Enter sizes the buffer from BootPageSize without the minimum of 4, so the buffer is resized
    // here before any word is stored.
    if (page_.size() != qsizetype(pageSize)) page_ = QByteArray(qsizetype(pageSize), char(0xFF));
    for (int i = 0; i < 4; ++i) page_[qsizetype(offset) + i] = char(uint32_t(value) >> (8 * i));
    TVirtualModuleFaults *f = host_.Faults;
    const int word = words_++;
    // Each fault is disarmed by setting it to -1, which the counter never reaches again, so it
    // fires once.
    if (f && word == f->BootCorruptWord) {
      f->BootCorruptWord = -1;
      page_[qsizetype(offset)] = char(~uint8_t(page_[qsizetype(offset)]));
    }
    if (f && word == f->BootDropWordAnswer) {
      f->BootDropWordAnswer = -1;
      return QByteArray();
    }
    return reply(vsOk, 0);
  }
  case 202: {
    const uint32_t address = uint32_t(value);
    // The write-fault counter advances on every 202, including those that would later be refused
    // for a bad address.
    if (host_.Faults && pageWrites_++ == host_.Faults->BootFailPageWrite) {
      host_.Faults->BootFailPageWrite = -1;
      page_ = QByteArray(qsizetype(pageSize), char(0xFF));
      return reply(vsWriteFailed, value);
    }
    // A write to the information page beyond this flash is answered as done, but its buffer is
    // thrown away; length and checksum then come only from 201 or 208.
    if (address == 0x3FE00 && address >= identity_.FlashStart &&
        address - identity_.FlashStart + pageSize > identity_.FlashSize) {
      // The information page (length and checksum) lies beyond this flash: kept apart.
      page_ = QByteArray(qsizetype(pageSize), char(0xFF));
      return reply(vsOk, value);
    }
    if (address < identity_.FlashStart || address - identity_.FlashStart + pageSize > identity_.FlashSize)
      return reply(vsInvalidValue, value);
    const qsizetype at = qsizetype(address - identity_.FlashStart);
    for (qsizetype i = 0; i < qsizetype(pageSize); ++i) flash_[at + i] = page_[i];
    // The buffer goes back to all FF, so the next page starts blank even where 201 leaves words
    // unset.
    page_ = QByteArray(qsizetype(pageSize), char(0xFF));
    return reply(vsOk, 0);
  }
  case 203: {
    const uint32_t last = uint32_t(value);
    if (last < identity_.FlashStart || last - identity_.FlashStart >= identity_.FlashSize)
      return reply(vsInvalidValue, value);
    uint32_t sum = 0;
    // The end address is inclusive: with FlashStart 0x8000 and value 0x8003, four bytes are
    // summed.
    for (uint32_t i = 0; i <= last - identity_.FlashStart; ++i) sum += uint8_t(flash_[qsizetype(i)]);
    return reply(vsOk, int32_t(sum));
  }
  case 208:
    if (type == 0) length_ = uint32_t(value);
    else if (type == 1) checksum_ = uint32_t(value);
    else return reply(vsWrongType, value);
    return reply(vsOk, value);
  case 205: {
    // The application starts: the module comes up as after power-on.
    if (!ApplicationValid()) return reply(vsNotAvailable, 0);
    // The reply is built before StartApplication runs, so whatever that call changes in the host
    // does not reach this answer.
    QByteArray r = reply(vsOk, 0);
    erased_ = false;
    host_.StartApplication();
    return r;
  }
  default:
    return reply(vsInvalidCommand, 0);
  }
}

QJsonObject TDatagramBootLoader::SaveState() const {
  QJsonObject o;
  o["flash"] = FlashStateText(flash_);
  o["erased"] = erased_;
  o["length"] = double(length_);
  o["checksum"] = double(checksum_);
  return o;
}

bool TDatagramBootLoader::RestoreState(const QJsonObject &state) {
  QByteArray flash;
  uint32_t length = 0, checksum = 0;
  const QJsonValue erased = state["erased"];
  // Every field is checked before any is assigned, so a rejected state leaves the boot loader
  // unchanged; a missing "erased" key reads as false.
  if (!FlashFromStateText(state["flash"], qsizetype(identity_.FlashSize), flash) ||
      !StateWord(state["length"], length) || !StateWord(state["checksum"], checksum) ||
      (!erased.isUndefined() && !erased.isBool()))
    return false;
  flash_ = flash;
  erased_ = erased.toBool(false);
  length_ = length;
  checksum_ = checksum;
  return true;
}
