// The options logic without widgets: availability and messages, port list building
// and the port-name cut, baud list, USB device lists, CAN identifier rules and OK's
// storing of the chosen kind only.

#include "comm/deviceoptions.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Probes answering present or missing per library.
class TProbes : public TLibraryProbes {
public:
  bool Zindel = false, Ftdi = false, Esd = false, Kvaser = false;
  bool ZindelAvailable() const override { return Zindel; }
  bool FtdiAvailable() const override { return Ftdi; }
  bool EsdAvailable() const override { return Esd; }
  bool KvaserAvailable() const override { return Kvaser; }
};

// A settings object whose every field differs from the defaults.
TGlobalSettings AllChanged() {
  TGlobalSettings s;
  s.ComAddress = 7;
  s.ComPort = "/dev/ttyS3";
  s.ComBaud = 19200;
  s.ZindelDevice = 2;
  s.ZindelBaud = 8;
  s.ZindelTerm = true;
  s.ZindelSendID = 11;
  s.ZindelRecvID = 12;
  s.ZindelExtID = true;
  s.Zindel_CANopen = true;
  s.ZindelNodeID = 13;
  s.USB_CANDevice = "KORVO K1";
  s.USB_CANBaud = 7;
  s.USB_CANSendID = 21;
  s.USB_CANRecvID = 22;
  s.USB_CANExtID = true;
  s.USB_CANopen = true;
  s.USB_CANNodeID = 23;
  s.USB_IICDevice = "KORVO K2";
  s.USB_IICAddress = 24;
  s.USBDevice = "VRAX-1180 U1";
  s.USB_RS485Device = "KORVO K3";
  s.USB_RS485Baud = 2;
  s.USB_RS485Address = 25;
  s.ESD_CANNet = 3;
  s.ESD_CANBaud = 6;
  s.ESD_CANSendID = 31;
  s.ESD_CANRecvID = 32;
  s.ESD_CANExtID = true;
  s.ESD_CANopen = true;
  s.ESD_CANNodeID = 33;
  s.Kvaser_CANChannel = 4;
  s.Kvaser_CANBaud = 4;
  s.Kvaser_CANSendID = 41;
  s.Kvaser_CANRecvID = 42;
  s.Kvaser_CANExtID = true;
  s.AsmIncludePath = "/inc";
  s.AsmAppendStop = false;
  s.AsmCreateSymbolFile = true;
  s.AsmCreateBinaryFile = true;
  s.HelpModuleType = 4201;
  s.DebugAnimationDelay = 500;
  return s;
}

// The sections of KAPL.INI as saved from s, each as its lines.
QMap<QString, QStringList> IniSections(const TGlobalSettings &s, const QString &path) {
  QMap<QString, QStringList> sections;
  if (!SaveGlobalSettings(s, path)) return sections;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return sections;
  QString section;
  for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1Char('['))) section = line.trimmed();
    else if (!line.trimmed().isEmpty()) sections[section] << line.trimmed();
  }
  return sections;
}

// The KAPL.INI sections that hold what the options window stores for one kind.  The
// [Device] address is derived from the active kind's own fields, so it belongs to the
// kinds whose address is ComAddress itself.
QStringList KindSections(uint8_t type) {
  switch (type) {
  case ctSerial: return {"[Interface]", "[Device]"};
  case ctZindelCAN: return {"[Zindel]"};
  case ctKorvoCAN: return {"[KORVO_CAN]"};
  case ctKorvoIIC: return {"[KORVO_IIC]"};
  case ctUSBDirect: return {"[USBDirect]"};
  case ctKorvoRS485: return {"[KORVO_RS485]"};
  case ctESDCAN: return {"[ESD_CAN]"};
  case ctKvaserCAN: return {"[Kvaser_CAN]"};
  case ctVirtualModule: return {"[Device]"};
  }
  return {};
}

} // namespace

class TestDeviceOptions : public QObject {
  Q_OBJECT
private slots:
  void entries();
  void availability_data();
  void availability();
  void portList();
  void portNameCut_data();
  void portNameCut();
  void baudList();
  void usbDeviceLists();
  void canIds();
  void canBusText();
  void storeOnlyChosenKind_data();
  void storeOnlyChosenKind();
  void storeSerialFromTexts();
  void badBaudStoresNothing();
};

void TestDeviceOptions::entries() {
  const QList<TInterfaceIndex> e = ConnectionTypeEntries();
  QStringList texts;
  QList<int> types;
  for (const TInterfaceIndex &i : e) {
    texts << i.Text;
    types << i.Index;
  }
  QCOMPARE(texts, (QStringList{"RS232 / RS485 / USB (COM port)", "CAN (Zindel card)", "CAN (KORVO device)",
                               "CAN (ESD)", "CAN (Kvaser)", "IIC (KORVO device)", "USB (VRAX-1180/VRAX-6110 device)",
                               "RS485 (KORVO device)", "Virtual module (no hardware)"}));
  QCOMPARE(types, (QList<int>{0, 1, 2, 6, 7, 3, 4, 5, 8}));
  QCOMPARE(ConnectionTypeEntry(ctKvaserCAN), 4);
  QCOMPARE(ConnectionTypeEntry(9), -1);
}

void TestDeviceOptions::availability_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("library"); // which probe must answer present
  QTest::addColumn<QString>("message");
  QTest::newRow("zindel") << 1 << "zindel" << "The Velmorin Zindel card must be installed to use CAN.";
  QTest::newRow("korvo can") << 2 << "ftdi" << "The Velmorin KORVO device must be installed to use CAN with KORVO.";
  QTest::newRow("korvo iic") << 3 << "ftdi" << "The Velmorin KORVO device must be installed to use IIC.";
  QTest::newRow("usb") << 4 << "ftdi"
                       << "The USB device driver (FT245BM) must be installed to use USB with VRAX-1180/VRAX-6110.";
  QTest::newRow("korvo rs485") << 5 << "ftdi"
                               << "The USB device driver (FT245BM) must be installed to use RS485 with KORVO.";
  QTest::newRow("esd") << 6 << "esd" << "There is no ESD CAN interface installed.";
  QTest::newRow("kvaser") << 7 << "kvaser" << "There is no Kvaser CAN interface installed.";
  QTest::newRow("serial") << 0 << "" << "";
  QTest::newRow("virtual") << 8 << "" << "";
}

void TestDeviceOptions::availability() {
  QFETCH(int, type);
  QFETCH(QString, library);
  QFETCH(QString, message);
  QCOMPARE(UnavailableMessage(uint8_t(type)), message);

  TProbes none;
  QCOMPARE(ConnectionTypeAvailable(uint8_t(type), none), library.isEmpty());

  // Only the kind's own library makes it available; every other one present changes
  // nothing.
  TProbes others;
  others.Zindel = library != "zindel";
  others.Ftdi = library != "ftdi";
  others.Esd = library != "esd";
  others.Kvaser = library != "kvaser";
  QCOMPARE(ConnectionTypeAvailable(uint8_t(type), others), library.isEmpty());

  TProbes all;
  all.Zindel = all.Ftdi = all.Esd = all.Kvaser = true;
  QVERIFY(ConnectionTypeAvailable(uint8_t(type), all));
}

void TestDeviceOptions::portList() {
  QList<TSerialPortDesc> ports{
      {"/dev/ttyUSB1", "FT232R USB UART", true, 0x0403, 0xEF11},     // the converter
      {"/dev/ttyACM0", "Velmorin VRAX-3110 Module", true, 0x2A5C, 1}, // maker's own vendor
      {"/dev/ttyS0", "", false, 0, 0},
      {"/dev/ttyACM1", "VRAX-1161", true, 0x1209, 0x7A67},            // shared vendor, our product
      {"/dev/ttyACM2", "Other gadget", true, 0x1209, 0x7A68},        // shared vendor, not ours
      {"/dev/ttyUSB0", "FT232R USB UART", true, 0x0403, 0x6001},     // plain FTDI cable
      {"/dev/ttyACM3", "", true, 0x2A5C, 2},                          // ours, no description
  };
  QCOMPARE(BuildSerialPortList(ports),
           (QStringList{"/dev/ttyACM0  [VRAX-3110]", "/dev/ttyACM1  [VRAX-1161]", "/dev/ttyACM2",
                        "/dev/ttyACM3  [USB module]", "/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1  [Tarvo-Link]"}));
  QVERIFY(BuildSerialPortList({}).isEmpty());

  const QStringList entries = BuildSerialPortList(ports);
  QCOMPARE(FindPortEntry(entries, "/dev/ttyUSB1"), 6);
  QCOMPARE(FindPortEntry(entries, "/dev/ttyACM0"), 0);
  QCOMPARE(FindPortEntry(entries, "COM1"), -1);
}

void TestDeviceOptions::portNameCut_data() {
  QTest::addColumn<QString>("entry");
  QTest::addColumn<QString>("port");
  QTest::newRow("annotated") << "/dev/ttyUSB1  [Tarvo-Link]" << "/dev/ttyUSB1";
  QTest::newRow("plain") << "/dev/ttyS0" << "/dev/ttyS0";
  QTest::newRow("typed with blanks around") << "  /dev/pts/4 " << "/dev/pts/4";
  QTest::newRow("single blank kept") << "/dev/serial/by-id/my port  [VRAX-1161]" << "/dev/serial/by-id/my port";
  QTest::newRow("windows style") << "COM3  [VRAX-1180]" << "COM3";
  QTest::newRow("empty") << "" << "";
}

void TestDeviceOptions::portNameCut() {
  QFETCH(QString, entry);
  QFETCH(QString, port);
  QCOMPARE(PortNameOfEntry(entry), port);
}

void TestDeviceOptions::baudList() {
  const QStringList standard{"4800", "9600", "14400", "19200", "38400", "57600", "115200"};
  QCOMPARE(BaudList(0), standard);
  QCOMPARE(BaudList(-5), standard);
  QCOMPARE(BaudList(250000), standard + QStringList{"250000"});
  QCOMPARE(FindBaudEntry(BaudList(250000), 250000), 7);
  QCOMPARE(FindBaudEntry(BaudList(0), 250000), -1);
  QCOMPARE(FindBaudEntry(BaudList(0), 9600), 1);
  QCOMPARE(ParseBaud(" 57600 "), std::optional<int32_t>(57600));
  QCOMPARE(ParseBaud("fast"), std::nullopt);
  QCOMPARE(ParseBaud(""), std::nullopt);
  QCOMPARE(CanBitrateList().size(), 9);
  QCOMPARE(CanBitrateList().at(5), QString("250"));
  QCOMPARE(KorvoRS485BaudList(), (QStringList{"2400", "9600", "19200"}));
}

void TestDeviceOptions::usbDeviceLists() {
  const TUsbDeviceLists l = BuildUsbDeviceLists({
      {"MOLdapter_KORVO", "KV0001"},
      {"VRAX-6110 module", "M6"},
      {"FT232R USB UART", "A100"},
      {"Velmorin MOLdapter_KORVO rev2", ""}, // empty serial: empty second word
      {"VRAX-1180", "M1"},
  });
  QCOMPARE(l.Korvo, (QStringList{"KORVO KV0001", "KORVO "}));
  QCOMPARE(l.DirectUsb, (QStringList{"VRAX-6110 M6", "VRAX-1180 M1"}));
  QVERIFY(BuildUsbDeviceLists({}).Korvo.isEmpty());
}

void TestDeviceOptions::canIds() {
  QCOMPARE(MaxCanId(true), 536870911u);
  QCOMPARE(MaxCanId(false), 2047u);
  QCOMPARE(CutCanIdTo11Bits(2049), 1u);
  QCOMPARE(CutCanIdTo11Bits(0x1FFFFFFF), 2047u);
  QCOMPARE(CutCanIdTo11Bits(2047), 2047u);
  // The receive identifier never drops below its minimum of 1.
  QCOMPARE(CutCanIdTo11Bits(2048, 1), 1u);
  QCOMPARE(CutCanIdTo11Bits(2048), 0u);

  const TCanOpenEnables on = CanOpenEnables(true), off = CanOpenEnables(false);
  QVERIFY(!on.SendId && !on.RecvId && on.NodeId);
  QVERIFY(off.SendId && off.RecvId && !off.NodeId);
}

void TestDeviceOptions::canBusText() {
  TCanMapping m; // defaults: every kind on socketcan:can{index}
  m.Esd = "virtualcan:can{number}";
  m.Kvaser = "no plug-in part";
  QCOMPARE(CanBusText(m, ckZindel, 1), QString("Bus: socketcan:can0"));
  QCOMPARE(CanBusText(m, ckZindel, 2), QString("Bus: socketcan:can1"));
  QCOMPARE(CanBusText(m, ckEsd, 1), QString("Bus: virtualcan:can1"));
  QCOMPARE(CanBusText(m, ckKvaser, 0), QString());
  QStringList asked;
  const auto found = [&](const QString &plugin) {
    asked << plugin;
    return plugin == "socketcan" ? QStringList{"can0", "vcan0"} : QStringList{};
  };
  QCOMPARE(CanBusText(m, ckZindel, 1, found), QString("Bus: socketcan:can0"));
  QCOMPARE(CanBusText(m, ckZindel, 3, found), QString("Bus: socketcan:can2 (not found)"));
  QCOMPARE(CanBusText(m, ckEsd, 0, found), QString("Bus: virtualcan:can0 (not found)"));
  QCOMPARE(asked, (QStringList{"socketcan", "socketcan", "virtualcan"}));
}

void TestDeviceOptions::storeOnlyChosenKind_data() {
  QTest::addColumn<int>("type");
  for (const TInterfaceIndex &e : ConnectionTypeEntries())
    QTest::newRow(qPrintable(e.Text)) << int(e.Index);
}

void TestDeviceOptions::storeOnlyChosenKind() {
  QFETCH(int, type);
  const TGlobalSettings edited = AllChanged();
  TGlobalSettings target; // defaults
  const TDeviceOptionsInput input{uint8_t(type), "/dev/ttyS3", "19200"};
  QCOMPARE(StoreDeviceOptions(input, edited, target), TStoreResult::Stored);

  // Checked through the file the settings are kept in: the chosen kind's sections and
  // the assembler and debugger options hold the edited values, every other section the
  // untouched ones.  [Device] holds an address derived from the active kind's fields,
  // so for the other kinds it is checked through ComAddress instead.
  TGlobalSettings edit = edited;
  edit.ConnectionType = uint8_t(type);
  TGlobalSettings untouched;
  untouched.ConnectionType = uint8_t(type);
  QTemporaryDir dir;
  const auto stored = IniSections(target, dir.filePath("stored.ini"));
  const auto want = IniSections(edit, dir.filePath("edited.ini"));
  const auto keep = IniSections(untouched, dir.filePath("untouched.ini"));
  QVERIFY(!stored.isEmpty());
  const QStringList kind = KindSections(uint8_t(type)) + QStringList{"[Assembler]", "[Debugger]"};
  for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
    if (kind.contains(it.key())) QVERIFY2(it.value() == want.value(it.key()), qPrintable(it.key()));
    else if (it.key() != "[Device]") QVERIFY2(it.value() == keep.value(it.key()), qPrintable(it.key()));
  }
  if (!kind.contains("[Device]")) QCOMPARE(target.ComAddress, untouched.ComAddress);
  // The Special keys are never written, so the file cannot show them: field by field.
  QCOMPARE(target.Edit64Step, untouched.Edit64Step);
  QCOMPARE(target.ComSpecialBaudrate, untouched.ComSpecialBaudrate);
  QCOMPARE(target.BootloaderPauseTime, untouched.BootloaderPauseTime);
  // Nothing outside the file's keys changed either (special options, batch flags):
  // reading the untouched file over the result must give what reading it over the
  // untouched settings gives.
  TProbes all;
  all.Zindel = all.Ftdi = all.Esd = all.Kvaser = true;
  TGlobalSettings rest = target, reread = untouched;
  LoadGlobalSettings(rest, dir.filePath("untouched.ini"), all);
  LoadGlobalSettings(reread, dir.filePath("untouched.ini"), all);
  QVERIFY(rest == reread);
  // Beyond the assembler and debugger options something of the kind itself changed.
  TGlobalSettings asmOnly;
  asmOnly.ConnectionType = uint8_t(type);
  asmOnly.AsmIncludePath = edited.AsmIncludePath;
  asmOnly.AsmAppendStop = edited.AsmAppendStop;
  asmOnly.AsmCreateSymbolFile = edited.AsmCreateSymbolFile;
  asmOnly.AsmCreateBinaryFile = edited.AsmCreateBinaryFile;
  asmOnly.HelpModuleType = edited.HelpModuleType;
  asmOnly.DebugAnimationDelay = edited.DebugAnimationDelay;
  QVERIFY(!(target == asmOnly));
}

void TestDeviceOptions::storeSerialFromTexts() {
  TGlobalSettings edited;
  edited.ComAddress = 9;
  edited.ComPort = "ignored: the port comes from the field";
  TGlobalSettings target;
  target.ComSpecialBaudrate = 250000;
  QCOMPARE(StoreDeviceOptions({ctSerial, "/dev/ttyUSB1  [Tarvo-Link]", "250000"}, edited, target),
           TStoreResult::Stored);
  QCOMPARE(target.ComPort, QString("/dev/ttyUSB1"));
  QCOMPARE(target.ComBaud, 250000);
  QCOMPARE(target.ComAddress, uint8_t(9));
}

void TestDeviceOptions::badBaudStoresNothing() {
  TGlobalSettings edited = AllChanged();
  TGlobalSettings target;
  target.ConnectionType = ctKvaserCAN;
  const TGlobalSettings before = target;
  QCOMPARE(StoreDeviceOptions({ctSerial, "/dev/ttyS1", ""}, edited, target), TStoreResult::BadBaud);
  QVERIFY(target == before);
  QCOMPARE(BadBaudMessage("x"), QString("'x' is not a valid baud rate."));
  QCOMPARE(BadBaudMessage(""), QString("Please choose a baud rate."));
  // Another kind never looks at the baud text.
  QCOMPARE(StoreDeviceOptions({ctESDCAN, "", "nonsense"}, edited, target), TStoreResult::Stored);
  QCOMPARE(target.ComPort, before.ComPort);
  QCOMPARE(target.ESD_CANSendID, 31u);
}

QTEST_GUILESS_MAIN(TestDeviceOptions)
#include "test_deviceoptions.moc"
