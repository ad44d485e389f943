#pragma once
// The 32-bit boot loader: single-letter commands with 4-byte absolute addresses and
// 32-bit words, most significant byte first.
//
//   S   identify: "VRAX-ARM" and a carriage return
//   a   device code and variant (two bytes)
//   V   its version ("34", VersionText); u whether it restarts by itself ("1"/"0")
//   p   page size in decimal; e erase the flash (FF) and the kept length and sum
//   A   a3 a2 a1 a0: the address; C w3 w2 w1 w0: a word into the page buffer (stored
//       least significant byte first), the address advances by 4; at 08043FF8 and
//       08043FFC hex "C" keeps the image length and byte sum instead
//   m   the page buffer into the page that holds the address
//   R   the word at the address, most significant byte first; the address advances
//   x   leave: the application starts when it is complete
// The application is complete when the last four bytes of the flash hold the
// application marker; for the length-and-checksum group when the length and byte sum
// (at the end of the flash for the two-word group, kept apart for the others) match
// the bytes from the model's load address on.

#include "modules/bootdevices.h"
#include "sim/letterbootloader.h"

class TBoot32Loader : public TLetterBootLoader {
public:
  TBoot32Loader(const TBoot32Device &device, THost host);
  QByteArray Version() const override { return "VRAX-ARM"; }
  const TBoot32Device &Device() const { return device_; }
  QByteArray VersionText = "34";
  bool RestartsItself = true;
  // Length and byte sum kept at 08043FF8 hex (FFFFFFFF after an erase).
  uint32_t InfoLength = 0xFFFFFFFF, InfoChecksum = 0xFFFFFFFF;
  uint32_t ImageLength() const override { return InfoLength; }
  uint32_t ImageChecksum() const override { return InfoChecksum; }
  QJsonObject SaveState() const override;
  bool RestoreState(const QJsonObject &state) override;

protected:
  int CommandLength(uint8_t first) const override;
  QByteArray ExecuteCommand(const QByteArray &command) override;
  bool ImageComplete() const override;

private:
  uint32_t Word(uint32_t offset) const;
  bool SumMatches(uint32_t length, uint32_t sum) const;
  const TBoot32Device &device_;
  uint32_t address_ = 0;
};
