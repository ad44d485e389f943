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
