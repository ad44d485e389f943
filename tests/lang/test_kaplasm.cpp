// The command-line assembler: options, exit status, error lines, written files and
// the disassembly, run as a separate process.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "asmprograms.h"
#include "unprivileged.h"

namespace {

const QString Data = QStringLiteral(KAPL_TEST_DATA);

struct TResult {
  int Exit = -1;
  QString Out, Err;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressSanitizer = true;
#else
constexpr bool AddressSanitizer = false;
#endif
#else
constexpr bool AddressSanitizer = false;
#endif

// Runs kapl-asm; a run that reads without end is stopped by the memory limit (1 GiB)
// or the time-out instead of taking the machine with it.  The address sanitizer
// reserves terabytes of address space for its shadow memory, so there the limit is
// its own resident-memory limit instead of one on the address space.
// fileSizeLimit, when given, is the child's limit on the size of the files it
// writes (ulimit -f), with SIGXFSZ at its default action as a shell leaves it.
TResult Run(const QStringList &args, const QString &workDir = QString(), int timeoutMs = 60000,
            rlim_t fileSizeLimit = RLIM_INFINITY) {
  QProcess p;
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  if (AddressSanitizer) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString options = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (options.isEmpty() ? QString() : options + QLatin1Char(':')) + QStringLiteral("hard_rss_limit_mb=1024"));
    p.setProcessEnvironment(env);
  }
  p.setChildProcessModifier([fileSizeLimit] {
    if (!AddressSanitizer) {
      const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (fileSizeLimit != RLIM_INFINITY) {
      std::signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
  });
  p.start(QStringLiteral(KAPL_BINARY_DIR "/apps/kapl-asm/kapl-asm"), args);
  TResult r;
  if (!p.waitForFinished(timeoutMs)) return r;
  r.Exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  r.Out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.Err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

QByteArray ReadBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteText(const QString &path, const QByteArray &text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text);
}

} // namespace

class TestKaplAsm : public QObject {
  Q_OBJECT

private slots:
  void help() {
    const TResult r = Run({"--help"});
    QCOMPARE(r.Exit, 0);
    for (const char *option : {"-I DIR", "--no-stop", "--bin FILE", "--sym FILE", "--disassemble",
                               "--ignore-errors", "--no-header", "FILE:LINE: error: MESSAGE"})
      QVERIFY2(r.Out.contains(QLatin1String(option)), option);
  }

  void usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no input") << QStringList{};
    QTest::newRow("unknown option") << QStringList{"--frobnicate", "x.kpl"};
    QTest::newRow("two inputs") << QStringList{"a.kpl", "b.kpl"};
    QTest::newRow("-I without folder") << QStringList{"x.kpl", "-I"};
    QTest::newRow("disassemble with --bin") << QStringList{"--disassemble", "--bin", "x", "y.bin"};
  }
  void usageErrors() {
    QFETCH(QStringList, args);
    const TResult r = Run(args);
    QCOMPARE(r.Exit, 2);
    QVERIFY(r.Err.startsWith("kapl-asm: "));
  }

  // Assembling the golden program writes the golden binary and a symbol file with
  // the same labels (the time in its first line differs).
  void writesFiles() {
    QTemporaryDir tmp;
    const QString bin = tmp.filePath("p.bin"), sym = tmp.filePath("p.sym");
    const TResult r = Run({"-I", Data + "/include", "--bin", bin, "--sym", sym, Data + "/all_instructions.kpl"});
    QCOMPARE(r.Exit, 0);
    QCOMPARE(r.Err, QString());
    QCOMPARE(ReadBytes(bin), ReadBytes(Data + "/all_instructions.bin"));
    const QByteArray got = ReadBytes(sym), expected = ReadBytes(Data + "/all_instructions.sym");
    QVERIFY(got.startsWith("KAPL Symbol File (p.sym   "));
    QCOMPARE(got.mid(got.indexOf("\r\n")), expected.mid(expected.indexOf("\r\n")));
  }

  // Generated programs (the benchmark's, and one with every instruction, operand kind,
  // encoding and line end, and includes) give the binary and symbol files they have
  // always given, byte for byte.
  void generatedPrograms_data() {
    QTest::addColumn<QString>("main");
    QTest::addColumn<QByteArray>("binHash");
    QTest::addColumn<QByteArray>("symHash");
    QTest::newRow("benchmark, 100,000 lines") << "prog.kpl" << QByteArray(AsmPrograms::Benchmark100000Hashes.Binary)
                                              << QByteArray(AsmPrograms::Benchmark100000Hashes.Symbols);
    QTest::newRow("mixed, 20,000 lines") << "mixed.kpl" << QByteArray(AsmPrograms::Mixed20000Hashes.Binary)
                                         << QByteArray(AsmPrograms::Mixed20000Hashes.Symbols);
  }
  void generatedPrograms() {
    QFETCH(QString, main);
    QFETCH(QByteArray, binHash);
    QFETCH(QByteArray, symHash);
    QTemporaryDir tmp;
    if (main == "prog.kpl") {
      WriteText(tmp.filePath(main), AsmPrograms::Benchmark(100000, true));
    } else {
      for (const AsmPrograms::TFile &f : AsmPrograms::Mixed(20000)) WriteText(tmp.filePath(f.Name), f.Bytes);
    }
    const QString bin = tmp.filePath("out.bin"), sym = tmp.filePath("out.sym");
    const TResult r = Run({"--bin", bin, "--sym", sym, tmp.filePath(main)});
    QCOMPARE(r.Err, QString());
    QCOMPARE(r.Exit, 0);
    const QByteArray symBytes = ReadBytes(sym);
    QVERIFY(symBytes.startsWith("KAPL Symbol File (out.sym   "));
    const qsizetype secondLine = symBytes.indexOf("\r\n") + 2;
    QVERIFY(secondLine > 2);
    QCOMPARE(QCryptographicHash::hash(ReadBytes(bin), QCryptographicHash::Sha256).toHex(), binHash);
    QCOMPARE(QCryptographicHash::hash(symBytes.mid(secondLine), QCryptographicHash::Sha256).toHex(), symHash);
  }

  // Errors name the file holding the line and the 1-based line; no file is written.
  void errorLine() {
    QTemporaryDir tmp;
    const QString bin = tmp.filePath("e.bin");
    TResult r = Run({"-I" + Data + "/include", "--bin", bin, Data + "/err_include_nested.kpl"});
    QCOMPARE(r.Exit, 1);
    QCOMPARE(r.Err, Data + "/include/inner_bad.kpl:2: error: Parameter out of range\n");
    QVERIFY(!QFile::exists(bin));
    r = Run({"err_syntax_label.kpl"}, Data);
    QCOMPARE(r.Exit, 1);
    QCOMPARE(r.Err, QString("err_syntax_label.kpl:3: error: Syntax error\n"));
  }

  // Arithmetic faults and unreadable input exit with status 2 and the fault.
  void faults() {
    TResult r = Run({Data + "/err_fault_division.kpl"});
    QCOMPARE(r.Exit, 2);
    QCOMPARE(r.Err, Data + "/err_fault_division.kpl:2: fault: Floating point division by zero\n");
    r = Run({Data + "/no_such_file.kpl"});
    QCOMPARE(r.Exit, 2);
    QVERIFY(r.Err.contains("no_such_file.kpl"));
    QTemporaryDir tmp;
    r = Run({"--bin", tmp.filePath("no/dir/x.bin"), Data + "/expressions.kpl"});
    QCOMPARE(r.Exit, 2);
    QVERIFY(r.Err.contains("The binary file could not be written!"));
  }

  // An output file that is the source file (by any name for it) or the other output
  // is refused before anything is written: exit status 2, the source as it was.
  void outputOverSource_data() {
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QString>("message");
    QTest::newRow("--bin is the source") << QStringList{"--bin", "same.kpl"}
                                         << "kapl-asm: --bin %1/same.kpl would overwrite the source file";
    QTest::newRow("--sym is the source") << QStringList{"--sym", "./same.kpl"}
                                         << "kapl-asm: --sym %1/./same.kpl would overwrite the source file";
    QTest::newRow("--bin is a link to the source") << QStringList{"--bin", "link.bin"}
                                                   << "kapl-asm: --bin %1/link.bin would overwrite the source file";
    QTest::newRow("--bin and --sym alike") << QStringList{"--bin", "out", "--sym", "out"}
                                           << "kapl-asm: --bin and --sym name the same file %1/out";
  }
  void outputOverSource() {
    QFETCH(QStringList, outputs);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    const QByteArray source = "L: ROR 0, 1\nJA L\n";
    WriteText(tmp.filePath("same.kpl"), source);
    QVERIFY(QFile::link(tmp.filePath("same.kpl"), tmp.filePath("link.bin")));
    QStringList args;
    for (qsizetype i = 0; i < outputs.size(); i += 2) args << outputs[i] << tmp.filePath(outputs[i + 1]);
    const TResult r = Run(args << tmp.filePath("same.kpl"));
    QCOMPARE(r.Exit, 2);
    QVERIFY2(r.Err.startsWith(message.arg(tmp.path()) + "\n"), qPrintable(r.Err));
    QCOMPARE(ReadBytes(tmp.filePath("same.kpl")), source);
    QVERIFY(QFileInfo(tmp.filePath("link.bin")).isSymLink());
    QVERIFY(!QFile::exists(tmp.filePath("out")));
  }

  // Output into a FIFO or a device is written there; the node stays what it was
  // (as root, --bin /dev/null used to replace the null device with a regular file).
  void outputIntoSpecialFiles() {
    QTemporaryDir tmp;
    WriteText(tmp.filePath("p.kpl"), "ROR 0, 1\n");
    const QString fifo = tmp.filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    TResult r = Run({"--bin", fifo, tmp.filePath("p.kpl")});
    QCOMPARE(r.Exit, 0);
    char buf[64];
    QCOMPARE(::read(reader, buf, sizeof buf), ssize_t(16)); // ROR and the STOP
    ::close(reader);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    const QString null = tmp.filePath("null");
    if (::mknod(QFile::encodeName(null).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
      QSKIP("creating a device node needs root");
    QVERIFY(QFile::link(null, null + "-link"));
    r = Run({"--bin", null, "--sym", null + "-link", tmp.filePath("p.kpl")});
    QCOMPARE(r.Exit, 2); // one device by two names
    r = Run({"--bin", null, tmp.filePath("p.kpl")});
    QCOMPARE(r.Exit, 0);
    QCOMPARE(::stat(QFile::encodeName(null).constData(), &st), 0);
    QVERIFY(S_ISCHR(st.st_mode));
  }

  // Include folders: -I folders in order, then the source's folder; not the working
  // directory.  --no-stop leaves the program as written.
  void includeOrderAndStop() {
    QTemporaryDir tmp;
    const QString root = tmp.path();
    WriteText(root + "/src/main.kpl", "#include part.kpl\n#INCLUDE srconly.kpl\n");
    WriteText(root + "/src/srconly.kpl", "ROL 0, 7\n");
    WriteText(root + "/i1/PART.kpl", "ROR 0, 1\n");
    WriteText(root + "/i2/part.kpl", "ROR 0, 2\n");
    WriteText(root + "/cwd/cwdonly.kpl", "ROR 0, 3\n");
    WriteText(root + "/src/usecwd.kpl", "#INCLUDE cwdonly.kpl\n");
    const QString bin = root + "/out.bin";
    TResult r = Run({"-I", root + "/i2", "-I", root + "/i1", "--bin", bin, root + "/src/main.kpl"});
    QCOMPARE(r.Exit, 0);
    QCOMPARE(ReadBytes(bin).toHex(' '), QByteArray("01 00 00 00 00 00 02 03 02 00 00 00 00 00 07 09 "
                                                   "1c 00 00 00 00 00 00 1c"));
    r = Run({"--no-stop", "-I" + root + "/i1", "--bin", bin, root + "/src/main.kpl"});
    QCOMPARE(r.Exit, 0);
    QCOMPARE(ReadBytes(bin).toHex(' '), QByteArray("01 00 00 00 00 00 01 02 02 00 00 00 00 00 07 09"));
    r = Run({root + "/src/usecwd.kpl"}, root + "/cwd");
    QCOMPARE(r.Exit, 1);
    QCOMPARE(r.Err, root + "/src/usecwd.kpl:1: error: Include file not found\n");
  }

  // The last include folder is kapl-asm's own (through a link to it too); names that
  // are not ASCII pass through the command line and into the messages unchanged.
  void programFolderAndNames() {
    QTemporaryDir tmp;
    const QString root = tmp.path();
    QDir().mkpath(root + "/tools");
    QVERIFY(QFile::copy(QStringLiteral(KAPL_BINARY_DIR "/apps/kapl-asm/kapl-asm"), root + "/tools/kapl-asm"));
    QVERIFY(QFile::setPermissions(root + "/tools/kapl-asm", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QFile::link(root + "/tools/kapl-asm", root + "/kapl-asm-link"));
    WriteText(root + "/tools/beside.kpl", "ROR 0, 5\n");
    WriteText(root + "/s\u00e4tze/main.kpl", "#INCLUDE beside.kpl\nSTOP\n");
    WriteText(root + "/s\u00e4tze/bad.kpl", "STOP\nROR 256, 1\n");
    for (const QString &exe : {root + "/tools/kapl-asm", root + "/kapl-asm-link"}) {
      QProcess p;
      p.start(exe, {"--bin", root + "/out.bin", root + "/s\u00e4tze/main.kpl"});
      QVERIFY(p.waitForFinished(60000));
      QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()), QString());
      QCOMPARE(p.exitCode(), 0);
      QCOMPARE(ReadBytes(root + "/out.bin").toHex(' '), QByteArray("01 00 00 00 00 00 05 06 1c 00 00 00 00 00 00 1c"));
    }
    const TResult r = Run({root + "/s\u00e4tze/bad.kpl"});
    QCOMPARE(r.Exit, 1);
    QCOMPARE(r.Err, root + "/s\u00e4tze/bad.kpl:2: error: Parameter out of range\n");
  }

  // The disassembly text, with and without the header; undecodable words stop the
  // run unless --ignore-errors is given.
  void disassemble() {
    TResult r = Run({"--disassemble", "--no-header", Data + "/expressions.bin"});
    QCOMPARE(r.Exit, 0);
    QStringList lines = r.Out.split('\n');
    QCOMPARE(lines.first(), QString("          ROR 0, 10"));
    r = Run({"--disassemble", Data + "/expressions.bin"});
    QCOMPARE(r.Exit, 0);
    QVERIFY(r.Out.startsWith("//KAPL disassembly at "));

    // The golden program holds a CODEB word that does not decode.
    r = Run({"--disassemble", Data + "/all_instructions.bin"});
    QCOMPARE(r.Exit, 1);
    QVERIFY2(r.Err.contains(": error: "), qPrintable(r.Err));
    QCOMPARE(r.Out, QString());
    r = Run({"--disassemble", "--ignore-errors", "--no-header", Data + "/all_instructions.bin"});
    QCOMPARE(r.Exit, 0);
    QVERIFY(r.Err.contains(": warning: "));
    QVERIFY(r.Out.contains("CODEB $04, $03, $00, $00, $00, $00, $01"));

    // Round trip through files.
    QTemporaryDir tmp;
    WriteText(tmp.filePath("again.kpl"), r.Out.toLocal8Bit());
    const TResult again = Run({"--bin", tmp.filePath("again.bin"), tmp.filePath("again.kpl")});
    QCOMPARE(again.Exit, 0);
    QCOMPARE(ReadBytes(tmp.filePath("again.bin")), ReadBytes(Data + "/all_instructions.bin"));

    WriteText(tmp.filePath("odd.bin"), "1234567");
    r = Run({"--disassemble", tmp.filePath("odd.bin")});
    QCOMPARE(r.Exit, 2);
  }

  // --disassemble reads only a regular file of at most 65536 words; anything else
  // ends at once with status 2 (a FIFO used to block, /dev/zero to grow without end).
  void disassembleReadsOnlyProgramFiles_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("reason");
    QTest::newRow("endless device") << "/dev/zero" << "It is not a regular file";
    QTest::newRow("FIFO") << "fifo" << "It is not a regular file";
    QTest::newRow("one word more than a module holds") << "big.bin" << "It is larger than 512 KiB";
  }
  void disassembleReadsOnlyProgramFiles() {
    QFETCH(QString, input);
    QFETCH(QString, reason);
    QTemporaryDir tmp;
    QCOMPARE(::mkfifo(QFile::encodeName(tmp.filePath("fifo")).constData(), 0600), 0);
    QFile big(tmp.filePath("big.bin"));
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(65537 * 8));
    big.close();
    const QString path = input.startsWith('/') ? input : tmp.filePath(input);
    const TResult r = Run({"--disassemble", path}, {}, 20000);
    QCOMPARE(r.Exit, 2);
    QCOMPARE(r.Err, QStringLiteral("kapl-asm: fault: %1: %2\n").arg(path, reason));
    QCOMPARE(r.Out, QString());
  }

  // A source that cannot be assembled is named with its cause (a FIFO used to be "no
  // such file"), and an output that cannot be written with the system's reason; the
  // old output stays.
  void errorsNameTheirCause_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("bin");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing source") << "missing.kpl" << "" << "%1/missing.kpl: no such file";
    QTest::newRow("FIFO") << "fifo" << "" << "Cannot read file %1/fifo: It is not a regular file";
    QTest::newRow("folder") << "folder" << "" << "Cannot read file %1/folder: Is a directory";
    QTest::newRow("source in a folder that may not be searched")
        << "locked/p.kpl" << "" << "%1/locked/p.kpl: Permission denied";
    QTest::newRow("read-only binary file")
        << "p.kpl" << "old.bin" << "%1/old.bin: The binary file could not be written! (Permission denied)";
  }
  void errorsNameTheirCause() {
    RUN_AS_UNPRIVILEGED_USER();
    QFETCH(QString, source);
    QFETCH(QString, bin);
    QFETCH(QString, error);
    QTemporaryDir tmp;
    WriteText(tmp.filePath("p.kpl"), "ROR 0, 1\n");
    WriteText(tmp.filePath("locked/p.kpl"), "ROR 0, 1\n");
    WriteText(tmp.filePath("old.bin"), "old");
    QCOMPARE(::mkfifo(QFile::encodeName(tmp.filePath("fifo")).constData(), 0600), 0);
    QVERIFY(QDir().mkpath(tmp.filePath("folder")));
    QVERIFY(QFile::setPermissions(tmp.filePath("old.bin"), QFile::ReadOwner));
    QVERIFY(QFile::setPermissions(tmp.filePath("locked"), QFile::ReadOwner));
    QStringList args{tmp.filePath(source)};
    if (!bin.isEmpty()) args = QStringList{"--bin", tmp.filePath(bin)} + args;
    const TResult r = Run(args, {}, 20000);
    QFile::setPermissions(tmp.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(r.Exit, 2);
    QCOMPARE(r.Err, QStringLiteral("kapl-asm: fault: %1\n").arg(error.arg(tmp.path())));
    QCOMPARE(ReadBytes(tmp.filePath("old.bin")), QByteArray("old"));
  }

  // Beyond the file size limit (ulimit -f) the binary cannot be written: kapl-asm says
  // so with status 2 and the old file stays, where it used to die of SIGXFSZ (status
  // 153 in a shell).
  void outputBeyondTheFileSizeLimit() {
    QTemporaryDir tmp;
    QByteArray source;
    for (int i = 0; i < 20; ++i) source += "ROR 0, 1\n"; // 168 bytes of binary
    WriteText(tmp.filePath("p.kpl"), source);
    WriteText(tmp.filePath("p.bin"), "old");
    const TResult r = Run({"--bin", tmp.filePath("p.bin"), tmp.filePath("p.kpl")}, {}, 20000, 64);
    QCOMPARE(r.Exit, 2);
    QCOMPARE(r.Err, QStringLiteral("kapl-asm: fault: %1: The binary file could not be written! (File too large)\n")
                        .arg(tmp.filePath("p.bin")));
    QCOMPARE(ReadBytes(tmp.filePath("p.bin")), QByteArray("old"));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"p.bin", "p.kpl"}));
  }
};

QTEST_GUILESS_MAIN(TestKaplAsm)
#include "test_kaplasm.moc"
