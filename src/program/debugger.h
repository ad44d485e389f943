#pragma once
// TDebugger: the source-level debugger's state machine, without any window.
//
// The program runs in the module; the debugger sends control commands (129 run, 128
// stop, 130 step, 131 reset), reads the program counter, accumulator and X register
// (135 types 1, 2, 3), keeps the module's breakpoints (141) and maps each program
// address back to a tab and line through the source location of every TInstruction.
// Breakpoint marks live in the program list (TInstruction::Breakpoint), so they survive
// switching the debugger off and on; a new assembly discards them.
//
// The main window owns one TDebugger for the whole run and wires it:
//   menu/tool "Debugger active"   -> ToggleActive()  (check state follows ActiveChanged)
//   "Run / Continue" (F9)         -> RunContinue()
//   "Pause" (F2)                  -> Pause()
//   "Single step" (F7)            -> SingleStep()
//   "Step over" (F8)              -> StepOver()
//   "Step out" (Shift+F8)         -> StepOut()
//   "Run to cursor" (F4)          -> RunToCursor(caret line of the active tab)
//   "Animate" (Ctrl+F9)           -> Animate()
//   "Stop & Reset" (Ctrl+F2)      -> StopReset()
//   "Remove all Breakpoints"      -> RemoveAllBreakpoints()
//   gutter click on line L        -> ToggleBreakpoint(L) (1-based, active tab)
//   a tab closed                  -> TabClosed(tab, its file name)
//   ItemsChanged(items)           -> enable the debug items, Run/Step/Pause/Animate/
//                                    Stop & Reset tool buttons and Direct Mode as given
//   ActiveChanged(true)           -> check item and tool button; disable the File, Edit,
//                                    KAPL, Setup items and tool buttons as the debugger
//                                    requires (the editors are made read-only through
//                                    TProgramEditor here)
//   ActiveChanged(false)          -> release the tool button, restore menus and tools
//   the main window's Run, Stop, Continue are disabled while Active() is true.
//
// Everything runs on the main thread.  Run / Continue polls the module in a loop that
// processes events between requests; Pause and Stop & Reset only set flags that the loop
// reads.  Single step and animation are a chain of queued calls of DbgAnimateNextStep.
//
// Details decided here:
// - A step whose status request (135 type 1) gets no reply ends with "Connection to
//   module lost!" rather than showing a stale address or the end of the program.
// - Only one request is outstanding at a time: a step call that arrives while another
//   step waits for the module (a quick second click) is dropped, Run is ignored while a
//   step runs, and Stop & Reset during a single step resets after that step.
// - Switching the debugger off during a run ends the run loop without showing anything.
// - A source line that two instructions claim (a file included twice) shows the first.
//
// Step over, Step out and Run to cursor run the program to a place of their own with
// the module's breakpoints: they set temporary breakpoints where the program is to
// stop, run as Run / Continue does, and delete them again however the run ends (a
// breakpoint of the user's, Pause, Stop & Reset, the end of the program, a lost
// connection).  An address that carries a breakpoint of the user's gets no temporary
// one, and its breakpoint is never deleted by them.  The temporary breakpoints count
// against the module's capacity: when it has no room for them, "No more breakpoints
// available!" and nothing runs.
// - Step over: on a CSUB, the program runs to the instruction after it (so a recursive
//   call that returns there first stops there); on any other instruction it is a
//   single step.
// - Step out: the program runs to the RSUB instructions that the current subroutine
//   reaches (following its jumps, stepping over its own calls), then executes that
//   RSUB, so that it stops after the call.  Outside a subroutine (no RSUB reachable)
//   it runs as Run / Continue; on the RSUB itself it is a single step.
// - Run to cursor: the program runs to the first instruction on or after the caret's
//   line in the active tab; a line after the last instruction does nothing.
//
// The watch list (TWatchList) is read each time the program stops at a line (after a
// step, an animation step, a run), and when an entry is added while it stands.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "program/programcommands.h"
#include "program/watchlist.h"

// Enabled state of the debug commands (and Direct Mode, which a run disables).
struct TDebugItems {
  bool Run = false, Pause = false, Step = false, Animate = false, Reset = false,
       RemoveBreakpoints = false, DirectMode = true;
  bool operator==(const TDebugItems &) const = default;
};

namespace DebuggerText {
inline const char *const NoModuleType = "Can not detect module type and version!";
inline const char *const NoProgramming = "The connected module does not support KAPL programming!";
inline const char *const NoDebugging =
    "The firmware of the connected module\rdoes not support debugging.\rPlease upgrade the module firmware.";
inline const char *const NoMaxBreakpoints = "Cannot detect maximum number of breakpoints!";
inline const char *const AssemblerError = "KAPL assembler error.\rCan not start the debugger.";
inline const char *const DownloadError = "KAPL download error.\rCan not start the debugger.";
inline const char *const NoConnection = "Can not open connection to the module!";
inline const char *const ConnectionLost = "Connection to module lost!";
inline const char *const EndAfterRun = "End of the KAPL program.";
inline const char *const EndAfterStep = "End of the KAPL program!";
inline const char *const NoMoreBreakpoints = "No more breakpoints available!";
inline const char *const PanelActive = "Debugger active";
inline const char *const PanelRunning = "Running";
} // namespace DebuggerText

class TDebugger : public QObject {
  Q_OBJECT
public:
  // ctx must outlive the debugger; its DownloadCommand hooks serve the activation.
  explicit TDebugger(TProgramContext &ctx, QObject *parent = nullptr);

  // ---- Commands ----
  // Activation with every check; true when the debugger is on afterwards.
  bool Activate();
  void Deactivate();
  void ToggleActive() { DebuggerActive ? Deactivate() : (void)Activate(); }
  void RunContinue();
  void Pause();
  void SingleStep();
  void StepOver();
  void StepOut();
  // Runs to the first instruction on or after the 1-based line of the active tab.
  void RunToCursor(int line);
  void Animate();
  void StopReset();
  void RemoveAllBreakpoints();
  // A click in the gutter of the active tab on the 1-based line.
  void ToggleBreakpoint(int line);
  // One step of the module (the handler of the queued step call).
  void DbgAnimateNextStep();

  // ---- Mapping between addresses and source lines ----
  // Fills the line list of one tab, or of every tab for -1, and shows their gutter marks.
  void BuildLineLists(int tab);
  // 1-based line of instruction a; -1 outside the program.
  int LineOfAddress(int a) const;
  // Tab of instruction a (-1 for a file read from disk, and outside the program).
  int FileIndexOfAddress(int a) const;
  // For an instruction from a file read from disk: the file's name, found on the nearest
  // instruction at or before a that names it; else empty.
  QString FileNameOfAddress(int a) const;
  // Binds the instructions of file name (read from disk) to tab.
  void AssignFileIndex(const QString &name, int tab);
  // Shows the line of DebuggerActualAddress: opens its file when it came from disk,
  // activates its tab, highlights the line in dark red with the current-line mark.
  void ShowCurrentLine();
  void ClearHighlight();
  // Instruction index at a 0-based line of a tab's line list, -1 for none.
  int InstructionAtLine(int tab, int line) const;
  const std::vector<int> &LineList(int tab) const;
  // Repaints the gutter marks of a tab from its line list.
  void PaintDebugGutter(int tab);
  // The main window closed tab (its file fileName, empty for a file never saved) while
  // the program is assembled: instructions of that tab count as read from disk again
  // (so that the debugger reopens the file when it stops there) and those of later
  // tabs move down by one, so that every address keeps pointing at its own file.
  void TabClosed(int tab, const QString &fileName);

  bool Active() const { return DebuggerActive; }
  const TDebugItems &Items() const { return Items_; }

  // ---- Watch list ----
  TWatchList &Watches() { return watches_; }
  // Adds a parameter (read at once while the program stands) or removes an entry.
  void AddWatch(TWatchKind kind, uint8_t number, uint8_t motorOrBank);
  void RemoveWatch(int index);
  // The module type of the last activation, -1 before.
  int ModuleType() const { return moduleType_; }

  // ---- Run targets ----
  // The RSUB instructions that the code from address `from` reaches before it returns:
  // jumps are followed both ways, a CSUB continues after itself, STOP, RETI and the
  // end of the program end a path.  Sorted.
  static std::vector<int> ReturnsReachedFrom(const std::vector<TInstruction> &program, int from);
  // The temporary breakpoints of the run in progress (empty otherwise).
  const std::vector<int> &TemporaryBreakpoints() const { return temporary_; }

  // ---- State ----
  int32_t DebuggerActualAddress = -1;
  bool DebuggerActive = false;
  bool DebuggerRun = false;
  bool DebuggerResetRequested = false;
  bool DebuggerStopRequested = false;
  bool UseExtendedDebugging = false;
  uint32_t MaxBreakpoints = 0;
  uint32_t BreakpointCount = 0;
  int32_t Accumulator = 0;
  int32_t XRegister = 0;

signals:
  void ItemsChanged(const TDebugItems &items);
  // The debugger was switched on or off (also when an activation failed: false).
  void ActiveChanged(bool active);
  // The watch list changed: entries added or removed, values read or forgotten, the
  // module type (and with it the names) known.
  void WatchesChanged();

private:
  bool ActivationSteps(); // steps 2 to 12; false after showing the failure
  void SetItems(const TDebugItems &items);
  void ItemsStopped();    // the items as after Pause
  void PostStep();
  bool InProgram(int a) const { return a >= 0 && a < int(ctx_.Program.size()); }
  // An address of the program with a source line: the STOP the assembler appends has
  // none, and reaching it counts as running past the end of the program.
  bool InSource(int a) const { return InProgram(a) && !ctx_.Program[size_t(a)].NoSourceLine; }
  bool ReadRegisters();
  // What a run is for: Run / Continue, or a run to targets of Step over, Step out or
  // Run to cursor.
  enum TRunGoal { rgContinue, rgStepOver, rgStepOut, rgRunToCursor };
  // Runs until the module stops, with temporary breakpoints at targets (those without
  // a breakpoint of the user's); they are deleted afterwards however the run ends.
  void RunUntilStop(const std::vector<int> &targets, TRunGoal goal);
  void DeleteTemporaryBreakpoints();
  // The address the module executes next: DebuggerActualAddress, or after a reset
  // the program counter the module reports; -1 when it does not answer.
  int NextAddress();
  bool Standing() const { return DebuggerActive && !DebuggerRun && !stepping_ && !running_; }
  // Reads every entry of the watch list, or the one of that index.
  void ReadWatches(int index = -1);

  TProgramContext &ctx_;
  TDebugItems Items_;
  std::map<int, std::vector<int>> lineLists_;
  int currentMarkTab_ = -1;
  bool stepping_ = false;
  bool running_ = false;
  int moduleType_ = -1;
  TWatchList watches_;
  bool readingWatches_ = false;
  std::vector<std::function<void()>> pendingWatchEdits_;
  std::vector<int> targets_;   // where the run in progress is to stop
  std::vector<int> temporary_; // of them, those with a temporary breakpoint
};
