#pragma once
// The programming flow of the 8-bit boot loader (its "S" answer contains "VRAXBOOT"):
// single-letter commands, 16-bit program words, word addresses.
//
//   "a" device code and variant -> the device table (bootdevices.h): model, memory
//       limit L, page size from "p"; "e" erases; "A" hi lo (and "H" for the upper bits
//       with L = 40000) sets the word address; "C" lo hi puts a word into the page
//       buffer; "m" writes the buffer to the page of the current address; "R" reads a
//       word (high byte first); "x" leaves the boot loader.
//
// The image is written from ProgStart to ProgEnd, cut below the boot loader area,
// page by page.  The application marker (and for the two 16 KB flag-byte models the
// flag bytes at 1FFF and 3FFF) goes into the image first and, when the image ends
// before the page that holds it, its page is written on its own.  The read-back
// compares every word written (except the first four words of the skip-vector
// models) and finally "x" starts the application.
//
// Decided here:
// - "H" always carries bits 24-31 and 16-23 of the word address (byte address / 2),
//   also before the marker page and the read-back.
// - The read-back covers every word the flow wrote: the image up to its last word and
//   the marker or flag-byte pages written on their own.
// - An image that ends exactly where the marker page (or the 16 KB models' marker page)
//   begins still gets that page written: it ends before the page that holds the
//   marker.
// - A page size answer that is not a positive even number fails like a missing one.
// - The marker address of a 32 KB device: 77FE hex over the Zindel card, the KORVO
//   adapter's CAN and the ESD interface (the boot loader of their CAN modules is 2 KB
//   long), 7BFE hex over every other interface, the Kvaser interface included, and
//   7FFE hex for the one model with its marker there.
// - An image that starts at an odd address is refused before anything is erased ("x"
//   is sent first, so the module returns to its firmware): the boot loader takes whole
//   words from even addresses, and the image would be written a byte off.

#include <QString>

#include <cstdint>
#include <vector>

class TFlashJob;
struct TBoot8Device;

class TBoot8Flow {
public:
  explicit TBoot8Flow(TFlashJob &job) : job_(job) {}
  // Runs steps after the boot loader answered; throws EFlashError on failure.
  void Run();

private:
  struct TPage {
    uint32_t First; // byte address of the first word
    uint32_t Last;  // byte address of the last word
  };
  bool ModelFits(const QString &name) const;
  void SetAddress(uint32_t byteAddress, const char *upperText, const char *lowerText);
  void Commit(uint32_t pageStart, const char *upperText, const char *addressText, const char *writeText);
  void WriteWords(uint32_t first, uint32_t last, const char *failText);
  void VerifyWords(uint32_t first, uint32_t last, bool progress);

  TFlashJob &job_;
  uint32_t limit_ = 0x7FFF;
  bool skipVector_ = false;
  std::vector<TPage> extraPages_;
};
