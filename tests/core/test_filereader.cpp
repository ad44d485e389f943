// Reading a file a piece at a time: only regular files of a bounded size are opened
// (with the texts of the whole-file reader), pieces come from any position, and a file
// that grows beyond the limit after it was opened is noticed.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "core/fileio.h"
#include "core/filereader.h"
#include "unprivileged.h"

namespace {
void WriteBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  QCOMPARE(f.write(bytes), bytes.size());
}

// Everything from offset on, in pieces of the given size; the error text when reading
// fails.
QByteArray ReadAll(const FileIO::TFileReader &file, qint64 offset, qint64 piece, QString &error) {
  QByteArray all;
  QByteArray buffer(piece, '\0');
  for (qint64 n; (n = file.ReadAt(offset, buffer.data(), piece, error)) != 0; offset += n) {
    if (n < 0) return all;
    all += buffer.left(n);
  }
  return all;
}
} // namespace

class TestFileReader : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
  }

  // The same files as the whole-file reader opens, refused with the same texts.
  void opensOnlyRegularFilesOfBoundedSize_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("reason"); // empty: opened
    QTest::newRow("regular file") << "file" << qint64(100) << "";
    QTest::newRow("exactly at the limit") << "file" << qint64(10) << "";
    QTest::newRow("one byte over the limit") << "file" << qint64(9) << "It is larger than 9 bytes";
    QTest::newRow("link to a file") << "link" << qint64(100) << "";
    QTest::newRow("FIFO without a writer") << "fifo" << qint64(100) << "It is not a regular file";
    QTest::newRow("endless device") << "/dev/zero" << qint64(100) << "It is not a regular file";
    QTest::newRow("folder") << "folder" << qint64(100) << "Is a directory";
    QTest::newRow("missing") << "missing" << qint64(100) << "No such file or directory";
  }
  void opensOnlyRegularFilesOfBoundedSize() {
    QFETCH(QString, kind);
    QFETCH(qint64, limit);
    QFETCH(QString, reason);
    const QByteArray content("0123456789");
    WriteBytes(P("file"), content);
    QVERIFY(QFile::link(P("file"), P("link")));
    QCOMPARE(::mkfifo(QFile::encodeName(P("fifo")).constData(), 0600), 0);
    QVERIFY(QDir().mkpath(P("folder")));
    const QString path = kind.startsWith('/') ? kind : P(kind);
    FileIO::TFileReader file;
    QString error;
    QCOMPARE(file.Open(path, limit, error), reason.isEmpty());
    QCOMPARE(error, reason);
    // Whatever was refused reads the same way through the whole-file reader.
    QByteArray bytes;
    QString wholeError;
    QCOMPARE(FileIO::ReadRegularFile(path, limit, bytes, wholeError), reason.isEmpty());
    QCOMPARE(wholeError, reason);
    if (reason.isEmpty()) {
      QCOMPARE(file.Size(), qint64(content.size()));
      QCOMPARE(ReadAll(file, 0, 3, error), content);
      QCOMPARE(error, QString());
    }
  }

  // Pieces come from any position, as often as asked; beyond the end there is nothing.
  void readsPiecesAtAnyPosition() {
    QByteArray content;
    for (int i = 0; i < 100000; ++i) content += char('a' + i % 26);
    WriteBytes(P("file"), content);
    FileIO::TFileReader file;
    QString error;
    QVERIFY(file.Open(P("file"), content.size(), error));
    QCOMPARE(ReadAll(file, 0, 4096, error), content);
    QCOMPARE(ReadAll(file, 0, 65536, error), content);
    QCOMPARE(ReadAll(file, 99990, 4096, error), content.mid(99990));
    char piece[8];
    QCOMPARE(file.ReadAt(content.size(), piece, sizeof piece, error), qint64(0));
    QCOMPARE(error, QString());
  }

  // A file that grows past the limit after it was opened ends the reading with the
  // limit's text instead of being read on without end; growing below it is fine.
  void fileGrowingBeyondTheLimit() {
    WriteBytes(P("file"), "0123456789");
    FileIO::TFileReader file;
    QString error;
    QVERIFY(file.Open(P("file"), 15, error));
    {
      QFile f(P("file"));
      QVERIFY(f.open(QIODevice::Append));
      f.write("abcde");
    }
    QCOMPARE(ReadAll(file, 0, 4, error), QByteArray("0123456789abcde"));
    QCOMPARE(error, QString());
    {
      QFile f(P("file"));
      QVERIFY(f.open(QIODevice::Append));
      f.write("f");
    }
    QCOMPARE(ReadAll(file, 0, 4, error).size(), 12); // pieces up to the one that crosses it
    QCOMPARE(error, QString("It is larger than 15 bytes"));
  }

  // A file the user may not read is refused with the system's reason.
  void unreadableFile() {
    RUN_AS_UNPRIVILEGED_USER();
    WriteBytes(P("file"), "secret");
    QCOMPARE(::chmod(QFile::encodeName(P("file")).constData(), 0200), 0);
    FileIO::TFileReader file;
    QString error;
    QVERIFY(!file.Open(P("file"), 100, error));
    QCOMPARE(error, QString("Permission denied"));
  }

private:
  QString P(const QString &name) const { return Dir->filePath(name); }
  std::unique_ptr<QTemporaryDir> Dir;
};

QTEST_GUILESS_MAIN(TestFileReader)
#include "test_filereader.moc"
