// The parameter calculator's window.

#include "tuning/ui/formparamcalc.h"

#include "core/ui/rangefield.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

// Real fields show this many decimals.
constexpr int RealDecimals = 6;

// The widget depends on Kind. cfList gives the microstep combo with Initial as its index,
// cfInteger gives a spin box with Min..Max truncated to int, and the rest gives a six-decimal
// double spin box.
QWidget *MakeControl(const TCalcField &f, QWidget *parent) {
  switch (f.Kind) {
  case cfList: {
    auto *cb = new QComboBox(parent);
    for (const char *item : TRamporCalculator::MicrostepItems()) cb->addItem(QString::fromLatin1(item));
    cb->setCurrentIndex(int(f.Initial));
    cb->setObjectName(f.Name);
    return cb;
  }
  case cfInteger: {
    auto *s = new QSpinBox(parent);
    s->setRange(int(f.Min), int(f.Max));
    s->setValue(int(f.Initial));
    s->setObjectName(f.Name);
    return s;
  }
  // cfReal leaves the switch and gets the double spin box below; so would any other Kind value.
  case cfReal:
    break;
  }
  auto *d = new QDoubleSpinBox(parent);
  d->setDecimals(RealDecimals);
  d->setRange(f.Min, f.Max);
  d->setValue(f.Initial);
  d->setObjectName(f.Name);
  d->setMinimumWidth(160);
  return d;
}

// Calls onChange(value) whenever the user (or a calculation) changes the control's
// value.  A spin box reports its value again, unchanged, when Enter is pressed in it;
// that is no change, and must not pass for the user's latest edit.
template <typename F>
void OnChange(QWidget *control, QObject *context, F onChange) {
  // Combo index changes pass through unfiltered.
  if (auto *cb = qobject_cast<QComboBox *>(control)) {
    QObject::connect(cb, &QComboBox::currentIndexChanged, context, [onChange](int i) { onChange(double(i)); });
  } else if (auto *s = qobject_cast<QSpinBox *>(control)) {
    // last sits in a shared_ptr so the copy held by the connection keeps it, starting at the
    // initial value. With a field at 5, Enter reports 5 and it is dropped; entering 7 calls
    // onChange(7) and last becomes 7.
    auto last = std::make_shared<int>(s->value());
    QObject::connect(s, &QSpinBox::valueChanged, context, [onChange, last](int v) {
      if (v == *last) return;
      *last = v;
      onChange(double(v));
    });
  } else if (auto *d = qobject_cast<QDoubleSpinBox *>(control)) {
    auto last = std::make_shared<double>(d->value());
    QObject::connect(d, &QDoubleSpinBox::valueChanged, context, [onChange, last](double v) {
      if (v == *last) return;
      *last = v;
      onChange(v);
    });
  }
}

// A read-only output box: selectable with the mouse, right-aligned, and starting at six zero
// decimals like the real fields.
QLabel *StaticLabel(const char *name, QWidget *parent) {
  auto *l = new QLabel(QStringLiteral("0.000000"), parent);
  l->setObjectName(name);
  l->setFrameShape(QFrame::StyledPanel);
  l->setMinimumWidth(160);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

} // namespace

QString TFormParamCalc::RamporCaption() {
  return QStringLiteral("Rampor: VRAX-11xx, 12xx, 2xxx, 31xx, 32xx, 6xxx");
}

QString TFormParamCalc::SinexCaption() { return QStringLiteral("Sinex: VRAX-3140"); }

// No fixed-size window hint here; the layout fixes the size at the end instead.
TFormParamCalc::TFormParamCalc(TMessageService &messages, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      messages_(messages) {
  setObjectName("FormParamCalc");
  setWindowTitle("Parameter Calculation Tool");

  Pages = new QTabWidget(this);
  Pages->setObjectName("PageControl");
  using R = TRamporCalculator;
  using S = TSinexCalculator;
  // BuildPage sets BtnCalculate through its reference parameter; the name is given here because
  // BuildPage gives none.
  QWidget *ramporPage =
      BuildPage(Rampor, RamporControls.data(), {R::rfPulseDiv, R::rfVelocity, R::rfRampDiv, R::rfAMax,
                                                R::rfMicrosteps, R::rfFullSteps},
                {R::rfMicrostepFreq, R::rfFullstepFreq, R::rfRPS, R::rfRPM, R::rfMicrostepHz_s,
                 R::rfFullstepHz_s, R::rfRPS_s, R::rfRPM_s},
                BtnCalculate);
  BtnCalculate->setObjectName("BtnCalculate");
  // The ramp information below the Rampor page's fields.
  auto *grpRamp = new QGroupBox(ramporPage);
  auto *rampForm = new QFormLayout(grpRamp);
  StaticTimeToVelocity = StaticLabel("StaticTimeToVelocity", grpRamp);
  StaticFullstepsToVelocity = StaticLabel("StaticFullstepsToVelocity", grpRamp);
  StaticMicrostepsToVelocity = StaticLabel("StaticMicrostepsToVelocity", grpRamp);
  rampForm->addRow("Time to reach velocity [s]:", StaticTimeToVelocity);
  rampForm->addRow("Full steps to reach vel.:", StaticFullstepsToVelocity);
  rampForm->addRow("Micro steps to reach vel.:", StaticMicrostepsToVelocity);
  // The page's layout holds the columns at index 0 and the button row at 1, so inserting at 1 puts
  // the ramp group between the fields and Calculate. The cast relies on BuildPage's QVBoxLayout.
  static_cast<QVBoxLayout *>(ramporPage->layout())->insertWidget(1, grpRamp);
  Pages->addTab(ramporPage, RamporCaption());

  QWidget *sinexPage =
      BuildPage(Sinex, SinexControls.data(), {S::sfPrediv, S::sfVelocity, S::sfAcceleration, S::sfMicrosteps,
                                              S::sfFullSteps, S::sfBow},
                {S::sfMicrostepFreq, S::sfFullstepFreq, S::sfRPS, S::sfRPM, S::sfMicrostepHz_s,
                 S::sfFullstepHz_s, S::sfRPS_s, S::sfRPM_s},
                BtnCalculateSinex);
  BtnCalculateSinex->setObjectName("BtnCalculateSinex");
  // The bow takes part in no calculation and stays hidden.
  QWidget *bow = SinexControls[S::sfBow];
  // setRowVisible hides the label and the field together; if the layout were not a QFormLayout,
  // the bow would stay visible.
  if (auto *form = qobject_cast<QFormLayout *>(bow->parentWidget()->layout())) form->setRowVisible(bow, false);
  Pages->addTab(sinexPage, SinexCaption());

  BtnClose = new QPushButton("C&lose", this);
  BtnClose->setObjectName("BtnClose");
  connect(BtnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(BtnCalculate, &QPushButton::clicked, this, &TFormParamCalc::BtnCalculateClick);
  connect(BtnCalculateSinex, &QPushButton::clicked, this, &TFormParamCalc::BtnCalculateSinexClick);
  // Enter calculates the page shown.
  BtnClose->setAutoDefault(false);
  // A dialog has only one default button, so switching tabs moves Enter to that page's Calculate;
  // page 0 is Rampor.
  BtnCalculate->setDefault(true);
  connect(Pages, &QTabWidget::currentChanged, this, [this](int page) {
    (page == 0 ? BtnCalculate : BtnCalculateSinex)->setDefault(true);
  });

  auto *bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(BtnClose);
  auto *main = new QVBoxLayout(this);
  main->addWidget(Pages);
  main->addLayout(bottom);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// controls is indexed by field number. The connections keep references to page, which is a member
// of the form and so lasts as long as they do.
QWidget *TFormParamCalc::BuildPage(TCalcPage &page, QWidget **controls, std::initializer_list<int> registers,
                                   std::initializer_list<int> physical, QPushButton *&calculate) {
  auto *w = new QWidget;
  auto *grpRegs = new QGroupBox(" Parameters ", w);
  auto *grpPhys = new QGroupBox(" Physical values ", w);
  auto *regForm = new QFormLayout(grpRegs);
  auto *physForm = new QFormLayout(grpPhys);
  const auto fields = page.Fields();
  auto add = [&](int field, QGroupBox *grp, QFormLayout *form) {
    QWidget *c = MakeControl(fields[size_t(field)], grp);
    controls[field] = c;
    form->addRow(fields[size_t(field)].Label, c);
    // Only spin boxes get the range keys; the combo does not.
    if (auto *box = qobject_cast<QAbstractSpinBox *>(c)) InstallRangeKeys(box, messages_);
    // Each change goes to page.Edit, then the control's clipped marker is refreshed.
    OnChange(c, this, [&page, field, c](double v) {
      page.Edit(field, v);
      ShowClipped(page, c, field);
    });
  };
  for (int f : registers) add(f, grpRegs, regForm);
  for (int f : physical) add(f, grpPhys, physForm);
  // A calculation shows each value it writes.  The control reports it back as a
  // change, which the page ignores while it calculates.
  page.Written = [&page, controls](int field) { ShowField(page, controls, field); };

  calculate = new QPushButton("&Calculate", w);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(calculate);
  auto *columns = new QHBoxLayout;
  columns->addWidget(grpRegs, 0, Qt::AlignTop);
  columns->addWidget(grpPhys, 0, Qt::AlignTop);
  auto *v = new QVBoxLayout(w);
  v->addLayout(columns);
  v->addLayout(buttons);
  return w;
}

// Writes the page's value into the control by its type, then refreshes the clipped marker, since
// an unchanged value emits no change signal.
void TFormParamCalc::ShowField(const TCalcPage &page, QWidget *const *controls, int field) {
  QWidget *c = controls[field];
  const double v = page.Value(field);
  if (auto *cb = qobject_cast<QComboBox *>(c))
    cb->setCurrentIndex(int(v));
  else if (auto *s = qobject_cast<QSpinBox *>(c))
    s->setValue(int(v));
  else if (auto *d = qobject_cast<QDoubleSpinBox *>(c))
    d->setValue(v);
  ShowClipped(page, c, field);
}

// A clipped field gets dark red text and a tooltip naming the unclipped value. The property check
// resets the style sheet only when the state flips.
void TFormParamCalc::ShowClipped(const TCalcPage &page, QWidget *control, int field) {
  const bool clipped = page.Clipped(field);
  const QString tip = clipped ? QStringLiteral("Clipped: the chip's value is %1, beyond this field's range.")
                                    .arg(FixedText6(page.Unclipped(field)))
                              : QString();
  if (control->toolTip() != tip) control->setToolTip(tip);
  if (control->property("clipped").toBool() == clipped) return;
  control->setProperty("clipped", clipped);
  control->setStyleSheet(clipped ? QStringLiteral("color: #c00000;") : QString());
}

// Only Rampor has ramp texts; they are copied into the three labels after each calculation.
void TFormParamCalc::BtnCalculateClick() {
  Rampor.Calculate();
  StaticTimeToVelocity->setText(Rampor.StaticTimeToVelocity);
  StaticFullstepsToVelocity->setText(Rampor.StaticFullstepsToVelocity);
  StaticMicrostepsToVelocity->setText(Rampor.StaticMicrostepsToVelocity);
}

// Sinex results appear through Written, one field at a time.
void TFormParamCalc::BtnCalculateSinexClick() { Sinex.Calculate(); }

// Modal, on the stack, destroyed when exec() returns.
void ShowParamCalc(TMessageService &messages, QWidget *parent) {
  TFormParamCalc form(messages, parent);
  form.exec();
}
