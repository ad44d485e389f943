// kapl-ide run unattended as a separate process: "prog.kpl --assemble --download
// --close" against a kapl-sim module on a pseudo-terminal (the serial port path).  The
// test then reads the module's program memory back over the same pty and compares it
// word for word with what kapl-asm assembles from the same source.
//
// kapl-ide keeps KAPL.INI next to its executable, so the test runs a copy of the
// executable from a temporary folder with its own KAPL.INI.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "scripteddialogs.h"

#include <csignal>

#include <sys/resource.h>

namespace {

const QString BinDir = QStringLiteral(KAPL_BINARY_DIR "/apps");

const QByteArray Program = "// batch run test\n"
                           "Speed = 800\n"
                           "        SAP 4, 0, Speed\n"
                           "Loop:   MVP ABS, 0, 12800\n"
                           "        WAIT POS, 0, 0\n"
                           "        MVP ABS, 0, 0\n"
                           "        WAIT POS, 0, 0\n"
                           "        JA Loop\n";

bool WriteFile(const QString &path, const QByteArray &data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray ReadFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestBatchProcess : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  QProcess sim;
  QString ptyPath;

  // Runs a copy of kapl-ide with args in dir; returns its exit code (-1 when it crashed
  // or did not end within the time limit).
  int RunWorkbench(const QStringList &args, QByteArray *output) {
    QProcess ide;
    ide.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    ide.setProcessEnvironment(env);
    ide.setProcessChannelMode(QProcess::MergedChannels);
    ide.start(dir.filePath(QStringLiteral("kapl-ide")), args);
    if (!ide.waitForStarted(10000)) return -1;
    const bool ended = ide.waitForFinished(60000);
    if (output) *output = ide.readAll();
    if (!ended) {
      ide.kill();
      ide.waitForFinished();
      return -1;
    }
    return ide.exitStatus() == QProcess::NormalExit ? ide.exitCode() : -1;
  }

private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    QVERIFY(QFile::copy(BinDir + "/kapl-ide/kapl-ide", dir.filePath(QStringLiteral("kapl-ide"))));
    QFile::setPermissions(dir.filePath(QStringLiteral("kapl-ide")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    sim.start(BinDir + "/kapl-sim/kapl-sim", {QStringLiteral("--pty")});
    QVERIFY(sim.waitForStarted(10000));
    // kapl-sim prints "pty: PATH" once it listens.
    QElapsedTimer t;
    t.start();
    QByteArray out;
    while (ptyPath.isEmpty() && t.elapsed() < 20000) {
      sim.waitForReadyRead(500);
      out += sim.readAllStandardOutput();
      for (const QByteArray &line : out.split('\n'))
        if (line.startsWith("pty: ")) ptyPath = QString::fromLocal8Bit(line.mid(5).trimmed());
    }
    QVERIFY2(!ptyPath.isEmpty(), out.constData());

    const QByteArray ini = "[Device]\nAddress=1\n\n[Interface]\nType=0\nPort=" + ptyPath.toLocal8Bit() +
                           "\nBaud=115200\n";
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("KAPL.INI")), ini));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("prog.kpl")), Program));
  }

  void cleanupTestCase() {
    sim.kill();
    sim.waitForFinished();
  }

  void assembleDownloadClose() {
    QByteArray output;
    const int code = RunWorkbench({dir.filePath(QStringLiteral("prog.kpl")), QStringLiteral("--assemble"),
                                   QStringLiteral("--download"), QStringLiteral("--close")},
                                  &output);
    QVERIFY2(code == 0, output.constData());

    // What the module should hold: the words kapl-asm makes of the same source.
    QProcess asmProc;
    const QString bin = dir.filePath(QStringLiteral("expected.bin"));
    asmProc.start(BinDir + "/kapl-asm/kapl-asm",
                  {QStringLiteral("--bin"), bin, dir.filePath(QStringLiteral("prog.kpl"))});
    QVERIFY(asmProc.waitForFinished(30000));
    QCOMPARE(asmProc.exitCode(), 0);
    const QByteArray expected = ReadFile(bin);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(expected.size() % 8, 0);

    // Read the program memory back over the pty, up to and including the zero word.
    TGlobalSettings settings;
    settings.ConnectionType = ctSerial;
    settings.ComPort = ptyPath;
    settings.ComBaud = 115200;
    settings.ComAddress = 1;
    TScriptedDialogs dialogs;
    TRequestEngine engine(settings, dialogs);
    QVERIFY(engine.OpenInterface());
    const int words = int(expected.size() / 8);
    for (int address = 0; address <= words; ++address) {
      QVERIFY2(engine.SendKAPLAndWait(settings.DeviceAddress(), 134, 0, 0, address),
               qPrintable(QStringLiteral("no reply for address %1").arg(address)));
      for (int b = 0; b < 7; ++b) {
        const uint8_t want = address < words ? uint8_t(expected[address * 8 + b]) : 0;
        QVERIFY2(engine.KAPLReply[1 + b] == want,
                 qPrintable(QStringLiteral("address %1 byte %2").arg(address).arg(b)));
      }
    }
    engine.CloseInterface();
  }

  // Beyond the file size limit (ulimit -f) KAPL.INI cannot be written when the batch
  // run closes the workbench: the old file stays and the workbench ends normally.  It
  // used to die of SIGXFSZ, which takes every unsaved tab with it.
  void saveBeyondTheFileSizeLimit() {
    QTemporaryDir own;
    QVERIFY(QFile::copy(BinDir + "/kapl-ide/kapl-ide", own.filePath(QStringLiteral("kapl-ide"))));
    QFile::setPermissions(own.filePath(QStringLiteral("kapl-ide")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray ini = "[Device]\nAddress=1\n"; // every key written makes it far longer
    QVERIFY(WriteFile(own.filePath(QStringLiteral("KAPL.INI")), ini));
    QVERIFY(WriteFile(own.filePath(QStringLiteral("prog.kpl")), Program));
    QProcess ide;
    ide.setWorkingDirectory(own.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    ide.setProcessEnvironment(env);
    ide.setProcessChannelMode(QProcess::MergedChannels);
    ide.setChildProcessModifier([] {
      std::signal(SIGXFSZ, SIG_DFL); // as a shell leaves it
      const rlimit limit{256, 256};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ide.start(own.filePath(QStringLiteral("kapl-ide")),
              {own.filePath(QStringLiteral("prog.kpl")), QStringLiteral("--assemble"), QStringLiteral("--close")});
    QVERIFY(ide.waitForStarted(10000));
    QVERIFY2(ide.waitForFinished(60000), ide.readAll().constData());
    QVERIFY2(ide.exitStatus() == QProcess::NormalExit, ide.readAll().constData());
    QCOMPARE(ide.exitCode(), 0);
    QCOMPARE(ReadFile(own.filePath(QStringLiteral("KAPL.INI"))), ini);
    QCOMPARE(QDir(own.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({QStringLiteral("KAPL.INI"), QStringLiteral("kapl-ide"), QStringLiteral("prog.kpl")}));
  }
};

QTEST_GUILESS_MAIN(TestBatchProcess)
#include "test_batchprocess.moc"
