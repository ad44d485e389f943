// Firmware images from Intel HEX files: records, bases, failures naming their line, the
// version search with every pattern, the load address of 32-bit images, and files made
// by GNU objcopy from a known binary.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "firmware/hexfile.h"
#include "modules/bootdevices.h"

#include <sys/stat.h>

namespace {

// One record: ":", count, offset, type, data, checksum.
QString Record(int type, uint32_t offset, const QByteArray &data, int checksumDelta = 0) {
  // Count takes two hex digits, offset four and type two; each arg() fills the lowest remaining
  // %n.
  QString s = QStringLiteral(":%1%2%3").arg(data.size(), 2, 16, QLatin1Char('0')).arg(offset, 4, 16, QLatin1Char('0'))
                  .arg(type, 2, 16, QLatin1Char('0'));
  // The checksum byte is the two's complement of the sum of count, both offset bytes, type and
  // data. For Eof this gives sum 1, so FF, matching ":00000001FF".
  unsigned sum = unsigned(data.size()) + (offset >> 8) + (offset & 0xFF) + unsigned(type);
  for (char c : data) {
    s += QStringLiteral("%1").arg(uint8_t(c), 2, 16, QLatin1Char('0'));
    sum += uint8_t(c);
  }
  // checksumDelta is added after negating, so any nonzero delta makes a record whose checksum is
  // off by exactly that amount.
  s += QStringLiteral("%1").arg(uint8_t(-int(sum) + checksumDelta), 2, 16, QLatin1Char('0'));
  // Only the hex digits change case; the colon stays.
  return s.toUpper();
}

QString Data(uint32_t offset, const QByteArray &bytes, int checksumDelta = 0) {
  return Record(0, offset, bytes, checksumDelta);
}
// Big-endian, e.g. 0x0800 gives the bytes 08 00.
QByteArray Word(uint16_t v) { return QByteArray(1, char(v >> 8)) + char(v & 0xFF); }
// Type 4 record whose data is the upper 16 bits of the address.
QString Linear(uint16_t upper) { return Record(4, 0, Word(upper)); }
// Type 2 record; the tests expect an address of segment times 16 plus offset, e.g. 0x0100 and 0x10
// give 0x1010.
QString Segment(uint16_t segment) { return Record(2, 0, Word(segment)); }
const QString Eof = QStringLiteral(":00000001FF");

// Records of 16 bytes for bytes placed at offset.
QStringList DataRecords(uint32_t offset, const QByteArray &bytes) {
  QStringList l;
  // The last record may be shorter, e.g. 255 bytes give 15 records of 16 and one of 15.
  for (qsizetype i = 0; i < bytes.size(); i += 16) l << Data(offset + uint32_t(i), bytes.mid(i, 16));
  return l;
}

QByteArray Filler(int n, int seed = 3) {
  QByteArray b;
  // The mask keeps values in 0..0x3F, which holds the digits but never 'V' (0x56), so filler alone
  // never forms a version text.
  for (int i = 0; i < n; ++i) b.append(char((i * 13 + seed) & 0x3F)); // never digits followed by "V"
  return b;
}

// Full 32-bit byte sum; the tests expect NewChecksum to equal it and ProgChecksum to be its low 16
// bits.
uint32_t Sum(const QByteArray &b) {
  uint32_t s = 0;
  for (char c : b) s += uint8_t(c);
  return s;
}

} // namespace

class TestHexFile : public QObject {
  Q_OBJECT
private slots:
  void formatFailures_data();
  void formatFailures();
  void startFromLaterLowerRecord();
  void oddSizeRoundedUp();
  void linearAndSegmentBases_data();
  void linearAndSegmentBases();
  void recordsAboveTheImageSkipped();
  void endRecordEndsReading();
  void versionPatterns_data();
  void versionPatterns();
  void versionAtPositionZero();
  void loadAddress_data();
  void loadAddress();
  void objcopyFiles_data();
  void objcopyFiles();
  void unreadableFile_data();
  void unreadableFile();
  void largestFileLoads();
  void lineEnds_data();
  void lineEnds();
  void lines_data();
  void lines();
  void fileNameText_data();
  void fileNameText();
};

void TestHexFile::formatFailures_data() {
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<QString>("reason");
  QTest::addColumn<int>("line");
  // A valid first record, so the failing record lands on a later line; the version sits at 0x11,
  // off position 0.
  const QString version = Data(0x10, "x1161V141");
  // ":0000" is shorter than any complete record.
  QTest::newRow("short line") << QStringList{version, ":0000"} << "Line too short" << 2;
  QTest::newRow("no colon") << QStringList{"X00000001FF"} << "Improper record format" << 1;
  // 'G' is not a hex digit.
  QTest::newRow("not hexadecimal") << QStringList{version, ":02000000G1FF00"} << "Improper record format" << 2;
  // The count 0x10 promises 16 data bytes but only three bytes follow.
  QTest::newRow("count beyond the line") << QStringList{":10000000001122"} << "Line too short" << 1;
  // The checksum FA is right for type 6 (0+6 gives FA), so only the type can fail.
  QTest::newRow("record type 6") << QStringList{version, ":00000006FA", Eof} << "Record type not supported" << 2;
  QTest::newRow("checksum") << QStringList{version, Data(0x40, "abc", 1), Eof} << "Record checksum error" << 2;
  // Base 0x3FFF0 plus 0x13 puts the data at 0x40003; the failure is reported on the data line, not
  // on the segment line.
  QTest::newRow("address too high") << QStringList{version, Segment(0x3FFF), Data(0x13, "ab")}
                                    << "Address too high" << 3;
  // Base 0x30000 plus 0xFFFF puts the first byte at 0x3FFFF and the second at 0x40000.
  QTest::newRow("file too large") << QStringList{version, Linear(3), Data(0xFFFF, "ab")} << "HEX file too large" << 3;
  // Only an address record and the end record, with no type 0 record.
  QTest::newRow("no data") << QStringList{Linear(0), Eof} << "No data records" << 2;
}

// Every format failure names its reason and the line, and nothing is taken.
void TestHexFile::formatFailures() {
  QFETCH(QStringList, lines);
  QFETCH(QString, reason);
  QFETCH(int, line);
  // true lets a load go on without a version (see versionAtPositionZero), so only the format can
  // fail here.
  const THexLoadResult r = LoadHexImage(lines, "fw.hex", true);
  QCOMPARE(r.Failure, hfFormat);
  QCOMPARE(r.Reason, reason);
  QCOMPARE(r.Line, line);
  QCOMPARE(r.Message,
           QStringLiteral("The file \"fw.hex\" is not a valid HEX file!\r(%1 in line %2)").arg(reason).arg(line));
  QVERIFY(!r.Ok());
}

void TestHexFile::startFromLaterLowerRecord() {
  const THexLoadResult r =
      LoadHexImage({Data(0x1000, "1161V141"), Data(0x0800, "ab"), Eof}, "fw.hex", false);
  QVERIFY(r.Ok());
  QCOMPARE(r.Image.ProgStart, 0x800u);
  // 0x1000 plus 8 bytes ends at 0x1007; the gap before 0x1000 counts, so 0x1007-0x800+1 gives
  // 2056.
  QCOMPARE(r.Image.ProgEnd, 0x1007u);
  QCOMPARE(ImageSizeText(r.Image), QStringLiteral("2056 bytes"));
}

// 0000 to 00FE (255 bytes): ProgEnd 00FF and 256 bytes; the checksum covers the 255.
void TestHexFile::oddSizeRoundedUp() {
  QByteArray bytes = Filler(255);
  // The version is placed at 20, away from position 0 where it would not be found.
  bytes.replace(20, 8, "1161V141");
  QStringList lines = DataRecords(0, bytes);
  lines << Eof;
  const THexLoadResult r = LoadHexImage(lines, "fw.hex", false);
  QVERIFY(r.Ok());
  QCOMPARE(r.Image.ProgStart, 0u);
  QCOMPARE(r.Image.ProgEnd, 0xFFu);
  QCOMPARE(ImageSizeText(r.Image), QStringLiteral("256 bytes"));
  QCOMPARE(r.Image.NewChecksum, Sum(bytes));
  QCOMPARE(r.Image.ProgChecksum, uint16_t(Sum(bytes)));
  QCOMPARE(ImageChecksumText(r.Image), QStringLiteral("%1").arg(Sum(bytes) & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper());
  // The padding byte added by rounding up holds 0 and is left out of the sums.
  QCOMPARE(r.Image.ProgData[0xFF], uint8_t(0));
  QCOMPARE(r.Image.DeviceAndVersion, QStringLiteral("VRAX-1161 V1.41"));
}

void TestHexFile::linearAndSegmentBases_data() {
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<uint>("start");
  QTest::addColumn<bool>("arm");
  QTest::addColumn<uint>("flashBase");
  const QByteArray v = "1410V120";
  QTest::newRow("linear 0800") << QStringList{Linear(0x0800), Data(0x4000, v), Eof} << 0x4000u << true << 0x8000000u;
  QTest::newRow("linear 0010") << QStringList{Linear(0x0010), Data(0x1000, "1310V120"), Eof} << 0x1000u << true
                               << 0x100000u;
  // Base 0x10000 plus 0x4000 gives 0x14000; this value is not one of the two 32-bit markings.
  QTest::newRow("linear 0001") << QStringList{Linear(0x0001), Data(0x4000, v), Eof} << 0x14000u << false << 0u;
  QTest::newRow("segment 0100") << QStringList{Segment(0x0100), Data(0x10, v), Eof} << 0x1010u << false << 0u;
}

// An extended linear address of 0800 marks a 32-bit controller's image with its flash at
// 8000000 hex and linear base 0; 0010 one at 100000 hex; other values are the base.
void TestHexFile::linearAndSegmentBases() {
  QFETCH(QStringList, lines);
  QFETCH(uint, start);
  QFETCH(bool, arm);
  QFETCH(uint, flashBase);
  const THexLoadResult r = LoadHexImage(lines, "fw.hex", false);
  QVERIFY2(r.Ok(), qPrintable(r.Message));
  QCOMPARE(r.Image.ProgStart, start);
  QCOMPARE(r.Image.ARMFile, arm);
  QCOMPARE(r.Image.ARMFlashAddress, flashBase);
  // The first version character is found at start, showing that the data was placed at the
  // computed address.
  QCOMPARE(r.Image.ProgData[start], uint8_t('1'));
}

// An extended linear address of 0004 (base 40000 hex) skips the data records after it,
// even with wrong checksums, until a lower base returns.
void TestHexFile::recordsAboveTheImageSkipped() {
  const THexLoadResult r = LoadHexImage(
      {Data(0x100, "1161V141"), Linear(0x0004), Data(0, "zz", 5), ":02000000ZZZZ00", Linear(0), Data(0x200, "ab"), Eof},
      "fw.hex", false);
  QVERIFY2(r.Ok(), qPrintable(r.Message));
  QCOMPARE(r.Image.ProgStart, 0x100u);
  // 0x200 plus 2 bytes ends at 0x201, and the skipped records add nothing to the sum.
  QCOMPARE(r.Image.ProgEnd, 0x201u);
  QCOMPARE(r.Image.NewChecksum, Sum("1161V141") + Sum("ab"));
}

// The end-of-file record ends reading: what follows it is not read.
void TestHexFile::endRecordEndsReading() {
  // Both lines after Eof would fail if read (no colon, type 6).
  const THexLoadResult r = LoadHexImage({Data(0, "x1161V141"), Eof, "garbage", ":00000006FA"}, "fw.hex", false);
  QVERIFY2(r.Ok(), qPrintable(r.Message));
  // Nine bytes at 0..8 are an odd size, so ProgEnd is rounded up to 9.
  QCOMPARE(r.Image.ProgEnd, 9u);
}

void TestHexFile::versionPatterns_data() {
  QTest::addColumn<QByteArray>("image");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("chars");
  QTest::newRow("###V#.##") << QByteArray("xx555V1.04") << "VRAX-555 V1.04" << QByteArray("555V1.04");
  QTest::newRow("####V###") << QByteArray("x5550V120") << "VRAX-5550 V1.20" << QByteArray("5550V120");
  QTest::newRow("older model") << QByteArray("xVRX1110Ayy") << "VRAX-1110 V1.00" << QByteArray("1110V100");
  QTest::newRow("older family") << QByteArray("xQVXV1.04") << "Vesk-KAPL V1.04" << QByteArray("QVXV1.04");
  QTest::newRow("C###V###") << QByteArray("xC123V456") << "VRAX-C123 V4.56" << QByteArray("C123V456");
  // Both texts are present; the ###V#.## one wins even though the other comes earlier.
  QTest::newRow("first pattern first") << QByteArray("x5550V120 555V1.04") << "VRAX-555 V1.04" << QByteArray("555V1.04");
  // The explicit size keeps the embedded zero bytes; each pair of characters is followed by two
  // zeros.
  QTest::newRow("16-bit words") << QByteArray("55\0\0" "5V\0\0" "1.\0\0" "04\0\0", 16) << "VRAX-555 V1.04"
                                << QByteArray("555V1.04");
  // "x" where a zero should follow breaks the word pattern, so nothing is found.
  QTest::newRow("16-bit words, not followed by 0") << QByteArray("55\0\0" "5V\0\0" "1.x\0" "04\0\0", 16) << ""
                                                   << QByteArray();
  QTest::newRow("16-bit words restart after a mismatch")
      << QByteArray("55\0\0" "55\0\0" "V1\0\0" ".0\0\0" "4\0\0\0", 20) << "" << QByteArray();
  QTest::newRow("nothing") << QByteArray("x1161W141") << "" << QByteArray();
}

void TestHexFile::versionPatterns() {
  QFETCH(QByteArray, image);
  QFETCH(QString, text);
  QFETCH(QByteArray, chars);
  // A zeroed buffer of the full image size, with the test bytes at its front.
  std::vector<uint8_t> data(TFirmwareImage::DataSize, 0);
  std::copy(image.begin(), image.end(), data.begin());
  const TImageVersion v = FindImageVersion(data);
  QCOMPARE(v.Text, text);
  QCOMPARE(v.Chars, chars);
}

// The search starts at position 1: a version text only at position 0 is not found.
void TestHexFile::versionAtPositionZero() {
  const QStringList lines{Data(0, "1161V141"), Eof};
  const THexLoadResult r = LoadHexImage(lines, "fw.hex", false);
  QCOMPARE(r.Failure, hfNoVersion);
  QCOMPARE(r.Message, QStringLiteral("The file \"fw.hex\" is not intended for use with any VRAX module!"));
  // With the check skipped the same lines load, but no version text is set.
  const THexLoadResult unchecked = LoadHexImage(lines, "fw.hex", true);
  QVERIFY(unchecked.Ok());
  QCOMPARE(unchecked.Image.DeviceAndVersion, QString());
}

void TestHexFile::loadAddress_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<uint>("start");
  QTest::addColumn<bool>("noCheck");
  QTest::addColumn<bool>("ok");
  QTest::newRow("PID stepper at 1000") << QByteArray("1310V120") << 0x1000u << false << true;
  QTest::newRow("PID stepper at 4000") << QByteArray("1310V120") << 0x4000u << false << false;
  QTest::newRow("BLDC at 8000") << QByteArray("4201V150") << 0x8000u << false << true;
  QTest::newRow("BLDC at 4000") << QByteArray("4201V150") << 0x4000u << false << false;
  QTest::newRow("1420 at 2000") << QByteArray("1420V150") << 0x2000u << false << true;
  QTest::newRow("1420 at 8000") << QByteArray("1420V150") << 0x8000u << false << true;
  QTest::newRow("1420 at 4000") << QByteArray("1420V150") << 0x4000u << false << false;
  QTest::newRow("other model at 4000") << QByteArray("1410V120") << 0x4000u << false << true;
  QTest::newRow("other model at 1000") << QByteArray("1410V120") << 0x1000u << false << false;
  // With no version found, 4000 is accepted and 8000 refused.
  QTest::newRow("no version (NoCheck) at 4000") << QByteArray("none") << 0x4000u << true << true;
  QTest::newRow("no version (NoCheck) at 8000") << QByteArray("none") << 0x8000u << true << false;
}

// A 32-bit image must start where the boot loader of its model expects it.
void TestHexFile::loadAddress() {
  QFETCH(QByteArray, version);
  QFETCH(uint, start);
  QFETCH(bool, noCheck);
  QFETCH(bool, ok);
  const THexLoadResult r =
      LoadHexImage({Linear(0x0800), Data(uint16_t(start), "xx" + version), Eof}, "fw.hex", noCheck);
  QCOMPARE(r.Ok(), ok);
  if (!ok) {
    QCOMPARE(r.Failure, hfLoadAddress);
    QCOMPARE(r.Message, QStringLiteral("The file \"fw.hex\" contains a wrong load address.\r"
                                       "Obviously a wrong file has been deployed.\r"
                                       "Please ask Velmorin for the right one."));
  }
  // The same image without the 32-bit marking is not checked.
  QVERIFY(LoadHexImage({Data(uint16_t(start), "xx" + version), Eof}, "fw.hex", noCheck).Ok());
}

void TestHexFile::objcopyFiles_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<uint>("start");
  QTest::addColumn<bool>("arm");
  QTest::newRow("at 0") << QString() << 0u << false;
  QTest::newRow("at 1000") << "0x1000" << 0x1000u << false;
  // Addresses past 0xFFFF make objcopy write an extended address record.
  QTest::newRow("across 64 KB") << "0x1F000" << 0x1F000u << false;
  // The flash address 0x08004000 is expected to come back as ProgStart 0x4000 with the 32-bit
  // marking.
  QTest::newRow("32-bit flash") << "0x08004000" << 0x4000u << true;
}

// HEX files made by GNU objcopy from a known binary load with the binary's bytes, start
// and byte sum.
void TestHexFile::objcopyFiles() {
  QFETCH(QString, change);
  QFETCH(uint, start);
  QFETCH(bool, arm);
  const QString objcopy = QStandardPaths::findExecutable("objcopy");
  QVERIFY2(!objcopy.isEmpty(), "objcopy (binutils) is needed");
  QTemporaryDir dir;
  QByteArray binary;
  // 20001 bytes, an odd size, to check rounding up.
  for (int i = 0; i < 20001; ++i) binary.append(char((i * 7 + i / 256) & 0xFF));
  binary.replace(100, 10, "xx1410V120");
  QFile bin(dir.filePath("fw.bin"));
  QVERIFY(bin.open(QIODevice::WriteOnly));
  bin.write(binary);
  bin.close();
  QStringList args{"-I", "binary", "-O", "ihex"};
  if (!change.isEmpty()) args << "--change-addresses" << change;
  args << bin.fileName() << dir.filePath("fw.hex");
  QProcess p;
  p.start(objcopy, args);
  // Fails if objcopy does not finish within 30 seconds.
  QVERIFY(p.waitForFinished(30000));
  QCOMPARE(p.exitCode(), 0);

  const THexLoadResult r = LoadHexFile(dir.filePath("fw.hex"), false);
  QVERIFY2(r.Ok(), qPrintable(r.Message));
  QCOMPARE(r.Image.ProgStart, start);
  // 20001 bytes padded to 20002.
  QCOMPARE(r.Image.Size(), uint32_t(binary.size() + 1)); // an odd size is rounded up
  QCOMPARE(r.Image.NewChecksum, Sum(binary));
  QCOMPARE(r.Image.ARMFile, arm);
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(r.Image.ProgData.data() + start), binary.size()), binary);
  QCOMPARE(r.Image.DeviceAndVersion, QStringLiteral("VRAX-1410 V1.20"));
}

void TestHexFile::unreadableFile_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("reason");
  QTest::newRow("missing") << "missing" << "No such file or directory";
  QTest::newRow("folder") << "folder" << "Is a directory";
  QTest::newRow("FIFO without a writer") << "fifo" << "It is not a regular file";
  QTest::newRow("link to /dev/zero") << "zero" << "It is not a regular file";
  QTest::newRow("larger than 16 MiB") << "huge" << "It is larger than 16 MiB";
}

// A file that cannot be read as a HEX file fails at once with the reason: a FIFO does
// not block the window, a device or a huge file does not fill the memory.
void TestHexFile::unreadableFile() {
  QFETCH(QString, kind);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  const QString path = dir.filePath("fw.hex");
  if (kind == "folder") QVERIFY(QDir().mkdir(path));
  // A FIFO with no writer; the test expects a refusal, not a wait for data.
  if (kind == "fifo") QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  if (kind == "zero") QVERIFY(QFile::link("/dev/zero", path));
  if (kind == "huge") {
    // A valid start, then a sparse rest: refused by its size, not after reading it.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write((Data(0, "xx1161V141") + "\n").toLatin1());
    // Grows the file one byte past the limit without writing the rest.
    QVERIFY(f.resize(MaxHexFileBytes + 1));
  }
  const THexLoadResult r = LoadHexFile(path, false);
  QCOMPARE(r.Failure, hfFile);
  QCOMPARE(r.Message, QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason));
}

// A file of exactly the largest size still loads (its data, then blank lines would be
// refused; trailing spaces after an end record are never read).
void TestHexFile::largestFileLoads() {
  QTemporaryDir dir;
  const QString path = dir.filePath("fw.hex");
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write((Data(0, "xx1161V141") + "\n" + Eof + "\n").toLatin1());
  // The padding up to exactly MaxHexFileBytes lies after the end record.
  QVERIFY(f.resize(MaxHexFileBytes));
  f.close();
  const THexLoadResult r = LoadHexFile(path, false);
  QVERIFY2(r.Ok(), qPrintable(r.Message));
  QCOMPARE(r.Image.DeviceAndVersion, QStringLiteral("VRAX-1161 V1.41"));
}

void TestHexFile::lineEnds_data() {
  QTest::addColumn<QByteArray>("eol");
  QTest::newRow("LF") << QByteArray("\n");
  QTest::newRow("CR LF") << QByteArray("\r\n");
  QTest::newRow("CR alone") << QByteArray("\r");
}

// A 4 KB image loads whole whatever line ends its file uses.
void TestHexFile::lineEnds() {
  QFETCH(QByteArray, eol);
  QByteArray image = Filler(4096);
  image.replace(100, 10, "xx1160V131");
  QByteArray text;
  // 4096 bytes make 256 records, plus the end record.
  const QStringList records = DataRecords(0, image) << Eof;
  // Every line, the last included, ends with the chosen eol.
  for (const QString &l : records) text += l.toLatin1() + eol;
  QTemporaryDir dir;
  QFile f(dir.filePath("fw.hex"));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text);
  f.close();
  const THexLoadResult r = LoadHexFile(f.fileName(), false);
  QVERIFY2(r.Ok(), qPrintable(r.Message));
  QCOMPARE(ImageSizeText(r.Image), QStringLiteral("4096 bytes"));
  QCOMPARE(r.Image.NewChecksum, Sum(image));
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(r.Image.ProgData.data()), 4096), image);
}

void TestHexFile::lines_data() {
  QTest::addColumn<QByteArray>("contents");
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("LF") << QByteArray("a\nb\n") << QStringList{"a", "b"};
  QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
  QTest::newRow("no final line end") << QByteArray("a\nb") << QStringList{"a", "b"};
  // An empty line inside is kept as an empty entry, while a final line end adds no entry.
  QTest::newRow("empty line inside") << QByteArray("a\n\nb\n") << QStringList{"a", "", "b"};
  QTest::newRow("CR") << QByteArray("a\rb\r") << QStringList{"a", "b"};
  QTest::newRow("mixed") << QByteArray("a\rb\nc\r\nd") << QStringList{"a", "b", "c", "d"};
  // CR ends "a", then CR LF ends an empty line.
  QTest::newRow("CR then CR LF") << QByteArray("a\r\r\nb") << QStringList{"a", "", "b"};
}

void TestHexFile::lines() {
  QFETCH(QByteArray, contents);
  QFETCH(QStringList, lines);
  QCOMPARE(HexLines(contents), lines);
}

void TestHexFile::fileNameText_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("text");
  QTest::newRow("short") << "/home/u/fw.hex" << "/home/u/fw.hex";
  // Exactly 40 characters are kept whole.
  QTest::newRow("40 characters") << "/home/user/firmware/versions/v1/a123.hex" << "/home/user/firmware/versions/v1/a123.hex";
  // Past 40, the first folder and the file name are kept, joined by "/.../".
  QTest::newRow("41 characters") << "/home/user/firmware/versions/v1/ab123.hex" << "/home/.../ab123.hex";
  QTest::newRow("relative") << "firmware/versions/very/long/folder/names/x.hex" << "firmware/.../x.hex";
}

void TestHexFile::fileNameText() {
  QFETCH(QString, path);
  QFETCH(QString, text);
  QCOMPARE(FlashFileNameText(path), text);
}

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TestHexFile)
#include "test_hexfile.moc"
