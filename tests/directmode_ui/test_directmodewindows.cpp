// The direct mode window, the module search and the module type selection against
// virtual modules: in-process on a virtual clock, and over a real pty.
#include <QtTest>

#include "comm/requestengine.h"
#include "comm/transport.h"
#include "core/clock.h"
#include "core/globalsettings.h"
#include "directmode/commandcatalogue.h"
#include "directmode/ui/formdirectmode.h"
#include "directmode/ui/formmodselect.h"
#include "directmode/ui/formsearchmodule.h"
#include "directmode/modulesearcher.h"
#include "core/editorservices.h"
#include "scripteddialogs.h"
#include "sim/virtualmodule.h"
#include "sim/virtualtransport.h"

#if __has_include("sim/ptyfrontend.h")
#include "sim/ptyfrontend.h"
// Defined only when the pty front end's header is present; searchOverPty skips itself when this is
// missing.
#define KAPL_HAVE_PTY 1
#endif

#include <QApplication>
#include <QPointer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Several virtual modules on one byte stream, as on an RS-485 bus: every datagram
// goes to every module, and a module answers only its own address.
class TBusTransport : public TByteStreamTransport {
public:
  // The module pointers are not owned; they must outlive the transport. Each engine made by the
  // factory in Bus gets its own instance over the same list.
  TBusTransport(TRequestEngine &engine, QList<TVirtualModule *> modules)
      : TByteStreamTransport(engine), modules_(std::move(modules)) {}
  // Opening always succeeds here. Open, Close and IsOpen only flip the flag; nothing is purged or
  // reset.
  bool Open() override { return open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  QString OpenErrorText() const override { return "bus closed"; }
  // Written bytes are buffered and cut into 9-byte frames. A partial frame waits for the rest of
  // its bytes. For example, 14 bytes give one frame now and keep 5 bytes for the next write.
  bool WriteBytes(const uint8_t *data, qint64 count) override {
    written_.append(reinterpret_cast<const char *>(data), count);
    while (written_.size() >= 9) {
      const QByteArray frame = written_.left(9);
      written_.remove(0, 9);
      // Every module sees every frame. Replies are appended in module order, so two modules
      // answering the same address would queue two replies back to back.
      for (TVirtualModule *m : modules_)
        if (auto r = m->HandleDatagram(frame)) received_.append(*r);
      // DataArrived is posted to the next pass of the event loop instead of being called here. The
      // engine is thus told of data after WriteBytes has returned, not from inside its own write.
      // The check is on the whole receive buffer, so leftover unread replies also trigger it.
      if (!received_.isEmpty()) QTimer::singleShot(0, this, [this] { DataArrived(); });
    }
    return true;
  }
  // Drops replies that were not yet read. PurgeOutput likewise drops a partial frame still waiting
  // for bytes.
  void PurgeInput() override { received_.clear(); }
  void PurgeOutput() override { written_.clear(); }
  qint64 BytesWaiting() const override { return received_.size(); }
  // Copies at most maxCount bytes and removes them from the front of the buffer. An empty buffer
  // or a zero maxCount reads 0 bytes. For example, maxCount 4 on 9 waiting bytes returns 4 and
  // leaves 5.
  qint64 ReadBytes(uint8_t *dest, qint64 maxCount) override {
    const qint64 n = std::min<qint64>(maxCount, received_.size());
    std::memcpy(dest, received_.constData(), size_t(n));
    received_.remove(0, n);
    return n;
  }

private:
  QList<TVirtualModule *> modules_;
  bool open_ = false;
  QByteArray written_, received_;
};

// An editor with one tab, enough for Copy to editor.
class TFakeEditor : public TEditorServices {
public:
  // The single tab's content. Copy to editor reads it through TabText/TabLines and replaces it
  // through SetTabText.
  QString Text;
  // Counts replacements, so a test can check that one copy writes the tab exactly once.
  int SetTextCalls = 0;
  TFileFlags Flags;
  int TabCount() const override { return 1; }
  int ActiveTab() const override { return 0; }
  TFileFlags &FileFlags(int) override { return Flags; }
  QString TabCaption(int) const override { return "a.kpl"; }
  QString TabText(int) const override { return Text; }
  QStringList TabLines(int) const override { return Text.split('\n'); }
  void ActivateTab(int) override {}
  int OpenFileInNewTab(const QString &) override { return -1; }
  // New text always lands in tab 0, the only tab. OpenFileInNewTab refuses with -1.
  int TabForNewText() override { return 0; }
  void SetTabText(int, const QString &text) override {
    Text = text;
    ++SetTextCalls;
    // Any text change marks the tab unsaved, so a test can check that copying dirties the file.
    Flags.KAPLFileSaved = false;
  }
  int MainFile() const override { return -1; }
  bool Assembled() const override { return false; }
  void SetAssembled(bool) override {}
  bool Downloaded() const override { return false; }
  void SetDownloaded(bool) override {}
  void Throwback(int, const QString &, int) override {}
  void HighlightLine(int, int) override {}
  void ClearHighlight() override {}
  void SetEditorsReadOnly(bool) override {}
  void ClearGutterMarks(int) override {}
  void SetGutterMark(int, int, TGutterMark) override {}
  void SetCurrentLineMark(int, int) override {}
  void UpdateCloseEnabled() override {}
  void SetStatusPanel(int, const QString &) override {}
  QString StatusPanel(int) const override { return {}; }
};

// Returns the item texts in list order, so QCOMPARE also checks ordering. An empty combo box gives
// an empty list.
QStringList Items(QComboBox *cb) {
  QStringList s;
  for (int i = 0; i < cb->count(); ++i) s << cb->itemText(i);
  return s;
}

// The address defaults to 1, which matches the ComAddress that Single sets, so a module made
// without an address answers a single-module window.
TVirtualModuleIdentity Identity(const char *version, int motors, uint8_t address = 1) {
  TVirtualModuleIdentity id;
  id.Version = version;
  id.Motors = motors;
  id.Address = address;
  return id;
}

} // namespace

// Each test function gets fresh settings, dialogs and clock from init. cleanup tears down the
// drive timer, the engine and the modules in that order.
class TestDirectModeWindows : public QObject {
  Q_OBJECT

  TGlobalSettings settings;
  // Scripted answers for message boxes. Every expected message must have been shown by the end of
  // the test, or cleanup's VerifyAllAnswered fails it.
  TScriptedDialogs dialogs;
  TVirtualClock clock;
  // Owned here, while transports and the engine's factory hold raw pointers to them. They are
  // therefore cleared only after the engine in cleanup.
  std::vector<std::unique_ptr<TVirtualModule>> modules;
  std::unique_ptr<TRequestEngine> engine;
  std::unique_ptr<QTimer> drive;

  // Lets virtual time pass on every pass of the event loop, so that a module that
  // does not answer times out at once.
  void DriveClock(int stepMs) {
    // Replacing the pointer destroys any earlier drive timer, so only one timer advances the
    // clock.
    drive = std::make_unique<QTimer>();
    // Each tick advances the virtual clock, then lets every module catch up, then wakes the engine
    // so it can notice replies or expired time-outs. The lambda uses engine, so the timer must die
    // before the engine.
    connect(drive.get(), &QTimer::timeout, this, [this, stepMs] {
      clock.Advance(stepMs);
      for (auto &m : modules) m->Advance();
      engine->Wake();
    });
    // An interval of 0 fires on every pass of the event loop. Waiting in processEvents or a modal
    // loop therefore keeps virtual time moving.
    drive->start(0);
  }

  TVirtualModule &AddModule(const TVirtualModuleIdentity &id) {
    modules.push_back(std::make_unique<TVirtualModule>(clock, id));
    return *modules.back();
  }

  // One virtual module as connection type 8.
  TVirtualModule &Single(const TVirtualModuleIdentity &id) {
    TVirtualModule &m = AddModule(id);
    // A fresh engine per call. The virtual clock must be set before the module is installed and
    // the interface opened, so that time-outs use virtual time.
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    engine->SetClock(clock);
    InstallVirtualModule(*engine, m);
    settings.ConnectionType = ctVirtualModule;
    settings.ComAddress = 1;
    DriveClock(20);
    return m;
  }

  // The modules added so far on one bus, as connection type 8.
  void Bus() {
    // Uses every module added so far, so AddModule calls must come before Bus. ComAddress is left
    // as it is; the search tries addresses on its own.
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    engine->SetClock(clock);
    QList<TVirtualModule *> list;
    for (auto &m : modules) list << m.get();
    // The list is captured by value, so later AddModule calls do not reach an engine built here.
    engine->SetVirtualModuleFactory(
        [list](TRequestEngine &e) -> std::unique_ptr<TTransport> { return std::make_unique<TBusTransport>(e, list); });
    settings.ConnectionType = ctVirtualModule;
    // A 100 ms step makes a silent address time out within a few event-loop passes.
    DriveClock(100);
  }

  // A direct mode window on the open interface, detection done.
  std::unique_ptr<TFormDirectMode> OpenDirectMode(TEditorServices *editor = nullptr) {
    // Opens the interface only when no transport is active, so a test that opened it earlier keeps
    // its own transport.
    if (!engine->ActiveTransport()) engine->OpenInterface();
    auto form = std::make_unique<TFormDirectMode>(*engine, editor);
    form->show();
    // Detection is posted when the window is shown. Without this processEvents, the title and
    // lists would still show their pre-detection state.
    QCoreApplication::processEvents(); // the posted detection runs
    return form;
  }

  // Walks every command of the module: the window's lists are those of the rules,
  // and the controls are enabled by the command's flags.
  static void CheckEveryCommand(TFormDirectMode &form, int type) {
    // The expected commands come straight from the catalogue rules for the module. The window's
    // list must match them in the same order.
    const auto commands = CommandListForModule(FindModule(type));
    QStringList expected;
    for (const auto &c : commands) expected << c.Text;
    QCOMPARE(Items(form.CbCommand), expected);
    for (int i = 0; i < form.CbCommand->count(); ++i) {
      // setCurrentIndex alone does not emit activated. Emitting it by hand runs the same handler
      // as a user's choice.
      form.CbCommand->setCurrentIndex(i);
      emit form.CbCommand->activated(i);
      const TDirectModeSelection &s = form.Session.Selection;
      // Entries point into CommandCatalogue by Index. The selection's Command() must be that very
      // catalogue entry, so the pointers are compared.
      const TKAPLCommand &cmd = CommandCatalogue[size_t(commands[size_t(i)].Index)];
      QCOMPARE(s.Command(), &cmd);
      // The motor/bank list of the command (refined by the type rule for WAIT and MVP).
      const TMotorList motors = MotorListForCommand(FindModule(type), cmd);
      // For command number 27 the motor list is not compared against MotorListForCommand. Its type
      // and motor indices are still checked below.
      if (cmd.Number != 27) {
        QStringList m;
        for (const auto &e : motors.Entries) m << e.Text;
        QCOMPARE(Items(form.CbMotor), m);
      }
      QStringList types;
      for (const auto &e : s.Types()) types << e.Text;
      QCOMPARE(Items(form.CbType), types);
      QCOMPARE(form.CbType->currentIndex(), s.TypeIndex());
      QCOMPARE(form.CbMotor->currentIndex(), s.MotorIndex());
      // Each control's enabled state must equal the catalogue flag of the chosen command, checked
      // for every command in turn.
      QCOMPARE(form.CbType->isEnabled(), cmd.HasType);
      QCOMPARE(form.CbMotor->isEnabled(), cmd.HasMB);
      QCOMPARE(form.EditValue->isEnabled(), cmd.HasValue);
      QCOMPARE(form.BtnCopyEditor->isEnabled(), cmd.CanCopy);
    }
  }

  // Returns false for a missing text, so the caller's QVERIFY fails instead of the test going on
  // with the old selection.
  static bool SelectItem(QComboBox *cb, const QString &text) {
    const int i = cb->findText(text);
    if (i < 0) return false;
    cb->setCurrentIndex(i);
    emit cb->activated(i);
    return true;
  }

private slots:
  // Qt runs this before every test function, so settings left over from one test cannot leak into
  // the next.
  void init() {
    settings = TGlobalSettings();
    dialogs.Reset();
    clock = TVirtualClock();
  }
  void cleanup() {
    // Fails the test if a scripted message was never shown, before any object is torn down.
    dialogs.VerifyAllAnswered();
    drive.reset();
    engine.reset();
    modules.clear();
  }

  // Test functions, each with its own engine and modules built through Single or Bus. A _data
  // function supplies rows to the function of the same name.
  void detectThreeMotorStepper();
  void detectBldcModule();
  void detectUnknownType();
  void detectionFallsBackToSelection();
  void executeShowsReply();
  void executeWithoutReply();
  void manualEntry();
  void copyAndCopyToEditor();
  void addressFieldByConnection_data();
  void addressFieldByConnection();
  void moduleSelectReturnsNumber();
  void showOpensAndClosesInterface();
  void opensOnTheLastCommand();

  void searchFindsModulesOnBus();
  void searchStopsAfterAddress();
  void closingStopsTheSearch_data();
  void closingStopsTheSearch();
  void searchFindsNothing();
  void searchCannotOpen();
  void searchOverPty();
  void searchUseTakesTheAddress();
};

void TestDirectModeWindows::detectThreeMotorStepper() {
  // A module reporting "3110V120" with three motors is expected to be shown as type 3110. Its
  // first command is preselected, and its motor list has one entry per motor.
  Single(Identity("3110V120", 3));
  auto form = OpenDirectMode();
  QCOMPARE(form->windowTitle(), QString("KAPL Direct Mode - VRAX-3110"));
  const auto expected = CommandListForModule(FindModule(3110));
  QCOMPARE(form->CbCommand->count(), int(expected.size()));
  QCOMPARE(form->CbCommand->currentText(), QString("1 - ROR rotate right"));
  QCOMPARE(Items(form->CbMotor), (QStringList{"0 - Motor 0", "1 - Motor 1", "2 - Motor 2"}));
  QVERIFY(!form->CbType->isEnabled());
  QVERIFY(form->CbMotor->isEnabled() && form->EditValue->isEnabled() && form->BtnCopyEditor->isEnabled());
  // SGP on a module with interrupts offers banks 0, 2 and 3; bank 3 lists interrupts.
  QVERIFY(SelectItem(form->CbCommand, "9 - SGP set global parameter"));
  // After choosing SGP, the motor list shows banks instead of motors.
  QCOMPARE(Items(form->CbMotor), (QStringList{"0 - Bank 0", "2 - Bank 2", "3 - Bank 3"}));
  QVERIFY(SelectItem(form->CbMotor, "3 - Bank 3"));
  // Picking bank 3 replaces the type list, so its first entry becomes an interrupt.
  QCOMPARE(form->CbType->itemText(0), QString("0 -  timer 0"));
  CheckEveryCommand(*form, 3110);
  // The special commands cannot be copied into the editor.
  QVERIFY(SelectItem(form->CbCommand, "136 -  get firmware version"));
  QVERIFY(!form->BtnCopyEditor->isEnabled() && !form->CbType->isEnabled() && !form->EditValue->isEnabled());
}

void TestDirectModeWindows::detectBldcModule() {
  Single(Identity("4201V150", 1));
  auto form = OpenDirectMode();
  QCOMPARE(form->windowTitle(), QString("KAPL Direct Mode - VRAX-4201"));
  // findText returns -1 for texts the BLDC rules drop from the command list.
  QCOMPARE(form->CbCommand->findText("13 - RFS reference search"), -1);
  QCOMPARE(form->CbCommand->findText("25 - EI enable interrupt"), -1);
  QVERIFY(SelectItem(form->CbCommand, "6 - GAP get axis parameter"));
  QVERIFY(form->CbType->findText("13 -  ramp generator velocity") >= 0);
  QVERIFY(form->CbType->findText("255 -  RdsOn") >= 0);
  QVERIFY(SelectItem(form->CbCommand, "9 - SGP set global parameter"));
  // Unlike the 3110 with its interrupts, bank 3 is absent here, so the first global parameter
  // comes from bank 0.
  QCOMPARE(Items(form->CbMotor), (QStringList{"0 - Bank 0", "2 - Bank 2"}));
  QCOMPARE(form->CbType->itemText(0), QString("65 -  baud rate"));
  CheckEveryCommand(*form, 4201);
}

void TestDirectModeWindows::detectUnknownType() {
  // A version whose type is not in the module table yields the generic command set.
  // CheckEveryCommand uses 9999 as a type FindModule does not know.
  Single(Identity("9876V100", 1));
  auto form = OpenDirectMode();
  QCOMPARE(form->windowTitle(), QString("KAPL Direct Mode - Unknown Module Type"));
  QCOMPARE(form->CbCommand->count(), 55);
  QCOMPARE(form->CbMotor->count(), 3);
  QVERIFY(SelectItem(form->CbCommand, "25 - EI enable interrupt"));
  QCOMPARE(Items(form->CbType), QStringList{"255 -  global interrupts"});
  CheckEveryCommand(*form, 9999);
}

void TestDirectModeWindows::detectionFallsBackToSelection() {
  TVirtualModule &m = Single(Identity("3110V120", 3));
  // The module never answers, so detection fails and the window has to ask for the type.
  m.Faults().Silent = true;
  engine->OpenInterface();
  // Built by hand so that AskModuleType is in place before show posts the detection.
  TFormDirectMode form(*engine, nullptr);
  int asked = 0;
  form.AskModuleType = [&] {
    ++asked;
    return 4201;
  };
  form.show();
  QCoreApplication::processEvents();
  // Asked exactly once, and the returned 4201 then drives the title just as a detected type would.
  QCOMPARE(asked, 1);
  QCOMPARE(form.windowTitle(), QString("KAPL Direct Mode - VRAX-4201"));
}

void TestDirectModeWindows::executeShowsReply() {
  Single(Identity("3110V120", 3));
  auto form = OpenDirectMode();
  // SAP 4 (max. positioning speed) on motor 2, then read it back with GAP.
  QVERIFY(SelectItem(form->CbCommand, "5 - SAP set axis parameter"));
  QVERIFY(SelectItem(form->CbType, "4 -  max. positioning speed"));
  QVERIFY(SelectItem(form->CbMotor, "2 - Motor 2"));
  // SAP writes 1234 to parameter 4 of motor 2. Status 100 and instruction 5 show that the virtual
  // module accepted it.
  form->EditValue->setValue(1234);
  form->BtnExecute->click();
  QCOMPARE(form->StaticAStatus->text(), QString("100"));
  QCOMPARE(form->StaticAInstr->text(), QString("5"));
  QVERIFY(SelectItem(form->CbCommand, "6 - GAP get axis parameter"));
  // Switching from SAP to GAP keeps the chosen type and motor, since both commands offer the same
  // entries.
  QCOMPARE(form->CbType->currentText(), QString("4 -  max. positioning speed")); // kept
  QCOMPARE(form->CbMotor->currentText(), QString("2 - Motor 2"));                 // same list
  form->BtnExecute->click();
  QCOMPARE(form->StaticAAddr->text(), QString("2"));
  QCOMPARE(form->StaticATarget->text(), QString("1"));
  QCOMPARE(form->StaticAStatus->text(), QString("100"));
  QCOMPARE(form->StaticAInstr->text(), QString("6"));
  QCOMPARE(form->StaticAValue->text(), QString("1234"));
  // The datagram fields appear in order. 02 is the reply address and 01 the target, 64 hex is
  // status 100, and 06 is the instruction. 00 00 04 D2 is 1234 written high byte first.
  QCOMPARE(form->StaticADatagram->text(), QString(" 02 01 64 06 00 00 04 D2"));
  // A negative value comes back negative.
  QVERIFY(SelectItem(form->CbCommand, "5 - SAP set axis parameter"));
  QVERIFY(SelectItem(form->CbType, "1 -  actual position"));
  form->EditValue->setValue(-5);
  form->BtnExecute->click();
  QVERIFY(SelectItem(form->CbCommand, "6 - GAP get axis parameter"));
  form->BtnExecute->click();
  // The value travels as a signed 32-bit number, so -5 written with SAP reads back as -5.
  QCOMPARE(form->StaticAValue->text(), QString("-5"));
}

void TestDirectModeWindows::executeWithoutReply() {
  TVirtualModule &m = Single(Identity("1161V140", 1));
  auto form = OpenDirectMode();
  // A first execute against a live module leaves a status, which the silent case must not
  // overwrite.
  form->BtnExecute->click();
  const QString status = form->StaticAStatus->text();
  QVERIFY(!status.isEmpty());
  m.Faults().Silent = true;
  // The expectation must be queued before the click, because the click blocks until the request
  // fails and the error is shown.
  dialogs.ExpectError("No reply from the module!");
  form->BtnExecute->click();
  QCOMPARE(form->StaticAStatus->text(), status); // unchanged
  dialogs.ExpectError("No reply from the module!");
  // Manual Execute reports the same error.
  form->BtnMExecute->click();
}

void TestDirectModeWindows::manualEntry() {
  Single(Identity("1161V140", 1));
  auto form = OpenDirectMode();
  // The manual address starts at the module address from the settings, 1 here.
  QCOMPARE(form->EditMAddr->value(), 1);
  // The preview is recomputed from the current settings on each field change; no new window is
  // needed.
  settings.ConnectionType = ctSerial; // the preview as on the serial wire
  form->EditMInstr->setValue(6);
  form->EditMType->setValue(1);
  // In both previews the last byte is the low byte of the sum of the others. 01+06+01 gives 08.
  // With four FF bytes the sum is 0x404, which gives 04.
  QCOMPARE(form->StaticMDatagram->text(), QString(" 01 06 01 00 00 00 00 00 08"));
  form->EditMValue->setValue(-1);
  QCOMPARE(form->StaticMDatagram->text(), QString(" 01 06 01 00 FF FF FF FF 04"));
  // Restored before executing, so the request goes out under the virtual connection type that the
  // engine was opened with.
  settings.ConnectionType = ctVirtualModule;
  form->EditMValue->setValue(0);
  form->EditMType->setValue(4);
  form->BtnMExecute->click();
  QCOMPARE(form->StaticAInstr->text(), QString("6"));
  QCOMPARE(form->StaticAStatus->text(), QString("100"));
  // Manual Execute to an address nobody has: no reply.
  form->EditMAddr->setValue(9);
  dialogs.ExpectError("No reply from the module!");
  form->BtnMExecute->click();
}

void TestDirectModeWindows::copyAndCopyToEditor() {
  Single(Identity("3110V120", 3));
  TFakeEditor editor;
  // The new line is appended after the existing text with the same ten-space indent, joined by a
  // newline.
  editor.Text = "          STOP";
  auto form = OpenDirectMode(&editor);
  QVERIFY(SelectItem(form->CbCommand, "4 - MVP move to position"));
  QVERIFY(SelectItem(form->CbType, "1 - REL relative"));
  QVERIFY(SelectItem(form->CbMotor, "2 - Motor 2"));
  // 51200 is C800 hex. It shows below as the value bytes 00 00 C8 00.
  form->EditValue->setValue(51200);
  form->BtnCopyEditor->click();
  QCOMPARE(editor.Text, QString("          STOP\n          MVP REL, 2, 51200"));
  QCOMPARE(editor.SetTextCalls, 1);
  QVERIFY(!editor.Flags.KAPLFileSaved);
  form->EditMAddr->setValue(7);
  // Copy fills the manual fields from the current selection and leaves the address alone.
  form->BtnCopy->click();
  QCOMPARE(form->EditMInstr->value(), 4);
  QCOMPARE(form->EditMType->value(), 1);
  QCOMPARE(form->EditMMotor->value(), 2);
  QCOMPARE(form->EditMValue->value(), 51200);
  QCOMPARE(form->EditMAddr->value(), 7); // not touched
  // The last byte CF is the low byte of 04+01+02+C8. The address 7 is not part of this preview.
  QCOMPARE(form->StaticMDatagram->text(), QString(" 04 01 02 00 00 C8 00 CF"));
  // A command without motor and value copies zeros.
  QVERIFY(SelectItem(form->CbCommand, "36 - CLE clear error"));
  form->BtnCopy->click();
  QCOMPARE(form->EditMInstr->value(), 36);
  QCOMPARE(form->EditMMotor->value(), 0);
  QCOMPARE(form->EditMValue->value(), 0);
}

void TestDirectModeWindows::addressFieldByConnection_data() {
  QTest::addColumn<int>("connection");
  QTest::addColumn<int>("max");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<int>("start");
  // The row values are connection type, address maximum, enabled state and initial value. Serial
  // starts from ComAddress (200). The 2047 rows start from their send ID (2000).
  QTest::newRow("serial") << 0 << 255 << true << 200;
  QTest::newRow("Zindel") << 1 << 2047 << true << 2000;
  QTest::newRow("direct USB") << 4 << 255 << false << 200;
  QTest::newRow("ESD") << 6 << 2047 << true << 2000;
  // The send ID 2000 exceeds the field's maximum of 255, so the spin box shows 255.
  QTest::newRow("Kvaser") << 7 << 255 << true << 255; // a send ID of 2000 is clamped
}

void TestDirectModeWindows::addressFieldByConnection() {
  QFETCH(int, connection);
  QFETCH(int, max);
  QFETCH(bool, enabled);
  QFETCH(int, start);
  // No interface is opened. The address field depends only on the settings the window reads when
  // it is built.
  engine = std::make_unique<TRequestEngine>(settings, dialogs);
  settings.ConnectionType = uint8_t(connection);
  settings.ComAddress = 200;
  // Every send ID is the same 2000, so only the maximum and the source of the value differ between
  // rows.
  settings.ZindelSendID = settings.ESD_CANSendID = settings.Kvaser_CANSendID = 2000;
  TFormDirectMode form(*engine, nullptr);
  QCOMPARE(form.EditMAddr->maximum(), max);
  QCOMPARE(form.EditMAddr->isEnabled(), enabled);
  QCOMPARE(form.LblMAddr->isEnabled(), enabled);
  QCOMPARE(form.EditMAddr->value(), start);
}

void TestDirectModeWindows::moduleSelectReturnsNumber() {
  TFormModSelect form;
  QCOMPARE(form.windowTitle(), QString("Select Module Type"));
  // The list holds 69 types, with the first one preselected.
  QCOMPARE(form.CbModule->count(), 69);
  QCOMPARE(form.CbModule->currentIndex(), 0);
  // Queued before exec, so it runs inside the dialog's own event loop.
  QTimer::singleShot(0, &form, [&form] {
    // reject does not end exec here. The later OK click does.
    form.reject(); // Escape does not leave it
    form.CbModule->setCurrentIndex(2);
    form.BtnOK->click();
  });
  // exec returns the chosen module's number, not QDialog::Accepted. Here it is the number of the
  // table's third entry.
  QCOMPARE(form.exec(), int(ModuleDescriptorTable[2].Number));
}

void TestDirectModeWindows::showOpensAndClosesInterface() {
  Single(Identity("3110V120", 3));
  // Closes the modal window once the module has been detected; counts the windows.
  int shown = 0;
  // Polls every millisecond, because ShowDirectMode blocks in the window's modal loop. It acts
  // only once detection is done.
  QTimer closer;
  connect(&closer, &QTimer::timeout, this, [&] {
    auto *form = qobject_cast<TFormDirectMode *>(QApplication::activeModalWidget());
    if (form && form->Session.Detected()) {
      ++shown;
      QCOMPARE(form->windowTitle(), QString("KAPL Direct Mode - VRAX-3110"));
      QVERIFY(engine->ActiveTransport() && engine->ActiveTransport()->IsOpen());
      form->BtnClose->click();
    }
  });
  closer.start(1);
  // No transport yet, so ShowDirectMode must open the interface itself.
  QVERIFY(!engine->ActiveTransport());
  ShowDirectMode(*engine, nullptr, false);
  QCOMPARE(shown, 1);
  // The interface that ShowDirectMode opened is closed again when the window closes.
  QVERIFY(!engine->ActiveTransport()); // closed after the window
  // With the debugger active the interface is open and stays open.
  QVERIFY(engine->OpenInterface());
  // With true, the already open interface is used and left open. The same closer handles this
  // second window too.
  ShowDirectMode(*engine, nullptr, true);
  QCOMPARE(shown, 2);
  QVERIFY(engine->ActiveTransport() && engine->ActiveTransport()->IsOpen());
  engine->CloseInterface();
  // An interface that cannot be opened: its message, and no window.
  engine->SetVirtualModuleFactory([](TRequestEngine &e) -> std::unique_ptr<TTransport> {
    // A bus transport whose Open always fails, so opening the interface fails with the transport's
    // error.
    class TClosed : public TBusTransport {
    public:
      using TBusTransport::TBusTransport;
      bool Open() override { return false; }
    };
    return std::make_unique<TClosed>(e, QList<TVirtualModule *>{});
  });
  // Any non-empty message text is accepted; only its kind and button are checked.
  dialogs.ExpectMessage(QRegularExpression("."), mkError, mbOK, mrOK);
  ShowDirectMode(*engine, nullptr, false);
  // No window appeared, so the closer did not count one.
  QCOMPARE(shown, 2);
}

// The window opens on the command chosen when it was closed last, with that command's
// lists; a command the module does not have leaves the list on its first entry.
void TestDirectModeWindows::opensOnTheLastCommand() {
  Single(Identity("3110V120", 3));
  const auto commands = CommandListForModule(FindModule(3110));
  // How many Down presses the driver makes before closing. Each call of ShowDirectMode below sets
  // its own value.
  int downs = 0;
  QStringList opened;
  QStringList typesShown;
  // Each window is handled once. A QPointer goes null if the window is destroyed, so a new window
  // at the same address is not mistaken for it.
  QPointer<TFormDirectMode> seen;
  QTimer driver;
  connect(&driver, &QTimer::timeout, this, [&] {
    auto *form = qobject_cast<TFormDirectMode *>(QApplication::activeModalWidget());
    // Skips polls before detection, because the command list is filled only then.
    if (!form || form == seen || !form->Session.Detected()) return;
    seen = form;
    opened << form->CbCommand->currentText();
    typesShown = Items(form->CbType);
    form->CbCommand->setFocus();
    for (int i = 0; i < downs; ++i) QTest::keyClick(form->CbCommand, Qt::Key_Down);
    QTest::mouseClick(form->BtnClose, Qt::LeftButton);
  });
  driver.start(1);
  int last = -1;
  downs = 5;
  // last is both input and output. At -1 the window opens on the first command. On close it is set
  // to the number of the command then selected.
  ShowDirectMode(*engine, nullptr, false, nullptr, &last);
  QCOMPARE(opened.value(0), commands[0].Text);
  const TKAPLCommand &chosen = CommandCatalogue[size_t(commands[5].Index)];
  // Five Down presses from the first entry select commands[5], and last receives its catalogue
  // number.
  QCOMPARE(last, int(chosen.Number));
  // Opened again: on that command, its type list on show.
  downs = 0;
  ShowDirectMode(*engine, nullptr, false, nullptr, &last);
  QCOMPARE(opened.value(1), commands[5].Text);
  TDirectModeSelection expected;
  expected.SetModuleIndex(FindModuleIndex(3110));
  // The types a fresh selection has for the sixth command must already be in the combo box when
  // the window opens.
  expected.SelectCommand(5);
  QStringList types;
  for (const auto &t : expected.Types()) types << t.Text;
  QCOMPARE(typesShown, types);
  QCOMPARE(last, int(chosen.Number));
  // A command this module does not offer: the first entry.
  last = 250;
  ShowDirectMode(*engine, nullptr, false, nullptr, &last);
  QCOMPARE(opened.value(2), commands[0].Text);
  QCOMPARE(last, int(CommandCatalogue[size_t(commands[0].Index)].Number));
}

void TestDirectModeWindows::searchFindsModulesOnBus() {
  // Modules at addresses 1 and 3 share the bus. Every other address stays silent and times out.
  AddModule(Identity("1161V140", 1, 1));
  AddModule(Identity("3110V120", 3, 3));
  Bus();
  TFormSearchModule form(*engine);
  QCOMPARE(form.windowTitle(), QString("Search Module"));
  QCOMPARE(form.ModAddr, -1);
  form.BtnStartClick();
  // One pass is enough, since the drive timer keeps virtual time moving while the posted search
  // waits for replies.
  QCoreApplication::processEvents(); // the posted search runs to its end
  QVERIFY(!form.Searching());
  // Entries are listed in address order, with the module name and its version taken from the
  // version string.
  QCOMPARE(form.ListModules->topLevelItemCount(), 2);
  QCOMPARE(form.ListModules->topLevelItem(0)->text(0), QString("1"));
  QCOMPARE(form.ListModules->topLevelItem(0)->text(1), QString("VRAX-1161 V1.40"));
  QCOMPARE(form.ListModules->topLevelItem(1)->text(0), QString("3"));
  QCOMPARE(form.ListModules->topLevelItem(1)->text(1), QString("VRAX-3110 V1.20"));
  QCOMPARE(form.ListModules->currentItem(), form.ListModules->topLevelItem(0));
  // The first found module is selected, and its address becomes ModAddr.
  QCOMPARE(form.ModAddr, 1);
  QCOMPARE(form.BtnStart->text(), QString("&Start"));
  QVERIFY(form.LblSearching->isHidden());
  // The last address tried was 255, so the whole range was searched.
  QCOMPARE(form.StaticTrying->text(), QString("255 "));
  // Clicking the second entry selects its address.
  emit form.ListModules->itemClicked(form.ListModules->topLevelItem(1), 0);
  QCOMPARE(form.ModAddr, 3);
  // The search closes the interface it opened when it finishes.
  QVERIFY(engine->ActiveTransport() == nullptr || !engine->ActiveTransport()->IsOpen());
}

void TestDirectModeWindows::searchStopsAfterAddress() {
  // The only module sits at 20, so stopping at 17 means nothing is found.
  AddModule(Identity("1161V140", 1, 20));
  Bus();
  TModuleSearcher searcher(*engine);
  int last = 0;
  // Trying is emitted for each address before it is asked. A stop requested here ends the run
  // after that address.
  connect(&searcher, &TModuleSearcher::Trying, this, [&](int a) {
    last = a;
    if (a == 17) searcher.RequestStop();
  });
  QCOMPARE(searcher.Run(), TModuleSearcher::srStopped);
  QCOMPARE(last, 17);
  QVERIFY(searcher.Entries.isEmpty());
  // After a stop, neither flag is left set.
  QVERIFY(!searcher.Searching && !searcher.Aborted);
}

void TestDirectModeWindows::closingStopsTheSearch_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Close button") << "button";
  QTest::newRow("Escape") << "escape";
  QTest::newRow("window manager") << "wm";
}

// However the window is closed while it searches, the search stops after the address
// being tried, the interface is closed and the window goes away only then.
void TestDirectModeWindows::closingStopsTheSearch() {
  QFETCH(QString, how);
  // Address 200 keeps the search running well past address 5, where the window gets closed.
  AddModule(Identity("1161V140", 1, 200));
  Bus();
  TFormSearchModule form(*engine);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  int last = 0;
  bool visibleWhileSearching = false;
  // The close is triggered from inside the search while address 5 is being tried.
  connect(form.Searcher, &TModuleSearcher::Trying, this, [&](int a) {
    last = a;
    if (a != 5) return;
    if (how == "button") QTest::mouseClick(form.BtnClose, Qt::LeftButton);
    else if (how == "escape") QTest::keyClick(&form, Qt::Key_Escape);
    else form.close();
    // The window must still be visible at this point, since it hides only after the search has
    // stopped.
    visibleWhileSearching = form.isVisible() && form.Searching();
  });
  QTest::mouseClick(form.BtnStart, Qt::LeftButton);
  // QTRY_VERIFY keeps the event loop running until the window has hidden.
  QTRY_VERIFY(!form.isVisible());
  QVERIFY(!form.Searching());
  QCOMPARE(last, 5); // the address being tried when the close arrived is the last
  QVERIFY(visibleWhileSearching);
  QCOMPARE(form.result(), int(QDialog::Rejected));
  QVERIFY(engine->ActiveTransport() == nullptr || !engine->ActiveTransport()->IsOpen());
  // Nothing more is asked after the window has gone.
  QTest::qWait(20);
  QCOMPARE(last, 5);
}

void TestDirectModeWindows::searchFindsNothing() {
  // The only module never answers, so every address times out.
  AddModule(Identity("1161V140", 1, 1)).Faults().Silent = true;
  Bus();
  TModuleSearcher searcher(*engine);
  // Run itself reports the empty result through an error box.
  dialogs.ExpectError("No module found!");
  QCOMPARE(searcher.Run(), TModuleSearcher::srNothingFound);
}

void TestDirectModeWindows::searchCannotOpen() {
  engine = std::make_unique<TRequestEngine>(settings, dialogs);
  settings.ConnectionType = ctVirtualModule;
  // The factory's transport refuses to open, so the search cannot start.
  engine->SetVirtualModuleFactory([](TRequestEngine &e) -> std::unique_ptr<TTransport> {
    class TClosed : public TBusTransport {
    public:
      using TBusTransport::TBusTransport;
      bool Open() override { return false; }
    };
    return std::make_unique<TClosed>(e, QList<TVirtualModule *>{});
  });
  TFormSearchModule form(*engine);
  // Any non-empty error text is accepted.
  dialogs.ExpectMessage(QRegularExpression("."), mkError, mbOK, mrOK);
  form.BtnStartClick();
  QCoreApplication::processEvents();
  QCOMPARE(form.ListModules->topLevelItemCount(), 0);
  // Nothing was found or selected, so ModAddr keeps its initial -1.
  QCOMPARE(form.ModAddr, -1);
}

void TestDirectModeWindows::searchOverPty() {
#ifndef KAPL_HAVE_PTY
  QSKIP("the pty front-end of the virtual module is not built");
#else
  // Real time here: the serial port reads a real pty.  Short time-outs keep the 253
  // silent addresses quick.
  TVirtualModule m1(TSystemClock::Instance(), Identity("1161V140", 1, 1));
  TVirtualModule m3(TSystemClock::Instance(), Identity("3110V120", 3, 3));
  m1.StartTicking(1);
  m3.StartTicking(1);
  TPtyFrontEnd front({&m1, &m3});
  // Fails with the front end's own error text, for example when no pty can be created.
  QVERIFY2(front.Open(), qPrintable(front.ErrorText()));
  settings.ConnectionType = ctSerial;
  settings.ComPort = front.Path();
  settings.ComBaud = 115200;
  engine = std::make_unique<TRequestEngine>(settings, dialogs);
  // A 30 ms datagram time-out keeps the silent addresses of the range short in real time.
  engine->Timeouts().DatagramMs = 30;
  TFormSearchModule form(*engine);
  form.BtnStartClick();
  // The posted search runs to its end inside this call, because the serial reads wait in real
  // time.
  QCoreApplication::processEvents();
  QVERIFY(!form.Searching());
  QCOMPARE(form.ListModules->topLevelItemCount(), 2);
  QCOMPARE(form.ListModules->topLevelItem(0)->text(0), QString("1"));
  QCOMPARE(form.ListModules->topLevelItem(1)->text(0), QString("3"));
  QCOMPARE(form.ModAddr, 1);
  // The engine is released before the front end closes its pty.
  engine.reset();
  front.Close();
#endif
}

// "Use this address" takes the selected module over with one click and closes the
// window; it is offered only while an entry is selected and no search runs.  Closed
// otherwise, nothing is taken over.
void TestDirectModeWindows::searchUseTakesTheAddress() {
  AddModule(Identity("1161V140", 1, 1));
  AddModule(Identity("3110V120", 3, 3));
  Bus();
  // Each flag starts at the value its assertion rejects. A state that is never observed therefore
  // fails the test.
  bool useBeforeSearch = true, useWhileSearching = true, useAfterSearch = false;
  bool clickUse = true;
  QPointer<TFormSearchModule> seen;
  QTimer driver;
  connect(&driver, &QTimer::timeout, this, [&] {
    auto *form = qobject_cast<TFormSearchModule *>(QApplication::activeModalWidget());
    if (!form) return;
    // On the first sight of a window, it records whether Use is offered before any search and then
    // starts one.
    if (form != seen) {
      seen = form;
      useBeforeSearch = form->BtnUse->isEnabled();
      QTest::mouseClick(form->BtnStart, Qt::LeftButton);
      return;
    }
    if (form->Searching()) {
      useWhileSearching = form->BtnUse->isEnabled();
      return;
    }
    // Waits until both modules are listed before going on.
    if (form->ListModules->topLevelItemCount() < 2) return;
    useAfterSearch = form->BtnUse->isEnabled();
    QTreeWidgetItem *second = form->ListModules->topLevelItem(1);
    // Clicks the second item in the viewport, as a user would, so the selection changes through
    // the list's own handling.
    QTest::mouseClick(form->ListModules->viewport(), Qt::LeftButton, {},
                      form->ListModules->visualItemRect(second).center());
    QTest::mouseClick(clickUse ? form->BtnUse : form->BtnClose, Qt::LeftButton);
  });
  driver.start(1);
  bool taken = false;
  // Returns the selected address, 3. taken reports whether Use was clicked.
  QCOMPARE(ShowModuleSearch(*engine, nullptr, &taken), 3);
  QVERIFY(taken);
  QVERIFY(!useBeforeSearch);
  QVERIFY(!useWhileSearching);
  QVERIFY(useAfterSearch);
  // Closed with Close: the address is selected but not taken over.
  clickUse = false;
  // Close still returns the selected address 3, but taken is false.
  QCOMPARE(ShowModuleSearch(*engine, nullptr, &taken), 3);
  QVERIFY(!taken);
}

QTEST_MAIN(TestDirectModeWindows)
#include "test_directmodewindows.moc"
