/*
 * Runs a KAPL program on a module step by step or up to breakpoints, talking to it through
 * ctx_.Link and showing the position in ctx_.Editor. Activate opens the interface, identifies the
 * module, checks its debugging support and breakpoint capacity, assembles and downloads when
 * needed, then sends the user's breakpoints. RunUntilStop polls the module's status while the
 * event loop keeps running, and queued DbgAnimateNextStep calls do single steps and animation. The
 * running_, stepping_, DebuggerRun and request flags are shared by these paths and guard against
 * re-entry from the event loop. Per-tab line lists map source lines to instruction addresses for
 * gutter marks, breakpoints and run-to-cursor.
 */
#include "program/debugger.h"

#include <QMetaObject>

#include <algorithm>
#include <set>

#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "modules/moduleidentity.h"
#include "program/modulelink.h"
#include "program/programeditor.h"

namespace {
// LineList returns a reference, so tabs without a list need an object that outlives the call.
const std::vector<int> EmptyLineList;
// Type bytes of cmdBreakpoint; bpCapacity asks for the number of breakpoints the module holds.
constexpr uint8_t bpSet = 0, bpDelete = 1, bpDeleteAll = 2, bpCapacity = 3;
// Selectors of cmdGetApplicationStatus; the stStatus reply holds the address in bits 0..15, a
// waiting flag in bits 16..23 and the run state in bits 24..31.
constexpr uint8_t stStatus = 1, stAccumulator = 2, stXRegister = 3;
// Opcodes as found in TInstruction::Code[0], used by step over, step out and ReturnsReachedFrom.
constexpr uint8_t opJC = 21, opJA = 22, opCSUB = 23, opRSUB = 24, opSTOP = 28, opRETI = 38;

bool Contains(const std::vector<int> &list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}
} // namespace

// The context is held by reference and must outlive the debugger.
TDebugger::TDebugger(TProgramContext &ctx, QObject *parent) : QObject(parent), ctx_(ctx) {}

// Every item change goes through here so that listeners always get ItemsChanged.
void TDebugger::SetItems(const TDebugItems &items) {
  Items_ = items;
  emit ItemsChanged(Items_);
}

// State of a standing program: Step, Animate, Run and direct mode on, Pause off, the other items
// as they were.
void TDebugger::ItemsStopped() {
  TDebugItems i = Items_;
  i.Pause = false;
  i.Step = i.Animate = i.Run = true;
  i.DirectMode = true;
  SetItems(i);
}

// ---------------------------------------------------------------- activation

bool TDebugger::Activate() {
  if (DebuggerActive) return true;
  // A failed open is reported by the link itself, and the debugger stays off.
  if (!ctx_.Link.OpenInterface()) {
    ctx_.Link.ErrorInterface();
    emit ActiveChanged(false);
    return false;
  }
  // The interface opened above is closed again on any failed activation step.
  if (!ActivationSteps()) {
    emit ActiveChanged(false);
    ctx_.Link.CloseInterface();
    return false;
  }
  return true;
}

bool TDebugger::ActivationSteps() {
  TModuleLink &link = ctx_.Link;
  TProgramEditor &ed = ctx_.Editor;
  // Shows the error and yields false, so each check can end the activation with one return.
  auto fail = [this](const char *text) {
    ctx_.Messages.ErrorBox(QString::fromLatin1(text));
    return false;
  };

  // Identify the module.
  if (!link.Send(cmdGetFirmwareVersion)) return fail(DebuggerText::NoModuleType);
  const TModuleIdentity id = IdentifyForDebugger(link.Reply());
  if (!id.Valid) return fail(DebuggerText::NoModuleType);
  // The watch list is told only when the module type changes.
  if (id.ModuleType != moduleType_) {
    moduleType_ = id.ModuleType;
    watches_.SetModuleType(moduleType_);
    emit WatchesChanged();
  }
  if (!ctx_.Rules.TakesPrograms(id.ModuleType)) return fail(DebuggerText::NoProgramming);
  // A firmware below the catalogue minimum is refused, e.g. minimum 110 against firmware 106.
  if (!ctx_.Rules.SupportsDebugging(id.ModuleType) ||
      ctx_.Rules.MinDebugVersion(id.ModuleType) > id.FirmwareVersion)
    return fail(DebuggerText::NoDebugging);

  // Breakpoint capacity.
  UseExtendedDebugging = true;
  if (!link.SendChecked(cmdBreakpoint, bpCapacity)) return fail(DebuggerText::NoMaxBreakpoints);
  // MaxBreakpoints bounds the user's and the temporary breakpoints together.
  MaxBreakpoints = uint32_t(link.ReplyValue());

  // Assembly and download when needed.  A program read back by the disassembler counts
  // as downloaded even though it is assembled anew.
  const bool downloaded = ed.Downloaded();
  if (!ed.Assembled()) {
    if (ctx_.Assemble) ctx_.Assemble();
    if (!ed.Assembled()) return fail(DebuggerText::AssemblerError);
  }
  // Puts back the flag read before assembling, so a new assembly does not force a download by
  // itself.
  ed.SetDownloaded(downloaded);
  if (!ed.Downloaded()) {
    // The debugger's interface is closed around DownloadCommand and reopened after it; success is
    // judged only by the editor's Downloaded flag.
    link.CloseInterface();
    DownloadCommand(ctx_, true);
    link.OpenInterface();
    if (!ed.Downloaded()) return fail(DebuggerText::DownloadError);
  }

  // Reset the application (the type byte still holds 3, as the module has always seen).
  if (!link.SendChecked(cmdResetApplication, bpCapacity)) return fail(DebuggerText::NoConnection);

  // The active state is set only after every check above has passed.
  DebuggerActive = true;
  DebuggerRun = false;
  DebuggerActualAddress = -1;
  TDebugItems items;
  items.Run = items.Animate = items.Step = items.Reset = items.RemoveBreakpoints = true;
  items.Pause = false;
  items.DirectMode = true;
  SetItems(items);
  emit ActiveChanged(true);
  ed.SetEditorsReadOnly(true);

  BuildLineLists(-1);

  // Send the marked breakpoints in address order, as many as the module holds.
  link.Send(cmdResetApplication, bpCapacity);
  BreakpointCount = 0;
  link.Send(cmdBreakpoint, bpDeleteAll);
  // Addresses run upwards, so the lowest ones win; e.g. with capacity 2 and marks at 5, 9 and 14,
  // 14 loses its mark, and the gutter then shows what the module holds.
  for (size_t a = 0; a < ctx_.Program.size(); ++a) {
    TInstruction &ins = ctx_.Program[a];
    if (!ins.Breakpoint) continue;
    if (BreakpointCount < MaxBreakpoints) {
      link.Send(cmdBreakpoint, bpSet, 0, int32_t(a));
      ++BreakpointCount;
    } else {
      ins.Breakpoint = false;
    }
  }
  for (const auto &[tab, list] : lineLists_) PaintDebugGutter(tab);
  ed.SetStatusPanel(3, QString::fromLatin1(DebuggerText::PanelActive));
  return true;
}

void TDebugger::Deactivate() {
  if (!DebuggerActive) return;
  TProgramEditor &ed = ctx_.Editor;
  // Both flags are cleared first, so a polling loop of RunUntilStop or an animation delay still on
  // the stack ends and sees the debugger off.
  DebuggerActive = false;
  DebuggerRun = false;
  SetItems(TDebugItems{});
  // Deleting all breakpoints deletes the temporary ones of a run in progress too.
  if (UseExtendedDebugging) ctx_.Link.Send(cmdBreakpoint, bpDeleteAll);
  temporary_.clear();
  targets_.clear();
  watches_.Invalidate();
  emit WatchesChanged();
  ctx_.Link.CloseInterface();
  ClearHighlight();
  for (const auto &[tab, list] : lineLists_)
    if (tab < ed.TabCount()) ed.ClearGutterMarks(tab);
  lineLists_.clear();
  ed.SetEditorsReadOnly(false);
  // Panels 3 to 6 are the debugger's own.
  for (int p = 3; p <= 6; ++p) ed.SetStatusPanel(p, QString());
  emit ActiveChanged(false);
}

// ---------------------------------------------------------------- running

bool TDebugger::ReadRegisters() {
  // Each register is read even if the other fails; a failed read keeps the old value and makes the
  // result false.
  bool ok = true;
  if (ctx_.Link.SendChecked(cmdGetApplicationStatus, stAccumulator))
    Accumulator = ctx_.Link.ReplyValue();
  else
    ok = false;
  if (ctx_.Link.SendChecked(cmdGetApplicationStatus, stXRegister))
    XRegister = ctx_.Link.ReplyValue();
  else
    ok = false;
  return ok;
}

// No targets, so only the user's breakpoints or a pause end the run.
void TDebugger::RunContinue() { RunUntilStop({}, rgContinue); }

void TDebugger::RunUntilStop(const std::vector<int> &targets, TRunGoal goal) {
  // Refused while a run, an animation or a step is in progress, since the event loop can call in
  // during each of them.
  if (!DebuggerActive || DebuggerRun || stepping_ || running_) return;
  TModuleLink &link = ctx_.Link;
  TProgramEditor &ed = ctx_.Editor;

  // The temporary breakpoints: at the targets that carry no breakpoint of the user's.
  std::vector<int> wanted;
  // Targets {12, 12, 40} with a user breakpoint at 40 give wanted = {12}.
  for (int t : targets)
    if (InProgram(t) && !ctx_.Program[size_t(t)].Breakpoint && !Contains(wanted, t)) wanted.push_back(t);
  // Checked before anything is sent, e.g. capacity 4 with 3 user breakpoints refuses 2 wanted
  // ones.
  if (BreakpointCount + wanted.size() > MaxBreakpoints) {
    ctx_.Messages.ErrorBox(QString::fromLatin1(DebuggerText::NoMoreBreakpoints));
    return;
  }
  bool stepAfter = false;
  {
    running_ = true;
    {
      TDebugItems i = Items_;
      i.Step = i.Animate = i.Run = false;
      i.Pause = true;
      i.DirectMode = false;
      SetItems(i);
    }
    // The items come back also when an unexpected fault ends the run.
    struct Restore {
      TDebugger *d;
      ~Restore() {
        d->running_ = false;
        // Deactivate already reset the items, so they are restored only while active.
        if (d->DebuggerActive) d->ItemsStopped();
      }
    } restore{this};
    // The temporary breakpoints go however the run ends (before the items come back).
    struct Cleanup {
      TDebugger *d;
      ~Cleanup() { d->DeleteTemporaryBreakpoints(); }
    } cleanup{this};

    // Kept for ToggleBreakpoint and for the step-out check after the stop.
    targets_ = targets;
    for (int t : wanted) {
      uint8_t d[8];
      TModuleLink::FillDatagram(d, cmdBreakpoint, bpSet, 0, t);
      if (!link.SendKAPLAndWait(d)) {
        ctx_.Messages.ErrorBox(QString::fromLatin1(DebuggerText::ConnectionLost));
        return;
      }
      // A refused set is reported as capacity exhausted; only breakpoints the module accepted are
      // recorded for deletion.
      if (!link.CheckReply(d, false)) {
        ctx_.Messages.ErrorBox(QString::fromLatin1(DebuggerText::NoMoreBreakpoints));
        return;
      }
      temporary_.push_back(t);
    }

    // A reset request left from before must not end this run at once.
    DebuggerResetRequested = false;
    ClearHighlight();
    DebuggerActualAddress = -1;
    DebuggerRun = true;
    DebuggerStopRequested = false;
    ed.SetStatusPanel(4, QString::fromLatin1(DebuggerText::PanelRunning));
    ed.SetStatusPanel(5, QString());
    ed.SetStatusPanel(6, QString());

    bool commFailure = !link.SendChecked(cmdRunApplication);
    // ProcessEvents lets Pause, Stop & Reset, breakpoint toggles and deactivation run during
    // polling, and they act only through the flags; a run-state byte of 1 keeps polling, so
    // 0x01000012 is still running and 0x00000012 has stopped.
    while (!commFailure && DebuggerRun && !DebuggerResetRequested) {
      if (!link.SendChecked(cmdGetApplicationStatus, stStatus)) {
        commFailure = true;
        break;
      }
      if (DebuggerRun) DebuggerRun = ((uint32_t(link.ReplyValue()) >> 24) & 0xFF) == 1;
      link.ProcessEvents();
      // Pause sets DebuggerRun false as well, so the stop goes out once and the loop then ends.
      if (DebuggerStopRequested) link.Send(cmdStopApplication);
    }
    // Returning here still runs Cleanup and Restore, which skip the module and the items now that
    // the debugger is off.
    if (!DebuggerActive) return; // switched off while running: nothing more to show

    if (!commFailure && DebuggerResetRequested) {
      ed.SetStatusPanel(4, QString());
      DebuggerResetRequested = false;
      if (!link.SendChecked(cmdResetApplication)) commFailure = true;
    } else if (!commFailure) {
      if (link.SendChecked(cmdGetApplicationStatus, stStatus)) {
        // The low 16 bits give the address where the program stands.
        DebuggerActualAddress = link.ReplyValue() & 0xFFFF;
        if (InSource(DebuggerActualAddress)) {
          // Step out stops at the return and executes it, showing the line after the call.
          if (goal == rgStepOut && Contains(targets_, DebuggerActualAddress)) {
            stepAfter = true;
          } else {
            ShowCurrentLine();
            ReadRegisters();
            ed.SetStatusPanel(4, QStringLiteral("A:%1").arg(Accumulator));
            ed.SetStatusPanel(5, QStringLiteral("X:%1").arg(XRegister));
            ReadWatches();
          }
        } else {
          // An address outside the source means the program has left its code: the application is
          // reset and the end is reported.
          ClearHighlight();
          DebuggerActualAddress = -1;
          ed.SetStatusPanel(4, QString());
          link.Send(cmdResetApplication);
          ctx_.Messages.InfoBox(QString::fromLatin1(DebuggerText::EndAfterRun));
        }
      }
    }
    // One failure flag covers starting, polling and resetting.
    if (commFailure) {
      DebuggerRun = false;
      stepAfter = false;
      ctx_.Messages.ErrorBox(QString::fromLatin1(DebuggerText::ConnectionLost));
    }
  }
  // Called after the block so that running_ is false again, since DbgAnimateNextStep returns at
  // once while a run is marked.
  if (stepAfter && DebuggerActive) DbgAnimateNextStep();
}

void TDebugger::DeleteTemporaryBreakpoints() {
  // A breakpoint the user set meanwhile on the same address stays.  A module that
  // stopped answering is not asked again for each of them.
  if (DebuggerActive)
    for (int t : temporary_)
      if (!InProgram(t) || !ctx_.Program[size_t(t)].Breakpoint)
        if (!ctx_.Link.Send(cmdBreakpoint, bpDelete, 0, t)) break;
  // The lists are cleared even when the debugger is off and nothing was deleted in the module.
  temporary_.clear();
  targets_.clear();
}

int TDebugger::NextAddress() {
  // The known stop address is used without asking; -1 means unknown, and the module is asked.
  if (DebuggerActualAddress >= 0) return DebuggerActualAddress;
  if (!ctx_.Link.SendChecked(cmdGetApplicationStatus, stStatus)) {
    ctx_.Messages.ErrorBox(QString::fromLatin1(DebuggerText::ConnectionLost));
    return -1;
  }
  return ctx_.Link.ReplyValue() & 0xFFFF;
}

void TDebugger::StepOver() {
  if (!Standing()) return;
  const int a = NextAddress();
  if (a < 0) return;
  // A CSUB at 20 becomes a run to 21, so the subroutine executes at full speed; without a
  // following instruction it is a plain step.
  if (InProgram(a) && ctx_.Program[size_t(a)].Code[0] == opCSUB && InProgram(a + 1))
    RunUntilStop({a + 1}, rgStepOver);
  else
    SingleStep();
}

void TDebugger::StepOut() {
  if (!Standing()) return;
  const int a = NextAddress();
  if (a < 0) return;
  // Standing on an RSUB a single step returns; otherwise the run stops at every return reachable
  // from here.
  if (InProgram(a) && ctx_.Program[size_t(a)].Code[0] == opRSUB)
    SingleStep();
  else
    RunUntilStop(ReturnsReachedFrom(ctx_.Program, a), rgStepOut);
}

void TDebugger::RunToCursor(int line) {
  if (!Standing() || line < 1) return;
  const std::vector<int> &list = LineList(ctx_.Editor.ActiveTab());
  for (size_t l = size_t(line - 1); l < list.size(); ++l)
    if (list[l] >= 0) {
      RunUntilStop({list[l]}, rgRunToCursor);
      return;
    }
}

// Walks the control flow from `from`, visiting each address once, and collects RSUB addresses in
// ascending order; a CSUB is not entered but continues at the next address, and out-of-range
// targets are dropped. E.g. 10 JC 30, 11 RSUB, 30 JA 50, 50 RSUB gives {11, 50}.
std::vector<int> TDebugger::ReturnsReachedFrom(const std::vector<TInstruction> &program, int from) {
  std::set<int> returns;
  std::vector<bool> seen(program.size(), false);
  std::vector<int> todo{from};
  while (!todo.empty()) {
    const int a = todo.back();
    todo.pop_back();
    if (a < 0 || a >= int(program.size()) || seen[size_t(a)]) continue;
    seen[size_t(a)] = true;
    const TInstructionWord &w = program[size_t(a)].Code;
    switch (w[0]) {
    case opRSUB: returns.insert(a); break;
    case 0: case opSTOP: case opRETI: break; // the path ends
    case opJA: todo.push_back(InstructionValue(w)); break;
    case opJC:
      todo.push_back(InstructionValue(w));
      todo.push_back(a + 1);
      break;
    default: todo.push_back(a + 1); break; // a CSUB returns to the next instruction
    }
  }
  return {returns.begin(), returns.end()};
}

// ---------------------------------------------------------------- watch list

// The module is asked while the event loop runs: an entry added or removed meanwhile
// (a click in the watch window) waits until the reading is over.
void TDebugger::ReadWatches(int index) {
  if (watches_.Empty()) return;
  readingWatches_ = true;
  // A negative index reads every entry.
  if (index < 0) watches_.ReadAll(ctx_.Link);
  else watches_.Read(ctx_.Link, index);
  readingWatches_ = false;
  std::vector<std::function<void()>> edits;
  // Swapping empties the queue before the replay, and queued edits run in order against the list
  // as it then stands.
  edits.swap(pendingWatchEdits_);
  for (const auto &edit : edits) edit();
  emit WatchesChanged();
}

void TDebugger::AddWatch(TWatchKind kind, uint8_t number, uint8_t motorOrBank) {
  if (readingWatches_) {
    pendingWatchEdits_.push_back([this, kind, number, motorOrBank] { AddWatch(kind, number, motorOrBank); });
    return;
  }
  // Add returns the index of the new entry, so only that entry is read.
  const int index = watches_.Add(kind, number, motorOrBank);
  // Read at once while the program stands and the debugger holds the interface.
  if (Standing()) ReadWatches(index);
  else emit WatchesChanged();
}

void TDebugger::RemoveWatch(int index) {
  if (readingWatches_) {
    pendingWatchEdits_.push_back([this, index] { RemoveWatch(index); });
    return;
  }
  watches_.Remove(index);
  emit WatchesChanged();
}

void TDebugger::Pause() {
  if (!DebuggerActive) return;
  // The items come back at once; the polling loop or the animation sees the flags on its next
  // turn.
  ItemsStopped();
  DebuggerStopRequested = true;
  DebuggerRun = false;
}

void TDebugger::PostStep() {
  // Queued, so the step runs from the event loop after the current handler returns instead of
  // nesting inside it.
  QMetaObject::invokeMethod(this, &TDebugger::DbgAnimateNextStep, Qt::QueuedConnection);
}

void TDebugger::SingleStep() {
  // Animation also sets DebuggerRun, so a single step is refused during it.
  if (!DebuggerActive || DebuggerRun) return;
  PostStep();
}

void TDebugger::Animate() {
  if (!DebuggerActive || running_ || DebuggerRun) return;
  TDebugItems i = Items_;
  i.Run = i.Step = i.Animate = i.DirectMode = false;
  i.Pause = true;
  SetItems(i);
  // DebuggerRun marks the animation, and each step posts the next one while it is set.
  DebuggerRun = true;
  DebuggerResetRequested = false;
  PostStep();
}

void TDebugger::DbgAnimateNextStep() {
  // A step message that arrives while another step waits for the module (a second
  // click) is dropped: only one request may be outstanding.
  if (!DebuggerActive || stepping_ || running_) return;
  TModuleLink &link = ctx_.Link;
  TProgramEditor &ed = ctx_.Editor;
  // Done clears stepping_ on every return; an early return without ok also ends the animation.
  stepping_ = true;
  struct Done {
    TDebugger *d;
    bool ok = false;
    ~Done() {
      d->stepping_ = false;
      if (!ok) d->DebuggerRun = false; // any fault ends the animation
    }
  } done{this};

  const int32_t old = DebuggerActualAddress;
  // The step command's result is not checked; the status read decides what follows.
  link.Send(cmdStepApplication);
  bool waiting = false, ended = false;
  if (link.Send(cmdGetApplicationStatus, stStatus)) {
    const uint32_t v = uint32_t(link.ReplyValue());
    // E.g. 0x01010025 gives address 0x25, waiting set and not ended.
    DebuggerActualAddress = int32_t(v & 0xFFFF);
    waiting = ((v >> 16) & 0xFF) != 0;
    ended = ((v >> 24) & 0xFF) == 0;
  } else {
    // Without the status nothing is known about the module: report the lost
    // connection instead of showing a stale line or the end of the program.
    DebuggerRun = false;
    ctx_.Messages.ErrorBox(QString::fromLatin1(DebuggerText::ConnectionLost));
    ItemsStopped();
    done.ok = true;
    return;
  }
  ReadRegisters();
  // Returns if the debugger went off during the reads; Done then also ends the animation.
  if (!DebuggerActive) return;
  ed.SetStatusPanel(6, waiting ? QStringLiteral("W") : QString());
  ed.SetStatusPanel(4, QStringLiteral("A:%1").arg(Accumulator));
  ed.SetStatusPanel(5, QStringLiteral("X:%1").arg(XRegister));

  if (!InSource(DebuggerActualAddress) || ended) {
    DebuggerRun = false;
    DebuggerActualAddress = -1;
    ctx_.Messages.InfoBox(QString::fromLatin1(DebuggerText::EndAfterStep));
    link.Send(cmdResetApplication, stXRegister);
    ClearHighlight();
    ItemsStopped();
  } else {
    // The editor is repainted only when the address moved.
    if (DebuggerActualAddress != old) ShowCurrentLine();
    ReadWatches();
    if (!DebuggerActive) return;
    // Only the animation stops on a user breakpoint; a single step has DebuggerRun off already.
    if (ctx_.Program[size_t(DebuggerActualAddress)].Breakpoint && DebuggerRun) {
      DebuggerRun = false;
      ItemsStopped();
    }
  }

  if (DebuggerRun) {
    // Pause and Stop & Reset act during the delay; a step call that arrives now is
    // dropped, so that the animation stays one chain.
    link.Delay(int(ctx_.Settings.DebugAnimationDelay),
               [this] { return !DebuggerRun || DebuggerResetRequested || !DebuggerActive; });
    // The next step is posted only if nothing ended the animation during the delay.
    if (DebuggerRun && !DebuggerResetRequested && DebuggerActive) PostStep();
  }
  // StopReset sends nothing while a step is in progress, so its reset is carried out here.
  if (DebuggerResetRequested && DebuggerActive) {
    DebuggerResetRequested = false;
    if (!link.SendChecked(cmdResetApplication, stXRegister))
      ctx_.Messages.ErrorBox(QString::fromLatin1(DebuggerText::ConnectionLost));
    DebuggerActualAddress = -1;
    ClearHighlight();
  }
  done.ok = true;
}

void TDebugger::StopReset() {
  if (!DebuggerActive) return;
  // During a run or step only flags are set, and the code owning the module exchange sends the
  // reset.
  if (DebuggerRun || stepping_) {
    ClearHighlight();
    DebuggerActualAddress = -1;
    DebuggerResetRequested = true;
    DebuggerRun = false;
  } else {
    ClearHighlight();
    DebuggerActualAddress = -1;
    ctx_.Link.Send(cmdResetApplication);
  }
  ctx_.Editor.SetStatusPanel(4, QString());
  ItemsStopped();
}

// ---------------------------------------------------------------- breakpoints

void TDebugger::RemoveAllBreakpoints() {
  for (TInstruction &i : ctx_.Program) i.Breakpoint = false;
  BreakpointCount = 0;
  // Without extended debugging only the program's marks and the count are cleared.
  if (UseExtendedDebugging && !ctx_.Link.SendChecked(cmdBreakpoint, bpDeleteAll))
    ctx_.Messages.ErrorBox(QString::fromLatin1(DebuggerText::ConnectionLost));
  for (const auto &[tab, list] : lineLists_) PaintDebugGutter(tab);
}

void TDebugger::ToggleBreakpoint(int line) {
  if (!DebuggerActive) return;
  const int tab = ctx_.Editor.ActiveTab();
  // The editor line is 1-based, the line list 0-based.
  const int index = InstructionAtLine(tab, line - 1);
  if (index < 0) return;
  TInstruction &ins = ctx_.Program[size_t(index)];
  ins.Breakpoint = !ins.Breakpoint;
  const auto temporary = std::find(temporary_.begin(), temporary_.end(), index);
  if (!ins.Breakpoint) {
    // The count is kept from going below zero.
    if (BreakpointCount) --BreakpointCount;
    // A run in progress is to stop here: the breakpoint stays in the module as a
    // temporary one, deleted when the run ends.
    if (Contains(targets_, index)) temporary_.push_back(index);
    else ctx_.Link.Send(cmdBreakpoint, bpDelete, 0, index);
  } else if (temporary != temporary_.end()) {
    // The module holds one here already, for the run in progress: it becomes the user's.
    temporary_.erase(temporary);
    ++BreakpointCount;
  } else if (BreakpointCount + temporary_.size() < MaxBreakpoints) {
    ctx_.Link.Send(cmdBreakpoint, bpSet, 0, index);
    ++BreakpointCount;
  } else {
    ctx_.Messages.ErrorBox(QString::fromLatin1(DebuggerText::NoMoreBreakpoints));
    // A refused breakpoint loses its mark again, so the gutter matches the module.
    ins.Breakpoint = false;
  }
  PaintDebugGutter(tab);
}

// ---------------------------------------------------------------- mapping

void TDebugger::BuildLineLists(int tab) {
  // A negative tab rebuilds every list, otherwise only that tab's.
  if (tab < 0)
    lineLists_.clear();
  else
    lineLists_.erase(tab);
  for (size_t a = 0; a < ctx_.Program.size(); ++a) {
    const TInstruction &ins = ctx_.Program[a];
    // Instructions without a source line or open tab, or of another tab, get no entry.
    if (ins.NoSourceLine || ins.FileIndex < 0 || (tab >= 0 && ins.FileIndex != tab)) continue;
    std::vector<int> &list = lineLists_[ins.FileIndex];
    const size_t line = size_t(std::max(0, ins.LineNumber));
    if (list.size() <= line) {
      list.resize(line, -1);
      list.push_back(int(a));
    } else if (list[line] < 0) {
      // A file included twice maps its lines once, to the first instructions.
      list[line] = int(a);
    }
  }
  if (tab < 0) {
    for (const auto &[t, list] : lineLists_) PaintDebugGutter(t);
  } else {
    PaintDebugGutter(tab);
  }
}

const std::vector<int> &TDebugger::LineList(int tab) const {
  const auto it = lineLists_.find(tab);
  return it == lineLists_.end() ? EmptyLineList : it->second;
}

int TDebugger::InstructionAtLine(int tab, int line) const {
  const std::vector<int> &list = LineList(tab);
  return line >= 0 && size_t(line) < list.size() ? list[size_t(line)] : -1;
}

int TDebugger::LineOfAddress(int a) const {
  // The stored line number is 0-based and the result 1-based.
  return InProgram(a) ? ctx_.Program[size_t(a)].LineNumber + 1 : -1;
}

int TDebugger::FileIndexOfAddress(int a) const {
  return InProgram(a) ? ctx_.Program[size_t(a)].FileIndex : -1;
}

QString TDebugger::FileNameOfAddress(int a) const {
  // Only instructions outside every open tab carry names; the nearest name at or before the
  // address names the run it starts.
  if (!InProgram(a) || ctx_.Program[size_t(a)].FileIndex != -1) return QString();
  for (int i = a; i >= 0; --i)
    if (!ctx_.Program[size_t(i)].FileName.isEmpty()) return ctx_.Program[size_t(i)].FileName;
  return QString();
}

// Maps to tab the first instruction naming the file and the unmapped, unnamed instructions after
// it, stopping at the first one that has a tab or a name; its name is cleared because the tab now
// stands for it.
void TDebugger::AssignFileIndex(const QString &name, int tab) {
  size_t i = 0;
  while (i < ctx_.Program.size() && ctx_.Program[i].FileName != name) ++i;
  if (i == ctx_.Program.size()) return;
  ctx_.Program[i].FileName.clear();
  for (; i < ctx_.Program.size(); ++i) {
    TInstruction &ins = ctx_.Program[i];
    if (ins.FileIndex != -1 || !ins.FileName.isEmpty()) break;
    ins.FileIndex = tab;
  }
}

void TDebugger::ClearHighlight() {
  ctx_.Editor.ClearHighlight();
  // The marked tab may have been closed since, so its index is checked.
  if (currentMarkTab_ >= 0 && currentMarkTab_ < ctx_.Editor.TabCount())
    ctx_.Editor.SetCurrentLineMark(currentMarkTab_, -1);
  currentMarkTab_ = -1;
}

void TDebugger::ShowCurrentLine() {
  TProgramEditor &ed = ctx_.Editor;
  ClearHighlight();
  const int a = DebuggerActualAddress;
  if (!InSource(a)) return;
  int tab = FileIndexOfAddress(a);
  // Code of a file in no open tab opens the file, maps its run to the new tab and rebuilds that
  // tab's list.
  if (tab < 0) {
    const QString name = FileNameOfAddress(a);
    if (name.isEmpty()) return;
    tab = ed.OpenFileInNewTab(name);
    if (tab < 0) return;
    AssignFileIndex(name, tab);
    BuildLineLists(tab);
    ed.UpdateCloseEnabled();
  }
  if (tab >= ed.TabCount()) return;
  ed.ActivateTab(tab);
  const int line = LineOfAddress(a);
  ed.HighlightLine(line, DebuggerHighlightColour);
  ed.SetCurrentLineMark(tab, line);
  currentMarkTab_ = tab;
  // Hands control to the event loop once, so that pending events are handled before the caller
  // continues.
  ctx_.Link.ProcessEvents();
}

void TDebugger::PaintDebugGutter(int tab) {
  TProgramEditor &ed = ctx_.Editor;
  if (tab < 0 || tab >= ed.TabCount()) return;
  ed.ClearGutterMarks(tab);
  const std::vector<int> &list = LineList(tab);
  for (size_t line = 0; line < list.size(); ++line) {
    if (list[line] < 0) continue;
    // Every line with code gets a mark; gutter lines are 1-based.
    ed.SetGutterMark(tab, int(line) + 1,
                     ctx_.Program[size_t(list[line])].Breakpoint ? pgmBreakpoint : pgmExecutable);
  }
}

void TDebugger::TabClosed(int tab, const QString &fileName) {
  bool previousInTab = false;
  for (TInstruction &ins : ctx_.Program) {
    if (ins.FileIndex == tab) {
      ins.FileIndex = -1;
      // The first instruction of each run from the closed tab names the file again.
      if (!previousInTab && ins.FileName.isEmpty()) ins.FileName = fileName;
      previousInTab = true;
      continue;
    }
    previousInTab = false;
    // Tabs after the closed one move down by one index.
    if (ins.FileIndex > tab) --ins.FileIndex;
  }
  std::map<int, std::vector<int>> shifted;
  // E.g. closing tab 1 of 0, 1, 2 drops the list of 1 and moves the list of 2 to key 1.
  for (auto &[t, list] : lineLists_) {
    if (t < tab) shifted[t] = std::move(list);
    else if (t > tab) shifted[t - 1] = std::move(list);
  }
  lineLists_ = std::move(shifted);
  if (currentMarkTab_ == tab) currentMarkTab_ = -1;
  else if (currentMarkTab_ > tab) --currentMarkTab_;
}
