// The firmware update flows through the request engine against a module with a boot
// loader (bootmodule.h): the common start, the 8-bit, 32-bit and datagram flows with
// their page, marker and read-back rules, the failures and their texts, and a second
// start after an interrupted update.

#include <QElapsedTimer>
#include <QTest>

#include "comm/canlayer.h"
#include "comm/cantransports.h"
#include "firmware/flashjob.h"
#include "scripteddialogs.h"

#include "bootmodule.h"

#include <memory>

namespace {

uint8_t Pattern(uint32_t a) { return uint8_t((a * 31 + 7) ^ (a >> 8)); }

// An image of size bytes from start, with the version characters eight bytes after the
// start, loaded as the HEX loader leaves it (ProgEnd rounded to an even size).
TFirmwareImage Image(uint32_t start, uint32_t size, const QByteArray &version, uint32_t armBase = 0) {
  TFirmwareImage im;
  for (uint32_t a = start; a < start + size; ++a) im.ProgData[a] = Pattern(a);
  for (qsizetype i = 0; i < version.size(); ++i) im.ProgData[start + 8 + uint32_t(i)] = uint8_t(version[i]);
  im.ProgStart = start;
  im.ProgEnd = start + size - 1;
  im.NewChecksum = im.ByteSum(im.ProgStart, im.ProgEnd);
  im.ProgChecksum = uint16_t(im.NewChecksum);
  if (im.Size() % 2) ++im.ProgEnd;
  im.DeviceAndVersion = FindImageVersion(im.ProgData).Text;
  im.ARMFile = armBase != 0;
  im.ARMFlashAddress = armBase;
  return im;
}

const TBoot8Device &Dev8(std::string_view name) {
  for (const TBoot8Device &d : Boot8Devices)
    if (d.Name == name) return d;
  qFatal("no 8-bit device");
}

const TBoot32Device &Dev32(std::string_view name) {
  for (const TBoot32Device &d : Boot32Devices)
    if (d.Name == name) return d;
  qFatal("no 32-bit device");
}

// The boot commands of the log, runs of "C" and "R" folded into "C*n" and "R*n".
QString Folded(const QStringList &log) {
  QStringList out;
  QString run;
  int count = 0;
  auto flush = [&] {
    if (count) out << QStringLiteral("%1*%2").arg(run).arg(count);
    count = 0;
  };
  for (const QString &e : log) {
    if (!e.startsWith(QLatin1String("B "))) continue;
    const QString c = e.mid(2);
    const QString letter = c.left(1);
    if (letter == QLatin1String("C") || letter == QLatin1String("R")) {
      if (letter != run) flush();
      run = letter;
      ++count;
      continue;
    }
    flush();
    run.clear();
    out << QString(c).remove(QLatin1Char(' '));
  }
  flush();
  return out.join(QLatin1Char(' '));
}

QByteArray Flash8(const TBootModule &m, uint32_t from, uint32_t to) {
  return m.Loader8->Flash().mid(qsizetype(from), qsizetype(to - from));
}

QByteArray ImageBytes(const TFirmwareImage &im, uint32_t from, uint32_t to) {
  return QByteArray(reinterpret_cast<const char *>(im.ProgData.data() + from), qsizetype(to - from));
}

// A request engine with the module as the transport of one connection type.
struct TRig {
  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  std::unique_ptr<TRequestEngine> engine;
  TBootModule *module = nullptr;

  explicit TRig(uint8_t type = ctSerial) {
    settings.ConnectionType = type;
    settings.BootloaderPauseTime = 0;
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    engine->SetTransportFactory(type, [this](TRequestEngine &e) {
      auto m = std::make_unique<TBootModule>(e);
      module = m.get();
      return m;
    });
    TCommTimeouts &t = engine->Timeouts();
    t.BootCommandMs = 300;
    t.DatagramMs = 300;
    t.LongDatagramMs = 300;
    t.BaudSwitchPauseMs = 1;
    engine->OpenInterface();
  }
  // Runs one update; the error box of a failure is expected with its text.
  bool Run(TFirmwareImage &image, const QString &failure = QString(), bool noCheck = false, bool noVerify = false) {
    if (!failure.isEmpty()) dialogs.ExpectError(failure);
    // A datagram boot loader never answers "S": its two waits need not be long.
    if (module->Kind == bkDatagram) engine->Timeouts().BootCommandMs = 60;
    TFlashJob job(*engine, dialogs, image);
    job.NoCheck = noCheck;
    job.NoVerify = noVerify;
    job.Timings = {1, 1, 1, 1};
    const bool ok = job.Run();
    status = job.StatusText;
    deviceType = job.DeviceType;
    dialogs.VerifyAllAnswered();
    return ok;
  }
  QString status, deviceType;
};

} // namespace

class TestFlashFlows : public QObject {
  Q_OBJECT
private slots:
  // ---- Common start ----
  void runningFirmwareCheck_data();
  void runningFirmwareCheck();
  void bootEntry();
  void fastCanBootRetry();

  // ---- 8-bit ----
  void boot8Pages();
  void boot8MarkerPage64K();
  void boot8CutAtMarker();
  void boot8MarkerPageBoundary_data();
  void boot8MarkerPageBoundary();
  void boot8MarkerOverCan_data();
  void boot8MarkerOverCan();
  void boot8OddStart_data();
  void boot8OddStart();
  void boot8FlagBytes();
  void boot8Marker16K();
  void boot8UpperAddress();
  void boot8ReadBack_data();
  void boot8ReadBack();
  void boot8NoVerify();
  void boot8Refusals_data();
  void boot8Refusals();

  // ---- 32-bit ----
  void boot32LastPage();
  void boot32MarkerPage_data();
  void boot32MarkerPage();
  void boot32LengthChecksum_data();
  void boot32LengthChecksum();
  void boot32RestartQuestion_data();
  void boot32RestartQuestion();
  void boot32ReadBack();
  void boot32TooLarge_data();
  void boot32TooLarge();
  void boot32Refusals_data();
  void boot32Refusals();

  // ---- Datagram boot loader ----
  void datagramReach_data();
  void datagramReach();
  void datagramIdentifyWaits_data();
  void datagramIdentifyWaits();
  void datagramPages();
  void datagramStartOffset();
  void datagramModelCheck_data();
  void datagramModelCheck();
  void datagramChecksumMismatch();
  void datagramStores_data();
  void datagramStores();
  void datagramInfoPage();

  // ---- Recovery and the CAN bit rate ----
  void secondStartRecovers_data();
  void secondStartRecovers();
  void canRateNotSwitched();
};

// ---------------------------------------------------------------- common start

void TestFlashFlows::runningFirmwareCheck_data() {
  QTest::addColumn<QByteArray>("firmware");
  QTest::addColumn<QByteArray>("imageVersion");
  QTest::addColumn<bool>("answers");
  QTest::addColumn<bool>("noCheck");
  QTest::addColumn<bool>("entered");
  QTest::newRow("same type") << QByteArray("1161V140") << QByteArray("1161V141") << true << false << true;
  QTest::newRow("other type") << QByteArray("1140V120") << QByteArray("1161V141") << true << false << false;
  QTest::newRow("three-digit type") << QByteArray("213V1.00") << QByteArray("213V2.10") << true << false << true;
  QTest::newRow("question marks") << QByteArray("???V1.00") << QByteArray("1161V141") << true << false << true;
  QTest::newRow("9999") << QByteArray("9999V100") << QByteArray("1161V141") << true << false << true;
  QTest::newRow("designated pair") << QByteArray("1621V100") << QByteArray("1620V141") << true << false << true;
  QTest::newRow("pair the other way") << QByteArray("1620V100") << QByteArray("1621V141") << true << false << false;
  QTest::newRow("older family") << QByteArray("QVXV1.00") << QByteArray("QVXV1.04") << true << false << true;
  QTest::newRow("no reply: no check") << QByteArray("1140V120") << QByteArray("1161V141") << false << false << true;
  QTest::newRow("NoCheck") << QByteArray("1140V120") << QByteArray("1161V141") << true << true << true;
}

// The module's firmware is asked first (serial interface); a mismatch ends the update
// before the boot entry is sent.
void TestFlashFlows::runningFirmwareCheck() {
  QFETCH(QByteArray, firmware);
  QFETCH(QByteArray, imageVersion);
  QFETCH(bool, answers);
  QFETCH(bool, noCheck);
  QFETCH(bool, entered);
  TRig rig;
  rig.settings.ComAddress = 3;
  rig.module->FirmwareVersion = firmware;
  rig.module->FirmwareAnswers = answers;
  rig.module->BootVersion = "???B1.00"; // a datagram boot loader that takes any image
  rig.engine->Timeouts().BootCommandMs = 50;
  TFirmwareImage im = Image(0, 512, imageVersion);
  QVERIFY(!im.DeviceAndVersion.isEmpty());
  const QString failure = entered ? QString() : QString(FlashText::Mismatch);
  QCOMPARE(rig.Run(im, failure, noCheck), entered);
  QCOMPARE(rig.module->Log.filter(QRegularExpression("^D3 136 ")).size(), noCheck ? 0 : 1);
  QCOMPARE(rig.module->Log.filter(QRegularExpression("^D3 242 ")).size(), entered ? 1 : 0);
  QCOMPARE(rig.module->Started, entered);
}

// The port opened afresh, instruction 242 with the guard to the module address, the
// serial port closed and opened again around the waits, then "S".
void TestFlashFlows::bootEntry() {
  TRig rig;
  rig.settings.ComAddress = 7;
  rig.module->Use8(Dev8("VRAX-1140"));
  TFirmwareImage im = Image(0, 256, "1140V120");
  const int closes = rig.module->Closes, opens = rig.module->Opens;
  QVERIFY(rig.Run(im));
  const int32_t guardValue = int32_t(uint32_t(BootEntryGuard[2]) << 24 | uint32_t(BootEntryGuard[3]) << 16 |
                                     uint32_t(BootEntryGuard[4]) << 8 | BootEntryGuard[5]);
  QCOMPARE(rig.module->Log.at(0), QStringLiteral("D7 136 0 0 0"));
  QCOMPARE(rig.module->Log.at(1),
           QStringLiteral("D7 242 %1 %2 %3").arg(BootEntryGuard[0]).arg(BootEntryGuard[1]).arg(guardValue));
  QCOMPARE(rig.module->Log.at(2), QStringLiteral("B S"));
  // The port is opened afresh before the firmware is asked, then closed and opened
  // again around the boot entry's waits.
  QCOMPARE(rig.module->Closes - closes, 2);
  QCOMPARE(rig.module->Opens - opens, 2);
  QCOMPARE(rig.status, QString(FlashText::Successful));
  QCOMPARE(rig.deviceType, QStringLiteral("VRAX-1140"));
  QVERIFY(rig.module->Started);
}

// A boot loader that does not answer the first "S" is asked again with FastCANBoot.
void TestFlashFlows::fastCanBootRetry() {
  TRig rig;
  rig.module->Use8(Dev8("VRAX-1140"));
  int s = 0;
  rig.module->Drop = [&s](const QString &e) { return e == QLatin1String("B S") && s++ == 0; };
  TFirmwareImage im = Image(0, 256, "1140V120");
  bool fastSeen = false;
  QObject::connect(rig.engine.get(), &TRequestEngine::ReplyCompleted, [&] { fastSeen |= rig.engine->FastCANBoot(); });
  QVERIFY(rig.Run(im));
  QCOMPARE(rig.module->BootCommands().mid(0, 3), QStringList({"B S", "B S", "B a"}));
  QVERIFY(fastSeen);
}

// ---------------------------------------------------------------- 8-bit

// Page size 128, 300 bytes from 0: pages committed after 128 and 256 bytes, the last 44
// bytes by the partial-page commit; then the marker page (7B80..7BFE), the read-back of
// every word and "x".
void TestFlashFlows::boot8Pages() {
  TRig rig;
  rig.module->Use8(Dev8("VRAX-1140"));
  TFirmwareImage im = Image(0, 300, "1140V120");
  QVERIFY(rig.Run(im));
  QCOMPARE(Folded(rig.module->Log),
           QStringLiteral("S a p A0000 e A0000 C*64 A0000 m A0040 C*64 A0040 m A0080 C*22 A0080 m "
                          "A3DC0 C*64 A3DC0 m A0000 R*150 A3DC0 R*64 x"));
  QCOMPARE(Flash8(*rig.module, 0, 300), ImageBytes(im, 0, 300));
  QCOMPARE(Flash8(*rig.module, 0x7BFE, 0x7C00), QByteArray("\x5A\xA5"));
  QVERIFY(rig.module->Started);
}

// An image ending below the marker page of a 64 KB device: the page from F800 - P up to
// the marker word at 63486 is written on its own.
void TestFlashFlows::boot8MarkerPage64K() {
  TRig rig;
  rig.module->Use8(Dev8("VRAX-1060"));
  TFirmwareImage im = Image(0, 1000, "1060V130");
  QVERIFY(rig.Run(im));
  QVERIFY(Folded(rig.module->Log).contains(QStringLiteral("A7B80 C*128 A7B80 m")));
  QCOMPARE(Flash8(*rig.module, 63486, 63488), QByteArray("\x5A\xA5"));
  QCOMPARE(Flash8(*rig.module, 0, 1000), ImageBytes(im, 0, 1000));
  QVERIFY(rig.module->Started);
}

// An image reaching into the marker page of a 32 KB device is cut at the marker: the
// marker word is its last word and nothing above it is written.
void TestFlashFlows::boot8CutAtMarker() {
  TRig rig;
  rig.module->Use8(Dev8("VRAX-1140"));
  TFirmwareImage im = Image(0, 0x7BA0, "1140V120");
  QVERIFY(rig.Run(im));
  const QStringList boot = rig.module->BootCommands();
  const QStringList words = boot.filter(QRegularExpression("^B C"));
  QCOMPARE(words.size(), 0x7C00 / 2);
  QCOMPARE(words.last(), QStringLiteral("B C 5A A5"));
  // The last page is committed in the loop; no marker page follows.
  const QString log = Folded(rig.module->Log);
  QVERIFY2(log.endsWith(QStringLiteral("A3DC0 C*64 A3DC0 m A3E00 A0000 R*15872 x")), qPrintable(log.right(100)));
  QVERIFY(rig.module->Started);
}

void TestFlashFlows::boot8MarkerPageBoundary_data() {
  QTest::addColumn<QString>("device");
  QTest::addColumn<uint>("size");
  QTest::addColumn<QString>("pageCommands");
  QTest::newRow("32 KB, image ends at the marker page") << "VRAX-1140" << 0x7B80u << "A3DC0 C*64 A3DC0 m";
  QTest::newRow("64 KB, image ends at the marker page") << "VRAX-1060" << 0xF700u << "A7B80 C*128 A7B80 m";
  QTest::newRow("32 KB, one word earlier") << "VRAX-1140" << 0x7B7Eu << "A3DC0 C*64 A3DC0 m";
}

// An image that ends exactly where the marker page begins still gets the marker page.
void TestFlashFlows::boot8MarkerPageBoundary() {
  QFETCH(QString, device);
  QFETCH(uint, size);
  QFETCH(QString, pageCommands);
  TRig rig;
  rig.module->Use8(Dev8(device.toStdString()));
  TFirmwareImage im = Image(0, size, device.mid(5).toLatin1() + "V120");
  QVERIFY(rig.Run(im));
  QVERIFY2(Folded(rig.module->Log).contains(pageCommands), qPrintable(Folded(rig.module->Log).right(120)));
  QVERIFY(rig.module->Loader8->ApplicationValid());
  QVERIFY(rig.module->Started);
}

void TestFlashFlows::boot8MarkerOverCan_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<uint>("marker");
  QTest::addColumn<QString>("page");
  QTest::newRow("Zindel") << int(ctZindelCAN) << 0x77FEu << "A3BC0 C*64 A3BC0 m";
  QTest::newRow("KORVO CAN") << int(ctKorvoCAN) << 0x77FEu << "A3BC0 C*64 A3BC0 m";
  QTest::newRow("ESD") << int(ctESDCAN) << 0x77FEu << "A3BC0 C*64 A3BC0 m";
  QTest::newRow("Kvaser: as the serial port") << int(ctKvaserCAN) << 0x7BFEu << "A3DC0 C*64 A3DC0 m";
  QTest::newRow("serial port") << int(ctSerial) << 0x7BFEu << "A3DC0 C*64 A3DC0 m";
}

// A 32 KB device keeps its marker at 77FE over the Zindel card, KORVO CAN and ESD,
// and at 7BFE over every other interface: the Kvaser interface is not one of the three.
void TestFlashFlows::boot8MarkerOverCan() {
  QFETCH(int, type);
  QFETCH(uint, marker);
  QFETCH(QString, page);
  TRig rig{uint8_t(type)};
  rig.module->Use8(Dev8("VRAX-1140"));
  TFirmwareImage im = Image(0, 300, "1140V120");
  QVERIFY(rig.Run(im));
  QCOMPARE(Flash8(*rig.module, marker, marker + 2), QByteArray("\x5A\xA5"));
  const uint32_t other = marker == 0x77FE ? 0x7BFE : 0x77FE;
  QCOMPARE(Flash8(*rig.module, other, other + 2), QByteArray("\xFF\xFF"));
  QVERIFY2(Folded(rig.module->Log).contains(page), qPrintable(Folded(rig.module->Log)));
  QVERIFY(rig.module->Started);
}

void TestFlashFlows::boot8OddStart_data() {
  QTest::addColumn<bool>("noCheck");
  QTest::addColumn<bool>("noVerify");
  QTest::newRow("checked") << false << false;
  QTest::newRow("NoCheck and NoVerify") << true << true;
}

// An image from an odd address would be written a byte off: it is refused before the
// erase, and "x" sends the module back to its firmware.
void TestFlashFlows::boot8OddStart() {
  QFETCH(bool, noCheck);
  QFETCH(bool, noVerify);
  TRig rig;
  rig.module->FirmwareAnswers = false;
  rig.module->Use8(Dev8("VRAX-1140"));
  TFirmwareImage im = Image(0x101, 300, "1140V120");
  QCOMPARE(im.ProgStart, 0x101u);
  QVERIFY(!rig.Run(im, OddStartText(0x101), noCheck, noVerify));
  QCOMPARE(OddStartText(0x101), QStringLiteral("The image starts at the odd address 101 hex; the boot loader writes "
                                                "whole words from even addresses.\rNothing has been erased."));
  QCOMPARE(Folded(rig.module->Log), QStringLiteral("S a x"));
  QVERIFY(!rig.module->InBootLoader);
  QVERIFY(rig.module->Started);
}

// The 16 KB flag-byte models: the pages at 1FC0 and 3FC0 with 55 hex in their last
// byte, committed at 0FE0 and through the final commit.
void TestFlashFlows::boot8FlagBytes() {
  TRig rig;
  rig.module->Use8(Dev8("VRAX-1021"));
  TFirmwareImage im = Image(0, 200, "1021V110");
  QVERIFY(rig.Run(im));
  QCOMPARE(Folded(rig.module->Log),
           QStringLiteral("S a p A0000 e A0000 C*32 A0000 m A0020 C*32 A0020 m A0040 C*32 A0040 m A0060 C*4 "
                          "A0060 m A0FE0 C*32 A0FE0 m A1FE0 C*32 A1FE0 m A0000 R*100 A0FE0 R*32 A1FE0 R*32 x"));
  QCOMPARE(uint8_t(rig.module->Loader8->Flash()[0x1FFF]), Boot8FlagByte);
  QCOMPARE(uint8_t(rig.module->Loader8->Flash()[0x3FFF]), Boot8FlagByte);
  QVERIFY(rig.module->Started);
}

// The other 16 KB models: the marker at 15358 in the page from 15296; an image that
// ends exactly at the marker word still gets it.
void TestFlashFlows::boot8Marker16K() {
  for (uint32_t size : {200u, 15358u}) {
    TRig rig;
    rig.module->Use8(Dev8("VRAX-1023"));
    TFirmwareImage im = Image(0, size, "1023V110");
    QVERIFY(rig.Run(im));
    QVERIFY(Folded(rig.module->Log).contains(QStringLiteral("A1DE0 C*32 A1DE0 m")));
    QCOMPARE(Flash8(*rig.module, 15358, 15360), QByteArray("\x5A\xA5"));
    QVERIFY(rig.module->Started);
  }
}

// 256 KB devices set the upper word-address bits with "H" before every "A".
void TestFlashFlows::boot8UpperAddress() {
  TRig rig;
  rig.module->Use8(Dev8("VRAX-2110"));
  TFirmwareImage im = Image(0x1FF00, 0x200, "2110V120");
  QVERIFY(rig.Run(im));
  const QString log = Folded(rig.module->Log);
  QVERIFY2(log.startsWith(QStringLiteral("S a p A0000 e H0000 AFF80 C*128 H0000 AFF80 m H0001 A0000 C*128 "
                                         "H0001 A0000 m H0001 A0080")),
           qPrintable(log.left(160)));
  QVERIFY(log.contains(QStringLiteral("H0001 AF780 C*128 H0001 AF780 m H0000 AFF80 R*256 H0001 AF780 R*128 x")));
  QCOMPARE(Flash8(*rig.module, 0x1FF00, 0x20100), ImageBytes(im, 0x1FF00, 0x20100));
  QVERIFY(rig.module->Started);
}

void TestFlashFlows::boot8ReadBack_data() {
  QTest::addColumn<QString>("device");
  QTest::addColumn<int>("corruptWord");
  QTest::addColumn<QString>("failure");
  QTest::newRow("skip-vector, word 0") << "VRAX-1071" << 0 << QString();
  QTest::newRow("skip-vector, word 3") << "VRAX-1071" << 3 << QString();
  QTest::newRow("skip-vector, word 4")
      << "VRAX-1071" << 4 << QStringLiteral("Verify error (3)! (Address:8   %1-%2   %3-%3)");
  QTest::newRow("first word") << "VRAX-1060" << 0 << QStringLiteral("Verify error (3)! (Address:0   %1-%2   %3-%3)");
  QTest::newRow("last word of the image")
      << "VRAX-1060" << 149 << QStringLiteral("Verify error (3)! (Address:298   %1-%2   %3-%3)");
  QTest::newRow("marker word") << "VRAX-1060" << 150 + 127
                               << QStringLiteral("Verify error (3)! (Address:63486   %1-%2   %3-%3)");
}

// The read-back compares every word written, the last word and the marker page included;
// the skip-vector models leave out their first four words.
void TestFlashFlows::boot8ReadBack() {
  QFETCH(QString, device);
  QFETCH(int, corruptWord);
  QFETCH(QString, failure);
  TRig rig;
  rig.module->Use8(Dev8(device.toStdString()));
  rig.module->Faults.BootCorruptWord = corruptWord;
  TFirmwareImage im = Image(0, 300, device.mid(5).toLatin1() + "V120");
  if (!failure.isEmpty()) {
    TFirmwareImage copy = im;
    const uint32_t marker = Boot8MarkerAddress(Dev8(device.toStdString()).Limit, false);
    const uint32_t a = corruptWord < 150 ? uint32_t(corruptWord) * 2 : marker;
    const uint8_t lo = a == marker ? 0x5A : copy.ProgData[a];
    const uint8_t hi = a == marker ? 0xA5 : copy.ProgData[a + 1];
    failure = failure.arg(QStringLiteral("%1").arg(lo, 2, 16, QLatin1Char('0')).toUpper(),
                          QStringLiteral("%1").arg(uint8_t(~lo), 2, 16, QLatin1Char('0')).toUpper(),
                          QStringLiteral("%1").arg(hi, 2, 16, QLatin1Char('0')).toUpper());
  }
  QCOMPARE(rig.Run(im, failure), failure.isEmpty());
  QCOMPARE(rig.module->Started, failure.isEmpty());
  // A failed read-back leaves the module in its boot loader.
  QCOMPARE(rig.module->InBootLoader, !failure.isEmpty());
}

void TestFlashFlows::boot8NoVerify() {
  TRig rig;
  rig.module->Use8(Dev8("VRAX-1140"));
  rig.module->Faults.BootCorruptWord = 10;
  TFirmwareImage im = Image(0, 300, "1140V120");
  QVERIFY(rig.Run(im, QString(), false, true));
  QVERIFY(rig.module->BootCommands().filter(QRegularExpression("^B R")).isEmpty());
  QCOMPARE(rig.module->BootCommands().last(), QStringLiteral("B x"));
  QCOMPARE(rig.status, QString(FlashText::Successful));
}

void TestFlashFlows::boot8Refusals_data() {
  QTest::addColumn<QString>("device");
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<uint>("size");
  QTest::addColumn<bool>("arm");
  QTest::addColumn<bool>("noCheck");
  QTest::addColumn<QString>("failure");
  QTest::addColumn<QString>("commands");
  const QString mismatch = FlashText::Mismatch;
  QTest::newRow("32-bit image") << "VRAX-1140" << QByteArray("1140V120") << 256u << true << false << mismatch << "S x";
  QTest::newRow("32-bit image, NoCheck")
      << "VRAX-1140" << QByteArray("1140V120") << 256u << true << true << mismatch << "S x";
  QTest::newRow("other model") << "VRAX-1140" << QByteArray("1141V120") << 256u << false << false << mismatch
                               << "S a x";
  QTest::newRow("other model, NoCheck") << "VRAX-1140" << QByteArray("1141V120") << 256u << false << true << QString()
                                        << "";
  QTest::newRow("too large") << "VRAX-1140" << QByteArray("1140V120") << 0x8002u << false << false
                             << "HEX file too large" << "S a";
  QTest::newRow("CAN variant, major 2") << "VRAX-213 CAN" << QByteArray("213V2.10") << 256u << false << false
                                        << QString() << "";
  QTest::newRow("CAN variant, major 3") << "VRAX-213 CAN" << QByteArray("213V3.10") << 256u << false << false
                                        << mismatch << "S a x";
  QTest::newRow("older family") << "VRAX-QVX" << QByteArray("QVXV1.04") << 256u << false << false << QString() << "";
}

// The refusals before anything is erased: a 32-bit image (also with NoCheck), another
// model (not with NoCheck), an image above the memory limit.
void TestFlashFlows::boot8Refusals() {
  QFETCH(QString, device);
  QFETCH(QByteArray, version);
  QFETCH(uint, size);
  QFETCH(bool, arm);
  QFETCH(bool, noCheck);
  QFETCH(QString, failure);
  QFETCH(QString, commands);
  TRig rig;
  rig.settings.ComAddress = 1;
  rig.module->FirmwareAnswers = false;
  rig.module->Use8(Dev8(device.toStdString()));
  TFirmwareImage im = Image(0, size, version, arm ? 0x8000000 : 0);
  QCOMPARE(rig.Run(im, failure, noCheck), failure.isEmpty());
  if (failure.isEmpty()) {
    QVERIFY(rig.module->Started);
  } else {
    QCOMPARE(Folded(rig.module->Log), commands);
    QVERIFY(rig.module->BootCommands().filter(QRegularExpression("^B e")).isEmpty());
  }
}

// ---------------------------------------------------------------- 32-bit

// S = 20000 hex, P = 2048, image from 0 to 1F900 hex: the image reaches into the last
// page, is written to the end of the flash with the marker, and no separate last page
// follows.
void TestFlashFlows::boot32LastPage() {
  TRig rig;
  rig.module->Use32(Dev32("VRAX-1410"));
  TFirmwareImage im = Image(0, 0x1F901, "1410V120", 0x8000000);
  QCOMPARE(im.ProgEnd, 0x1F901u);
  QVERIFY(rig.Run(im));
  QCOMPARE(im.ProgEnd, 0x1FFFFu);
  const QString log = Folded(rig.module->Log);
  QVERIFY2(log.endsWith(QStringLiteral("A0801F800 m A08020000 A08000000 R*32768 x")), qPrintable(log.right(100)));
  const QByteArray flash = rig.module->Loader32->Flash();
  QCOMPARE(flash.left(0x1F902), ImageBytes(im, 0, 0x1F902));
  QCOMPARE(flash.mid(0x1FFFC), QByteArray("\x4C\x50\x41\x4B"));
  QVERIFY(rig.module->Started);
}

void TestFlashFlows::boot32MarkerPage_data() {
  QTest::addColumn<uint>("size");
  QTest::newRow("small image") << 1000u;
  QTest::newRow("image ends where the last page begins") << uint(0x10000 - 1024 - 0x4000);
}

// A small image with S = 10000 hex: the marker goes into the last page on its own,
// also when the image ends exactly where that page begins.
void TestFlashFlows::boot32MarkerPage() {
  QFETCH(uint, size);
  TRig rig;
  rig.module->Use32(Dev32("VRAX-1510"));
  TFirmwareImage im = Image(0x4000, size, "1510V200", 0x8000000);
  QVERIFY(rig.Run(im));
  const QString log = Folded(rig.module->Log);
  QVERIFY2(log.contains(QStringLiteral("A0800FFFC C*1 A0800FC00 m")), qPrintable(log.right(120)));
  QVERIFY(log.endsWith(QStringLiteral("A0800FFFC R*1 x")));
  QVERIFY(rig.module->Loader32->ApplicationValid());
  QVERIFY(rig.module->Started);
}

void TestFlashFlows::boot32LengthChecksum_data() {
  QTest::addColumn<QString>("device");
  QTest::addColumn<QString>("markerWords");
  QTest::addColumn<QString>("infoWords");
  QTest::newRow("two-word group") << "VRAX-4211" << "A0803FFF8 C*2 A0803F800 m" << "";
  QTest::newRow("outside the two-word group") << "VRAX-4201" << "A0803FFFC C*1 A0803F800 m" << "A08043FF8 C*2 x";
}

// The length-and-checksum group: image length and byte sum at the end of the flash, and
// for the group outside the two-word group also at 08043FF8 hex.
void TestFlashFlows::boot32LengthChecksum() {
  QFETCH(QString, device);
  QFETCH(QString, markerWords);
  QFETCH(QString, infoWords);
  TRig rig;
  rig.module->Use32(Dev32(device.toStdString()));
  TFirmwareImage im = Image(0x8000, 3000, device.mid(5).toLatin1() + "V150", 0x8000000);
  const uint32_t sum = im.ByteSum(im.ProgStart, im.ProgEnd);
  QVERIFY(rig.Run(im));
  const QString log = Folded(rig.module->Log);
  QVERIFY2(log.contains(markerWords), qPrintable(log.right(160)));
  if (!infoWords.isEmpty()) {
    QVERIFY(log.endsWith(infoWords));
    QCOMPARE(rig.module->Loader32->InfoLength, 3000u);
    QCOMPARE(rig.module->Loader32->InfoChecksum, sum);
  }
  QVERIFY(rig.module->Loader32->ApplicationValid());
  QVERIFY(rig.module->Started);
}

void TestFlashFlows::boot32RestartQuestion_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<bool>("restarts");
  QTest::addColumn<bool>("asked");
  QTest::addColumn<bool>("reopened");
  QTest::newRow("3.4, restarts") << QByteArray("34") << true << true << true;
  QTest::newRow("3.4, does not restart") << QByteArray("34") << false << true << false;
  QTest::newRow("3.2") << QByteArray("32") << true << false << false;
  QTest::newRow("2.9") << QByteArray("29") << true << false << false;
}

// Boot loaders above 3.2 are asked with "u" whether they restart by themselves; then
// the serial port is closed while the module starts its new firmware.
void TestFlashFlows::boot32RestartQuestion() {
  QFETCH(QByteArray, version);
  QFETCH(bool, restarts);
  QFETCH(bool, asked);
  QFETCH(bool, reopened);
  TRig rig;
  rig.module->Use32(Dev32("VRAX-1510"));
  rig.module->Loader32->VersionText = version;
  rig.module->Loader32->RestartsItself = restarts;
  TFirmwareImage im = Image(0x4000, 600, "1510V200", 0x8000000);
  QStringList statuses;
  struct TSeen : TFlashObserver {
    QStringList *s;
    void StatusChanged(const QString &t) override { *s << t; }
  } seen;
  seen.s = &statuses;
  TFlashJob job(*rig.engine, rig.dialogs, im);
  job.Observer = &seen;
  job.Timings = {1, 1, 1, 1};
  const int closes = rig.module->Closes;
  QVERIFY(job.Run());
  QCOMPARE(rig.module->BootCommands().contains(QStringLiteral("B u")), asked);
  // Opened afresh at the start, closed for the boot entry, and for the restart.
  QCOMPARE(rig.module->Closes - closes, reopened ? 3 : 2);
  QCOMPARE(statuses.contains(QString(FlashText::Waiting)), reopened);
  QCOMPARE(statuses.last(), QString(FlashText::Successful));
}

// The read-back reads the last word written too.
void TestFlashFlows::boot32ReadBack() {
  TRig rig;
  rig.module->Use32(Dev32("VRAX-1510"));
  rig.module->Faults.BootCorruptWord = 149; // the last of 150 words
  TFirmwareImage im = Image(0x4000, 600, "1510V200", 0x8000000);
  const uint32_t w = 0x4000 + 149 * 4;
  const QString failure = QStringLiteral("Verify error (3)! (Address:%1   %2/%3 %4/%4)")
                              .arg(w)
                              .arg(QStringLiteral("%1").arg(im.ProgData[w], 2, 16, QLatin1Char('0')).toUpper(),
                                   QStringLiteral("%1").arg(uint8_t(~im.ProgData[w]), 2, 16, QLatin1Char('0')).toUpper(),
                                   QStringLiteral("%1").arg(im.ProgData[w + 1], 2, 16, QLatin1Char('0')).toUpper());
  QVERIFY(!rig.Run(im, failure));
  QCOMPARE(rig.status, failure);
  QVERIFY(rig.module->InBootLoader);
}

void TestFlashFlows::boot32Refusals_data() {
  QTest::addColumn<QString>("device");
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<bool>("arm");
  QTest::addColumn<QString>("failure");
  QTest::addColumn<QString>("commands");
  const QString mismatch = FlashText::Mismatch;
  QTest::newRow("8-bit image") << "VRAX-1510" << QByteArray("1510V200") << false << mismatch << "S x";
  QTest::newRow("other model") << "VRAX-1510" << QByteArray("1511V200") << true << mismatch << "S a x";
  QTest::newRow("crosswise pair") << "VRAX-1220" << QByteArray("1221V120") << true << QString() << "";
  QTest::newRow("pair the other way") << "VRAX-1221" << QByteArray("1220V120") << true << mismatch << "S a x";
}

void TestFlashFlows::boot32TooLarge_data() {
  QTest::addColumn<uint>("size");
  QTest::addColumn<bool>("noVerify");
  QTest::addColumn<bool>("fits");
  QTest::newRow("up to the marker page") << 0x3C00u << false << true;
  QTest::newRow("48 KB into 32 KB") << 0xC000u << false << false;
  QTest::newRow("48 KB into 32 KB, NoVerify") << 0xC000u << true << false;
  QTest::newRow("one word beyond") << 0x4004u << false << false;
}

// An image beyond the flash of a 32-bit device is refused before the erase (and the
// module sent back to its firmware), never erased and then reported as written.
void TestFlashFlows::boot32TooLarge() {
  QFETCH(uint, size);
  QFETCH(bool, noVerify);
  QFETCH(bool, fits);
  TRig rig;
  rig.module->FirmwareAnswers = false;
  rig.module->Use32(Dev32("VRAX-1210")); // S = 8000 hex, images from 4000 hex
  TFirmwareImage im = Image(0x4000, size, "1210V120", 0x8000000);
  QCOMPARE(rig.Run(im, fits ? QString() : QString(FlashText::TooLarge), false, noVerify), fits);
  QVERIFY(rig.module->Started);
  if (fits) return;
  QCOMPARE(Folded(rig.module->Log), QStringLiteral("S a x"));
  QCOMPARE(rig.status, QString(FlashText::TooLarge));
}

void TestFlashFlows::boot32Refusals() {
  QFETCH(QString, device);
  QFETCH(QByteArray, version);
  QFETCH(bool, arm);
  QFETCH(QString, failure);
  QFETCH(QString, commands);
  TRig rig;
  rig.module->FirmwareAnswers = false;
  rig.module->Use32(Dev32(device.toStdString()));
  TFirmwareImage im = Image(0x4000, 600, version, arm ? 0x8000000 : 0);
  QCOMPARE(rig.Run(im, failure), failure.isEmpty());
  if (!failure.isEmpty()) QCOMPARE(Folded(rig.module->Log), commands);
  else QVERIFY(rig.module->Started);
}

// ---------------------------------------------------------------- datagram boot loader

void TestFlashFlows::datagramReach_data() {
  QTest::addColumn<QList<int>>("rates");
  QTest::addColumn<int>("requests");
  QTest::addColumn<bool>("reached");
  QTest::newRow("115200") << QList<int>{115200} << 1 << true;
  QTest::newRow("9600 only") << QList<int>{9600} << 3 << true;
  QTest::newRow("neither") << QList<int>{19200} << 4 << false;
}

// The serial port looks for the boot loader at 115200 bit/s (twice), then at 9600 bit/s
// (twice), and keeps the rate that reached it.
void TestFlashFlows::datagramReach() {
  QFETCH(QList<int>, rates);
  QFETCH(int, requests);
  QFETCH(bool, reached);
  TRig rig;
  rig.module->DatagramRates = rates;
  TFirmwareImage im = Image(0, 600, "1161V141");
  QCOMPARE(rig.Run(im, reached ? QString() : QStringLiteral("Cannot get boot loader version info")), reached);
  QCOMPARE(rig.module->Log.filter(QRegularExpression("^D1 136 ")).size(), 1 + requests);
  if (reached) QVERIFY(rig.module->Started);
}

void TestFlashFlows::datagramIdentifyWaits_data() {
  QTest::addColumn<QByteArray>("firmware");
  QTest::addColumn<bool>("answers");
  QTest::addColumn<QByteArray>("imageVersion");
  QTest::addColumn<bool>("shortWait");
  QTest::newRow("firmware of a datagram type") << QByteArray("1161V140") << true << QByteArray("1161V141") << true;
  QTest::newRow("firmware of an 8-bit type") << QByteArray("1160V131") << true << QByteArray("1160V140") << false;
  QTest::newRow("firmware silent") << QByteArray("1161V140") << false << QByteArray("1161V141") << false;
}

// The datagram boot loader never answers "S", which goes out twice all the same.  When
// the running firmware has just told a type that has the datagram boot loader, each
// "S" waits only UnansweredIdentifyMs; when the type is another or unknown, the boot
// command's usual time-out, as a boot loader of single-letter commands may be slow.
void TestFlashFlows::datagramIdentifyWaits() {
  QFETCH(QByteArray, firmware);
  QFETCH(bool, answers);
  QFETCH(QByteArray, imageVersion);
  QFETCH(bool, shortWait);
  TRig rig;
  rig.module->FirmwareVersion = firmware;
  rig.module->FirmwareAnswers = answers;
  rig.module->BootVersion = "???B1.00"; // a datagram boot loader that takes any image
  const int usualMs = 800, unansweredMs = 30;
  rig.engine->Timeouts().BootCommandMs = usualMs;
  QElapsedTimer clock;
  qint64 firstS = -1, secondS = -1;
  rig.module->Drop = [&](const QString &e) {
    if (e == QLatin1String("B S")) (firstS < 0 ? firstS : secondS) = clock.elapsed();
    return false;
  };
  TFirmwareImage im = Image(0, 512, imageVersion);
  TFlashJob job(*rig.engine, rig.dialogs, im);
  job.Timings = {1, 1, 1, 1};
  job.Timings.UnansweredIdentifyMs = unansweredMs;
  clock.start();
  QVERIFY2(job.Run(), qPrintable(job.StatusText));
  QCOMPARE(rig.module->BootCommands(), QStringList({"B S", "B S"}));
  QVERIFY(rig.module->Started);
  const qint64 waited = secondS - firstS;
  if (shortWait) QVERIFY2(waited >= unansweredMs && waited < usualMs, qPrintable(QString::number(waited)));
  else QVERIFY2(waited >= usualMs, qPrintable(QString::number(waited)));
}

// Page size 256 and an image of 1000 bytes: pages after 256, 512 and 768 bytes and the
// last 232 bytes by the final 202; the image is in the flash and the module started.
void TestFlashFlows::datagramPages() {
  TRig rig;
  TFirmwareImage im = Image(0, 1000, "1161V141");
  QVERIFY(rig.Run(im));
  QCOMPARE(rig.module->Log.filter(QRegularExpression("^D1 202 ")),
           QStringList({"D1 202 0 0 0", "D1 202 0 0 256", "D1 202 0 0 512", "D1 202 0 0 768"}));
  QCOMPARE(rig.module->Log.filter(QRegularExpression("^D1 201 ")).size(), 250);
  QCOMPARE(rig.module->Log.filter(QRegularExpression("^D1 201 ")).at(65), QStringLiteral("D1 201 1 0 %1").arg(int32_t(im.Word32(260))));
  QCOMPARE(rig.module->DgFlash.left(1000), ImageBytes(im, 0, 1000));
  QCOMPARE(rig.module->StoredLength, 1000u);
  QCOMPARE(rig.module->StoredChecksum, im.NewChecksum);
  QCOMPARE(rig.deviceType, QStringLiteral("VRAX-1161 "));
  QVERIFY(rig.module->Started);
}

// An image from 4000 hex on a module whose flash starts at 0 is written from 0; the
// checksum request asks up to ProgEnd - 4000 hex.
void TestFlashFlows::datagramStartOffset() {
  TRig rig;
  TFirmwareImage im = Image(0x4000, 700, "1161V141");
  QVERIFY(rig.Run(im));
  QCOMPARE(rig.module->Log.filter(QRegularExpression("^D1 202 ")).first(), QStringLiteral("D1 202 0 0 0"));
  QCOMPARE(rig.module->Log.filter(QRegularExpression("^D1 203 ")), QStringList({"D1 203 0 0 699"}));
  QCOMPARE(rig.module->DgFlash.left(700), ImageBytes(im, 0x4000, 0x4000 + 700));
}

void TestFlashFlows::datagramModelCheck_data() {
  QTest::addColumn<QByteArray>("bootVersion");
  QTest::addColumn<QByteArray>("imageVersion");
  QTest::addColumn<QString>("failure");
  QTest::newRow("same type") << QByteArray("1161B100") << QByteArray("1161V141") << QString();
  QTest::newRow("other type") << QByteArray("1140B100") << QByteArray("1161V141") << QString(FlashText::Mismatch);
  QTest::newRow("question marks") << QByteArray("???B1.00") << QByteArray("1161V141") << QString();
  QTest::newRow("question marks and a digit")
      << QByteArray("???1B100") << QByteArray("1161V141") << QString(FlashText::Mismatch);
  QTest::newRow("9999") << QByteArray("9999B100") << QByteArray("1161V141") << QString();
  QTest::newRow("designated pair") << QByteArray("1621B100") << QByteArray("1620V141") << QString();
  QTest::newRow("C type") << QByteArray("C161B100") << QByteArray("C161V141") << QString();
  QTest::newRow("older family") << QByteArray("QVXB1.00") << QByteArray("1161V141") << QString(FlashText::Mismatch);
  QTest::newRow("unknown text") << QByteArray("ABCB1.00") << QByteArray("1161V141")
                                << QStringLiteral("Module type not recognized");
}

// The datagram boot loader's model check runs also with NoCheck.
void TestFlashFlows::datagramModelCheck() {
  QFETCH(QByteArray, bootVersion);
  QFETCH(QByteArray, imageVersion);
  QFETCH(QString, failure);
  TRig rig;
  rig.module->BootVersion = bootVersion;
  TFirmwareImage im = Image(0, 400, imageVersion);
  QVERIFY(!im.DeviceAndVersion.isEmpty());
  QCOMPARE(rig.Run(im, failure, true), failure.isEmpty());
  QCOMPARE(rig.module->Log.filter(QRegularExpression("^D1 200 ")).isEmpty(), !failure.isEmpty());
}

// A page the module did not write shows in the sums, the module's first.
void TestFlashFlows::datagramChecksumMismatch() {
  TRig rig;
  rig.module->DgFailPage = 1;
  TFirmwareImage im = Image(0, 600, "1161V141");
  uint32_t moduleSum = 0;
  for (uint32_t a = 0; a < 600; ++a) moduleSum += (a >= 256 && a < 512) ? 0xFF : im.ProgData[a];
  auto hex8 = [](uint32_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); };
  const QString failure = QStringLiteral("Checksum error: ") + hex8(moduleSum) + QStringLiteral(" / ") + hex8(im.NewChecksum);
  QVERIFY(moduleSum != im.NewChecksum);
  QVERIFY(!rig.Run(im, failure));
  QVERIFY(rig.module->Log.filter(QRegularExpression("^D1 208 ")).isEmpty());
  QVERIFY(!rig.module->Started);
}

void TestFlashFlows::datagramStores_data() {
  QTest::addColumn<int>("instruction");
  QTest::addColumn<QString>("failure");
  QTest::newRow("length and checksum refused") << 208 << "Length write error!";
  QTest::newRow("start refused") << 205 << "Application start error!";
}

// Length, checksum and the start of the application must be taken (status 100): a
// refusal ends the update as a failure, not as "Successful!".
void TestFlashFlows::datagramStores() {
  QFETCH(int, instruction);
  QFETCH(QString, failure);
  TRig rig;
  rig.module->RefuseStatus[instruction] = 5;
  TFirmwareImage im = Image(0, 600, "1161V141");
  QVERIFY(!rig.Run(im, failure));
  QCOMPARE(rig.status, failure);
  QVERIFY(!rig.module->Started);
}

// Three models keep length and checksum in their information page.
void TestFlashFlows::datagramInfoPage() {
  TRig rig;
  rig.module->FirmwareVersion = "1710V100";
  rig.module->BootVersion = "1710B100";
  rig.module->PageSize = 512;
  TFirmwareImage im = Image(0, 600, "1710V120");
  QVERIFY(rig.Run(im));
  QCOMPARE(rig.module->Log.mid(rig.module->Log.size() - 4),
           QStringList({QStringLiteral("D1 201 126 0 600"), QStringLiteral("D1 201 127 0 %1").arg(im.NewChecksum),
                        QStringLiteral("D1 202 0 0 %1").arg(DatagramInfoPage), QStringLiteral("D1 205 0 0 0")}));
  QVERIFY(rig.module->Log.filter(QRegularExpression("^D1 208 ")).isEmpty());
}

// ---------------------------------------------------------------- recovery, CAN

void TestFlashFlows::secondStartRecovers_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("drop");
  QTest::addColumn<QString>("failure");
  QTest::newRow("8-bit") << int(bk8Bit) << "B C" << "Programming error (2)!";
  QTest::newRow("32-bit") << int(bk32Bit) << "B C" << "Programming error (2)!";
  QTest::newRow("datagram") << int(bkDatagram) << "D1 201" << "Programming error (1)!";
}

// An answer lost halfway ends the update with its failure and leaves the module in its
// boot loader; the next start finishes the update.
void TestFlashFlows::secondStartRecovers() {
  QFETCH(int, kind);
  QFETCH(QString, drop);
  QFETCH(QString, failure);
  TRig rig;
  TFirmwareImage im;
  if (kind == bk8Bit) {
    rig.module->Use8(Dev8("VRAX-1060"));
    im = Image(0, 2000, "1060V130");
  } else if (kind == bk32Bit) {
    rig.module->Use32(Dev32("VRAX-1510"));
    im = Image(0x4000, 2000, "1510V200", 0x8000000);
  } else {
    im = Image(0, 2000, "1161V141");
  }
  int seen = 0;
  rig.module->Drop = [&](const QString &e) { return e.startsWith(drop) && ++seen == 300; };
  TFirmwareImage first = im;
  QVERIFY(!rig.Run(first, failure));
  QVERIFY(rig.module->InBootLoader);
  QVERIFY(!rig.module->Started);
  TFirmwareImage second = im;
  QVERIFY(rig.Run(second));
  QVERIFY(rig.module->Started);
  const QByteArray flash = kind == bk8Bit    ? rig.module->Loader8->Flash().left(2000)
                           : kind == bk32Bit ? rig.module->Loader32->Flash().mid(0x4000, 2000)
                                             : rig.module->DgFlash.left(2000);
  QCOMPARE(flash, ImageBytes(im, im.ProgStart, im.ProgStart + 2000));
}

// A CAN interface that keeps its bit rate: "S" is not sent at the old rate, and when no
// boot loader answers the update ends with the interface's explanation before anything
// is erased.
void TestFlashFlows::canRateNotSwitched() {
  TGlobalSettings settings;
  settings.ConnectionType = ctKvaserCAN;
  settings.Kvaser_CANBaud = 6; // 500 kbit/s
  settings.Kvaser_CANSendID = 5;
  TScriptedDialogs dialogs;
  TFakeCanLayer layer;
  layer.FixedBitrate = 500000;
  TRequestEngine engine(settings, dialogs);
  RegisterCanTransports(engine, layer);
  engine.Timeouts().BootCommandMs = 50;
  engine.Timeouts().DatagramMs = 50;
  QVERIFY(engine.OpenInterface());
  TFirmwareImage im = Image(0, 400, "1161V141");
  dialogs.ExpectMessage(QRegularExpression("^The module's boot loader could not be reached; nothing has been erased.\r"
                                           "The bit rate of the CAN interface \"fake:7:0\" cannot be switched to "
                                           "250 kbit/s"),
                        mkError, mbOK, mrOK);
  TFlashJob job(engine, dialogs, im);
  job.Timings = {1, 1, 1, 1};
  QVERIFY(!job.Run());
  dialogs.VerifyAllAnswered();
  QStringList sent;
  for (const TCanFrame &f : layer.Last()->Sent) sent << QStringLiteral("%1:%2").arg(f.Id).arg(f.Data[0]);
  // 242 to the module, one "S" with FastCANBoot (at the configured rate and send
  // identifier), four version requests; no erase.
  QCOMPARE(sent, QStringList({"5:242", "5:83", "1:136", "1:136", "1:136", "1:136"}));
}

QTEST_GUILESS_MAIN(TestFlashFlows)
#include "test_flashflows.moc"
