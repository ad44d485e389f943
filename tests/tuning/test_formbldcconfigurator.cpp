// The BLDC configurator's window driven by the mouse and the keyboard against virtual
// modules: reading the list, typing values (the key filter, the message for what is
// not a number), the chart selectors and their round trip through KAPL.INI, the
// charts as painted and saved, the KAPL page and the clipboard, the motion buttons,
// the recording, every way of closing, and the opening refusals.
#include <QtTest>

#include "bldcfixture.h"
#include "tuning/ui/formbldcconfigurator.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

int RowOf(const TFormBLDCConfigurator &form, int parameter) {
  for (size_t i = 0; i < form.Session.Rows.size(); ++i)
    if (form.Session.Rows[i].Number == parameter) return int(i);
  return -1;
}

// Clicks the value cell of a row and types text, then Enter.
void TypeValue(TFormBLDCConfigurator &form, int row, const QString &text) {
  QTableWidget *t = form.ValueListParameters;
  t->scrollToItem(t->item(row, 1));
  const QRect cell = t->visualItemRect(t->item(row, 1));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::keyClicks(t->viewport(), text.left(1)); // the first key opens the editor
  QWidget *editor = t->findChild<QLineEdit *>("ValueEditor");
  QVERIFY(editor);
  QTest::keyClicks(editor, text.mid(1));
  QTest::keyClick(editor, Qt::Key_Return);
}

// Chooses a selector item with the keyboard: Home, then Down as often as needed.
void Choose(QComboBox *cb, int index) {
  cb->setFocus();
  QTest::keyClick(cb, Qt::Key_Home);
  for (int i = 0; i < index; ++i) QTest::keyClick(cb, Qt::Key_Down);
  QCOMPARE(cb->currentIndex(), index);
}

// Ticks "Equal scales" of chart 1 with the mouse.
void CheckEqualScale1Toggle(TFormBLDCConfigurator *form) {
  QTest::mouseClick(form->CheckEqualScale1, Qt::LeftButton, {}, QPoint(5, form->CheckEqualScale1->height() / 2));
}

int32_t ModuleParameter(TBLDCFixture &f, uint8_t n) {
  return f.Engine->SendKAPLAndWait(1, 6, n, 0, 0) ? f.Engine->KAPLReplyValue : INT32_MIN;
}

} // namespace

class TestFormBLDCConfigurator : public QObject {
  Q_OBJECT

  // A window on the fixture's module, shown, its parameters read and polling.
  static std::unique_ptr<TFormBLDCConfigurator> Open(TBLDCFixture &f, int type) {
    auto form = std::make_unique<TFormBLDCConfigurator>(*f.Engine, type, f.Dialogs);
    form->show();
    [&] { QVERIFY(QTest::qWaitForWindowExposed(form.get())); }();
    [&] { QTRY_VERIFY(form->Session.TrackingEnabled()); }();
    return form;
  }

private slots:
  void showsListAndLiveValues();
  void typedValueIsWritten();
  void letterIsDroppedWithBeep();
  void invalidValueMessage();
  void invalidValueLeftByClickingAnotherRow();
  void selectionsRoundTripThroughIni();
  void chartPainting();
  void saveChart();
  void saveChartThroughLinkAndOnFailure();
  void kaplPageAndCopy();
  void motionButtons();
  void motorAnswersWrittenParameters();
  void recordButton();
  void recordingRefusedAndStopped();
  void closing_data();
  void closing();
  void openingRefusals_data();
  void openingRefusals();
  void openingShowsWindow();
};

void TestFormBLDCConfigurator::showsListAndLiveValues() {
  TBLDCFixture f(4201);
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 4, 0, 2750));
  auto form = Open(f, 4201);
  QCOMPARE(form->windowTitle(), QString("BLDC Configuration Tool"));
  QTableWidget *t = form->ValueListParameters;
  QCOMPARE(t->horizontalHeaderItem(0)->text(), QString("Type"));
  QCOMPARE(t->horizontalHeaderItem(1)->text(), QString("Value"));
  QCOMPARE(t->rowCount(), int(form->Session.Rows.size()));
  QCOMPARE(t->item(0, 0)->text(), QString("4 - max. positioning speed"));
  QCOMPARE(t->item(0, 1)->text(), QString("2750"));
  QVERIFY(!(t->item(0, 0)->flags() & Qt::ItemIsEditable));
  // The live position follows the module.
  QVERIFY(f.Engine->ActiveTransport());
  form->Session.StopTracking();
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 1, 0, 4321)); // actual position
  form->Session.StartTracking();
  QTRY_COMPARE(form->StaticValues[vkActualPosition]->text(), QString("4321"));
  form->close();
  f.Dialogs.VerifyAllAnswered();
}

void TestFormBLDCConfigurator::typedValueIsWritten() {
  TBLDCFixture f(4201);
  auto form = Open(f, 4201);
  const int row = RowOf(*form, 6);
  TypeValue(*form, row, "1234");
  QTRY_COMPARE(form->ValueListParameters->item(row, 1)->text(), QString("1234"));
  QTRY_VERIFY(form->Session.TrackingEnabled());
  form->Session.StopTracking();
  QCOMPARE(ModuleParameter(f, 6), 1234);
  form->close();
  QCOMPARE(f.Transport->MaxOutstanding, 1);
}

void TestFormBLDCConfigurator::letterIsDroppedWithBeep() {
  TBLDCFixture f(4201);
  auto form = Open(f, 4201);
  const int row = RowOf(*form, 7);
  TypeValue(*form, row, "1x2 3");
  QTRY_COMPARE(form->Session.Rows[size_t(row)].Value, QString("123"));
  QCOMPARE(f.Dialogs.Beeps(), 2);
  form->Session.StopTracking();
  QCOMPARE(ModuleParameter(f, 7), 123);
  form->close();
}

void TestFormBLDCConfigurator::invalidValueMessage() {
  TBLDCFixture f(4201);
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 130, 0, 55));
  auto form = Open(f, 4201);
  const int row = RowOf(*form, 130);
  f.Dialogs.ExpectError("Your input \"+\" is not valid.");
  TypeValue(*form, row, "+");
  QTRY_VERIFY(f.Dialogs.AllAnswered());
  QTRY_COMPARE(form->ValueListParameters->item(row, 1)->text(), QString("55"));
  form->close();
  f.Dialogs.VerifyAllAnswered();
}

void TestFormBLDCConfigurator::invalidValueLeftByClickingAnotherRow() {
  // "+" typed into "6 - max. current" (4000), then a click on the row below (50): the
  // message, and each row shows what the module holds.
  TBLDCFixture f(4201);
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 6, 0, 4000));
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 7, 0, 50));
  auto form = Open(f, 4201);
  QTableWidget *t = form->ValueListParameters;
  const int r6 = RowOf(*form, 6), r7 = RowOf(*form, 7);
  QCOMPARE(t->item(r6, 1)->text(), QString("4000"));
  QCOMPARE(t->item(r7, 1)->text(), QString("50"));
  f.Dialogs.ExpectError("Your input \"+\" is not valid.");
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(r6, 1)).center());
  QTest::keyClicks(t->viewport(), "+");
  QVERIFY(t->findChild<QLineEdit *>("ValueEditor"));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(r7, 1)).center());
  QTRY_VERIFY(f.Dialogs.AllAnswered());
  QTRY_COMPARE(t->item(r6, 1)->text(), QString("4000"));
  QCOMPARE(t->item(r7, 1)->text(), QString("50"));
  QTabBar *bar = form->PageControl->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  const QStringList lines = form->MemoKAPL->toPlainText().split('\n');
  QVERIFY(lines.contains("SAP 6, 0, 4000      //" + form->Session.Rows[size_t(r6)].LongName()));
  QVERIFY(lines.contains("SAP 7, 0, 50      //" + form->Session.Rows[size_t(r7)].LongName()));
  QTRY_VERIFY(form->Session.TrackingEnabled());
  form->Session.StopTracking();
  QCOMPARE(ModuleParameter(f, 6), 4000);
  QCOMPARE(ModuleParameter(f, 7), 50);
  form->close();
  f.Dialogs.VerifyAllAnswered();
}

void TestFormBLDCConfigurator::selectionsRoundTripThroughIni() {
  QTemporaryDir dir;
  const QString ini = dir.filePath("KAPL.INI");
  {
    TBLDCFixture f(4201);
    auto form = Open(f, 4201);
    Choose(form->CbValue1Left, 4);
    Choose(form->CbValue1Right, 5);
    Choose(form->CbValue2Left, 2);
    Choose(form->CbValue2Right, 6);
    QTest::mouseClick(form->CheckEqualScale2, Qt::LeftButton, {}, QPoint(5, form->CheckEqualScale2->height() / 2));
    QVERIFY(form->CheckEqualScale2->isChecked());
    QTest::mouseClick(form->BtnClose, Qt::LeftButton);
    QVERIFY(SaveGlobalSettings(f.Settings, ini));
  }
  TBLDCFixture g(4110);
  LoadGlobalSettings(g.Settings, ini, TLibraryProbes());
  QCOMPARE(g.Settings.BLDCValueLeft1, 4u);
  QCOMPARE(g.Settings.BLDCValueRight1, 5u);
  QCOMPARE(g.Settings.BLDCValueLeft2, 2u);
  QCOMPARE(g.Settings.BLDCValueRight2, 6u);
  QVERIFY(!g.Settings.BLDCEqualScale1 && g.Settings.BLDCEqualScale2);
  g.Settings.ConnectionType = ctVirtualModule;
  auto form = Open(g, 4110);
  QCOMPARE(form->CbValue1Left->currentText(), QString("Actual Velocity"));
  QCOMPARE(form->CbValue1Right->currentText(), QString("Actual Current"));
  QCOMPARE(form->CbValue2Left->currentText(), QString("Actual Position"));
  QCOMPARE(form->CbValue2Right->currentText(), QString("Actual PWM"));
  QVERIFY(form->CheckEqualScale2->isChecked() && !form->CheckEqualScale1->isChecked());
  form->close();
}

void TestFormBLDCConfigurator::chartPainting() {
  TBLDCChart chart;
  chart.Left.fill(5);
  chart.Filled = TBLDCChart::Width;
  QImage picture(TBLDCChart::Width, TBLDCChart::Height, QImage::Format_RGB32);
  PaintBLDCChart(picture, chart);
  // The left curve of fives runs along row 1 in red, the right one (zeros on a scale
  // 0..118) along the bottom row in blue; grid lines every 7 pixels.
  QCOMPARE(picture.pixelColor(140, 1), QColor(Qt::red));
  QCOMPARE(picture.pixelColor(140, 119), QColor(Qt::blue));
  QCOMPARE(picture.pixelColor(140, 63), QColor(175, 179, 181));
  QCOMPARE(picture.pixelColor(141, 60), QColor(Qt::white));
  // The scale labels: red at the left edge (-113 at the bottom, 5 at the top), blue at
  // the right edge.
  auto hasColour = [&](QRect r, QColor c) {
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (picture.pixelColor(x, y) == c) return true;
    return false;
  };
  QVERIFY(hasColour(QRect(1, 3, 25, 10), Qt::red));
  QVERIFY(hasColour(QRect(1, 100, 25, 16), Qt::red));
  QVERIFY(hasColour(QRect(255, 3, 25, 10), Qt::blue));
  QVERIFY(!hasColour(QRect(100, 20, 80, 80), Qt::red));
}

void TestFormBLDCConfigurator::saveChart() {
  QTemporaryDir dir;
  const QString png = dir.filePath("chart.png");
  TBLDCFixture f(4201);
  auto form = Open(f, 4201);
  f.Dialogs.ExpectSave(png).ExpectSave(QString());
  QTest::mouseClick(form->BtnSaveChart2, Qt::LeftButton);
  QImage saved(png);
  QCOMPARE(saved.size(), QSize(281, 120));
  QCOMPARE(saved.pixelColor(141, 60), QColor(Qt::white));
  QTest::mouseClick(form->BtnSaveChart1, Qt::LeftButton); // cancelled: nothing happens
  form->close();
  f.Dialogs.VerifyAllAnswered();
}

void TestFormBLDCConfigurator::saveChartThroughLinkAndOnFailure() {
  // Saved through a symbolic link: the picture lands in the file the link names and
  // the link stays.  A write the file system cuts short (a size limit, as a full disk
  // would) leaves the older picture whole and names the reason.
  QTemporaryDir dir;
  const QString real = dir.filePath("real.png"), link = dir.filePath("chart.png");
  QVERIFY(QFile::link(real, link));
  TBLDCFixture f(4201);
  auto form = Open(f, 4201);
  f.Dialogs.ExpectSave(link);
  QTest::mouseClick(form->BtnSaveChart1, Qt::LeftButton);
  QVERIFY(QFileInfo(link).isSymLink());
  QCOMPARE(QImage(real).size(), QSize(281, 120));
  QFile file(real);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();

  f.Dialogs.ExpectSave(link).ExpectError(QString("The file \"%1\" cannot be written.\rFile too large").arg(link));
  rlimit saved{};
  QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 100;
  QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
  CheckEqualScale1Toggle(form.get()); // a different picture
  QTest::mouseClick(form->BtnSaveChart1, Qt::LeftButton);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), before);
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
  form->close();
  f.Dialogs.VerifyAllAnswered();
}

void TestFormBLDCConfigurator::kaplPageAndCopy() {
  TBLDCFixture f(4110);
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 4, 0, 1800));
  auto form = Open(f, 4110);
  QTabBar *bar = form->PageControl->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  const QStringList lines = form->MemoKAPL->toPlainText().split('\n');
  QCOMPARE(lines.size(), int(form->Session.Rows.size()));
  QCOMPARE(lines.first(), QString("SAP 4, 0, 1800      //max. positioning speed"));
  QCOMPARE(form->MemoKAPL->lineWrapMode(), QPlainTextEdit::NoWrap);
  QVERIFY(form->MemoKAPL->isReadOnly());
  QApplication::clipboard()->setText("before");
  QTest::mouseClick(form->BtnCopy, Qt::LeftButton);
  QCOMPARE(QApplication::clipboard()->text(), form->MemoKAPL->toPlainText());
  form->close();
}

void TestFormBLDCConfigurator::motionButtons() {
  TBLDCFixture f(4201);
  auto form = Open(f, 4201);
  form->EditVelocity->setFocus();
  QTest::keyClick(form->EditVelocity, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(form->EditVelocity, "-250");
  form->EditPosition->setFocus();
  QTest::keyClick(form->EditPosition, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(form->EditPosition, "40960");
  for (QPushButton *b : {form->BtnROL, form->BtnROR, form->BtnMST, form->BtnMVP})
    QTest::mouseClick(b, Qt::LeftButton);
  form->close();
  std::vector<std::pair<int, int32_t>> sent;
  for (size_t i = 0; i < f.Transport->Sent.size(); ++i)
    if (f.Transport->Sent[i][0] >= 1 && f.Transport->Sent[i][0] <= 4)
      sent.push_back({f.Transport->Sent[i][0], f.Transport->Values[i]});
  QCOMPARE(sent, (std::vector<std::pair<int, int32_t>>{{2, -250}, {1, -250}, {3, 0}, {4, 40960}}));
  QCOMPARE(f.Transport->MaxOutstanding, 1);
}

void TestFormBLDCConfigurator::motorAnswersWrittenParameters() {
  // The virtual brushless motor turns at the velocity asked for; a lower PWM limit
  // typed into the list slows it down, and chart 1 shows both.
  TBLDCFixture f(4201);
  auto form = Open(f, 4201);
  Choose(form->CbValue1Left, vkActualVelocity);
  Choose(form->CbValue1Right, vkActualPWM);
  form->EditVelocity->setFocus();
  QTest::keyClick(form->EditVelocity, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(form->EditVelocity, "1500");
  QTest::mouseClick(form->BtnROR, Qt::LeftButton);
  const auto velocity = [&] { return form->StaticValues[vkActualVelocity]->text().toInt(); };
  QTRY_VERIFY_WITH_TIMEOUT(std::abs(velocity() - 1500) <= 20, 20000);
  QTRY_COMPARE(form->StaticValues[vkRampVelocity]->text(), QString("1500"));
  const int pwmAt1500 = form->StaticValues[vkActualPWM]->text().toInt();
  QVERIFY2(pwmAt1500 > 1200 && pwmAt1500 < 1600, qPrintable(QString::number(pwmAt1500)));
  // Chart 1 shows the full speed before the limit slows the motor (asked now: on a slow
  // run the chart may have scrolled those points out by the time the motor settles).
  const auto &left = form->Session.Chart1.Left;
  QTRY_VERIFY_WITH_TIMEOUT(*std::max_element(left.begin(), left.end()) >= 1480, 20000);
  TypeValue(*form, RowOf(*form, 5), "1000");
  QTRY_VERIFY_WITH_TIMEOUT(std::abs(velocity() - 1075) <= 40, 20000);
  QTRY_COMPARE(form->StaticValues[vkActualPWM]->text(), QString("1000"));
  // The chart takes its point at the end of a poll cycle, the number field as its
  // reply comes: on a slow run the chart's newest point may still be a cycle behind.
  QTRY_VERIFY_WITH_TIMEOUT(std::abs(left[size_t(form->Session.Chart1.Count - 1)] - 1075) <= 40, 20000);
  QTRY_COMPARE_WITH_TIMEOUT(form->Session.Chart1.Right[size_t(form->Session.Chart1.Count - 1)], 1000, 20000);
  QTest::mouseClick(form->BtnMST, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(form->StaticValues[vkActualVelocity]->text(), QString("0"), 20000);
  form->close();
  QCOMPARE(f.Transport->MaxOutstanding, 1);
}

void TestFormBLDCConfigurator::recordButton() {
  QTemporaryDir dir;
  const QString csv = dir.filePath("run.csv");
  TBLDCFixture f(4201);
  auto form = Open(f, 4201);
  f.Dialogs.ExpectSave(csv);
  QTest::mouseClick(form->BtnRecord, Qt::LeftButton);
  QVERIFY(form->Session.Recording());
  const int from = form->Session.Cycles();
  QTRY_VERIFY(form->Session.Cycles() >= from + 3);
  QTest::mouseClick(form->BtnRecord, Qt::LeftButton);
  QVERIFY(!form->Session.Recording());
  const int lines = form->Session.RecordedLines();
  QVERIFY(lines >= 3);
  QFile file(csv);
  QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList text = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  QCOMPARE(text.size(), lines + 1);
  QCOMPARE(text.first(), TBLDCConfigurator::RecordingHeader());
  QCOMPARE(text.at(1).split(',').size(), 7);
  form->close();
  f.Dialogs.VerifyAllAnswered();
}

void TestFormBLDCConfigurator::recordingRefusedAndStopped() {
  QTemporaryDir dir;
  TBLDCFixture f(4201);
  auto form = Open(f, 4201);
  // A FIFO that nobody reads is refused at once, with the reason; the window stays
  // responsive and is not recording.
  const QString fifo = dir.filePath("live.csv");
  QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  f.Dialogs.ExpectSave(fifo).ExpectError(QString("The file \"%1\" cannot be written.\rNothing reads from this FIFO").arg(fifo));
  QTest::mouseClick(form->BtnRecord, Qt::LeftButton);
  QVERIFY(!form->Session.Recording());
  QCOMPARE(form->BtnRecord->text(), QString("&Record..."));
  // A file that stops taking lines: the recording ends at the first one with a message,
  // and the window says how far it got instead of reporting the cycles as recorded.
  const QString csv = dir.filePath("run.csv");
  f.Dialogs.ExpectSave(csv).ExpectError(
      QString("The recording stopped.\rThe file \"%1\" cannot be written.\rFile too large").arg(csv));
  rlimit saved{};
  QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 400;
  QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
  QTest::mouseClick(form->BtnRecord, Qt::LeftButton);
  QVERIFY(form->Session.Recording());
  QTRY_VERIFY(!form->Session.Recording());
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  QTRY_VERIFY(f.Dialogs.AllAnswered());
  QCOMPARE(form->BtnRecord->text(), QString("&Record..."));
  QCOMPARE(form->LblRecord->text(), QString("Recording stopped after %1 cycles").arg(form->Session.RecordedLines()));
  QVERIFY(!QFile::exists(csv));
  form->close();
  f.Dialogs.VerifyAllAnswered();
}

void TestFormBLDCConfigurator::closing_data() {
  QTest::addColumn<int>("how");
  QTest::newRow("Close button") << 0;
  QTest::newRow("Escape") << 1;
  QTest::newRow("window manager") << 2;
}

void TestFormBLDCConfigurator::closing() {
  QFETCH(int, how);
  QTemporaryDir dir;
  TBLDCFixture f(4201, 20);
  auto form = Open(f, 4201);
  f.Dialogs.ExpectSave(dir.filePath("r.csv"));
  QTest::mouseClick(form->BtnRecord, Qt::LeftButton);
  Choose(form->CbValue1Left, 3);
  QVERIFY(f.WaitForPollOnItsWay(form->Session.Poll())); // close with a poll on its way
  if (how == 0)
    QTest::mouseClick(form->BtnClose, Qt::LeftButton);
  else if (how == 1)
    QTest::keyClick(form.get(), Qt::Key_Escape);
  else
    form->close();
  QVERIFY(!form->isVisible());
  QVERIFY(form->Session.Poll().Stopped());
  QVERIFY(form->Session.Poll().ReplyReady());
  QVERIFY(!form->Session.Recording());
  QCOMPARE(f.Settings.BLDCValueLeft1, 3u);
  const size_t sent = f.Transport->Sent.size();
  f.Run(100);
  QCOMPARE(f.Transport->Sent.size(), sent);
  QCOMPARE(f.Transport->MaxOutstanding, 1);
  f.Dialogs.VerifyAllAnswered();
}

void TestFormBLDCConfigurator::openingRefusals_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<bool>("silent");
  QTest::addColumn<QString>("message");
  QTest::newRow("stepper") << QByteArray("1161V140") << false << "The connected module is not a BLDC module!";
  QTest::newRow("three-motor stepper") << QByteArray("3110V120") << false
                                       << "The connected module is not a BLDC module!";
  QTest::newRow("no answer") << QByteArray("4201V150") << true << "The module does not respond!";
}

void TestFormBLDCConfigurator::openingRefusals() {
  QFETCH(QByteArray, version);
  QFETCH(bool, silent);
  QFETCH(QString, message);
  TBLDCFixture f(4201);
  f.Engine->CloseInterface();
  TVirtualModuleIdentity id;
  id.Version = version;
  TVirtualModule module(f.Clock, id);
  module.Faults().Silent = silent;
  f.Engine->SetVirtualModuleFactory(
      [&module](TRequestEngine &e) -> std::unique_ptr<TTransport> { return std::make_unique<TWatchedTransport>(e, module); });
  f.Dialogs.ExpectError(message);
  int windows = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (qobject_cast<TFormBLDCConfigurator *>(QApplication::activeModalWidget())) ++windows;
  });
  watch.start(0);
  ShowBLDCConfigurator(*f.Engine, f.Dialogs, nullptr);
  QCOMPARE(windows, 0);
  QVERIFY(!f.Engine->ActiveTransport());
  f.Dialogs.VerifyAllAnswered();
}

void TestFormBLDCConfigurator::openingShowsWindow() {
  // A BLDC module: the window opens on the open interface, which is closed after it;
  // an interface that cannot be opened shows its message and no window.
  QTemporaryDir dir;
  TBLDCFixture f(4140);
  f.Engine->CloseInterface();
  QString caption;
  bool interfaceOpen = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto *w = qobject_cast<TFormBLDCConfigurator *>(QApplication::activeModalWidget());
    if (!w || !w->Session.TrackingEnabled()) return;
    watch.stop();
    caption = w->windowTitle();
    interfaceOpen = f.Engine->ActiveTransport() != nullptr;
    QTest::keyClick(w, Qt::Key_Escape);
  });
  watch.start(0);
  ShowBLDCConfigurator(*f.Engine, f.Dialogs, nullptr);
  QCOMPARE(caption, QString("BLDC Configuration Tool"));
  QVERIFY(interfaceOpen);
  QVERIFY(!f.Engine->ActiveTransport());

  f.Settings.ConnectionType = ctSerial;
  f.Settings.ComPort = dir.filePath("no-such-port");
  f.Dialogs.ExpectError(InterfaceErrorText(f.Settings, ctSerial) + "\r\rThe system reported: no such device.");
  ShowBLDCConfigurator(*f.Engine, f.Dialogs, nullptr);
  f.Dialogs.VerifyAllAnswered();
}

QTEST_MAIN(TestFormBLDCConfigurator)
#include "test_formbldcconfigurator.moc"
