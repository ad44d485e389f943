// The scripted responder that every other test answers its questions with.

#include <QtTest>

#include "scripteddialogs.h"

// Checks the scripted responder itself: planned answers, matching rules, failure reports and
// reset.
class TestScriptedDialogs : public QObject {
  Q_OBJECT
private slots:
  void plannedAnswersInOrder();
  void shorthands();
  void mismatchFailsAndCancels_data();
  void mismatchFailsAndCancels();
  void mismatchKeepsTheScriptInStep();
  void unansweredPlanFails();
  void beepsAndReset();
};

void TestScriptedDialogs::plannedAnswersInOrder() {
  TScriptedDialogs d;
  TPrintChoice print;
  print.accepted = true;
  print.range = TPrintChoice::Selection;
  print.outputFile = "/tmp/out.pdf";
  // Each Expect call returns the responder, so a script chains; questions must arrive in the
  // planned order.
  d.ExpectMessage("Replace this occurence?", mkConfirmation, mbYes | mbNo | mbAbort | mbAll, mrAll)
      .ExpectMessage(QRegularExpression("not found"), mkInformation, mbOK, mrOK)
      .ExpectOpen("/src/a.kpl", "Open KAPL file")
      .ExpectSave("/src/b.kpl")
      .ExpectFolder("/src")
      .ExpectPrint(print, "KAPL IDE - a.kpl");
  // Nothing has been asked yet, so all six planned entries are still open.
  QCOMPARE(d.Unanswered(), 6);

  // The coordinates are not matched against the plan but are recorded, as q[0] shows below.
  QCOMPARE(d.ShowMessageBoxAt("Replace this occurence?", mkConfirmation,
                              mbYes | mbNo | mbAbort | mbAll, 0, 120, 340),
           int(mrAll));
  QCOMPARE(d.ShowMessageBox("Search string not found!", mkInformation, mbOK, 7), int(mrOK));
  QCOMPARE(d.OpenFileName("Open KAPL file", "KAPL files (*.kpl)|*.kpl", "/src"), QString("/src/a.kpl"));
  QCOMPARE(d.SaveFileName("Save KAPL file", "KAPL files (*.kpl)|*.kpl", "kpl", "/src/old.kpl"),
           QString("/src/b.kpl"));
  QCOMPARE(d.FolderName("Choose a folder"), QString("/src"));
  // Passing true offers a print selection, recorded as selectionOffered.
  const TPrintChoice got = d.PrintSetup("KAPL IDE - a.kpl", true);
  QVERIFY(got.accepted);
  QCOMPARE(got.range, TPrintChoice::Selection);
  QCOMPARE(got.outputFile, QString("/tmp/out.pdf"));

  QVERIFY(d.AllAnswered());
  QVERIFY(d.Failures().isEmpty());
  // With the plan used up, VerifyAllAnswered reports nothing and returns true.
  QVERIFY(d.VerifyAllAnswered());

  // Questions() logs every question asked, with its arguments, in order.
  const auto &q = d.Questions();
  QCOMPARE(q.size(), 6);
  QCOMPARE(q[0].type, TScriptedDialogs::qtMessage);
  QCOMPARE(q[0].kind, int(mkConfirmation));
  QCOMPARE(q[0].buttons, unsigned(mbYes | mbNo | mbAbort | mbAll));
  QCOMPARE(q[0].x, 120);
  QCOMPARE(q[0].y, 340);
  QCOMPARE(q[1].text, QString("Search string not found!"));
  QCOMPARE(q[1].helpContext, 7);
  // A message asked without coordinates is logged with x = -1.
  QCOMPARE(q[1].x, -1);
  QCOMPARE(q[2].type, TScriptedDialogs::qtOpen);
  QCOMPARE(q[2].title, QString("Open KAPL file"));
  QCOMPARE(q[2].filter, QString("KAPL files (*.kpl)|*.kpl"));
  QCOMPARE(q[2].initial, QString("/src"));
  QCOMPARE(q[3].defaultExt, QString("kpl"));
  QCOMPARE(q[3].initial, QString("/src/old.kpl"));
  QCOMPARE(q[4].type, TScriptedDialogs::qtFolder);
  QCOMPARE(q[5].type, TScriptedDialogs::qtPrint);
  QVERIFY(q[5].selectionOffered);
}

// The shorthands of both sides fit each other.
void TestScriptedDialogs::shorthands() {
  TScriptedDialogs d;
  d.ExpectError("The module does not respond!")
      .ExpectInfo("Search string not found!")
      .ExpectConfirm("Do you really want to close it?", false)
      .ExpectConfirm("Overwrite?", true);
  // Asking through the base reference checks that the TMessageService shorthands reach the
  // responder.
  TMessageService &messages = d;
  messages.ErrorBox("The module does not respond!");
  messages.InfoBox("Search string not found!");
  QVERIFY(!messages.Confirm("Do you really want to close it?"));
  QVERIFY(messages.Confirm("Overwrite?"));
  QVERIFY(d.AllAnswered());
  QVERIFY(d.Failures().isEmpty());
}

// Each row plans one question (or none) and asks a different one.
void TestScriptedDialogs::mismatchFailsAndCancels_data() {
  QTest::addColumn<int>("plan");  // 0 none, 1 error box "Failed", 2 open "Open KAPL file"
  QTest::addColumn<int>("asked"); // 1 message, 2 open
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("kind");
  QTest::addColumn<unsigned>("buttons");
  QTest::newRow("unplanned message") << 0 << 1 << "Failed" << int(mkError) << unsigned(mbOK);
  // Dialog rows set kind -1 and buttons 0, which only the message questions use.
  QTest::newRow("unplanned dialog") << 0 << 2 << "Open KAPL file" << -1 << 0u;
  // Text matching is exact: one added "!" is already a mismatch.
  QTest::newRow("other text") << 1 << 1 << "Failed!" << int(mkError) << unsigned(mbOK);
  QTest::newRow("other kind") << 1 << 1 << "Failed" << int(mkWarning) << unsigned(mbOK);
  QTest::newRow("other buttons") << 1 << 1 << "Failed" << int(mkError) << unsigned(mbOK | mbCancel);
  QTest::newRow("dialog for message") << 1 << 2 << "Open KAPL file" << -1 << 0u;
  QTest::newRow("message for dialog") << 2 << 1 << "Failed" << int(mkError) << unsigned(mbOK);
  QTest::newRow("other title") << 2 << 2 << "Save KAPL file" << -1 << 0u;
}

void TestScriptedDialogs::mismatchFailsAndCancels() {
  QFETCH(int, plan);
  QFETCH(int, asked);
  QFETCH(QString, text);
  QFETCH(int, kind);
  QFETCH(unsigned, buttons);
  TScriptedDialogs d;
  if (plan == 1)
    d.ExpectMessage("Failed", mkError, mbOK, mrOK);
  else if (plan == 2)
    d.ExpectOpen("/src/a.kpl", "Open KAPL file");

  // The responder fails the running test: expected here, so the failure shows as XFAIL
  // and an unexpected pass of the asking would turn into XPASS, a failure.
  QEXPECT_FAIL("", "the question was not planned", Continue);
  if (asked == 1)
    QCOMPARE(d.ShowMessageBox(text, kind, buttons), int(mrCancel));
  else
    QCOMPARE(d.OpenFileName(text, "KAPL files (*.kpl)|*.kpl"), QString());
  // Reached only after the expected failure: the answer is "cancelled".
  QCOMPARE(d.Failures().size(), 1);
  // The failure names the asked text, so the mismatch can be traced from the report alone.
  QVERIFY2(d.Failures().first().contains(text), qPrintable(d.Failures().first()));
  // The mismatched question is still logged.
  QCOMPARE(d.Questions().size(), 1);
  QCOMPARE(d.Questions().first().type,
           asked == 1 ? TScriptedDialogs::qtMessage : TScriptedDialogs::qtOpen);
  QVERIFY(d.AllAnswered()); // the mismatched entry is used up
}

void TestScriptedDialogs::mismatchKeepsTheScriptInStep() {
  TScriptedDialogs d;
  d.ExpectError("first").ExpectConfirm("second", true);
  // The responder's own failure is the expected one; had it not failed, the check
  // after it would turn into XPASS, a failure.
  QEXPECT_FAIL("", "first question differs", Continue);
  // The mismatch uses up the first entry, so the next question meets the second.
  const int first = d.ShowMessageBox("other", mkError, mbOK);
  QCOMPARE(first, int(mrCancel)); // cancelled
  // The second entry still matches and answers Yes: one mismatch does not shift the rest of the
  // script.
  QCOMPARE(d.ShowMessageBox("second", mkConfirmation, mbYes | mbNo), int(mrYes));
  QCOMPARE(d.Failures().size(), 1);
  QVERIFY(d.AllAnswered());
}

void TestScriptedDialogs::unansweredPlanFails() {
  TScriptedDialogs d;
  d.ExpectInfo("never").ExpectSave("/x.kpl", "Save KAPL file");
  QVERIFY(!d.AllAnswered());
  QCOMPARE(d.Unanswered(), 2);
  QEXPECT_FAIL("", "two planned questions were never asked", Continue);
  const bool all = d.VerifyAllAnswered(); // fails the test inside: the expected failure
  QVERIFY(!all);
  QCOMPARE(d.Failures().size(), 1);
  // The report names every open entry, by text for messages and by title for dialogs.
  QVERIFY(d.Failures().first().contains("never"));
  QVERIFY(d.Failures().first().contains("Save KAPL file"));
  QVERIFY(d.AllAnswered()); // reported once, then forgotten
}

void TestScriptedDialogs::beepsAndReset() {
  TScriptedDialogs d;
  TMessageService &messages = d;
  // Beeps are counted, not sounded.
  messages.Beep();
  messages.Beep();
  QCOMPARE(d.Beeps(), 2);
  d.ExpectInfo("x");
  messages.InfoBox("x");
  d.ExpectInfo("left over");
  // Reset drops the question log, the open entry and the beep count, so the leftover entry is not
  // reported as unanswered.
  d.Reset();
  QCOMPARE(d.Beeps(), 0);
  QVERIFY(d.Questions().isEmpty());
  QVERIFY(d.AllAnswered());
}

// QTEST_GUILESS_MAIN suffices, as the responder shows no widget.
QTEST_GUILESS_MAIN(TestScriptedDialogs)
#include "test_scripteddialogs.moc"
