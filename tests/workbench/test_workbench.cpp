// The workbench as kapl-ide puts it together: the file named on the command line and
// the batch run that follows it (assemble, then close), through the real commands.

#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "firmware/ui/formflash.h"
#include "editor/kapleditor.h"
#include "editor/languagehelp.h"
#include "workbench/workbench.h"
#include "lang/ui/formassembler.h"
#include "lang/ui/formdisassembler.h"
#include "directmode/ui/formdirectmode.h"
#include "modconf/ui/formmodconf.h"
#include "program/ui/formdownload.h"
#include "program/ui/programui.h"
#include "program/ui/watchdock.h"
#include "directmode/ui/formsearchmodule.h"
#include "tuning/ui/formparamcalc.h"
#include "scripteddialogs.h"
#include "tuning/toolmodule.h"
#include "tuning/ui/formloadsense.h"
#include "tuning/ui/formloadtrim.h"
#include "tuning/ui/formstallprofiler.h"

#include <QComboBox>
#include <QDockWidget>
#include <QMenu>
#include <QPointer>
#include <QSpinBox>
#include <QTreeWidget>

#include "comm/canlayer.h"
#include "sim/virtualtransport.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

class TestWorkbench : public QObject {
  Q_OBJECT
private slots:
  void batchRun_data();
  void batchRun();
  void batchDownloadToVirtualModule();
  void batchEndsWhenTheFileCannotBeRead();
  void debuggerHoldsTheMenus();
  void commandsOfTheWorkbench();
  void closedTabKeepsTheDebuggerLines();
  void copyToEditorAppendsOneUndoableLine();
  void debuggerOpeningAnIncludeOffersClose();
  void tuningCommands();
  void configureModuleOnVirtualModule();
  void languageHelpNamesTheIdentifiedModule();
  void driveTuningOnTheEmbeddedModule_data();
  void driveTuningOnTheEmbeddedModule();
  void installOsOnTheVirtualModule();
  void settingsFileReadOnceAtStart_data();
  void settingsFileReadOnceAtStart();
  void debuggerLineStaysWhileTheUserWorks();
  void watchDockOnTheVirtualModule();
  void searchModuleTakesTheAddressOver();
  void directModeRemembersItsCommand();
};

namespace {
// Exposes the number of connections of an action's triggered signal, through a
// pointer to the protected member (no cast of the action to a class it is not).
struct TActionPeek : QAction {
  static int Connections(const QAction *a) {
    int (QObject::*receivers)(const char *) const = &TActionPeek::receivers;
    return (a->*receivers)(SIGNAL(triggered(bool)));
  }
};
} // namespace

void TestWorkbench::batchRun_data() {
  QTest::addColumn<QByteArray>("source");
  QTest::addColumn<QStringList>("switches");
  QTest::addColumn<bool>("assembled");
  QTest::addColumn<bool>("closed");
  QTest::addColumn<bool>("binaryWritten");
  QTest::newRow("no switches") << QByteArray("ROR 0, 1\n") << QStringList{} << false << false << false;
  QTest::newRow("--download without --assemble")
      << QByteArray("ROR 0, 1\n") << QStringList{"--download", "--close"} << false << false << false;
  QTest::newRow("--assemble --close") << QByteArray("ROR 0, 1\n") << QStringList{"--close", "--assemble"}
                                      << true << true << false;
  QTest::newRow("--assemble --binaryfile --close")
      << QByteArray("ROR 0, 1\n") << QStringList{"--assemble", "--binaryfile", "--close"} << true << true << true;
  QTest::newRow("switch in capitals") << QByteArray("ROR 0, 1\n") << QStringList{"--ASSEMBLE", "--close"}
                                      << false << false << false;
  QTest::newRow("error keeps everything open")
      << QByteArray("ROR 0, 1\nROR\n") << QStringList{"--assemble", "--binaryfile", "--close"} << false << false
      << false;
}

void TestWorkbench::batchRun() {
  QFETCH(QByteArray, source);
  QFETCH(QStringList, switches);
  QFETCH(bool, assembled);
  QFETCH(bool, closed);
  QFETCH(bool, binaryWritten);
  QTemporaryDir dir;
  const QString src = dir.filePath("batch.kpl");
  {
    QFile f(src);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(source);
  }
  const QString ini = dir.filePath("KAPL.INI");
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{src} + switches, &dialogs, &dialogs, ini);
  TFEditor &w = wb.MainWindow();
  w.show();
  // An assembler window left open with its error is closed by OK, as the user would.
  QString shown;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto *form = qobject_cast<TFormAssembler *>(QApplication::activeModalWidget());
    if (!form || !form->Finished()) return;
    shown = form->StaticMessage->text();
    form->BtnOK->click();
  });
  closer.start(5);
  QCoreApplication::processEvents(); // message 1025: open, then the batch run
  QCOMPARE(w.TabCaption(0), QString("batch.kpl"));
  QCOMPARE(w.KAPLAssembled, assembled);
  QCOMPARE(!w.isVisible(), closed);
  QCOMPARE(QFile::exists(ini), closed); // KAPL.INI is written on closing
  QCOMPARE(QFile::exists(dir.filePath("batch.bin")), binaryWritten);
  if (source.contains("ROR\n") && switches.contains("--assemble")) {
    QCOMPARE(shown, QString(" Missing parameter in line 2."));
    QVERIFY(!w.Settings().AutoCloseIDE);
  }
  // AutoCloseAsm lasts only for the batch run.
  QVERIFY(!w.Settings().AutoCloseAsm);
  dialogs.VerifyAllAnswered();
}

// A file named on the command line that cannot be read is reported, and nothing of the
// batch runs: no assembly of the empty tab, no closing.
void TestWorkbench::batchEndsWhenTheFileCannotBeRead() {
  QTemporaryDir dir;
  // A regular file that exists (so the window opens it) but cannot be read, for any
  // user: the process's own memory file fails to read at offset 0.
  const QString missing = QStringLiteral("/proc/self/mem");
  if (!QFileInfo(missing).isFile()) QSKIP("no /proc/self/mem here");
  TScriptedDialogs dialogs;
  dialogs.ExpectMessage(QRegularExpression("^Cannot (open|read) file \"" + QRegularExpression::escape(missing) + "\""),
                        mkError, mbOK, mrOK);
  TWorkbench wb(QStringList{missing, "--assemble", "--binaryfile", "--close"}, &dialogs, &dialogs,
                dir.filePath("KAPL.INI"));
  TFEditor &w = wb.MainWindow();
  w.show();
  bool assemblerShown = false;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (auto *form = qobject_cast<TFormAssembler *>(QApplication::activeModalWidget())) {
      assemblerShown = true;
      if (form->Finished()) form->BtnOK->click();
    }
  });
  watcher.start(5);
  QCoreApplication::processEvents(); // message 1025
  QTest::qWait(50);
  dialogs.VerifyAllAnswered();
  QVERIFY(!assemblerShown);
  QVERIFY(w.isVisible());
  QVERIFY(!w.KAPLAssembled);
  QVERIFY(!w.Settings().AutoCloseIDE && !w.Settings().AutoAssemble);
  QCOMPARE(w.TabText(0), QString());
}

// The whole road on the embedded virtual module: assemble, download, close.
void TestWorkbench::batchDownloadToVirtualModule() {
  QTemporaryDir dir;
  const QString ini = dir.filePath("KAPL.INI");
  {
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Interface]\nType=8\n");
  }
  const QString src = QStringLiteral(KAPL_SOURCE_DIR "/examples/motion.kpl");
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{src, "--assemble", "--download", "--close"}, &dialogs, &dialogs, ini);
  TFEditor &w = wb.MainWindow();
  QCOMPARE(int(w.Settings().ConnectionType), 8);
  w.show();
  QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 20000);
  QVERIFY(w.KAPLAssembled);
  QVERIFY(w.KAPLDownloaded);
  QCOMPARE(w.ProgramLength, 8);
  // Reading the program back turns it into source text in a new tab.
  QTimer okPresser;
  QObject::connect(&okPresser, &QTimer::timeout, [] {
    QWidget *modal = QApplication::activeModalWidget();
    auto *form = qobject_cast<TFormDisassembler *>(modal);
    if (form && form->Finished()) form->BtnOK->click();
  });
  okPresser.start(5);
  const int tabs = w.TabCount();
  w.ItemDisassemble->trigger();
  QCOMPARE(w.TabCount(), tabs + 1);
  const QString text = w.TabText(w.TabCount() - 1);
  QVERIFY(text.startsWith("//KAPL disassembly at "));
  QVERIFY2(text.contains("Lbl2:     MVP ABS, 0, 51200"), qPrintable(text));
  QVERIFY(text.contains("          JA Lbl2"));
  QVERIFY(!w.KAPLAssembled);
  QVERIFY(w.KAPLDownloaded);
  dialogs.VerifyAllAnswered();
}

// Switching the debugger on holds the menus as it requires; switching it off gives
// them back.
void TestWorkbench::debuggerHoldsTheMenus() {
  QTemporaryDir dir;
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, dir.filePath("KAPL.INI"));
  TFEditor &w = wb.MainWindow();
  w.ItemNewClick();
  QVERIFY(w.ItemRun->isEnabled() && w.ToolAssemble->isEnabled() && w.ItemClose->isEnabled());
  QVERIFY(!w.ItemDebugRun->isEnabled() && !w.ToolDebugStep->isEnabled());
  w.SetDebuggerMode(true);
  w.SetDebugItems(true, false, true, true, true, true, true);
  for (QAction *a : {w.ItemSaveAs, w.ItemSaveAll, w.ItemExit, w.ItemDirectMode, w.ToolDirectMode,
                     w.ItemDebuggerActive, w.ToolDebuggerActive, w.ItemDebugRun, w.ToolDebugRun, w.ToolDebugStep,
                     w.ItemStopMotors, w.ToolStopMotors})
    QVERIFY2(a->isEnabled() || !w.CommandAvailable(a), qPrintable(a->objectName()));
  for (QAction *a : {w.ItemNew, w.ItemOpen, w.ItemClose, w.ItemUndo, w.ItemPaste, w.ItemAssemble, w.ItemRun,
                     w.ItemDownload, w.ItemMainFile, w.ItemSearchModule, w.ToolNew, w.ToolAssemble, w.ToolRun,
                     w.ItemDebugPause, w.ToolDebugPause, w.ToolDisassemble})
    QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
  // While the program runs under the debugger, no second request may start.
  w.SetDebugItems(false, true, false, false, false, true, false);
  QVERIFY(!w.ItemStopMotors->isEnabled() && !w.ToolStopMotors->isEnabled());
  w.SetDebugItems(true, false, true, true, true, true, true);
  QVERIFY(w.Editor(0)->isReadOnly());
  QVERIFY(w.ItemDebuggerActive->isChecked());
  w.SetDebuggerMode(false);
  w.SetDebugItems(false, false, false, false, false, false, true);
  for (QAction *a : {w.ItemNew, w.ItemOpen, w.ItemClose, w.ItemUndo, w.ItemAssemble, w.ItemRun, w.ToolAssemble,
                     w.ToolRun, w.ItemMainFile, w.ItemSearchModule})
    QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
  QVERIFY(!w.ItemSave->isEnabled()); // the active tab has no name
  QVERIFY(!w.ToolDebugRun->isEnabled() && !w.ItemDebugRun->isEnabled());
  QVERIFY(!w.Editor(0)->isReadOnly());
  QVERIFY(!w.ItemDebuggerActive->isChecked());
}

// The workbench offers every built command; an enabled item always acts, and the items
// of the tools not built yet are disabled.
void TestWorkbench::commandsOfTheWorkbench() {
  QTemporaryDir dir;
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, dir.filePath("KAPL.INI"));
  TFEditor &w = wb.MainWindow();
  for (const char *name : {"ItemAssemble", "ItemDownload", "ItemRun", "ItemStop", "ItemContinue",
                           "ItemDisassemble", "ItemDirectMode", "ItemDebuggerActive", "ItemOptions",
                           "ItemSearchModule", "ItemFind", "ItemSearchAgain", "ItemReplace", "ItemPrint",
                           "ItemAbout", "ItemParamCalc", "ItemBLDCConfig", "ItemConfigureModule", "ItemInstallOS",
                           "ToolAssemble", "ToolDownload", "ToolPrint", "ToolParamCalc", "ToolBLDCConfig",
                           "ToolConfigureModule", "ToolInstallOS", "ItemStopMotors", "ToolStopMotors",
                           "ToolDisassemble", "ItemLoadSense", "ItemLoadSenseProfiler", "ItemLoadTrim", "ToolLoadSense",
                           "ToolLoadSenseProfiler", "ToolLoadTrim"}) {
    QAction *a = w.Action(name);
    QVERIFY2(a && a->isEnabled() && w.CommandAvailable(a), name);
  }
  for (QAction *a : w.Actions()) {
    if (a->isEnabled()) QVERIFY2(TActionPeek::Connections(a) > 0, qPrintable(a->objectName()));
    if (!w.CommandAvailable(a)) QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
  }
  // The debug commands wait for the debugger.
  QVERIFY(!w.ItemDebugRun->isEnabled() && !w.ItemRemoveBreakpoints->isEnabled());
}

// Closing an include's tab after assembling leaves the program assembled; the debugger
// switched on afterwards still marks the main file's own lines, and a click in its
// gutter sets a breakpoint on the line clicked.
void TestWorkbench::closedTabKeepsTheDebuggerLines() {
  QTemporaryDir dir;
  const auto write = [&dir](const char *name, const QByteArray &text) {
    QFile f(dir.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write("KAPL.INI", "[Interface]\nType=8\n");
  write("inc.kpl", "SAP 4, 0, 1000\nSAP 5, 0, 500\n");
  write("main.kpl", "// main\n#INCLUDE inc.kpl\n\nLoop:   MVP REL, 0, 100\n        WAIT POS, 0, 0\n        JA Loop\n        STOP\n");
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, dir.filePath("KAPL.INI"));
  TFEditor &w = wb.MainWindow();
  w.show();
  QVERIFY(w.OpenFile(dir.filePath("inc.kpl")));
  QVERIFY(w.OpenFile(dir.filePath("main.kpl")));
  const int inc = 0, main = 1;
  w.ItemNewClick(); // a third tab after both files
  QCOMPARE(w.TabCount(), 3);
  QCOMPARE(w.TabCaption(main), QString("main.kpl"));
  w.SetMainFile(main);
  QTimer okPresser;
  QObject::connect(&okPresser, &QTimer::timeout, [] {
    QWidget *modal = QApplication::activeModalWidget();
    if (auto *form = qobject_cast<TFormAssembler *>(modal); form && form->Finished()) form->BtnOK->click();
    if (auto *form = qobject_cast<TFormDownload *>(modal); form && !form->Downloading) form->BtnAbort->click();
  });
  okPresser.start(5);
  w.ItemAssemble->trigger();
  QVERIFY(w.KAPLAssembled);
  QCOMPARE(w.ProgramLength, 6);

  w.ActivateTab(inc);
  w.ItemCloseClick();
  QCOMPARE(w.TabCount(), 2);
  QVERIFY(w.KAPLAssembled);
  const int mainNow = 0;
  QCOMPARE(w.MainFile(), mainNow);

  w.ItemDebuggerActive->trigger(); // downloads the program, then switches on
  QTRY_VERIFY_WITH_TIMEOUT(w.ItemDebugRun->isEnabled(), 20000);
  QVERIFY(w.ItemDebuggerActive->isChecked());
  TKAPLEditor *ed = w.Editor(mainNow);
  const auto marks = [ed](int line) { return ed->markersAtLine(line - 1); };
  for (int line : {1, 2, 3})
    QVERIFY2(!(marks(line) & (1 << TKAPLEditor::mkExecutable)), qPrintable(QString::number(line)));
  for (int line : {4, 5, 6, 7})
    QVERIFY2(marks(line) & (1 << TKAPLEditor::mkExecutable), qPrintable(QString::number(line)));
  w.ActivateTab(mainNow);
  emit ed->GutterClicked(5);
  QVERIFY(marks(5) & (1 << TKAPLEditor::mkBreakpoint));
  QVERIFY(!(marks(4) & (1 << TKAPLEditor::mkBreakpoint)));
  w.ItemDebuggerActive->trigger();
  QVERIFY(!w.ItemDebuggerActive->isChecked());
  dialogs.VerifyAllAnswered();
}

// The drive-tuning commands of the menus: the calculator opens without a module; the
// BLDC configurator refuses the embedded virtual module, a stepper, and leaves the
// interface closed.
void TestWorkbench::tuningCommands() {
  QTemporaryDir dir;
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, dir.filePath("KAPL.INI"));
  TFEditor &w = wb.MainWindow();
  w.show();
  QString caption;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto *form = qobject_cast<TFormParamCalc *>(QApplication::activeModalWidget())) {
      caption = form->windowTitle();
      QTest::mouseClick(form->BtnClose, Qt::LeftButton);
    }
  });
  closer.start(0);
  w.ToolParamCalc->trigger();
  QCOMPARE(caption, QString("Parameter Calculation Tool"));
  closer.stop();

  w.Settings().ConnectionType = ctVirtualModule;
  dialogs.ExpectError("The connected module is not a BLDC module!");
  w.ItemBLDCConfig->trigger();
  dialogs.VerifyAllAnswered();
  QVERIFY(!wb.Engine().ActiveTransport());
}

// "Configure Module..." opens the dialog on the embedded virtual module with the
// interface open, and closes the interface with the dialog.
void TestWorkbench::configureModuleOnVirtualModule() {
  QTemporaryDir dir;
  const QString ini = dir.filePath("KAPL.INI");
  {
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Interface]\nType=8\n");
  }
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, ini);
  TFEditor &w = wb.MainWindow();
  QVERIFY(w.ToolConfigureModule->toolTip().startsWith("Configure Module\n"));
  QString version;
  bool wasOpen = false;
  QTimer::singleShot(0, [&] {
    auto *form = qobject_cast<TFormModConf *>(QApplication::activeModalWidget());
    if (!form) return;
    wasOpen = wb.Engine().ActiveTransport() && wb.Engine().ActiveTransport()->IsOpen();
    form->PageControl->setCurrentIndex(5);
    QTest::mouseClick(form->BtnVersionGet, Qt::LeftButton);
    version = form->StaticVersion->text();
    QTest::mouseClick(form->BtnClose, Qt::LeftButton);
  });
  w.ItemConfigureModule->trigger();
  QVERIFY(wasOpen);
  QCOMPARE(version, QString("VRAX-1161 V1.40"));
  QVERIFY(!wb.Engine().ActiveTransport() || !wb.Engine().ActiveTransport()->IsOpen());
  dialogs.VerifyAllAnswered();
}

// The editor's help names the parameters of the module type chosen in the options until
// a module tells its version on the chosen connection; then those of that module.
void TestWorkbench::languageHelpNamesTheIdentifiedModule() {
  QTemporaryDir dir;
  const QString ini = dir.filePath("KAPL.INI");
  {
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Interface]\nType=8\n[Assembler]\nHelpModuleType=4201\n");
    QFile program(dir.filePath("axis.kpl"));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("SAP 5, 0, 200\n");
  }
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, ini);
  TFEditor &w = wb.MainWindow();
  auto *help = w.findChild<TLanguageHelp *>();
  QVERIFY(help);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QVERIFY(w.OpenFile(dir.filePath("axis.kpl")));
  TKAPLEditor *ed = w.Editor(0);
  const auto helpOnTheParameter = [&] {
    w.activateWindow(); // back from a dialog: F1 is the main window's key
    if (!QTest::qWaitForWindowActive(&w)) return QString("the main window is not active");
    ed->setFocus();
    ed->setCursorPosition(0, 4);
    QTest::keyClick(ed, Qt::Key_F1);
    return help->LastHelpText();
  };
  QVERIFY2(helpOnTheParameter().contains("Axis parameter 5: PWM duty cycle limit"), qPrintable(help->LastHelpText()));
  // Configure Module / Get version on the virtual module (a VRAX-1161).
  QTimer::singleShot(0, [&] {
    auto *form = qobject_cast<TFormModConf *>(QApplication::activeModalWidget());
    if (!form) return;
    form->PageControl->setCurrentIndex(5);
    QTest::mouseClick(form->BtnVersionGet, Qt::LeftButton);
    QTest::mouseClick(form->BtnClose, Qt::LeftButton);
  });
  w.ItemConfigureModule->trigger();
  QCOMPARE(wb.Engine().IdentifiedModuleType().value_or(-1), 1161);
  QVERIFY2(helpOnTheParameter().contains("Axis parameter 5: max. acceleration"), qPrintable(help->LastHelpText()));
  // Another connection: the options' type again.
  w.Settings().ConnectionType = ctSerial;
  QVERIFY2(helpOnTheParameter().contains("Axis parameter 5: PWM duty cycle limit"), qPrintable(help->LastHelpText()));
  dialogs.VerifyAllAnswered();
}

// The drive-tuning commands of the menus on the built-in virtual module, whose identity
// and mechanical load come from the [VirtualModule] section of KAPL.INI: each opens
// its window on the module the section describes, or refuses it with its message.
void TestWorkbench::driveTuningOnTheEmbeddedModule_data() {
  QTest::addColumn<QByteArray>("section");
  QTest::addColumn<QString>("item");
  QTest::addColumn<QString>("window");
  QTest::addColumn<int>("motors");
  QTest::addColumn<QString>("refusal");
  QTest::newRow("LoadSense, default module: firmware too old")
      << QByteArray() << "ItemLoadSense" << QString() << 0 << QString(LoadSenseFirmwareText);
  QTest::newRow("LoadSense tool, firmware 3.07")
      << QByteArray("Version=1161V307\n") << "ItemLoadSense" << "FormLoadSense" << 1 << QString();
  QTest::newRow("profiler, three motors")
      << QByteArray("Version=3160V100\nMotors=3\nLoad1=300\n") << "ToolLoadSenseProfiler" << "FormStallProfiler" << 3
      << QString();
  QTest::newRow("LoadTrim, two motors")
      << QByteArray("Version=2210V120\nMotors=2\n") << "ItemLoadTrim" << "FormLoadTrim" << 2 << QString();
  QTest::newRow("LoadTrim on a LoadSense module")
      << QByteArray("Version=1161V307\n") << "ToolLoadTrim" << QString() << 0 << QString(LoadTrimNotAvailableText);
}

void TestWorkbench::driveTuningOnTheEmbeddedModule() {
  QFETCH(QByteArray, section);
  QFETCH(QString, item);
  QFETCH(QString, window);
  QFETCH(int, motors);
  QFETCH(QString, refusal);
  QTemporaryDir dir;
  QFile ini(dir.filePath("KAPL.INI"));
  QVERIFY(ini.open(QIODevice::WriteOnly));
  ini.write("[Interface]\nType=8\n");
  if (!section.isEmpty()) ini.write("[VirtualModule]\n" + section);
  ini.close();
  TScriptedDialogs dialogs;
  if (!refusal.isEmpty()) dialogs.ExpectError(refusal);
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, dir.filePath("KAPL.INI"));
  TFEditor &w = wb.MainWindow();
  w.show();
  QString opened;
  int listed = -1;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (!modal || !modal->isVisible()) return;
    // The LoadTrim window reads the module's settings first.
    if (auto *f = qobject_cast<TFormLoadTrim *>(modal); f && f->Tool.Poll().PollsSent() == 0) return;
    opened = modal->objectName();
    if (auto *cb = modal->findChild<QComboBox *>("CbMotor")) listed = cb->count();
    modal->close();
  });
  closer.start(5);
  w.Action(item.toLatin1().constData())->trigger();
  closer.stop();
  QCOMPARE(opened, window);
  if (!window.isEmpty()) QCOMPARE(listed, motors);
  QVERIFY(!wb.Engine().ActiveTransport());
  dialogs.VerifyAllAnswered();
}

void TestWorkbench::settingsFileReadOnceAtStart_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<int>("opened");
  QTest::addColumn<bool>("read");
  QTest::newRow("settings file") << "file" << 1 << true;
  QTest::newRow("larger than a settings file") << "huge" << 0 << false;
  QTest::newRow("FIFO") << "fifo" << 0 << false; // used to block the start for ever
}

// KAPL.INI is opened once at start, a file the settings do not read (a FIFO, a file
// beyond the size limit) not at all, and the sections of the CAN kinds, of the
// built-in virtual module and of the workbench's memory come from that one reading.
void TestWorkbench::settingsFileReadOnceAtStart() {
  QFETCH(QString, kind);
  QFETCH(int, opened);
  QFETCH(bool, read);
  QTemporaryDir dir;
  const QString path = dir.filePath("KAPL.INI");
  const QByteArray text = "[Interface]\nType=8\n[VirtualModule]\nVersion=1161V307\n[CAN]\nESD=virtualcan:can{index}\n"
                          "[DirectMode]\nCommand=5\n";
  if (kind == "fifo") {
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  } else {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(text), text.size());
    if (kind == "huge") QCOMPARE(f.write(QByteArray(MaxSettingsFileBytes, ';')), MaxSettingsFileBytes);
  }
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  QVERIFY(watch >= 0);
  // Closes are watched too: the system folds an open into the one before it when
  // nothing came between them.
  QVERIFY(::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE) >= 0);
  int opens = 0;
  {
    TScriptedDialogs dialogs;
    TWorkbench wb(QStringList{}, &dialogs, &dialogs, path);
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto *event = reinterpret_cast<const inotify_event *>(events + at);
        if (event->mask & IN_OPEN) ++opens;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    ::close(watch);
    QCOMPARE(opens, opened);
    QCOMPARE(wb.MainWindow().Settings().ConnectionType, read ? uint8_t(ctVirtualModule) : uint8_t(ctSerial));
    QCOMPARE(wb.CanLayer()->Mapping().Esd, read ? QString("virtualcan:can{index}") : TCanMapping().Esd);
    QCOMPARE(wb.MainWindow().Memory().DirectModeCommand, read ? 5 : -1);
    wb.MainWindow().Settings().ConnectionType = ctVirtualModule;
    QVERIFY(wb.Engine().OpenInterface());
    auto *module = dynamic_cast<TVirtualTransport *>(wb.Engine().ActiveTransport());
    QVERIFY(module);
    QCOMPARE(module->Module().Identity().Version, read ? QByteArray("1161V307") : TVirtualModuleIdentity().Version);
    wb.Engine().CloseInterface();
    dialogs.VerifyAllAnswered();
  }
}

// Direct mode's "Copy to editor" on the real editor: the line is appended after the
// file's own line break, the caret and the selection stay, and one undo takes back the
// line alone, leaving the user's own earlier edit.
void TestWorkbench::copyToEditorAppendsOneUndoableLine() {
  QTemporaryDir dir;
  const auto write = [&dir](const char *name, const QByteArray &text) {
    QFile f(dir.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write("KAPL.INI", "[Interface]\nType=8\n");
  write("crlf.kpl", "          SAP 4, 0, 1000\r\n          STOP");
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, dir.filePath("KAPL.INI"));
  TFEditor &w = wb.MainWindow();
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QVERIFY(w.OpenFile(dir.filePath("crlf.kpl")));
  TKAPLEditor *ed = w.ActiveEditor();
  // The user types at the start of line 2, then selects two characters of line 1.
  ed->setCursorPosition(1, 0);
  QTest::keyClicks(ed, "X");
  ed->setCursorPosition(0, 10);
  QTest::keyClick(ed, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(ed, Qt::Key_Right, Qt::ShiftModifier);
  const QString before = ed->text();
  QCOMPARE(before, QString("          SAP 4, 0, 1000\r\nX          STOP"));
  int line = -1, index = -1;
  ed->getCursorPosition(&line, &index);
  QCOMPARE(QPoint(index, line), QPoint(12, 0));
  const QString selected = ed->selectedText();
  QCOMPARE(selected, QString("SA"));

  QTimer actor;
  bool copied = false;
  QObject::connect(&actor, &QTimer::timeout, [&] {
    auto *form = qobject_cast<TFormDirectMode *>(QApplication::activeModalWidget());
    if (!form || !form->BtnCopyEditor->isEnabled()) return;
    if (!copied) {
      QTest::mouseClick(form->BtnCopyEditor, Qt::LeftButton);
      copied = true;
    }
    QTest::mouseClick(form->BtnClose, Qt::LeftButton);
  });
  actor.start(5);
  w.ItemDirectMode->trigger();
  actor.stop();
  QVERIFY(copied);

  const QString after = ed->text();
  QVERIFY2(after.startsWith(before + "\r\n          "), qPrintable(after));
  QVERIFY(!after.mid(before.size() + 2).contains(QLatin1Char('\n')));
  ed->getCursorPosition(&line, &index);
  QCOMPARE(QPoint(index, line), QPoint(12, 0));
  QCOMPARE(ed->selectedText(), selected);
  QVERIFY(!w.FileFlags(0).KAPLFileSaved);
  QCOMPARE(w.StatusPanel(1), QString("Modified"));
  ed->undo();
  QCOMPARE(ed->text(), before);
  ed->undo();
  QCOMPARE(ed->text(), QString("          SAP 4, 0, 1000\r\n          STOP"));
  dialogs.VerifyAllAnswered();
}

// When the debugger stops in a file read from disk, it opens the file in a new tab and
// offers File / Close again, since more than one tab is open.
void TestWorkbench::debuggerOpeningAnIncludeOffersClose() {
  QTemporaryDir dir;
  const auto write = [&dir](const char *name, const QByteArray &text) {
    QFile f(dir.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write("KAPL.INI", "[Interface]\nType=8\n");
  write("inc.kpl", "        SAP 4, 0, 1000\n        SAP 5, 0, 500\n");
  write("main.kpl", "#INCLUDE inc.kpl\n        STOP\n");
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, dir.filePath("KAPL.INI"));
  TFEditor &w = wb.MainWindow();
  w.show();
  QVERIFY(w.OpenFile(dir.filePath("main.kpl")));
  QCOMPARE(w.TabCount(), 1);
  QTimer okPresser;
  QObject::connect(&okPresser, &QTimer::timeout, [] {
    QWidget *modal = QApplication::activeModalWidget();
    if (auto *form = qobject_cast<TFormAssembler *>(modal); form && form->Finished()) form->BtnOK->click();
    if (auto *form = qobject_cast<TFormDownload *>(modal); form && !form->Downloading) form->BtnAbort->click();
  });
  okPresser.start(5);
  w.ItemDebuggerActive->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(w.ItemDebugStep->isEnabled(), 20000);
  QVERIFY(!w.ItemClose->isEnabled());
  w.ItemDebugStep->trigger();
  QTRY_COMPARE(w.TabCount(), 2);
  QCOMPARE(w.TabCaption(1), QString("inc.kpl"));
  QVERIFY(w.ItemClose->isEnabled());
  w.ItemDebuggerActive->trigger();
  QVERIFY(w.ItemClose->isEnabled());
  dialogs.VerifyAllAnswered();
}

// Install OS from the menu on the embedded virtual module: the window opens on the
// open interface, a file is loaded and programmed through the window's buttons, and
// the module then runs the new firmware; the interface is closed with the window.
void TestWorkbench::installOsOnTheVirtualModule() {
  QTemporaryDir dir;
  const QString ini = dir.filePath("KAPL.INI");
  {
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Interface]\nType=8\n");
  }
  // 600 bytes from 0 with the version 1161V141.
  const QString hex = dir.filePath("fw.hex");
  {
    QFile f(hex);
    QVERIFY(f.open(QIODevice::WriteOnly));
    for (int at = 0; at < 600; at += 16) {
      QByteArray data;
      for (int i = 0; i < 16; ++i) data.append(char((at + i) * 7 & 0x3F));
      if (at == 16) data.replace(0, 8, "1161V141");
      unsigned sum = 16 + unsigned(at >> 8) + unsigned(at & 0xFF);
      for (char c : data) sum += uint8_t(c);
      f.write(":10" + QByteArray::number(at, 16).rightJustified(4, '0').toUpper() + "00" + data.toHex().toUpper() +
              QByteArray::number(uint8_t(-int(sum)), 16).rightJustified(2, '0').toUpper() + "\n");
    }
    f.write(":00000001FF\n");
  }
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, ini);
  TFEditor &w = wb.MainWindow();
  wb.Engine().Timeouts().BootCommandMs = 300; // the datagram boot loader answers no "S"
  QVERIFY(w.ItemInstallOS->isEnabled() && w.ToolInstallOS->isEnabled());
  // The firmware file is asked for as a HEX file (its folder is remembered as such).
  dialogs.ExpectOpen(hex);
  QString caption, status;
  bool interfaceOpen = false;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto *form = qobject_cast<TFormFlash *>(QApplication::activeModalWidget());
    if (!form || form->Programming) return;
    driver.stop();
    caption = form->windowTitle();
    interfaceOpen = wb.Engine().ActiveTransport() != nullptr;
    QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
    QTest::mouseClick(form->BtnStart, Qt::LeftButton);
    status = form->StaticProgress->text();
    QTest::mouseClick(form->BtnClose, Qt::LeftButton);
  });
  driver.start(5);
  w.ItemInstallOS->trigger();
  dialogs.VerifyAllAnswered();
  QCOMPARE(caption, QStringLiteral("Install VRAX Operating System [Virtual module]"));
  QCOMPARE(dialogs.Questions().at(0).folderKind, fkHex);
  QCOMPARE(w.Memory().Folder(fkHex), QFileInfo(hex).absolutePath());
  QVERIFY(interfaceOpen);
  QCOMPARE(status, QStringLiteral("Successful!"));
  QVERIFY(wb.Engine().ActiveTransport() == nullptr);
  QVERIFY(wb.Engine().OpenInterface());
  QVERIFY(wb.Engine().SendKAPLAndWait(1, 136, 0, 0, 0));
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(wb.Engine().KAPLReply) + 1, 8), QByteArray("1161V141"));
  wb.Engine().CloseInterface();
}


namespace {
// Presses OK in the assembler window and lets the download window close, as a user
// does while the debugger switches on.
class TDebuggerWindowsDriver {
public:
  TDebuggerWindowsDriver() {
    QObject::connect(&timer_, &QTimer::timeout, [] {
      QWidget *modal = QApplication::activeModalWidget();
      if (auto *form = qobject_cast<TFormAssembler *>(modal); form && form->Finished()) form->BtnOK->click();
      if (auto *form = qobject_cast<TFormDownload *>(modal); form && !form->Downloading) form->BtnAbort->click();
    });
    timer_.start(5);
  }

private:
  QTimer timer_;
};

void WriteFile(const QString &path, const QByteArray &text) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Opens a menu of the main window and clicks one of its items.
void ClickMenuItem(TFEditor &w, QMenu *menu, QAction *item) {
  menu->popup(w.mapToGlobal(QPoint(40, 40)));
  QVERIFY(QTest::qWaitForWindowExposed(menu));
  const QRect r = menu->actionGeometry(item);
  QVERIFY(r.isValid());
  QTest::mouseMove(menu, r.center());
  QTest::mouseClick(menu, Qt::LeftButton, {}, r.center());
  QTRY_VERIFY(!menu->isVisible());
}
} // namespace

// The debugger's current line stays highlighted while the user clicks into the
// editor, moves the caret and selects; the debugger's keys move it on: F7 a step, F8 a
// call stepped over, Shift+F8 out of a subroutine, F4 to the caret's line.
void TestWorkbench::debuggerLineStaysWhileTheUserWorks() {
  QTemporaryDir dir;
  WriteFile(dir.filePath("KAPL.INI"), "[Interface]\nType=8\n");
  WriteFile(dir.filePath("sub.kpl"), "        CALC LOAD, 1\n"  // 1
                                     "        CSUB Sub\n"      // 2
                                     "        CALC ADD, 5\n"   // 3
                                     "        STOP\n"          // 4
                                     "Sub:    CALC ADD, 2\n"   // 5
                                     "        CALC ADD, 3\n"   // 6
                                     "        RSUB\n");        // 7
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, dir.filePath("KAPL.INI"));
  TFEditor &w = wb.MainWindow();
  w.show();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  QVERIFY(w.OpenFile(dir.filePath("sub.kpl")));
  TKAPLEditor *ed = w.ActiveEditor();
  {
    TDebuggerWindowsDriver driver;
    w.ItemDebuggerActive->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w.ItemDebugStep->isEnabled(), 20000);
  }
  const auto current = [&] { return w.FileFlags(0).HighlightedLine; };
  // The assembler and download windows have closed: the main window takes the keys again.
  w.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  ed->setFocus();
  QTest::keyClick(ed, Qt::Key_F7);
  QTRY_COMPARE(current(), 2);
  QCOMPARE(ed->HighlightShown(), 2);
  // Clicks, caret keys and a selection leave it.
  const int lineHeight = ed->textHeight(0);
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, QPoint(ed->viewport()->width() / 2, lineHeight * 5 + lineHeight / 2));
  QTest::keyClick(ed, Qt::Key_Down);
  QTest::keyClick(ed, Qt::Key_End);
  QTest::keyClick(ed, Qt::Key_Up, Qt::ShiftModifier);
  QVERIFY(ed->hasSelectedText());
  QCOMPARE(current(), 2);
  QCOMPARE(ed->HighlightShown(), 2);
  QVERIFY(ed->markersAtLine(1) & (1 << TKAPLEditor::mkCurrentLine));
  // F8 steps over the call.
  QTest::keyClick(ed, Qt::Key_F8);
  QTRY_COMPARE(current(), 3);
  QCOMPARE(w.StatusPanel(4), QString("A:6"));
  // Into the subroutine, then Shift+F8 out of it.
  QTest::keyClick(ed, Qt::Key_F2, Qt::ControlModifier); // Stop & Reset
  QTRY_COMPARE(current(), -1);
  for (int line : {2, 5, 6}) {
    QTest::keyClick(ed, Qt::Key_F7);
    QTRY_COMPARE(current(), line);
  }
  QTest::keyClick(ed, Qt::Key_F8, Qt::ShiftModifier);
  QTRY_COMPARE(current(), 3);
  QCOMPARE(w.StatusPanel(4), QString("A:6"));
  // F4 runs to the line of the caret, put there with a click.
  QTest::keyClick(ed, Qt::Key_F2, Qt::ControlModifier);
  QTRY_COMPARE(current(), -1);
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, QPoint(ed->viewport()->width() / 2, lineHeight * 5 + lineHeight / 2));
  QCOMPARE(ed->CaretLine(), 6);
  QTest::keyClick(ed, Qt::Key_F4);
  QTRY_COMPARE(current(), 6);
  QCOMPARE(w.StatusPanel(4), QString("A:3"));
  QVERIFY(wb.Program().Debugger().TemporaryBreakpoints().empty());
  w.ItemDebuggerActive->trigger();
  QCOMPARE(current(), -1);
  dialogs.VerifyAllAnswered();
}

// The watch list from the Debug menu: a parameter chosen and added with the mouse
// shows its value at each stop and is removed again; the dock is where the last run
// left it.
void TestWorkbench::watchDockOnTheVirtualModule() {
  QTemporaryDir dir;
  const QString ini = dir.filePath("KAPL.INI");
  WriteFile(ini, "[Interface]\nType=8\n");
  WriteFile(dir.filePath("w.kpl"), "        SAP 1, 0, 1234\n        SAP 1, 0, 99\n        STOP\n");
  TScriptedDialogs dialogs;
  {
    TWorkbench wb(QStringList{}, &dialogs, &dialogs, ini);
    TFEditor &w = wb.MainWindow();
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *dock = w.findChild<TWatchDock *>();
    QVERIFY(dock);
    QVERIFY(dock->isHidden());
    QAction *toggle = dock->toggleViewAction();
    QVERIFY(w.MenuDebug->actions().contains(toggle));
    ClickMenuItem(w, w.MenuDebug, toggle);
    QTRY_VERIFY(dock->isVisible());
    QVERIFY(w.OpenFile(dir.filePath("w.kpl")));
    {
      TDebuggerWindowsDriver driver;
      w.ItemDebuggerActive->trigger();
      QTRY_VERIFY_WITH_TIMEOUT(w.ItemDebugStep->isEnabled(), 20000);
    }
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The choices are the virtual module's; "1 - actual position" by its first key.
    QVERIFY(!dock->Choices().empty());
    dock->CbParameter->setFocus();
    QTest::keyClick(dock->CbParameter, Qt::Key_1);
    QVERIFY(dock->CbParameter->currentText().startsWith("1 - actual position"));
    QVERIFY(dock->EditMotor->isEnabled());
    QTest::mouseClick(dock->BtnAdd, Qt::LeftButton);
    QCOMPARE(dock->ListWatches->topLevelItemCount(), 1);
    QTreeWidgetItem *row = dock->ListWatches->topLevelItem(0);
    QCOMPARE(row->text(0), QString("1 - actual position"));
    QCOMPARE(row->text(1), QString("motor 0"));
    QCOMPARE(row->text(2), QString("0"));
    w.ActiveEditor()->setFocus();
    QTest::keyClick(w.ActiveEditor(), Qt::Key_F7);
    QTRY_COMPARE(row->text(2), QString("1234"));
    QCOMPARE(row->foreground(2).color(), QColor(Qt::red));
    QTest::keyClick(w.ActiveEditor(), Qt::Key_F7);
    QTRY_COMPARE(row->text(2), QString("99"));
    // Selected with a click, removed with Remove.
    QTest::mouseClick(dock->ListWatches->viewport(), Qt::LeftButton, {},
                      dock->ListWatches->visualItemRect(row).center());
    QVERIFY(dock->BtnRemove->isEnabled());
    QTest::mouseClick(dock->BtnRemove, Qt::LeftButton);
    QCOMPARE(dock->ListWatches->topLevelItemCount(), 0);
    w.ItemDebuggerActive->trigger();
    QVERIFY(w.close());
  }
  // The next run shows the dock again.
  TWorkbench again(QStringList{}, &dialogs, &dialogs, ini);
  again.MainWindow().show();
  QVERIFY(QTest::qWaitForWindowExposed(&again.MainWindow()));
  auto *dock = again.MainWindow().findChild<TWatchDock *>();
  QVERIFY(dock && dock->isVisible());
  dialogs.VerifyAllAnswered();
}

// Setup / Search Module: the module found is taken over as the module address with
// "Use this address".
void TestWorkbench::searchModuleTakesTheAddressOver() {
  QTemporaryDir dir;
  WriteFile(dir.filePath("KAPL.INI"), "[Interface]\nType=8\n[Device]\nAddress=5\n");
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, dir.filePath("KAPL.INI"));
  TFEditor &w = wb.MainWindow();
  QCOMPARE(w.Settings().ComAddress, uint8_t(5));
  wb.Engine().Timeouts().DatagramMs = 20; // the addresses where nobody answers
  QPointer<TFormSearchModule> seen;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto *form = qobject_cast<TFormSearchModule *>(QApplication::activeModalWidget());
    if (!form) return;
    if (form != seen) {
      seen = form;
      QTest::mouseClick(form->BtnStart, Qt::LeftButton);
      return;
    }
    if (form->Searching() || !form->BtnUse->isEnabled()) return;
    QTest::mouseClick(form->BtnUse, Qt::LeftButton);
  });
  driver.start(5);
  w.ItemSearchModule->trigger();
  QCOMPARE(w.Settings().ComAddress, uint8_t(1));
  QCOMPARE(w.Settings().DeviceAddress(), 1u);
  dialogs.VerifyAllAnswered();
}

// Direct Mode opens on the command chosen when it was closed last.
void TestWorkbench::directModeRemembersItsCommand() {
  QTemporaryDir dir;
  WriteFile(dir.filePath("KAPL.INI"), "[Interface]\nType=8\n");
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{}, &dialogs, &dialogs, dir.filePath("KAPL.INI"));
  TFEditor &w = wb.MainWindow();
  QStringList opened;
  int downs = 3;
  QPointer<TFormDirectMode> seen;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto *form = qobject_cast<TFormDirectMode *>(QApplication::activeModalWidget());
    if (!form || form == seen || !form->Session.Detected()) return;
    seen = form;
    opened << form->CbCommand->currentText();
    form->CbCommand->setFocus();
    for (int i = 0; i < downs; ++i) QTest::keyClick(form->CbCommand, Qt::Key_Down);
    QTest::mouseClick(form->BtnClose, Qt::LeftButton);
  });
  driver.start(5);
  w.ItemDirectMode->trigger();
  downs = 0;
  w.ItemDirectMode->trigger();
  QCOMPARE(opened.size(), 2);
  QVERIFY(opened[0] != opened[1]);
  QCOMPARE(w.Memory().DirectModeCommand, 4); // ROR, ROL, MST, MVP
  QVERIFY(opened[1].contains("move to position"));
  dialogs.VerifyAllAnswered();
}

QTEST_MAIN(TestWorkbench)
#include "test_workbench.moc"
