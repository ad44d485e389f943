// The boot loaders' device tables and the firmware image knowledge.
//
// 8-bit table: device codes by memory size (10.. 16 KB, 20.. 32 KB, 30.. 64 KB, 40..
// 96 KB, 50.. 128 KB, 60.. 256 KB), the variant numbering the models of one size.
// 32-bit table: device codes by family; the length-and-checksum group are the first
// BLDC controllers (variant 1), whose boot loader checks length and byte sum of the
// application before it starts it.

#include "modules/bootdevices.h"

#include <algorithm>

// Searched linearly, front to back, by FindBoot8Device on the code and variant pair and by
// Boot8DeviceOf on the module type, which stops at the first row with that type. As a std::array
// aggregate, fewer rows than Boot8DeviceRows would leave the rest zero-initialized, and more would
// not compile.
const std::array<TBoot8Device, Boot8DeviceRows> Boot8Devices = {{
    // 16 KB: 64-byte pages; the first two keep flag bytes at 1FFF and 3FFF.
    {0x10, 0x01, "VRAX-1021", bl16K, true, false, 1021, 64},
    {0x10, 0x02, "VRAX-1022", bl16K, true, false, 1022, 64},
    {0x10, 0x03, "VRAX-1023", bl16K, false, false, 1023, 64},
    {0x11, 0x01, "VRAX-211", bl16K, false, false, 211, 64},
    {0x11, 0x02, "VRAX-212", bl16K, false, false, 212, 64},
    // 32 KB: 128-byte pages.
    {0x20, 0x01, "VRAX-QVX", bl32K, false, false, 1, 128},
    {0x20, 0x02, "VRAX-1110", bl32K, false, false, 1110, 128},
    {0x20, 0x03, "VRAX-1140", bl32K, false, false, 1140, 128},
    {0x20, 0x04, "VRAX-1141", bl32K, false, false, 1141, 128},
    {0x20, 0x05, "VRAX-1142", bl32K, false, false, 1142, 128},
    {0x21, 0x01, "VRAX-213", bl32K, false, false, 213, 128},
    {0x21, 0x02, "VRAX-213 CAN", bl32K, false, false, 213, 128},
    {0x21, 0x03, "VRAX-214", bl32K, false, false, 214, 128},
    {0x21, 0x04, "VRAX-215", bl32K, false, false, 215, 128},
    {0x22, 0x01, "VRAX-221", bl32K, false, false, 221, 128},
    {0x22, 0x02, "VRAX-222", bl32K, false, false, 222, 128},
    {0x22, 0x03, "VRAX-223", bl32K, false, false, 223, 128},
    {0x23, 0x01, "VRAX-4010", bl32K, false, false, 4010, 128},
    {0x23, 0x02, "VRAX-4011", bl32K, false, false, 4011, 128},
    {0x23, 0x03, "VRAX-4012", bl32K, false, false, 4012, 128},
    // 64 KB: 256-byte pages.
    {0x30, 0x01, "VRAX-1060", bl64K, false, false, 1060, 256},
    {0x30, 0x02, "VRAX-1061", bl64K, false, false, 1061, 256},
    {0x30, 0x03, "VRAX-1062", bl64K, false, false, 1062, 256},
    {0x30, 0x04, "VRAX-1070", bl64K, false, false, 1070, 256},
    {0x30, 0x05, "VRAX-1071", bl64K, false, true, 1071, 256},
    {0x31, 0x01, "VRAX-4013", bl64K, false, false, 4013, 256},
    {0x31, 0x02, "VRAX-4110", bl64K, false, false, 4110, 256},
    // 96 KB.
    {0x40, 0x01, "VRAX-3140", bl96K, false, true, 3140, 256},
    // 128 KB.
    {0x50, 0x01, "VRAX-1160", bl128K, false, false, 1160, 256},
    {0x50, 0x02, "VRAX-1162", bl128K, false, false, 1162, 256},
    {0x50, 0x03, "VRAX-1163", bl128K, false, false, 1163, 256},
    {0x50, 0x04, "VRAX-1164", bl128K, false, false, 1164, 256},
    // 256 KB: the upper address bits travel with "H".
    {0x60, 0x01, "VRAX-2110", bl256K, false, false, 2110, 256},
    {0x60, 0x02, "VRAX-3110", bl256K, false, false, 3110, 256},
    {0x60, 0x03, "VRAX-6410", bl256K, false, false, 6410, 256},
}};

namespace {
// 100000 hex is 1 MiB; 8000000 hex is 128 MiB.
constexpr uint32_t Base1M = 0x100000;
constexpr uint32_t Base128M = 0x8000000;
} // namespace

// The same lookup and size rules hold as for the 8-bit table; the rows are not sorted by code, so
// a lookup that finds nothing scans the whole array.
const std::array<TBoot32Device, Boot32DeviceRows> Boot32Devices = {{
    // PID steppers: the older 32-bit family with its flash at 100000 hex.
    {0x30, 0x00, "VRAX-1310", 0x20000, 1310, 256, Base1M},
    {0x31, 0x00, "VRAX-1311", 0x20000, 1311, 256, Base1M},
    {0x32, 0x00, "VRAX-1312", 0x20000, 1312, 256, Base1M},
    {0x33, 0x00, "VRAX-1313", 0x20000, 1313, 256, Base1M},
    {0x34, 0x00, "VRAX-2310", 0x20000, 2310, 256, Base1M},
    {0x35, 0x00, "VRAX-2311", 0x20000, 2311, 256, Base1M},
    {0x36, 0x00, "VRAX-3310", 0x20000, 3310, 256, Base1M},
    // Closed-loop steppers.
    {0x10, 0x00, "VRAX-1410", 0x20000, 1410, 2048, Base128M},
    {0x11, 0x00, "VRAX-1411", 0x20000, 1411, 2048, Base128M},
    {0x12, 0x00, "VRAX-1412", 0x20000, 1412, 2048, Base128M},
    {0x13, 0x00, "VRAX-1413", 0x20000, 1413, 2048, Base128M},
    {0x14, 0x00, "VRAX-1414", 0x20000, 1414, 2048, Base128M},
    {0x15, 0x00, "VRAX-1420", 0x20000, 1420, 2048, Base128M},
    {0x16, 0x00, "VRAX-2410", 0x20000, 2410, 2048, Base128M},
    {0x17, 0x00, "VRAX-3410", 0x20000, 3410, 2048, Base128M},
    // Ramp-type steppers.
    {0x18, 0x00, "VRAX-1510", 0x10000, 1510, 1024, Base128M},
    {0x19, 0x00, "VRAX-1511", 0x10000, 1511, 1024, Base128M},
    {0x1A, 0x00, "VRAX-1512", 0x10000, 1512, 1024, Base128M},
    {0x1B, 0x00, "VRAX-1520", 0x10000, 1520, 1024, Base128M},
    {0x1C, 0x00, "VRAX-2510", 0x10000, 2510, 1024, Base128M},
    // Chopper-driver steppers.
    {0x60, 0x00, "VRAX-1210", 0x8000, 1210, 1024, Base128M},
    {0x61, 0x00, "VRAX-1211", 0x8000, 1211, 1024, Base128M},
    {0x62, 0x00, "VRAX-1212", 0x8000, 1212, 1024, Base128M},
    {0x63, 0x00, "VRAX-1213", 0x8000, 1213, 1024, Base128M},
    {0x64, 0x00, "VRAX-1214", 0x8000, 1214, 1024, Base128M},
    {0x65, 0x00, "VRAX-1215", 0x8000, 1215, 1024, Base128M},
    {0x66, 0x00, "VRAX-1220", 0x8000, 1220, 1024, Base128M},
    {0x67, 0x00, "VRAX-1221", 0x8000, 1221, 1024, Base128M},
    {0x68, 0x00, "VRAX-2210", 0x10000, 2210, 1024, Base128M},
    {0x69, 0x00, "VRAX-2211", 0x10000, 2211, 1024, Base128M},
    {0x6A, 0x00, "VRAX-2220", 0x10000, 2220, 1024, Base128M},
    {0x6B, 0x00, "VRAX-3210", 0x10000, 3210, 1024, Base128M},
    {0x6C, 0x00, "VRAX-3211", 0x10000, 3211, 1024, Base128M},
    {0x6D, 0x00, "VRAX-3220", 0x10000, 3220, 1024, Base128M},
    {0x6E, 0x00, "VRAX-6420", 0x10000, 6420, 1024, Base128M},
    {0x6F, 0x00, "VRAX-6610", 0x10000, 6610, 1024, Base128M},
    // Multi-axis LoadSense modules: the rows name no size (256 KB).
    {0x70, 0x00, "VRAX-2160", 0, 2160, 2048, Base128M},
    {0x71, 0x00, "VRAX-2161", 0, 2161, 2048, Base128M},
    {0x72, 0x00, "VRAX-3160", 0, 3160, 2048, Base128M},
    {0x73, 0x00, "VRAX-3161", 0, 3161, 2048, Base128M},
    {0x74, 0x00, "VRAX-3162", 0, 3162, 2048, Base128M},
    {0x75, 0x00, "VRAX-6160", 0, 6160, 2048, Base128M},
    {0x76, 0x00, "VRAX-6460", 0, 6460, 2048, Base128M},
    // BLDC modules; variant 1 is the length-and-checksum group.
    {0x40, 0x01, "VRAX-4201", 0x40000, 4201, 2048, Base128M},
    {0x41, 0x01, "VRAX-4202", 0x40000, 4202, 2048, Base128M},
    {0x42, 0x01, "VRAX-4203", 0x40000, 4203, 2048, Base128M},
    {0x43, 0x01, "VRAX-4210", 0x40000, 4210, 2048, Base128M},
    {0x50, 0x01, "VRAX-4211", 0x40000, 4211, 2048, Base128M},
    {0x51, 0x01, "VRAX-4212", 0x40000, 4212, 2048, Base128M},
    {0x52, 0x01, "VRAX-4213", 0x40000, 4213, 2048, Base128M},
    {0x44, 0x00, "VRAX-4220", 0x40000, 4220, 2048, Base128M},
    {0x45, 0x00, "VRAX-4230", 0x40000, 4230, 2048, Base128M},
    {0x46, 0x00, "VRAX-4250", 0x40000, 4250, 2048, Base128M},
    {0x47, 0x00, "VRAX-4260", 0x40000, 4260, 2048, Base128M},
    {0x48, 0x00, "VRAX-4261", 0x40000, 4261, 2048, Base128M},
    {0x49, 0x00, "VRAX-4262", 0x40000, 4262, 2048, Base128M},
}};

// Both the code and the variant must match; an unknown pair gives nullptr, so callers must check
// before use.
const TBoot8Device *FindBoot8Device(uint8_t code, uint8_t variant) {
  for (const TBoot8Device &d : Boot8Devices)
    if (d.Code == code && d.Variant == variant) return &d;
  return nullptr;
}

// Works like FindBoot8Device, but over the 32-bit table; the two tables are separate, so the same
// code, such as 30 hex, names different rows in each.
const TBoot32Device *FindBoot32Device(uint8_t code, uint8_t variant) {
  for (const TBoot32Device &d : Boot32Devices)
    if (d.Code == code && d.Variant == variant) return &d;
  return nullptr;
}

// The model check comes first, so Boot8TopMarkerModel gets 7FFE hex whatever canBootLoader says;
// any other model gets 77FE hex with the CAN boot loader and 7BFE hex without it.
uint32_t Boot8MarkerAddress32K(std::string_view model, bool canBootLoader) {
  if (model == Boot8TopMarkerModel) return 0x7FFE;
  return canBootLoader ? 0x77FE : 0x7BFE;
}

// Only the 64 KB limit depends on skipVector; a limit outside the four listed, such as bl16K or
// bl32K, yields 0.
uint32_t Boot8MarkerAddress(uint32_t limit, bool skipVector) {
  switch (limit) {
  case bl64K: return skipVector ? 63484 : 63486;
  case bl96K: return 88060;
  case bl128K: return 129022;
  case bl256K: return 258046;
  default: return 0;
  }
}

// This is a linear membership test; an identifier listed more than once changes nothing.
bool InBoot32LengthChecksumGroup(uint16_t identifier) {
  return std::find(Boot32LengthChecksumGroup.begin(), Boot32LengthChecksumGroup.end(), identifier) !=
         Boot32LengthChecksumGroup.end();
}

bool InBoot32TwoWordGroup(uint16_t identifier) {
  return std::find(Boot32TwoWordGroup.begin(), Boot32TwoWordGroup.end(), identifier) !=
         Boot32TwoWordGroup.end();
}

// Surrounding white space is trimmed first, then each listed model is compared exactly and
// case-sensitively, so a name with leading or trailing blanks still matches but one in another
// letter case does not.
bool IsDatagramInfoPageModel(const QString &deviceType) {
  const QString t = deviceType.trimmed();
  for (std::string_view m : DatagramInfoPageModels)
    if (t == QLatin1String(m.data(), qsizetype(m.size()))) return true;
  return false;
}

// The result is everything before the first blank, or the whole text when it has none: "VRAX-1310
// V1.04" gives "VRAX-1310", and a text starting with a blank gives an empty name.
QString ImageModelName(const QString &deviceAndVersion) {
  const qsizetype blank = deviceAndVersion.indexOf(QLatin1Char(' '));
  return blank < 0 ? deviceAndVersion : deviceAndVersion.left(blank);
}

// The model must be given exactly as listed; any model in no list, including an empty name, gets a
// default-constructed TLoadAddresses.
TLoadAddresses ImageLoadAddresses(std::string_view model) {
  static constexpr std::string_view At1000[] = {"VRAX-1310", "VRAX-1311", "VRAX-1312", "VRAX-1313",
                                                "VRAX-2310", "VRAX-2311", "VRAX-3310"};
  static constexpr std::string_view At8000[] = {"VRAX-4201", "VRAX-4202", "VRAX-4203", "VRAX-4210",
                                                "VRAX-4211", "VRAX-4212", "VRAX-4213", "VRAX-4220",
                                                "VRAX-4230", "VRAX-4250", "VRAX-4260", "VRAX-4261",
                                                "VRAX-4262"};
  for (std::string_view m : At1000)
    if (m == model) return {0x1000, 0x1000};
  for (std::string_view m : At8000)
    if (m == model) return {0x8000, 0x8000};
  // This is the one model whose two addresses differ.
  if (model == "VRAX-1420") return {0x2000, 0x8000};
  return {};
}

// The 8-bit table is checked first, so a module type in both tables counts as 8-bit; a type in
// neither falls back to bkDatagram rather than failing.
TBootLoaderKind BootLoaderKindOf(int moduleType) {
  if (Boot8DeviceOf(moduleType)) return bk8Bit;
  if (Boot32DeviceOf(moduleType)) return bk32Bit;
  return bkDatagram;
}

// Returns the first row with this module type; of several rows sharing a type, only the earliest
// can be returned.
const TBoot8Device *Boot8DeviceOf(int moduleType) {
  for (const TBoot8Device &d : Boot8Devices)
    if (d.ModuleType == moduleType) return &d;
  return nullptr;
}

const TBoot32Device *Boot32DeviceOf(int moduleType) {
  for (const TBoot32Device &d : Boot32Devices)
    if (d.ModuleType == moduleType) return &d;
  return nullptr;
}

// ---------------------------------------------------------------- version search

namespace {

// '#' stands for any ASCII digit; every other pattern character must equal the byte, so a literal
// '#' byte can never be matched.
bool Matches(char pattern, uint8_t byte) {
  if (pattern == '#') return byte >= '0' && byte <= '9';
  return uint8_t(pattern) == byte;
}

// The first start position from 1 on where pattern matches; -1 when none.
qsizetype Search(std::span<const uint8_t> image, std::string_view pattern) {
  const qsizetype len = qsizetype(pattern.size());
  // The last start tried is limit − 1, so the final byte compared is at most image.size() − 1. For
  // example, 10 bytes and an 8-character pattern give limit 3 and starts 1 and 2. An image shorter
  // than the pattern makes limit zero or less, so the loop never runs. Starts also stop below
  // 3FFF8 hex.
  const qsizetype limit = std::min<qsizetype>(0x3FFF8, qsizetype(image.size()) - len + 1);
  // Position 0 is never tried.
  for (qsizetype start = 1; start < limit; ++start) {
    qsizetype i = 0;
    while (i < len && Matches(pattern[size_t(i)], image[size_t(start + i)])) ++i;
    if (i == len) return start;
  }
  return -1;
}

// The 16-bit-word layout: positions 0, 1, 4, 5, 8, 9, ...; a character matches only
// when the byte two positions after it is 0, and a failed comparison starts the
// pattern again at the next position visited.
QByteArray SearchWordLayout(std::span<const uint8_t> image, std::string_view pattern) {
  const qsizetype len = qsizetype(pattern.size());
  // p + 2 < image.size() on every visit, so the zero check after each byte stays in range; visits
  // stop before 65537 − len.
  const qsizetype limit = std::min<qsizetype>(65537 - len, qsizetype(image.size()) - 2);
  QByteArray found;
  // From a multiple of 4 the step is 1, otherwise 3, giving 0, 1, 4, 5, 8, 9, ...: the first two
  // bytes of each group of four.
  for (qsizetype p = 0; p < limit; p += (p % 4 == 0) ? 1 : 3) {
    const uint8_t c = image[size_t(p)];
    // found.size() is the number of characters matched so far, so it indexes the next pattern
    // character; it stays below len because a full match returns at once.
    if (Matches(pattern[size_t(found.size())], c) && image[size_t(p + 2)] == 0) {
      found.append(char(c));
      if (found.size() == len) return found;
    } else {
      // The byte that broke the run is not tried as the pattern's first character; the next try
      // starts at the following visited position.
      found.clear();
    }
  }
  return {};
}

// There is no bounds check here; every call passes 8 with a start that Search found for an
// 8-character pattern, so at + 8 never passes image.size().
QByteArray Take(std::span<const uint8_t> image, qsizetype at, qsizetype len) {
  return QByteArray(reinterpret_cast<const char *>(image.data() + at), len);
}

QString ShortForm(const QByteArray &c) { // "555V1.04" -> "VRAX-555 V1.04"
  return QStringLiteral("VRAX-") + QString::fromLatin1(c.left(3)) + QLatin1Char(' ') +
         QString::fromLatin1(c.mid(3));
}

QString LongForm(const QByteArray &c) { // "5550V120" -> "VRAX-5550 V1.20"
  // For example, "C123V456" becomes "C123 V456"; inserting '.' at 7 gives "C123 V4.56", and then
  // the prefix is added.
  QString s = QString::fromLatin1(c.left(4)) + QLatin1Char(' ') + QString::fromLatin1(c.mid(4));
  s.insert(7, QLatin1Char('.'));
  return QStringLiteral("VRAX-") + s;
}

} // namespace

// Patterns are tried one after another, and the first found anywhere wins, even when a later
// pattern sits earlier in the image; the word-layout search runs only when every byte search
// fails. With no match, v is returned as default-constructed. The variable at, declared in the
// first condition, stays in scope through the whole else-if chain, so each branch reassigns it.
TImageVersion FindImageVersion(std::span<const uint8_t> image) {
  TImageVersion v;
  if (qsizetype at = Search(image, "###V#.##"); at >= 0) {
    v.Chars = Take(image, at, 8);
    v.Text = ShortForm(v.Chars);
  } else if (at = Search(image, "####V###"); at >= 0) {
    v.Chars = Take(image, at, 8);
    v.Text = LongForm(v.Chars);
  } else if (at = Search(image, OlderModelPattern); at >= 0) {
    // Here the found bytes are not copied; the version characters and the text are fixed values.
    v.Chars = QByteArray(OlderModelVersion.data(), qsizetype(OlderModelVersion.size()));
    v.Text = QString::fromLatin1(OlderModelText.data(), qsizetype(OlderModelText.size()));
  } else if (at = Search(image, "QVXV#.##"); at >= 0) {
    v.Chars = Take(image, at, 8);
    // The text is a fixed prefix followed by the last five characters, so "QVXV1.23" gives the
    // prefix plus "V1.23".
    v.Text = QStringLiteral("Vesk-KAPL ") + QString::fromLatin1(v.Chars.right(5));
  } else if (at = Search(image, "C###V###"); at >= 0) {
    v.Chars = Take(image, at, 8);
    v.Text = LongForm(v.Chars);
  } else if (QByteArray w = SearchWordLayout(image, "###V#.##"); !w.isEmpty()) {
    // An empty result means no match, because the pattern is never empty; the eight characters
    // come from non-adjacent bytes, so Take cannot be used.
    v.Chars = w;
    v.Text = ShortForm(w);
  }
  return v;
}
