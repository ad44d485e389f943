// Reading and writing files: only regular files of a bounded size are read; a write
// follows links to their file, keeps hard links, goes straight into a device or FIFO
// and replaces a plain file atomically.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/fileio.h"
#include "unprivileged.h"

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

bool IsLink(const QString &path) { return QFileInfo(path).isSymLink(); }
} // namespace

class TestFileIO : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
  }

  void readsOnlyRegularFilesOfBoundedSize_data();
  void readsOnlyRegularFilesOfBoundedSize();
  void readNamesWhyItCannotReach();
  void writeKeepsWhatItShould_data();
  void writeKeepsWhatItShould();
  void writeIntoFifoAndDevice();
  void writeIntoFifoWhoseReaderGoes();
  void writeFailuresLeaveOldContents();
  void writeCutShortLeavesOldContents_data();
  void writeCutShortLeavesOldContents();
  void writeGivesModes_data();
  void writeGivesModes();
  void writeRefusesReadOnlyTargets_data();
  void writeRefusesReadOnlyTargets();
  void sameFile_data();
  void sameFile();

private:
  QString P(const QString &name) const { return Dir->filePath(name); }
  std::unique_ptr<QTemporaryDir> Dir;
};

void TestFileIO::readsOnlyRegularFilesOfBoundedSize_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<qint64>("limit");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("reason");
  QTest::newRow("regular file") << "file" << qint64(100) << true << "";
  QTest::newRow("exactly at the limit") << "file" << qint64(10) << true << "";
  QTest::newRow("one byte over the limit") << "file" << qint64(9) << false << "It is larger than 9 bytes";
  QTest::newRow("link to a file") << "link" << qint64(100) << true << "";
  QTest::newRow("FIFO without a writer") << "fifo" << qint64(100) << false << "It is not a regular file";
  QTest::newRow("endless device") << "/dev/zero" << qint64(100) << false << "It is not a regular file";
  QTest::newRow("folder") << "folder" << qint64(100) << false << "Is a directory";
  QTest::newRow("missing") << "missing" << qint64(100) << false << "No such file or directory";
}

void TestFileIO::readsOnlyRegularFilesOfBoundedSize() {
  QFETCH(QString, kind);
  QFETCH(qint64, limit);
  QFETCH(bool, ok);
  QFETCH(QString, reason);
  const QByteArray content("0123456789");
  WriteBytes(P("file"), content);
  QVERIFY(QFile::link(P("file"), P("link")));
  QCOMPARE(::mkfifo(QFile::encodeName(P("fifo")).constData(), 0600), 0);
  QVERIFY(QDir().mkpath(P("folder")));
  const QString path = kind.startsWith('/') ? kind : P(kind);
  QByteArray bytes;
  QString error;
  // A FIFO or /dev/zero would block or never end here if they were opened.
  QCOMPARE(FileIO::ReadRegularFile(path, limit, bytes, error), ok);
  if (ok) {
    QCOMPARE(bytes, content);
  } else {
    QCOMPARE(error, reason);
    QVERIFY(bytes.isEmpty());
  }
}

// A file that cannot be reached is reported with the system's reason: a folder that
// may not be searched is not a missing file.
void TestFileIO::readNamesWhyItCannotReach() {
  RUN_AS_UNPRIVILEGED_USER();
  QVERIFY(QDir().mkpath(P("locked")));
  WriteBytes(P("locked/file"), "contents");
  QVERIFY(QFile::setPermissions(P("locked"), QFile::ReadOwner));
  QByteArray bytes;
  QString error;
  const bool read = FileIO::ReadRegularFile(P("locked/file"), 100, bytes, error);
  QFile::setPermissions(P("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QVERIFY(!read);
  QCOMPARE(error, QString("Permission denied"));
  // A loop of links.
  QVERIFY(QFile::link(P("loop2"), P("loop1")));
  QVERIFY(QFile::link(P("loop1"), P("loop2")));
  QVERIFY(!FileIO::ReadRegularFile(P("loop1"), 100, bytes, error));
  QCOMPARE(error, QString("Too many levels of symbolic links"));
}

void TestFileIO::writeKeepsWhatItShould_data() {
  QTest::addColumn<QString>("setup");
  QTest::newRow("plain file") << "plain";
  QTest::newRow("new file") << "new";
  QTest::newRow("symbolic link") << "link";
  QTest::newRow("chain of links") << "chain";
  QTest::newRow("relative link into a subfolder") << "relative";
  QTest::newRow("dangling link") << "dangling";
  QTest::newRow("hard link") << "hard";
}

// Writing "name" must change the file the user sees under every name and leave
// links as links.
void TestFileIO::writeKeepsWhatItShould() {
  QFETCH(QString, setup);
  QVERIFY(QDir().mkpath(P("sub")));
  QString target = P("name"); // where the bytes must end up
  if (setup == "plain") {
    WriteBytes(P("name"), "old contents that are longer");
  } else if (setup == "link") {
    target = P("sub/real");
    WriteBytes(target, "old");
    QVERIFY(QFile::link(target, P("name")));
  } else if (setup == "chain") {
    target = P("sub/real");
    WriteBytes(target, "old");
    QVERIFY(QFile::link(target, P("middle")));
    QVERIFY(QFile::link(P("middle"), P("name")));
  } else if (setup == "relative") {
    target = P("sub/real");
    WriteBytes(target, "old");
    QCOMPARE(::symlink("sub/real", QFile::encodeName(P("name")).constData()), 0);
  } else if (setup == "dangling") {
    target = P("sub/created");
    QVERIFY(QFile::link(target, P("name")));
  } else if (setup == "hard") {
    WriteBytes(P("name"), "old contents that are longer");
    QCOMPARE(::link(QFile::encodeName(P("name")).constData(), QFile::encodeName(P("other")).constData()), 0);
  }
  QString error;
  QVERIFY2(FileIO::WriteFile(P("name"), "new", &error), qPrintable(error));
  QCOMPARE(ReadBytes(target), QByteArray("new"));
  QCOMPARE(ReadBytes(P("name")), QByteArray("new"));
  if (setup == "link" || setup == "chain" || setup == "relative" || setup == "dangling") QVERIFY(IsLink(P("name")));
  if (setup == "chain") QVERIFY(IsLink(P("middle")));
  if (setup == "hard") QCOMPARE(ReadBytes(P("other")), QByteArray("new"));
  // No temporary file is left behind anywhere.
  const QStringList left = QDir(Dir->path()).entryList(QDir::Files | QDir::Hidden) +
                           QDir(P("sub")).entryList(QDir::Files | QDir::Hidden);
  for (const QString &f : left) QVERIFY2(!f.contains('.') , qPrintable(f));
}

void TestFileIO::writeIntoFifoAndDevice() {
  // A FIFO with a reader receives the bytes and stays a FIFO.
  const QString fifo = P("fifo");
  QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
  QVERIFY(reader >= 0);
  QString error;
  QVERIFY2(FileIO::WriteFile(fifo, "through the pipe", &error), qPrintable(error));
  char buf[64] = {};
  QCOMPARE(::read(reader, buf, sizeof buf), ssize_t(16));
  QCOMPARE(QByteArray(buf, 16), QByteArray("through the pipe"));
  ::close(reader);
  struct stat st {};
  QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
  QVERIFY(S_ISFIFO(st.st_mode));
  // Without a reader the write fails at once instead of waiting for one.
  QVERIFY(!FileIO::WriteFile(fifo, "nobody listens", &error));
  QCOMPARE(error, QString("Nothing reads from this FIFO"));

  // A device node (a private null device; creating one needs root) is written, not
  // replaced by a regular file.
  const QString null = P("null");
  if (::mknod(QFile::encodeName(null).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    QSKIP("creating a device node needs root");
  QVERIFY2(FileIO::WriteFile(null, "discarded", &error), qPrintable(error));
  QCOMPARE(::stat(QFile::encodeName(null).constData(), &st), 0);
  QVERIFY(S_ISCHR(st.st_mode));
}

// A reader that goes away while a write is under way: the write fails with the system's
// reason, and the program is not ended by SIGPIPE (its default action, restored here
// for the case whatever the test runner set up).
void TestFileIO::writeIntoFifoWhoseReaderGoes() {
  const QString fifo = P("fifo");
  QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
  QVERIFY(reader >= 0);
  // More than the pipe holds: the write waits for the reader, which leaves as soon as
  // the first bytes have arrived.
  std::thread leaving([reader] {
    int waiting = 0;
    while (::ioctl(reader, FIONREAD, &waiting) == 0 && waiting == 0) ::usleep(1000);
    ::close(reader);
  });
  const auto oldHandler = std::signal(SIGPIPE, SIG_DFL);
  QString error;
  const bool written = FileIO::WriteFile(fifo, QByteArray(4 * 1024 * 1024, 'x'), &error);
  leaving.join();
  std::signal(SIGPIPE, oldHandler);
  QVERIFY(!written);
  QCOMPARE(error, QString("Broken pipe"));
  struct stat st {};
  QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
  QVERIFY(S_ISFIFO(st.st_mode));
}

void TestFileIO::writeFailuresLeaveOldContents() {
  QString error;
  // A folder is not written over.
  QVERIFY(QDir().mkpath(P("folder")));
  QVERIFY(!FileIO::WriteFile(P("folder"), "x", &error));
  QCOMPARE(error, QString("Is a directory"));
  QVERIFY(QFileInfo(P("folder")).isDir());
  // A folder that does not exist.
  QVERIFY(!FileIO::WriteFile(P("no/such/file"), "x", &error));
  QVERIFY(!error.isEmpty());
  // A name so long that no temporary file fits beside it: the old contents stay.
  const QString longName = P(QString(250, 'n'));
  WriteBytes(longName, "old");
  QVERIFY(!FileIO::WriteFile(longName, "new", &error));
  QVERIFY(!error.isEmpty() && error != "Unknown error");
  QCOMPARE(ReadBytes(longName), QByteArray("old"));
  // A loop of links is written nowhere.
  QVERIFY(QFile::link(P("loop2"), P("loop1")));
  QVERIFY(QFile::link(P("loop1"), P("loop2")));
  QVERIFY(!FileIO::WriteFile(P("loop1"), "x", &error));
  QVERIFY(IsLink(P("loop1")) && IsLink(P("loop2")));
}

void TestFileIO::writeCutShortLeavesOldContents_data() {
  QTest::addColumn<bool>("hardLinked");
  QTest::newRow("replaced through a temporary file") << false;
  QTest::newRow("hard link written in place") << true;
}

// A file size limit (which holds for root too) makes the write fail part-way, as a
// full disk does: the old contents stay whole.
void TestFileIO::writeCutShortLeavesOldContents() {
  QFETCH(bool, hardLinked);
  const QByteArray old = "old contents";
  WriteBytes(P("file"), old);
  if (hardLinked)
    QCOMPARE(::link(QFile::encodeName(P("file")).constData(), QFile::encodeName(P("other")).constData()), 0);
  rlimit saved{};
  QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 64;
  QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
  QString error;
  const bool written = FileIO::WriteFile(P("file"), QByteArray(1000, 'x'), &error);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  QVERIFY(!written);
  QVERIFY(!error.isEmpty());
  QCOMPARE(ReadBytes(P("file")), old);
  if (hardLinked) QCOMPARE(ReadBytes(P("other")), old);
  QCOMPARE(QDir(Dir->path()).entryList(QDir::Files | QDir::Hidden).size(), hardLinked ? 2 : 1);
}

void TestFileIO::writeGivesModes_data() {
  QTest::addColumn<QString>("setup");
  QTest::addColumn<int>("umask");
  QTest::addColumn<int>("mode");
  QTest::newRow("new file, umask 022") << "new" << 022 << 0644;
  QTest::newRow("new file, umask 027") << "new" << 027 << 0640;
  QTest::newRow("new file, umask 0") << "new" << 0 << 0666;
  QTest::newRow("new file through a dangling link") << "dangling" << 002 << 0664;
  QTest::newRow("existing file keeps its mode") << "0640" << 022 << 0640;
  QTest::newRow("existing program stays executable") << "0755" << 077 << 0755;
}

// A new file gets the mode the user's umask gives (as a shell's ">" would), not the
// private mode of a temporary file; a replaced file keeps its own.
void TestFileIO::writeGivesModes() {
  QFETCH(QString, setup);
  QFETCH(int, umask);
  QFETCH(int, mode);
  const QString path = P("file");
  QString target = path;
  if (setup == "dangling") {
    target = P("created");
    QVERIFY(QFile::link(target, path));
  } else if (setup != "new") {
    WriteBytes(path, "old");
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(setup.toInt(nullptr, 8))), 0);
  }
  const mode_t saved = ::umask(mode_t(umask));
  QString error;
  const bool written = FileIO::WriteFile(path, "new", &error);
  ::umask(saved);
  QVERIFY2(written, qPrintable(error));
  struct stat st {};
  QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
  QCOMPARE(QString::number(st.st_mode & 07777, 8), QString::number(mode, 8));
  QCOMPARE(ReadBytes(target), QByteArray("new"));
}

void TestFileIO::writeRefusesReadOnlyTargets_data() {
  QTest::addColumn<QString>("setup");
  QTest::newRow("read-only file") << "plain";
  QTest::newRow("link to a read-only file") << "link";
  QTest::newRow("read-only file with two names") << "hard";
}

// A file the user may not write is refused with the system's reason and left as it
// is, rather than replaced by the rename (which only needs the folder's permission).
void TestFileIO::writeRefusesReadOnlyTargets() {
  RUN_AS_UNPRIVILEGED_USER();
  QFETCH(QString, setup);
  const QByteArray old = "old contents";
  const QString real = P("real");
  WriteBytes(real, old);
  QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0444), 0);
  QString name = real;
  if (setup == "link") {
    name = P("name");
    QVERIFY(QFile::link(real, name));
  } else if (setup == "hard") {
    QCOMPARE(::link(QFile::encodeName(real).constData(), QFile::encodeName(P("other")).constData()), 0);
  }
  QString error;
  QVERIFY(!FileIO::WriteFile(name, "new", &error));
  QCOMPARE(error, QString("Permission denied"));
  QCOMPARE(ReadBytes(real), old);
  QVERIFY(!QFileInfo(real).isWritable());
  if (setup == "link") QVERIFY(IsLink(name));
  const QStringList left = QDir(Dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
  QCOMPARE(left.size(), setup == "plain" ? 1 : 2);
}

void TestFileIO::sameFile_data() {
  QTest::addColumn<QString>("a");
  QTest::addColumn<QString>("b");
  QTest::addColumn<bool>("same");
  QTest::newRow("one name") << "src.kpl" << "src.kpl" << true;
  QTest::newRow("another file") << "src.kpl" << "other.kpl" << false;
  QTest::newRow("through ./") << "src.kpl" << "./sub/../src.kpl" << true;
  QTest::newRow("link to it") << "link.kpl" << "src.kpl" << true;
  QTest::newRow("hard link") << "hard.kpl" << "src.kpl" << true;
  QTest::newRow("two new names alike") << "new.bin" << "sub/../new.bin" << true;
  QTest::newRow("two new names") << "new.bin" << "new.sym" << false;
  QTest::newRow("dangling link and its target") << "dangling" << "sub/target" << true;
  QTest::newRow("folder link and the real path") << "sublink/x.bin" << "sub/x.bin" << true;
}

void TestFileIO::sameFile() {
  QFETCH(QString, a);
  QFETCH(QString, b);
  QFETCH(bool, same);
  QVERIFY(QDir().mkpath(P("sub")));
  WriteBytes(P("src.kpl"), "STOP\n");
  WriteBytes(P("other.kpl"), "STOP\n");
  QVERIFY(QFile::link(P("src.kpl"), P("link.kpl")));
  QCOMPARE(::link(QFile::encodeName(P("src.kpl")).constData(), QFile::encodeName(P("hard.kpl")).constData()), 0);
  QVERIFY(QFile::link(P("sub/target"), P("dangling")));
  QVERIFY(QFile::link(P("sub"), P("sublink")));
  QCOMPARE(FileIO::SameFile(P(a), P(b)), same);
  QCOMPARE(FileIO::SameFile(P(b), P(a)), same);
}

QTEST_GUILESS_MAIN(TestFileIO)
#include "test_fileio.moc"
