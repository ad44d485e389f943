// The debugger's state machine against a module played by the test: activation and its
// refusals, breakpoints and their capacity, run, pause, single step, animation, Stop &
// Reset, the end of the program, and the mapping of addresses to tabs and lines.

#include <QSignalSpy>
#include <QtTest>

#include "fakemodule.h"
#include "scripteddialogs.h"

#include "core/globalsettings.h"
#include "program/debugger.h"
#include "program/transferjob.h"

namespace {

struct TFixture {
  TFakeModule module;
  TScriptedDialogs dialogs;
  TGlobalSettings settings;
  TFakeEditor editor;
  std::vector<TInstruction> program;
  TTestRules rules;
  std::function<void()> assemble;
  TProgramContext ctx{module, dialogs, settings, editor, program, rules,
                      [this] {
                        if (assemble) assemble();
                      },
                      {}, {}, {}};
  TDebugger dbg{ctx};

  // A program of n words from lines 0, 2, 4, ... of tab 0.
  explicit TFixture(int n = 5) {
    program = MakeProgram(n);
    for (int i = 0; i < n; ++i) program[size_t(i)].LineNumber = 2 * i;
    editor.IsDownloaded = true;
  }
  void Activate() {
    QVERIFY(dbg.Activate());
    module.ClearSent();
  }
  // Runs the queued step calls.
  void Settle() {
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  }
};

using Pair = std::pair<int, int>;
std::vector<Pair> CmdTypes(const TFakeModule &m) {
  std::vector<Pair> v;
  for (const TDatagram &d : m.Sent) v.push_back({d[0], d[1]});
  return v;
}

} // namespace

class TestDebugger : public QObject {
  Q_OBJECT
private slots:
  void activationRefusals_data();
  void activationRefusals();
  void activationSendsBreakpointsInAddressOrder();
  void activationDownloadsWhenNeeded();
  void toggleBreakpointCapacity();
  void singleStepToTheEnd();
  void runStopsAtLineAndEnds();
  void runPauseAndReset_data();
  void runPauseAndReset();
  void runConnectionLost();
  void animationPause();
  void animationStopReset();
  void animationStaysOneChain();
  void breakpointInFileFromDisk();
  void lineMapping();
  void appendedStopHasNoLine();
  void deactivation();
  void removeAllBreakpoints();
  void tabClosedWhileDebugging();
};

void TestDebugger::activationRefusals_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<int>("refuseCmd");
  QTest::addColumn<int>("dropCmd");
  QTest::addColumn<bool>("assembled");
  QTest::addColumn<bool>("downloaded");
  QTest::addColumn<QString>("message");

  QTest::newRow("no reply") << QByteArray("1161V140") << -1 << 136 << true << true
                            << DebuggerText::NoModuleType;
  QTest::newRow("unreadable version") << QByteArray("1161V1.4") << -1 << -1 << true << true
                                      << DebuggerText::NoModuleType;
  QTest::newRow("no programs") << QByteArray("500V1.00") << -1 << -1 << true << true
                               << DebuggerText::NoProgramming;
  QTest::newRow("no debugging") << QByteArray("600V1.00") << -1 << -1 << true << true
                                << DebuggerText::NoDebugging;
  QTest::newRow("firmware too old") << QByteArray("700V1.40") << -1 << -1 << true << true
                                    << DebuggerText::NoDebugging;
  QTest::newRow("no breakpoint capacity") << QByteArray("1161V140") << 141 << -1 << true << true
                                          << DebuggerText::NoMaxBreakpoints;
  QTest::newRow("assembly fails") << QByteArray("1161V140") << -1 << -1 << false << true
                                  << DebuggerText::AssemblerError;
  QTest::newRow("download fails") << QByteArray("1161V140") << 132 << -1 << true << false
                                  << DebuggerText::DownloadError;
  QTest::newRow("reset refused") << QByteArray("1161V140") << 131 << -1 << true << true
                                 << DebuggerText::NoConnection;
}

void TestDebugger::activationRefusals() {
  QFETCH(QByteArray, version);
  QFETCH(int, refuseCmd);
  QFETCH(int, dropCmd);
  QFETCH(bool, assembled);
  QFETCH(bool, downloaded);
  QFETCH(QString, message);
  TFixture f;
  f.module.Version = version;
  if (refuseCmd >= 0) f.module.Refuse[refuseCmd] = 8;
  if (dropCmd >= 0) f.module.DropAfter[dropCmd] = 0;
  f.editor.IsAssembled = assembled;
  f.editor.IsDownloaded = downloaded;
  QSignalSpy active(&f.dbg, &TDebugger::ActiveChanged);
  // (A download refused with status 8 is reported by the transfer window's status text
  // only; then the debugger's own box follows.)
  f.dialogs.ExpectError(message);
  QVERIFY(!f.dbg.Activate());
  QVERIFY(!f.dbg.DebuggerActive);
  QVERIFY(!f.module.IsOpen);
  QVERIFY(!f.editor.ReadOnly);
  QCOMPARE(active.count(), 1);
  QCOMPARE(active.at(0).at(0).toBool(), false);
  f.dialogs.VerifyAllAnswered();

  // No interface: ErrorInterface only.
  TFixture g;
  g.module.OpenFails = true;
  QVERIFY(!g.dbg.Activate());
  QCOMPARE(g.module.ErrorInterfaceCount, 1);
  QVERIFY(g.module.Sent.empty());
}

void TestDebugger::activationSendsBreakpointsInAddressOrder() {
  TFixture f(6);
  f.module.MaxBreakpoints = 2;
  f.program[4].Breakpoint = true;
  f.program[1].Breakpoint = true;
  f.program[5].Breakpoint = true;
  QSignalSpy items(&f.dbg, &TDebugger::ItemsChanged);
  QVERIFY(f.dbg.Activate());
  QVERIFY(f.dbg.DebuggerActive);
  QVERIFY(f.module.IsOpen);
  QCOMPARE(CmdTypes(f.module), (std::vector<Pair>{{136, 0}, {141, 3}, {131, 3}, {131, 3}, {141, 2},
                                                  {141, 0}, {141, 0}}));
  QCOMPARE(int(f.module.Sent[5][6]), 1);
  QCOMPARE(int(f.module.Sent[6][6]), 4);
  QCOMPARE(f.module.Breakpoints, (std::vector<int>{1, 4}));
  QVERIFY(!f.program[5].Breakpoint); // over capacity: the mark is gone
  QCOMPARE(f.dbg.BreakpointCount, 2u);
  QCOMPARE(f.editor.Panels[3], QString("Debugger active"));
  QVERIFY(f.editor.ReadOnly);
  // Gutter: executable lines 1, 3, 5, ..., breakpoints on lines 3 and 9.
  const std::map<int, int> marks{{1, 0}, {3, 3}, {5, 0}, {7, 0}, {9, 3}, {11, 0}};
  QCOMPARE(f.editor.Tabs[0].Marks, marks);
  QVERIFY(!items.isEmpty());
  const TDebugItems i = f.dbg.Items();
  QVERIFY(i.Run && i.Step && i.Animate && i.Reset && i.RemoveBreakpoints && !i.Pause);
}

void TestDebugger::activationDownloadsWhenNeeded() {
  TFixture f(3);
  f.editor.IsDownloaded = false;
  QVERIFY(f.dbg.Activate());
  QCOMPARE(f.module.StoredProgram().size(), size_t(3));
  QVERIFY(f.editor.IsDownloaded);
  QVERIFY(f.module.IsOpen);

  // A read-back program (assembled anew, downloaded) is not downloaded again.
  TFixture g(3);
  g.editor.IsAssembled = false;
  g.editor.IsDownloaded = true;
  g.assemble = [&g] {
    g.editor.IsAssembled = true;
    g.editor.IsDownloaded = false; // assembling clears the flag; activation restores it
  };
  QVERIFY(g.dbg.Activate());
  for (const TDatagram &d : g.module.Sent) QVERIFY(d[0] != 132);
  QVERIFY(g.editor.IsDownloaded);
}

void TestDebugger::toggleBreakpointCapacity() {
  TFixture f(5);
  f.module.MaxBreakpoints = 2;
  f.Activate();
  f.dbg.ToggleBreakpoint(1);
  f.dbg.ToggleBreakpoint(2); // no instruction on line 2: nothing happens
  f.dbg.ToggleBreakpoint(5);
  f.dialogs.ExpectError(DebuggerText::NoMoreBreakpoints);
  f.dbg.ToggleBreakpoint(7);
  f.dialogs.VerifyAllAnswered();
  QVERIFY(f.program[0].Breakpoint && f.program[2].Breakpoint && !f.program[3].Breakpoint);
  QCOMPARE(f.editor.Tabs[0].Marks[7], 0);
  QCOMPARE(f.editor.Tabs[0].Marks[5], 3);
  f.dbg.ToggleBreakpoint(1); // off again
  QCOMPARE(CmdTypes(f.module), (std::vector<Pair>{{141, 0}, {141, 0}, {141, 1}}));
  QCOMPARE(f.module.Breakpoints, (std::vector<int>{2}));
  QCOMPARE(f.dbg.BreakpointCount, 1u);
  f.dbg.ToggleBreakpoint(100); // beyond the list
  QCOMPARE(f.module.Sent.size(), size_t(3));
}

void TestDebugger::singleStepToTheEnd() {
  TFixture f(3);
  f.Activate();
  f.module.StepTrace = {0, 1, 2, -1};
  f.module.Acc = 42;
  f.module.X = -7;
  f.dbg.SingleStep();
  f.Settle();
  QCOMPARE(f.dbg.DebuggerActualAddress, 0);
  QCOMPARE(f.editor.HighlightedLine, 1);
  QCOMPARE(f.editor.HighlightColour, 128);
  QCOMPARE(f.editor.Tabs[0].CurrentLine, 1);
  QCOMPARE(f.editor.Panels[4], QString("A:42"));
  QCOMPARE(f.editor.Panels[5], QString("X:-7"));
  QCOMPARE(CmdTypes(f.module), (std::vector<Pair>{{130, 0}, {135, 1}, {135, 2}, {135, 3}}));
  f.dbg.SingleStep();
  f.Settle();
  f.dbg.SingleStep();
  f.Settle();
  QCOMPARE(f.editor.HighlightedLine, 5);
  f.module.Waiting = true;
  f.module.ClearSent();
  f.dialogs.ExpectInfo(DebuggerText::EndAfterStep);
  f.dbg.SingleStep();
  f.Settle();
  f.dialogs.VerifyAllAnswered();
  QCOMPARE(f.dbg.DebuggerActualAddress, -1);
  QCOMPARE(f.editor.HighlightedLine, -1);
  QCOMPARE(f.editor.Tabs[0].CurrentLine, -1);
  QCOMPARE(f.editor.Panels[6], QString("W"));
  // The reset after the end carries the type byte of the last status request.
  QCOMPARE(CmdTypes(f.module).back(), Pair(131, 3));
  QVERIFY(f.dbg.DebuggerActive);
}

void TestDebugger::runStopsAtLineAndEnds() {
  TFixture f(4);
  f.Activate();
  f.module.RunPolls = 3;
  f.module.RunStopPc = 2;
  f.module.Acc = 5;
  QSignalSpy items(&f.dbg, &TDebugger::ItemsChanged);
  f.dbg.RunContinue();
  // While running: Run, Step, Animate and Direct Mode off, Pause on.
  const TDebugItems during = items.first().at(0).value<TDebugItems>();
  QVERIFY(!during.Run && !during.Step && !during.Animate && !during.DirectMode && during.Pause);
  QCOMPARE(f.dbg.DebuggerActualAddress, 2);
  QCOMPARE(f.editor.HighlightedLine, 5);
  QCOMPARE(f.editor.Panels[4], QString("A:5"));
  QCOMPARE(f.editor.Panels[5], QString("X:0"));
  QVERIFY(!f.dbg.DebuggerRun);
  const TDebugItems after = f.dbg.Items();
  QVERIFY(after.Run && after.Step && after.Animate && after.DirectMode && !after.Pause);
  const auto c = CmdTypes(f.module);
  QCOMPARE(c.front(), Pair(129, 0));
  QCOMPARE(std::count(c.begin(), c.end(), Pair(135, 1)), 5); // 4 polls, then the address

  // The program runs past its end: the message after Run, reset, no line.
  f.module.ClearSent();
  f.module.RunStopState = 0;
  f.module.RunStopPc = 99;
  f.dialogs.ExpectInfo(DebuggerText::EndAfterRun);
  f.dbg.RunContinue();
  f.dialogs.VerifyAllAnswered();
  QCOMPARE(f.dbg.DebuggerActualAddress, -1);
  QCOMPARE(f.editor.HighlightedLine, -1);
  QCOMPARE(f.editor.Panels[4], QString());
  QCOMPARE(CmdTypes(f.module).back(), Pair(131, 0));
}

void TestDebugger::runPauseAndReset_data() {
  QTest::addColumn<bool>("reset");
  QTest::newRow("pause") << false;
  QTest::newRow("stop and reset") << true;
}

void TestDebugger::runPauseAndReset() {
  QFETCH(bool, reset);
  TFixture f(4);
  f.Activate();
  f.module.RunPolls = 1000;
  f.module.Pc = 3;
  int polls = 0;
  f.module.OnPoll = [&] {
    if (++polls == 3) {
      f.module.Pc = 1;
      // The user's click, queued while the module answers.
      QMetaObject::invokeMethod(&f.dbg, reset ? &TDebugger::StopReset : &TDebugger::Pause,
                                Qt::QueuedConnection);
    }
  };
  f.dbg.RunContinue();
  const auto c = CmdTypes(f.module);
  if (reset) {
    // No stop command, the reset checked, no line shown.
    QCOMPARE(std::count(c.begin(), c.end(), Pair(128, 0)), 0);
    QCOMPARE(c.back(), Pair(131, 0));
    QCOMPARE(f.dbg.DebuggerActualAddress, -1);
    QCOMPARE(f.editor.HighlightedLine, -1);
    QCOMPARE(f.editor.Panels[4], QString());
    QVERIFY(!f.dbg.DebuggerResetRequested);
  } else {
    // Pause sends the stop command before polling ends; the line is shown.
    QCOMPARE(std::count(c.begin(), c.end(), Pair(128, 0)), 1);
    QCOMPARE(f.dbg.DebuggerActualAddress, 1);
    QCOMPARE(f.editor.HighlightedLine, 3);
  }
  QVERIFY(!f.dbg.DebuggerRun);
  QVERIFY(f.dbg.Items().Run);
}

void TestDebugger::runConnectionLost() {
  TFixture f(3);
  f.Activate();
  f.module.RunPolls = 100;
  f.module.DropAfter[135] = 2;
  f.dialogs.ExpectError(DebuggerText::ConnectionLost);
  f.dbg.RunContinue();
  f.dialogs.VerifyAllAnswered();
  QVERIFY(f.dbg.DebuggerActive);
  QVERIFY(!f.dbg.DebuggerRun);
  QVERIFY(f.dbg.Items().Run);
}

void TestDebugger::animationPause() {
  TFixture f(6);
  f.Activate();
  f.settings.DebugAnimationDelay = 250;
  f.module.StepTrace = {0, 1, 2, 3, 4, 5};
  int steps = 0;
  f.module.OnSend = [&](const TDatagram &d) {
    if (d[0] == 130 && ++steps == 2)
      QMetaObject::invokeMethod(&f.dbg, &TDebugger::Pause, Qt::QueuedConnection);
  };
  const qint64 start = f.module.VClock.NowMs();
  f.dbg.Animate();
  QVERIFY(f.dbg.DebuggerRun);
  QVERIFY(f.dbg.Items().Pause && !f.dbg.Items().Run);
  f.Settle();
  // Pause stops after the step in progress.
  QCOMPARE(steps, 2);
  QCOMPARE(f.dbg.DebuggerActualAddress, 1);
  QCOMPARE(f.editor.HighlightedLine, 3);
  QVERIFY(!f.dbg.DebuggerRun);
  QVERIFY(!f.dbg.Items().Pause && f.dbg.Items().Run);
  // One full delay between the first and the second step, measured on the clock.
  QCOMPARE(f.module.VClock.NowMs() - start, 250);
}

void TestDebugger::animationStopReset() {
  TFixture f(6);
  f.Activate();
  f.settings.DebugAnimationDelay = 100;
  f.module.StepTrace = {0, 1, 2, 3, 4, 5};
  int waits = 0;
  f.module.OnWait = [&] {
    if (++waits == 2) f.dbg.StopReset(); // during the second delay
  };
  f.dbg.Animate();
  f.Settle();
  const auto c = CmdTypes(f.module);
  QCOMPARE(std::count(c.begin(), c.end(), Pair(130, 0)), 2);
  // No step after the reset, and the reset is the last command.
  QCOMPARE(c.back(), Pair(131, 3));
  QCOMPARE(f.dbg.DebuggerActualAddress, -1);
  QCOMPARE(f.editor.HighlightedLine, -1);
  QVERIFY(!f.dbg.DebuggerRun);

  // Stop & Reset while stopped sends the reset at once.
  f.module.ClearSent();
  f.dbg.StopReset();
  QCOMPARE(CmdTypes(f.module), (std::vector<Pair>{{131, 0}}));
}

void TestDebugger::animationStaysOneChain() {
  TFixture f(8);
  f.Activate();
  f.settings.DebugAnimationDelay = 100;
  f.module.StepTrace = {0, 1, 2, 3, 4, 5, 6, 7};
  int waits = 0, steps = 0;
  f.module.OnWait = [&] {
    if (++waits == 1) {
      // Clicks and a stray step call during the delay start no second chain.
      f.dbg.SingleStep();
      f.dbg.Animate();
      QMetaObject::invokeMethod(&f.dbg, &TDebugger::DbgAnimateNextStep, Qt::QueuedConnection);
    }
  };
  f.module.OnSend = [&](const TDatagram &d) {
    if (d[0] == 130 && ++steps == 3) f.dbg.Pause();
  };
  const qint64 start = f.module.VClock.NowMs();
  f.dbg.Animate();
  f.Settle();
  QCOMPARE(steps, 3);
  QCOMPARE(f.dbg.DebuggerActualAddress, 2);
  // One delay between each two steps, and only those.
  QCOMPARE(waits, 2);
  QCOMPARE(f.module.VClock.NowMs() - start, 200);
}

void TestDebugger::breakpointInFileFromDisk() {
  // Words 0, 1 from tab 0; 2, 3 from "lib/inc.kpl" read from disk (lines 4 and 5); 4 from
  // tab 0 again after the include.
  TFixture f(5);
  f.program[2].FileIndex = -1;
  f.program[2].FileName = QStringLiteral("lib/inc.kpl");
  f.program[2].LineNumber = 4;
  f.program[3].FileIndex = -1;
  f.program[3].LineNumber = 5;
  f.program[4].FileName = QStringLiteral("main.kpl");
  f.program[3].Breakpoint = true;
  f.Activate();
  QCOMPARE(f.module.Breakpoints, (std::vector<int>{3}));
  QCOMPARE(f.dbg.FileNameOfAddress(3), QString("lib/inc.kpl"));
  QCOMPARE(f.dbg.FileNameOfAddress(1), QString());
  f.module.RunStopPc = 3;
  f.dbg.RunContinue();
  QCOMPARE(f.editor.Opened, QStringList{"lib/inc.kpl"});
  QCOMPARE(f.editor.Active, 1);
  QCOMPARE(f.editor.HighlightedLine, 6);
  QCOMPARE(f.editor.HighlightColour, 128);
  QCOMPARE(f.program[2].FileIndex, 1);
  QCOMPARE(f.program[3].FileIndex, 1);
  QCOMPARE(f.program[4].FileIndex, 0);
  QVERIFY(f.program[2].FileName.isEmpty());
  QCOMPARE(f.editor.Tabs[1].Marks, (std::map<int, int>{{5, 0}, {6, 3}}));
  QCOMPARE(f.editor.CloseUpdates, 1);
  // A second stop there does not open the file again.
  f.dbg.RunContinue();
  QCOMPARE(f.editor.Opened.size(), 1);
  QCOMPARE(f.editor.Active, 1);
}

void TestDebugger::lineMapping() {
  TFixture f(0);
  auto add = [&f](int line, int fileIndex, const QString &name = QString()) {
    TInstruction i;
    i.LineNumber = line;
    i.FileIndex = fileIndex;
    i.FileName = name;
    f.program.push_back(i);
  };
  add(0, 0);
  add(3, 0);
  add(1, 1);
  add(0, -1, "a.kpl");
  add(2, -1);
  add(5, 0, "main.kpl");
  f.editor.Tabs.push_back({"inc.kpl", {}, {}, -1});
  f.dbg.BuildLineLists(-1);
  QCOMPARE(f.dbg.LineList(0), (std::vector<int>{0, -1, -1, 1, -1, 5}));
  QCOMPARE(f.dbg.LineList(1), (std::vector<int>{-1, 2}));
  QCOMPARE(f.dbg.InstructionAtLine(0, 3), 1);
  QCOMPARE(f.dbg.InstructionAtLine(0, 9), -1);
  QCOMPARE(f.dbg.LineOfAddress(1), 4);
  QCOMPARE(f.dbg.LineOfAddress(6), -1);
  QCOMPARE(f.dbg.LineOfAddress(-1), -1);
  QCOMPARE(f.dbg.FileIndexOfAddress(4), -1);
  QCOMPARE(f.dbg.FileIndexOfAddress(2), 1);
  QCOMPARE(f.dbg.FileNameOfAddress(4), QString("a.kpl"));
  QCOMPARE(f.dbg.FileNameOfAddress(5), QString());
  f.editor.Tabs.push_back({"a.kpl", {}, {}, -1});
  f.dbg.AssignFileIndex("a.kpl", 2);
  QCOMPARE(f.program[3].FileIndex, 2);
  QCOMPARE(f.program[4].FileIndex, 2);
  QCOMPARE(f.program[5].FileIndex, 0);
  f.dbg.BuildLineLists(2);
  QCOMPARE(f.dbg.LineList(2), (std::vector<int>{3, -1, 4}));
  QCOMPARE(f.dbg.LineList(0).size(), size_t(6)); // other tabs unchanged
  f.dbg.AssignFileIndex("missing.kpl", 3);       // no such file: nothing changes
  QCOMPARE(f.program[0].FileIndex, 0);
}

// The STOP the assembler appends has no source line: no mark in the gutter, no line
// shown; stepping or running onto it ends the program as running past the end does.
void TestDebugger::appendedStopHasNoLine() {
  TFixture f(3);
  f.program[2].NoSourceLine = true; // the appended STOP, tied to line 1 of tab 0
  f.program[2].LineNumber = 0;
  f.program[0].LineNumber = 2;      // line 1 itself is a comment
  f.program[1].LineNumber = 3;
  f.Activate();
  const std::vector<int> &lines = f.dbg.LineList(0);
  QCOMPARE(lines.size(), size_t(4));
  QCOMPARE(lines[0], -1);
  QVERIFY(f.editor.Tabs[0].Marks.count(1) == 0);
  QVERIFY(f.editor.Tabs[0].Marks.count(3) == 1 && f.editor.Tabs[0].Marks.count(4) == 1);
  f.dbg.ToggleBreakpoint(1);
  QVERIFY(!f.program[2].Breakpoint);
  f.module.StepTrace = {0, 1, 2};
  f.dbg.SingleStep();
  f.Settle();
  f.dbg.SingleStep();
  f.Settle();
  QCOMPARE(f.editor.HighlightedLine, 4);
  f.dialogs.ExpectInfo(DebuggerText::EndAfterStep);
  f.dbg.SingleStep();
  f.Settle();
  f.dialogs.VerifyAllAnswered();
  QCOMPARE(f.dbg.DebuggerActualAddress, -1);
  QCOMPARE(f.editor.HighlightedLine, -1);
  // Run that stops on it: the end after Run.
  f.module.RunStopState = 0;
  f.module.RunStopPc = 2;
  f.dialogs.ExpectInfo(DebuggerText::EndAfterRun);
  f.dbg.RunContinue();
  f.dialogs.VerifyAllAnswered();
  QCOMPARE(f.dbg.DebuggerActualAddress, -1);
  QCOMPARE(f.editor.HighlightedLine, -1);
}

void TestDebugger::deactivation() {
  TFixture f(3);
  f.Activate();
  f.module.StepTrace = {1};
  f.dbg.SingleStep();
  f.Settle();
  f.module.ClearSent();
  QSignalSpy active(&f.dbg, &TDebugger::ActiveChanged);
  f.dbg.ToggleActive();
  QVERIFY(!f.dbg.DebuggerActive);
  QCOMPARE(CmdTypes(f.module), (std::vector<Pair>{{141, 2}}));
  QVERIFY(!f.module.IsOpen);
  QVERIFY(!f.editor.ReadOnly);
  QVERIFY(f.editor.Tabs[0].Marks.empty());
  QCOMPARE(f.editor.Tabs[0].CurrentLine, -1);
  QCOMPARE(f.editor.HighlightedLine, -1);
  for (int p = 3; p <= 6; ++p) QVERIFY(f.editor.Panels[p].isEmpty());
  QVERIFY(f.dbg.LineList(0).empty());
  QCOMPARE(active.count(), 1);
  QVERIFY(!f.dbg.Items().Run);
  // Commands while off do nothing.
  f.dbg.RunContinue();
  f.dbg.SingleStep();
  f.Settle();
  QCOMPARE(f.module.Sent.size(), size_t(1));
}

void TestDebugger::removeAllBreakpoints() {
  TFixture f(3);
  f.program[0].Breakpoint = f.program[2].Breakpoint = true;
  f.Activate();
  f.dbg.RemoveAllBreakpoints();
  QCOMPARE(CmdTypes(f.module), (std::vector<Pair>{{141, 2}}));
  QVERIFY(!f.program[0].Breakpoint && !f.program[2].Breakpoint);
  QCOMPARE(f.dbg.BreakpointCount, 0u);
  QCOMPARE(f.editor.Tabs[0].Marks[5], 0);
  f.module.Refuse[141] = 2;
  f.dialogs.ExpectError(DebuggerText::ConnectionLost);
  f.dbg.RemoveAllBreakpoints();
  f.dialogs.VerifyAllAnswered();
}

void TestDebugger::tabClosedWhileDebugging() {
  // Words 0, 1 from tab 0; 2, 3 from tab 1 ("inc.kpl"); 4 from tab 2.
  TFixture f(5);
  f.program[2].FileIndex = f.program[3].FileIndex = 1;
  f.program[4].FileIndex = 2;
  f.program[4].LineNumber = 0;
  f.editor.Tabs.push_back({"inc.kpl", {}, {}, -1});
  f.editor.Tabs.push_back({"other.kpl", {}, {}, -1});
  f.Activate();
  // The main window closes tab 1.
  f.editor.Tabs.erase(f.editor.Tabs.begin() + 1);
  f.dbg.TabClosed(1, "/src/inc.kpl");
  QCOMPARE(f.program[2].FileIndex, -1);
  QCOMPARE(f.program[2].FileName, QString("/src/inc.kpl"));
  QVERIFY(f.program[3].FileName.isEmpty());
  QCOMPARE(f.program[4].FileIndex, 1);
  QCOMPARE(f.dbg.LineList(1), (std::vector<int>{4}));
  // Stopping in the closed file opens it again; stopping in the last file shows tab 1.
  f.module.StepTrace = {3, 4};
  f.dbg.SingleStep();
  f.Settle();
  QCOMPARE(f.editor.Opened, QStringList{"/src/inc.kpl"});
  QCOMPARE(f.editor.Active, 2);
  QCOMPARE(f.editor.HighlightedLine, 7);
  f.dbg.SingleStep();
  f.Settle();
  QCOMPARE(f.editor.Active, 1);
  QCOMPARE(f.editor.HighlightedLine, 1);
}

QTEST_GUILESS_MAIN(TestDebugger)
#include "test_debugger.moc"
