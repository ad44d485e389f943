#pragma once
// The KAPL instruction set: the 8-byte instruction word, the table of the 47
// instructions with their operand kinds, the keyword tables of symbolic operands,
// the module control command numbers and the small helpers shared with the rest of
// the workbench.  This is the one table that the assembler, the disassembler, the
// editor's highlighter and the virtual module's interpreter all read.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <QString>
#include <QStringList>

// A text that is not a number where one is expected (the helpers below).
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Kind of the type operand (byte 1).
enum TParam1 : uint8_t {
  p1None, p1Byte, p1AbsRel, p1StartStop, p1Event, p1VarNo, p1Param,
  p1Condition, p1Calc, p1Calcx, p1Rfs, p1Cle
};
// Kind of the motor/bank operand (byte 2).
enum TParam2 : uint8_t { p2None, p2Byte };
// Kind of the value operand (bytes 3..6).
enum TParam3 : uint8_t { p3None, p3Value, p3Label };

struct TInstructionDescriptor {
  const char *Mnemonic;
  uint8_t Opcode;
  TParam1 Param1;
  TParam2 Param2;
  TParam3 Param3;
};

constexpr int InstructionCount = 47;
extern const std::array<TInstructionDescriptor, InstructionCount> InstructionTable;

// Keyword tables: the code is the 0-based position of the name.
extern const std::array<const char *, 5> WaitEventNames;       // TICKS POS REFSW LIMSW RFS
extern const std::array<const char *, 13> ConditionNames;      // ZE NZ EQ NE GT GE LT LE ETO EAL EDV EPO ESD
extern const std::array<const char *, 10> CalcOperationNames;  // ADD .. LOAD
extern const std::array<const char *, 11> CalcxOperationNames; // ADD .. LOAD SWAP
extern const std::array<const char *, 6> CleCodeNames;         // ALL ETO EAL EDV EPO ESD

// Fixed keyword sets written into the encoder and decoder.
extern const std::array<const char *, 3> AbsRelNames;    // ABS REL COORD
extern const std::array<const char *, 3> RfsNames;       // START STOP STATUS
extern const std::array<const char *, 2> StartStopNames; // START STOP

// Module control commands: sent as datagrams, never part of a program.
enum TModuleCommand : uint8_t {
  cmdStopApplication = 128,
  cmdRunApplication = 129,
  cmdStepApplication = 130,
  cmdResetApplication = 131,
  cmdEnterDownloadMode = 132,
  cmdExitDownloadMode = 133,
  cmdReadProgramMemory = 134,
  cmdGetApplicationStatus = 135,
  cmdGetFirmwareVersion = 136,
  cmdRestoreFactorySettings = 137,
  cmdEnterAsciiMode = 139,
  cmdBreakpoint = 141
};

// One instruction word: bytes 0..6 as stored in the module, byte 7 the checksum.
using TInstructionWord = std::array<uint8_t, 8>;

// One assembled instruction; the list of them is the program, its position the
// address in the module.
struct TInstruction {
  TInstructionWord Code{};   // the 8-byte word, checksum in byte 7 after pass 2
  QString LabelName;         // label of a jump operand still to be resolved, else empty
  int32_t LineNumber = 0;    // 0-based line of the source line within its file
  QString FileName;          // set on the first instruction after a file was entered
  int32_t FileIndex = -1;    // editor tab that held the line, -1 for a file from disk
  bool Breakpoint = false;   // set by the debugger
  // No source line stands behind the word: the STOP the assembler appends.  The
  // debugger marks no line for it and treats reaching it as the end of the program.
  bool NoSourceLine = false;
};

// Builds a word from its fields and fills in the checksum.
TInstructionWord MakeInstructionWord(uint8_t opcode, uint8_t type, uint8_t motor, int32_t value);
// Sum of bytes 0..6 modulo 256.
uint8_t InstructionChecksum(const TInstructionWord &w);
// The value bytes 3..6, most significant first, as a signed 32-bit number.
int32_t InstructionValue(const TInstructionWord &w);

// Mnemonic lookup (exact, upper case).  Returns the row or nullptr.
const TInstructionDescriptor *FindInstruction(std::string_view mnemonic);
// The row whose opcode is given, or nullptr (opcodes 40..63 and 72..255 have none).
const TInstructionDescriptor *FindInstructionByOpcode(uint8_t opcode);

// Keyword lookup: the position of the first equal name, or -1.
template <size_t N>
int FindKeyword(const std::array<const char *, N> &table, std::string_view word) {
  for (size_t i = 0; i < N; ++i)
    if (word == table[i]) return int(i);
  return -1;
}
// Reverse lookup: the name of a code, or nullptr for codes beyond the table.
template <size_t N>
const char *KeywordName(const std::array<const char *, N> &table, unsigned code) {
  return code < N ? table[code] : nullptr;
}

// Every word the editor highlights as a keyword: the 47 mnemonics, the names of
// WAIT events, JC conditions, CALCX operations and CLE codes, and START, STOP,
// STATUS, ABS, REL, COORD.
QStringList HighlighterKeywords();

// 32-bit integer from binary digits; throws EConvertError ("Ungültige Binärzahl").
int32_t ParseBinary(const QString &text);
// 32-bit integer from decimal, hexadecimal ($, x, X, 0x, 0X) or % binary text;
// throws EConvertError.
int32_t ParseInteger(const QString &text);
// Non-throwing form of ParseInteger.
std::optional<int32_t> TryParseInteger(const QString &text);
// The n-th (1-based) field of text split at sep, untrimmed; empty when missing.
QString GetCommaField(const QString &text, QChar sep, int n);

template <typename T>
constexpr T IfThenInt(bool flag, T a, T b) { return flag ? a : b; }

// Readers of a firmware version reply.  reply[0] is the reply address, reply[1..8]
// the eight version characters ("###V#.##" or "####V###").
int ModuleTypeFromVersion(std::span<const uint8_t> reply);        // 9999 when unknown
int FirmwareVersionFromVersion(std::span<const uint8_t> reply);   // throws EConvertError
QString VersionDisplayText(std::span<const uint8_t> reply);
