// The assembler and disassembler windows with the main window's tabs: which file is
// assembled, the output names and save dialogs, the error line and its Throwback, the
// general error report, and the disassembly placed into a tab.

#include <QtTest>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "core/clock.h"
#include "editor/feditor.h"
#include "editor/kapleditor.h"
#include "lang/asmfiles.h"
#include "lang/ui/formassembler.h"
#include "lang/ui/formdisassembler.h"
#include "scripteddialogs.h"

namespace {
// Records, for every save dialog, which output files existed when it was asked.
class TRecordingDialogs : public TScriptedDialogs {
public:
  QStringList Watched;
  QList<int> ExistingAtQuestion;
  QString SaveFileName(const QString &title, const QString &filter, const QString &defaultExt,
                       const QString &preset, TFolderKind kind) override {
    int n = 0;
    for (const QString &f : Watched) n += QFile::exists(f) ? 1 : 0;
    ExistingAtQuestion << n;
    return TScriptedDialogs::SaveFileName(title, filter, defaultExt, preset, kind);
  }
};

// Presses OK in the window once its run has ended, for runs that do not close by
// themselves.  Records the texts the window showed at that moment.
class TCloser : public QObject {
public:
  QString Message, ActLine, TotalInstr;
  bool OkWasDisabledWhileRunning = true;
  TCloser() {
    Timer.setInterval(5);
    QObject::connect(&Timer, &QTimer::timeout, this, [this] { Poll(); });
    Timer.start();
  }

private:
  void Poll() {
    QWidget *w = QApplication::activeModalWidget();
    if (!w) return;
    bool finished = false;
    if (auto *a = qobject_cast<TFormAssembler *>(w)) finished = a->Finished();
    else if (auto *d = qobject_cast<TFormDisassembler *>(w)) finished = d->Finished();
    auto *ok = w->findChild<QPushButton *>("BtnOK");
    if (!finished) {
      if (ok && ok->isEnabled()) OkWasDisabledWhileRunning = false;
      return;
    }
    if (auto *l = w->findChild<QLabel *>("StaticMessage")) Message = l->text();
    if (auto *l = w->findChild<QLabel *>("StaticActLine")) ActLine = l->text();
    if (auto *l = w->findChild<QLabel *>("StaticTotalInstr")) TotalInstr = l->text();
    ok->click();
  }
  QTimer Timer;
};

QByteArray ReadBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestAsmWindows : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();

  void activeTabWithoutMainFile();
  void mainFileWinsOverActiveTab();
  void saveDialogsBeforeAnyFile_data();
  void saveDialogsBeforeAnyFile();
  void errorLineInTab();
  void errorInDiskIncludeOpensTab();
  void includeFromOpenTab();
  void faultGoesToGeneralReport();
  void batchRunClosesOrStops_data();
  void batchRunClosesOrStops();
  void windowTexts();
  void disassemblyIntoFirstTab();
  void disassemblyErrors_data();
  void disassemblyErrors();
  void emptyReadBackTouchesNothing();
  void windowAsCommandHook();
  void binaryNamedLikeTheSource();
  void eventsOnTimeBudget_data();
  void eventsOnTimeBudget();

private:
  std::unique_ptr<TFEditor> Make();
  bool Assemble(TFEditor &w, TCloser *closer = nullptr);
  QString File(const QString &name, const QByteArray &content);

  std::unique_ptr<QTemporaryDir> Dir;
  std::unique_ptr<TRecordingDialogs> Dialogs;
};

void TestAsmWindows::init() {
  Dir = std::make_unique<QTemporaryDir>();
  QVERIFY(Dir->isValid());
  Dialogs = std::make_unique<TRecordingDialogs>();
}

void TestAsmWindows::cleanup() {
  Dialogs->VerifyAllAnswered();
  Dialogs.reset();
  Dir.reset();
}

std::unique_ptr<TFEditor> TestAsmWindows::Make() {
  TFEditorOptions o;
  o.SettingsFile = Dir->filePath(QStringLiteral("KAPL.INI"));
  auto w = std::make_unique<TFEditor>(*Dialogs, *Dialogs, o);
  w->Settings().AsmIncludePath.clear();
  return w;
}

QString TestAsmWindows::File(const QString &name, const QByteArray &content) {
  const QString path = Dir->filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return QString();
  f.write(content);
  return path;
}

// Runs the Assemble command as the menu does.  Without a closer the run must close its
// window by itself (AutoCloseAsm).
bool TestAsmWindows::Assemble(TFEditor &w, TCloser *closer) {
  std::unique_ptr<TCloser> own;
  if (!closer && !w.Settings().AutoCloseAsm) {
    own = std::make_unique<TCloser>();
    closer = own.get();
  }
  TAssemblerEnvironment env{w.EditorServices(), w.Settings(), w.Messages(), w.Dialogs(), &w, Dir->path()};
  return AssembleCommand(env, w.AssembledProgram, w.ProgramLength);
}

void TestAsmWindows::activeTabWithoutMainFile() {
  auto w = Make();
  const QString src = File("prog.v2.kpl", "ROR 0, 500\nJA 0x\n");
  QVERIFY(w->OpenFile(src));
  w->Editor(0)->setText("Loop: ROR 0, 500\n      JA Loop\n"); // unsaved edits count
  w->Settings().AsmCreateSymbolFile = true;
  w->Settings().AsmCreateBinaryFile = true;
  w->Settings().AutoCloseAsm = true;
  w->KAPLDownloaded = true;
  QVERIFY(Assemble(*w));
  QVERIFY(w->KAPLAssembled);
  QVERIFY(!w->KAPLDownloaded);
  QCOMPARE(w->ProgramLength, 3); // STOP appended
  QCOMPARE(int(w->AssembledProgram.size()), 3);
  QCOMPARE(w->AssembledProgram[1].Code[0], uint8_t(22));
  QCOMPARE(w->AssembledProgram[2].Code[0], uint8_t(28));
  // Both names derive from the tab's file: no dialog.
  const QByteArray bin = ReadBytes(Dir->filePath("prog.bin"));
  QCOMPARE(bin, BinaryFileBytes(w->AssembledProgram));
  QCOMPARE(bin.size(), 24);
  QVERIFY(ReadBytes(Dir->filePath("prog.sym")).contains("LOOP:"));
  QVERIFY(Dialogs->Questions().isEmpty());
}

void TestAsmWindows::mainFileWinsOverActiveTab() {
  auto w = Make();
  QVERIFY(w->OpenFile(File("main.kpl", "SAP 4, 0, 100\n")));
  w->ItemNewClick();
  w->Editor(1)->setText("ROR 0, 1\nROL 0, 1\n");
  w->SetMainFile(0);
  QCOMPARE(w->ActiveTab(), 1);
  w->Settings().AsmCreateSymbolFile = true;
  w->Settings().AsmCreateBinaryFile = true;
  w->Settings().AutoCloseAsm = true;
  // The symbol file takes the main file's name; the binary file has none and is asked.
  const QString bin = Dir->filePath("out.bin");
  Dialogs->ExpectSave(bin, AsmFileMsg::BinaryDialogTitle);
  QVERIFY(Assemble(*w));
  QCOMPARE(w->AssembledProgram.front().Code[0], uint8_t(5)); // SAP of the main file
  QCOMPARE(w->AssembledProgram.front().FileIndex, 0);
  QVERIFY(QFile::exists(Dir->filePath("main.sym")));
  QVERIFY(QFile::exists(bin));
  QCOMPARE(Dialogs->Questions().first().filter, QString(AsmFileMsg::BinaryDialogFilter));
  QCOMPARE(Dialogs->Questions().first().defaultExt, QString("bin"));
  // Asked as a binary file, its folder remembered for the next one.
  QCOMPARE(Dialogs->Questions().first().folderKind, fkBinary);
  QCOMPARE(w->Memory().Folder(fkBinary), QFileInfo(bin).absolutePath());
}

void TestAsmWindows::saveDialogsBeforeAnyFile_data() {
  QTest::addColumn<QString>("symbolAnswer");
  QTest::addColumn<QString>("binaryAnswer");
  QTest::newRow("both chosen") << "a.sym" << "a.bin";
  QTest::newRow("symbol cancelled") << "" << "a.bin";
  QTest::newRow("binary cancelled") << "a.sym" << "";
}

void TestAsmWindows::saveDialogsBeforeAnyFile() {
  QFETCH(QString, symbolAnswer);
  QFETCH(QString, binaryAnswer);
  auto w = Make(); // the unnamed start-up tab: no names known
  w->Editor(0)->setText("Start: ROR 0, 500\nSTOP\n");
  w->Settings().AsmCreateSymbolFile = true;
  w->Settings().AutoBinaryFile = true; // the batch flag enables it as well
  w->Settings().AutoCloseAsm = true;
  const QString sym = symbolAnswer.isEmpty() ? QString() : Dir->filePath(symbolAnswer);
  const QString bin = binaryAnswer.isEmpty() ? QString() : Dir->filePath(binaryAnswer);
  Dialogs->Watched = {Dir->filePath("a.sym"), Dir->filePath("a.bin")};
  Dialogs->ExpectSave(sym, AsmFileMsg::SymbolDialogTitle).ExpectSave(bin, AsmFileMsg::BinaryDialogTitle);
  QVERIFY(Assemble(*w));
  QCOMPARE(Dialogs->ExistingAtQuestion, (QList<int>{0, 0}));
  QCOMPARE(QFile::exists(Dir->filePath("a.sym")), !sym.isEmpty());
  QCOMPARE(QFile::exists(Dir->filePath("a.bin")), !bin.isEmpty());
}

void TestAsmWindows::errorLineInTab() {
  auto w = Make();
  w->Editor(0)->setText("ROR 0, 1\nLOOP : JA LOOP\nSTOP\n");
  w->ItemNewClick(); // the faulty file is not the active one
  w->SetMainFile(0);
  TCloser closer;
  QVERIFY(!Assemble(*w, &closer));
  QCOMPARE(closer.Message, QString(" Syntax error in line 2."));
  QVERIFY(!w->KAPLAssembled);
  QCOMPARE(w->ActiveTab(), 0);
  QCOMPARE(w->FileList.front()->HighlightedLine, 2);
  QCOMPARE(w->FileList.front()->HighlightColour, int(hcError));
  QCOMPARE(w->Editor(0)->HighlightShown(), 2);
  QVERIFY(closer.OkWasDisabledWhileRunning);
}

void TestAsmWindows::errorInDiskIncludeOpensTab() {
  auto w = Make();
  QByteArray inc;
  for (int i = 1; i <= 11; ++i) inc += "ROR 0, " + QByteArray::number(i) + "\n";
  inc += "FOO 1\n"; // line 12
  const QString incPath = File("inc.kpl", inc);
  w->Editor(0)->setText("ROR 0, 0\n#include " + incPath + "\n");
  TCloser closer;
  QVERIFY(!Assemble(*w, &closer));
  QCOMPARE(closer.Message, QString(" Unknown instruction in line 12."));
  QCOMPARE(w->TabCount(), 2);
  QCOMPARE(w->ActiveTab(), 1);
  QCOMPARE(w->TabCaption(1).toUpper(), QString("INC.KPL"));
  QCOMPARE(w->FileList.at(1)->HighlightedLine, 12);
  QCOMPARE(w->Editor(1)->HighlightShown(), 12);
  QCOMPARE(w->FileList.at(0)->HighlightedLine, -1);
}

void TestAsmWindows::includeFromOpenTab() {
  auto w = Make();
  // An open tab supplies its current text, and an error there goes back to that tab.
  QVERIFY(w->OpenFile(File("lib.kpl", "ROR 0, 1\n")));
  w->Editor(0)->setText("ROR 0, 1\nBAD\n");
  w->ItemNewClick();
  w->Editor(1)->setText("#include LIB.KPL\n");
  TCloser closer;
  QVERIFY(!Assemble(*w, &closer));
  QCOMPARE(closer.Message, QString(" Unknown instruction in line 2."));
  QCOMPARE(w->TabCount(), 2);
  QCOMPARE(w->ActiveTab(), 0);
  QCOMPARE(w->FileList.at(0)->HighlightedLine, 2);
}

void TestAsmWindows::faultGoesToGeneralReport() {
  auto w = Make();
  w->Editor(0)->setText("X = 1/0\nROR 0, X\n");
  w->Settings().AutoCloseAsm = true;
  w->Settings().AutoDownload = true;
  Dialogs->ExpectMessage(QRegularExpression("(?i)division by zero"), mkError, mbOK, mrOK);
  TCloser closer;
  QVERIFY(!Assemble(*w, &closer));
  QVERIFY(!w->KAPLAssembled);
  QCOMPARE(w->FileList.front()->HighlightedLine, -1);
  // The batch flags are cleared as for an assembler error.
  QVERIFY(!w->Settings().AutoDownload);
  QVERIFY(!w->Settings().AutoCloseAsm);
}

void TestAsmWindows::batchRunClosesOrStops_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<bool>("ok");
  QTest::newRow("success closes by itself") << "ROR 0, 1\n" << true;
  QTest::newRow("error stays open") << "ROR 0\n" << false;
}

void TestAsmWindows::batchRunClosesOrStops() {
  QFETCH(QString, source);
  QFETCH(bool, ok);
  auto w = Make();
  w->Editor(0)->setText(source);
  w->Settings().AutoCloseAsm = true;
  w->Settings().AutoCloseIDE = true;
  TCloser closer; // presses OK only if the window is still open at the end
  QCOMPARE(Assemble(*w, &closer), ok);
  QCOMPARE(closer.Message.isEmpty(), ok);
  QCOMPARE(w->Settings().AutoCloseIDE, ok);
  if (!ok) QCOMPARE(closer.Message, QString(" Missing parameter in line 1."));
}

void TestAsmWindows::windowTexts() {
  auto w = Make();
  TAssemblerEnvironment env{w->EditorServices(), w->Settings(), w->Messages(), w->Dialogs(), w.get(), Dir->path()};
  TFormAssembler form(env);
  QCOMPARE(form.windowTitle(), QString("KAPL Assembler"));
  QCOMPARE(form.StaticMessage->text(), QString(" Assembling (Pass 1)"));
  QCOMPARE(form.StaticActLine->text(), QString(" Actual Line:"));
  QCOMPARE(form.StaticTotalInstr->text(), QString(" Total instructions:"));
  QVERIFY(form.StaticMessage->font().bold());
  QVERIFY(!form.BtnOK->isEnabled());
  QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
  // A main file of three lines including a two-line file: five lines in all.
  File("two.kpl", "ROR 0, 1\nROL 0, 1\n");
  form.FLines = QStringList{"// three lines", "#include " + Dir->filePath("two.kpl"), "STOP"};
  form.ActualFileIndex = 0;
  form.Run();
  QVERIFY(form.AsmSuccess);
  QCOMPARE(form.StaticMessage->text(), QString(" Successful!"));
  QCOMPARE(form.StaticActLine->text(), QString(" Total lines: 5"));
  QCOMPARE(form.StaticTotalInstr->text(), QString(" Total instructions: 3"));
  QVERIFY(form.BtnOK->isEnabled());
}

void TestAsmWindows::disassemblyIntoFirstTab() {
  auto w = Make();
  std::vector<TInstruction> program(3);
  program[0].Code = MakeInstructionWord(1, 0, 0, 500); // ROR 0, 500
  program[1].Code = MakeInstructionWord(22, 0, 0, 0);  // JA 0
  w->KAPLAssembled = true;
  TCloser closer;
  const int tab = DisassembleIntoEditor(w->EditorServices(), w->Messages(), program, false, w.get());
  QCOMPARE(tab, 0);
  QCOMPARE(w->TabCount(), 1);
  QVERIFY(!w->VeryFirstText);
  QCOMPARE(closer.Message, QString(" Successful!"));
  QCOMPARE(closer.TotalInstr, QString(" Total instructions: 2"));
  const QStringList lines = w->TabText(0).split('\n');
  QVERIFY(lines.at(0).startsWith("//KAPL disassembly at "));
  QCOMPARE(lines.mid(1), (QStringList{"Lbl0:     ROR 0, 500", "          JA Lbl0", ""}));
  QVERIFY(!w->KAPLAssembled);
  QVERIFY(w->KAPLDownloaded);
  QVERIFY(!w->FileList.front()->KAPLFileSaved);
  // The next disassembly goes into a new tab.
  TCloser closer2;
  QCOMPARE(DisassembleIntoEditor(w->EditorServices(), w->Messages(), program, false, w.get()), 1);
  QCOMPARE(w->TabCount(), 2);
}

void TestAsmWindows::disassemblyErrors_data() {
  QTest::addColumn<int>("answer");
  QTest::addColumn<bool>("readBackError");
  QTest::addColumn<QStringList>("listing");
  QTest::newRow("ignore") << int(mrIgnore) << false
                          << QStringList{"          CODEB $04, $03, $00, $00, $00, $00, $01", "          STOP ", ""};
  QTest::newRow("abort, incomplete read-back") << int(mrAbort) << true << QStringList{""};
}

void TestAsmWindows::disassemblyErrors() {
  QFETCH(int, answer);
  QFETCH(bool, readBackError);
  QFETCH(QStringList, listing);
  auto w = Make();
  std::vector<TInstruction> program(2);
  program[0].Code = MakeInstructionWord(4, 3, 0, 1); // MVP with type 3
  program[1].Code = MakeInstructionWord(28, 0, 0, 0);
  Dialogs->ExpectMessage(QRegularExpression("^Unexpected parameter value at address 0\\.\\r"), mkError,
                         mbAbort | mbIgnore, answer);
  if (readBackError)
    Dialogs->ExpectMessage("The KAPL program readback had been aborted.\r"
                           "The disassembled program may be incomplete.",
                           mkWarning, mbOK, mrOK);
  TCloser closer;
  QCOMPARE(DisassembleIntoEditor(w->EditorServices(), w->Messages(), program, readBackError, w.get()), 0);
  QCOMPARE(closer.Message, QString("1 error(s)."));
  QCOMPARE(w->TabText(0).split('\n').mid(1), listing);
  QCOMPARE(w->KAPLDownloaded, !readBackError);
}

void TestAsmWindows::emptyReadBackTouchesNothing() {
  auto w = Make();
  w->KAPLDownloaded = true;
  QCOMPARE(DisassembleIntoEditor(w->EditorServices(), w->Messages(), {}, true, w.get()), -1);
  QVERIFY(w->VeryFirstText);
  QVERIFY(w->KAPLDownloaded);
  QCOMPARE(w->TabText(0), QString());
}

// As the Disassemble command's hook the window returns the lines and leaves the tabs
// to the command.
void TestAsmWindows::windowAsCommandHook() {
  auto w = Make();
  std::vector<TInstruction> program(2);
  program[0].Code = MakeInstructionWord(23, 0, 0, 1); // CSUB 1
  program[1].Code = MakeInstructionWord(24, 0, 0, 0); // RSUB
  TCloser closer;
  const QStringList lines = ShowDisassemblerWindow(w->EditorServices(), w->Messages(), program, "//H", w.get());
  QCOMPARE(lines, (QStringList{"//H", "          CSUB Lbl1", "", "Lbl1:     RSUB ", ""}));
  QCOMPARE(closer.Message, QString(" Successful!"));
  QVERIFY(w->VeryFirstText);
  QCOMPARE(w->TabText(0), QString());
}

// A source named like a binary file (kapl-ide src.bin --assemble --binaryfile): the
// binary file's name derived from it is the source itself, which is not overwritten.
void TestAsmWindows::binaryNamedLikeTheSource() {
  auto w = Make();
  const QByteArray source = "L: ROR 0, 1\nJA L\n";
  const QString path = File("src.bin", source);
  QVERIFY(w->OpenFile(path));
  w->Settings().AutoBinaryFile = true; // what --binaryfile sets
  w->Settings().AsmCreateSymbolFile = true;
  w->Settings().AutoCloseAsm = true;
  Dialogs->ExpectError(AsmFileMsg::BinaryIsSource);
  QVERIFY(Assemble(*w));
  QCOMPARE(ReadBytes(path), source);
  QVERIFY(ReadBytes(Dir->filePath("src.sym")).startsWith("KAPL Symbol File"));
  QCOMPARE(QDir(Dir->path()).entryList({"src.*"}, QDir::Files), (QStringList{"src.bin", "src.sym"}));
}

namespace {
// A clock that moves on by one millisecond every time it is read.
class TSteppingClock : public TClock {
public:
  qint64 NowMs() const override { return ++Now; }
  mutable qint64 Now = 0;
};
} // namespace

void TestAsmWindows::eventsOnTimeBudget_data() {
  QTest::addColumn<bool>("clockRuns");
  QTest::newRow("time stands still") << false;
  QTest::newRow("a millisecond per reading") << true;
}

// The window processes pending events when EventIntervalMs have passed on its clock,
// not after every line (which made a million-line program take minutes).
void TestAsmWindows::eventsOnTimeBudget() {
  QFETCH(bool, clockRuns);
  auto w = Make();
  TVirtualClock frozen;
  TSteppingClock stepping;
  TAssemblerEnvironment env{w->EditorServices(), w->Settings(), w->Messages(), w->Dialogs(), w.get(), Dir->path()};
  env.Clock = clockRuns ? static_cast<const TClock *>(&stepping) : &frozen;
  TFormAssembler form(env);
  const int lines = 4000;
  for (int i = 0; i < lines; ++i) form.FLines << QStringLiteral("ROR 0, %1").arg(i);
  form.ActualFileIndex = 0;
  int rounds = 0;
  QObject counter;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &counter, [&] { ++rounds; });
  form.Run();
  QVERIFY(form.AsmSuccess);
  QCOMPARE(form.StaticTotalInstr->text(), QStringLiteral(" Total instructions: %1").arg(lines));
  QCOMPARE(form.StaticActLine->text(), QStringLiteral(" Total lines: %1").arg(lines));
  // Two passes of 4000 lines: with the clock reading once per line, about one turn of
  // the event loop per EventIntervalMs lines; with the clock standing still only the
  // turns at the start of each pass.
  const int expected = clockRuns ? 2 * lines / TFormAssembler::EventIntervalMs : 0;
  QVERIFY2(rounds >= expected && rounds <= expected + 10, qPrintable(QString::number(rounds)));
}

QTEST_MAIN(TestAsmWindows)
#include "test_asmwindows.moc"
