#pragma once
// "Configure a Module": changes the settings stored inside the connected module.
// Six pages, the first selected when the dialog opens:
//   - "RS232 / RS485": module address, reply address, baud rate, telegram pause time;
//   - "CAN": module CAN ID, reply CAN ID, bit rate;
//   - "Drivers (...)": the driver chain table and the SMGP register of the multi-axis
//     Rampor modules;
//   - "Microstepping (Graph)": a microstep wave computed from sigma and offset, drawn
//     and applied to the module;
//   - "Microstepping (Table)": the microstep table as hexadecimal values;
//   - "Other": firmware revision, configuration EEPROM state, lock and unlock, factory
//     defaults, auto start.
// Each apply button sends only its own field, and exactly the value the field shows:
// a key that would take a number field beyond its range is refused with a beep.  The
// dialog keeps nothing: its texts show the result of the last query, and the tables
// live until it closes.  A transfer works on the values as they were when it started;
// the inputs that hold them are disabled until it ends.
//
// Every letter (Alt+letter) is unique on its page: the buttons of a page do not share
// a letter with each other, with the other pages' tabs or with Close, and the shown
// page's own tab gives up its letter to a button of the page that has it.
//
// The logic is in TModuleSettings, TTableTransfer and TTableFiles; the dialog shows
// their results and forwards the buttons.  While the module is busy with a transfer
// the mouse pointer shows the hourglass.  The dialog talks to the module only through
// the request engine, whose interface is open while it is shown
// (ShowModuleConfiguration).

#include "modconf/microstepwave.h"
#include "modconf/modulesettings.h"
#include "modconf/tablefiles.h"
#include "modconf/tabletransfer.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TDialogService;
class TRequestEngine;
class TShapeView;
class TTableGrid;

class TFormModConf : public QDialog {
  Q_OBJECT
public:
  // engine's settings and message service, and dialogs, must outlive the dialog.
  TFormModConf(TRequestEngine &engine, TDialogService &dialogs, QWidget *parent = nullptr);
  ~TFormModConf() override;

  TModuleSettings Settings;
  TTableTransfer Transfer;
  TTableFiles Files;
  // The curve of the graph page.
  TStepTable StepTable = DefaultMicrostepTable;

  QTabWidget *PageControl = nullptr;
  QWidget *TabSerial = nullptr, *TabCAN = nullptr, *TabDrivers = nullptr, *TabGraph = nullptr, *TabTable = nullptr,
          *TabOther = nullptr;
  // RS232 / RS485
  QSpinBox *EditModAddr = nullptr, *EditReplyAddr = nullptr, *EditPauseTime = nullptr;
  QComboBox *CbBaud = nullptr;
  QPushButton *BtnModAddr = nullptr, *BtnReplyAddr = nullptr, *BtnBaud = nullptr, *BtnPauseTime = nullptr;
  QLabel *LblHint = nullptr;
  // CAN
  QLineEdit *EditCANRecvID = nullptr, *EditCANSendID = nullptr;
  QComboBox *CbCANBitRate = nullptr;
  QPushButton *BtnCANRecvID = nullptr, *BtnCANSendID = nullptr, *BtnCANBitRate = nullptr;
  // Drivers
  QLabel *LblDriverWarning = nullptr;
  QCheckBox *CheckSPI_CS = nullptr, *CheckSPI_CLK = nullptr, *CheckSPI_CONT_UPD = nullptr, *CheckPoPH = nullptr,
            *CheckPoFD = nullptr, *CheckPoDAC = nullptr, *CheckCS_COMM_IND = nullptr;
  QSpinBox *EditSPI_CLKDIV = nullptr, *EditLSMD = nullptr;
  TTableGrid *GridDrivers = nullptr;
  QPushButton *BtnDriverGet = nullptr, *BtnDriverSet = nullptr, *BtnDriverLoad = nullptr, *BtnDriverSave = nullptr;
  // Microstepping (Graph)
  QDoubleSpinBox *EditSigma = nullptr, *EditOffset = nullptr;
  TShapeView *PBShape = nullptr;
  QPushButton *BtnGraphApply = nullptr;
  // Microstepping (Table)
  QDoubleSpinBox *EditMStepSigma = nullptr, *EditMStepOffset = nullptr;
  QPushButton *BtnCalculate = nullptr;
  TTableGrid *GridMStep = nullptr;
  QPushButton *BtnMStepGet = nullptr, *BtnMStepSet = nullptr, *BtnMStepLoad = nullptr, *BtnMStepSave = nullptr;
  // Other
  QLabel *StaticVersion = nullptr, *StaticEEPROM = nullptr, *StaticAutostart = nullptr;
  QPushButton *BtnVersionGet = nullptr, *BtnEEPROMState = nullptr, *BtnLock = nullptr, *BtnUnlock = nullptr,
              *BtnFactoryDefault = nullptr, *BtnAutostartState = nullptr, *BtnAutostartOn = nullptr,
              *BtnAutostartOff = nullptr;
  QPushButton *BtnClose = nullptr;

  // The driver page's SMGP controls as a register, and back.
  TSmgpRegister SmgpControls() const;
  void SetSmgpControls(const TSmgpRegister &r);

public slots:
  void BtnModAddrClick();
  void BtnReplyAddrClick();
  void BtnBaudClick();
  void BtnPauseTimeClick();
  void BtnCANRecvIDClick();
  void BtnCANSendIDClick();
  void BtnCANBitRateClick();
  void BtnDriverGetClick();
  void BtnDriverSetClick();
  void BtnDriverLoadClick();
  void BtnDriverSaveClick();
  void EditSigmaChange();
  void BtnGraphApplyClick();
  void BtnCalculateClick();
  void BtnMStepGetClick();
  void BtnMStepSetClick();
  void BtnMStepLoadClick();
  void BtnMStepSaveClick();
  void BtnVersionGetClick();
  void BtnEEPROMStateClick();
  void BtnLockClick();
  void BtnUnlockClick();
  void BtnFactoryDefaultClick();
  void BtnAutostartStateClick();
  void BtnAutostartOnClick();
  void BtnAutostartOffClick();

  // Close, Escape: while a button's action waits for the module, the dialog closes
  // only once the action has stopped (a table transfer stops at its next request).
  void reject() override;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void closeEvent(QCloseEvent *e) override;

private:
  QWidget *MakeSerialPage();
  QWidget *MakeCanPage();
  QWidget *MakeDriverPage();
  QWidget *MakeGraphPage();
  QWidget *MakeTablePage();
  QWidget *MakeOtherPage();
  void SetBusy(bool busy);
  // Runs a button's action; the inputs whose values it works on are disabled until it
  // ends, so that nothing the user does meanwhile can change what it sends or fill in
  // what it reads.
  void Run(const std::function<void()> &action, const QList<QWidget *> &inputs = {});
  // The shown page's tab gives its letter to a button of the page that has the same
  // one (Alt+O on the Other page presses "&On"): its caption loses its "&" while the
  // page is shown.
  void PageShown(int index);

  TRequestEngine &engine_;
  int busy_ = 0;                // nesting of Busy(true): the hourglass is shown
  bool running_ = false;        // a button's action is running
  bool closeRequested_ = false; // closing was asked while it ran
  QStringList tabCaptions_;     // the captions with their letters
};

// The driver page's caption: "&Drivers" and the two models it is meant for.
QString DriverPageCaption();

// Opens the dialog as the main window does: OpenInterface first (on failure
// ErrorInterface and nothing is shown), the dialog modally, then CloseInterface however
// the dialog ends.
void ShowModuleConfiguration(TRequestEngine &engine, TDialogService &dialogs, QWidget *parent = nullptr);
