/*
 * Implements what both single-letter boot loaders share: it collects raw bytes into commands,
 * injects the once-only update faults, erases flash and writes pages, and saves and restores the
 * flash. ReceiveBootBytes hands each complete command to the subclass's ExecuteCommand. That
 * method in turn calls WordAnswer, CorruptThisWord, PageWriteFails, EraseFlash, WritePage and
 * Leave. Enter resets the word and page-write counters that the fault indices are compared
 * against.
 */
#include "sim/letterbootloader.h"

// Trailing FF bytes are erased flash and are dropped before encoding. For example, 01 02 FF FF
// keeps 2 bytes, and an all-FF flash gives empty text.
QString FlashStateText(const QByteArray &flash) {
  qsizetype used = flash.size();
  while (used > 0 && uint8_t(flash[used - 1]) == 0xFF) --used;
  return QString::fromLatin1(flash.left(used).toBase64());
}

// The result always starts as size FF bytes, and the decoded bytes overlay its start. A missing
// value means erased flash and succeeds. A non-string, bad base64 or text longer than size fails.
bool FlashFromStateText(const QJsonValue &text, qsizetype size, QByteArray &flash) {
  flash = QByteArray(size, char(0xFF));
  if (text.isUndefined()) return true;
  if (!text.isString()) return false;
  const auto decoded = QByteArray::fromBase64Encoding(text.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() > size) return false;
  flash.replace(0, decoded.decoded.size(), decoded.decoded);
  return true;
}

// Accepts whole numbers 0..4294967295 only, so 3.5 fails because uint32_t(3.5) is 3. NaN fails
// because both comparisons are false. A missing value leaves word as it was.
bool StateWord(const QJsonValue &value, uint32_t &word) {
  if (value.isUndefined()) return true;
  if (!value.isDouble()) return false;
  const double d = value.toDouble();
  if (!(d >= 0 && d <= 4294967295.0) || d != double(uint32_t(d))) return false;
  word = uint32_t(d);
  return true;
}

QJsonObject TLetterBootLoader::SaveState() const {
  QJsonObject o;
  o["flash"] = FlashStateText(flash_);
  o["erased"] = erased_;
  return o;
}

bool TLetterBootLoader::RestoreState(const QJsonObject &state) {
  QByteArray flash;
  // Decodes into a local and checks "erased" before assigning anything, so a rejected state leaves
  // the loader unchanged. A missing "erased" reads as false.
  if (!FlashFromStateText(state["flash"], flash_.size(), flash)) return false;
  const QJsonValue erased = state["erased"];
  if (!erased.isUndefined() && !erased.isBool()) return false;
  flash_ = flash;
  erased_ = erased.toBool(false);
  return true;
}

void TLetterBootLoader::Enter() {
  pending_.clear();
  page_.fill(char(0xFF));
  words_ = pageWrites_ = 0;
}

QByteArray TLetterBootLoader::ReceiveBootBytes(QByteArrayView bytes, bool canWire) {
  canWire_ = canWire;
  QByteArray answers;
  for (char c : bytes) {
    // A byte that starts no command is skipped only between commands; inside a command every byte
    // is data.
    if (pending_.isEmpty() && CommandLength(uint8_t(c)) == 0) continue; // a stray byte
    pending_.append(c);
    // Several commands in one call execute in order, and their answers are concatenated.
    if (pending_.size() < CommandLength(uint8_t(pending_[0]))) continue;
    const QByteArray command = pending_;
    pending_.clear();
    answers += ExecuteCommand(command);
  }
  return answers;
}

// A fault happens once: the next update runs without it.
QByteArray TLetterBootLoader::WordAnswer() {
  // The index is compared before the increment, so 0 means the first word after Enter. Setting it
  // to -1 disarms the fault, while the counter still advances.
  const bool drop = host_.Faults && words_ == host_.Faults->BootDropWordAnswer;
  if (drop) host_.Faults->BootDropWordAnswer = -1;
  ++words_;
  return drop ? QByteArray() : BootAnswer();
}

bool TLetterBootLoader::CorruptThisWord() {
  // Does not advance words_, so it sees the same index as the WordAnswer that follows for this
  // word.
  const bool corrupt = host_.Faults && words_ == host_.Faults->BootCorruptWord;
  if (corrupt) host_.Faults->BootCorruptWord = -1;
  return corrupt;
}

bool TLetterBootLoader::PageWriteFails() {
  const bool fail = host_.Faults && pageWrites_ == host_.Faults->BootFailPageWrite;
  if (fail) host_.Faults->BootFailPageWrite = -1;
  ++pageWrites_;
  return fail;
}

void TLetterBootLoader::EraseFlash() {
  flash_.fill(char(0xFF));
  page_.fill(char(0xFF));
  erased_ = true;
}

void TLetterBootLoader::WritePage(uint32_t offset, const QByteArray &buffer) {
  for (qsizetype i = 0; i < buffer.size(); ++i) {
    const qsizetype at = qsizetype(offset) + i;
    // ANDing only clears bits: a byte of F0 written with 3C becomes 30. Bytes past the flash end
    // are skipped.
    if (at < flash_.size()) flash_[at] = char(uint8_t(flash_[at]) & uint8_t(buffer[i]));
  }
}

void TLetterBootLoader::Leave() {
  // Nothing erased (an update refused before the erase): the old firmware is still
  // whole and starts.  After an erase only a complete image starts; otherwise the boot
  // loader stays, as a real one starts itself again.
  if (!ApplicationValid()) return;
  // Clearing erased_ keeps the flash valid until the next erase.
  erased_ = false;
  if (host_.StartApplication) host_.StartApplication();
}
