// The workbench's message box: kinds, buttons and their result codes, default and
// escape buttons, placement, Ctrl+C, and the service that shows it.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "editor/services/messagebox.h"
#include "editor/services/messageservice.h"

namespace {

// Runs `action` on the first modal box that appears, once the event loop has shown it.
// The polling timer belongs to the application and goes away after its one use.
void OnNextModal(std::function<void(TMessageBox *)> action) {
  // Parented to the application so the timer outlives the caller's frame, since the caller goes
  // straight into a blocking modal call after arming it.
  auto *timer = new QTimer(qApp);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    // The box runs its own modal loop, so the active modal widget is the box to act on; modal
    // widgets of any other class cast to null and are passed over.
    auto *box = qobject_cast<TMessageBox *>(QApplication::activeModalWidget());
    // A box that is active but not yet shown would ignore clicks and keys, so polling goes on
    // until it is visible.
    if (!box || !box->isVisible())
      return;
    // Stopping before the action runs keeps a nested event loop inside the action from firing this
    // handler a second time.
    timer->stop();
    timer->deleteLater();
    action(box);
  });
  timer->start();
}

} // namespace

// Each slot builds real boxes and drives them with simulated mouse and key input; each data
// function feeds rows to the slot of the same name.
class TestMessageBox : public QObject {
  Q_OBJECT
private slots:
  void kinds_data();
  void kinds();
  void buttonsInOrderWithResults_data();
  void buttonsInOrderWithResults();
  void defaultAndEscape_data();
  void defaultAndEscape();
  void closingOtherwiseGives2();
  void equalButtonWidths();
  void textWrapsWithinHalfTheScreen();
  void placement_data();
  void placement();
  void placeAtCoordinates();
  void clipboardText();
  void ctrlCBeepsAndCopies();
  void clipboardFailureReported();
  void helpKeepsBoxOpen();
  void serviceShowsAndReturns();
};

void TestMessageBox::kinds_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<bool>("icon");
  QTest::newRow("warning") << int(mkWarning) << "Warning" << true;
  QTest::newRow("error") << int(mkError) << "Error" << true;
  QTest::newRow("information") << int(mkInformation) << "Information" << true;
  QTest::newRow("confirmation") << int(mkConfirmation) << "Confirmation" << true;
  // Both the custom kind and a value outside the known kinds fall back to the application display
  // name and show no icon.
  QTest::newRow("custom") << int(mkCustom) << "KAPL-IDE" << false;
  QTest::newRow("unknown kind") << 17 << "KAPL-IDE" << false;
}

void TestMessageBox::kinds() {
  QFETCH(int, kind);
  QFETCH(QString, caption);
  QFETCH(bool, icon);
  QApplication::setApplicationDisplayName(QStringLiteral("KAPL-IDE"));
  TMessageBox box(QStringLiteral("Text"), kind, mbOK);
  QCOMPARE(box.windowTitle(), caption);
  auto *iconLabel = box.findChild<QLabel *>(QStringLiteral("LblIcon"));
  QCOMPARE(iconLabel != nullptr, icon);
  // A label that exists must also carry a pixmap, so an empty placeholder would fail here.
  if (iconLabel) QVERIFY(!iconLabel->pixmap().isNull());
}

void TestMessageBox::buttonsInOrderWithResults_data() {
  QTest::addColumn<unsigned>("buttons");
  QTest::addColumn<QStringList>("captions");
  QTest::addColumn<QList<int>>("results");
  // 0x7FF sets the low eleven bits and the row expects eleven buttons, so each of those bits is
  // one button and bit order is display order.
  QTest::newRow("all but help")
      << unsigned(0x7FF)
      << QStringList{"&Yes", "&No", "&OK", "&Cancel", "&Abort", "&Retry", "&Ignore", "A&ll",
                     "No to all", "Yes to all", "C&ontinue"}
      << QList<int>{6, 7, 1, 2, 3, 4, 5, 8, 9, 10, 11};
  // Asked in any order, shown in bit order.
  QTest::newRow("confirmed replace") << unsigned(mbAll | mbAbort | mbNo | mbYes)
                                     << QStringList{"&Yes", "&No", "&Abort", "A&ll"}
                                     << QList<int>{6, 7, 3, 8};
  // An empty set still gives a box that can be answered: a single OK worth 1.
  QTest::newRow("empty set shows OK") << 0u << QStringList{"&OK"} << QList<int>{1};
  // 0x10000 lies outside the button bits and must add no button.
  QTest::newRow("unknown bits ignored") << unsigned(mbRetry | 0x10000u) << QStringList{"&Retry"}
                                        << QList<int>{4};
}

void TestMessageBox::buttonsInOrderWithResults() {
  QFETCH(unsigned, buttons);
  QFETCH(QStringList, captions);
  QFETCH(QList<int>, results);
  QStringList shown;
  {
    TMessageBox box(QStringLiteral("Text"), mkConfirmation, buttons);
    // Buttons() gives the buttons in display order, which the captions column is checked against.
    for (QPushButton *b : box.Buttons()) shown << b->text();
  }
  QCOMPARE(shown, captions);
  // Each button closes the box with its own code.
  for (int i = 0; i < captions.size(); ++i) {
    // A new box for each button, since a click closes the box and fixes its result.
    TMessageBox box(QStringLiteral("Text"), mkConfirmation, buttons);
    box.show();
    QTest::mouseClick(box.Buttons().at(i), Qt::LeftButton);
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), results.at(i));
  }
}

void TestMessageBox::defaultAndEscape_data() {
  QTest::addColumn<unsigned>("buttons");
  QTest::addColumn<QString>("defaultCaption"); // empty: no default by the rules
  QTest::addColumn<int>("enterResult");
  QTest::addColumn<int>("escapeResult");
  QTest::newRow("Yes No") << unsigned(mbYes | mbNo) << "&Yes" << 6 << 7;
  QTest::newRow("OK Cancel") << unsigned(mbOK | mbCancel) << "&OK" << 1 << 2;
  // With OK alone, Escape also answers 1, so the lone button doubles as the escape button.
  QTest::newRow("OK alone") << unsigned(mbOK) << "&OK" << 1 << 1;
  QTest::newRow("Yes No Cancel") << unsigned(mbYes | mbNo | mbCancel) << "&Yes" << 6 << 2;
  // Yes with OK defaults to OK, and Escape gives OK's code too, as no No or Cancel is present.
  QTest::newRow("Yes OK") << unsigned(mbYes | mbOK) << "&OK" << 1 << 1;
  // Retry wins the default over Abort and Ignore; with no Cancel in the set, Escape still yields
  // 2.
  QTest::newRow("Abort Retry Ignore") << unsigned(mbAbort | mbRetry | mbIgnore) << "&Retry" << 4 << 2;
  QTest::newRow("Yes No Abort All") << unsigned(mbYes | mbNo | mbAbort | mbAll) << "&Yes" << 6 << 7;
  // Nothing to default to: Enter presses the first button; no escape button gives 2.
  QTest::newRow("Abort Ignore") << unsigned(mbAbort | mbIgnore) << "" << 3 << 2;
  QTest::newRow("Continue") << unsigned(mbContinue) << "" << 11 << 2;
}

void TestMessageBox::defaultAndEscape() {
  QFETCH(unsigned, buttons);
  QFETCH(QString, defaultCaption);
  QFETCH(int, enterResult);
  QFETCH(int, escapeResult);
  {
    TMessageBox box(QStringLiteral("Question"), mkConfirmation, buttons);
    // A null DefaultButton() maps to an empty string, matching the rows that have no default.
    QCOMPARE(box.DefaultButton() ? box.DefaultButton()->text() : QString(), defaultCaption);
    // The default must also be flagged on the push button itself, so that Return reaches it.
    if (box.DefaultButton()) QVERIFY(box.DefaultButton()->isDefault());
    box.show();
    // The key goes to the box, not to a button, so the dialog's own default handling is what gets
    // exercised.
    QTest::keyClick(&box, Qt::Key_Return);
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), enterResult);
  }
  {
    TMessageBox box(QStringLiteral("Question"), mkConfirmation, buttons);
    box.show();
    QTest::keyClick(&box, Qt::Key_Escape);
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), escapeResult);
    // The static EscapeResult must agree with the code Escape actually produced, so the code is
    // known without building a box.
    QCOMPARE(TMessageBox::EscapeResult(buttons), escapeResult);
  }
}

void TestMessageBox::closingOtherwiseGives2() {
  TMessageBox box(QStringLiteral("Question"), mkConfirmation, mbYes | mbNo);
  box.show();
  QVERIFY(box.close());
  // A close that is no button press reports mrCancel, even though this box has no Cancel button.
  QCOMPARE(box.result(), int(mrCancel));
}

void TestMessageBox::equalButtonWidths() {
  // "No to all" and "Yes to all" are wider than "Yes", so they set the common width.
  TMessageBox wide(QStringLiteral("Text"), mkConfirmation, mbYes | mbNoToAll | mbYesToAll);
  const auto buttons = wide.Buttons();
  QCOMPARE(buttons.size(), 3);
  const QFontMetrics fm(buttons.first()->font());
  for (QPushButton *b : buttons) {
    QCOMPARE(b->width(), buttons.first()->width());
    // The longest caption here is "Yes to all"; every button must fit it plus ButtonMargin.
    QVERIFY(b->width() >= fm.horizontalAdvance(QStringLiteral("Yes to all")) + TMessageBox::ButtonMargin);
  }
  TMessageBox narrow(QStringLiteral("Text"), mkInformation, mbOK);
  // A lone short button is never narrower than MinButtonWidth, nor than its own size hint.
  QCOMPARE(narrow.Buttons().first()->width(), std::max(TMessageBox::MinButtonWidth,
                                                       narrow.Buttons().first()->sizeHint().width()));
  // The row is centred under the text.
  narrow.show();
  QPushButton *ok = narrow.Buttons().first();
  // Gaps to the left and right edges; a centred row has them equal within two pixels.
  const int left = ok->x(), right = narrow.width() - ok->x() - ok->width();
  QVERIFY2(std::abs(left - right) <= 2, qPrintable(QStringLiteral("%1 / %2").arg(left).arg(right)));
}

void TestMessageBox::textWrapsWithinHalfTheScreen() {
  // The limit the text is held to is half the available width of the primary screen.
  const int half = QGuiApplication::primaryScreen()->availableGeometry().width() / 2;
  TMessageBox shortBox(QStringLiteral("Short"), mkInformation, mbOK);
  QCOMPARE(shortBox.TextWidget()->LineCount(), 1);
  QString longText;
  // 200 words of five characters make 1000 characters, far wider than the limit, so the text must
  // wrap.
  for (int i = 0; i < 200; ++i) longText += QStringLiteral("word ");
  TMessageBox longBox(longText, mkInformation, mbOK);
  QVERIFY(longBox.TextWidget()->LineCount() > 1);
  QVERIFY(longBox.TextWidget()->sizeHint().width() <= half);
  // A word longer than the width is broken, not cut.
  TMessageBox oneWord(QString(400, QLatin1Char('x')), mkInformation, mbOK);
  QVERIFY(oneWord.TextWidget()->LineCount() > 1);
  QVERIFY(oneWord.TextWidget()->sizeHint().width() <= half);
  // Tabs are expanded and line breaks of every form count.
  TMessageBox tabs(QStringLiteral("a\tb\r\nc\rd\ne"), mkInformation, mbOK);
  // CR LF, CR and LF each end a line, giving "a\tb", "c", "d" and "e"; CR LF counts as one break.
  QCOMPARE(tabs.TextWidget()->LineCount(), 4);
  const QFontMetrics fm(tabs.TextWidget()->font());
  // The first line holds a tab between two letters, so a width of at least eight average
  // characters shows the tab was expanded.
  QVERIFY(tabs.TextWidget()->sizeHint().width() >= 8 * fm.averageCharWidth());
}

void TestMessageBox::placement_data() {
  QTest::addColumn<int>("x");
  QTest::addColumn<int>("y");
  QTest::addColumn<QPoint>("expected");
  // A 200x100 box, a main window at (100,50) of 600x400, a screen of 1000x800.
  QTest::newRow("centred over the main window") << -1 << -1 << QPoint(300, 200);
  QTest::newRow("given position") << 120 << 340 << QPoint(120, 340);
  // Any negative coordinate counts as not given: y = -5 falls back to the centred 200, while x
  // keeps 10.
  QTest::newRow("x given only") << 10 << -5 << QPoint(10, 200);
  // Zero is a real coordinate and is kept, while x = -1 centres to 300.
  QTest::newRow("y given only") << -1 << 0 << QPoint(300, 0);
  // 950 + 200 would pass the right edge at 1000, so x is pulled back to 1000 - 200 = 800.
  QTest::newRow("kept inside on the right") << 950 << 10 << QPoint(800, 10);
  // 790 + 100 passes the bottom at 800, so y becomes 800 - 100 = 700.
  QTest::newRow("kept inside at the bottom") << 10 << 790 << QPoint(10, 700);
}

void TestMessageBox::placement() {
  QFETCH(int, x);
  QFETCH(int, y);
  QFETCH(QPoint, expected);
  // Placement depends only on box size, main window frame, screen rectangle and the requested
  // coordinates, so it is checked without any widget.
  QCOMPARE(TMessageBox::Placement(QSize(200, 100), QRect(100, 50, 600, 400), QRect(0, 0, 1000, 800), x, y),
           expected);
}

void TestMessageBox::placeAtCoordinates() {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  TMessageBox box(QStringLiteral("Replace this occurence?"), mkConfirmation, mbYes | mbNo | mbAbort | mbAll);
  // Offsets from the screen's own origin keep the request on screen when availableGeometry does
  // not start at 0,0.
  box.Place(screen.x() + 5, screen.y() + 7);
  QCOMPARE(box.pos(), QPoint(screen.x() + 5, screen.y() + 7));
  // Without a main window the default is the middle of the screen.
  box.Place(-1, -1);
  const QPoint centre = box.pos() + QPoint(box.width() / 2, box.height() / 2);
  QVERIFY(std::abs(centre.x() - screen.center().x()) <= 1);
  QVERIFY(std::abs(centre.y() - screen.center().y()) <= 1);

  // With a visible main window, centred over it.
  QWidget main;
  main.setGeometry(screen.x() + 20, screen.y() + 30, 400, 300);
  main.show();
  QVERIFY(QTest::qWaitForWindowExposed(&main));
  // The fourth argument is the help context and the fifth makes main the parent, over whose frame
  // the default position is expected to centre.
  TMessageBox child(QStringLiteral("Text"), mkInformation, mbOK, 0, &main);
  child.Place(-1, -1);
  const QPoint mid = child.pos() + QPoint(child.width() / 2, child.height() / 2);
  // frameGeometry includes the window decoration, so centring is measured against the outer frame.
  const QPoint mainMid = main.frameGeometry().center();
  QVERIFY2((mid - mainMid).manhattanLength() <= 2,
           qPrintable(QStringLiteral("%1,%2 vs %3,%4").arg(mid.x()).arg(mid.y()).arg(mainMid.x()).arg(mainMid.y())));
}

void TestMessageBox::clipboardText() {
  // Each section of the copied text is bordered by a run of 27 dashes.
  const QString line = QString(27, QLatin1Char('-'));
  // Seven lines for the information box of a failed search.
  QCOMPARE(TMessageBox::ClipboardText(QStringLiteral("Information"), QStringLiteral("Search string not found!"), mbOK),
           line + "\r\nInformation\r\n" + line + "\r\nSearch string not found!\r\n" + line + "\r\nOK   \r\n" + line +
               "\r\n");
  // Captions lose their "&", each followed by three blanks, in display order; the
  // text's own line breaks become CR LF.
  QCOMPARE(TMessageBox::ClipboardText(QStringLiteral("Confirmation"), QStringLiteral("One\nTwo"),
                                      mbAll | mbNo | mbYes | mbNoToAll),
           line + "\r\nConfirmation\r\n" + line + "\r\nOne\r\nTwo\r\n" + line + "\r\nYes   No   All   No to all   \r\n" +
               line + "\r\n");
  TMessageBox box(QStringLiteral("Search string not found!"), mkInformation, mbOK);
  // SkipEmptyParts drops the empty tail after the last CR LF, leaving seven lines: four borders,
  // caption, text and button row.
  QCOMPARE(box.ClipboardText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).size(), 7);
}

void TestMessageBox::ctrlCBeepsAndCopies() {
  TMessageBox box(QStringLiteral("Search string not found!"), mkInformation, mbOK);
  int beeps = 0;
  // The counter stands in for the sound, so the test can see that Ctrl+C beeps exactly once.
  box.SetBeep([&] { ++beeps; });
  box.show();
  // Seeding the clipboard with other text proves the later match comes from the copy.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(beeps, 1);
  QVERIFY(box.isVisible()); // the box stays open
  QCOMPARE(QGuiApplication::clipboard()->text(), box.ClipboardText());
}

void TestMessageBox::clipboardFailureReported() {
  TMessageBox box(QStringLiteral("Text"), mkWarning, mbOK);
  int beeps = 0;
  box.SetBeep([&] { ++beeps; });
  // A writer that always fails drives the error path without touching the real clipboard.
  box.SetClipboardWriter([](const QString &) { return false; });
  box.show();
  QString failureText, failureCaption;
  // The failure box is modal and opened from inside the key handler, so it must be answered from
  // the event loop before keyClick can return.
  OnNextModal([&](TMessageBox *failure) {
    failureText = failure->Text();
    failureCaption = failure->windowTitle();
    failure->Buttons().first()->click();
  });
  QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(failureText, QStringLiteral("Cannot open clipboard"));
  QCOMPARE(failureCaption, QStringLiteral("Error"));
  // The check asks for at least one beep, allowing the failure report to beep as well.
  QVERIFY(beeps >= 1);
  QVERIFY(box.isVisible());
}

void TestMessageBox::helpKeepsBoxOpen() {
  // 42 is the help context, expected to reach the help handler unchanged.
  TMessageBox box(QStringLiteral("Text"), mkError, mbOK | mbHelp, 42);
  QList<int> contexts;
  box.SetHelpHandler([&](int context) { contexts << context; });
  box.show();
  QPushButton *help = box.Button(mbHelp);
  QVERIFY(help);
  QCOMPARE(help->text(), QStringLiteral("&Help"));
  // Help sits last in the row.
  QCOMPARE(box.Buttons().last(), help);
  QTest::mouseClick(help, Qt::LeftButton);
  QCOMPARE(contexts, QList<int>{42});
  // Help calls the handler but neither closes the box nor sets a result.
  QVERIFY(box.isVisible());
  QTest::mouseClick(box.Button(mbOK), Qt::LeftButton);
  QCOMPARE(box.result(), int(mrOK));
}

void TestMessageBox::serviceShowsAndReturns() {
  TWidgetMessageService service;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QString text, caption;
  QPoint pos;
  // Armed before the call, because ShowMessageBoxAt blocks until the box is answered.
  OnNextModal([&](TMessageBox *box) {
    text = box->Text();
    caption = box->windowTitle();
    pos = box->pos();
    box->Button(mbAll)->click();
  });
  QCOMPARE(service.ShowMessageBoxAt(QStringLiteral("Replace this occurence?"), mkConfirmation,
                                    mbYes | mbNo | mbAbort | mbAll, 0, screen.x() + 40, screen.y() + 60),
           int(mrAll));
  QCOMPARE(text, QStringLiteral("Replace this occurence?"));
  QCOMPARE(caption, QStringLiteral("Confirmation"));
  QCOMPARE(pos, QPoint(screen.x() + 40, screen.y() + 60));

  // Ctrl+C in a box of the service beeps through the service.
  struct TCountingService : TWidgetMessageService {
    int beeps = 0;
    // Counting here shows that Ctrl+C in a box opened by the service beeps through the service's
    // own Beep.
    void Beep() override { ++beeps; }
  } counting;
  QString copied;
  OnNextModal([&](TMessageBox *box) {
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    copied = QGuiApplication::clipboard()->text();
    box->Button(mbOK)->click();
  });
  counting.InfoBox(QStringLiteral("Search string not found!"));
  QCOMPARE(counting.beeps, 1);
  // The copied text matches an Information box with OK alone, which is what InfoBox is expected to
  // show.
  QCOMPARE(copied, TMessageBox::ClipboardText(QStringLiteral("Information"), QStringLiteral("Search string not found!"), mbOK));

  OnNextModal([](TMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); });
  // Escape on a Yes/No box must come back through the service as No.
  QCOMPARE(service.ShowMessageBox(QStringLiteral("Save?"), mkConfirmation, mbYes | mbNo), int(mrNo));
  OnNextModal([](TMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); });
  // Return must make Confirm report true, so its default answer is the affirmative one.
  QVERIFY(service.Confirm(QStringLiteral("Overwrite?")));
}

// QTEST_MAIN gives a full QApplication, needed for widgets, screens and the clipboard.
QTEST_MAIN(TestMessageBox)
#include "test_messagebox.moc"
