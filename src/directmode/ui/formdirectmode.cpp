// The direct mode window.

#include "directmode/ui/formdirectmode.h"

#include "comm/requestengine.h"
#include "directmode/ui/formmodselect.h"
#include "core/editorservices.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <climits>

namespace {

// IntField starts every spin box at 0 within [min, max] and gives it an object name.
QSpinBox *IntField(QWidget *parent, const char *name, int min, int max) {
  auto *s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(min, max);
  s->setValue(0);
  return s;
}

QLineEdit *StaticText(QWidget *parent, const char *name) {
  auto *e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setReadOnly(true);
  return e;
}

// The buddy ties the label's & shortcut to its field; a null buddy leaves the label without one.
QLabel *Label(const QString &text, QWidget *buddy, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  if (buddy) l->setBuddy(buddy);
  return l;
}

} // namespace

TFormDirectMode::TFormDirectMode(TRequestEngine &engine, TEditorServices *editor, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Session(engine), editor_(editor) {
  setObjectName("FormDirectMode");
  baseCaption_ = "KAPL Direct Mode";
  setWindowTitle(baseCaption_);
  // By default the user is asked with "Select Module Type". Its exec() result is the chosen type
  // number, which Detect takes as the module type. A caller may replace AskModuleType before the
  // window is shown.
  AskModuleType = [this] {
    TFormModSelect select(this);
    return select.exec();
  };

  // ---- Selector ----
  auto *grpSel = new QGroupBox(" KAPL Instruction Selector  ", this);
  grpSel->setObjectName("GrpSelector");
  CbCommand = new QComboBox(grpSel);
  CbCommand->setObjectName("CbCommand");
  CbType = new QComboBox(grpSel);
  CbType->setObjectName("CbType");
  CbMotor = new QComboBox(grpSel);
  CbMotor->setObjectName("CbMotor");
  // The three lists are not editable and are kept at least 28 characters wide.
  for (QComboBox *cb : {CbCommand, CbType, CbMotor}) {
    cb->setEditable(false);
    cb->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cb->setMinimumContentsLength(28);
  }
  // The value field takes the full 32-bit signed range, matching the int32_t the session sends.
  EditValue = IntField(grpSel, "EditValue", INT_MIN, INT_MAX);
  LblCommand = Label("&Instruction:", CbCommand, grpSel);
  LblType = Label("&Type:", CbType, grpSel);
  LblMotor = Label("&Motor / Bank:", CbMotor, grpSel);
  LblValue = Label("&Value:", EditValue, grpSel);
  BtnExecute = new QPushButton("&Execute", grpSel);
  BtnExecute->setObjectName("BtnExecute");
  BtnCopyEditor = new QPushButton("Co&py to editor", grpSel);
  BtnCopyEditor->setObjectName("BtnCopyEditor");
  BtnCopy = new QPushButton("C&opy", grpSel);
  BtnCopy->setObjectName("BtnCopy");
  BtnCopy->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  auto *gs = new QGridLayout(grpSel);
  gs->addWidget(LblCommand, 0, 0);
  gs->addWidget(CbCommand, 0, 1, 1, 3);
  gs->addWidget(LblType, 1, 0);
  gs->addWidget(CbType, 1, 1, 1, 3);
  gs->addWidget(LblMotor, 2, 0);
  gs->addWidget(CbMotor, 2, 1, 1, 3);
  gs->addWidget(LblValue, 3, 0);
  gs->addWidget(EditValue, 3, 1);
  gs->addWidget(BtnExecute, 4, 1);
  gs->addWidget(BtnCopyEditor, 4, 2);
  gs->addWidget(BtnCopy, 4, 3);

  // ---- Manual entry ----
  auto *grpMan = new QGroupBox(" Manual Instruction Input ", this);
  grpMan->setObjectName("GrpManual");
  // The manual fields are byte fields from 0 to 255, except the 32-bit value. The address maximum
  // is narrowed below for the connection type.
  EditMAddr = IntField(grpMan, "EditMAddr", 0, 255);
  EditMInstr = IntField(grpMan, "EditMInstr", 0, 255);
  EditMType = IntField(grpMan, "EditMType", 0, 255);
  EditMMotor = IntField(grpMan, "EditMMotor", 0, 255);
  EditMValue = IntField(grpMan, "EditMValue", INT_MIN, INT_MAX);
  LblMAddr = Label("&Address", EditMAddr, grpMan);
  BtnMExecute = new QPushButton("E&xecute", grpMan);
  BtnMExecute->setObjectName("BtnMExecute");
  StaticMDatagram = StaticText(grpMan, "StaticMDatagram");
  // The placeholder matches the session's initial preview text until the first field change.
  StaticMDatagram->setText("00 00 00 00 00 00 00 00 00");
  auto *gm = new QGridLayout(grpMan);
  gm->addWidget(LblMAddr, 0, 0);
  gm->addWidget(Label("I&nstruction", EditMInstr, grpMan), 0, 1);
  gm->addWidget(Label("T&ype", EditMType, grpMan), 0, 2);
  gm->addWidget(Label("Motor/&Bank", EditMMotor, grpMan), 0, 3);
  gm->addWidget(Label("Val&ue", EditMValue, grpMan), 0, 4);
  gm->addWidget(EditMAddr, 1, 0);
  gm->addWidget(EditMInstr, 1, 1);
  gm->addWidget(EditMType, 1, 2);
  gm->addWidget(EditMMotor, 1, 3);
  gm->addWidget(EditMValue, 1, 4);
  gm->addWidget(BtnMExecute, 1, 5);
  gm->addWidget(new QLabel("Datagram:", grpMan), 2, 0);
  gm->addWidget(StaticMDatagram, 2, 1, 1, 5);

  // ---- Answer ----
  auto *grpAns = new QGroupBox(" Answer ", this);
  grpAns->setObjectName("GrpAnswer");
  StaticAAddr = StaticText(grpAns, "StaticAAddr");
  StaticATarget = StaticText(grpAns, "StaticATarget");
  StaticAStatus = StaticText(grpAns, "StaticAStatus");
  StaticAInstr = StaticText(grpAns, "StaticAInstr");
  StaticAValue = StaticText(grpAns, "StaticAValue");
  StaticADatagram = StaticText(grpAns, "StaticADatagram");
  auto *ga = new QGridLayout(grpAns);
  // Captions and fields are paired by index: each label sits in row 0 and its field in row 1 of
  // the same column.
  const char *captions[] = {"Host", "Target", "Status", "Instr.", "Value"};
  QLineEdit *fields[] = {StaticAAddr, StaticATarget, StaticAStatus, StaticAInstr, StaticAValue};
  for (int i = 0; i < 5; ++i) {
    ga->addWidget(new QLabel(captions[i], grpAns), 0, i);
    ga->addWidget(fields[i], 1, i);
  }
  ga->addWidget(new QLabel("Datagram:", grpAns), 2, 0);
  ga->addWidget(StaticADatagram, 2, 1, 1, 4);

  BtnClose = new QPushButton("&Close", this);
  BtnClose->setObjectName("BtnClose");
  auto *lay = new QVBoxLayout(this);
  lay->addWidget(grpSel);
  lay->addWidget(grpMan);
  lay->addWidget(grpAns);
  auto *bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(BtnClose);
  lay->addLayout(bottom);

  // Address field by connection type.
  EditMAddr->setMaximum(Session.AddressMax());
  EditMAddr->setEnabled(Session.AddressEnabled());
  LblMAddr->setEnabled(Session.AddressEnabled());
  {
    QSignalBlocker b(EditMAddr);
    // The session's clamped start address is shown, capped again at the field's maximum.
    EditMAddr->setValue(std::min(Session.MAddr, EditMAddr->maximum()));
  }
  // MAddr is read back from the field, so session and field hold the same value after both clamps.
  Session.MAddr = EditMAddr->value();

  // activated is emitted only for user choices. The setCurrentIndex calls in DetectModule and
  // ShowLists therefore do not feed back into the selection.
  connect(CbCommand, qOverload<int>(&QComboBox::activated), this, &TFormDirectMode::CbCommandChange);
  connect(CbType, qOverload<int>(&QComboBox::activated), this, &TFormDirectMode::CbTypeChange);
  connect(CbMotor, qOverload<int>(&QComboBox::activated), this, &TFormDirectMode::CbMotorChange);
  connect(BtnExecute, &QPushButton::clicked, this, &TFormDirectMode::BtnExecuteClick);
  connect(BtnMExecute, &QPushButton::clicked, this, &TFormDirectMode::BtnMExecuteClick);
  connect(BtnCopy, &QPushButton::clicked, this, &TFormDirectMode::BtnCopyClick);
  connect(BtnCopyEditor, &QPushButton::clicked, this, &TFormDirectMode::BtnCopyEditorClick);
  connect(BtnClose, &QPushButton::clicked, this, &QDialog::reject);
  // Every manual field change rebuilds the session's command and the datagram preview.
  for (QSpinBox *s : {EditMAddr, EditMInstr, EditMType, EditMMotor, EditMValue})
    connect(s, qOverload<int>(&QSpinBox::valueChanged), this, &TFormDirectMode::ManualFieldChange);
  // Before detection the lists show whatever the selection holds. With no command selected, every
  // selector control is disabled.
  ShowLists();
}

void TFormDirectMode::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  // showEvent can run more than once, so the flag posts detection only once. The call is queued so
  // the window is painted before Detect waits on the module or opens the type dialog.
  if (!detectionPosted_) {
    detectionPosted_ = true;
    QMetaObject::invokeMethod(this, &TFormDirectMode::DetectModule, Qt::QueuedConnection);
  }
}

void TFormDirectMode::DetectModule() {
  Session.Detect(AskModuleType);
  // The preferred command is applied after Detect, because Detect fills the selection for the
  // detected module. A negative value keeps the selection's own choice.
  if (PreferredCommand >= 0) Session.Selection.SelectCommandNumber(uint32_t(PreferredCommand));
  {
    // The command list depends only on the module, so it is filled here; the type and motor lists
    // are filled in ShowLists.
    QSignalBlocker b(CbCommand);
    CbCommand->clear();
    for (const TCmdEntry &c : Session.Selection.Commands()) CbCommand->addItem(c.Text);
    CbCommand->setCurrentIndex(Session.Selection.CommandIndex());
  }
  // Resetting both counters to -1 forces ShowLists to refill the type and motor lists, even if the
  // selection's counters happen to equal the values shown before.
  shownTypeFills_ = shownMotorFills_ = -1;
  ShowLists();
  // This shows the preview of the rebuilt Cmd, since Detect reused Cmd for its request.
  ManualFieldChange();
  setWindowTitle(windowTitle() + " - " + Session.ModuleName());
}

void TFormDirectMode::ShowLists() {
  // updating_ marks a programmatic refresh; ManualFieldChange ignores changes while it is set.
  updating_ = true;
  const TDirectModeSelection &s = Session.Selection;
  // The type list is rebuilt only when the selection's fill counter has changed. For example,
  // choosing another motor leaves an unchanged type list as it is.
  if (shownTypeFills_ != s.TypeFills()) {
    QSignalBlocker b(CbType);
    CbType->clear();
    for (const TTypeEntry &t : s.Types()) CbType->addItem(t.Text);
    shownTypeFills_ = s.TypeFills();
  }
  if (shownMotorFills_ != s.MotorFills()) {
    QSignalBlocker b(CbMotor);
    CbMotor->clear();
    for (const TMBEntry &m : s.Motors()) CbMotor->addItem(m.Text);
    shownMotorFills_ = s.MotorFills();
  }
  {
    // The current indices are reselected every time, with both lists blocked so no change slot
    // re-enters.
    QSignalBlocker b1(CbType), b2(CbMotor);
    CbType->setCurrentIndex(s.TypeIndex());
    CbMotor->setCurrentIndex(s.MotorIndex());
  }
  // Without a selected command every selector control is disabled; otherwise each control follows
  // its own enable flag from the selection.
  const bool known = s.Command() != nullptr;
  BtnCopyEditor->setEnabled(known && s.CopyEditorEnabled());
  LblValue->setEnabled(known && s.ValueEnabled());
  EditValue->setEnabled(known && s.ValueEnabled());
  LblType->setEnabled(known && s.TypeEnabled());
  CbType->setEnabled(known && s.TypeEnabled());
  LblMotor->setEnabled(known && s.MotorEnabled());
  CbMotor->setEnabled(known && s.MotorEnabled());
  BtnExecute->setEnabled(known);
  BtnCopy->setEnabled(known);
  updating_ = false;
}

void TFormDirectMode::CbCommandChange(int index) {
  // Each list choice updates the selection first. ShowLists then mirrors the dependent lists and
  // enable states.
  Session.Selection.SelectCommand(index);
  ShowLists();
}

void TFormDirectMode::CbTypeChange(int index) {
  Session.Selection.SelectType(index);
  ShowLists();
}

void TFormDirectMode::CbMotorChange(int index) {
  Session.Selection.SelectMotor(index);
  ShowLists();
}

void TFormDirectMode::BtnExecuteClick() {
  // On failure the session has already reported the missing reply, and the previous answer stays
  // on screen.
  if (auto t = Session.Execute(int32_t(EditValue->value()))) ShowReply(*t);
}

void TFormDirectMode::BtnMExecuteClick() {
  if (auto t = Session.ManualExecute()) ShowReply(*t);
}

void TFormDirectMode::ShowReply(const TReplyTexts &t) {
  StaticAAddr->setText(t.Host);
  StaticATarget->setText(t.Target);
  StaticAStatus->setText(t.Status);
  StaticAInstr->setText(t.Instr);
  StaticAValue->setText(t.Value);
  StaticADatagram->clear();
  StaticADatagram->setText(t.Datagram);
}

void TFormDirectMode::ManualFieldChange() {
  // Programmatic updates are ignored here so that fields which are only partly updated are not
  // pushed to the session.
  if (updating_) return;
  Session.SetManualFields(EditMAddr->value(), EditMInstr->value(), EditMType->value(), EditMMotor->value(),
                          int32_t(EditMValue->value()));
  StaticMDatagram->setText(Session.ManualPreview());
}

void TFormDirectMode::ShowManualFields() {
  // Without the flag, each setValue would run ManualFieldChange with a mix of new and old values.
  // The session already holds the copied fields, so only the preview is refreshed at the end. The
  // address field is left alone because Copy keeps it.
  updating_ = true;
  EditMInstr->setValue(Session.MInstr);
  EditMType->setValue(Session.MType);
  EditMMotor->setValue(Session.MMotor);
  EditMValue->setValue(Session.MValue);
  updating_ = false;
  StaticMDatagram->setText(Session.ManualPreview());
}

void TFormDirectMode::BtnCopyClick() {
  // The value field's current number travels with the selector's command.
  Session.CopySelectorToManual(int32_t(EditValue->value()));
  ShowManualFields();
}

void TFormDirectMode::BtnCopyEditorClick() {
  const QString line = Session.Selection.EditorLine(int32_t(EditValue->value()));
  // Nothing is added when the selection gives no line, no editor is attached, no tab is open or no
  // tab is active.
  if (line.isEmpty() || !editor_ || editor_->TabCount() == 0) return;
  const int tab = editor_->ActiveTab();
  if (tab < 0) return;
  // The line is added as one undoable edit; the file is marked modified.
  editor_->AppendLine(tab, line);
}

int TFormDirectMode::LastCommand() const {
  // With no command selected, for example when detection never ran, the preferred number is handed
  // back unchanged. The next opening then starts on the same command.
  const TKAPLCommand *c = Session.Selection.Command();
  return c ? int(c->Number) : PreferredCommand;
}

namespace {
// The form lives only for the modal exec(). lastCommand is read before exec() and written after
// it.
void RunDirectMode(TRequestEngine &engine, TEditorServices *editor, QWidget *parent, int *lastCommand) {
  TFormDirectMode form(engine, editor, parent);
  if (lastCommand) form.PreferredCommand = *lastCommand;
  form.exec();
  if (lastCommand) *lastCommand = form.LastCommand();
}
} // namespace

void ShowDirectMode(TRequestEngine &engine, TEditorServices *editor, bool debuggerActive, QWidget *parent,
                    int *lastCommand) {
  // With the debugger active the interface is already open and stays under the debugger's control,
  // so it is neither opened nor closed here.
  if (debuggerActive) {
    RunDirectMode(engine, editor, parent, lastCommand);
    return;
  }
  if (!engine.OpenInterface()) {
    engine.ErrorInterface();
    return;
  }
  // The closer's destructor closes the interface whenever the function leaves, including when the
  // window throws.
  struct TCloser {
    TRequestEngine &e;
    ~TCloser() { e.CloseInterface(); }
  } closer{engine};
  RunDirectMode(engine, editor, parent, lastCommand);
}
