// Connection type 8 end to end: the request engine talks to a virtual module through
// the in-process transport, with replies delivered from the event loop.

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "lang/instructionset.h"
#include "scripteddialogs.h"
#include "sim/virtualtransport.h"

#include <QTest>
#include <QTimer>

// Each test function gets a fresh module and request engine from init, both on one virtual clock,
// with the engine set to connection type 8 and bus address 1 and its interface already opened.
class TestVirtualTransport : public QObject {
  Q_OBJECT

  TGlobalSettings settings;
  // No question is ever planned here, so any dialog the engine shows fails the test through the
  // unplanned-question check, and cleanup fails on any question left in the plan.
  TScriptedDialogs dialogs;
  // Virtual time moves only when a test advances it, either directly or through DriveClock; Make
  // hands the clock to both the module and the engine.
  TVirtualClock clock;
  std::unique_ptr<TVirtualModule> module;
  std::unique_ptr<TRequestEngine> engine;

  // Advances the virtual clock by stepMs on every pass of the event loop and lets
  // module and engine see the new time, until the returned timer is destroyed.
  std::unique_ptr<QTimer> DriveClock(int stepMs) {
    // The lambda captures this, so the timer must be destroyed before cleanup resets the engine
    // and module; tests keep it in a local that ends with the test function.
    auto timer = std::make_unique<QTimer>();
    connect(timer.get(), &QTimer::timeout, this, [this, stepMs] {
      // The order matters: the clock moves first, then the module acts at the new time, then the
      // engine is woken to notice any reply or time-out.
      clock.Advance(stepMs);
      module->Advance();
      engine->Wake();
    });
    timer->start(0);
    return timer;
  }

  void Make(const TVirtualModuleIdentity &id = {}) {
    // The old engine was given the old module by reference, so it is destroyed before that module
    // is replaced.
    engine.reset();
    module = std::make_unique<TVirtualModule>(clock, id);
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    engine->SetClock(clock);
    InstallVirtualModule(*engine, *module);
    settings.ConnectionType = ctVirtualModule;
    settings.ComAddress = 1;
    QVERIFY(engine->OpenInterface());
  }

private slots:
  void init() {
    // The clock is reset before Make so the new module starts at time zero.
    settings = TGlobalSettings();
    dialogs.Reset();
    clock = TVirtualClock();
    Make();
  }
  void cleanup() {
    dialogs.VerifyAllAnswered();
    // Destroyed in the reverse of the order Make builds them: engine first, then module.
    engine.reset();
    module.reset();
  }

  void versionAndCheckReply() {
    uint8_t data[8] = {cmdGetFirmwareVersion, 0, 0, 0, 0, 0, 0, 0};
    // The reply's bytes 1 to 8 carry the version text, which the following checks read as module
    // type 1161.
    QVERIFY(engine->SendKAPLAndWait(1, data));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(engine->KAPLReply) + 1, 8), QByteArray("1161V140"));
    QCOMPARE(int(engine->KAPLReply[0]), 2);
    QVERIFY(engine->CheckReply(data, false));
    QCOMPARE(ModuleTypeFromVersion(std::span<const uint8_t>(engine->KAPLReply, 9)), 1161);
  }

  void downloadReadBackAndRun() {
    const std::vector<TInstructionWord> words = {MakeInstructionWord(19, 9, 0, 40),
                                                 MakeInstructionWord(19, 0, 0, 2),
                                                 MakeInstructionWord(28, 0, 0, 0)};
    QVERIFY(engine->SendKAPLAndWait(1, cmdEnterDownloadMode, 0, 0, 0));
    uint8_t enter[8] = {cmdEnterDownloadMode};
    QVERIFY(engine->CheckReply(enter, false));
    // Each 7-byte instruction word fills d[0..6] with d[7] left 0, and each reply must pass
    // CheckReply with the second argument true.
    for (const auto &w : words) {
      uint8_t d[8] = {w[0], w[1], w[2], w[3], w[4], w[5], w[6], 0};
      QVERIFY(engine->SendKAPLAndWait(1, d));
      QVERIFY(engine->CheckReply(d, true));
    }
    // An all-zero datagram follows the words and is checked the same way.
    uint8_t end[8] = {};
    QVERIFY(engine->SendKAPLAndWait(1, end));
    QVERIFY(engine->CheckReply(end, true));
    QVERIFY(engine->SendKAPLAndWait(1, cmdExitDownloadMode, 0, 0, 0));
    QCOMPARE(int(engine->KAPLReply[2]), 100);
    // Addresses 0 to 2 read back the three words, and address 3, past the program, reads all
    // zeros.
    for (int a = 0; a < 4; ++a) {
      QVERIFY(engine->SendKAPLAndWait(1, cmdReadProgramMemory, 0, 0, a));
      for (int i = 0; i < 8; ++i)
        QCOMPARE(engine->KAPLReply[i + 1], a < 3 ? words[size_t(a)][size_t(i)] : uint8_t(0));
    }
    // Stop, reset, run as the workbench's Run command does; then the accumulator.
    for (uint8_t c : {cmdStopApplication, cmdResetApplication, cmdRunApplication}) {
      // The last byte repeats the command code, except for the reset command, where it is 0.
      uint8_t d[8] = {c, 0, 0, 0, 0, 0, 0, uint8_t(c == cmdResetApplication ? 0 : c)};
      QVERIFY(engine->SendKAPLAndWait(1, d));
      QVERIFY(engine->CheckReply(d, false));
    }
    // The module runs its program only inside Advance; 5 ms of virtual time pass before the status
    // query, which expects 42.
    clock.Advance(5);
    module->Advance();
    QVERIFY(engine->SendKAPLAndWait(1, cmdGetApplicationStatus, 2, 0, 0));
    QCOMPARE(engine->KAPLReplyValue, 42);
  }

  void latencyAndSilence() {
    TVirtualModuleIdentity id;
    id.LatencyMs = 300;
    Make(id);
    // Without the driving timer, virtual time would stand still while the engine waits for the 300
    // ms latency.
    auto drive = DriveClock(10);
    QVERIFY(engine->SendKAPLAndWait(1, 6, 4, 0, 0));
    QCOMPARE(engine->KAPLReplyValue, 1000);
    QVERIFY(clock.NowMs() >= 300);

    // Longer than the time-out: no reply in time, the late one still fills the fields.
    module->Faults().DelayMs = 1000;
    const qint64 start = clock.NowMs();
    QVERIFY(!engine->SendKAPLAndWait(1, 6, 5, 0, 0));
    // The wait gives up only after at least 1200 ms of virtual time, which is still shorter than
    // the 1000 ms delay plus the 300 ms latency.
    QVERIFY(clock.NowMs() - start >= 1200);
    // QTRY_VERIFY keeps the event loop running, so the driving timer keeps advancing the clock
    // until the late reply lands.
    QTRY_VERIFY(engine->ReplyReady);
    QCOMPARE(engine->KAPLReplyValue, 2000);
    module->Faults().DelayMs = 0;

    module->Faults().Silent = true;
    QVERIFY(!engine->SendKAPLAndWait(1, 6, 4, 0, 0));
    module->Faults().Silent = false;
    // Another address is not answered.
    QVERIFY(!engine->SendKAPLAndWait(5, 6, 4, 0, 0));
    // A normal request still succeeds afterwards, so neither the silence nor the foreign address
    // leaves the engine stuck.
    QVERIFY(engine->SendKAPLAndWait(1, 6, 4, 0, 0));
  }

  void refusedStatusFailsCheckReply() {
    module->Faults().RefuseStatus = 8;
    module->Faults().RefuseCommand = cmdEnterDownloadMode;
    uint8_t d[8] = {cmdEnterDownloadMode};
    // The refused reply still arrives, so the wait succeeds; only CheckReply rejects it, and byte
    // 2 carries the refusal status.
    QVERIFY(engine->SendKAPLAndWait(1, d));
    QVERIFY(!engine->CheckReply(d, false));
    QCOMPARE(int(engine->KAPLReply[2]), 8);
  }

  void asyncCallback() {
    int calls = 0;
    uint8_t d[8] = {6, 4, 0, 0, 0, 0, 0, 0};
    engine->SendKAPLAsync(1, d, [&] { ++calls; });
    // The callback never runs inside SendKAPLAsync itself; QTRY_COMPARE spins the event loop until
    // the reply is delivered.
    QCOMPARE(calls, 0);
    QTRY_COMPARE(calls, 1);
    QCOMPARE(engine->KAPLReplyValue, 1000);
  }

  void letterBootCommandsAreNotAnswered() {
    auto drive = DriveClock(100);
    // Even boot command bytes that happen to form a datagram for the module are not one.
    const uint8_t gap[9] = {1, 6, 4, 0, 0, 0, 0, 0, 11};
    QVERIFY(!engine->SendBootCmdAndWait(gap, 9));
    QCOMPARE(engine->BootReplyLength, 0);
    const uint8_t s[1] = {'S'};
    QVERIFY(!engine->SendBootCmdAndWait(s, 1));
    engine->SetBootCommandMode(false);
    QVERIFY(engine->SendKAPLAndWait(1, 6, 4, 0, 0));
    QCOMPARE(engine->KAPLReplyValue, 1000);
  }

  void closedInterfaceLosesDatagrams() {
    engine->CloseInterface();
    auto *t = static_cast<TVirtualTransport *>(engine->TransportFor(ctVirtualModule));
    QVERIFY(t);
    QVERIFY(!t->IsOpen());
    const uint8_t frame[9] = {1, 5, 4, 0, 0, 0, 0, 7, 17};
    // The write fails while the interface is closed, and reopening restores normal replies.
    QVERIFY(!t->WriteBytes(frame, 9));
    QVERIFY(engine->OpenInterface());
    QVERIFY(engine->SendKAPLAndWait(1, 6, 4, 0, 0));
    QCOMPARE(engine->KAPLReplyValue, 1000);
  }

  void embeddedModuleInRealTime() {
    // The workbench's default: a module of the transport's own on the system clock.
    TRequestEngine real(settings, dialogs);
    // There is no SetClock and no module argument, so the transport uses a module of its own on
    // real time.
    InstallVirtualModule(real);
    settings.ConnectionType = ctVirtualModule;
    QVERIFY(real.OpenInterface());
    QVERIFY(real.SendKAPLAndWait(1, cmdGetFirmwareVersion, 0, 0, 0));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(real.KAPLReply) + 1, 8), QByteArray("1161V140"));
    QVERIFY(real.SendKAPLAndWait(1, 4, 0, 0, 50)); // MVP ABS 50: a short real move
    // The comma expression sends the query and then tests the value, polling until it reads 1, for
    // up to 5 s of real time.
    QTRY_VERIFY_WITH_TIMEOUT((real.SendKAPLAndWait(1, 6, 8, 0, 0), real.KAPLReplyValue == 1), 5000);
    QVERIFY(real.SendKAPLAndWait(1, 6, 1, 0, 0));
    // The value read with type 1 equals the move's target of 50.
    QCOMPARE(real.KAPLReplyValue, 50);
    real.CloseInterface();
  }
};

QTEST_GUILESS_MAIN(TestVirtualTransport)
#include "test_virtualtransport.moc"
