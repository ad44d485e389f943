#pragma once
// TFormFlash: the firmware update window ("Install VRAX Operating System").  Its
// " File " group loads a HEX file ("&Load...") and shows its name, size, checksum and
// version; its " Programme " group programs the loaded image into the module
// ("&Start", one TFlashJob) with the device type, the step in bold and a progress bar
// that follows the words written and read back.  "&Close" closes the window; while an
// update runs the three buttons are disabled and every way of closing the window
// (the button, Escape, the window manager) is refused, so an update always runs to
// its end (its own time-outs end it when the module stops answering).
//
// Hidden gestures (docs/firmware.md):
// - Ctrl+Shift held while "&Load..." is clicked with the mouse: the image is loaded
//   without the model checks (NoCheck), which also holds for the programming that
//   follows.  Any other press of "&Load..." clears it.
// - Ctrl held while "&Start" is clicked with the mouse: no read-back (NoVerify).  Any
//   other press clears it.
//
// Decided here:
// - The progress bar is busy (it moves without a position) while the job runs a step
//   whose length is not known (TFlashObserver::ProgressBusyChanged).
// - The progress line never widens the window: a text longer than the line is shown
//   shortened with "...", and its whole text is the line's tool tip.  Every step and
//   every failure, whole, is also added to the message log below the bar (MemoLog),
//   which the user can scroll, select and copy.
// - Every "&Start" programs a fresh copy of the loaded image: the flows add markers to
//   the image and move its end, and a second start after an interrupted update must
//   send the same image again, not the one the first run changed.
// - The connection type of the embedded virtual module shows " [Virtual module]" in
//   the caption.

#include <QDialog>
#include <QString>

#include "firmware/flashjob.h"
#include "firmware/hexfile.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TDialogService;
class TMessageService;
class TRequestEngine;

class TFormFlash : public QDialog, public TFlashObserver {
  Q_OBJECT
public:
  // The engine's interface is open; everything must outlive the window.
  TFormFlash(TRequestEngine &engine, TMessageService &messages, TDialogService &dialogs,
             QWidget *parent = nullptr);

  // The caption for a connection type.
  static QString Caption(uint8_t connectionType);

  // Controls.
  QGroupBox *GrpFile = nullptr, *GrpProgramme = nullptr;
  QPushButton *BtnLoad = nullptr, *BtnStart = nullptr, *BtnClose = nullptr, *BtnClearEEPROM = nullptr;
  QLabel *LblName = nullptr, *LblSize = nullptr, *LblChecksum = nullptr, *LblVersion = nullptr;
  QLabel *StaticName = nullptr, *StaticSize = nullptr, *StaticChecksum = nullptr, *StaticVersion = nullptr;
  QLabel *LblDeviceType = nullptr, *LblProgress = nullptr, *StaticDeviceType = nullptr, *StaticProgress = nullptr;
  QProgressBar *ProgressBar = nullptr;
  QPlainTextEdit *MemoLog = nullptr;

  // State.
  TFirmwareImage Image;    // the loaded image, as the file gave it
  bool Loaded = false;
  bool NoCheck = false;
  bool NoVerify = false;
  bool Programming = false;
  bool LastRunOk = false;
  TFlashTimings Timings;   // the job's waits (tests shorten them)

  // Handlers.
  void BtnLoadClick();
  void BtnStartClick();
  void BtnCloseClick();

  // TFlashObserver
  void DeviceTypeChanged(const QString &text) override;
  void StatusChanged(const QString &text) override;
  void ProgressRangeChanged(int maximum) override;
  void ProgressChanged(int position) override;
  void ProgressBusyChanged(bool busy) override;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void closeEvent(QCloseEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;

private:
  void ClearFile();
  void SetButtons(bool enabled);
  // The modifiers of the mouse click that pressed the button now, or nothing when it
  // was not pressed with the mouse.
  bool TakeMouseModifiers(QObject *button, Qt::KeyboardModifiers &modifiers);

  TRequestEngine &engine_;
  TMessageService &messages_;
  TDialogService &dialogs_;
  int progressMaximum_ = 1;
  QObject *mouseButton_ = nullptr;
  Qt::KeyboardModifiers mouseModifiers_;
};

// The main window's "Install OS" command: the warning of the USB and RS-485
// interfaces, OpenInterface (ErrorInterface when it fails), the window, CloseInterface.
// prepare, when given, is called with the window before it is shown (tests).
void InstallOSCommand(TRequestEngine &engine, TMessageService &messages, TDialogService &dialogs,
                      QWidget *parent, const std::function<void(TFormFlash &)> &prepare = nullptr);

// The texts of the two interface warnings.
QString UsbInstallWarning();
QString RS485InstallWarning();
