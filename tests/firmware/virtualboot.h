#pragma once
// Boot loaders that speak the single-letter boot commands: the 8-bit boot loader
// (16-bit words, word addresses, "H" for the upper address bits) and the 32-bit boot
// loader (4-byte addresses and words).  Both are wire-neutral: Receive() takes the
// bytes of boot commands as they arrive (a byte stream may split or join commands, a
// CAN frame carries one) and returns the answers of the commands they complete.
//
// Flash behaves like flash: "e" sets every byte to FF, a page write can only clear
// bits (the page buffer is ANDed into the page), so a page written twice without an
// erase keeps what the first write cleared.  The boot loader's own area (above the
// marker page) is never written and reads as FF.
//
// Faults for update tests: the answer to the n-th word command ("C") is dropped, the
// n-th word is stored with its first byte inverted, the n-th page write ("m") leaves
// the flash as it was (and answers as usual, as a boot loader that cannot tell).

#include "modules/bootdevices.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>

struct TBootFaults {
  int DropWordAnswer = -1; // 0-based index of the "C" whose answer is not sent
  int CorruptWord = -1;    // 0-based index of the "C" whose first byte is stored inverted
  int FailPageWrite = -1;  // 0-based index of the "m" that does not write
};

class TSingleLetterBootLoader {
public:
  virtual ~TSingleLetterBootLoader() = default;
  // Bytes of boot commands; canWire: they came over a CAN interface.
  QByteArray Receive(QByteArrayView bytes, bool canWire);
  // Forgets a command that is not complete (a pause on the line).
  void ResetCommand() { pending_.clear(); }
  const QByteArray &Flash() const { return flash_; }
  // Whether the flash holds an application the boot loader starts.
  virtual bool ApplicationValid() const = 0;
  // Called with "x": leave the boot loader (the host starts the application when it
  // is valid).
  std::function<void()> Leave;
  TBootFaults Faults;
  // What "S" answers.
  QByteArray Identify;
  // Commands received so far ("C" counted for the faults).
  int Words = 0, PageWrites = 0;

protected:
  // Length of the command that starts with this byte; 0 for a byte that starts none.
  virtual int CommandLength(uint8_t first) const = 0;
  // Executes one complete command; returns its answer.
  virtual QByteArray Execute(const QByteArray &command) = 0;
  void WritePage(uint32_t offset, const QByteArray &buffer);

  QByteArray flash_;
  QByteArray page_;
  bool canWire_ = false;

private:
  QByteArray pending_;
};

class TBoot8Loader : public TSingleLetterBootLoader {
public:
  explicit TBoot8Loader(const TBoot8Device &device);
  bool ApplicationValid() const override;
  const TBoot8Device &Device() const { return device_; }
  // Where the application marker of this device lies for the last wire used.
  uint32_t MarkerAddress() const;

protected:
  int CommandLength(uint8_t first) const override;
  QByteArray Execute(const QByteArray &command) override;

private:
  uint32_t BootStart() const;
  const TBoot8Device &device_;
  uint32_t wordAddress_ = 0;
};

class TBoot32Loader : public TSingleLetterBootLoader {
public:
  explicit TBoot32Loader(const TBoot32Device &device);
  bool ApplicationValid() const override;
  const TBoot32Device &Device() const { return device_; }
  // The version text "V" answers and whether "u" answers "1".
  QByteArray VersionText = "34";
  bool RestartsItself = true;
  // Length and byte sum kept outside the pages (08043FF8 hex).
  uint32_t InfoLength = 0xFFFFFFFF, InfoChecksum = 0xFFFFFFFF;
  uint32_t LoadAddress() const;

protected:
  int CommandLength(uint8_t first) const override;
  QByteArray Execute(const QByteArray &command) override;

private:
  uint32_t Word(uint32_t offset) const;
  bool SumMatches(uint32_t length, uint32_t sum) const;
  const TBoot32Device &device_;
  uint32_t address_ = 0;
};
