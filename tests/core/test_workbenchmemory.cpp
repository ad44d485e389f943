// What the workbench remembers in KAPL.INI besides its settings: the sections of its
// own written without touching any other line, the recent-files list, and the dialog
// service that starts each kind of file dialog in the folder last chosen for it.

#include "core/globalsettings.h"
#include "core/workbenchmemory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

#include "scripteddialogs.h"

namespace {
bool WriteBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ReadBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestWorkbenchMemory : public QObject {
  Q_OBJECT
private slots:
  void init();
  void roundTripKeepsEveryOtherLine();
  void settingsAndMemoryTogether();
  void malformedValues();
  void unreadableFileIsNotWritten();
  void recentFiles();
  void dialogsStartInTheLastFolder();
  void saveDialogPresets_data();
  void saveDialogPresets();

private:
  QString Path(const QString &name) const { return Dir->filePath(name); }
  std::unique_ptr<QTemporaryDir> Dir;
};

void TestWorkbenchMemory::init() {
  Dir = std::make_unique<QTemporaryDir>();
  QVERIFY(Dir->isValid());
}

// A file written by hand, with the settings in an order of their own, a comment, a
// section of someone else and CR LF line ends: every line of it stays as it was and
// in its place; our sections follow it.
void TestWorkbenchMemory::roundTripKeepsEveryOtherLine() {
  const QByteArray original = "; written by hand\r\n"
                              "[Interface]\r\n"
                              "Baud=19200\r\n"
                              "Type=0\r\n"
                              "\r\n"
                              "[VirtualModule]\r\n"
                              "Version=1210V307\r\n"
                              "[Device]\r\n"
                              "Address=5\r\n";
  const QString ini = Path("KAPL.INI");
  QVERIFY(WriteBytes(ini, original));
  TWorkbenchMemory m;
  m.WindowGeometry = QByteArray("\x01\xd9\xd0\xcb\x00\x03", 6);
  m.WindowState = QByteArray(300, '\xff');
  m.RecentFiles = {"/tmp/b c.kpl", "/home/u/motion=1.kpl", " leading blank.kpl"};
  m.SetFolder(fkSource, "/home/u/src");
  m.SetFolder(fkExports, "/home/u/exports dir");
  m.DirectModeCommand = 4;
  QVERIFY(SaveWorkbenchMemory(m, ini));
  const QByteArray written = ReadBytes(ini);
  QVERIFY2(written.startsWith(original), written.constData());
  QVERIFY(written.contains("[Window]\r\nGeometry=01d9d0cb0003\r\n"));
  QVERIFY(written.contains("[RecentFiles]\r\nFile1=/tmp/b c.kpl\r\n"));
  QVERIFY(written.contains("File10=\r\n"));
  TWorkbenchMemory read;
  LoadWorkbenchMemory(read, ini);
  QCOMPARE(read.WindowGeometry, m.WindowGeometry);
  QCOMPARE(read.WindowState, m.WindowState);
  QCOMPARE(read.RecentFiles, m.RecentFiles);
  QCOMPARE(read.Folder(fkSource), QString("/home/u/src"));
  QCOMPARE(read.Folder(fkExports), QString("/home/u/exports dir"));
  QCOMPARE(read.Folder(fkHex), QString());
  QCOMPARE(read.DirectModeCommand, 4);
  QVERIFY(read == m);
  // Saved again unchanged: the same bytes.
  QVERIFY(SaveWorkbenchMemory(read, ini));
  QCOMPARE(ReadBytes(ini), written);
  // And the settings read from it are those of the hand-written lines.
  TGlobalSettings s;
  LoadGlobalSettings(s, ini, TLibraryProbes());
  QCOMPARE(s.ComBaud, 19200);
  QCOMPARE(s.ComAddress, uint8_t(5));
}

// The settings and the memory written one after the other into a new file: the
// settings' keys stay in their order, exactly as the settings alone write them.
void TestWorkbenchMemory::settingsAndMemoryTogether() {
  const QString alone = Path("alone.ini"), both = Path("both.ini");
  TGlobalSettings s;
  s.ComBaud = 57600;
  QVERIFY(SaveGlobalSettings(s, alone));
  QVERIFY(SaveGlobalSettings(s, both));
  TWorkbenchMemory m;
  m.RecentFiles = {"/a.kpl"};
  QVERIFY(SaveWorkbenchMemory(m, both));
  const QByteArray settingsOnly = ReadBytes(alone);
  QVERIFY(ReadBytes(both).startsWith(settingsOnly));
  // Saving the settings again afterwards changes nothing of the memory.
  s.ComBaud = 9600;
  QVERIFY(SaveGlobalSettings(s, both));
  TWorkbenchMemory read;
  LoadWorkbenchMemory(read, both);
  QCOMPARE(read.RecentFiles, QStringList{"/a.kpl"});
  TGlobalSettings r;
  LoadGlobalSettings(r, both, TLibraryProbes());
  QCOMPARE(r.ComBaud, 9600);
}

void TestWorkbenchMemory::malformedValues() {
  const QString ini = Path("KAPL.INI");
  QVERIFY(WriteBytes(ini, "[Window]\nGeometry=xyz\nState=abc\n[DirectMode]\nCommand=300\n"
                          "[RecentFiles]\nFile1=/a.kpl\nFile2=/a.kpl\nFile3=\nFile4=/b.kpl\nFile11=/c.kpl\n"));
  TWorkbenchMemory m;
  m.DirectModeCommand = 7;
  LoadWorkbenchMemory(m, ini);
  QVERIFY(m.WindowGeometry.isEmpty());
  QVERIFY(m.WindowState.isEmpty()); // odd number of digits
  QCOMPARE(m.DirectModeCommand, -1);
  QCOMPARE(m.RecentFiles, (QStringList{"/a.kpl", "/b.kpl"}));
  // No file: nothing remembered.
  LoadWorkbenchMemory(m, Path("missing.ini"));
  QVERIFY(m == TWorkbenchMemory());
}

// A KAPL.INI that cannot be read (here one beyond the size limit) is never written over.
void TestWorkbenchMemory::unreadableFileIsNotWritten() {
  const QString ini = Path("KAPL.INI");
  const QByteArray big = "[Device]\nAddress=3\n" + QByteArray(int(MaxSettingsFileBytes), ';');
  QVERIFY(WriteBytes(ini, big));
  TWorkbenchMemory m;
  m.RecentFiles = {"/a.kpl"};
  QVERIFY(!SaveWorkbenchMemory(m, ini));
  QCOMPARE(QFileInfo(ini).size(), qint64(big.size()));
}

void TestWorkbenchMemory::recentFiles() {
  TWorkbenchMemory m;
  QStringList names;
  for (int i = 0; i < 12; ++i) {
    names << Path(QStringLiteral("f%1.kpl").arg(i));
    QVERIFY(WriteBytes(names.last(), "STOP\n"));
    m.AddRecentFile(names.last());
  }
  // Ten, newest first.
  QCOMPARE(m.RecentFiles.size(), TWorkbenchMemory::MaxRecentFiles);
  QCOMPARE(m.RecentFiles.first(), names.at(11));
  QCOMPARE(m.RecentFiles.last(), names.at(2));
  // Opening one again moves it to the top, without a second entry.
  m.AddRecentFile(names.at(5));
  QCOMPARE(m.RecentFiles.first(), names.at(5));
  QCOMPARE(m.RecentFiles.count(names.at(5)), 1);
  QCOMPARE(m.RecentFiles.size(), 10);
  // An empty name is not stored.
  m.AddRecentFile(QString());
  QCOMPARE(m.RecentFiles.size(), 10);
  // Files that are gone leave the list; a folder is no file.
  QVERIFY(QFile::remove(names.at(11)));
  QVERIFY(QFile::remove(names.at(5)));
  QVERIFY(QDir().mkdir(Path("dir")));
  m.RecentFiles.prepend(Path("dir"));
  QVERIFY(m.PruneRecentFiles());
  QCOMPARE(m.RecentFiles.size(), 8);
  QVERIFY(!m.RecentFiles.contains(names.at(11)) && !m.RecentFiles.contains(names.at(5)));
  QVERIFY(!m.PruneRecentFiles());
}

// Each kind of file dialog starts where that kind was chosen last; other kinds do not
// share it, a folder that is gone is not offered, a cancelled dialog changes nothing,
// and a dialog without a kind remembers nothing.
void TestWorkbenchMemory::dialogsStartInTheLastFolder() {
  TScriptedDialogs scripted;
  TWorkbenchMemory m;
  TFolderMemoryDialogs dialogs(scripted, m);
  QVERIFY(QDir().mkpath(Path("src")));
  QVERIFY(QDir().mkpath(Path("hex")));
  const QString src = QDir(Path("src")).absolutePath(), hex = QDir(Path("hex")).absolutePath();
  scripted.ExpectOpen(src + "/a.kpl").ExpectOpen(QString()).ExpectOpen(src + "/b.kpl").ExpectOpen(hex + "/fw.hex")
      .ExpectOpen(QString()).ExpectOpen(QString()).ExpectOpen(QString()).ExpectOpen(QString());
  QCOMPARE(dialogs.OpenFileName("Open", "*.kpl", QString(), fkSource), src + "/a.kpl");
  QCOMPARE(m.Folder(fkSource), src);
  dialogs.OpenFileName("Open", "*.kpl", QString(), fkSource); // cancelled
  QCOMPARE(scripted.Questions().at(1).initial, src);
  QCOMPARE(scripted.Questions().at(1).folderKind, fkSource);
  QCOMPARE(m.Folder(fkSource), src);
  // An initial folder given by the caller wins.
  dialogs.OpenFileName("Open", "*.kpl", Path("hex"), fkSource);
  QCOMPARE(scripted.Questions().at(2).initial, Path("hex"));
  // HEX files have their own folder.
  dialogs.OpenFileName("Open", "*.hex", QString(), fkHex);
  QCOMPARE(scripted.Questions().at(3).initial, QString());
  QCOMPARE(m.Folder(fkHex), hex);
  QCOMPARE(m.Folder(fkSource), src);
  dialogs.OpenFileName("Open", "*.hex", QString(), fkHex);
  QCOMPARE(scripted.Questions().at(4).initial, hex);
  // No kind: nothing offered, nothing remembered.
  dialogs.OpenFileName("Open", "*.*");
  QCOMPARE(scripted.Questions().at(5).initial, QString());
  // A remembered folder that is gone is not offered.
  QVERIFY(QDir(hex).removeRecursively());
  dialogs.OpenFileName("Open", "*.hex", QString(), fkHex);
  QCOMPARE(scripted.Questions().at(6).initial, QString());
  // The other services pass through.
  scripted.Reset();
  scripted.ExpectFolder(Path("x"));
  QCOMPARE(dialogs.FolderName("Folder", src), Path("x"));
  QCOMPARE(scripted.Questions().at(0).initial, src);
  scripted.VerifyAllAnswered();
}

void TestWorkbenchMemory::saveDialogPresets_data() {
  QTest::addColumn<QString>("preset");
  QTest::addColumn<QString>("offered"); // "<dir>" stands for the remembered folder
  QTest::newRow("no preset: the folder") << QString() << QString("<dir>/");
  QTest::newRow("bare name: in the folder") << QString("chart.png") << QString("<dir>/chart.png");
  QTest::newRow("name with its folder stays") << QString("/elsewhere/a.kpl") << QString("/elsewhere/a.kpl");
  QTest::newRow("relative name with a folder stays") << QString("sub/a.kpl") << QString("sub/a.kpl");
}

void TestWorkbenchMemory::saveDialogPresets() {
  QFETCH(QString, preset);
  QFETCH(QString, offered);
  const QString dir = Dir->path();
  offered.replace("<dir>", dir);
  TScriptedDialogs scripted;
  TWorkbenchMemory m;
  m.SetFolder(fkExports, dir);
  TFolderMemoryDialogs dialogs(scripted, m);
  scripted.ExpectSave(Path("out/x.png"));
  QCOMPARE(dialogs.SaveFileName("Save", "*.png", "png", preset, fkExports), Path("out/x.png"));
  QCOMPARE(scripted.Questions().at(0).initial, offered);
  QCOMPARE(scripted.Questions().at(0).folderKind, fkExports);
  // The folder of the chosen name is remembered (it need not exist yet).
  QCOMPARE(m.Folder(fkExports), Path("out"));
  // Without a remembered folder the preset is passed as it is.
  TWorkbenchMemory empty;
  TFolderMemoryDialogs fresh(scripted, empty);
  scripted.ExpectSave(QString());
  fresh.SaveFileName("Save", "*.png", "png", preset, fkExports);
  QCOMPARE(scripted.Questions().at(1).initial, preset);
  QCOMPARE(empty.Folder(fkExports), QString());
  scripted.VerifyAllAnswered();
}

QTEST_GUILESS_MAIN(TestWorkbenchMemory)
#include "test_workbenchmemory.moc"
