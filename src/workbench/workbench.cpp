#include "workbench/workbench.h"

#include "comm/canlayer.h"
#include "comm/cantransports.h"
#include "comm/requestengine.h"
#include "comm/ui/formdevice.h"
#include "directmode/ui/formdirectmode.h"
#include "editor/about.h"
#include "editor/kapleditor.h"
#include "editor/languagehelp.h"
#include "editor/formfind.h"
#include "editor/formreplace.h"
#include "editor/printing.h"
#include "editor/searchcommands.h"
#include "directmode/modulesearch.h"
#include "directmode/ui/formsearchmodule.h"
#include "editor/services/dialogservice.h"
#include "editor/services/messageservice.h"
#include "firmware/ui/formflash.h"
#include "modconf/ui/formmodconf.h"
#include "program/ui/programui.h"
#include "program/ui/watchdock.h"
#include "sim/embeddedmodule.h"
#include "tuning/ui/formbldcconfigurator.h"
#include "tuning/ui/formloadsense.h"
#include "tuning/ui/formloadtrim.h"
#include "tuning/ui/formparamcalc.h"
#include "tuning/ui/formstallprofiler.h"

TWorkbench::TWorkbench(const QStringList &arguments, TMessageService *messages,
                       TDialogService *dialogs, const QString &settingsFile) {
  if (!messages) {
    OwnMessages = std::make_unique<TWidgetMessageService>();
    messages = OwnMessages.get();
  }
  if (!dialogs) {
    OwnDialogs = std::make_unique<TWidgetDialogService>();
    dialogs = OwnDialogs.get();
  }
  MessagesUsed = messages;
  DialogsUsed = dialogs;
  TFEditorOptions options;
  options.Arguments = arguments;
  options.SettingsFile = settingsFile;
  options.CreateInterfaces = [this](TGlobalSettings &settings, const QString &file, const TIniDocument &text) {
    return CreateInterfaces(settings, file, text);
  };
  Main = std::make_unique<TFEditor>(*messages, *dialogs, options);
  if (OwnMessages) OwnMessages->SetMainWindow(Main.get());
  if (OwnDialogs) OwnDialogs->SetMainWindow(Main.get());
  InstallCommands();
}

// The program commands refer to the main window's program and the engine: they go
// first; the interfaces go before the settings they read (the main window's).
TWorkbench::~TWorkbench() {
  ProgramCommands.reset();
  Search.reset();
  RequestEngine.reset();
  CanLayerOwned.reset();
  Main.reset();
}

const TLibraryProbes *TWorkbench::CreateInterfaces(TGlobalSettings &settings, const QString &settingsFile,
                                                   const TIniDocument &settingsText) {
  SettingsFile = settingsFile;
  RequestEngine = std::make_unique<TRequestEngine>(settings, *MessagesUsed);
  CanLayerOwned = InstallCanTransports(*RequestEngine, TCanMapping::FromSettings(settingsText));
  // The virtual module answers on connection type 8, in this process, as the
  // [VirtualModule] section of KAPL.INI sets it up.
  InstallEmbeddedModule(*RequestEngine, ReadEmbeddedModuleSetup(settingsText));
  Probes = std::make_unique<TCanLibraryProbes>(RequestEngine->FtdiLayer(), *CanLayerOwned);
  return Probes.get();
}

void TWorkbench::InstallCommands() {
  TFEditor &w = *Main;
  // Assemble: the main file, or the active tab without one.
  AsmEnv.reset(new TAssemblerEnvironment{w.EditorServices(), w.Settings(), w.Messages(), w.Dialogs(), &w, {}});
  const auto assemble = [this, &w] { AssembleCommand(*AsmEnv, w.AssembledProgram, w.ProgramLength); };
  w.InstallCommand(QStringLiteral("Assemble"), assemble);

  // Download, program control, disassembly and the debugger.
  ProgramCommands = std::make_unique<TProgramUi>(Engine(), w.Settings(), w.Messages(), w.EditorServices(),
                                                 w.AssembledProgram, w.ProgramLength, assemble, &w);
  TProgramUi &p = *ProgramCommands;
  w.InstallCommand(QStringLiteral("Download"), [&p] { p.ItemDownloadClick(); });
  w.InstallCommand(QStringLiteral("Run"), [&p] { p.ItemRunClick(); });
  w.InstallCommand(QStringLiteral("Stop"), [&p] { p.ItemStopClick(); });
  w.InstallCommand(QStringLiteral("Continue"), [&p] { p.ItemContinueClick(); });
  w.InstallCommand(QStringLiteral("StopMotors"), [&p] { p.ItemStopMotorsClick(); });
  w.InstallCommand(QStringLiteral("Disassemble"), [&p] { p.ItemDisassembleClick(); });
  TDebugger &d = p.Debugger();
  w.InstallCommand(QStringLiteral("DebuggerActive"), [&d, &w] {
    d.ToggleActive();
    // The check mark shows the debugger's state, whatever the click did.
    w.ItemDebuggerActive->setChecked(d.Active());
    w.ToolDebuggerActive->setChecked(d.Active());
  });
  // The other debug commands wait for the debugger to be switched on.
  w.InstallCommand(QStringLiteral("DebugRun"), [&d] { d.RunContinue(); }, false);
  w.InstallCommand(QStringLiteral("DebugPause"), [&d] { d.Pause(); }, false);
  w.InstallCommand(QStringLiteral("DebugStep"), [&d] { d.SingleStep(); }, false);
  w.InstallCommand(QStringLiteral("DebugStepOver"), [&d] { d.StepOver(); }, false);
  w.InstallCommand(QStringLiteral("DebugStepOut"), [&d] { d.StepOut(); }, false);
  w.InstallCommand(QStringLiteral("DebugRunToCursor"), [&d, &w] {
    if (TKAPLEditor *ed = w.ActiveEditor()) d.RunToCursor(ed->CaretLine());
  }, false);
  w.InstallCommand(QStringLiteral("DebugAnimate"), [&d] { d.Animate(); }, false);
  w.InstallCommand(QStringLiteral("DebugReset"), [&d] { d.StopReset(); }, false);
  w.InstallCommand(QStringLiteral("RemoveBreakpoints"), [&d] { d.RemoveAllBreakpoints(); }, false);
  QObject::connect(&d, &TDebugger::ActiveChanged, &w, [&w](bool active) { w.SetDebuggerMode(active); });
  QObject::connect(&d, &TDebugger::ItemsChanged, &w, [&w](const TDebugItems &i) {
    w.SetDebugItems(i.Run, i.Pause, i.Step, i.Animate, i.Reset, i.RemoveBreakpoints, i.DirectMode);
  });
  QObject::connect(&w, &TFEditor::EditorGutterClicked, &d, [&d, &w](int tab, int line) {
    if (tab == w.ActiveTab()) d.ToggleBreakpoint(line);
  });
  // The watch list in a dock, shown and hidden from the Debug menu; where the last run
  // left it.
  auto *watch = new TWatchDock(d, &w);
  if (!w.restoreDockWidget(watch)) {
    w.addDockWidget(Qt::RightDockWidgetArea, watch);
    watch->hide();
  }
  w.MenuDebug->addSeparator();
  w.MenuDebug->addAction(watch->toggleViewAction());
  // The assembled program stays valid when a tab other than the main file closes: its
  // instructions must keep pointing at their own files for the debugger's marks.
  QObject::connect(&w, &TFEditor::TabClosed, &d,
                   [&d](int tab, const QString &fileName) { d.TabClosed(tab, fileName); });

  // Direct mode and the module search.
  w.InstallCommand(QStringLiteral("DirectMode"), [this, &w, &d] {
    ShowDirectMode(Engine(), &w.EditorServices(), d.Active(), &w, &w.Memory().DirectModeCommand);
  });
  // A module found can be taken over as the module address of the active connection.
  w.InstallCommand(QStringLiteral("SearchModule"), [this, &w] {
    bool taken = false;
    const int address = ShowModuleSearch(Engine(), &w, &taken);
    if (taken) TakeOverModuleAddress(w.Settings(), address);
  });

  // The settings stored in the module, its driver chain and microstep tables.
  w.InstallCommand(QStringLiteral("ConfigureModule"),
                   [this, &w] { ShowModuleConfiguration(Engine(), w.Dialogs(), &w); });

  // Drive tuning: the LoadSense adjusting tool and profiler, the LoadTrim tool.
  w.InstallCommand(QStringLiteral("LoadSense"), [this, &w] { ShowLoadSenseTool(Engine(), w.Messages(), &w); });
  w.InstallCommand(QStringLiteral("LoadSenseProfiler"),
                   [this, &w] { ShowStallProfiler(Engine(), w.Messages(), w.Dialogs(), &w); });
  w.InstallCommand(QStringLiteral("LoadTrim"),
                   [this, &w] { ShowLoadTrimTool(Engine(), w.Messages(), w.Dialogs(), &w); });

  // Firmware update.
  w.InstallCommand(QStringLiteral("InstallOS"), [this, &w] { InstallOSCommand(Engine(), w.Messages(), w.Dialogs(), &w); });

  // Options: interface, assembler and debugger settings.
  w.InstallCommand(QStringLiteral("Options"), [this, &w] {
    TFormDeviceExtras extras;
    extras.Dialogs = &w.Dialogs();
    if (CanLayer()) extras.CanMapping = &CanLayer()->Mapping();
    TFormDevice form(w.Settings(), &Engine(), w.Messages(), w.Probes(),
                     [this](QWidget *parent) { return ShowModuleSearch(Engine(), parent); }, extras, &w);
    form.exec();
  });

  // Find, Search again and Replace on the active editor; the windows keep their texts.
  Search = std::make_unique<TSearchCommands>(w.Messages(), [&w]() -> QsciScintilla * { return w.ActiveEditor(); }, &w);
  w.InstallCommand(QStringLiteral("Find"), [this] { Search->ItemFindClick(); });
  w.InstallCommand(QStringLiteral("SearchAgain"), [this] { Search->ItemSearchAgainClick(); });
  w.InstallCommand(QStringLiteral("Replace"), [this] { Search->ItemReplaceClick(); });

  // Printing the active file.
  Printer = std::make_unique<TListingPrinter>(w.Messages(), w.Dialogs());
  w.InstallCommand(QStringLiteral("Print"), [this, &w] {
    const int tab = w.ActiveTab();
    if (tab < 0) return;
    const QString name = w.FileFlags(tab).KAPLFileName;
    Printer->ItemPrintClick(w.ActiveEditor(), name.isEmpty() ? w.TabCaption(tab) : name);
  });

  // Drive tuning: the parameter calculator needs no module; the BLDC configurator
  // opens the interface around its window.
  w.InstallCommand(QStringLiteral("ParamCalc"), [&w] { ShowParamCalc(w.Messages(), &w); });
  w.InstallCommand(QStringLiteral("BLDCConfig"), [this, &w] { ShowBLDCConfigurator(Engine(), w.Dialogs(), &w); });

  // Language help in the editor: it names the parameters of the module type that last
  // told its version on the chosen connection, else of the type chosen in the options.
  InstallLanguageHelp(w, [this, &w] {
    if (const std::optional<int> t = Engine().IdentifiedModuleType()) return *t;
    return int(w.Settings().HelpModuleType);
  });

  // About: made the first time it is asked for, then kept.
  w.InstallCommand(QStringLiteral("About"), [this, &w] {
    if (!About) About = new TFormAbout(ProgramFileVersion(), &w);
    About->exec();
  });
}
