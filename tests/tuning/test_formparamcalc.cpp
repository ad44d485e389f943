// The parameter calculator's window driven by the keyboard and the mouse: typed
// values reach the page, Calculate shows the solved registers and the recomputed
// physical values, and the window closes by button, Escape and the window manager.
#include <QtTest>

#include "tuning/ui/formparamcalc.h"

#include <QAbstractSpinBox>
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
  auto *spin = qobject_cast<QAbstractSpinBox *>(control);
  QVERIFY(spin);
  spin->setFocus();
  QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(spin, text);
}

QString Shown(QWidget *control) {
  if (auto *cb = qobject_cast<QComboBox *>(control)) return cb->currentText();
  if (auto *spin = qobject_cast<QAbstractSpinBox *>(control)) return spin->text();
  return {};
}

// One typed entry: the control's object name and the text typed.
struct TTyped {
  QString Name, Text;
};
using TTypedList = QList<TTyped>;
using TShownList = QList<QPair<QString, QString>>; // object name, text shown

} // namespace

Q_DECLARE_METATYPE(TTypedList)
Q_DECLARE_METATYPE(TShownList)

class TestFormParamCalc : public QObject {
  Q_OBJECT

private slots:
  void layout();
  void calculate_data();
  void calculate();
  void microstepListByKeyboard();
  void enterCalculatesThePageShown();
  void close_data();
  void close();
};

void TestFormParamCalc::layout() {
  TFormParamCalc form;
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
  QCOMPARE(rpm->maximum(), 29985352.0);
  // The bow field exists but is not shown.
  form.show();
  form.Pages->setCurrentIndex(1);
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QVERIFY(!form.findChild<QWidget *>("EditSinexBow")->isVisible());
  QVERIFY(form.findChild<QWidget *>("EditSinexPrediv")->isVisible());
}

void TestFormParamCalc::calculate_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<TTypedList>("typed");
  QTest::addColumn<TShownList>("shown");

  QTest::newRow("Rampor defaults") << 0 << TTypedList{}
                                   << TShownList{{"EditMicrostepHz_s", "465.661287"},
                                                 {"StaticTimeToVelocity", "0.000000"}};
  QTest::newRow("Rampor integers") << 0 << TTypedList{{"EditQIXVelocity", "1000"}, {"EditQIXAMax", "100"}}
                                   << TShownList{{"EditMicrostepFreq", "30517.578125"},
                                                 {"EditFullstepFreq", "476.837158"},
                                                 {"EditRPS", "2.384186"},
                                                 {"EditRPM", "143.051147"},
                                                 {"StaticTimeToVelocity", "0.655360"},
                                                 {"StaticFullstepsToVelocity", "156.250000"},
                                                 {"StaticMicrostepsToVelocity", "10000.000000"}};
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
  TFormParamCalc form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.Pages->setCurrentIndex(page);
  for (const TTyped &t : typed) {
    QWidget *c = form.findChild<QWidget *>(t.Name);
    QVERIFY2(c, qPrintable(t.Name));
    Type(c, t.Text);
  }
  QTest::mouseClick(page == 0 ? form.BtnCalculate : form.BtnCalculateSinex, Qt::LeftButton);
  for (const auto &[name, text] : shown) {
    QWidget *c = form.findChild<QWidget *>(name);
    QVERIFY2(c, qPrintable(name));
    const QString actual = qobject_cast<QLabel *>(c) ? qobject_cast<QLabel *>(c)->text() : Shown(c);
    QCOMPARE(actual, text);
  }
}

void TestFormParamCalc::microstepListByKeyboard() {
  // 256x chosen with the keyboard, then 100 full steps per second: 25600 Hz.
  TFormParamCalc form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto *cb = form.findChild<QComboBox *>("CbQIXMicrosteps");
  cb->setFocus();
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
  TFormParamCalc form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTabBar *bar = form.Pages->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  QWidget *f = form.findChild<QWidget *>("EditMicrostepFreqSinex");
  Type(f, "1000");
  QTest::keyClick(f, Qt::Key_Return);
  QCOMPARE(Shown(form.findChild<QWidget *>("EditSinexPrediv")), QString("11"));
  QVERIFY(form.isVisible());
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  f = form.findChild<QWidget *>("EditMicrostepFreq");
  Type(f, "1000");
  QTest::keyClick(f, Qt::Key_Enter);
  QCOMPARE(Shown(form.findChild<QWidget *>("EditQIXPulseDiv")), QString("8"));
}

void TestFormParamCalc::close_data() {
  QTest::addColumn<int>("how");
  QTest::newRow("button") << 0;
  QTest::newRow("Escape") << 1;
  QTest::newRow("window manager") << 2;
}

void TestFormParamCalc::close() {
  QFETCH(int, how);
  TFormParamCalc form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  if (how == 0)
    QTest::mouseClick(form.BtnClose, Qt::LeftButton);
  else if (how == 1)
    QTest::keyClick(&form, Qt::Key_Escape);
  else
    form.close();
  QVERIFY(!form.isVisible());
}

QTEST_MAIN(TestFormParamCalc)
#include "test_formparamcalc.moc"
