#pragma once
// The 8-bit boot loader: single-letter commands with 16-bit words and word addresses.
//
//   S   identify: "VRAXBOOT" and a carriage return (nine bytes: one I2C read)
//   a   device code and variant (two bytes, no carriage return)
//   p   page size in decimal
//   A   hi lo: the lower 16 bits of the word address; H hi lo: bits 16..31
//   e   erase the flash (FF)
//   C   lo hi: a word into the page buffer at the address, which then advances
//   m   the page buffer into the page that holds the address
//   R   the word at the address, high byte first (two bytes); the address advances
//   x   leave: the application starts when it is complete
// Every other command answers a carriage return.  The flash holds the memory limit of
// the device row plus one page; the boot loader's own area (from the marker page's end
// on) is never written.  The application is complete when the marker (or, for the two
// 16 KB flag-byte models, both flag bytes) is in place, at the address the device uses
// of the device; a 32 KB device takes it at 77FE hex (where the host writes it over the
// Zindel card, KORVO CAN and ESD) or at 7BFE hex (over the other interfaces, the Kvaser
// one included): a CAN wire does not tell the host's interfaces apart, so either place
// counts and the pages below 7C00 hex stay writable.

#include "modules/bootdevices.h"
#include "sim/letterbootloader.h"

class TBoot8Loader : public TLetterBootLoader {
public:
  TBoot8Loader(const TBoot8Device &device, THost host);
  QByteArray Version() const override { return "VRAXBOOT"; }
  const TBoot8Device &Device() const { return device_; }
  // The marker address for the wire used last.
  uint32_t MarkerAddress() const;

protected:
  int CommandLength(uint8_t first) const override;
  QByteArray ExecuteCommand(const QByteArray &command) override;
  bool ImageComplete() const override;

private:
  uint32_t BootStart() const;
  const TBoot8Device &device_;
  uint32_t wordAddress_ = 0;
};
