// The program commands end to end: the request engine talks to a virtual module through
// the in-process transport (connection type 8), on a virtual clock that advances on
// every pass of the event loop.  Download, read-back and disassembly, Run / Stop /
// Continue, and debugging sessions over a program assembled from source, with a
// subroutine and an include file read from disk.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "fakemodule.h" // TFakeEditor, TTestRules
#include "scripteddialogs.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "lang/assembler.h"
#include "core/startup.h"
#include "core/batchrun.h"
#include "program/debugger.h"
#include "program/enginelink.h"
#include "program/programcommands.h"
#include "program/programcontrol.h"
#include "program/transferjob.h"
#include "program/watchlist.h"
#include "sim/ptyfrontend.h"
#include "sim/virtualtransport.h"

namespace {

// The words of a program of n CALC ADD instructions.
std::vector<TInstruction> AddProgram(int n) {
  std::vector<TInstruction> p;
  for (int i = 0; i < n; ++i) {
    TInstruction ins;
    ins.Code = MakeInstructionWord(19, 0, 0, i + 1);
    ins.LineNumber = i;
    ins.FileIndex = 0;
    p.push_back(ins);
  }
  return p;
}

} // namespace

class TestEndToEnd : public QObject {
  Q_OBJECT

  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  TVirtualClock clock;
  std::unique_ptr<TVirtualModule> module;
  std::unique_ptr<TRequestEngine> engine;
  std::unique_ptr<TEngineLink> link;
  std::unique_ptr<QTimer> drive;
  TFakeEditor editor;
  std::vector<TInstruction> program;
  std::function<void()> assemble;
  std::unique_ptr<TProgramContext> ctx;

  void Make(const TVirtualModuleIdentity &id = {}) {
    ctx.reset();
    link.reset();
    engine.reset();
    module = std::make_unique<TVirtualModule>(clock, id);
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    engine->SetClock(clock);
    InstallVirtualModule(*engine, *module);
    settings.ConnectionType = ctVirtualModule;
    settings.ComAddress = 1;
    link = std::make_unique<TEngineLink>(*engine);
    ctx.reset(new TProgramContext{*link, dialogs, settings, editor, program, CatalogueModuleRules(),
                                  [this] {
                                    if (assemble) assemble();
                                  },
                                  {}, {}, {}});
  }

  // Assembles lines as the main file in tab 0 (include files from disk as named).
  void Assemble(const QStringList &lines) {
    TAssembler a;
    a.Run(lines, 0);
    program = a.AssembledProgram;
    editor.IsAssembled = true;
    editor.IsDownloaded = false;
  }

  std::vector<TInstructionWord> Stored() const {
    std::vector<TInstructionWord> w;
    for (int a = 0;; ++a) {
      const auto word = module->ProgramWord(a);
      bool zero = true;
      for (int i = 0; i < 7; ++i) zero = zero && word[size_t(i)] == 0;
      if (zero) break;
      w.push_back(TInstructionWord(word));
    }
    return w;
  }

  void Settle(int passes = 200) {
    for (int i = 0; i < passes; ++i) QCoreApplication::processEvents();
  }

private slots:
  void init() {
    settings = TGlobalSettings();
    dialogs.Reset();
    clock = TVirtualClock();
    editor = TFakeEditor();
    program.clear();
    assemble = nullptr;
    Make();
    drive = std::make_unique<QTimer>();
    connect(drive.get(), &QTimer::timeout, this, [this] {
      clock.Advance(1);
      module->Advance();
      engine->Wake();
    });
    drive->start(0);
  }
  void cleanup() {
    dialogs.VerifyAllAnswered();
    drive.reset();
    ctx.reset();
    link.reset();
    engine.reset();
    module.reset();
  }

  void downloadThreeWords() {
    program = AddProgram(3);
    QVERIFY(DownloadCommand(*ctx));
    QVERIFY(editor.IsDownloaded);
    const auto stored = Stored();
    QCOMPARE(stored.size(), size_t(3));
    for (size_t i = 0; i < 3; ++i)
      for (int b = 0; b < 7; ++b) QCOMPARE(stored[i][size_t(b)], program[i].Code[size_t(b)]);
    QVERIFY(!module->InDownloadMode());
    QVERIFY(!engine->ActiveTransport());
  }

  void downloadRefusals_data() {
    QTest::addColumn<int>("refuseCmd");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("failWriteAt");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("box");
    QTest::newRow("busy") << 132 << 10 << -1 << "Download not possible!" << TransferText::StopMotors;
    QTest::newRow("write protected") << 132 << 8 << -1 << "The module is write protected!" << QString();
    QTest::newRow("other refusal") << 132 << 2 << -1 << "Failed to connect!" << QString();
    QTest::newRow("verify error") << -1 << 0 << 1 << "EEPROM verify error!" << QString();
    QTest::newRow("exit refused") << 133 << 2 << -1 << "Error while quitting download!" << QString();
  }
  void downloadRefusals() {
    QFETCH(int, refuseCmd);
    QFETCH(int, status);
    QFETCH(int, failWriteAt);
    QFETCH(QString, text);
    QFETCH(QString, box);
    if (refuseCmd >= 0) {
      module->Faults().RefuseCommand = refuseCmd;
      module->Faults().RefuseStatus = uint8_t(status);
    }
    module->Faults().FailWriteAt = failWriteAt;
    if (!box.isEmpty()) dialogs.ExpectError(box);
    program = AddProgram(3);
    QString shown;
    ctx->ShowTransfer = [&](TTransferJob &job, const QString &) {
      job.Run();
      job.Finish(settings);
      shown = job.StatusText;
    };
    DownloadCommand(*ctx);
    QCOMPARE(shown, text);
    QCOMPARE(editor.IsDownloaded, refuseCmd == 133);
  }

  void unsupportedModule() {
    TVirtualModuleIdentity id;
    id.Version = "1110V105"; // takes programs only from firmware 1.06 on
    Make(id);
    program = AddProgram(2);
    dialogs.ExpectMessage(QRegularExpression("1\\.06"), mkError, mbOK, mrOK);
    QVERIFY(!DownloadCommand(*ctx));
    QVERIFY(Stored().empty());
  }

  void abortAfterSecondWord() {
    program = AddProgram(5);
    settings.AutoCloseIDE = true;
    bool closes = false;
    ctx->ShowTransfer = [&](TTransferJob &job, const QString &) {
      struct Obs : TTransferObserver {
        TTransferJob *job;
        void ProgressChanged(int p) override {
          if (p == 1) job->Abort(); // pressed while the second word is on its way
        }
      } obs;
      obs.job = &job;
      job.Observer = &obs;
      job.Run();
      job.Observer = nullptr;
      closes = job.Finish(settings);
      QCOMPARE(job.StatusText, QString("Aborted!"));
    };
    QVERIFY(!DownloadCommand(*ctx));
    QVERIFY(closes);
    QVERIFY(!editor.IsDownloaded);
    QVERIFY(!settings.AutoCloseIDE);
    // The two words sent, then the end word; download mode has been left.
    QCOMPARE(Stored().size(), size_t(2));
    QVERIFY(!module->InDownloadMode());
  }

  void readBackAndDisassemble() {
    module->LoadProgram({MakeInstructionWord(1, 0, 0, 500), MakeInstructionWord(22, 0, 0, 0),
                         MakeInstructionWord(19, 9, 0, 7), MakeInstructionWord(28, 0, 0, 0)});
    ctx->Now = [] { return QDateTime(QDate(2026, 12, 1), QTime(23, 0, 5)); };
    QCOMPARE(DisassembleCommand(*ctx), 0);
    QCOMPARE(program.size(), size_t(4));
    QCOMPARE(editor.Tabs[0].Text, QString("//KAPL disassembly at 12-1-2026 23:00:05\n"
                                          "Lbl0:     ROR 0, 500\n"
                                          "          JA Lbl0\n"
                                          "          CALC LOAD, 7\n"
                                          "          STOP \n"));
    QVERIFY(editor.IsDownloaded);
    QVERIFY(!editor.IsAssembled);

    // Empty memory: nothing read, no tab touched.
    module->LoadProgram({});
    QCOMPARE(DisassembleCommand(*ctx), -1);
    QCOMPARE(editor.Tabs.size(), size_t(1));
    QVERIFY(program.empty());
  }

  void runStopContinue() {
    // A loop that counts in the accumulator.
    module->LoadProgram({MakeInstructionWord(19, 0, 0, 1), MakeInstructionWord(22, 0, 0, 0)});
    QVERIFY(RunProgramControl(pcRun, *link, dialogs));
    QCOMPARE(module->AppState(), asRunning);
    QVERIFY(RunProgramControl(pcStop, *link, dialogs));
    QVERIFY(module->AppState() != asRunning);
    const int32_t acc = module->Accumulator();
    QVERIFY(RunProgramControl(pcContinue, *link, dialogs));
    QCOMPARE(module->AppState(), asRunning);
    Settle();
    QVERIFY(module->Accumulator() > acc); // ran on, not from the start
    QVERIFY(!engine->ActiveTransport());

    // A refused stop: neither reset nor run follows.
    module->Faults().RefuseCommand = cmdStopApplication;
    module->Faults().RefuseStatus = 2;
    dialogs.ExpectError(ProgramControlErrorText);
    QVERIFY(!RunProgramControl(pcRun, *link, dialogs));
    Settle();
    QVERIFY(module->Accumulator() > acc); // still running: no reset happened
    // A silent module.
    module->Faults().RefuseCommand = -1;
    module->Faults().RefuseStatus = 0;
    module->Faults().Silent = true;
    dialogs.ExpectError(ProgramControlErrorText);
    QVERIFY(!RunProgramControl(pcContinue, *link, dialogs));
  }

  // Stop all motors: every motor of the module's type gets MST, whatever the program
  // does; a module of an unknown type gets it for motor 0; silence is reported.
  void stopAllMotors_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("motors");  // the identity's motors
    QTest::addColumn<int>("stopped"); // how many of them the command stops
    QTest::newRow("one motor") << QByteArray("1161V140") << 1 << 1;
    QTest::newRow("three motors") << QByteArray("3110V120") << 3 << 3;
    // The catalogue's row for unknown types has three motors.
    QTest::newRow("unknown type, three motors") << QByteArray("9876V100") << 3 << 3;
    QTest::newRow("unknown type, one motor") << QByteArray("9876V100") << 1 << 1;
  }
  void stopAllMotors() {
    QFETCH(QByteArray, version);
    QFETCH(int, motors);
    QFETCH(int, stopped);
    TVirtualModuleIdentity id;
    id.Version = version;
    id.Motors = motors;
    Make(id);
    for (int m = 0; m < motors; ++m) {
      const uint8_t ror[8] = {1, 0, uint8_t(m), 0, 0, 0x03, 0xE8, 0};
      QVERIFY(module->HandleCommand(QByteArrayView(reinterpret_cast<const char *>(ror), 8)));
    }
    Settle();
    for (int m = 0; m < motors; ++m) QVERIFY(module->MotorMoving(m));
    QVERIFY(RunStopAllMotors(*link, dialogs));
    Settle(2000);
    for (int m = 0; m < motors; ++m) QCOMPARE(module->MotorMoving(m), m >= stopped);
    QVERIFY(!engine->ActiveTransport());
    module->Faults().Silent = true;
    dialogs.ExpectError("The module does not respond!");
    QVERIFY(!RunStopAllMotors(*link, dialogs));
    module->Faults().Silent = false;
    module->Faults().RefuseCommand = 3;
    module->Faults().RefuseStatus = 5;
    dialogs.ExpectError(ProgramControlErrorText);
    QVERIFY(!RunStopAllMotors(*link, dialogs));
  }

  void debugSession() {
    QTemporaryDir dir;
    const QString inc = dir.filePath("inc.kpl");
    {
      QFile f(inc);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("Triple: CALC MUL, 3\n        RSUB\n");
    }
    Assemble({"        CALC LOAD, 5",   // 0
              "        CSUB Double",    // 1
              "        CSUB Triple",    // 2
              "        CALC ADD, 1",    // 3
              "        STOP",           // 4
              "Double: CALC MUL, 2",    // 5
              "        RSUB",           // 6
              "#INCLUDE " + inc});
    QCOMPARE(program.size(), size_t(10)); // the include, then the appended STOP
    QCOMPARE(program[7].FileIndex, -1);

    TDebugger dbg(*ctx);
    QVERIFY(dbg.Activate());
    QVERIFY(editor.IsDownloaded);       // activation downloaded the program
    QCOMPARE(Stored().size(), program.size());
    QCOMPARE(editor.Panels[3], QString("Debugger active"));

    // Stepping through the subroutine call and back.
    const std::vector<int> lines = {2, 6, 7, 3};
    for (int line : lines) {
      dbg.SingleStep();
      QTRY_COMPARE(editor.HighlightedLine, line);
      QCOMPARE(editor.HighlightColour, 128);
    }
    QCOMPARE(editor.Panels[4], QString("A:10"));
    // Into the subroutine of the include file read from disk: it opens in a new tab.
    dbg.SingleStep();
    QTRY_COMPARE(editor.Opened, QStringList{inc});
    QCOMPARE(editor.Active, 1);
    QTRY_COMPARE(editor.HighlightedLine, 1);
    QCOMPARE(program[7].FileIndex, 1);
    QCOMPARE(editor.Tabs[1].Marks.size(), size_t(2));

    // Stop & Reset, then a breakpoint in the include file and Run.
    dbg.StopReset();
    QCOMPARE(dbg.DebuggerActualAddress, -1);
    editor.Active = 1;
    dbg.ToggleBreakpoint(2); // RSUB of the include file
    QCOMPARE(editor.Tabs[1].Marks[2], 3);
    dbg.RunContinue();
    QCOMPARE(dbg.DebuggerActualAddress, 8);
    QCOMPARE(editor.Active, 1);
    QCOMPARE(editor.HighlightedLine, 2);
    QCOMPARE(editor.Panels[4], QString("A:30"));
    // Run to the end: the module stops at the STOP, shown as the current line.
    dbg.RunContinue();
    QCOMPARE(editor.Active, 0);
    QCOMPARE(editor.HighlightedLine, 5);
    QCOMPARE(editor.Panels[4], QString("A:31"));
    // Stepping past it ends the program.
    dialogs.ExpectInfo(DebuggerText::EndAfterStep);
    dbg.SingleStep();
    QTRY_VERIFY(dialogs.AllAnswered());
    QCOMPARE(dbg.DebuggerActualAddress, -1);

    dbg.Deactivate();
    QVERIFY(!engine->ActiveTransport());
    QVERIFY(program[8].Breakpoint); // marks survive switching off
  }

  void breakpointCapacityAndReactivation() {
    TVirtualModuleIdentity id;
    id.MaxBreakpoints = 2;
    Make(id);
    QStringList src;
    for (int i = 0; i < 6; ++i) src << QStringLiteral("        CALC ADD, %1").arg(i);
    Assemble(src);
    TDebugger dbg(*ctx);
    QVERIFY(dbg.Activate());
    QCOMPARE(dbg.MaxBreakpoints, 2u);
    dbg.ToggleBreakpoint(6);
    dbg.ToggleBreakpoint(3);
    dialogs.ExpectError(DebuggerText::NoMoreBreakpoints);
    dbg.ToggleBreakpoint(4);
    QVERIFY(!program[3].Breakpoint);
    // Run stops at the first breakpoint in execution order.
    dbg.RunContinue();
    QCOMPARE(dbg.DebuggerActualAddress, 2);
    dbg.Deactivate();

    // A third mark made while off: at the next activation only the first two in address
    // order reach the module, the third loses its mark.
    program[1].Breakpoint = true;
    QVERIFY(dbg.Activate());
    QCOMPARE(dbg.BreakpointCount, 2u);
    QVERIFY(program[1].Breakpoint && program[2].Breakpoint && !program[5].Breakpoint);
    dbg.RunContinue();
    QCOMPARE(dbg.DebuggerActualAddress, 1);
    dbg.RunContinue();
    QCOMPARE(dbg.DebuggerActualAddress, 2);
    // Past the last breakpoint to the STOP the assembler appended: it has no source
    // line, so the program has ended.
    dialogs.ExpectInfo(DebuggerText::EndAfterRun);
    dbg.RunContinue();
    dialogs.VerifyAllAnswered();
    QCOMPARE(dbg.DebuggerActualAddress, -1);
    dbg.Deactivate();
  }

  // Nested subroutines: main calls Outer, Outer calls Inner.  Lines (1-based) and
  // addresses:
  //   1  0        CALC LOAD, 1
  //   2  1        CSUB Outer
  //   3  2        CALC ADD, 100
  //   4  3        STOP
  //   5  4 Outer: CALC ADD, 10
  //   6  5        CSUB Inner
  //   7  6        CALC ADD, 10
  //   8  7        RSUB
  //   9  8 Inner: CALC ADD, 1
  //  10  9        RSUB
  void AssembleNested() {
    Assemble({"        CALC LOAD, 1", "        CSUB Outer", "        CALC ADD, 100", "        STOP",
              "Outer:  CALC ADD, 10", "        CSUB Inner", "        CALC ADD, 10", "        RSUB",
              "Inner:  CALC ADD, 1", "        RSUB"});
  }
  // Single steps until the module stands at address a.
  void StepTo(TDebugger &dbg, int a) {
    for (int i = 0; i < 20 && dbg.DebuggerActualAddress != a; ++i) {
      const int before = dbg.DebuggerActualAddress;
      dbg.SingleStep();
      QTRY_VERIFY(dbg.DebuggerActualAddress != before);
    }
    QCOMPARE(dbg.DebuggerActualAddress, a);
  }

  // Step over runs a whole call (with the calls nested in it) and stops after it; on
  // any other instruction it is one step.  No temporary breakpoint is left behind.
  void stepOverRunsTheCall() {
    AssembleNested();
    TDebugger dbg(*ctx);
    QVERIFY(dbg.Activate());
    dbg.StepOver(); // CALC LOAD: a single step
    QTRY_COMPARE(dbg.DebuggerActualAddress, 1);
    QCOMPARE(editor.HighlightedLine, 2);
    dbg.StepOver(); // CSUB Outer: runs Outer and Inner
    QCOMPARE(dbg.DebuggerActualAddress, 2);
    QCOMPARE(editor.HighlightedLine, 3);
    QCOMPARE(module->Accumulator(), 22);
    QCOMPARE(editor.Panels[4], QString("A:22"));
    QVERIFY(module->Breakpoints().empty());
    QVERIFY(dbg.TemporaryBreakpoints().empty());
    QCOMPARE(dbg.BreakpointCount, 0u);
    // Inside Outer, stepping over the call of Inner.
    dbg.StopReset();
    StepTo(dbg, 5);
    dbg.StepOver();
    QCOMPARE(dbg.DebuggerActualAddress, 6);
    QCOMPARE(module->Accumulator(), 12);
    QVERIFY(module->Breakpoints().empty());
    dbg.Deactivate();
  }

  // Step out runs to the return of the current subroutine and executes it: the line
  // after the call is shown.  From the innermost level outwards, then from the main
  // program, where it runs on to the end as Run does.
  void stepOutReturnsToTheCaller() {
    AssembleNested();
    TDebugger dbg(*ctx);
    QVERIFY(dbg.Activate());
    StepTo(dbg, 8); // in Inner
    dbg.StepOut();
    QCOMPARE(dbg.DebuggerActualAddress, 6); // after CSUB Inner
    QCOMPARE(editor.HighlightedLine, 7);
    QCOMPARE(module->Accumulator(), 12);
    QVERIFY(module->Breakpoints().empty());
    dbg.StepOut();
    QCOMPARE(dbg.DebuggerActualAddress, 2); // after CSUB Outer
    QCOMPARE(editor.HighlightedLine, 3);
    QCOMPARE(module->Accumulator(), 22);
    QVERIFY(module->Breakpoints().empty());
    // On the RSUB itself: one step.
    dbg.StopReset();
    StepTo(dbg, 9);
    dbg.StepOut();
    QTRY_COMPARE(dbg.DebuggerActualAddress, 6);
    // In the main program there is nothing to return from: it runs to the STOP.
    dbg.StopReset();
    StepTo(dbg, 2);
    dbg.StepOut();
    QCOMPARE(dbg.DebuggerActualAddress, 3);
    QCOMPARE(editor.HighlightedLine, 4);
    QVERIFY(module->Breakpoints().empty());
    dbg.Deactivate();
  }

  // The returns a subroutine reaches: both ways of a jump, over its own calls, not into
  // the code of the subroutines it calls.
  void returnsReached() {
    Assemble({"        CSUB Sub",        // 0
              "        STOP",            // 1
              "Sub:    JC ZE, Other",    // 2
              "        CSUB Helper",     // 3
              "        RSUB",            // 4
              "Other:  JA Tail",         // 5
              "Tail:   RSUB",            // 6
              "Helper: RSUB"});          // 7
    QCOMPARE(TDebugger::ReturnsReachedFrom(program, 2), (std::vector<int>{4, 6}));
    QCOMPARE(TDebugger::ReturnsReachedFrom(program, 7), (std::vector<int>{7}));
    QCOMPARE(TDebugger::ReturnsReachedFrom(program, 0), (std::vector<int>{}));
  }

  // Run to cursor stops at the first instruction on or after the caret's line.
  void runToCursor() {
    AssembleNested();
    TDebugger dbg(*ctx);
    QVERIFY(dbg.Activate());
    dbg.RunToCursor(9); // Inner
    QCOMPARE(dbg.DebuggerActualAddress, 8);
    QCOMPARE(module->Accumulator(), 11);
    QVERIFY(module->Breakpoints().empty());
    dbg.StopReset();
    // A line without an instruction after the last one: nothing runs.
    dbg.RunToCursor(40);
    QCOMPARE(dbg.DebuggerActualAddress, -1);
    QCOMPARE(module->AppState(), asReset);
    dbg.Deactivate();
  }

  // A breakpoint of the user's on the way stops the run first; the temporary
  // breakpoint goes, the user's stays (and stops the next run again).  One on the
  // target itself is not deleted afterwards.
  void userBreakpointsStayAndStopFirst() {
    AssembleNested();
    TDebugger dbg(*ctx);
    QVERIFY(dbg.Activate());
    dbg.ToggleBreakpoint(9); // Inner
    StepTo(dbg, 1);
    dbg.StepOver();
    QCOMPARE(dbg.DebuggerActualAddress, 8); // the user's breakpoint in Inner
    QCOMPARE(module->Breakpoints(), std::vector<int>{8});
    QVERIFY(program[8].Breakpoint);
    // The temporary breakpoint after the call is gone: the run goes on to the STOP.
    dbg.RunContinue();
    QCOMPARE(dbg.DebuggerActualAddress, 3);
    // A breakpoint of the user's on the target: it stays.
    dbg.RemoveAllBreakpoints();
    dbg.StopReset();
    dbg.ToggleBreakpoint(3);
    dbg.RunToCursor(3);
    QCOMPARE(dbg.DebuggerActualAddress, 2);
    QCOMPARE(module->Breakpoints(), std::vector<int>{2});
    QCOMPARE(dbg.BreakpointCount, 1u);
    dbg.StopReset();
    dbg.RunContinue();
    QCOMPARE(dbg.DebuggerActualAddress, 2);
    dbg.Deactivate();
  }

  // The temporary breakpoints count against the module's capacity.
  void temporaryBreakpointsNeedRoom() {
    TVirtualModuleIdentity id;
    id.MaxBreakpoints = 2;
    Make(id);
    AssembleNested();
    TDebugger dbg(*ctx);
    QVERIFY(dbg.Activate());
    dbg.ToggleBreakpoint(5);
    dbg.ToggleBreakpoint(7);
    StepTo(dbg, 1);
    dialogs.ExpectError(DebuggerText::NoMoreBreakpoints);
    dbg.StepOver();
    QVERIFY(dialogs.AllAnswered());
    QCOMPARE(dbg.DebuggerActualAddress, 1); // nothing ran
    QCOMPARE(module->ProgramCounter(), 1);
    // Room again: the run stops at the user's breakpoint on the way, and so on.
    dbg.ToggleBreakpoint(7);
    dbg.StepOver();
    QCOMPARE(dbg.DebuggerActualAddress, 4);
    QCOMPARE(module->Breakpoints(), std::vector<int>{4});
    dbg.Deactivate();
  }

  // However the run ends (Pause, Stop & Reset, switching the debugger off), the
  // temporary breakpoint goes; a breakpoint the user sets on the target during the run
  // becomes the user's and stays.
  void temporaryBreakpointGoesHoweverTheRunEnds_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Pause") << "pause";
    QTest::newRow("Stop & Reset") << "reset";
    QTest::newRow("debugger off") << "off";
    QTest::newRow("user's breakpoint set on the target, then Pause") << "toggle";
  }

  void temporaryBreakpointGoesHoweverTheRunEnds() {
    QFETCH(QString, how);
    Assemble({"Loop:   CALC ADD, 1", "        JA Loop", "        CALC ADD, 5", "        STOP"});
    TDebugger dbg(*ctx);
    QVERIFY(dbg.Activate());
    bool held = false;
    QTimer::singleShot(50, this, [&] {
      held = module->Breakpoints() == std::vector<int>{2} && dbg.TemporaryBreakpoints() == std::vector<int>{2};
      if (how == "toggle") {
        dbg.ToggleBreakpoint(3);
        dbg.Pause();
      } else if (how == "pause") {
        dbg.Pause();
      } else if (how == "reset") {
        dbg.StopReset();
      } else {
        dbg.Deactivate();
      }
    });
    dbg.RunToCursor(3); // never reached: the loop does not end
    QVERIFY(held);
    QVERIFY(dbg.TemporaryBreakpoints().empty());
    if (how == "toggle") {
      QCOMPARE(module->Breakpoints(), std::vector<int>{2});
      QVERIFY(program[2].Breakpoint);
      QCOMPARE(dbg.BreakpointCount, 1u);
    } else {
      QVERIFY(module->Breakpoints().empty());
      QVERIFY(!program[2].Breakpoint);
    }
    QCOMPARE(dbg.Active(), how != "off");
    if (how == "pause") QVERIFY(dbg.DebuggerActualAddress == 0 || dbg.DebuggerActualAddress == 1);
    if (how == "reset") QCOMPARE(module->AppState(), asReset);
    dbg.Deactivate();
  }

  // The watch list is read at every stop: after a step, a run, a step over; an entry
  // added while the program stands is read at once; a parameter the module refuses
  // shows as not read; values that changed since the stop before are marked.
  void watchListReadAtEveryStop() {
    Assemble({"        SAP 1, 0, 1234",  // 0: actual position of motor 0
              "        CALC LOAD, 5",    // 1
              "        AGP 0, 2",        // 2: user variable 0
              "        CSUB Sub",        // 3
              "        STOP",            // 4
              "Sub:    CALC ADD, 1",     // 5
              "        AGP 0, 2",        // 6
              "        RSUB"});          // 7
    TDebugger dbg(*ctx);
    QSignalSpy changed(&dbg, &TDebugger::WatchesChanged);
    QVERIFY(dbg.Activate());
    QVERIFY(dbg.ModuleType() > 0);
    dbg.AddWatch(wkAxis, 1, 0);
    dbg.AddWatch(wkGlobal, 0, 2);
    dbg.AddWatch(wkAxis, 1, 0); // not twice
    const std::vector<TWatch> &w = dbg.Watches().Entries();
    QCOMPARE(w.size(), size_t(2));
    QCOMPARE(w[0].Name, TWatchList::NameOf(dbg.ModuleType(), wkAxis, 1, 0));
    QCOMPARE(w[1].Name, QString("User variable #0"));
    QVERIFY(w[0].Valid); // read at once: the program stands
    QCOMPARE(w[0].Value, 0);
    StepTo(dbg, 1);
    QCOMPARE(w[0].Value, 1234);
    QVERIFY(w[0].Changed());
    StepTo(dbg, 3);
    QCOMPARE(w[1].Value, 5);
    QVERIFY(w[1].Changed() && !w[0].Changed());
    dbg.StepOver();
    QCOMPARE(dbg.DebuggerActualAddress, 4);
    QCOMPARE(w[1].Value, 6);
    QVERIFY(w[1].Changed());
    dbg.RunContinue(); // stops at the STOP again: nothing changed
    QVERIFY(!w[1].Changed());
    QVERIFY(changed.count() >= 6);
    // A parameter this module does not have: not read, the others still are.
    dbg.AddWatch(wkGlobal, 200, 3);
    QVERIFY(!dbg.Watches().Entries()[2].Valid);
    dbg.StopReset();
    StepTo(dbg, 1);
    QVERIFY(dbg.Watches().Entries()[0].Valid && !dbg.Watches().Entries()[2].Valid);
    dbg.RemoveWatch(2);
    QCOMPARE(dbg.Watches().Entries().size(), size_t(2));
    // Switched off, the values are forgotten; the entries stay for the next session.
    dbg.Deactivate();
    QVERIFY(!dbg.Watches().Entries()[0].Valid);
    QCOMPARE(dbg.Watches().Entries().size(), size_t(2));
  }

  void animationPauseAndReset() {
    QStringList src = {"Loop:   CALC ADD, 1", "        JA Loop"};
    Assemble(src);
    settings.DebugAnimationDelay = 50;
    TDebugger dbg(*ctx);
    QVERIFY(dbg.Activate());
    dbg.Animate();
    QTRY_VERIFY(module->Accumulator() >= 3);
    dbg.Pause();
    Settle();
    const int32_t acc = module->Accumulator();
    Settle(2000);
    QCOMPARE(module->Accumulator(), acc); // no step after the pause
    QVERIFY(!dbg.DebuggerRun);
    QVERIFY(dbg.Items().Run && !dbg.Items().Pause);

    dbg.Animate();
    QTRY_VERIFY(module->Accumulator() >= acc + 2);
    dbg.StopReset();
    QTRY_COMPARE(module->AppState(), asReset);
    Settle(2000);
    QCOMPARE(module->ProgramCounter(), 0); // reset, and no step after it
    QCOMPARE(dbg.DebuggerActualAddress, -1);
    QCOMPARE(editor.HighlightedLine, -1);
    dbg.Deactivate();
  }

  void batchRun_data() {
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<bool>("sourceOk");
    QTest::addColumn<bool>("moduleOk");
    QTest::addColumn<bool>("assembled");
    QTest::addColumn<bool>("downloaded");
    QTest::addColumn<bool>("closed");
    QTest::newRow("assemble, download, close")
        << QStringList{"--assemble", "--download", "--close"} << true << true << true << true << true;
    QTest::newRow("download only: nothing happens")
        << QStringList{"--download", "--close"} << true << true << false << false << false;
    QTest::newRow("assemble and close") << QStringList{"--close", "--assemble"} << true << true
                                        << true << false << true;
    QTest::newRow("assembly error") << QStringList{"--assemble", "--download", "--close"} << false
                                    << true << false << false << false;
    QTest::newRow("download error") << QStringList{"--assemble", "--download", "--close"} << true
                                    << false << true << false << false;
    QTest::newRow("capitals are not switches")
        << QStringList{"--ASSEMBLE", "--download"} << true << true << false << false << false;
  }
  void batchRun() {
    QFETCH(QStringList, switches);
    QFETCH(bool, sourceOk);
    QFETCH(bool, moduleOk);
    QFETCH(bool, assembled);
    QFETCH(bool, downloaded);
    QFETCH(bool, closed);
    QTemporaryDir dir;
    const QString file = dir.filePath("prog.kpl");
    const QStringList source = {"        CALC LOAD, 1", sourceOk ? "        CALC ADD, 2" : "        CALC ADX, 2"};
    {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(source.join('\n').toUtf8());
    }
    if (!moduleOk) {
      module->Faults().RefuseCommand = cmdEnterDownloadMode;
      module->Faults().RefuseStatus = 8;
    }
    editor.IsAssembled = false;
    bool didAssemble = false, didClose = false;
    bool transferClosedItself = false;
    ctx->ShowTransfer = [&](TTransferJob &job, const QString &) {
      job.Run();
      transferClosedItself = job.Finish(settings);
    };
    TBatchCommands commands;
    commands.Assemble = [&] {
      TAssembler a;
      a.ClearBatchFlags = [this] {
        settings.AutoDownload = settings.AutoCloseAsm = settings.AutoCloseDownload = false;
        settings.AutoCloseIDE = settings.AutoBinaryFile = settings.AutoSymbolFile = false;
      };
      try {
        a.Run(source, 0);
        program = a.AssembledProgram;
        editor.IsAssembled = true;
      } catch (const EAsmError &) {
      }
      didAssemble = true;
    };
    commands.Download = [&] { DownloadCommand(*ctx); };
    commands.CloseMainWindow = [&] { didClose = true; };
    RunBatch(ParseStartupArguments(QStringList{file} + switches), settings, commands);
    QCOMPARE(editor.IsAssembled, assembled);
    QCOMPARE(didAssemble, switches.contains("--assemble"));
    QCOMPARE(editor.IsDownloaded, downloaded);
    QCOMPARE(didClose, closed);
    QCOMPARE(transferClosedItself, downloaded);
    QVERIFY(!settings.AutoCloseAsm);
    if (downloaded) {
      // The module holds exactly the assembled words.
      const auto stored = Stored();
      QCOMPARE(stored.size(), program.size());
      for (size_t i = 0; i < stored.size(); ++i)
        for (int b = 0; b < 7; ++b) QCOMPARE(stored[i][size_t(b)], program[i].Code[size_t(b)]);
    }
  }

  void overPty() {
    // The serial path: the engine opens the pty of the virtual module as its port.
    TPtyFrontEnd front({module.get()});
    QVERIFY2(front.Open(), qPrintable(front.ErrorText()));
    settings.ConnectionType = ctSerial;
    settings.ComPort = front.Path();
    settings.ComBaud = 115200;
    program = AddProgram(3);
    QVERIFY(DownloadCommand(*ctx));
    QCOMPARE(Stored().size(), size_t(3));
    // Read back through the same window job: four words after a direct load.
    module->LoadProgram({MakeInstructionWord(19, 0, 0, 1), MakeInstructionWord(19, 0, 0, 2),
                         MakeInstructionWord(19, 0, 0, 3), MakeInstructionWord(28, 0, 0, 0)});
    std::vector<TInstruction> read;
    QVERIFY(link->OpenInterface());
    TTransferJob job(*link, dialogs, CatalogueModuleRules(), read, true);
    job.Run();
    link->CloseInterface();
    QVERIFY(!job.Error);
    QCOMPARE(read.size(), size_t(4));
    QCOMPARE(int(read[3].Code[0]), 28);
    // Run, Stop, Continue over the port.
    QVERIFY(RunProgramControl(pcRun, *link, dialogs));
    QVERIFY(RunProgramControl(pcStop, *link, dialogs));
    QVERIFY(RunProgramControl(pcContinue, *link, dialogs));
    front.Close();
  }

  void activationRefusals() {
    TVirtualModuleIdentity id;
    id.Version = "1161V1.4"; // not a version text the debugger reads
    Make(id);
    program = AddProgram(2);
    TDebugger dbg(*ctx);
    dialogs.ExpectError(DebuggerText::NoModuleType);
    QVERIFY(!dbg.Activate());
    QVERIFY(!engine->ActiveTransport());

    // A silent module.
    Make();
    module->Faults().Silent = true;
    TDebugger dbg2(*ctx);
    dialogs.ExpectError(DebuggerText::NoModuleType);
    QVERIFY(!dbg2.Activate());
  }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
