/*
 * Checks the disassembler three ways: DisassembleWord turns one instruction word into a text line
 * and appends any jump label it names, Disassemble turns a whole word list into lines with label
 * definitions, error questions and a status text, and DisassemblyHeaderLine formats a time stamp.
 * Rows build words with W from opcode, type, motor and value, or with RawWord byte by byte when
 * the skipped bytes matter. Run connects Disassemble to a list of planned answers and records each
 * question and progress count, so program and labelPadding can compare the whole outcome. Expected
 * instruction lines come from I, which prepends the ten-character label column.
 */
#include <QtTest>

#include <limits>

#include "lang/disassembler.h"

using Words = QList<TInstructionWord>;
using Choices = QList<int>;
// Registers the word list so it can serve as a QTest data column; Choices needs no such line
// because QList<int> is already a known metatype.
Q_DECLARE_METATYPE(Words)

namespace {

// Instruction lines start after ten blanks.
QString I(const char *text) { return QStringLiteral("          ") + QString::fromLatin1(text); }

// Every field after the opcode defaults to zero, so W(28) is a bare opcode and W(3, 0, 7) sets
// only the motor byte.
TInstructionWord W(uint8_t op, uint8_t type = 0, uint8_t motor = 0, int32_t value = 0) {
  return MakeInstructionWord(op, type, motor, value);
}

// Builds a word in the listed byte order; w{} zeroes it first, so bytes not listed stay 0. In {1,
// 0, 0, 0, 0, 1, 0xF4, 0x00} the value bytes 0x00 0x00 0x01 0xF4 are expected to read as 500.
TInstructionWord RawWord(std::initializer_list<uint8_t> bytes) {
  TInstructionWord w{};
  size_t i = 0;
  for (uint8_t b : bytes) w[i++] = b;
  return w;
}

// Passed to Disassemble as given; the program rows expect it unchanged as the first line.
const QString Header = QStringLiteral("//KAPL disassembly at 3-7-2026 9:05:01");

// Expected question text for a decoding error: message, address and the abort/ignore choices, with
// \r separating the lines; decodeError compares it with DisAsmErrorBoxText and program compares it
// with the questions asked.
QString BoxText(const char *message, int address) {
  return QString::fromLatin1(message) + " at address " + QString::number(address) +
         ".\rPress \"Abort\" to abort or \"Ignore\" to replace the\r"
         "instruction with a CODEB statement and continue.";
}

// Runs the disassembler with planned answers to its error questions and records
// every question and progress report.
struct TRun {
  TDisassembly Result;
  // Each question text in the order Disassemble asked it.
  QStringList Questions;
  // Each count passed to the progress callback, in order.
  QList<int> Progress;
  // Set when Disassemble asks more questions than there are planned answers; that extra question
  // is answered with dcAbort.
  bool Unplanned = false;
};

// The question callback hands out the answers in order and falls back to dcAbort once they run
// out, marking the run as unplanned so program can fail it. The span views the list's own storage.
TRun Run(const Words &words, const QString &header, const Choices &answers) {
  TRun run;
  qsizetype next = 0;
  run.Result = Disassemble(
      std::span<const TInstructionWord>(words.constData(), size_t(words.size())), header,
      [&](const QString &text) {
        run.Questions << text;
        if (next >= answers.size()) {
          run.Unplanned = true;
          return dcAbort;
        }
        // Choices holds plain ints, so a row can list dcIgnore or dcAbort directly and they are
        // cast back here.
        return TDisAsmChoice(answers.at(next++));
      },
      [&](int count) { run.Progress << count; });
  return run;
}

} // namespace

class TestDisassembler : public QObject {
  Q_OBJECT
private slots:
  void decodeWord_data();
  void decodeWord();
  void everyInstruction_data();
  void everyInstruction();
  void decodeError_data();
  void decodeError();
  void program_data();
  void program();
  void labelPadding_data();
  void labelPadding();
  void progressAndHandlers();
  void headerLine_data();
  void headerLine();
};

// Operand kinds at their limits, CODE lines and the byte that is not looked at.
void TestDisassembler::decodeWord_data() {
  QTest::addColumn<TInstructionWord>("word");
  QTest::addColumn<QString>("line");
  QTest::addColumn<QStringList>("labels");
  const QStringList none;
  QTest::newRow("ROR motor, value") << W(1, 0, 0, 500) << I("ROR 0, 500") << none;
  QTest::newRow("value -1") << W(2, 0, 1, -1) << I("ROL 1, -1") << none;
  // The value prints as a signed 32-bit number, so both limits come out in full.
  QTest::newRow("value int min") << W(20, 0, 0, std::numeric_limits<int32_t>::min())
                                 << I("COMP -2147483648") << none;
  QTest::newRow("value int max") << W(20, 0, 0, std::numeric_limits<int32_t>::max())
                                 << I("COMP 2147483647") << none;
  // Type and motor bytes print unsigned, so 255 stays 255.
  QTest::newRow("bytes 255") << W(5, 255, 255, 0) << I("SAP 255, 255, 0") << none;
  QTest::newRow("motor only") << W(3, 0, 7) << I("MST 7") << none;
  QTest::newRow("MVP ABS") << W(4, 0, 0, 1000) << I("MVP ABS, 0, 1000") << none;
  QTest::newRow("MVP COORD") << W(4, 2, 1, -3) << I("MVP COORD, 1, -3") << none;
  QTest::newRow("RFS START") << W(13, 0, 0) << I("RFS START, 0") << none;
  QTest::newRow("RFS STATUS") << W(13, 2, 1) << I("RFS STATUS, 1") << none;
  QTest::newRow("WAIT TICKS") << W(27, 0, 0, 100) << I("WAIT TICKS, 0, 100") << none;
  QTest::newRow("WAIT RFS") << W(27, 4, 2, 0) << I("WAIT RFS, 2, 0") << none;
  // Jump-type instructions print their value as the label name LblN and append that name to the
  // label list.
  QTest::newRow("JC ZE") << W(21, 0, 0, 7) << I("JC ZE, Lbl7") << QStringList{"Lbl7"};
  QTest::newRow("JC ESD") << W(21, 12, 0, 0) << I("JC ESD, Lbl0") << QStringList{"Lbl0"};
  QTest::newRow("CALC ADD") << W(19, 0, 0, 5) << I("CALC ADD, 5") << none;
  QTest::newRow("CALC LOAD") << W(19, 9, 0, -5) << I("CALC LOAD, -5") << none;
  QTest::newRow("CALCX ADD") << W(33, 0) << I("CALCX ADD") << none;
  QTest::newRow("CALCX SWAP") << W(33, 10) << I("CALCX SWAP") << none;
  QTest::newRow("CLE ALL") << W(36, 0) << I("CLE ALL") << none;
  QTest::newRow("CLE ESD") << W(36, 5) << I("CLE ESD") << none;
  // EI prints the type byte alone; the motor byte is not shown.
  QTest::newRow("type without motor") << W(25, 3) << I("EI 3") << none;
  QTest::newRow("JA") << W(22, 0, 0, 100000) << I("JA Lbl100000") << QStringList{"Lbl100000"};
  QTest::newRow("VECT type, label") << W(37, 2, 0, 20) << I("VECT 2, Lbl20") << QStringList{"Lbl20"};
  // The label name carries the signed value as it stands.
  QTest::newRow("negative jump target") << W(22, 0, 0, -1) << I("JA Lbl-1") << QStringList{"Lbl-1"};
  // An instruction without operands keeps the blank after its mnemonic, so the line ends in a
  // space.
  QTest::newRow("no operands keeps blank") << W(28) << I("STOP ") << none;
  // For STOP only the opcode byte counts: nonzero type, motor and value bytes and the last byte
  // are all skipped.
  QTest::newRow("unused bytes ignored") << RawWord({28, 9, 9, 1, 2, 3, 4, 0x55}) << I("STOP ") << none;
  QTest::newRow("checksum ignored") << RawWord({1, 0, 0, 0, 0, 1, 0xF4, 0x00}) << I("ROR 0, 500") << none;
  // An opcode with no table entry becomes a CODE line that lists type, motor and value as numbers.
  QTest::newRow("CODE 45") << W(45) << I("CODE 45, 0, 0, 0") << none;
  QTest::newRow("CODE 40") << W(40, 1, 2, 3) << I("CODE 40, 1, 2, 3") << none;
  QTest::newRow("CODE 63") << W(63) << I("CODE 63, 0, 0, 0") << none;
  QTest::newRow("CODE 72") << W(72) << I("CODE 72, 0, 0, 0") << none;
  QTest::newRow("CODE 255 unsigned bytes signed value")
      << W(255, 200, 128, -2) << I("CODE 255, 200, 128, -2") << none;
  QTest::newRow("control command number") << W(128) << I("CODE 128, 0, 0, 0") << none;
}

void TestDisassembler::decodeWord() {
  QFETCH(TInstructionWord, word);
  QFETCH(QString, line);
  QFETCH(QStringList, labels);
  // The list starts non-empty to show that DisassembleWord appends a label instead of replacing
  // the list.
  QStringList found{"LblEarlier"};
  QCOMPARE(DisassembleWord(word, 0, found), line);
  QCOMPARE(found, QStringList{"LblEarlier"} + labels);
}

// Each row of the instruction table once, with type 1, motor/bank 2 and value 3.
void TestDisassembler::everyInstruction_data() {
  // The expected line for each mnemonic with type 1, motor 2, value 3: jump-type entries show
  // Lbl3; MVP, RFS, CALC, JC, CALCX, CLE and WAIT show the name that type 1 selects; MST, PSN and
  // similar entries show only the motor; and getters such as GAP drop the value.
  const QHash<QString, QString> expected = {
      {"ROR", I("ROR 2, 3")},       {"ROL", I("ROL 2, 3")},        {"MST", I("MST 2")},
      {"MVP", I("MVP REL, 2, 3")},  {"SAP", I("SAP 1, 2, 3")},     {"GAP", I("GAP 1, 2")},
      {"STAP", I("STAP 1, 2")},     {"RSAP", I("RSAP 1, 2")},      {"SGP", I("SGP 1, 2, 3")},
      {"GGP", I("GGP 1, 2")},       {"STGP", I("STGP 1, 2")},      {"RSGP", I("RSGP 1, 2")},
      {"RFS", I("RFS STOP, 2")},    {"SIO", I("SIO 1, 2, 3")},     {"GIO", I("GIO 1, 2")},
      {"PSN", I("PSN 2")},          {"CSN", I("CSN 2")},           {"GSN", I("GSN 2")},
      {"CALC", I("CALC SUB, 3")},   {"COMP", I("COMP 3")},         {"JC", I("JC NZ, Lbl3")},
      {"JA", I("JA Lbl3")},         {"CSUB", I("CSUB Lbl3")},      {"RSUB", I("RSUB ")},
      {"EI", I("EI 1")},            {"DI", I("DI 1")},             {"WAIT", I("WAIT POS, 2, 3")},
      {"STOP", I("STOP ")},         {"SAC", I("SAC 1, 2, 3")},     {"SCO", I("SCO 1, 2, 3")},
      {"GCO", I("GCO 1, 2")},       {"CCO", I("CCO 1, 2")},        {"CALCX", I("CALCX SUB")},
      {"AAP", I("AAP 1, 2")},       {"AGP", I("AGP 1, 2")},        {"CLE", I("CLE ETO")},
      {"VECT", I("VECT 1, Lbl3")},  {"RETI", I("RETI ")},          {"ACO", I("ACO 1, 2")},
      {"UF0", I("UF0 1, 2, 3")},    {"UF1", I("UF1 1, 2, 3")},     {"UF2", I("UF2 1, 2, 3")},
      {"UF3", I("UF3 1, 2, 3")},    {"UF4", I("UF4 1, 2, 3")},     {"UF5", I("UF5 1, 2, 3")},
      {"UF6", I("UF6 1, 2, 3")},    {"UF7", I("UF7 1, 2, 3")},
  };
  // Together with the contains check below, this keeps the map and InstructionTable in step when
  // an instruction is added or removed.
  QCOMPARE(expected.size(), qsizetype(InstructionCount));
  QTest::addColumn<int>("opcode");
  QTest::addColumn<QString>("line");
  for (const auto &row : InstructionTable) {
    QVERIFY2(expected.contains(row.Mnemonic), row.Mnemonic);
    QTest::newRow(row.Mnemonic) << int(row.Opcode) << expected.value(row.Mnemonic);
  }
}

void TestDisassembler::everyInstruction() {
  QFETCH(int, opcode);
  QFETCH(QString, line);
  QStringList labels;
  QCOMPARE(DisassembleWord(W(uint8_t(opcode), 1, 2, 3), 0, labels), line);
  // Only lines that name Lbl3 may add a label, and only that one.
  QCOMPARE(labels, line.contains("Lbl3") ? QStringList{"Lbl3"} : QStringList{});
}

// Every decoding error, its message and address; a failing jump records no label.
void TestDisassembler::decodeError_data() {
  QTest::addColumn<TInstructionWord>("word");
  QTest::addColumn<QString>("message");
  // Each type sits just past the highest value decodeWord_data decodes (MVP COORD is 2, RFS STATUS
  // 2, WAIT RFS 4, JC ESD 12, CALC LOAD 9, CALCX SWAP 10, CLE ESD 5); MVP 255 also checks the top
  // byte value.
  QTest::newRow("MVP 3") << W(4, 3, 0, 0) << "Unexpected parameter value";
  QTest::newRow("MVP 255") << W(4, 255, 0, 0) << "Unexpected parameter value";
  QTest::newRow("RFS 3") << W(13, 3, 0) << "Unexpected parameter value";
  QTest::newRow("WAIT 5") << W(27, 5, 0, 0) << "Unknown event code";
  // Value 4 would be a jump target; after the failure the label list must still be empty.
  QTest::newRow("JC 13") << W(21, 13, 0, 4) << "Unknown condition code";
  QTest::newRow("CALC 10") << W(19, 10, 0, 0) << "Unknown CALC code";
  QTest::newRow("CALCX 11") << W(33, 11) << "Unknown CALCX code";
  QTest::newRow("CLE 6") << W(36, 6) << "Unknown CLE code";
}

void TestDisassembler::decodeError() {
  QFETCH(TInstructionWord, word);
  QFETCH(QString, message);
  QStringList labels;
  try {
    // The address is only carried into the error and need not point at any real word.
    DisassembleWord(word, 4711, labels);
    QFAIL("no error raised");
  } catch (const EDisAsmError &e) {
    QCOMPARE(e.Message, message);
    QCOMPARE(e.Address, 4711u);
    // what() must give the same text as Message.
    QCOMPARE(QString::fromStdString(e.what()), message);
    QCOMPARE(DisAsmErrorBoxText(e), BoxText(message.toLatin1().constData(), 4711));
  }
  QVERIFY(labels.isEmpty());
}

// Whole programs through the three steps.
void TestDisassembler::program_data() {
  QTest::addColumn<Words>("words");
  QTest::addColumn<Choices>("answers");
  QTest::addColumn<QString>("header");
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<QStringList>("questions");
  QTest::addColumn<int>("instructions");
  QTest::addColumn<QString>("status");

  // The trailing zero word ends decoding, so two instructions count; JA 0 targets the first word,
  // which gets a Lbl0: definition in place of the blank column.
  const Words rorJa{W(1, 0, 0, 500), W(22, 0, 0, 0), W(0)};
  QTest::newRow("ROR and JA to address 0")
      << rorJa << Choices{} << Header
      << QStringList{Header, "Lbl0:     ROR 0, 500", I("JA Lbl0"), ""} << QStringList{} << 2
      << " Successful!";
  QTest::newRow("no header line")
      << rorJa << Choices{} << QString() << QStringList{"Lbl0:     ROR 0, 500", I("JA Lbl0"), ""}
      << QStringList{} << 2 << " Successful!";
  // An empty list still yields the header line and the closing blank line.
  QTest::newRow("empty program") << Words{} << Choices{} << Header << QStringList{Header, ""}
                                 << QStringList{} << 0 << " Successful!";
  // A zero first word stops decoding at once, so the STOP after it is never decoded and the count
  // is 0.
  QTest::newRow("zero word first") << Words{W(0), W(28)} << Choices{} << Header
                                   << QStringList{Header, ""} << QStringList{} << 0 << " Successful!";
  QTest::newRow("CODE 45") << Words{W(45)} << Choices{} << Header
                           << QStringList{Header, I("CODE 45, 0, 0, 0"), ""} << QStringList{} << 1
                           << " Successful!";
  // Words after the zero word, even a jump, are neither decoded nor turned into label definitions.
  QTest::newRow("zero word ends decoding")
      << Words{W(3, 0, 1), W(0), W(28), W(22, 0, 0, 0)} << Choices{} << Header
      << QStringList{Header, I("MST 1"), ""} << QStringList{} << 1 << " Successful!";
  // A 0 opcode byte alone ends decoding; the other bytes are not checked.
  QTest::newRow("opcode 0 with other bytes ends decoding")
      << Words{W(3, 0, 1), RawWord({0, 1, 2, 3, 4, 5, 6, 21}), W(28)} << Choices{} << Header
      << QStringList{Header, I("MST 1"), ""} << QStringList{} << 1 << " Successful!";
  QTest::newRow("end of list without zero word")
      << Words{W(3, 0, 1), W(28)} << Choices{} << Header
      << QStringList{Header, I("MST 1"), I("STOP "), ""} << QStringList{} << 2 << " Successful!";

  // Ignoring replaces the word with a CODEB line that lists its first seven bytes in hex and
  // leaves out the last one. The address in the question is the word's index, 1.
  QTest::newRow("MVP type 3 ignored")
      << Words{W(28), RawWord({4, 3, 0, 0x12, 0xAB, 0x0C, 0xFF, 0}), W(28)} << Choices{dcIgnore}
      << Header
      << QStringList{Header, I("STOP "), I("CODEB $04, $03, $00, $12, $AB, $0C, $FF"), I("STOP "), ""}
      << QStringList{BoxText("Unexpected parameter value", 1)} << 3 << "1 error(s).";
  // The abort at word 3 keeps everything already written, including the blank line and the Lbl2
  // definition on the MST word; the aborted word is not counted, which leaves 3.
  QTest::newRow("abort keeps lines, labels and blank lines")
      << Words{W(23, 0, 0, 2), W(24), W(3, 0, 0), W(4, 3, 0, 0), W(28)} << Choices{dcAbort}
      << Header
      << QStringList{Header, I("CSUB Lbl2"), I("RSUB "), "", "Lbl2:     MST 0", ""}
      << QStringList{BoxText("Unexpected parameter value", 3)} << 3 << "1 error(s).";
  // Both faulty words raise a question and count as errors, but only the ignored one counts as an
  // instruction: the CODEB line plus one STOP gives 2.
  QTest::newRow("ignore then abort counts both")
      << Words{W(27, 9, 0, 0), W(28), W(36, 7), W(28)} << Choices{dcIgnore, dcAbort} << Header
      << QStringList{Header, I("CODEB $1B, $09, $00, $00, $00, $00, $00"), I("STOP "), ""}
      << QStringList{BoxText("Unknown event code", 0), BoxText("Unknown CLE code", 2)} << 2
      << "2 error(s).";
  // The failing JC would target 0, yet no Lbl0 is defined, while the later JA still defines Lbl2
  // on its own word.
  QTest::newRow("ignored jump defines no label")
      << Words{W(28), W(21, 13, 0, 0), W(22, 0, 0, 2)} << Choices{dcIgnore} << Header
      << QStringList{Header, I("STOP "), I("CODEB $15, $0D, $00, $00, $00, $00, $00"), "",
                     "Lbl2:     JA Lbl2", ""}
      << QStringList{BoxText("Unknown condition code", 1)} << 3 << "1 error(s).";

  // A blank line goes before each label definition, so one blank line sits between the RSUB at 2
  // and Lbl3.
  QTest::newRow("CSUB to 3, RSUB at 2")
      << Words{W(23, 0, 0, 3), W(28), W(24), W(3, 0, 0), W(24)} << Choices{} << Header
      << QStringList{Header, I("CSUB Lbl3"), I("STOP "), I("RSUB "), "", "Lbl3:     MST 0",
                     I("RSUB "), ""}
      << QStringList{} << 5 << " Successful!";
  // Each RETI is followed by a blank line; when a label definition comes next, only one blank line
  // separates them.
  QTest::newRow("RETI followed by instruction and by label")
      << Words{W(37, 0, 0, 4), W(38), W(28), W(38), W(38), W(3, 0, 1)} << Choices{} << Header
      << QStringList{Header, I("VECT 0, Lbl4"), I("RETI "), "", I("STOP "), I("RETI "), "",
                     "Lbl4:     RETI ", "", I("MST 1"), ""}
      << QStringList{} << 6 << " Successful!";
  // Two jumps to word 2 produce a single Lbl2 definition; word 1 is a target too, through the
  // later JA.
  QTest::newRow("jumps to the same target define it once")
      << Words{W(22, 0, 0, 2), W(21, 1, 0, 2), W(28), W(22, 0, 0, 1)} << Choices{} << Header
      << QStringList{Header, I("JA Lbl2"), "", "Lbl1:     JC NZ, Lbl2", "", "Lbl2:     STOP ",
                     I("JA Lbl1"), ""}
      << QStringList{} << 4 << " Successful!";
  // Target 5 lies past the three words, so JA names Lbl5 but no line defines it.
  QTest::newRow("label beyond the words gets no definition")
      << Words{W(22, 0, 0, 5), W(28), W(0)} << Choices{} << Header
      << QStringList{Header, I("JA Lbl5"), I("STOP "), ""} << QStringList{} << 2 << " Successful!";
  // The abort at word 1 keeps JA Lbl1 but writes no definition for the word it stopped on.
  QTest::newRow("label on the aborted word gets no definition")
      << Words{W(22, 0, 0, 1), W(36, 9)} << Choices{dcAbort} << Header
      << QStringList{Header, I("JA Lbl1"), ""} << QStringList{BoxText("Unknown CLE code", 1)} << 1
      << "1 error(s).";
}

void TestDisassembler::program() {
  QFETCH(Words, words);
  QFETCH(Choices, answers);
  QFETCH(QString, header);
  QFETCH(QStringList, lines);
  QFETCH(QStringList, questions);
  QFETCH(int, instructions);
  QFETCH(QString, status);
  const TRun run = Run(words, header, answers);
  // An unplanned question was answered with dcAbort, so the remaining comparisons would not mean
  // what the row states.
  QVERIFY(!run.Unplanned);
  QCOMPARE(run.Result.Lines, lines);
  QCOMPARE(run.Questions, questions);
  // Every question counts as one error, whether it was answered by ignoring or by aborting.
  QCOMPARE(run.Result.Errors, int(questions.size()));
  QCOMPARE(run.Result.Aborted, answers.contains(dcAbort));
  QCOMPARE(run.Result.InstructionCount, instructions);
  QCOMPARE(run.Result.StatusText, status);
}

// A definition pads "LblN: " to ten characters when it is shorter, so that the
// instruction keeps its column; longer names push it to the right.
void TestDisassembler::labelPadding_data() {
  QTest::addColumn<int>("target");
  QTest::addColumn<QString>("line");
  QTest::newRow("5") << 5 << "Lbl5:     MST 0";
  // Lbl1000: has eight characters and gets two blanks of padding.
  QTest::newRow("1000") << 1000 << "Lbl1000:  MST 0";
  QTest::newRow("10000") << 10000 << "Lbl10000: MST 0";
  // Lbl100000: already has ten characters, so a single blank follows and the instruction moves one
  // column right.
  QTest::newRow("100000") << 100000 << "Lbl100000: MST 0";
}

void TestDisassembler::labelPadding() {
  QFETCH(int, target);
  QFETCH(QString, line);
  // target + 1 STOP words, with a JA to the target at index 0 and MST 0 at the target; target 5
  // gives 9 lines: header, JA, four STOPs, blank, the Lbl5 line and the final blank.
  Words words(target + 1, W(28));
  words[0] = W(22, 0, 0, target);
  words[target] = W(3, 0, 0);
  const TRun run = Run(words, Header, {});
  const QStringList &lines = run.Result.Lines;
  QCOMPARE(lines.size(), qsizetype(target) + 4); // header, words, blank before label, final blank
  QCOMPARE(lines.at(1), I(QStringLiteral("JA Lbl%1").arg(target).toLatin1().constData()));
  QCOMPARE(lines.at(lines.size() - 3), QString());
  QCOMPARE(lines.at(lines.size() - 2), line);
  QCOMPARE(lines.last(), QString());
}

void TestDisassembler::progressAndHandlers() {
  // Progress follows every written line, CODEB lines included, but not an aborted word.
  const Words words{W(28), W(4, 7, 0, 0), W(28), W(33, 12), W(28)};
  // The MVP fault at word 1 is ignored and the CALCX fault at word 3 aborts, so progress reports
  // only the first three lines.
  TRun run = Run(words, Header, {dcIgnore, dcAbort});
  QCOMPARE(run.Progress, (QList<int>{1, 2, 3}));

  // Without handlers a faulty word becomes a CODEB line and decoding goes on.
  const TDisassembly quiet =
      Disassemble(std::span<const TInstructionWord>(words.constData(), size_t(words.size())), Header);
  // Called with the header only and no callbacks, both faults become CODEB lines, listed in hex
  // with the opcode first.
  QCOMPARE(quiet.Lines, (QStringList{Header, I("STOP "), I("CODEB $04, $07, $00, $00, $00, $00, $00"),
                                     I("STOP "), I("CODEB $21, $0C, $00, $00, $00, $00, $00"),
                                     I("STOP "), ""}));
  QCOMPARE(quiet.Errors, 2);
  // All five words count, the two CODEB lines included.
  QCOMPARE(quiet.InstructionCount, 5);
  QVERIFY(!quiet.Aborted);
  QCOMPARE(quiet.StatusText, QString("2 error(s)."));
}

void TestDisassembler::headerLine_data() {
  // Month-day-year order with no leading zero on month, day or hour, while minutes and seconds
  // always show two digits.
  QTest::addColumn<QDateTime>("when");
  QTest::addColumn<QString>("line");
  QTest::newRow("no leading zeros") << QDateTime(QDate(2026, 3, 7), QTime(9, 5, 1))
                                    << "//KAPL disassembly at 3-7-2026 9:05:01";
  QTest::newRow("two digits") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59))
                              << "//KAPL disassembly at 12-31-2026 23:59:59";
  // Hour 0 prints as a single 0.
  QTest::newRow("midnight") << QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0))
                            << "//KAPL disassembly at 1-1-2027 0:00:00";
}

void TestDisassembler::headerLine() {
  QFETCH(QDateTime, when);
  QFETCH(QString, line);
  QCOMPARE(DisassemblyHeaderLine(when), line);
}

// Runs the tests with a core application only; no GUI is created.
QTEST_GUILESS_MAIN(TestDisassembler)
#include "test_disassembler.moc"
