#pragma once
// "KAPL Direct Mode": sends single KAPL commands to the connected module and shows
// its replies.  The selector builds a command from three lists (instruction, type,
// motor/bank) that offer only what the detected module has, plus a value; the
// manual entry takes the five raw fields and previews the datagram as it travels on
// the configured connection.  Copy puts the selector's command into the manual
// fields; Copy to editor appends it as a KAPL source line to the active tab.
//
// The module type is detected right after the window is shown (a posted call); when
// the module does not answer, "Select Module Type" asks the user.  The window talks
// to the module only through the request engine, whose interface is open while the
// window is shown (ShowDirectMode).

#include "directmode/directmodesession.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TEditorServices;
class TRequestEngine;

class TFormDirectMode : public QDialog {
  Q_OBJECT
public:
  // editor may be nullptr (Copy to editor then does nothing).
  TFormDirectMode(TRequestEngine &engine, TEditorServices *editor, QWidget *parent = nullptr);

  TDirectModeSession Session;
  // The instruction number to select once the module is known (the command last used),
  // -1 for the first of the list; after the window has closed, the number of the
  // command chosen then (LastCommand()).
  int PreferredCommand = -1;
  int LastCommand() const;
  // Asks for the module type when detection fails; by default "Select Module Type".
  std::function<int()> AskModuleType;

  // Selector
  QComboBox *CbCommand = nullptr, *CbType = nullptr, *CbMotor = nullptr;
  QLabel *LblCommand = nullptr, *LblType = nullptr, *LblMotor = nullptr, *LblValue = nullptr;
  QSpinBox *EditValue = nullptr;
  QPushButton *BtnExecute = nullptr, *BtnCopyEditor = nullptr, *BtnCopy = nullptr;
  // Manual entry
  QLabel *LblMAddr = nullptr;
  QSpinBox *EditMAddr = nullptr, *EditMInstr = nullptr, *EditMType = nullptr, *EditMMotor = nullptr,
           *EditMValue = nullptr;
  QPushButton *BtnMExecute = nullptr;
  QLineEdit *StaticMDatagram = nullptr;
  // Answer
  QLineEdit *StaticAAddr = nullptr, *StaticATarget = nullptr, *StaticAStatus = nullptr, *StaticAInstr = nullptr,
            *StaticAValue = nullptr, *StaticADatagram = nullptr;
  QPushButton *BtnClose = nullptr;

public slots:
  // The detection handler (posted when the window is shown).
  void DetectModule();
  void CbCommandChange(int index);
  void CbTypeChange(int index);
  void CbMotorChange(int index);
  void BtnExecuteClick();
  void BtnMExecuteClick();
  void BtnCopyClick();
  void BtnCopyEditorClick();
  void ManualFieldChange();

protected:
  void showEvent(QShowEvent *e) override;

private:
  void ShowLists();
  void ShowReply(const TReplyTexts &t);
  void ShowManualFields();

  TEditorServices *editor_;
  QString baseCaption_;
  bool detectionPosted_ = false;
  bool updating_ = false;
  int shownTypeFills_ = -1, shownMotorFills_ = -1;
};

// Opens the direct mode as the main window does: with the debugger active the
// interface is already open and is left as it is; otherwise the interface is opened
// first (on failure ErrorInterface and nothing is shown) and closed after the window.
// lastCommand (may be null): the instruction number to open on, -1 for none; it
// receives the command chosen when the window closes.
void ShowDirectMode(TRequestEngine &engine, TEditorServices *editor, bool debuggerActive, QWidget *parent = nullptr,
                    int *lastCommand = nullptr);
