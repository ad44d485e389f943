/*
 * Tests the instruction table, its keyword lists and the text helpers that assemblers and decoders
 * build on. The table is checked both ways: mnemonic to row and opcode back to the same row.
 * Instruction words are checked byte by byte. Paired `_data` slots feed the parsing, field and
 * version tests row by row through QFETCH, and each row gives both accepted and rejected input.
 * Rejected text must make the throwing variants raise EConvertError.
 */
#include <QtTest>

#include "lang/instructionset.h"

class TestInstructionSet : public QObject {
  Q_OBJECT
private slots:
  void tableShape();
  void parseInteger_data();
  void parseInteger();
  void parseBinary_data();
  void parseBinary();
  void commaField_data();
  void commaField();
  void version_data();
  void version();
  void versionConversionFailure();
  void keywords();
};

void TestInstructionSet::tableShape() {
  QCOMPARE(InstructionTable.size(), size_t(47));
  QCOMPARE(FindInstruction("UF3")->Opcode, uint8_t(67)); // user functions start at 64
  QCOMPARE(FindInstruction("ACO")->Opcode, uint8_t(39));
  QVERIFY(FindInstruction("uf3") == nullptr); // exact, upper case
  // Opcode 40 follows ACO's 39 and 72 follows the user functions, but neither has a row, so both
  // lookups return null.
  QVERIFY(FindInstructionByOpcode(40) == nullptr);
  QVERIFY(FindInstructionByOpcode(72) == nullptr);
  // Opcodes are unique, so the decoder's reverse lookup is unambiguous.
  for (const auto &row : InstructionTable)
    QCOMPARE(FindInstructionByOpcode(row.Opcode), &row);
  // FindKeyword gives the index within the table passed in, or -1 if the word is missing, so the
  // same word can exist in one table and not another.
  QCOMPARE(FindKeyword(CalcxOperationNames, "SWAP"), 10);
  QCOMPARE(FindKeyword(CalcOperationNames, "SWAP"), -1);
  QCOMPARE(FindKeyword(CleCodeNames, "ESD"), 5);
  // KeywordName is the reverse lookup: index 12 is the last condition, and 13, one past the end,
  // gives null instead of reading beyond the table.
  QCOMPARE(QString(KeywordName(ConditionNames, 12)), QString("ESD"));
  QVERIFY(KeywordName(ConditionNames, 13) == nullptr);
  // A value of -1 fills bytes 3 to 6 with 0xFF. Byte 7 is then the low byte of 4+1+2+4*255 = 1027,
  // which is 3, and InstructionValue reads the four value bytes back as a signed -1.
  const auto w = MakeInstructionWord(4, 1, 2, -1);
  QCOMPARE(w[3], uint8_t(0xFF));
  QCOMPARE(w[7], uint8_t((4 + 1 + 2 + 4 * 0xFF) & 0xFF));
  QCOMPARE(InstructionValue(w), -1);
}

// Leading blanks and a sign are accepted, but trailing blanks are not. Hex ($, 0x, 0X, x) and
// binary (%) prefixes are recognised, and a prefix or sign with no digits fails.
void TestInstructionSet::parseInteger_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<int>("value");
  QTest::newRow("decimal") << "123" << true << 123;
  QTest::newRow("leading blanks") << "  42" << true << 42;
  QTest::newRow("negative") << "-17" << true << -17;
  QTest::newRow("plus") << "+5" << true << 5;
  QTest::newRow("dollar hex") << "$1F" << true << 31;
  QTest::newRow("0x hex") << "0x123" << true << 0x123;
  QTest::newRow("0X hex") << "0XfF" << true << 255;
  QTest::newRow("x hex") << "x10" << true << 16;
  // Hex may use all 32 bits and wraps to a negative int. Decimal 2147483648 (row below) is
  // rejected even though it has the same bits.
  QTest::newRow("hex full 32 bits") << "$FFFFFFFF" << true << -1;
  QTest::newRow("binary") << "%100" << true << 4;
  QTest::newRow("int min") << "-2147483648" << true << int(0x80000000);
  QTest::newRow("too big") << "2147483648" << false << 0;
  QTest::newRow("hex too big") << "$100000000" << false << 0;
  QTest::newRow("trailing blank") << "12 " << false << 0;
  QTest::newRow("empty") << "" << false << 0;
  QTest::newRow("sign only") << "-" << false << 0;
  QTest::newRow("prefix only") << "$" << false << 0;
  QTest::newRow("letters") << "12a" << false << 0;
  QTest::newRow("decimal point") << "1.5" << false << 0;
  QTest::newRow("bad binary") << "%12" << false << 0;
}

void TestInstructionSet::parseInteger() {
  QFETCH(QString, text);
  QFETCH(bool, ok);
  QFETCH(int, value);
  // The optional and throwing forms must agree: the same value on success, and no value or an
  // EConvertError on failure.
  const auto r = TryParseInteger(text);
  QCOMPARE(r.has_value(), ok);
  if (ok) {
    QCOMPARE(*r, value);
    QCOMPARE(ParseInteger(text), value);
  } else {
    QVERIFY_THROWS_EXCEPTION(EConvertError, ParseInteger(text));
  }
}

// ParseBinary trims blanks and reads empty text as 0. A 34-digit string keeps only its low 32
// bits, giving 1, but every digit is still checked, so a 2 anywhere throws.
void TestInstructionSet::parseBinary_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<int>("value");
  QTest::newRow("101") << "101" << true << 5;
  QTest::newRow("empty") << "" << true << 0;
  QTest::newRow("trimmed") << " 11 " << true << 3;
  QTest::newRow("bit 31") << ("1" + QString(31, '0')) << true << int(0x80000000);
  QTest::newRow("beyond 32 digits ignored") << ("1" + QString(32, '0') + "1") << true << 1;
  QTest::newRow("digit 2") << "12" << false << 0;
  QTest::newRow("bad beyond 32") << ("2" + QString(32, '0')) << false << 0;
}

void TestInstructionSet::parseBinary() {
  QFETCH(QString, text);
  QFETCH(bool, ok);
  QFETCH(int, value);
  if (ok)
    QCOMPARE(ParseBinary(text), value);
  else
    QVERIFY_THROWS_EXCEPTION(EConvertError, ParseBinary(text));
}

// Fields are 1-based and are not trimmed. Both a field past the end and an empty field between
// adjacent separators give empty text.
void TestInstructionSet::commaField_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("sep");
  QTest::addColumn<int>("n");
  QTest::addColumn<QString>("field");
  QTest::newRow("first") << "a,b,c" << "," << 1 << "a";
  QTest::newRow("last") << "a,b,c" << "," << 3 << "c";
  QTest::newRow("beyond") << "a,b,c" << "," << 4 << "";
  QTest::newRow("adjacent") << "a,,c" << "," << 2 << "";
  QTest::newRow("untrimmed") << "a, b ,c" << "," << 2 << " b ";
  QTest::newRow("blank sep") << "SAP 4 0" << " " << 2 << "4";
  QTest::newRow("semicolon") << "x;y" << ";" << 2 << "y";
}

void TestInstructionSet::commaField() {
  QFETCH(QString, text);
  QFETCH(QString, sep);
  QFETCH(int, n);
  QFETCH(QString, field);
  // Only the first character of the separator column is passed.
  QCOMPARE(GetCommaField(text, sep.at(0), n), field);
}

// Each row is eight reply characters with the module type, firmware version and display text
// expected from them: a hex type such as C123 is read as 0xC123, and unrecognised type text gives
// 9999.
void TestInstructionSet::version_data() {
  QTest::addColumn<QByteArray>("chars");
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("version");
  QTest::addColumn<QString>("display");
  QTest::newRow("short form") << QByteArray("555V1.04") << 555 << 104 << "555 V1.04";
  QTest::newRow("long form") << QByteArray("5550V120") << 5550 << 120 << "5550 V1.20";
  QTest::newRow("hex C type") << QByteArray("C123V100") << 0xC123 << 100 << "C123 V1.00";
  QTest::newRow("older family") << QByteArray("QVXV2.10") << 1 << 210 << "QVX V2.10";
  QTest::newRow("unknown") << QByteArray("ABCDV100") << 9999 << 100 << "ABCD V1.00";
}

void TestInstructionSet::version() {
  QFETCH(QByteArray, chars);
  QFETCH(int, type);
  QFETCH(int, version);
  QFETCH(QString, display);
  std::array<uint8_t, 9> reply{};
  // Byte 0 comes before the eight characters and is not part of the text that is decoded.
  reply[0] = 2;
  for (int i = 0; i < 8; ++i) reply[size_t(i) + 1] = uint8_t(chars[i]);
  QCOMPARE(ModuleTypeFromVersion(reply), type);
  QCOMPARE(FirmwareVersionFromVersion(reply), version);
  QCOMPARE(VersionDisplayText(reply), display);
}

void TestInstructionSet::versionConversionFailure() {
  // The type digits 123 parse, but the version characters "x.04" do not, so only
  // FirmwareVersionFromVersion throws.
  std::array<uint8_t, 9> reply{0, '1', '2', '3', 'V', 'x', '.', '0', '4'};
  QCOMPARE(ModuleTypeFromVersion(reply), 123); // the type digits are fine; only the version fails
  QVERIFY_THROWS_EXCEPTION(EConvertError, FirmwareVersionFromVersion(reply));
}

void TestInstructionSet::keywords() {
  QStringList k = HighlighterKeywords();
  for (const char *w : {"ROR", "UF7", "TICKS", "ESD", "SWAP", "ALL", "START", "STATUS", "COORD", "REL"})
    QVERIFY2(k.contains(QString::fromLatin1(w)), w);
  // removeDuplicates returns how many entries it dropped, so 0 means each keyword, LOAD included,
  // is listed once.
  QCOMPARE(k.removeDuplicates(), 0);
  QVERIFY(k.contains("LOAD"));
}

QTEST_GUILESS_MAIN(TestInstructionSet)
#include "test_instructionset.moc"
