// The main window's frame: construction and start-up, the menu table, tool bar and
// status bar, the InstallCommand seam, the debugger's hold on the menus, and closing.
#include "editor/feditor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProxyStyle>
#include <QSaveFile>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "core/batchrun.h"
#include "editor/kapleditor.h"
#include "editor/selectmain.h"
#include "editor/toolicons.h"

const QString KAPLFileFilter = QStringLiteral("KAPL files (*.kpl)|*.kpl|All files (*.*)|*.*");
const QString KAPLMainFileCaption = QStringLiteral("&Main File: ");

namespace {
// The tool bar's pictures come from the desktop's icon theme (freedesktop names) where
// it has a fitting one, and otherwise from our own pictures (src/editor/icons), which
// are also used for the workbench's own commands (drawn ahead of time at the tool bar's
// size: editor/toolicons.h).  Without a desktop that names a
// theme (a bare X server, a test run) the Adwaita theme is used when it is installed.
void ChooseIconTheme() {
  const QString current = QIcon::themeName();
  if (!current.isEmpty() && current != QLatin1String("hicolor")) return;
  for (const QString &dir : QIcon::themeSearchPaths())
    if (QFileInfo::exists(dir + QStringLiteral("/Adwaita/index.theme"))) {
      QIcon::setThemeName(QStringLiteral("Adwaita"));
      return;
    }
}

QIcon OwnIcon(const char *name) { return OwnToolIcon(QLatin1String(name)); }

// The theme's picture, or the fallback where the theme has none (as QIcon::fromTheme
// with a fallback decides).  The fallback is made only then: a style's standard
// pictures are read from image files, a cost the start-up need not pay for nothing.
template <class TFallback> QIcon ThemeIcon(const char *theme, TFallback fallback) {
  QIcon icon = QIcon::fromTheme(QLatin1String(theme));
  if (icon.isNull() || icon.availableSizes().isEmpty()) return fallback();
  return icon;
}
// The status bar's style: the application's, without the frame around each item.
class TStatusPanelStyle : public QProxyStyle {
public:
  void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
    if (element == PE_FrameStatusBarItem) return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
};
} // namespace

TFEditor::TFEditor(TMessageService &messages, TDialogService &dialogs, TFEditorOptions options,
                   QWidget *parent)
    : QMainWindow(parent), MessageService(messages), DialogService(dialogs, Remembered), Options(std::move(options)) {
  setObjectName(QStringLiteral("FEditor"));
  setWindowTitle(QStringLiteral("KAPL Integrated Development Environment"));
  setAcceptDrops(true);
  // 1. The number format of the process: "." and ",", whatever the locale.
  FixNumberFormat();
  // 2. The settings object (the library probe is part of loading, step 6).
  GlobalSettings = std::make_unique<TGlobalSettings>();
  SettingsFile = Options.SettingsFile.isEmpty() ? SettingsFilePath() : Options.SettingsFile;
  // KAPL.INI is read once, here: the interfaces' own sections and the settings (step
  // 6) come from this one reading.
  const TIniDocument settingsText = ReadSettingsDocument(SettingsFile);
  // The module interfaces, made by whoever put the workbench together; their library
  // probes validate the stored connection type.
  ProbesUsed = Options.Probes;
  if (!ProbesUsed && Options.CreateInterfaces) ProbesUsed = Options.CreateInterfaces(*GlobalSettings, SettingsFile, settingsText);
  if (!ProbesUsed) ProbesUsed = &NoProbes;
  // 3. The caption, kept for the titles "caption - file".
  OriginalTitle = windowTitle();

  CreateActions();
  CreateMenus();
  CreateToolBar();
  CreateStatusBar();
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  PageControl->setDocumentMode(true);
  setCentralWidget(PageControl);
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int) {
    if (ProgrammaticSwitch == 0 && !FileList.empty()) Guarded([this] { TabChange(); });
  });

  // 4./5. One unnamed, saved file in the first tab.
  FileList.push_back(std::make_unique<TFileFlags>());
  NewEditorTab(QString());
  UpdateCloseEnabled();
  ItemSave->setEnabled(false);
  UpdateMainFileCaption();

  // 6. KAPL.INI, from the one reading above: the settings, and what the workbench
  // remembers in sections of its own.
  LoadGlobalSettings(*GlobalSettings, settingsText, *ProbesUsed);
  LoadWorkbenchMemory(Remembered, settingsText);
  UpdateRecentFilesMenu();

  // 7. A file named on the command line is opened from the event loop, once the window
  // exists (the window's message 1025).
  StartArgs = ParseStartupArguments(Options.Arguments);
  if (StartArgs.HasFile())
    QMetaObject::invokeMethod(this, &TFEditor::OpenStartupFile, Qt::QueuedConnection);
  resize(900, 640);
  // The size, position, tool bar and docks of the last run.  A dock that a command adds
  // later takes its place through restoreDockWidget().
  if (!Remembered.WindowGeometry.isEmpty()) restoreGeometry(Remembered.WindowGeometry);
  if (!Remembered.WindowState.isEmpty()) restoreState(Remembered.WindowState);
}

TFEditor::~TFEditor() {
  // Editors go before their records; the settings object is freed last.
  delete PageControl;
  PageControl = nullptr;
  FileList.clear();
}

// ---------------------------------------------------------------- menus and tool bar

QAction *TFEditor::MakeAction(const QString &name, const QString &caption, const QKeySequence &key,
                              const QString &tip, bool available) {
  auto *a = new QAction(caption, this);
  a->setObjectName(name);
  if (!key.isEmpty()) a->setShortcut(key);
  a->setStatusTip(tip);
  a->setProperty("kaplAvailable", available);
  a->setEnabled(available);
  AllActions.append(a);
  return a;
}

void TFEditor::CreateActions() {
  const auto later = [](const QString &what) { return what; };
  // File
  ItemNew = MakeAction("ItemNew", "&New", QKeySequence("Ctrl+N"), "Create a new KAPL file in a new tab", true);
  ItemOpen = MakeAction("ItemOpen", "&Open...", QKeySequence("Ctrl+O"), "Open a KAPL file", true);
  ItemSave = MakeAction("ItemSave", "&Save", QKeySequence("Ctrl+S"), "Save the active file", true);
  ItemSaveAs = MakeAction("ItemSaveAs", "Save &as...", {}, "Save the active file under a new name", true);
  ItemSaveAll = MakeAction("ItemSaveAll", "Save al&l", QKeySequence("Ctrl+Alt+S"), "Save every modified file", true);
  ItemClose = MakeAction("ItemClose", "C&lose", {}, "Close the active file", true);
  ItemPrint = MakeAction("ItemPrint", "&Print...", {}, later("Print the active file"), false);
  ItemExit = MakeAction("ItemExit", "&Exit", QKeySequence("Ctrl+Q"), "Quit the KAPL-IDE", true);
  // Edit
  ItemUndo = MakeAction("ItemUndo", "&Undo", QKeySequence("Ctrl+Z"), "Undo the last change", true);
  ItemRedo = MakeAction("ItemRedo", "R&edo", QKeySequence("Ctrl+Alt+Z"), "Redo the last undone change", true);
  ItemRedo->setShortcuts({QKeySequence("Ctrl+Alt+Z"), QKeySequence("Ctrl+Y"), QKeySequence("Ctrl+Shift+Z")});
  ItemCut = MakeAction("ItemCut", "&Cut", QKeySequence("Ctrl+X"), "Cut the selection to the clipboard", true);
  ItemCopy = MakeAction("ItemCopy", "C&opy", QKeySequence("Ctrl+C"), "Copy the selection to the clipboard", true);
  ItemPaste = MakeAction("ItemPaste", "&Paste", QKeySequence("Ctrl+V"), "Insert the clipboard's text", true);
  ItemSelectAll = MakeAction("ItemSelectAll", "Select &all", QKeySequence("Ctrl+A"), "Select the whole text", true);
  ItemFind = MakeAction("ItemFind", "&Find...", QKeySequence("Ctrl+F"), later("Search the active file for a text"), false);
  ItemSearchAgain = MakeAction("ItemSearchAgain", "&Search again", QKeySequence("F3"), later("Search again for the last text, from the caret"), false);
  ItemReplace = MakeAction("ItemReplace", "&Replace...", QKeySequence("Ctrl+R"), later("Replace a text in the active file"), false);
  // KAPL
  ItemDirectMode = MakeAction("ItemDirectMode", "D&irect Mode...", QKeySequence("Ctrl+M"), later("Send single commands to the module (KAPL Direct Mode)"), false);
  ItemAssemble = MakeAction("ItemAssemble", "&Assemble...", QKeySequence("Ctrl+B"), later("Assemble the main file, or the active file, into a program for the module"), false);
  ItemDownload = MakeAction("ItemDownload", "&Download...", QKeySequence("Ctrl+Shift+D"), later("Download the assembled program into the module"), false);
  ItemMainFile = MakeAction("ItemMainFile", KAPLMainFileCaption, {}, "Choose the file that Assemble always assembles", true);
  ItemRun = MakeAction("ItemRun", "&Run", QKeySequence("F5"), later("Start the program stored in the module"), false);
  ItemStop = MakeAction("ItemStop", "&Stop", QKeySequence("Shift+F5"), later("Stop the program running in the module"), false);
  ItemContinue = MakeAction("ItemContinue", "&Continue", {}, later("Continue the stopped program in the module"), false);
  ItemDisassemble = MakeAction("ItemDisassemble", "D&isassemble...", {}, later("Read the program back from the module and show it as KAPL source"), false);
  ItemStopMotors = MakeAction("ItemStopMotors", "Stop all &motors", QKeySequence("Ctrl+F5"), later("Stop every motor of the module (KAPL / Stop ends the program, a move under way goes on)"), false);
  // Debug
  ItemDebuggerActive = MakeAction("ItemDebuggerActive", "Debugger active", {}, later("Switch the debugger on or off"), false);
  ItemDebuggerActive->setCheckable(true);
  ItemDebugRun = MakeAction("ItemDebugRun", "Run / Continue", QKeySequence("F9"), later("Run the program in the module until a breakpoint"), false);
  ItemDebugPause = MakeAction("ItemDebugPause", "Pause", QKeySequence("F2"), later("Pause the running program"), false);
  ItemDebugStep = MakeAction("ItemDebugStep", "Single step", QKeySequence("F7"), later("Execute one instruction in the module"), false);
  ItemDebugStepOver = MakeAction("ItemDebugStepOver", "Step over", QKeySequence("F8"), later("Execute one instruction; a subroutine call runs until it returns"), false);
  ItemDebugStepOut = MakeAction("ItemDebugStepOut", "Step out", QKeySequence("Shift+F8"), later("Run until the current subroutine has returned"), false);
  ItemDebugRunToCursor = MakeAction("ItemDebugRunToCursor", "Run to cursor", QKeySequence("F4"), later("Run the program until it reaches the line of the caret"), false);
  ItemDebugAnimate = MakeAction("ItemDebugAnimate", "Animate", QKeySequence("Ctrl+F9"), later("Step through the program, showing each line"), false);
  ItemDebugReset = MakeAction("ItemDebugReset", "Stop && Reset", QKeySequence("Ctrl+F2"), later("Stop the program and reset it to its start"), false);
  ItemRemoveBreakpoints = MakeAction("ItemRemoveBreakpoints", "Remove all Breakpoints", {}, later("Remove every breakpoint"), false);
  // Setup
  ItemOptions = MakeAction("ItemOptions", "Options...", {}, later("Choose the interface to the module and the assembler and debugger options"), false);
  ItemConfigureModule = MakeAction("ItemConfigureModule", "&Configure Module...", {}, later("Change the module's communication settings, driver chain and microstep table"), false);
  ItemSearchModule = MakeAction("ItemSearchModule", "Search Module...", {}, later("Search the bus for modules"), false);
  ItemInstallOS = MakeAction("ItemInstallOS", "Install &OS...", {}, later("Install new firmware in the module"), false);
  ItemLoadSense = MakeAction("ItemLoadSense", "Adjusting Tool...", {}, later("Adjust the stall detection of a loadSense driver"), false);
  ItemLoadSenseProfiler = MakeAction("ItemLoadSenseProfiler", "Profiler...", {}, later("Measure the load value over the motor speed"), false);
  ItemLoadTrim = MakeAction("ItemLoadTrim", "loadSense2 && loadTrim...", {}, later("Tune loadSense2 and the load-adaptive current (loadTrim)"), false);
  ItemParamCalc = MakeAction("ItemParamCalc", "&Parameter Calculation...", {}, later("Convert between physical units and motion-controller parameters"), false);
  ItemBLDCConfig = MakeAction("ItemBLDCConfig", "BLDC configuration tool...", {}, later("Configure a BLDC motor module with live charts"), false);
  // Help
  ItemContextHelp = MakeAction("ItemContextHelp", "&Help at the caret", QKeySequence("F1"), later("Show what the instruction, keyword, parameter number, label or constant at the caret means"), false);
  ItemKaplReference = MakeAction("ItemKaplReference", "KAPL &reference", {}, later("Browse the instructions and the parameters of every module type"), false);
  ItemAbout = MakeAction("ItemAbout", "&About...", {}, later("Show the version of the KAPL-IDE"), false);
  // Language help in the editor: completion and navigation (Edit), its docks (View).
  ItemComplete = MakeAction("ItemComplete", "Complete &word", QKeySequence("Ctrl+Space"), later("List the instructions, parameters, labels or constants that fit at the caret"), false);
  ItemGoToDefinition = MakeAction("ItemGoToDefinition", "Go to &definition", QKeySequence("F12"), later("Go to where the label or constant at the caret is defined (also Ctrl+click)"), false);
  ItemFindReferences = MakeAction("ItemFindReferences", "Find re&ferences", QKeySequence("Shift+F12"), later("List every place where the label or constant at the caret is used"), false);
  ItemOutline = MakeAction("ItemOutline", "&Outline", {}, later("Show the labels, subroutines, constants and include files of the program"), false);
  ItemOutline->setCheckable(true);
  ItemReferences = MakeAction("ItemReferences", "&References", {}, later("Show the list of the last Find references"), false);
  ItemReferences->setCheckable(true);
  PopupClose = MakeAction("PopupClose", "C&lose this file", {}, "Close the active file", true);

  // Tool buttons: actions of their own, so that their state can differ from the menu's.
  QStyle *st = style();
  const auto tool = [&](const QString &name, const QString &text, const QIcon &icon, QAction *item) {
    QAction *t = MakeAction(name, text, {}, item->statusTip(), CommandAvailable(item));
    t->setIcon(icon);
    // The name with the menu command's key and, on a second line, what the command does.
    QString title = text;
    if (!item->shortcut().isEmpty())
      title += QStringLiteral(" (%1)").arg(item->shortcut().toString(QKeySequence::NativeText));
    t->setToolTip(item->statusTip().isEmpty() ? title : title + QLatin1Char('\n') + item->statusTip());
    return t;
  };
  ChooseIconTheme();
  ToolNew = tool("ToolNew", "New", ThemeIcon("document-new", [st] { return st->standardIcon(QStyle::SP_FileIcon); }), ItemNew);
  ToolOpen = tool("ToolOpen", "Open", ThemeIcon("document-open", [st] { return st->standardIcon(QStyle::SP_DialogOpenButton); }), ItemOpen);
  ToolSave = tool("ToolSave", "Save", ThemeIcon("document-save", [st] { return st->standardIcon(QStyle::SP_DialogSaveButton); }), ItemSave);
  ToolPrint = tool("ToolPrint", "Print", ThemeIcon("document-print", [st] { return st->standardIcon(QStyle::SP_FileDialogDetailedView); }), ItemPrint);
  ToolAssemble = tool("ToolAssemble", "Assemble", OwnIcon("assemble"), ItemAssemble);
  ToolDownload = tool("ToolDownload", "Download", OwnIcon("download"), ItemDownload);
  ToolDisassemble = tool("ToolDisassemble", "Disassemble", OwnIcon("disassemble"), ItemDisassemble);
  // The program in the module: a player's pictures in colour (themes draw them grey,
  // which reads as disabled).
  ToolRun = tool("ToolRun", "Run", OwnIcon("run"), ItemRun);
  ToolStop = tool("ToolStop", "Stop", OwnIcon("stop"), ItemStop);
  ToolContinue = tool("ToolContinue", "Continue", OwnIcon("continue"), ItemContinue);
  ToolStopMotors = tool("ToolStopMotors", "Stop all motors", OwnIcon("stopmotors"), ItemStopMotors);
  ToolDirectMode = tool("ToolDirectMode", "KAPL Direct Mode", OwnIcon("directmode"), ItemDirectMode);
  // The debugger's own pictures: its Run carries the bug, so that it is told apart
  // from the program's Run at a glance.
  ToolDebuggerActive = tool("ToolDebuggerActive", "Debugger on/off", OwnIcon("debugger"), ItemDebuggerActive);
  ToolDebuggerActive->setCheckable(true);
  ToolDebugRun = tool("ToolDebugRun", "Run / Continue", OwnIcon("debugrun"), ItemDebugRun);
  ToolDebugPause = tool("ToolDebugPause", "Pause", OwnIcon("pause"), ItemDebugPause);
  ToolDebugStep = tool("ToolDebugStep", "Single step", OwnIcon("step"), ItemDebugStep);
  ToolDebugAnimate = tool("ToolDebugAnimate", "Animate", OwnIcon("animate"), ItemDebugAnimate);
  ToolDebugReset = tool("ToolDebugReset", "Stop & Reset", OwnIcon("debugreset"), ItemDebugReset);
  ToolOptions = tool("ToolOptions", "Options", ThemeIcon("preferences-system", [st] { return st->standardIcon(QStyle::SP_FileDialogInfoView); }), ItemOptions);
  ToolConfigureModule = tool("ToolConfigureModule", "Configure Module", OwnIcon("configuremodule"), ItemConfigureModule);
  ToolSearchModule = tool("ToolSearchModule", "Search Module", ThemeIcon("system-search", [st] { return st->standardIcon(QStyle::SP_FileDialogContentsView); }), ItemSearchModule);
  ToolInstallOS = tool("ToolInstallOS", "Install OS", OwnIcon("installos"), ItemInstallOS);
  ToolLoadSense = tool("ToolLoadSense", "loadSense Adjusting Tool", OwnIcon("loadsense"), ItemLoadSense);
  ToolLoadSenseProfiler = tool("ToolLoadSenseProfiler", "loadSense Profiler", OwnIcon("profiler"), ItemLoadSenseProfiler);
  ToolLoadTrim = tool("ToolLoadTrim", "loadSense2 & loadTrim", OwnIcon("loadtrim"), ItemLoadTrim);
  ToolParamCalc = tool("ToolParamCalc", "Parameter Calculation", ThemeIcon("accessories-calculator", [] { return OwnIcon("profiler"); }), ItemParamCalc);
  ToolBLDCConfig = tool("ToolBLDCConfig", "BLDC Configuration Tool", OwnIcon("bldc"), ItemBLDCConfig);

  // The built-in commands.
  const auto on = [this](QAction *a, void (TFEditor::*fn)()) {
    connect(a, &QAction::triggered, this, [this, fn] { Guarded([this, fn] { (this->*fn)(); }); });
  };
  on(ItemNew, &TFEditor::ItemNewClick);
  on(ToolNew, &TFEditor::ItemNewClick);
  on(ItemOpen, &TFEditor::ItemOpenClick);
  on(ToolOpen, &TFEditor::ItemOpenClick);
  on(ItemSave, &TFEditor::ItemSaveClick);
  // Ctrl+S while the active file has no name: Save as, as the tool button does.  The
  // menu item stays disabled; this key of its own is enabled exactly then.
  SaveUnnamedKey = new QAction(this);
  SaveUnnamedKey->setObjectName(QStringLiteral("SaveUnnamedKey"));
  SaveUnnamedKey->setShortcut(ItemSave->shortcut());
  addAction(SaveUnnamedKey);
  on(SaveUnnamedKey, &TFEditor::ItemSaveAsClick);
  const auto followSave = [this] { SaveUnnamedKey->setEnabled(!ItemSave->isEnabled() && ItemSaveAs->isEnabled()); };
  connect(ItemSave, &QAction::enabledChanged, this, followSave);
  connect(ItemSaveAs, &QAction::enabledChanged, this, followSave);
  followSave();
  on(ToolSave, &TFEditor::ToolSaveClick);
  on(ItemSaveAs, &TFEditor::ItemSaveAsClick);
  on(ItemSaveAll, &TFEditor::ItemSaveAllClick);
  on(ItemClose, &TFEditor::ItemCloseClick);
  on(PopupClose, &TFEditor::ItemCloseClick);
  on(ItemMainFile, &TFEditor::ItemMainFileClick);
  connect(ItemExit, &QAction::triggered, this, &QWidget::close);
  const auto onEditor = [this](QAction *a, void (QsciScintilla::*fn)()) {
    connect(a, &QAction::triggered, this, [this, fn] {
      if (TKAPLEditor *ed = ActiveEditor()) (ed->*fn)();
    });
  };
  onEditor(ItemUndo, &QsciScintilla::undo);
  onEditor(ItemRedo, &QsciScintilla::redo);
  onEditor(ItemCut, &QsciScintilla::cut);
  onEditor(ItemCopy, &QsciScintilla::copy);
  onEditor(ItemPaste, &QsciScintilla::paste);
  connect(ItemSelectAll, &QAction::triggered, this, [this] {
    if (TKAPLEditor *ed = ActiveEditor()) ed->selectAll(true);
  });
}

void TFEditor::CreateMenus() {
  QMenuBar *bar = menuBar();
  MenuFile = bar->addMenu(QStringLiteral("&File"));
  MenuFile->setObjectName(QStringLiteral("MenuFile"));
  MenuFile->addActions({ItemNew, ItemOpen, ItemSave, ItemSaveAs, ItemSaveAll, ItemClose});
  MenuFile->addSeparator();
  MenuRecentFiles = MenuFile->addMenu(QStringLiteral("Recent &files"));
  MenuRecentFiles->setObjectName(QStringLiteral("MenuRecentFiles"));
  connect(MenuRecentFiles, &QMenu::aboutToShow, this, [this] { UpdateRecentFilesMenu(); });
  MenuFile->addSeparator();
  MenuFile->addAction(ItemPrint);
  MenuFile->addSeparator();
  MenuFile->addAction(ItemExit);

  MenuEdit = bar->addMenu(QStringLiteral("&Edit"));
  MenuEdit->setObjectName(QStringLiteral("MenuEdit"));
  MenuEdit->addActions({ItemUndo, ItemRedo});
  MenuEdit->addSeparator();
  MenuEdit->addActions({ItemCut, ItemCopy, ItemPaste, ItemSelectAll});
  MenuEdit->addSeparator();
  MenuEdit->addActions({ItemFind, ItemSearchAgain, ItemReplace});
  MenuEdit->addSeparator();
  MenuEdit->addActions({ItemComplete, ItemGoToDefinition, ItemFindReferences});

  MenuView = bar->addMenu(QStringLiteral("&View"));
  MenuView->setObjectName(QStringLiteral("MenuView"));
  MenuView->addActions({ItemOutline, ItemReferences});

  MenuKAPL = bar->addMenu(QStringLiteral("&KAPL"));
  MenuKAPL->setObjectName(QStringLiteral("MenuKAPL"));
  MenuKAPL->addAction(ItemDirectMode);
  MenuKAPL->addSeparator();
  MenuKAPL->addAction(ItemAssemble);
  MenuKAPL->addActions({ItemDownload, ItemMainFile});
  MenuKAPL->addSeparator();
  MenuKAPL->addActions({ItemRun, ItemStop, ItemContinue, ItemStopMotors});
  MenuKAPL->addSeparator();
  MenuKAPL->addAction(ItemDisassemble);

  MenuDebug = bar->addMenu(QStringLiteral("&Debug"));
  MenuDebug->setObjectName(QStringLiteral("MenuDebug"));
  MenuDebug->addAction(ItemDebuggerActive);
  MenuDebug->addSeparator();
  MenuDebug->addActions({ItemDebugRun, ItemDebugPause, ItemDebugStep, ItemDebugStepOver, ItemDebugStepOut,
                         ItemDebugRunToCursor, ItemDebugAnimate, ItemDebugReset});
  MenuDebug->addSeparator();
  MenuDebug->addAction(ItemRemoveBreakpoints);

  MenuSetup = bar->addMenu(QStringLiteral("&Setup"));
  MenuSetup->setObjectName(QStringLiteral("MenuSetup"));
  MenuSetup->addAction(ItemOptions);
  MenuSetup->addAction(ItemConfigureModule);
  MenuSetup->addAction(ItemSearchModule);
  MenuSetup->addAction(ItemInstallOS);
  MenuSetup->addSeparator();
  MenuLoadSense = MenuSetup->addMenu(QStringLiteral("&loadSense"));
  MenuLoadSense->setObjectName(QStringLiteral("MenuLoadSense"));
  MenuLoadSense->addActions({ItemLoadSense, ItemLoadSenseProfiler});
  MenuSetup->addAction(ItemLoadTrim);
  MenuSetup->addAction(ItemParamCalc);
  MenuSetup->addAction(ItemBLDCConfig);

  MenuHelp = bar->addMenu(QStringLiteral("&Help"));
  MenuHelp->setObjectName(QStringLiteral("MenuHelp"));
  MenuHelp->addActions({ItemContextHelp, ItemKaplReference});
  MenuHelp->addSeparator();
  MenuHelp->addAction(ItemAbout);

  // The editors' context menu.
  EditorPopup = new QMenu(this);
  EditorPopup->setObjectName(QStringLiteral("EditorPopup"));
  EditorPopup->addActions({ItemCut, ItemCopy, ItemPaste});
  EditorPopup->addSeparator();
  EditorPopup->addAction(PopupClose);
}

void TFEditor::CreateToolBar() {
  ToolBar = addToolBar(QStringLiteral("Tools"));
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setMovable(false);
  ToolBar->setIconSize(QSize(20, 20));
  ToolBar->addActions({ToolNew, ToolOpen, ToolSave, ToolPrint});
  ToolBar->addSeparator();
  ToolBar->addActions({ToolAssemble, ToolDownload, ToolDisassemble, ToolRun, ToolStop, ToolContinue, ToolStopMotors});
  ToolBar->addSeparator();
  ToolBar->addAction(ToolDirectMode);
  ToolBar->addSeparator();
  ToolBar->addActions({ToolDebuggerActive, ToolDebugRun, ToolDebugPause, ToolDebugStep,
                       ToolDebugAnimate, ToolDebugReset});
  ToolBar->addSeparator();
  ToolBar->addActions({ToolOptions, ToolConfigureModule, ToolSearchModule, ToolInstallOS});
  ToolBar->addSeparator();
  ToolBar->addActions({ToolLoadSense, ToolLoadSenseProfiler, ToolLoadTrim, ToolParamCalc, ToolBLDCConfig});
}

void TFEditor::CreateStatusBar() {
  // Panels: 0 caret "column:line", 1 "Modified", 2 "Insert"/"Overwrite", 3 to 6 the
  // debugger's.
  static const int widths[StatusPanelCount] = {70, 70, 70, 130, 130, 130, 0};
  QStatusBar *bar = statusBar();
  // The panels draw their own sunken frame; the bar draws none around them.  (A style
  // of its own for the bar, not a style sheet: a style sheet would put the bar and
  // its panels under the style-sheet machinery, at a cost at start-up and on every
  // paint.)
  auto *panelStyle = new TStatusPanelStyle;
  panelStyle->setParent(bar);
  bar->setStyle(panelStyle);
  for (int i = 0; i < StatusPanelCount; ++i) {
    auto *l = new QLabel(bar);
    l->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    l->setFrameShape(QFrame::StyledPanel);
    l->setFrameShadow(QFrame::Sunken);
    l->setContentsMargins(4, 0, 4, 0);
    if (widths[i] > 0) {
      l->setMinimumWidth(widths[i]);
      bar->addWidget(l);
    } else {
      bar->addWidget(l, 1);
    }
    StatusPanels[i] = l;
  }
  StatusPanels[2]->setText(QStringLiteral("Insert"));
}

// ---------------------------------------------------------------- extension points

void TFEditor::Guarded(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const std::exception &e) {
    ReportFailure(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ReportFailure(QStringLiteral("An unexpected error occurred."));
  }
}

namespace {
// Menu item and tool button of each command that is plugged in from outside.
struct TCommandNames {
  const char *command;
  const char *item;
  const char *tool;
};
constexpr TCommandNames CommandNames[] = {
    {"Print", "ItemPrint", "ToolPrint"},
    {"Find", "ItemFind", nullptr},
    {"SearchAgain", "ItemSearchAgain", nullptr},
    {"Replace", "ItemReplace", nullptr},
    {"DirectMode", "ItemDirectMode", "ToolDirectMode"},
    {"Assemble", "ItemAssemble", "ToolAssemble"},
    {"Download", "ItemDownload", "ToolDownload"},
    {"Run", "ItemRun", "ToolRun"},
    {"Stop", "ItemStop", "ToolStop"},
    {"Continue", "ItemContinue", "ToolContinue"},
    {"Disassemble", "ItemDisassemble", "ToolDisassemble"},
    {"StopMotors", "ItemStopMotors", "ToolStopMotors"},
    {"DebuggerActive", "ItemDebuggerActive", "ToolDebuggerActive"},
    {"DebugRun", "ItemDebugRun", "ToolDebugRun"},
    {"DebugPause", "ItemDebugPause", "ToolDebugPause"},
    {"DebugStep", "ItemDebugStep", "ToolDebugStep"},
    {"DebugStepOver", "ItemDebugStepOver", nullptr},
    {"DebugStepOut", "ItemDebugStepOut", nullptr},
    {"DebugRunToCursor", "ItemDebugRunToCursor", nullptr},
    {"DebugAnimate", "ItemDebugAnimate", "ToolDebugAnimate"},
    {"DebugReset", "ItemDebugReset", "ToolDebugReset"},
    {"RemoveBreakpoints", "ItemRemoveBreakpoints", nullptr},
    {"Options", "ItemOptions", "ToolOptions"},
    {"ConfigureModule", "ItemConfigureModule", "ToolConfigureModule"},
    {"SearchModule", "ItemSearchModule", "ToolSearchModule"},
    {"InstallOS", "ItemInstallOS", "ToolInstallOS"},
    {"LoadSense", "ItemLoadSense", "ToolLoadSense"},
    {"LoadSenseProfiler", "ItemLoadSenseProfiler", "ToolLoadSenseProfiler"},
    {"LoadTrim", "ItemLoadTrim", "ToolLoadTrim"},
    {"ParamCalc", "ItemParamCalc", "ToolParamCalc"},
    {"BLDCConfig", "ItemBLDCConfig", "ToolBLDCConfig"},
    {"About", "ItemAbout", nullptr},
    {"ContextHelp", "ItemContextHelp", nullptr},
    {"KaplReference", "ItemKaplReference", nullptr},
    {"Complete", "ItemComplete", nullptr},
    {"GoToDefinition", "ItemGoToDefinition", nullptr},
    {"FindReferences", "ItemFindReferences", nullptr},
    {"Outline", "ItemOutline", nullptr},
    {"References", "ItemReferences", nullptr},
};
} // namespace

bool TFEditor::InstallCommand(const QString &command, std::function<void()> handler, bool enabled) {
  for (const TCommandNames &c : CommandNames) {
    if (command != QLatin1String(c.command)) continue;
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    for (const char *name : {c.item, c.tool}) {
      if (!name) continue;
      QAction *a = Action(QLatin1String(name));
      if (!a) continue;
      // A command installed again replaces the earlier handler.
      QObject::disconnect(a, &QAction::triggered, this, nullptr);
      connect(a, &QAction::triggered, this, [this, shared] { Guarded(*shared); });
      a->setProperty("kaplAvailable", true);
      a->setEnabled(enabled);
    }
    return true;
  }
  return false;
}

QAction *TFEditor::Action(const QString &name) const {
  for (QAction *a : AllActions)
    if (a->objectName() == name) return a;
  return nullptr;
}

bool TFEditor::CommandAvailable(const QAction *action) const {
  return action && action->property("kaplAvailable").toBool();
}

void TFEditor::SetActionEnabled(QAction *action, bool enabled) {
  if (!action) return;
  action->setEnabled(enabled && CommandAvailable(action));
}

// ---------------------------------------------------------------- start-up and closing

void TFEditor::RunBatch() {
  TBatchCommands commands;
  if (CommandAvailable(ItemAssemble)) commands.Assemble = [this] { ItemAssemble->trigger(); };
  if (CommandAvailable(ItemDownload)) commands.Download = [this] { ItemDownload->trigger(); };
  commands.CloseMainWindow = [this] { close(); };
  ::RunBatch(StartArgs, *GlobalSettings, commands);
}

bool TFEditor::CloseQuery() {
  const auto allSaved = [this] {
    return std::all_of(FileList.begin(), FileList.end(), [](const auto &f) { return f->KAPLFileSaved; });
  };
  if (allSaved()) return true;
  const int answer = MessageService.ShowMessageBox(
      QStringLiteral("One or more files have been modified but not saved.\r"
                     "Do you want to save them before quitting?"),
      mkConfirmation, mbYes | mbNo | mbAbort);
  if (answer == mrNo) return true;
  if (answer != mrYes) return false;
  // Yes saves every modified file as Save all does (a file without a name gets the
  // save dialog); the window closes only when all of them were saved.  A cancelled
  // dialog or a failed write keeps it open, with nothing lost.
  ItemSaveAllClick();
  return allSaved();
}

void TFEditor::closeEvent(QCloseEvent *e) {
  if (ClosedDown) {
    e->accept();
    return;
  }
  bool mayClose = false;
  Guarded([&] { mayClose = CloseQuery(); });
  if (!mayClose) {
    e->ignore();
    return;
  }
  // KAPL.INI; a file that cannot be written is not reported.
  SaveGlobalSettings(*GlobalSettings, SettingsFile);
  Remembered.WindowGeometry = saveGeometry();
  Remembered.WindowState = saveState();
  SaveWorkbenchMemory(Remembered, SettingsFile);
  ClosedDown = true;
  emit Closing();
  e->accept();
}

void TFEditor::showEvent(QShowEvent *e) {
  QMainWindow::showEvent(e);
  if (TKAPLEditor *ed = ActiveEditor()) ed->setFocus();
}

bool TFEditor::event(QEvent *e) {
  // A status tip would replace the whole status bar, hiding the panels (caret,
  // Modified, the debugger's A, X and W) while the mouse rests on a tool button or a
  // menu item.  The panels stay; what a command does is in its tool tip instead.
  if (e->type() == QEvent::StatusTip) return true;
  return QMainWindow::event(e);
}

void TFEditor::paintEvent(QPaintEvent *e) {
  QMainWindow::paintEvent(e);
  if (!Painted) {
    Painted = true;
    // Reported once the painting has reached the screen.
    QTimer::singleShot(0, this, [this] { emit FirstPainted(); });
  }
}

void TFEditor::dragEnterEvent(QDragEnterEvent *e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TFEditor::dropEvent(QDropEvent *e) {
  QStringList files;
  for (const QUrl &u : e->mimeData()->urls())
    if (u.isLocalFile()) files << u.toLocalFile();
  e->acceptProposedAction();
  Guarded([&] { FilesDropped(files); });
}

void TFEditor::FilesDropped(const QStringList &files) {
  if (files.isEmpty()) return;
  if (ReadOnlyEditors) return; // the debugger owns the tabs
  OpenFile(files.first(), true);
}

// ---------------------------------------------------------------- the debugger's menus

void TFEditor::SetDebuggerMode(bool active) {
  DebuggerActive = active;
  if (!active) DebuggerRun = false;
  ItemDebuggerActive->setChecked(active);
  ToolDebuggerActive->setChecked(active);
  const QList<QAction *> keep{ItemSave, ItemSaveAs, ItemSaveAll, ItemExit, ItemFind, ItemSearchAgain,
                              ItemDirectMode, ItemOptions, ToolSave, ToolOptions, ToolDirectMode,
                              ToolDebuggerActive, ItemDebuggerActive, ItemStopMotors, ToolStopMotors,
                              ItemGoToDefinition, ItemFindReferences};
  const QList<QAction *> debugTools{ToolDebugRun, ToolDebugPause, ToolDebugStep, ToolDebugAnimate,
                                    ToolDebugReset};
  QList<QAction *> held;
  for (QMenu *m : {MenuFile, MenuEdit, MenuKAPL, MenuSetup, MenuLoadSense})
    for (QAction *a : m->actions())
      if (!a->isSeparator() && !a->menu()) held << a;
  for (QAction *a : AllActions)
    if (a->objectName().startsWith(QLatin1String("Tool")) && !debugTools.contains(a)) held << a;
  if (active) {
    for (QAction *a : held)
      if (!keep.contains(a)) a->setEnabled(false);
    PopupClose->setEnabled(false);
    MenuRecentFiles->menuAction()->setEnabled(false);
    SetEditorsReadOnly(true);
    // The menus stay as they are now until the debugger is switched off.
    ItemNew->setEnabled(false);
    ToolNew->setEnabled(false);
    ItemOpen->setEnabled(false);
    ToolOpen->setEnabled(false);
  } else {
    SetEditorsReadOnly(false);
    for (QAction *a : held) SetActionEnabled(a, true);
    for (QAction *a : {ItemNew, ItemOpen, ItemSaveAs, ItemSaveAll, ItemExit, ItemUndo, ItemRedo, ItemCut,
                       ItemCopy, ItemPaste, ItemSelectAll, ItemMainFile, ToolNew, ToolOpen, ToolSave})
      a->setEnabled(true);
    UpdateCloseEnabled();
    UpdateRecentFilesMenu();
    const int tab = ActiveTab();
    ItemSave->setEnabled(tab >= 0 && !FileList.at(size_t(tab))->KAPLFileName.isEmpty());
    for (QAction *a : debugTools) a->setEnabled(false);
    UpdateEditActions();
  }
}

void TFEditor::SetDebugItems(bool run, bool pause, bool step, bool animate, bool reset,
                             bool removeBreakpoints, bool directMode) {
  SetActionEnabled(ItemDebugRun, run);
  SetActionEnabled(ToolDebugRun, run);
  SetActionEnabled(ItemDebugPause, pause);
  SetActionEnabled(ToolDebugPause, pause);
  SetActionEnabled(ItemDebugStep, step);
  SetActionEnabled(ToolDebugStep, step);
  // Step over, Step out and Run to cursor are offered exactly when a single step is.
  SetActionEnabled(ItemDebugStepOver, step);
  SetActionEnabled(ItemDebugStepOut, step);
  SetActionEnabled(ItemDebugRunToCursor, step);
  SetActionEnabled(ItemDebugAnimate, animate);
  SetActionEnabled(ToolDebugAnimate, animate);
  SetActionEnabled(ItemDebugReset, reset);
  SetActionEnabled(ToolDebugReset, reset);
  SetActionEnabled(ItemRemoveBreakpoints, removeBreakpoints);
  SetActionEnabled(ItemDirectMode, directMode);
  SetActionEnabled(ToolDirectMode, directMode);
  // Stopping the motors is a request of its own: not while the debugger's run or
  // animation has one under way, exactly when Direct Mode is not offered either.
  SetActionEnabled(ItemStopMotors, directMode);
  SetActionEnabled(ToolStopMotors, directMode);
}
