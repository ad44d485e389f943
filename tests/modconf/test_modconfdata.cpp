// The module configuration's data without a module: value encodings of the settings,
// the SMGP register and table packing, the microstep wave formula, the table function
// lists, and the driver chain and microstep shape files.
#include <QtTest>

#include "modconf/microstepwave.h"
#include "modconf/modulesettings.h"
#include "modconf/tablecells.h"
#include "modconf/tablefiles.h"
#include "modules/modulecatalogue.h"
#include "modules/moduleconfiguration.h"
#include "scripteddialogs.h"

#include <QDir>
#include <QTemporaryDir>

#include <csignal>
#include <optional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Registering these types lets the QTest data columns below carry whole SMGP registers and
// optional CAN identifiers, which QFETCH needs.
Q_DECLARE_METATYPE(TSmgpRegister)
Q_DECLARE_METATYPE(std::optional<int32_t>)

namespace {

// A failed open gives a marker text rather than empty bytes, so a comparison with expected content
// fails visibly instead of matching an empty expectation.
QByteArray ReadBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// True only when the file opened and every byte was written; WriteOnly truncates an existing file,
// so a test can write the same path again with new contents.
bool WriteBytes(const QString &path, const QByteArray &b) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
}

// Flags are taken in the order SpiCs, SpiClk, PoPH, PoFD, PoDAC, CsCommInd, SpiContUpd, so {false,
// true} sets only SpiClk; flags left out keep what TSmgpRegister's constructor gave them, and the
// list holds at most seven, one per entry of fields.
TSmgpRegister Smgp(int clkdiv, int lsmd, std::initializer_list<bool> flags) {
  TSmgpRegister r;
  r.SpiClkDiv = clkdiv;
  r.Lsmd = lsmd;
  bool *fields[] = {&r.SpiCs, &r.SpiClk, &r.PoPH, &r.PoFD, &r.PoDAC, &r.CsCommInd, &r.SpiContUpd};
  int i = 0;
  for (bool f : flags) *fields[i++] = f;
  return r;
}

// Cells 00, 01, ... 3F.
TTableCells Ramp() {
  // A known grid of 64 distinct valid cells (cell 10 is "0A"), used to show that a refused load
  // leaves the grid untouched and as a round-trip sample.
  TTableCells c;
  for (int i = 0; i < 64; ++i) c[size_t(i)] = CellText(uint8_t(i));
  return c;
}

} // namespace

// QtTest runs each private slot in turn; a slot with a _data partner runs once per row added
// there, with QFETCH reading that row's columns.
class TestModConfData : public QObject {
  Q_OBJECT

private slots:
  void baudRateValue_data();
  void baudRateValue();
  void canBitRateValue_data();
  void canBitRateValue();
  void canIdFromText_data();
  void canIdFromText();

  void smgpPacking_data();
  void smgpPacking();
  void smgpIgnoresOtherBitsWhenRead();
  void cellPacking();
  void cellValidity_data();
  void cellValidity();

  void defaultTable();
  void formulaEntries_data();
  void formulaEntries();
  void formulaSigmaIsClamped();
  void formulaTablesRiseWithinRange_data();
  void formulaTablesRiseWithinRange();

  void tableFunctionLists_data();
  void tableFunctionLists();
  void listsNameCatalogueTypes();

  // The file tests work inside a QTemporaryDir, so every file they make is removed when the test
  // returns.
  void driverFileRoundTrip();
  void shapeFileRoundTrip();
  void shortAndLooseLines();
  void badDriverFirstLine();
  void driverFileClampsFields();
  void unreadableFile();
  void loadRefusesWhatIsNoTable_data();
  void loadRefusesWhatIsNoTable();
  void loadReadsOnlyRegularFilesOfSaneSize_data();
  void loadReadsOnlyRegularFilesOfSaneSize();
  void failedSaveKeepsOldFile();
  void saveKeepsLinksAndSpecialFiles_data();
  void saveKeepsLinksAndSpecialFiles();
  void saveRefusesInvalidCells();
};

// ---------------------------------------------------------------- value encodings

void TestModConfData::baudRateValue_data() {
  // The value is the rate's index in the offered list: 9600 gives 0 and 115200 gives 7, while a
  // rate that is not offered, such as 4800, gives -1.
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("value");
  QTest::newRow("9600") << "9600" << 0;
  QTest::newRow("14400") << "14400" << 1;
  QTest::newRow("76800") << "76800" << 6;
  QTest::newRow("115200") << "115200" << 7;
  QTest::newRow("not offered") << "4800" << -1;
}

void TestModConfData::baudRateValue() {
  QFETCH(QString, text);
  QFETCH(int, value);
  QCOMPARE(BaudRateValue(text), value);
}

void TestModConfData::canBitRateValue_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("value");
  // 500 gives 7 and 1000 gives 8, so there is no index between them and 800 gives -1 although it
  // lies between two offered rates.
  QTest::newRow("10") << "10" << 1;
  QTest::newRow("250") << "250" << 6;
  QTest::newRow("500") << "500" << 7;
  QTest::newRow("1000") << "1000" << 8;
  QTest::newRow("800 is not in the list") << "800" << -1;
}

void TestModConfData::canBitRateValue() {
  QFETCH(QString, text);
  QFETCH(int, value);
  QCOMPARE(CanBitRateValue(text), value);
}

void TestModConfData::canIdFromText_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<std::optional<int32_t>>("id");
  // Decimal needs no prefix, hexadecimal needs "$" and takes either case; up to 32 bits are
  // accepted, $FFFFFFFF wrapping to -1 as int32_t, while a bare hex text, a lone "$", an empty
  // text, a "%" prefix and 33 bits give no value.
  QTest::newRow("decimal") << "1" << std::optional<int32_t>(1);
  QTest::newRow("dollar hex") << "$7F" << std::optional<int32_t>(127);
  QTest::newRow("lower-case hex digits") << "$7f" << std::optional<int32_t>(127);
  QTest::newRow("29-bit identifier") << "$1FFFFFFF" << std::optional<int32_t>(0x1FFFFFFF);
  QTest::newRow("all 32 bits") << "$FFFFFFFF" << std::optional<int32_t>(-1);
  QTest::newRow("hex without dollar") << "1A" << std::optional<int32_t>();
  QTest::newRow("lone dollar") << "$" << std::optional<int32_t>();
  QTest::newRow("empty") << "" << std::optional<int32_t>();
  QTest::newRow("binary is no CAN ID") << "%101" << std::optional<int32_t>();
  QTest::newRow("beyond 32 bits") << "$100000000" << std::optional<int32_t>();
}

void TestModConfData::canIdFromText() {
  QFETCH(QString, text);
  QFETCH(std::optional<int32_t>, id);
  // QCOMPARE on std::optional checks both whether a value is present and the value, so a wrong
  // number and a missing number both fail.
  QCOMPARE(CanIdFromText(text), id);
}

// ---------------------------------------------------------------- registers and cells

void TestModConfData::smgpPacking_data() {
  // Read from the rows: LSMD in bits 0-1, SpiCs through CsCommInd in bits 2-7, SPI_CLKDIV in bits
  // 8-15, SpiContUpd in bit 16, and bit 20 set in every packed value.
  QTest::addColumn<TSmgpRegister>("reg");
  QTest::addColumn<uint32_t>("value");
  // 255 in bits 8-15 gives 0xFF00, and bit 20 adds 0x00100000, giving 0x0010FF00.
  QTest::newRow("defaults") << Smgp(255, 0, {}) << 0x0010FF00u;
  QTest::newRow("all clear") << Smgp(0, 0, {}) << 0x00100000u;
  QTest::newRow("LSMD 2") << Smgp(0, 2, {}) << 0x00100002u;
  QTest::newRow("SPI_CS") << Smgp(0, 0, {true}) << 0x00100004u;
  QTest::newRow("SPI_CLK") << Smgp(0, 0, {false, true}) << 0x00100008u;
  QTest::newRow("PoPH") << Smgp(0, 0, {false, false, true}) << 0x00100010u;
  QTest::newRow("PoFD") << Smgp(0, 0, {false, false, false, true}) << 0x00100020u;
  QTest::newRow("PoDAC") << Smgp(0, 0, {false, false, false, false, true}) << 0x00100040u;
  QTest::newRow("CS_COMM_IND") << Smgp(0, 0, {false, false, false, false, false, true}) << 0x00100080u;
  QTest::newRow("SPI_CONT_UPD") << Smgp(0, 0, {false, false, false, false, false, false, true}) << 0x00110000u;
  QTest::newRow("SPI_CLKDIV 0x5A") << Smgp(0x5A, 0, {}) << 0x00105A00u;
  // 0xA5 << 8 is 0xA500; LSMD 1 plus bits 2-7 (0xFC) gives 0xFD; bit 16 and bit 20 give
  // 0x00110000, so 0x0011A5FD.
  QTest::newRow("everything") << Smgp(0xA5, 1, {true, true, true, true, true, true, true}) << 0x0011A5FDu;
}

void TestModConfData::smgpPacking() {
  QFETCH(TSmgpRegister, reg);
  QFETCH(uint32_t, value);
  // Comparing as hexadecimal text makes a failure print readable digits; checking unpack as well
  // shows the layout carries every field both ways.
  QCOMPARE(QString::number(PackSmgp(reg), 16), QString::number(value, 16));
  QCOMPARE(UnpackSmgp(value), reg);
}

void TestModConfData::smgpIgnoresOtherBitsWhenRead() {
  // Bits 17..31 (bit 20 among them) carry nothing when read.
  QCOMPARE(UnpackSmgp(0xFFFE0000u | 0x1234u), UnpackSmgp(0x1234u));
  // The bit 20 of a packed value does not turn into any field when read back.
  QCOMPARE(UnpackSmgp(0x0010FF00u), Smgp(255, 0, {}));
}

void TestModConfData::cellPacking() {
  // Entry 4k in bits 0-7 ... entry 4k + 3 in bits 24-31: the value 04030201 of global
  // parameter 8 (k = 1) fills cells 4..7 with 01, 02, 03, 04.
  TTableCells cells;
  // Only cells 4 to 7 are written; the checks on cells 3 and 8 show that neighbours of the
  // unpacked word keep their empty default.
  UnpackCells(0x04030201, cells, 1);
  QCOMPARE(cells[4], QString("01"));
  QCOMPARE(cells[5], QString("02"));
  QCOMPARE(cells[6], QString("03"));
  QCOMPARE(cells[7], QString("04"));
  QVERIFY(cells[3].isEmpty() && cells[8].isEmpty());
  QCOMPARE(PackCells(cells, 1), 0x04030201);
  // High bytes and lower-case cells.
  cells[60] = "ff";
  cells[61] = "80";
  cells[62] = "0a";
  cells[63] = "FE";
  QCOMPARE(uint32_t(PackCells(cells, 15)), 0xFE0A80FFu);
  // Unpacking writes upper-case digits, so "ff" and "0a" come back as "FF" and "0A".
  UnpackCells(int32_t(0xFE0A80FFu), cells, 15);
  QCOMPARE(cells[60], QString("FF"));
  QCOMPARE(cells[62], QString("0A"));
  // A computed table packs its entries the same way.
  const TTableCells ramp = Ramp();
  TStepTable t;
  for (int i = 0; i < 64; ++i) t[size_t(i)] = i;
  // Sixteen words k = 0..15 cover all 64 entries, so a table of integers and the grid of their
  // texts must pack to the same words.
  for (int k = 0; k < 16; ++k) QCOMPARE(PackEntries(t, k), PackCells(ramp, k));
  QCOMPARE(CellsFromTable(t), ramp);
}

void TestModConfData::cellValidity_data() {
  // A valid cell is exactly two hexadecimal digits of either case, with no blanks; three digits
  // fail even when the value would be a number.
  QTest::addColumn<QString>("cell");
  QTest::addColumn<bool>("valid");
  QTest::newRow("upper") << "3F" << true;
  QTest::newRow("lower") << "af" << true;
  QTest::newRow("digits") << "09" << true;
  QTest::newRow("not hex") << "0G" << false;
  QTest::newRow("single digit") << "7" << false;
  QTest::newRow("three digits") << "100" << false;
  QTest::newRow("empty") << "" << false;
  QTest::newRow("blank") << " F" << false;
}

void TestModConfData::cellValidity() {
  QFETCH(QString, cell);
  QFETCH(bool, valid);
  QCOMPARE(CellValid(cell), valid);
  // Ramp is valid on its own, so changing the single cell 37 shows that one bad cell makes the
  // whole grid invalid.
  TTableCells cells = Ramp();
  QVERIFY(CellsValid(cells));
  cells[37] = cell;
  QCOMPARE(CellsValid(cells), valid);
}

// ---------------------------------------------------------------- wave formula

void TestModConfData::defaultTable() {
  // Sigma 0 and offset 0 give the chip's default table, whose entry 1 is 4 where the
  // formula would give 0.
  const TStepTable t = MicrostepTable(0, 0, false);
  // Entry 0 is 0 and entry 63 is 60, the top of the 60-step wave.
  QCOMPARE(t, DefaultMicrostepTable);
  QCOMPARE(t[1], 4);
  QCOMPARE(t[0], 0);
  QCOMPARE(t[63], 60);
}

void TestModConfData::formulaEntries_data() {
  QTest::addColumn<double>("sigma");
  QTest::addColumn<double>("offset");
  QTest::addColumn<bool>("sixtyFour");
  QTest::addColumn<int>("entry");
  QTest::addColumn<int>("value");
  // Sine with offset 0.1: no rounding to multiples of 4.
  QTest::newRow("sine, offset 0.1, entry 1") << 0.0 << 0.1 << false << 1 << 2;
  QTest::newRow("sine, offset 0.1, entry 32") << 0.0 << 0.1 << false << 32 << 42;
  QTest::newRow("sine, offset 0.1, entry 63") << 0.0 << 0.1 << false << 63 << 60;
  // Triangle: 2/π · π/4 · 60 + 0.5 = 30.5 -> 30 -> rounded to 32.
  QTest::newRow("triangle, entry 32") << -1.0 << 0.0 << false << 32 << 32;
  QTest::newRow("triangle, entry 16") << -1.0 << 0.0 << false << 16 << 16;
  // Clipped: from 45° on 1/√2 · 60 + 0.5 = 42.9 -> 42 -> 44; below it the chord.
  QTest::newRow("clipped, entry 32") << 1.0 << 0.0 << false << 32 << 44;
  QTest::newRow("clipped, entry 63") << 1.0 << 0.0 << false << 63 << 44;
  QTest::newRow("clipped, entry 31") << 1.0 << 0.0 << false << 31 << 40;
  // Offset lifts the start.
  QTest::newRow("offset 10, entry 0") << 0.0 << 10.0 << false << 0 << 10;
  // 64-step form: 3 XOR 3 = 0 and 63 XOR 3 = 60.
  QTest::newRow("64 steps, entry 0") << 0.0 << 0.0 << true << 0 << 0;
  QTest::newRow("64 steps, entry 63") << 0.0 << 0.0 << true << 63 << 60;
  // The wave value at entry 32 is 45, stored as 45 XOR 3 = 46.
  QTest::newRow("64 steps, entry 32") << 0.0 << 0.0 << true << 32 << (45 ^ 3);
}

void TestModConfData::formulaEntries() {
  QFETCH(double, sigma);
  QFETCH(double, offset);
  QFETCH(bool, sixtyFour);
  QFETCH(int, entry);
  QFETCH(int, value);
  QCOMPARE(MicrostepTable(sigma, offset, sixtyFour)[size_t(entry)], value);
}

void TestModConfData::formulaSigmaIsClamped() {
  // Sigma is held within -1 and 1, and the tables built with a sigma outside that range equal
  // those built with the bound.
  QCOMPARE(ClampSigma(1.5L), 1.0L);
  QCOMPARE(ClampSigma(-7.0L), -1.0L);
  QCOMPARE(ClampSigma(0.25L), 0.25L);
  QCOMPARE(MicrostepTable(1.5, 0, false), MicrostepTable(1, 0, false));
  QCOMPARE(MicrostepTable(-3, 2, true), MicrostepTable(-1, 2, true));
}

void TestModConfData::formulaTablesRiseWithinRange_data() {
  QTest::addColumn<double>("sigma");
  QTest::addColumn<double>("offset");
  QTest::addColumn<bool>("sixtyFour");
  // Five sigmas, four offsets and both forms make 40 rows, named like "s 0.37 o 5 64".
  for (double s : {-1.0, -0.5, 0.0, 0.37, 1.0})
    for (double o : {0.0, 0.1, 5.0, 10.0})
      for (bool f : {false, true})
        QTest::addRow("s %g o %g %s", s, o, f ? "64" : "60") << s << o << f;
}

void TestModConfData::formulaTablesRiseWithinRange() {
  QFETCH(double, sigma);
  QFETCH(double, offset);
  QFETCH(bool, sixtyFour);
  const TStepTable t = MicrostepTable(sigma, offset, sixtyFour);
  // Starting below zero lets entry 0 be 0 and still pass the rising check.
  int previous = -1;
  for (int i = 0; i < 64; ++i) {
    // The 64-step form stores entry XOR 3; undo it to see the wave.
    const int v = sixtyFour ? t[size_t(i)] ^ 3 : t[size_t(i)];
    QVERIFY2(v >= 0 && v <= (sixtyFour ? 63 : 60), qPrintable(QString("entry %1 = %2").arg(i).arg(v)));
    QVERIFY2(v >= previous, qPrintable(QString("entry %1 falls").arg(i)));
    // Only the 60-step form without offset is rounded to multiples of 4, as the formula rows show.
    if (!sixtyFour && offset == 0) QCOMPARE(v % 4, 0);
    previous = v;
  }
}

// ---------------------------------------------------------------- lists

void TestModConfData::tableFunctionLists_data() {
  QTest::addColumn<int>("function");
  QTest::addColumn<int>("type");
  QTest::addColumn<bool>("without64");
  QTest::addColumn<bool>("with64");
  // The two bool columns give the answer with the third argument false and then true; the 64-step
  // group type 1210, for example, takes the driver table only with true.
  QTest::newRow("driver table, 3-axis") << int(tfDriverTable) << 3110 << true << true;
  QTest::newRow("driver table, 6-axis") << int(tfDriverTable) << 6110 << true << true;
  QTest::newRow("driver table, 1-axis") << int(tfDriverTable) << 1161 << false << false;
  QTest::newRow("driver table, 64-step group") << int(tfDriverTable) << 1210 << false << true;
  QTest::newRow("microstep read, 1-axis") << int(tfMicrostepRead) << 1161 << true << true;
  QTest::newRow("microstep read, 64-step group") << int(tfMicrostepRead) << 3210 << false << true;
  QTest::newRow("microstep write, 64-step group") << int(tfMicrostepWrite) << 3210 << true << true;
  // Neither answer is true for this type or for an unknown one, so such modules are offered none
  // of these functions.
  QTest::newRow("microstep write, BLDC") << int(tfMicrostepWrite) << 4210 << false << false;
  QTest::newRow("graph apply, 1-axis") << int(tfGraphApply) << 1161 << true << true;
  QTest::newRow("graph apply, 64-step group") << int(tfGraphApply) << 1210 << false << false;
  QTest::newRow("graph apply, Sinex type") << int(tfGraphApply) << SinexModuleType << false << false;
  QTest::newRow("unknown type") << int(tfMicrostepWrite) << UnknownModuleType << false << false;
}

void TestModConfData::tableFunctionLists() {
  QFETCH(int, function);
  QFETCH(int, type);
  QFETCH(bool, without64);
  QFETCH(bool, with64);
  QCOMPARE(ModuleOffersTableFunction(TTableFunction(function), type, false), without64);
  QCOMPARE(ModuleOffersTableFunction(TTableFunction(function), type, true), with64);
}

void TestModConfData::listsNameCatalogueTypes() {
  // Every listed type is a row of the catalogue; the 64-step list holds the version
  // prefixes of the 64-step group; the caption's models take the driver table.
  std::vector<std::span<const int>> lists = {TableFunctionTypes(tfDriverTable), TableFunctionTypes(tfMicrostepRead),
                                             TableFunctionTypes(tfMicrostepWrite), TableFunctionTypes(tfGraphApply),
                                             SixtyFourStepGroup()};
  for (auto list : lists)
    for (int type : list) QVERIFY2(FindModuleIndex(type) != UnknownModuleIndex, qPrintable(QString::number(type)));
  // type / 10 drops the last digit, so 1210 gives the version prefix 121 that must be a 64-step
  // number.
  for (int type : SixtyFourStepGroup()) QVERIFY(IsSixtyFourStepNumber(type / 10));
  // Each prefix of the 64-step list must also match at least one type of the group, so the list
  // and the group agree both ways.
  for (int prefix : SixtyFourStepList()) {
    bool found = false;
    for (int type : SixtyFourStepGroup()) found = found || type / 10 == prefix;
    QVERIFY2(found, qPrintable(QString::number(prefix)));
  }
  for (std::string_view model : {DriverChainModelA, DriverChainModelB}) {
    // The characters after the first five are read as the type number, whose catalogue row must
    // carry exactly that model name.
    const int type = QString::fromLatin1(model.data(), qsizetype(model.size())).mid(5).toInt();
    QCOMPARE(QByteArray(FindModule(type).Name.data(), qsizetype(FindModule(type).Name.size())),
             QByteArray(model.data(), qsizetype(model.size())));
    QVERIFY(ModuleOffersTableFunction(tfDriverTable, type, false));
  }
  // The lock and unlock codes must differ, otherwise one write would do both.
  QVERIFY(EepromLockCode != EepromUnlockCode);
}

// ---------------------------------------------------------------- files

void TestModConfData::driverFileRoundTrip() {
  QTemporaryDir dir;
  const QString path = dir.filePath("chain.dvc");
  // The first line holds SPI_CLKDIV and LSMD in decimal, then the seven flags as 0 or 1 in the
  // order of Smgp: 200,1,1,0,1,0,0,1,1.
  const TSmgpRegister reg = Smgp(200, 1, {true, false, true, false, false, true, true});
  TTableCells cells = Ramp();
  cells[63] = "ff"; // saved as written in the grid
  QVERIFY(WriteTableFile(path, DriverFileContent(reg, cells)));
  const QByteArray text = ReadBytes(path);
  QVERIFY(text.startsWith("200,1,1,0,1,0,0,1,1\r\n00,01,02,03,04,05,06,07,08,09,0A,0B,0C,0D,0E,0F\r\n10,"));
  QVERIFY(text.endsWith(",3D,3E,ff\r\n"));
  // One first line and four rows of sixteen cells give five CRLF endings; an equal count of bare
  // '\n' shows that no line ends in LF alone.
  QCOMPARE(text.count("\r\n"), 5);
  QCOMPARE(text.count('\n'), 5);
  TSmgpRegister back;
  TTableCells cellsBack;
  QVERIFY(ReadDriverFile(path, back, cellsBack));
  QCOMPARE(back, reg);
  // The file keeps the grid's "ff", but reading writes cells in upper case, so the expected grid
  // is changed to match.
  cells[63] = "FF";
  QCOMPARE(cellsBack, cells);
}

void TestModConfData::shapeFileRoundTrip() {
  QTemporaryDir dir;
  const QString path = dir.filePath("wave.shp");
  const TTableCells cells = CellsFromTable(DefaultMicrostepTable);
  QVERIFY(WriteTableFile(path, ShapeFileContent(cells)));
  const QByteArray text = ReadBytes(path);
  QVERIFY(text.startsWith("00,04,04,04,08,08,08,0C,0C,0C,10,10,10,14,14,18\r\n"));
  QCOMPARE(text.count("\r\n"), 4);
  // Each row is 16 pairs of digits, 15 commas and a CRLF, 49 bytes, so four rows make 196 bytes.
  QCOMPARE(text.size(), 4 * (16 * 3 - 1 + 2));
  TTableCells back;
  QVERIFY(ReadShapeFile(path, back));
  QCOMPARE(back, cells);
}

void TestModConfData::shortAndLooseLines() {
  // Missing fields and lines give "00"; fields are hexadecimal numbers written back
  // with at least two digits; LF-only lines and blanks are taken.
  QTemporaryDir dir;
  const QString path = dir.filePath("short.shp");
  // Traced: "1" gives 01, "a" 0A, " 3f " 3F once blanks are dropped, "zz" and the empty field 00,
  // "100" is kept as written; the second line starts at cell 16, so "7" lands there as 07.
  QVERIFY(WriteBytes(path, "1,a, 3f ,zz,,100\n7\r\n"));
  TTableCells cells;
  cells.fill("EE");
  QVERIFY(ReadShapeFile(path, cells));
  QCOMPARE(cells[0], QString("01"));
  QCOMPARE(cells[1], QString("0A"));
  QCOMPARE(cells[2], QString("3F"));
  QCOMPARE(cells[3], QString("00"));
  QCOMPARE(cells[4], QString("00"));
  QCOMPARE(cells[5], QString("100")); // kept, refused later by the cell check
  for (int c = 6; c < 16; ++c) QCOMPARE(cells[size_t(c)], QString("00"));
  QCOMPARE(cells[16], QString("07"));
  for (int i = 17; i < 64; ++i) QCOMPARE(cells[size_t(i)], QString("00"));
}

void TestModConfData::badDriverFirstLine() {
  // The fields before the bad one are taken, the rest and the grid stay.
  QTemporaryDir dir;
  const QString path = dir.filePath("bad.dvc");
  // The fourth field "x" stops the first line after 17, 2 and 1; the load is refused and the rows
  // that follow never reach the grid.
  QVERIFY(WriteBytes(path, "17,2,1,x,1,1,1,1,1\r\n01,02\r\n"));
  TSmgpRegister reg;
  TTableCells cells = Ramp();
  QVERIFY(!ReadDriverFile(path, reg, cells));
  QCOMPARE(reg.SpiClkDiv, 17);
  QCOMPARE(reg.Lsmd, 2);
  QVERIFY(reg.SpiCs);
  // These flags keep the false they had before the load, showing that the fields after the bad one
  // are left alone.
  QVERIFY(!reg.SpiClk && !reg.PoPH && !reg.SpiContUpd);
  QCOMPARE(cells, Ramp());
  // Fewer than nine fields are refused too; a hexadecimal first line is no decimal.
  QVERIFY(WriteBytes(path, "17,2,1,0,1\r\n"));
  QVERIFY(!ReadDriverFile(path, reg, cells));
  QVERIFY(WriteBytes(path, "$11,2,1,0,1,0,0,0,0\r\n"));
  QVERIFY(!ReadDriverFile(path, reg, cells));
}

void TestModConfData::driverFileClampsFields() {
  QTemporaryDir dir;
  const QString path = dir.filePath("clamp.dvc");
  // 300 is held at 255 and 5 at 2; each flag field that is not 0, even -1 or 2 or 7, reads as set,
  // giving SpiCs, PoPH and SpiContUpd.
  QVERIFY(WriteBytes(path, "300,5,2,0,-1,0,0,0,7\r\n1\r\n"));
  TSmgpRegister reg;
  TTableCells cells = Ramp();
  QVERIFY(ReadDriverFile(path, reg, cells));
  QCOMPARE(reg, Smgp(255, 2, {true, false, true, false, false, false, true}));
  QCOMPARE(cells[0], QString("01"));
  for (size_t i = 1; i < cells.size(); ++i) QCOMPARE(cells[i], QString("00")); // missing fields and lines
}

void TestModConfData::unreadableFile() {
  QTemporaryDir dir;
  TSmgpRegister reg;
  TTableCells cells = Ramp();
  // A missing file and a folder are both refused without touching the register or the grid.
  QVERIFY(!ReadDriverFile(dir.filePath("missing.dvc"), reg, cells));
  QVERIFY(!ReadShapeFile(dir.path(), cells)); // a folder
  QCOMPARE(reg, TSmgpRegister());
  QCOMPARE(cells, Ramp());

  TScriptedDialogs dialogs;
  TTableFiles files(dialogs, dialogs);
  dialogs.ExpectOpen(dir.filePath("missing.shp"), "Open Microstep Shape File")
      .ExpectError("File load error!\rNo such file or directory");
  QVERIFY(!files.LoadShapeFile(cells));
  QCOMPARE(dialogs.Questions().at(0).filter, QString("Microstep Shape Files (*.shp)|*.shp|All Files (*.*)|*.*"));
  // An empty answer to the open dialog stands for cancel: no error is shown and the load returns
  // false.
  dialogs.ExpectOpen(QString()); // cancelled: nothing else
  QVERIFY(!files.LoadDriverFile(reg, cells));
  // Entry 1 of the recorded questions is the shape file's error, so the driver file's open dialog
  // is entry 2.
  QCOMPARE(dialogs.Questions().at(2).filter, QString("Driver Chain Files (*.dvc)|*.dvc|All Files (*.*)|*.*"));
  dialogs.VerifyAllAnswered();
}

void TestModConfData::failedSaveKeepsOldFile() {
  // A file size limit (which holds for root too) makes the write fail part-way: the
  // old file stays whole and no temporary file is left behind.
  QTemporaryDir dir;
  const QString path = dir.filePath("chain.dvc");
  const QByteArray old = "old contents\r\n";
  QVERIFY(WriteBytes(path, old));
  TScriptedDialogs dialogs;
  TTableFiles files(dialogs, dialogs);
  // The message names the system's reason on its second line.
  dialogs.ExpectSave(path, "Save Driver Chain File").ExpectError("File save error!\rFile too large");

  rlimit saved{};
  // The current limit is saved so that it can be restored right after the save, before any QVERIFY
  // could return early with the limit still set.
  QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
  // Ignoring SIGXFSZ keeps the process alive when a write passes the limit; the write then fails
  // with "File too large" instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // 64 bytes is less than the driver file's first line and four rows, so the save must fail
  // part-way through its write.
  limited.rlim_cur = 64;
  QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
  const bool ok = files.SaveDriverFile(TSmgpRegister(), Ramp());
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  QVERIFY(!ok);
  dialogs.VerifyAllAnswered();
  QCOMPARE(dialogs.Questions().at(0).defaultExt, QString("dvc"));
  QCOMPARE(ReadBytes(path), old);
  // Hidden files are listed too, so a left-over temporary file of any name would show beside
  // chain.dvc.
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"chain.dvc"});
  // Without the limit the same save replaces the file.
  dialogs.ExpectSave(path);
  // The same call that failed under the limit now succeeds and replaces the old file with the
  // driver file's content.
  QVERIFY(files.SaveDriverFile(TSmgpRegister(), Ramp()));
  QCOMPARE(ReadBytes(path), DriverFileContent(TSmgpRegister(), Ramp()));
  dialogs.VerifyAllAnswered();
}

void TestModConfData::loadRefusesWhatIsNoTable_data() {
  QTest::addColumn<bool>("driver");
  QTest::addColumn<QByteArray>("content");
  QTest::newRow("empty shape file") << false << QByteArray();
  QTest::newRow("empty driver file") << true << QByteArray();
  // Prose, blank lines with empty fields, and binary bytes each hold no table value and must be
  // refused.
  QTest::newRow("text") << false << QByteArray("Dear customer,\r\nplease find the manual enclosed.\r\n");
  QTest::newRow("blank lines") << false << QByteArray("\r\n \r\n,,,\r\n");
  QTest::newRow("picture") << false << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  QTest::newRow("driver file without rows") << true << QByteArray("255,0,0,0,0,0,0,0,0\r\n");
  // With no valid first line a driver file is refused, even though the rows hold table values.
  QTest::newRow("driver rows without first line") << true << QByteArray("01,02,03\r\n");
}

// A file without a single table value would load as 64 cells of "00" (a table that
// gives the motor no current): it is refused and changes nothing.
void TestModConfData::loadRefusesWhatIsNoTable() {
  QFETCH(bool, driver);
  QFETCH(QByteArray, content);
  QTemporaryDir dir;
  const QString path = dir.filePath(driver ? "t.dvc" : "t.shp");
  QVERIFY(WriteBytes(path, content));
  // A register and grid unlike the defaults, so that any change made by a refused load would show.
  TSmgpRegister reg = Smgp(7, 1, {true});
  TTableCells cells = Ramp();
  TScriptedDialogs dialogs;
  TTableFiles files(dialogs, dialogs);
  dialogs.ExpectOpen(path).ExpectError("File load error!");
  QVERIFY(driver ? !files.LoadDriverFile(reg, cells) : !files.LoadShapeFile(cells));
  dialogs.VerifyAllAnswered();
  QCOMPARE(cells, Ramp());
  QCOMPARE(reg, Smgp(7, 1, {true}));
}

void TestModConfData::loadReadsOnlyRegularFilesOfSaneSize_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("message");
  QTest::newRow("FIFO") << "fifo" << "File load error!\rIt is not a regular file";
  QTest::newRow("endless device") << "/dev/zero" << "File load error!\rIt is not a regular file";
  QTest::newRow("larger than 1 MiB") << "huge" << "File load error!\rIt is larger than 1 MiB";
  QTest::newRow("1 MiB of table") << "large" << "";
}

// A FIFO would block the dialog, /dev/zero fill the memory: only regular files of at
// most 1 MiB are read (a real one has a few hundred bytes).
void TestModConfData::loadReadsOnlyRegularFilesOfSaneSize() {
  QFETCH(QString, kind);
  QFETCH(QString, message);
  QTemporaryDir dir;
  QString path = dir.filePath("t.shp");
  QByteArray rows = ShapeFileContent(Ramp());
  // A FIFO with no writer would block a plain open for reading, so the load must refuse it by its
  // kind before reading it.
  if (kind == "fifo") {
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  } else if (kind == "huge" || kind == "large") {
    // The table, then blank lines up to (or one byte over) the limit.
    const qint64 size = MaxTableFileBytes + (kind == "huge" ? 1 : 0);
    // Blank lines pad the table up to exactly the limit for "large" and one byte past it for
    // "huge", so only the size decides the outcome.
    rows += QByteArray(size - rows.size(), '\n');
    QVERIFY(WriteBytes(path, rows));
  } else {
    // The path names the device node itself, so the open dialog returns it and the load must
    // refuse a file that is not regular.
    path = kind;
  }
  TTableCells cells;
  TScriptedDialogs dialogs;
  TTableFiles files(dialogs, dialogs);
  dialogs.ExpectOpen(path);
  if (!message.isEmpty()) dialogs.ExpectError(message);
  QCOMPARE(files.LoadShapeFile(cells), message.isEmpty());
  dialogs.VerifyAllAnswered();
  // The padding lines hold no values, so the loaded grid equals the ramp when a load succeeds.
  if (message.isEmpty()) QCOMPARE(cells, Ramp());
}

void TestModConfData::saveKeepsLinksAndSpecialFiles_data() {
  QTest::addColumn<QString>("setup");
  QTest::newRow("symbolic link") << "link";
  QTest::newRow("hard link") << "hard";
  QTest::newRow("FIFO with a reader") << "fifo";
}

// A save changes the file the user named under every name, and leaves a link a link
// and a FIFO a FIFO.
void TestModConfData::saveKeepsLinksAndSpecialFiles() {
  QFETCH(QString, setup);
  QTemporaryDir dir;
  const QString path = dir.filePath("t.shp"), real = dir.filePath("real.shp");
  const QByteArray content = ShapeFileContent(Ramp());
  int reader = -1;
  if (setup == "link") {
    QVERIFY(WriteBytes(real, "old"));
    // QFile::link makes a symbolic link, so the save under path must reach real through it.
    QVERIFY(QFile::link(real, path));
  } else if (setup == "hard") {
    QVERIFY(WriteBytes(real, "old"));
    // A hard link gives real and path the same file under two names, so new content must show
    // under both.
    QCOMPARE(::link(QFile::encodeName(real).constData(), QFile::encodeName(path).constData()), 0);
  } else {
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Opening the read end non-blocking does not wait for a writer, and once it is open the save's
    // open for writing finds a reader on the FIFO.
    reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
  }
  TScriptedDialogs dialogs;
  TTableFiles files(dialogs, dialogs);
  dialogs.ExpectSave(path);
  QVERIFY(files.SaveShapeFile(Ramp()));
  dialogs.VerifyAllAnswered();
  if (setup == "fifo") {
    // The 196-byte shape file fits in one read of 4096 bytes from the FIFO.
    QByteArray got(4096, '\0');
    const ssize_t n = ::read(reader, got.data(), size_t(got.size()));
    ::close(reader);
    QCOMPARE(got.left(int(n)), content);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    return;
  }
  // Both names must show the new content, and the symbolic link must still be a link afterwards.
  QCOMPARE(ReadBytes(real), content);
  QCOMPARE(ReadBytes(path), content);
  QCOMPARE(QFileInfo(path).isSymLink(), setup == "link");
}

void TestModConfData::saveRefusesInvalidCells() {
  // The cell check comes before the dialog: nothing is asked, nothing written.
  TScriptedDialogs dialogs;
  TTableFiles files(dialogs, dialogs);
  TTableCells cells = Ramp();
  cells[10] = "0G";
  // The cell check refuses "0G" with this message; an empty cell in the next call is refused with
  // CellsInvalidText.
  dialogs.ExpectError("All values in the table must be set\rto two digit hexadecimal values first!");
  QVERIFY(!files.SaveShapeFile(cells));
  cells[10] = "";
  dialogs.ExpectError(CellsInvalidText);
  QVERIFY(!files.SaveDriverFile(TSmgpRegister(), cells));
  dialogs.VerifyAllAnswered();
  // Only the two errors were asked, so neither save reached its save dialog.
  QCOMPARE(dialogs.Questions().size(), 2);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestModConfData)
#include "test_modconfdata.moc"
