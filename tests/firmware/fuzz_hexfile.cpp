// libFuzzer target for the HEX loader: any file contents, split into lines as the
// firmware window reads them, loaded with and without the model check.
//
// Input layout: byte 0 bit 0 sets NoCheck; the rest is the file.  No input may crash
// or read outside the image; a file that loads gives an image inside its 40004 hex
// bytes with an even size, whose byte sum is the one it reports.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "firmware/hexfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool noCheck = data[0] & 1;
  const QByteArray contents(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
  const THexLoadResult r = LoadHexImage(HexLines(contents), QStringLiteral("fuzz.hex"), noCheck);
  if (!r.Ok()) {
    if (r.Message.isEmpty()) abort();
    if (r.Failure == hfFormat && (r.Reason.isEmpty() || r.Line < 1)) abort();
    return 0;
  }
  const TFirmwareImage &im = r.Image;
  if (im.ProgData.size() != TFirmwareImage::DataSize) abort();
  if (im.ProgStart > im.ProgEnd || im.ProgEnd > 0x40001 || im.Size() % 2 != 0) abort();
  if (im.NewChecksum != im.ByteSum(im.ProgStart, im.ProgEnd) || im.ProgChecksum != uint16_t(im.NewChecksum)) abort();
  if (!noCheck && im.DeviceAndVersion.isEmpty()) abort();
  if (ImageSizeText(im).isEmpty() || ImageChecksumText(im).size() != 4) abort();
  return 0;
}
