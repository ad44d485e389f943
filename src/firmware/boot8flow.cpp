/*
 * Programs an 8-bit boot loader: identify the device and its limit, refuse mismatched, oversized
 * or odd-start images, put the application marker into the image, read the page size, erase, send
 * the image as 16-bit words committing each full page, write a marker page on its own when the
 * image stops before it, read back and leave. Addresses are bytes in the image and are halved to
 * word addresses on the wire. Run sets limit_ and skipVector_, which steer SetAddress and
 * VerifyWords; extraPages_ collects the pages written outside the main range for the read-back.
 */
#include "firmware/boot8flow.h"

#include "firmware/flashjob.h"
#include "modules/bootdevices.h"

namespace {

QString Hex2(uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); }

QString Str(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

} // namespace

// Accepts a match on the first eight or nine characters, the older family model for an image
// starting "Vesk", or the CAN variant unless character 10 is its excluded major. The size test
// keeps that index in range.
bool TBoot8Flow::ModelFits(const QString &name) const {
  const QString &dv = job_.Image().DeviceAndVersion;
  if (dv.left(8) == name || dv.left(9) == name) return true;
  if (name == Str(Boot8OlderFamilyModel) && dv.startsWith(QLatin1String("Vesk"))) return true;
  return name == Str(Boot8CanVariant.BootModel) && ImageModelName(dv) == Str(Boot8CanVariant.ImageModel) &&
         dv.size() >= 11 && dv[10] != QLatin1Char(Boot8CanVariant.ExcludedMajor);
}

// "H" with the upper bits (256 KB devices only) and "A" with the lower bits of the
// word address.
void TBoot8Flow::SetAddress(uint32_t byteAddress, const char *upperText, const char *lowerText) {
  // Byte 0x3E000 is word 0x1F000, sent as "H" 00 01 (on 256 KB devices only) and then "A" F0 00.
  const uint32_t w = byteAddress / 2;
  if (limit_ == bl256K) job_.BootOrFail({'H', uint8_t(w >> 24), uint8_t(w >> 16)}, upperText);
  job_.BootOrFail({'A', uint8_t(w >> 8), uint8_t(w)}, lowerText);
}

void TBoot8Flow::Commit(uint32_t pageStart, const char *upperText, const char *addressText, const char *writeText) {
  SetAddress(pageStart, upperText, addressText);
  job_.BootOrFail({'m'}, writeText);
}

void TBoot8Flow::WriteWords(uint32_t first, uint32_t last, const char *failText) {
  const std::vector<uint8_t> &d = job_.Image().ProgData;
  // Inclusive of last, with both bytes as they lie in the image: 8128 to 8190 is 32 words.
  for (uint32_t a = first; a <= last; a += 2) job_.BootOrFail({'C', d[a], d[a + 1]}, failText);
}

// Reads the words from first to last (byte addresses, the address already set) and
// compares them with the image.
void TBoot8Flow::VerifyWords(uint32_t first, uint32_t last, bool progress) {
  const TFirmwareImage &im = job_.Image();
  for (uint32_t i = first; i <= last; i += 2) {
    job_.BootOrFail({'R'}, "Verify error (2)!");
    const uint8_t *r = job_.Answer();
    // The answer gives the high byte first, so r[1] is matched with the even byte. With
    // skipVector_, the words at 0 to 6 are read but not compared.
    if (!(skipVector_ && i <= 7) && (r[1] != im.ProgData[i] || r[0] != im.ProgData[i + 1]))
      job_.Fail(QStringLiteral("Verify error (3)! (Address:%1   %2-%3   %4-%5)")
                    .arg(i)
                    .arg(Hex2(im.ProgData[i]), Hex2(r[1]), Hex2(im.ProgData[i + 1]), Hex2(r[0])));
    if (progress) job_.SetProgress(int(i - im.ProgStart + 2));
  }
}

void TBoot8Flow::Run() {
  TFirmwareImage &im = job_.Image();
  std::vector<uint8_t> &d = im.ProgData;

  if (im.ARMFile) {
    job_.Boot({'x'});
    job_.Fail(FlashText::Mismatch);
  }
  if (!job_.Boot({'a'})) job_.Fail(FlashText::NoDeviceType);
  const TBoot8Device *dev = FindBoot8Device(job_.Answer()[0], job_.Answer()[1]);
  const QString name = dev ? Str(dev->Name) : QString();
  // An unknown device is handled as bl32K, with no skipped vector, no flag byte and an empty name.
  limit_ = dev ? dev->Limit : bl32K;
  skipVector_ = dev && dev->SkipVector;
  const bool flagByte = dev && dev->FlagByte;
  job_.SetDeviceType(name);

  // limit_ serves as the highest address the image may reach.
  if (limit_ < im.ProgEnd) job_.Fail(FlashText::TooLarge);
  // The boot loader writes whole 16-bit words from even addresses: an image from an
  // odd address would land a byte off.  Refused before anything is erased, and the
  // module goes back to its firmware.
  if (im.ProgStart % 2 != 0) {
    job_.Boot({'x'});
    job_.Fail(OddStartText(im.ProgStart));
  }

  // The application marker, low byte first, unless the image reaches it itself.
  uint32_t marker = 0;
  // bl16K gets no marker here; its marker or flag bytes are written after the main pass.
  if (limit_ == bl32K) marker = Boot8MarkerAddress32K(name.toStdString(), job_.CanBootLoaderInterface());
  else if (limit_ != bl16K) marker = Boot8MarkerAddress(limit_, skipVector_);
  // An image already reaching the marker keeps its own bytes. Otherwise the marker goes into
  // ProgData, so both the write and the read-back carry it.
  if (marker != 0 && im.ProgEnd < marker) {
    d[marker] = uint8_t(Boot8ApplicationMarker);
    d[marker + 1] = uint8_t(Boot8ApplicationMarker >> 8);
  }

  if (!job_.NoCheck && !ModelFits(name)) {
    job_.Boot({'x'});
    job_.Fail(FlashText::Mismatch);
  }

  if (!job_.Boot({'p'})) job_.Fail(FlashText::NoPageSize);
  bool ok = false;
  const int pageSize = job_.AnswerText().trimmed().toInt(&ok);
  if (!ok || pageSize <= 0 || pageSize % 2 != 0) job_.Fail(FlashText::NoPageSize);
  const uint32_t P = uint32_t(pageSize);

  job_.SetStatus(FlashText::Erasing);
  // The address is reset to 0 before "e", and a missing answer to either command counts as a
  // failed erase.
  if (!job_.Boot({'A', 0, 0}) || !job_.Boot({'e'})) job_.Fail(FlashText::EraseFailed);

  SetAddress(im.ProgStart, "Programming error (3a)!", "Programming error (1)!");

  // Nothing is written into the boot loader area.
  job_.SetStatus(FlashText::Writing);
  // Used only for bl32K.
  const uint32_t m = marker + 2 - P; // start of the 32 KB devices' marker page
  switch (limit_) {
  // An image reaching into the last page below the limit is stretched so that the loop writes that
  // page whole. For bl64K with P 256, an image ending at 0xF780 passes 0xF700 and ends at 0xF800,
  // so its last word sent is at 0xF7FE.
  case bl32K: if (m < im.ProgEnd) im.ProgEnd = marker + 2; break;
  case bl64K: if (0xF800 - P < im.ProgEnd) im.ProgEnd = 0xF800; break;
  case bl96K: if (88064 - P < im.ProgEnd) im.ProgEnd = 88064; break;
  case bl128K: if (0x1F800 - P < im.ProgEnd) im.ProgEnd = 0x1F800; break;
  case bl256K: if (0x3F000 - P < im.ProgEnd) im.ProgEnd = 0x3F000; break;
  default: break;
  }

  uint32_t s = im.ProgStart;
  uint32_t pos = im.ProgStart;
  for (; pos < im.ProgEnd; pos += 2) {
    job_.BootOrFail({'C', d[pos], d[pos + 1]}, "Programming error (2)!");
    // A page ends when (pos + 2) % P is 0: it is committed from its start s, and the address moves
    // to the next page.
    if ((pos + 2) % P == 0) {
      Commit(s, "Programming error (3a)!", "Programming error (3)!", "Programming error (4)!");
      SetAddress(pos + 2, "Programming error (3a)!", "Programming error (5)!");
      s = pos + 2;
    }
    job_.SetProgress(int(pos + 2 - im.ProgStart));
  }
  const uint32_t end = pos;
  // end is the byte after the last word sent; a part-filled last page is committed here.
  if (end % P != 0) Commit(s, "Programming error (3a)!", "Programming error (6)!", "Programming error (7)!");

  // The marker page, when the image ended before it.
  if (limit_ != bl16K) {
    uint32_t page = 0, last = 0;
    switch (limit_) {
    // last is the page's final word: the marker for bl32K, and the word just below the clamp
    // (0xF800 - 2 = 63486) for the others.
    case bl32K: page = m; last = marker; break;
    case bl64K: page = 0xF800 - P; last = 63486; break;
    case bl96K: page = 88064 - P; last = 88062; break;
    case bl128K: page = 0x1F800 - P; last = 129022; break;
    default: page = 0x3F000 - P; last = 258046; break;
    }
    // With end <= page the loop never reached that page, so it is written whole from ProgData and
    // remembered for the read-back.
    if (end <= page) {
      SetAddress(page, "Programming error (8a)!", "Programming error (8)!");
      WriteWords(page, last, "Programming error (9)!");
      Commit(page, "Programming error (10a)!", "Programming error (10)!", "Programming error (11)!");
      extraPages_.push_back({page, last});
    }
  } else {
    if (flagByte) {
      // d[8191] is the high byte of the word at 8190, so the flag goes out with that page's last
      // word. "A" 0F E0 is byte 8128, and it is set again before "m".
      if (end < 8191) {
        d[8191] = Boot8FlagByte;
        job_.BootOrFail({'A', 0x0F, 0xE0}, "Programming error (8)!");
        WriteWords(8128, 8190, "Programming error (9)!");
        job_.BootOrFail({'A', 0x0F, 0xE0}, "Programming error (10)!");
        job_.BootOrFail({'m'}, "Programming error (11)!");
        s = 8128;
        extraPages_.push_back({8128, 8190});
      }
      // The second flag page (word 0x1FE0, byte 16320) is only loaded here; s makes the commit
      // below write it.
      if (end < 0x3FFF) {
        d[0x3FFF] = Boot8FlagByte;
        job_.BootOrFail({'A', 0x1F, 0xE0}, "Programming error (8)!");
        WriteWords(16320, 16382, "Programming error (9)!");
        s = 16320;
        extraPages_.push_back({16320, 16382});
      }
    } else if (end <= Boot8Marker16K) {
      d[Boot8Marker16K] = uint8_t(Boot8ApplicationMarker);
      d[Boot8Marker16K + 1] = uint8_t(Boot8ApplicationMarker >> 8);
      job_.BootOrFail({'A', 0x1D, 0xE0}, "Programming error (8)!");
      WriteWords(15296, Boot8Marker16K, "Programming error (9)!");
      s = 15296;
      extraPages_.push_back({15296, Boot8Marker16K});
    }
    // Commits the page starting at s: the last extra page loaded or, when none was, the page the
    // main loop last started.
    job_.BootOrFail({'A', uint8_t((s / 2) >> 8), uint8_t(s / 2)}, "Programming error (10)!");
    job_.BootOrFail({'m'}, "Programming error (11)!");
  }

  if (!job_.NoVerify) {
    job_.SetStatus(FlashText::Verifying);
    SetAddress(im.ProgStart, "Programming error (10a)!", "Verify error (1)");
    // The main range ends at end - 2, the last word sent; the extra pages follow without progress.
    VerifyWords(im.ProgStart, end - 2, true);
    for (const TPage &p : extraPages_) {
      SetAddress(p.First, "Programming error (10a)!", "Verify error (1)");
      VerifyWords(p.First, p.Last, false);
    }
  }

  job_.Boot({'x'});
  job_.SetStatus(FlashText::Successful);
}
