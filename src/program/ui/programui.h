#pragma once
// TProgramUi: the program transfer and debugging commands of the main window, put
// together with their windows.  The main window (TWorkbench::InstallCommands) creates
// one for the whole run and plugs its handlers into the menus:
//
//   TProgramUi &p = ...(engine, w.Settings(), w.Messages(), w.EditorServices(),
//                       w.AssembledProgram, w.ProgramLength, [&]{ run Assemble }, &w);
//   InstallCommand("Download",    [&]{ p.ItemDownloadClick(); });
//   InstallCommand("Run",         [&]{ p.ItemRunClick(); });        // disabled while
//   InstallCommand("Stop",        [&]{ p.ItemStopClick(); });       //   p.Debugger().Active()
//   InstallCommand("Continue",    [&]{ p.ItemContinueClick(); });
//   InstallCommand("StopMotors",  [&]{ p.ItemStopMotorsClick(); });
//   InstallCommand("Disassemble", [&]{ p.ItemDisassembleClick(); });
//   InstallCommand("DebuggerActive",    [&]{ p.Debugger().ToggleActive(); });
//   InstallCommand("DebugRun",          [&]{ p.Debugger().RunContinue(); });
//   InstallCommand("DebugPause",        [&]{ p.Debugger().Pause(); });
//   InstallCommand("DebugStep",         [&]{ p.Debugger().SingleStep(); });
//   InstallCommand("DebugStepOver",     [&]{ p.Debugger().StepOver(); });
//   InstallCommand("DebugStepOut",      [&]{ p.Debugger().StepOut(); });
//   InstallCommand("DebugRunToCursor",  [&]{ p.Debugger().RunToCursor(caret line); });
//   a TWatchDock(p.Debugger()) docked in the main window (program/ui/watchdock.h)
//   InstallCommand("DebugAnimate",      [&]{ p.Debugger().Animate(); });
//   InstallCommand("DebugReset",        [&]{ p.Debugger().StopReset(); });
//   InstallCommand("RemoveBreakpoints", [&]{ p.Debugger().RemoveAllBreakpoints(); });
//   gutter click on line L of the active editor -> p.Debugger().ToggleBreakpoint(L)
//   a tab closed (TFEditor::TabClosed)          -> p.Debugger().TabClosed(tab, fileName)
//   connect(&p.Debugger(), &TDebugger::ItemsChanged, ...)  enable the debug items
//   connect(&p.Debugger(), &TDebugger::ActiveChanged, ...) menus, tools, check state
//
// The debugger's download runs through the same Download command (the window, the
// batch flags) and keeps the interface open for the debugger.  The Disassemble command
// reads the program back in the transfer window and hands the words to the
// disassembler window (DisassembleIntoEditor of the toolchain).  ProgramLength follows
// the program list after every command that changes it.

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

#include "lang/instructionset.h"
#include "program/debugger.h"
#include "program/enginelink.h"
#include "program/programcommands.h"
#include "program/ui/editoradapter.h"

class QWidget;
class TRequestEngine;
class TGlobalSettings;
class TMessageService;

class TProgramUi : public QObject {
  Q_OBJECT
public:
  // Everything must outlive the object.  assemble: the Assemble command as the menu
  // runs it.  rules: the module catalogue unless a test gives other rows.
  TProgramUi(TRequestEngine &engine, TGlobalSettings &settings, TMessageService &messages,
             TEditorServices &editor, std::vector<TInstruction> &program, int &programLength,
             std::function<void()> assemble, QWidget *mainWindow,
             const TProgramModuleRules *rules = nullptr, const TClock *clock = nullptr);
  ~TProgramUi() override;

  void ItemDownloadClick();
  void ItemRunClick();
  void ItemStopClick();
  void ItemContinueClick();
  void ItemStopMotorsClick();
  void ItemDisassembleClick();

  TDebugger &Debugger() { return *Dbg; }
  TProgramContext &Context() { return *Ctx; }
  TModuleLink &Link() { return Link_; }

private:
  TEngineLink Link_;
  TEditorServicesAdapter Editor;
  int &ProgramLength;
  std::unique_ptr<TProgramContext> Ctx;
  std::unique_ptr<TDebugger> Dbg;
};
