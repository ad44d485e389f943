// kapl-asm: the KAPL assembler and disassembler for scripted builds, on the same
// library as the workbench.  Run `kapl-asm --help` for the options.

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <sys/stat.h>
#include <vector>

#include "core/fileio.h"
#include "lang/asmfiles.h"
#include "lang/assembler.h"
#include "lang/disassembler.h"

namespace {

const char *const HelpText =
    "Usage:\n"
    "  kapl-asm [-I DIR]... [--no-stop] [--bin FILE] [--sym FILE] SOURCE.kpl\n"
    "  kapl-asm --disassemble [--ignore-errors] [--no-header] FILE.bin\n"
    "\n"
    "Assembles a KAPL source with the workbench's rules and writes the requested\n"
    "files.  Without --bin and --sym the source is only checked.\n"
    "\n"
    "  -I DIR, -IDIR     add DIR to the include folders (may be repeated).  An\n"
    "                    #INCLUDE name without a folder part is searched in these\n"
    "                    folders in order, then in the folder of SOURCE.kpl, then in\n"
    "                    the folder of kapl-asm itself; names match without regard\n"
    "                    to case.  A name beginning with \"..\" is taken relative to\n"
    "                    the folder of the including file; any other name with a\n"
    "                    folder part relative to the working directory.\n"
    "  --no-stop         do not append a STOP when the program does not end with one\n"
    "  --bin FILE        write the binary file (8 bytes per instruction)\n"
    "  --sym FILE        write the symbol file (labels and their addresses)\n"
    "  --disassemble     print the source text of a binary file on standard output\n"
    "  --ignore-errors   with --disassemble: write words that cannot be decoded as\n"
    "                    CODEB statements (reported on standard error) instead of\n"
    "                    stopping\n"
    "  --no-header       with --disassemble: leave out the \"//KAPL disassembly at\"\n"
    "                    line\n"
    "  -h, --help        show this text\n"
    "\n"
    "Errors are printed as FILE:LINE: error: MESSAGE (LINE counts from 1, FILE is the\n"
    "file that holds the line); an arithmetic fault in an expression (division by\n"
    "zero, square root of a negative number, overflow, a value beyond the 64-bit\n"
    "range) as FILE:LINE: fault: MESSAGE.\n"
    "Exit status: 0 success, 1 assembler or disassembler error, 2 any other failure\n"
    "(an arithmetic fault in an expression, a file that cannot be read or written,\n"
    "wrong options, an output file that is the source or the other output).\n"
    "Sources and binaries are read only from regular files (at most 64 MiB of\n"
    "source, 512 KiB of binary: 65536 instructions).\n";

void Print(FILE *f, const QString &text) {
  const QByteArray b = text.toLocal8Bit();
  std::fwrite(b.constData(), 1, size_t(b.size()), f);
}

int Usage(const QString &message) {
  Print(stderr, QStringLiteral("kapl-asm: %1\nTry 'kapl-asm --help'.\n").arg(message));
  return 2;
}

int Fault(const QString &message) {
  Print(stderr, QStringLiteral("kapl-asm: fault: %1\n").arg(message));
  return 2;
}

// The folder of the kapl-asm executable, links resolved (where the system says the
// running program is; else where argv[0] points).
QString ProgramFolder(const char *argv0) {
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return exe.isEmpty() ? QFileInfo(QString::fromLocal8Bit(argv0)).absolutePath() : QFileInfo(exe).path();
}

int Assemble(const QString &source, const QStringList &includeDirs, bool appendStop,
             const QString &binFile, const QString &symFile, const QString &programDir) {
  TAssemblerOptions options;
  options.IncludePath = includeDirs;
  const QString sourceDir = QFileInfo(source).path();
  options.IncludePath << sourceDir;
  options.ProgramDir = programDir;
  options.AppendStop = appendStop;
  options.SearchWorkingDirFirst = false;
  options.InstructionRecords = false; // the files need the words alone

  TIncludeSource disk;
  // A source that cannot be reached is named with its cause; one that is there but is
  // no regular file (a FIFO, a device, a folder) is refused by the reader with its own.
  if (struct stat st {}; ::stat(QFile::encodeName(source).constData(), &st) != 0) {
    const int err = errno;
    return Fault(err == ENOENT ? QStringLiteral("%1: no such file").arg(source)
                               : QStringLiteral("%1: %2").arg(source, qt_error_string(err)));
  }
  // An output file never replaces the source, nor the other output.
  if (!binFile.isEmpty() && FileIO::SameFile(binFile, source))
    return Usage(QStringLiteral("--bin %1 would overwrite the source file").arg(binFile));
  if (!symFile.isEmpty() && FileIO::SameFile(symFile, source))
    return Usage(QStringLiteral("--sym %1 would overwrite the source file").arg(symFile));
  if (!binFile.isEmpty() && !symFile.isEmpty() && FileIO::SameFile(binFile, symFile))
    return Usage(QStringLiteral("--bin and --sym name the same file %1").arg(binFile));
  TAssembler assembler(options, &disk);
  try {
    assembler.Run(disk.ReadText(source), -1, source);
  } catch (const EAsmError &e) {
    const QString file = e.FileName.isEmpty() ? source : e.FileName;
    Print(stderr, QStringLiteral("%1:%2: error: %3\n").arg(file, QString::number(e.LineNumber + 1), e.Message));
    return 1;
  } catch (const EAsmFault &e) {
    if (!e.HasLocation()) return Fault(e.Message);
    const QString file = e.FileName.isEmpty() ? source : e.FileName;
    Print(stderr, QStringLiteral("%1:%2: fault: %3\n").arg(file, QString::number(e.LineNumber + 1), e.Message));
    return 2;
  }
  // A file that cannot be written is named with the system's reason.
  const auto writeOutput = [](const QString &file, const QByteArray &bytes, const char *failed) {
    QString why;
    if (FileIO::WriteFile(file, bytes, &why)) return 0;
    return Fault(QStringLiteral("%1: %2 (%3)").arg(file, QString::fromLatin1(failed), why));
  };
  if (!symFile.isEmpty())
    if (const int status = writeOutput(symFile, SymbolFileBytes(assembler.LabelList, symFile, QDateTime::currentDateTime()),
                                 AsmFileMsg::SymbolWriteFailed))
      return status;
  if (!binFile.isEmpty())
    if (const int status = writeOutput(binFile, BinaryFileBytes(assembler), AsmFileMsg::BinaryWriteFailed))
      return status;
  return 0;
}

int Disassemble(const QString &binFile, bool ignoreErrors, bool header) {
  QByteArray bytes;
  QString error;
  if (!FileIO::ReadRegularFile(binFile, MaxBinaryFileBytes, bytes, error))
    return Fault(QStringLiteral("%1: %2").arg(binFile, error));
  if (bytes.size() % 8 != 0)
    return Fault(QStringLiteral("%1: the length %2 is not a multiple of 8 bytes").arg(binFile).arg(bytes.size()));
  std::vector<TInstructionWord> words(size_t(bytes.size() / 8));
  for (size_t i = 0; i < words.size(); ++i)
    for (size_t b = 0; b < 8; ++b) words[i][b] = uint8_t(bytes[qsizetype(i * 8 + b)]);
  bool failed = false;
  const TDisassembly d = Disassemble(
      words, header ? DisassemblyHeaderLine(QDateTime::currentDateTime()) : QString(),
      [&](const QString &boxText) {
        // The first line of the box holds the message and the address.
        const QString first = boxText.section(QLatin1Char('\r'), 0, 0);
        Print(stderr, QStringLiteral("%1: %2: %3\n")
                          .arg(binFile, ignoreErrors ? QStringLiteral("warning") : QStringLiteral("error"), first));
        if (!ignoreErrors) failed = true;
        return ignoreErrors ? dcIgnore : dcAbort;
      });
  if (failed) return 1;
  QString text;
  for (const QString &line : d.Lines) text += line + QLatin1Char('\n');
  Print(stdout, text);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // An output beyond the file size limit (ulimit -f) fails its write, which is
  // reported (status 2, the old file kept), instead of ending with SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  // A run allocates a few times the size of its sources and then ends: memory freed
  // on the way (the file's bytes, its decoded text) stays with the process for what
  // comes next instead of going back to the system and being faulted in anew.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  // No application object: a run needs no event loop, plug-ins or locale set-up, and
  // starts faster without them.  Arguments are decoded as an application object would.
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  QStringList includeDirs;
  QString binFile, symFile, input;
  bool appendStop = true, disassemble = false, ignoreErrors = false, header = true;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString &a = args[i];
    auto value = [&](QString &into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
      Print(stdout, QString::fromLatin1(HelpText));
      return 0;
    } else if (a == QLatin1String("-I")) {
      QString dir;
      if (!value(dir)) return Usage(QStringLiteral("-I needs a folder"));
      includeDirs << dir;
    } else if (a.startsWith(QLatin1String("-I"))) {
      includeDirs << a.mid(2);
    } else if (a == QLatin1String("--no-stop")) {
      appendStop = false;
    } else if (a == QLatin1String("--bin")) {
      if (!value(binFile)) return Usage(QStringLiteral("--bin needs a file name"));
    } else if (a == QLatin1String("--sym")) {
      if (!value(symFile)) return Usage(QStringLiteral("--sym needs a file name"));
    } else if (a == QLatin1String("--disassemble")) {
      disassemble = true;
    } else if (a == QLatin1String("--ignore-errors")) {
      ignoreErrors = true;
    } else if (a == QLatin1String("--no-header")) {
      header = false;
    } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
      return Usage(QStringLiteral("unknown option %1").arg(a));
    } else {
      if (!input.isEmpty()) return Usage(QStringLiteral("only one input file"));
      input = a;
    }
  }
  if (input.isEmpty()) return Usage(QStringLiteral("no input file"));
  if (disassemble) {
    if (!binFile.isEmpty() || !symFile.isEmpty() || !includeDirs.isEmpty() || !appendStop)
      return Usage(QStringLiteral("--disassemble takes no assembler options"));
    return Disassemble(input, ignoreErrors, header);
  }
  if (ignoreErrors || !header) return Usage(QStringLiteral("--ignore-errors and --no-header go with --disassemble"));
  return Assemble(input, includeDirs, appendStop, binFile, symFile, ProgramFolder(argv[0]));
}
