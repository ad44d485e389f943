/*
 * Drives a 32-bit boot loader through a full programming run: identify the device, check the model
 * and size, read the page size, erase, send the image word by word while committing each full
 * page, add the end-of-flash markers, read everything back and leave. All state lives in
 * TFlashJob: the image (whose ProgData and ProgEnd Run changes), the last answer and the status
 * shown. Each helper wraps one command with its failure text.
 */
#include "firmware/boot32flow.h"

#include "firmware/flashjob.h"
#include "modules/bootdevices.h"

namespace {

QString Hex2(uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); }

QString Str(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// Stores v low byte first at d[at], so 0x11223344 becomes 44 33 22 11.
void PutLE(std::vector<uint8_t> &d, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + uint32_t(i)] = uint8_t(v >> (8 * i));
}

} // namespace

// Sent most significant byte first: 0x08004000 goes out as "A" 08 00 40 00.
void TBoot32Flow::SetAddress(uint32_t address, const char *failText) {
  job_.BootOrFail({'A', uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)},
                  failText);
}

void TBoot32Flow::SendWord(uint32_t value, const char *failText) {
  job_.BootOrFail({'C', uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)}, failText);
}

// The loader answers most significant byte first, while the image holds the word low byte first.
// So r[0] is matched with d[w + 3] and r[3] with d[w].
void TBoot32Flow::VerifyWord(uint32_t w) {
  const TFirmwareImage &im = job_.Image();
  job_.Pause();
  job_.BootOrFail({'R'}, "Verify error (2)!");
  const uint8_t *r = job_.Answer();
  const std::vector<uint8_t> &d = im.ProgData;
  if (r[0] != d[w + 3] || r[1] != d[w + 2] || r[2] != d[w + 1] || r[3] != d[w])
    job_.Fail(QStringLiteral("Verify error (3)! (Address:%1   %2/%3 %4/%5)")
                  .arg(w)
                  .arg(Hex2(d[w]), Hex2(r[3]), Hex2(d[w + 1]), Hex2(r[2])));
}

void TBoot32Flow::Run() {
  TFirmwareImage &im = job_.Image();
  std::vector<uint8_t> &d = im.ProgData;
  const uint32_t base = im.ARMFlashAddress;

  if (!im.ARMFile) {
    job_.Boot({'x'});
    job_.Fail(FlashText::Mismatch);
  }

  job_.Pause();
  if (!job_.Boot({'a'})) job_.Fail(FlashText::NoDeviceType);
  const TBoot32Device *dev = FindBoot32Device(job_.Answer()[0], job_.Answer()[1]);
  // The two answer bytes form the identifier low byte first: 0x34, 0x12 gives 0x1234. The group
  // tests use it even for a device missing from the table.
  const uint16_t identifier = uint16_t(job_.Answer()[0] + 256 * job_.Answer()[1]);
  const QString name = dev ? Str(dev->Name) : QString();
  // Without a table entry the flash size falls back to 0x40000 and the name stays empty.
  const uint32_t S = dev ? dev->Size() : 0x40000;
  const bool lengthChecksum = InBoot32LengthChecksumGroup(identifier);
  const bool twoWord = InBoot32TwoWordGroup(identifier);
  job_.SetDeviceType(name);

  if (!job_.NoCheck) {
    const QString &dv = im.DeviceAndVersion;
    // An eight-character model is compared with the first eight characters of DeviceAndVersion and
    // any other with the first nine. One boot model also accepts its paired image model.
    const bool fits = name.size() == 8
                          ? dv.left(8) == name
                          : dv.left(9) == name || (ImageModelName(dv) == Str(Boot32CrossPair.ImageModel) &&
                                                   name == Str(Boot32CrossPair.BootModel));
    if (!fits) {
      job_.Boot({'x'});
      job_.Fail(FlashText::Mismatch);
    }
  }

  // An image beyond the end of the flash would be cut; it is refused before the erase,
  // and the module goes back to its firmware.
  if (im.ProgEnd > S - 1) {
    job_.Boot({'x'});
    job_.Fail(FlashText::TooLarge);
  }

  // Whether the module starts again by itself after "x" (boot loaders above 3.2).
  job_.Pause();
  bool restarts = false;
  if (job_.Serial()) {
    job_.Boot({'V'});
    const uint8_t *v = job_.Answer();
    // Only versions after 3.2 are asked "u": an answer "33" asks, while "32" or "41" does not.
    if (v[0] == '3' && v[1] > '2') {
      job_.Boot({'u'});
      restarts = job_.Answer()[0] == '1';
    }
  }

  job_.Pause();
  if (!job_.Boot({'p'})) job_.Fail(FlashText::NoPageSize);
  bool ok = false;
  // The answer is decimal text: " 256" trims to P = 256, while "258" fails.
  const int pageSize = job_.AnswerText().trimmed().toInt(&ok);
  if (!ok || pageSize <= 0 || pageSize % 4 != 0) job_.Fail(FlashText::NoPageSize);
  const uint32_t P = uint32_t(pageSize);

  job_.Pause();
  job_.SetStatus(FlashText::Erasing);
  if (!job_.Boot({'e'})) job_.Fail(FlashText::EraseFailed);

  job_.Pause();
  SetAddress(base + im.ProgStart, "Programming error (1)!");
  job_.SetProgressMaximum(int(im.ProgEnd - im.ProgStart));
  job_.SetStatus(FlashText::Writing);

  // Taken before ProgEnd may be stretched below: ProgStart 0 and ProgEnd 0x0FFF give 0x1000.
  const uint32_t length = im.ProgEnd - im.ProgStart + 1;
  uint32_t sum = 0;
  // An image already covering S - 4 keeps its own words there, and sum then stays 0 for the write
  // at the end.
  if (im.ProgEnd < S - 4) {
    if (lengthChecksum) {
      sum = im.ByteSum(im.ProgStart, im.ProgEnd);
      PutLE(d, S - 8, length);
      PutLE(d, S - 4, sum);
    } else {
      PutLE(d, S - 4, Boot32ApplicationMarker);
    }
    // With S 0x40000 and P 0x800, an image ending at 0x3F900 lies past 0x3F800 and is stretched to
    // 0x3FFFF, so the loop carries the markers.
    if (S - P < im.ProgEnd) im.ProgEnd = S - 1;
  }

  uint32_t s = im.ProgStart;
  uint32_t w = im.ProgStart;
  // ProgEnd is the last byte, so each word starting below it is sent. When (w + 4) % P is 0, the
  // address goes back to the page start s for "m", then on to the next page.
  for (; w < im.ProgEnd; w += 4) {
    job_.Pause();
    SendWord(im.Word32(w), "Programming error (2)!");
    if ((w + 4) % P == 0) {
      job_.Pause();
      SetAddress(base + s, "Programming error (3)!");
      job_.Pause();
      job_.BootOrFail({'m'}, "Programming error (4)!");
      job_.Pause();
      SetAddress(base + w + 4, "Programming error (5)!");
      s = w + 4;
    }
    job_.SetProgress(int(w + 4 - im.ProgStart));
  }
  const uint32_t end = w;
  if (end % P != 0) {
    job_.Pause();
    SetAddress(base + s, "Programming error (6)!");
    job_.Pause();
    job_.BootOrFail({'m'}, "Programming error (7)!");
  }

  // The last page with the markers, when the image ended before it.
  const bool lastPage = end <= S - P;
  const uint32_t firstMarker = twoWord ? S - 8 : S - 4;
  // Only the marker words are loaded into the buffer; then the address is set back to the page
  // start S - P and "m" writes the page.
  if (lastPage) {
    SetAddress(S + base - (twoWord ? 8 : 4), "Programming error (8)!");
    if (twoWord) {
      job_.Pause();
      SendWord(im.Word32(S - 8), "Programming error (9)!");
    }
    job_.Pause();
    SendWord(im.Word32(S - 4), "Programming error (9)!");
    job_.Pause();
    SetAddress(S + base - P, "Programming error (10)!");
    job_.Pause();
    job_.BootOrFail({'m'}, "Programming error (11)!");
  }

  if (!job_.NoVerify) {
    job_.Pause();
    SetAddress(base + im.ProgStart, "Verify error (1)!");
    job_.SetStatus(FlashText::Verifying);
    for (uint32_t v = im.ProgStart; v < end; v += 4) {
      VerifyWord(v);
      job_.SetProgress(int(v - im.ProgStart + 4));
    }
    if (lastPage) {
      job_.Pause();
      SetAddress(base + firstMarker, "Verify error (1)!");
      for (uint32_t v = firstMarker; v < S; v += 4) VerifyWord(v);
    }
  }

  // Only the length-and-checksum group outside the two-word group gets the length and sum written
  // again at Boot32InfoAddress.
  if (lengthChecksum && !twoWord) {
    job_.Pause();
    SetAddress(Boot32InfoAddress, "Checksum write error (1)!");
    job_.Pause();
    SendWord(length, "Checksum write error (2)!");
    job_.Pause();
    SendWord(sum, "Checksum write error (3)!");
  }

  job_.Pause();
  job_.Boot({'x'});
  // Only a serial link whose "u" answer was "1" is reopened, after RestartMs.
  if (job_.Serial() && restarts) job_.ReopenAfter(job_.Timings.RestartMs, true);
  job_.SetStatus(FlashText::Successful);
}
