// Find, Search again and Replace: the search-and-replace operation of the editor, the
// Find and Replace windows and the commands with their questions.

#include <Qsci/qsciscintilla.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "editor/editorsearch.h"
#include "editor/formfind.h"
#include "editor/formreplace.h"
#include "editor/searchcommands.h"
#include "scripteddialogs.h"

namespace {

// The button set every replace question must offer; each ExpectMessage below checks it together
// with the question text and the message kind.
const unsigned ReplaceButtons = mbYes | mbNo | mbAbort | mbAll;
// Compared character for character with the text the commands pass to the message box, so it must
// be kept exactly as spelled here.
const QString ReplaceQuestion = QStringLiteral("Replace this occurence?");

// Sends a raw Scintilla message; both parameters default to zero so getters can be called with the
// message alone.
long Sci(QsciScintilla &e, unsigned int msg, unsigned long w = 0, long l = 0) { return e.SendScintilla(msg, w, l); }

// Scintilla reports the selection start and end in ascending order, so the pair does not show
// which side holds the caret; the caret is checked separately with SCI_GETCURRENTPOS.
QPair<long, long> Selection(QsciScintilla &e) {
  return {Sci(e, QsciScintillaBase::SCI_GETSELECTIONSTART), Sci(e, QsciScintillaBase::SCI_GETSELECTIONEND)};
}

// SCI_SETSEL takes the anchor as wParam and the caret as lParam, so anchor > caret gives a
// backward selection and anchor == caret only places the caret.
void Select(QsciScintilla &e, long anchor, long caret) {
  Sci(e, QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(anchor), caret);
}

// What a user fills into the Find or Replace window before closing it.
struct TFormInput {
  QString search, replacement;
  // Every option starts unchecked, so Fill selects Forward and clears every box unless a test sets
  // them.
  bool backwards = false, matchCase = false, wholeWord = false, fromCaret = false, selected = false,
       confirm = false;
  // The modal result the scripted ShowModal returns; mrYes stands for closing the Replace window
  // with "&All", as formCaptions shows.
  int result = mrOK;
};

// Builds input with every option off and result mrOK, so the form reports a forward search over
// the whole text.
TFormInput Input(const QString &search, const QString &replacement = QString()) {
  TFormInput in;
  in.search = search;
  in.replacement = replacement;
  return in;
}

// Writes every field, so nothing checked during an earlier show of the same form instance survives
// into this one.
void Fill(TSearchFormBase *form, const TFormInput &in) {
  form->EditSearch->setText(in.search);
  (in.backwards ? form->RBBackwards : form->RBForward)->setChecked(true);
  form->CheckCase->setChecked(in.matchCase);
  form->CheckWholeWord->setChecked(in.wholeWord);
  form->CheckCaret->setChecked(in.fromCaret);
  form->CheckSelected->setChecked(in.selected);
  // qobject_cast yields null for a TFormFind, so the replacement text and the confirmation box are
  // only written on the Replace window.
  if (auto *replace = qobject_cast<TFormReplace *>(form)) {
    replace->EditReplace->setText(in.replacement);
    replace->CheckConfirm->setChecked(in.confirm);
  }
}

} // namespace

// Qt Test runs each private slot as one test; a slot ending in _data supplies the rows for the
// slot of the same name without it.
class TestFindReplace : public QObject {
  Q_OBJECT
private slots:
  void searchReplace_data();
  void searchReplace();
  void replaceAllIsOneUndoStep();
  void occurrenceLineAndColumn();

  void formCaptions();
  void formOptions_data();
  void formOptions();
  void formShowSelectsSearchText();
  void formsKeepTheirContents();

  void findWholeTextThenAgainFromCaret();
  void notFoundBeepsAndTells();
  void findCancelled();
  void replaceAllConfirmedThenAll();
  void replaceAnswers_data();
  void replaceAnswers();
  void replaceKeepsSearchOptions();
  void confirmationPlacedAtOccurrence();
  void realFindWindow();
};

// ---------------------------------------------------------------------------------
// The editor operation

void TestFindReplace::searchReplace_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("anchor"); // selection anchor and caret before the search
  QTest::addColumn<int>("caret");
  QTest::addColumn<QString>("search");
  QTest::addColumn<QString>("replacement");
  QTest::addColumn<uint>("options");
  QTest::addColumn<QString>("answers"); // R replace, S skip, A all, C cancel
  QTest::addColumn<int>("found");
  QTest::addColumn<QString>("after");
  QTest::addColumn<int>("selStart");
  QTest::addColumn<int>("selEnd");
  QTest::addColumn<int>("caretAfter");

  // Rows without ssoEntireScope search from the caret; "all" combines ssoReplace with
  // ssoReplaceAll.
  const uint all = uint(ssoReplace) | uint(ssoReplaceAll), whole = uint(ssoEntireScope);
  // With the whole scope the search starts at the text start, not at the caret at 5: the first
  // "abc" at 0..3 is selected and the caret ends after it.
  QTest::newRow("find, whole text") << "abc abc abc" << 5 << 5 << "abc" << "" << whole << "" << 1 << "abc abc abc" << 0 << 3 << 3;
  // The caret at 5 sits inside the "abc" at 4..7, which is therefore not found; the next
  // occurrence begins at 8.
  QTest::newRow("find from caret") << "abc abc abc" << 5 << 5 << "abc" << "" << 0u << "" << 1 << "abc abc abc" << 8 << 11 << 11;
  // Backwards from 7 finds the match ending exactly at the caret, 4..7, and leaves the caret at
  // its start, 4.
  QTest::newRow("find backwards from caret") << "abc abc abc" << 7 << 7 << "abc" << "" << uint(ssoBackwards) << "" << 1
                                             << "abc abc abc" << 4 << 7 << 4;
  // A backward search over the whole text starts at its end, so the last "abc", 8..11, is found
  // and the caret is left at 8.
  QTest::newRow("find backwards, whole text") << "abc abc abc" << 0 << 0 << "abc" << "" << (uint(ssoBackwards) | whole) << ""
                                              << 1 << "abc abc abc" << 8 << 11 << 8;
  QTest::newRow("case ignored") << "xx ABC abc" << 0 << 0 << "abc" << "" << whole << "" << 1 << "xx ABC abc" << 3 << 6 << 6;
  QTest::newRow("match case") << "xx ABC abc" << 0 << 0 << "abc" << "" << uint(whole | uint(ssoMatchCase)) << "" << 1
                              << "xx ABC abc" << 7 << 10 << 10;
  // Neither "abcd" nor "_abc" counts as a whole word, so the underscore is treated as a word
  // character; only the "abc" at 10 matches.
  QTest::newRow("whole word") << "abcd _abc abc" << 0 << 0 << "abc" << "" << uint(whole | uint(ssoWholeWord)) << "" << 1
                              << "abcd _abc abc" << 10 << 13 << 13;
  // Finding nothing returns 0 and leaves the selection and caret where they were.
  QTest::newRow("not found") << "abc" << 1 << 1 << "xyz" << "" << whole << "" << 0 << "abc" << 1 << 1 << 1;
  QTest::newRow("from caret, nothing after it") << "abc abc" << 7 << 7 << "abc" << "" << 0u << "" << 0 << "abc abc" << 7 << 7 << 7;
  // An empty search text finds nothing and moves nothing.
  QTest::newRow("empty search text") << "abc" << 0 << 0 << "" << "" << whole << "" << 0 << "abc" << 0 << 0 << 0;
  // Only the "abc" at 4..7 lies wholly inside the selection 2..9; the matches at 0..3 and 8..11
  // overlap it only partly and are ignored.
  QTest::newRow("selected only") << "abc abc abc" << 2 << 9 << "abc" << "" << uint(whole | uint(ssoSelectedOnly)) << "" << 1
                                 << "abc abc abc" << 4 << 7 << 7;
  // The selection 3..7 is " xy ", which holds no "abc", so 0 is returned and the selection stays.
  QTest::newRow("selected only, not inside") << "abc xy abc" << 3 << 7 << "abc" << "" << uint(whole | uint(ssoSelectedOnly)) << ""
                                             << 0 << "abc xy abc" << 3 << 7 << 7;
  // With no selection, "selected only" falls back to the whole text and finds the "abc" at 3.
  QTest::newRow("selected only without a selection") << "xy abc" << 0 << 0 << "abc" << "" << uint(whole | uint(ssoSelectedOnly))
                                                     << "" << 1 << "xy abc" << 3 << 6 << 6;
  // ssoReplace without ssoReplaceAll changes only the first match, and the selection then covers
  // the inserted "bb", 0..2.
  QTest::newRow("replace first") << "a-a-a" << 0 << 0 << "a" << "bb" << uint(whole | uint(ssoReplace)) << "" << 1 << "bb-a-a" << 0 << 2 << 2;
  // Replace all returns the number of replacements, 3, and leaves the last inserted "bb", 6..8,
  // selected.
  QTest::newRow("replace all") << "a-a-a" << 0 << 0 << "a" << "bb" << uint(whole | all) << "" << 3 << "bb-bb-bb" << 6 << 8 << 8;
  // From the caret at 2, the "a" at 0 lies before it and stays; the two at 2 and 4 become "X".
  QTest::newRow("replace all from caret") << "a-a-a" << 2 << 2 << "a" << "X" << all << "" << 2 << "a-X-X" << 4 << 5 << 5;
  // Backwards, the last replacement made is the one at 0, so the caret ends at its start.
  QTest::newRow("replace all backwards") << "a-a-a" << 0 << 0 << "a" << "b" << uint(whole | all | uint(ssoBackwards)) << "" << 3
                                         << "b-b-b" << 0 << 1 << 0;
  // The selection 2..5 covers "a-a"; the two "a" in it become "XY" and the selection grows with
  // them, so the last "XY" ends at 7 and the "a" at 6 is untouched.
  QTest::newRow("replace all in selection") << "a-a-a-a" << 2 << 5 << "a" << "XY" << uint(whole | all | uint(ssoSelectedOnly)) << ""
                                            << 2 << "a-XY-XY-a" << 5 << 7 << 7;
  // Inserted text is not searched again: "aa" contains "a", yet only the two original occurrences
  // are replaced.
  QTest::newRow("replacement contains the text") << "a-a" << 0 << 0 << "a" << "aa" << uint(whole | all) << "" << 2 << "aa-aa"
                                                 << 3 << 5 << 5;
  // Matches do not overlap: "aaaa" holds "aa" at 0 and at 2, giving 2 replacements and an empty
  // text.
  QTest::newRow("replace with nothing") << "aaaa" << 0 << 0 << "aa" << "" << uint(whole | all) << "" << 2 << "" << 0 << 0 << 0;
  // The count includes occurrences the user skipped: three are asked about and found, but only two
  // are replaced; the last replacement, 4..5, ends selected.
  QTest::newRow("confirmed: yes, no, yes") << "a-a-a" << 0 << 0 << "a" << "X" << uint(whole | all | uint(ssoPrompt)) << "RSR" << 3
                                           << "X-a-X" << 4 << 5 << 5;
  // After answering All to the second occurrence, the remaining ones are replaced without further
  // questions, which the two-letter answer string checks.
  QTest::newRow("confirmed: no, then all") << "a-a-a-a" << 0 << 0 << "a" << "X" << uint(whole | all | uint(ssoPrompt)) << "SA" << 4
                                           << "a-X-X-X" << 6 << 7 << 7;
  // Cancelling at the first question counts that occurrence, changes nothing and leaves it
  // selected at 0..1.
  QTest::newRow("confirmed: abort") << "a-a-a" << 0 << 0 << "a" << "X" << uint(whole | all | uint(ssoPrompt)) << "C" << 1 << "a-a-a"
                                    << 0 << 1 << 1;
  // Cancelling at the second occurrence keeps the first replacement and leaves the second
  // occurrence, 2..3, selected.
  QTest::newRow("confirmed: yes, abort") << "a-a-a" << 0 << 0 << "a" << "X" << uint(whole | all | uint(ssoPrompt)) << "RC" << 2
                                         << "X-a-a" << 2 << 3 << 3;
  // A skipped single replacement still counts as one found and leaves the occurrence selected.
  QTest::newRow("confirmed single replace, skipped") << "a-a" << 0 << 0 << "a" << "X" << uint(whole | uint(ssoReplace) | uint(ssoPrompt))
                                                     << "S" << 1 << "a-a" << 0 << 1 << 1;
  // Answering All to a single confirmed replacement turns it into replacing every occurrence.
  QTest::newRow("confirmed single replace, all") << "a-a-a" << 0 << 0 << "a" << "X" << uint(whole | uint(ssoReplace) | uint(ssoPrompt))
                                                 << "A" << 3 << "X-X-X" << 4 << 5 << 5;
}

void TestFindReplace::searchReplace() {
  QFETCH(QString, text);
  QFETCH(int, anchor);
  QFETCH(int, caret);
  QFETCH(QString, search);
  QFETCH(QString, replacement);
  QFETCH(uint, options);
  QFETCH(QString, answers);
  QFETCH(int, found);
  QFETCH(QString, after);
  QFETCH(int, selStart);
  QFETCH(int, selEnd);
  QFETCH(int, caretAfter);

  // A fresh editor for each row, so no selection or undo history carries over.
  QsciScintilla editor;
  editor.setText(text);
  Select(editor, anchor, caret);
  int asked = 0;
  // Hands out the row's answers in order; any letter other than R, S or A is read as cancel.
  const TReplaceQuestion ask = [&](const TOccurrence &) {
    if (asked >= answers.size()) {
      // QFAIL returns from the function it stands in, so it runs in its own lambda; the callback
      // can then still return raCancel to end the search.
      [] { QFAIL("asked more often than planned"); }();
      return raCancel;
    }
    switch (answers.at(asked++).toLatin1()) {
    case 'R': return raReplace;
    case 'S': return raSkip;
    case 'A': return raReplaceAll;
    default: return raCancel;
    }
  };
  QCOMPARE(SearchReplace(&editor, search, replacement, TSearchOptions::fromInt(int(options)), ask), found);
  // Every planned answer must have been used, so the search asked exactly as often as the row
  // expects.
  QCOMPARE(asked, int(answers.size()));
  QCOMPARE(editor.text(), after);
  QCOMPARE(Selection(editor), qMakePair(long(selStart), long(selEnd)));
  QCOMPARE(Sci(editor, QsciScintillaBase::SCI_GETCURRENTPOS), long(caretAfter));
}

void TestFindReplace::replaceAllIsOneUndoStep() {
  QsciScintilla editor;
  editor.setText(QStringLiteral("MVP 1\nMVP 2\nMVP 3\n"));
  // "mvp" matches "MVP" because case is ignored without ssoMatchCase.
  QCOMPARE(SearchReplace(&editor, QStringLiteral("mvp"), QStringLiteral("ROR"),
                         ssoReplace | ssoReplaceAll | ssoEntireScope),
           3);
  QCOMPARE(editor.text(), QStringLiteral("ROR 1\nROR 2\nROR 3\n"));
  // One undo restores all three lines, so replace all groups its edits into a single undo action.
  editor.undo();
  QCOMPARE(editor.text(), QStringLiteral("MVP 1\nMVP 2\nMVP 3\n"));
}

void TestFindReplace::occurrenceLineAndColumn() {
  QsciScintilla editor;
  // Each of "äöü" takes two bytes in UTF-8, and the tab on the second line takes one character.
  editor.setText(QStringLiteral("äöü x\n\tab x"));
  QList<TOccurrence> seen;
  SearchReplace(&editor, QStringLiteral("x"), QStringLiteral("y"), ssoReplace | ssoReplaceAll | ssoEntireScope | ssoPrompt,
                [&](const TOccurrence &o) {
                  seen << o;
                  return raReplace;
                });
  QCOMPARE(seen.size(), 2);
  QCOMPARE(seen[0].Line, 0);
  // On the second line the tab counts as one column, so "x" after "\tab " is also at column 4.
  QCOMPARE(seen[0].Column, 4); // characters, not bytes
  // Position counts bytes: three two-byte letters plus the blank give 7.
  QCOMPARE(seen[0].Position, 7L);
  QCOMPARE(seen[1].Line, 1);
  QCOMPARE(seen[1].Column, 4);
  // The replacement on the first line does not shift the line and column reported for the second.
  QCOMPARE(editor.text(), QStringLiteral("äöü y\n\tab y"));
}

// ---------------------------------------------------------------------------------
// The windows

void TestFindReplace::formCaptions() {
  TFormFind find;
  QCOMPARE(find.windowTitle(), QStringLiteral("Find Text"));
  // The "&" marks the letter Qt underlines and binds to Alt for keyboard access.
  QCOMPARE(find.RBForward->text(), QStringLiteral("&Forward"));
  QVERIFY(find.RBForward->isChecked());
  QCOMPARE(find.RBBackwards->text(), QStringLiteral("&Backward"));
  QCOMPARE(find.CheckCase->text(), QStringLiteral("&Match case"));
  QCOMPARE(find.CheckWholeWord->text(), QStringLiteral("&Whole words only"));
  QCOMPARE(find.CheckCaret->text(), QStringLiteral("Search from c&aret"));
  QCOMPARE(find.CheckSelected->text(), QStringLiteral("Selected &text only"));
  QCOMPARE(find.BtnOK->text(), QStringLiteral("&OK"));
  // As the default button, OK is pressed by Enter, which realFindWindow relies on.
  QVERIFY(find.BtnOK->isDefault());
  QCOMPARE(find.BtnCancel->text(), QStringLiteral("&Cancel"));
  QVERIFY(!(find.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
  QVERIFY(find.findChildren<QLabel *>().size() >= 1);
  bool searchLabel = false;
  // The label must have the search field as its buddy, so its Alt shortcut moves focus into the
  // field.
  for (QLabel *label : find.findChildren<QLabel *>())
    searchLabel = searchLabel || (label->text() == QStringLiteral("&Search for: ") && label->buddy() == find.EditSearch);
  QVERIFY(searchLabel);

  TFormReplace replace;
  // In a window title "&" is shown as it stands, not read as a shortcut marker.
  QCOMPARE(replace.windowTitle(), QStringLiteral("Find & Replace"));
  QCOMPARE(replace.CheckConfirm->text(), QStringLiteral("With confirmatio&n"));
  QCOMPARE(replace.BtnOK->text(), QStringLiteral("&OK"));
  QCOMPARE(replace.BtnAll->text(), QStringLiteral("&All"));
  QCOMPARE(replace.BtnCancel->text(), QStringLiteral("&Cancel"));
  bool replaceLabel = false;
  for (QLabel *label : replace.findChildren<QLabel *>())
    replaceLabel = replaceLabel || (label->text() == QStringLiteral("&Replace with: ") && label->buddy() == replace.EditReplace);
  QVERIFY(replaceLabel);

  // The buttons' result codes.
  replace.show();
  // "&All" closes the window with mrYes; ReplaceOptions turns that result into ssoReplaceAll.
  QTest::mouseClick(replace.BtnAll, Qt::LeftButton);
  QCOMPARE(replace.result(), int(mrYes));
  replace.show();
  QTest::mouseClick(replace.BtnOK, Qt::LeftButton);
  QCOMPARE(replace.result(), int(mrOK));
  replace.show();
  // Escape rejects the dialog, giving mrCancel.
  QTest::keyClick(&replace, Qt::Key_Escape);
  QCOMPARE(replace.result(), int(mrCancel));

  // Tab goes from the search text to the replace text, then on to the options.
  replace.show();
  // The window must be active before focus is moved, or the Tab presses would go to no widget.
  QVERIFY(QTest::qWaitForWindowActive(&replace));
  replace.EditSearch->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), replace.EditReplace);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), replace.CheckCase);
  // Closes the window, which is still shown after the focus checks.
  replace.reject();
}

void TestFindReplace::formOptions_data() {
  QTest::addColumn<bool>("backwards");
  QTest::addColumn<bool>("matchCase");
  QTest::addColumn<bool>("wholeWord");
  QTest::addColumn<bool>("fromCaret");
  QTest::addColumn<bool>("selected");
  QTest::addColumn<bool>("confirm");
  QTest::addColumn<int>("result");
  QTest::addColumn<uint>("findOptions");
  QTest::addColumn<uint>("replaceOptions");
  // With "Search from caret" off, the options gain ssoEntireScope; the Replace window always adds
  // ssoReplace.
  QTest::newRow("nothing checked") << false << false << false << false << false << false << int(mrOK)
                                   << uint(ssoEntireScope) << uint(ssoReplace | ssoEntireScope);
  // Checking "Search from caret" drops ssoEntireScope, so the Find options are zero.
  QTest::newRow("from caret") << false << false << false << true << false << false << int(mrOK) << 0u << uint(ssoReplace);
  // Closing with mrYes adds ssoReplaceAll, and "With confirmation" adds ssoPrompt; the Find window
  // reports neither.
  QTest::newRow("everything, All") << true << true << true << false << true << true << int(mrYes)
                                   << uint(ssoBackwards | ssoMatchCase | ssoWholeWord | ssoEntireScope | ssoSelectedOnly)
                                   << uint(ssoReplace | ssoBackwards | ssoMatchCase | ssoWholeWord | ssoEntireScope |
                                           ssoSelectedOnly | ssoPrompt | ssoReplaceAll);
  // Confirmation without All gives ssoPrompt alone, which asks about a single replacement.
  QTest::newRow("confirm, OK") << false << false << false << true << false << true << int(mrOK) << 0u
                               << uint(ssoReplace | ssoPrompt);
}

void TestFindReplace::formOptions() {
  QFETCH(bool, backwards);
  QFETCH(bool, matchCase);
  QFETCH(bool, wholeWord);
  QFETCH(bool, fromCaret);
  QFETCH(bool, selected);
  QFETCH(bool, confirm);
  QFETCH(int, result);
  QFETCH(uint, findOptions);
  QFETCH(uint, replaceOptions);
  TFormInput in;
  in.backwards = backwards;
  in.matchCase = matchCase;
  in.wholeWord = wholeWord;
  in.fromCaret = fromCaret;
  in.selected = selected;
  in.confirm = confirm;
  TFormFind find;
  Fill(&find, in);
  // Compares the raw flag bits, so any extra or missing flag fails.
  QCOMPARE(uint(find.SearchOptions().toInt()), findOptions);
  TFormReplace replace;
  Fill(&replace, in);
  // The Replace window needs the dialog result to tell OK from All.
  QCOMPARE(uint(replace.ReplaceOptions(result).toInt()), replaceOptions);
}

void TestFindReplace::formShowSelectsSearchText() {
  TFormFind find;
  find.EditSearch->setText(QStringLiteral("MVP"));
  // Clears the selection first, so the selected text checked below must come from showing the
  // form.
  find.EditSearch->deselect();
  find.show();
  QVERIFY(QTest::qWaitForWindowActive(&find));
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(find.EditSearch));
  QCOMPARE(find.EditSearch->selectedText(), QStringLiteral("MVP"));
  find.close();
}

void TestFindReplace::formsKeepTheirContents() {
  TScriptedDialogs dialogs;
  QsciScintilla editor;
  editor.setText(QStringLiteral("abc"));
  // The commands get the message service and a function that returns the current editor on each
  // call.
  TSearchCommands commands(dialogs, [&] { return &editor; });
  int shown = 0;
  QStringList seenText;
  // Replaces the modal loop: the scripted function sees the form and returns a result at once;
  // mrCancel means no search runs.
  commands.ShowModal = [&](QDialog *dialog) {
    auto *form = static_cast<TSearchFormBase *>(dialog);
    seenText << form->EditSearch->text();
    // Only the first show changes the form, so the second show reveals what was kept.
    if (shown++ == 0) {
      form->EditSearch->setText(QStringLiteral("abc"));
      form->CheckCase->setChecked(true);
    }
    return int(mrCancel);
  };
  commands.ItemFindClick();
  commands.ItemFindClick();
  // The second show still holds the text typed at the first, so the commands reuse one form
  // instance instead of building a new one.
  QCOMPARE(seenText, (QStringList{QString(), QStringLiteral("abc")}));
  QVERIFY(commands.FormFind()->CheckCase->isChecked());
}

// ---------------------------------------------------------------------------------
// The commands

void TestFindReplace::findWholeTextThenAgainFromCaret() {
  TScriptedDialogs dialogs;
  QsciScintilla editor;
  editor.setText(QStringLiteral("MVP 0\nROR 1\nMVP 2\nMVP 3\n"));
  editor.setCursorPosition(2, 3); // after the second MVP
  TSearchCommands commands(dialogs, [&] { return &editor; });
  TFormInput in;
  in.search = QStringLiteral("mvp");
  commands.ShowModal = [&](QDialog *dialog) {
    Fill(static_cast<TSearchFormBase *>(dialog), in);
    return in.result;
  };
  // "Search from caret" unchecked: the whole text, from its start.
  commands.ItemFindClick();
  // Find stores the options it used; with "Search from caret" unchecked they are just
  // ssoEntireScope.
  QCOMPARE(commands.SearchOptions, TSearchOptions(ssoEntireScope));
  QCOMPARE(editor.selectedText(), QStringLiteral("MVP"));
  int line = -1, index = -1;
  editor.getCursorPosition(&line, &index);
  QCOMPARE(line, 0);
  // Search again goes on from the caret: the next one, and the one after it.
  commands.ItemSearchAgainClick();
  QCOMPARE(commands.SearchOptions, TSearchOptions());
  editor.getCursorPosition(&line, &index);
  QCOMPARE(line, 2);
  commands.ItemSearchAgainClick();
  editor.getCursorPosition(&line, &index);
  QCOMPARE(line, 3);
  // Nothing after the last one.
  dialogs.ExpectInfo(QStringLiteral("Search string not found!"));
  commands.ItemSearchAgainClick();
  dialogs.VerifyAllAnswered();
  QCOMPARE(dialogs.Beeps(), 1);
  editor.getCursorPosition(&line, &index);
  // A failed search leaves the caret where the last match put it.
  QCOMPARE(line, 3);

  // Backwards from the caret, which stands behind the last one found: that one first,
  // then the ones before it, the caret at the start of each.
  in.backwards = true;
  in.fromCaret = true;
  commands.ItemFindClick();
  editor.getCursorPosition(&line, &index);
  QCOMPARE(line, 3);
  QCOMPARE(index, 0);
  commands.ItemSearchAgainClick();
  editor.getCursorPosition(&line, &index);
  QCOMPARE(line, 2);
  commands.ItemSearchAgainClick();
  editor.getCursorPosition(&line, &index);
  QCOMPARE(line, 0);
  // No scripted dialog saw an unplanned call during the whole sequence.
  QVERIFY(dialogs.Failures().isEmpty());
}

void TestFindReplace::notFoundBeepsAndTells() {
  TScriptedDialogs dialogs;
  QsciScintilla editor;
  editor.setText(QStringLiteral("ROR 0, 500\n"));
  TSearchCommands commands(dialogs, [&] { return &editor; });
  commands.ShowModal = [&](QDialog *dialog) {
    // No replacement text is given, so the Replace command would replace with nothing if "MVP"
    // were found.
    Fill(static_cast<TSearchFormBase *>(dialog), Input(QStringLiteral("MVP")));
    return int(mrOK);
  };
  // Each failed search beeps once and shows this info box.
  dialogs.ExpectInfo(QStringLiteral("Search string not found!"));
  commands.ItemFindClick();
  dialogs.VerifyAllAnswered();
  QCOMPARE(dialogs.Beeps(), 1);
  // Replace as well.
  dialogs.ExpectInfo(QStringLiteral("Search string not found!"));
  // The same scripted input fills the Replace window; not finding anything leaves the text
  // unchanged.
  commands.ItemReplaceClick();
  dialogs.VerifyAllAnswered();
  QCOMPARE(dialogs.Beeps(), 2);
  QCOMPARE(editor.text(), QStringLiteral("ROR 0, 500\n"));
}

void TestFindReplace::findCancelled() {
  TScriptedDialogs dialogs;
  QsciScintilla editor;
  editor.setText(QStringLiteral("MVP\n"));
  editor.setCursorPosition(0, 2);
  TSearchCommands commands(dialogs, [&] { return &editor; });
  // A preset value, to show that a cancelled window does not overwrite the stored options.
  commands.SearchOptions = ssoMatchCase;
  commands.ShowModal = [&](QDialog *dialog) {
    Fill(static_cast<TSearchFormBase *>(dialog), Input(QStringLiteral("MVP")));
    return int(mrCancel);
  };
  commands.ItemFindClick();
  commands.ItemReplaceClick();
  // After cancelling both windows the stored options, caret and selection are as before, and no
  // message box or beep occurred.
  QCOMPARE(commands.SearchOptions, TSearchOptions(ssoMatchCase));
  QVERIFY(!editor.hasSelectedText());
  QVERIFY(dialogs.Questions().isEmpty());
  QCOMPARE(dialogs.Beeps(), 0);
}

void TestFindReplace::replaceAllConfirmedThenAll() {
  TScriptedDialogs dialogs;
  QsciScintilla editor;
  editor.setText(QStringLiteral("WAIT 1\nWAIT 2\nWAIT 3\nWAIT 4\n"));
  TSearchCommands commands(dialogs, [&] { return &editor; });
  TFormInput in;
  in.search = QStringLiteral("wait");
  in.replacement = QStringLiteral("JA");
  in.confirm = true;
  in.result = mrYes; // closed with "&All"
  commands.ShowModal = [&](QDialog *dialog) {
    Fill(static_cast<TSearchFormBase *>(dialog), in);
    return in.result;
  };
  // The answers are used in order: yes replaces the first, no skips the second, and mrAll replaces
  // the third and the fourth without asking again.
  dialogs.ExpectMessage(ReplaceQuestion, mkConfirmation, ReplaceButtons, mrYes)
      .ExpectMessage(ReplaceQuestion, mkConfirmation, ReplaceButtons, mrNo)
      .ExpectMessage(ReplaceQuestion, mkConfirmation, ReplaceButtons, mrAll);
  commands.ItemReplaceClick();
  dialogs.VerifyAllAnswered();
  QCOMPARE(editor.text(), QStringLiteral("JA 1\nWAIT 2\nJA 3\nJA 4\n"));
}

void TestFindReplace::replaceAnswers_data() {
  QTest::addColumn<bool>("all");     // closed with "&All"
  QTest::addColumn<bool>("confirm"); // "With confirmation"
  QTest::addColumn<QList<int>>("answers");
  QTest::addColumn<QString>("after");
  // OK without confirmation replaces only the first "a".
  QTest::newRow("OK, no confirmation") << false << false << QList<int>{} << "X a a";
  QTest::newRow("All, no confirmation") << true << false << QList<int>{} << "X X X";
  QTest::newRow("OK, confirmed yes") << false << true << QList<int>{mrYes} << "X a a";
  // Answering no to the single confirmed replacement leaves the text unchanged.
  QTest::newRow("OK, confirmed no") << false << true << QList<int>{mrNo} << "a a a";
  // Abort at the second question keeps the first replacement and stops.
  QTest::newRow("All, abort at the second") << true << true << QList<int>{mrYes, mrAbort} << "X a a";
  // Closing the box, which gives mrCancel, stops the same way as Abort.
  QTest::newRow("All, box closed at the second") << true << true << QList<int>{mrYes, mrCancel} << "X a a";
  QTest::newRow("All, yes no yes") << true << true << QList<int>{mrYes, mrNo, mrYes} << "X a X";
}

void TestFindReplace::replaceAnswers() {
  QFETCH(bool, all);
  QFETCH(bool, confirm);
  QFETCH(QList<int>, answers);
  QFETCH(QString, after);
  TScriptedDialogs dialogs;
  QsciScintilla editor;
  editor.setText(QStringLiteral("a a a"));
  TSearchCommands commands(dialogs, [&] { return &editor; });
  TFormInput in;
  in.search = QStringLiteral("a");
  in.replacement = QStringLiteral("X");
  in.confirm = confirm;
  in.result = all ? mrYes : mrOK;
  commands.ShowModal = [&](QDialog *dialog) {
    Fill(static_cast<TSearchFormBase *>(dialog), in);
    return in.result;
  };
  // One expected question per planned answer; VerifyAllAnswered then checks that none was left
  // unasked.
  for (int answer : answers)
    dialogs.ExpectMessage(ReplaceQuestion, mkConfirmation, ReplaceButtons, answer);
  commands.ItemReplaceClick();
  dialogs.VerifyAllAnswered();
  QCOMPARE(editor.text(), after);
  // A found occurrence never beeps, whatever the answers.
  QCOMPARE(dialogs.Beeps(), 0);
}

void TestFindReplace::replaceKeepsSearchOptions() {
  TScriptedDialogs dialogs;
  QsciScintilla editor;
  editor.setText(QStringLiteral("a b a"));
  TSearchCommands commands(dialogs, [&] { return &editor; });
  // Preset options that a Replace must leave as they are.
  commands.SearchOptions = ssoBackwards | ssoMatchCase;
  commands.ShowModal = [&](QDialog *dialog) {
    TFormInput in = Input(QStringLiteral("b"), QStringLiteral("c"));
    in.wholeWord = true;
    Fill(static_cast<TSearchFormBase *>(dialog), in);
    return int(mrOK);
  };
  commands.ItemReplaceClick();
  // Whole-word search finds the lone "b" and replaces it.
  QCOMPARE(editor.text(), QStringLiteral("a c a"));
  // Replace does not store its options in SearchOptions, unlike Find, which overwrote them in
  // findWholeTextThenAgainFromCaret.
  QCOMPARE(commands.SearchOptions, ssoBackwards | ssoMatchCase);
}

void TestFindReplace::confirmationPlacedAtOccurrence() {
  TScriptedDialogs dialogs;
  QsciScintilla editor;
  QString text;
  for (int i = 0; i < 10; ++i)
    text += QStringLiteral("line %1\n").arg(i);
  text += QStringLiteral("    target\n");
  editor.setText(text);
  // The editor must be shown with a real size, so Scintilla can report on-screen positions for the
  // text.
  editor.resize(400, 400);
  editor.show();
  QVERIFY(QTest::qWaitForWindowExposed(&editor));
  TSearchCommands commands(dialogs, [&] { return &editor; });
  dialogs.ExpectMessage(ReplaceQuestion, mkConfirmation, ReplaceButtons, mrAbort);
  // SynEditorReplaceText serves as the question callback, so the scripted message box records
  // where it was to appear; answering mrAbort leaves the text unchanged.
  SearchReplace(&editor, QStringLiteral("target"), QStringLiteral("x"), ssoReplace | ssoEntireScope | ssoPrompt,
                [&](const TOccurrence &o) { return commands.SynEditorReplaceText(&editor, o); });
  dialogs.VerifyAllAnswered();
  QCOMPARE(editor.text(), text);

  const auto &q = dialogs.Questions().first();
  // The occurrence: line 10, column 4, on screen.
  const long pos = editor.positionFromLineIndex(10, 4);
  // Scintilla reports the point of a position in viewport coordinates, so it is mapped to global
  // coordinates, as the box position is compared in those.
  const QPoint at = editor.viewport()->mapToGlobal(
      QPoint(int(editor.SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0ul, pos)),
             int(editor.SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0ul, pos))));
  const int lineHeight = int(editor.SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 10ul));
  QVERIFY(lineHeight > 0);
  QCOMPARE(q.x, at.x());
  // The box appears at the occurrence's x and two line heights below the top of its line.
  QCOMPARE(q.y, at.y() + 2 * lineHeight);
  // Four blanks in: right of the editor's left edge, below line 10.
  QVERIFY(q.x > editor.viewport()->mapToGlobal(QPoint(0, 0)).x());
  // The occurrence's line starts ten line heights down, so the box's top lies more than eleven
  // line heights below the viewport's top.
  QVERIFY(q.y > editor.viewport()->mapToGlobal(QPoint(0, 0)).y() + 11 * lineHeight);
}

void TestFindReplace::realFindWindow() {
  // The real modal window: typed into and closed with Enter.
  TScriptedDialogs dialogs;
  QsciScintilla editor;
  editor.setText(QStringLiteral("ROR 1\nMVP 2\n"));
  // ShowModal is left as it is, so the real modal window runs its own event loop, inside which the
  // timers fire.
  TSearchCommands commands(dialogs, [&] { return &editor; });
  bool typed = false;
  // Types once the window is up with the search field focused; the timers end with
  // this function.
  QTimer poll, guard;
  // Polls every 10 ms until the window is up.
  poll.setInterval(10);
  connect(&poll, &QTimer::timeout, [&] {
    TFormFind *find = commands.FormFind();
    // Typing before the window is visible and the search field has focus would go nowhere.
    if (!find->isVisible() || QApplication::focusWidget() != find->EditSearch)
      return;
    // Stopped before typing, so the text is entered only once.
    poll.stop();
    QTest::keyClicks(find->EditSearch, QStringLiteral("mvp"));
    // Return presses the default OK button and closes the window.
    QTest::keyClick(find->EditSearch, Qt::Key_Return);
    typed = true;
  });
  guard.setSingleShot(true);
  // Rejects the window after five seconds, so the call below returns instead of waiting forever;
  // "typed" then stays false and the test fails.
  connect(&guard, &QTimer::timeout, [&] { commands.FormFind()->reject(); }); // when typing never happened
  poll.start();
  guard.start(5000);
  // Blocks until the modal window closes.
  commands.ItemFindClick();
  QVERIFY(typed);
  // "mvp" matches "MVP" because case is ignored.
  QCOMPARE(editor.selectedText(), QStringLiteral("MVP"));
  QVERIFY(dialogs.Questions().isEmpty());
}

// Builds the application object and runs every test slot; the moc output is included because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestFindReplace)
#include "test_findreplace.moc"
