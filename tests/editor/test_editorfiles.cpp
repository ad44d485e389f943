// What the editor reads and writes: every byte of a source file (NUL included) is
// loaded, shown and saved, the encoding and byte-order mark of the file are kept, a
// character the file's encoding cannot hold is never saved as a substitute, saving
// goes through links, and what is not a source file is not opened.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "editor/feditor.h"
#include "editor/kapleditor.h"
#include "lang/assembler.h"
#include "lang/sourcetext.h"
#include "scripteddialogs.h"

namespace {
QByteArray ReadBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QString WriteFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return QString();
  return path;
}

QString ProgramHex(const QStringList &lines) {
  TAssembler a;
  try {
    a.Run(lines, 0);
  } catch (const EAsmError &e) {
    return QStringLiteral("error: ") + e.Message;
  }
  QStringList words;
  for (const TInstruction &i : a.AssembledProgram)
    words << QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(i.Code.data()), 8).toHex());
  return words.join(' ');
}
} // namespace

class TestEditorFiles : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();

  void everyByteLoadedAndSaved_data();
  void everyByteLoadedAndSaved();
  void sameProgramAsFromDisk();
  void latin1FileOffersUtf8_data();
  void latin1FileOffersUtf8();
  void saveThroughLinks_data();
  void saveThroughLinks();
  void openRefusesNonSourceFiles_data();
  void openRefusesNonSourceFiles();

private:
  std::unique_ptr<TFEditor> Make();
  QString P(const QString &name) const { return Dir->filePath(name); }
  // Types text at the end of the active editor, as a user does.
  static void TypeAtEnd(TKAPLEditor *ed, const QString &text);

  std::unique_ptr<QTemporaryDir> Dir;
  std::unique_ptr<TScriptedDialogs> Dialogs;
};

void TestEditorFiles::init() {
  Dir = std::make_unique<QTemporaryDir>();
  QVERIFY(Dir->isValid());
  Dialogs = std::make_unique<TScriptedDialogs>();
}

void TestEditorFiles::cleanup() {
  Dialogs->VerifyAllAnswered();
  Dialogs.reset();
  Dir.reset();
}

std::unique_ptr<TFEditor> TestEditorFiles::Make() {
  TFEditorOptions o;
  o.SettingsFile = P(QStringLiteral("KAPL.INI"));
  auto w = std::make_unique<TFEditor>(*Dialogs, *Dialogs, o);
  w->show();
  return w;
}

void TestEditorFiles::TypeAtEnd(TKAPLEditor *ed, const QString &text) {
  ed->setFocus();
  QTest::keyClick(ed, Qt::Key_End, Qt::ControlModifier);
  for (QChar c : text) {
    if (c == QLatin1Char('\n')) QTest::keyClick(ed, Qt::Key_Return);
    else if (c.unicode() < 128) QTest::keyClick(ed, c.toLatin1());
    else QTest::sendKeyEvent(QTest::Click, ed, Qt::Key_unknown, QString(c), Qt::NoModifier); // an input method's key
  }
}

void TestEditorFiles::everyByteLoadedAndSaved_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QByteArray>("saved");
  const QByteArray nul("ROR 0, 1 // \0 left\nROL 0, 2\r\nSTOP\n", 34);
  QTest::newRow("NUL in a comment") << nul << "x" << nul + "x";
  QTest::newRow("NUL bytes only") << QByteArray("\0\0\0", 3) << "y" << QByteArray("\0\0\0y", 4);
  QTest::newRow("UTF-8 with byte-order mark") << QByteArray("\xEF\xBB\xBF// \xC3\xA4\nSTOP\n") << "\u00f6"
                                              << QByteArray("\xEF\xBB\xBF// \xC3\xA4\nSTOP\n\xC3\xB6");
  QTest::newRow("two marks: the second is text") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFSTOP") << "z"
                                                  << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFSTOPz");
  QTest::newRow("Latin-1 stays Latin-1") << QByteArray("// \xE4\nSTOP\n") << "\u00fc" << QByteArray("// \xE4\nSTOP\n\xFC");
  QTest::newRow("lone CR line ends") << QByteArray("ROR 0, 1\rSTOP\r") << "w" << QByteArray("ROR 0, 1\rSTOP\rw");
}

// Open, type one character at the end, save: the file is what it was plus that
// character (a NUL used to cut the text, a byte-order mark to vanish).
void TestEditorFiles::everyByteLoadedAndSaved() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, typed);
  QFETCH(QByteArray, saved);
  auto w = Make();
  const QString path = WriteFile(P("prog.kpl"), bytes);
  Dialogs->ExpectOpen(path, "Open KAPL file");
  w->ItemOpen->trigger();
  QCOMPARE(w->TabText(0), DecodeSource(bytes).Text);
  TypeAtEnd(w->Editor(0), typed);
  QCOMPARE(w->StatusPanel(1), QString("Modified"));
  w->ItemSave->trigger();
  QCOMPARE(ReadBytes(path), saved);
  QVERIFY(w->FileList.front()->KAPLFileSaved);
}

// The workbench assembles the lines kapl-asm reads from the same file.
void TestEditorFiles::sameProgramAsFromDisk() {
  auto w = Make();
  const QString path = WriteFile(P("nul.kpl"), QByteArray("ROR 0, 1 // \0\nROL 0, 2\nSTOP\n", 28));
  QVERIFY(w->OpenFile(path));
  TIncludeSource disk;
  const QStringList fromDisk = disk.ReadFile(path);
  QCOMPARE(fromDisk.size(), 3);
  QCOMPARE(w->TabLines(0), fromDisk);
  QCOMPARE(ProgramHex(w->TabLines(0)), ProgramHex(fromDisk));
}

void TestEditorFiles::latin1FileOffersUtf8_data() {
  QTest::addColumn<bool>("acceptUtf8");
  QTest::newRow("UTF-8 accepted") << true;
  QTest::newRow("UTF-8 declined") << false;
}

// A character beyond Latin-1 typed into a Latin-1 file: the user is asked whether to
// save as UTF-8; without it nothing is written (it used to be saved as "?").
void TestEditorFiles::latin1FileOffersUtf8() {
  QFETCH(bool, acceptUtf8);
  auto w = Make();
  const QByteArray old("// Gr\xFC\xDF""e\nSTOP\n");
  const QString path = WriteFile(P("latin.kpl"), old);
  QVERIFY(w->OpenFile(path));
  TypeAtEnd(w->Editor(0), QStringLiteral("// \u20AC"));
  Dialogs->ExpectConfirm(QStringLiteral("The file \"%1\" was read as Latin-1 text, which cannot hold every character "
                                        "it now contains.\rSave it as UTF-8?")
                             .arg(path),
                         acceptUtf8);
  w->ItemSave->trigger();
  if (!acceptUtf8) {
    QCOMPARE(ReadBytes(path), old);
    QVERIFY(!w->FileList.front()->KAPLFileSaved);
    QCOMPARE(w->StatusPanel(1), QString("Modified"));
    return;
  }
  QCOMPARE(ReadBytes(path), QByteArray("// Gr\xC3\xBC\xC3\x9F""e\nSTOP\n// \xE2\x82\xAC"));
  QVERIFY(w->FileList.front()->KAPLFileSaved);
  // From now on the file is UTF-8: the next save asks nothing.
  TypeAtEnd(w->Editor(0), QStringLiteral("\u00e4"));
  w->ItemSave->trigger();
  QVERIFY(ReadBytes(path).endsWith("\xE2\x82\xAC\xC3\xA4"));
}

void TestEditorFiles::saveThroughLinks_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("symbolic link") << "symlink";
  QTest::newRow("hard link") << "hardlink";
}

// Saving a file opened through a link changes the file every name shows, and the
// link stays a link.
void TestEditorFiles::saveThroughLinks() {
  QFETCH(QString, kind);
  QVERIFY(QDir().mkpath(P("real")));
  const QString real = WriteFile(P("real/prog.kpl"), "STOP\n");
  const QString name = P("prog.kpl");
  if (kind == "symlink") QVERIFY(QFile::link(real, name));
  else QCOMPARE(::link(QFile::encodeName(real).constData(), QFile::encodeName(name).constData()), 0);
  auto w = Make();
  QVERIFY(w->OpenFile(name));
  TypeAtEnd(w->Editor(0), "ROR 0, 1\n");
  w->ItemSave->trigger();
  QCOMPARE(ReadBytes(real), QByteArray("STOP\nROR 0, 1\n"));
  QCOMPARE(ReadBytes(name), QByteArray("STOP\nROR 0, 1\n"));
  QCOMPARE(QFileInfo(name).isSymLink(), kind == "symlink");
}

void TestEditorFiles::openRefusesNonSourceFiles_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("reason");
  QTest::newRow("FIFO") << "fifo" << "It is not a regular file";
  QTest::newRow("link to /dev/zero") << "zero" << "It is not a regular file";
  QTest::newRow("larger than any source") << "big" << "It is larger than 64 MiB";
}

// A FIFO would block the window, /dev/zero would never end, a file beyond any real
// source would only eat memory: each is refused with the reason, and nothing changes.
void TestEditorFiles::openRefusesNonSourceFiles() {
  QFETCH(QString, kind);
  QFETCH(QString, reason);
  const QString path = P("input.kpl");
  if (kind == "fifo") {
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  } else if (kind == "zero") {
    QVERIFY(QFile::link("/dev/zero", path));
  } else {
    QFile big(path);
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(MaxSourceFileBytes + 1)); // sparse
  }
  auto w = Make();
  Dialogs->ExpectOpen(path).ExpectError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason));
  w->ItemOpen->trigger();
  QCOMPARE(w->TabCount(), 1);
  QVERIFY(w->VeryFirstText);
  QVERIFY(w->FileList.front()->KAPLFileName.isEmpty());
}

QTEST_MAIN(TestEditorFiles)
#include "test_editorfiles.moc"
