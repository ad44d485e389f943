// The drive-tuning windows driven through their controls against the virtual module
// on a virtual clock: the LoadSense tool, the profiler (online and offline) and the
// LoadTrim tool, opened as the main window opens them, with every way of closing them.

#include <QtTest>

#include "core/fileio.h"
#include "tuning/toolmodule.h"
#include "tuning/ui/formloadsense.h"
#include "tuning/ui/formloadtrim.h"
#include "tuning/ui/formstallprofiler.h"
#include "tuning/ui/paintbox.h"
#include "tuningrig.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QToolTip>

#include <climits>

#include <unistd.h>

namespace {

// Runs act on the window called name as soon as it is shown and ready (the windows
// are modal: the call that opens them returns only when they close).  The check runs
// from a timer and returns at once until then, so that a window that talks to the
// module right after it is shown finishes that first.
template <class W>
void WhenShown(const char *name, std::function<void(W *)> act, std::function<bool(W *)> ready = nullptr) {
  auto *timer = new QTimer;
  timer->setInterval(2);
  QObject::connect(timer, &QTimer::timeout, [=] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String(name) && w->isVisible() && (!ready || ready(static_cast<W *>(w)))) {
        timer->stop();
        timer->deleteLater();
        act(static_cast<W *>(w));
        return;
      }
  });
  timer->start();
}

// Types a number into a spin box as a user does.
void TypeInto(QSpinBox *box, int value) {
  box->setFocus();
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(box, QString::number(value));
}

// Sends the right-click menu request to w and chooses the first entry.
void ContextMenuFirst(QWidget *w) {
  QTimer::singleShot(20, [] {
    if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
      QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, Qt::Key_Return);
    }
  });
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(w, &e);
}

// Chooses entry `index` of a menu that the click just popped up.
void ChoosePopup(int index) {
  auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
  QVERIFY(menu);
  for (int i = 0; i <= index; ++i) QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
}

// The LoadTrim window has read the settings and polls.
bool Started(TFormLoadTrim *form) { return form->Tool.Poll().PollsSent() > 0; }

enum TCloseKind { ckButton, ckEscape, ckWindowManager };

void CloseBy(QDialog *form, QPushButton *button, TCloseKind kind) {
  switch (kind) {
  case ckButton: QTest::mouseClick(button, Qt::LeftButton); break;
  case ckEscape: QTest::keyClick(form, Qt::Key_Escape); break;
  case ckWindowManager: form->close(); break;
  }
}

// Whether a pixel shows text of a colour (lime, red or blue) against a grey, white or
// black background, its smoothed edges included: the colour's strong channel stands
// out from the other two.
bool Inked(QColor pixel, QColor colour) {
  const int r = pixel.red(), g = pixel.green(), b = pixel.blue();
  if (colour.green() > colour.red() && colour.green() > colour.blue()) return g - std::max(r, b) > 60;
  if (colour.red() > colour.blue()) return r - std::max(g, b) > 60;
  return b - r > 60;
}

// The bounding box of the pixels of a colour in columns x0..x1-1 and rows y0..y1-1
// (rows 6 on: below the ticks of a scale picture).
QRect InkOf(const QImage &image, QColor colour, int x0, int x1, int y0 = 6, int y1 = INT_MAX) {
  QRect box;
  for (int y = std::max(0, y0); y < std::min(y1, image.height()); ++y)
    for (int x = std::max(0, x0); x < std::min(x1, image.width()); ++x)
      if (Inked(image.pixelColor(x, y), colour)) box |= QRect(x, y, 1, 1);
  return box;
}
QRect LimeInk(const QImage &image, int x0, int x1) { return InkOf(image, QColor(0, 255, 0), x0, x1); }

// How wide a text's ink is when drawn whole in the application's font.
int InkWidth(const QFontMetrics &fm, const QString &text, QColor colour = QColor(0, 255, 0)) {
  QImage image(fm.horizontalAdvance(text) + 20, fm.height() + 10, QImage::Format_RGB32);
  image.fill(colour == QColor(0, 255, 0) ? Qt::black : Qt::white);
  QPainter p(&image);
  p.setFont(QApplication::font());
  p.setPen(colour);
  p.drawText(10, 5 + fm.ascent(), text);
  p.end();
  return InkOf(image, colour, 0, image.width(), 0).width();
}

int AsyncAfter(const TTuningRig &rig, int from) {
  int n = 0;
  for (int i = from; i < rig.Sent.size(); ++i) n += rig.Sent[i].Async ? 1 : 0;
  return n;
}

} // namespace

class TestTuningWindows : public QObject {
  Q_OBJECT

  static void AddCloseKinds() {
    QTest::addColumn<int>("kind");
    QTest::newRow("Close button") << int(ckButton);
    QTest::newRow("Escape") << int(ckEscape);
    QTest::newRow("window manager") << int(ckWindowManager);
  }

private slots:
  void initTestCase() { QApplication::setStyle(QStringLiteral("Fusion")); }

  // ---- LoadSense tool ----

  // The window as the menu command opens it; every way of closing it stops the poll,
  // leaves the motor turning and closes the interface.
  void loadSenseClose_data() { AddCloseKinds(); }
  void loadSenseClose() {
    QFETCH(int, kind);
    TTuningRig rig("3160V100", 3);
    bool stoppedAtClose = false;
    int sentAtClose = -1;
    WhenShown<TFormLoadSense>("FormLoadSense", [&](TFormLoadSense *form) {
      QCOMPARE(form->windowTitle(), QString("loadSense Adjusting Tool"));
      QCOMPARE(form->CbMotor->count(), 3);
      QTRY_VERIFY(form->Tool.Poll().RepliesDelivered() >= 2);
      // Velocity and acceleration 0: nothing would move, the tool says why and sends nothing.
      rig.Dialogs.ExpectError(QString("%1\r%2").arg(LoadSenseZeroVelocityText, LoadSenseZeroAccelerationText));
      const int sent = int(rig.Synchronous().size());
      QTest::mouseClick(form->BtnRight, Qt::LeftButton);
      QCOMPARE(int(rig.Synchronous().size()), sent);
      connect(form, &QDialog::finished, form, [&, form] {
        stoppedAtClose = form->Tool.Poll().Stopped() && form->Tool.Poll().ReplyReady();
        sentAtClose = int(rig.Sent.size());
      });
      CloseBy(form, form->BtnClose, TCloseKind(kind));
    });
    ShowLoadSenseTool(*rig.Engine, rig.Dialogs);
    QVERIFY(stoppedAtClose);
    QTest::qWait(60);
    QCOMPARE(int(rig.Sent.size()), sentAtClose);
    QVERIFY(!rig.Engine->ActiveTransport());
    rig.Dialogs.VerifyAllAnswered();
  }

  // Velocity, acceleration and the slider through the controls; Rotate left turns
  // the motor and the red bar shows the load value, its number beside it; a threshold
  // above the load value stops the motor and "stalled" shows; the command list follows
  // and is copied with Ctrl+C.
  void loadSenseControls() {
    TTuningRig rig("1161V307");
    rig.Module->SetMechanicalLoad(0, 400);
    WhenShown<TFormLoadSense>("FormLoadSense", [&](TFormLoadSense *form) {
      TypeInto(form->EditAcceleration, 100);
      TypeInto(form->EditVelocity, 300);
      form->TrackBarSDT->setFocus();
      for (int i = 0; i < 6; ++i) QTest::keyClick(form->TrackBarSDT, Qt::Key_Down);
      QCOMPARE(form->TrackBarSDT->value(), 6);
      QCOMPARE(rig.Axis(205), 2);
      rig.Sent.clear();
      QTest::mouseClick(form->BtnLeft, Qt::LeftButton);
      QCOMPARE(rig.Synchronous(), (QList<TSentDatagram>{Dg(5, 203, 0, 2048), Dg(5, 5, 0, 100), Dg(5, 205, 0, 2),
                                                        Dg(2, 0, 0, 300)}));
      QTRY_COMPARE(rig.Module->ActualSpeed(0), -300);
      // 7 * (1 - exp(-300 / 300) - 400 / 1023) = 1.69
      QTRY_COMPARE(form->LoadBar->Position(), 2);
      QCOMPARE(form->LblLoadValue->text(), QString("2"));
      QVERIFY(form->LblLoadValue->isVisible());
      QCOMPARE(form->LblStalled->text(), QString());
      const QImage bar = form->LoadBar->grab().toImage();
      QCOMPARE(bar.pixelColor(bar.width() / 2, bar.height() - 4), QColor(255, 0, 0));
      QVERIFY(bar.pixelColor(bar.width() / 2, 4) != QColor(255, 0, 0));
      QCOMPARE(form->MemoCommands->toPlainText(),
               QString("SAP 203, 0, 2048    //Disable Mixed Decay\nSAP 5, 0, 100    //Set Acceleration\n"
                       "SAP 4, 0, 300    //Set maximum Velocity\nSAP 205, 0, 2    //Setup LoadSense"));
      form->MemoCommands->setFocus();
      QTest::keyClick(form->MemoCommands, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(form->MemoCommands, Qt::Key_C, Qt::ControlModifier);
      QCOMPARE(QGuiApplication::clipboard()->text(), form->MemoCommands->toPlainText());
      // Threshold 3 lies above the load value: the motor stalls, the tool marks it.
      QTest::keyClick(form->TrackBarSDT, Qt::Key_Up);
      QCOMPARE(rig.Axis(205), 3);
      QTRY_VERIFY(!rig.Module->MotorMoving(0));
      QTRY_COMPARE(form->LblStalled->text(), QString("stalled"));
      QVERIFY(form->LblStalled->isVisible());
      QTRY_COMPARE(form->LoadBar->Position(), 0);
      QCOMPARE(form->LblLoadValue->text(), QString("0"));
      // Stop leaves the mark until the motor turns again.
      QTest::mouseClick(form->BtnStop, Qt::LeftButton);
      QCOMPARE(form->LblStalled->text(), QString("stalled"));
      form->TrackBarSDT->setFocus();
      QTest::keyClick(form->TrackBarSDT, Qt::Key_Home);
      QCOMPARE(rig.Axis(205), 0);
      QTest::mouseClick(form->BtnLeft, Qt::LeftButton);
      QCOMPARE(form->LblStalled->text(), QString());
      QTRY_COMPARE(rig.Module->ActualSpeed(0), -300);
      QTest::mouseClick(form->BtnStop, Qt::LeftButton);
      QTRY_VERIFY(!rig.Module->MotorMoving(0));
      QTRY_COMPARE(form->LoadBar->Position(), 0);
      QTest::mouseClick(form->BtnClose, Qt::LeftButton);
    });
    ShowLoadSenseTool(*rig.Engine, rig.Dialogs);
    rig.Dialogs.VerifyAllAnswered();
  }

  // ---- Profiler ----

  // Without an interface the profiler opens offline: it loads, shows and exports.
  void profilerOffline() {
    TTuningRig rig("1161V307");
    rig.Settings.ConnectionType = ctZindelCAN;
    QTemporaryDir dir;
    const QString in = dir.filePath("in.txt"), out = dir.filePath("out.txt");
    QFile f(in);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("100, 0, 7, 6, 5, 4, 3, 2, 1, 0, 7,  2.49443825784929E+0000\r\n"
            "150, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  0.00000000000000E+0000\r\n");
    f.close();
    rig.Dialogs.ExpectMessage(QRegularExpression("^The Zindel card"), mkError, mbOK, mrOK).ExpectOpen(in).ExpectSave(out);
    WhenShown<TFormStallProfiler>("FormStallProfiler", [&](TFormStallProfiler *form) {
      QCOMPARE(form->windowTitle(), QString("loadSense Profiler (offline mode)"));
      QCOMPARE(form->CbMotor->count(), 3);
      for (QWidget *w : std::initializer_list<QWidget *>{form->BtnStart, form->BtnAbort, form->CbMotor, form->EditVStart,
                                                         form->CheckUseBorders, form->EditX1, form->BtnExport})
        QVERIFY(!w->isEnabled());
      QVERIFY(form->BtnLoad->isEnabled());
      QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
      QVERIFY(form->BtnExport->isEnabled());
      // The file's speeds become Start and End velocity.
      QCOMPARE(form->EditVStart->value(), 100);
      QCOMPARE(form->EditVEnd->value(), 150);
      QTest::mouseClick(form->BtnExport, Qt::LeftButton);
      ChoosePopup(0); // "Text file..."
      QTest::mouseClick(form->BtnClose, Qt::LeftButton); // a loaded profile counts as saved
    });
    ShowStallProfiler(*rig.Engine, rig.Dialogs, rig.Dialogs);
    rig.Dialogs.VerifyAllAnswered();
    QFile a(in), b(out);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), a.readAll());
  }

  // A sweep started with the Start button: the controls are locked while it runs and
  // given back after, the bars are painted in the colours of their scatter, and the
  // graph saves as a picture.
  void profilerSweep() {
    TTuningRig rig("1161V307", 1, 5);
    rig.Module->SetMechanicalLoad(0, 300);
    QTemporaryDir dir;
    // The picture is saved through a second name of a file: both names show it.
    const QString picture = dir.filePath("graph.png"), other = dir.filePath("same.png");
    QVERIFY(FileIO::WriteFile(other, "old"));
    QCOMPARE(::link(QFile::encodeName(other).constData(), QFile::encodeName(picture).constData()), 0);
    rig.Dialogs.ExpectSave(picture);
    WhenShown<TFormStallProfiler>("FormStallProfiler", [&](TFormStallProfiler *form) {
      QCOMPARE(form->windowTitle(), QString("loadSense Profiler"));
      QVERIFY(!form->EditX1->isEnabled());
      QTest::mouseClick(form->CheckUseBorders, Qt::LeftButton);
      QVERIFY(form->EditX1->isEnabled() && form->EditSpeedInc->isEnabled() && form->EditAcceleration->isEnabled());
      QTest::mouseClick(form->CheckUseBorders, Qt::LeftButton);
      QVERIFY(!form->EditX2->isEnabled());
      TypeInto(form->EditVStart, 500);
      TypeInto(form->EditVEnd, 700);
      bool lockedDuring = false;
      connect(&form->Profiler, &TStallProfiler::PointAdded, form, [&, form] {
        lockedDuring = !form->BtnStart->isEnabled() && !form->BtnLoad->isEnabled() && !form->EditVStart->isEnabled() &&
                       form->BtnAbort->isEnabled() && form->EditSpeedInc->isEnabled() == false;
      });
      QTest::mouseClick(form->BtnStart, Qt::LeftButton); // returns when the sweep has ended
      QVERIFY(lockedDuring);
      QCOMPARE(int(form->Profiler.ProfileData().size()), 201);
      QVERIFY(form->BtnStart->isEnabled() && form->BtnExport->isEnabled() && form->EditVStart->isEnabled());
      QCOMPARE(form->StaticVAct->text(), QString("0"));
      QCOMPARE(form->ScrollBar->value(), 0);
      QCOMPARE(form->ScrollBar->maximum(), 0);
      // Every bar in its column, height and colour.
      const QImage graph = form->PBGraph->Bitmap();
      int colours = 0;
      QSet<QRgb> seen;
      for (const TProfileData &p : form->Profiler.ProfileData()) {
        const int x = ProfileGraphMargin + p.Velocity - 500;
        const double top = *std::max_element(p.StallValue.begin(), p.StallValue.end());
        const int h = int(std::nearbyint(top * 271 / 7));
        const QColor c = QColor::fromRgb(QRgb(ProfileColor(p.StdDeviation)));
        if (h > 0) QCOMPARE(graph.pixelColor(x, 270), c);
        if (h > 1) QCOMPARE(graph.pixelColor(x, 271 - h), c);
        if (h < 271) QCOMPARE(graph.pixelColor(x, 270 - h), QColor(Qt::black));
        seen.insert(c.rgb());
        ++colours;
      }
      QVERIFY(seen.size() >= 2); // the scatter varies over the sweep
      QCOMPARE(graph.pixelColor(300, 100), QColor(Qt::black)); // beyond the last speed
      // The first bar (speed 500 reads 3 or 4) stands clear of the value scale on the
      // left: the graph's first column stays black.
      QVERIFY(graph.pixelColor(ProfileGraphMargin, 270) != QColor(Qt::black));
      QCOMPARE(graph.pixelColor(0, 270), QColor(Qt::black));
      // The speed scale: a tick at every multiple of 50 from 500 on, over its bar.
      const QImage scale = form->PBXScale->Bitmap();
      QCOMPARE(scale.pixelColor(ProfileGraphMargin, 2), QColor(0, 255, 0));
      QCOMPARE(scale.pixelColor(ProfileGraphMargin + 50, 2), QColor(0, 255, 0));
      QCOMPARE(scale.pixelColor(0, 2), QColor(Qt::black));
      QCOMPARE(scale.pixelColor(25, 2), QColor(Qt::black));
      ContextMenuFirst(form->PBGraph);
      QTRY_VERIFY(QFile::exists(picture));
      QTRY_VERIFY(QImage(other).size() == QSize(30 + 516, 271 + 30));
      QImage saved(picture);
      QCOMPARE(saved.size(), QSize(30 + 516, 271 + 30));
      QCOMPARE(saved.pixelColor(30, 270), graph.pixelColor(0, 270));
      // Not saved: closing asks; No keeps the window.
      rig.Dialogs.ExpectConfirm(ProfilerCloseQuestionText, false).ExpectConfirm(ProfilerCloseQuestionText, true);
      QTest::keyClick(form, Qt::Key_Escape);
      QVERIFY(form->isVisible());
      form->close();
    });
    ShowStallProfiler(*rig.Engine, rig.Dialogs, rig.Dialogs);
    rig.Dialogs.VerifyAllAnswered();
    QVERIFY(!rig.Engine->ActiveTransport());
  }

  // The scroll bar follows a sweep longer than the graph is wide: after each point the
  // newest bar stands in the rightmost column.  Afterwards the graph starts at the
  // first speed, and the scroll bar's end shows the last one again.
  void profilerFollowsTheSweep() {
    TTuningRig rig("1161V307");
    WhenShown<TFormStallProfiler>("FormStallProfiler", [&](TFormStallProfiler *form) {
      TypeInto(form->EditVStart, 1);
      TypeInto(form->EditVEnd, 560);
      int followed = 0, points = 0;
      connect(&form->Profiler, &TStallProfiler::PointAdded, form, [&, form] {
        ++points;
        const int x = form->Profiler.ProfileData().back().Velocity - 1;
        if (form->ScrollBar->value() == form->ScrollBar->maximum() && x - form->ScrollBar->value() == std::min(x, 512))
          ++followed;
      });
      QTest::mouseClick(form->BtnStart, Qt::LeftButton);
      QCOMPARE(points, 560);
      QCOMPARE(followed, points);
      QCOMPARE(form->ScrollBar->maximum(), 559 - 512);
      QCOMPARE(form->ScrollBar->value(), 0);
      // Speed 1 reads 0 (no bar); speed 50 reads 1.
      QCOMPARE(form->PBGraph->Bitmap().pixelColor(ProfileGraphMargin, 270), QColor(Qt::black));
      QVERIFY(form->PBGraph->Bitmap().pixelColor(ProfileGraphMargin + 49, 270) != QColor(Qt::black));
      form->ScrollBar->setFocus();
      QTest::keyClick(form->ScrollBar, Qt::Key_End);
      QCOMPARE(form->ScrollBar->value(), 47);
      QVERIFY(form->PBGraph->Bitmap().pixelColor(515, 270) != QColor(Qt::black)); // speed 560
      // The tick of speed 51, 50 after the first (47 scrolled, after the margin).
      QCOMPARE(form->PBXScale->Bitmap().pixelColor(50 - 47 + ProfileGraphMargin, 2), QColor(0, 255, 0));
      rig.Dialogs.ExpectConfirm(ProfilerCloseQuestionText, true);
      QTest::mouseClick(form->BtnClose, Qt::LeftButton);
    });
    ShowStallProfiler(*rig.Engine, rig.Dialogs, rig.Dialogs);
    rig.Dialogs.VerifyAllAnswered();
  }

  // While a sweep runs the window refuses every way of closing; Abort ends the sweep.
  void profilerRefusesCloseWhileSweeping_data() { AddCloseKinds(); }
  void profilerRefusesCloseWhileSweeping() {
    QFETCH(int, kind);
    TTuningRig rig("1161V307");
    WhenShown<TFormStallProfiler>("FormStallProfiler", [&](TFormStallProfiler *form) {
      TypeInto(form->EditVStart, 10);
      TypeInto(form->EditVEnd, 2000);
      int reads = 0;
      rig.Module->Drive().Load().OnRead = [&, form](int, int32_t) {
        if (++reads != 25) return;
        rig.Dialogs.ExpectError(ProfilerAbortBeforeCloseText);
        QTimer::singleShot(0, form, [&, form] {
          CloseBy(form, form->BtnClose, TCloseKind(kind));
          QVERIFY(form->isVisible());
          QTest::mouseClick(form->BtnAbort, Qt::LeftButton);
        });
      };
      QTest::mouseClick(form->BtnStart, Qt::LeftButton);
      QVERIFY(form->Profiler.ProfileData().size() < 10);
      QCOMPARE(rig.Synchronous().last(), Dg(3, 0, 0, 0));
      rig.Dialogs.ExpectConfirm(ProfilerCloseQuestionText, true);
      CloseBy(form, form->BtnClose, TCloseKind(kind));
    });
    ShowStallProfiler(*rig.Engine, rig.Dialogs, rig.Dialogs);
    rig.Dialogs.VerifyAllAnswered();
  }

  // "Excel..." writes the spreadsheet through the save dialog and offers to open it.
  void profilerExcel() {
    if (!ProfileXlsxAvailable()) QSKIP("built without libxlsxwriter");
    TTuningRig rig("1161V307");
    QTemporaryDir dir;
    const QString path = dir.filePath("p.xlsx");
    QString opened;
    rig.Dialogs.ExpectSave(path).ExpectConfirm(QString("The profile has been exported to \"%1\".\rDo you want to open it now?").arg(path), true);
    WhenShown<TFormStallProfiler>("FormStallProfiler", [&](TFormStallProfiler *form) {
      form->OpenFile = [&](const QString &p) {
        opened = p;
        return QString();
      };
      TypeInto(form->EditVStart, 3);
      TypeInto(form->EditVEnd, 5);
      QTest::mouseClick(form->BtnStart, Qt::LeftButton);
      QTest::mouseClick(form->BtnExport, Qt::LeftButton);
      ChoosePopup(1); // "Excel..."
      QVERIFY(form->Profiler.ProfileExported());
      QTest::mouseClick(form->BtnClose, Qt::LeftButton);
    });
    ShowStallProfiler(*rig.Engine, rig.Dialogs, rig.Dialogs);
    rig.Dialogs.VerifyAllAnswered();
    QCOMPARE(opened, path);
    QVERIFY(QFileInfo(path).size() > 0);
  }

  // The profiler's texts and pictures: "Start velocity:" spelled right; a profile
  // loaded from a sweep downwards labels its scale downwards, under its bars, with
  // Start and End velocity taken from it; the label at the right edge is whole; a bar
  // shows its values when the mouse rests on it.
  void profilerScaleLabelsAndToolTips() {
    TTuningRig rig("1161V307");
    rig.Settings.ConnectionType = ctZindelCAN;
    QTemporaryDir dir;
    const QString in = dir.filePath("down.txt");
    QByteArray text;
    for (int v = 700; v >= 100; --v)
      text += QByteArray::number(v) + ", 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, " + (v == 650 ? "0.35" : "0.1") + "\r\n";
    QVERIFY(FileIO::WriteFile(in, text));
    rig.Dialogs.ExpectMessage(QRegularExpression("^The Zindel card"), mkError, mbOK, mrOK).ExpectOpen(in);
    WhenShown<TFormStallProfiler>("FormStallProfiler", [&](TFormStallProfiler *form) {
      QLabel *start = nullptr;
      for (QLabel *l : form->findChildren<QLabel *>())
        if (l->buddy() == form->EditVStart) start = l;
      QVERIFY(start);
      QCOMPARE(start->text(), QString("Start velocity:"));
      QTest::mouseClick(form->BtnLoad, Qt::LeftButton);
      QCOMPARE(form->EditVStart->value(), 700);
      QCOMPARE(form->EditVEnd->value(), 100);
      // Labels 700, 650, ... from the left, each over the bar of its speed.
      const QImage scale = form->PBXScale->Bitmap();
      const QFontMetrics fm(QApplication::font());
      for (int d = 0; d <= 500; d += 50) {
        const int c = ProfileGraphMargin + d;
        QCOMPARE(scale.pixelColor(c, 2), QColor(0, 255, 0));
        QCOMPARE(*form->Profiler.XLabel(0, c), int64_t(700 - d));
        QCOMPARE(form->Profiler.ProfileData()[size_t(d)].Velocity, 700 - d);
      }
      // The last label, "200", would run over the right edge at its tick: it ends at
      // the edge instead, whole.
      const int last = ProfileGraphMargin + 500;
      const QRect ink = LimeInk(scale, last - fm.horizontalAdvance("200"), scale.width());
      QVERIFY(std::abs(ink.width() - InkWidth(fm, "200")) <= 1);
      QVERIFY(ink.right() < scale.width());
      // The tool tip of the bar under the mouse.
      const QPoint at(ProfileGraphMargin + 50, 200);
      QTest::mouseMove(form->PBGraph, at);
      QTRY_VERIFY(QToolTip::isVisible());
      QCOMPARE(QToolTip::text(), QString("Velocity 650\nReadings: 1, 2, 3, 4, 5, 6, 7, 0, 1, 2\nStandard deviation 0.350"));
      QTest::mouseClick(form->BtnClose, Qt::LeftButton);
    });
    ShowStallProfiler(*rig.Engine, rig.Dialogs, rig.Dialogs);
    rig.Dialogs.VerifyAllAnswered();
  }

  // "Excel..." answered Yes to "open it now?" where no application opens .xlsx files:
  // the desktop's answer is shown.
  void profilerExcelWithoutApplication() {
    if (!ProfileXlsxAvailable()) QSKIP("built without libxlsxwriter");
    TTuningRig rig("1161V307");
    QTemporaryDir dir;
    const QString path = dir.filePath("p.xlsx");
    rig.Dialogs.ExpectSave(path)
        .ExpectConfirm(QString("The profile has been exported to \"%1\".\rDo you want to open it now?").arg(path), true)
        .ExpectError(QString("The spreadsheet \"%1\" could not be opened:\r%2").arg(path, ProfilerNoXlsxApplicationText));
    QStringList asked;
    WhenShown<TFormStallProfiler>("FormStallProfiler", [&](TFormStallProfiler *form) {
      form->OpenFile = [&](const QString &p) {
        asked << p;
        return QString(ProfilerNoXlsxApplicationText);
      };
      TypeInto(form->EditVStart, 3);
      TypeInto(form->EditVEnd, 5);
      QTest::mouseClick(form->BtnStart, Qt::LeftButton);
      QTest::mouseClick(form->BtnExport, Qt::LeftButton);
      ChoosePopup(1); // "Excel..."
      QVERIFY(form->Profiler.ProfileExported()); // written, only not opened
      QTest::mouseClick(form->BtnClose, Qt::LeftButton);
    });
    ShowStallProfiler(*rig.Engine, rig.Dialogs, rig.Dialogs);
    rig.Dialogs.VerifyAllAnswered();
    QCOMPARE(asked, QStringList{path});
  }

  // Opening the exported spreadsheet through the desktop's "gio open": its answer when
  // it opens nothing, and a program that cannot even start is not taken for success.
  void openWithDesktop_data() {
    QTest::addColumn<QByteArray>("gio");
    QTest::addColumn<QString>("answer"); // empty: opened; "*": any text but empty
    QTest::newRow("opened") << QByteArray("#!/bin/sh\nexit 0\n") << QString();
    QTest::newRow("desktop's reason") << QByteArray("#!/bin/sh\necho \"gio: file://$2: Failed to find default application for content type x\" >&2\nexit 2\n")
                                      << QString("Failed to find default application for content type x");
    QTest::newRow("failed without a word") << QByteArray("#!/bin/sh\nexit 1\n") << QString(ProfilerNoXlsxApplicationText);
    QTest::newRow("cannot start") << QByteArray("#!/nonexistent/interpreter\n") << QString("*");
  }
  void openWithDesktop() {
    QFETCH(QByteArray, gio);
    QFETCH(QString, answer);
    QTemporaryDir dir;
    const QString program = dir.filePath("gio");
    QVERIFY(FileIO::WriteFile(program, gio));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    qputenv("PATH", QFile::encodeName(dir.path()));
    const QString said = OpenWithDesktop(dir.filePath("p.xlsx"));
    if (answer == "*") QVERIFY2(!said.isEmpty(), "a program that did not start passed for opened");
    else QCOMPARE(said, answer);
  }

  // ---- LoadTrim tool ----

  // The form in the module's mode: the rows of a module without 183, wide ranges, an
  // evaluation board's disabled rows and narrower currents.
  void loadTrimModes_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("lastRow");
    QTest::addColumn<int>("lastMax");
    QTest::addColumn<bool>("wide");
    QTest::addColumn<bool>("eval");
    QTest::newRow("narrow") << QByteArray("1210V120") << "Slow run current (SAP 183):" << 255 << false << false;
    QTest::newRow("no 183, wide") << QByteArray("1610V160") << "Max. speed (SAP 22):" << INT_MAX << true << false;
    QTest::newRow("evaluation board") << QByteArray("1215V120") << "Slow run current (SAP 183):" << 255 << false << true;
  }
  void loadTrimModes() {
    QFETCH(QByteArray, version);
    QFETCH(QString, lastRow);
    QFETCH(int, lastMax);
    QFETCH(bool, wide);
    QFETCH(bool, eval);
    TTuningRig rig(version);
    WhenShown<TFormLoadTrim>("FormLoadTrim", [&](TFormLoadTrim *form) {
      QCOMPARE(form->windowTitle(), QString("loadSense2 & loadTrim Adjusting Tool"));
      QCOMPARE(form->PageControl->currentIndex(), 0);
      QCOMPARE(form->Label[ltSlowRunCurrent]->text(), lastRow);
      QCOMPARE(form->Edit[ltSlowRunCurrent]->maximum(), lastMax);
      QCOMPARE(form->Edit[ltStopOnStall]->maximum(), wide ? INT_MAX : 2047);
      QCOMPARE(form->Edit[ltThresholdSpeed]->maximum(), wide ? INT_MAX : 2047);
      QCOMPARE(form->EditAcceleration->maximum(), wide ? INT_MAX : 2047);
      QCOMPARE(form->EditVelocity->minimum(), wide ? -INT_MAX : 0);
      QCOMPARE(form->Edit[ltRunCurrent]->maximum(), eval ? 31 : 255);
      QCOMPARE(form->Edit[ltStandbyCurrent]->maximum(), eval ? 31 : 255);
      for (TLoadTrimParam p : {ltThresholdSpeed, ltSlowRunCurrent, ltStandbyCurrent, ltStopOnStall}) {
        QCOMPARE(form->Edit[p]->isEnabled(), !eval);
        QCOMPARE(form->Label[p]->isEnabled(), !eval);
      }
      QTest::mouseClick(form->BtnClose, Qt::LeftButton);
    }, Started);
    ShowLoadTrimTool(*rig.Engine, rig.Dialogs, rig.Dialogs);
    rig.Dialogs.VerifyAllAnswered();
  }

  // The scale beside the chart writes every number whole, "1000" at the top of the
  // load column included (in a font small enough to have a row for it).
  void loadTrimScaleLabels() {
    const QFont saved = QApplication::font();
    QFont small = saved;
    small.setPixelSize(12);
    QApplication::setFont(small);
    TTuningRig rig("1210V120");
    WhenShown<TFormLoadTrim>("FormLoadTrim", [&](TFormLoadTrim *form) {
      // The window closes also when a check fails.
      auto close = qScopeGuard([form] { QTest::mouseClick(form->BtnClose, Qt::LeftButton); });
      const QImage scale = form->PBScale->Bitmap();
      const QFontMetrics fm(form->font());
      const QColor blue(0, 77, 185), red(255, 0, 0);
      int rows = 0;
      for (int y = scale.height() - fm.height(), n = 0; y > 0; y -= 21, ++n, ++rows) {
        // This row's ink (the rows lie 21 pixels apart).
        const QRect loadRow = InkOf(scale, blue, 0, scale.width(), y, y + fm.height());
        const QRect currentRow = InkOf(scale, red, 0, scale.width(), y, y + fm.height());
        // Whole: as wide as the text drawn freely (a pixel either way for the
        // smoothing of the edges).
        QVERIFY2(std::abs(loadRow.width() - InkWidth(fm, QString::number(100 * n), blue)) <= 1, qPrintable(QString::number(n)));
        QVERIFY2(std::abs(currentRow.width() - InkWidth(fm, QString::number(24 * n), red)) <= 1, qPrintable(QString::number(n)));
        QVERIFY(loadRow.right() < scale.width() - 1);
        QVERIFY(currentRow.right() < loadRow.left()); // the columns do not touch
      }
      QCOMPARE(rows, 11); // 0 .. 1000
    }, Started);
    ShowLoadTrimTool(*rig.Engine, rig.Dialogs, rig.Dialogs);
    QApplication::setFont(saved);
    rig.Dialogs.VerifyAllAnswered();
  }

  // Changing the hysteresis and pressing Apply on the loadTrim page sends exactly one
  // SAP 170; the KAPL page lists the form's values and copies them; the chart shows
  // the samples and the bands; every way of closing stops the poll.
  void loadTrimEditApplyAndClose_data() { AddCloseKinds(); }
  void loadTrimEditApplyAndClose() {
    QFETCH(int, kind);
    TTuningRig rig("1210V120");
    rig.SetAxis(6, 100);
    rig.SetAxis(168, 0);
    rig.SetAxis(172, 4);
    rig.SetAxis(170, 5);
    // Without mechanical load the load value (about 920, near the top) stays clear
    // of the current line (scales 6..12, y 133..175).
    bool stoppedAtClose = false;
    int sentAtClose = -1;
    WhenShown<TFormLoadTrim>("FormLoadTrim", [&](TFormLoadTrim *form) {
      QCOMPARE(form->Edit[ltRunCurrent]->value(), 100);
      QCOMPARE(form->Edit[ltHysteresis]->value(), 5);
      TypeInto(form->EditAcceleration, 2000);
      TypeInto(form->EditVelocity, 800);
      QTest::mouseClick(form->BtnRotateRight, Qt::LeftButton);
      QTRY_COMPARE(rig.Module->ActualSpeed(0), 800);

      QTest::mouseClick(form->PageControl->tabBar(), Qt::LeftButton, {},
                        form->PageControl->tabBar()->tabRect(2).center());
      QCOMPARE(form->PageControl->currentIndex(), 2);
      TypeInto(form->Edit[ltHysteresis], 9);
      rig.Sent.clear();
      QTest::mouseClick(form->BtnApplyLoadTrim, Qt::LeftButton);
      QCOMPARE(rig.Synchronous(), QList<TSentDatagram>{Dg(5, 170, 0, 9)});
      QCOMPARE(rig.Axis(170), 9);

      QTest::mouseClick(form->PageControl->tabBar(), Qt::LeftButton, {},
                        form->PageControl->tabBar()->tabRect(3).center());
      const QStringList lines = form->MemoKAPL->toPlainText().split('\n');
      QCOMPARE(lines.size(), 12);
      QCOMPARE(lines[0], QString("SAP 6, 0, 100      //motor run current"));
      QCOMPARE(lines[8], QString("SAP 170, 0, 9    //loadTrim hysteresis width"));
      QTest::mouseClick(form->BtnCopy, Qt::LeftButton);
      QCOMPARE(QGuiApplication::clipboard()->text(), form->MemoKAPL->toPlainText() + "\n");

      // The chart: the current band from scale 6 to 12 (y 133..175), the hysteresis
      // band of the load levels 128..448 (y 127..197), the samples of the load (blue)
      // and of the current scale (red).  The pixels chosen avoid the grid.
      QTRY_VERIFY(form->Tool.TimeStep() > 20);
      const QImage chart = form->PBGraph->Bitmap();
      QCOMPARE(chart.pixelColor(421 - 12, 155), QColor(255, 160, 122));
      QCOMPARE(chart.pixelColor(421 - 12, 124), QColor(Qt::white));
      QCOMPARE(chart.pixelColor(421 - 4, 160), QColor(135, 206, 235));
      QCOMPARE(chart.pixelColor(421 - 4, 204), QColor(Qt::white));
      const auto &ls = form->Tool.LSLine();
      const auto &wt = form->Tool.WTLine();
      int checked = 0;
      for (int i = 2; i + 2 < int(form->Tool.TimeStep()); ++i) {
        const int yLoad = LoadTrimLoadY(ls[size_t(i)], 225), yCurrent = LoadTrimCurrentY(i, wt[size_t(i)], 225);
        QCOMPARE(chart.pixelColor(i, yCurrent), QColor(255, 0, 0)); // drawn last
        // Where no red segment crosses the column near it, the load line shows.
        int low = yCurrent, high = yCurrent;
        for (int j = i - 1; j <= i + 1; ++j) {
          low = std::min(low, LoadTrimCurrentY(j, wt[size_t(j)], 225));
          high = std::max(high, LoadTrimCurrentY(j, wt[size_t(j)], 225));
        }
        if (yLoad >= low - 1 && yLoad <= high + 1) continue;
        QCOMPARE(chart.pixelColor(i, yLoad), QColor(0, 77, 185));
        ++checked;
      }
      QVERIFY(checked > 5);
      // The newest sample is drawn too, in its own column.
      const int newest = int(form->Tool.TimeStep());
      QCOMPARE(chart.pixelColor(newest, LoadTrimCurrentY(newest, wt[size_t(newest)], 225)), QColor(255, 0, 0));

      connect(form, &QDialog::finished, form, [&, form] {
        stoppedAtClose = form->Tool.Poll().Stopped() && form->Tool.Poll().ReplyReady();
        sentAtClose = int(rig.Sent.size());
      });
      CloseBy(form, form->BtnClose, TCloseKind(kind));
    }, Started);
    ShowLoadTrimTool(*rig.Engine, rig.Dialogs, rig.Dialogs);
    QVERIFY(stoppedAtClose);
    QTest::qWait(30);
    QCOMPARE(AsyncAfter(rig, sentAtClose), 0);
    QVERIFY(rig.Module->MotorMoving(0)); // the motor is not stopped on close
    rig.Dialogs.VerifyAllAnswered();
  }
};

QTEST_MAIN(TestTuningWindows)
#include "test_tuningwindows.moc"
