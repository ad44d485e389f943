// Firmware updates end to end against the virtual module and its three boot loaders,
// on every wire: in process (connection type 8), the serial port on a pty, a CAN bus
// (virtualcan) and the KORVO adapter (CAN, I2C, RS-485).  Each update is checked by
// reading the module's flash back and comparing it with the image, and by the version
// the module reports afterwards.  Also: the datagram boot loader reached only at
// 9600 bit/s, faults injected halfway with the second start that completes the update,
// and kapl-sim as a process of its own with its fault options.

#include <QCanBus>
#include <QLoggingCategory>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "comm/cantransports.h"
#include "comm/ftdilayer.h"
#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "firmware/flashjob.h"
#include "modules/bootdevices.h"
#include "scripteddialogs.h"
#include "sim/canfrontend.h"
#include "sim/korvofrontend.h"
#include "sim/ptyfrontend.h"
#include "sim/virtualmodule.h"
#include "sim/virtualtransport.h"

#include <memory>

namespace {

enum TWire { wInProcess, wPty, wCan, wKorvoCan, wKorvoIic, wKorvoRs485 };

QString HexByte(uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); }

// The HEX lines of bytes placed at start (with an extended linear address 0800 for a
// 32-bit image).
QStringList HexFile(uint32_t start, const QByteArray &bytes, bool arm) {
  QStringList lines;
  auto record = [&](int type, uint32_t offset, const QByteArray &data) {
    QString s = QStringLiteral(":") + HexByte(uint8_t(data.size())) + HexByte(uint8_t(offset >> 8)) +
                HexByte(uint8_t(offset)) + HexByte(uint8_t(type));
    unsigned sum = unsigned(data.size()) + (offset >> 8) + (offset & 0xFF) + unsigned(type);
    for (char c : data) {
      s += HexByte(uint8_t(c));
      sum += uint8_t(c);
    }
    lines << s + HexByte(uint8_t(-int(sum)));
  };
  uint32_t upper = 0xFFFFFFFF;
  for (qsizetype i = 0; i < bytes.size(); i += 16) {
    const uint32_t a = start + uint32_t(i);
    const uint32_t u = (a >> 16) + (arm ? 0x0800 : 0);
    if (u != upper) {
      record(4, 0, QByteArray(1, char(u >> 8)) + char(u & 0xFF));
      upper = u;
    }
    record(0, a & 0xFFFF, bytes.mid(i, 16));
  }
  lines << QStringLiteral(":00000001FF");
  return lines;
}

struct TKind {
  QByteArray Firmware;   // the module's version before the update
  QByteArray NewVersion; // the version characters in the image
  uint32_t Start;        // the image's start address
  bool Arm;
};

TKind KindOf(int kind) {
  switch (kind) {
  case bk8Bit: return {"1160V131", "1160V140", 0, false};
  case bk32Bit: return {"1410V150", "1410V160", 0x4000, true};
  default: return {"1161V140", "1161V141", 0, false};
  }
}

QByteArray ImageBytes(int size, const QByteArray &version) {
  QByteArray b;
  for (int i = 0; i < size; ++i) b.append(char((i * 29 + 11) ^ (i >> 7)));
  b.replace(16, version.size(), version);
  return b;
}

TFirmwareImage LoadImage(const TKind &k, const QByteArray &bytes) {
  const THexLoadResult r = LoadHexImage(HexFile(k.Start, bytes, k.Arm), "fw.hex", false);
  if (!r.Ok()) qFatal("%s", qPrintable(r.Message));
  return r.Image;
}

// Where the image lies in the module's flash: the datagram boot loader writes it from
// the flash start, the others at its own address.
QByteArray FlashRegion(const TVirtualModule &m, int kind, const TKind &k, int size) {
  return m.Flash().mid(kind == bkDatagram ? 0 : qsizetype(k.Start), size);
}

quint16 BusPort() {
  static const quint16 port = [] {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
  }();
  return port;
}

// A module on one wire and a request engine that reaches it.
struct TRig {
  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  std::unique_ptr<TVirtualModule> module;
  std::unique_ptr<TPtyFrontEnd> pty;
  std::unique_ptr<TCanFrontEnd> can;
  std::unique_ptr<TKorvoFrontEnd> korvo;
  std::unique_ptr<TQtCanLayer> layer;
  std::unique_ptr<TRequestEngine> engine; // goes first: its transports use the rest

  TRig(TWire wire, const TVirtualModuleIdentity &id) {
    module = std::make_unique<TVirtualModule>(TSystemClock::Instance(), id);
    settings.BootloaderPauseTime = 0;
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    TCommTimeouts &t = engine->Timeouts();
    t.BootCommandMs = 300;
    t.DatagramMs = 300;
    t.LongDatagramMs = 2000;
    t.BaudSwitchPauseMs = 5;
    switch (wire) {
    case wInProcess:
      settings.ConnectionType = ctVirtualModule;
      InstallVirtualModule(*engine, *module);
      break;
    case wPty:
      pty = std::make_unique<TPtyFrontEnd>(QList<TVirtualModule *>{module.get()});
      if (!pty->Open()) qFatal("no pty");
      settings.ConnectionType = ctSerial;
      settings.ComPort = pty->Path();
      break;
    case wCan: {
      const QString bus = QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(BusPort());
      can = std::make_unique<TCanFrontEnd>(QList<TVirtualModule *>{module.get()});
      if (!can->Open(bus)) qFatal("%s", qPrintable(can->ErrorText()));
      layer = std::make_unique<TQtCanLayer>(TCanMapping::AllTo(bus));
      RegisterCanTransports(*engine, *layer);
      settings.ConnectionType = ctKvaserCAN;
      settings.Kvaser_CANSendID = 1;
      break;
    }
    default:
      korvo = std::make_unique<TKorvoFrontEnd>(QList<TVirtualModule *>{module.get()});
      if (!korvo->Open()) qFatal("no pty");
      engine->SetFtdiLayer(std::make_unique<TStreamFtdiLayer>(
          QList<TStreamFtdiLayer::Device>{{"KORVO", "KV1", korvo->Path()}}));
      settings.USB_CANDevice = settings.USB_IICDevice = settings.USB_RS485Device = "KORVO KV1";
      settings.USB_CANSendID = 1;
      settings.USB_IICAddress = 2;
      settings.USB_RS485Address = 1;
      settings.ConnectionType = wire == wKorvoCan ? ctKorvoCAN : wire == wKorvoIic ? ctKorvoIIC : ctKorvoRS485;
      break;
    }
  }
  ~TRig() {
    if (engine) engine->CloseInterface();
    engine.reset();
  }
  bool Update(TFirmwareImage image, const QString &failure = QString()) {
    if (!engine->OpenInterface()) return false;
    if (!failure.isEmpty()) dialogs.ExpectError(failure);
    TFlashJob job(*engine, dialogs, image);
    job.Timings = {5, 5, 5, 5};
    const bool ok = job.Run();
    status = job.StatusText;
    dialogs.VerifyAllAnswered();
    return ok;
  }
  // The version the module answers now, through the engine.
  QByteArray ModuleVersion() {
    if (!engine->SendKAPLAndWait(settings.DeviceAddress(), 136, 0, 0, 0)) return "no reply";
    return QByteArray(reinterpret_cast<const char *>(engine->KAPLReply) + 1, 8);
  }
  QString status;
};

TVirtualModuleIdentity Identity(int kind) {
  TVirtualModuleIdentity id;
  id.Version = KindOf(kind).Firmware;
  return id;
}

QString KindName(int kind) { return kind == bk8Bit ? "8-bit" : kind == bk32Bit ? "32-bit" : "datagram"; }

} // namespace

class TestFlashEndToEnd : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void updates_data();
  void updates();
  void datagramBootLoaderRates_data();
  void datagramBootLoaderRates();
  void faultHalfway_data();
  void faultHalfway();
  void kaplSimProcess_data();
  void kaplSimProcess();
  void interruptedUpdateSurvivesARestart_data();
  void interruptedUpdateSurvivesARestart();
};

void TestFlashEndToEnd::initTestCase() {
  QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.*.info=false"));
  QVERIFY(BusPort() != 0);
}

void TestFlashEndToEnd::updates_data() {
  QTest::addColumn<int>("wire");
  QTest::addColumn<int>("kind");
  const QList<QPair<int, QString>> wires{{wInProcess, "in process"}, {wPty, "pty"},          {wCan, "virtualcan"},
                                         {wKorvoCan, "KORVO CAN"},   {wKorvoIic, "KORVO I2C"}, {wKorvoRs485, "KORVO RS-485"}};
  for (const auto &w : wires)
    for (int kind : {int(bk8Bit), int(bk32Bit), int(bkDatagram)})
      QTest::newRow(qPrintable(w.second + ", " + KindName(kind))) << w.first << kind;
}

// A whole update on each wire with each boot loader: the flash holds the image, the
// module has left its boot loader and reports the image's version.
void TestFlashEndToEnd::updates() {
  QFETCH(int, wire);
  QFETCH(int, kind);
  if (wire == wCan && !QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")))
    QSKIP("QtSerialBus has no virtualcan plug-in on this machine");
  TRig rig(TWire(wire), Identity(kind));
  const TKind k = KindOf(kind);
  // On I2C every boot command waits 5 ms before its answer is read: a smaller image.
  const int size = wire == wKorvoIic ? 600 : 3000;
  const QByteArray bytes = ImageBytes(size, k.NewVersion);
  QCOMPARE(rig.module->BootLoaderText().split(' ').first(),
           kind == bk8Bit ? QStringLiteral("8-bit") : kind == bk32Bit ? QStringLiteral("32-bit") : QStringLiteral("datagram"));
  QVERIFY2(rig.Update(LoadImage(k, bytes)), qPrintable(rig.status));
  QCOMPARE(rig.status, QStringLiteral("Successful!"));
  QVERIFY(!rig.module->InBootLoader());
  QCOMPARE(FlashRegion(*rig.module, kind, k, size), bytes);
  QCOMPARE(rig.module->Identity().Version, k.NewVersion);
  QCOMPARE(rig.ModuleVersion(), k.NewVersion);
}

void TestFlashEndToEnd::datagramBootLoaderRates_data() {
  QTest::addColumn<int>("bootRate");
  QTest::addColumn<bool>("reached");
  QTest::newRow("both rates") << 0 << true;
  QTest::newRow("115200 only") << 115200 << true;
  QTest::newRow("9600 only") << 9600 << true;
  QTest::newRow("19200 only") << 19200 << false;
}

// The serial port looks for the datagram boot loader at 115200 bit/s, then at 9600.
void TestFlashEndToEnd::datagramBootLoaderRates() {
  QFETCH(int, bootRate);
  QFETCH(bool, reached);
  TVirtualModuleIdentity id = Identity(bkDatagram);
  id.BootRate = bootRate;
  TRig rig(wPty, id);
  const TKind k = KindOf(bkDatagram);
  const QByteArray bytes = ImageBytes(1200, k.NewVersion);
  QCOMPARE(rig.Update(LoadImage(k, bytes), reached ? QString() : QStringLiteral("Cannot get boot loader version info")),
           reached);
  QCOMPARE(rig.module->InBootLoader(), !reached);
  if (reached) QCOMPARE(FlashRegion(*rig.module, bkDatagram, k, 1200), bytes);
}

void TestFlashEndToEnd::faultHalfway_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("fault"); // 0 drop, 1 corrupt, 2 page write
  QTest::addColumn<int>("index");
  QTest::newRow("8-bit, answer dropped") << int(bk8Bit) << 0 << 700;
  QTest::newRow("8-bit, page write fails") << int(bk8Bit) << 2 << 4;
  QTest::newRow("32-bit, byte corrupted") << int(bk32Bit) << 1 << 300;
  QTest::newRow("32-bit, answer dropped") << int(bk32Bit) << 0 << 500;
  QTest::newRow("datagram, page write fails") << int(bkDatagram) << 2 << 3;
  QTest::newRow("datagram, byte corrupted") << int(bkDatagram) << 1 << 100;
}

// A fault halfway: the update reports its failure, the module stays in its boot loader
// (also through a power cycle), and a second start completes the update.
void TestFlashEndToEnd::faultHalfway() {
  QFETCH(int, kind);
  QFETCH(int, fault);
  QFETCH(int, index);
  TRig rig(wPty, Identity(kind));
  const TKind k = KindOf(kind);
  const QByteArray bytes = ImageBytes(3000, k.NewVersion);
  const TFirmwareImage image = LoadImage(k, bytes);
  TVirtualModuleFaults &f = rig.module->Faults();
  (fault == 0 ? f.BootDropWordAnswer : fault == 1 ? f.BootCorruptWord : f.BootFailPageWrite) = index;

  QString failure;
  if (fault == 0) {
    failure = kind == bkDatagram ? "Programming error (1)!" : "Programming error (2)!";
  } else if (kind == bk8Bit) {
    // A page not written reads back FF.
    const uint32_t a = uint32_t(index) * 256;
    failure = QStringLiteral("Verify error (3)! (Address:%1   %2-FF   %3-FF)").arg(a).arg(HexByte(image.ProgData[a]),
                                                                                         HexByte(image.ProgData[a + 1]));
  } else if (kind == bk32Bit) {
    const uint32_t w = k.Start + uint32_t(index) * 4;
    failure = QStringLiteral("Verify error (3)! (Address:%1   %2/%3 %4/%4)")
                  .arg(w)
                  .arg(HexByte(image.ProgData[w]), HexByte(uint8_t(~image.ProgData[w])), HexByte(image.ProgData[w + 1]));
  } else {
    uint32_t sum = 0;
    for (int i = 0; i < 3000; ++i) {
      uint8_t b = uint8_t(bytes[i]);
      if (fault == 2 && i >= 768 && i < 1024) b = 0xFF;
      if (fault == 1 && i == index * 4) b = uint8_t(~b);
      sum += b;
    }
    failure = QStringLiteral("Checksum error: %1 / %2")
                  .arg(sum, 8, 16, QLatin1Char('0'))
                  .arg(image.NewChecksum, 8, 16, QLatin1Char('0'))
                  .toUpper()
                  .replace("CHECKSUM ERROR", "Checksum error");
  }
  QVERIFY(!rig.Update(image, failure));
  QCOMPARE(rig.status, failure);
  QVERIFY(rig.module->InBootLoader());
  QCOMPARE(rig.module->Identity().Version, k.Firmware);
  // An update cut short before its end markers leaves no application to start: the
  // module comes up in its boot loader again.  (A read-back that found a difference
  // follows the markers: the 8-bit and 32-bit boot loaders would start that image.)
  if (fault == 0 || kind == bkDatagram) {
    rig.module->PowerUp();
    QVERIFY(rig.module->InBootLoader());
  }

  QVERIFY2(rig.Update(image), qPrintable(rig.status));
  QVERIFY(!rig.module->InBootLoader());
  QCOMPARE(FlashRegion(*rig.module, kind, k, 3000), bytes);
  QCOMPARE(rig.ModuleVersion(), k.NewVersion);
}

void TestFlashEndToEnd::kaplSimProcess_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QStringList>("options");
  QTest::newRow("8-bit, a dropped answer") << int(bk8Bit) << QStringList{"--boot-drop-word", "400"};
  QTest::newRow("32-bit, chosen, a corrupted word")
      << int(bk32Bit) << QStringList{"--boot-loader", "32bit", "--boot-corrupt-word", "200"};
  QTest::newRow("datagram at 9600, a failed page write")
      << int(bkDatagram) << QStringList{"--boot-rate", "9600", "--boot-fail-page", "2"};
}

// kapl-sim as the module on a pty: the first update fails with the injected fault, the
// second completes, and the module then reports the new version.
void TestFlashEndToEnd::kaplSimProcess() {
  QFETCH(int, kind);
  QFETCH(QStringList, options);
  const TKind k = KindOf(kind);
  QProcess sim;
  sim.start(QStringLiteral(KAPL_SIM_PATH), QStringList{"--pty", "--version", QString::fromLatin1(k.Firmware)} + options);
  QVERIFY(sim.waitForStarted());
  QString path, moduleLine;
  QElapsedTimer t;
  t.start();
  while (moduleLine.isEmpty() && t.elapsed() < 10000) {
    if (!sim.canReadLine()) sim.waitForReadyRead(200);
    while (sim.canReadLine()) {
      const QString line = QString::fromLocal8Bit(sim.readLine()).trimmed();
      if (line.startsWith("pty: ")) path = line.mid(5);
      if (line.startsWith("module: ")) moduleLine = line;
    }
  }
  QVERIFY(!path.isEmpty());
  QVERIFY2(moduleLine.contains(QStringLiteral("boot loader ") + KindName(kind)), qPrintable(moduleLine));

  TGlobalSettings settings;
  settings.ComPort = path;
  settings.BootloaderPauseTime = 0;
  TScriptedDialogs dialogs;
  TRequestEngine engine(settings, dialogs);
  engine.Timeouts().BootCommandMs = 500;
  engine.Timeouts().DatagramMs = 500;
  engine.Timeouts().BaudSwitchPauseMs = 20;
  const QByteArray bytes = ImageBytes(2000, k.NewVersion);
  auto update = [&](bool expectFailure) {
    TFirmwareImage image = LoadImage(k, bytes);
    if (!engine.OpenInterface()) return false;
    if (expectFailure) dialogs.ExpectMessage(QRegularExpression("error"), mkError, mbOK, mrOK);
    TFlashJob job(engine, dialogs, image);
    job.Timings = {20, 20, 200, 5};
    const bool ok = job.Run();
    dialogs.VerifyAllAnswered();
    return ok;
  };
  QVERIFY(!update(true));
  QVERIFY(update(false));
  QVERIFY(engine.OpenInterface());
  QVERIFY(engine.SendKAPLAndWait(1, 136, 0, 0, 0));
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(engine.KAPLReply) + 1, 8), k.NewVersion);
  engine.CloseInterface();
  sim.terminate();
  QVERIFY(sim.waitForFinished(5000));
}

// kapl-sim started with options; its pty path and module line, empty when it did not
// start.
struct TSimStart {
  QString Pty, ModuleLine;
};
TSimStart StartKaplSim(QProcess &sim, const QStringList &options) {
  TSimStart r;
  sim.start(QStringLiteral(KAPL_SIM_PATH), options);
  if (!sim.waitForStarted()) return r;
  QElapsedTimer t;
  t.start();
  while (r.ModuleLine.isEmpty() && t.elapsed() < 10000 && sim.state() == QProcess::Running) {
    if (!sim.canReadLine()) sim.waitForReadyRead(200);
    while (sim.canReadLine()) {
      const QString line = QString::fromLocal8Bit(sim.readLine()).trimmed();
      if (line.startsWith("pty: ")) r.Pty = line.mid(5);
      if (line.startsWith("module: ")) r.ModuleLine = line;
    }
  }
  return r;
}

void TestFlashEndToEnd::interruptedUpdateSurvivesARestart_data() {
  QTest::addColumn<int>("kind");
  for (int kind : {int(bk8Bit), int(bk32Bit), int(bkDatagram)}) QTest::newRow(qPrintable(KindName(kind))) << kind;
}

// kapl-sim with a state file, killed (kill -9) after its boot loader erased the flash:
// started again, it is in its boot loader, and the workbench, still holding the port it
// opened before (as the firmware window does), finishes the update with a second
// start.  The new firmware and its version survive the next restart.
void TestFlashEndToEnd::interruptedUpdateSurvivesARestart() {
  QFETCH(int, kind);
  const TKind k = KindOf(kind);
  QTemporaryDir dir;
  const QString link = dir.filePath("tty"), state = dir.filePath("state.json");
  const QStringList options{"--link", link, "--state", state, "--version", QString::fromLatin1(k.Firmware)};
  QProcess sim;
  TSimStart started = StartKaplSim(sim, options);
  QVERIFY2(!started.ModuleLine.isEmpty(), qPrintable(sim.readAllStandardError()));
  QVERIFY(!started.ModuleLine.contains("in its boot loader"));

  TGlobalSettings settings;
  settings.ComPort = link;
  settings.BootloaderPauseTime = 0;
  TScriptedDialogs dialogs;
  TRequestEngine engine(settings, dialogs);
  engine.Timeouts().BootCommandMs = 500;
  engine.Timeouts().DatagramMs = 500;
  engine.Timeouts().BaudSwitchPauseMs = 20;
  QVERIFY(engine.OpenInterface());

  // Into the boot loader, and the erase.
  uint8_t entry[8] = {BootEntryInstruction};
  std::copy(BootEntryGuard.begin(), BootEntryGuard.end(), entry + 1);
  engine.SendKAPLAsync(1, entry, nullptr);
  engine.Pause(100);
  if (kind == bkDatagram) {
    engine.SetNewBootBaudrate(115200);
    QVERIFY(engine.SendKAPLAndWait(1, 200, 0, 0, 0));
  } else {
    const uint8_t erase[1] = {'e'};
    QVERIFY(engine.SendBootCmdAndWait(erase, 1));
  }
  auto stateSays = [&](const char *what) {
    QFile f(state);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(what);
  };
  QTRY_VERIFY_WITH_TIMEOUT(stateSays("\"erased\": true"), 5000);

  // The module dies; the port the workbench holds reports it.
  dialogs.ExpectMessage(QRegularExpression("the device went away"), mkError, mbOK, mrOK);
  sim.kill();
  QVERIFY(sim.waitForFinished(5000));
  QTRY_VERIFY(dialogs.AllAnswered());

  started = StartKaplSim(sim, options);
  QVERIFY2(started.ModuleLine.contains("in its boot loader"), qPrintable(started.ModuleLine));

  const QByteArray bytes = ImageBytes(2000, k.NewVersion);
  TFirmwareImage image = LoadImage(k, bytes);
  TFlashJob job(engine, dialogs, image);
  job.Timings = {20, 20, 200, 5};
  QVERIFY2(job.Run(), qPrintable(job.StatusText));
  QVERIFY(engine.OpenInterface());
  QVERIFY(engine.SendKAPLAndWait(1, 136, 0, 0, 0));
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(engine.KAPLReply) + 1, 8), k.NewVersion);
  engine.CloseInterface();
  sim.terminate();
  QVERIFY(sim.waitForFinished(5000));

  // Started once more: the new firmware, its version, out of the boot loader.
  started = StartKaplSim(sim, options);
  QVERIFY2(started.ModuleLine.contains(QStringLiteral("version ") + QString::fromLatin1(k.NewVersion)),
           qPrintable(started.ModuleLine));
  QVERIFY(!started.ModuleLine.contains("in its boot loader"));
  QVERIFY(engine.OpenInterface());
  QVERIFY(engine.SendKAPLAndWait(1, 136, 0, 0, 0));
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(engine.KAPLReply) + 1, 8), k.NewVersion);
  engine.CloseInterface();
  sim.terminate();
  QVERIFY(sim.waitForFinished(5000));
  dialogs.VerifyAllAnswered();
}

QTEST_GUILESS_MAIN(TestFlashEndToEnd)
#include "test_flash_endtoend.moc"
