// The language help's knowledge without module data: instruction and keyword texts,
// the reading of a line, the scan of a program across its includes, the completion
// context, and the live check (the assembler in the background).

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "lang/instructionhelp.h"
#include "lang/livecheck.h"
#include "lang/sourcescan.h"
#include "core/fileio.h"

namespace {

// Include texts offered as open tabs (file name and lines), and files from a folder.
class TTabs : public TIncludeSource {
public:
  // An open tab's full path, which is matched against include names, and its text lines.
  struct Tab {
    QString FileName;
    QStringList Lines;
  };
  // The position in this vector is what FindOpenText reports as the tab index.
  std::vector<Tab> Tabs;
  // Returns the first tab whose name matches the include name, giving its lines, its bare file
  // name and its position. Null sends the scan on to the disk, where such files get tab index -1.
  std::optional<TOpenText> FindOpenText(const QString &name) override {
    for (size_t i = 0; i < Tabs.size(); ++i)
      if (TabMatches(Tabs[i].FileName, name)) return TOpenText{Tabs[i].Lines, QFileInfo(Tabs[i].FileName).fileName(), int(i)};
    return std::nullopt;
  }
};

// Renders each token as "kind:text", joined by blanks, so a whole line can be compared as one
// string. The names array is indexed directly by the token kind, so its order must follow that
// enumeration.
QString Kinds(const TLineInfo &info, const QString &line) {
  static const char *names[] = {"mnemonic", "keyword", "number", "constref", "function", "labelref",
                                "labeldef", "constdef", "directive", "include"};
  QStringList out;
  for (const TSourceToken &t : info.Tokens)
    out << QStringLiteral("%1:%2").arg(QLatin1String(names[t.Kind]), line.mid(t.Start, t.Length));
  return out.join(QLatin1Char(' '));
}

} // namespace

class TestLanguageScan : public QObject {
  Q_OBJECT
private slots:
  void everyInstructionAndKeywordHasHelp();
  void syntax_data();
  void syntax();
  void analyzeLine_data();
  void analyzeLine();
  void operandFields();
  void scanAcrossIncludes();
  void scanIncludeFromDiskAndProblems();
  void references();
  void completionContext_data();
  void completionContext();
  void includeFileNames();
  void liveCheckOutcomes_data();
  void liveCheckOutcomes();
  void liveCheckInBackground();
  void liveCheckNewestRequestWins();
};

// Every row needs help with its own opcode and a description longer than ten characters. An
// operand name must exist exactly when the operand does, except that keyword type operands are
// described by their keywords. In every keyword table, each word needs a description and must map
// back to its own index.
void TestLanguageScan::everyInstructionAndKeywordHasHelp() {
  for (const TInstructionDescriptor &row : InstructionTable) {
    const TInstructionHelp &h = InstructionHelp(row);
    QCOMPARE(h.Opcode, row.Opcode);
    QVERIFY2(QByteArray(h.Description).size() > 10, row.Mnemonic);
    // A numeric operand is named; a keyword operand is named by its keywords.
    if (row.Param1 != p1None && !IsKeywordOperand(row.Param1)) QVERIFY2(h.TypeOperand, row.Mnemonic);
    if (row.Param2 != p2None) QVERIFY2(h.MotorOperand, row.Mnemonic);
    if (row.Param3 != p3None) QVERIFY2(h.ValueOperand, row.Mnemonic);
    if (row.Param1 == p1None) QVERIFY2(!h.TypeOperand, row.Mnemonic);
    if (row.Param2 == p2None) QVERIFY2(!h.MotorOperand, row.Mnemonic);
    if (row.Param3 == p3None) QVERIFY2(!h.ValueOperand, row.Mnemonic);
  }
  for (TParam1 kind : {p1AbsRel, p1Rfs, p1StartStop, p1Event, p1Condition, p1Calc, p1Calcx, p1Cle}) {
    const QStringList words = OperandKeywords(kind);
    QVERIFY(!words.isEmpty());
    for (int i = 0; i < words.size(); ++i) {
      QVERIFY2(!KeywordDescription(kind, i).isEmpty(), qPrintable(words[i]));
      QCOMPARE(KeywordCode(kind, words[i]), i);
    }
    // One past the last keyword, the description is empty rather than out of range.
    QVERIFY(KeywordDescription(kind, int(words.size())).isEmpty());
  }
  QCOMPARE(OperandKeywords(p1Condition).size(), qsizetype(ConditionNames.size()));
  QCOMPARE(KeywordCode(p1Calc, "SWAP"), -1);
  QCOMPARE(KeywordCode(p1Calcx, "SWAP"), 10);
}

// Keyword operands appear as their alternatives joined by '|', and other operands as names.
void TestLanguageScan::syntax_data() {
  QTest::addColumn<QString>("mnemonic");
  QTest::addColumn<QString>("syntax");
  QTest::newRow("axis parameter") << "SAP" << "SAP parameter, motor, value";
  QTest::newRow("keyword operand") << "MVP" << "MVP ABS|REL|COORD, motor, position";
  QTest::newRow("bank") << "GGP" << "GGP parameter, bank";
  QTest::newRow("label") << "JA" << "JA label";
  QTest::newRow("condition and label") << "JC" << "JC ZE|NZ|EQ|NE|GT|GE|LT|LE|ETO|EAL|EDV|EPO|ESD, label";
  QTest::newRow("no operands") << "STOP" << "STOP";
  QTest::newRow("keyword only") << "CALCX" << "CALCX ADD|SUB|MUL|DIV|MOD|AND|OR|XOR|NOT|LOAD|SWAP";
  QTest::newRow("interrupt and label") << "VECT" << "VECT interrupt, label";
}

void TestLanguageScan::syntax() {
  QFETCH(QString, mnemonic);
  QFETCH(QString, syntax);
  const TInstructionDescriptor *row = FindInstruction(mnemonic.toStdString());
  QVERIFY(row);
  QCOMPARE(InstructionSyntax(*row), syntax);
  // The full help text must begin with the same syntax line.
  QVERIFY(InstructionHelpText(*row).startsWith(syntax));
}

// Each row gives a line, its kind and its tokens. Comments are dropped, each token keeps its
// spelling as written (sap, ze, loop), and an unknown word in first position is still a mnemonic.
void TestLanguageScan::analyzeLine_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("tokens");
  QTest::newRow("empty") << "   // only a comment" << int(TLineInfo::liEmpty) << "";
  QTest::newRow("instruction") << "  sap 4, 0, SPEED*2 // fast" << int(TLineInfo::liInstruction)
                               << "mnemonic:sap number:4 number:0 constref:SPEED number:2";
  QTest::newRow("label and jump") << "loop: JC ze, Loop" << int(TLineInfo::liInstruction)
                                  << "labeldef:loop mnemonic:JC keyword:ze labelref:Loop";
  QTest::newRow("label alone") << "Start:" << int(TLineInfo::liLabel) << "labeldef:Start";
  QTest::newRow("constant") << "Speed = ROUND(MAX/2) + 1" << int(TLineInfo::liConstant)
                            << "constdef:Speed function:ROUND constref:MAX number:2 number:1";
  QTest::newRow("include") << "#include  motion.kpl " << int(TLineInfo::liInclude)
                           << "directive:#include include:motion.kpl";
  QTest::newRow("other directive") << "#define X" << int(TLineInfo::liDirective) << "directive:#define";
  // A blank before the colon, or a label followed by a constant definition, makes the whole line
  // malformed with no tokens at all.
  QTest::newRow("blank before colon") << "LOOP : JA LOOP" << int(TLineInfo::liMalformed) << "";
  QTest::newRow("label with constant") << "X: = 1" << int(TLineInfo::liMalformed) << "";
  QTest::newRow("hex and binary") << "ROR 0, $1F+%101" << int(TLineInfo::liInstruction)
                                  << "mnemonic:ROR number:0 number:$1F number:%101";
  QTest::newRow("unknown word") << "FOO 1" << int(TLineInfo::liInstruction) << "mnemonic:FOO number:1";
  QTest::newRow("pseudo-instruction") << "CODE 40, 1, 2, X" << int(TLineInfo::liInstruction)
                                      << "mnemonic:CODE number:40 number:1 number:2 constref:X";
}

void TestLanguageScan::analyzeLine() {
  QFETCH(QString, line);
  QFETCH(int, kind);
  QFETCH(QString, tokens);
  const TLineInfo info = AnalyzeLine(line);
  QCOMPARE(int(info.Kind), kind);
  QCOMPARE(Kinds(info, line), tokens);
}

// The line is "GGP  65 ,2 ,  ", with "65" at 5 to 6, the comma at 8, "2" at 9 and a second comma
// at 11. The empty field after the last comma still counts as a third operand.
void TestLanguageScan::operandFields() {
  const QString line = QStringLiteral("GGP  65 ,2 ,  ");
  const TLineInfo info = AnalyzeLine(line);
  QCOMPARE(info.Instruction, FindInstruction("GGP"));
  QCOMPARE(info.Operands.size(), size_t(3));
  QCOMPARE(line.mid(info.Operands[0].Start, info.Operands[0].Length), QString("65"));
  QCOMPARE(int(info.Operands[0].Role), int(orType));
  QCOMPARE(int(info.Operands[1].Role), int(orMotor));
  QCOMPARE(int(info.Operands[2].Role), int(orExtra)); // GGP has no value: "Too many parameters"
  // Position 10, the blank after "2", still belongs to the second operand, so an operand's field
  // reaches up to its comma.
  QCOMPARE(info.OperandAt(6), 0);
  QCOMPARE(info.OperandAt(10), 1);
  QCOMPARE(info.TokenAt(7)->Kind, stNumber); // the end of a word counts
  // Position 4, the blank just before "65", belongs to no token.
  QVERIFY(!info.TokenAt(4));
}

// Tab 0 stands for the main file, whose lines are passed separately. The include "motion.kpl"
// finds the tab "/p/Motion.kpl" even though the case differs.
void TestLanguageScan::scanAcrossIncludes() {
  TTabs tabs;
  tabs.Tabs.push_back({"/p/main.kpl", {}});
  tabs.Tabs.push_back({"/p/Motion.kpl", {"// motion", "Home:  RFS START, 0", "  WAIT RFS, 0, 0", "  RSUB",
                                          "Accel = Speed / 2"}});
  const QStringList main = {"Speed = 1000", "#include motion.kpl", "Loop: CSUB HOME", "  SAP 4, 0, Speed",
                            "  JA Loop", "Handler: RETI", "VECT 0, handler", "Bad = 1/0", "Later = Undefined + 1"};
  // The arguments are the main lines, the main file's tab index 0, its path, the open tabs and
  // default options.
  const TProgramScan scan = ScanProgram(main, 0, "/p/main.kpl", tabs, {});
  QCOMPARE(scan.Files.size(), size_t(2));
  QCOMPARE(scan.Files[1].TabIndex, 1);
  QCOMPARE(scan.Files[1].Path, QString("Motion.kpl"));
  QCOMPARE(scan.Files[1].IncludedFrom, 0);
  // IncludeLine is 0-based: the #include is the main file's second line.
  QCOMPARE(scan.Files[1].IncludeLine, 1);
  QVERIFY(scan.Problems.empty());
  // Addresses count instructions in reading order, through the include.
  const TScanSymbol *home = scan.FindLabel("HOME");
  QVERIFY(home);
  QCOMPARE(home->Address, 0u);
  QCOMPARE(home->File, 1);
  QCOMPARE(home->Line, 1);
  QVERIFY(home->Subroutine);
  // Words go RFS 0, WAIT 1, RSUB 2, then CSUB 3 (Loop), SAP 4, JA 5, RETI 6 (Handler) and VECT 7.
  // Constant lines take none, so the total is 8.
  QCOMPARE(scan.FindLabel("LOOP")->Address, 3u);
  QCOMPARE(scan.FindLabel("HANDLER")->Address, 6u);
  // Handler counts as an interrupt handler because of "VECT 0, handler", even though the case
  // differs, just as HOME is a subroutine through CSUB.
  QVERIFY(scan.FindLabel("HANDLER")->InterruptHandler);
  QVERIFY(!scan.FindLabel("LOOP")->Subroutine);
  QCOMPARE(scan.Words, 8);
  // Constants: values computed in order, across the include.
  QCOMPARE(double(*scan.FindConstant("SPEED")->Value), 1000.0);
  // Accel is computed inside the include from Speed, which is defined earlier in the main file:
  // 1000 / 2 = 500.
  QCOMPARE(double(*scan.FindConstant("ACCEL")->Value), 500.0);
  QCOMPARE(scan.FindConstant("ACCEL")->File, 1);
  QVERIFY(!scan.FindConstant("BAD")->Value);   // an arithmetic fault gives no value, no failure
  QVERIFY(!scan.FindConstant("LATER")->Value); // an unknown name likewise
  QCOMPARE(scan.FindConstant("LATER")->Expression, QString("Undefined + 1"));
  // Evaluate uses the scanned constants and ignores case; an unknown name gives no value.
  QCOMPARE(double(*scan.Evaluate(QStringLiteral("speed * 2"))), 2000.0);
  QVERIFY(!scan.Evaluate(QStringLiteral("nothing")));
  // FileOfTab maps a tab index to the file index, or gives -1 for a tab that is not part of the
  // program.
  QCOMPARE(scan.FileOfTab(1), 1);
  QCOMPARE(scan.FileOfTab(5), -1);
}

// With no main path, includes are looked for in options.WorkingDir, where "LIB.KPL" finds lib.kpl.
// Its nested include comes back to lib.kpl and forms a cycle.
void TestLanguageScan::scanIncludeFromDiskAndProblems() {
  QTemporaryDir dir;
  QVERIFY(FileIO::WriteFile(dir.filePath("lib.kpl"), "Lib: STOP\n#include sub/deeper.kpl\n"));
  QVERIFY(QDir(dir.path()).mkdir("sub"));
  QVERIFY(FileIO::WriteFile(dir.filePath("sub/deeper.kpl"), "Deep: ROR 0, 1\n#include ../lib.kpl\n"));
  TTabs none;
  TAssemblerOptions options;
  options.WorkingDir = dir.path();
  const QStringList main = {"#include LIB.KPL", "#include missing.kpl", "ROR 0, 1"};
  const TProgramScan scan = ScanProgram(main, 0, QString(), none, options);
  QCOMPARE(scan.Files.size(), size_t(3));
  QCOMPARE(QFileInfo(scan.Files[1].Path).fileName(), QString("lib.kpl"));
  QCOMPARE(scan.Files[1].TabIndex, -1);
  // DEEP is word 1 because lib.kpl's STOP comes first; the main file's ROR makes the total 3.
  QCOMPARE(scan.FindLabel("DEEP")->Address, 1u);
  QCOMPARE(scan.FindLabel("DEEP")->File, 2);
  // The cycle back into lib.kpl and the missing file are problems, not failures.
  QCOMPARE(scan.Problems.size(), size_t(2));
  // The cycle is found while reading sub/deeper.kpl (file 2), before the main file's next line
  // reports the missing file.
  QCOMPARE(scan.Problems[0].File, 2);
  QCOMPARE(scan.Problems[0].Message, QString("Recursive include of file ../LIB.KPL"));
  QCOMPARE(scan.Problems[1].File, 0);
  QCOMPARE(scan.Problems[1].Line, 1);
  QCOMPARE(scan.Problems[1].Message, QString(AsmMsg::IncludeNotFound));
  QCOMPARE(scan.Words, 3);
}

// The main file is not an open tab (-1), so the include is file 1. Each place is {file, line,
// start, length, definition}, listed by file and then line.
void TestLanguageScan::references() {
  TTabs tabs;
  tabs.Tabs.push_back({"/p/inc.kpl", {"Wait1: WAIT TICKS, 0, Delay", "JA wait1"}});
  const QStringList main = {"Delay = 10", "#include inc.kpl", "Delay2 = delay*2", "JC ZE, Wait1",
                            "Wait1X: JA Wait1 // Wait1 in a comment", "Delay: ROR 0, DELAY"};
  const TProgramScan scan = ScanProgram(main, -1, QString(), tabs, {});
  const std::vector<TSourcePlace> labels = scan.References("WAIT1", true);
  // "Wait1X" and the word in the comment are not matches; the definition is the only place marked
  // true.
  const std::vector<TSourcePlace> expected = {{0, 3, 7, 5, false}, {0, 4, 11, 5, false}, {1, 0, 0, 5, true},
                                              {1, 1, 3, 5, false}};
  QCOMPARE(labels, expected);
  // The constant DELAY: its definition and uses; the label DELAY is another name space.
  const std::vector<TSourcePlace> consts = scan.References("DELAY", false);
  const std::vector<TSourcePlace> expectedConsts = {
      {0, 0, 0, 5, true}, {0, 2, 9, 5, false}, {0, 5, 14, 5, false}, {1, 0, 22, 5, false}};
  QCOMPARE(consts, expectedConsts);
  // As a label, DELAY has only its definition on the main file's last line.
  QCOMPARE(scan.References("DELAY", true).size(), size_t(1));
  // The symbol of a token.
  const QString line = QStringLiteral("JC ZE, Wait1");
  const TLineInfo info = AnalyzeLine(line);
  // Position 8 lies inside "Wait1", so the token resolves to the label. The mnemonic JC at 0
  // resolves to no symbol.
  QCOMPARE(scan.SymbolOf(line, *info.TokenAt(8)), scan.FindLabel("WAIT1"));
  QVERIFY(!scan.SymbolOf(line, *info.TokenAt(0)));
}

// The caret marker is removed before the line is analysed, and its position becomes the caret.
void TestLanguageScan::completionContext_data() {
  QTest::addColumn<QString>("line"); // '|' marks the caret
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("prefix");
  QTest::addColumn<int>("role");
  QTest::addColumn<QString>("motorOperand");
  QTest::newRow("empty line") << "|" << int(TCompletionContext::ccMnemonic) << "" << -1 << "";
  QTest::newRow("mnemonic prefix") << "  sa|" << int(TCompletionContext::ccMnemonic) << "sa" << -1 << "";
  QTest::newRow("after a label") << "Loop: JA|" << int(TCompletionContext::ccMnemonic) << "JA" << -1 << "";
  // The prefix runs from the word's start to the caret, so it is reported even when the context
  // offers nothing.
  QTest::newRow("label being written") << "Lo|op: JA X" << int(TCompletionContext::ccNone) << "Lo" << -1 << "";
  QTest::newRow("type operand") << "SAP |" << int(TCompletionContext::ccOperand) << "" << int(orType) << "";
  // MotorOperand carries the text of the motor field, here "2", even while the caret is in the
  // type field.
  QTest::newRow("type operand, bank after it") << "GGP 1|, 2" << int(TCompletionContext::ccOperand) << "1"
                                               << int(orType) << "2";
  QTest::newRow("motor operand") << "SAP 4, |" << int(TCompletionContext::ccOperand) << "" << int(orMotor) << "";
  QTest::newRow("value operand") << "SAP 4, 0, SP|" << int(TCompletionContext::ccOperand) << "SP" << int(orValue)
                                 << "";
  QTest::newRow("keyword") << "JC E|" << int(TCompletionContext::ccKeyword) << "E" << int(orType) << "";
  // For JC, the label sits in the value slot.
  QTest::newRow("label operand") << "JC EQ, Lo|" << int(TCompletionContext::ccLabel) << "Lo" << int(orValue) << "";
  // STOP takes no operands, so a word after it gets no completion.
  QTest::newRow("beyond the operands") << "STOP X|" << int(TCompletionContext::ccNone) << "X" << -1 << "";
  QTest::newRow("comment") << "ROR 0, 1 // SP|" << int(TCompletionContext::ccNone) << "" << -1 << "";
  QTest::newRow("constant's expression") << "X = Sp|" << int(TCompletionContext::ccExpression) << "Sp" << -1 << "";
  QTest::newRow("constant's name") << "Sp| = 3" << int(TCompletionContext::ccNone) << "Sp" << -1 << "";
  QTest::newRow("directive") << "#inc|" << int(TCompletionContext::ccDirective) << "inc" << -1 << "";
  QTest::newRow("include name") << "#include mo|" << int(TCompletionContext::ccInclude) << "mo" << -1 << "";
  // The include prefix keeps folders and dots, from "../" up to the caret.
  QTest::newRow("include name with folder") << "#INCLUDE ../lib/x.|" << int(TCompletionContext::ccInclude)
                                            << "../lib/x." << -1 << "";
}

void TestLanguageScan::completionContext() {
  QFETCH(QString, line);
  QFETCH(int, kind);
  QFETCH(QString, prefix);
  QFETCH(int, role);
  QFETCH(QString, motorOperand);
  const int caret = int(line.indexOf('|'));
  line.remove(caret, 1);
  const TCompletionContext c = CompletionContextAt(line, caret);
  QCOMPARE(int(c.Kind), kind);
  QCOMPARE(c.Prefix, prefix);
  // The prefix always ends at the caret.
  QCOMPARE(c.PrefixStart, caret - int(prefix.size()));
  if (role >= 0) QCOMPARE(int(c.Role), role);
  QCOMPARE(c.MotorOperand, motorOperand);
  // JC's keyword operand is a condition, so only condition keywords fit there.
  if (kind == TCompletionContext::ccKeyword) QCOMPARE(int(c.KeywordKind), int(p1Condition));
}

// The list joins include files from the working directory and the include path with the names of
// open tabs, sorted by name. notes.txt is left out, and an empty tab name adds nothing.
void TestLanguageScan::includeFileNames() {
  QTemporaryDir work, inc;
  QVERIFY(FileIO::WriteFile(work.filePath("motion.kpl"), "STOP\n"));
  QVERIFY(FileIO::WriteFile(work.filePath("notes.txt"), "x\n"));
  QVERIFY(FileIO::WriteFile(inc.filePath("Common.inc"), "STOP\n"));
  // MOTION.KPL and motion.kpl count as one name, and the list shows "motion.kpl".
  QVERIFY(FileIO::WriteFile(inc.filePath("MOTION.KPL"), "STOP\n")); // the same name: once
  TAssemblerOptions o;
  o.WorkingDir = work.path();
  o.IncludePath = {inc.path()};
  QCOMPARE(IncludeFileNames(o, {"/elsewhere/open.kpl", QString()}),
           QStringList({"Common.inc", "motion.kpl", "open.kpl"}));
}

// Line numbers are 0-based; line and file are -1 when the program assembles.
void TestLanguageScan::liveCheckOutcomes_data() {
  QTest::addColumn<QString>("main");
  QTest::addColumn<QString>("include");
  QTest::addColumn<int>("outcome");
  QTest::addColumn<QString>("message");
  QTest::addColumn<int>("line");
  QTest::addColumn<int>("fileIndex");
  QTest::newRow("assembles") << "ROR 0, 100\nSTOP\n" << "" << int(TLiveCheckResult::lcOk) << "" << -1 << -1;
  QTest::newRow("error in the main file") << "ROR 0, 100\nSAP 300, 0, 1\nFOO\n" << ""
                                          << int(TLiveCheckResult::lcError) << "Parameter out of range" << 1 << 0;
  QTest::newRow("error in an open include") << "#include inc.kpl\nSTOP\n" << "ROR 0, 1\nJC XX, L\n"
                                            << int(TLiveCheckResult::lcError) << "Invalid JC condition" << 1 << 1;
  QTest::newRow("arithmetic fault") << "X = 1/0\n" << "" << int(TLiveCheckResult::lcFault)
                                    << "Floating point division by zero" << 0 << 0;
}

void TestLanguageScan::liveCheckOutcomes() {
  QFETCH(QString, main);
  QFETCH(QString, include);
  QFETCH(int, outcome);
  QFETCH(QString, message);
  QFETCH(int, line);
  QFETCH(int, fileIndex);
  TLiveCheckInput in;
  in.MainText = main;
  in.MainTab = 0;
  // The main file is also tab 0, and the include's tab index 1 becomes the FileIndex of an error
  // inside it.
  in.Tabs = {{"/p/main.kpl", main}, {"/p/inc.kpl", include}};
  // The static Check runs in the caller's thread and returns its result directly.
  const std::optional<TLiveCheckResult> r = TLiveCheck::Check(in);
  QVERIFY(r);
  QCOMPARE(int(r->Outcome), outcome);
  QCOMPARE(r->Message, message);
  QCOMPARE(r->LineNumber, line);
  QCOMPARE(r->FileIndex, fileIndex);
}

void TestLanguageScan::liveCheckInBackground() {
  TLiveCheck check;
  QSignalSpy done(&check, &TLiveCheck::Finished);
  TLiveCheckInput in;
  in.MainText = QStringLiteral("ROR 0, 1\nJA Nowhere\n");
  in.MainTab = 2;
  // Request returns the generation that the Finished result carries back, which is how a result is
  // tied to its request.
  const uint64_t g = check.Request(in);
  QVERIFY(check.Busy());
  QVERIFY(done.wait(10000));
  QCOMPARE(done.size(), 1);
  const auto r = done.at(0).at(0).value<TLiveCheckResult>();
  QCOMPARE(r.Generation, g);
  QCOMPARE(int(r.Outcome), int(TLiveCheckResult::lcError));
  QCOMPARE(r.Message, QString(AsmMsg::LabelMissing));
  // There are no tabs here, so the error in the main file reports MainTab, 2, as its file index.
  QCOMPARE(r.FileIndex, 2);
  QVERIFY(!check.Busy());
}

void TestLanguageScan::liveCheckNewestRequestWins() {
  TLiveCheck check;
  QSignalSpy done(&check, &TLiveCheck::Finished);
  // A long program first, then at once a short one: only the newest is reported.
  QString big;
  // 200,000 lines keep the first request busy long enough for the second to replace it.
  for (int i = 0; i < 200000; ++i) big += QStringLiteral("ROR 0, %1\n").arg(i);
  TLiveCheckInput first;
  first.MainText = big + QStringLiteral("FOO\n");
  check.Request(first);
  TLiveCheckInput second;
  second.MainText = QStringLiteral("STOP\n");
  const uint64_t g = check.Request(second);
  QVERIFY(done.wait(20000));
  // The extra wait gives a stale first result time to arrive, so a count of 1 shows it was
  // suppressed.
  QTest::qWait(50);
  QCOMPARE(done.size(), 1);
  const auto r = done.at(0).at(0).value<TLiveCheckResult>();
  QCOMPARE(r.Generation, g);
  QCOMPARE(int(r.Outcome), int(TLiveCheckResult::lcOk));
  // Destroying the check while a long run is under way ends it promptly.
  check.Request(first);
}

QTEST_GUILESS_MAIN(TestLanguageScan)
#include "test_languagescan.moc"
