#include "sim/letterbootloader.h"

void TLetterBootLoader::Enter() {
  pending_.clear();
  page_.fill(char(0xFF));
  words_ = pageWrites_ = 0;
}

QByteArray TLetterBootLoader::ReceiveBootBytes(QByteArrayView bytes, bool canWire) {
  canWire_ = canWire;
  QByteArray answers;
  for (char c : bytes) {
    if (pending_.isEmpty() && CommandLength(uint8_t(c)) == 0) continue; // a stray byte
    pending_.append(c);
    if (pending_.size() < CommandLength(uint8_t(pending_[0]))) continue;
    const QByteArray command = pending_;
    pending_.clear();
    answers += ExecuteCommand(command);
  }
  return answers;
}

// A fault happens once: the next update runs without it.
QByteArray TLetterBootLoader::WordAnswer() {
  const bool drop = host_.Faults && words_ == host_.Faults->BootDropWordAnswer;
  if (drop) host_.Faults->BootDropWordAnswer = -1;
  ++words_;
  return drop ? QByteArray() : BootAnswer();
}

bool TLetterBootLoader::CorruptThisWord() {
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
    if (at < flash_.size()) flash_[at] = char(uint8_t(flash_[at]) & uint8_t(buffer[i]));
  }
}

void TLetterBootLoader::Leave() {
  if (!ImageComplete()) return; // a real boot loader starts itself again
  erased_ = false;
  if (host_.StartApplication) host_.StartApplication();
}
