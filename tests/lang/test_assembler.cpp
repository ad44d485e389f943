#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "lang/asmfiles.h"
#include "lang/assembler.h"
#include "lang/disassembler.h"
#include "lang/sourcetext.h"
#include "asmprograms.h"
#include "scripteddialogs.h"

namespace {

QString Hex(const TInstructionWord &w) {
  QStringList bytes;
  for (uint8_t b : w) bytes << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
  return bytes.join(QLatin1Char(' '));
}

QString ProgramHex(const std::vector<TInstruction> &program) {
  QStringList words;
  for (const TInstruction &i : program) words << Hex(i.Code);
  return words.join(QLatin1String(" | "));
}

// Records what the run reported.
struct TRecorder : TAssemblerProgress {
  QList<int> Passes;
  QList<int> Lines1, Lines2;
  QList<int> Instr;
  int Total = -1;
  void PassStarted(int pass) override { Passes << pass; }
  void ActualLine(int line, int pass) override { (pass == 1 ? Lines1 : Lines2) << line; }
  void TotalInstructions(int count) override { Instr << count; }
  void TotalLines(int count) override { Total = count; }
};

// Result of assembling a text: the program or the error with its location.
struct TOutcome {
  bool Ok = false;
  bool Fault = false;
  QString Message;
  int Line = -1;
  int FileIndex = -2;
  QString FileName;
  std::vector<TInstruction> Program;
};

TOutcome Assemble(const QStringList &lines, TIncludeSource *includes = nullptr,
                  TAssemblerOptions options = {}, int fileIndex = 0,
                  const QString &fileName = {}, TAssemblerProgress *progress = nullptr,
                  int *batchCleared = nullptr) {
  TAssembler a(options, includes, progress);
  if (batchCleared) a.ClearBatchFlags = [batchCleared] { ++*batchCleared; };
  TOutcome o;
  try {
    a.Run(lines, fileIndex, fileName);
    o.Ok = a.AsmSuccess;
  } catch (const EAsmError &e) {
    o.Message = e.Message;
    o.Line = e.LineNumber;
    o.FileIndex = e.FileIndex;
    o.FileName = e.FileName;
    if (a.AsmSuccess) o.Message += " (but AsmSuccess set)";
  } catch (const EAsmFault &e) {
    o.Fault = true;
    o.Message = e.Message;
    o.Line = e.LineNumber;
    o.FileIndex = e.FileIndex;
    o.FileName = e.FileName;
  }
  o.Program = a.AssembledProgram;
  return o;
}

QStringList Lines(const char *text) { return SplitSourceLines(QString::fromUtf8(text)); }

void WriteText(const QString &path, const QByteArray &text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text);
}

QByteArray ReadBytes(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Restores the working directory when a test changed it.
struct TCwdGuard {
  QString Saved = QDir::currentPath();
  ~TCwdGuard() { QDir::setCurrent(Saved); }
};

} // namespace

class TestAssembler : public QObject {
  Q_OBJECT

private slots:
  // One instruction line: its word (checksum included), or the encoder's message.
  void instructionLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected"); // hex bytes, or the error message
    auto ok = [](const char *line, const char *hex) {
      QTest::newRow(line) << QString::fromLatin1(line) << true << QString::fromLatin1(hex);
    };
    // Every row of the instruction table with each of its operand kinds.
    ok("ROR 0, 500", "01 00 00 00 00 01 F4 F6");
    ok("ROL 1, 500", "02 00 01 00 00 01 F4 F8");
    ok("MST 2", "03 00 02 00 00 00 00 05");
    ok("MVP ABS, 0, 1000", "04 00 00 00 00 03 E8 EF");
    ok("MVP REL, 1, -1", "04 01 01 FF FF FF FF 02");
    ok("MVP COORD, 0, 3", "04 02 00 00 00 00 03 09");
    ok("MVP 1, 0, 3", "04 01 00 00 00 00 03 08");
    ok("SAP 4, 0, 1000", "05 04 00 00 00 03 E8 F4");
    ok("SAP 4, 0, 0000000000000000001", "05 04 00 00 00 00 01 0A");
    // A comment starts at the first "//", not at a division.
    ok("ROR 0, 8/2 // half", "01 00 00 00 00 00 04 05");
    ok("ROR 0, 8/2/1///", "01 00 00 00 00 00 04 05");
    ok("GAP 1, 2", "06 01 02 00 00 00 00 09");
    ok("STAP 3, 0", "07 03 00 00 00 00 00 0A");
    ok("RSAP 3, 1", "08 03 01 00 00 00 00 0C");
    ok("SGP 70, 2, 5", "09 46 02 00 00 00 05 56");
    ok("GGP 70, 2", "0A 46 02 00 00 00 00 52");
    ok("STGP 70, 2", "0B 46 02 00 00 00 00 53");
    ok("RSGP 70, 2", "0C 46 02 00 00 00 00 54");
    ok("RFS START, 0", "0D 00 00 00 00 00 00 0D");
    ok("RFS STOP, 0", "0D 01 00 00 00 00 00 0E");
    ok("RFS STATUS, 0", "0D 02 00 00 00 00 00 0F");
    ok("RFS 2, 0", "0D 02 00 00 00 00 00 0F");
    ok("SIO 1, 2, 1", "0E 01 02 00 00 00 01 12");
    ok("GIO 1, 2", "0F 01 02 00 00 00 00 12");
    ok("PSN 1", "10 00 01 00 00 00 00 11");
    ok("CSN 1", "11 00 01 00 00 00 00 12");
    ok("GSN 1", "12 00 01 00 00 00 00 13");
    ok("CALC ADD, 5", "13 00 00 00 00 00 05 18");
    ok("CALC LOAD, 256", "13 09 00 00 00 01 00 1D");
    ok("COMP 7", "14 00 00 00 00 00 07 1B");
    ok("RSUB", "18 00 00 00 00 00 00 18");
    ok("EI 3", "19 03 00 00 00 00 00 1C");
    ok("DI 3", "1A 03 00 00 00 00 00 1D");
    ok("WAIT TICKS, 0, 100", "1B 00 00 00 00 00 64 7F");
    ok("WAIT RFS, 1, 0", "1B 04 01 00 00 00 00 20");
    ok("STOP", "1C 00 00 00 00 00 00 1C");
    ok("SAC 1, 2, 3", "1D 01 02 00 00 00 03 23");
    ok("SCO 1, 0, 10", "1E 01 00 00 00 00 0A 29");
    ok("GCO 1, 0", "1F 01 00 00 00 00 00 20");
    ok("CCO 1, 0", "20 01 00 00 00 00 00 21");
    ok("CALCX SWAP", "21 0A 00 00 00 00 00 2B");
    ok("CALCX ADD", "21 00 00 00 00 00 00 21");
    ok("AAP 1, 0", "22 01 00 00 00 00 00 23");
    ok("AGP 1, 0", "23 01 00 00 00 00 00 24");
    ok("CLE ALL", "24 00 00 00 00 00 00 24");
    ok("CLE ESD", "24 05 00 00 00 00 00 29");
    ok("CLE %100", "24 04 00 00 00 00 00 28");
    ok("CLE 260", "24 04 00 00 00 00 00 28");
    ok("CLE $3", "24 03 00 00 00 00 00 27");
    ok("RETI", "26 00 00 00 00 00 00 26");
    ok("ACO 1, 0", "27 01 00 00 00 00 00 28");
    ok("UF0 1, 2, 3", "40 01 02 00 00 00 03 46");
    ok("UF1 0, 0, 0", "41 00 00 00 00 00 00 41");
    ok("UF2 0, 0, 0", "42 00 00 00 00 00 00 42");
    ok("UF3 0, 0, 0", "43 00 00 00 00 00 00 43");
    ok("UF4 0, 0, 0", "44 00 00 00 00 00 00 44");
    ok("UF5 0, 0, 0", "45 00 00 00 00 00 00 45");
    ok("UF6 0, 0, 0", "46 00 00 00 00 00 00 46");
    ok("UF7 255, 255, -1", "47 FF FF FF FF FF FF 41");
    // CODE and CODEB.
    ok("CODE 5, 4, 0, 1000", "05 04 00 00 00 03 E8 F4");
    ok("CODE 200, 1, 2, $12345678", "C8 01 02 12 34 56 78 DF");
    ok("CODEB 1, 2, 3, 4, 5, 6, 7", "01 02 03 04 05 06 07 1C");
    // Values: truncation, low 32 bits, blanks removed, expressions.
    ok("ROR 0, -1", "01 00 00 FF FF FF FF FD");
    ok("ROR 0, 4294967295", "01 00 00 FF FF FF FF FD");
    ok("ROR 0, 4294967296", "01 00 00 00 00 00 00 01");
    ok("ROR 0, 2.9", "01 00 00 00 00 00 02 03");
    ok("ROR 0, -2.9", "01 00 00 FF FF FF FE FC");
    ok("ROR 0, 2 * 3 + 4", "01 00 00 00 00 00 0A 0B");
    ok("ROR 0, 10-2-3", "01 00 00 00 00 00 0B 0C");
    ok("ROR 1.9, 0", "01 00 01 00 00 00 00 02");
    ok("SAP 255, 0, 0", "05 FF 00 00 00 00 00 04");
    // Trailing fields: only the one right after the last operand is looked at.
    ok("MST 0,", "03 00 00 00 00 00 00 03");
    ok("MST 0,,5", "03 00 00 00 00 00 00 03");

    auto err = [](const char *line, const char *message) {
      QTest::newRow(line) << QString::fromLatin1(line) << false << QString::fromLatin1(message);
    };
    err("FOO 1", "Unknown instruction");
    err("MVP\xC4 ABS, 0, 1", "Unknown instruction");      // not ASCII
    err("MVPMVPMVPMVPMVPMVP ABS, 0, 1", "Unknown instruction"); // longer than any
    err("SAP\t4,0,1", "Unknown instruction"); // a tab is no separator
    err("/* X */ STOP", "Unknown instruction");
    err("SAP 4, 0", "Missing parameter");
    err("SAP 4, , 1", "Missing parameter");
    err("ROR", "Missing parameter");
    err("CODEB 1, 2, 3, 4, 5, 6", "Missing parameter");
    err("CODEB 1, 2, 3, 4, 5, 6, 7, 8", "Too many parameters");
    err("CODEB 1, 2, 3, 4, 5, 6, 256", "Parameter out of range");
    err("CODE 256, 0, 0, 0", "Parameter out of range");
    err("CODE 1, 2, 3, 4, 5", "Too many parameters");
    err("MST 0, 1", "Too many parameters");
    err("STOP ;X", "Too many parameters");
    err("SAP 256, 0, 1", "Parameter out of range");
    err("SAP -1, 0, 1", "Parameter out of range");
    err("SAP 4294967296, 0, 1", "Parameter out of range");
    err("SAP 4, 4294967300, 1", "Parameter out of range");
    err("MVP 3, 0, 1", "Parameter must be ABS, REL or COORD");
    err("MVP 01, 0, 1", "Parameter must be ABS, REL or COORD");
    err("MVP ABS+1, 0, 1", "Parameter must be ABS, REL or COORD");
    err("RFS 02, 0", "Parameter must be START, STOP or STATUS");
    err("RFS GO, 0", "Parameter must be START, STOP or STATUS");
    err("WAIT 0, 0, 100", "Invalid WAIT event");
    err("WAIT TICKS\xC4, 0, 100", "Invalid WAIT event");
    err("JC 1, X", "Invalid JC condition");
    err("CALC SWAP, 1", "Invalid CALC operation");
    err("CALCX FOO", "Invalid CALCX operation");
    err("CLE 5", "Invalid CLE error code");
    err("CLE 1.5", "Invalid CLE error code");
    err("CLE X", "Invalid CLE error code");
    err("JA 12", "Invalid label name");
    err("JA A-B", "Invalid label name");
    err("ROR 0, 1X", "Parameter is not a number");
    err("ROR 0, -5-3", "Parameter is not a number");
    err("ROR 0, 1E-3", "Parameter is not a number");
    err("ROR 0, (2", "Missing \")\" in numerical expression");
    err("ROR 0, UNKNOWN", "Constant not defined");
    err("ROR 0, -(3)", "Unknown numerical function");
    err("ROR 0, -$10", "Illegal constant");
    err("ROR 0, (2)34", "Invalid numerical operation");
    err("ROR 0, 2^", "Syntax error in numerical expression");
  }
  void instructionLine() {
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    const TOutcome o = Assemble({line}, nullptr, TAssemblerOptions{{}, {}, false});
    if (ok) {
      QVERIFY2(o.Ok, qPrintable(o.Message));
      QCOMPARE(int(o.Program.size()), 1);
      QCOMPARE(Hex(o.Program[0].Code), expected);
      QCOMPARE(o.Program[0].LineNumber, 0);
    } else {
      QVERIFY(!o.Ok);
      QVERIFY(!o.Fault);
      QCOMPARE(o.Message, expected);
      QCOMPARE(o.Line, 0);
    }
  }

  // Arithmetic faults end the run as a fault naming it, never as a wrong byte.
  void faults_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("message");
    QTest::newRow("division by zero") << QStringList{"ROR 0, 1/0"} << "Floating point division by zero";
    QTest::newRow("constant division") << QStringList{"X = 1/(2-2)"} << "Floating point division by zero";
    QTest::newRow("sqrt") << QStringList{"ROR 0, SQRT(-1)"} << "Invalid floating point operation";
    QTest::newRow("log") << QStringList{"ROR 0, LOG(0-1)"} << "Invalid floating point operation";
    QTest::newRow("overflow") << QStringList{"ROR 0, EXP(20000)"} << "Floating point overflow";
    QTest::newRow("64-bit range") << QStringList{"ROR 0, 2^63"} << "Value outside the 64-bit integer range";
    QTest::newRow("64-bit range byte") << QStringList{"SAP 1E30, 0, 0"} << "Value outside the 64-bit integer range";
    QTest::newRow("negative range") << QStringList{"ROR 0, 0-2^64"} << "Value outside the 64-bit integer range";
  }
  void faults() {
    QFETCH(QStringList, lines);
    QFETCH(QString, message);
    int cleared = 0;
    const TOutcome o = Assemble(lines, nullptr, {}, 0, {}, nullptr, &cleared);
    QVERIFY(!o.Ok);
    QVERIFY(o.Fault);
    QCOMPARE(o.Message, message);
    QCOMPARE(o.Line, int(lines.size()) - 1);
    QCOMPARE(o.FileIndex, 0);
    QCOMPARE(cleared, 1);
  }

  // Source-level rules: labels, constants, comments, directives, with the line of
  // the error (0-based).
  void sourceErrors_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("line");
    auto row = [](const char *name, const char *src, const char *msg, int line) {
      QTest::newRow(name) << QString::fromLatin1(src) << QString::fromLatin1(msg) << line;
    };
    row("blank before colon", "STOP\nLOOP : JA LOOP\n", "Syntax error", 1);
    row("colon first", ":STOP\n", "Syntax error", 0);
    row("bad label", "1A: STOP\n", "Syntax error", 0);
    row("label twice", "A: STOP\nB: STOP\na: STOP\n", "Label already defined", 2);
    row("constant before use", "SAP 4, 0, X*2\nX = 5\n", "Constant not defined", 0);
    row("constant twice", "X = 1\nSTOP\nX = 1\n", "Constant redefined", 2);
    row("constant with colon", "X: = 1\n", "Syntax error", 0);
    row("constant name", "1X = 1\n", "Illegal constant name", 0);
    row("constant empty name", " = 1\n", "Illegal constant name", 0);
    row("constant name blank", "A B = 1\n", "Illegal constant name", 0);
    row("constant malformed", "X = 1Y\n", "Illegal constant", 0);
    row("constant parse error", "X = (1\n", "Missing \")\" in numerical expression", 0);
    row("constant undefined", "X = Y\n", "Constant not defined", 0);
    row("directive alone", "#INCLUDE\n", "Illegal assembler directive", 0);
    row("directive other", "STOP\n#DEFINE X\n", "Illegal assembler directive", 1);
    row("directive two blanks", "#INCLUDE  X\n", "Include file not found", 0);
    row("no instructions", "X = 1\n// nothing\nL:\n", "File does not contain any instructions", 0);
    row("label missing", "STOP\n\nJA NOWHERE\n", "Label does not exist", 2);
    row("empty file", "", "Empty file", 0);
    row("twelfth line", "\n\n\n\n\n\n\n\n\n\n\nSTOPP\n", "Unknown instruction", 11);
  }
  void sourceErrors() {
    QFETCH(QString, source);
    QFETCH(QString, message);
    QFETCH(int, line);
    int cleared = 0;
    const TOutcome o = Assemble(SplitSourceLines(source), nullptr, {}, 3, {}, nullptr, &cleared);
    QVERIFY(!o.Ok);
    QVERIFY(!o.Fault);
    QCOMPARE(o.Message, message);
    QCOMPARE(o.Line, line);
    QCOMPARE(o.FileIndex, 3);
    QCOMPARE(o.FileName, QString());
    QCOMPARE(cleared, 1);
  }

  void labelsAndConstants() {
    const TOutcome o = Assemble(Lines("// program\n"
                                      "x = 5\n"
                                      "loop: sap 4, 0, x*2 // comment\n"
                                      "\n"
                                      "  ja loop\n"
                                      "a:\n"
                                      "b:  \n"
                                      "JC ze, b\n"
                                      "loop2: ja end\n"
                                      "end: stop // end\n"
                                      "y = x / 2\n"
                                      "rol 0, y\n"
                                      "rol 0, ROUND(y)\n"
                                      "z = ROUND(3.5)\n"
                                      "rol 0, z\n"
                                      "LOOP3 = 1\n"
                                      "LOOP3: JA LOOP3\n"));
    QVERIFY2(o.Ok, qPrintable(o.Message));
    QCOMPARE(ProgramHex(o.Program),
             QString("05 04 00 00 00 00 0A 13 | 16 00 00 00 00 00 00 16 | "
                     "15 00 00 00 00 00 02 17 | 16 00 00 00 00 00 04 1A | "
                     "1C 00 00 00 00 00 00 1C | 02 00 00 00 00 00 02 04 | "
                     "02 00 00 00 00 00 02 04 | 02 00 00 00 00 00 04 06 | "
                     "16 00 00 00 00 00 08 1E | 1C 00 00 00 00 00 00 1C"));
    QList<int> lines;
    for (const auto &i : o.Program) lines << i.LineNumber;
    QCOMPARE(lines, (QList<int>{2, 4, 7, 8, 9, 11, 12, 14, 16, 0}));
    // The appended STOP: line 0, file index 0, no name.
    QCOMPARE(o.Program.back().FileIndex, 0);
    QVERIFY(o.Program.back().FileName.isEmpty());
  }

  // Labels take the address of the next instruction; several may share one; the
  // text after a label is an instruction line (so a second label there is not).
  void symbolsOfRun() {
    TAssembler a;
    a.Run(Lines("X = 2.5\nA: STOP\nA1:\nC:\nJA C\nX_2 = X*2\n"), 0);
    QStringList names;
    QList<uint32_t> addresses;
    for (const auto &[n, s] : a.LabelList.Entries()) names << n, addresses << s.Address;
    QCOMPARE(names, (QStringList{"A", "A1", "C"}));
    QCOMPARE(addresses, (QList<uint32_t>{0, 1, 1}));
    QCOMPARE(a.ConstList.Find("X")->Value, 2.5L);
    QCOMPARE(a.ConstList.Find("X_2")->Value, 5.0L);
    QVERIFY(!a.LabelList.Contains("X"));
    const TOutcome o = Assemble(Lines("A: B: STOP\n"));
    QCOMPARE(o.Message, QString("Unknown instruction"));
  }

  void appendStop() {
    // A program ending in STOP gets none; one ending elsewhere gets one (optionally).
    TOutcome o = Assemble(Lines("STOP\n"));
    QCOMPARE(int(o.Program.size()), 1);
    o = Assemble(Lines("L: JA L\n"));
    QCOMPARE(ProgramHex(o.Program), QString("16 00 00 00 00 00 00 16 | 1C 00 00 00 00 00 00 1C"));
    o = Assemble(Lines("L: JA L\n"), nullptr, TAssemblerOptions{{}, {}, false});
    QCOMPARE(int(o.Program.size()), 1);
  }

  void progress() {
    TRecorder rec;
    TTextListIncludeSource src;
    src.Texts.push_back({"main.kpl", {}});
    src.Texts.push_back({"/x/inc.kpl", Lines("ROR 0, 1\nROL 0, 1\n")});
    const TOutcome o = Assemble(Lines("STOP\n#include Inc.KPL\n\nJA L\nL: STOP\n"), &src, {}, 0, {}, &rec);
    QVERIFY2(o.Ok, qPrintable(o.Message));
    QCOMPARE(rec.Passes, (QList<int>{1, 2}));
    QCOMPARE(rec.Lines1, (QList<int>{1, 2, 1, 2, 3, 4, 5}));
    QCOMPARE(rec.Lines2, (QList<int>{1, 1, 2, 4, 5}));
    // After every non-empty line (the directive after its include).
    QCOMPARE(rec.Instr, (QList<int>{1, 2, 3, 3, 4, 5}));
    QCOMPARE(rec.Total, 7);
  }

  // Includes from open texts: matching by name, tab index, file names on the first
  // instruction after each change of file, errors inside the include.
  void includeFromTabs() {
    TTextListIncludeSource src;
    src.Texts.push_back({"/home/u/main.kpl", {}});
    src.Texts.push_back({"/home/u/sub/Inner.kpl", Lines("ROR 0, 1\n")});
    src.Texts.push_back({"/home/u/outer.kpl", Lines("\nROL 0, 2\n#INCLUDE inner.kpl\nMST 1\n")});
    const TOutcome o = Assemble(Lines("STOP\n#include OUTER.KPL\nMST 0\nMST 2\n"), &src, {}, 0);
    QVERIFY2(o.Ok, qPrintable(o.Message));
    QCOMPARE(int(o.Program.size()), 7); // with the appended STOP
    const QList<int> idx{o.Program[0].FileIndex, o.Program[1].FileIndex, o.Program[2].FileIndex,
                         o.Program[3].FileIndex, o.Program[4].FileIndex, o.Program[5].FileIndex};
    QCOMPARE(idx, (QList<int>{0, 2, 1, 2, 0, 0}));
    const QList<int> lines{o.Program[0].LineNumber, o.Program[1].LineNumber, o.Program[2].LineNumber,
                           o.Program[3].LineNumber, o.Program[4].LineNumber, o.Program[5].LineNumber};
    QCOMPARE(lines, (QList<int>{0, 1, 0, 3, 2, 3}));
    const QStringList names{o.Program[0].FileName, o.Program[1].FileName, o.Program[2].FileName,
                            o.Program[3].FileName, o.Program[4].FileName, o.Program[5].FileName};
    QCOMPARE(names, (QStringList{"", "outer.kpl", "Inner.kpl", "outer.kpl", "", ""}));

    // Errors inside an include carry its location; an empty tab text is reported at
    // the directive.
    src.Texts[1].Lines = Lines("\n\nFOO\n");
    TOutcome e = Assemble(Lines("#INCLUDE OUTER.KPL\n"), &src, {}, 0);
    QCOMPARE(e.Message, QString("Unknown instruction"));
    QCOMPARE(e.Line, 2);
    QCOMPARE(e.FileIndex, 1);
    QCOMPARE(e.FileName, QString("Inner.kpl"));
    src.Texts[1].Lines.clear();
    e = Assemble(Lines("STOP\n#INCLUDE OUTER.KPL\n"), &src, {}, 0);
    QCOMPARE(e.Message, QString("Empty include file"));
    QCOMPARE(e.Line, 2);
    QCOMPARE(e.FileIndex, 2);
    QCOMPARE(e.FileName, QString("outer.kpl"));
  }

  // A file that includes itself, directly or through others, fails at the directive
  // that closes the cycle.
  void recursiveInclude() {
    TTextListIncludeSource src;
    src.Texts.push_back({"/p/main.kpl", Lines("STOP\n#INCLUDE A.KPL\n")});
    src.Texts.push_back({"/p/a.kpl", Lines("ROR 0,1\n#INCLUDE B.KPL\n")});
    src.Texts.push_back({"/p/b.kpl", Lines("\n\n#INCLUDE main.kpl\n")});
    TOutcome o = Assemble(src.Texts[0].Lines, &src, {}, 0);
    QCOMPARE(o.Message, QString("Recursive include of file MAIN.KPL"));
    QCOMPARE(o.Line, 2);
    QCOMPARE(o.FileIndex, 2);
    src.Texts[1].Lines = Lines("#INCLUDE a.kpl\n");
    o = Assemble(src.Texts[0].Lines, &src, {}, 0);
    QCOMPARE(o.Message, QString("Recursive include of file A.KPL"));
    QCOMPARE(o.Line, 0);
    QCOMPARE(o.FileIndex, 1);
    // The same file included twice in sequence is fine.
    src.Texts[1].Lines = Lines("ROR 0,1\n");
    o = Assemble(Lines("#INCLUDE A.KPL\n#INCLUDE A.KPL\n"), &src, {}, 0);
    QVERIFY2(o.Ok, qPrintable(o.Message));
    QCOMPARE(int(o.Program.size()), 3);
  }

  // Includes from disk: search order, case-insensitive names, the ".." rule, errors
  // inside an include with the path of the file, recursion through disk files.
  void includeFromDisk() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path();
    WriteText(root + "/work/local.kpl", "ROR 0, 1\n");
    WriteText(root + "/inc1/Lib.kpl", "ROR 0, 2\n");
    WriteText(root + "/inc2/lib.kpl", "ROR 0, 3\n");
    WriteText(root + "/inc2/only2.kpl", "ROR 0, 4\n");
    WriteText(root + "/prog/progonly.kpl", "ROR 0, 5\n");
    WriteText(root + "/src/main.kpl", "#INCLUDE ../common/up.kpl\n");
    WriteText(root + "/common/up.kpl", "ROR 0, 6\n#include ../common/deeper.kpl\n");
    WriteText(root + "/common/deeper.kpl", "\r\n\r\nBAD 1\r\n");
    WriteText(root + "/work/empty.kpl", "");
    WriteText(root + "/work/self.kpl", "STOP\n#INCLUDE ./SELF.KPL\n");
    TCwdGuard cwd;
    QDir::setCurrent(root + "/work");
    TAssemblerOptions opt;
    opt.IncludePath = SplitIncludePath(root + "/inc1;;" + root + "/inc2/");
    opt.ProgramDir = root + "/prog";
    opt.AppendStop = false;

    auto value = [](const TOutcome &o) {
      return o.Program.empty() ? -1 : int(InstructionValue(o.Program[0].Code));
    };
    QCOMPARE(value(Assemble({"#INCLUDE LOCAL.KPL"}, nullptr, opt)), 1);
    QCOMPARE(value(Assemble({"#INCLUDE lib.kpl"}, nullptr, opt)), 2);
    QCOMPARE(value(Assemble({"#INCLUDE ONLY2.KPL"}, nullptr, opt)), 4);
    QCOMPARE(value(Assemble({"#INCLUDE PROGONLY.KPL"}, nullptr, opt)), 5);
    TOutcome o = Assemble({"#INCLUDE NONE.KPL"}, nullptr, opt);
    QCOMPARE(o.Message, QString("Include file not found"));
    o = Assemble({"STOP", "#INCLUDE EMPTY.KPL"}, nullptr, opt);
    QCOMPARE(o.Message, QString("Empty include file"));
    QCOMPARE(o.Line, 1);
    // The file name of an include read from disk is the path found, index -1.
    o = Assemble({"#INCLUDE lib.kpl"}, nullptr, opt);
    QCOMPARE(o.Program[0].FileIndex, -1);
    QCOMPARE(o.Program[0].FileName, root + "/inc1/Lib.kpl");
    // Without the working directory first (kapl-asm), the folders come first.
    opt.SearchWorkingDirFirst = false;
    opt.IncludePath.prepend(root + "/inc2");
    QCOMPARE(value(Assemble({"#INCLUDE LOCAL.KPL"}, nullptr, opt)), -1);
    QCOMPARE(value(Assemble({"#INCLUDE LIB.KPL"}, nullptr, opt)), 3);
    opt.SearchWorkingDirFirst = true;

    // ".." is relative to the including file's folder when that file came from disk;
    // below the main file it is relative to the working directory.
    o = Assemble({"#INCLUDE ../COMMON/UP.KPL"}, nullptr, opt, -1, root + "/src/main.kpl");
    QCOMPARE(o.Message, QString("Unknown instruction"));
    QCOMPARE(o.Line, 2);
    QCOMPARE(o.FileIndex, -1);
    QCOMPARE(QFileInfo(o.FileName).canonicalFilePath(), QFileInfo(root + "/common/deeper.kpl").canonicalFilePath());
    QCOMPARE(int(o.Program.size()), 1);
    o = Assemble({"#INCLUDE ../COMMON/UP.KPL"}, nullptr, opt, 0, {});
    QCOMPARE(o.Message, QString("Unknown instruction")); // found from work/ as well
    QDir::setCurrent(root);
    o = Assemble({"#INCLUDE ../COMMON/UP.KPL"}, nullptr, opt, 0, {});
    QCOMPARE(o.Message, QString("Include file not found"));
    // A working directory given to the assembler (the folder of the file the workbench
    // assembles) takes the process's place for names without a folder, relative names
    // and ".." below the main file.
    opt.WorkingDir = root + "/src";
    QCOMPARE(value(Assemble({"#INCLUDE LOCAL.KPL"}, nullptr, opt)), -1); // not in src/
    o = Assemble({"#INCLUDE ../COMMON/UP.KPL"}, nullptr, opt, 0, {});
    QCOMPARE(o.Message, QString("Unknown instruction"));
    WriteText(root + "/src/beside.kpl", "ROR 0, 7\n");
    WriteText(root + "/src/sub/below.kpl", "ROR 0, 8\n");
    QCOMPARE(value(Assemble({"#INCLUDE BESIDE.KPL"}, nullptr, opt)), 7);
    QCOMPARE(value(Assemble({"#INCLUDE SUB/BELOW.KPL"}, nullptr, opt)), 8);
    opt.WorkingDir.clear();
    QDir::setCurrent(root + "/work");

    // Recursion through disk names, with another spelling of the same file.
    o = Assemble({"#INCLUDE SELF.KPL"}, nullptr, opt);
    QCOMPARE(o.Message, QString("Recursive include of file ./SELF.KPL"));
    QCOMPARE(o.Line, 1);
    o = Assemble(SplitSourceLines(QString::fromLatin1(ReadBytes(root + "/work/self.kpl"))), nullptr, opt, -1,
                 root + "/work/self.kpl");
    QCOMPARE(o.Message, QString("Recursive include of file ./SELF.KPL"));
    QCOMPARE(o.Line, 1);

    // An open tab wins over the disk.
    TTextListIncludeSource tabs;
    tabs.Texts.push_back({"main.kpl", {}});
    tabs.Texts.push_back({"/elsewhere/LIB.KPL", Lines("ROR 0, 9\n")});
    QCOMPARE(value(Assemble({"#INCLUDE lib.kpl"}, &tabs, opt)), 9);
  }

  // A chain of includes, each file including the next: MaxIncludeDepth levels are
  // read, one more ends the run with an error at the directive that goes too deep
  // (a chain of thousands of files used to overflow the stack).
  void includeDepth_data() {
    QTest::addColumn<int>("levels");
    QTest::addColumn<bool>("ok");
    QTest::newRow("at the limit") << MaxIncludeDepth << true;
    QTest::newRow("one level more") << MaxIncludeDepth + 1 << false;
    QTest::newRow("far beyond") << 3000 << false;
  }
  void includeDepth() {
    QFETCH(int, levels);
    QFETCH(bool, ok);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    for (int i = 1; i <= levels; ++i) {
      const QByteArray next = i < levels ? "#INCLUDE F" + QByteArray::number(i + 1) + ".KPL\n" : "";
      WriteText(tmp.filePath(QStringLiteral("F%1.KPL").arg(i)), "ROR 0, " + QByteArray::number(i) + "\n" + next);
    }
    TAssemblerOptions opt;
    opt.IncludePath = {tmp.path()};
    const TOutcome o = Assemble({"#INCLUDE F1.KPL"}, nullptr, opt);
    if (ok) {
      QVERIFY2(o.Ok, qPrintable(o.Message));
      QCOMPARE(int(o.Program.size()), levels + 1); // and the STOP
      return;
    }
    QCOMPARE(o.Message, QStringLiteral("Include file F%1.KPL nested too deeply").arg(MaxIncludeDepth + 1));
    QCOMPARE(o.Line, 1);
    QCOMPARE(o.FileIndex, -1);
    QCOMPARE(QFileInfo(o.FileName).fileName(), QStringLiteral("F%1.KPL").arg(MaxIncludeDepth));
  }

  // An include whose name differs in case from the file lists the folder once per
  // run, however often it is included (it was listed once per include).
  void includeFolderListedOncePerRun() {
    struct TCounting : TIncludeSource {
      QStringList Listed;
      QStringList ListFolder(const QString &folder) override {
        Listed << folder;
        return TIncludeSource::ListFolder(folder);
      }
    } disk;
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    WriteText(tmp.filePath("Lib.kpl"), "ROR 0, 7\n");
    WriteText(tmp.filePath("Other.kpl"), "ROL 0, 7\n");
    TAssemblerOptions opt;
    opt.IncludePath = {tmp.path()};
    opt.SearchWorkingDirFirst = false;
    QStringList source;
    for (int i = 0; i < 50; ++i) source << "#include lib.kpl" << "#INCLUDE OTHER.KPL";
    TOutcome o = Assemble(source, &disk, opt);
    QVERIFY2(o.Ok, qPrintable(o.Message));
    QCOMPARE(int(o.Program.size()), 101);
    QCOMPARE(disk.Listed.size(), 1);
    // The next run sees the folder as it is then.
    WriteText(tmp.filePath("Late.kpl"), "STOP\n");
    o = Assemble({"#INCLUDE LATE.KPL"}, &disk, opt);
    QVERIFY2(o.Ok, qPrintable(o.Message));
    QCOMPARE(disk.Listed.size(), 2);
  }

  // An include file is read only when it is a regular file of a sane size.
  void includeFileReadLimits() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QFile big(tmp.filePath("big.kpl"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(MaxSourceFileBytes + 1)); // sparse: no time or space taken
    big.close();
    TAssemblerOptions opt;
    opt.IncludePath = {tmp.path()};
    TOutcome o = Assemble({"STOP", "#INCLUDE BIG.KPL"}, nullptr, opt);
    QVERIFY(o.Fault);
    QCOMPARE(o.Message, QStringLiteral("Cannot read file %1: It is larger than 64 MiB").arg(tmp.filePath("big.kpl")));
    QCOMPARE(o.Line, 1);
    // A FIFO or a device is no include file.
    QCOMPARE(::mkfifo(QFile::encodeName(tmp.filePath("fifo.kpl")).constData(), 0600), 0);
    QVERIFY(QFile::link("/dev/zero", tmp.filePath("zero.kpl")));
    QCOMPARE(Assemble({"#INCLUDE FIFO.KPL"}, nullptr, opt).Message, QString("Include file not found"));
    QCOMPARE(Assemble({"#INCLUDE ZERO.KPL"}, nullptr, opt).Message, QString("Include file not found"));
    TIncludeSource disk;
    QVERIFY_THROWS_EXCEPTION(EAsmFault, disk.ReadFile(tmp.filePath("fifo.kpl")));
  }

  // Sources are read byte for byte: a NUL stays in its line, the encoding decides
  // only how bytes become characters.
  void sourceBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("NUL in a comment") << QByteArray("ROR 0, 1 // a\0b\nSTOP\n", 21)
                                      << QStringList{QString::fromLatin1("ROR 0, 1 // a\0b", 15), "STOP"};
    QTest::newRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF// \xC3\xA4\nSTOP") << QStringList{"// \u00e4", "STOP"};
    QTest::newRow("Latin-1") << QByteArray("// \xE4\r\nSTOP\r\n") << QStringList{"// \u00e4", "STOP"};
    // Whether the file is UTF-8 is decided for the whole file, not line by line.
    QTest::newRow("Latin-1 on a later line") << QByteArray("// \xC3\xA4\nSTOP\n// \xE4")
                                             << QStringList{"// \u00c3\u00a4", "STOP", "// \u00e4"};
    QTest::newRow("sequence cut by a line end") << QByteArray("// \xC3\n\xA4") << QStringList{"// \u00c3", "\u00a4"};
    QTest::newRow("mark, then Latin-1") << QByteArray("\xEF\xBB\xBFSTOP\xE4\n")
                                        << QStringList{"\u00ef\u00bb\u00bfSTOP\u00e4"};
    QTest::newRow("second mark stays") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFSTOP\r\xEF\xBB\xBF")
                                       << QStringList{QChar(0xFEFF) + QString("STOP"), QString(QChar(0xFEFF))};
    QTest::newRow("mark alone") << QByteArray("\xEF\xBB\xBF") << QStringList{};
    QTest::newRow("breaks of every kind") << QByteArray("a\r\nb\rc\n\n\xC3\xA4\n")
                                          << QStringList{"a", "b", "c", "", "\u00e4"};
  }
  void sourceBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QTemporaryDir tmp;
    WriteText(tmp.filePath("s.kpl"), bytes);
    TIncludeSource disk;
    QCOMPARE(disk.ReadFile(tmp.filePath("s.kpl")), lines);
    const TDecodedSource d = DecodeSource(bytes);
    QCOMPARE(SplitSourceLines(d.Text), lines); // as the editor splits the same file
    QCOMPARE(TSourceText::FromBytes(bytes).Lines(), lines);
    QCOMPARE(TSourceText::FromText(d.Text).Lines(), lines); // the editor's text handed whole
    QCOMPARE(EncodeSource(d.Text, d.Encoding), std::optional<QByteArray>(bytes));
  }

  // A file is read a piece at a time: lines and line ends that cross from one piece to
  // the next, lines longer than a piece and an encoding decided late in the file read
  // as the editor splits the same file.
  void filesReadInPieces_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray line = "ROR 0, 1 // 0123456789\n"; // 24 bytes
    for (int shift = 0; shift < 6; ++shift) {
      // A CR LF, a lone CR and a LF around each 32 KiB position.
      QByteArray b;
      while (b.size() < 3 * 32768) {
        b += QByteArray(32768 - b.size() % 32768 - 3 + shift, 'x') + "\r\n";
        b += "y\rz\n" + line;
      }
      QTest::newRow(qPrintable(QStringLiteral("line ends at a piece's end, shift %1").arg(shift))) << b;
    }
    QTest::newRow("a line of 200 KiB") << "STOP\n" + QByteArray(200 * 1024, 'a') + "\r\nSTOP";
    QTest::newRow("Latin-1 in the last line") << line.repeated(5000) + "// \xE4";
    QTest::newRow("mark, then Latin-1 far on") << "\xEF\xBB\xBF" + line.repeated(5000) + "// \xE4\n" + line;
    QTest::newRow("mark, UTF-8 across pieces") << "\xEF\xBB\xBF" + QByteArray(32765, 'u') + "\xC3\xA4\xE2\x82\xAC\n";
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("CR alone") << QByteArray("\r");
  }
  void filesReadInPieces() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir tmp;
    WriteText(tmp.filePath("s.kpl"), bytes);
    QString error;
    const TSourceText file = TSourceText::FromFile(tmp.filePath("s.kpl"), error);
    QCOMPARE(error, QString());
    const QStringList expected = SplitSourceLines(DecodeSource(bytes).Text);
    QCOMPARE(file.Lines(&error), expected);
    QCOMPARE(error, QString());
    QCOMPARE(file.IsEmpty(), expected.isEmpty());
    QCOMPARE(TSourceText::FromBytes(bytes).Lines(), expected);
  }

  // A file that grows beyond its limit after it was opened (between deciding its
  // encoding and reading its lines) ends the run with a fault at its #INCLUDE line.
  void includeFileChangedWhileRead() {
    class TGrowingFile : public TIncludeSource {
    public:
      TSourceText ReadText(const QString &path) override {
        QString error;
        TSourceText text = TSourceText::FromFile(path, error, 1000);
        QFile f(path);
        if (f.open(QIODevice::Append)) f.write(QByteArray(2000, '\n'));
        return text;
      }
    } grows;
    QTemporaryDir tmp;
    WriteText(tmp.filePath("grow.kpl"), "ROR 0, 1\n");
    TAssemblerOptions opt;
    opt.IncludePath = {tmp.path()};
    const TOutcome o = Assemble({"STOP", "#INCLUDE GROW.KPL", "STOP"}, &grows, opt);
    QVERIFY(o.Fault);
    QCOMPARE(o.Message, QStringLiteral("Cannot read file %1: It is larger than 1000 bytes").arg(tmp.filePath("grow.kpl")));
    QCOMPARE(o.Line, 1);
  }

  // A source assembles the same whatever hands it: a list of lines, the editor's text
  // in one piece, or the file's bytes in UTF-8 or (where the text allows) Latin-1.
  // Every way takes the comment, the blanks and control characters at both ends and
  // the case out of each line alike, characters beyond ASCII included.
  void sourceKinds_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("outcome"); // the words in hex, or the error and its line
    const QString stop = "1C 00 00 00 00 00 00 1C";
    QTest::newRow("plain") << "ROR 0, 1\nSTOP\n" << "01 00 00 00 00 00 01 02 | " + stop;
    QTest::newRow("case, tabs, comments, line ends")
        << "\tl1:  ror 0 , 1 // c\r\n  ja l1//x\rSTOP"
        << "01 00 00 00 00 00 01 02 | 16 00 00 00 00 00 00 16 | " + stop;
    QTest::newRow("a slash is no comment") << "ROR 0, 8/2 / 2 // four halves\n" << "01 00 00 00 00 00 08 09 | " + stop;
    QTest::newRow("comments beyond ASCII") << "ROR 0, 1 // \u00e4\u00f6\u00fc \u20ac\nSTOP // \u00e9\n"
                                         << "01 00 00 00 00 00 01 02 | " + stop;
    QTest::newRow("upper case of a long s") << "\u017Ftop\n" << stop;
    QTest::newRow("upper case beyond ASCII in a label") << "l\u00e4: STOP\n" << "Syntax error in line 1";
    QTest::newRow("control characters") << "\x01\x02ROR 0, 1\x1f\nSTOP \x7f\n" << "Too many parameters in line 2";
    QTest::newRow("NUL in a comment") << QString::fromLatin1("ROR 0, 1 //\0\nSTOP", 18) << "01 00 00 00 00 00 01 02 | " + stop;
    QTest::newRow("byte-order mark after the first line") << "STOP\n\uFEFFSTOP\n" << "Unknown instruction in line 2";
    QTest::newRow("error in a later line") << "ROR 0, 1\n\n  // x\nROR 0, 1, 2\n" << "Too many parameters in line 4";
    QTest::newRow("nothing but a comment") << "// only\n" << "File does not contain any instructions in line 1";
  }
  void sourceKinds() {
    QFETCH(QString, text);
    QFETCH(QString, outcome);
    auto run = [](const TSourceText &source) {
      TAssembler a;
      try {
        a.Run(source, 0);
      } catch (const EAsmError &e) {
        return AsmStatus::ErrorLine(e).trimmed().chopped(1);
      }
      return ProgramHex(a.AssembledProgram);
    };
    QCOMPARE(run(SplitSourceLines(text)), outcome);
    QCOMPARE(run(TSourceText::FromText(text)), outcome);
    QCOMPARE(run(TSourceText::FromBytes(text.toUtf8())), outcome);
    bool latin1 = true;
    for (QChar c : text) latin1 = latin1 && c.unicode() <= 0xFF;
    if (latin1) QCOMPARE(run(TSourceText::FromBytes(text.toLatin1())), outcome);
  }

  void totalLines() {
    TTextListIncludeSource src;
    src.Texts.push_back({"m.kpl", {}});
    src.Texts.push_back({"two.kpl", Lines("ROR 0,1\n\n")});
    TAssembler a({}, &src);
    a.Run(Lines("#INCLUDE TWO.KPL\n\nSTOP\n"), 0);
    QCOMPARE(a.TotalLines, 5);
  }

  void statusTexts() {
    QCOMPARE(AsmStatus::Pass(2), QString(" Assembling (Pass 2)"));
    QCOMPARE(AsmStatus::ActualLine(7), QString(" Actual line: 7"));
    QCOMPARE(AsmStatus::TotalInstructions(3), QString(" Total instructions: 3"));
    QCOMPARE(AsmStatus::TotalLines(5), QString(" Total lines: 5"));
    QCOMPARE(AsmStatus::ErrorLine(EAsmError("Syntax error", 11, 0, {})), QString(" Syntax error in line 12."));
    // A message holding a place marker stays as it is.
    QCOMPARE(AsmStatus::ErrorLine("Recursive include of file %2.KPL", 0),
             QString(" Recursive include of file %2.KPL in line 1."));
  }

  void splitLines() {
    QCOMPARE(SplitSourceLines(""), QStringList());
    QCOMPARE(SplitSourceLines("a"), QStringList{"a"});
    QCOMPARE(SplitSourceLines("a\r\nb\rc\n\nd\n"), (QStringList{"a", "b", "c", "", "d"}));
  }

  // Output files.
  void outputNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "/a/prog.kpl" << "sym" << "/a/prog.sym";
    QTest::newRow("two dots") << "/a/prog.v2.kpl" << "bin" << "/a/prog.bin";
    QTest::newRow("no dot") << "/a/prog" << "bin" << "/a/prog.bin";
    QTest::newRow("dotted folder") << "/home/u/.local/x.y/prog.kpl" << "sym" << "/home/u/.local/x.y/prog.sym";
    QTest::newRow("hidden file") << "/a/.prog.kpl" << "sym" << "/a/.prog.sym";
    QTest::newRow("relative") << "prog.kpl" << "sym" << "prog.sym";
    QTest::newRow("empty") << "" << "sym" << "";
  }
  void outputNames() {
    QFETCH(QString, name);
    QFETCH(QString, ext);
    QFETCH(QString, expected);
    QCOMPARE(DeriveOutputFileName(name, ext), expected);
  }

  void symbolFile() {
    TSymbolList labels;
    labels.Add("LOOP", TSymbol{0, 0});
    labels.Add("END_OF_PROGRAM_LABEL", TSymbol{12, 0});
    labels.Add(QString(48, QLatin1Char('A')), TSymbol{123, 0});
    const QByteArray bytes =
        SymbolFileBytes(labels, "/tmp/dir/prog.sym", QDateTime(QDate(2026, 3, 7), QTime(9, 5, 1)));
    const QList<QByteArray> lines = bytes.split('\n');
    QCOMPARE(lines.size(), 8); // 7 lines and the empty rest after the final CR LF
    for (int i = 0; i < 7; ++i) QVERIFY(lines[i].endsWith('\r'));
    QCOMPARE(lines[0], QByteArray("KAPL Symbol File (prog.sym   3-7-2026 9:05:01)\r"));
    QCOMPARE(lines[1], QByteArray("\r"));
    QCOMPARE(lines[2], QByteArray("Label                                  Address (dec)\r"));
    QCOMPARE(lines[2].size(), 53);
    QCOMPARE(lines[2].indexOf("Address"), 39);
    QCOMPARE(lines[3], QByteArray(52, '-') + '\r');
    QCOMPARE(lines[4], "LOOP:" + QByteArray(45, ' ') + "0\r");
    QCOMPARE(lines[5], "END_OF_PROGRAM_LABEL:" + QByteArray(28, ' ') + "12\r");
    QCOMPARE(lines[6], QByteArray(48, 'A') + ":123\r");
    QCOMPARE(lines[7], QByteArray());
    QCOMPARE(SymbolFileTime(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 9))), QString("12-31-2026 23:59:09"));
  }

  void binaryFile() {
    const TOutcome o = Assemble(Lines("SAP 4, 0, 1000\nCODEB 1,2,3,4,5,6,7\n"));
    const QByteArray b = BinaryFileBytes(o.Program);
    QCOMPARE(b.toHex(' ').toUpper(),
             QByteArray("05 04 00 00 00 03 E8 F4 01 02 03 04 05 06 07 1C 1C 00 00 00 00 00 00 1C"));
  }

  // The output step: both questions before any file is written, cancel skips only
  // that file, write failures are reported and the other file is still written.
  void outputStep() {
    QTemporaryDir tmp;
    TAssembler a;
    a.Run(Lines("L: JA L\n"), 0);
    TScriptedDialogs dialogs;
    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5));
    const QString sym = tmp.filePath("out.sym"), bin = tmp.filePath("out.bin");
    dialogs.ExpectSave(sym, "Save symbol file as").ExpectSave(bin, "Save KAPL binary code as");
    TAsmOutputNames names;
    QStringList status;
    TAsmOutputResult r = WriteAssemblyOutput(a, names, {true, false, true, false}, &dialogs, &dialogs,
                                             [&](const QString &s) { status << s; }, when);
    dialogs.VerifyAllAnswered();
    QVERIFY(r.SymbolWritten && r.BinaryWritten);
    QCOMPARE(status, (QStringList{"Writing symbol file", "Writing binary file"}));
    QCOMPARE(dialogs.Questions().at(0).filter, QString("Symbol file|*.sym|All files|*.*"));
    QCOMPARE(dialogs.Questions().at(0).defaultExt, QString("sym"));
    QCOMPARE(dialogs.Questions().at(1).filter, QString("Binary file (*.bin)|*.bin|All files (*.*)|*.*"));
    QCOMPARE(dialogs.Questions().at(1).defaultExt, QString("bin"));
    QCOMPARE(ReadBytes(bin).size(), 16);
    QVERIFY(ReadBytes(sym).startsWith("KAPL Symbol File (out.sym   1-2-2026 3:04:05)\r\n"));

    // Cancel the symbol name; the binary name is known; nothing else asked.
    dialogs.Reset();
    dialogs.ExpectSave(QString(), "Save symbol file as");
    names = {QString(), tmp.filePath("b2.bin")};
    r = WriteAssemblyOutput(a, names, {false, true, false, true}, &dialogs, &dialogs, {}, when);
    dialogs.VerifyAllAnswered();
    QVERIFY(!r.SymbolWritten && !r.SymbolFailed && r.BinaryWritten);

    // Disabled files are neither asked for nor written.
    dialogs.Reset();
    names = {};
    r = WriteAssemblyOutput(a, names, {}, &dialogs, &dialogs, {}, when);
    QVERIFY(dialogs.Questions().isEmpty());

    // A symbol file that cannot be written: error box, the binary file still comes.
    dialogs.Reset();
    dialogs.ExpectError("The symbol file could not be written!");
    names = {tmp.filePath("no/such/dir/x.sym"), tmp.filePath("b3.bin")};
    r = WriteAssemblyOutput(a, names, {true, false, true, false}, &dialogs, &dialogs, {}, when);
    dialogs.VerifyAllAnswered();
    QVERIFY(r.SymbolFailed && r.BinaryWritten);
    dialogs.Reset();
    dialogs.ExpectError("The binary file could not be written!");
    names = {QString(), tmp.filePath("no/such/dir/x.bin")};
    r = WriteAssemblyOutput(a, names, {false, false, true, false}, &dialogs, &dialogs, {}, when);
    dialogs.VerifyAllAnswered();
    QVERIFY(r.BinaryFailed);
  }

  // An output name that is the source (by any spelling or link), or a binary name that
  // is the symbol file's, is refused with an error box; the other file is written.
  void outputNeverReplacesSource_data() {
    QTest::addColumn<QString>("sym");
    QTest::addColumn<QString>("bin");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("symWritten");
    QTest::addColumn<bool>("binWritten");
    QTest::newRow("binary is the source") << "" << "src.bin" << "The binary file would overwrite the source file; it was not written!" << false << false;
    QTest::newRow("binary through a link") << "p.sym" << "link.bin" << "The binary file would overwrite the source file; it was not written!" << true << false;
    QTest::newRow("symbol is the source") << "./src.bin" << "p.bin" << "The symbol file would overwrite the source file; it was not written!" << false << true;
    QTest::newRow("binary is the symbol file") << "same" << "same" << "The binary file would overwrite the symbol file; it was not written!" << true << false;
    QTest::newRow("distinct names") << "p.sym" << "p.bin" << "" << true << true;
  }
  void outputNeverReplacesSource() {
    QFETCH(QString, sym);
    QFETCH(QString, bin);
    QFETCH(QString, message);
    QFETCH(bool, symWritten);
    QFETCH(bool, binWritten);
    QTemporaryDir tmp;
    const QByteArray source = "L: JA L\n";
    WriteText(tmp.filePath("src.bin"), source); // a source named like a binary file
    QVERIFY(QFile::link(tmp.filePath("src.bin"), tmp.filePath("link.bin")));
    TAssembler a;
    a.Run(SplitSourceLines(QString::fromLatin1(source)), 0);
    TScriptedDialogs dialogs;
    if (!message.isEmpty()) dialogs.ExpectError(message);
    TAsmOutputNames names{sym.isEmpty() ? QString() : tmp.filePath(sym), tmp.filePath(bin), tmp.filePath("src.bin")};
    const TAsmOutputResult r = WriteAssemblyOutput(a, names, {!sym.isEmpty(), false, true, false}, &dialogs,
                                                   &dialogs, {}, QDateTime::currentDateTime());
    dialogs.VerifyAllAnswered();
    QCOMPARE(ReadBytes(tmp.filePath("src.bin")), source);
    QVERIFY(QFileInfo(tmp.filePath("link.bin")).isSymLink());
    QCOMPARE(r.SymbolWritten, symWritten);
    QCOMPARE(r.BinaryWritten, binWritten);
    QCOMPARE(r.SymbolRefused || r.BinaryRefused, !message.isEmpty());
    if (symWritten) QVERIFY(ReadBytes(tmp.filePath(sym)).startsWith("KAPL Symbol File"));
    if (binWritten) QCOMPARE(ReadBytes(tmp.filePath(bin)), BinaryFileBytes(a.AssembledProgram));
  }

  // Assembling, disassembling and assembling again gives the same binary for the
  // programs that use every instruction, labels and includes.
  void roundTrip_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("all instructions") << "all_instructions.kpl";
    QTest::newRow("expressions") << "expressions.kpl";
  }
  void roundTrip() {
    QFETCH(QString, source);
    TCwdGuard cwd;
    QDir::setCurrent(QStringLiteral(KAPL_TEST_DATA));
    TAssemblerOptions opt;
    opt.IncludePath = {QStringLiteral(KAPL_TEST_DATA "/include")};
    TIncludeSource disk;
    TAssembler first(opt);
    first.Run(disk.ReadFile(source), -1, source);
    std::vector<TInstructionWord> words;
    for (const TInstruction &i : first.AssembledProgram) words.push_back(i.Code);
    int asked = 0;
    const TDisassembly d = Disassemble(words, DisassemblyHeaderLine(QDateTime::currentDateTime()),
                                       [&](const QString &) { ++asked; return dcIgnore; });
    QVERIFY(!d.Aborted);
    QCOMPARE(d.Errors, asked);
    TAssembler second;
    second.Run(d.Lines, 0);
    QCOMPARE(BinaryFileBytes(second.AssembledProgram).toHex(' '), BinaryFileBytes(first.AssembledProgram).toHex(' '));
  }

  // The generated programs assembled as the workbench assembles them (its records of
  // the program, its include search) give the same files as kapl-asm (test_kaplasm).
  void generatedPrograms_data() {
    QTest::addColumn<QString>("main");
    QTest::addColumn<QByteArray>("binHash");
    QTest::addColumn<QByteArray>("symHash");
    QTest::newRow("benchmark, 100,000 lines") << "prog.kpl" << QByteArray(AsmPrograms::Benchmark100000Hashes.Binary)
                                              << QByteArray(AsmPrograms::Benchmark100000Hashes.Symbols);
    QTest::newRow("mixed, 20,000 lines") << "mixed.kpl" << QByteArray(AsmPrograms::Mixed20000Hashes.Binary)
                                         << QByteArray(AsmPrograms::Mixed20000Hashes.Symbols);
  }
  void generatedPrograms() {
    QFETCH(QString, main);
    QFETCH(QByteArray, binHash);
    QFETCH(QByteArray, symHash);
    QTemporaryDir tmp;
    if (main == "prog.kpl") {
      WriteText(tmp.filePath(main), AsmPrograms::Benchmark(100000, true));
    } else {
      for (const AsmPrograms::TFile &f : AsmPrograms::Mixed(20000)) WriteText(tmp.filePath(f.Name), f.Bytes);
    }
    TAssemblerOptions opt;
    opt.WorkingDir = tmp.path();
    TIncludeSource disk;
    TAssembler a(opt, &disk);
    a.Run(disk.ReadFile(tmp.filePath(main)), 0);
    QVERIFY(a.AsmSuccess);
    const QByteArray sym = SymbolFileBytes(a.LabelList, "out.sym", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    QVERIFY(sym.startsWith("KAPL Symbol File (out.sym   1-2-2026 3:04:05)\r\n"));
    QCOMPARE(QCryptographicHash::hash(BinaryFileBytes(a.AssembledProgram), QCryptographicHash::Sha256).toHex(), binHash);
    QCOMPARE(QCryptographicHash::hash(sym.mid(sym.indexOf("\r\n") + 2), QCryptographicHash::Sha256).toHex(), symHash);
  }

  // Golden files: every data/*.kpl assembled with data/ as the working directory
  // and data/include as include folder; compared with the .bin and .sym beside it,
  // or with the .err line ("FILE:LINE: MESSAGE", FILE relative to data/).
  void golden_data() {
    QTest::addColumn<QString>("source");
    const QDir dir(QStringLiteral(KAPL_TEST_DATA));
    const QStringList sources = dir.entryList({"*.kpl"}, QDir::Files, QDir::Name);
    QVERIFY(!sources.isEmpty());
    for (const QString &s : sources) QTest::newRow(qPrintable(s)) << dir.filePath(s);
  }
  void golden() {
    QFETCH(QString, source);
    const QString base = source.left(source.size() - 4);
    TCwdGuard cwd;
    QDir::setCurrent(QStringLiteral(KAPL_TEST_DATA));
    TAssemblerOptions opt;
    opt.IncludePath = {QStringLiteral(KAPL_TEST_DATA "/include")};
    TIncludeSource disk;
    TAssembler a(opt);
    const QString rel = QFileInfo(source).fileName();
    QString error;
    try {
      a.Run(disk.ReadFile(rel), -1, rel);
    } catch (const EAsmError &e) {
      const QString file = QDir(QStringLiteral(KAPL_TEST_DATA)).relativeFilePath(e.FileName);
      error = QStringLiteral("%1:%2: %3").arg(QDir::cleanPath(file), QString::number(e.LineNumber + 1), e.Message);
    } catch (const EAsmFault &e) {
      const QString file = QDir(QStringLiteral(KAPL_TEST_DATA)).relativeFilePath(e.FileName);
      error = QStringLiteral("%1:%2: fault: %3").arg(QDir::cleanPath(file), QString::number(e.LineNumber + 1), e.Message);
    }
    if (QFile::exists(base + ".err")) {
      QCOMPARE(error, QString::fromUtf8(ReadBytes(base + ".err")).trimmed());
      QVERIFY(!a.AsmSuccess);
    } else {
      QVERIFY2(error.isEmpty(), qPrintable(error));
      QCOMPARE(BinaryFileBytes(a.AssembledProgram).toHex(), ReadBytes(base + ".bin").toHex());
      const QByteArray expectedSym = ReadBytes(base + ".sym");
      QVERIFY(!expectedSym.isEmpty());
      // The first line holds the time of writing; the golden file was written at
      // 1-2-2026 3:04:05.
      QCOMPARE(SymbolFileBytes(a.LabelList, base + ".sym", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))),
               expectedSym);
    }
  }
};

QTEST_GUILESS_MAIN(TestAssembler)
#include "test_assembler.moc"
