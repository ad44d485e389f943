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
#include <QSaveFile>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <cerrno>
#include <exception>

#include "comm/canlayer.h"
#include "comm/cantransports.h"
#include "comm/requestengine.h"
#include "editor/kapleditor.h"
#include "editor/selectmain.h"

const QString KAPLFileFilter = QStringLiteral("KAPL files (*.kpl)|*.kpl|All files (*.*)|*.*");

namespace {
const QString OpenTitle = QStringLiteral("Open KAPL file");
const QString SaveTitle = QStringLiteral("Save KAPL file");
const QString DefaultExt = QStringLiteral("kpl");
const QString MainFileCaption = QStringLiteral("&Main File: ");

// The system's reason for a failed file operation.  Some failures (a temporary file
// that cannot be given its name) leave Qt's own text at "Unknown error"; the C
// library's text for errno then names the reason.
QString SystemReason(const QFileDevice &f, int savedErrno) {
  const QString qt = f.errorString();
  if (!qt.isEmpty() && qt != QLatin1String("Unknown error")) return qt;
  return savedErrno != 0 ? qt_error_string(savedErrno) : qt;
}

QString WithoutDirectory(const QString &name) { return QFileInfo(name).fileName(); }

// A caption shown by a menu or tab: "&" stands for itself.
QString Escaped(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// A small tool-bar picture: letters on a coloured square, for commands without a
// standard picture.
QIcon LetterIcon(const QString &letters, const QColor &colour) {
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(colour.darker(140));
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(1.5, 1.5, 21, 21), 4, 4);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(letters.size() > 1 ? 10 : 14);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, letters);
  return QIcon(pm);
}
} // namespace

TFEditor::TFEditor(TMessageService &messages, TDialogService &dialogs, TFEditorOptions options,
                   QWidget *parent)
    : QMainWindow(parent), MessageService(messages), DialogService(dialogs), Options(std::move(options)) {
  setObjectName(QStringLiteral("FEditor"));
  setWindowTitle(QStringLiteral("KAPL Integrated Development Environment"));
  setAcceptDrops(true);
  // 1. The number format of the process: "." and ",", whatever the locale.
  FixNumberFormat();
  // 2. The settings object (the library probe is part of loading, step 6).
  GlobalSettings = std::make_unique<TGlobalSettings>();
  SettingsFile = Options.SettingsFile.isEmpty() ? SettingsFilePath() : Options.SettingsFile;
  // The request engine with the transports of every interface kind; the CAN kinds go
  // through a CAN layer mapped by the [CAN] section of KAPL.INI.
  RequestEngine = std::make_unique<TRequestEngine>(*GlobalSettings, MessageService);
  CanLayerOwned = InstallCanTransports(*RequestEngine, SettingsFile);
  if (Options.Probes) {
    ProbesUsed = Options.Probes;
  } else {
    OwnProbes = std::make_unique<TCanLibraryProbes>(RequestEngine->FtdiLayer(), *CanLayerOwned);
    ProbesUsed = OwnProbes.get();
  }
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

  // 6. KAPL.INI.
  LoadGlobalSettings(*GlobalSettings, SettingsFile, *ProbesUsed);

  // 7. A file named on the command line is opened from the event loop, once the window
  // exists (the window's message 1025).
  StartArgs = ParseStartupArguments(Options.Arguments);
  if (StartArgs.HasFile())
    QMetaObject::invokeMethod(this, &TFEditor::OpenStartupFile, Qt::QueuedConnection);
  resize(900, 640);
}

TFEditor::~TFEditor() {
  // Editors go before their records; the interfaces before the settings they read;
  // the settings object is freed last.
  delete PageControl;
  PageControl = nullptr;
  FileList.clear();
  RequestEngine.reset();
  CanLayerOwned.reset();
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
  ItemExit = MakeAction("ItemExit", "&Exit", {}, "Quit the KAPL-IDE", true);
  // Edit
  ItemUndo = MakeAction("ItemUndo", "&Undo", QKeySequence("Ctrl+Z"), "Undo the last change", true);
  ItemRedo = MakeAction("ItemRedo", "R&edo", QKeySequence("Ctrl+Alt+Z"), "Redo the last undone change", true);
  ItemCut = MakeAction("ItemCut", "&Cut", QKeySequence("Ctrl+X"), "Cut the selection to the clipboard", true);
  ItemCopy = MakeAction("ItemCopy", "C&opy", QKeySequence("Ctrl+C"), "Copy the selection to the clipboard", true);
  ItemPaste = MakeAction("ItemPaste", "&Paste", QKeySequence("Ctrl+V"), "Insert the clipboard's text", true);
  ItemSelectAll = MakeAction("ItemSelectAll", "Select &all", QKeySequence("Ctrl+A"), "Select the whole text", true);
  ItemFind = MakeAction("ItemFind", "&Find...", QKeySequence("Ctrl+F"), later("Search the active file for a text"), false);
  ItemSearchAgain = MakeAction("ItemSearchAgain", "&Search again", QKeySequence("F3"), later("Search again for the last text, from the caret"), false);
  ItemReplace = MakeAction("ItemReplace", "&Replace...", QKeySequence("Ctrl+R"), later("Replace a text in the active file"), false);
  // KAPL
  ItemDirectMode = MakeAction("ItemDirectMode", "D&irect Mode...", {}, later("Send single commands to the module (KAPL Direct Mode)"), false);
  ItemAssemble = MakeAction("ItemAssemble", "&Assemble...", {}, later("Assemble the main file, or the active file, into a program for the module"), false);
  ItemDownload = MakeAction("ItemDownload", "&Download...", {}, later("Download the assembled program into the module"), false);
  ItemMainFile = MakeAction("ItemMainFile", MainFileCaption, {}, "Choose the file that Assemble always assembles", true);
  ItemRun = MakeAction("ItemRun", "&Run", {}, later("Start the program stored in the module"), false);
  ItemStop = MakeAction("ItemStop", "&Stop", {}, later("Stop the program running in the module"), false);
  ItemContinue = MakeAction("ItemContinue", "&Continue", {}, later("Continue the stopped program in the module"), false);
  ItemDisassemble = MakeAction("ItemDisassemble", "D&isassemble...", {}, later("Read the program back from the module and show it as KAPL source"), false);
  // Debug
  ItemDebuggerActive = MakeAction("ItemDebuggerActive", "Debugger active", {}, later("Switch the debugger on or off"), false);
  ItemDebuggerActive->setCheckable(true);
  ItemDebugRun = MakeAction("ItemDebugRun", "Run / Continue", QKeySequence("F9"), later("Run the program in the module until a breakpoint"), false);
  ItemDebugPause = MakeAction("ItemDebugPause", "Pause", QKeySequence("F2"), later("Pause the running program"), false);
  ItemDebugStep = MakeAction("ItemDebugStep", "Single step", QKeySequence("F7"), later("Execute one instruction in the module"), false);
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
  ItemLoadTrim = MakeAction("ItemLoadTrim", "loadSense2 and loadTrim...", {}, later("Tune loadSense2 and the load-adaptive current (loadTrim)"), false);
  ItemParamCalc = MakeAction("ItemParamCalc", "&Parameter Calculation...", {}, later("Convert between physical units and motion-controller parameters"), false);
  ItemBLDCConfig = MakeAction("ItemBLDCConfig", "BLDC configuration tool...", {}, later("Configure a BLDC motor module with live charts"), false);
  // Help
  ItemAbout = MakeAction("ItemAbout", "&About...", {}, later("Show the version of the KAPL-IDE"), false);
  PopupClose = MakeAction("PopupClose", "C&lose this file", {}, "Close the active file", true);

  // Tool buttons: actions of their own, so that their state can differ from the menu's.
  QStyle *st = style();
  const auto tool = [&](const QString &name, const QString &text, const QIcon &icon, QAction *item) {
    QAction *t = MakeAction(name, text, {}, item->statusTip(), CommandAvailable(item));
    t->setIcon(icon);
    t->setToolTip(text);
    return t;
  };
  ToolNew = tool("ToolNew", "New", st->standardIcon(QStyle::SP_FileIcon), ItemNew);
  ToolOpen = tool("ToolOpen", "Open", st->standardIcon(QStyle::SP_DialogOpenButton), ItemOpen);
  ToolSave = tool("ToolSave", "Save", st->standardIcon(QStyle::SP_DialogSaveButton), ItemSave);
  ToolPrint = tool("ToolPrint", "Print", LetterIcon("P", QColor(90, 90, 90)), ItemPrint);
  ToolAssemble = tool("ToolAssemble", "Assemble", LetterIcon("A", QColor(40, 110, 200)), ItemAssemble);
  ToolDownload = tool("ToolDownload", "Download", st->standardIcon(QStyle::SP_ArrowDown), ItemDownload);
  ToolRun = tool("ToolRun", "Run", st->standardIcon(QStyle::SP_MediaPlay), ItemRun);
  ToolStop = tool("ToolStop", "Stop", st->standardIcon(QStyle::SP_MediaStop), ItemStop);
  ToolContinue = tool("ToolContinue", "Continue", st->standardIcon(QStyle::SP_MediaSeekForward), ItemContinue);
  ToolDirectMode = tool("ToolDirectMode", "KAPL Direct Mode", LetterIcon("DM", QColor(0, 128, 128)), ItemDirectMode);
  ToolDebuggerActive = tool("ToolDebuggerActive", "Debugger on/off", LetterIcon("D", QColor(150, 40, 40)), ItemDebuggerActive);
  ToolDebuggerActive->setCheckable(true);
  ToolDebugRun = tool("ToolDebugRun", "Run / Continue", LetterIcon("\u25B6", QColor(40, 140, 40)), ItemDebugRun);
  ToolDebugPause = tool("ToolDebugPause", "Pause", st->standardIcon(QStyle::SP_MediaPause), ItemDebugPause);
  ToolDebugStep = tool("ToolDebugStep", "Single step", LetterIcon("\u21B3", QColor(40, 140, 40)), ItemDebugStep);
  ToolDebugAnimate = tool("ToolDebugAnimate", "Animate", LetterIcon("\u21BB", QColor(40, 140, 40)), ItemDebugAnimate);
  ToolDebugReset = tool("ToolDebugReset", "Stop & Reset", LetterIcon("\u25A0", QColor(150, 40, 40)), ItemDebugReset);
  ToolOptions = tool("ToolOptions", "Options", LetterIcon("O", QColor(110, 110, 60)), ItemOptions);
  ToolConfigureModule = tool("ToolConfigureModule", "Configure Module", LetterIcon("CM", QColor(110, 110, 60)), ItemConfigureModule);
  ToolSearchModule = tool("ToolSearchModule", "Search Module", LetterIcon("S", QColor(110, 110, 60)), ItemSearchModule);
  ToolInstallOS = tool("ToolInstallOS", "Install OS", LetterIcon("OS", QColor(110, 110, 60)), ItemInstallOS);
  ToolLoadSense = tool("ToolLoadSense", "loadSense Adjusting Tool", LetterIcon("LS", QColor(120, 60, 140)), ItemLoadSense);
  ToolLoadSenseProfiler = tool("ToolLoadSenseProfiler", "loadSense Profiler", LetterIcon("LP", QColor(120, 60, 140)), ItemLoadSenseProfiler);
  ToolLoadTrim = tool("ToolLoadTrim", "loadSense2 and loadTrim", LetterIcon("LT", QColor(120, 60, 140)), ItemLoadTrim);
  ToolParamCalc = tool("ToolParamCalc", "Parameter Calculation", LetterIcon("PC", QColor(120, 60, 140)), ItemParamCalc);
  ToolBLDCConfig = tool("ToolBLDCConfig", "BLDC Configuration Tool", LetterIcon("BL", QColor(120, 60, 140)), ItemBLDCConfig);

  // The built-in commands.
  const auto on = [this](QAction *a, void (TFEditor::*fn)()) {
    connect(a, &QAction::triggered, this, [this, fn] { Guarded([this, fn] { (this->*fn)(); }); });
  };
  on(ItemNew, &TFEditor::ItemNewClick);
  on(ToolNew, &TFEditor::ItemNewClick);
  on(ItemOpen, &TFEditor::ItemOpenClick);
  on(ToolOpen, &TFEditor::ItemOpenClick);
  on(ItemSave, &TFEditor::ItemSaveClick);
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

  MenuKAPL = bar->addMenu(QStringLiteral("&KAPL"));
  MenuKAPL->setObjectName(QStringLiteral("MenuKAPL"));
  MenuKAPL->addAction(ItemDirectMode);
  MenuKAPL->addSeparator();
  MenuKAPL->addAction(ItemAssemble);
  MenuKAPL->addActions({ItemDownload, ItemMainFile});
  MenuKAPL->addSeparator();
  MenuKAPL->addActions({ItemRun, ItemStop, ItemContinue});
  MenuKAPL->addSeparator();
  MenuKAPL->addAction(ItemDisassemble);

  MenuDebug = bar->addMenu(QStringLiteral("&Debug"));
  MenuDebug->setObjectName(QStringLiteral("MenuDebug"));
  MenuDebug->addAction(ItemDebuggerActive);
  MenuDebug->addSeparator();
  MenuDebug->addActions({ItemDebugRun, ItemDebugPause, ItemDebugStep, ItemDebugAnimate, ItemDebugReset});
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
  ToolBar->addActions({ToolAssemble, ToolDownload, ToolRun, ToolStop, ToolContinue});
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
    {"Disassemble", "ItemDisassemble", nullptr},
    {"DebuggerActive", "ItemDebuggerActive", "ToolDebuggerActive"},
    {"DebugRun", "ItemDebugRun", "ToolDebugRun"},
    {"DebugPause", "ItemDebugPause", "ToolDebugPause"},
    {"DebugStep", "ItemDebugStep", "ToolDebugStep"},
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

void TFEditor::OpenStartupFile() {
  Guarded([this] {
    // 1. The first record and tab take the file.
    const QString name = StartArgs.FileName;
    QByteArray bytes;
    if (!ReadFile(name, bytes)) return;
    FileList.front()->KAPLFileName = name;
    FileList.front()->KAPLFileSaved = true;
    SetTabCaption(0, WithoutDirectory(name));
    VeryFirstText = false;
    // 2. The last tab shows it (with one tab that is the first).
    const int tab = TabCount() - 1;
    ++ProgrammaticSwitch;
    PageControl->setCurrentIndex(tab);
    --ProgrammaticSwitch;
    ++Loading;
    Editor(0)->LoadText(bytes);
    --Loading;
    SetTitleFor(0);
    if (TKAPLEditor *ed = ActiveEditor()) ed->setFocus();
    SetStatusPanel(1, QString());
    ItemSave->setEnabled(true);
    ToolSave->setEnabled(true);
    // 3.
    if (KAPLMainFile == -1) KAPLAssembled = KAPLDownloaded = false;
    ClearHighlight();
  });
  // 4. The batch run.
  Guarded([this] {
    if (BatchRunHook) BatchRunHook();
    else RunBatch();
  });
}

void TFEditor::RunBatch() {
  TGlobalSettings &s = *GlobalSettings;
  ApplyStartupSwitches(StartArgs, s);
  if (!PrepareBatchRun(s)) return;
  const auto stop = [&s] {
    s.AutoDownload = s.AutoCloseAsm = s.AutoCloseDownload = s.AutoCloseIDE = false;
  };
  if (CommandAvailable(ItemAssemble)) ItemAssemble->trigger();
  else stop();
  if (s.AutoDownload) {
    if (CommandAvailable(ItemDownload)) ItemDownload->trigger();
    else stop();
  }
  if (s.AutoCloseIDE) close();
  s.AutoCloseAsm = false;
}

bool TFEditor::CloseQuery() {
  for (const auto &f : FileList) {
    if (f->KAPLFileSaved) continue;
    // Only No closes; Yes and Abort keep the window open (nothing is saved here).
    return MessageService.ShowMessageBox(
               QStringLiteral("One or more files have been modified but not saved.\r"
                              "Do you want to save them before quitting?"),
               mkConfirmation, mbYes | mbNo | mbAbort) == mrNo;
  }
  return true;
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
  ClosedDown = true;
  emit Closing();
  e->accept();
}

void TFEditor::showEvent(QShowEvent *e) {
  QMainWindow::showEvent(e);
  if (TKAPLEditor *ed = ActiveEditor()) ed->setFocus();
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

// ---------------------------------------------------------------- tabs

int TFEditor::IndexOfEditor(const QObject *editor) const {
  for (int i = 0; i < PageControl->count(); ++i)
    if (PageControl->widget(i) == editor) return i;
  return -1;
}

TKAPLEditor *TFEditor::Editor(int tab) const {
  if (!PageControl || tab < 0 || tab >= PageControl->count()) return nullptr;
  return static_cast<TKAPLEditor *>(PageControl->widget(tab));
}

TKAPLEditor *TFEditor::ActiveEditor() const { return Editor(ActiveTab()); }

int TFEditor::ActiveTab() const { return PageControl ? PageControl->currentIndex() : -1; }

QString TFEditor::TabCaption(int tab) const {
  if (tab < 0 || tab >= PageControl->count()) return QString();
  return PageControl->tabBar()->tabData(tab).toString();
}

void TFEditor::SetTabCaption(int tab, const QString &caption) {
  PageControl->tabBar()->setTabData(tab, caption);
  PageControl->setTabText(tab, Escaped(caption));
}

QString TFEditor::TabText(int tab) const {
  TKAPLEditor *ed = Editor(tab);
  return ed ? ed->text() : QString();
}

QStringList TFEditor::TabLines(int tab) const {
  TKAPLEditor *ed = Editor(tab);
  if (!ed) return {};
  QStringList lines;
  const int n = ed->lines();
  lines.reserve(n);
  for (int i = 0; i < n; ++i) {
    QString l = ed->text(i);
    while (l.endsWith(QLatin1Char('\n')) || l.endsWith(QLatin1Char('\r'))) l.chop(1);
    lines << l;
  }
  // An empty document has no lines; a final line end does not start another line.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

TKAPLEditor *TFEditor::NewEditorTab(const QString &name) {
  auto *ed = new TKAPLEditor;
  ed->setReadOnly(ReadOnlyEditors);
  ed->SetContextMenu(ReadOnlyEditors ? nullptr : EditorPopup);
  connect(ed, &QsciScintilla::textChanged, this, [this, ed] {
    if (Loading == 0) Guarded([this, ed] { EditChange(ed); });
  });
  connect(ed, &TKAPLEditor::StatusChanged, this, [this, ed] {
    if (ed == ActiveEditor()) StatusChange();
  });
  connect(ed, &TKAPLEditor::HighlightRemovalRequested, this, [this] { ClearHighlight(); });
  connect(ed, &TKAPLEditor::GutterClicked, this, [this, ed](int line) {
    const int tab = IndexOfEditor(ed);
    if (tab >= 0) emit EditorGutterClicked(tab, line);
  });
  connect(ed, &QsciScintilla::copyAvailable, this, [this, ed](bool) {
    if (ed == ActiveEditor()) UpdateEditActions();
  });

  QString caption;
  if (!name.isEmpty()) {
    caption = WithoutDirectory(name);
    setWindowTitle(OriginalTitle + QStringLiteral(" - ") + name);
  } else {
    caption = QStringLiteral("[New File %1]").arg(NewFileCounter);
    setWindowTitle(OriginalTitle + QStringLiteral(" - ") + caption);
    ++NewFileCounter;
  }
  ++ProgrammaticSwitch;
  const int tab = PageControl->addTab(ed, Escaped(caption));
  PageControl->tabBar()->setTabData(tab, caption);
  PageControl->setCurrentIndex(tab);
  --ProgrammaticSwitch;
  return ed;
}

void TFEditor::UpdateCloseEnabled() {
  const bool several = TabCount() > 1 && !ReadOnlyEditors;
  ItemClose->setEnabled(several);
  PopupClose->setEnabled(several);
}

void TFEditor::UpdateEditActions() {
  TKAPLEditor *ed = ActiveEditor();
  const bool writable = ed && !ed->isReadOnly();
  ItemUndo->setEnabled(writable);
  ItemRedo->setEnabled(writable);
  ItemCut->setEnabled(writable);
  ItemPaste->setEnabled(writable);
}

void TFEditor::SetTitleFor(int tab) {
  const QString name = FileList.at(size_t(tab))->KAPLFileName;
  setWindowTitle(OriginalTitle + QStringLiteral(" - ") + (name.isEmpty() ? TabCaption(tab) : name));
}

void TFEditor::ShowTabState(int tab) {
  if (tab < 0 || tab >= TabCount()) return;
  const TFileFlags &f = *FileList.at(size_t(tab));
  const bool named = !f.KAPLFileName.isEmpty();
  ItemSave->setEnabled(named);
  SetTitleFor(tab);
  SetStatusPanel(1, f.KAPLFileSaved ? QString() : QStringLiteral("Modified"));
  StatusChange();
  UpdateEditActions();
}

void TFEditor::TabChange() {
  const int tab = ActiveTab();
  if (tab < 0) return;
  ShowTabState(tab);
  // Without a main file the file to assemble has changed.
  if (KAPLMainFile == -1) KAPLAssembled = KAPLDownloaded = false;
  if (TKAPLEditor *ed = ActiveEditor()) ed->setFocus();
}

void TFEditor::ActivateTab(int tab) {
  if (tab < 0 || tab >= TabCount()) return;
  ++ProgrammaticSwitch;
  PageControl->setCurrentIndex(tab);
  --ProgrammaticSwitch;
  ShowTabState(tab);
  if (TKAPLEditor *ed = ActiveEditor()) ed->setFocus();
}

void TFEditor::EditChange(TKAPLEditor *editor) {
  const int tab = IndexOfEditor(editor);
  if (tab < 0) return;
  ClearHighlight();
  FileList.at(size_t(tab))->KAPLFileSaved = false;
  KAPLAssembled = KAPLDownloaded = false;
  VeryFirstText = false;
  if (tab == ActiveTab()) SetStatusPanel(1, QStringLiteral("Modified"));
}

void TFEditor::StatusChange() {
  TKAPLEditor *ed = ActiveEditor();
  if (!ed) return;
  SetStatusPanel(0, QStringLiteral("%1:%2").arg(ed->CaretColumn()).arg(ed->CaretLine()));
  SetStatusPanel(2, ed->overwriteMode() ? QStringLiteral("Overwrite") : QStringLiteral("Insert"));
}

void TFEditor::UpdateMainFileCaption() {
  QString caption = MainFileCaption;
  if (KAPLMainFile >= 0 && KAPLMainFile < TabCount()) caption += Escaped(TabCaption(KAPLMainFile));
  ItemMainFile->setText(caption);
}

// ---------------------------------------------------------------- files

bool TFEditor::ReadFile(const QString &fileName, QByteArray &bytes) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) {
    ReportFailure(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    return false;
  }
  bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    ReportFailure(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, f.errorString()));
    return false;
  }
  return true;
}

// Writes the tab's text to a temporary file beside the target and renames it over the
// target only when everything was written, so that a failing write leaves the previous
// contents in place.
bool TFEditor::WriteFile(int tab, const QString &fileName) {
  TKAPLEditor *ed = Editor(tab);
  if (!ed) return false;
  QSaveFile f(fileName);
  errno = 0;
  if (!f.open(QIODevice::WriteOnly)) {
    const int err = errno;
    ReportFailure(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, SystemReason(f, err)));
    return false;
  }
  const QByteArray bytes = ed->SavedBytes();
  errno = 0;
  if (f.write(bytes) != bytes.size()) {
    const int err = errno;
    const QString why = SystemReason(f, err);
    f.cancelWriting();
    ReportFailure(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, why));
    return false;
  }
  errno = 0;
  if (!f.commit()) {
    const int err = errno;
    ReportFailure(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, SystemReason(f, err)));
    return false;
  }
  return true;
}

void TFEditor::ItemNewClick() {
  FileList.push_back(std::make_unique<TFileFlags>());
  if (KAPLMainFile == -1) KAPLAssembled = KAPLDownloaded = false;
  NewEditorTab(QString());
  ItemSave->setEnabled(false);
  UpdateCloseEnabled();
  SetStatusPanel(1, QString());
  StatusChange();
  VeryFirstText = false;
  if (TKAPLEditor *ed = ActiveEditor()) ed->setFocus();
}

void TFEditor::ItemOpenClick() {
  const QString name = DialogService.OpenFileName(OpenTitle, KAPLFileFilter);
  if (name.isEmpty()) return;
  OpenFile(name, false);
}

bool TFEditor::OpenFile(const QString &fileName, bool drop) {
  // Read first: a file that cannot be read changes nothing.
  QByteArray bytes;
  if (!ReadFile(fileName, bytes)) return false;
  int tab;
  if (VeryFirstText) {
    tab = 0;
    FileList.front()->KAPLFileName = fileName;
    SetTabCaption(0, WithoutDirectory(fileName));
    VeryFirstText = false;
  } else {
    FileList.push_back(std::make_unique<TFileFlags>(fileName));
    NewEditorTab(fileName);
    tab = TabCount() - 1;
    UpdateCloseEnabled();
  }
  ++ProgrammaticSwitch;
  PageControl->setCurrentIndex(tab);
  --ProgrammaticSwitch;
  TKAPLEditor *ed = Editor(tab);
  ++Loading;
  ed->LoadText(bytes);
  --Loading;
  FileList.at(size_t(tab))->KAPLFileSaved = true;
  ed->setFocus();
  SetStatusPanel(1, QString());
  StatusChange();
  UpdateEditActions();
  ItemSave->setEnabled(true);
  if (KAPLMainFile == -1) KAPLAssembled = KAPLDownloaded = false;
  ClearHighlight();
  if (!drop) setWindowTitle(OriginalTitle + QStringLiteral(" - ") + fileName);
  return true;
}

int TFEditor::OpenFileInNewTab(const QString &fileName) {
  QByteArray bytes;
  if (!ReadFile(fileName, bytes)) return -1;
  FileList.push_back(std::make_unique<TFileFlags>(fileName));
  TKAPLEditor *ed = NewEditorTab(fileName);
  ++Loading;
  ed->LoadText(bytes);
  --Loading;
  UpdateCloseEnabled();
  const int tab = TabCount() - 1;
  ShowTabState(tab);
  return tab;
}

void TFEditor::ItemSaveClick() {
  const int tab = ActiveTab();
  if (tab < 0) return;
  TFileFlags &f = *FileList.at(size_t(tab));
  if (f.KAPLFileName.isEmpty()) return;
  if (!WriteFile(tab, f.KAPLFileName)) return;
  f.KAPLFileSaved = true;
  SetStatusPanel(1, QString());
}

void TFEditor::ToolSaveClick() {
  if (ItemSave->isEnabled()) ItemSaveClick();
  else ItemSaveAsClick();
}

void TFEditor::ItemSaveAsClick() {
  const int tab = ActiveTab();
  if (tab >= 0) SaveTabAs(tab);
}

bool TFEditor::SaveTabAs(int tab) {
  TFileFlags &f = *FileList.at(size_t(tab));
  const QString name = DialogService.SaveFileName(SaveTitle, KAPLFileFilter, DefaultExt, f.KAPLFileName);
  if (name.isEmpty()) return false;
  if (!WriteFile(tab, name)) return false;
  f.KAPLFileName = name;
  f.KAPLFileSaved = true;
  if (tab == ActiveTab()) {
    SetStatusPanel(1, QString());
    setWindowTitle(OriginalTitle + QStringLiteral(" - ") + name);
    ItemSave->setEnabled(true);
  }
  SetTabCaption(tab, WithoutDirectory(name));
  if (tab == KAPLMainFile) UpdateMainFileCaption();
  return true;
}

void TFEditor::ItemSaveAllClick() {
  for (int tab = 0; tab < TabCount(); ++tab) {
    TFileFlags &f = *FileList.at(size_t(tab));
    if (f.KAPLFileSaved) continue;
    if (f.KAPLFileName.isEmpty()) {
      ++ProgrammaticSwitch;
      PageControl->setCurrentIndex(tab);
      --ProgrammaticSwitch;
      QCoreApplication::processEvents();
      TabChange();
      SaveTabAs(tab);
    } else if (WriteFile(tab, f.KAPLFileName)) {
      f.KAPLFileSaved = true;
    }
  }
  const int active = ActiveTab();
  if (active >= 0) SetStatusPanel(1, FileList.at(size_t(active))->KAPLFileSaved ? QString() : QStringLiteral("Modified"));
}

void TFEditor::ItemCloseClick() {
  const int tab = ActiveTab();
  if (tab < 0 || TabCount() < 2) return;
  if (!FileList.at(size_t(tab))->KAPLFileSaved &&
      MessageService.ShowMessageBox(QStringLiteral("The current file has been modified but not saved.\r"
                                                   "Do you really want to close it?"),
                                    mkConfirmation, mbYes | mbNo) != mrYes)
    return;
  CloseTab(tab);
}

void TFEditor::CloseTab(int tab) {
  if (tab == KAPLMainFile) KAPLMainFile = -1;
  else if (tab < KAPLMainFile) --KAPLMainFile;
  if (KAPLMainFile == -1) KAPLAssembled = KAPLDownloaded = false;
  const QString fileName = FileList.at(size_t(tab))->KAPLFileName;
  QWidget *ed = PageControl->widget(tab);
  ++ProgrammaticSwitch;
  PageControl->removeTab(tab);
  --ProgrammaticSwitch;
  delete ed;
  FileList.erase(FileList.begin() + tab);
  UpdateCloseEnabled();
  emit TabClosed(tab, fileName);
  TabChange();
  UpdateMainFileCaption();
}

void TFEditor::ItemMainFileClick() {
  QStringList captions;
  for (int i = 0; i < TabCount(); ++i) captions << TabCaption(i);
  TFormSelectMain form(captions, KAPLMainFile, this);
  if (form.exec() != QDialog::Accepted) return;
  SetMainFile(form.Selected());
}

void TFEditor::SetMainFile(int index) {
  KAPLMainFile = index >= 0 && index < TabCount() ? index : -1;
  UpdateMainFileCaption();
  KAPLAssembled = KAPLDownloaded = false;
}

int TFEditor::TabForNewText() {
  if (VeryFirstText) {
    VeryFirstText = false;
    ActivateTab(0);
    return 0;
  }
  ItemNewClick();
  return TabCount() - 1;
}

void TFEditor::SetTabText(int tab, const QString &text) {
  TKAPLEditor *ed = Editor(tab);
  if (!ed) return;
  ++Loading;
  ed->setText(text);
  --Loading;
  EditChange(ed);
}

// ---------------------------------------------------------------- highlight and throwback

void TFEditor::RefreshHighlight(int tab) {
  TKAPLEditor *ed = Editor(tab);
  if (!ed) return;
  const TFileFlags &f = *FileList.at(size_t(tab));
  ed->ShowHighlight(f.HighlightedLine, f.HighlightColour);
}

void TFEditor::Throwback(int FileIndex, const QString &FileName, int LineNumber) {
  if (FileIndex >= 0) {
    if (FileIndex >= TabCount()) return;
    ActivateTab(FileIndex);
  } else if (!FileName.isEmpty()) {
    if (OpenFileInNewTab(FileName) < 0) return;
  } else {
    return;
  }
  HighlightLine(LineNumber + 1, hcError);
}

void TFEditor::HighlightLine(int line, int colour) {
  const int tab = ActiveTab();
  TKAPLEditor *ed = Editor(tab);
  if (!ed) return;
  TFileFlags &f = *FileList.at(size_t(tab));
  f.HighlightedLine = line;
  f.HighlightColour = colour;
  RefreshHighlight(tab);
  if (line >= 1) {
    ed->setCursorPosition(line - 1, 0);
    ed->ensureLineVisible(line - 1);
  }
}

void TFEditor::ClearHighlight() {
  const int tab = ActiveTab();
  if (tab < 0 || tab >= TabCount()) return;
  TFileFlags &f = *FileList.at(size_t(tab));
  if (f.HighlightedLine == -1) return;
  f.HighlightedLine = -1;
  RefreshHighlight(tab);
}

// ---------------------------------------------------------------- debugger support

void TFEditor::SetEditorsReadOnly(bool readOnly) {
  ReadOnlyEditors = readOnly;
  for (int i = 0; i < PageControl->count(); ++i) {
    Editor(i)->setReadOnly(readOnly);
    Editor(i)->SetContextMenu(readOnly ? nullptr : EditorPopup);
  }
  // While the debugger runs, the File menu offers only Save, Save as, Save all and Exit.
  ItemNew->setEnabled(!readOnly);
  ToolNew->setEnabled(!readOnly);
  ItemOpen->setEnabled(!readOnly);
  ToolOpen->setEnabled(!readOnly);
  SetActionEnabled(ItemPrint, !readOnly);
  SetActionEnabled(ToolPrint, !readOnly);
  UpdateCloseEnabled();
  UpdateEditActions();
}

void TFEditor::ClearGutterMarks(int tab) {
  if (TKAPLEditor *ed = Editor(tab)) ed->ClearGutterMarks();
}

void TFEditor::SetGutterMark(int tab, int line, TGutterMark mark) {
  if (TKAPLEditor *ed = Editor(tab)) ed->SetGutterMark(line, mark);
}

void TFEditor::SetCurrentLineMark(int tab, int line) {
  if (TKAPLEditor *ed = Editor(tab)) ed->SetCurrentLineMark(line);
}

void TFEditor::SetStatusPanel(int panel, const QString &text) {
  if (panel >= 0 && panel < StatusPanelCount && StatusPanels[panel]) StatusPanels[panel]->setText(text);
}

QString TFEditor::StatusPanel(int panel) const {
  if (panel >= 0 && panel < StatusPanelCount && StatusPanels[panel]) return StatusPanels[panel]->text();
  return QString();
}

// ---------------------------------------------------------------- the debugger's menus

void TFEditor::SetDebuggerMode(bool active) {
  DebuggerActive = active;
  if (!active) DebuggerRun = false;
  ItemDebuggerActive->setChecked(active);
  ToolDebuggerActive->setChecked(active);
  const QList<QAction *> keep{ItemSave, ItemSaveAs, ItemSaveAll, ItemExit, ItemFind, ItemSearchAgain,
                              ItemDirectMode, ItemOptions, ToolSave, ToolOptions, ToolDirectMode,
                              ToolDebuggerActive, ItemDebuggerActive};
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
  SetActionEnabled(ItemDebugAnimate, animate);
  SetActionEnabled(ToolDebugAnimate, animate);
  SetActionEnabled(ItemDebugReset, reset);
  SetActionEnabled(ToolDebugReset, reset);
  SetActionEnabled(ItemRemoveBreakpoints, removeBreakpoints);
  SetActionEnabled(ItemDirectMode, directMode);
  SetActionEnabled(ToolDirectMode, directMode);
}
