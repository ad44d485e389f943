// KAPL.INI: reading every kind of value, validation of the connection type, saving
// in place without losing what the user wrote by hand, and failing safely.

#include "core/globalsettings.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stands in for the library probes, so each test decides which connection libraries count as
// present. All four answers default to false, and rows in connectionType_data show what that does:
// a stored Type that needs a missing library is read back as 0.
class TFakeProbes : public TLibraryProbes {
public:
  // The flags are public so a test can set just the probes that its rows depend on. No row here
  // sets kvaser, and type 7 still reads back as 7 with it false.
  bool zindel = false, ftdi = false, esd = false, kvaser = false;
  bool ZindelAvailable() const override { return zindel; }
  bool FtdiAvailable() const override { return ftdi; }
  bool EsdAvailable() const override { return esd; }
  bool KvaserAvailable() const override { return kvaser; }
};

// Reports every library as present, so loading never resets the connection type. The tests rely on
// this to compare a saved object with what reads back, whatever its type. With the default probes,
// types 1, 2, 3 and 6 would come back as 0.
TFakeProbes AllLibraries() {
  TFakeProbes p;
  p.zindel = p.ftdi = p.esd = p.kvaser = true;
  return p;
}

// Returns a bool instead of using QVERIFY itself, because QVERIFY can only leave the function it
// appears in. Callers wrap the call in QVERIFY so that a failed open or a short write fails the
// test function.
bool WriteBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty. unwritablePath relies on this: a file that was
// never created compares equal to an empty QByteArray.
QByteArray ReadBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fields the read table looks at, by name, as a QVariant of their C++ type.
QVariant Field(const TGlobalSettings &s, const QString &name) {
  // Each field is returned as the type its rows in readValues_data give for the expected QVariant.
  // Byte-sized fields are widened to uint, so a row can expect 35u rather than a uint8_t.
  if (name == "ConnectionType") return uint(s.ConnectionType);
  if (name == "ComAddress") return uint(s.ComAddress);
  if (name == "ComPort") return s.ComPort;
  if (name == "ComBaud") return int(s.ComBaud);
  if (name == "ComSpecialBaudrate") return int(s.ComSpecialBaudrate);
  if (name == "ZindelBaud") return uint(s.ZindelBaud);
  if (name == "ZindelTerm") return s.ZindelTerm;
  if (name == "ZindelSendID") return uint(s.ZindelSendID);
  if (name == "USB_CANExtID") return s.USB_CANExtID;
  if (name == "USB_IICAddress") return uint(s.USB_IICAddress);
  if (name == "ESD_CANRecvID") return uint(s.ESD_CANRecvID);
  if (name == "AsmIncludePath") return s.AsmIncludePath;
  if (name == "AsmAppendStop") return s.AsmAppendStop;
  if (name == "DebugAnimationDelay") return uint(s.DebugAnimationDelay);
  if (name == "Edit64Step") return s.Edit64Step;
  if (name == "BootloaderPauseTime") return uint(s.BootloaderPauseTime);
  // An unknown name ends the run, so a mistyped field in a data row cannot quietly compare against
  // an empty QVariant. qFatal does not return, which is why no return statement follows.
  qFatal("unknown field %s", qPrintable(name));
}

// A settings object in which every stored field differs from its default.
TGlobalSettings NonDefaultSettings() {
  // Every value is picked to take a distinct path through saving and loading. ComPort holds '=',
  // ';', '#' and a blank, the Latin texts hold non-ASCII letters, ZindelSendID fills all 29 bits,
  // and ZindelCards is 1 because loading with the Zindel probe true gives 1. The Special fields
  // keep their defaults because saving never writes them, so roundTrip could not get them back.
  TGlobalSettings s;
  s.ConnectionType = ctSerial;
  s.ComAddress = 7;
  s.ComPort = QStringLiteral("/dev/ttyUSB0=a;b #c");
  s.ComBaud = 115200;
  s.ZindelDevice = 2;
  s.ZindelBaud = 8;
  s.ZindelTerm = true;
  s.ZindelSendID = 0x1FFFFFFF;
  s.ZindelRecvID = 0x1ABCDEF0;
  s.ZindelExtID = true;
  s.Zindel_CANopen = true;
  s.ZindelNodeID = 127;
  s.USB_CANDevice = QStringLiteral("KORVO Adapter A");
  s.USB_CANBaud = 0;
  s.USB_CANSendID = 3;
  s.USB_CANRecvID = 4;
  s.USB_CANExtID = true;
  s.USB_CANopen = true;
  s.USB_CANNodeID = 5;
  s.USB_IICDevice = QStringLiteral("KORVO Adapter B");
  s.USB_IICAddress = 0xFE;
  s.USBDevice = QStringLiteral("Modul ä ö ü");
  s.USB_RS485Device = QStringLiteral("KORVO Adapter C");
  s.USB_RS485Baud = 2;
  s.USB_RS485Address = 9;
  s.ZindelCards = 1;
  s.ESD_CANNet = 3;
  s.ESD_CANBaud = 7;
  s.ESD_CANSendID = 10;
  s.ESD_CANRecvID = 11;
  s.ESD_CANExtID = true;
  s.ESD_CANopen = true;
  s.ESD_CANNodeID = 12;
  s.Kvaser_CANChannel = 4;
  s.Kvaser_CANBaud = 6;
  s.Kvaser_CANSendID = 13;
  s.Kvaser_CANRecvID = 14;
  s.Kvaser_CANExtID = true;
  s.AsmIncludePath = QStringLiteral("/home/jürgen/kapl include");
  s.AsmAppendStop = false;
  s.AsmCreateSymbolFile = true;
  s.AsmCreateBinaryFile = true;
  s.HelpModuleType = 1110;
  s.DebugAnimationDelay = 4000000000u; // above the signed range
  s.BLDCValueLeft1 = 1;
  s.BLDCValueRight1 = 2;
  s.BLDCValueLeft2 = 3;
  s.BLDCValueRight2 = 4;
  s.BLDCEqualScale1 = true;
  s.BLDCEqualScale2 = true;
  return s;
}

} // namespace

// Covers integer parsing, reading every kind of field, connection-type checks against the library
// probes, in-place saving, and refusing to save or read paths that are not ordinary settings
// files.
class TestGlobalSettings : public QObject {
  Q_OBJECT

private slots:
  // QtTest calls init before each test function, and before each row of a data-driven one. Every
  // row therefore starts in an empty folder with no KAPL.INI.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
  }

  void parseIniInteger_data();
  void parseIniInteger();
  void readValues_data();
  void readValues();
  void connectionType_data();
  void connectionType();
  void zindelDevice_data();
  void zindelDevice();
  void deviceAddress_data();
  void deviceAddress();

  void noFileGivesDefaultsAndCompleteFile();
  void canSendIdSavedAsAddress();
  void specialKeysReadButLeftAlone();
  void roundTrip();
  void saveEditsInPlace_data();
  void saveEditsInPlace();
  void saveThroughSymlink();
  void unwritablePath_data();
  void unwritablePath();
  void readOnlyFolderKeepsOldFile();
  void unreadableFileNotOverwritten();
  void notASettingsFile_data();
  void notASettingsFile();
  void hardLinkedFileKeepsItsLinks();
  void valueReadsBackAsWritten_data();
  void valueReadsBackAsWritten();
  void filePath();

private:
  QString IniPath() const { return dir_->filePath(QStringLiteral("KAPL.INI")); }
  // Writes the given text as KAPL.INI and loads it into a default object. The default probes
  // report no libraries. The lambda exists because QVERIFY returns from its enclosing function,
  // which cannot be one returning TGlobalSettings. A failed write is still recorded as a test
  // failure, and the load then runs on whatever the file holds.
  TGlobalSettings LoadText(const QByteArray &text, const TLibraryProbes &probes = TFakeProbes()) {
    TGlobalSettings s;
    [&] { QVERIFY(WriteBytes(IniPath(), text)); }();
    LoadGlobalSettings(s, IniPath(), probes);
    return s;
  }

  std::unique_ptr<QTemporaryDir> dir_; // a fresh folder for each test function
};

// These rows fix the accepted range at -2147483648 to 4294967295, Integer or Cardinal. Negative
// numbers wrap as 32-bit two's complement: -1 gives 0xFFFFFFFF and -$10 gives 0xFFFFFFF0. Hex
// takes a '$', '0x' or '0X' prefix and at most eight digits. Outer blanks and a plus sign are
// allowed, but anything else that is not an ASCII digit is refused.
void TestGlobalSettings::parseIniInteger_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<uint>("value");
  QTest::newRow("decimal") << "9600" << true << 9600u;
  QTest::newRow("plus sign, blanks") << "  +7 " << true << 7u;
  QTest::newRow("negative") << "-1" << true << 0xFFFFFFFFu;
  QTest::newRow("lowest Integer") << "-2147483648" << true << 0x80000000u;
  QTest::newRow("below Integer") << "-2147483649" << false << 0u;
  QTest::newRow("highest Cardinal") << "4294967295" << true << 0xFFFFFFFFu;
  QTest::newRow("above Cardinal") << "4294967296" << false << 0u;
  QTest::newRow("dollar hex") << "$1fF" << true << 0x1FFu;
  QTest::newRow("0x hex") << "0x123" << true << 0x123u;
  QTest::newRow("0X hex") << "0XABCDEF01" << true << 0xABCDEF01u;
  QTest::newRow("negative hex") << "-$10" << true << uint(-16);
  QTest::newRow("hex too long") << "$100000000" << false << 0u;
  QTest::newRow("prefix only") << "0x" << false << 0u;
  QTest::newRow("dollar only") << "$" << false << 0u;
  QTest::newRow("hex digit in decimal") << "12a" << false << 0u;
  QTest::newRow("inner blank") << "1 2" << false << 0u;
  QTest::newRow("decimal point") << "1.5" << false << 0u;
  QTest::newRow("empty") << "" << false << 0u;
  QTest::newRow("sign only") << "-" << false << 0u;
  QTest::newRow("word") << "true" << false << 0u;
  QTest::newRow("fullwidth digits") << QString::fromUtf8("１２") << false << 0u;
}

// ParseIniInteger gives an empty optional for text it refuses. The value is compared only in rows
// that expect success.
void TestGlobalSettings::parseIniInteger() {
  QFETCH(QString, text);
  QFETCH(bool, ok);
  QFETCH(uint, value);
  const auto v = ParseIniInteger(text);
  QCOMPARE(v.has_value(), ok);
  if (ok) QCOMPARE(*v, value);
}

void TestGlobalSettings::readValues_data() {
  QTest::addColumn<QByteArray>("ini");
  QTest::addColumn<QString>("field");
  QTest::addColumn<QVariant>("expected");
  // Integers and their defaults
  QTest::newRow("decimal") << QByteArray("[Interface]\nBaud=19200\n") << "ComBaud" << QVariant(19200);
  // $4B00 is 4*4096 + 11*256 = 19200, the same value as the decimal row above it.
  QTest::newRow("dollar hex") << QByteArray("[Interface]\nBaud=$4B00\n") << "ComBaud" << QVariant(19200);
  QTest::newRow("0x hex") << QByteArray("[Zindel]\nSendID=0x123\n") << "ZindelSendID" << QVariant(291u);
  QTest::newRow("29-bit id") << QByteArray("[ESD_CAN]\nRecvID=0X1fFfFfFf\n") << "ESD_CANRecvID" << QVariant(0x1FFFFFFFu);
  QTest::newRow("Cardinal above 2^31") << QByteArray("[Debugger]\nAnimationDelay=4000000000\n") << "DebugAnimationDelay" << QVariant(4000000000u);
  QTest::newRow("Cardinal written negative") << QByteArray("[Debugger]\nAnimationDelay=-1\n") << "DebugAnimationDelay" << QVariant(0xFFFFFFFFu);
  QTest::newRow("negative Integer") << QByteArray("[Interface]\nBaud=-5\n") << "ComBaud" << QVariant(-5);
  QTest::newRow("blanks around") << QByteArray("[Interface]\n  Baud =  38400  \n") << "ComBaud" << QVariant(38400);
  QTest::newRow("malformed") << QByteArray("[Interface]\nBaud=12abc\n") << "ComBaud" << QVariant(9600);
  QTest::newRow("empty number") << QByteArray("[Interface]\nBaud=\n") << "ComBaud" << QVariant(9600);
  QTest::newRow("decimal comma") << QByteArray("[Debugger]\nAnimationDelay=1,5\n") << "DebugAnimationDelay" << QVariant(0u);
  // Text the parser refuses leaves the field as it was before the key was read. So 4294967296, one
  // above the Cardinal range, leaves ZindelSendID at 1, and the malformed rows show the other
  // fields' start values: 9600, 0 and 2.
  QTest::newRow("overflow") << QByteArray("[Zindel]\nSendID=4294967296\n") << "ZindelSendID" << QVariant(1u);
  QTest::newRow("malformed Byte keeps default") << QByteArray("[KORVO_IIC]\nAddress=x\n") << "USB_IICAddress" << QVariant(2u);
  // Byte fields take the low 8 bits
  QTest::newRow("Byte 291") << QByteArray("[Device]\nAddress=291\n") << "ComAddress" << QVariant(35u);
  // Byte fields keep only the low 8 bits of the parsed number. 291 is 0x123 and gives 0x23 = 35,
  // 256 gives 0, -1 (0xFFFFFFFF) gives 255, and $105 gives 5.
  QTest::newRow("Byte 256") << QByteArray("[Device]\nAddress=256\n") << "ComAddress" << QVariant(0u);
  QTest::newRow("Byte -1") << QByteArray("[Device]\nAddress=-1\n") << "ComAddress" << QVariant(255u);
  QTest::newRow("Byte hex") << QByteArray("[Zindel]\nBitrate=$105\n") << "ZindelBaud" << QVariant(5u);
  // Booleans
  QTest::newRow("bool 1") << QByteArray("[Zindel]\nTermination=1\n") << "ZindelTerm" << QVariant(true);
  // Any non-zero number is true, including 2, -1 and 256. This holds even though 256 would become
  // 0 if cut to a byte like the Byte fields above.
  QTest::newRow("bool 2") << QByteArray("[KORVO_CAN]\nExtID=2\n") << "USB_CANExtID" << QVariant(true);
  QTest::newRow("bool -1") << QByteArray("[KORVO_CAN]\nExtID=-1\n") << "USB_CANExtID" << QVariant(true);
  QTest::newRow("bool 256") << QByteArray("[KORVO_CAN]\nExtID=256\n") << "USB_CANExtID" << QVariant(true);
  QTest::newRow("bool hex 0") << QByteArray("[Assembler]\nAppendStopCmd=$0\n") << "AsmAppendStop" << QVariant(false);
  // Only numbers are read for booleans. The words true, false and yes leave the field at its
  // previous value, whichever that is.
  QTest::newRow("bool word keeps default true") << QByteArray("[Assembler]\nAppendStopCmd=false\n") << "AsmAppendStop" << QVariant(true);
  QTest::newRow("bool word keeps default false") << QByteArray("[KORVO_CAN]\nExtID=yes\n") << "USB_CANExtID" << QVariant(false);
  // Strings
  QTest::newRow("string") << QByteArray("[Interface]\nPort=/dev/ttyS1\n") << "ComPort" << QVariant("/dev/ttyS1");
  // An empty value is a value: the key being present replaces the default "COM1" with an empty
  // string.
  QTest::newRow("empty string is no default") << QByteArray("[Interface]\nPort=\n") << "ComPort" << QVariant("");
  QTest::newRow("string with =") << QByteArray("[Interface]\nPort=a=b\n") << "ComPort" << QVariant("a=b");
  QTest::newRow("UTF-8 string") << QByteArray("[Assembler]\nIncludePath=/home/j\xc3\xbcrgen\n") << "AsmIncludePath" << QVariant(QString::fromUtf8("/home/jürgen"));
  // The byte 0xFC is not valid UTF-8. The expected value shows it read as the Latin-1 letter ü,
  // the same text the UTF-8 row above gives.
  QTest::newRow("Latin-1 string") << QByteArray("[Assembler]\nIncludePath=/home/j\xfcrgen\n") << "AsmIncludePath" << QVariant(QString::fromUtf8("/home/jürgen"));
  QTest::newRow("quoted string") << QByteArray("[Assembler]\nIncludePath=\"/tmp/My Path\"\n") << "AsmIncludePath" << QVariant(QString("/tmp/My Path"));
  // Quotes are removed only as a pair around the whole value. A lone opening quote stays part of
  // the text.
  QTest::newRow("one quote kept") << QByteArray("[Assembler]\nIncludePath=\"/tmp/x\n") << "AsmIncludePath" << QVariant(QString("\"/tmp/x"));
  // The surrounding quotes are removed before the number is parsed.
  QTest::newRow("quoted number") << QByteArray("[Interface]\nBaud=\"57600\"\n") << "ComBaud" << QVariant(57600);
  // A carriage return inside a value is no part of it: saving could not write it back.
  QTest::newRow("carriage return inside") << QByteArray("[Interface]\nPort=/dev/tty\rS1\r\n") << "ComPort" << QVariant("/dev/ttyS1");
  // Missing file parts, names, layout
  QTest::newRow("missing section") << QByteArray("[Zindel]\nBitrate=3\n") << "ComBaud" << QVariant(9600);
  // A missing section, a missing key, or a key under the wrong section all leave the field at its
  // default.
  QTest::newRow("missing key") << QByteArray("[Interface]\nPort=COM3\n") << "ComBaud" << QVariant(9600);
  QTest::newRow("key of another section") << QByteArray("[Zindel]\nBaud=19200\n") << "ComBaud" << QVariant(9600);
  // A key before the first section header belongs to no section, so it does not count as
  // Interface/Baud.
  QTest::newRow("key before any section") << QByteArray("Baud=19200\n[Interface]\n") << "ComBaud" << QVariant(9600);
  QTest::newRow("names ignore case") << QByteArray("[interface]\nBAUD=57600\n") << "ComBaud" << QVariant(57600);
  // Of repeated keys, and of repeated sections, only the first is read.
  QTest::newRow("first duplicate key") << QByteArray("[Interface]\nBaud=4800\nBaud=57600\n") << "ComBaud" << QVariant(4800);
  QTest::newRow("first duplicate section") << QByteArray("[Interface]\nPort=A\n[Interface]\nPort=B\nBaud=4800\n") << "ComPort" << QVariant("A");
  QTest::newRow("commented key") << QByteArray("[Interface]\n;Baud=19200\n#Baud=4800\n") << "ComBaud" << QVariant(9600);
  QTest::newRow("CRLF") << QByteArray("[Interface]\r\nBaud=19200\r\nPort=COM2\r\n") << "ComPort" << QVariant("COM2");
  // A UTF-8 byte order mark before the first header is skipped. A last line without a line break
  // is still read.
  QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[Interface]\nBaud=19200") << "ComBaud" << QVariant(19200);
  QTest::newRow("blank section header") << QByteArray(" [ Interface ] \nBaud=4800\n") << "ComBaud" << QVariant(4800);
  // The Special keys are read
  QTest::newRow("Special Change64Steps") << QByteArray("[Special]\nChange64Steps=1\n") << "Edit64Step" << QVariant(true);
  QTest::newRow("Special baud rate") << QByteArray("[Special]\nComSpecialBaudrate=250000\n") << "ComSpecialBaudrate" << QVariant(250000);
  QTest::newRow("Special pause") << QByteArray("[Special]\nBootloaderPauseTime=25\n") << "BootloaderPauseTime" << QVariant(25u);
  // An empty file gives each Special field its default. For BootloaderPauseTime that default is 1.
  QTest::newRow("Special pause default") << QByteArray("") << "BootloaderPauseTime" << QVariant(1u);
}

// Each row loads one text with no libraries present and checks a single field through Field.
void TestGlobalSettings::readValues() {
  QFETCH(QByteArray, ini);
  QFETCH(QString, field);
  QFETCH(QVariant, expected);
  const TGlobalSettings s = LoadText(ini);
  QCOMPARE(Field(s, field), expected);
}

// Types 1, 2, 3 and 6 are kept only if their library probe (Zindel, FTDI, FTDI, ESD) answers true;
// otherwise the type becomes 0. Types 4, 5, 7 and 8 are not checked. Types 9 and above become 0.
// The number is cut to a byte first, so -1 is 255 (unknown, so 0) and 264 is 256 + 8, which gives
// 8.
void TestGlobalSettings::connectionType_data() {
  QTest::addColumn<QByteArray>("type");
  QTest::addColumn<bool>("zindel");
  QTest::addColumn<bool>("ftdi");
  QTest::addColumn<bool>("esd");
  QTest::addColumn<uint>("expected");
  QTest::newRow("0 serial") << QByteArray("0") << false << false << false << 0u;
  QTest::newRow("1 without Zindel") << QByteArray("1") << false << true << true << 0u;
  QTest::newRow("1 with Zindel") << QByteArray("1") << true << false << false << 1u;
  QTest::newRow("2 without FTDI") << QByteArray("2") << true << false << true << 0u;
  QTest::newRow("3 without FTDI") << QByteArray("3") << true << false << true << 0u;
  QTest::newRow("2 with FTDI") << QByteArray("2") << false << true << false << 2u;
  QTest::newRow("3 with FTDI") << QByteArray("3") << false << true << false << 3u;
  QTest::newRow("4 not checked") << QByteArray("4") << false << false << false << 4u;
  QTest::newRow("5 not checked") << QByteArray("5") << false << false << false << 5u;
  QTest::newRow("6 without ESD") << QByteArray("6") << true << true << false << 0u;
  QTest::newRow("6 with ESD") << QByteArray("6") << false << false << true << 6u;
  QTest::newRow("7 not checked") << QByteArray("7") << false << false << false << 7u;
  QTest::newRow("8 virtual module") << QByteArray("8") << false << false << false << 8u;
  QTest::newRow("9 unknown") << QByteArray("9") << true << true << true << 0u;
  QTest::newRow("255 unknown") << QByteArray("255") << true << true << true << 0u;
  QTest::newRow("-1 is 255") << QByteArray("-1") << true << true << true << 0u;
  QTest::newRow("264 is 8") << QByteArray("264") << false << false << false << 8u;
  QTest::newRow("malformed") << QByteArray("two") << true << true << true << 0u;
}

// Besides the type, the check confirms that ZindelCards follows the Zindel probe alone: 1 when the
// probe is present, 0 when it is not, whatever Type says.
void TestGlobalSettings::connectionType() {
  QFETCH(QByteArray, type);
  TFakeProbes probes;
  QFETCH(bool, zindel);
  QFETCH(bool, ftdi);
  QFETCH(bool, esd);
  probes.zindel = zindel;
  probes.ftdi = ftdi;
  probes.esd = esd;
  QFETCH(uint, expected);
  const TGlobalSettings s = LoadText("[Interface]\nType=" + type + "\n", probes);
  QCOMPARE(uint(s.ConnectionType), expected);
  QCOMPARE(uint(s.ZindelCards), zindel ? 1u : 0u);
}

// The Zindel device number changes only while the type stays 1. There, 3 reads back as 1 while 1
// and 0 are kept. With type 0, or with type 1 lost for want of the library, device 3 is kept as
// written.
void TestGlobalSettings::zindelDevice_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<bool>("zindel");
  QTest::addColumn<int>("device");
  QTest::addColumn<uint>("expectedType");
  QTest::addColumn<uint>("expectedDevice");
  QTest::newRow("type 1, device 3") << 1 << true << 3 << 1u << 1u;
  QTest::newRow("type 1, device 1") << 1 << true << 1 << 1u << 1u;
  QTest::newRow("type 1, device 0") << 1 << true << 0 << 1u << 0u;
  QTest::newRow("type 0, device 3") << 0 << true << 3 << 0u << 3u;
  QTest::newRow("type 1 lost, device 3 kept") << 1 << false << 3 << 0u << 3u;
}

void TestGlobalSettings::zindelDevice() {
  QFETCH(int, type);
  QFETCH(bool, zindel);
  QFETCH(int, device);
  QFETCH(uint, expectedType);
  QFETCH(uint, expectedDevice);
  TFakeProbes probes;
  probes.zindel = zindel;
  const TGlobalSettings s =
      LoadText(QStringLiteral("[Interface]\nType=%1\n[Zindel]\nDevice=%2\n").arg(type).arg(device).toUtf8(), probes);
  QCOMPARE(uint(s.ConnectionType), expectedType);
  QCOMPARE(uint(s.ZindelDevice), expectedDevice);
}

// Each connection type with its own address field takes the address from that field. Serial,
// direct USB, the virtual module and unknown types fall back to ComAddress.
void TestGlobalSettings::deviceAddress_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<uint>("expected");
  QTest::newRow("serial") << 0 << 11u;
  QTest::newRow("Zindel") << 1 << 21u;
  QTest::newRow("KORVO CAN") << 2 << 22u;
  QTest::newRow("KORVO I2C") << 3 << 23u;
  QTest::newRow("direct USB") << 4 << 11u;
  QTest::newRow("KORVO RS-485") << 5 << 25u;
  QTest::newRow("ESD") << 6 << 26u;
  QTest::newRow("Kvaser") << 7 << 27u;
  QTest::newRow("virtual module") << 8 << 11u;
  QTest::newRow("unknown") << 200 << 11u;
}

// Every address field gets a different number, so the expected value shows which field
// DeviceAddress chose. 200 still fits the uint8_t ConnectionType.
void TestGlobalSettings::deviceAddress() {
  QFETCH(int, type);
  QFETCH(uint, expected);
  TGlobalSettings s;
  s.ComAddress = 11;
  s.ZindelSendID = 21;
  s.USB_CANSendID = 22;
  s.USB_IICAddress = 23;
  s.USB_RS485Address = 25;
  s.ESD_CANSendID = 26;
  s.Kvaser_CANSendID = 27;
  s.ConnectionType = uint8_t(type);
  QCOMPARE(s.DeviceAddress(), expected);
}

// A path whose folder does not exist counts as no file. Loading then resets every field, including
// ComBaud set just above, to the value of a freshly built object.
void TestGlobalSettings::noFileGivesDefaultsAndCompleteFile() {
  TGlobalSettings s;
  s.ComBaud = 4800; // must be overwritten by the default
  LoadGlobalSettings(s, dir_->filePath(QStringLiteral("none/KAPL.INI")), TFakeProbes());
  QCOMPARE(s, TGlobalSettings());
  QCOMPARE(s.ComPort, QStringLiteral("COM1"));
  QCOMPARE(s.ComBaud, 9600);
  QCOMPARE(s.ComAddress, uint8_t(1));
  QCOMPARE(s.ZindelBaud, uint8_t(5));

  // The folder is created; the file holds every stored key, and no Special key.
  const QString path = dir_->filePath(QStringLiteral("new/folder/KAPL.INI"));
  // Saving creates the missing folders. The result must equal the reference file byte for byte,
  // with LF line endings only.
  QVERIFY(SaveGlobalSettings(s, path));
  const QByteArray written = ReadBytes(path);
  const QByteArray golden = ReadBytes(QStringLiteral(KAPL_TEST_DATA "/default_KAPL.INI"));
  QVERIFY(!golden.isEmpty());
  QCOMPARE(written, golden);
  QVERIFY(!written.contains("Special"));
  QVERIFY(!written.contains('\r'));
  // Nothing but the file is left in the folder.
  QCOMPARE(QDir(dir_->filePath(QStringLiteral("new/folder"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
           QStringList{QStringLiteral("KAPL.INI")});

  // ComBaud is set to 1 first, so the comparison proves the load replaced it.
  TGlobalSettings back;
  back.ComBaud = 1;
  LoadGlobalSettings(back, path, TFakeProbes());
  QCOMPARE(back, TGlobalSettings());
}

// For a KORVO CAN connection, Device/Address is written from DeviceAddress, which is USB_CANSendID
// = 0x123 = 291, not ComAddress 4. That key is also the first in the file.
void TestGlobalSettings::canSendIdSavedAsAddress() {
  TGlobalSettings s;
  s.ConnectionType = ctKorvoCAN;
  s.ComAddress = 4;
  s.USB_CANSendID = 0x123;
  QVERIFY(SaveGlobalSettings(s, IniPath()));
  const QByteArray text = ReadBytes(IniPath());
  QVERIFY2(text.startsWith("[Device]\nAddress=291\n"), text.constData());

  // The FTDI probe must answer true, or type 2 would load as serial. ComAddress takes 291's low
  // byte, 35, while USB_CANSendID keeps the full 291 from its own key.
  TFakeProbes probes;
  probes.ftdi = true;
  TGlobalSettings back;
  LoadGlobalSettings(back, IniPath(), probes);
  QCOMPARE(back.ConnectionType, uint8_t(ctKorvoCAN));
  QCOMPARE(back.ComAddress, uint8_t(35));
  QCOMPARE(back.USB_CANSendID, 291u);
}

// The Special section is read at load, but a save leaves its lines, comment included, byte for
// byte. The save also adds no key to it, though the fields were changed in memory.
void TestGlobalSettings::specialKeysReadButLeftAlone() {
  const QByteArray special = "[Special]\nComSpecialBaudrate=250000\nChange64Steps=$1\n; mine\n";
  QVERIFY(WriteBytes(IniPath(), "[Interface]\nBaud=250000\n" + special));
  TGlobalSettings s;
  LoadGlobalSettings(s, IniPath(), TFakeProbes());
  QCOMPARE(s.ComBaud, 250000);
  QCOMPARE(s.ComSpecialBaudrate, 250000);
  QVERIFY(s.Edit64Step);

  // Changed in memory, the Special fields still never reach the file.
  s.ComSpecialBaudrate = 0;
  s.Edit64Step = false;
  s.BootloaderPauseTime = 99;
  // The section must still sit between a blank line and the next header. "Special" appears twice,
  // once in "[Special]" and once in "ComSpecialBaudrate", so BootloaderPauseTime was not added.
  QVERIFY(SaveGlobalSettings(s, IniPath()));
  const QByteArray text = ReadBytes(IniPath());
  QVERIFY2(text.contains("\nBaud=250000\n"), text.constData());
  QVERIFY2(text.contains("\n" + special + "\n["), text.constData());
  QCOMPARE(text.count("Special"), 2);
  QVERIFY(!text.contains("BootloaderPauseTime"));
}

// The saved file of a non-default object must load back equal to that object. A second save of
// what was read must then produce the same bytes.
void TestGlobalSettings::roundTrip() {
  const TGlobalSettings s = NonDefaultSettings();
  QVERIFY(SaveGlobalSettings(s, IniPath()));
  const QByteArray first = ReadBytes(IniPath());
  TGlobalSettings back;
  LoadGlobalSettings(back, IniPath(), AllLibraries());
  QCOMPARE(back, s);
  // Saving what was read changes nothing.
  QVERIFY(SaveGlobalSettings(back, IniPath()));
  QCOMPARE(ReadBytes(IniPath()), first);

  // Each connection type comes back with the address of its own connection.
  for (uint8_t type = 0; type <= ctLastConnectionType; ++type) {
    TGlobalSettings t = s;
    t.ConnectionType = type;
    QVERIFY(SaveGlobalSettings(t, IniPath()));
    LoadGlobalSettings(back, IniPath(), AllLibraries());
    QCOMPARE(back.ConnectionType, type);
    QCOMPARE(uint32_t(back.ComAddress), t.DeviceAddress() & 0xFF);
  }
}

void TestGlobalSettings::saveEditsInPlace_data() {
  QTest::addColumn<QByteArray>("before");
  QTest::addColumn<QByteArray>("expectedStart");
  // Edited in place, a CRLF file keeps its endings, its comment, the unknown key MyKey and the
  // [Custom] section. Port changes where it stands, and the lower-case "address" keeps its
  // spelling. Baud, which was missing, goes after the last key of Interface, before the blank
  // line. Sections not yet in the file are added after a blank line.
  QTest::newRow("hand-written, CRLF")
      << QByteArray("; my comment\r\n[Interface]\r\nType=0\r\nPort=COM7\r\nMyKey=hello\r\n\r\n"
                    "[Custom]\r\nFoo=bar\r\n[Device]\r\naddress=5\r\n")
      << QByteArray("; my comment\r\n[Interface]\r\nType=0\r\nPort=COM1\r\nMyKey=hello\r\nBaud=9600\r\n\r\n"
                    "[Custom]\r\nFoo=bar\r\n[Device]\r\naddress=1\r\n\r\n[Zindel]\r\nDevice=1\r\n");
  // The last line gets its line break before the missing keys are appended to it.
  QTest::newRow("no final line break")
      << QByteArray("[Interface]\nPort=COM3")
      << QByteArray("[Interface]\nPort=COM1\nType=0\nBaud=9600\n\n[Device]\nAddress=1\n\n[Zindel]\n");
  // The byte order mark stays at the start of the rewritten file.
  QTest::newRow("byte order mark kept")
      << QByteArray("\xEF\xBB\xBF[Device]\nAddress=9\n")
      << QByteArray("\xEF\xBB\xBF[Device]\nAddress=1\n\n[Interface]\nType=0\n");
  // Of two Address lines, only the first, the one loading reads, is changed. A Latin-1 byte in a
  // line the save does not touch passes through unchanged.
  QTest::newRow("foreign bytes and duplicates kept")
      << QByteArray("[Device]\nName=M\xfcller\nAddress=9\nAddress=10\n")
      << QByteArray("[Device]\nName=M\xfcller\nAddress=1\nAddress=10\n\n[Interface]\n");
  // New keys go after the last key of a section, so a comment before the next header stays with
  // that header.
  QTest::newRow("comment after the last key stays with the next section")
      << QByteArray("[Interface]\nPort=X\n\n; device settings\n[Device]\n")
      << QByteArray("[Interface]\nPort=COM1\nType=0\nBaud=9600\n\n; device settings\n[Device]\nAddress=1\n\n[Zindel]\n");
}

// Only the start of the result is compared, because sections the text lacks are appended after it.
// Each row saves the default settings.
void TestGlobalSettings::saveEditsInPlace() {
  QFETCH(QByteArray, before);
  QFETCH(QByteArray, expectedStart);
  QVERIFY(WriteBytes(IniPath(), before));
  QVERIFY(SaveGlobalSettings(TGlobalSettings(), IniPath()));
  const QByteArray after = ReadBytes(IniPath());
  QVERIFY2(after.startsWith(expectedStart), after.constData());
  // Line endings follow the file.
  const bool crlf = before.contains("\r\n");
  QCOMPARE(after.count("\r\n"), crlf ? after.count('\n') : 0);
  // The result reads back as what was saved.
  TGlobalSettings back;
  back.ComBaud = 1;
  LoadGlobalSettings(back, IniPath(), TFakeProbes());
  QCOMPARE(back, TGlobalSettings());
}

// Saving through a symbolic link keeps the link and edits the file it points to, keeping that
// file's own sections.
void TestGlobalSettings::saveThroughSymlink() {
  const QString real = dir_->filePath(QStringLiteral("real.ini"));
  QVERIFY(WriteBytes(real, "[Custom]\nA=1\n"));
  QVERIFY(QFile::link(real, IniPath()));
  QVERIFY(SaveGlobalSettings(TGlobalSettings(), IniPath()));
  QVERIFY(QFileInfo(IniPath()).isSymLink());
  const QByteArray text = ReadBytes(real);
  QVERIFY(text.startsWith("[Custom]\nA=1\n"));
  QVERIFY(text.contains("[Device]\nAddress=1\n"));
}

void TestGlobalSettings::unwritablePath_data() {
  QTest::addColumn<QString>("setup");
  QTest::newRow("folder is a file") << "file";
  QTest::newRow("file is a folder") << "folder";
  QTest::newRow("read-only file system") << "proc"; // refused even to root
}

// Each setup makes the path impossible to write as a file: a parent that is a plain file, an
// existing folder, or a path under /proc. The save must fail and leave what was there.
void TestGlobalSettings::unwritablePath() {
  QFETCH(QString, setup);
  QString path;
  if (setup == "file") {
    QVERIFY(WriteBytes(dir_->filePath(QStringLiteral("plain")), "x"));
    path = dir_->filePath(QStringLiteral("plain/KAPL.INI"));
  } else if (setup == "folder") {
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("KAPL.INI/inner")));
    path = IniPath();
  } else {
    if (!QFileInfo(QStringLiteral("/proc/self")).exists()) QSKIP("no /proc file system here");
    path = QStringLiteral("/proc/KAPL.INI");
  }
  QVERIFY(!SaveGlobalSettings(TGlobalSettings(), path));
  // Only in the "file" setup does "plain" exist, and it must still hold "x". In the other setups
  // it was never created and reads as empty.
  QCOMPARE(ReadBytes(dir_->filePath(QStringLiteral("plain"))), setup == "file" ? QByteArray("x") : QByteArray());
  if (setup == "folder") QVERIFY(QFileInfo(dir_->filePath(QStringLiteral("KAPL.INI/inner"))).isDir());
}

// The folder has write permission removed, so no other file can be created beside the settings
// file. Saving fails, the old text stays, and no other entry is left behind.
void TestGlobalSettings::readOnlyFolderKeepsOldFile() {
  RUN_AS_UNPRIVILEGED_USER();
  const QString folder = dir_->filePath(QStringLiteral("ro"));
  QVERIFY(QDir().mkpath(folder));
  const QString path = folder + QStringLiteral("/KAPL.INI");
  const QByteArray old = "[Interface]\nBaud=4800\n";
  QVERIFY(WriteBytes(path, old));
  QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
  const bool saved = SaveGlobalSettings(TGlobalSettings(), path);
  // Write permission is restored before any check. A failing QVERIFY returns at once, and the
  // temporary folder could not then be removed.
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QVERIFY(!saved);
  QCOMPARE(ReadBytes(path), old);
  QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
           QStringList{QStringLiteral("KAPL.INI")});
}

// The file is made write-only. It could still be overwritten, but the save must fail rather than
// replace text it cannot read.
void TestGlobalSettings::unreadableFileNotOverwritten() {
  RUN_AS_UNPRIVILEGED_USER();
  const QByteArray old = "[Custom]\nKeep=me\n";
  QVERIFY(WriteBytes(IniPath(), old));
  QVERIFY(QFile::setPermissions(IniPath(), QFile::WriteOwner));
  const bool saved = SaveGlobalSettings(TGlobalSettings(), IniPath());
  QFile::setPermissions(IniPath(), QFile::ReadOwner | QFile::WriteOwner);
  QVERIFY(!saved);
  QCOMPARE(ReadBytes(IniPath()), old);
}

void TestGlobalSettings::notASettingsFile_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("FIFO") << "fifo";                // would block the start for ever
  QTest::newRow("link to /dev/zero") << "zero";   // would grow without end
  QTest::newRow("larger than a settings file") << "huge";
}

// What is not a settings file is not read (the defaults hold), and saving leaves it as
// it is.
void TestGlobalSettings::notASettingsFile() {
  // Each kind is something that is not a plain settings file of bounded size: a FIFO, a link to
  // /dev/zero, or a file larger than MaxSettingsFileBytes. The "huge" file still begins with a
  // valid key.
  QFETCH(QString, kind);
  const QByteArray key = "[Interface]\nBaud=4800\n";
  if (kind == "fifo") {
    QCOMPARE(::mkfifo(QFile::encodeName(IniPath()).constData(), 0600), 0);
  } else if (kind == "zero") {
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), IniPath()));
  } else {
    QByteArray big = key;
    big += QByteArray(MaxSettingsFileBytes, ';');
    QVERIFY(WriteBytes(IniPath(), big));
  }
  const qint64 sizeBefore = QFileInfo(IniPath()).size();
  TGlobalSettings s;
  s.ComBaud = 1;
  // Loading must ignore the file entirely, so even the Baud=4800 at the start of the huge file is
  // not read. ComBaud goes back from 1 to its default.
  LoadGlobalSettings(s, IniPath(), TFakeProbes());
  QCOMPARE(s, TGlobalSettings());
  // The save is refused, so the FIFO is still a FIFO, the link is still a link, and the large file
  // keeps its size.
  QVERIFY(!SaveGlobalSettings(s, IniPath()));
  const QFileInfo after(IniPath());
  if (kind == "fifo") QVERIFY(!after.isFile() && after.exists());
  if (kind == "zero") QVERIFY(after.isSymLink());
  if (kind == "huge") QCOMPARE(after.size(), sizeBefore);
}

// After the save, both names must show the same new text with the old [Custom] section kept. This
// shows the existing file was rewritten rather than replaced by a new one under one name.
void TestGlobalSettings::hardLinkedFileKeepsItsLinks() {
  const QString other = dir_->filePath(QStringLiteral("other.ini"));
  QVERIFY(WriteBytes(IniPath(), "[Custom]\nA=1\n"));
  QCOMPARE(::link(QFile::encodeName(IniPath()).constData(), QFile::encodeName(other).constData()), 0);
  TGlobalSettings s;
  s.ComBaud = 19200;
  QVERIFY(SaveGlobalSettings(s, IniPath()));
  const QByteArray text = ReadBytes(other);
  QVERIFY(text.startsWith("[Custom]\nA=1\n"));
  QVERIFY(text.contains("Baud=19200"));
  QCOMPARE(ReadBytes(IniPath()), text);
}

// A value is wrapped in quotes when it starts and ends with a quote or has blanks at either end,
// since the reader would otherwise strip them. "x" in quotes is written with a second pair around
// it, and two quotes become four. A single quote or inner quotes are written bare, as a lone quote
// is kept when read.
void TestGlobalSettings::valueReadsBackAsWritten_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<QByteArray>("line");
  QTest::newRow("plain") << "/dev/ttyS1" << QByteArray("Port=/dev/ttyS1");
  QTest::newRow("quotes inside") << "a\"b" << QByteArray("Port=a\"b");
  QTest::newRow("one quote") << "\"" << QByteArray("Port=\"");
  QTest::newRow("quotes at both ends") << "\"x\"" << QByteArray("Port=\"\"x\"\"");
  QTest::newRow("two quotes") << "\"\"" << QByteArray("Port=\"\"\"\"");
  QTest::newRow("blanks at the ends") << " My Port " << QByteArray("Port=\" My Port \"");
  QTest::newRow("empty") << "" << QByteArray("Port=");
}

// A value set is read back unchanged, however the reader treats quotes and blanks.
void TestGlobalSettings::valueReadsBackAsWritten() {
  QFETCH(QString, value);
  QFETCH(QByteArray, line);
  // The document starts with Port=COM1, so SetValue replaces an existing line rather than adding
  // one.
  TIniDocument ini(QByteArray("[Interface]\nPort=COM1\n"));
  ini.SetValue(QStringLiteral("Interface"), QStringLiteral("Port"), value);
  QVERIFY2(ini.ToBytes().contains(line + '\n'), ini.ToBytes().constData());
  // The written bytes are parsed again, and the value must come back exactly as set.
  const TIniDocument again(ini.ToBytes());
  QCOMPARE(again.Value(QStringLiteral("Interface"), QStringLiteral("Port")), std::optional<QString>(value));
}

// For an existing folder, the settings file is KAPL.INI inside it. For a missing folder, or a path
// that is a file, it falls back to kapl/KAPL.INI under the generic config location.
void TestGlobalSettings::filePath() {
  QCOMPARE(SettingsFilePath(dir_->path()), QDir(dir_->path()).filePath(QStringLiteral("KAPL.INI")));
  // Test mode points QStandardPaths at test-only folders, so the fallback path computed here
  // matches the one SettingsFilePath gives.
  QStandardPaths::setTestModeEnabled(true);
  const QString fallback =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kapl/KAPL.INI");
  QCOMPARE(SettingsFilePath(dir_->filePath(QStringLiteral("missing"))), fallback);
  QCOMPARE(SettingsFilePath(dir_->filePath(QStringLiteral("KAPL.INI"))), fallback); // not a folder
  QStandardPaths::setTestModeEnabled(false);
}

// Runs the tests with a QCoreApplication, as the code under test needs no GUI.
QTEST_GUILESS_MAIN(TestGlobalSettings)
#include "test_globalsettings.moc"
