// The "Configure a Module" dialog: its frame and the communication and Other pages
// (the table pages are in formmodconftables.cpp).

#include "modconf/ui/formmodconf.h"

#include "comm/requestengine.h"
#include "core/ui/rangefield.h"
#include "core/userdialogs.h"
#include "modconf/ui/keyfilter.h"
#include "modconf/ui/shapeview.h"
#include "modconf/ui/tablegrid.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Builds a named spin box; Qt's setValue clamps to the range set just before, so a start value
// outside min..max shows as the nearer bound.
QSpinBox *IntField(QWidget *parent, const char *name, int min, int max, int value) {
  auto *s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(min, max);
  s->setValue(value);
  return s;
}

QPushButton *Button(const QString &caption, const char *name, QWidget *parent) {
  auto *b = new QPushButton(caption, parent);
  b->setObjectName(name);
  // Return in a field applies nothing: only a click or the button's accelerator does.
  b->setAutoDefault(false);
  return b;
}

// The buddy makes the label's "&" letter move the focus to the field it names.
QLabel *Label(const QString &text, QWidget *buddy, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setBuddy(buddy);
  return l;
}

// A read-only result panel: sunken, at least 160 pixels wide, and its text can be selected with
// the mouse so it can be copied.
QLabel *StaticText(QWidget *parent, const char *name) {
  auto *l = new QLabel(parent);
  l->setObjectName(name);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  l->setMinimumWidth(160);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

} // namespace

// Settings and Transfer both talk through the same engine, and Files gets the engine's message
// service and the dialog service; all three are members, so they live exactly as long as the
// dialog.
TFormModConf::TFormModConf(TRequestEngine &engine, TDialogService &dialogs, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Settings(engine), Transfer(engine), Files(engine.Messages(), dialogs), engine_(engine) {
  setObjectName("FormModConf");
  setWindowTitle("Configure a Module");
  // Both Busy callbacks feed one counter in SetBusy, so a single hourglass covers any nesting of
  // their busy periods; Stop lets a table transfer see a close asked for while it waits.
  Settings.Busy = [this](bool busy) { SetBusy(busy); };
  Transfer.Busy = [this](bool busy) { SetBusy(busy); };
  Transfer.Stop = [this] { return closeRequested_; };

  // The order of addTab fixes the tab indices that PageShown and tabCaptions_ rely on.
  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  PageControl->addTab(TabSerial = MakeSerialPage(), "RS&232 / RS485");
  PageControl->addTab(TabCAN = MakeCanPage(), "CA&N");
  PageControl->addTab(TabDrivers = MakeDriverPage(), DriverPageCaption());
  PageControl->addTab(TabGraph = MakeGraphPage(), "M&icrostepping (Graph)");
  PageControl->addTab(TabTable = MakeTablePage(), "Microstepping (&Table)");
  PageControl->addTab(TabOther = MakeOtherPage(), "&Other");
  PageControl->setCurrentIndex(0);
  // All six tabs stay in sight: the dialog is as wide as their captions.
  PageControl->setUsesScrollButtons(false);
  // The captions are saved with their "&" letters before PageShown changes any of them, because
  // PageShown always rebuilds each tab's text from this list.
  for (int i = 0; i < PageControl->count(); ++i) tabCaptions_ << PageControl->tabText(i);
  connect(PageControl, &QTabWidget::currentChanged, this, &TFormModConf::PageShown);
  // The first addTab already made page 0 current before the connect, so currentChanged will not
  // fire for it; this call sets up its letters.
  PageShown(0);
  // Number fields refuse, with a beep, a key that would take them out of their range.
  for (QAbstractSpinBox *box : findChildren<QAbstractSpinBox *>()) InstallRangeKeys(box, engine_.Messages());

  // Close goes through the overridden reject, so a running action delays the close instead of
  // cutting it off.
  BtnClose = Button("&Close", "BtnClose", this);
  connect(BtnClose, &QPushButton::clicked, this, &QDialog::reject);
  auto *lay = new QVBoxLayout(this);
  lay->addWidget(PageControl);
  auto *bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(BtnClose);
  lay->addLayout(bottom);
  // The dialog keeps its size: its system menu offers moving and closing only.
  lay->setSizeConstraint(QLayout::SetFixedSize);

  // Opening sets both sigma fields to 0, which computes the graph's table.
  EditSigmaChange();
}

// Each SetBusy(false) lowers the count by one, and the cursor is restored when it reaches 0, so
// the hourglass cannot outlive the dialog even if a transfer never reported its end.
TFormModConf::~TFormModConf() {
  while (busy_ > 0) SetBusy(false);
}

// Addresses 1..255 start at 1 and 2, the pause time 0..255 at 0; the four Apply buttons use the
// letters A, p, l and y so that no two share one.
QWidget *TFormModConf::MakeSerialPage() {
  auto *page = new QWidget(this);
  EditModAddr = IntField(page, "EditModAddr", 1, 255, 1);
  EditReplyAddr = IntField(page, "EditReplyAddr", 1, 255, 2);
  CbBaud = new QComboBox(page);
  CbBaud->setObjectName("CbBaud");
  CbBaud->addItems(BaudRateTexts());
  // A non-editable combo box only selects "9600" if BaudRateTexts contains it; otherwise the
  // current item is left unchanged.
  CbBaud->setCurrentText("9600");
  EditPauseTime = IntField(page, "EditPauseTime", 0, 255, 0);
  BtnModAddr = Button("&Apply", "BtnModAddr", page);
  BtnReplyAddr = Button("A&pply", "BtnReplyAddr", page);
  BtnBaud = Button("App&ly", "BtnBaud", page);
  BtnPauseTime = Button("Appl&y", "BtnPauseTime", page);
  LblHint = new QLabel("Hint: Set telegram pause time to 0 for RS232 and\n"
                       "to 15..20 for RS485 with RS232 /RS485 converters.",
                       page);
  LblHint->setObjectName("LblHint");
  auto *g = new QGridLayout(page);
  g->addWidget(Label("&Module Address:", EditModAddr, page), 0, 0);
  g->addWidget(EditModAddr, 0, 1);
  g->addWidget(BtnModAddr, 0, 2);
  g->addWidget(Label("&Reply Address:", EditReplyAddr, page), 1, 0);
  g->addWidget(EditReplyAddr, 1, 1);
  g->addWidget(BtnReplyAddr, 1, 2);
  g->addWidget(Label("&Baud Rate:", CbBaud, page), 2, 0);
  g->addWidget(CbBaud, 2, 1);
  g->addWidget(BtnBaud, 2, 2);
  g->addWidget(Label("T&elegram pause time:", EditPauseTime, page), 3, 0);
  g->addWidget(EditPauseTime, 3, 1);
  g->addWidget(BtnPauseTime, 3, 2);
  g->addWidget(LblHint, 4, 0, 1, 3);
  // The empty row 5 and column 3 take the extra space, which keeps the grid in the page's top-left
  // corner.
  g->setRowStretch(5, 1);
  g->setColumnStretch(3, 1);
  connect(BtnModAddr, &QPushButton::clicked, this, &TFormModConf::BtnModAddrClick);
  connect(BtnReplyAddr, &QPushButton::clicked, this, &TFormModConf::BtnReplyAddrClick);
  connect(BtnBaud, &QPushButton::clicked, this, &TFormModConf::BtnBaudClick);
  connect(BtnPauseTime, &QPushButton::clicked, this, &TFormModConf::BtnPauseTimeClick);
  return page;
}

QWidget *TFormModConf::MakeCanPage() {
  auto *page = new QWidget(this);
  // The CAN IDs are plain text fields rather than spin boxes because they accept "$" hexadecimal
  // input; eventFilter passes their key presses through CanIdKeyFilter.
  EditCANRecvID = new QLineEdit("1", page);
  EditCANRecvID->setObjectName("EditCANRecvID");
  EditCANSendID = new QLineEdit("2", page);
  EditCANSendID->setObjectName("EditCANSendID");
  for (QLineEdit *e : {EditCANRecvID, EditCANSendID}) {
    e->setToolTip("Use '$' for hexadecimal numbers.");
    e->installEventFilter(this);
  }
  CbCANBitRate = new QComboBox(page);
  CbCANBitRate->setObjectName("CbCANBitRate");
  CbCANBitRate->addItems(CanBitRateTexts());
  CbCANBitRate->setCurrentText("250");
  BtnCANRecvID = Button("&Apply", "BtnCANRecvID", page);
  BtnCANSendID = Button("A&pply", "BtnCANSendID", page);
  BtnCANBitRate = Button("App&ly", "BtnCANBitRate", page);
  auto *g = new QGridLayout(page);
  g->addWidget(Label("&Module CAN ID:", EditCANRecvID, page), 0, 0);
  g->addWidget(EditCANRecvID, 0, 1);
  g->addWidget(BtnCANRecvID, 0, 2);
  g->addWidget(Label("&Reply CAN ID:", EditCANSendID, page), 1, 0);
  g->addWidget(EditCANSendID, 1, 1);
  g->addWidget(BtnCANSendID, 1, 2);
  g->addWidget(Label("&Bit Rate (kBit/s)", CbCANBitRate, page), 2, 0);
  g->addWidget(CbCANBitRate, 2, 1);
  g->addWidget(BtnCANBitRate, 2, 2);
  g->setRowStretch(3, 1);
  g->setColumnStretch(3, 1);
  connect(BtnCANRecvID, &QPushButton::clicked, this, &TFormModConf::BtnCANRecvIDClick);
  connect(BtnCANSendID, &QPushButton::clicked, this, &TFormModConf::BtnCANSendIDClick);
  connect(BtnCANBitRate, &QPushButton::clicked, this, &TFormModConf::BtnCANBitRateClick);
  return page;
}

QWidget *TFormModConf::MakeOtherPage() {
  auto *page = new QWidget(this);
  auto *grpVersion = new QGroupBox(" Firmware Revision ", page);
  grpVersion->setObjectName("GrpVersion");
  StaticVersion = StaticText(grpVersion, "StaticVersion");
  BtnVersionGet = Button("&Get", "BtnVersionGet", grpVersion);
  auto *gv = new QHBoxLayout(grpVersion);
  gv->addWidget(StaticVersion, 1);
  gv->addWidget(BtnVersionGet);

  auto *grpEeprom = new QGroupBox(" Configuration EEPROM ", page);
  grpEeprom->setObjectName("GrpEEPROM");
  StaticEEPROM = StaticText(grpEeprom, "StaticEEPROM");
  BtnEEPROMState = Button("Get &State", "BtnEEPROMState", grpEeprom);
  BtnLock = Button("&Lock", "BtnLock", grpEeprom);
  BtnUnlock = Button("&Unlock", "BtnUnlock", grpEeprom);
  BtnFactoryDefault = Button("&Restore Factory Default", "BtnFactoryDefault", grpEeprom);
  auto *ge = new QGridLayout(grpEeprom);
  ge->addWidget(StaticEEPROM, 0, 0);
  ge->addWidget(BtnEEPROMState, 0, 1);
  ge->addWidget(BtnLock, 0, 2);
  ge->addWidget(BtnUnlock, 0, 3);
  // Restore Factory Default spans columns 1 to 3, under the State, Lock and Unlock buttons.
  ge->addWidget(BtnFactoryDefault, 1, 1, 1, 3);
  ge->setColumnStretch(0, 1);

  auto *grpAuto = new QGroupBox(" Auto Start Mode ", page);
  grpAuto->setObjectName("GrpAutostart");
  StaticAutostart = StaticText(grpAuto, "StaticAutostart");
  // Letters free on this page: T is the table page's tab, F "O&ff"'s.
  BtnAutostartState = Button("Get St&ate", "BtnAutostartState", grpAuto);
  BtnAutostartOn = Button("&On", "BtnAutostartOn", grpAuto);
  BtnAutostartOff = Button("O&ff", "BtnAutostartOff", grpAuto);
  auto *ga = new QHBoxLayout(grpAuto);
  ga->addWidget(StaticAutostart, 1);
  ga->addWidget(BtnAutostartState);
  ga->addWidget(BtnAutostartOn);
  ga->addWidget(BtnAutostartOff);

  auto *lay = new QVBoxLayout(page);
  lay->addWidget(grpVersion);
  lay->addWidget(grpEeprom);
  lay->addWidget(grpAuto);
  lay->addStretch();
  connect(BtnVersionGet, &QPushButton::clicked, this, &TFormModConf::BtnVersionGetClick);
  connect(BtnEEPROMState, &QPushButton::clicked, this, &TFormModConf::BtnEEPROMStateClick);
  connect(BtnLock, &QPushButton::clicked, this, &TFormModConf::BtnLockClick);
  connect(BtnUnlock, &QPushButton::clicked, this, &TFormModConf::BtnUnlockClick);
  connect(BtnFactoryDefault, &QPushButton::clicked, this, &TFormModConf::BtnFactoryDefaultClick);
  connect(BtnAutostartState, &QPushButton::clicked, this, &TFormModConf::BtnAutostartStateClick);
  connect(BtnAutostartOn, &QPushButton::clicked, this, &TFormModConf::BtnAutostartOnClick);
  connect(BtnAutostartOff, &QPushButton::clicked, this, &TFormModConf::BtnAutostartOffClick);
  return page;
}

// ---------------------------------------------------------------- busy and closing

void TFormModConf::SetBusy(bool busy) {
  // The cursor is only overridden on the step from 0 to 1 and restored on the step from 1 to 0, so
  // true, true, false leaves busy_ at 1 and the hourglass still shown; a false at 0 is ignored, so
  // the count never goes negative.
  if (busy) {
    if (busy_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (busy_ > 0) {
    if (--busy_ == 0) QApplication::restoreOverrideCursor();
  }
}

namespace {

// The letter of a caption ("&Other": O), upper case; none when it has none.
QChar Mnemonic(const QString &caption) {
  // The loop stops one short of the end because the letter follows the "&"; a trailing "&" yields
  // none. Tracing "A&&B&c": i=1 finds "&&" and skips to i=3, then i=4 returns 'C'.
  for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
    if (caption.at(i) != QLatin1Char('&')) continue;
    if (caption.at(i + 1) != QLatin1Char('&')) return caption.at(i + 1).toUpper();
    ++i; // "&&" is an ampersand
  }
  // A null QChar; PageShown checks for it with isNull.
  return {};
}

} // namespace

// Every tab's text is rebuilt from its saved caption on each change, so a tab that lost its "&"
// while shown gets it back when another page is shown.
void TFormModConf::PageShown(int index) {
  for (int i = 0; i < PageControl->count() && i < tabCaptions_.size(); ++i) {
    QString caption = tabCaptions_.at(i);
    // The shown page's tab needs no letter: a button of its page that has the same
    // letter takes it.
    const QChar letter = Mnemonic(caption);
    // For example, on the Other page the tab "&Other" and the button "&On" both have O, so the tab
    // shows "Other" and Alt+O presses On.
    if (i == index && !letter.isNull())
      for (const QAbstractButton *b : PageControl->widget(i)->findChildren<QAbstractButton *>())
        if (Mnemonic(b->text()) == letter) {
          caption.remove(QLatin1Char('&'));
          break;
        }
    // Only tabs whose text really differs are updated.
    if (PageControl->tabText(i) != caption) PageControl->setTabText(i, caption);
  }
}

// Runs a button's action unless another one is running (the engine's wait lets
// clicks through), and closes the dialog afterwards when that was asked meanwhile.
void TFormModConf::Run(const std::function<void()> &action, const QList<QWidget *> &inputs) {
  // A click that arrives while the engine's wait lets events through returns here, and its action
  // is dropped rather than queued.
  if (running_) return;
  running_ = true;
  // Only inputs that were enabled are recorded, so one disabled for another reason stays disabled
  // afterwards; QPointer skips a widget deleted during the action.
  QList<QPointer<QWidget>> disabled;
  for (QWidget *w : inputs)
    if (w->isEnabled()) {
      w->setEnabled(false);
      disabled << w;
    }
  // The action runs synchronously, and its requests wait for the module inside the engine.
  action();
  for (const QPointer<QWidget> &w : disabled)
    if (w) w->setEnabled(true);
  running_ = false;
  // This calls the base reject directly, since the override would only set the flag again; the
  // inputs are already re-enabled by this point.
  if (closeRequested_) QDialog::reject();
}

void TFormModConf::reject() {
  // With no action running the dialog closes at once, exactly as a plain QDialog.
  if (!running_) {
    QDialog::reject();
    return;
  }
  // A transfer is waiting for the module: it stops at its next request, and the
  // dialog closes as soon as it has.
  closeRequested_ = true;
}

// The window's close button follows the same rule as reject: while an action runs, the event is
// ignored and Run closes the dialog once the action ends.
void TFormModConf::closeEvent(QCloseEvent *e) {
  if (running_) {
    closeRequested_ = true;
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

bool TFormModConf::eventFilter(QObject *watched, QEvent *event) {
  // Only key presses in the two CAN ID fields are filtered; the filter's result is returned to Qt,
  // where true keeps the key from reaching the field, and the callback lets the filter deliver a
  // key event to the field itself.
  if (event->type() == QEvent::KeyPress && (watched == EditCANRecvID || watched == EditCANSendID)) {
    auto *edit = static_cast<QLineEdit *>(watched);
    return CanIdKeyFilter().Apply(static_cast<QKeyEvent *>(event), engine_.Messages(),
                                  [edit](QKeyEvent *k) { QCoreApplication::sendEvent(edit, k); });
  }
  return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- communication

// The serial fields send the value they show (ShownValue): a field left empty shows
// its value again before it is sent.
void TFormModConf::BtnModAddrClick() {
  // Only the field being sent is disabled while it is sent; the combo boxes and CAN fields below
  // pass no inputs, and their text is read as soon as the action starts.
  Run([this] { Settings.ApplyModuleAddress(ShownValue(EditModAddr)); }, {EditModAddr});
}
void TFormModConf::BtnReplyAddrClick() {
  Run([this] { Settings.ApplyReplyAddress(ShownValue(EditReplyAddr)); }, {EditReplyAddr});
}
void TFormModConf::BtnBaudClick() {
  Run([this] { Settings.ApplyBaudRate(CbBaud->currentText()); });
}
void TFormModConf::BtnPauseTimeClick() {
  Run([this] { Settings.ApplyPauseTime(ShownValue(EditPauseTime)); }, {EditPauseTime});
}
void TFormModConf::BtnCANRecvIDClick() {
  Run([this] { Settings.ApplyCanId(EditCANRecvID->text()); });
}
void TFormModConf::BtnCANSendIDClick() {
  Run([this] { Settings.ApplyCanReplyId(EditCANSendID->text()); });
}
void TFormModConf::BtnCANBitRateClick() {
  Run([this] { Settings.ApplyCanBitRate(CbCANBitRate->currentText()); });
}

// ---------------------------------------------------------------- Other page

void TFormModConf::BtnVersionGetClick() {
  // The label takes whatever text the query returns.
  Run([this] { StaticVersion->setText(Settings.FirmwareRevision()); });
}
void TFormModConf::BtnEEPROMStateClick() {
  Run([this] { StaticEEPROM->setText(Settings.EepromState()); });
}
void TFormModConf::BtnLockClick() {
  Run([this] {
    // Lock, Unlock, AutostartOn and AutostartOff return an optional text; when it is empty the
    // label keeps its last text.
    if (auto text = Settings.Lock()) StaticEEPROM->setText(*text);
  });
}
void TFormModConf::BtnUnlockClick() {
  Run([this] {
    if (auto text = Settings.Unlock()) StaticEEPROM->setText(*text);
  });
}
void TFormModConf::BtnFactoryDefaultClick() {
  Run([this] {
    // Only after the factory default succeeds are both state labels cleared, since their last
    // queried states may no longer hold; a failure leaves them as they were.
    if (!Settings.FactoryDefault()) return;
    StaticEEPROM->clear();
    StaticAutostart->clear();
  });
}
void TFormModConf::BtnAutostartStateClick() {
  Run([this] { StaticAutostart->setText(Settings.AutostartState()); });
}
void TFormModConf::BtnAutostartOnClick() {
  Run([this] {
    if (auto text = Settings.AutostartOn()) StaticAutostart->setText(*text);
  });
}
void TFormModConf::BtnAutostartOffClick() {
  Run([this] {
    if (auto text = Settings.AutostartOff()) StaticAutostart->setText(*text);
  });
}

void ShowModuleConfiguration(TRequestEngine &engine, TDialogService &dialogs, QWidget *parent) {
  if (!engine.OpenInterface()) {
    engine.ErrorInterface();
    return;
  }
  // TCloser is declared before the form, so it is destroyed after it: the interface is still open
  // while the form is destroyed, and it is closed on every way out of this function, including an
  // exception.
  struct TCloser {
    TRequestEngine &e;
    ~TCloser() { e.CloseInterface(); }
  } closer{engine};
  TFormModConf form(engine, dialogs, parent);
  // The dialog is modal; exec returns once it has been closed.
  form.exec();
}
