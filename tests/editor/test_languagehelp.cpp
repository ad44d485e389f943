// The language help in the main window, through real keys and mouse on the QScintilla
// editors: hover and F1 texts, completion (and Enter after a word typed in full),
// go to definition (F12, Ctrl+click) across includes, find references, the outline
// dock, the live check's underline with the undo history and modified state left as
// they were, and the KAPL reference window.

#include <QtTest>

#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolTip>
#include <QTreeWidget>

#include <memory>

#include "core/fileio.h"
#include "editor/feditor.h"
#include "editor/kapleditor.h"
#include "editor/kaplreferencewindow.h"
#include "editor/languagehelp.h"
#include "scripteddialogs.h"

namespace {

// The viewport point in the middle of the character at a column of a line.
QPoint PointOf(TKAPLEditor *ed, int line, int col) {
  const long start = ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, long(line));
  const long pos = start + long(ed->text(line).left(col).toUtf8().size());
  const int x = int(ed->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0L, pos));
  const int y = int(ed->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0L, pos));
  const int h = int(ed->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, long(line)));
  return {x + 3, y + h / 2};
}

// The caret's line and column.
QPair<int, int> Caret(TKAPLEditor *ed) {
  int line = 0, index = 0;
  ed->getCursorPosition(&line, &index);
  return {line, index};
}

// Clicks the first place where text stands in a text browser (a link there follows).
void ClickText(QTextBrowser *browser, const QString &text, bool last = false) {
  QTextDocument *doc = browser->document();
  QTextCursor c = last ? doc->find(text, doc->characterCount(), QTextDocument::FindBackward) : doc->find(text);
  QVERIFY2(!c.isNull(), qPrintable(text));
  c.setPosition(c.selectionStart() + 1);
  browser->setTextCursor(c);
  browser->ensureCursorVisible();
  const QPoint p = browser->cursorRect().center();
  QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, p);
}

// Chooses an item of a menu of the main window with the mouse: a click on the menu's
// title in the menu bar, then on the item in the menu that opened.
void ChooseFromMenu(TFEditor *w, const char *menuName, QAction *item) {
  QMenu *menu = w->findChild<QMenu *>(menuName);
  QVERIFY(menu);
  QMenuBar *bar = w->menuBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
  QTRY_VERIFY(menu->isVisible());
  const QRect r = menu->actionGeometry(item);
  QVERIFY2(r.isValid(), qPrintable(item->text()));
  QTest::mouseMove(menu, r.center());
  QTest::mouseClick(menu, Qt::LeftButton, {}, r.center());
  QTRY_VERIFY(!menu->isVisible());
}

// The editor's own modified flag (its save point).
bool Modified(TKAPLEditor *ed) { return ed->SendScintilla(QsciScintilla::SCI_GETMODIFY) != 0; }

bool HasLiveMark(TKAPLEditor *ed, int line) {
  const long start = ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, long(line));
  const long end = ed->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, long(line));
  for (long p = start; p < end; ++p)
    if (ed->SendScintilla(QsciScintilla::SCI_INDICATORVALUEAT, long(TLanguageHelp::LiveCheckIndicator), p)) return true;
  return false;
}

bool HasAnyLiveMark(TKAPLEditor *ed) {
  for (int l = 0; l < ed->lines(); ++l)
    if (HasLiveMark(ed, l)) return true;
  return false;
}

} // namespace

class TestLanguageHelpWindow : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();

  void hoverTexts_data();
  void hoverTexts();
  void f1AtTheCaret();
  void completionWithKeys();
  void enterAfterAWordTypedInFull();
  void completionOfParametersAndLabels();
  void longLabelListNarrowsAsTyped();
  void goToDefinitionAcrossIncludes();
  void ctrlClickOpensDiskInclude();
  void findReferencesAndOutline();
  void liveCheckMarksAndClears();
  void liveCheckLeavesFileAndUndoAlone();
  void referenceWindow();
  void contextHelpFromTheMenu();

private:
  void Make();
  QString Write(const QString &name, const QByteArray &text);
  TKAPLEditor *OpenProgram(); // main.kpl in tab 0, motion.kpl in tab 1; main file set
  void WaitForCheck();

  std::unique_ptr<QTemporaryDir> dir;
  std::unique_ptr<TScriptedDialogs> dialogs;
  std::unique_ptr<TFEditor> w;
  TLanguageHelp *help = nullptr;
  int moduleType = 1110;
};

void TestLanguageHelpWindow::init() {
  dir = std::make_unique<QTemporaryDir>();
  dialogs = std::make_unique<TScriptedDialogs>();
  moduleType = 1110;
  Make();
}

void TestLanguageHelpWindow::cleanup() {
  QToolTip::hideText();
  w.reset();
  dialogs->VerifyAllAnswered();
}

void TestLanguageHelpWindow::Make() {
  TFEditorOptions o;
  o.SettingsFile = dir->filePath("KAPL.INI");
  w = std::make_unique<TFEditor>(*dialogs, *dialogs, o);
  help = InstallLanguageHelp(*w, [this] { return moduleType; });
  help->SetPauseMs(30);
  help->HoverMs = 30;
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
}

QString TestLanguageHelpWindow::Write(const QString &name, const QByteArray &text) {
  const QString path = dir->filePath(name);
  if (!FileIO::WriteFile(path, text)) return {};
  return path;
}

const char *const MainText = "Speed = 1000\n"            // 0
                             "#include motion.kpl\n"     // 1
                             "Loop: SAP 4, 0, Speed\n"   // 2
                             "  SAP 5, 0, 200\n"         // 3
                             "  SGP 65, 0, 5\n"          // 4
                             "  CSUB Home\n"             // 5
                             "  JC ZE, Loop\n"           // 6
                             "  GGP 3, 2\n";             // 7
const char *const MotionText = "// Homing\n"
                               "Home: RFS START, 0\n"
                               "  RSUB\n";

TKAPLEditor *TestLanguageHelpWindow::OpenProgram() {
  const QString main = Write("main.kpl", MainText);
  const QString motion = Write("motion.kpl", MotionText);
  if (main.isEmpty() || motion.isEmpty() || !w->OpenFile(main) || !w->OpenFile(motion)) return nullptr;
  w->SetMainFile(0);
  w->PageControl->setCurrentIndex(0);
  return w->Editor(0);
}

void TestLanguageHelpWindow::WaitForCheck() {
  QSignalSpy shown(help, &TLanguageHelp::LiveCheckShown);
  help->CheckNow();
  QVERIFY(shown.wait(10000));
}

void TestLanguageHelpWindow::hoverTexts_data() {
  QTest::addColumn<int>("moduleType");
  QTest::addColumn<int>("tab");
  QTest::addColumn<int>("line");
  QTest::addColumn<int>("col");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("mnemonic") << 1110 << 0 << 2 << 7
                            << QStringList{"SAP parameter, motor, value   (opcode 5)", "Sets an axis parameter of the motor to the value.",
                                           "Module type 1110 VRAX-1110 takes it."};
  QTest::newRow("axis parameter, stepper") << 1110 << 0 << 3 << 6
                                           << QStringList{"Axis parameter 5: max. acceleration",
                                                          "EEPROM copy: yes (STAP, RSAP)"};
  QTest::newRow("axis parameter, BLDC module") << 4201 << 0 << 3 << 6
                                               << QStringList{"Axis parameter 5: PWM duty cycle limit",
                                                              "On Module type 4201 VRAX-4201."};
  QTest::newRow("global parameter, bank 0") << 1110 << 0 << 4 << 7
                                            << QStringList{"Global parameter 65 (bank 0): baud rate"};
  QTest::newRow("user variable, bank 2") << 1110 << 0 << 7 << 6
                                         << QStringList{"User variable 3 (bank 2): user variable 3"};
  QTest::newRow("label in an include") << 1110 << 0 << 5 << 8
                                       << QStringList{"Label HOME: address 0, a subroutine (CSUB)",
                                                      "Defined in motion.kpl, line 2"};
  QTest::newRow("constant") << 1110 << 0 << 2 << 18 << QStringList{"Constant SPEED = 1000", "Defined in main.kpl, line 1"};
  QTest::newRow("in the include, its label used in the main file")
      << 1110 << 1 << 1 << 1 << QStringList{"Label HOME: address 0, a subroutine (CSUB)"};
}

void TestLanguageHelpWindow::hoverTexts() {
  QFETCH(int, moduleType);
  QFETCH(int, tab);
  QFETCH(int, line);
  QFETCH(int, col);
  QFETCH(QStringList, expected);
  this->moduleType = moduleType;
  QVERIFY(OpenProgram());
  w->PageControl->setCurrentIndex(tab);
  TKAPLEditor *ed = w->Editor(tab);
  QTest::mouseMove(ed->viewport(), QPoint(1, 1)); // from elsewhere, so that the mouse moves
  QTest::mouseMove(ed->viewport(), PointOf(ed, line, col));
  QTRY_VERIFY(!help->LastHelpText().isEmpty());
  const QStringList lines = help->LastHelpText().split('\n');
  for (const QString &e : expected) QVERIFY2(lines.contains(e), qPrintable(help->LastHelpText() + "\n--- lacks: " + e));
  QTRY_VERIFY(QToolTip::isVisible());
  QVERIFY(QToolTip::text().contains(expected.first().toHtmlEscaped()));
}

void TestLanguageHelpWindow::f1AtTheCaret() {
  TKAPLEditor *ed = OpenProgram();
  QVERIFY(ed);
  // A click puts the caret on the parameter number; F1 tells what it is.
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, PointOf(ed, 4, 7));
  QCOMPARE(Caret(ed).first, 4);
  QTest::keyClick(ed, Qt::Key_F1);
  QTRY_VERIFY(help->LastHelpText().contains("Global parameter 65 (bank 0): baud rate"));
  // On a keyword.
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, PointOf(ed, 6, 6));
  QTest::keyClick(ed, Qt::Key_F1);
  QTRY_VERIFY(help->LastHelpText().startsWith("ZE: condition 0 of JC"));
  // Where there is nothing to explain, F1 says what it does.
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, PointOf(ed, 3, 13));
  QTest::keyClick(ed, Qt::Key_F1);
  QTRY_VERIFY(help->LastHelpText().startsWith("F1 shows the help"));
}

void TestLanguageHelpWindow::completionWithKeys() {
  TKAPLEditor *ed = w->Editor(0);
  ed->setFocus();
  // A prefix opens the list of mnemonics by itself; Enter takes the first.
  QTest::keyClicks(ed, "ST");
  QVERIFY(ed->isListActive());
  QTest::keyClick(ed, Qt::Key_Return);
  QVERIFY(!ed->isListActive());
  QCOMPARE(ed->text(), QString("STAP"));
  // Moving through the list and Enter takes the chosen entry.
  QTest::keyClick(ed, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(ed, Qt::Key_Delete);
  QTest::keyClicks(ed, "st");
  QVERIFY(ed->isListActive());
  QTest::keyClick(ed, Qt::Key_Down); // stgp
  QTest::keyClick(ed, Qt::Key_Down); // stop
  QTest::keyClick(ed, Qt::Key_Return);
  QCOMPARE(ed->text(), QString("stop")); // the case of what was typed
  // A blank closes the list; Ctrl+Space opens it where nothing was typed.
  QTest::keyClick(ed, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(ed, "JC ");
  QVERIFY(!ed->isListActive());
  QTest::keyClick(ed, Qt::Key_Space, Qt::ControlModifier);
  QVERIFY(ed->isListActive());
  QTest::keyClick(ed, Qt::Key_Escape);
  QVERIFY(!ed->isListActive());
  QCOMPARE(ed->text(), QString("JC "));
  // A keyword completed from its first letters.
  QTest::keyClicks(ed, "ET");
  QTest::keyClick(ed, Qt::Key_Return);
  QCOMPARE(ed->text(), QString("JC ETO"));
}

void TestLanguageHelpWindow::enterAfterAWordTypedInFull() {
  TKAPLEditor *ed = w->Editor(0);
  ed->setFocus();
  // The word typed is a whole entry: Enter makes the new line, as ever.
  QTest::keyClicks(ed, "STOP");
  QTest::keyClick(ed, Qt::Key_Return);
  QVERIFY(!ed->isListActive());
  QCOMPARE(ed->text(), QString("STOP\n"));
  // Right after the new line no list is open, so the next Enter is a line too.
  QTest::keyClick(ed, Qt::Key_Return);
  QCOMPARE(ed->text(), QString("STOP\n\n"));
  // A label typed in full behind JA, then Enter.
  help->CheckNow(); // nothing to scan yet but the lines above
  QTest::keyClicks(ed, "Loop: RSUB");
  QTest::keyClick(ed, Qt::Key_Return);
  help->CheckNow(); // the pause: LOOP is known now
  QTest::keyClicks(ed, "JA LOOP");
  QTest::keyClick(ed, Qt::Key_Return);
  QCOMPARE(ed->text(), QString("STOP\n\nLoop: RSUB\nJA LOOP\n"));
  QVERIFY(!ed->isListActive());
}

void TestLanguageHelpWindow::completionOfParametersAndLabels() {
  TKAPLEditor *ed = OpenProgram();
  QVERIFY(ed);
  // At the end of the main file: SAP's type operand lists the parameters by name and
  // inserts the number.
  ed->setFocus();
  ed->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
  QTest::keyClicks(ed, "SAP 14");
  QVERIFY(ed->isListActive());
  QTest::keyClick(ed, Qt::Key_Down); // 141 - ref. switch tolerance, after 140
  QTest::keyClick(ed, Qt::Key_Return);
  QCOMPARE(ed->text(ed->lines() - 1), QString("SAP 141"));
  // A label operand lists the program's labels, the include's too (known after the
  // pause's scan, taken at once here so that a slow run does not type ahead of it).
  QTest::keyClick(ed, Qt::Key_Return);
  help->CheckNow();
  QTest::keyClicks(ed, "JA H");
  QVERIFY(ed->isListActive());
  QTest::keyClick(ed, Qt::Key_Tab);
  QCOMPARE(ed->text(ed->lines() - 1), QString("JA HOME"));
}

// A program with many labels: the list after a letter holds the first 200 of them (a
// longer list makes the keystroke slow), and the letters typed next reach the others.
void TestLanguageHelpWindow::longLabelListNarrowsAsTyped() {
  QByteArray text;
  for (int i = 0; i < 300; ++i) text += "L" + QByteArray::number(i) + ": ROR 0, 1\n";
  QVERIFY(w->OpenFile(Write("labels.kpl", text)));
  TKAPLEditor *ed = w->Editor(0);
  help->CheckNow(); // the pause: the labels are known
  ed->setFocus();
  ed->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
  QTest::keyClicks(ed, "JA L");
  QVERIFY(ed->isListActive());
  // The editor's list box on show: each list shown is a box of its own, and the boxes
  // of the lists before it are left empty until they are deleted.
  const auto shownList = [ed]() -> QListWidget * {
    for (QListWidget *l : ed->findChildren<QListWidget *>())
      if (l->isVisible() && l->count() > 0) return l;
    return nullptr;
  };
  QVERIFY(shownList());
  QCOMPARE(shownList()->count(), 200);
  QVERIFY(shownList()->findItems("L299", Qt::MatchStartsWith).isEmpty());
  QTest::keyClicks(ed, "29");
  QVERIFY(ed->isListActive());
  QVERIFY(shownList());
  QCOMPARE(shownList()->count(), 11); // L29, L290 to L299
  QTest::keyClick(ed, Qt::Key_9);
  QTest::keyClick(ed, Qt::Key_Tab);
  QCOMPARE(ed->text(ed->lines() - 1), QString("JA L299"));
}

void TestLanguageHelpWindow::goToDefinitionAcrossIncludes() {
  TKAPLEditor *ed = OpenProgram();
  QVERIFY(ed);
  // F12 on CSUB Home: to the include's tab, the label selected.
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, PointOf(ed, 5, 8));
  QTest::keyClick(ed, Qt::Key_F12);
  QCOMPARE(w->ActiveTab(), 1);
  TKAPLEditor *motion = w->Editor(1);
  QCOMPARE(motion->selectedText(), QString("Home"));
  QCOMPARE(Caret(motion).first, 1);
  // Ctrl+click on Loop in JC ZE, Loop: back in the main file.
  w->PageControl->setCurrentIndex(0);
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, Qt::ControlModifier, PointOf(ed, 6, 10));
  QCOMPARE(w->ActiveTab(), 0);
  QCOMPARE(ed->selectedText(), QString("Loop"));
  QCOMPARE(Caret(ed).first, 2);
  // The constant.
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, PointOf(ed, 2, 18));
  QTest::keyClick(ed, Qt::Key_F12);
  QCOMPARE(ed->selectedText(), QString("Speed"));
  QCOMPARE(Caret(ed).first, 0);
  // A plain number has no definition: a tip says so and nothing moves.
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, PointOf(ed, 3, 13));
  QTest::keyClick(ed, Qt::Key_F12);
  QCOMPARE(Caret(ed).first, 3);
  QCOMPARE(help->LastHelpText(), QString("No label or constant of the program at the caret."));
}

void TestLanguageHelpWindow::ctrlClickOpensDiskInclude() {
  // The include is not open: go to definition opens it in a new tab.
  const QString main = Write("main.kpl", MainText);
  QVERIFY(!Write("motion.kpl", MotionText).isEmpty());
  QVERIFY(w->OpenFile(main));
  TKAPLEditor *ed = w->Editor(0);
  QCOMPARE(w->TabCount(), 1);
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, Qt::ControlModifier, PointOf(ed, 5, 8));
  QCOMPARE(w->TabCount(), 2);
  QCOMPARE(w->ActiveTab(), 1);
  QCOMPARE(QFileInfo(w->FileFlags(1).KAPLFileName).fileName(), QString("motion.kpl"));
  QCOMPARE(w->Editor(1)->selectedText(), QString("Home"));
}

void TestLanguageHelpWindow::findReferencesAndOutline() {
  TKAPLEditor *ed = OpenProgram();
  QVERIFY(ed);
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, PointOf(ed, 2, 1));
  QTest::keyClick(ed, Qt::Key_F12, Qt::ShiftModifier);
  QVERIFY(help->ReferencesDock->isVisible());
  QVERIFY(w->ItemReferences->isChecked());
  QCOMPARE(help->ReferenceList->count(), 2);
  QCOMPARE(help->ReferenceList->item(0)->text(), QString("main.kpl, line 3: Loop: SAP 4, 0, Speed   (definition)"));
  QCOMPARE(help->ReferenceList->item(1)->text(), QString("main.kpl, line 7: JC ZE, Loop"));
  // A click on a reference goes there.
  QListWidget *list = help->ReferenceList;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
  QCOMPARE(Caret(ed).first, 6);
  QCOMPARE(ed->selectedText(), QString("Loop"));

  // The outline, shown from the View menu, lists the program; a click jumps.
  ChooseFromMenu(w.get(), "MenuView", w->ItemOutline);
  QVERIFY(w->ItemOutline->isChecked());
  QVERIFY(help->OutlineDock->isVisible());
  QTreeWidget *tree = help->OutlineTree;
  QTRY_COMPARE(tree->topLevelItemCount(), 4);
  QCOMPARE(tree->topLevelItem(0)->text(0), QString("Subroutines"));
  QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), QString("HOME"));
  QCOMPARE(tree->topLevelItem(0)->child(0)->text(1), QString("motion.kpl, line 2"));
  QCOMPARE(tree->topLevelItem(1)->child(0)->text(0), QString("LOOP"));
  QCOMPARE(tree->topLevelItem(2)->child(0)->text(0), QString("SPEED"));
  QCOMPARE(tree->topLevelItem(3)->child(0)->text(0), QString("motion.kpl"));
  QTreeWidgetItem *home = tree->topLevelItem(0)->child(0);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(home).center());
  QCOMPARE(w->ActiveTab(), 1);
  QCOMPARE(w->Editor(1)->selectedText(), QString("Home"));
  // It follows the edits after the pause.
  w->PageControl->setCurrentIndex(0);
  ed->setFocus();
  ed->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
  QTest::keyClicks(ed, "Accel = 5");
  QTRY_COMPARE(tree->topLevelItem(2)->childCount(), 2);
  QCOMPARE(tree->topLevelItem(2)->child(1)->text(0), QString("ACCEL"));
  // The View menu hides the docks again, the check marks following.
  ChooseFromMenu(w.get(), "MenuView", w->ItemOutline);
  QVERIFY(!help->OutlineDock->isVisible());
  QVERIFY(!w->ItemOutline->isChecked());
  ChooseFromMenu(w.get(), "MenuView", w->ItemReferences);
  QVERIFY(!help->ReferencesDock->isVisible());
  QVERIFY(!w->ItemReferences->isChecked());
  // The dock's own close button takes the check mark away too.
  ChooseFromMenu(w.get(), "MenuView", w->ItemOutline);
  QVERIFY(help->OutlineDock->isVisible());
  help->OutlineDock->close();
  QVERIFY(!w->ItemOutline->isChecked());
}

void TestLanguageHelpWindow::liveCheckMarksAndClears() {
  TKAPLEditor *ed = OpenProgram();
  QVERIFY(ed);
  WaitForCheck();
  QCOMPARE(help->LiveErrorTab(), -1);
  QVERIFY(help->StatusLiveCheck->text().isEmpty());
  // Typing an error on line 4: after the pause its line is underlined.
  QSignalSpy shown(help, &TLanguageHelp::LiveCheckShown);
  ed->setFocus();
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, PointOf(ed, 3, 2));
  QTest::keyClicks(ed, "X"); // "  XSAP 5, 0, 200": unknown instruction
  QVERIFY(shown.wait(10000));
  QCOMPARE(help->LiveErrorTab(), 0);
  QCOMPARE(help->LiveErrorLine(), 3);
  QCOMPARE(help->LiveErrorMessage(), QString("Unknown instruction"));
  QVERIFY(HasLiveMark(ed, 3));
  QVERIFY(!HasLiveMark(ed, 2));
  QCOMPARE(help->StatusLiveCheck->text(), QString("line 4: Unknown instruction"));
  QVERIFY(help->StatusLiveCheck->isVisible());
  // The tool tip over the underlined line names the error first.
  QTest::mouseMove(ed->viewport(), PointOf(ed, 3, 6));
  QTRY_VERIFY(help->LastHelpText().startsWith("Error: Unknown instruction"));
  // Removing the error clears the mark and the status.
  QTest::keyClick(ed, Qt::Key_Backspace);
  QVERIFY(shown.wait(10000));
  QCOMPARE(help->LiveErrorTab(), -1);
  QVERIFY(!HasAnyLiveMark(ed));
  QVERIFY(help->StatusLiveCheck->text().isEmpty());
  // An error in the include is marked in its own tab, and named in the status bar.
  TKAPLEditor *motion = w->Editor(1);
  w->PageControl->setCurrentIndex(1);
  motion->setFocus();
  QTest::mouseClick(motion->viewport(), Qt::LeftButton, {}, PointOf(motion, 2, 5));
  QTest::keyClick(motion, Qt::Key_End);
  QTest::keyClicks(motion, " 7"); // RSUB 7
  QVERIFY(shown.wait(10000));
  QCOMPARE(help->LiveErrorTab(), 1);
  QCOMPARE(help->LiveErrorLine(), 2);
  QCOMPARE(help->LiveErrorMessage(), QString("Too many parameters"));
  QVERIFY(HasLiveMark(motion, 2));
  QVERIFY(!HasAnyLiveMark(ed));
  QCOMPARE(help->StatusLiveCheck->text(), QString("motion.kpl, line 3: Too many parameters"));
  QTest::keyClick(motion, Qt::Key_Backspace);
  QTest::keyClick(motion, Qt::Key_Backspace);
  QVERIFY(shown.wait(10000));
  QCOMPARE(help->LiveErrorTab(), -1);
  QVERIFY(!HasAnyLiveMark(motion));
  QVERIFY(help->StatusLiveCheck->text().isEmpty());
}

void TestLanguageHelpWindow::liveCheckLeavesFileAndUndoAlone() {
  // A file with an error, opened from disk: the mark changes neither the text nor its
  // undo history nor its saved state.
  const QString path = Write("bad.kpl", "ROR 0, 100\nJC XX, Somewhere\nSTOP\n");
  QVERIFY(w->OpenFile(path));
  TKAPLEditor *ed = w->Editor(0);
  const QString text = ed->text();
  WaitForCheck();
  QCOMPARE(help->LiveErrorLine(), 1);
  QCOMPARE(help->LiveErrorMessage(), QString("Invalid JC condition"));
  QVERIFY(HasLiveMark(ed, 1));
  QCOMPARE(ed->text(), text);
  QVERIFY(!Modified(ed));
  QVERIFY(!ed->isUndoAvailable());
  QVERIFY(w->FileFlags(0).KAPLFileSaved);
  QVERIFY(w->StatusPanel(1).isEmpty());
  // After an edit and its undo the history is the user's alone: one undo step, then none.
  ed->setFocus();
  QTest::keyClick(ed, Qt::Key_End);
  QTest::keyClicks(ed, "X");
  WaitForCheck();
  QCOMPARE(help->LiveErrorLine(), 0); // ROR 0, 100X
  QVERIFY(ed->isUndoAvailable());
  QTest::keyClick(ed, Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(ed->text(), text);
  QVERIFY(!ed->isUndoAvailable());
  QVERIFY(!Modified(ed));
  WaitForCheck();
  QCOMPARE(help->LiveErrorLine(), 1);
  QVERIFY(!ed->isUndoAvailable());
  QVERIFY(!Modified(ed));
  QVERIFY(w->FileFlags(0).KAPLFileSaved);
  QByteArray bytes;
  QString error;
  QVERIFY(FileIO::ReadRegularFile(path, 1 << 20, bytes, error));
  QCOMPARE(bytes, QByteArray("ROR 0, 100\nJC XX, Somewhere\nSTOP\n"));
}

void TestLanguageHelpWindow::referenceWindow() {
  ChooseFromMenu(w.get(), "MenuHelp", w->ItemKaplReference);
  TFormKaplReference *ref = help->ReferenceWindow();
  QVERIFY(ref);
  QVERIFY(ref->isVisible());
  QVERIFY(!ref->isModal());
  QVERIFY(ref->Browser->toPlainText().contains("Sets an axis parameter of the motor to the value."));
  QCOMPARE(ref->ShownModule(), -1);
  // A click on a module type's link shows its page; its link leads back.
  ClickText(ref->Browser, "VRAX-1110", true); // its row in the table of module types, at the end
  QCOMPARE(ref->ShownModule(), 1110);
  QVERIFY(ref->Browser->toPlainText().contains("Module type 1110 VRAX-1110"));
  QVERIFY(ref->Browser->toPlainText().contains("max. positioning speed"));
  ClickText(ref->Browser, "Back to the KAPL reference");
  QCOMPARE(ref->ShownModule(), -1);
  QTest::mouseClick(ref->BtnClose, Qt::LeftButton);
  QVERIFY(!ref->isVisible());
  // Asked for again, the same window comes back; Escape closes it too.
  ChooseFromMenu(w.get(), "MenuHelp", w->ItemKaplReference);
  QCOMPARE(help->ReferenceWindow(), ref);
  QVERIFY(ref->isVisible());
  QTest::keyClick(ref, Qt::Key_Escape);
  QVERIFY(!ref->isVisible());
}

// Help / "Help at the caret" from the menu with the mouse does what F1 does.
void TestLanguageHelpWindow::contextHelpFromTheMenu() {
  TKAPLEditor *ed = OpenProgram();
  QVERIFY(ed);
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, PointOf(ed, 3, 6));
  ChooseFromMenu(w.get(), "MenuHelp", w->ItemContextHelp);
  QTRY_VERIFY(help->LastHelpText().contains("Axis parameter 5: max. acceleration"));
  // Edit / Go to definition with the mouse, on CSUB Home.
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, {}, PointOf(ed, 5, 8));
  ChooseFromMenu(w.get(), "MenuEdit", w->ItemGoToDefinition);
  QCOMPARE(w->ActiveTab(), 1);
  QCOMPARE(w->Editor(1)->selectedText(), QString("Home"));
}

QTEST_MAIN(TestLanguageHelpWindow)
#include "test_languagehelp.moc"
