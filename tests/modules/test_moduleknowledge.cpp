// Parameter name tables, the module catalogue and the descriptor table.
#include <QtTest>

#include "modules/bootdevices.h"
#include "modules/modulecatalogue.h"
#include "modules/parametertables.h"
#include "modules/usbids.h"
#include "lang/instructionset.h"

#include <QFile>
#include <cstring>
#include <map>
#include <set>

// Registers the table type with Qt's meta-type system, so it can serve as a QTest data column in
// tableRows_data and be read back with QFETCH in tableRows.
Q_DECLARE_METATYPE(TKAPLTypeTable)

namespace {

// Converts with an explicit length, so the view needs no terminating null. Table and catalogue
// texts are compared as QString through this.
QString Str(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A label for failure messages, paired with the table it names. everyRowIsConsistent also uses the
// label's "axis"/"global" prefix to tell which kind of table a module descriptor points at.
struct TNamedTable {
  const char *Name;
  TKAPLTypeTable Table;
};
// Every table with the row count its definition gives.
const std::vector<std::pair<TNamedTable, int>> &AllTables() {
  // Built once on first call and returned by reference, so TableOf can hand out pointers into it
  // that stay valid. The int is the table's row count: tableShapes checks each table's size
  // against it, and everyRowIsConsistent expects a module's APLen/GPLen to be one less, e.g. 67
  // rows give 66.
  static const std::vector<std::pair<TNamedTable, int>> t = {
      {{"axis A", AxisParameterTableA}, 67},     {{"axis B", AxisParameterTableB}, 84},
      {{"axis C", AxisParameterTableC}, 40},     {{"axis D", AxisParameterTableD}, 71},
      {{"axis E", AxisParameterTableE}, 124},    {{"axis F", AxisParameterTableF}, 38},
      {{"axis G", AxisParameterTableG}, 29},     {{"axis H", AxisParameterTableH}, 84},
      {{"axis I", AxisParameterTableI}, 31},     {{"axis J", AxisParameterTableJ}, 43},
      {{"axis K", AxisParameterTableK}, 72},     {{"axis L", AxisParameterTableL}, 52},
      {{"axis M", AxisParameterTableM}, 43},     {{"global A", GlobalParameterTableA}, 34},
      {{"global B", GlobalParameterTableB}, 6},  {{"global C", GlobalParameterTableC}, 29},
      {{"global D", GlobalParameterTableD}, 29}, {{"input", StandardInputTable}, 9},
      {{"analogue", StandardAnalogueInputTable}, 8}, {{"output", StandardOutputTable}, 8},
  };
  return t;
}

// Linear search that returns the first row with that number, or nullptr when none has it. Because
// tableShapes demands strictly ascending numbers, there is at most one match.
const TKAPLType *FindEntry(TKAPLTypeTable t, uint32_t number) {
  for (const TKAPLType &e : t)
    if (e.Number == number) return &e;
  return nullptr;
}

// The table a row's pointer designates, with its row count; nullptr when unknown.
const std::pair<TNamedTable, int> *TableOf(const TKAPLType *p) {
  // Matches by pointer identity, not contents. A descriptor must point at the first row of one of
  // these exact tables; a pointer into the middle of a table, or at a copy, yields nullptr.
  for (const auto &t : AllTables())
    if (t.first.Table.data() == p) return &t;
  return nullptr;
}

// Renders the set as letters in the fixed order R, W, E, giving an empty string when no flag is
// set. For example, read plus write gives "RW". This is the form the flags column of
// tableRows_data uses.
QString Flags(TReadWriteSet f) {
  QString s;
  if (f.Contains(PF_RD)) s += 'R';
  if (f.Contains(PF_WR)) s += 'W';
  if (f.Contains(PF_EEP)) s += 'E';
  return s;
}

} // namespace

// Each private slot is a QTest test function. A slot ending in _data supplies the rows for the
// slot of the same name without that suffix.
class TestModuleKnowledge : public QObject {
  Q_OBJECT
private slots:
  void tableShapes();
  void tableRows_data();
  void tableRows();
  void readWriteSet();

  void unknownRow();
  void lookup_data();
  void lookup();
  void everyRowIsConsistent();
  void familiesPresent();
  void axisParameterList_data();
  void axisParameterList();
  void descriptorTable();
  void usbIds();
  void bootDeviceTables();
  void bootProductData();
  void docsListEveryRow();
  void versionTextNamesEveryType();
};

// For every table, the size must match the recorded count. Each row must have an empty mnemonic, a
// non-empty long form and a number no higher than 255. Numbers must rise strictly, so a duplicate
// number also fails.
void TestModuleKnowledge::tableShapes() {
  for (const auto &[t, rows] : AllTables()) {
    QVERIFY2(int(t.Table.size()) == rows, t.Name);
    // The comparison is skipped for the first row, so a table may start at number 0 even though
    // last also starts at 0.
    uint32_t last = 0;
    for (size_t i = 0; i < t.Table.size(); ++i) {
      const TKAPLType &e = t.Table[i];
      QVERIFY2(e.Mnemonic.empty(), t.Name);
      QVERIFY2(!e.LongForm.empty(), t.Name);
      QVERIFY2(e.Number <= 255, t.Name);
      // The message names the table and the offending number, because the table name alone would
      // not locate the row.
      if (i > 0) QVERIFY2(e.Number > last, qPrintable(QString("%1 not ascending at %2").arg(t.Name).arg(e.Number)));
      last = e.Number;
    }
  }
  // Only the I/O tables, global tables A..C and axis tables I and J carry no flags.
  for (TKAPLTypeTable t : {TKAPLTypeTable(AxisParameterTableI), TKAPLTypeTable(AxisParameterTableJ),
                           TKAPLTypeTable(GlobalParameterTableA), TKAPLTypeTable(StandardInputTable)})
    for (const TKAPLType &e : t) QVERIFY(e.RWFlags.Empty());
}

// Spot-checks single rows by number. Each tag names the table and the parameter number.
void TestModuleKnowledge::tableRows_data() {
  QTest::addColumn<TKAPLTypeTable>("table");
  QTest::addColumn<int>("number");
  QTest::addColumn<QString>("longForm");
  QTest::addColumn<QString>("flags");
  // The C strings are wrapped in QString because QTest requires each streamed value to have
  // exactly the column's declared type.
  auto row = [](const char *tag, TKAPLTypeTable t, int n, const char *lf, const char *fl) {
    QTest::newRow(tag) << t << n << QString(lf) << QString(fl);
  };
  row("A 1", AxisParameterTableA, 1, "actual position", "RW");
  // The same long form may appear under two numbers of one table: 1 and 129 here.
  row("A 129", AxisParameterTableA, 129, "actual position", "RW");
  row("A 136", AxisParameterTableA, 136, "acceleration threshold", "RWE");
  row("A 137", AxisParameterTableA, 137, "acceleration divisor", "RWE");
  row("A 196", AxisParameterTableA, 196, "reference switch distance", "R");
  row("A 215", AxisParameterTableA, 215, "absolute resolver value", "R");
  row("B 100", AxisParameterTableB, 100, "rateHold mode", "RW");
  row("B 196", AxisParameterTableB, 196, "reference switch distance", "RWE");
  row("B 254", AxisParameterTableB, 254, "step/direction mode", "RWE");
  row("C 17", AxisParameterTableC, 17, "microstep waveform", "RWE");
  row("C 38", AxisParameterTableC, 38, "current control (Vesk only)", "RWE");
  row("D 5", AxisParameterTableD, 5, "max. accel. / decel.", "RWE");
  row("D 37", AxisParameterTableD, 37, "pid_dv_clip", "RWE");
  row("D 255", AxisParameterTableD, 255, "unit conversion mode", "RWE");
  row("E 29", AxisParameterTableE, 29, "clear IIT exceedance flag", "W");
  row("E 141", AxisParameterTableE, 141, "CL torque mode start/stop current", "RW");
  row("E 202", AxisParameterTableE, 202, "motor full steps", "RW");
  row("F 1", AxisParameterTableF, 1, "actual position", "RW");
  row("F 137", AxisParameterTableF, 137, "PIDpos_OptClrIMax", "RWE");
  row("F 168", AxisParameterTableF, 168, "move time limit", "RWE");
  row("G 0", AxisParameterTableG, 0, "target position", "R");
  row("G 1", AxisParameterTableG, 1, "actual position", "RWE");
  row("G 159", AxisParameterTableG, 159, "AIN1 readout", "R");
  row("H 13", AxisParameterTableH, 13, "ramp generator velocity", "R");
  row("H 244", AxisParameterTableH, 244, "sine initalisation delay", "RWE");
  row("H 255", AxisParameterTableH, 255, "RdsOn", "RWE");
  row("I 37", AxisParameterTableI, 37, "stepp loss", "");
  row("I 209", AxisParameterTableI, 209, "encoder postion", "");
  row("J 14", AxisParameterTableJ, 14, "<reserved>", "");
  row("J 209", AxisParameterTableJ, 209, "BldixB ENC_X / ENC_STEP_WITH", "");
  row("K 25", AxisParameterTableK, 25, "bow 4", "R");
  row("K 28", AxisParameterTableK, 28, "virutal stop enable", "RW");
  row("K 193", AxisParameterTableK, 193, "reference search mode", "RWE");
  row("L 165", AxisParameterTableL, 165, "chopper hysteresis end / classic fast decay time", "RW");
  row("L 206", AxisParameterTableL, 206, "actual load value", "R");
  row("M 38", AxisParameterTableM, 38, "watt trim mimnimum stall level", "RW");
  row("M 255", AxisParameterTableM, 255, "unit conversion mode", "RW");
  row("global A 64", GlobalParameterTableA, 64, "EEPROM magic", "");
  row("global A 255", GlobalParameterTableA, 255, "disable reply", "");
  row("global B 76", GlobalParameterTableB, 76, "host address", "");
  row("global C 244", GlobalParameterTableC, 244, "sine initalisation delay", "");
  row("global D 1", GlobalParameterTableD, 1, "MPPT status", "R");
  row("global D 49", GlobalParameterTableD, 49, "battery current (charge/discharge)", "RW");
  row("global D 128", GlobalParameterTableD, 128, "logging enable", "RW");
  row("input 10", StandardInputTable, 10, "SHUTDOWN", "");
  row("analogue 7", StandardAnalogueInputTable, 7, "ADIN7", "");
  row("output 0", StandardOutputTable, 0, "DOUT0", "");
}

// The number must exist in the table. After that, both the long form and the flag letters must
// match the row.
void TestModuleKnowledge::tableRows() {
  QFETCH(TKAPLTypeTable, table);
  QFETCH(int, number);
  QFETCH(QString, longForm);
  QFETCH(QString, flags);
  const TKAPLType *e = FindEntry(table, uint32_t(number));
  QVERIFY(e);
  QCOMPARE(Str(e->LongForm), longForm);
  QCOMPARE(Flags(e->RWFlags), flags);
}

// ContainsAll is a subset test. The empty set is contained in every set, including itself, while R
// alone does not contain W.
void TestModuleKnowledge::readWriteSet() {
  QCOMPARE(rwRWE.Bits, uint8_t(7)); // bit 0 read, 1 write, 2 EEPROM
  QCOMPARE(rwW.Bits, uint8_t(2));
  QVERIFY(rwRW.ContainsAll(rwNone));
  QVERIFY(rwNone.ContainsAll(rwNone));
  QVERIFY(!rwR.ContainsAll(rwW));
  QVERIFY(rwRWE.ContainsAll(rwRW));
}

// The row at UnknownModuleIndex is the fallback for types the catalogue does not list, so each of
// its fields is pinned down here. Every length is one less than the row count of its table: 67 to
// 66, 34 to 33, and 9, 8, 8 to 8, 7, 7.
void TestModuleKnowledge::unknownRow() {
  const TModuleDecriptor &u = ModuleCatalogue[UnknownModuleIndex];
  QCOMPARE(u.Number, 9999);
  QCOMPARE(Str(u.Name), QString("Unknown Module Type"));
  // Braced pairs are inclusive ranges and single values are lone numbers: 15 + 21 + 8 + 10 + 1
  // gives the 55 checked below.
  TNumberSet cmds{{1, 15}, {19, 39}, {64, 71}, {128, 137}, 139};
  QVERIFY(*u.CmdSet == cmds);
  QCOMPARE(u.CmdSet->Count(), 55);
  QCOMPARE(u.APDesc, AxisParameterTableA.data());
  QCOMPARE(u.APLen, 66);
  QVERIFY(*u.APSet == (TNumberSet{{0, 13}, 130, 135, 138, 140, 141, 149, 153, 154, {193, 196}, 200, {203, 214}}));
  QCOMPARE(u.GPDesc, GlobalParameterTableA.data());
  QCOMPARE(u.GPLen, 33);
  QVERIFY(*u.GPSet == (TNumberSet{{65, 71}, {73, 77}, {80, 85}, 87, {128, 133}, 255}));
  QCOMPARE(u.Motors, 3);
  QCOMPARE(u.UserVars, 256);
  QCOMPARE(u.UserVarsEEP, 56);
  QCOMPARE(u.IO0, StandardInputTable.data());
  QCOMPARE(u.IO1, StandardAnalogueInputTable.data());
  QCOMPARE(u.IO2, StandardOutputTable.data());
  QCOMPARE(u.IOLen0, 8);
  QCOMPARE(u.IOLen1, 7);
  QCOMPARE(u.IOLen2, 7);
  QCOMPARE(u.UserCoords, 20);
  QVERIFY(u.IrqSet->Empty());
  // A feature byte of 1 means only the Download bit (bit 0) is set.
  QCOMPARE(*u.FeatureSet, uint8_t(1));
  QCOMPARE(u.MinKAPLVersion, 0);
  QVERIFY(u.DalvoName.empty());
}

// Unlisted types, such as 12345 and 0, must fall back to the unknown row's values. The features
// column is a bit mask of the constants declared below.
void TestModuleKnowledge::lookup_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("motors");
  QTest::addColumn<int>("features"); // feature byte
  QTest::addColumn<int>("minDebug");
  QTest::addColumn<bool>("interrupts");
  // Bit 0 is download, bit 1 debug, bit 2 load sense, bit 3 load trim, bit 4 BLDC and bit 5 wide
  // ranges. This is the same order as the feature names in docsListEveryRow.
  const int dl = 1, dbg = 2, ls = 4, lt = 8, bldc = 16, wide = 32;
  QTest::newRow("unreadable version") << 9999 << "Unknown Module Type" << 3 << dl << 0 << false;
  QTest::newRow("not listed") << 12345 << "Unknown Module Type" << 3 << dl << 0 << false;
  QTest::newRow("zero") << 0 << "Unknown Module Type" << 3 << dl << 0 << false;
  QTest::newRow("virtual default") << 1161 << "VRAX-1161" << 1 << (dl | dbg | ls) << 130 << false;
  QTest::newRow("3 motors") << 3110 << "VRAX-3110" << 3 << (dl | dbg) << 120 << true;
  QTest::newRow("BLDC") << 4201 << "VRAX-4201" << 1 << (dl | dbg | bldc) << 150 << false;
  QTest::newRow("QVX") << 1 << "VRAX-QVX" << 1 << dl << 0 << false;
  QTest::newRow("needs 1.06") << 1110 << "VRAX-1110" << 1 << dl << 0 << false;
  QTest::newRow("Sinex") << 3140 << "VRAX-3140" << 1 << (dl | dbg) << 115 << false;
  QTest::newRow("LoadTrim narrow") << 1210 << "VRAX-1210" << 1 << (dl | dbg | ls | lt) << 120 << false;
  QTest::newRow("LoadTrim wide") << 1410 << "VRAX-1410" << 1 << (dl | dbg | lt | wide) << 150 << false;
  QTest::newRow("parameter 2 group") << 4130 << "VRAX-4130" << 1 << (dl | bldc) << 0 << true;
  QTest::newRow("bank 2 only") << 8301 << "VRAX-8301" << 1 << dl << 0 << false;
  QTest::newRow("5 motors") << 6510 << "VRAX-6510" << 5 << (dl | dbg) << 120 << true;
  QTest::newRow("6 motors") << 6110 << "VRAX-6110" << 6 << (dl | dbg) << 120 << true;
  QTest::newRow("no flags") << 211 << "VRAX-211" << 1 << 0 << 0 << false;
}

// FindModuleIndex must return an index inside the catalogue for any input, including types that
// are not listed.
void TestModuleKnowledge::lookup() {
  QFETCH(int, type);
  QFETCH(QString, name);
  QFETCH(int, motors);
  QFETCH(int, features);
  QFETCH(int, minDebug);
  QFETCH(bool, interrupts);
  const int i = FindModuleIndex(type);
  QVERIFY(i >= 0 && i < ModuleCatalogueRows);
  QCOMPARE(Str(ModuleCatalogue[size_t(i)].Name), name);
  QCOMPARE(ModuleMotorCount(type), motors);
  QCOMPARE(ModuleMinDebugVersion(type), minDebug);
  // Each of the eight bits is compared separately. For features 7 (dl|dbg|ls), bits 0 to 2 must be
  // true and bits 3 to 7 false.
  for (int bit = 0; bit < 8; ++bit) QCOMPARE(ModuleHasFeature(type, bit), bool((features >> bit) & 1));
  // Bit indices outside 0..7 must report false rather than read beyond the feature byte.
  QVERIFY(!ModuleHasFeature(type, 8));
  QVERIFY(!ModuleHasFeature(type, -1));
  QCOMPARE(!FindModule(type).IrqSet->Empty(), interrupts);
}

// Checks every module row against the rules its family must keep.
void TestModuleKnowledge::everyRowIsConsistent() {
  // insert().second is false for a number already seen, which catches duplicate type numbers.
  std::set<int> numbers;
  // Counts the rows carrying Bank2OnlyModuleName; exactly one is required after the loop.
  int bank2Only = 0;
  for (int i = 0; i < ModuleCatalogueRows; ++i) {
    const TModuleDecriptor &m = ModuleCatalogue[size_t(i)];
    const QString where = QString("row %1 type %2").arg(i).arg(m.Number);
    const char *w = qPrintable(where);
    QVERIFY2(numbers.insert(m.Number).second, w);
    // Each row must be the one the lookup finds for its own number. Otherwise a later duplicate,
    // or the fallback, would shadow it.
    QVERIFY2(FindModuleIndex(m.Number) == i, w);
    // Only the listed rows before the unknown row are held to the "VRAX-<number>" naming, and the
    // QVX type is exempt as well.
    if (i < UnknownModuleIndex && m.Number != QVXModuleType)
      QVERIFY2(Str(m.Name) == QString("VRAX-%1").arg(m.Number), w);
    // The range 1..6 matches the interrupt loop below, which walks motor indices up to 5.
    QVERIFY2(m.Motors >= 1 && m.Motors <= 6, w);

    // Tables are known ones and travel with their own high index.
    const auto *ap = TableOf(m.APDesc);
    const auto *gp = TableOf(m.GPDesc);
    // The table must be a known axis table, and APLen must equal its row count minus one. For
    // example, axis A with 67 rows needs 66.
    QVERIFY2(ap && QString(ap->first.Name).startsWith("axis") && m.APLen == ap->second - 1, w);
    QVERIFY2(gp && QString(gp->first.Name).startsWith("global") && m.GPLen == gp->second - 1, w);
    // All three I/O banks must hold 1 to 11 rows, and none of their rows may carry flags or a
    // mnemonic.
    for (int bank = 0; bank < 3; ++bank) {
      TKAPLTypeTable io = m.IOTable(bank);
      QVERIFY2(io.size() >= 1 && io.size() <= 11, w);
      for (const TKAPLType &e : io) QVERIFY2(e.RWFlags.Empty() && e.Mnemonic.empty() && !e.LongForm.empty(), w);
    }
    // The sets select parameters of the tables the row uses.
    int axisCount = 0, globalCount = 0;
    // Only set members that actually exist in the row's table are counted. A set naming numbers
    // the table lacks cannot satisfy the minimums of 10 axis and 3 global parameters.
    for (const TKAPLType &e : m.AxisTable()) axisCount += m.APSet->Contains(e.Number);
    for (const TKAPLType &e : m.GlobalTable()) globalCount += m.GPSet->Contains(e.Number);
    QVERIFY2(axisCount >= 10 && globalCount >= 3, w);

    const bool download = m.HasFeature(mfDownload), debug = m.HasFeature(mfDebug);
    // Bits 6 and 7 are never used by any row.
    QVERIFY2(!m.HasFeature(6) && !m.HasFeature(7), w);
    // Debugging implies download support.
    QVERIFY2(!debug || download, w);
    // A minimum debug version is given exactly when the module can debug.
    QVERIFY2((m.MinKAPLVersion > 0) == debug, w);
    // Program control commands exactly on modules that take programs.
    QVERIFY2(m.CmdSet->Contains(128) == download && m.CmdSet->Contains(132) == download, w);
    // Every row, even one without download support, must accept command 136.
    QVERIFY2(m.CmdSet->Contains(136), w);
    // Interrupt commands exactly on modules with interrupts, and only the module's motors.
    const bool irq = !m.IrqSet->Empty();
    if (i != UnknownModuleIndex) // the unknown row offers every command
      for (uint32_t c : {25u, 26u, 37u, 38u}) QVERIFY2(m.CmdSet->Contains(c) == irq, w);
    // Value 255 is never an interrupt number.
    QVERIFY2(!m.IrqSet->Contains(255), w);
    // For each motor index the module lacks, the numbers derived from that index must be absent.
    // For example, with 3 motors, k runs from 3 to 5 and excludes 6–8, 18–20, and 34, 36 and 38.
    for (int k = m.Motors; k < 6; ++k) {
      QVERIFY2(!m.IrqSet->Contains(uint32_t(3 + k)) && !m.IrqSet->Contains(uint32_t(15 + k)), w);
      QVERIFY2(!m.IrqSet->Contains(uint32_t(28 + 2 * k)), w);
    }
    // Tools find the parameters they use.
    auto has = [&](uint32_t n, TReadWriteSet f) {
      const TKAPLType *e = FindEntry(m.AxisTable(), n);
      return m.APSet->Contains(n) && e && e->RWFlags.ContainsAll(f);
    };
    if (m.HasFeature(mfLoadSense))
      QVERIFY2(has(203, rwW) && has(205, rwW) && has(206, rwR) && has(1, rwRW) && has(3, rwR) && has(8, rwR), w);
    if (m.HasFeature(mfLoadTrim))
      for (uint32_t n : {6u, 7u, 168u, 169u, 170u, 171u, 172u, 173u, 174u, 181u}) QVERIFY2(has(n, rwW), w);
    // Wide ranges may only appear together with load trim.
    QVERIFY2(!m.HasFeature(mfWideRanges) || m.HasFeature(mfLoadTrim), w);
    if (m.HasFeature(mfBLDC)) {
      for (uint32_t n : {0u, 1u, 3u}) QVERIFY2(has(n, rwR), w);
      // A few BLDC types read ramp velocity from parameter 2; all others read it from 13.
      const uint32_t velocity = ModuleReadsRampVelocityFromParameter2(m.Number) ? 2 : 13;
      QVERIFY2(has(velocity, rwR), w);
    }
    if (Str(m.Name) == Str(Bank2OnlyModuleName)) {
      ++bank2Only;
      QVERIFY2(m.IrqSet->Empty(), w); // otherwise bank 3 would be offered instead
      // QCOMPARE returns from the test function on failure, so the remaining rows are not checked
      // after a mismatch here.
      QCOMPARE(m.GPDesc, GlobalParameterTableD.data());
    } else {
      // Global table D belongs only to the bank-2-only row.
      QVERIFY2(m.GPDesc != GlobalParameterTableD.data(), w);
    }
    // Only the Sinex type has the microstep waveform as axis parameter 17.
    const TKAPLType *p17 = FindEntry(m.AxisTable(), 17);
    // Parameter 17 must exist, be selected, and carry that exact long form. Comparing a
    // string_view with a literal compares contents.
    const bool waveform = p17 && m.APSet->Contains(17) && p17->LongForm == "microstep waveform";
    QVERIFY2(waveform == (m.Number == SinexModuleType), w);
    // Type 1110 alone needs firmware 106 for downloads; every other row reports 0.
    QCOMPARE(ModuleMinDownloadVersion(m.Number), m.Number == 1110 ? 106 : 0);
  }
  QCOMPARE(bank2Only, 1);
  // Every type listed as reading velocity from parameter 2 must be a real catalogue row, not the
  // fallback, and must be BLDC.
  for (int t : RampVelocityParameter2ModuleTypes) {
    QVERIFY(FindModuleIndex(t) != UnknownModuleIndex);
    QVERIFY(ModuleHasFeature(t, mfBLDC));
  }
  // 4201 is BLDC yet reads velocity from parameter 13, so it must not be in that list.
  QVERIFY(!ModuleReadsRampVelocityFromParameter2(4201));
  QVERIFY(ModuleHasFeature(DownloadFirmwareModuleType, mfDownload));
}

// Tallies only the real rows, those before the unknown row, to prove the catalogue covers each
// family. That means all motor counts from 1 to 6, at least three distinct debug versions, both
// load-trim variants, rows with and without interrupts, more than four BLDC rows, and at least one
// row without download support.
void TestModuleKnowledge::familiesPresent() {
  std::set<int> motors, debugVersions;
  int ltNarrow = 0, ltWide = 0, withIrq = 0, withoutIrq = 0, bldc = 0, loadSense = 0, noDownload = 0;
  for (int i = 0; i < UnknownModuleIndex; ++i) {
    const TModuleDecriptor &m = ModuleCatalogue[size_t(i)];
    motors.insert(m.Motors);
    if (m.HasFeature(mfDebug)) debugVersions.insert(m.MinKAPLVersion);
    // The conditional picks which counter to increment: the wide one or the narrow one.
    if (m.HasFeature(mfLoadTrim)) (m.HasFeature(mfWideRanges) ? ltWide : ltNarrow)++;
    (m.IrqSet->Empty() ? withoutIrq : withIrq)++;
    bldc += m.HasFeature(mfBLDC);
    loadSense += m.HasFeature(mfLoadSense);
    noDownload += !m.HasFeature(mfDownload);
  }
  QCOMPARE(motors, (std::set<int>{1, 2, 3, 4, 5, 6}));
  QVERIFY(debugVersions.size() >= 3);
  QVERIFY(ltNarrow > 0 && ltWide > 0 && withIrq > 0 && withoutIrq > 0 && bldc > 4 && loadSense > 0);
  QVERIFY(noDownload > 0);
}

// leaveOut lists numbers to exclude, and required holds the flag bits an entry must carry. count
// is the number of entries expected to be appended, first is the first appended text ("number -
// long form=0"), and absent is a number that must not appear. Since no listed number is -1, absent
// = -1 excludes nothing.
void TestModuleKnowledge::axisParameterList_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QList<int>>("leaveOut");
  QTest::addColumn<int>("required"); // TReadWriteSet bits
  QTest::addColumn<int>("count");
  QTest::addColumn<QString>("first");
  QTest::addColumn<int>("absent");
  QTest::newRow("unknown, writable") << 9999 << QList<int>{0, 1, 2, 3} << int(rwW.Bits) << 27
                                     << "4 - max. positioning speed=0" << 8;
  QTest::newRow("unknown, everything") << 9999 << QList<int>{} << 0 << 39 << "0 - next position=0" << 129;
  QTest::newRow("unknown, EEPROM") << 9999 << QList<int>{} << int(rwRWE.Bits) << 24
                                   << "4 - max. positioning speed=0" << 0;
  QTest::newRow("no flags, nothing required") << 211 << QList<int>{} << 0 << 31 << "0 - target position=0" << -1;
  // Requiring R leaves nothing, since none of this type's selected rows carries the R flag.
  QTest::newRow("no flags, readable") << 211 << QList<int>{} << int(rwR.Bits) << 0 << "" << 0;
  QTest::newRow("BLDC configurator") << 4201 << QList<int>{} << int(rwRWE.Bits) << 66 << "4 - max. positioning speed=0"
                                     << 13;
}

// The list is seeded with one entry, to prove AxisParameterList appends rather than replaces. That
// is why list.size() minus one is compared with count.
void TestModuleKnowledge::axisParameterList() {
  QFETCH(int, type);
  QFETCH(QList<int>, leaveOut);
  QFETCH(int, required);
  QFETCH(int, count);
  QFETCH(QString, first);
  QFETCH(int, absent);
  TNumberSet out;
  for (int n : leaveOut) out.Add(uint32_t(n));
  TReadWriteSet req;
  // The required set is built straight from raw bits, e.g. 7 for R, W and E.
  req.Bits = uint8_t(required);
  std::vector<TParameterListEntry> list{{"kept", {200}}}; // the list is appended to
  AxisParameterList(list, type, out, req);
  QCOMPARE(int(list.size()) - 1, count);
  QCOMPARE(list[0].Text, QString("kept"));
  if (count > 0) {
    QCOMPARE(list[1].Text, first);
    // The text before the first space must be the entry's number, e.g. "4 - max. positioning
    // speed=0" gives 4.
    QCOMPARE(int(list[1].Object.Number), list[1].Text.section(' ', 0, 0).toInt());
  }
  // The seeded entry, number 200, is excluded by its text, so it never clashes with an absent
  // value.
  for (const auto &e : list) QVERIFY(int(e.Object.Number) != absent || e.Text == "kept");
}

// The table must hold 69 entries with unique numbers. Each entry must name a real catalogue row,
// not the fallback, under the same name.
void TestModuleKnowledge::descriptorTable() {
  QCOMPARE(int(ModuleDescriptorTable.size()), 69);
  std::set<int> seen;
  for (const TModuleDescriptor &d : ModuleDescriptorTable) {
    QVERIFY(seen.insert(d.Number).second);
    const int i = FindModuleIndex(d.Number);
    QVERIFY2(i != UnknownModuleIndex, qPrintable(Str(d.Name)));
    QCOMPARE(Str(d.Name), Str(ModuleCatalogue[size_t(i)].Name));
  }
  QCOMPARE(Str(ModuleDescriptorTable[0].Name), Str(QVXFamilyName));
  // The QVX type's catalogue name must equal the family name that heads the descriptor table.
  QCOMPARE(FindModule(QVXModuleType).Name, QVXFamilyName);
  // The three identities the virtual module is mostly tried with can be picked by hand.
  for (int t : {1161, 3110, 4201}) QVERIFY(seen.count(t));
}

// The maker's own vendor id accepts product 0x0001, while the shared vendor id accepts only its
// listed product ids, checked at both ends of the list. 0x0403/0xEF11 is recognised as an RS485
// converter but not as a module.
void TestModuleKnowledge::usbIds() {
  QVERIFY(IsMakerModuleUsbId(MakerUsbVendorId, 0x0001));
  QVERIFY(IsMakerModuleUsbId(SharedUsbVendorId, SharedVendorModuleProductIds.front()));
  QVERIFY(IsMakerModuleUsbId(SharedUsbVendorId, SharedVendorModuleProductIds.back()));
  QVERIFY(!IsMakerModuleUsbId(SharedUsbVendorId, 0x0001));
  QVERIFY(!IsMakerModuleUsbId(0x0403, 0xEF11));
  QVERIFY(IsRS485ConverterUsbId(0x0403, 0xEF11));
  QVERIFY(!IsRS485ConverterUsbId(0x0403, 0x6001));
  // Building a set drops duplicates, so the check requires 40 distinct product ids.
  std::set<uint16_t> pids(SharedVendorModuleProductIds.begin(), SharedVendorModuleProductIds.end());
  QCOMPARE(int(pids.size()), 40);
  // Every direct-USB model name must match some catalogue row.
  for (std::string_view n : DirectUsbModuleNames) {
    bool found = false;
    for (const auto &m : ModuleCatalogue) found |= m.Name == n;
    QVERIFY(found);
  }
}

// docs/modules.md names every row with its type, name, motors and features.
void TestModuleKnowledge::docsListEveryRow() {
  // KAPL_SOURCE_DIR must expand to a string literal, since it is joined to the path by literal
  // concatenation.
  QFile f(QStringLiteral(KAPL_SOURCE_DIR "/docs/modules.md"));
  QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
  std::map<int, QStringList> rows;
  // Each table line is split on '|'. A leading '|' leaves cells[0] empty, so the row index sits in
  // cells[1]. Lines with fewer than 14 cells are skipped, as are header and separator lines,
  // because their first cell fails toInt.
  for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
    const QStringList cells = line.split('|');
    if (cells.size() < 14) continue;
    bool ok = false;
    const int row = cells[1].trimmed().toInt(&ok);
    // A repeated row index overwrites the earlier line.
    if (ok) rows[row] = cells;
  }
  // The document must list exactly as many rows as the catalogue has.
  QCOMPARE(int(rows.size()), ModuleCatalogueRows);
  const char *names[] = {"Download", "Debug", "LoadSense", "LoadTrim", "BLDC", "WideRanges"};
  for (int i = 0; i < ModuleCatalogueRows; ++i) {
    const TModuleDecriptor &m = ModuleCatalogue[size_t(i)];
    // The columns used are 2 for type, 3 for name, 4 for motors, 5 for features, 6 for minimum
    // version and 13 for interrupts.
    const QStringList &c = rows[i];
    QCOMPARE(c[2].trimmed().toInt(), m.Number);
    QCOMPARE(c[3].trimmed(), Str(m.Name));
    QCOMPARE(c[4].trimmed().toInt(), m.Motors);
    QStringList feats;
    for (int b = 0; b < 6; ++b)
      if (m.HasFeature(b)) feats << names[b];
    // Feature names are joined in bit order, and "-" stands for none. For example, features 7 give
    // "Download, Debug, LoadSense".
    QCOMPARE(c[5].trimmed(), feats.isEmpty() ? QString("-") : feats.join(", "));
    QCOMPARE(c[6].trimmed().toInt(), m.MinKAPLVersion);
    QCOMPARE(c[13].trimmed(), m.IrqSet->Empty() ? QString("no") : QString("yes"));
  }
}

// Every module type can be reported by a module: its version text decodes back to it.
void TestModuleKnowledge::versionTextNamesEveryType() {
  // Each real row's version text, at firmware 140, is wrapped the way a reply carries it and must
  // decode back to the same type and firmware.
  for (int i = 0; i < UnknownModuleIndex; ++i) {
    const TModuleDecriptor &m = ModuleCatalogue[size_t(i)];
    const QByteArray v = ModuleVersionText(m.Number, 140);
    QVERIFY2(v.size() == 8, qPrintable(Str(m.Name)));
    // The first byte is 2 and the rest are zero-filled by the initialiser; the 8 text bytes are
    // then copied in after it.
    uint8_t reply[9] = {2};
    std::memcpy(reply + 1, v.constData(), 8);
    QCOMPARE(ModuleTypeFromVersion(std::span<const uint8_t>(reply, 9)), m.Number);
    QCOMPARE(FirmwareVersionFromVersion(std::span<const uint8_t>(reply, 9)), 140);
  }
  // Text formats differ by type: "V140" for 1161, "V1.05" for 211, and a "QVX" prefix for type 1.
  QCOMPARE(ModuleVersionText(1161, 140), QByteArray("1161V140"));
  QCOMPARE(ModuleVersionText(211, 105), QByteArray("211V1.05"));
  QCOMPARE(ModuleVersionText(1, 102), QByteArray("QVXV1.02"));
  QVERIFY(ModuleVersionText(UnknownModuleType, 100).size() == 8); // decodes as 9999 again
  // Unlisted types and a firmware version of 1000 both yield no text.
  QVERIFY(ModuleVersionText(12345, 100).isEmpty());
  QVERIFY(ModuleVersionText(1161, 1000).isEmpty());
}


namespace {
// Linear scan by name. The unknown row counts as well.
bool CatalogueHasName(std::string_view name) {
  for (const TModuleDecriptor &d : ModuleCatalogue)
    if (d.Name == name) return true;
  return false;
}
} // namespace

// The two device tables: their sizes, unique code/variant pairs, rows that name
// catalogue models of the type they run in, and groups made of the table's own rows.
void TestModuleKnowledge::bootDeviceTables() {
  // Each table must have its expected size. Within each table, code/variant pairs must be unique.
  QCOMPARE(int(Boot8Devices.size()), 35);
  QCOMPARE(int(Boot32Devices.size()), 56);
  std::set<std::pair<int, int>> pairs8, pairs32;
  int flagByte = 0;
  std::set<uint32_t> skipLimits;
  const std::set<uint32_t> limits{bl16K, bl32K, bl64K, bl96K, bl128K, bl256K};
  for (const TBoot8Device &d : Boot8Devices) {
    QVERIFY2(pairs8.insert({d.Code, d.Variant}).second, d.Name.data());
    QVERIFY2(limits.count(d.Limit), d.Name.data());
    // FindModule falls back to the unknown row for unlisted types, so a matching Number proves the
    // type is listed.
    QVERIFY2(FindModule(d.ModuleType).Number == d.ModuleType, d.Name.data());
    const QString name = QString::fromLatin1(d.Name.data(), qsizetype(d.Name.size()));
    // The name must be the catalogue model name of its type or the CAN variant's boot model.
    QVERIFY2(name == Str(FindModule(d.ModuleType).Name) || name == Str(Boot8CanVariant.BootModel), d.Name.data());
    // The lookup must return this very element, not an equal copy or an earlier duplicate.
    QCOMPARE(FindBoot8Device(d.Code, d.Variant), &d);
    if (d.FlagByte) {
      ++flagByte;
      QCOMPARE(d.Limit, uint32_t(bl16K));
    }
    if (d.SkipVector) skipLimits.insert(d.Limit);
    QVERIFY(d.PageSize > 0 && d.PageSize % 2 == 0);
    if (d.Limit == bl16K) QCOMPARE(d.PageSize, 64); // the flag and marker pages are 64 bytes
  }
  // Exactly two devices use the flag byte, and both have the 16K limit.
  QCOMPARE(flagByte, 2);
  QCOMPARE(skipLimits, (std::set<uint32_t>{bl64K, bl96K}));
  // An unlisted code/variant pair yields nullptr.
  QVERIFY(FindBoot8Device(0xEE, 0xEE) == nullptr);
  for (const TBoot32Device &d : Boot32Devices) {
    QVERIFY2(pairs32.insert({d.Code, d.Variant}).second, d.Name.data());
    QVERIFY2(FindModule(d.ModuleType).Number == d.ModuleType && FindModule(d.ModuleType).Name == d.Name, d.Name.data());
    // Flash size must be 32, 64, 128 or 256 KB. The page size must be a multiple of 4 that divides
    // it evenly.
    QVERIFY2(d.Size() == 0x8000 || d.Size() == 0x10000 || d.Size() == 0x20000 || d.Size() == 0x40000, d.Name.data());
    QVERIFY(d.PageSize > 0 && d.PageSize % 4 == 0 && d.Size() % uint32_t(d.PageSize) == 0);
    QVERIFY(d.FlashBase == 0x100000 || d.FlashBase == 0x8000000);
    // The load address of its images lies inside its flash, below the last page.
    QVERIFY(ImageLoadAddresses(d.Name).Second < d.Size() - uint32_t(d.PageSize));
    // Lookup by code and variant must return this element.
    QCOMPARE(FindBoot32Device(d.Code, d.Variant), &d);
    QVERIFY2(Boot8DeviceOf(d.ModuleType) == nullptr, d.Name.data()); // one boot loader per type
  }
  // Immediately invoked lambda that collects the identifier of every 32-bit device.
  auto identifiers = [] {
    std::set<uint16_t> ids;
    for (const TBoot32Device &d : Boot32Devices) ids.insert(d.Identifier());
    return ids;
  }();
  // Every member of the length-checksum group must be a real device, and the two-word group must
  // lie inside that group.
  for (uint16_t id : Boot32LengthChecksumGroup) QVERIFY(identifiers.count(id));
  for (uint16_t id : Boot32TwoWordGroup) QVERIFY(InBoot32LengthChecksumGroup(id));
  // The group keeps length and sum at 08043FF8: its flash lies at 8000000 and is 256 KB.
  for (const TBoot32Device &d : Boot32Devices)
    if (InBoot32LengthChecksumGroup(d.Identifier())) QVERIFY(d.FlashBase == 0x8000000 && d.Size() == 0x40000);
}

// The rest of the product data names catalogue models, and the datagram models with an
// information page have a flash that holds it.
void TestModuleKnowledge::bootProductData() {
  // The boot entry value is pinned to 242.
  QCOMPARE(BootEntryInstruction, uint8_t(242));
  // Models installed over USB must also be direct-USB models.
  for (std::string_view m : UsbInstallModels) QVERIFY(std::find(DirectUsbModuleNames.begin(), DirectUsbModuleNames.end(), m) != DirectUsbModuleNames.end());
  QVERIFY(CatalogueHasName(RS485InstallModel));
  for (std::string_view m : DatagramInfoPageModels) QVERIFY(CatalogueHasName(m));
  QVERIFY(CatalogueHasName(RunningFirmwarePair.ImageModel));
  QVERIFY(CatalogueHasName(DatagramBootPair.ImageModel));
  QVERIFY(Boot32DeviceOf(1221) && Boot32DeviceOf(1220));
  // Each type maps to one boot-loader kind. Unknown types fall back to the datagram kind.
  QCOMPARE(BootLoaderKindOf(1161), bkDatagram);
  QCOMPARE(BootLoaderKindOf(1160), bk8Bit);
  QCOMPARE(BootLoaderKindOf(1410), bk32Bit);
  QCOMPARE(BootLoaderKindOf(UnknownModuleType), bkDatagram);
  // The flag picks one of two marker addresses for a 32K device; the top-marker model gets the
  // highest one.
  QCOMPARE(Boot8MarkerAddress32K("VRAX-1140", true), 0x77FEu);
  QCOMPARE(Boot8MarkerAddress32K("VRAX-1140", false), 0x7BFEu);
  QCOMPARE(Boot8MarkerAddress32K(Boot8TopMarkerModel, true), 0x7FFEu);
  // Matching accepts the trailing space in "VRAX-1710 " but rejects a different model number.
  QVERIFY(IsDatagramInfoPageModel(QStringLiteral("VRAX-1710 ")));
  QVERIFY(!IsDatagramInfoPageModel(QStringLiteral("VRAX-1713")));
}

// Generates main() with a QCoreApplication, without GUI. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestModuleKnowledge)
#include "test_moduleknowledge.moc"
