// kapl-sim and its files: --link replaces only a symbolic link and removes only its
// own; a state file keeps what a smaller module cannot hold; a state file that cannot
// be written is reported; SIGTERM ends the process promptly even under a flood.

#include "sim/ptyport.h"
#include "sim/virtualmodule.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray ReadBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void WriteBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  QCOMPARE(f.write(bytes), bytes.size());
}

std::vector<std::array<uint8_t, 8>> Program(int words) {
  std::vector<std::array<uint8_t, 8>> p;
  for (int i = 0; i < words; ++i) {
    const auto v = uint8_t(i + 1);
    p.push_back({1, 0, 0, 0, 0, 0, v, uint8_t(1 + v)}); // ROR 0, i+1
  }
  return p;
}

// Starts kapl-sim and waits for its "pty:" line; the path in pty, or empty.
QString StartSim(QProcess &sim, const QStringList &args) {
  sim.start(QStringLiteral(KAPL_SIM_PATH), args);
  if (!sim.waitForStarted()) return {};
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 10000) {
    if (!sim.canReadLine() && !sim.waitForReadyRead(200) && sim.state() != QProcess::Running) return {};
    while (sim.canReadLine()) {
      const QString line = QString::fromLocal8Bit(sim.readLine()).trimmed();
      if (line.startsWith("pty: ")) return line.mid(5);
    }
  }
  return {};
}

} // namespace

class TestKaplSim : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
  }

  void linkReplacesOnlyLinks_data();
  void linkReplacesOnlyLinks();
  void linkRemovedOnlyWhileItIsOurs();
  void stateKeepsWhatASmallerModuleCannotHold();
  void stateFileThatCannotBeWritten_data();
  void stateFileThatCannotBeWritten();
  void endsPromptlyOnSigtermUnderFlood();

private:
  QString P(const QString &name) const { return Dir->filePath(name); }
  std::unique_ptr<QTemporaryDir> Dir;
};

void TestKaplSim::linkReplacesOnlyLinks_data() {
  QTest::addColumn<QString>("existing");
  QTest::addColumn<bool>("opens");
  QTest::newRow("nothing there") << "none" << true;
  QTest::newRow("an old link") << "link" << true;
  QTest::newRow("a dangling link") << "dangling" << true;
  QTest::newRow("a regular file") << "file" << false;
  QTest::newRow("a folder") << "folder" << false;
}

// --link PATH used to delete whatever was at PATH (and the link at exit).
void TestKaplSim::linkReplacesOnlyLinks() {
  QFETCH(QString, existing);
  QFETCH(bool, opens);
  const QString path = P("tty");
  if (existing == "link") QVERIFY(QFile::link(P("elsewhere"), path));
  if (existing == "dangling") QVERIFY(QFile::link(P("gone/nowhere"), path));
  if (existing == "file") WriteBytes(path, "precious");
  if (existing == "folder") QVERIFY(QDir().mkpath(path + "/inside"));
  {
    TPtyPort port;
    QCOMPARE(port.Open(path), opens);
    if (opens) {
      QVERIFY(QFileInfo(path).isSymLink());
      QCOMPARE(QFileInfo(path).symLinkTarget(), port.Path());
    } else {
      QCOMPARE(port.ErrorText(),
               QStringLiteral("Cannot create the link %1: something that is not a symbolic link has this name").arg(path));
    }
  } // closed
  if (existing == "file") QCOMPARE(ReadBytes(path), QByteArray("precious"));
  if (existing == "folder") QVERIFY(QFileInfo(path + "/inside").isDir());
  if (opens) QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
}

void TestKaplSim::linkRemovedOnlyWhileItIsOurs() {
  const QString path = P("tty");
  TPtyPort port;
  QVERIFY(port.Open(path));
  // Someone puts a file of their own there meanwhile: closing leaves it.
  QVERIFY(QFile::remove(path));
  WriteBytes(path, "theirs");
  port.Close();
  QCOMPARE(ReadBytes(path), QByteArray("theirs"));
}

// A state file written by a module with more memory and motors, used by a smaller
// module and written back by it, still holds everything (it used to lose the words
// and axes the smaller module has not got).
void TestKaplSim::stateKeepsWhatASmallerModuleCannotHold() {
  TVirtualClock clock;
  TVirtualModuleIdentity bigId;
  bigId.MemoryWords = 100;
  bigId.Motors = 3;
  TVirtualModule big(clock, bigId);
  big.LoadProgram(Program(80));
  // Give the third axis an EEPROM value of its own.
  QJsonObject o = QJsonDocument::fromJson(big.StateData()).object();
  QJsonArray axes = o["axes"].toArray();
  QJsonArray third = axes[2].toArray();
  third[4] = 12345;
  axes[2] = third;
  o["axes"] = axes;
  QVERIFY(big.RestoreStateData(QJsonDocument(o).toJson()));
  const QByteArray original = big.StateData();

  const QString file = P("state.json");
  QVERIFY(big.SaveState(file));
  TVirtualModuleIdentity smallId;
  smallId.MemoryWords = 10;
  smallId.Motors = 1;
  TVirtualModule small(clock, smallId);
  QString error;
  QVERIFY2(small.LoadState(file, &error), qPrintable(error));
  QCOMPARE(small.ProgramWord(9), Program(80)[9]); // it runs what it can hold
  QVERIFY2(small.SaveState(file, &error), qPrintable(error));

  TVirtualModule again(clock, bigId);
  QVERIFY(again.LoadState(file));
  QCOMPARE(again.ProgramWord(79), Program(80)[79]);
  QCOMPARE(QJsonDocument::fromJson(again.StateData()), QJsonDocument::fromJson(original));
}

void TestKaplSim::stateFileThatCannotBeWritten_data() {
  QTest::addColumn<QString>("where");
  QTest::addColumn<int>("fileSizeLimit"); // ulimit -f of kapl-sim in bytes, 0: none
  QTest::newRow("folder is a file") << "plain/state.json" << 0;
  QTest::newRow("folder missing") << "no/such/folder/state.json" << 0;
  // kapl-sim used to die of SIGXFSZ here.
  QTest::newRow("beyond the file size limit") << "state.json" << 64;
}

// kapl-sim used to run on without ever saving, and without a word.
void TestKaplSim::stateFileThatCannotBeWritten() {
  QFETCH(QString, where);
  QFETCH(int, fileSizeLimit);
  WriteBytes(P("plain"), "x");
  QProcess sim;
  if (fileSizeLimit > 0)
    sim.setChildProcessModifier([fileSizeLimit] {
      std::signal(SIGXFSZ, SIG_DFL); // as a shell leaves it
      const rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
  sim.start(QStringLiteral(KAPL_SIM_PATH), {"--state", P(where)});
  QVERIFY(sim.waitForFinished(10000));
  QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
  QCOMPARE(sim.exitCode(), 1);
  const QString err = QString::fromLocal8Bit(sim.readAllStandardError());
  QVERIFY2(err.startsWith(QStringLiteral("kapl-sim: cannot write the state file %1: ").arg(P(where))), qPrintable(err));
  QVERIFY(!sim.readAllStandardOutput().contains("pty: "));
  if (fileSizeLimit > 0) {
    QVERIFY2(err.endsWith(QStringLiteral(": File too large\n")), qPrintable(err));
    QCOMPARE(QDir(Dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"plain"});
  }
}

// A host that writes faster than the modules answer kept kapl-sim reading for ever:
// SIGTERM went unanswered for minutes while memory grew.  Now it ends within seconds,
// flood or not, writes its state and removes its link.
void TestKaplSim::endsPromptlyOnSigtermUnderFlood() {
  const QString link = P("tty"), state = P("state.json");
  QProcess sim;
  const QString pty = StartSim(sim, {"--baud", "9600", "--link", link, "--state", state});
  QVERIFY(!pty.isEmpty());
  const int fd = ::open(QFile::encodeName(pty).constData(), O_WRONLY | O_NOCTTY);
  QVERIFY(fd >= 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 2; ++i)
    writers.emplace_back([fd, &stop] {
      static const char zeros[65536] = {};
      while (!stop && ::write(fd, zeros, sizeof zeros) > 0) {
      }
    });
  QTest::qWait(3000);
  QElapsedTimer t;
  t.start();
  ::kill(pid_t(sim.processId()), SIGTERM);
  const bool ended = sim.waitForFinished(10000); // the flood goes on meanwhile
  if (!ended) {
    sim.kill();
    sim.waitForFinished(10000);
  }
  stop = true; // with the pty gone every write fails, so the writers end
  for (std::thread &w : writers) w.join();
  ::close(fd);
  QVERIFY2(ended, "kapl-sim did not end within 10 s of SIGTERM");
  qInfo("ended %lld ms after SIGTERM", t.elapsed());
  QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
  QCOMPARE(sim.exitCode(), 0);
  QVERIFY(!QFileInfo(link).isSymLink());
  TVirtualClock clock;
  TVirtualModule m(clock);
  QVERIFY(m.LoadState(state));
}

QTEST_GUILESS_MAIN(TestKaplSim)
#include "test_kaplsim.moc"
