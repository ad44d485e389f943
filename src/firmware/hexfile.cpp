/*
 * Turns the text of an Intel HEX file into a fixed-size firmware memory image, plus the texts the
 * firmware window shows for a loaded image. HexLines splits raw bytes into lines. LoadHexImage
 * parses each record with HexField, and any record fault is thrown as EHexRecord and caught once,
 * where it becomes a format failure naming the current line. After parsing, LoadHexImage fixes the
 * end address and checksums, then checks the version text and, for 32-bit images, the load
 * address. LoadHexFile only adds reading the file.
 */
#include "firmware/hexfile.h"

#include "core/fileio.h"
#include "modules/bootdevices.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

uint32_t TFirmwareImage::ByteSum(uint32_t from, uint32_t to) const {
  uint32_t s = 0;
  // The range is inclusive and clipped to the buffer, and from greater than to yields 0; even a
  // full buffer of 0xFF bytes sums to about 66.8 million, so the 32-bit sum cannot wrap.
  for (uint32_t a = from; a <= to && a < ProgData.size(); ++a) s += ProgData[a];
  return s;
}

namespace {

// A record fault: its text names the line of the file.
struct EHexRecord {
  const char *Reason;
};

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  return -1;
}

// The value of the hexadecimal digits at character positions first..first+count-1
// (counted from 1).
uint32_t HexField(const QString &line, int first, int count) {
  // A field needs first - 1 + count characters, so the checksum of a record with no data (first
  // 10, count 2) needs 11.
  if (line.size() < first - 1 + count) throw EHexRecord{"Line too short"};
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    const int d = HexDigit(line[first - 1 + i]);
    if (d < 0) throw EHexRecord{"Improper record format"};
    // Each digit shifts the value one nibble up, so "1F" gives 0x1 then 0x1F = 31.
    v = v << 4 | uint32_t(d);
  }
  return v;
}

QString FormatMessage(const QString &fileName, const QString &reason, int line) {
  return QStringLiteral("The file \"%1\" is not a valid HEX file!\r(%2 in line %3)")
      .arg(fileName, reason)
      .arg(line);
}

THexLoadResult Failed(THexFailure failure, const QString &message) {
  THexLoadResult r;
  r.Failure = failure;
  r.Message = message;
  return r;
}

} // namespace

QStringList HexLines(const QByteArray &contents) {
  QStringList lines;
  const qsizetype n = contents.size();
  qsizetype start = 0;
  while (start < n) {
    qsizetype end = start;
    while (end < n && contents[end] != '\n' && contents[end] != '\r') ++end;
    lines << QString::fromLatin1(contents.constData() + start, end - start);
    // CR LF is one line end; CR alone and LF alone are one each.
    if (end < n && contents[end] == '\r' && end + 1 < n && contents[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

THexLoadResult LoadHexImage(const QStringList &lines, const QString &fileName, bool noCheck) {
  THexLoadResult result;
  TFirmwareImage &im = result.Image;
  uint32_t progEnd = 0; // one past the highest address that received data
  uint32_t segmentBase = 0, linearBase = 0;
  bool first = true;
  int lineCounter = 1;
  try {
    for (const QString &line : lines) {
      // 11 characters is the shortest possible record: colon, four two-digit fields and a
      // four-digit offset with no data.
      if (line.size() < 11) throw EHexRecord{"Line too short"};
      if (line[0] != QLatin1Char(':')) throw EHexRecord{"Improper record format"};
      const uint32_t count = HexField(line, 2, 2);
      const uint32_t offset = HexField(line, 4, 4);
      const uint32_t type = HexField(line, 8, 2);
      // The checksum is read before any data byte, so a line cut short fails before it writes
      // anything into the image.
      const uint32_t checksum = HexField(line, 10 + 2 * int(count), 2);
      bool end = false;
      switch (type) {
      case 0: {
        // A record skipped here is neither checksummed nor counted toward ProgStart.
        if (linearBase >= 0x40000) break; // above the image: skipped unread
        uint32_t a = offset + segmentBase + linearBase;
        // ProgStart is the lowest record start address seen, whatever order the records come in.
        im.ProgStart = first ? a : std::min(im.ProgStart, a);
        first = false;
        // The sum covers the count, both offset bytes, the type, the checksum and the data; a
        // valid record sums to 0 mod 256. For example, ":0100000041BE" gives 0x01 + 0x41 + 0xBE =
        // 0x100.
        uint32_t sum = count + (offset >> 8) + (offset & 0xFF) + type + checksum;
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t b = HexField(line, 10 + 2 * int(i), 2);
          if (a > 262145) throw EHexRecord{"Address too high"};
          im.ProgData[a] = uint8_t(b);
          ++a;
          progEnd = std::max(progEnd, a);
          if (progEnd > 262144) throw EHexRecord{"HEX file too large"};
          sum += b;
        }
        if ((sum & 0xFF) != 0) throw EHexRecord{"Record checksum error"};
        break;
      }
      case 1: end = true; break;
      // The segment value counts 16-byte paragraphs, so segment 0x1000 gives base 0x10000.
      case 2: segmentBase = HexField(line, 10, 4) * 16; break;
      case 3:
      case 5: break;
      case 4: {
        // The upper 16 address bits: 0x0010 gives 0x100000, which is the first 32-bit flash
        // window, with linear base 0.
        const uint32_t value = HexField(line, 10, 4) * 65536;
        if (value >= 0x100000 && value < 0x140000) {
          linearBase = value - 0x100000;
          im.ARMFlashAddress = 0x100000;
          im.ARMFile = true;
        } else if (value >= 0x8000000) {
          linearBase = value - 0x8000000;
          im.ARMFlashAddress = 0x8000000;
          im.ARMFile = true;
        } else {
          linearBase = value;
        }
        break;
      }
      default: throw EHexRecord{"Record type not supported"};
      }
      // The end record stops reading, so any lines after it are never parsed.
      if (end) break;
      ++lineCounter;
    }
    // first stays true when no data record was stored, and progEnd stays 0 when every data record
    // had a count of 0.
    if (first || progEnd == 0) throw EHexRecord{"No data records"};
  } catch (const EHexRecord &e) {
    // lineCounter was not advanced for the failing line, so it names that line with a 1-based
    // number.
    THexLoadResult r = Failed(hfFormat, FormatMessage(fileName, QLatin1String(e.Reason), lineCounter));
    r.Reason = QLatin1String(e.Reason);
    r.Line = lineCounter;
    return r;
  }

  im.ProgEnd = progEnd - 1;
  // Both checksums cover the whole span, gaps included, and are taken before any padding byte is
  // added.
  const uint32_t sum = im.ByteSum(im.ProgStart, im.ProgEnd);
  im.NewChecksum = sum;
  im.ProgChecksum = uint16_t(sum);
  // The padding byte lies past every stored byte, so it is 0. Start 0 and end 4 give size 5, so
  // the end becomes 5.
  if ((im.ProgEnd - im.ProgStart + 1) % 2 != 0) ++im.ProgEnd;

  const TImageVersion version = FindImageVersion(im.ProgData);
  if (!version.Found() && !noCheck)
    return Failed(hfNoVersion,
                  QStringLiteral("The file \"%1\" is not intended for use with any VRAX module!").arg(fileName));
  im.DeviceAndVersion = version.Text;

  if (im.ARMFile) {
    // ProgStart here is relative to the flash base chosen by the type-4 record.
    const QByteArray model = ImageModelName(im.DeviceAndVersion).toLatin1();
    if (!ImageLoadAddresses(std::string_view(model.constData(), size_t(model.size()))).Accepts(im.ProgStart))
      return Failed(hfLoadAddress, QStringLiteral("The file \"%1\" contains a wrong load address.\r"
                                                  "Obviously a wrong file has been deployed.\r"
                                                  "Please ask Velmorin for the right one.")
                                       .arg(fileName));
  }
  return result;
}

THexLoadResult LoadHexFile(const QString &path, bool noCheck) {
  QByteArray contents;
  QString why;
  if (!FileIO::ReadRegularFile(path, MaxHexFileBytes, contents, why))
    return Failed(hfFile, QStringLiteral("Cannot open file \"%1\". %2").arg(path, why));
  // Messages from parsing carry only the file name, while the open failure above shows the full
  // path.
  return LoadHexImage(HexLines(contents), QFileInfo(path).fileName(), noCheck);
}

QString FlashFileNameText(const QString &path) {
  // Example: "/home/user/projects/firmware/releases/firmware.hex" (50 characters) becomes
  // "/home/.../firmware.hex". A relative path without any folder gives "/.../" followed by the
  // name.
  if (path.size() < 41) return path;
  const QString p = QDir::fromNativeSeparators(path);
  const QString name = QFileInfo(p).fileName();
  const bool absolute = p.startsWith(QLatin1Char('/'));
  const QString rest = absolute ? p.mid(1) : p;
  const qsizetype slash = rest.indexOf(QLatin1Char('/'));
  const QString firstFolder = (absolute ? QStringLiteral("/") : QString()) + (slash < 0 ? QString() : rest.left(slash));
  return firstFolder + QStringLiteral("/.../") + name;
}

QString ImageSizeText(const TFirmwareImage &image) {
  return QString::number(image.Size()) + QStringLiteral(" bytes");
}

QString ImageChecksumText(const TFirmwareImage &image) {
  // The value is padded to four digits, so 0x2A shows as "002A".
  return QStringLiteral("%1").arg(image.ProgChecksum, 4, 16, QLatin1Char('0')).toUpper();
}
