#pragma once
// TFormDownload: the transfer window ("KAPL Downloader").  It shows one TTransferJob in
// either direction: the device type, the interface, the progress text and bar (an
// indeterminate bar while reading back) and, in download mode, the file name.  The
// window has no close button of its own; its single button aborts the running transfer
// ("&Abort") and closes the window once the transfer has ended ("&Close").
//
// The transfer starts from a queued call after the window has been shown, so that it is
// painted first; it runs on the main thread and the request engine keeps the window
// responsive while it waits for the module.  At the end the window closes by itself as
// TTransferJob::Finish decides (AutoClose, AutoCloseDownload, an abort).  Escape and
// the window manager's close request are ignored while the transfer runs.  The
// interface field names the embedded virtual module ("Virtual module"); the kinds
// without a name of their own (direct USB, KORVO RS-485, Kvaser) leave it empty.

#include "core/ui/jobdialog.h"

#include "program/transferjob.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class TGlobalSettings;

class TFormDownload : public TJobDialog, public TTransferObserver {
  Q_OBJECT
public:
  // job: the transfer to run (its direction is ReadBackMode); fileName: shown in
  // download mode.  The job and settings must outlive the window.
  TFormDownload(TTransferJob &job, TGlobalSettings &settings, const QString &fileName,
                QWidget *parent = nullptr);

  // Display.
  QFrame *PnlDownload = nullptr;
  QLabel *LblDevice = nullptr, *LblInterface = nullptr, *LblProgress = nullptr, *LblName = nullptr;
  QLabel *StaticDeviceType = nullptr, *StaticInterface = nullptr, *StaticProgress = nullptr,
         *StaticFileName = nullptr;
  QProgressBar *ProgressBar = nullptr;
  QPushButton *BtnAbort = nullptr;

  // State.
  bool Downloading = true;
  bool AutoClose = false; // taken from the job; may be set before the window is shown
  const bool ReadBackMode;
  QString FileName;
  bool Error() const { return Job.Error; }
  bool AbortFlag() const { return Job.AbortFlag; }

  // The text of StaticInterface for the connection settings.
  static QString InterfaceText(const TGlobalSettings &settings);

  void BtnAbortClick();
  // The transfer (started from the queued call; public for tests).
  void Transfer();

  // TTransferObserver
  void DeviceTypeChanged(const QString &text) override;
  void StatusChanged(const QString &text) override;
  void ProgressChanged(int position) override;
  void IndeterminateChanged(bool on) override;

protected:
  void showEvent(QShowEvent *e) override;

private:
  TTransferJob &Job;
  TGlobalSettings &Settings;
  bool Started = false;
};

// Shows the window for the job modally and returns when it has closed.  This is the
// TProgramContext::ShowTransfer of the workbench.
void ShowTransferWindow(TTransferJob &job, TGlobalSettings &settings, const QString &fileName,
                        QWidget *parent);
