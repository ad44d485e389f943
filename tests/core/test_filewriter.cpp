// Writing a file piece by piece: the rules of a whole-file write (links followed, hard
// links kept, a regular file replaced only when the writing is done), every piece
// checked, and a FIFO or device that cannot take the data reported instead of waited
// for or killing the program.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/filewriter.h"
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

QByteArray Name(const QString &path) { return QFile::encodeName(path); }
} // namespace

class TestFileWriter : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
  }

  void piecesEndUpWhereTheyShould_data();
  void piecesEndUpWhereTheyShould();
  void cancelKeepsOldContents_data();
  void cancelKeepsOldContents();
  void fifo();
  void fullDeviceFailsTheWrite();
  void sizeLimitFailsTheWrite();
  void openFailures();
  void readOnlyFileRefused();

private:
  QString P(const QString &name) const { return Dir->filePath(name); }
  std::unique_ptr<QTemporaryDir> Dir;
};

void TestFileWriter::piecesEndUpWhereTheyShould_data() {
  QTest::addColumn<QString>("setup");
  QTest::newRow("plain file") << "plain";
  QTest::newRow("new file") << "new";
  QTest::newRow("symbolic link") << "link";
  QTest::newRow("hard link") << "hard";
}

void TestFileWriter::piecesEndUpWhereTheyShould() {
  QFETCH(QString, setup);
  QString target = P("name");
  if (setup == "plain") {
    WriteBytes(target, "old contents");
  } else if (setup == "link") {
    target = P("real");
    WriteBytes(target, "old contents");
    QVERIFY(QFile::link(target, P("name")));
  } else if (setup == "hard") {
    WriteBytes(target, "old contents that are longer than the new");
    QCOMPARE(::link(Name(target).constData(), Name(P("other")).constData()), 0);
  }
  FileIO::TFileWriter w;
  QVERIFY2(w.Open(P("name")), qPrintable(w.Error()));
  QVERIFY(w.Write("first,"));
  QVERIFY(w.Write("second"));
  QCOMPARE(w.Written(), qint64(12));
  // A replaced file keeps its old contents until the writing is committed.
  if (setup == "plain" || setup == "link") QCOMPARE(ReadBytes(target), QByteArray("old contents"));
  QVERIFY2(w.Commit(), qPrintable(w.Error()));
  QVERIFY(!w.IsOpen());
  QCOMPARE(ReadBytes(target), QByteArray("first,second"));
  if (setup == "link") QVERIFY(QFileInfo(P("name")).isSymLink());
  if (setup == "hard") QCOMPARE(ReadBytes(P("other")), QByteArray("first,second"));
  for (const QString &f : QDir(Dir->path()).entryList(QDir::Files | QDir::Hidden))
    QVERIFY2(f == "name" || f == "real" || f == "other", qPrintable(f));
}

void TestFileWriter::cancelKeepsOldContents_data() {
  QTest::addColumn<bool>("byDestructor");
  QTest::newRow("Cancel()") << false;
  QTest::newRow("destroyed uncommitted") << true;
}

void TestFileWriter::cancelKeepsOldContents() {
  QFETCH(bool, byDestructor);
  WriteBytes(P("name"), "old");
  {
    FileIO::TFileWriter w;
    QVERIFY(w.Open(P("name")));
    QVERIFY(w.Write("new contents"));
    if (!byDestructor) w.Cancel();
  }
  QCOMPARE(ReadBytes(P("name")), QByteArray("old"));
  QCOMPARE(QDir(Dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"name"});
}

void TestFileWriter::fifo() {
  const QString fifo = P("fifo");
  QCOMPARE(::mkfifo(Name(fifo).constData(), 0600), 0);
  // Without a reader the open fails at once instead of waiting for one.
  FileIO::TFileWriter w;
  QVERIFY(!w.Open(fifo));
  QCOMPARE(w.Error(), QString("Nothing reads from this FIFO"));

  // With a reader the pieces arrive.
  int reader = ::open(Name(fifo).constData(), O_RDONLY | O_NONBLOCK);
  QVERIFY(reader >= 0);
  QVERIFY2(w.Open(fifo), qPrintable(w.Error()));
  QVERIFY(w.Write("live,"));
  QVERIFY(w.Write("values"));
  char buf[64] = {};
  QCOMPARE(::read(reader, buf, sizeof buf), ssize_t(11));
  QCOMPARE(QByteArray(buf, 11), QByteArray("live,values"));

  // A reader that stops reading: once the pipe is full the write fails after the
  // stall time instead of blocking.
  w.StallMs = 50;
  const QByteArray piece(4096, 'x');
  bool failed = false;
  for (int i = 0; i < 1024 && !failed; ++i) failed = !w.Write(piece);
  QVERIFY(failed);
  QCOMPARE(w.Error(), QString("The reader does not take the data"));
  QVERIFY(!w.Write("more")); // failed for good
  QVERIFY(!w.Commit());

  // A reader that goes away: the write fails with the system's reason, and the
  // program is not ended by SIGPIPE.
  QVERIFY(w.Open(fifo));
  ::close(reader);
  QVERIFY(!w.Write("nobody"));
  QCOMPARE(w.Error(), QString("Broken pipe"));
  w.Cancel();
  struct stat st {};
  QCOMPARE(::stat(Name(fifo).constData(), &st), 0);
  QVERIFY(S_ISFIFO(st.st_mode));
}

void TestFileWriter::fullDeviceFailsTheWrite() {
  if (!QFileInfo::exists("/dev/full")) QSKIP("no /dev/full");
  FileIO::TFileWriter w;
  QVERIFY2(w.Open("/dev/full"), qPrintable(w.Error()));
  QVERIFY(!w.Write("a line\n"));
  QCOMPARE(w.Error(), QString("No space left on device"));
}

// A file size limit (which holds for root too) cuts a write short as a full disk does:
// the piece that crosses it fails, and the old contents stay.
void TestFileWriter::sizeLimitFailsTheWrite() {
  WriteBytes(P("file"), "old contents");
  rlimit saved{};
  QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 100;
  QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
  FileIO::TFileWriter w;
  const bool opened = w.Open(P("file"));
  int pieces = 0;
  while (opened && pieces < 100 && w.Write(QByteArray(30, 'x'))) ++pieces;
  const bool committed = w.Commit();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  QVERIFY(opened);
  QCOMPARE(pieces, 3);
  QVERIFY(!committed);
  QVERIFY(!w.Error().isEmpty());
  QCOMPARE(ReadBytes(P("file")), QByteArray("old contents"));
  QCOMPARE(QDir(Dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"file"});
}

void TestFileWriter::openFailures() {
  FileIO::TFileWriter w;
  QVERIFY(QDir().mkpath(P("folder")));
  QVERIFY(!w.Open(P("folder")));
  QCOMPARE(w.Error(), QString("Is a directory"));
  QVERIFY(!w.Open(P("no/such/file")));
  QVERIFY(!w.Error().isEmpty() && w.Error() != "Unknown error");
  QVERIFY(!w.Write("x"));
}

// A file the user may not write is refused, although the folder would let a temporary
// file take its name (run as an unprivileged user: root may write anything).
void TestFileWriter::readOnlyFileRefused() {
  RUN_AS_UNPRIVILEGED_USER();
  WriteBytes(P("ro"), "kept");
  QVERIFY(QFile::setPermissions(P("ro"), QFileDevice::ReadOwner));
  FileIO::TFileWriter w;
  QVERIFY(!w.Open(P("ro")));
  QCOMPARE(w.Error(), QString("Permission denied"));
  QCOMPARE(ReadBytes(P("ro")), QByteArray("kept"));
  QCOMPARE(QDir(Dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"ro"});
}

QTEST_GUILESS_MAIN(TestFileWriter)
#include "test_filewriter.moc"
