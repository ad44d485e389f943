#pragma once
// The programming flow of the datagram boot loader: a boot loader that answers
// ordinary command datagrams at module address 1 with the boot instructions 200 to
// 208, for modules whose boot loader answered no "S".
//
//   136 version ("1161B100"), 206 types 0..2 page size, flash start and flash size,
//   200 erase, 201 one 32-bit word into the page buffer (type and motor carry the
//   word's offset in the page / 4), 202 page buffer to flash, 203 byte sum of the flash
//   up to an address, 208 types 0/1 (or 201 types 126/127 and 202 3FE00 hex for three
//   models) image length and checksum, 205 start the application.
//
// The serial port first looks for the boot loader at 115200 bit/s, then at 9600 bit/s,
// and keeps the rate that reached it.  The image is written from the flash start on,
// whatever its own start address; the byte sum of the flash must equal the image's
// before length and checksum are stored and the application is started.
//
// Decided here:
// - A boot loader whose version begins with "???" (a module without a type of its own)
//   is recognised like one with three digits, so that it takes any image: the model
//   check lets "???" through, which it could not reach otherwise.
// - Length, checksum and the start of the application are taken only when their reply
//   has status 100: a boot loader that refuses them would keep the module in its boot
//   loader, which must not end as "Successful!".  The replies of the other requests are
//   not looked at; the byte sum compare finds what they got wrong.

#include <QString>

#include <cstdint>

class TFlashJob;

class TDatagramBootFlow {
public:
  explicit TDatagramBootFlow(TFlashJob &job) : job_(job) {}
  // Runs the flow; unreachableText, when not empty, replaces "Cannot get boot loader
  // version info" (why no boot loader could be reached).  Throws EFlashError.
  void Run(const QString &unreachableText = QString());

private:
  bool Request(uint8_t instruction, uint8_t type, uint8_t motor, uint32_t value);
  void RequestOrFail(uint8_t instruction, uint8_t type, uint8_t motor, uint32_t value, const char *failText);
  void StoreOrFail(uint8_t instruction, uint8_t type, uint8_t motor, uint32_t value, const char *failText);

  TFlashJob &job_;
};
