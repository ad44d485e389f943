#pragma once
// The datagram boot loader: a boot loader that speaks the ordinary 9-byte datagrams.
// It answers at address 1 whatever the module address, with these commands:
//   136        its version: the module type characters and "B100" ("1161B100"), or
//              "B1.00" after three digits for the older version form
//   206 0/1/2  flash page size, flash start address, flash size in bytes
//   200        erase the whole flash (FF) and the page buffer
//   201        one 32-bit word (value, least significant byte first in flash) into the
//              page buffer at word index type + 256 * motor/bank
//   202        the page buffer to flash at the address in value
//   203        the sum of the flash bytes from the flash start up to and including
//              the address in value
//   208 0/1    store the image length / checksum
//   205        start the application (the module powers up); refused with status 6
//              while the flash holds no complete application
// The information page at 0x3FE00, which holds length and checksum on larger parts,
// is kept apart on a module whose flash ends before it.
//
// After an erase the application is complete again when the stored length and checksum
// (208, or the last two words of the information page) match the flash bytes from the
// flash start on.  On a serial line it hears 115200 and 9600 bit/s, or only the rate
// of the identity's BootRate.  Update faults (TVirtualModuleFaults, counted from the
// entry): the reply to the n-th 201 is not sent, the n-th 201 stores its word with the
// first byte inverted, the n-th 202 writes nothing and is answered with status 7; each
// fault happens once.

#include "sim/bootloader.h"
#include "sim/virtualtypes.h"

class TDatagramBootLoader : public TVirtualBootLoader {
public:
  TDatagramBootLoader(const TVirtualModuleIdentity &identity, THost host);

  void Enter() override;
  QByteArray Version() const override;
  QByteArray Execute(const uint8_t data[8]) override;
  QByteArray Flash() const override { return flash_; }
  uint32_t ImageLength() const override { return length_; }
  uint32_t ImageChecksum() const override { return checksum_; }
  bool HearsRate(int bitsPerSecond) const override;
  bool ApplicationValid() const override;
  QJsonObject SaveState() const override;
  bool RestoreState(const QJsonObject &state) override;

private:
  // The stored length and checksum: 208's, or those of the information page.
  void StoredImage(uint32_t &length, uint32_t &checksum) const;
  const TVirtualModuleIdentity &identity_;
  THost host_;
  QByteArray flash_;
  QByteArray page_;
  uint32_t length_ = 0;
  uint32_t checksum_ = 0;
  bool erased_ = false;
  int words_ = 0;
  int pageWrites_ = 0;
};
