/*
 * Holds the instruction table and the keyword tables, and provides helpers that pack and unpack
 * the 8-byte instruction word, look up rows, parse integer literals and read firmware version
 * replies. Lookups scan the tables linearly and return the first matching row, so table order
 * decides the result for duplicates. Integer parsing goes through TryParseInteger, with
 * ParseInteger as its throwing wrapper and ParseBinary handling % literals. The version readers
 * share VersionChar, which reads characters 1..8 of a reply and yields a zero character past its
 * end, so a short reply never indexes out of range.
 */
#include "lang/instructionset.h"

#include <cctype>
#include <limits>

// Rows run in opcode order 1..39, then 64..71. FindInstructionByOpcode depends only on the opcode
// values, while HighlighterKeywords emits mnemonics in this row order.
const std::array<TInstructionDescriptor, InstructionCount> InstructionTable = {{
    {"ROR", 1, p1None, p2Byte, p3Value},
    {"ROL", 2, p1None, p2Byte, p3Value},
    {"MST", 3, p1None, p2Byte, p3None},
    {"MVP", 4, p1AbsRel, p2Byte, p3Value},
    {"SAP", 5, p1Byte, p2Byte, p3Value},
    {"GAP", 6, p1Byte, p2Byte, p3None},
    {"STAP", 7, p1Byte, p2Byte, p3None},
    {"RSAP", 8, p1Byte, p2Byte, p3None},
    {"SGP", 9, p1Byte, p2Byte, p3Value},
    {"GGP", 10, p1Byte, p2Byte, p3None},
    {"STGP", 11, p1Byte, p2Byte, p3None},
    {"RSGP", 12, p1Byte, p2Byte, p3None},
    {"RFS", 13, p1Rfs, p2Byte, p3None},
    {"SIO", 14, p1Byte, p2Byte, p3Value},
    {"GIO", 15, p1Byte, p2Byte, p3None},
    {"PSN", 16, p1None, p2Byte, p3None},
    {"CSN", 17, p1None, p2Byte, p3None},
    {"GSN", 18, p1None, p2Byte, p3None},
    {"CALC", 19, p1Calc, p2None, p3Value},
    {"COMP", 20, p1None, p2None, p3Value},
    {"JC", 21, p1Condition, p2None, p3Label},
    {"JA", 22, p1None, p2None, p3Label},
    {"CSUB", 23, p1None, p2None, p3Label},
    {"RSUB", 24, p1None, p2None, p3None},
    {"EI", 25, p1Byte, p2None, p3None},
    {"DI", 26, p1Byte, p2None, p3None},
    {"WAIT", 27, p1Event, p2Byte, p3Value},
    {"STOP", 28, p1None, p2None, p3None},
    {"SAC", 29, p1Byte, p2Byte, p3Value},
    {"SCO", 30, p1Byte, p2Byte, p3Value},
    {"GCO", 31, p1Byte, p2Byte, p3None},
    {"CCO", 32, p1Byte, p2Byte, p3None},
    {"CALCX", 33, p1Calcx, p2None, p3None},
    {"AAP", 34, p1Byte, p2Byte, p3None},
    {"AGP", 35, p1Byte, p2Byte, p3None},
    {"CLE", 36, p1Cle, p2None, p3None},
    {"VECT", 37, p1Byte, p2None, p3Label},
    {"RETI", 38, p1None, p2None, p3None},
    {"ACO", 39, p1Byte, p2Byte, p3None},
    {"UF0", 64, p1Byte, p2Byte, p3Value},
    {"UF1", 65, p1Byte, p2Byte, p3Value},
    {"UF2", 66, p1Byte, p2Byte, p3Value},
    {"UF3", 67, p1Byte, p2Byte, p3Value},
    {"UF4", 68, p1Byte, p2Byte, p3Value},
    {"UF5", 69, p1Byte, p2Byte, p3Value},
    {"UF6", 70, p1Byte, p2Byte, p3Value},
    {"UF7", 71, p1Byte, p2Byte, p3Value},
}};

// Each name's 0-based position is the code written into the word, so reordering a table changes
// how existing programs encode.
const std::array<const char *, 5> WaitEventNames = {"TICKS", "POS", "REFSW", "LIMSW", "RFS"};
const std::array<const char *, 13> ConditionNames = {"ZE", "NZ", "EQ", "NE", "GT", "GE", "LT",
                                                     "LE", "ETO", "EAL", "EDV", "EPO", "ESD"};
const std::array<const char *, 10> CalcOperationNames = {"ADD", "SUB", "MUL", "DIV", "MOD",
                                                         "AND", "OR", "XOR", "NOT", "LOAD"};
const std::array<const char *, 11> CalcxOperationNames = {"ADD", "SUB", "MUL", "DIV", "MOD", "AND",
                                                          "OR", "XOR", "NOT", "LOAD", "SWAP"};
const std::array<const char *, 6> CleCodeNames = {"ALL", "ETO", "EAL", "EDV", "EPO", "ESD"};
const std::array<const char *, 3> AbsRelNames = {"ABS", "REL", "COORD"};
const std::array<const char *, 3> RfsNames = {"START", "STOP", "STATUS"};
const std::array<const char *, 2> StartStopNames = {"START", "STOP"};

// Only bytes 0..6 are summed, so the checksum byte never affects its own value. Seven bytes cannot
// overflow the unsigned sum, and the cast keeps it modulo 256: bytes 200 and 100 with zeros sum to
// 300, stored as 44.
uint8_t InstructionChecksum(const TInstructionWord &w) {
  unsigned sum = 0;
  for (int i = 0; i < 7; ++i) sum += w[i];
  return uint8_t(sum);
}

// The value goes most significant byte first into bytes 3..6 through its unsigned bit pattern, so
// -1 becomes FF FF FF FF. Byte 7 starts at 0 and is then replaced by the checksum. Example: opcode
// 5, type 1, motor 0, value 256 gives 05 01 00 00 00 01 00 with checksum 7.
TInstructionWord MakeInstructionWord(uint8_t opcode, uint8_t type, uint8_t motor, int32_t value) {
  const auto v = uint32_t(value);
  TInstructionWord w{opcode, type, motor, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0};
  w[7] = InstructionChecksum(w);
  return w;
}

// Inverse of the packing in MakeInstructionWord: bytes 3..6 are rebuilt big-endian as unsigned and
// then reinterpreted, so FF FF FF FE reads as -2.
int32_t InstructionValue(const TInstructionWord &w) {
  return int32_t((uint32_t(w[3]) << 24) | (uint32_t(w[4]) << 16) | (uint32_t(w[5]) << 8) | uint32_t(w[6]));
}

// Exact, case-sensitive comparison, so callers upper-case the word first; null means the table has
// no such mnemonic.
const TInstructionDescriptor *FindInstruction(std::string_view mnemonic) {
  for (const auto &row : InstructionTable)
    if (mnemonic == row.Mnemonic) return &row;
  return nullptr;
}

const TInstructionDescriptor *FindInstructionByOpcode(uint8_t opcode) {
  for (const auto &row : InstructionTable)
    if (row.Opcode == opcode) return &row;
  return nullptr;
}

// Mnemonics come first, then each table's names not yet present, so a name shared by two tables
// (ADD, ETO) appears once. CalcOperationNames needs no call of its own because each of its names
// is also in CalcxOperationNames.
QStringList HighlighterKeywords() {
  QStringList words;
  for (const auto &row : InstructionTable) words << QString::fromLatin1(row.Mnemonic);
  auto add = [&words](const auto &table) {
    for (const char *n : table)
      if (!words.contains(QLatin1String(n))) words << QString::fromLatin1(n);
  };
  add(WaitEventNames);
  add(ConditionNames);
  add(CalcxOperationNames);
  add(CleCodeNames);
  // The fixed operand keywords of the AbsRel, Rfs and StartStop sets, written out literally and
  // added only when absent.
  for (const char *n : {"START", "STOP", "STATUS", "ABS", "REL", "COORD"})
    if (!words.contains(QLatin1String(n))) words << QString::fromLatin1(n);
  return words;
}

// Digits are read from the right with a doubling weight, so "101" adds 1 and 4 for 5. Surrounding
// whitespace is trimmed first, any other character throws, and an empty text yields 0.
int32_t ParseBinary(const QString &text) {
  const QString t = text.trimmed();
  uint32_t result = 0;
  uint32_t weight = 1;
  for (qsizetype i = t.size() - 1; i >= 0; --i) {
    const QChar c = t.at(i);
    if (c == QLatin1Char('1'))
      result += weight;
    else if (c != QLatin1Char('0'))
      throw EConvertError("Ungültige Binärzahl");
    weight <<= 1; // a 32-bit shift: weights beyond bit 31 become 0
  }
  return int32_t(result);
}

// A leading % selects binary, and ParseBinary's exception is turned into nullopt; all other text
// goes through the hand-written conversion below.
std::optional<int32_t> TryParseInteger(const QString &text) {
  if (text.startsWith(QLatin1Char('%'))) {
    try {
      return ParseBinary(text.mid(1));
    } catch (const EConvertError &) {
      return std::nullopt;
    }
  }
  // The standard conversion: leading blanks, an optional sign, then decimal digits
  // or a hexadecimal number after $, x, X, 0x or 0X.  Nothing may follow.
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text.at(i) == QLatin1Char(' ')) ++i;
  bool negative = false;
  if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
    negative = text.at(i) == QLatin1Char('-');
    ++i;
  }
  int base = 10;
  if (i < n && text.at(i) == QLatin1Char('$')) {
    base = 16;
    ++i;
  } else if (i < n && (text.at(i) == QLatin1Char('x') || text.at(i) == QLatin1Char('X'))) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text.at(i) == QLatin1Char('0') &&
             (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
    base = 16;
    i += 2;
  }
  // Nothing left after the blanks, sign or hexadecimal prefix, as in "-" or "$", means no number.
  if (i >= n) return std::nullopt;
  uint64_t value = 0;
  for (; i < n; ++i) {
    // Only ASCII digits count as decimal digits, and letters a..f of either case count only in
    // base 16. A non-ASCII character is passed to isxdigit as 0 so it is rejected, and a trailing
    // blank fails the same way.
    const int d = QChar(text.at(i)).isDigit() && text.at(i).unicode() < 128
                      ? text.at(i).unicode() - '0'
                      : (base == 16 && std::isxdigit(text.at(i).unicode() < 128 ? text.at(i).unicode() : 0)
                             ? std::tolower(text.at(i).unicode()) - 'a' + 10
                             : -1);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * uint64_t(base) + uint64_t(d);
    // Testing after every digit keeps the accumulator below 2^32, so it cannot wrap even for a
    // very long digit string.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (base == 16) {
    // Hexadecimal numbers cover the full 32 bits and wrap into the signed range.
    const auto v = int32_t(uint32_t(value));
    // The sign negates the wrapped pattern, so "-$1" and "$FFFFFFFF" both give -1, and
    // "-$80000000" gives the minimum int32.
    return negative ? int32_t(0u - uint32_t(v)) : v;
  }
  if (negative) {
    // Negative decimals may reach 2147483648 in magnitude, so "-2147483648" is accepted and one
    // more is rejected; negating in 64 bits avoids overflow.
    if (value > uint64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    return int32_t(-int64_t(value));
  }
  // Positive decimals stop at 2147483647, whereas the same amount written in hexadecimal would
  // wrap into the negative range.
  if (value > uint64_t(std::numeric_limits<int32_t>::max())) return std::nullopt;
  return int32_t(value);
}

// Accepts exactly what TryParseInteger accepts; only the failure is reported as an exception
// quoting the text.
int32_t ParseInteger(const QString &text) {
  if (auto v = TryParseInteger(text)) return *v;
  throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
}

// Each of the n steps cuts the text at the next separator; once none is left the remainder becomes
// the field and later steps yield empty. Example: "a,b,c" gives "b" for n = 2, "c" for 3 and empty
// for 4, and n of 0 or less gives empty.
QString GetCommaField(const QString &text, QChar sep, int n) {
  QString rest = text;
  QString field;
  for (int k = 0; k < n; ++k) {
    const qsizetype p = rest.indexOf(sep);
    if (p < 0) {
      field = rest;
      rest.clear();
    } else {
      field = rest.left(p);
      rest = rest.mid(p + 1);
    }
  }
  return field;
}

namespace {
// Index 0 holds the reply address, so callers ask only for positions 1..8.
char VersionChar(std::span<const uint8_t> reply, int i) { // i = 1..8
  return size_t(i) < reply.size() ? char(reply[size_t(i)]) : '\0';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The short form "###V#.##" is recognised by the V at character 4 and the dot at character 6.
bool IsShortForm(std::span<const uint8_t> r) { return VersionChar(r, 4) == 'V' && VersionChar(r, 6) == '.'; }
// Combines the characters at the given positions as one decimal number in order; any non-digit,
// including a missing character, throws.
int DigitsValue(std::span<const uint8_t> r, std::initializer_list<int> positions) {
  int v = 0;
  for (int p : positions) {
    const char c = VersionChar(r, p);
    if (!IsDigit(c)) throw EConvertError("version characters are not digits");
    v = v * 10 + (c - '0');
  }
  return v;
}
} // namespace

// Without a recognised pattern the result stays 9999. In short form three digits give a decimal
// type ("123V4.56" gives 123), and the letters Q, V, X give 1. In long form four digits give a
// decimal type ("1234V567" gives 1234), while C plus three digits packs one digit per hexadecimal
// nibble, so "C123" gives 0xC123.
int ModuleTypeFromVersion(std::span<const uint8_t> r) {
  int type = 9999;
  const char c1 = VersionChar(r, 1), c2 = VersionChar(r, 2), c3 = VersionChar(r, 3), c4 = VersionChar(r, 4);
  if (IsShortForm(r)) {
    if (IsDigit(c1) && IsDigit(c2) && IsDigit(c3))
      type = (c1 - '0') * 100 + (c2 - '0') * 10 + (c3 - '0');
    else if (c1 == 'Q' && c2 == 'V' && c3 == 'X')
      type = 1;
  } else {
    if (IsDigit(c1) && IsDigit(c2) && IsDigit(c3) && IsDigit(c4))
      type = (c1 - '0') * 1000 + (c2 - '0') * 100 + (c3 - '0') * 10 + (c4 - '0');
    if (c1 == 'C' && IsDigit(c2) && IsDigit(c3) && IsDigit(c4))
      type = 0xC000 + (c2 - '0') * 0x100 + (c3 - '0') * 0x10 + (c4 - '0');
  }
  return type;
}

// Short form takes digits 5, 7 and 8 around the dot, so "123V4.56" gives 456. Long form takes 6, 7
// and 8, so "1234V567" gives 567.
int FirmwareVersionFromVersion(std::span<const uint8_t> r) {
  return IsShortForm(r) ? DigitsValue(r, {5, 7, 8}) : DigitsValue(r, {6, 7, 8});
}

// Short form puts a blank after the type ("123V4.56" shows "123 V4.56"). Long form also inserts a
// dot, so "1234V567" shows "1234 V5.67". Missing characters come out as zero characters.
QString VersionDisplayText(std::span<const uint8_t> r) {
  auto chars = [&r](int from, int to) {
    QString s;
    for (int i = from; i <= to; ++i) s += QLatin1Char(VersionChar(r, i));
    return s;
  };
  if (IsShortForm(r)) return chars(1, 3) + QLatin1Char(' ') + chars(4, 8);
  return chars(1, 4) + QLatin1Char(' ') + chars(5, 6) + QLatin1Char('.') + chars(7, 8);
}
