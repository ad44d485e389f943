/*
 * Produces and writes an assembly run's output files. Helpers derive output names, format the
 * symbol file header time, turn instruction words into raw bytes and lay out the symbol table as
 * fixed-width CR LF text. WriteAssemblyOutput first asks for any missing output names. It then
 * refuses an output that is the source file, or a binary that is the symbol file, and writes the
 * symbol file before the binary, reporting each step and failure through the optional callbacks.
 */
#include "lang/asmfiles.h"

#include <QFileInfo>

#include <charconv>

#include "core/fileio.h"

#include "core/userdialogs.h"
#include "lang/assembler.h"

namespace {
QString L(const char *s) { return QString::fromLatin1(s); }
} // namespace

QString DeriveOutputFileName(const QString &name, const QString &ext) {
  if (name.isEmpty()) return {};
  qsizetype nameStart = 0;
  for (qsizetype i = name.size() - 1; i >= 0; --i)
    if (name[i] == QLatin1Char('/') || name[i] == QLatin1Char('\\')) {
      nameStart = i + 1;
      break;
    }
  // The search for a dot starts one past the name's first character, so a leading dot is not taken
  // as the extension: "dir/prog.v1.asm" with "bin" gives "dir/prog.bin", while "dir/.asm" gives
  // "dir/.asm.bin".
  const qsizetype dot = name.indexOf(QLatin1Char('.'), nameStart + 1);
  const QString stem = dot < 0 ? name : name.left(dot);
  return stem + QLatin1Char('.') + ext;
}

QString SymbolFileTime(const QDateTime &when) {
  const QDate d = when.date();
  const QTime t = when.time();
  // Month, day and hour have no padding, minutes and seconds have two digits, and the year has
  // four.
  return QStringLiteral("%1-%2-%3 %4:%5:%6")
      .arg(d.month())
      .arg(d.day())
      .arg(d.year(), 4, 10, QLatin1Char('0'))
      .arg(t.hour())
      .arg(t.minute(), 2, 10, QLatin1Char('0'))
      .arg(t.second(), 2, 10, QLatin1Char('0'));
}

QByteArray BinaryFileBytes(const std::vector<TInstruction> &program) {
  QByteArray bytes;
  bytes.reserve(qsizetype(program.size() * 8));
  for (const TInstruction &ins : program)
    bytes.append(reinterpret_cast<const char *>(ins.Code.data()), 8);
  return bytes;
}

QByteArray BinaryFileBytes(const TAssembler &assembler) {
  // The words lie one after the other in memory as they do in the file.
  static_assert(sizeof(TInstructionWord) == 8);
  const std::vector<TInstructionWord> &words = assembler.ProgramWords();
  // fromRawData does not copy, so the result is valid only while the assembler's word vector is
  // alive and unchanged.
  return QByteArray::fromRawData(reinterpret_cast<const char *>(words.data()), qsizetype(words.size() * 8));
}

QByteArray SymbolFileBytes(const TSymbolList &labels, const QString &symbolFileName,
                           const QDateTime &when) {
  const QByteArray crlf("\r\n");
  QByteArray out;
  out.reserve(200 + labels.Count() * 53); // a label's line is 53 bytes unless its name is long
  out += "KAPL Symbol File (";
  out += QFileInfo(symbolFileName).fileName().toLocal8Bit();
  out += "   ";
  out += SymbolFileTime(when).toLatin1();
  out += ")" + crlf;
  out += crlf;
  out += "Label                                  Address (dec)" + crlf;
  out += QByteArray(52, '-') + crlf;
  for (const auto &[name, symbol] : labels.Entries()) {
    const QByteArray n = name.toLocal8Bit();
    char address[16];
    const auto digits = std::to_chars(address, address + sizeof address, symbol.Address);
    const qsizetype length = digits.ptr - address;
    out += n;
    out += ':';
    // The padding puts each address right-aligned so name, colon and digits fill 51 characters.
    // "START" at 1024 gets 41 blanks. A name too long for this gets no blanks at all.
    const qsizetype blanks = 50 - n.size() - length;
    if (blanks > 0) out.append(blanks, ' ');
    out.append(address, length);
    out += crlf;
  }
  return out;
}

bool WriteFileBytes(const QString &path, const QByteArray &bytes) { return FileIO::WriteFile(path, bytes); }

TAsmOutputResult WriteAssemblyOutput(const TAssembler &assembler, TAsmOutputNames &names,
                                     const TAsmOutputFlags &flags, TDialogService *dialogs,
                                     TMessageService *messages,
                                     const std::function<void(const QString &)> &status,
                                     const QDateTime &when) {
  TAsmOutputResult result;
  // Both questions come before any file is written.
  if (flags.SymbolEnabled() && names.SymbolFileName.isEmpty() && dialogs)
    names.SymbolFileName = dialogs->SaveFileName(L(AsmFileMsg::SymbolDialogTitle),
                                                 L(AsmFileMsg::SymbolDialogFilter),
                                                 L(AsmFileMsg::SymbolDefaultExt), QString(), fkBinary);
  if (flags.BinaryEnabled() && names.BinaryFileName.isEmpty() && dialogs)
    names.BinaryFileName = dialogs->SaveFileName(L(AsmFileMsg::BinaryDialogTitle),
                                                 L(AsmFileMsg::BinaryDialogFilter),
                                                 L(AsmFileMsg::BinaryDefaultExt), QString(), fkBinary);
  auto fail = [messages](const char *text) {
    if (messages) messages->ShowMessageBox(L(text), mkError, mbOK);
  };
  // An empty name, as from a cancelled dialog, turns the output off without setting any flag in
  // the result.
  const bool symbolWanted = flags.SymbolEnabled() && !names.SymbolFileName.isEmpty();
  const bool binaryWanted = flags.BinaryEnabled() && !names.BinaryFileName.isEmpty();
  auto isSource = [&names](const QString &output) {
    return !names.SourceFileName.isEmpty() && FileIO::SameFile(output, names.SourceFileName);
  };
  if (symbolWanted && isSource(names.SymbolFileName)) {
    result.SymbolRefused = true;
    fail(AsmFileMsg::SymbolIsSource);
  } else if (symbolWanted) {
    if (status) status(L(AsmFileMsg::WritingSymbolFile));
    result.SymbolWritten = WriteFileBytes(
        names.SymbolFileName, SymbolFileBytes(assembler.LabelList, names.SymbolFileName, when));
    result.SymbolFailed = !result.SymbolWritten;
    if (result.SymbolFailed) fail(AsmFileMsg::SymbolWriteFailed);
  }
  if (binaryWanted && isSource(names.BinaryFileName)) {
    result.BinaryRefused = true;
    fail(AsmFileMsg::BinaryIsSource);
  } else if (binaryWanted && symbolWanted && FileIO::SameFile(names.BinaryFileName, names.SymbolFileName)) {
    result.BinaryRefused = true;
    fail(AsmFileMsg::BinaryIsSymbol);
  } else if (binaryWanted) {
    if (status) status(L(AsmFileMsg::WritingBinaryFile));
    result.BinaryWritten =
        WriteFileBytes(names.BinaryFileName, BinaryFileBytes(assembler));
    result.BinaryFailed = !result.BinaryWritten;
    if (result.BinaryFailed) fail(AsmFileMsg::BinaryWriteFailed);
  }
  return result;
}
