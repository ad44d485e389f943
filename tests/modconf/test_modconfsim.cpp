// Module configuration end to end against the virtual module: in process (connection
// type 8, virtual clock), over a pty with kapl-sim as its own process, and over a
// virtual CAN bus.  Lock, refused write, unlock; factory default; a new address and
// CAN ID; auto start; both tables read, edited, written, stored and read again,
// also with a locked EEPROM; the graph applied to a Rampor and to the Sinex type.

#include <QtTest>

#include "comm/cantransports.h"
#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "modconf/modulesettings.h"
#include "modconf/tabletransfer.h"
#include "modules/moduleconfiguration.h"
#include "scripteddialogs.h"
#include "sim/canfrontend.h"
#include "sim/parameterstore.h"
#include "sim/virtualmodule.h"
#include "sim/virtualtransport.h"

#include <QCanBus>
#include <QLoggingCategory>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

// Only the version is set and the rest keeps its defaults. The version decides what the module
// reports: "1161V140" reads back as the revision "VRAX-1161 V1.40".
TVirtualModuleIdentity Identity(const char *version) {
  TVirtualModuleIdentity id;
  id.Version = version;
  return id;
}

// Cells 0x40..0x7F: unlike any factory table.
TTableCells Edited() {
  TTableCells c;
  // Index i gets byte 0x40 + i, so cell 0 holds 0x40 and cell 63 holds 0x7F. All 64 cells differ,
  // so comparing whole arrays catches a cell that was lost or shifted.
  for (int i = 0; i < 64; ++i) c[size_t(i)] = CellText(uint8_t(0x40 + i));
  return c;
}

// Gives the same frame that the driver-table case spells out literally: the step sits between the
// fixed opening and closing sentences.
QString Framed(const QString &step) { return TransferErrorText(step, false); }

// Reads kapl-sim's "pty: PATH" line.
QString SimPath(QProcess &sim) {
  QString path;
  QElapsedTimer t;
  t.start();
  // Polls for up to 10 s, waiting 200 ms only when no whole line is buffered. Every buffered line
  // is drained on each pass. An empty result means the line never came, and callers check for
  // that.
  while (path.isEmpty() && t.elapsed() < 10000) {
    if (!sim.canReadLine()) sim.waitForReadyRead(200);
    while (sim.canReadLine()) {
      const QString line = QString::fromLocal8Bit(sim.readLine()).trimmed();
      // mid(5) drops the five characters of "pty: " and leaves the device path.
      if (line.startsWith("pty: ")) path = line.mid(5);
    }
  }
  return path;
}

} // namespace

// settings, dialogs and clock live for the whole run and are reset for each test in init. module,
// engine and drive exist only after Single and are destroyed in cleanup.
class TestModConfSim : public QObject {
  Q_OBJECT

  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  TVirtualClock clock;
  std::unique_ptr<TVirtualModule> module;
  std::unique_ptr<TRequestEngine> engine;
  std::unique_ptr<QTimer> drive;

  // One virtual module as connection type 8, its time moving 20 ms per event loop pass.
  TVirtualModule &Single(const char *version) {
    module = std::make_unique<TVirtualModule>(clock, Identity(version));
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    // The engine gets the same clock as the module, so both see the time that the drive timer
    // advances.
    engine->SetClock(clock);
    InstallVirtualModule(*engine, *module);
    settings.ConnectionType = ctVirtualModule;
    // The engine reads these settings when it sends, not once at start: newAddressAnswersThere
    // changes ComAddress afterwards and then reaches the module at its new address.
    settings.ComAddress = 1;
    drive = std::make_unique<QTimer>();
    // An interval of 0 fires on every pass of the event loop. Each pass moves virtual time 20 ms,
    // lets the module act on that time, then wakes the engine. The clock goes first so the module
    // sees the new time.
    connect(drive.get(), &QTimer::timeout, this, [this] {
      clock.Advance(20);
      module->Advance();
      engine->Wake();
    });
    drive->start(0);
    // Opened last, after the connection type names the installed virtual module and the timer that
    // moves it is running.
    engine->OpenInterface();
    return *module;
  }

private slots:
  // Each test starts from default settings, no scripted answers and a fresh clock. Single must run
  // before engine or module is used.
  void init() {
    settings = TGlobalSettings();
    dialogs.Reset();
    clock = TVirtualClock();
  }
  // Scripted answers are checked while everything still exists. The timer goes before engine and
  // module because its lambda uses both.
  void cleanup() {
    dialogs.VerifyAllAnswered();
    drive.reset();
    engine.reset();
    module.reset();
  }

  void lockRefusesWritesUntilUnlocked();
  void factoryDefaultRestoresEverything();
  void newAddressAnswersThere();
  void autostartRunsTheProgram();
  void driverTableRoundTrip();
  void microstepTableRoundTrip();
  void lockedEepromKeepsTheStoredTables();
  void graphApplied();
  void tablesOverKaplSimPty();
  void canIdOverVirtualCan();
};

void TestModConfSim::lockRefusesWritesUntilUnlocked() {
  Single("1161V140");
  TModuleSettings s(*engine);
  QCOMPARE(s.EepromState(), QString("unlocked"));
  dialogs.ExpectConfirm(LockQuestionText, true);
  QCOMPARE(s.Lock(), std::optional<QString>("locked"));
  QCOMPARE(s.EepromState(), QString("locked"));
  // The two refusals report differently: the pause time has its own message naming the lock, and
  // the CAN bit rate gets the shared refusal text.
  dialogs.ExpectError("An error ocurred while setting the parameter (EEPROM locked?)!");
  QVERIFY(!s.ApplyPauseTime(20));
  dialogs.ExpectError(ParameterRefusedText);
  QVERIFY(!s.ApplyCanBitRate("1000"));
  dialogs.ExpectConfirm(AutostartOnQuestionText, true).ExpectError("The autostart flag could not be changed!");
  QVERIFY(!s.AutostartOn());
  // Parameter 75 is the pause time; the refused write left it at 0.
  QCOMPARE(module->Parameters().Config(75), 0);
  dialogs.ExpectConfirm(UnlockQuestionText, true);
  QCOMPARE(s.Unlock(), std::optional<QString>("unlocked"));
  dialogs.ExpectInfo("The parameter has been changed successfuly");
  QVERIFY(s.ApplyPauseTime(20));
  QCOMPARE(module->Parameters().Config(75), 20);
  dialogs.ExpectInfo(ParameterChangedText);
  QVERIFY(s.ApplyBaudRate("115200"));
  QCOMPARE(module->BaudRate(), 115200);
  QCOMPARE(s.FirmwareRevision(), QString("VRAX-1161 V1.40"));
}

void TestModConfSim::factoryDefaultRestoresEverything() {
  Single("3110V120");
  TModuleSettings s(*engine);
  TTableTransfer t(*engine);
  dialogs.ExpectInfo(ParameterChangedText).ExpectInfo(ParameterChangedText).ExpectInfo(ParameterChangedText);
  QVERIFY(s.ApplyPauseTime(15));
  QVERIFY(s.ApplyCanId("$123"));
  QVERIFY(s.ApplyReplyAddress(9));
  QVERIFY(t.WriteDriverTable(Edited(), TSmgpRegister()));
  dialogs.ExpectConfirm(AutostartOnQuestionText, true).ExpectConfirm(LockQuestionText, true);
  QCOMPARE(s.AutostartOn(), std::optional<QString>("active"));
  QCOMPARE(s.Lock(), std::optional<QString>("locked"));
  dialogs.ExpectConfirm(FactoryDefaultQuestionText, true);
  QVERIFY(s.FactoryDefault());
  QCOMPARE(s.EepromState(), QString("unlocked"));
  QCOMPARE(s.AutostartState(), QString("inactive"));
  const TParameterStore &p = module->Parameters();
  // Factory values: pause time (75) returns to 0, module CAN ID (71) goes from $123 back to 1, and
  // reply address (76) goes from 9 back to 2.
  QCOMPARE(p.Config(75), 0);
  QCOMPARE(p.Config(71), 1);
  QCOMPARE(p.Config(76), 2);
  TTableCells cells;
  TSmgpRegister smgp;
  // Set beforehand, so equality with a default register proves the read overwrote every field
  // rather than leaving it alone.
  smgp.PoDAC = true;
  QVERIFY(t.ReadDriverTable(cells, smgp));
  QCOMPARE(cells[0], QString("10"));
  QCOMPARE(cells[1], QString("01"));
  QCOMPARE(smgp, TSmgpRegister()); // SPI_CLKDIV 255, all flags off
}

void TestModConfSim::newAddressAnswersThere() {
  Single("1161V140");
  TModuleSettings s(*engine);
  dialogs.ExpectInfo(ParameterChangedText);
  QVERIFY(s.ApplyModuleAddress(7));
  // The workbench still talks to address 1: no module answers there any more.
  QCOMPARE(s.FirmwareRevision(), QString("no reply"));
  settings.ComAddress = 7;
  QCOMPARE(s.FirmwareRevision(), QString("VRAX-1161 V1.40"));
}

void TestModConfSim::autostartRunsTheProgram() {
  TVirtualModule &m = Single("1161V140");
  m.LoadProgram({{27, 0, 0, 0, 0, 0, 100, 0}, {28, 0, 0, 0, 0, 0, 0, 0}}); // WAIT TICKS, 0, 100; STOP
  TModuleSettings s(*engine);
  dialogs.ExpectConfirm(AutostartOnQuestionText, true);
  QCOMPARE(s.AutostartOn(), std::optional<QString>("active"));
  // A power cycle: with the flag stored, the loaded program starts by itself.
  m.PowerUp();
  QCOMPARE(m.AppState(), asRunning);
  dialogs.ExpectConfirm(AutostartOffQuestionText, true);
  QCOMPARE(s.AutostartOff(), std::optional<QString>("inactive"));
  // Same program with the flag cleared: it stays stopped.
  m.PowerUp();
  QCOMPARE(m.AppState(), asStopped);
}

void TestModConfSim::driverTableRoundTrip() {
  TVirtualModule &m = Single("6110V120");
  TTableTransfer t(*engine);
  TTableCells cells;
  TSmgpRegister smgp;
  QVERIFY(t.ReadDriverTable(cells, smgp));
  QCOMPARE(cells[16], QString("11")); // the factory chain's second slot
  QCOMPARE(smgp.SpiClkDiv, 255);
  // Edit, set, read again; a power cycle keeps it: it was stored.
  cells = Edited();
  // Written in lower case. The module reports hex in upper case, which is why "A5" is expected
  // below.
  cells[5] = "a5";
  smgp.SpiClkDiv = 0x20;
  smgp.CsCommInd = true;
  smgp.Lsmd = 2;
  QVERIFY(t.WriteDriverTable(cells, smgp));
  // Only stored values survive this, so the read that follows checks the store and not just the
  // write.
  m.PowerUp();
  TTableCells back;
  TSmgpRegister smgpBack;
  QVERIFY(t.ReadDriverTable(back, smgpBack));
  cells[5] = "A5";
  QCOMPARE(back, cells);
  QCOMPARE(smgpBack, smgp);
  // Global 6 holds the SMGP register, and it holds exactly the packed form of the written fields.
  QCOMPARE(m.Parameters().Tables().Get(6).Value, int32_t(PackSmgp(smgp)));
}

void TestModConfSim::microstepTableRoundTrip() {
  TVirtualModule &m = Single("1161V140");
  TTableTransfer t(*engine);
  TTableCells cells;
  QVERIFY(t.ReadMicrostepTable(cells));
  QCOMPARE(cells, CellsFromTable(DefaultMicrostepTable));
  // Sigma -0.3 and offset 1.5, in the usual form rather than the 64-step form; any table unlike
  // the default would do.
  const TTableCells computed = CellsFromTable(MicrostepTable(-0.3L, 1.5L, false));
  QVERIFY(t.WriteMicrostepTable(computed));
  m.PowerUp();
  QVERIFY(t.ReadMicrostepTable(cells));
  QCOMPARE(cells, computed);
}

void TestModConfSim::lockedEepromKeepsTheStoredTables() {
  TVirtualModule &m = Single("3110V120");
  TModuleSettings s(*engine);
  TTableTransfer t(*engine);
  dialogs.ExpectConfirm(LockQuestionText, true);
  QCOMPARE(s.Lock(), std::optional<QString>("locked"));
  // The tables reach the controller; the store is refused, with the lock named.
  dialogs.ExpectError("An error has occurred while\rstoring the driver table (EEPROM locked?).\rPlease check and try again!");
  QVERIFY(!t.WriteDriverTable(Edited(), TSmgpRegister()));
  dialogs.ExpectError(Framed("storing the microstep table (EEPROM locked?)"));
  QVERIFY(!t.WriteMicrostepTable(Edited()));
  TTableCells cells;
  TSmgpRegister smgp;
  // Before a power-up the controller still runs on the edited tables, even though the store
  // failed.
  QVERIFY(t.ReadDriverTable(cells, smgp));
  QCOMPARE(cells, Edited());
  QVERIFY(t.ReadMicrostepTable(cells));
  QCOMPARE(cells, Edited());
  // Until the next power-up: then the stored tables are back.
  m.PowerUp();
  QVERIFY(t.ReadDriverTable(cells, smgp));
  QCOMPARE(cells[0], QString("10"));
  QVERIFY(t.ReadMicrostepTable(cells));
  QCOMPARE(cells, CellsFromTable(DefaultMicrostepTable));
}

void TestModConfSim::graphApplied() {
  {
    TVirtualModule &m = Single("1161V140");
    TTableTransfer t(*engine);
    const TStepTable table = MicrostepTable(-0.5L, 0, false);
    QVERIFY(t.ApplyGraph(-0.5L, table));
    m.PowerUp();
    TTableCells cells;
    QVERIFY(t.ReadMicrostepTable(cells));
    QCOMPARE(cells, CellsFromTable(table));
  }
  // Torn down by hand so that a second module can be built in the same test. The framework calls
  // cleanup again at the end, on empty pointers.
  cleanup();
  TVirtualModule &sinex = Single("3140V115");
  TTableTransfer t(*engine);
  // On the Sinex type the graph goes to axis parameter 17 as a single value instead of a table.
  // 193 is the value for sigma -0.5, and the power-up shows it was stored.
  QVERIFY(t.ApplyGraph(-0.5L, MicrostepTable(-0.5L, 0, false)));
  sinex.PowerUp();
  QCOMPARE(sinex.Parameters().Axis(0)[17], 193);
  // The Sinex type has no microstep table of its own.
  TTableCells cells;
  dialogs.ExpectError(FunctionNotAvailableText);
  QVERIFY(!t.ReadMicrostepTable(cells));
}

void TestModConfSim::tablesOverKaplSimPty() {
  // kapl-sim as its own process on a pty with a state file: a table stored through the
  // serial port survives a restart of the module.
  QTemporaryDir dir;
  // One state file, shared by both runs, carries the module's stored values across the restart.
  const QString state = dir.filePath("state.json");
  // Run 0 writes and stores; run 1 starts a fresh process on the same state file and reads back.
  for (int run = 0; run < 2; ++run) {
    QProcess sim;
    sim.start(QStringLiteral(KAPL_SIM_PATH), {"--pty", "--version", "3110V120", "--state", state});
    QVERIFY(sim.waitForStarted());
    const QString path = SimPath(sim);
    QVERIFY(!path.isEmpty());
    // This test builds its own settings, dialogs and engine on a serial port; the fixture's
    // members stay unused.
    TGlobalSettings s;
    s.ConnectionType = ctSerial;
    s.ComPort = path;
    s.ComBaud = 115200;
    TScriptedDialogs d;
    TRequestEngine e(s, d);
    QVERIFY(e.OpenInterface());
    TTableTransfer t(e);
    TTableCells cells;
    TSmgpRegister smgp;
    if (run == 0) {
      QVERIFY(t.WriteDriverTable(Edited(), smgp));
      TModuleSettings ms(e);
      d.ExpectInfo(ParameterChangedText);
      QVERIFY(ms.ApplyBaudRate("57600"));
    } else {
      QVERIFY(t.ReadDriverTable(cells, smgp));
      QCOMPARE(cells, Edited());
      // Command 10 reads global parameter 65, the baud rate, from address 1. 5 is the index of
      // 57600 in 9600, 14400, 19200, 28800, 38400, 57600, 76800, 115200.
      QVERIFY(e.SendKAPLAndWait(1, 10, 65, 0, 0));
      QCOMPARE(e.KAPLReplyValue, 5); // the baud rate was recorded
    }
    e.CloseInterface();
    d.VerifyAllAnswered();
    // The interface is closed before the process is asked to stop. Exit code 0 requires the
    // simulator to end normally on that request.
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
  }
}

void TestModConfSim::canIdOverVirtualCan() {
  // A module on a virtual CAN bus takes a new CAN ID and answers there.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.*.info=false"));
  if (!QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")))
    QSKIP("QtSerialBus has no virtualcan plug-in on this machine");
  // Port 0 makes the system choose a free port; closing the probe leaves that port for the virtual
  // bus named in the URL.
  QTcpServer probe;
  QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
  const QString bus = QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(probe.serverPort());
  probe.close();
  // Every CAN channel maps to this one bus, so the engine and the module's front end meet there.
  TQtCanLayer layer{TCanMapping::AllTo(bus)};
  TGlobalSettings s;
  s.ConnectionType = ctKvaserCAN;
  TScriptedDialogs d;
  TRequestEngine e(s, d);
  RegisterCanTransports(e, layer);
  // Real time here: no drive timer exists for this module, so it ticks on its own.
  TVirtualModule m(TSystemClock::Instance(), Identity("3110V120"));
  m.StartTicking();
  TCanFrontEnd front({&m});
  // Opens the module's side of the bus; on failure the front end's error text goes into the test
  // log.
  QVERIFY2(front.Open(bus), qPrintable(front.ErrorText()));
  QVERIFY(e.OpenInterface());
  TModuleSettings ms(e);
  d.ExpectInfo(ParameterChangedText);
  // $ marks hexadecimal: $7F is 127.
  QVERIFY(ms.ApplyCanId("$7F"));
  QCOMPARE(m.CanId(), 127u);
  // The engine still sends to the old ID, which nothing answers now. Setting Kvaser_CANSendID next
  // points it at 127.
  QCOMPARE(ms.FirmwareRevision(), QString("no reply"));
  s.Kvaser_CANSendID = 127;
  QCOMPARE(ms.FirmwareRevision(), QString("VRAX-3110 V1.20"));
  TTableTransfer t(e);
  TTableCells cells;
  // Reading a whole table shows that more than a single exchange works at the new ID.
  QVERIFY(t.ReadMicrostepTable(cells));
  QCOMPARE(cells, CellsFromTable(DefaultMicrostepTable));
  e.CloseInterface();
  d.VerifyAllAnswered();
}

QTEST_GUILESS_MAIN(TestModConfSim)
#include "test_modconfsim.moc"
