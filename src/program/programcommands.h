#pragma once
// The Download and Disassemble commands of the main window, without their windows.
//
// TProgramContext gathers what the commands are handed by the main window: the module
// link, the message service, the settings, the editor access, the program list
// (AssembledProgram: position = address) and two hooks for the windows that run inside
// a command: the assemble command as the menu runs it, and the transfer window.  The
// window library (program/ui) fills the transfer hook with TFormDownload; tests fill it
// with a runner that runs the job at once.
//
// Wiring in the main window (see also program/ui/programui.h):
//   Download menu/tool   -> DownloadCommand(ctx, false)
//   Disassemble menu/tool -> DisassembleCommand(ctx)
// The debugger calls DownloadCommand(ctx, true): the interface stays open afterwards.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "lang/instructionset.h"

class TModuleLink;
class TMessageService;
class TGlobalSettings;
class TProgramEditor;
class TProgramModuleRules;
class TTransferJob;

struct TProgramContext {
  TModuleLink &Link;
  TMessageService &Messages;
  TGlobalSettings &Settings;
  TProgramEditor &Editor;
  std::vector<TInstruction> &Program;
  const TProgramModuleRules &Rules;
  // The assemble command exactly as the menu runs it; it sets the editor's Assembled
  // flag on success.  Empty: nothing can be assembled.
  std::function<void()> Assemble;
  // Shows the transfer window for the job modally and returns when it has closed (the
  // job has run and Finish has been applied).  fileName is shown in download mode.
  std::function<void(TTransferJob &job, const QString &fileName)> ShowTransfer;
  // Turns the words read back into source lines (the disassembler window); gets the
  // header line and returns the editor's lines.  Empty: the disassembler library runs
  // without a window and asks Abort/Ignore through the message service.
  std::function<QStringList(const std::vector<TInstruction> &program, const QString &header)>
      ShowDisassembler;
  // The time written into the disassembly's header line; empty: the current time.
  std::function<QDateTime()> Now;
  // Takes over everything after the read-back when set: choosing the target tab, the
  // header line, the disassembler window, the incomplete-read warning, the edit-change
  // bookkeeping and the Downloaded flag.  Gets the words read back and whether the
  // read-back ended with an error; returns the tab written, -1 for none.
  std::function<int(const std::vector<TInstruction> &program, bool readBackError)>
      DisassembleIntoEditor;
};

// The Download command.  fromDebugger: called by the debugger's activation, which keeps
// the interface open afterwards.  Returns the new Downloaded flag.
bool DownloadCommand(TProgramContext &ctx, bool fromDebugger = false);

// The Disassemble command: reads the program back (window with AutoClose), writes the
// disassembly into the target tab and warns about an incomplete read.  Returns the tab
// written, or -1 when no word was read.
int DisassembleCommand(TProgramContext &ctx);

inline const char *const IncompleteReadText =
    "The KAPL program readback had been aborted.\rThe disassembled program may be incomplete.";
