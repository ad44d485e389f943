/*
 * Builds the workbench. It creates and owns widget-based message and dialog services when none are
 * passed, builds the main editor window on whichever services are used, and installs the window's
 * commands.
 */
#include "editor/workbench.h"

#include "editor/services/dialogservice.h"
#include "editor/services/messageservice.h"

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
  Main = std::make_unique<TFEditor>(*messages, *dialogs, options);
  // Only the services made here get the window as parent, and passed-in services stay as the
  // caller set them. Until this line their boxes are centred on the screen.
  if (OwnMessages) OwnMessages->SetMainWindow(Main.get());
  if (OwnDialogs) OwnDialogs->SetMainWindow(Main.get());
  InstallCommands();
}

TWorkbench::~TWorkbench() = default;

void TWorkbench::InstallCommands() {
  TFEditor &w = *Main;
  // Assemble: the main file, or the active tab without one.
  AsmEnv.reset(new TAssemblerEnvironment{w.EditorServices(), w.Settings(), w.Messages(), w.Dialogs(), &w, {}});
  w.InstallCommand(QStringLiteral("Assemble"), [this, &w] {
    AssembleCommand(*AsmEnv, w.AssembledProgram, w.ProgramLength);
  });
}
