// Language help with module knowledge: hover and F1 texts at places in a program, the
// numbers the operands of an instruction name per module type, completion lists, and
// the KAPL reference (docs/kapl-reference.md must be what the tables give).

#include <QtTest>

#include "core/fileio.h"
#include "modules/kaplreference.h"
#include "modules/languagehelp.h"

namespace {

// Include texts offered as open tabs.
class TTabs : public TIncludeSource {
public:
  // Each pair's index in this vector is the tab number returned in TOpenText, so the main file
  // must stay at index 0 and the include at index 1.
  std::vector<std::pair<QString, QStringList>> Tabs; // file name, lines
  // Walks the tabs in order and returns the first one whose path TabMatches the requested include
  // name, with its lines, the bare file name and its tab index; returns nullopt when no tab
  // matches.
  std::optional<TOpenText> FindOpenText(const QString &name) override {
    for (size_t i = 0; i < Tabs.size(); ++i)
      if (TabMatches(Tabs[i].first, name)) return TOpenText{Tabs[i].second, QFileInfo(Tabs[i].first).fileName(), int(i)};
    return std::nullopt;
  }
};

// The FindInstruction result is dereferenced without a check, so callers must pass only mnemonics
// that exist in the instruction table.
const TInstructionDescriptor &Row(const char *mnemonic) { return *FindInstruction(mnemonic); }

// Keeps the entries in their original order, so the completion test can compare the leading part
// of this list against an expected prefix.
QStringList Inserts(const std::vector<TCompletionEntry> &entries) {
  QStringList l;
  for (const TCompletionEntry &e : entries) l << e.Insert;
  return l;
}
// Returns the Display of the first entry whose Insert equals the given text, or an empty string
// when there is none, so an absent entry fails the comparison against a non-empty expected
// display.
QString Display(const std::vector<TCompletionEntry> &entries, const QString &insert) {
  for (const TCompletionEntry &e : entries)
    if (e.Insert == insert) return e.Display;
  return {};
}

// A main file (tab 0) that includes motion.kpl (tab 1).
const QStringList MainLines = {
    "Speed = 1000",                     // 0
    "Param = 5",                        // 1
    "#include motion.kpl",              // 2
    "Loop: SAP 4, 0, Speed",            // 3
    "  SAP 5, 0, 200",                  // 4
    "  SGP 65, 0, 5",                   // 5
    "  GGP 3, 2",                       // 6
    "  CSUB Home",                      // 7
    "  JC ZE, Loop",                    // 8
    "  SAP Param, 0, 1",                // 9
    "  GAP 8, 3",                       // 10
    "  SAP 8, 0, 1",                    // 11
    "  SAP 128, 0, 1 // target",        // 12
    "  GIO 1, 1",                       // 13
    "  EI 0",                           // 14
};
const QStringList IncludeLines = {"// Homing", "Home: RFS START, 0", "  RSUB"};

} // namespace

// The slots that have a _data companion run once per data row. The other slots are single checks
// against the module and instruction tables.
class TestLanguageHelp : public QObject {
  Q_OBJECT
private slots:
  void contextHelp_data();
  void contextHelp();
  void operandSpaces();
  void fittingEntries();
  void modulesTaking();
  void completion_data();
  void completion();
  void referenceFileMatchesTables();
  void referencePages();
};

// Each row names a line index into MainLines, a word on that line, a module type, and the lines
// the help text must contain.
void TestLanguageHelp::contextHelp_data() {
  QTest::addColumn<int>("line");
  QTest::addColumn<QString>("word"); // the hover goes to the middle of its first occurrence on the line
  QTest::addColumn<int>("moduleType");
  QTest::addColumn<QStringList>("expected"); // lines the text holds
  // SAP is taken by every type, so the text states both the general rule and the verdict for the
  // chosen type 1110.
  QTest::newRow("mnemonic")
      << 3 << "SAP" << 1110
      << QStringList{"SAP parameter, motor, value   (opcode 5)", "Sets an axis parameter of the motor to the value.",
                     "Taken by every module type.", "Module type 1110 VRAX-1110 takes it."};
  QTest::newRow("axis parameter, stepper")
      << 4 << "5" << 1110
      << QStringList{"Axis parameter 5: max. acceleration", "Access: read, write", "EEPROM copy: yes (STAP, RSAP)",
                     "On Module type 1110 VRAX-1110."};
  // The same operand 5 on type 4201 gets a different name, so the axis parameter name depends on
  // the module type, not only on the number.
  QTest::newRow("the same number on a BLDC module")
      << 4 << "5" << 4201
      << QStringList{"Axis parameter 5: PWM duty cycle limit", "On Module type 4201 VRAX-4201."};
  QTest::newRow("axis parameter through a constant")
      << 9 << "Param" << 1110
      << QStringList{"Constant PARAM = 5", "Defined in main.kpl, line 2", "Axis parameter 5: max. acceleration"};
  QTest::newRow("read-only parameter written")
      << 11 << "8" << 1110
      << QStringList{"Axis parameter 8: position reached", "Access: read", "EEPROM copy: no",
                     "SAP cannot set it: it is read-only."};
  // Number 128 is still named from the parameter table, but the text adds that type 1110 lacks it.
  QTest::newRow("parameter the type lacks")
      << 12 << "128" << 1110
      << QStringList{"Axis parameter 128: target position", "Module type 1110 VRAX-1110 does not have it."};
  QTest::newRow("global parameter with bank 0")
      << 5 << "65" << 1110 << QStringList{"Global parameter 65 (bank 0): baud rate", "Access: not recorded in the parameter table"};
  QTest::newRow("user variable in bank 2")
      << 6 << "3" << 1110 << QStringList{"User variable 3 (bank 2): user variable 3", "EEPROM copy: yes (STGP, RSGP)"};
  QTest::newRow("the bank") << 6 << "2" << 1110 << QStringList{"Bank 2 - user variables (Module type 1110 VRAX-1110)."};
  // Type 1110 has one motor, so the valid range is 0 to 0 and motor 3 is out of range.
  QTest::newRow("motor beyond the module's") << 10 << "3" << 1110
                                            << QStringList{"Motor 3: Module type 1110 VRAX-1110 has only 1 motor (0 to 0)."};
  QTest::newRow("analogue input") << 13 << "1," << 4201 << QStringList{"Analogue input 1 (bank 1): Voltage"};
  QTest::newRow("interrupt") << 14 << "0" << 1142 << QStringList{"Interrupt 0: timer 0"};
  QTest::newRow("keyword") << 8 << "ZE" << 1110 << QStringList{"ZE: condition 0 of JC - zero flag set: the last result was 0"};
  QTest::newRow("label in an include")
      << 7 << "Home" << 1110
      << QStringList{"Label HOME: address 0, a subroutine (CSUB)", "Defined in motion.kpl, line 2"};
  QTest::newRow("label defined here") << 8 << "Loop" << 1110 << QStringList{"Label LOOP: address 2", "Defined in main.kpl, line 4"};
  QTest::newRow("constant") << 3 << "Speed" << 1110 << QStringList{"Constant SPEED = 1000", "Defined in main.kpl, line 1"};
  QTest::newRow("include name") << 2 << "motion" << 1110 << QStringList{"Include file motion.kpl: the open tab motion.kpl"};
  QTest::newRow("directive") << 2 << "#include" << 1110 << QStringList{"#INCLUDE name"};
  // Plain values and words in a comment must produce no help text at all, which contextHelp checks
  // when expected is empty.
  QTest::newRow("a plain value") << 4 << "200" << 1110 << QStringList{};
  QTest::newRow("a comment") << 12 << "target" << 1110 << QStringList{};
}

// Scans MainLines as tab 0 so that constants, labels and the include in tab 1 are known. It then
// asks for help at a column just inside the chosen word.
void TestLanguageHelp::contextHelp() {
  QFETCH(int, line);
  QFETCH(QString, word);
  QFETCH(int, moduleType);
  QFETCH(QStringList, expected);
  TTabs tabs;
  tabs.Tabs = {{"/p/main.kpl", MainLines}, {"/p/motion.kpl", IncludeLines}};
  const TProgramScan scan = ScanProgram(MainLines, 0, "/p/main.kpl", tabs, {});
  const QString text = MainLines[line];
  // A number is looked for among the operands, after the mnemonic.
  const qsizetype code = text.indexOf(QRegularExpression("\\S"));
  // A word that starts with a digit is searched for from the first space after the first non-blank
  // character, so digits in what precedes the operands are skipped. For "  SAP 5, 0, 200", code is
  // 2, the space is at 5 and "5" is found at 6.
  const int col = int(text.indexOf(word, word[0].isDigit() ? text.indexOf(' ', code) : 0));
  QVERIFY(col >= 0);
  // The column passed is one past the word's start index.
  const QString help = ContextHelpText(scan, text, col + 1, FindModule(moduleType));
  // An empty expectation demands an empty text. Otherwise each expected string must be a whole
  // line of the help, in any order, and extra lines are allowed.
  if (expected.isEmpty()) QVERIFY2(help.isEmpty(), qPrintable(help));
  const QStringList lines = help.split('\n');
  for (const QString &e : expected) QVERIFY2(lines.contains(e), qPrintable(help + "\n--- lacks: " + e));
}

// Checks which number space the type operand of an instruction names for a given bank or motor
// value; SAP and VECT are asked with -1.
void TestLanguageHelp::operandSpaces() {
  // Type 8301 is used here as the module that keeps its global parameters in bank 2.
  const TModuleDecriptor &stepper = FindModule(1110), &solar = FindModule(8301);
  QCOMPARE(int(TypeOperandSpace(Row("SAP"), -1, stepper)), int(osAxisParameter));
  QCOMPARE(int(TypeOperandSpace(Row("AAP"), 0, stepper)), int(osAxisParameter));
  QCOMPARE(int(TypeOperandSpace(Row("SGP"), -1, stepper)), int(osGlobalParameter)); // bank 0 assumed
  QCOMPARE(int(TypeOperandSpace(Row("SGP"), 1, stepper)), int(osCVariable));
  QCOMPARE(int(TypeOperandSpace(Row("SGP"), 2, stepper)), int(osUserVariable));
  QCOMPARE(int(TypeOperandSpace(Row("SGP"), 3, stepper)), int(osInterruptBank));
  QCOMPARE(int(TypeOperandSpace(Row("STGP"), 3, stepper)), int(osNone));
  // The bank-2-only module keeps its global parameters in bank 2.
  QCOMPARE(int(TypeOperandSpace(Row("GGP"), 2, solar)), int(osGlobalParameter));
  // Number 1 in bank 2 of type 8301 resolves to a named global parameter rather than a user
  // variable.
  QCOMPARE(FindTypeOperand(Row("GGP"), 2, solar, 1)->Name, QString("MPPT status"));
  QCOMPARE(int(TypeOperandSpace(Row("GIO"), 1, stepper)), int(osAnalogueInput));
  QCOMPARE(int(TypeOperandSpace(Row("SIO"), 2, stepper)), int(osOutput));
  QCOMPARE(int(TypeOperandSpace(Row("VECT"), -1, stepper)), int(osInterrupt));
  QCOMPARE(int(TypeOperandSpace(Row("SCO"), 0, stepper)), int(osCoordinate));
  QCOMPARE(int(TypeOperandSpace(Row("UF0"), 0, stepper)), int(osNone));
  QCOMPARE(int(TypeOperandSpace(Row("ROR"), 0, stepper)), int(osNone));
  // UF0 has no operand space (osNone above), so its hover text is empty.
  QVERIFY(TypeOperandHoverText(Row("UF0"), 0, 1, stepper).isEmpty());
}

// Checks the operand lists offered for completion. With the filter on, each list keeps only the
// numbers the type has and the instruction's access allows.
void TestLanguageHelp::fittingEntries() {
  const TModuleDecriptor &m = FindModule(1110);
  // Collects the entry numbers in their original order, so a full list can be compared exactly.
  const auto numbers = [](const std::vector<TOperandEntry> &v) {
    QList<uint32_t> n;
    for (const TOperandEntry &e : v) n << e.Number;
    return n;
  };
  // SAP offers writable parameters the type has; GAP readable ones; STAP those with a copy.
  const QList<uint32_t> sap = numbers(TypeOperandEntries(Row("SAP"), 0, m, true));
  QVERIFY(sap.contains(4));
  QVERIFY(!sap.contains(8));   // position reached: read only
  QVERIFY(!sap.contains(128)); // in the table, not in the type's set
  const QList<uint32_t> gap = numbers(TypeOperandEntries(Row("GAP"), 0, m, true));
  QVERIFY(gap.contains(8));
  const QList<uint32_t> stap = numbers(TypeOperandEntries(Row("STAP"), 0, m, true));
  QVERIFY(stap.contains(4));
  QVERIFY(!stap.contains(0)); // next position: no EEPROM copy
  // Without the filter every row of the table comes, marked.
  const std::vector<TOperandEntry> all = TypeOperandEntries(Row("SAP"), 0, m, false);
  // Without the filter the list has exactly as many rows as AxisParameterTableA, the table that
  // type 1110 draws from.
  QCOMPARE(all.size(), AxisParameterTableA.size());
  QVERIFY(!FindTypeOperand(Row("SAP"), 0, m, 128)->InModule);
  // A number that has no row in the table gives a null pointer, unlike 128, which has a row marked
  // as not in the module.
  QVERIFY(!FindTypeOperand(Row("SAP"), 0, m, 100)); // no such row
  // STGP to bank 2: only user variables with an EEPROM copy.
  QCOMPARE(TypeOperandEntries(Row("STGP"), 2, m, true).size(), size_t(m.UserVarsEEP));
  QCOMPARE(TypeOperandEntries(Row("SGP"), 2, m, true).size(), size_t(m.UserVars));
  // EI offers the module's interrupts and 255; a module without interrupts only 255.
  QCOMPARE(numbers(TypeOperandEntries(Row("EI"), 0, m, true)), QList<uint32_t>({255}));
  QVERIFY(numbers(TypeOperandEntries(Row("EI"), 0, FindModule(1142), true)).contains(0));
  QVERIFY(TypeOperandEntries(Row("VECT"), 0, m, true).empty());
  // Motor and bank operands.
  QCOMPARE(MotorOperandEntries(Row("SAP"), FindModule(3110)).size(), size_t(3));
  QCOMPARE(MotorOperandEntries(Row("SGP"), m).size(), size_t(2));                // banks 0 and 2
  QCOMPARE(MotorOperandEntries(Row("SGP"), FindModule(1142)).size(), size_t(3)); // and 3 with interrupts
  QCOMPARE(MotorOperandEntries(Row("GIO"), m).back().Name, QString("Bank 2 - outputs"));
  // CALC has no motor or bank operand, so the list is empty.
  QVERIFY(MotorOperandEntries(Row("CALC"), m).empty());
}

// The text names every type, none of them, or a count such as "of 121 module types". The hover
// text ends with the verdict for the selected type.
void TestLanguageHelp::modulesTaking() {
  QCOMPARE(ModulesTakingText(Row("SAP")), QString("every module type"));
  QCOMPARE(ModulesTakingText(Row("PSN")), QString("none of the module types"));
  QVERIFY(ModulesTakingText(Row("EI")).contains(" of 121 module types"));
  QVERIFY(InstructionHoverText(Row("EI"), FindModule(1110)).endsWith("Module type 1110 VRAX-1110 does not take it."));
  QVERIFY(InstructionHoverText(Row("EI"), FindModule(1142)).endsWith("Module type 1142 VRAX-1142 takes it."));
}

// The caret marker is removed before use, and an empty inserts list means no completion may be
// offered.
void TestLanguageHelp::completion_data() {
  QTest::addColumn<QString>("line"); // '|' marks the caret
  QTest::addColumn<int>("moduleType");
  QTest::addColumn<QStringList>("inserts"); // the list, or its first entries
  QTest::addColumn<QString>("insert");      // an entry whose display is checked
  QTest::addColumn<QString>("display");
  QTest::newRow("mnemonics") << "SA|" << 1110 << QStringList{"SAP", "SAC"} << "SAP" << "SAP parameter, motor, value";
  QTest::newRow("lower case") << "  st|" << 1110 << QStringList{"stap", "stgp", "stop"} << "stop" << "STOP";
  QTest::newRow("pseudo-instruction") << "COD|" << 1110 << QStringList{"CODE", "CODEB"} << "CODEB"
                                      << "CODEB byte0, byte1, byte2, byte3, byte4, byte5, byte6";
  QTest::newRow("conditions") << "JC E|" << 1110 << QStringList{"EQ", "ETO", "EAL", "EDV", "EPO", "ESD"} << "EQ"
                              << "EQ - equal: the accumulator equalled the compared value";
  QTest::newRow("axis parameters") << "SAP 1|" << 1110 << QStringList{"1", "12", "13", "130", "135", "138", "140"}
                                   << "130" << "130 - minimum speed";
  QTest::newRow("readable for GAP") << "GAP 8|" << 1110 << QStringList{"8"} << "8" << "8 - position reached";
  // The bank after the caret, 2, decides that user-variable numbers are offered even though it
  // follows the number being typed.
  QTest::newRow("user variables by the bank") << "GGP 5|, 2" << 1110 << QStringList{"5", "50", "51", "52"}
                                              << "5" << "5 - user variable 5";
  QTest::newRow("banks") << "SGP 65, |" << 1110 << QStringList{"0", "2", "SPEED"} << "2" << "2 - Bank 2 - user variables";
  QTest::newRow("motors") << "ROR |" << 3110 << QStringList{"0", "1", "2", "SPEED"} << "1" << "1 - Motor 1";
  QTest::newRow("labels") << "JA |" << 1110 << QStringList{"HOME", "LOOP"} << "HOME" << "HOME - label, address 0";
  // Matching is case-insensitive, and the insert keeps the lower case of what was typed, as "st"
  // giving "stap" shows.
  QTest::newRow("constants in a value") << "ROR 0, s|" << 1110 << QStringList{"speed"} << "speed" << "speed - constant = 1000";
  QTest::newRow("includes") << "#include m|" << 1110 << QStringList{"motion.kpl"} << "motion.kpl" << "motion.kpl";
  // The two adjacent literals join into the single string "include".
  QTest::newRow("directive") << "#i|" << 1110 << QStringList{"i" "nclude"} << "include" << "INCLUDE - include a file";
  QTest::newRow("nothing in a comment") << "STOP // S|" << 1110 << QStringList{} << "" << "";
}

// Builds a small scan in which Speed, HOME (address 0, from the include) and LOOP are known. It
// then completes at the caret of each data line against the given module type.
void TestLanguageHelp::completion() {
  QFETCH(QString, line);
  QFETCH(int, moduleType);
  QFETCH(QStringList, inserts);
  QFETCH(QString, insert);
  QFETCH(QString, display);
  TTabs tabs;
  tabs.Tabs = {{"/p/main.kpl", {}}, {"/p/motion.kpl", IncludeLines}};
  const TProgramScan scan = ScanProgram({"Speed = 1000", "#include motion.kpl", "Loop: STOP"}, 0, "/p/main.kpl",
                                        tabs, {});
  // The caret index is taken before the '|' is removed, so it points at the character that
  // followed the marker.
  const int caret = int(line.indexOf('|'));
  line.remove(caret, 1);
  const TCompletionContext c = CompletionContextAt(line, caret);
  // The final list holds the include file names that may be offered after #include.
  const std::vector<TCompletionEntry> entries =
      CompletionEntries(c, scan, FindModule(moduleType), {"common.inc", "motion.kpl"});
  const QStringList got = Inserts(entries);
  if (inserts.isEmpty()) QVERIFY2(got.isEmpty(), qPrintable(got.join(' ')));
  else QCOMPARE(got.mid(0, inserts.size()), inserts);
  if (!insert.isEmpty()) QCOMPARE(Display(entries, insert), display);
}

// Reads the checked-in reference, up to 16 MiB, and requires it to equal the freshly generated
// Markdown exactly after UTF-8 decoding.
void TestLanguageHelp::referenceFileMatchesTables() {
  // KAPL_SOURCE_DIR must be defined by the build so that the test finds the source tree's docs
  // folder.
  const QString path = QStringLiteral(KAPL_SOURCE_DIR "/docs/kapl-reference.md");
  QByteArray bytes;
  QString error;
  QVERIFY2(FileIO::ReadRegularFile(path, 16 * 1024 * 1024, bytes, error), qPrintable(error));
  const QString generated = ReferenceMarkdown(KaplReferenceDocument(false));
  QVERIFY2(QString::fromUtf8(bytes) == generated,
           "docs/kapl-reference.md differs from the tables: rebuild it with "
           "'cmake --build build --target kapl-reference' and commit it");
  // What the file holds, in a few places: every instruction, its description, the
  // parameter tables and the module types.
  for (const TInstructionDescriptor &row : InstructionTable)
    QVERIFY(generated.contains(QStringLiteral("<a id=\"ins-%1\"></a>").arg(QString(row.Mnemonic).toLower())));
  // These spot checks tie the Markdown to specific table rows. The 1110 row links its axis
  // parameter set to table A, and "<reserved>" from table J appears HTML-escaped.
  QVERIFY(generated.contains("| 4 | max. positioning speed | read, write | yes |"));
  QVERIFY(generated.contains("| 1110 | VRAX-1110 | 1 | [A](#axis-a): 0-13, 130"));
  QVERIFY(generated.contains("| 14 | &lt;reserved&gt; | - | - |")); // table J's "<reserved>", escaped
  // The Markdown document must contain no "module:" text, whereas the HTML rendering below links
  // module types with module: targets.
  QVERIFY(!generated.contains("module:"));
}

// Renders the in-program HTML pages. These use name anchors and href links to the instructions and
// module types.
void TestLanguageHelp::referencePages() {
  const QString html = ReferenceHtml(KaplReferenceDocument(true));
  QVERIFY(html.contains("<a name=\"ins-sap\"></a>"));
  QVERIFY(html.contains("<a href=\"#ins-sap\">SAP</a>"));
  QVERIFY(html.contains("<a href=\"module:1110\">VRAX-1110</a>"));
  QVERIFY(html.contains("&lt;reserved&gt;"));
  // One module type's page: only the parameters the type has.
  const QString page = ReferenceHtml(ModuleReferenceDocument(1110));
  QVERIFY(page.contains("Module type 1110 VRAX-1110"));
  QVERIFY(page.contains("<td>4</td><td>max. positioning speed</td><td>read, write</td><td>yes</td>"));
  QVERIFY(!page.contains("<td>128</td><td>target position</td>"));
  // Either name for input 0 is accepted.
  QVERIFY(page.contains("<td>0</td><td>IN0</td>") || page.contains("<td>0</td><td>ADIN0</td>"));
}

// Runs the tests without a GUI application object, since only text and tables are checked.
QTEST_GUILESS_MAIN(TestLanguageHelp)
#include "test_languagehelp.moc"
