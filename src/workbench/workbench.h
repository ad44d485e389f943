#pragma once
// TWorkbench is the composition root: it puts the running workbench together from the
// libraries.  It builds the application-wide message box and dialog services, the main
// window, the request engine with the transports of every interface kind (the CAN kinds
// through a CAN layer mapped by the [CAN] section of KAPL.INI), and the commands of the
// subsystems plugged into the main window's menus (assembler, download and program control, debugger, disassembler, direct
// mode, module search, module configuration, the drive-tuning tools, firmware update, options, find and replace,
// printing, About), with the virtual
// module installed as connection type 8 (set up by the [VirtualModule] section of KAPL.INI).  The Find, Replace and
// About windows are created when first used (nothing of them shows before) and kept for the whole run.  A
// program's main creates the application object, then one TWorkbench, shows it and
// runs the event loop; tests build the same workbench with scripted services.

#include <QStringList>

#include <memory>

#include "editor/feditor.h"
#include "lang/ui/formassembler.h"

class TFormAbout;
class TLibraryProbes;
class TListingPrinter;
class TProgramUi;
class TQtCanLayer;
class TRequestEngine;
class TSearchCommands;
class TWidgetDialogService;
class TWidgetMessageService;

class TWorkbench {
public:
  // arguments: the command line after the program name.  With null services the
  // widget implementations are used.
  explicit TWorkbench(const QStringList &arguments, TMessageService *messages = nullptr,
                      TDialogService *dialogs = nullptr, const QString &settingsFile = QString());
  ~TWorkbench();
  TWorkbench(const TWorkbench &) = delete;
  TWorkbench &operator=(const TWorkbench &) = delete;

  TFEditor &MainWindow() { return *Main; }
  TMessageService &Messages() { return *MessagesUsed; }
  TProgramUi &Program() { return *ProgramCommands; }
  // The request engine over the module interfaces, for the whole run.
  TRequestEngine &Engine() { return *RequestEngine; }
  // The CAN layer behind the CAN connection kinds.
  TQtCanLayer *CanLayer() const { return CanLayerOwned.get(); }

private:
  // Creates the engine, the CAN layer, the built-in virtual module and the library
  // probes (called by the main window once its settings object exists, before the
  // settings are loaded from settingsText, KAPL.INI as read at start).
  const TLibraryProbes *CreateInterfaces(TGlobalSettings &settings, const QString &settingsFile,
                                         const TIniDocument &settingsText);
  void InstallCommands();

  std::unique_ptr<TWidgetMessageService> OwnMessages;
  std::unique_ptr<TWidgetDialogService> OwnDialogs;
  QString SettingsFile; // KAPL.INI as the main window found it
  TMessageService *MessagesUsed = nullptr;
  TDialogService *DialogsUsed = nullptr;
  std::unique_ptr<TRequestEngine> RequestEngine;
  std::unique_ptr<TQtCanLayer> CanLayerOwned;
  std::unique_ptr<TLibraryProbes> Probes;
  std::unique_ptr<TFEditor> Main;
  std::unique_ptr<TAssemblerEnvironment> AsmEnv;
  std::unique_ptr<TProgramUi> ProgramCommands;
  std::unique_ptr<TSearchCommands> Search;
  std::unique_ptr<TListingPrinter> Printer;
  TFormAbout *About = nullptr; // a child of the main window
};
