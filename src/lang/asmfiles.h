#pragma once
// The output files of an assembly and the last step of a run that writes them.
//
// Binary file: for every instruction in address order its 8-byte word (opcode, type,
// motor/bank, value bits 31..24 .. 7..0, checksum); no header, no trailer.
//
// Symbol file: 8-bit text, every line ended by CR LF:
//   KAPL Symbol File (<name without directory>   m-d-yyyy h:nn:ss)
//   <empty line>
//   Label                                  Address (dec)       (52 characters)
//   ----------------------------------------------------       (52 dashes)
//   NAME:<blanks><address>   one per label in order of definition, the address
//                            right-aligned so that the line is 51 characters long
//                            (no blanks when the name and address are too long).
// The time separator is always ':' (as in the disassembly header), so the file reads
// the same on every machine.  The text is written in the local 8-bit encoding.
//
// Usage by the assembler window (after TAssembler::Run succeeded):
//   TAsmOutputNames names{DeriveOutputFileName(symName, "sym"), DeriveOutputFileName(binName, "bin")};
//   WriteAssemblyOutput(assembler, names, flags, dialogs, messages, statusFn, QDateTime::currentDateTime());

#include <functional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "lang/instructionset.h"
#include "lang/symbols.h"

class TAssembler;
class TDialogService;
class TMessageService;

// The largest binary file read back (the disassembler of kapl-asm): 65536 words, the
// largest program memory a module (real or virtual) has.
inline constexpr qint64 MaxBinaryFileBytes = 65536 * 8;

// Texts of the output step.
namespace AsmFileMsg {
inline const char *const SymbolDialogTitle = "Save symbol file as";
inline const char *const SymbolDialogFilter = "Symbol file|*.sym|All files|*.*";
inline const char *const SymbolDefaultExt = "sym";
inline const char *const BinaryDialogTitle = "Save KAPL binary code as";
inline const char *const BinaryDialogFilter = "Binary file (*.bin)|*.bin|All files (*.*)|*.*";
inline const char *const BinaryDefaultExt = "bin";
inline const char *const WritingSymbolFile = "Writing symbol file";
inline const char *const WritingBinaryFile = "Writing binary file";
inline const char *const SymbolWriteFailed = "The symbol file could not be written!";
inline const char *const BinaryWriteFailed = "The binary file could not be written!";
// An output name that is the source file itself, or the other output file: that file
// is not written (the source would be lost, or the binary would replace the symbols).
inline const char *const SymbolIsSource = "The symbol file would overwrite the source file; it was not written!";
inline const char *const BinaryIsSource = "The binary file would overwrite the source file; it was not written!";
inline const char *const BinaryIsSymbol = "The binary file would overwrite the symbol file; it was not written!";
} // namespace AsmFileMsg

// The output name derived from a source name: cut before the first '.' of the file
// name (not of the directories above it, and not a '.' that begins the file name),
// then "." and ext appended.  An empty name stays empty.
// "/home/u/.local/prog.v2.kpl" with "sym" gives "/home/u/.local/prog.sym".
QString DeriveOutputFileName(const QString &name, const QString &ext);

// "m-d-yyyy h:nn:ss": month, day and hour without leading zero, four-digit year.
QString SymbolFileTime(const QDateTime &when);

// The bytes of the binary file: of a program, or of what an assembler run made (the
// assembler's own memory, not a copy: valid while the assembler exists and does not
// run again).
QByteArray BinaryFileBytes(const std::vector<TInstruction> &program);
QByteArray BinaryFileBytes(const TAssembler &assembler);
// The bytes of the symbol file; symbolFileName is the file's own path (only its
// name without directory is written).
QByteArray SymbolFileBytes(const TSymbolList &labels, const QString &symbolFileName,
                           const QDateTime &when);

// Create or overwrite a file with these bytes; false on any failure.  A regular file
// is written to a temporary name first, so a failure never leaves half a file behind;
// a link is written through to its file and a device or FIFO directly (fileio.h).
bool WriteFileBytes(const QString &path, const QByteArray &bytes);

// Which files the run writes: AsmCreateSymbolFile / AutoSymbolFile and
// AsmCreateBinaryFile / AutoBinaryFile of the settings.
struct TAsmOutputFlags {
  bool CreateSymbolFile = false;
  bool AutoSymbolFile = false;
  bool CreateBinaryFile = false;
  bool AutoBinaryFile = false;
  bool SymbolEnabled() const { return CreateSymbolFile || AutoSymbolFile; }
  bool BinaryEnabled() const { return CreateBinaryFile || AutoBinaryFile; }
};

// The output names, empty when not known; WriteAssemblyOutput fills in what the
// user chose in the save dialogs.  SourceFileName is the file that was assembled
// (empty for a text never saved): no output file may replace it.
struct TAsmOutputNames {
  QString SymbolFileName;
  QString BinaryFileName;
  QString SourceFileName = {};
};

// What WriteAssemblyOutput did, for the window and for tests.
struct TAsmOutputResult {
  bool SymbolWritten = false;
  bool BinaryWritten = false;
  bool SymbolFailed = false;
  bool BinaryFailed = false;
  bool SymbolRefused = false; // its name was the source file's
  bool BinaryRefused = false; // its name was the source file's or the symbol file's
};

// The steps after a successful run: ask for missing names (symbol file first, then
// binary file, both before any file is written; a cancel skips only that file),
// then write the symbol file and the binary file.  A write failure shows the error
// box and the next step goes on; so does a name that is the source file itself (or,
// for the binary file, the symbol file just written), which is not written at all.  status (optional) receives "Writing symbol file" /
// "Writing binary file".  dialogs may be null only when no name is missing.
TAsmOutputResult WriteAssemblyOutput(const TAssembler &assembler, TAsmOutputNames &names,
                                     const TAsmOutputFlags &flags, TDialogService *dialogs,
                                     TMessageService *messages,
                                     const std::function<void(const QString &)> &status,
                                     const QDateTime &when);
