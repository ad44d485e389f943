// The main window: start-up, menus, tabs and the main file, the File commands with
// their failures, the line highlight and Throwback, and the KAPL colouring.

#include <QtTest>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>

#include <memory>

#include "core/globalsettings.h"
#include "editor/feditor.h"
#include "editor/kapleditor.h"
#include "editor/kapllexer.h"
#include "scripteddialogs.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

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
  void debuggerLineStaysUnderClicksAndKeys();
  void zoomKeys_data();
  void zoomKeys();
  void ctrlSOnUnnamedFileRunsSaveAs();
  void shortcutsAreUnique();
  void commandKeys_data();
  void commandKeys();
  void redoKeys_data();
  void redoKeys();
  void exitKey();
  void recentFilesMenu();
  void windowRemembersAcrossRuns();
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
  row("MenuFile", "ItemExit", "&Exit", "Ctrl+Q");
  row("MenuEdit", "ItemUndo", "&Undo", "Ctrl+Z");
  row("MenuEdit", "ItemRedo", "R&edo", "Ctrl+Alt+Z");
  row("MenuEdit", "ItemCut", "&Cut", "Ctrl+X");
  row("MenuEdit", "ItemCopy", "C&opy", "Ctrl+C");
  row("MenuEdit", "ItemPaste", "&Paste", "Ctrl+V");
  row("MenuEdit", "ItemSelectAll", "Select &all", "Ctrl+A");
  row("MenuEdit", "ItemFind", "&Find...", "Ctrl+F");
  row("MenuEdit", "ItemSearchAgain", "&Search again", "F3");
  row("MenuEdit", "ItemReplace", "&Replace...", "Ctrl+R");
  row("MenuKAPL", "ItemDirectMode", "D&irect Mode...", "Ctrl+M");
  row("MenuKAPL", "ItemAssemble", "&Assemble...", "Ctrl+B");
  row("MenuKAPL", "ItemDownload", "&Download...", "Ctrl+Shift+D");
  row("MenuKAPL", "ItemMainFile", "&Main File: ");
  row("MenuKAPL", "ItemRun", "&Run", "F5");
  row("MenuKAPL", "ItemStop", "&Stop", "Shift+F5");
  row("MenuKAPL", "ItemStopMotors", "Stop all &motors", "Ctrl+F5");
  row("MenuKAPL", "ItemContinue", "&Continue");
  row("MenuKAPL", "ItemDisassemble", "D&isassemble...");
  row("MenuDebug", "ItemDebuggerActive", "Debugger active");
  row("MenuDebug", "ItemDebugRun", "Run / Continue", "F9");
  row("MenuDebug", "ItemDebugPause", "Pause", "F2");
  row("MenuDebug", "ItemDebugStep", "Single step", "F7");
  row("MenuDebug", "ItemDebugStepOver", "Step over", "F8");
  row("MenuDebug", "ItemDebugStepOut", "Step out", "Shift+F8");
  row("MenuDebug", "ItemDebugRunToCursor", "Run to cursor", "F4");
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
  row("MenuHelp", "ItemContextHelp", "&Help at the caret", "F1");
  row("MenuHelp", "ItemKaplReference", "KAPL &reference");
  row("MenuEdit", "ItemComplete", "Complete &word", "Ctrl+Space");
  row("MenuEdit", "ItemGoToDefinition", "Go to &definition", "F12");
  row("MenuEdit", "ItemFindReferences", "Find re&ferences", "Shift+F12");
  row("MenuView", "ItemOutline", "&Outline");
  row("MenuView", "ItemReferences", "&References");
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
  // A mouse click removes it too.
  w->Throwback(0, QString(), 1);
  QCOMPARE(w->FileList.front()->HighlightedLine, 2);
  QTest::mouseClick(w->Editor(0)->viewport(), Qt::LeftButton);
  QCOMPARE(w->FileList.front()->HighlightedLine, -1);
}

// The debugger's current line stays highlighted whatever the user does in the editor
// (clicks, caret keys, selecting, the debugger's keys) until the debugger clears it.
void TestFEditor::debuggerLineStaysUnderClicksAndKeys() {
  auto w = Make();
  w->show();
  QVERIFY(QTest::qWaitForWindowActive(w.get()));
  TKAPLEditor *ed = w->Editor(0);
  ed->setText("STOP\nSTOP\nSTOP\nSTOP\nSTOP\n");
  w->SetEditorsReadOnly(true); // as while the debugger is on
  ed->setFocus();
  w->HighlightLine(3, hcDebugger);
  const auto shown = [&] {
    return w->FileList.front()->HighlightedLine == 3 && ed->HighlightShown() == 3 &&
           ed->markersAtLine(2) & (1 << TKAPLEditor::mkHighlight);
  };
  QVERIFY(shown());
  const QPoint line1(ed->viewport()->width() / 2, ed->textHeight(0) / 2);
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, line1);
  QVERIFY(shown());
  QTest::mouseDClick(ed->viewport(), Qt::LeftButton, {}, line1); // selects a word
  QVERIFY(shown());
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_PageDown, Qt::Key_F2, Qt::Key_Escape})
    QTest::keyClick(ed, key);
  QTest::keyClick(ed, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(ed, Qt::Key_A, Qt::ControlModifier);
  QVERIFY(ed->hasSelectedText());
  QVERIFY(shown());
  // The debugger moves on or clears the line.
  w->ClearHighlight();
  QCOMPARE(w->FileList.front()->HighlightedLine, -1);
  QCOMPARE(ed->HighlightShown(), -1);
  QVERIFY(!(ed->markersAtLine(2) & (1 << TKAPLEditor::mkHighlight)));
  w->SetEditorsReadOnly(false);
}

// Ctrl with "+" (with or without Shift, on the keypad too) or "=" zooms in, Ctrl with
// "-" zooms out, Ctrl+0 returns to 100 %; the text stays as it is.
void TestFEditor::zoomKeys_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("zoom"); // expected after two presses from +1
  const int ctrl = Qt::ControlModifier;
  QTest::newRow("Ctrl+=") << int(Qt::Key_Equal) << ctrl << 3;
  QTest::newRow("Ctrl++") << int(Qt::Key_Plus) << ctrl << 3;
  QTest::newRow("Ctrl+Shift+= (plus on a US keyboard)") << int(Qt::Key_Plus) << int(ctrl | Qt::ShiftModifier) << 3;
  QTest::newRow("Ctrl+keypad plus") << int(Qt::Key_Plus) << int(ctrl | Qt::KeypadModifier) << 3;
  QTest::newRow("Ctrl+-") << int(Qt::Key_Minus) << ctrl << -1;
  QTest::newRow("Ctrl+keypad minus") << int(Qt::Key_Minus) << int(ctrl | Qt::KeypadModifier) << -1;
  QTest::newRow("Ctrl+0") << int(Qt::Key_0) << ctrl << 0;
}

void TestFEditor::zoomKeys() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(int, zoom);
  auto w = Make();
  w->show();
  QVERIFY(QTest::qWaitForWindowActive(w.get()));
  const QString path = File("z.kpl", "STOP\n");
  QVERIFY(w->OpenFile(path));
  TKAPLEditor *ed = w->Editor(0);
  ed->setFocus();
  ed->zoomTo(1);
  const int numbersWidth = ed->marginWidth(2);
  QTest::keyClick(ed, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QTest::keyClick(ed, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(ed->Zoom(), zoom);
  QCOMPARE(w->TabText(0), QString("STOP\n"));
  QVERIFY(w->FileList.front()->KAPLFileSaved);
  // The line numbers keep their room as the font grows or shrinks.
  if (zoom > 1) QVERIFY(ed->marginWidth(2) > numbersWidth);
  if (zoom < 1) QVERIFY(ed->marginWidth(2) < numbersWidth);
}

// Ctrl+S on a file without a name runs Save as (the tool button does the same); the
// menu item stays disabled until the file has a name.  On a named file it saves.
void TestFEditor::ctrlSOnUnnamedFileRunsSaveAs() {
  auto w = Make();
  w->show();
  QVERIFY(QTest::qWaitForWindowActive(w.get()));
  TKAPLEditor *ed = w->Editor(0);
  ed->setFocus();
  QTest::keyClicks(ed, "STOP");
  QVERIFY(!w->ItemSave->isEnabled());
  // Cancelled: nothing happens, the menu item stays as it was.
  Dialogs->ExpectSave(QString(), "Save KAPL file");
  QTest::keyClick(ed, Qt::Key_S, Qt::ControlModifier);
  QVERIFY(Dialogs->AllAnswered());
  QVERIFY(!w->ItemSave->isEnabled());
  QVERIFY(!w->FileList.front()->KAPLFileSaved);
  const QString path = Dir->filePath("named.kpl");
  Dialogs->ExpectSave(path, "Save KAPL file");
  QTest::keyClick(ed, Qt::Key_S, Qt::ControlModifier);
  QVERIFY(Dialogs->AllAnswered());
  QCOMPARE(ReadAll(path), QString("STOP"));
  QVERIFY(w->FileList.front()->KAPLFileSaved);
  QVERIFY(w->ItemSave->isEnabled());
  // Named now: Ctrl+S writes without a dialog.
  QTest::keyClicks(ed, "X");
  QTest::keyClick(ed, Qt::Key_S, Qt::ControlModifier);
  QCOMPARE(ReadAll(path), QString("STOPX"));
  QCOMPARE(Dialogs->Questions().size(), 2);
}

// No two menu commands share a key, none takes a zoom key, and none of the keys that
// the editor binds to an operation of its own is given to another command (the editor
// would take it while it has the focus).
void TestFEditor::shortcutsAreUnique() {
  auto w = Make();
  TKAPLEditor *ed = w->Editor(0);
  // The editor's own operations that the Edit menu offers under the same key.
  const QMap<QString, QStringList> sameOperation{{"ItemUndo", {"Ctrl+Z"}}, {"ItemRedo", {"Ctrl+Y"}},
                                                 {"ItemCut", {"Ctrl+X"}},  {"ItemCopy", {"Ctrl+C"}},
                                                 {"ItemPaste", {"Ctrl+V"}}, {"ItemSelectAll", {"Ctrl+A"}}};
  QSet<QString> editorKeys;
  for (QsciCommand *c : ed->standardCommands()->commands())
    for (int k : {c->key(), c->alternateKey()})
      if (k) editorKeys.insert(QKeySequence(k).toString());
  QMap<QString, QString> owner;
  int keys = 0;
  for (QAction *a : w->Actions()) {
    for (const QKeySequence &k : a->shortcuts()) {
      const QString text = k.toString();
      QVERIFY2(!owner.contains(text), qPrintable(text + " belongs to " + owner.value(text) + " and " + a->objectName()));
      owner.insert(text, a->objectName());
      ++keys;
      QKeyEvent zoom(QEvent::KeyPress, k[0].key(), k[0].keyboardModifiers());
      QVERIFY2(TKAPLEditor::ZoomKey(&zoom) == 0, qPrintable(text + " is a zoom key"));
      if (editorKeys.contains(text))
        QVERIFY2(sameOperation.value(a->objectName()).contains(text),
                 qPrintable(text + " of " + a->objectName() + " is bound in the editor"));
    }
  }
  QVERIFY(keys >= 27);
  for (const char *name : {"ItemAssemble", "ItemDownload", "ItemRun", "ItemStop", "ItemStopMotors", "ItemDirectMode", "ItemExit"})
    QVERIFY2(!w->Action(name)->shortcut().isEmpty(), name);
  // The tool buttons name the key of their command.
  QCOMPARE(w->ToolAssemble->toolTip().section('\n', 0, 0), QString("Assemble (Ctrl+B)"));
}

// The commands' keys reach them from the editor with the focus, and type nothing.
void TestFEditor::commandKeys_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("item");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("Assemble") << "Assemble" << "ItemAssemble" << int(Qt::Key_B) << int(Qt::ControlModifier);
  QTest::newRow("Download") << "Download" << "ItemDownload" << int(Qt::Key_D) << int(Qt::ControlModifier | Qt::ShiftModifier);
  QTest::newRow("Run") << "Run" << "ItemRun" << int(Qt::Key_F5) << 0;
  QTest::newRow("Stop") << "Stop" << "ItemStop" << int(Qt::Key_F5) << int(Qt::ShiftModifier);
  QTest::newRow("Stop all motors") << "StopMotors" << "ItemStopMotors" << int(Qt::Key_F5) << int(Qt::ControlModifier);
  QTest::newRow("Direct Mode") << "DirectMode" << "ItemDirectMode" << int(Qt::Key_M) << int(Qt::ControlModifier);
}

void TestFEditor::commandKeys() {
  QFETCH(QString, command);
  QFETCH(QString, item);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  auto w = Make();
  w->show();
  QVERIFY(QTest::qWaitForWindowActive(w.get()));
  int runs = 0;
  QVERIFY(w->InstallCommand(command, [&runs] { ++runs; }));
  QVERIFY(!w->Action(item)->shortcut().isEmpty());
  TKAPLEditor *ed = w->Editor(0);
  ed->setFocus();
  QTest::keyClick(ed, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(runs, 1);
  QCOMPARE(w->TabText(0), QString());
}

// Redo answers Ctrl+Alt+Z, Ctrl+Y and Ctrl+Shift+Z, with the focus in the editor and
// elsewhere in the window.
void TestFEditor::redoKeys_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<bool>("focusInEditor");
  for (bool inEditor : {true, false}) {
    const char *where = inEditor ? " in the editor" : " on the tab bar";
    QTest::addRow("Ctrl+Alt+Z%s", where) << int(Qt::Key_Z) << int(Qt::ControlModifier | Qt::AltModifier) << inEditor;
    QTest::addRow("Ctrl+Y%s", where) << int(Qt::Key_Y) << int(Qt::ControlModifier) << inEditor;
    QTest::addRow("Ctrl+Shift+Z%s", where) << int(Qt::Key_Z) << int(Qt::ControlModifier | Qt::ShiftModifier) << inEditor;
  }
}

void TestFEditor::redoKeys() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(bool, focusInEditor);
  auto w = Make();
  w->show();
  QVERIFY(QTest::qWaitForWindowActive(w.get()));
  TKAPLEditor *ed = w->Editor(0);
  ed->setFocus();
  QTest::keyClicks(ed, "STOP");
  QTest::keyClick(ed, Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(w->TabText(0), QString());
  QWidget *target = ed;
  if (!focusInEditor) {
    target = w->PageControl->tabBar();
    target->setFocusPolicy(Qt::StrongFocus);
    target->setFocus();
  }
  QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(w->TabText(0), QString("STOP"));
}

// Ctrl+Q closes the window as Exit does (asking about unsaved files first).
void TestFEditor::exitKey() {
  auto w = Make();
  w->show();
  QVERIFY(QTest::qWaitForWindowActive(w.get()));
  QTest::keyClicks(w->Editor(0), "STOP");
  Dialogs->ExpectMessage(QRegularExpression("^One or more files have been modified"), mkConfirmation,
                         mbYes | mbNo | mbAbort, mrAbort);
  QTest::keyClick(w->Editor(0), Qt::Key_Q, Qt::ControlModifier);
  QVERIFY(w->isVisible());
  Dialogs->ExpectMessage(QRegularExpression("^One or more files have been modified"), mkConfirmation,
                         mbYes | mbNo | mbAbort, mrNo);
  QTest::keyClick(w->Editor(0), Qt::Key_Q, Qt::ControlModifier);
  QVERIFY(!w->isVisible());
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

namespace {
// Clicks the entry of a file in File / Recent files as the user does: the submenu
// opens (and is built afresh), the entry is clicked.
void ClickRecentEntry(TFEditor &w, const QString &fileName) {
  QMenu *menu = w.MenuRecentFiles;
  menu->popup(w.mapToGlobal(QPoint(20, 20)));
  QVERIFY(QTest::qWaitForWindowExposed(menu));
  QAction *entry = nullptr;
  for (QAction *a : menu->actions())
    if (a->data().toString() == fileName) entry = a;
  QVERIFY2(entry, qPrintable(fileName));
  const QRect r = menu->actionGeometry(entry);
  QTest::mouseMove(menu, r.center());
  QTest::mouseClick(menu, Qt::LeftButton, {}, r.center());
  QTRY_VERIFY(!menu->isVisible());
}

QStringList EntryTexts(const QMenu *menu) {
  QStringList texts;
  for (const QAction *a : menu->actions()) texts << a->text();
  return texts;
}
} // namespace

// File / Recent files: newest first, numbered; a file opened again moves up; files
// that are gone leave the list when the menu opens; an entry opens its file (or shows
// its tab when it is open); the debugger holds the submenu.
void TestFEditor::recentFilesMenu() {
  auto w = Make();
  w->show();
  QVERIFY(QTest::qWaitForWindowActive(w.get()));
  QVERIFY(!w->MenuRecentFiles->menuAction()->isEnabled());
  const QString a = File("a.kpl", "STOP\n"), b = File("b.kpl", "JA 0\n"), c = File("c&d.kpl", "RSUB\n");
  QVERIFY(w->OpenFile(a));
  QVERIFY(w->OpenFile(b));
  Dialogs->ExpectOpen(c, "Open KAPL file");
  w->ItemOpen->trigger();
  emit w->MenuRecentFiles->aboutToShow();
  QCOMPARE(EntryTexts(w->MenuRecentFiles), (QStringList{"&1 " + Dir->filePath("c&&d.kpl"), "&2 " + b, "&3 " + a}));
  QVERIFY(w->MenuRecentFiles->menuAction()->isEnabled());
  // A file saved under a new name joins the list.
  w->ItemNewClick();
  QTest::keyClicks(w->ActiveEditor(), "STOP");
  Dialogs->ExpectSave(Dir->filePath("new.kpl"));
  w->ItemSaveAsClick();
  QCOMPARE(w->Memory().RecentFiles.first(), Dir->filePath("new.kpl"));
  // b is gone: it leaves the list when the menu opens.
  QVERIFY(QFile::remove(b));
  emit w->MenuRecentFiles->aboutToShow();
  QCOMPARE(w->MenuRecentFiles->actions().size(), 3);
  QVERIFY(!w->Memory().RecentFiles.contains(b));
  // a is open in tab 0: its entry shows that tab and moves it up.
  ClickRecentEntry(*w, a);
  QCOMPARE(w->ActiveTab(), 0);
  QCOMPARE(w->TabCount(), 4);
  QCOMPARE(w->Memory().RecentFiles.first(), a);
  // A file closed meanwhile opens in a tab again.
  w->ActivateTab(2);
  w->ItemCloseClick(); // c&d.kpl
  QCOMPARE(w->TabCount(), 3);
  ClickRecentEntry(*w, c);
  QCOMPARE(w->TabCount(), 4);
  QCOMPARE(w->FileList.back()->KAPLFileName, c);
  QCOMPARE(w->TabText(3), QString("RSUB\n"));
  // An entry whose file went away while the menu was open: reported, and it leaves.
  const QString gone = Dir->filePath("new.kpl");
  QVERIFY(w->Memory().RecentFiles.contains(gone));
  w->ActivateTab(2);
  w->ItemCloseClick(); // new.kpl
  w->MenuRecentFiles->popup(w->mapToGlobal(QPoint(20, 20)));
  QVERIFY(QFile::remove(gone));
  w->MenuRecentFiles->hide();
  Dialogs->ExpectMessage(QRegularExpression("^Cannot open file"), mkError, mbOK, mrOK);
  w->OpenRecentFile(gone);
  QVERIFY(!w->Memory().RecentFiles.contains(gone));
  QCOMPARE(w->TabCount(), 3);
  // The debugger holds the File menu, the submenu with it.
  w->SetDebuggerMode(true);
  QVERIFY(!w->MenuRecentFiles->menuAction()->isEnabled());
  w->SetDebuggerMode(false);
  QVERIFY(w->MenuRecentFiles->menuAction()->isEnabled());
}

// The next run finds the window's size, the recent files and the folder of the last
// file dialog again; what KAPL.INI held is kept line for line and in its order.
void TestFEditor::windowRemembersAcrossRuns() {
  const QString ini = Dir->filePath("KAPL.INI");
  const QByteArray handWritten = "[Interface]\nBaud=19200\nType=0\n; mine\n[Device]\nAddress=4\n";
  WriteAll(ini, handWritten);
  QVERIFY(QDir(Dir->path()).mkdir("src"));
  const QString file = File("src/m.kpl", "STOP\n");
  {
    auto w = Make();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->resize(720, 510);
    Dialogs->ExpectOpen(file, "Open KAPL file");
    w->ItemOpen->trigger();
    QVERIFY(w->close());
  }
  const QByteArray written = [&] {
    QFile f(ini);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  // The settings are written into their own lines (in their order); nothing of the
  // hand-written lines moves.
  QStringList handLines = QString::fromUtf8(handWritten).split('\n', Qt::SkipEmptyParts);
  QStringList lines = QString::fromUtf8(written).split('\n');
  qsizetype at = 0;
  for (const QString &l : handLines) {
    const qsizetype found = lines.indexOf(l, at);
    QVERIFY2(found >= at, qPrintable(l));
    at = found + 1;
  }
  QVERIFY(written.indexOf("[Window]") > written.indexOf("[Device]"));
  auto w = Make();
  QCOMPARE(w->size(), QSize(720, 510));
  QCOMPARE(w->Memory().RecentFiles, QStringList{file});
  QCOMPARE(w->MenuRecentFiles->actions().size(), 1);
  QCOMPARE(w->Settings().ComBaud, 19200);
  // The open dialog starts where the last file was chosen.
  Dialogs->ExpectOpen(QString(), "Open KAPL file");
  w->ItemOpen->trigger();
  QCOMPARE(Dialogs->Questions().last().initial, Dir->filePath("src"));
  QCOMPARE(Dialogs->Questions().last().folderKind, fkSource);
}

QTEST_MAIN(TestFEditor)
#include "test_feditor.moc"
