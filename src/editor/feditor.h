#pragma once
// TFEditor: the workbench's main window.  It owns the settings object, the open files
// (one TFileFlags and one editor tab each), the menus, the tool bar and the status
// bar, and runs the File and Edit commands itself.  Every other command (assembler,
// download, program control, debugger, direct mode, the setup tools, find and replace,
// printing, About) is plugged in from outside with InstallCommand(); until then its
// menu item and tool button are present but disabled, with a status tip saying what
// it will do.
//
// Subsystem windows are handed EditorServices() (the open files, Throwback, the line
// highlight, read-only mode, gutter marks, status panels), Messages(), Dialogs() and
// Settings(), never the window's widgets.  The window knows nothing of the module
// interfaces: the composition root (src/workbench) creates them through
// TFEditorOptions::CreateInterfaces and installs the commands that use them.
//
// The class is implemented in two files: feditor.cpp (construction, the menu table,
// tool bar, status bar, the InstallCommand seam, the debugger's hold on the menus,
// start-up and closing) and feditorfiles.cpp (files, tabs, highlight, throwback and the
// editor services).

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "core/globalsettings.h"
#include "core/startup.h"
#include "core/userdialogs.h"
#include "core/editorservices.h"
#include "core/workbenchmemory.h"
#include "lang/instructionset.h"

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QToolBar;
class TKAPLEditor;

struct TFEditorOptions {
  // The command line after the program name: a file to open, then switches.
  QStringList Arguments;
  // Path of KAPL.INI; empty: SettingsFilePath(), next to the program.
  QString SettingsFile;
  QString TitleName; // what the title shows after the caption
  // Which vendor libraries could be loaded (validation of the connection type).  When
  // null, CreateInterfaces supplies them; without either, no vendor library counts as
  // present.
  const TLibraryProbes *Probes = nullptr;
  // Called once the settings object exists and before the settings are loaded, with
  // the settings, the path of KAPL.INI and its text as read at start (the file is read
  // once; the interfaces take their own sections from this text): creates the module
  // interfaces and returns the probes of their libraries.  The returned object must
  // live as long as the window.
  std::function<const TLibraryProbes *(TGlobalSettings &settings, const QString &settingsFile,
                                       const TIniDocument &settingsText)>
      CreateInterfaces;
};

class TFEditor : public QMainWindow, public TEditorServices {
  Q_OBJECT
public:
  TFEditor(TMessageService &messages, TDialogService &dialogs, TFEditorOptions options = {},
           QWidget *parent = nullptr);
  ~TFEditor() override;

  // ---- What subsystem windows are handed ----
  TEditorServices &EditorServices() { return *this; }
  TMessageService &Messages() { return MessageService; }
  // The dialog service given to the window, behind the memory of the last folder of
  // each kind of file (core/workbenchmemory.h).
  TDialogService &Dialogs() { return DialogService; }
  // What the window remembers from run to run (KAPL.INI, sections of their own): its
  // geometry and docks, the recent files, the last folders, the direct-mode command.
  // Loaded with the settings, written when the window closes.
  TWorkbenchMemory &Memory() { return Remembered; }
  TGlobalSettings &Settings() { return *GlobalSettings; }
  // The library probes the settings were validated with.
  const TLibraryProbes &Probes() const { return *ProbesUsed; }
  const QString &SettingsFileName() const { return SettingsFile; }
  const TStartupArguments &StartupArguments() const { return StartArgs; }

  // ---- Extension points ----
  // Connects the menu item "Item<command>" and the tool button "Tool<command>" (those of
  // them that exist) to handler, marks them available and enables them.  Command names:
  // Print, Find, SearchAgain, Replace, DirectMode, Assemble, Download, Run, Stop,
  // Continue, StopMotors, Disassemble, DebuggerActive (menu and the tool button "Debugger on/off"),
  // DebugRun, DebugPause, DebugStep, DebugStepOver, DebugStepOut, DebugRunToCursor,
  // DebugAnimate, DebugReset, RemoveBreakpoints, Options,
  // ConfigureModule, SearchModule, InstallOS, LoadSense, LoadSenseProfiler, LoadTrim,
  // ParamCalc, BLDCConfig, About, and the language help's ContextHelp, KaplReference,
  // Complete, GoToDefinition, FindReferences, Outline, References.  The handler runs inside the general error report: an
  // exception it throws is shown in an error box.  Returns false for an unknown command.
  bool InstallCommand(const QString &command, std::function<void()> handler, bool enabled = true);
  // The menu item or tool button of that object name ("ItemAssemble", "ToolRun"), or nullptr.
  QAction *Action(const QString &name) const;
  // Every menu item and tool button, in menu order then tool-bar order.
  QList<QAction *> Actions() const { return AllActions; }
  // Enables an action only when its command is available (built in or installed);
  // disabling always works.  Use it when enabling whole menus (the debugger does).
  void SetActionEnabled(QAction *action, bool enabled);
  bool CommandAvailable(const QAction *action) const;
  // The command-line batch run, called after the file named on the command line has been
  // opened.  When set, it replaces the built-in run (RunBatch()).
  std::function<void()> BatchRunHook;
  // The debugger's hold on the menus.  On: every File item but Save, Save as, Save all
  // and Exit, every Edit item but Find and Search again, every KAPL item but Direct
  // Mode, every Setup item but Options and every tool button but Save, Options, Direct
  // Mode and Debugger on/off are disabled; the editors become read-only.  Off: all of
  // them come back (as far as their commands are available), Close and Save as the
  // tabs allow, the debugger's tool buttons disabled, the editors writable.  The Debug
  // items themselves follow SetDebugItems.
  void SetDebuggerMode(bool active);
  // Enabled state of the Debug items and tool buttons (and of Direct Mode, which a
  // running program disables).  Step over, Step out and Run to cursor follow step.
  void SetDebugItems(bool run, bool pause, bool step, bool animate, bool reset,
                     bool removeBreakpoints, bool directMode);
  // The general error report: an error box with the message.
  void ReportFailure(const QString &message) { MessageService.ReportFailure(message); }

  // ---- The File, Edit and main-file commands ----
  TKAPLEditor *NewEditorTab(const QString &name);
  void ItemNewClick();
  void ItemOpenClick();
  // File / Recent files: opens a file of the list; one that is gone is reported and
  // leaves the list.
  void OpenRecentFile(const QString &fileName);
  // Rebuilds the Recent files submenu from the memory (dropping files that are gone).
  void UpdateRecentFilesMenu();
  // Opens a file as Open does after its dialog (drop = true: as a dropped file).
  // Returns false when the file could not be read; nothing changed then.
  bool OpenFile(const QString &fileName, bool drop = false);
  void ItemSaveClick();
  void ItemSaveAsClick();
  void ItemSaveAllClick();
  void ItemCloseClick();
  void ToolSaveClick();
  void ItemMainFileClick();
  // Sets the main file (-1 none) as the selection window's OK does.
  void SetMainFile(int index);
  // The question before closing: true when the window may close.
  bool CloseQuery();
  void TabChange();
  TKAPLEditor *Editor(int tab) const;
  TKAPLEditor *ActiveEditor() const;

  // ---- TEditorServices ----
  int TabCount() const override { return int(FileList.size()); }
  int ActiveTab() const override;
  TFileFlags &FileFlags(int tab) override { return *FileList.at(size_t(tab)); }
  QString TabCaption(int tab) const override;
  QString TabText(int tab) const override;
  QStringList TabLines(int tab) const override;
  void ActivateTab(int tab) override;
  int OpenFileInNewTab(const QString &fileName) override;
  int TabForNewText() override;
  void SetTabText(int tab, const QString &text) override;
  void AppendLine(int tab, const QString &line) override;
  int MainFile() const override { return KAPLMainFile; }
  bool Assembled() const override { return KAPLAssembled; }
  void SetAssembled(bool on) override { KAPLAssembled = on; }
  bool Downloaded() const override { return KAPLDownloaded; }
  void SetDownloaded(bool on) override { KAPLDownloaded = on; }
  void Throwback(int FileIndex, const QString &FileName, int LineNumber) override;
  void HighlightLine(int line, int colour) override;
  void ClearHighlight() override;
  void SetEditorsReadOnly(bool readOnly) override;
  void ClearGutterMarks(int tab) override;
  void SetGutterMark(int tab, int line, TGutterMark mark) override;
  void SetCurrentLineMark(int tab, int line) override;
  void UpdateCloseEnabled() override;
  void SetStatusPanel(int panel, const QString &text) override;
  QString StatusPanel(int panel) const override;

  // ---- State (names as the rest of the workbench knows them) ----
  QString OriginalTitle;
  std::vector<std::unique_ptr<TFileFlags>> FileList;
  bool KAPLAssembled = false;
  bool KAPLDownloaded = false;
  int KAPLMainFile = -1;
  bool DebuggerActive = false;
  bool DebuggerRun = false;
  bool VeryFirstText = true;
  int NewFileCounter = 1;
  // The last assembled or read-back program: position = address in the module.
  std::vector<TInstruction> AssembledProgram;
  int ProgramLength = 0;

  // ---- Menu items and tool buttons ----
  QMenu *MenuFile = nullptr, *MenuEdit = nullptr, *MenuKAPL = nullptr, *MenuDebug = nullptr,
        *MenuSetup = nullptr, *MenuLoadSense = nullptr, *MenuHelp = nullptr, *EditorPopup = nullptr,
        *MenuRecentFiles = nullptr, *MenuView = nullptr;
  QAction *ItemNew = nullptr, *ItemOpen = nullptr, *ItemSave = nullptr, *ItemSaveAs = nullptr,
          *ItemSaveAll = nullptr, *ItemClose = nullptr, *ItemPrint = nullptr, *ItemExit = nullptr;
  QAction *ItemUndo = nullptr, *ItemRedo = nullptr, *ItemCut = nullptr, *ItemCopy = nullptr,
          *ItemPaste = nullptr, *ItemSelectAll = nullptr, *ItemFind = nullptr,
          *ItemSearchAgain = nullptr, *ItemReplace = nullptr;
  QAction *ItemDirectMode = nullptr, *ItemAssemble = nullptr, *ItemDownload = nullptr,
          *ItemMainFile = nullptr, *ItemRun = nullptr, *ItemStop = nullptr, *ItemContinue = nullptr,
          *ItemDisassemble = nullptr, *ItemStopMotors = nullptr;
  QAction *ItemDebuggerActive = nullptr, *ItemDebugRun = nullptr, *ItemDebugPause = nullptr,
          *ItemDebugStep = nullptr, *ItemDebugStepOver = nullptr, *ItemDebugStepOut = nullptr,
          *ItemDebugRunToCursor = nullptr, *ItemDebugAnimate = nullptr, *ItemDebugReset = nullptr,
          *ItemRemoveBreakpoints = nullptr;
  QAction *ItemOptions = nullptr, *ItemConfigureModule = nullptr, *ItemSearchModule = nullptr,
          *ItemInstallOS = nullptr, *ItemLoadSense = nullptr, *ItemLoadSenseProfiler = nullptr,
          *ItemLoadTrim = nullptr, *ItemParamCalc = nullptr, *ItemBLDCConfig = nullptr;
  QAction *ItemAbout = nullptr, *ItemContextHelp = nullptr, *ItemKaplReference = nullptr;
  // Language help: completion and navigation in the Edit menu, its docks in View.
  QAction *ItemComplete = nullptr, *ItemGoToDefinition = nullptr, *ItemFindReferences = nullptr,
          *ItemOutline = nullptr, *ItemReferences = nullptr;
  QAction *PopupClose = nullptr; // "C&lose this file" in the editors' context menu
  // The Save key (Ctrl+S) while the active file has no name: runs Save as.  No menu item
  // or tool button; enabled exactly while "&Save" is disabled and "Save &as..." is not.
  QAction *SaveUnnamedKey = nullptr;
  QToolBar *ToolBar = nullptr;
  QAction *ToolNew = nullptr, *ToolOpen = nullptr, *ToolSave = nullptr, *ToolPrint = nullptr,
          *ToolAssemble = nullptr, *ToolDownload = nullptr, *ToolDisassemble = nullptr, *ToolRun = nullptr,
          *ToolStop = nullptr, *ToolContinue = nullptr, *ToolStopMotors = nullptr, *ToolDirectMode = nullptr, *ToolDebuggerActive = nullptr,
          *ToolDebugRun = nullptr, *ToolDebugPause = nullptr, *ToolDebugStep = nullptr,
          *ToolDebugAnimate = nullptr, *ToolDebugReset = nullptr, *ToolOptions = nullptr,
          *ToolConfigureModule = nullptr, *ToolSearchModule = nullptr, *ToolInstallOS = nullptr,
          *ToolLoadSense = nullptr, *ToolLoadSenseProfiler = nullptr, *ToolLoadTrim = nullptr,
          *ToolParamCalc = nullptr, *ToolBLDCConfig = nullptr;
  QTabWidget *PageControl = nullptr;
  QLabel *StatusPanels[7] = {};

  static constexpr int StatusPanelCount = 7;

signals:
  // After the window has been painted for the first time (start-up measurement).
  void FirstPainted();
  // A click in the debugger's gutter of tab `tab` on the 1-based line `line`.
  void EditorGutterClicked(int tab, int line);
  // The window has agreed to close and written KAPL.INI.
  void Closing();
  // A new editor tab has been made (its editor, before any text is loaded into it).
  void EditorCreated(TKAPLEditor *editor);
  // Tab `tab` has been closed (its file fileName, empty for a file never saved); the
  // tabs after it have moved down by one.
  void TabClosed(int tab, const QString &fileName);

protected:
  // The built-in batch run: sets the batch flags from the switches and, with
  // "--assemble", runs Assemble, Download and closing as the menu would.  A command
  // that is not available counts as failed: the batch stops and the window stays open.
  virtual void RunBatch();
  void closeEvent(QCloseEvent *e) override;
  void showEvent(QShowEvent *e) override;
  bool event(QEvent *e) override;
  void paintEvent(QPaintEvent *e) override;
  void dragEnterEvent(QDragEnterEvent *e) override;
  void dropEvent(QDropEvent *e) override;

private:
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  void CreateStatusBar();
  QAction *MakeAction(const QString &name, const QString &caption, const QKeySequence &key,
                      const QString &tip, bool available);
  // Runs a command inside the general error report.
  void Guarded(const std::function<void()> &fn);
  // Message 1025: opens the file named on the command line, then the batch run.
  void OpenStartupFile();
  int IndexOfEditor(const QObject *editor) const;
  void SetTabCaption(int tab, const QString &caption);
  void RefreshTabText(int tab);
  // The window title: the original caption, " - ", name, and " *" while the active
  // file has unsaved changes.
  void SetTitleName(const QString &name);
  void RefreshTitle();
  // The file of a tab becomes saved (or modified): flag, tab mark, title mark and the
  // "Modified" panel follow; saved also sets the editor's save point.
  void MarkSaved(int tab, bool saved);
  void UpdateMainFileCaption();
  void SetTitleFor(int tab);
  void ShowTabState(int tab); // title, Save, panel 1, caret panels, focus
  void EditChange(TKAPLEditor *editor);
  void StatusChange();
  void CloseTab(int tab);
  void RefreshHighlight(int tab);
  bool ReadFile(const QString &fileName, QByteArray &bytes);
  bool WriteFile(int tab, const QString &fileName);
  bool SaveTabAs(int tab);
  void FilesDropped(const QStringList &files);
  void UpdateEditActions();

  TMessageService &MessageService;
  TWorkbenchMemory Remembered;
  TFolderMemoryDialogs DialogService;
  TFEditorOptions Options;
  TStartupArguments StartArgs;
  std::unique_ptr<TGlobalSettings> GlobalSettings;
  TLibraryProbes NoProbes;
  const TLibraryProbes *ProbesUsed = nullptr;
  QString SettingsFile;
  QString TitleName; // what the title shows after the caption
  QList<QAction *> AllActions;
  int ProgrammaticSwitch = 0; // > 0 while the code itself activates a tab
  int Loading = 0;            // > 0 while text is put into an editor without it being an edit
  bool ClosedDown = false;
  bool Painted = false;
  bool ReadOnlyEditors = false;
};

// The filter of the open and save dialogs and the default extension.
extern const QString KAPLFileFilter;
// The caption of the KAPL menu's main-file item, followed by the main file's name.
extern const QString KAPLMainFileCaption;
