// The main window: start-up, menus, tabs and the main file, the File commands with
// their failures, the line highlight and Throwback, and the KAPL colouring.

#include <QtTest>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>

#include <memory>

#include "core/globalsettings.h"
#include "editor/feditor.h"
#include "editor/kapleditor.h"
#include "editor/kapllexer.h"
#include "scripteddialogs.h"

namespace {
const QString Caption = QStringLiteral("KAPL Integrated Development Environment");

// Exposes the number of connections of an action's triggered signal, through a
// pointer to the protected member (no cast of the action to a class it is not).
struct TActionPeek : QAction {
  static int Connections(const QAction *a) {
    int (QObject::*receivers)(const char *) const = &TActionPeek::receivers;
    return (a->*receivers)(SIGNAL(triggered(bool)));
  }
};

QString ReadAll(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<unreadable>");
  return QString::fromUtf8(f.readAll());
}

void WriteAll(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}
} // namespace

class TestFEditor : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();

  void startupWithoutFile();
  void startupWithFile_data();
  void startupWithFile();
  void menusAndToolBar_data();
  void menusAndToolBar();
  void everyCommandActsOrIsDisabled();
  void installCommand();
  void openReusesUntouchedFirstTab_data();
  void openReusesUntouchedFirstTab();
  void openFailureChangesNothing();
  void newFileCounterAndTitles();
  void editMarksModified();
  void closeTabAndMainFile_data();
  void closeTabAndMainFile();
  void closeAsksForUnsavedFile_data();
  void closeAsksForUnsavedFile();
  void tabChangeAndMainFile_data();
  void tabChangeAndMainFile();
  void saveAsAndSave();
  void saveFailureKeepsState();
  void saveAllAsksForUnnamedOnly();
  void throwbackOpensDiskFile();
  void throwbackToTabAndKeyRemovesHighlight();
  void exitQuestion_data();
  void exitQuestion();
  void modifiedMarkFollowsUndo();
  void panelsStayUnderStatusTips();
  void tabKeyInsertsTab();
  void colouring_data();
  void colouring();
  void disassemblyTarget();

private:
  std::unique_ptr<TFEditor> Make(const QStringList &args = {});
  static QString PanelText(TFEditor &w, int panel) { return w.StatusPanel(panel); }
  QString File(const QString &name, const QByteArray &content);

  std::unique_ptr<QTemporaryDir> Dir;
  std::unique_ptr<TScriptedDialogs> Dialogs;
};

void TestFEditor::init() {
  Dir = std::make_unique<QTemporaryDir>();
  QVERIFY(Dir->isValid());
  Dialogs = std::make_unique<TScriptedDialogs>();
}

void TestFEditor::cleanup() {
  Dialogs->VerifyAllAnswered();
  Dialogs.reset();
  Dir.reset();
}

std::unique_ptr<TFEditor> TestFEditor::Make(const QStringList &args) {
  TFEditorOptions o;
  o.Arguments = args;
  o.SettingsFile = Dir->filePath(QStringLiteral("KAPL.INI"));
  return std::make_unique<TFEditor>(*Dialogs, *Dialogs, o);
}

QString TestFEditor::File(const QString &name, const QByteArray &content) {
  const QString path = Dir->filePath(name);
  WriteAll(path, content);
  return path;
}

void TestFEditor::startupWithoutFile() {
  auto w = Make();
  QCoreApplication::processEvents();
  QCOMPARE(w->OriginalTitle, Caption);
  QCOMPARE(w->TabCount(), 1);
  QCOMPARE(w->PageControl->count(), 1);
  QCOMPARE(w->TabCaption(0), QString("[New File 1]"));
  QCOMPARE(w->windowTitle(), Caption + " - [New File 1]");
  QCOMPARE(w->NewFileCounter, 2);
  QVERIFY(w->VeryFirstText);
  QCOMPARE(w->KAPLMainFile, -1);
  QVERIFY(!w->KAPLAssembled && !w->KAPLDownloaded && !w->DebuggerActive && !w->DebuggerRun);
  QVERIFY(w->FileList.front()->KAPLFileSaved);
  QVERIFY(w->FileList.front()->KAPLFileName.isEmpty());
  QCOMPARE(w->FileList.front()->HighlightedLine, -1);
  QVERIFY(!w->ItemSave->isEnabled());
  QVERIFY(!w->ItemClose->isEnabled());
  QCOMPARE(w->ItemMainFile->text(), QString("&Main File: "));
  QCOMPARE(PanelText(*w, 2), QString("Insert"));
}

void TestFEditor::startupWithFile_data() {
  QTest::addColumn<QStringList>("extra");
  QTest::addColumn<bool>("fileExists");
  QTest::addColumn<bool>("opened");
  QTest::newRow("file only") << QStringList{} << true << true;
  QTest::newRow("file and --download") << QStringList{"--download"} << true << true;
  QTest::newRow("missing file") << QStringList{"--assemble"} << false << false;
}

void TestFEditor::startupWithFile() {
  QFETCH(QStringList, extra);
  QFETCH(bool, fileExists);
  QFETCH(bool, opened);
  const QByteArray source = "// first\nSTOP\n";
  const QString path = fileExists ? File("start.kpl", source) : Dir->filePath("none.kpl");
  auto w = Make(QStringList{path} + extra);
  // Nothing is opened before the event loop runs: the window exists first.
  QVERIFY(w->VeryFirstText);
  QCOMPARE(w->TabText(0), QString());
  QCoreApplication::processEvents();
  QCOMPARE(w->TabCount(), 1);
  if (opened) {
    QCOMPARE(w->FileList.front()->KAPLFileName, path);
    QCOMPARE(w->TabCaption(0), QString("start.kpl"));
    QCOMPARE(w->TabText(0), QString::fromUtf8(source));
    QVERIFY(w->FileList.front()->KAPLFileSaved);
    QVERIFY(!w->VeryFirstText);
    QVERIFY(w->ItemSave->isEnabled());
    QCOMPARE(PanelText(*w, 1), QString());
  } else {
    QVERIFY(w->VeryFirstText);
    QCOMPARE(w->TabCaption(0), QString("[New File 1]"));
  }
  // Without --assemble nothing is assembled and every batch flag is off.
  QVERIFY(!w->KAPLAssembled);
  QVERIFY(!w->Settings().AutoDownload);
  QVERIFY(!w->Settings().AutoAssemble);
}

void TestFEditor::menusAndToolBar_data() {
  QTest::addColumn<QString>("menu");
  QTest::addColumn<QString>("item");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("key");
  const auto row = [](const char *menu, const char *item, const char *caption, const char *key = "") {
    QTest::newRow(item) << QString(menu) << QString(item) << QString(caption) << QString(key);
  };
  row("MenuFile", "ItemNew", "&New", "Ctrl+N");
  row("MenuFile", "ItemOpen", "&Open...", "Ctrl+O");
  row("MenuFile", "ItemSave", "&Save", "Ctrl+S");
  row("MenuFile", "ItemSaveAs", "Save &as...");
  row("MenuFile", "ItemSaveAll", "Save al&l", "Ctrl+Alt+S");
  row("MenuFile", "ItemClose", "C&lose");
  row("MenuFile", "ItemPrint", "&Print...");
  row("MenuFile", "ItemExit", "&Exit");
  row("MenuEdit", "ItemUndo", "&Undo", "Ctrl+Z");
  row("MenuEdit", "ItemRedo", "R&edo", "Ctrl+Alt+Z");
  row("MenuEdit", "ItemCut", "&Cut", "Ctrl+X");
  row("MenuEdit", "ItemCopy", "C&opy", "Ctrl+C");
  row("MenuEdit", "ItemPaste", "&Paste", "Ctrl+V");
  row("MenuEdit", "ItemSelectAll", "Select &all", "Ctrl+A");
  row("MenuEdit", "ItemFind", "&Find...", "Ctrl+F");
  row("MenuEdit", "ItemSearchAgain", "&Search again", "F3");
  row("MenuEdit", "ItemReplace", "&Replace...", "Ctrl+R");
  row("MenuKAPL", "ItemDirectMode", "D&irect Mode...");
  row("MenuKAPL", "ItemAssemble", "&Assemble...");
  row("MenuKAPL", "ItemDownload", "&Download...");
  row("MenuKAPL", "ItemMainFile", "&Main File: ");
  row("MenuKAPL", "ItemRun", "&Run");
  row("MenuKAPL", "ItemStop", "&Stop");
  row("MenuKAPL", "ItemContinue", "&Continue");
  row("MenuKAPL", "ItemDisassemble", "D&isassemble...");
  row("MenuDebug", "ItemDebuggerActive", "Debugger active");
  row("MenuDebug", "ItemDebugRun", "Run / Continue", "F9");
  row("MenuDebug", "ItemDebugPause", "Pause", "F2");
  row("MenuDebug", "ItemDebugStep", "Single step", "F7");
  row("MenuDebug", "ItemDebugAnimate", "Animate", "Ctrl+F9");
  row("MenuDebug", "ItemDebugReset", "Stop && Reset", "Ctrl+F2");
  row("MenuDebug", "ItemRemoveBreakpoints", "Remove all Breakpoints");
  row("MenuSetup", "ItemOptions", "Options...");
  row("MenuSetup", "ItemConfigureModule", "&Configure Module...");
  row("MenuSetup", "ItemSearchModule", "Search Module...");
  row("MenuSetup", "ItemInstallOS", "Install &OS...");
  row("MenuLoadSense", "ItemLoadSense", "Adjusting Tool...");
  row("MenuLoadSense", "ItemLoadSenseProfiler", "Profiler...");
  row("MenuSetup", "ItemLoadTrim", "loadSense2 && loadTrim...");
  row("MenuSetup", "ItemParamCalc", "&Parameter Calculation...");
  row("MenuSetup", "ItemBLDCConfig", "BLDC configuration tool...");
  row("MenuHelp", "ItemAbout", "&About...");
}

void TestFEditor::menusAndToolBar() {
  QFETCH(QString, menu);
  QFETCH(QString, item);
  QFETCH(QString, caption);
  QFETCH(QString, key);
  auto w = Make();
  auto *m = w->findChild<QMenu *>(menu);
  QVERIFY2(m, qPrintable(menu));
  QAction *a = w->Action(item);
  QVERIFY2(a, qPrintable(item));
  QVERIFY(m->actions().contains(a));
  QCOMPARE(a->text(), caption);
  QCOMPARE(a->shortcut(), QKeySequence(key));
  // Setup's loadSense entries sit in a submenu of Setup.
  if (menu == "MenuLoadSense") QCOMPARE(m->menuAction()->text(), QString("&loadSense"));
  QVERIFY(w->ToolBar->actions().size() >= 20);
}

// An enabled item or tool button always has a handler; one without is disabled.
void TestFEditor::everyCommandActsOrIsDisabled() {
  auto w = Make();
  w->ItemNewClick(); // several tabs: Close is enabled too
  for (QAction *a : w->Actions()) {
    const int handlers = TActionPeek::Connections(a);
    if (a->isEnabled()) QVERIFY2(handlers > 0, qPrintable(a->objectName()));
    if (!w->CommandAvailable(a)) QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
  }
  // The commands of not yet built subsystems stay disabled even when enabled by menu.
  QAction *install = w->Action("ItemInstallOS");
  if (!w->CommandAvailable(install)) {
    w->SetActionEnabled(install, true);
    QVERIFY(!install->isEnabled());
  }
}

void TestFEditor::installCommand() {
  auto w = Make();
  int calls = 0;
  QVERIFY(w->InstallCommand("LoadTrim", [&calls] { ++calls; }));
  QVERIFY(!w->InstallCommand("NoSuchCommand", [] {}));
  QVERIFY(w->ItemLoadTrim->isEnabled());
  QVERIFY(w->ToolLoadTrim->isEnabled());
  w->ItemLoadTrim->trigger();
  w->ToolLoadTrim->trigger();
  QCOMPARE(calls, 2);
  // Installing again replaces the handler.
  QVERIFY(w->InstallCommand("LoadTrim", [&calls] { calls += 10; }));
  w->ItemLoadTrim->trigger();
  QCOMPARE(calls, 12);
  // A handler's exception reaches the general error report.
  QVERIFY(w->InstallCommand("ParamCalc", [] { throw std::runtime_error("Division by zero"); }));
  Dialogs->ExpectError("Division by zero");
  w->ItemParamCalc->trigger();
}

void TestFEditor::openReusesUntouchedFirstTab_data() {
  QTest::addColumn<bool>("typeFirst");
  QTest::addColumn<bool>("drop");
  QTest::newRow("untouched, open") << false << false;
  QTest::newRow("untouched, drop") << false << true;
  QTest::newRow("typed, open") << true << false;
  QTest::newRow("typed, drop") << true << true;
}

void TestFEditor::openReusesUntouchedFirstTab() {
  QFETCH(bool, typeFirst);
  QFETCH(bool, drop);
  auto w = Make();
  if (typeFirst) {
    w->Editor(0)->insert("ROR 0, 100");
    QVERIFY(!w->VeryFirstText);
    QCOMPARE(PanelText(*w, 1), QString("Modified"));
  }
  w->KAPLAssembled = true;
  const QString path = File("prog.kpl", "SAP 4, 0, 100\r\nSTOP\r\n");
  if (drop) {
    QVERIFY(w->OpenFile(path, true));
  } else {
    Dialogs->ExpectOpen(path, "Open KAPL file");
    w->ItemOpen->trigger();
    QCOMPARE(Dialogs->Questions().last().filter, KAPLFileFilter);
    QCOMPARE(w->windowTitle(), Caption + " - " + path);
  }
  const int expectedTabs = typeFirst ? 2 : 1;
  QCOMPARE(w->TabCount(), expectedTabs);
  QCOMPARE(w->ActiveTab(), expectedTabs - 1);
  QCOMPARE(w->TabCaption(expectedTabs - 1), QString("prog.kpl"));
  QCOMPARE(w->FileList.back()->KAPLFileName, path);
  QCOMPARE(w->TabText(expectedTabs - 1), QString("SAP 4, 0, 100\r\nSTOP\r\n"));
  QVERIFY(w->FileList.back()->KAPLFileSaved);
  QVERIFY(!w->VeryFirstText);
  QVERIFY(!w->KAPLAssembled);
  QVERIFY(w->ItemSave->isEnabled());
  QCOMPARE(w->ItemClose->isEnabled(), typeFirst);
  QCOMPARE(PanelText(*w, 1), QString());
  if (typeFirst) QVERIFY(!w->FileList.front()->KAPLFileSaved);
}

void TestFEditor::openFailureChangesNothing() {
  auto w = Make();
  const QString missing = Dir->filePath("gone.kpl");
  Dialogs->ExpectOpen(missing).ExpectMessage(
      QRegularExpression("^Cannot open file \".*gone\\.kpl\"\\. .*(No such file|not exist)"), mkError, mbOK, mrOK);
  w->ItemOpen->trigger();
  QCOMPARE(w->TabCount(), 1);
  QVERIFY(w->VeryFirstText);
  QVERIFY(w->FileList.front()->KAPLFileName.isEmpty());
  // Cancelling the open dialog does nothing at all.
  Dialogs->ExpectOpen(QString());
  w->ItemOpen->trigger();
  QCOMPARE(w->TabCount(), 1);
}

void TestFEditor::newFileCounterAndTitles() {
  auto w = Make();
  w->KAPLAssembled = true;
  w->ItemNew->trigger();
  QCOMPARE(w->TabCount(), 2);
  QCOMPARE(w->TabCaption(1), QString("[New File 2]"));
  QCOMPARE(w->windowTitle(), Caption + " - [New File 2]");
  QCOMPARE(w->NewFileCounter, 3);
  QCOMPARE(w->ActiveTab(), 1);
  QVERIFY(!w->VeryFirstText);
  QVERIFY(!w->KAPLAssembled);
  QVERIFY(!w->ItemSave->isEnabled());
  QVERIFY(w->ItemClose->isEnabled());
  QVERIFY(w->PopupClose->isEnabled());
  // An opened file after New gets a tab of its own: the first tab is no longer reused.
  const QString path = File("x.kpl", "STOP\n");
  QVERIFY(w->OpenFile(path));
  QCOMPARE(w->TabCount(), 3);
  QCOMPARE(w->TabCaption(0), QString("[New File 1]"));
}

void TestFEditor::editMarksModified() {
  auto w = Make();
  const QString path = File("e.kpl", "STOP\n");
  QVERIFY(w->OpenFile(path));
  w->KAPLAssembled = w->KAPLDownloaded = true;
  w->Editor(0)->insert("// note\n");
  QVERIFY(!w->FileList.front()->KAPLFileSaved);
  QVERIFY(!w->KAPLAssembled && !w->KAPLDownloaded);
  QCOMPARE(PanelText(*w, 1), QString("Modified"));
  // Undo and Redo act on the active editor.
  w->ItemUndo->trigger();
  QCOMPARE(w->TabText(0), QString("STOP\n"));
  w->ItemRedo->trigger();
  QCOMPARE(w->TabText(0), QString("// note\nSTOP\n"));
  // Caret panel: column then line, both 1-based (updated as the editor repaints).
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  w->Editor(0)->setCursorPosition(1, 2);
  QTRY_COMPARE(PanelText(*w, 0), QString("3:2"));
}

void TestFEditor::closeTabAndMainFile_data() {
  QTest::addColumn<int>("mainFile");
  QTest::addColumn<int>("closeTab");
  QTest::addColumn<int>("mainAfter");
  QTest::addColumn<QString>("captionAfter");
  QTest::newRow("left of main") << 2 << 0 << 1 << "&Main File: c.kpl";
  QTest::newRow("the main file") << 1 << 1 << -1 << "&Main File: ";
  QTest::newRow("right of main") << 0 << 2 << 0 << "&Main File: a.kpl";
  QTest::newRow("no main file") << -1 << 1 << -1 << "&Main File: ";
}

void TestFEditor::closeTabAndMainFile() {
  QFETCH(int, mainFile);
  QFETCH(int, closeTab);
  QFETCH(int, mainAfter);
  QFETCH(QString, captionAfter);
  auto w = Make();
  for (const char *n : {"a.kpl", "b.kpl", "c.kpl"}) QVERIFY(w->OpenFile(File(n, "STOP\n")));
  QCOMPARE(w->TabCount(), 3);
  w->SetMainFile(mainFile);
  w->KAPLAssembled = true;
  w->ActivateTab(closeTab);
  w->ItemClose->trigger();
  QCOMPARE(w->TabCount(), 2);
  QCOMPARE(w->KAPLMainFile, mainAfter);
  QCOMPARE(w->ItemMainFile->text(), captionAfter);
  QCOMPARE(w->KAPLAssembled, mainAfter != -1);
  // The records follow their tabs.
  for (int i = 0; i < w->TabCount(); ++i)
    QCOMPARE(QFileInfo(w->FileList.at(size_t(i))->KAPLFileName).fileName(), w->TabCaption(i));
  // Down to one tab, Close is disabled.
  w->ItemClose->trigger();
  QCOMPARE(w->TabCount(), 1);
  QVERIFY(!w->ItemClose->isEnabled());
  QVERIFY(!w->PopupClose->isEnabled());
}

void TestFEditor::closeAsksForUnsavedFile_data() {
  QTest::addColumn<bool>("yes");
  QTest::newRow("Yes closes") << true;
  QTest::newRow("No keeps it") << false;
}

void TestFEditor::closeAsksForUnsavedFile() {
  QFETCH(bool, yes);
  auto w = Make();
  w->ItemNewClick();
  w->Editor(1)->insert("STOP");
  Dialogs->ExpectConfirm("The current file has been modified but not saved.\r"
                         "Do you really want to close it?", yes);
  w->ItemClose->trigger();
  QCOMPARE(w->TabCount(), yes ? 1 : 2);
}

void TestFEditor::tabChangeAndMainFile_data() {
  QTest::addColumn<int>("mainFile");
  QTest::addColumn<bool>("assembledAfter");
  QTest::newRow("main file set") << 0 << true;
  QTest::newRow("no main file") << -1 << false;
}

void TestFEditor::tabChangeAndMainFile() {
  QFETCH(int, mainFile);
  QFETCH(bool, assembledAfter);
  auto w = Make();
  const QString a = File("a.kpl", "STOP\n");
  QVERIFY(w->OpenFile(a));
  w->ItemNewClick();
  w->SetMainFile(mainFile);
  QCOMPARE(w->ItemMainFile->text(), mainFile == 0 ? QString("&Main File: a.kpl") : QString("&Main File: "));
  w->KAPLAssembled = w->KAPLDownloaded = true;
  w->PageControl->setCurrentIndex(0); // the user's tab change
  QCOMPARE(w->KAPLAssembled, assembledAfter);
  QCOMPARE(w->KAPLDownloaded, assembledAfter);
  QCOMPARE(w->windowTitle(), Caption + " - " + a);
  QVERIFY(w->ItemSave->isEnabled());
  w->PageControl->setCurrentIndex(1);
  QCOMPARE(w->windowTitle(), Caption + " - [New File 2]");
  QVERIFY(!w->ItemSave->isEnabled());
  // Choosing a main file always asks for a new assembly.
  w->KAPLAssembled = true;
  w->SetMainFile(1);
  QVERIFY(!w->KAPLAssembled);
}

void TestFEditor::saveAsAndSave() {
  auto w = Make();
  w->Editor(0)->setText("ROR 0, 500\nSTOP\n");
  w->SetMainFile(0);
  const QString path = Dir->filePath("saved.kpl");
  // Cancelled: nothing happens.
  Dialogs->ExpectSave(QString());
  w->ToolSave->trigger(); // Save is disabled, so the tool button runs Save as
  QVERIFY(!w->FileList.front()->KAPLFileSaved);
  QVERIFY(!QFile::exists(path));
  Dialogs->ExpectSave(path, "Save KAPL file");
  w->ItemSaveAs->trigger();
  QCOMPARE(Dialogs->Questions().last().defaultExt, QString("kpl"));
  QCOMPARE(ReadAll(path), QString("ROR 0, 500\nSTOP\n"));
  QCOMPARE(w->FileList.front()->KAPLFileName, path);
  QVERIFY(w->FileList.front()->KAPLFileSaved);
  QCOMPARE(w->TabCaption(0), QString("saved.kpl"));
  QCOMPARE(w->windowTitle(), Caption + " - " + path);
  QCOMPARE(w->ItemMainFile->text(), QString("&Main File: saved.kpl"));
  QVERIFY(w->ItemSave->isEnabled());
  QCOMPARE(PanelText(*w, 1), QString());
  // Save writes to the name; Save as presets the dialog with it.
  w->Editor(0)->insert("// v2\n");
  QCOMPARE(PanelText(*w, 1), QString("Modified"));
  w->ItemSave->trigger();
  QCOMPARE(ReadAll(path), QString("// v2\nROR 0, 500\nSTOP\n"));
  QVERIFY(w->FileList.front()->KAPLFileSaved);
  Dialogs->ExpectSave(QString());
  w->ItemSaveAs->trigger();
  QCOMPARE(Dialogs->Questions().last().initial, path);
  // No temporary file is left beside the saved one.
  QCOMPARE(QDir(Dir->path()).entryList(QDir::Files), QStringList{"saved.kpl"});
}

void TestFEditor::saveFailureKeepsState() {
  auto w = Make();
  // A name of 250 characters: the file exists, but no temporary file can be made beside
  // it, so the new contents cannot be written safely.
  const QString longName = QString(246, QLatin1Char('s')) + ".kpl";
  const QString path = File(longName, "OLD\n");
  QVERIFY(w->OpenFile(path));
  w->Editor(0)->setText("NEW\n");
  Dialogs->ExpectMessage(QRegularExpression("^Cannot (create|write) file \".*\\.kpl\"\\. (?!Unknown error)\\S"),
                         mkError, mbOK, mrOK);
  w->ItemSave->trigger();
  QCOMPARE(ReadAll(path), QString("OLD\n"));
  QVERIFY(!w->FileList.front()->KAPLFileSaved);
  QCOMPARE(PanelText(*w, 1), QString("Modified"));
  // Save as into a folder that does not exist: name and state stay as they were.
  const QString bad = Dir->filePath("no/such/folder/x.kpl");
  Dialogs->ExpectSave(bad).ExpectMessage(QRegularExpression("^Cannot create file \".*x\\.kpl\"\\. \\S"), mkError, mbOK, mrOK);
  w->ItemSaveAs->trigger();
  QCOMPARE(w->FileList.front()->KAPLFileName, path);
  QVERIFY(!w->FileList.front()->KAPLFileSaved);
  QCOMPARE(w->TabCaption(0), longName);
}

void TestFEditor::saveAllAsksForUnnamedOnly() {
  auto w = Make();
  w->Editor(0)->setText("STOP\n");             // tab 0: unnamed, modified
  const QString named = File("named.kpl", "OLD\n");
  QVERIFY(w->OpenFile(named));                  // tab 1: named
  w->Editor(1)->setText("NEW\n");
  w->ItemNewClick();                            // tab 2: unnamed, unmodified
  const QString first = Dir->filePath("first.kpl");
  Dialogs->ExpectSave(first, "Save KAPL file");
  w->ItemSaveAll->trigger();
  QCOMPARE(ReadAll(first), QString("STOP\n"));
  QCOMPARE(ReadAll(named), QString("NEW\n"));
  QVERIFY(w->FileList.at(0)->KAPLFileSaved && w->FileList.at(1)->KAPLFileSaved);
  QCOMPARE(w->TabCaption(0), QString("first.kpl"));
  QCOMPARE(w->ActiveTab(), 0); // the unnamed file was made the active tab
}

void TestFEditor::throwbackOpensDiskFile() {
  auto w = Make();
  w->Editor(0)->setText("#include inc.kpl\n");
  QByteArray inc;
  for (int i = 1; i <= 14; ++i) inc += "ROR 0, " + QByteArray::number(i) + "\n";
  const QString path = File("inc.kpl", inc);
  w->Throwback(-1, path, 11);
  QCOMPARE(w->TabCount(), 2);
  QCOMPARE(w->ActiveTab(), 1);
  QCOMPARE(w->TabCaption(1), QString("inc.kpl"));
  QCOMPARE(w->FileList.at(1)->HighlightedLine, 12);
  QCOMPARE(w->FileList.at(1)->HighlightColour, int(hcError));
  QCOMPARE(w->Editor(1)->HighlightShown(), 12);
  QCOMPARE(w->Editor(1)->CaretLine(), 12);
  QVERIFY(w->ItemClose->isEnabled());
  // A file that cannot be read is reported and nothing opens.
  Dialogs->ExpectMessage(QRegularExpression("^Cannot open file"), mkError, mbOK, mrOK);
  w->Throwback(-1, Dir->filePath("missing.kpl"), 0);
  QCOMPARE(w->TabCount(), 2);
  // Neither a tab nor a name: nothing.
  w->Throwback(-1, QString(), 3);
  QCOMPARE(w->TabCount(), 2);
}

void TestFEditor::throwbackToTabAndKeyRemovesHighlight() {
  auto w = Make();
  w->Editor(0)->setText("STOP\nSTOP\nBAD\n");
  w->ItemNewClick();
  w->KAPLAssembled = true;
  w->Throwback(0, QString(), 2);
  QCOMPARE(w->ActiveTab(), 0);
  QCOMPARE(w->FileList.front()->HighlightedLine, 3);
  QCOMPARE(w->Editor(0)->HighlightShown(), 3);
  // Activating the faulty tab is no tab change of the user's.
  QVERIFY(w->KAPLAssembled);
  // Modifier keys keep the highlight; any other key removes it.
  QTest::keyClick(w->Editor(0), Qt::Key_Shift);
  QCOMPARE(w->FileList.front()->HighlightedLine, 3);
  QTest::keyClick(w->Editor(0), Qt::Key_Down);
  QCOMPARE(w->FileList.front()->HighlightedLine, -1);
  QCOMPARE(w->Editor(0)->HighlightShown(), -1);
  // The debugger's current line uses the same mechanism with its own colour; a mouse
  // click removes it.
  w->HighlightLine(2, hcDebugger);
  QCOMPARE(w->FileList.front()->HighlightColour, int(hcDebugger));
  QTest::mouseClick(w->Editor(0)->viewport(), Qt::LeftButton);
  QCOMPARE(w->FileList.front()->HighlightedLine, -1);
}

void TestFEditor::exitQuestion_data() {
  QTest::addColumn<int>("answer");
  QTest::addColumn<QString>("saveAs"); // the name given in the save dialog; "" cancels it
  QTest::addColumn<bool>("closes");
  QTest::newRow("No closes without saving") << int(mrNo) << QString() << true;
  QTest::newRow("Yes saves both and closes") << int(mrYes) << QString("new.kpl") << true;
  QTest::newRow("Yes with the name cancelled stays") << int(mrYes) << QString() << false;
  QTest::newRow("Abort stays") << int(mrAbort) << QString() << false;
}

// Exit with two modified files, one of them never saved.
void TestFEditor::exitQuestion() {
  QFETCH(int, answer);
  QFETCH(QString, saveAs);
  QFETCH(bool, closes);
  const QString ini = Dir->filePath("KAPL.INI");
  const QString named = File("named.kpl", "STOP\n");
  auto w = Make();
  w->show();
  w->Settings().ComBaud = 57600;
  w->Editor(0)->setText("JA 0\n"); // the unnamed start-up tab
  QVERIFY(w->OpenFile(named));
  w->Editor(1)->insert("// changed\n");
  Dialogs->ExpectMessage("One or more files have been modified but not saved.\r"
                         "Do you want to save them before quitting?",
                         mkConfirmation, mbYes | mbNo | mbAbort, answer);
  if (answer == mrYes) Dialogs->ExpectSave(saveAs.isEmpty() ? QString() : Dir->filePath(saveAs));
  w->ItemExit->trigger();
  Dialogs->VerifyAllAnswered();
  QCOMPARE(w->isVisible(), !closes);
  QCOMPARE(QFile::exists(ini), closes);
  if (closes) {
    TGlobalSettings read;
    LoadGlobalSettings(read, ini, TLibraryProbes());
    QCOMPARE(read.ComBaud, 57600);
  }
  // Yes saves what it can: the named file even when the other one's name is cancelled.
  const bool savedBoth = answer == mrYes && !saveAs.isEmpty();
  QCOMPARE(ReadAll(named), answer == mrYes ? QString("// changed\nSTOP\n") : QString("STOP\n"));
  QCOMPARE(QFile::exists(Dir->filePath("new.kpl")), savedBoth);
  if (savedBoth) QCOMPARE(ReadAll(Dir->filePath("new.kpl")), QString("JA 0\n"));
  if (closes) return;
  // Nothing typed was lost; with every file saved there is no question.
  QCOMPARE(w->TabText(0), QString("JA 0\n"));
  QCOMPARE(w->FileList.at(1)->KAPLFileSaved, answer == mrYes);
  w->FileList.at(0)->KAPLFileSaved = w->FileList.at(1)->KAPLFileSaved = true;
  QVERIFY(w->close());
}

// The tab and the title carry a mark while the file has unsaved changes; undoing back
// to the text last saved removes it, and "Modified" with it.
void TestFEditor::modifiedMarkFollowsUndo() {
  auto w = Make();
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  const QString path = File("m.kpl", "STOP\n");
  QVERIFY(w->OpenFile(path));
  TKAPLEditor *ed = w->Editor(0);
  QTabWidget *tabs = w->PageControl;
  const auto marked = [&] {
    return tabs->tabText(0) == "m.kpl *" && w->windowTitle() == Caption + " - " + path + " *" &&
           PanelText(*w, 1) == "Modified" && !w->FileList.front()->KAPLFileSaved;
  };
  const auto clean = [&] {
    return tabs->tabText(0) == "m.kpl" && w->windowTitle() == Caption + " - " + path &&
           PanelText(*w, 1).isEmpty() && w->FileList.front()->KAPLFileSaved;
  };
  QVERIFY(clean());
  ed->setFocus();
  QTest::keyClicks(ed, "X");
  QVERIFY(marked());
  QTest::keyClick(ed, Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(w->TabText(0), QString("STOP\n"));
  QVERIFY(clean());
  // After a save, the saved text is the one undo returns to.
  QTest::keyClicks(ed, "AB");
  QVERIFY(marked());
  QTest::keyClick(ed, Qt::Key_S, Qt::ControlModifier);
  QVERIFY(clean());
  QTest::keyClick(ed, Qt::Key_Z, Qt::ControlModifier);
  QVERIFY(marked());
  QTest::keyClick(ed, Qt::Key_Y, Qt::ControlModifier); // redo back to the saved text
  QVERIFY(clean());
}

// Resting the mouse on a tool button leaves every status panel in place (the debugger's
// A, X and W among them).
void TestFEditor::panelsStayUnderStatusTips() {
  auto w = Make();
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  w->SetStatusPanel(4, "A:1");
  w->SetStatusPanel(5, "X:0");
  QWidget *button = w->ToolBar->widgetForAction(w->ToolOpen);
  QVERIFY(button);
  QTest::mouseMove(button);
  QTest::qWait(50);
  QVERIFY(w->statusBar()->currentMessage().isEmpty());
  for (int i = 0; i < TFEditor::StatusPanelCount; ++i) QVERIFY(w->StatusPanels[i]->isVisible());
  QCOMPARE(w->StatusPanel(4), QString("A:1"));
  QVERIFY(w->ToolOpen->toolTip().contains("Open a KAPL file"));
}

void TestFEditor::tabKeyInsertsTab() {
  auto w = Make();
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  w->Editor(0)->setFocus();
  QTest::keyClicks(w->Editor(0), "SAP");
  QTest::keyClick(w->Editor(0), Qt::Key_Tab);
  QTest::keyClicks(w->Editor(0), "4");
  QCOMPARE(w->TabText(0), QString("SAP\t4"));
}

void TestFEditor::colouring_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("word");
  QTest::addColumn<int>("style");
  QTest::newRow("mnemonic") << "  MVP ABS, 0, 100" << "MVP" << int(TKAPLLexer::stKeyword);
  QTest::newRow("lower-case mnemonic") << "mvp abs, 0, 100" << "mvp" << int(TKAPLLexer::stKeyword);
  QTest::newRow("fixed keyword") << "MVP ABS, 0, 100" << "ABS" << int(TKAPLLexer::stKeyword);
  QTest::newRow("wait event") << "WAIT TICKS, 0, 5" << "TICKS" << int(TKAPLLexer::stKeyword);
  QTest::newRow("condition") << "JC ZE, Loop" << "ZE" << int(TKAPLLexer::stKeyword);
  QTest::newRow("calcx") << "CALCX SWAP" << "SWAP" << int(TKAPLLexer::stKeyword);
  QTest::newRow("label is plain") << "Loop: JA Loop" << "Loop" << int(TKAPLLexer::stDefault);
  QTest::newRow("part of a word") << "MVPX 1" << "MVPX" << int(TKAPLLexer::stDefault);
  QTest::newRow("line comment") << "STOP // MVP here" << "MVP" << int(TKAPLLexer::stComment);
  QTest::newRow("block comment") << "/* ROR\n   ROL */ STOP" << "ROL" << int(TKAPLLexer::stComment);
  QTest::newRow("after block comment") << "/* ROR */ STOP" << "STOP" << int(TKAPLLexer::stKeyword);
  QTest::newRow("directive") << "#include motion.kpl" << "motion" << int(TKAPLLexer::stDirective);
  QTest::newRow("comment after directive") << "#include a.kpl // MVP" << "MVP" << int(TKAPLLexer::stComment);
}

void TestFEditor::colouring() {
  QFETCH(QString, text);
  QFETCH(QString, word);
  QFETCH(int, style);
  TKAPLEditor ed;
  ed.setText(text);
  ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0, -1);
  const int pos = int(text.toUtf8().indexOf(word.toUtf8()));
  QVERIFY(pos >= 0);
  for (int k = 0; k < word.size(); ++k)
    QCOMPARE(int(ed.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, pos + k)), style);
  // The styles: comments italic navy, directives maroon, keywords bold.
  TKAPLLexer *lx = ed.Lexer();
  QVERIFY(lx->font(TKAPLLexer::stComment).italic());
  QCOMPARE(lx->color(TKAPLLexer::stComment), QColor(0, 0, 128));
  QCOMPARE(lx->color(TKAPLLexer::stDirective), QColor(128, 0, 0));
  QVERIFY(lx->font(TKAPLLexer::stKeyword).bold());
  QVERIFY(!lx->font(TKAPLLexer::stDefault).bold());
}

// Generated text (the disassembler) goes into the untouched start-up tab once, then
// into new tabs; it counts as an edit.
void TestFEditor::disassemblyTarget() {
  auto w = Make();
  int tab = w->TabForNewText();
  QCOMPARE(tab, 0);
  QVERIFY(!w->VeryFirstText);
  w->KAPLAssembled = true;
  w->SetTabText(tab, "          STOP \n");
  QVERIFY(!w->KAPLAssembled);
  QVERIFY(!w->FileList.front()->KAPLFileSaved);
  tab = w->TabForNewText();
  QCOMPARE(tab, 1);
  QCOMPARE(w->TabCount(), 2);
  QCOMPARE(w->TabLines(0), QStringList{"          STOP "});
}

QTEST_MAIN(TestFEditor)
#include "test_feditor.moc"
