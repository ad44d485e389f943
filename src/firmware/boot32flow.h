#pragma once
// The programming flow of the 32-bit boot loader (its "S" answer contains
// "VRAX-ARM"): the single-letter commands with 4-byte absolute addresses and 32-bit
// program words, each sent most significant byte first.
//
//   "a" -> the device table (bootdevices.h): model and flash size S; "V" and "u" (serial
//   only) tell whether the module restarts by itself after "x"; "p" page size P; "e"
//   erase; "A" a3 a2 a1 a0 sets the address (and makes "R" answer four bytes); "C" puts
//   a word into the page buffer; "m" writes the buffer; "R" reads a word; "x" leaves.
//
// Before writing, the end of the flash gets its markers (when the image ends before
// them): the application marker, or image length and byte sum for the
// length-and-checksum group.  An image that reaches into the last page is written to the
// end of the flash, so the markers go with it; otherwise the last page is written on
// its own with them.  The read-back compares every word written, and the group outside
// the two-word group finally gets length and byte sum at 08043FF8 hex.  With "u"
// answered "1", the serial port is closed for 5 s while the module starts again.
//
// Decided here:
// - The read-back covers every word the flow wrote: the image up to its last word and
//   the marker words of a last page written on its own.
// - An image that ends exactly where the last page begins still gets the marker page
//   written.
// - The image length of the markers and of 08043FF8 is the size the image had before it
//   was extended to the end of the flash.
// - A page size answer that is not a positive multiple of 4 fails like a missing one.
// - An image that reaches beyond the flash (ProgEnd above S - 1) fails with "HEX file
//   too large" after the model check, before anything is erased; "x" is sent first, so
//   the module returns to its firmware.

#include <cstdint>

class TFlashJob;

class TBoot32Flow {
public:
  explicit TBoot32Flow(TFlashJob &job) : job_(job) {}
  // Runs the steps after the boot loader answered; throws EFlashError on failure.
  void Run();

private:
  void SetAddress(uint32_t address, const char *failText);
  void SendWord(uint32_t value, const char *failText);
  void VerifyWord(uint32_t w);

  TFlashJob &job_;
};
