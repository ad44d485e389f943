#pragma once
// Firmware images from Intel HEX files.
//
// LoadHexImage reads the lines of a HEX file into a memory image of 40004 hex bytes
// (addresses 0..40003), checks every record, finds the model and version text in the
// image and, for a 32-bit controller's image, checks its start address against the
// model's.  It is a pure function: the window reads the file and shows the result.
// A file is taken whole or not at all: after any failure the result holds no image.
//
// Records: ":", count n, 16-bit offset, type, n data bytes, checksum (two hexadecimal
// digits each); characters after the checksum are ignored.  Types 0 data, 1 end of
// file (reading stops after it), 2 extended segment address (base = segment * 16),
// 3 and 5 start addresses (ignored), 4 extended linear address: 10..13 hex marks an
// image of the 32-bit family with its flash at 100000 hex, 800 hex or more one with its
// flash at 8000000 hex (both with the linear base taken relative to that flash), any
// other value is the linear base itself.  Only data records are checksummed, and data
// records under a linear base of 40000 hex or more are skipped unread.
//
// Decided here:
// - A line shorter than its byte count needs (11 + 2n characters) fails with "Line too
//   short", as one shorter than 11 characters does; a non-hexadecimal character in a
//   field that is read fails with "Improper record format".
// - A file without any data record fails with "No data records", naming the line after
//   the last one read: an empty image cannot be programmed.
// - Line ends may be LF, CR LF or CR alone (each CR or LF ends a line, CR LF once).
// - The file is read only when it is a regular file of at most MaxHexFileBytes (16 MiB;
//   the HEX file of a full 256 KB image is about 0.7 MB): a FIFO, a device or a larger
//   file is refused with the reason before anything is read from it.
//
// After loading, ProgEnd is the last image address, moved up by one (onto a 0 byte)
// when the size ProgEnd - ProgStart + 1 would be odd; ProgChecksum and NewChecksum are
// the byte sum of the loaded bytes (16 and 32 bits).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct TFirmwareImage {
  static constexpr uint32_t DataSize = 0x40004;
  std::vector<uint8_t> ProgData = std::vector<uint8_t>(DataSize, 0);
  uint32_t ProgStart = 0;
  uint32_t ProgEnd = 0;
  uint16_t ProgChecksum = 0;
  uint32_t NewChecksum = 0;
  QString DeviceAndVersion;
  bool ARMFile = false;
  uint32_t ARMFlashAddress = 0;

  uint32_t Size() const { return ProgEnd - ProgStart + 1; }
  // The little-endian 32-bit word at address w.
  uint32_t Word32(uint32_t w) const {
    return uint32_t(ProgData[w]) | uint32_t(ProgData[w + 1]) << 8 | uint32_t(ProgData[w + 2]) << 16 |
           uint32_t(ProgData[w + 3]) << 24;
  }
  // Byte sum of ProgData[from..to].
  uint32_t ByteSum(uint32_t from, uint32_t to) const;
};

enum THexFailure {
  hfNone = 0,
  hfFormat,      // a record is malformed (Reason, Line)
  hfNoVersion,   // no model and version text in the image
  hfLoadAddress, // a 32-bit image that does not start where its model's boot loader expects
  hfFile         // the file cannot be opened or read (LoadHexFile only)
};

struct THexLoadResult {
  THexFailure Failure = hfNone;
  QString Reason;  // hfFormat: "Line too short", "Record checksum error", ...
  int Line = 0;    // hfFormat: the line counter (1-based) at the failure
  QString Message; // the error box text of any failure
  TFirmwareImage Image;
  bool Ok() const { return Failure == hfNone; }
};

// Loads the lines of a HEX file; fileName is the file's name without its path (for the
// messages).  noCheck: an image without a version text is taken (with an empty one).
THexLoadResult LoadHexImage(const QStringList &lines, const QString &fileName, bool noCheck);
// Reads the file at path and loads it; a file that cannot be opened or read fails with
// hfFile and the reason ("Cannot open file "...". No such file or directory", "... It
// is not a regular file", "... It is larger than 16 MiB").
THexLoadResult LoadHexFile(const QString &path, bool noCheck);
inline constexpr qint64 MaxHexFileBytes = 16 * 1024 * 1024;
// The lines of a text file's contents (LF, CR LF or CR; no empty last line for a final
// line end).
QStringList HexLines(const QByteArray &contents);

// The name the firmware window shows: the whole path when it is shorter than 41
// characters, otherwise its first folder, "/.../" and the file name
// ("/home/.../firmware.hex").
QString FlashFileNameText(const QString &path);
// The size text ("256 bytes") and the checksum text (four upper-case hexadecimal
// digits) of a loaded image.
QString ImageSizeText(const TFirmwareImage &image);
QString ImageChecksumText(const TFirmwareImage &image);
