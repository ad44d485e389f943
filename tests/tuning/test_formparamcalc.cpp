// The parameter calculator's window driven by the keyboard and the mouse: typed
// values reach the page, Calculate shows the solved registers and the recomputed
// physical values, and the window closes by button, Escape and the window manager.
#include <QtTest>

#include "scripteddialogs.h"
#include "tuning/ui/formparamcalc.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>

namespace {

// Replaces the text of a spin box the way a user does: select all, type.
void Type(QWidget *control, const QString &text) {
  // Only spin boxes are accepted; a combo box or a missing control fails the check, so a wrong
  // object name in a data row shows up as a failure here.
  auto *spin = qobject_cast<QAbstractSpinBox *>(control);
  QVERIFY(spin);
  spin->setFocus();
  // Ctrl+A selects the whole text first, so the typed keys replace the value already shown instead
  // of being added to it.
  QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(spin, text);
}

// Returns the text as the user sees it, with the spin box's own formatting (for example six
// decimals), and an empty string for any other widget; labels are read by the caller.
QString Shown(QWidget *control) {
  if (auto *cb = qobject_cast<QComboBox *>(control)) return cb->currentText();
  if (auto *spin = qobject_cast<QAbstractSpinBox *>(control)) return spin->text();
  return {};
}

// One typed entry: the control's object name and the text typed.
struct TTyped {
  // Name is the objectName passed to findChild, so it must match the form's object names exactly.
  QString Name, Text;
};
using TTypedList = QList<TTyped>;
using TShownList = QList<QPair<QString, QString>>; // object name, text shown

} // namespace

// Declaring both list types as metatypes lets QTest::addColumn and QFETCH carry them as data
// columns.
Q_DECLARE_METATYPE(TTypedList)
Q_DECLARE_METATYPE(TShownList)

class TestFormParamCalc : public QObject {
  Q_OBJECT

private slots:
  void layout();
  // Each _data slot fills the rows for the slot of the same name, which runs once per row.
  void calculate_data();
  void calculate();
  void microstepListByKeyboard();
  void enterCalculatesThePageShown();
  void enterAfterTabCalculatesTheLastEdit_data();
  void enterAfterTabCalculatesTheLastEdit();
  void keysBeyondTheRangeBeep_data();
  void keysBeyondTheRangeBeep();
  void clippedValueIsMarked();
  void close_data();
  void close();
};

void TestFormParamCalc::layout() {
  TScriptedDialogs dialogs;
  TFormParamCalc form(dialogs);
  QCOMPARE(form.windowTitle(), QString("Parameter Calculation Tool"));
  QCOMPARE(form.Pages->count(), 2);
  QCOMPARE(form.BtnClose->text(), QString("C&lose"));
  QCOMPARE(form.BtnCalculate->text(), QString("&Calculate"));
  // Initial values as the fields give them.
  QCOMPARE(Shown(form.findChild<QWidget *>("EditQIXPulseDiv")), QString("3"));
  QCOMPARE(Shown(form.findChild<QWidget *>("EditQIXRampDiv")), QString("7"));
  QCOMPARE(Shown(form.findChild<QWidget *>("CbQIXMicrosteps")), QString("6 (64x)"));
  QCOMPARE(Shown(form.findChild<QWidget *>("EditSinexPrediv")), QString("6"));
  QCOMPARE(Shown(form.findChild<QWidget *>("EditSinexMicrosteps")), QString("64"));
  auto *rpm = form.findChild<QDoubleSpinBox *>("EditRPM");
  QVERIFY(rpm);
  // The RPM field's maximum is compared exactly, so any change to the field's range shows up here.
  QCOMPARE(rpm->maximum(), 29985352.0);
  // The bow field exists but is not shown.
  form.show();
  // isVisible is false for every child of a window not yet shown, so the bow check is meaningful
  // only after show, the switch to the second page and the exposure wait.
  form.Pages->setCurrentIndex(1);
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QVERIFY(!form.findChild<QWidget *>("EditSinexBow")->isVisible());
  QVERIFY(form.findChild<QWidget *>("EditSinexPrediv")->isVisible());
}

void TestFormParamCalc::calculate_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<TTypedList>("typed");
  QTest::addColumn<TShownList>("shown");

  // Each row gives the page index, the entries typed in order, and pairs of object name and
  // expected text read after Calculate; unlisted fields are not checked.
  QTest::newRow("Rampor defaults") << 0 << TTypedList{}
                                   << TShownList{{"EditMicrostepHz_s", "465.661287"},
                                                 {"StaticTimeToVelocity", "0.000000"}};
  // 1000 × 16 MHz / 2^19 = 30517.578125 Hz; a 64th of it gives 476.837158 full steps per second, a
  // 200th of those 2.384186 revolutions per second, and 60 times that 143.051147 RPM.
  QTest::newRow("Rampor integers") << 0 << TTypedList{{"EditQIXVelocity", "1000"}, {"EditQIXAMax", "100"}}
                                   << TShownList{{"EditMicrostepFreq", "30517.578125"},
                                                 {"EditFullstepFreq", "476.837158"},
                                                 {"EditRPS", "2.384186"},
                                                 {"EditRPM", "143.051147"},
                                                 {"StaticTimeToVelocity", "0.655360"},
                                                 {"StaticFullstepsToVelocity", "156.250000"},
                                                 {"StaticMicrostepsToVelocity", "10000.000000"}};
  // The typed frequency is not kept as typed: the form solves divisor and velocity and shows the
  // frequency recomputed from them, 1000.404358.
  QTest::newRow("Rampor frequency") << 0 << TTypedList{{"EditMicrostepFreq", "1000"}}
                                    << TShownList{{"EditQIXPulseDiv", "8"},
                                                  {"EditQIXVelocity", "1049"},
                                                  {"EditMicrostepFreq", "1000.404358"}};
  QTest::newRow("Rampor acceleration") << 0 << TTypedList{{"EditMicrostepHz_s", "10000"}}
                                       << TShownList{{"EditQIXRampDiv", "13"}, {"EditQIXAMax", "1374"}};
  // The field's maximum is above what any setting reaches.
  QTest::newRow("Rampor too fast") << 0 << TTypedList{{"EditMicrostepFreq", "499756"}}
                                   << TShownList{{"EditQIXPulseDiv", "0"},
                                                 {"EditQIXVelocity", "0"},
                                                 {"EditMicrostepFreq", "0.000000"}};
  QTest::newRow("Sinex frequency") << 1 << TTypedList{{"EditMicrostepFreqSinex", "1000"}}
                                   << TShownList{{"EditSinexPrediv", "11"},
                                                 {"EditSinexVelocity", "4194"},
                                                 {"EditMicrostepFreqSinex", "999.927521"}};
  QTest::newRow("Sinex acceleration") << 1 << TTypedList{{"EditSinexMicrostepHz_s", "10000"}}
                                      << TShownList{{"EditSinexAcceleration", "2"}, {"EditSinexPrediv", "6"}};
  // The acceleration typed first still yields 2, while the divisor follows the speed typed second:
  // 11 as in the frequency row, not the 6 of the acceleration row.
  QTest::newRow("Sinex two edits") << 1
                                   << TTypedList{{"EditSinexMicrostepHz_s", "10000"}, {"EditRPSSinex", "0.078125"}}
                                   << TShownList{{"EditSinexAcceleration", "2"},
                                                 {"EditSinexPrediv", "11"},
                                                 {"EditSinexVelocity", "4194"}};
}

void TestFormParamCalc::calculate() {
  QFETCH(int, page);
  QFETCH(TTypedList, typed);
  QFETCH(TShownList, shown);
  TScriptedDialogs dialogs;
  TFormParamCalc form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.Pages->setCurrentIndex(page);
  for (const TTyped &t : typed) {
    QWidget *c = form.findChild<QWidget *>(t.Name);
    QVERIFY2(c, qPrintable(t.Name));
    Type(c, t.Text);
  }
  // Each page has its own Calculate button, chosen here by the row's page index.
  QTest::mouseClick(page == 0 ? form.BtnCalculate : form.BtnCalculateSinex, Qt::LeftButton);
  for (const auto &[name, text] : shown) {
    QWidget *c = form.findChild<QWidget *>(name);
    QVERIFY2(c, qPrintable(name));
    // The Static… fields are labels, for which Shown gives an empty string, so their text is read
    // directly.
    const QString actual = qobject_cast<QLabel *>(c) ? qobject_cast<QLabel *>(c)->text() : Shown(c);
    QCOMPARE(actual, text);
  }
}

void TestFormParamCalc::microstepListByKeyboard() {
  // 256x chosen with the keyboard, then 100 full steps per second: 25600 Hz.
  TScriptedDialogs dialogs;
  TFormParamCalc form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto *cb = form.findChild<QComboBox *>("CbQIXMicrosteps");
  cb->setFocus();
  // End moves the focused combo box to its last item, the largest microstep setting.
  QTest::keyClick(cb, Qt::Key_End);
  QCOMPARE(cb->currentText(), QString("8 (256x)"));
  Type(form.findChild<QWidget *>("EditFullstepFreq"), "100");
  QTest::mouseClick(form.BtnCalculate, Qt::LeftButton);
  QCOMPARE(Shown(form.findChild<QWidget *>("EditQIXPulseDiv")), QString("4"));
  QCOMPARE(Shown(form.findChild<QWidget *>("EditQIXVelocity")), QString("1678"));
  // 1678 * 16 MHz / 2^20 = 25604.248047 Hz, a 256th of it in full steps.
  QCOMPARE(Shown(form.findChild<QWidget *>("EditFullstepFreq")), QString("100.016594"));
}

void TestFormParamCalc::enterCalculatesThePageShown() {
  TScriptedDialogs dialogs;
  TFormParamCalc form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTabBar *bar = form.Pages->tabBar();
  // Clicking the centre of the tab's rectangle switches pages as a user would, rather than through
  // setCurrentIndex.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  QWidget *f = form.findChild<QWidget *>("EditMicrostepFreqSinex");
  Type(f, "1000");
  QTest::keyClick(f, Qt::Key_Return);
  QCOMPARE(Shown(form.findChild<QWidget *>("EditSinexPrediv")), QString("11"));
  // Return must calculate without also closing the window, as a default button could.
  QVERIFY(form.isVisible());
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  f = form.findChild<QWidget *>("EditMicrostepFreq");
  Type(f, "1000");
  // Key_Enter is the keypad key; both it and Return must trigger the calculation.
  QTest::keyClick(f, Qt::Key_Enter);
  QCOMPARE(Shown(form.findChild<QWidget *>("EditQIXPulseDiv")), QString("8"));
}

void TestFormParamCalc::enterAfterTabCalculatesTheLastEdit_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<QString>("field");
  QTest::addColumn<int>("tabs");
  QTest::addColumn<QString>("divisor");
  QTest::addColumn<QString>("velocity");
  QTest::newRow("Rampor, one Tab") << 0 << "EditMicrostepFreq" << 1 << "EditQIXPulseDiv=8" << "EditQIXVelocity=1049";
  QTest::newRow("Rampor, three Tabs") << 0 << "EditMicrostepFreq" << 3 << "EditQIXPulseDiv=8" << "EditQIXVelocity=1049";
  QTest::newRow("Sinex, one Tab") << 1 << "EditMicrostepFreqSinex" << 1 << "EditSinexPrediv=11"
                                  << "EditSinexVelocity=4194";
}

// 1000 typed into the microstep frequency, Tab to the next field, Enter: the field
// left is the one calculated from, as with the Calculate button; Enter in the field
// reached by Tab changes nothing there.
void TestFormParamCalc::enterAfterTabCalculatesTheLastEdit() {
  QFETCH(int, page);
  QFETCH(QString, field);
  QFETCH(int, tabs);
  QFETCH(QString, divisor);
  QFETCH(QString, velocity);
  TScriptedDialogs dialogs;
  TFormParamCalc form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.Pages->setCurrentIndex(page);
  Type(form.findChild<QWidget *>(field), "1000");
  // The focus widget is looked up again on every pass because each Tab moves the focus.
  for (int i = 0; i < tabs; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  // This guarantees that the Return goes to a field other than the one edited.
  QVERIFY(QApplication::focusWidget() != form.findChild<QWidget *>(field));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  // Each expectation is stored as "objectName=text" and split at the '='.
  for (const QString &expected : {divisor, velocity}) {
    const QStringList nv = expected.split('=');
    QCOMPARE(Shown(form.findChild<QWidget *>(nv[0])), nv[1]);
  }
}

void TestFormParamCalc::keysBeyondTheRangeBeep_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<int>("beeps");
  // The last zero would push 60000 past the field's maximum, so that keystroke is refused with one
  // beep, and the field keeps 60000.
  QTest::newRow("microstep frequency 600000") << "EditMicrostepFreq" << "600000" << "60000" << 1;
  QTest::newRow("microstep frequency 499756") << "EditMicrostepFreq" << "499756" << "499756" << 0;
  // The field holds six decimals, so the seventh digit is refused with a beep.
  QTest::newRow("seven decimals") << "EditRPS" << "1.1234567" << "1.123456" << 1;
  QTest::newRow("velocity 2048") << "EditQIXVelocity" << "2048" << "204" << 1;
  // The letter is refused with a beep and the digits around it are kept, giving 12.
  QTest::newRow("a letter") << "EditQIXAMax" << "1e2" << "12" << 1;
  // 14 lies beyond the divisor's range, so the 4 is refused and 1 remains.
  QTest::newRow("pulse divisor 14") << "EditQIXPulseDiv" << "14" << "1" << 1;
}

// A key that would take a field beyond its range is refused with a beep instead of
// being dropped without a sound (600000 showed as 60000).
void TestFormParamCalc::keysBeyondTheRangeBeep() {
  QFETCH(QString, field);
  QFETCH(QString, typed);
  QFETCH(QString, shown);
  QFETCH(int, beeps);
  TScriptedDialogs dialogs;
  TFormParamCalc form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Type(form.findChild<QWidget *>(field), typed);
  QCOMPARE(Shown(form.findChild<QWidget *>(field)), shown);
  // The beeps are counted by the scripted dialogs object the form was built with, not by a real
  // sound.
  QCOMPARE(dialogs.Beeps(), beeps);
}

// The Sinex chip's largest acceleration lies far beyond the field: the field shows its
// range's end, marked as clipped with the chip's value; an edit of the field clears it.
void TestFormParamCalc::clippedValueIsMarked() {
  TScriptedDialogs dialogs;
  TFormParamCalc form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.Pages->setCurrentIndex(1);
  // Divisor 0 together with acceleration 8191 gives the largest acceleration the chip can have.
  Type(form.findChild<QWidget *>("EditSinexPrediv"), "0");
  Type(form.findChild<QWidget *>("EditSinexAcceleration"), "8191");
  QTest::mouseClick(form.BtnCalculateSinex, Qt::LeftButton);
  auto *accel = form.findChild<QDoubleSpinBox *>("EditSinexMicrostepHz_s");
  // The field shows the end of its range, not the chip's value.
  QCOMPARE(accel->text(), QString("976085663.000000"));
  // 16 MHz squared times 8191 over 2^24.
  QCOMPARE(accel->toolTip(), QString("Clipped: the chip's value is 124984741210.937500, beyond this field's range."));
  // Only the presence of some colour rule is checked, not a particular colour.
  QVERIFY(accel->styleSheet().contains("color"));
  // A value within the range is not marked.
  auto *freq = form.findChild<QDoubleSpinBox *>("EditMicrostepFreqSinex");
  QVERIFY(freq->toolTip().isEmpty());
  // Typing a value within the range removes both the tooltip and the style sheet.
  Type(accel, "1000");
  QVERIFY(accel->toolTip().isEmpty());
  QVERIFY(accel->styleSheet().isEmpty());
}

void TestFormParamCalc::close_data() {
  QTest::addColumn<int>("how");
  QTest::newRow("button") << 0;
  QTest::newRow("Escape") << 1;
  QTest::newRow("window manager") << 2;
}

void TestFormParamCalc::close() {
  QFETCH(int, how);
  TScriptedDialogs dialogs;
  TFormParamCalc form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // how 0 clicks Close, 1 presses Escape on the window, and 2 closes it as the window manager
  // does.
  if (how == 0)
    QTest::mouseClick(form.BtnClose, Qt::LeftButton);
  else if (how == 1)
    QTest::keyClick(&form, Qt::Key_Escape);
  else
    form.close();
  // Each of the three ways must leave the window hidden.
  QVERIFY(!form.isVisible());
}

// QTEST_MAIN creates a full QApplication, which the widget tests need.
QTEST_MAIN(TestFormParamCalc)
#include "test_formparamcalc.moc"
