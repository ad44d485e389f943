/*
 * Builds and drives the stall profiler window. The constructor creates the settings, three paint
 * boxes and the scroll bar, wires the buttons to TStallProfiler calls, and wires the profiler's
 * signals back to the controls. Which controls are enabled follows offline mode, the Use limits
 * box and a running sweep, and each handler recomputes the limit inputs through EnableLimits.
 * Painting takes the scroll bar's value and asks the profiler for bars and x labels, so a change
 * of range or value repaints the graph and the x scale. Closing passes through done, which the
 * profiler may veto.
 */
#include "tuning/ui/formstallprofiler.h"

#include "comm/requestengine.h"
#include "core/userdialogs.h"
#include "modules/modulecatalogue.h"
#include "tuning/toolmodule.h"
#include "tuning/ui/paintbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace {

// Colour of the scales' ticks and numbers on their black background.
const QColor Lime(0, 255, 0);

// QPainter::drawText takes y as the baseline, so the font's ascent is added to bring the text's
// top to y.
void TextAt(QPainter &p, int x, int y, const QString &text) {
  // Top-left corner at (x, y).
  p.drawText(x, y + p.fontMetrics().ascent(), text);
}

} // namespace

// A null engine starts the window offline; ShowStallProfiler sets the mode again after
// construction, since it passes a real engine even for offline use.
TFormStallProfiler::TFormStallProfiler(TRequestEngine *engine, TMessageService &messages, TDialogService &dialogs,
                                       int motors, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      Profiler(engine, messages, dialogs), messages_(messages), dialogs_(dialogs) {
  setObjectName(QStringLiteral("FormStallProfiler"));
  setModal(true);
  OpenFile = OpenWithDesktop;

  auto spin = [this](const char *name, int min, int max, int value) {
    auto *s = new QSpinBox(this);
    s->setObjectName(QLatin1String(name));
    s->setRange(min, max);
    s->setValue(value);
    return s;
  };
  auto label = [this](const QString &text, QWidget *buddy) {
    auto *l = new QLabel(text, this);
    l->setBuddy(buddy);
    return l;
  };
  auto button = [this](const char *name, const QString &text) {
    auto *b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    // Push buttons in a QDialog are auto-default, so Enter in a spin box would click one; with
    // this off, Enter only ends the edit.
    b->setAutoDefault(false);
    return b;
  };
  CbMotor = new QComboBox(this);
  CbMotor->setObjectName(QStringLiteral("CbMotor"));
  CbMotor->addItems(ToolMotorItems(motors));
  EditVStart = spin("EditVStart", -2047, 2047, 1);
  EditVEnd = spin("EditVEnd", -2047, 2047, 1);
  StaticVAct = new QLabel(QStringLiteral("0"), this);
  StaticVAct->setObjectName(QStringLiteral("StaticVAct"));
  StaticVAct->setMinimumWidth(50);
  CheckUseBorders = new QCheckBox(QStringLiteral("Use limits"), this);
  CheckUseBorders->setObjectName(QStringLiteral("CheckUseBorders"));
  EditX1 = spin("EditX1", INT_MIN, INT_MAX, 0);
  EditX2 = spin("EditX2", INT_MIN, INT_MAX, 0);
  EditSpeedInc = spin("EditSpeedInc", 1, 2047, 1);
  EditAcceleration = spin("EditAcceleration", 1, 2047, 500);
  LblX1 = label(QStringLiteral("X1:"), EditX1);
  LblX2 = label(QStringLiteral("X2:"), EditX2);
  LblSpeedInc = label(QStringLiteral("Incr.:"), EditSpeedInc);
  LblAcceleration = label(QStringLiteral("Accel.:"), EditAcceleration);
  BtnStart = button("BtnStart", QStringLiteral("&Start"));
  BtnAbort = button("BtnAbort", QStringLiteral("&Abort"));
  BtnExport = button("BtnExport", QStringLiteral("E&xport "));
  BtnExport->setEnabled(false);
  BtnLoad = button("BtnLoad", QStringLiteral("&Load..."));
  BtnClose = button("BtnClose", QStringLiteral("&Close"));
  PopupExport = new QMenu(this);
  PopupExport->setObjectName(QStringLiteral("PopupExport"));
  ItemExportText = PopupExport->addAction(QStringLiteral("Text file..."));
  ItemExportText->setObjectName(QStringLiteral("ItemExportText"));
  ItemExportExcel = PopupExport->addAction(QStringLiteral("Excel..."));
  ItemExportExcel->setObjectName(QStringLiteral("ItemExportExcel"));

  // The y scale has the graph's height and the x scale its width, so Picture can join the three
  // edge to edge.
  PBYScale = new TPaintBox("PBYScale", QSize(30, 271), this);
  PBGraph = new TPaintBox("PBGraph", QSize(516, 271), this);
  PBXScale = new TPaintBox("PBXScale", QSize(516, 30), this);
  PBYScale->OnPaint = [this](QPainter &p, QSize s) { PBYScalePaint(p, s); };
  PBGraph->OnPaint = [this](QPainter &p, QSize s) { PBGraphPaint(p, s); };
  PBXScale->OnPaint = [this](QPainter &p, QSize s) { PBXScalePaint(p, s); };
  PBGraph->SetSaveHandler([this] { SavePictureAs(Picture(), dialogs_, messages_); });
  // Runs on hover: the scroll value and the column under the mouse pick the profile point.
  // ScrollBar is created below, before any hover can happen.
  PBGraph->ToolTipAt = [this](QPoint at) {
    return Profiler.PointToolTip(Profiler.PointAt(ScrollBar->value(), PBGraph->width(), at.x()));
  };
  ScrollBar = new QScrollBar(Qt::Horizontal, this);
  ScrollBar->setObjectName(QStringLiteral("ScrollBar"));
  ScrollBar->setRange(0, 0);
  ScrollBar->setPageStep(516);
  ScrollBar->setSingleStep(10);
  ScrollBar->setFixedWidth(516);

  // Layout: settings on top, the graph with its scales, the buttons.
  auto *settings = new QGridLayout;
  settings->addWidget(label(QStringLiteral("Motor:"), CbMotor), 0, 0);
  settings->addWidget(CbMotor, 0, 1);
  settings->addWidget(label(QStringLiteral("Start velocity:"), EditVStart), 1, 0);
  settings->addWidget(EditVStart, 1, 1);
  settings->addWidget(label(QStringLiteral("End velocity:"), EditVEnd), 2, 0);
  settings->addWidget(EditVEnd, 2, 1);
  settings->addWidget(new QLabel(QStringLiteral("Actual velocity:"), this), 3, 0);
  settings->addWidget(StaticVAct, 3, 1);
  settings->addWidget(CheckUseBorders, 0, 2, 1, 2);
  settings->addWidget(LblX1, 1, 2);
  settings->addWidget(EditX1, 1, 3);
  settings->addWidget(LblX2, 2, 2);
  settings->addWidget(EditX2, 2, 3);
  settings->addWidget(LblSpeedInc, 1, 4);
  settings->addWidget(EditSpeedInc, 1, 5);
  settings->addWidget(LblAcceleration, 2, 4);
  settings->addWidget(EditAcceleration, 2, 5);
  settings->setColumnStretch(6, 1);
  auto *graph = new QGridLayout;
  graph->setSpacing(0);
  graph->addWidget(PBYScale, 0, 0);
  graph->addWidget(PBGraph, 0, 1);
  graph->addWidget(PBXScale, 1, 1);
  graph->addWidget(ScrollBar, 2, 1);
  auto *buttons = new QHBoxLayout;
  for (QPushButton *b : {BtnStart, BtnAbort, BtnExport, BtnLoad}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(BtnClose);
  auto *all = new QVBoxLayout(this);
  all->addLayout(settings);
  all->addLayout(graph);
  all->addLayout(buttons);
  // The window takes its layout's size and cannot be resized, matching the fixed-size paint boxes.
  all->setSizeConstraint(QLayout::SetFixedSize);

  connect(BtnStart, &QPushButton::clicked, this, &TFormStallProfiler::BtnStartClick);
  connect(BtnAbort, &QPushButton::clicked, this, &TFormStallProfiler::BtnAbortClick);
  connect(BtnExport, &QPushButton::clicked, this,
          [this] { PopupExport->popup(BtnExport->mapToGlobal(QPoint(0, BtnExport->height()))); });
  connect(ItemExportText, &QAction::triggered, this, &TFormStallProfiler::ItemExportTextClick);
  connect(ItemExportExcel, &QAction::triggered, this, &TFormStallProfiler::ItemExportExcelClick);
  connect(BtnLoad, &QPushButton::clicked, this, &TFormStallProfiler::BtnLoadClick);
  connect(BtnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(CheckUseBorders, &QCheckBox::clicked, this, &TFormStallProfiler::CheckUseBordersClick);
  connect(ScrollBar, &QScrollBar::valueChanged, this, &TFormStallProfiler::ScrollBarChange);
  // Forwarded at once, so a new increment takes effect even during a sweep, which does not disable
  // this box.
  connect(EditSpeedInc, &QSpinBox::valueChanged, this, [this](int v) { Profiler.SetSpeedIncrement(v); });
  connect(&Profiler, &TStallProfiler::ActualVelocity, this, [this](int v) { StaticVAct->setText(QString::number(v)); });
  // A new point scrolls to the end so the view follows the sweep; a whole new profile is shown
  // from its start.
  connect(&Profiler, &TStallProfiler::PointAdded, this, [this] { UpdateScrollRange(true); });
  connect(&Profiler, &TStallProfiler::ProfileChanged, this, [this] { UpdateScrollRange(false); });
  connect(&Profiler, &TStallProfiler::SweepRunning, this, &TFormStallProfiler::SweepRunning);

  // The wait cursor while a file is read.
  Profiler.Busy = [](bool busy) {
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
  };
  SetOfflineMode(engine == nullptr);
}

// ---------------------------------------------------------------------------------
// Modes and controls

void TFormStallProfiler::SetOfflineMode(bool offline) {
  FOfflineMode = offline;
  for (QWidget *w : std::initializer_list<QWidget *>{CbMotor, EditVStart, EditVEnd, CheckUseBorders, BtnStart, BtnAbort})
    w->setEnabled(!offline);
  // The limit inputs depend on the offline flag too, so they are recomputed after it changes.
  EnableLimits();
  setWindowTitle(offline ? QStringLiteral("loadSense Profiler (offline mode)") : QStringLiteral("loadSense Profiler"));
}

// The limit inputs are enabled only with "Use limits" checked, and never offline.
void TFormStallProfiler::EnableLimits() {
  const bool on = CheckUseBorders->isChecked() && !FOfflineMode;
  for (QWidget *w :
       std::initializer_list<QWidget *>{EditX1, EditX2, EditSpeedInc, EditAcceleration, LblX1, LblX2, LblSpeedInc,
                                        LblAcceleration})
    w->setEnabled(on);
}

void TFormStallProfiler::CheckUseBordersClick() { EnableLimits(); }

void TFormStallProfiler::SweepRunning(bool running) {
  for (QWidget *w : std::initializer_list<QWidget *>{BtnExport, BtnStart, BtnLoad, CbMotor, EditVStart, EditVEnd,
                                                     CheckUseBorders})
    w->setEnabled(!running);
  if (running) {
    // EditSpeedInc keeps its state, because its value is forwarded to the profiler while the sweep
    // runs.
    for (QWidget *w : std::initializer_list<QWidget *>{EditX1, EditX2, EditAcceleration}) w->setEnabled(false);
  } else {
    // When a sweep ends, Export is enabled whatever it produced, and the view and the velocity
    // readout return to their start.
    EnableLimits();
    ScrollBar->setValue(0);
    StaticVAct->setText(QStringLiteral("0"));
  }
}

void TFormStallProfiler::UpdateScrollRange(bool toEnd) {
  // setRange may clamp the value and emit valueChanged; the explicit updates cover the case where
  // the value stays the same.
  const int max = Profiler.ScrollMaximum(PBGraph->width());
  ScrollBar->setRange(0, max);
  ScrollBar->setValue(toEnd ? max : 0);
  PBGraph->update();
  PBXScale->update();
}

void TFormStallProfiler::ScrollBarChange() {
  PBGraph->update();
  PBXScale->update();
}

// ---------------------------------------------------------------------------------
// Actions

void TFormStallProfiler::BtnStartClick() {
  TSweepSettings s;
  // currentIndex is -1 when the motor list is empty; the sweep then uses motor 0.
  s.Motor = std::max(0, CbMotor->currentIndex());
  s.VStart = EditVStart->value();
  s.VEnd = EditVEnd->value();
  s.UseLimits = CheckUseBorders->isChecked();
  s.X1 = EditX1->value();
  s.X2 = EditX2->value();
  s.Acceleration = EditAcceleration->value();
  // Sent again because valueChanged reports only changes, so an increment never edited would not
  // otherwise reach the profiler.
  Profiler.SetSpeedIncrement(EditSpeedInc->value());
  Profiler.Sweep(s);
}

void TFormStallProfiler::BtnAbortClick() { Profiler.Abort(); }

void TFormStallProfiler::ItemExportTextClick() { Profiler.ExportText(); }

void TFormStallProfiler::ItemExportExcelClick() { Profiler.ExportExcel(OpenFile); }

void TFormStallProfiler::BtnLoadClick() {
  // A result that is neither lrLoaded nor lrFailed leaves Export as it was.
  const TStallProfiler::TLoadResult r = Profiler.LoadProfile();
  if (r == TStallProfiler::lrLoaded) {
    // Export is enabled even for a loaded profile without points; only the speed boxes wait for
    // data.
    BtnExport->setEnabled(true);
    // The loaded speeds become the sweep's, so that Start measures the same range
    // again (as far as the boxes reach).
    if (!Profiler.ProfileData().empty()) {
      EditVStart->setValue(Profiler.VStart());
      EditVEnd->setValue(Profiler.VEnd());
    }
  } else if (r == TStallProfiler::lrFailed) {
    BtnExport->setEnabled(false);
  }
}

void TFormStallProfiler::done(int result) {
  // Close and Escape reach done through reject, and the title bar's close through closeEvent and
  // reject, so returning here keeps the window open.
  if (!Profiler.FormCloseQuery()) return;
  QDialog::done(result);
}

// ---------------------------------------------------------------------------------
// Pictures

void TFormStallProfiler::PBGraphPaint(QPainter &p, QSize size) {
  const int w = size.width(), h = size.height();
  p.fillRect(0, 0, w, h, Qt::black);
  // Bars come already placed for the scrolled view: each is a vertical line from the bottom edge
  // up by its height, in its own colour.
  for (const TProfileBar &b : Profiler.Bars(ScrollBar->value(), w, h)) {
    p.setPen(QColor::fromRgb(QRgb(b.Color)));
    p.drawLine(b.X, h, b.X, h - b.Height);
  }
}

void TFormStallProfiler::PBXScalePaint(QPainter &p, QSize size) {
  const int w = size.width();
  p.fillRect(0, 0, w, size.height(), Qt::black);
  p.setPen(Lime);
  const QFontMetrics fm = p.fontMetrics();
  const int t = fm.height();
  const int scroll = ScrollBar->value();
  // Every column, the right edge included, is asked for a label; columns without one are skipped,
  // and each label gets a 5-pixel tick.
  for (int c = 0; c <= w; ++c) {
    const std::optional<int64_t> speed = Profiler.XLabel(scroll, c);
    if (!speed) continue;
    p.drawLine(c, 0, c, 5);
    // A label that would run over the right edge ends at it.
    const QString text = QString::number(*speed);
    // Example: width 516, a text 20 pixels wide at column 510 gives min(510, 496) = 496; max keeps
    // a text wider than the box at 0.
    TextAt(p, std::max(0, std::min(c, w - fm.horizontalAdvance(text))), t - 7, text);
  }
}

void TFormStallProfiler::PBYScalePaint(QPainter &p, QSize size) {
  const int w = size.width(), h = size.height();
  p.fillRect(0, 0, w, h, Qt::black);
  p.setPen(Lime);
  const QFontMetrics fm = p.fontMetrics();
  const int tw = fm.horizontalAdvance(QStringLiteral("7")), t = fm.height();
  // Eight levels, 7 down to 0, with the last label's top at h - t so that it ends at the bottom
  // edge; h 271 and t 16 give d ≈ 36.4, with labels at 0, 36, 73, ..., 255.
  const double d = double(h - t) / 7;
  for (int i = 0; i <= 7; ++i) {
    const int y = int(std::nearbyint(i * d));
    // The digit sits left of the 8-pixel tick, which is drawn at the text's middle; width 30 and a
    // digit 7 pixels wide put it at x 14.
    TextAt(p, w - tw - 9, y, QString::number(7 - i));
    p.drawLine(w, y + t / 2, w - 8, y + t / 2);
  }
}

QImage TFormStallProfiler::Picture() {
  // Example: (30 + 516) × (271 + 30) = 546 × 301; the corner under the y scale stays black. Each
  // Bitmap call repaints its box, so the picture shows the current scroll position.
  QImage picture(PBYScale->width() + PBGraph->width(), PBGraph->height() + PBXScale->height(), QImage::Format_RGB32);
  picture.fill(Qt::black);
  QPainter p(&picture);
  p.drawImage(0, 0, PBYScale->Bitmap());
  p.drawImage(PBYScale->width(), 0, PBGraph->Bitmap());
  p.drawImage(PBYScale->width(), PBGraph->height(), PBXScale->Bitmap());
  return picture;
}

QString OpenWithDesktop(const QString &path) {
  const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
  if (!gio.isEmpty()) {
    // "gio open" hands the file to the desktop's application and ends; it says why
    // when there is none.  One that takes long is left to finish on its own.
    auto *process = new QProcess(qApp);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->start(gio, {QStringLiteral("open"), path});
    // An empty return means the file was opened; any text is the reason it was not.
    if (!process->waitForStarted()) {
      const QString why = process->errorString();
      delete process;
      return why;
    }
    // A process still running after 5 seconds counts as success and deletes itself when it
    // finishes.
    if (!process->waitForFinished(5000)) return {};
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0) return {};
    QString answer = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
    // "gio: file:///...: Failed to find default application ..." without the prefix.
    static const QRegularExpression prefix(QStringLiteral("^gio: [^ ]*: "));
    answer.remove(prefix);
    return answer.isEmpty() ? QLatin1String(ProfilerNoXlsxApplicationText) : answer;
  }
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return {};
  return QLatin1String(ProfilerNoXlsxApplicationText);
}

void ShowStallProfiler(TRequestEngine &engine, TMessageService &messages, TDialogService &dialogs, QWidget *parent) {
  // The callback runs only when OpenStallProfiler allows the window; it supplies offline and the
  // module type, which sets how many motors the list offers.
  OpenStallProfiler(engine, messages, [&](bool offline, int moduleType) {
    TFormStallProfiler form(&engine, messages, dialogs, ModuleMotorCount(moduleType), parent);
    form.SetOfflineMode(offline);
    form.exec();
  });
}
