/*
 * Builds the modal load-sense window and the red bar that draws the polled load level. The dialog
 * owns a TLoadSenseTool and passes the motor choice, acceleration, velocity, rotate, stop and
 * threshold-slider changes straight to it. The tool's CommandsChanged, LoadValueChanged and
 * StalledChanged signals flow back into the command list, the bar with its number, and the stalled
 * label. The poll runs from the end of the constructor until done() closes the tool.
 * ShowLoadSenseTool builds one window per call, with the module's motor count, and runs it
 * modally.
 */
#include "tuning/ui/formloadsense.h"

#include "comm/requestengine.h"
#include "modules/modulecatalogue.h"
#include "tuning/toolmodule.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

// Fixed at 24 by 140 pixels, the same height as the threshold slider beside it, so both scales
// cover the same height in the group.
TLoadBar::TLoadBar(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LoadBar"));
  setFixedSize(24, 140);
  setToolTip(QStringLiteral("The load detection level of the Vantel is displayed here."));
}

// Stores the raw value and schedules a repaint; out-of-range values are kept as given and only
// clamped when painting.
void TLoadBar::SetPosition(int position) {
  position_ = position;
  update();
}

// Draws a frame, then fills the inside from the bottom in proportion to the position over
// Maximum(), leaving a two-pixel margin.
void TLoadBar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, palette().color(QPalette::Base));
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  const int inner = r.height() - 4;
  // Integer scaling over the inner height. At the fixed 140-pixel height, inner is 136, so
  // position 3 gives 3 * 136 / 7 = 58 pixels and position 7 fills all 136. Negative values draw
  // nothing, and values above 7 draw as 7.
  const int h = std::clamp(position_, 0, Maximum()) * inner / Maximum();
  // The bar starts two pixels above the bottom edge and grows upward; with h = 58 its top is at y
  // = 140 - 2 - 58 = 80.
  p.fillRect(QRect(2, r.height() - 2 - h, r.width() - 4, h), QColor(255, 0, 0));
}

// The window gets a fixed-size border, a title and a close button but no other title-bar controls.
// The Tool member is built from the same engine and message service before any widget exists.
TFormLoadSense::TFormLoadSense(TRequestEngine &engine, TMessageService &messages, int motors, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      Tool(engine, messages) {
  setObjectName(QStringLiteral("FormLoadSense"));
  setWindowTitle(QStringLiteral("loadSense Adjusting Tool"));
  setModal(true);

  CbMotor = new QComboBox(this);
  CbMotor->setObjectName(QStringLiteral("CbMotor"));
  // The entries come from ToolMotorItems for the given motor count.
  CbMotor->addItems(ToolMotorItems(motors));
  // Both spin boxes share the range 0..2047 and start at 0.
  auto spin = [this](const char *name) {
    auto *s = new QSpinBox(this);
    s->setObjectName(QLatin1String(name));
    s->setRange(0, 2047);
    s->setValue(0);
    return s;
  };
  EditAcceleration = spin("EditAcceleration");
  EditVelocity = spin("EditVelocity");
  auto *lblMotor = new QLabel(QStringLiteral("&Motor:"), this);
  lblMotor->setBuddy(CbMotor);
  auto *lblAcc = new QLabel(QStringLiteral("&Acceleration:"), this);
  lblAcc->setBuddy(EditAcceleration);
  auto *lblVel = new QLabel(QStringLiteral("&Velocity:"), this);
  lblVel->setBuddy(EditVelocity);
  // The buttons are not auto-default, so pressing Enter in a spin box neither starts the motor nor
  // closes the window.
  auto button = [this](const char *name, const QString &text) {
    auto *b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
  };
  BtnLeft = button("BtnLeft", QStringLiteral("Rotate &Left"));
  BtnRight = button("BtnRight", QStringLiteral("Rotate &Right"));
  BtnStop = button("BtnStop", QStringLiteral("&Stop"));
  BtnClose = button("BtnClose", QStringLiteral("&Close"));

  TrackBarSDT = new QSlider(Qt::Vertical, this);
  TrackBarSDT->setObjectName(QStringLiteral("TrackBarSDT"));
  TrackBarSDT->setRange(0, 7);
  // A page step of 1 makes each page key move one of the eight levels.
  TrackBarSDT->setPageStep(1);
  TrackBarSDT->setInvertedAppearance(true); // position 0 at the top
  // Wheel and key events are inverted as well, to match the inverted drawing.
  TrackBarSDT->setInvertedControls(true);
  TrackBarSDT->setTickPosition(QSlider::TicksRight);
  TrackBarSDT->setFixedHeight(140);
  TrackBarSDT->setToolTip(QStringLiteral("Set the stall detection level here. Stall detection does not work when "
                                         "mixed decay is switched on or during the acceleration phase."));
  LoadBar = new TLoadBar(this);
  LblLoadValue = new QLabel(QStringLiteral("0"), this);
  LblLoadValue->setObjectName(QStringLiteral("LblLoadValue"));
  // The number shares the bar's tooltip because it shows the same value.
  LblLoadValue->setToolTip(LoadBar->toolTip());
  // Room for three digits and for "stalled", so that the window keeps its size.
  LblLoadValue->setMinimumWidth(LblLoadValue->fontMetrics().horizontalAdvance(QStringLiteral("000")));
  LblStalled = new QLabel(this);
  LblStalled->setObjectName(QStringLiteral("LblStalled"));
  QFont bold = LblStalled->font();
  bold.setBold(true);
  LblStalled->setFont(bold);
  // Red bold text for the stall warning.
  QPalette red = LblStalled->palette();
  red.setColor(QPalette::WindowText, QColor(255, 0, 0));
  LblStalled->setPalette(red);
  LblStalled->setMinimumWidth(LblStalled->fontMetrics().horizontalAdvance(QStringLiteral("stalled")) + 2);
  LblStalled->setToolTip(QStringLiteral("The motor stopped on the stall detection threshold."));

  auto *grpLoad = new QGroupBox(QStringLiteral(" LoadSense "), this);
  grpLoad->setObjectName(QStringLiteral("GrpLoadSense"));
  auto *lg = new QGridLayout(grpLoad);
  auto *lblSdt = new QLabel(QStringLiteral("SDT"), grpLoad);
  auto *lblOff = new QLabel(QStringLiteral("Off"), grpLoad);
  // Grid: "SDT" sits over columns 0 and 1. The slider and the bar each span rows 1 and 2, with
  // "Off" beside the slider's top (position 0) and the number beside the bar's top. "stalled" is
  // centred in row 3 across all four columns.
  lg->addWidget(lblSdt, 0, 0, 1, 2, Qt::AlignHCenter);
  lg->addWidget(TrackBarSDT, 1, 0, 2, 1);
  lg->addWidget(lblOff, 1, 1, Qt::AlignTop);
  lg->addWidget(LoadBar, 1, 2, 2, 1);
  lg->addWidget(LblLoadValue, 1, 3, Qt::AlignTop);
  lg->addWidget(LblStalled, 3, 0, 1, 4, Qt::AlignHCenter);

  MemoCommands = new QPlainTextEdit(this);
  MemoCommands->setObjectName(QStringLiteral("MemoCommands"));
  MemoCommands->setReadOnly(true);
  MemoCommands->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The height is five text lines plus 12 pixels for frame and margins; the width comes from a
  // sample command line plus 30, so that typical lines fit without wrapping.
  MemoCommands->setFixedHeight(MemoCommands->fontMetrics().lineSpacing() * 5 + 12);
  MemoCommands->setMinimumWidth(MemoCommands->fontMetrics().horizontalAdvance(
                                    QStringLiteral("SAP 4, 0, 2047    //Set maximum Velocity")) + 30);

  auto *form = new QGridLayout;
  form->addWidget(lblMotor, 0, 0);
  form->addWidget(CbMotor, 0, 1);
  form->addWidget(lblAcc, 1, 0);
  form->addWidget(EditAcceleration, 1, 1);
  form->addWidget(lblVel, 2, 0);
  form->addWidget(EditVelocity, 2, 1);
  auto *motion = new QHBoxLayout;
  motion->addWidget(BtnLeft);
  motion->addWidget(BtnRight);
  motion->addWidget(BtnStop);
  auto *left = new QVBoxLayout;
  left->addLayout(form);
  left->addLayout(motion);
  left->addWidget(MemoCommands);
  auto *top = new QHBoxLayout;
  top->addLayout(left);
  top->addWidget(grpLoad);
  auto *bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(BtnClose);
  auto *all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addLayout(bottom);
  // SetFixedSize locks the window to its layout's size hint, so it cannot be resized.
  all->setSizeConstraint(QLayout::SetFixedSize);

  // currentIndexChanged reports -1 when the combo has no current item; the clamp sends motor 0 in
  // that case.
  connect(CbMotor, &QComboBox::currentIndexChanged, this, [this](int i) { Tool.SetMotor(std::max(0, i)); });
  connect(EditAcceleration, &QSpinBox::valueChanged, this, [this](int v) { Tool.SetAcceleration(v); });
  connect(EditVelocity, &QSpinBox::valueChanged, this, [this](int v) { Tool.SetVelocity(v); });
  connect(BtnLeft, &QPushButton::clicked, this, &TFormLoadSense::BtnLeftClick);
  // Both rotate buttons share one slot, which reads the direction from sender().
  connect(BtnRight, &QPushButton::clicked, this, &TFormLoadSense::BtnLeftClick);
  connect(BtnStop, &QPushButton::clicked, this, &TFormLoadSense::BtnStopClick);
  connect(TrackBarSDT, &QSlider::valueChanged, this, &TFormLoadSense::TrackBarSDTChange);
  connect(BtnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(&Tool, &TLoadSenseTool::CommandsChanged, this, &TFormLoadSense::ShowCommands);
  // A single LoadValueChanged drives both the bar and the number, so they always show the same
  // sample.
  connect(&Tool, &TLoadSenseTool::LoadValueChanged, LoadBar, &TLoadBar::SetPosition);
  connect(&Tool, &TLoadSenseTool::LoadValueChanged, LblLoadValue,
          [this](int value) { LblLoadValue->setText(QString::number(value)); });
  // Empty text hides the warning, while the minimum width keeps the label's space.
  connect(&Tool, &TLoadSenseTool::StalledChanged, LblStalled,
          [this](bool stalled) { LblStalled->setText(stalled ? QStringLiteral("stalled") : QString()); });

  // Fills the command list from the tool's present state before any CommandsChanged arrives.
  ShowCommands();
  // Polling starts with the first timer tick.
  Tool.Start();
}

// Passes true for BtnLeft and false for BtnRight, or for any direct call where sender() is null.
void TFormLoadSense::BtnLeftClick() { Tool.Rotate(sender() == BtnLeft); }

void TFormLoadSense::BtnStopClick() { Tool.Stop(); }

// The slider position 0..7 is passed on unchanged.
void TFormLoadSense::TrackBarSDTChange(int position) { Tool.SetThresholdPosition(position); }

// One command per line, replacing the previous text.
void TFormLoadSense::ShowCommands() { MemoCommands->setPlainText(Tool.Commands().join(QLatin1Char('\n'))); }

void TFormLoadSense::done(int result) {
  // Every way of closing ends here: the poll stops before the window goes.
  Tool.Close();
  QDialog::done(result);
}

// The window is created inside the callback with the motor count of the module type. It lives on
// the stack and is destroyed when exec() returns, after done() has closed the tool.
void ShowLoadSenseTool(TRequestEngine &engine, TMessageService &messages, QWidget *parent) {
  OpenLoadSenseTool(engine, messages, [&](int moduleType) {
    TFormLoadSense form(engine, messages, ModuleMotorCount(moduleType), parent);
    form.exec();
  });
}
