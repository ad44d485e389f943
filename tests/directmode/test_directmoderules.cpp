// Command catalogue, fixed tables, selection rules, the selection state with the
// refill rule, and the manual datagram preview and reply display.
#include <QtTest>

#include <cstring>

#include "directmode/commandcatalogue.h"
#include "core/editorservices.h"
#include "directmode/directmodeselection.h"
#include "directmode/modulesearch.h"
#include "core/globalsettings.h"

namespace {

// Builds a QString from a catalogue string_view by passing its length explicitly, so the view does
// not need a terminating zero; the bytes are read as UTF-8.
QString Str(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Collects the display text of each type entry in list order, so whole lists can be compared with
// QCOMPARE against a QStringList.
QStringList Texts(const std::vector<TTypeEntry> &l) {
  QStringList s;
  for (const auto &e : l) s << e.Text;
  return s;
}
// Same as the type-entry overload, but for motor or bank entries.
QStringList Texts(const std::vector<TMBEntry> &l) {
  QStringList s;
  for (const auto &e : l) s << e.Text;
  return s;
}

// A selection on the module of `type` with the command `cmd` chosen.
struct TSel {
  // The selection state under test; tests call its methods directly through this member as well as
  // through the helpers below.
  TDirectModeSelection S;
  // FindModuleIndex turns a module type number into the selection's module index; setting it
  // builds the command list for that module.
  explicit TSel(int type) { S.SetModuleIndex(FindModuleIndex(type)); }
  // Looks up the command by its catalogue number, not by its position, because the position
  // depends on which commands the module offers. It selects the first matching row, or returns
  // false when the module lacks the command, so a QVERIFY around the call fails on a missing
  // command.
  bool Command(uint32_t number) {
    for (size_t i = 0; i < S.Commands().size(); ++i)
      if (CommandCatalogue[size_t(S.Commands()[i].Index)].Number == number) {
        S.SelectCommand(int(i));
        return true;
      }
    return false;
  }
  // Selects by the number the entry describes, such as bank 3, not by its row. For example, in the
  // list {0, 2, 3}, bank 3 is row 2.
  bool Motor(uint32_t number) {
    for (size_t i = 0; i < S.Motors().size(); ++i)
      if (S.Motors()[i].Descriptor.Number == number) {
        S.SelectMotor(int(i));
        return true;
      }
    return false;
  }
  // Selects by parameter or type number; returns false when the current type list has no entry
  // with that number.
  bool Type(uint32_t number) {
    for (size_t i = 0; i < S.Types().size(); ++i)
      if (S.Types()[i].Descriptor.Number == number) {
        S.SelectType(int(i));
        return true;
      }
    return false;
  }
  // at() throws if TypeIndex() is -1 or out of range. Only call this while a type entry is
  // selected.
  QString SelectedTypeText() const { return S.Types().at(size_t(S.TypeIndex())).Text; }
};

} // namespace

// QtTest runs each private slot as a test. A slot ending in _data builds the row table that the
// slot of the same name reads with QFETCH.
class TestDirectModeRules : public QObject {
  Q_OBJECT
private slots:
  void catalogueRows_data();
  void catalogueRows();
  void catalogueShape();
  void fixedTables();
  void commandList();
  void typeList_data();
  void typeList();
  void motorList_data();
  void motorList();
  void globalParametersKeepOnSetGet();
  void globalBank3RefillsOnSetGet();
  void setToStoreWithoutInterrupts();
  void setToStoreWithInterrupts();
  void axisParameterKeptAcrossCommands();
  void bank3LeavesOutMotorInterrupts();
  void bank2OnlyModule();
  void inputOutputBanks();
  void waitEventChangesMotorList();
  void sameTagKeepsList();
  void runApplicationValue();
  void editorLine_data();
  void editorLine();
  void executeAndCopy();
  void addressField_data();
  void addressField();
  void manualPreview_data();
  void manualPreview();
  void replyDisplay_data();
  void replyDisplay();
  void searchEntry_data();
  void searchEntry();
  void appendSourceLine_data();
  void appendSourceLine();
  void selectCommandByNumber();
  void takeOverAddress_data();
  void takeOverAddress();
};

void TestDirectModeRules::catalogueRows_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<int>("number");
  QTest::addColumn<QString>("mnemonic");
  // The flags string is built in catalogue order T, M, V, C, so "TMVC" means all four flags are
  // set and "" means none.
  QTest::addColumn<QString>("flags"); // T type, M motor/bank, V value, C copy
  QTest::addColumn<QString>("text");
  // Row index and command number differ once numbers skip, for example CALC is number 19 but sits
  // at index 15.
  QTest::newRow("ROR") << 0 << 1 << "ROR" << "MVC" << "rotate right";
  QTest::newRow("MST") << 2 << 3 << "MST" << "MC" << "motor stop";
  QTest::newRow("MVP") << 3 << 4 << "MVP" << "TMVC" << "move to position";
  QTest::newRow("GAP") << 5 << 6 << "GAP" << "TMC" << "get axis parameter";
  QTest::newRow("RSGP") << 11 << 12 << "RSGP" << "TMC" << "restore global parameter";
  QTest::newRow("GIO") << 14 << 15 << "GIO" << "TMC" << "get input/output";
  QTest::newRow("CALC") << 15 << 19 << "CALC" << "TVC" << "calculate (accumulator)";
  QTest::newRow("COMP") << 16 << 20 << "COMP" << "VC" << "compare";
  QTest::newRow("RSUB") << 20 << 24 << "RSUB" << "C" << "return from subroutine";
  QTest::newRow("WAIT") << 23 << 27 << "WAIT" << "TMVC" << "wait for event";
  QTest::newRow("STOP") << 24 << 28 << "STOP" << "C" << "stop (end of program)";
  QTest::newRow("SAC") << 25 << 29 << "SAC" << "TMVC" << "SPI bus access";
  QTest::newRow("CALCX") << 29 << 33 << "CALCX" << "TC" << "calculate (X-register)";
  QTest::newRow("VECT") << 33 << 37 << "VECT" << "TVC" << "set interrupt vector";
  QTest::newRow("ACO") << 35 << 39 << "ACO" << "TMC" << "accu to coordinate";
  QTest::newRow("UF0") << 36 << 64 << "UF0" << "TMVC" << "user function #0";
  QTest::newRow("UF7") << 43 << 71 << "UF7" << "TMVC" << "user function #7";
  QTest::newRow("stop application") << 44 << 128 << "" << "" << "stop application";
  QTest::newRow("enter download") << 48 << 132 << "" << "V" << "enter download mode";
  QTest::newRow("read memory") << 50 << 134 << "" << "V" << "read program memory";
  QTest::newRow("factory") << 53 << 137 << "" << "V" << "restore factory settings";
  QTest::newRow("ASCII") << 54 << 139 << "" << "" << "enter ASCII mode";
}

void TestDirectModeRules::catalogueRows() {
  QFETCH(int, index);
  QFETCH(int, number);
  QFETCH(QString, mnemonic);
  QFETCH(QString, flags);
  QFETCH(QString, text);
  // index is used unchecked, so every row index must be below the catalogue size (55).
  const TKAPLCommand &c = CommandCatalogue[size_t(index)];
  QCOMPARE(int(c.Number), number);
  QCOMPARE(Str(c.Mnemonic), mnemonic);
  QString f;
  if (c.HasType) f += 'T';
  if (c.HasMB) f += 'M';
  if (c.HasValue) f += 'V';
  if (c.CanCopy) f += 'C';
  QCOMPARE(f, flags);
  QCOMPARE(Str(c.Text), text);
  // The row also checks the reverse lookup: a command number must lead back to the same catalogue
  // index.
  QCOMPARE(FindCommandIndex(uint32_t(number)), index);
}

void TestDirectModeRules::catalogueShape() {
  // 55 entries: mnemonic commands below 128 followed by the module control commands from 128
  // upward.
  QCOMPARE(int(CommandCatalogue.size()), 55);
  // Strictly increasing numbers mean no duplicates and a fixed order, which the row indexes in
  // catalogueRows depend on.
  for (size_t i = 1; i < CommandCatalogue.size(); ++i) QVERIFY(CommandCatalogue[i].Number > CommandCatalogue[i - 1].Number);
  for (const TKAPLCommand &c : CommandCatalogue) {
    // Mnemonic commands are copyable and named; the module control commands are not.
    QCOMPARE(c.CanCopy, c.Number < 128);
    QCOMPARE(c.Mnemonic.empty(), c.Number >= 128);
  }
  // Numbers that fall in gaps of the catalogue must give -1, not a neighbouring entry.
  QCOMPARE(FindCommandIndex(138), -1);
  QCOMPARE(FindCommandIndex(16), -1);
}

void TestDirectModeRules::fixedTables() {
  // Type texts read "number - mnemonic long form". With an empty mnemonic the two spaces around
  // the gap remain, as in the TypeTableCOORD row below.
  QCOMPARE(TypeEntryText(TypeTableCALCX[10]), QString("10 - SWAP accu <-> X-reg."));
  QCOMPARE(TypeEntryText(TypeTableCALCX[9]), QString("9 - LOAD load x register"));
  QCOMPARE(TypeEntryText(TypeTableCALC[9]), QString("9 - LOAD load accumulator"));
  QCOMPARE(TypeEntryText(TypeTableCOND[8]), QString("8 - ETO time out error"));
  QCOMPARE(TypeEntryText(TypeTableCLE[1]), QString("1 - ETO timeout error"));
  QCOMPARE(TypeEntryText(TypeTableCOORD[20]), QString("20 -  coordinate #20"));
  QCOMPARE(TypeEntryText(TypeTableGP1[11]), QString("11 -  signed long #2"));
  QCOMPARE(TypeEntryText(TypeTableRFS[2]), QString("2 - STATUS get status"));
  QCOMPARE(TypeEntryText(TypeTableWAIT[3]), QString("3 - LIMSW limit switch"));
  QCOMPARE(TypeEntryText(TypeTableSAC[3]), QString("3 -  SPI Bus 3"));
  QCOMPARE(TypeEntryText(TypeTableRUN[1]), QString("1 -  from specific address"));
  QCOMPARE(TypeEntryText(TypeTableDONTCARE[0]), QString("0 -  <don't care>"));
  // Motor texts have no mnemonic column, so only one space follows the dash; the SAC table shows
  // number 4 at row 3 because its numbers start at 1.
  QCOMPARE(MotorEntryText(MotorTableSAC[3]), QString("4 - 4 Bytes"));
  QCOMPARE(MotorEntryText(MotorTableBANK03[2]), QString("3 - Bank 3"));
  QCOMPARE(MotorEntryText(MotorTableDONTCARE[0]), QString("0 - <don't care>"));
  // Interrupt table: 48 rows, stop switch pairs per motor, inputs, global last.
  QCOMPARE(int(InterruptTable.size()), 48);
  // Rows 3 to 8 are "position reached" for motors 0 to 5, which the bank 3 test below leaves out
  // together with rows 15 to 26.
  QCOMPARE(Str(InterruptTable[3].LongForm), QString("position reached 0"));
  QCOMPARE(Str(InterruptTable[14].LongForm), QString("position 5"));
  QCOMPARE(Str(InterruptTable[20].LongForm), QString("stall 5"));
  QCOMPARE(Str(InterruptTable[21].LongForm), QString("deviation 0"));
  QCOMPARE(Str(InterruptTable[27].LongForm), QString("stop left 0"));
  QCOMPARE(Str(InterruptTable[28].LongForm), QString("stop right 0"));
  QCOMPARE(Str(InterruptTable[37].LongForm), QString("stop left 5"));
  QCOMPARE(Str(InterruptTable[38].LongForm), QString("stop right 5"));
  QCOMPARE(Str(InterruptTable[46].LongForm), QString("input 7"));
  QCOMPARE(InterruptTable[47].Number, 255u);
  QCOMPARE(Str(InterruptTable[47].LongForm), QString("global interrupts"));
  // Every row except the last carries its own index as its number; only the final global row jumps
  // to 255.
  for (size_t i = 0; i < 47; ++i) QCOMPARE(InterruptTable[i].Number, uint32_t(i));
}

void TestDirectModeRules::commandList() {
  // An unknown module type (9999) is given the whole catalogue, so the list mirrors
  // CommandCatalogue one to one.
  const auto all = CommandListForModule(FindModule(9999));
  QCOMPARE(int(all.size()), 55);
  QCOMPARE(all[0].Text, QString("1 - ROR rotate right"));
  // Command texts use the same "number - mnemonic text" form, so an empty mnemonic leaves two
  // spaces.
  QCOMPARE(all[44].Text, QString("128 -  stop application"));
  // Index points back into CommandCatalogue, here the last entry.
  QCOMPARE(all[54].Index, 54);
  // A module without interrupts lacks EI, DI, VECT, RETI; one with them has them.
  auto numbers = [](int type) {
    QList<int> n;
    // Maps each list entry back through Index to its catalogue number, so lists can be compared by
    // number.
    for (const auto &e : CommandListForModule(FindModule(type))) n << int(CommandCatalogue[size_t(e.Index)].Number);
    return n;
  };
  // Command 24 stays available on the module without interrupts, so only the interrupt commands
  // are removed, not a whole range.
  QVERIFY(!numbers(1161).contains(25) && !numbers(1161).contains(38) && numbers(1161).contains(24));
  QVERIFY(numbers(3110).contains(25) && numbers(3110).contains(37));
  // This module is offered only twelve commands: the motion and parameter set up to 8, the two I/O
  // commands, and two control commands.
  QCOMPARE(numbers(211), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 14, 15, 136, 137}));
}

void TestDirectModeRules::typeList_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("command");
  QTest::addColumn<int>("tag");
  QTest::addColumn<int>("count");
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("present");
  QTest::addColumn<QString>("absent");
  // A count of -1 skips the size check, and an empty string skips the first, present or absent
  // check for that row.
  QTest::newRow("SAP unknown") << 9999 << 5 << int(TT_SAP) << 31 << "0 -  next position" << "4 -  max. positioning speed"
                               << "8 -  position reached";
  // AAP (34) and STAP/RSAP (7, 8) share tags with SAP, so their lists are checked under the same
  // TT_SAP or TT_STAP tag.
  QTest::newRow("AAP unknown") << 9999 << 34 << int(TT_SAP) << 31 << "0 -  next position" << "" << "8 -  position reached";
  QTest::newRow("GAP unknown") << 9999 << 6 << int(TT_GAP) << 39 << "0 -  next position" << "8 -  position reached"
                               << "";
  QTest::newRow("STAP unknown") << 9999 << 7 << int(TT_STAP) << 24 << "4 -  max. positioning speed" << ""
                                << "0 -  next position";
  QTest::newRow("RSAP unknown") << 9999 << 8 << int(TT_STAP) << 24 << "4 -  max. positioning speed" << "" << "";
  QTest::newRow("SAP 136 RWE") << 3110 << 5 << int(TT_SAP) << -1 << "" << "136 -  acceleration threshold" << "";
  QTest::newRow("STAP 137 RWE") << 3110 << 7 << int(TT_STAP) << -1 << "" << "137 -  acceleration divisor" << "";
  QTest::newRow("GAP both actual positions") << 3110 << 6 << int(TT_GAP) << -1 << "" << "129 -  actual position"
                                             << "";
  // Modules 211 and 221 produce a TT_SAP or TT_GAP list with no entries at all.
  QTest::newRow("SAP no flags") << 211 << 5 << int(TT_SAP) << 0 << "" << "" << "";
  QTest::newRow("GAP no flags") << 221 << 6 << int(TT_GAP) << 0 << "" << "" << "";
  QTest::newRow("MVP") << 9999 << 4 << int(TT_MVP) << 3 << "0 - ABS absolute" << "2 - COORD coordinate" << "";
  QTest::newRow("SGP") << 9999 << 9 << int(TT_GP0) << 26 << "65 -  baud rate" << "255 -  disable reply"
                       << "64 -  EEPROM magic";
  QTest::newRow("RFS") << 9999 << 13 << int(TT_RFS) << 3 << "0 - START start ref. search" << "" << "";
  QTest::newRow("SIO") << 9999 << 14 << int(TT_IO2) << 8 << "0 -  DOUT0" << "7 -  DOUT7" << "";
  QTest::newRow("GIO") << 9999 << 15 << int(TT_IO0) << 9 << "0 -  ADIN0" << "10 -  SHUTDOWN" << "";
  QTest::newRow("SIO module ports") << 4201 << 14 << int(TT_IO2) << 2 << "0 -  OUT0" << "1 -  OUT1" << "";
  QTest::newRow("CALC") << 9999 << 19 << int(TT_CALC) << 10 << "0 - ADD add" << "9 - LOAD load accumulator" << "";
  QTest::newRow("JC") << 9999 << 21 << int(TT_COND) << 13 << "0 - ZE zero" << "12 - ESD shutdown error" << "";
  // Without interrupts the EI/DI list shrinks to the single global entry 255.
  QTest::newRow("EI no interrupts") << 1161 << 25 << int(TT_EI_DI) << 1 << "255 -  global interrupts" << "" << "";
  QTest::newRow("DI 3 motors") << 3110 << 26 << int(TT_EI_DI) << 30 << "0 -  timer 0" << "255 -  global interrupts"
                               << "6 -  position reached 3";
  // VECT on the unknown module gets an empty list, unlike EI, which keeps the global entry.
  QTest::newRow("VECT no interrupts") << 9999 << 37 << int(TT_VECT) << 0 << "" << "" << "";
  QTest::newRow("VECT 3 motors") << 3110 << 37 << int(TT_VECT) << 29 << "0 -  timer 0" << "46 -  input 7"
                                 << "255 -  global interrupts";
  // Only the stall row is named as absent for this module, while stop switch rows stay in.
  QTest::newRow("VECT BLDC, no stall") << 4210 << 37 << int(TT_VECT) << -1 << "0 -  timer 0" << "27 -  stop left 0"
                                       << "15 -  stall 0";
  QTest::newRow("WAIT") << 9999 << 27 << int(TT_WAIT) << 5 << "0 - TICKS timer ticks" << "4 - RFS reference search"
                        << "";
  QTest::newRow("SAC") << 9999 << 29 << int(TT_SAC) << 4 << "0 -  SPI Bus 0" << "" << "";
  QTest::newRow("SCO") << 9999 << 30 << int(TT_COORD) << 21 << "0 -  coordinate #0" << "20 -  coordinate #20" << "";
  QTest::newRow("ACO") << 9999 << 39 << int(TT_COORD) << 21 << "0 -  coordinate #0" << "" << "";
  QTest::newRow("CALCX") << 9999 << 33 << int(TT_CALCX) << 11 << "0 - ADD add" << "10 - SWAP accu <-> X-reg." << "";
  QTest::newRow("CLE") << 9999 << 36 << int(TT_CLE) << 6 << "0 - ALL all error flags" << "" << "";
  QTest::newRow("UF5") << 9999 << 69 << int(TT_ZERO) << 1 << "0 -  <always zero>" << "" << "";
  QTest::newRow("run application") << 9999 << 129 << int(TT_RUN) << 2 << "0 -  from actual PC" << "" << "";
  QTest::newRow("stop application") << 9999 << 128 << int(TT_DONTCARE) << 1 << "0 -  <don't care>" << "" << "";
  QTest::newRow("JA") << 9999 << 22 << int(TT_DONTCARE) << 1 << "0 -  <don't care>" << "" << "";
}

void TestDirectModeRules::typeList() {
  QFETCH(int, type);
  QFETCH(int, command);
  QFETCH(int, tag);
  QFETCH(int, count);
  QFETCH(QString, first);
  QFETCH(QString, present);
  QFETCH(QString, absent);
  // FindCommandIndex result is used as an index without a -1 check, so every command in the table
  // must exist in the catalogue.
  const auto l = TypeListForCommand(FindModule(type), CommandCatalogue[size_t(FindCommandIndex(uint32_t(command)))], TT_NO);
  QVERIFY(l.has_value());
  QCOMPARE(int(l->Tag), tag);
  const QStringList texts = Texts(l->Entries);
  if (count >= 0) QCOMPARE(texts.size(), count);
  if (!first.isEmpty()) QCOMPARE(texts.value(0), first);
  if (!present.isEmpty()) QVERIFY2(texts.contains(present), qPrintable(present));
  if (!absent.isEmpty()) QVERIFY2(!texts.contains(absent), qPrintable(absent));
  // GAP on 3110 must list both actual position entries, 1 and 129, which the table columns can
  // only express one at a time.
  if (command == 6 && type == 3110) QVERIFY(texts.contains("1 -  actual position"));
}

void TestDirectModeRules::motorList_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("command");
  QTest::addColumn<int>("tag");
  QTest::addColumn<QStringList>("texts");
  // The unknown module is given three motors, numbered from 0.
  const QStringList three{"0 - Motor 0", "1 - Motor 1", "2 - Motor 2"};
  QTest::newRow("ROR unknown") << 9999 << 1 << int(MT_MOTOR) << three;
  QTest::newRow("ACO unknown") << 9999 << 39 << int(MT_MOTOR) << three;
  QTest::newRow("RFS 1 motor") << 1161 << 13 << int(MT_MOTOR) << QStringList{"0 - Motor 0"};
  QTest::newRow("MST 6 motors") << 6110 << 3 << int(MT_MOTOR)
                                << QStringList{"0 - Motor 0", "1 - Motor 1", "2 - Motor 2", "3 - Motor 3",
                                               "4 - Motor 4", "5 - Motor 5"};
  // Bank 3 is offered for SGP only on a module with interrupts; GGP without them stops at bank 2.
  QTest::newRow("SGP with interrupts") << 3110 << 9 << int(MT_BANK03)
                                       << QStringList{"0 - Bank 0", "2 - Bank 2", "3 - Bank 3"};
  QTest::newRow("GGP without") << 1161 << 10 << int(MT_BANK02) << QStringList{"0 - Bank 0", "2 - Bank 2"};
  QTest::newRow("AGP unknown") << 9999 << 35 << int(MT_BANK02) << QStringList{"0 - Bank 0", "2 - Bank 2"};
  // Module 8301 restricts SGP to bank 2, while STGP still lists banks 0 and 2.
  QTest::newRow("SGP bank 2 only") << 8301 << 9 << int(MT_BANK2ONLY) << QStringList{"2 - Bank 2"};
  QTest::newRow("STGP bank 2 only") << 8301 << 11 << int(MT_BANK02) << QStringList{"0 - Bank 0", "2 - Bank 2"};
  QTest::newRow("RSGP with interrupts") << 3110 << 12 << int(MT_BANK02) << QStringList{"0 - Bank 0", "2 - Bank 2"};
  QTest::newRow("SIO") << 9999 << 14 << int(MT_SIO) << QStringList{"2 - Bank 2"};
  QTest::newRow("GIO") << 9999 << 15 << int(MT_BANK) << QStringList{"0 - Bank 0", "1 - Bank 1", "2 - Bank 2"};
  QTest::newRow("WAIT") << 9999 << 27 << int(MT_ZERO) << QStringList{"0 - <always zero>"};
  QTest::newRow("UF0") << 9999 << 64 << int(MT_ZERO) << QStringList{"0 - <always zero>"};
  QTest::newRow("SAC") << 9999 << 29 << int(MT_SAC)
                       << QStringList{"1 - 1 Byte", "2 - 2 Bytes", "3 - 3 Bytes", "4 - 4 Bytes"};
  QTest::newRow("CALC") << 9999 << 19 << int(MT_DONTCARE) << QStringList{"0 - <don't care>"};
  QTest::newRow("get version") << 9999 << 136 << int(MT_DONTCARE) << QStringList{"0 - <don't care>"};
}

void TestDirectModeRules::motorList() {
  QFETCH(int, type);
  QFETCH(int, command);
  QFETCH(int, tag);
  QFETCH(QStringList, texts);
  // Unlike TypeListForCommand, this returns a plain list value, not an optional.
  const auto l = MotorListForCommand(FindModule(type), CommandCatalogue[size_t(FindCommandIndex(uint32_t(command)))]);
  QCOMPARE(int(l.Tag), tag);
  // The whole list is compared in order, so extra, missing or reordered entries all fail.
  QCOMPARE(Texts(l.Entries), texts);
}

void TestDirectModeRules::globalParametersKeepOnSetGet() {
  // Runs once for bank 0 and once for bank 2, each time on a fresh selection.
  for (uint32_t bank : {0u, 2u}) {
    TSel s(3110);
    QVERIFY(s.Command(9));
    QVERIFY(s.Motor(bank));
    s.S.SelectType(3);
    const QString chosen = s.SelectedTypeText();
    const TTypeTag tag = s.S.TypeTag();
    // TypeFills and MotorFills count how often each list has been rebuilt. Equal counts after the
    // command change prove the lists were kept, not refilled with equal contents.
    const int fills = s.S.TypeFills(), motorFills = s.S.MotorFills();
    // Bank 0 shows the general parameter table, while bank 2 shows the user-variable table
    // TT_GP2_1.
    QCOMPARE(tag, bank == 0 ? TT_GP0 : TT_GP2_1);
    QVERIFY(s.Command(10)); // GGP
    QCOMPARE(s.S.TypeTag(), tag);
    QCOMPARE(s.S.MotorTag(), MT_BANK03);
    QCOMPARE(s.S.TypeFills(), fills);
    QCOMPARE(s.S.MotorFills(), motorFills);
    QCOMPARE(s.S.TypeIndex(), 3);
    QCOMPARE(s.SelectedTypeText(), chosen);
    QCOMPARE(s.S.SelectedMotor()->Number, bank);
  }
  // User variables come from UserVars, with the number repeated after the long form.
  TSel s(3110);
  QVERIFY(s.Command(10));
  QVERIFY(s.Motor(2));
  // Bank 2 on this module has 256 user variables, numbered 0 to 255.
  QCOMPARE(int(s.S.Types().size()), 256);
  QCOMPARE(s.S.Types()[5].Text, QString("5 -  User variable #5"));
  QCOMPARE(s.S.Types()[255].Text, QString("255 -  User variable #255"));
}

void TestDirectModeRules::globalBank3RefillsOnSetGet() {
  TSel s(3110);
  QVERIFY(s.Command(9));
  QVERIFY(s.Motor(3));
  QCOMPARE(s.S.TypeTag(), TT_GP3);
  s.S.SelectType(2);
  const int fills = s.S.TypeFills();
  QVERIFY(s.Command(10));
  // Refilled with bank 0 by the command, then with bank 3 again by the bank rule.
  QCOMPARE(s.S.TypeFills(), fills + 2);
  QCOMPARE(s.S.TypeTag(), TT_GP3);
  // The refill drops the earlier choice of row 2 and starts again at row 0, while the bank itself
  // stays at 3.
  QCOMPARE(s.S.TypeIndex(), 0);
  QCOMPARE(s.S.SelectedMotor()->Number, 3u);
}

void TestDirectModeRules::setToStoreWithoutInterrupts() {
  TSel s(1161);
  QVERIFY(s.Command(9));
  QVERIFY(s.Motor(2));
  QCOMPARE(s.S.TypeTag(), TT_GP2_1);
  QCOMPARE(int(s.S.Types().size()), 256);
  const int motorFills = s.S.MotorFills();
  QVERIFY(s.Command(11)); // STGP
  QCOMPARE(s.S.MotorTag(), MT_BANK02);
  // SGP on this module already shows banks 0 and 2, so STGP keeps the motor list and bank 2
  // without a refill.
  QCOMPARE(s.S.MotorFills(), motorFills);
  QCOMPARE(s.S.SelectedMotor()->Number, 2u);
  QCOMPARE(s.S.TypeTag(), TT_GP2_2);
  // The store command switches bank 2 to TT_GP2_2, sized by the module's UserVarsEEP, instead of
  // the 256 variables shown for SGP.
  QCOMPARE(int(s.S.Types().size()), FindModule(1161).UserVarsEEP);
}

void TestDirectModeRules::setToStoreWithInterrupts() {
  TSel s(3110);
  QVERIFY(s.Command(9));
  QVERIFY(s.Motor(2));
  QVERIFY(s.Command(11));
  // On a module with interrupts the bank list shrinks from {0, 2, 3} to {0, 2}. The new list then
  // starts on its first entry, bank 0, although bank 2 was chosen before.
  QCOMPARE(s.S.MotorTag(), MT_BANK02);
  QCOMPARE(s.S.SelectedMotor()->Number, 0u);
  QCOMPARE(s.S.TypeTag(), TT_GP0);
  // The bank 0 list for store commands begins at parameter 64, not at 0.
  QCOMPARE(s.S.Types()[0].Text, QString("64 -  EEPROM magic"));
  // Bank 1 of the store commands shows the TT_GP1 table.
  QCOMPARE(TypeListForBank(FindModule(3110), CommandCatalogue[size_t(FindCommandIndex(11))], 1)->Tag, TT_GP1);
  // Bank 3 has no type list for the store commands, so the optional is empty.
  QVERIFY(!TypeListForBank(FindModule(3110), CommandCatalogue[size_t(FindCommandIndex(11))], 3).has_value());
}

void TestDirectModeRules::axisParameterKeptAcrossCommands() {
  TSel s(3110);
  QVERIFY(s.Command(5));
  QVERIFY(s.Type(4));
  QCOMPARE(s.SelectedTypeText(), QString("4 -  max. positioning speed"));
  // SAP, GAP, STAP, RSAP, AAP and SAP again all offer parameter 4, so each change keeps it
  // selected by number.
  for (uint32_t cmd : {6u, 7u, 8u, 34u, 5u}) {
    QVERIFY(s.Command(cmd));
    QCOMPARE(s.SelectedTypeText(), QString("4 -  max. positioning speed"));
  }
  // A parameter the next list does not have: entry 0 there.
  QVERIFY(s.Type(0));
  QVERIFY(s.Command(7));
  // Parameter 0 is not in the STAP list, so row 0 is chosen, and row 0 there happens to be
  // parameter 4.
  QCOMPARE(s.S.TypeIndex(), 0);
  QCOMPARE(s.SelectedTypeText(), QString("4 -  max. positioning speed"));
  // From GAP's read-only parameter 8 to SAP: not there, entry 0.
  QVERIFY(s.Command(6));
  QVERIFY(s.Type(8));
  QVERIFY(s.Command(5));
  // Parameter 8 is read-only and only in the GAP list, so SAP falls back to row 0.
  QCOMPARE(s.S.TypeIndex(), 0);
  // Other lists do not keep their selection: JC after JC-like lists restarts at 0.
  QVERIFY(s.Command(21));
  s.S.SelectType(4);
  QVERIFY(s.Command(19));
  // JC and CALC lists do not carry their choice over: row 4 in JC becomes row 0 in CALC.
  QCOMPARE(s.S.TypeIndex(), 0);
}

void TestDirectModeRules::bank3LeavesOutMotorInterrupts() {
  TSel s(6110);
  QVERIFY(s.Command(35));
  // Module 6110 has six motors, so the interrupt table runs to motor 5 here.
  QVERIFY(s.Motor(3));
  QCOMPARE(s.S.TypeTag(), TT_GP3);
  for (const auto &e : s.S.Types()) {
    const uint32_t n = e.Descriptor.Number;
    // Bank 3 drops the per-motor event rows 3 to 8 and 15 to 26 and the global entry 255. Timers,
    // position rows from 9 and the stop switch rows stay.
    QVERIFY2(!(n >= 3 && n <= 8) && !(n >= 15 && n <= 26) && n != 255, qPrintable(e.Text));
  }
  QCOMPARE(s.S.Types().front().Text, QString("0 -  timer 0"));
  QVERIFY(Texts(s.S.Types()).contains("9 -  position 0"));
  QVERIFY(Texts(s.S.Types()).contains("38 -  stop right 5"));
}

void TestDirectModeRules::bank2OnlyModule() {
  TSel s(8301);
  QVERIFY(s.Command(10));
  QCOMPARE(s.S.MotorTag(), MT_BANK2ONLY);
  QCOMPARE(s.S.TypeTag(), TT_GP2_1);
  // The bank 2 list on this module has 29 entries and starts at number 1, not 0.
  QCOMPARE(int(s.S.Types().size()), 29);
  QCOMPARE(s.S.Types()[0].Text, QString("1 -  MPPT status"));
  // Store commands use user variables (none on this module) in bank 2.
  QVERIFY(s.Command(11));
  QCOMPARE(s.S.MotorTag(), MT_BANK02);
  // The store command's bank list begins at bank 0, so the type list first shows TT_GP0.
  QCOMPARE(s.S.TypeTag(), TT_GP0);
  QVERIFY(s.Motor(2));
  QCOMPARE(s.S.TypeTag(), TT_GP2_2);
  QVERIFY(s.S.Types().empty());
  // With an empty type list, TypeIndex is -1 rather than 0.
  QCOMPARE(s.S.TypeIndex(), -1);
  // The type column stays empty, leaving "STGP , 2" with just the comma and bank.
  QCOMPARE(s.S.EditorLine(0), QString("          STGP , 2")); // nothing to name
}

void TestDirectModeRules::inputOutputBanks() {
  TSel s(4201);
  QVERIFY(s.Command(15));
  QCOMPARE(s.S.TypeTag(), TT_IO0);
  // Bank 0 of GIO on this module lists the module's own inputs, ending at DIN5.
  QCOMPARE(s.S.Types().back().Text, QString("5 -  DIN5"));
  QVERIFY(s.Motor(1));
  QCOMPARE(s.S.TypeTag(), TT_IO1);
  QCOMPARE(Texts(s.S.Types()), (QStringList{"0 -  AIN0", "1 -  Voltage", "2 -  Temperature"}));
  QVERIFY(s.Motor(2));
  QCOMPARE(s.S.TypeTag(), TT_IO2);
  QCOMPARE(int(s.S.Types().size()), 2);
}

void TestDirectModeRules::waitEventChangesMotorList() {
  TSel s(3110);
  QVERIFY(s.Command(27));
  QCOMPARE(s.S.MotorTag(), MT_ZERO);
  QCOMPARE(Texts(s.S.Motors()), QStringList{"0 - <always zero>"});
  // The WAIT motor list depends on the chosen event: TICKS needs no motor, POS needs one.
  QVERIFY(s.Type(1)); // POS
  QCOMPARE(s.S.MotorTag(), MT_MOTOR);
  QCOMPARE(int(s.S.Motors().size()), 3);
  QVERIFY(s.Motor(2));
  // Type 3 uses the same motor list as POS, so motor 2 stays selected.
  QVERIFY(s.Type(3)); // same list: selection stays
  QCOMPARE(s.S.SelectedMotor()->Number, 2u);
  QVERIFY(s.Type(0));
  QCOMPARE(s.S.MotorTag(), MT_ZERO);
  // MVP: the motor list whatever the type.
  QVERIFY(s.Command(4));
  QCOMPARE(s.S.MotorTag(), MT_MOTOR);
  // MVP takes its motor list from the command, so changing its type does not alter it.
  QVERIFY(s.Type(2));
  QCOMPARE(s.S.MotorTag(), MT_MOTOR);
}

void TestDirectModeRules::sameTagKeepsList() {
  TSel s(3110);
  QVERIFY(s.Command(1));
  QVERIFY(s.Motor(2));
  // Fill counters are taken after choosing motor 2 so that ROL can be checked for no rebuild.
  const int fills = s.S.MotorFills(), typeFills = s.S.TypeFills();
  QVERIFY(s.Command(2)); // ROL: same motor list and same don't-care type list
  QCOMPARE(s.S.MotorFills(), fills);
  QCOMPARE(s.S.TypeFills(), typeFills);
  QCOMPARE(s.S.SelectedMotor()->Number, 2u);
  QVERIFY(s.Command(3));
  QCOMPARE(s.S.SelectedMotor()->Number, 2u);
  QVERIFY(s.Command(22)); // JA: don't care
  QCOMPARE(s.S.MotorTag(), MT_DONTCARE);
  // JA has no type or motor field but takes a value and can be copied to the editor.
  QVERIFY(!s.S.MotorEnabled() && !s.S.TypeEnabled() && s.S.ValueEnabled() && s.S.CopyEditorEnabled());
  // Selection state starts empty.
  TDirectModeSelection fresh;
  // A default-constructed selection has no lists and no command, which is why Command() is
  // compared with nullptr.
  QCOMPARE(fresh.TypeTag(), TT_NO);
  QCOMPARE(fresh.MotorTag(), MT_NO);
  QVERIFY(fresh.Command() == nullptr);
}

void TestDirectModeRules::runApplicationValue() {
  TSel s(9999);
  QVERIFY(s.Command(129));
  // "run application" starts on type 0, "from actual PC", with its value field off and no editor
  // line.
  QVERIFY(s.S.TypeEnabled() && !s.S.MotorEnabled() && !s.S.CopyEditorEnabled());
  QVERIFY(!s.S.ValueEnabled());
  // ExecuteBuffer takes the value and the module address; with the value field off, byte 6 goes
  // out as 0 although 100 was passed.
  auto b = s.S.ExecuteBuffer(100, 1);
  QCOMPARE(b[6], uint8_t(0));
  QVERIFY(s.Type(1));
  QVERIFY(s.S.ValueEnabled());
  QVERIFY(CommandCatalogue[size_t(FindCommandIndex(129))].HasValue);
  b = s.S.ExecuteBuffer(100, 1);
  // The buffer holds the instruction, type, motor, the value as four big-endian bytes (bytes 3 to
  // 6), then a checksum.
  QCOMPARE(b[0], uint8_t(129));
  QCOMPARE(b[1], uint8_t(1));
  QCOMPARE(b[6], uint8_t(100));
  // The checksum is the low byte of address plus all seven bytes before it: 1 + 129 + 1 (type) + 0
  // (motor) + 100 = 231.
  QCOMPARE(b[7], uint8_t(1 + 129 + 1 + 100));
  // Leaving for another command and coming back shows "from actual PC" again,
  // and with it the value is off.
  QVERIFY(s.Command(128));
  QVERIFY(s.Command(129));
  // Coming back to the command resets the type to row 0, so the value is off again.
  QCOMPARE(s.S.TypeIndex(), 0);
  QVERIFY(!s.S.ValueEnabled());
  QVERIFY(s.Type(1));
  QVERIFY(s.Type(0));
  QVERIFY(!s.S.ValueEnabled());
  // Choosing type 0 again after type 1 also turns the value off, so 0 is sent in byte 6.
  QCOMPARE(s.S.ExecuteBuffer(100, 1)[6], uint8_t(0));
}

void TestDirectModeRules::editorLine_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("command");
  QTest::addColumn<int>("bank");  // motor/bank number, -1 to leave
  QTest::addColumn<int>("param"); // type number, -1 to leave
  QTest::addColumn<int>("value");
  QTest::addColumn<QString>("line");
  // Editor lines start with ten spaces of indent before the mnemonic.
  const QString ten(10, ' ');
  // Fields appear in the order type, motor or bank, value; the type is shown by its mnemonic when
  // it has one, such as ABS.
  QTest::newRow("MVP") << 3110 << 4 << 0 << 0 << 51200 << ten + "MVP ABS, 0, 51200";
  QTest::newRow("SAP") << 3110 << 5 << 0 << 4 << 1000 << ten + "SAP 4, 0, 1000";
  // MST uses only the motor, so value 7 is dropped.
  QTest::newRow("MST") << 3110 << 3 << 1 << -1 << 7 << ten + "MST 1";
  QTest::newRow("STOP") << 3110 << 28 << -1 << -1 << 7 << ten + "STOP";
  // CALC has no motor field, so the line goes straight from type to value.
  QTest::newRow("CALC") << 3110 << 19 << -1 << 0 << 5 << ten + "CALC ADD, 5";
  QTest::newRow("WAIT") << 3110 << 27 << 0 << 0 << 100 << ten + "WAIT TICKS, 0, 100";
  QTest::newRow("JC") << 3110 << 21 << -1 << 0 << 12 << ten + "JC ZE, 12";
  // GGP takes type and bank only, so the value 9 is not written.
  QTest::newRow("GGP user variable") << 3110 << 10 << 2 << 5 << 9 << ten + "GGP 5, 2";
  QTest::newRow("negative value") << 3110 << 1 << 2 << -1 << -300 << ten + "ROR 2, -300";
  QTest::newRow("EI") << 3110 << 25 << -1 << 255 << 0 << ten + "EI 255";
  // Control commands (128 and up) give an empty line, which also disables the copy button.
  QTest::newRow("special command") << 3110 << 128 << -1 << -1 << 0 << QString();
  QTest::newRow("version") << 3110 << 136 << -1 << -1 << 0 << QString();
}

void TestDirectModeRules::editorLine() {
  QFETCH(int, type);
  QFETCH(int, command);
  QFETCH(int, bank);
  QFETCH(int, param);
  QFETCH(int, value);
  QFETCH(QString, line);
  TSel s(type);
  QVERIFY(s.Command(uint32_t(command)));
  // A bank or param of -1 leaves that list on whatever the command selected.
  if (bank >= 0) QVERIFY(s.Motor(uint32_t(bank)));
  if (param >= 0) QVERIFY(s.Type(uint32_t(param)));
  QCOMPARE(s.S.EditorLine(value), line);
  // The copy-to-editor switch follows the line: on exactly when a line is produced.
  QCOMPARE(s.S.CopyEditorEnabled(), !line.isEmpty());
}

void TestDirectModeRules::executeAndCopy() {
  TSel s(3110);
  QVERIFY(s.Command(5));
  QVERIFY(s.Motor(1));
  QVERIFY(s.Type(4));
  // Address 0x102 adds only 0x02 to the checksum: 2 + 5 + 4 + 1 + 0x03 + 0xE8 = 247 = 0xF7.
  auto b = s.S.ExecuteBuffer(1000, 0x102); // only the low byte of the address counts
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(b.data()), 8).toHex(' '),
           QByteArray("05 04 01 00 00 03 e8 f7"));
  // CopyFields returns the numbers, not texts, that the editor copy uses for the same selection.
  auto f = s.S.CopyFields(1000);
  QCOMPARE(f.Instruction, 5);
  QCOMPARE(f.Type, 4);
  QCOMPARE(f.Motor, 1);
  QCOMPARE(f.Value, 1000);
  // Fields the command does not use are sent and copied as 0.
  QVERIFY(s.Command(3)); // MST: motor only
  // MST sends type 0 and value 0 despite the value -1 passed; checksum 1 + 3 + 1 = 5.
  b = s.S.ExecuteBuffer(-1, 1);
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(b.data()), 8).toHex(' '),
           QByteArray("03 00 01 00 00 00 00 05"));
  f = s.S.CopyFields(-1);
  QCOMPARE(f.Type, 0);
  QCOMPARE(f.Value, 0);
  QVERIFY(s.Command(19)); // CALC: value, no motor
  // For CALC the value -1 is sent as FF FF FF FF; checksum 0x13 + 4 × 0xFF = 1039, whose low byte
  // is 0x0F.
  b = s.S.ExecuteBuffer(-1, 0);
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(b.data()), 8).toHex(' '),
           QByteArray("13 00 00 ff ff ff ff 0f"));
}

void TestDirectModeRules::addressField_data() {
  QTest::addColumn<int>("connection");
  QTest::addColumn<int>("max");
  QTest::addColumn<bool>("enabled");
  // Connection kinds 1, 2 and 6 allow addresses up to 2047, the others up to 255; only kind 4
  // disables the address field.
  QTest::newRow("serial") << 0 << 255 << true;
  QTest::newRow("Zindel") << 1 << 2047 << true;
  QTest::newRow("KORVO CAN") << 2 << 2047 << true;
  QTest::newRow("KORVO I2C") << 3 << 255 << true;
  QTest::newRow("direct USB") << 4 << 255 << false;
  QTest::newRow("KORVO RS-485") << 5 << 255 << true;
  QTest::newRow("ESD") << 6 << 2047 << true;
  QTest::newRow("Kvaser") << 7 << 255 << true;
}

void TestDirectModeRules::addressField() {
  QFETCH(int, connection);
  QFETCH(int, max);
  QFETCH(bool, enabled);
  QCOMPARE(DirectModeAddressMax(connection), max);
  QCOMPARE(DirectModeAddressEnabled(connection), enabled);
}

void TestDirectModeRules::manualPreview_data() {
  QTest::addColumn<int>("connection");
  QTest::addColumn<int>("address");
  QTest::addColumn<int>("instruction");
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("motor");
  QTest::addColumn<int>("value");
  QTest::addColumn<QString>("preview");
  // Kinds 0 and 5 show a leading address byte; kinds 0, 3, 4, 5 and 7 show a trailing checksum
  // byte.
  QTest::newRow("serial GAP 1") << 0 << 1 << 6 << 1 << 0 << 0 << " 01 06 01 00 00 00 00 00 08";
  // -1 is written as four FF bytes; checksum 2 + 5 + 4 + 1 + 4 × 0xFF = 1032, low byte 0x08.
  QTest::newRow("serial -1") << 0 << 2 << 5 << 4 << 1 << -1 << " 02 05 04 01 FF FF FF FF 08";
  // Checksum 255 + 5 + 4 + 1 + 0x7F + 3 × 0xFF = 1157 = 0x485, so 85 is shown.
  QTest::newRow("serial max") << 0 << 255 << 5 << 4 << 1 << 2147483647 << " FF 05 04 01 7F FF FF FF 85";
  // Kinds 1, 2 and 6 show only the seven command bytes, with neither address nor checksum.
  QTest::newRow("Zindel") << 1 << 2047 << 6 << 1 << 0 << 0 << " 06 01 00 00 00 00 00";
  // Value 256 appears as 00 00 01 00 in big-endian order.
  QTest::newRow("KORVO CAN") << 2 << 5 << 6 << 1 << 0 << 256 << " 06 01 00 00 00 01 00";
  // Without the address byte, the checksum here sums only the command bytes: 6 + 1 = 7.
  QTest::newRow("KORVO I2C") << 3 << 1 << 6 << 1 << 0 << 0 << " 06 01 00 00 00 00 00 07";
  QTest::newRow("direct USB") << 4 << 1 << 6 << 1 << 0 << 0 << " 06 01 00 00 00 00 00 07";
  QTest::newRow("KORVO RS-485") << 5 << 9 << 6 << 1 << 0 << 0 << " 06 01 00 00 00 00 00 07";
  QTest::newRow("ESD") << 6 << 1 << 255 << 255 << 255 << -1 << " FF FF FF FF FF FF FF";
  // Seven FF bytes sum to 1785 = 0x6F9, so the checksum shows F9.
  QTest::newRow("Kvaser") << 7 << 1 << 255 << 255 << 255 << -1 << " FF FF FF FF FF FF FF F9";
  QTest::newRow("all zero") << 4 << 0 << 0 << 0 << 0 << 0 << " 00 00 00 00 00 00 00 00";
}

void TestDirectModeRules::manualPreview() {
  QFETCH(int, connection);
  QFETCH(int, address);
  QFETCH(int, instruction);
  QFETCH(int, type);
  QFETCH(int, motor);
  QFETCH(int, value);
  QFETCH(QString, preview);
  // ManualCommand builds the bytes from the field values; ManualPreviewText formats them for
  // display, with a leading space before each byte in upper-case hex.
  const auto cmd = ManualCommand(connection, address, instruction, type, motor, value);
  QCOMPARE(ManualPreviewText(connection, address, cmd), preview);
}

void TestDirectModeRules::replyDisplay_data() {
  QTest::addColumn<int>("connection");
  QTest::addColumn<bool>("selector");
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("datagram");
  // The reply carries host 2, target 1, status 100, instruction 6, value FF FF FF FE and checksum
  // 6B; kinds 0 and 5 show all nine bytes.
  const QString nine = " 02 01 64 06 FF FF FF FE 6B";
  const QString eight = " 02 01 64 06 FF FF FF FE";
  QTest::newRow("serial") << 0 << true << "2" << nine;
  QTest::newRow("Zindel") << 1 << true << "2" << eight;
  QTest::newRow("KORVO CAN") << 2 << false << "2" << eight;
  // With the selector on, connection kind 3 leaves out the host byte and its text but keeps the
  // checksum byte.
  QTest::newRow("KORVO I2C selector") << 3 << true << "" << " 01 64 06 FF FF FF FE 6B";
  QTest::newRow("KORVO I2C manual") << 3 << false << "2" << " 01 64 06 FF FF FF FE 6B";
  QTest::newRow("direct USB") << 4 << true << "2" << eight;
  QTest::newRow("KORVO RS-485") << 5 << true << "2" << nine;
  QTest::newRow("ESD") << 6 << false << "2" << eight;
  QTest::newRow("Kvaser") << 7 << true << "2" << eight;
}

void TestDirectModeRules::replyDisplay() {
  QFETCH(int, connection);
  QFETCH(bool, selector);
  QFETCH(QString, host);
  QFETCH(QString, datagram);
  const uint8_t reply[9] = {2, 1, 100, 6, 0xFF, 0xFF, 0xFF, 0xFE, 0x6B};
  const TReplyTexts t = ReplyDisplayTexts(connection, reply, selector);
  QCOMPARE(t.Host, host);
  QCOMPARE(t.Target, QString("1"));
  QCOMPARE(t.Status, QString("100"));
  QCOMPARE(t.Instr, QString("6"));
  // Value bytes are read big-endian as a signed 32-bit number: 0xFFFFFFFE is -2.
  QCOMPARE(t.Value, QString("-2")); // top bit set: negative
  QCOMPARE(t.Datagram, datagram);
}

void TestDirectModeRules::searchEntry_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<QString>("entry"); // empty: no entry
  QTest::newRow("four digits") << QByteArray("1161V140") << "7;VRAX-1161 V1.40";
  QTest::newRow("three digits") << QByteArray("110V1.05") << "7;VRAX-110 V1.05";
  QTest::newRow("S form") << QByteArray("S123V2.1") << "7;S123V2.1";
  QTest::newRow("QVX") << QByteArray("QVXV1.02") << "7;VRAX-QVX";
  QTest::newRow("two digits") << QByteArray("11AV1.00") << "";
  QTest::newRow("S with letters") << QByteArray("S12AV1.0") << "";
  QTest::newRow("noise") << QByteArray("\x00\x01\x02\x03\x04\x05\x06\x07") << "";
}

void TestDirectModeRules::searchEntry() {
  QFETCH(QByteArray, version);
  QFETCH(QString, entry);
  // reply[0] is 2 and the other bytes start at zero before the eight version bytes are copied into
  // bytes 1 to 8.
  uint8_t reply[9] = {2};
  std::memcpy(reply + 1, version.constData(), 8);
  // The first argument is the address that found the module; a matching entry starts with it,
  // followed by a semicolon.
  const auto e = ModuleSearchEntry(7, reply);
  QCOMPARE(e.has_value(), !entry.isEmpty());
  if (e) {
    QCOMPARE(*e, entry);
    // Reading the address back from the entry must give the same 7.
    QCOMPARE(ModuleSearchEntryAddress(*e), 7);
  }
}

void TestDirectModeRules::appendSourceLine_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("result");
  // An empty text gets the new line without any break before it.
  QTest::newRow("empty") << "" << "          STOP";
  QTest::newRow("one line") << "a" << "a\n          STOP";
  // A text that already ends in a break gets no extra blank line.
  QTest::newRow("ends with a break") << "a\n" << "a\n          STOP";
  QTest::newRow("blank last line") << "a\n\n" << "a\n\n          STOP";
  // The break style is taken from the text: CR LF when used there, CR alone when used there, LF
  // otherwise.
  QTest::newRow("CR LF without a last break") << "a\r\nb" << "a\r\nb\r\n          STOP";
  QTest::newRow("CR LF with a last break") << "a\r\n" << "a\r\n          STOP";
  QTest::newRow("CR alone") << "a\rb" << "a\rb\r          STOP";
}

void TestDirectModeRules::appendSourceLine() {
  QFETCH(QString, text);
  QFETCH(QString, result);
  QCOMPARE(WithAppendedLine(text, "          STOP"), result);
  // An entry whose part before the semicolon is not a number gives address -1.
  QCOMPARE(ModuleSearchEntryAddress("x;y"), -1);
}

// The window opens on the command last used: selected by its number when the module
// offers it (its lists follow as if the user had chosen it), else the list stays on
// its first entry.
void TestDirectModeRules::selectCommandByNumber() {
  TSel t(1110);
  // A newly set module selects its first command.
  QCOMPARE(t.S.CommandIndex(), 0);
  QVERIFY(t.S.SelectCommandNumber(6)); // GAP
  QCOMPARE(t.S.Command()->Number, 6u);
  TSel direct(1110);
  for (int i = 0; i < int(direct.S.Commands().size()); ++i)
    if (CommandCatalogue[size_t(direct.S.Commands()[size_t(i)].Index)].Number == 6) direct.S.SelectCommand(i);
  // Selecting by number must produce the same type and motor lists as choosing the row directly.
  QCOMPARE(Texts(t.S.Types()), Texts(direct.S.Types()));
  QCOMPARE(Texts(t.S.Motors()), Texts(direct.S.Motors()));
  // A number the module's list does not hold changes nothing.
  const int index = t.S.CommandIndex();
  QVERIFY(!t.S.SelectCommandNumber(250));
  QCOMPARE(t.S.CommandIndex(), index);
}

// A module found by the search becomes the module address of the active connection:
// whatever the connection, DeviceAddress gives it afterwards, and the other kinds'
// fields stay.
void TestDirectModeRules::takeOverAddress_data() {
  QTest::addColumn<int>("type");
  // One row per connection kind, from 0 to ctLastConnectionType inclusive.
  for (int t = 0; t <= int(ctLastConnectionType); ++t) QTest::addRow("type %d", t) << t;
}

void TestDirectModeRules::takeOverAddress() {
  QFETCH(int, type);
  TGlobalSettings s;
  s.ConnectionType = uint8_t(type);
  // 200 is within the 255 limit of every connection kind.
  TakeOverModuleAddress(s, 200);
  QCOMPARE(s.DeviceAddress(), 200u);
  // Every other connection kind keeps its own address; the serial port, direct USB and
  // the virtual module share one.
  const auto field = [](int t) { return t == 1 || t == 2 || t == 3 || t == 5 || t == 6 || t == 7 ? t : 0; };
  for (int other = 0; other <= int(ctLastConnectionType); ++other) {
    // o keeps the taken-over settings, and fresh gives the default address of the same kind for
    // comparison.
    TGlobalSettings o = s, fresh;
    o.ConnectionType = fresh.ConnectionType = uint8_t(other);
    // Only kinds sharing the field with the active one must show 200; all others must still show
    // their default.
    QCOMPARE(o.DeviceAddress(), field(other) == field(type) ? 200u : fresh.DeviceAddress());
  }
}

QTEST_GUILESS_MAIN(TestDirectModeRules)
#include "test_directmoderules.moc"
