/*
 * Builds the loadSense2/loadTrim tuning dialog around a TLoadTrimTool, with tabbed parameter pages
 * and a live chart of load and current. Parameter controls are made from two row tables into the
 * Edit, List and Label arrays indexed by TLoadTrimParam, and each user edit goes to Tool.SetValue.
 * Values read from the module come back through ParametersRead and are written into the controls
 * with their signals blocked. The caller sets eval-board mode, motor count and wide ranges before
 * exec(), because the first showEvent queues Tool.FormShow; done() closes the tool on every way
 * out. ChartChanged repaints are paced to frames, and Picture() joins the scale and graph bitmaps
 * for saving.
 */
#include "tuning/ui/formloadtrim.h"

#include "comm/requestengine.h"
#include "core/userdialogs.h"
#include "modules/modulecatalogue.h"
#include "tuning/toolmodule.h"
#include "tuning/ui/paintbox.h"
#include "tuning/ui/framepacer.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

// Blue of the load line and of the load numbers, the same as #004db9 in the chart caption.
const QColor LoadBlue(0, 77, 185);

// The scale's two columns: the current (red) from x = 0, the load (blue) from x = 28
// or, in a wider font, right after the widest current number; the area is wide enough
// for the widest load number, "1000" (54 pixels in the usual fonts).
struct TScaleColumns {
  int LoadX = 28;
  int Width = 54;
};
// Widens both columns for large fonts. If "240" measures 20 pixels and "1000" 24, then LoadX =
// max(28, 24) = 28 and Width = max(54, 28 + 24 + 2) = 54. If they measure 30 and 40, then LoadX =
// 34 and Width = 76.
TScaleColumns ScaleColumns(const QFontMetrics &fm) {
  TScaleColumns c;
  c.LoadX = std::max(28, fm.horizontalAdvance(QStringLiteral("240")) + 4);
  c.Width = std::max(54, c.LoadX + fm.horizontalAdvance(QStringLiteral("1000")) + 2);
  return c;
}

// One parameter row. Non-empty Items gives a combo box with those entries, and empty Items gives a
// spin box ranged by the tool; ltFilter becomes a check box whatever Items holds.
struct TRow {
  TLoadTrimParam Param;
  const char *Name;
  const char *Text;
  QStringList Items; // a list when not empty
};

} // namespace

TFormLoadTrim::TFormLoadTrim(TRequestEngine &engine, TMessageService &messages, TDialogService &dialogs,
                             QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      Tool(engine, messages), messages_(messages), dialogs_(dialogs) {
  setObjectName(QStringLiteral("FormLoadTrim"));
  setWindowTitle(QStringLiteral("loadSense2 & loadTrim Adjusting Tool"));
  setModal(true);

  // Not auto-default, so Enter in a field never triggers rotate, Apply or Close.
  auto button = [this](QWidget *parent, const char *name, const QString &text) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
  };
  CbMotor = new QComboBox(this);
  CbMotor->setObjectName(QStringLiteral("CbMotor"));
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));

  // ---- Motor ----
  auto *motorPage = new QWidget;
  motorPage->setObjectName(QStringLiteral("TabMotor"));
  EditAcceleration = new QSpinBox(motorPage);
  EditAcceleration->setObjectName(QStringLiteral("EditAcceleration"));
  // Held at 0..2047 until SetWideRanges changes it.
  EditAcceleration->setRange(0, 2047);
  EditVelocity = new QSpinBox(motorPage);
  EditVelocity->setObjectName(QStringLiteral("EditVelocity"));
  EditVelocity->setRange(0, 2047);
  LblAcceleration = new QLabel(QStringLiteral("Acceleration:"), motorPage);
  LblAcceleration->setBuddy(EditAcceleration);
  LblVelocity = new QLabel(QStringLiteral("Velocity:"), motorPage);
  LblVelocity->setBuddy(EditVelocity);
  BtnRotateLeft = button(motorPage, "BtnRotateLeft", QStringLiteral("Rotate &left"));
  BtnRotateRight = button(motorPage, "BtnRotateRight", QStringLiteral("Rotate &right"));
  ButtonMotorStop = button(motorPage, "ButtonMotorStop", QStringLiteral("&Stop"));
  auto *mg = new QGridLayout(motorPage);
  mg->addWidget(LblAcceleration, 0, 0);
  mg->addWidget(EditAcceleration, 0, 1, 1, 2);
  mg->addWidget(LblVelocity, 1, 0);
  mg->addWidget(EditVelocity, 1, 1, 1, 2);
  mg->addWidget(BtnRotateLeft, 2, 0);
  mg->addWidget(BtnRotateRight, 2, 1);
  mg->addWidget(ButtonMotorStop, 2, 2);
  // The stretch in row 3 keeps the motor controls at the top of the page.
  mg->setRowStretch(3, 1);

  // ---- loadSense2 and loadTrim ----
  const QList<TRow> sense{
      {ltFilter, "CheckFilter", "Filter enable (SAP 173)", {}},
      {ltThreshold, "EditThreshold", "Threshold (SAP 174):", {}},
      {ltStopOnStall, "EditStopOnStall", "Stop on stall (SAP 181):", {}},
      {ltRunCurrent, "EditRunCurrent", "Run current (SAP 6):", {}},
      {ltStandbyCurrent, "EditStandbyCurrent", "Standby current (SAP 7):", {}}};
  const QList<TRow> trim{
      {ltMinCurrent, "CbMinCurrent", "Current minimum (SAP 168):", {"0 - 1/2", "1 - 1/4"}},
      {ltDownStep, "CbDownStep", "Current down step (SAP 169):", {"0 - slow", "1 - medium", "2 - fast", "3 - very fast"}},
      {ltUpStep, "CbUpStep", "Current up step (SAP 171):", {"0 - tiny", "1 - small", "2 - medium", "3 - large"}},
      {ltHysteresis, "EditHysteresis", "Hysteresis (SAP 170):", {}},
      {ltHysteresisStart, "EditHysteresisStart", "Hysteresis start (SAP 172):", {}},
      {ltThresholdSpeed, "EditThresholdSpeed", "Threshold speed (SAP 182):", {}},
      {ltSlowRunCurrent, "EditSlowRunCurrent", "Slow run current (SAP 183):", {}}};
  // Builds one parameter page. apply refers to the member pointer to fill, so BtnApplyLoadSense
  // and BtnApplyLoadTrim exist before the connections below.
  auto page = [&](const char *name, const QList<TRow> &rows, QPushButton *&apply, const char *applyName) {
    auto *w = new QWidget;
    w->setObjectName(QLatin1String(name));
    auto *g = new QGridLayout(w);
    int r = 0;
    for (const TRow &row : rows) {
      const TLoadTrimParam p = row.Param;
      // The filter gets no entry in Edit, List or Label and spans both columns; it reaches the
      // tool as 1 or 0.
      if (p == ltFilter) {
        CheckFilter = new QCheckBox(QString::fromLatin1(row.Text), w);
        CheckFilter->setObjectName(QLatin1String(row.Name));
        g->addWidget(CheckFilter, r++, 0, 1, 2);
        connect(CheckFilter, &QCheckBox::toggled, this, [this](bool on) { Tool.SetValue(ltFilter, on ? 1 : 0); });
        continue;
      }
      QWidget *control;
      if (!row.Items.isEmpty()) {
        auto *cb = new QComboBox(w);
        cb->addItems(row.Items);
        // Each other parameter gets exactly one of List or Edit; ShowParameters chooses the
        // control by which one is set.
        List[p] = cb;
        control = cb;
        // The list index is the value, matching each item's leading digit; for example, "2 - fast"
        // is 2.
        connect(cb, &QComboBox::currentIndexChanged, this, [this, p](int i) { Tool.SetValue(p, i); });
      } else {
        auto *s = new QSpinBox(w);
        // The range is read once, here; SetEvalBoardMode, SetWideRanges and ShowVHigh later change
        // the maximum of some fields.
        const TLoadTrimRange range = Tool.Range(p);
        s->setRange(range.Min, range.Max);
        Edit[p] = s;
        control = s;
        connect(s, &QSpinBox::valueChanged, this, [this, p](int v) { Tool.SetValue(p, v); });
      }
      control->setObjectName(QLatin1String(row.Name));
      Label[p] = new QLabel(QString::fromLatin1(row.Text), w);
      // The label name drops the control prefix: "EditThreshold" loses 4 characters and becomes
      // "LblThreshold", and "CbMinCurrent" loses 2 and becomes "LblMinCurrent".
      Label[p]->setObjectName(QStringLiteral("Lbl") + QLatin1String(row.Name).mid(row.Items.isEmpty() ? 4 : 2));
      Label[p]->setBuddy(control);
      g->addWidget(Label[p], r, 0);
      g->addWidget(control, r++, 1);
    }
    apply = button(w, applyName, QStringLiteral("&Apply"));
    g->addWidget(apply, r++, 1, Qt::AlignRight);
    // The stretch row below Apply keeps the rows packed at the top.
    g->setRowStretch(r, 1);
    return w;
  };
  QWidget *sensePage = page("TabLoadSense2", sense, BtnApplyLoadSense, "BtnApplyLoadSense");
  QWidget *trimPage = page("TabLoadTrim", trim, BtnApplyLoadTrim, "BtnApplyLoadTrim");

  // ---- KAPL ----
  auto *kaplPage = new QWidget;
  kaplPage->setObjectName(QStringLiteral("TabKAPL"));
  MemoKAPL = new QPlainTextEdit(kaplPage);
  MemoKAPL->setObjectName(QStringLiteral("MemoKAPL"));
  MemoKAPL->setReadOnly(true);
  MemoKAPL->setLineWrapMode(QPlainTextEdit::NoWrap);
  BtnCopy = button(kaplPage, "BtnCopy", QStringLiteral("Cop&y"));
  auto *kg = new QVBoxLayout(kaplPage);
  kg->addWidget(MemoKAPL);
  kg->addWidget(BtnCopy, 0, Qt::AlignRight);

  PageControl->addTab(motorPage, QStringLiteral("Motor"));
  PageControl->addTab(sensePage, QStringLiteral("loadSense2"));
  PageControl->addTab(trimPage, QStringLiteral("loadTrim"));
  PageControl->addTab(kaplPage, QStringLiteral("KAPL"));
  // The Motor page shows first.
  PageControl->setCurrentIndex(0);

  // ---- Chart ----
  PBGraph = new TPaintBox("PBGraph", QSize(LoadTrimChartWidth, LoadTrimChartHeight), this);
  PBScale = new TPaintBox("PBScale", QSize(ScaleColumns(fontMetrics()).Width, LoadTrimChartHeight), this);
  PBGraph->OnPaint = [this](QPainter &p, QSize s) { PBGraphPaint(p, s); };
  PBScale->OnPaint = [this](QPainter &p, QSize s) { PBScalePaint(p, s); };
  // Saving uses Picture(), so the saved file holds the scale and the graph side by side.
  PBGraph->SetSaveHandler([this] { SavePictureAs(Picture(), dialogs_, messages_); });
  auto *caption = new QLabel(QStringLiteral("<span style=\"color:#ff0000\">current scale</span> / "
                                            "<span style=\"color:#004db9\">load value</span>"),
                             this);
  caption->setObjectName(QStringLiteral("LblChart"));
  BtnClose = button(this, "BtnClose", QStringLiteral("&Close"));

  auto *motorRow = new QHBoxLayout;
  auto *lblMotor = new QLabel(QStringLiteral("&Motor:"), this);
  lblMotor->setBuddy(CbMotor);
  motorRow->addWidget(lblMotor);
  motorRow->addWidget(CbMotor);
  motorRow->addStretch();
  auto *left = new QVBoxLayout;
  left->addLayout(motorRow);
  left->addWidget(PageControl);
  auto *chart = new QGridLayout;
  chart->setHorizontalSpacing(2);
  chart->addWidget(caption, 0, 0, 1, 2);
  chart->addWidget(PBScale, 1, 0);
  chart->addWidget(PBGraph, 1, 1);
  auto *top = new QHBoxLayout;
  top->addLayout(left);
  top->addLayout(chart);
  auto *bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(BtnClose);
  auto *all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addLayout(bottom);
  all->setSizeConstraint(QLayout::SetFixedSize);

  connect(BtnRotateLeft, &QPushButton::clicked, this, &TFormLoadTrim::BtnRotateLeftClick);
  connect(BtnRotateRight, &QPushButton::clicked, this, &TFormLoadTrim::BtnRotateRightClick);
  connect(ButtonMotorStop, &QPushButton::clicked, this, &TFormLoadTrim::ButtonMotorStopClick);
  connect(BtnApplyLoadSense, &QPushButton::clicked, this, &TFormLoadTrim::BtnApplyLoadSenseClick);
  connect(BtnApplyLoadTrim, &QPushButton::clicked, this, &TFormLoadTrim::BtnApplyLoadTrimClick);
  // activated fires only on a choice by the user, so the clearing and refilling in
  // SetNumberOfMotors never reach Tool.SelectMotor.
  connect(CbMotor, &QComboBox::activated, this, &TFormLoadTrim::CbMotorChange);
  // Needed so the KAPL text is rebuilt when that tab is opened.
  connect(PageControl, &QTabWidget::currentChanged, this, &TFormLoadTrim::PageControlChange);
  connect(BtnCopy, &QPushButton::clicked, this, &TFormLoadTrim::BtnCopyClick);
  connect(BtnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(&Tool, &TLoadTrimTool::ParametersRead, this, &TFormLoadTrim::ShowParameters);
  connect(&Tool, &TLoadTrimTool::VHighFlagSet, this, &TFormLoadTrim::ShowVHigh);
  // The poll adds a sample every other millisecond; the chart shows them once a frame.
  auto *graphFrames = new TFramePacer(TFramePacer::DefaultFrameMs, [this] { PBGraph->update(); }, this);
  // Each ChartChanged only notifies the pacer; PBGraph repaints at most once per frame.
  connect(&Tool, &TLoadTrimTool::ChartChanged, graphFrames, &TFramePacer::Changed);

  // Starts with one motor so the list is never empty; ShowLoadTrimTool replaces it with the
  // module's count.
  SetNumberOfMotors(1);
}

// ---------------------------------------------------------------------------------
// Set-up

void TFormLoadTrim::SetNumberOfMotors(int motors) {
  CbMotor->clear();
  for (int i = 0; i < motors; ++i) CbMotor->addItem(QStringLiteral("Motor %1").arg(i));
  CbMotor->setCurrentIndex(0);
}

// Eval-board mode disables four parameters together with their labels, and takes new run-current
// and standby-current maximums from the tool after switching its mode.
void TFormLoadTrim::SetEvalBoardMode(bool on) {
  Tool.SetEvalBoardMode(on);
  for (TLoadTrimParam p : {ltThresholdSpeed, ltSlowRunCurrent, ltStandbyCurrent, ltStopOnStall}) {
    Edit[p]->setEnabled(!on);
    Label[p]->setEnabled(!on);
  }
  for (TLoadTrimParam p : {ltRunCurrent, ltStandbyCurrent}) {
    // setMaximum may clamp the value and emit valueChanged; the blocker keeps that from reaching
    // Tool.SetValue as a user edit.
    const QSignalBlocker b(Edit[p]);
    Edit[p]->setMaximum(Tool.Range(p).Max);
  }
}

void TFormLoadTrim::SetWideRanges(bool on) {
  Tool.SetWideRanges(on);
  for (TLoadTrimParam p : {ltStopOnStall, ltThresholdSpeed}) {
    const QSignalBlocker b(Edit[p]);
    Edit[p]->setMaximum(Tool.Range(p).Max);
  }
  EditAcceleration->setMaximum(on ? INT_MAX : 2047);
  // Acceleration and velocity have no valueChanged connection; their values are read only when a
  // rotate button is pressed. Wide ranges allow a negative velocity.
  EditVelocity->setRange(on ? -INT_MAX : 0, on ? INT_MAX : 2047);
}

void TFormLoadTrim::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  // Limited to the first show, so showing the window again, for example after restoring it, does
  // not read the settings a second time.
  if (shown_) return;
  // The queued call runs from the event loop after showEvent returns, so the window is on screen
  // before FormShow starts.
  shown_ = true;
  // Read the settings and start the poll once the window is up.
  QMetaObject::invokeMethod(this, [this] { Tool.FormShow(); }, Qt::QueuedConnection);
}

// The values read from the module into the controls, without marking them changed.
void TFormLoadTrim::ShowParameters() {
  {
    const QSignalBlocker b(CheckFilter);
    // Checked only for the value 1; any other value shows unchecked.
    CheckFilter->setChecked(Tool.Value(ltFilter) == 1);
  }
  // Walks every parameter; the filter has neither Edit nor List and is skipped here.
  for (int i = 0; i < ltParamCount; ++i) {
    const auto p = TLoadTrimParam(i);
    if (Edit[p]) {
      const QSignalBlocker b(Edit[p]);
      Edit[p]->setValue(Tool.Value(p));
    } else if (List[p]) {
      const QSignalBlocker b(List[p]);
      // The value is used directly as the list index.
      List[p]->setCurrentIndex(Tool.Value(p));
    }
  }
}

// After VHighFlagSet, the slow-run-current row becomes a maximum-speed field with no upper limit.
void TFormLoadTrim::ShowVHigh() {
  Label[ltSlowRunCurrent]->setText(QStringLiteral("Max. speed (SAP 22):"));
  const QSignalBlocker b(Edit[ltSlowRunCurrent]);
  Edit[ltSlowRunCurrent]->setMaximum(INT_MAX);
}

// ---------------------------------------------------------------------------------
// Actions

void TFormLoadTrim::BtnRotateLeftClick() { Tool.Rotate(true, EditAcceleration->value(), EditVelocity->value()); }

// Left passes true and right passes false, each with the present acceleration and velocity.
void TFormLoadTrim::BtnRotateRightClick() { Tool.Rotate(false, EditAcceleration->value(), EditVelocity->value()); }

void TFormLoadTrim::ButtonMotorStopClick() { Tool.MotorStop(); }

void TFormLoadTrim::BtnApplyLoadSenseClick() { Tool.ApplyLoadSense(); }

void TFormLoadTrim::BtnApplyLoadTrimClick() { Tool.ApplyLoadTrim(); }

void TFormLoadTrim::CbMotorChange(int index) { Tool.SelectMotor(index); }

void TFormLoadTrim::PageControlChange(int page) {
  // The KAPL text is built only when its tab becomes current, so it shows the values of that
  // moment and is not refreshed while the tab stays open.
  if (PageControl->widget(page)->objectName() != QLatin1String("TabKAPL")) return;
  MemoKAPL->setPlainText(Tool.Commands().join(QLatin1Char('\n')));
}

// A newline follows the last command in the clipboard.
void TFormLoadTrim::BtnCopyClick() { QGuiApplication::clipboard()->setText(MemoKAPL->toPlainText() + QLatin1Char('\n')); }

void TFormLoadTrim::done(int result) {
  // Stops the poll before the dialog ends, whether it closes by the Close button, the title-bar
  // button or Escape.
  Tool.Close();
  QDialog::done(result);
}

// ---------------------------------------------------------------------------------
// Pictures

void TFormLoadTrim::PBGraphPaint(QPainter &p, QSize size) {
  const int w = size.width(), h = size.height();
  p.fillRect(0, 0, w, h, Qt::white);
  // The current between its minimum and full scale.
  const int top = LoadTrimCurrentBandTop(Tool.CurrentScale());
  const int bottom = LoadTrimCurrentBandBottom(Tool.CurrentScale(), Tool.LoadTrimMinCurrent());
  // A QRect built from two points includes both corners, hence bottom - 1. The current band takes
  // x = w-15..w-9 and the hysteresis band beside it takes w-8..w-2.
  p.fillRect(QRect(QPoint(w - 15, top), QPoint(w - 9, bottom - 1)), QColor(255, 160, 122));
  // The hysteresis band of the load.
  const int hTop = LoadTrimHysteresisTop(Tool.HysteresisStart(), Tool.HysteresisWidth(), h);
  const int hBottom = LoadTrimHysteresisBottom(Tool.HysteresisStart(), h);
  p.fillRect(QRect(QPoint(w - 8, hTop), QPoint(w - 2, hBottom - 1)), QColor(135, 206, 235));
  // Grid.
  p.setPen(QColor(175, 179, 181));
  // Grid every 7 pixels in both directions.
  for (int x = 0; x <= w; x += 7) p.drawLine(x, 0, x, h);
  for (int y = 0; y <= h; y += 7) p.drawLine(0, y, w, y);
  // Load and current lines, oldest sample at the left, up to and including the newest
  // (TimeStep is its index).
  const auto &ls = Tool.LSLine();
  const auto &wt = Tool.WTLine();
  // One pixel per sample: sample i is drawn at x = i, giving n + 1 points, so both lines must hold
  // at least TimeStep + 1 samples.
  const int n = int(Tool.TimeStep());
  QPolygon load, current;
  for (int i = 0; i <= n; ++i) {
    load << QPoint(i, LoadTrimLoadY(ls[size_t(i)], h));
    // LoadTrimCurrentY takes the sample index as well as the value.
    current << QPoint(i, LoadTrimCurrentY(i, wt[size_t(i)], h));
  }
  p.setPen(LoadBlue);
  p.drawPolyline(load);
  // The current is drawn after the load, so it lies on top where the lines cross.
  p.setPen(QColor(255, 0, 0));
  p.drawPolyline(current);
}

// Number pairs run up from the bottom, 21 pixels apart (three grid cells), with current rising by
// 24 and load by 100 per step. With a font height of 16, "0"/"0" sits at y = height - 16 and
// "24"/"100" 21 pixels higher, until y would reach 0.
void TFormLoadTrim::PBScalePaint(QPainter &p, QSize size) {
  p.fillRect(0, 0, size.width(), size.height(), palette().color(QPalette::Window));
  // Uses the dialog's font explicitly, so the columns match the width ScaleColumns gave PBScale in
  // the constructor.
  p.setFont(font());
  const QFontMetrics fm = p.fontMetrics();
  const int loadX = ScaleColumns(fm).LoadX;
  const int t = fm.height();
  int current = 0, load = 0;
  for (int y = size.height() - t; y > 0; y -= 21) {
    p.setPen(QColor(255, 0, 0));
    p.drawText(0, y + fm.ascent(), QString::number(current));
    p.setPen(LoadBlue);
    p.drawText(loadX, y + fm.ascent(), QString::number(load));
    current += 24;
    load += 100;
  }
}

QImage TFormLoadTrim::Picture() {
  // An opaque RGB32 image, as wide as scale and graph together and as high as the graph; the scale
  // is drawn at the left.
  QImage picture(PBScale->width() + PBGraph->width(), PBGraph->height(), QImage::Format_RGB32);
  QPainter p(&picture);
  p.drawImage(0, 0, PBScale->Bitmap());
  p.drawImage(PBScale->width(), 0, PBGraph->Bitmap());
  return picture;
}

// The module type decides eval-board mode, motor list and wide ranges, all set before exec() so
// that the first FormShow runs with them; the form is destroyed when exec() returns.
void ShowLoadTrimTool(TRequestEngine &engine, TMessageService &messages, TDialogService &dialogs, QWidget *parent) {
  OpenLoadTrimTool(engine, messages, [&](int moduleType) {
    TFormLoadTrim form(engine, messages, dialogs, parent);
    form.SetEvalBoardMode(ModuleIsLoadTrimEvalBoard(moduleType));
    form.SetNumberOfMotors(ModuleMotorCount(moduleType));
    form.SetWideRanges(ModuleHasFeature(moduleType, mfWideRanges));
    form.exec();
  });
}
