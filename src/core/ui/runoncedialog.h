#pragma once
// A modal window that runs one job as soon as it has been painted, and cannot be closed
// while that job runs.
//
// The first show posts a queued call to StartRun(), so the window is on screen before
// the work begins.  From then until the subclass calls EndRun(), every close request
// (Escape, the window manager's close) is refused: the job has no cancel
// (TJobDialog::cpRefuseWhileRunning).  Afterwards the window closes like any dialog.
// The assembler and disassembler windows are built on it.

#include "core/ui/jobdialog.h"

#include <QMetaObject>
#include <QShowEvent>

class TRunOnceDialog : public TJobDialog {
public:
  explicit TRunOnceDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = {})
      : TJobDialog(cpRefuseWhileRunning, parent, flags) {}

  bool Finished() const { return RunDone; }

protected:
  // The job; called once from the queued start.
  virtual void StartRun() = 0;

  // Centres the window on the main window, when there is one.
  void CenterOn(const QWidget *mainWindow) {
    if (!mainWindow) return;
    const QRect r = mainWindow->frameGeometry();
    move(r.center() - QPoint(width() / 2, height() / 2));
  }

  void showEvent(QShowEvent *e) override {
    QDialog::showEvent(e);
    if (Started) return;
    BeginRun();
    QMetaObject::invokeMethod(this, [this] { StartRun(); }, Qt::QueuedConnection);
  }

  // The run begins (also when the subclass starts it directly, without a show).
  void BeginRun() {
    Started = true;
    if (!RunDone) JobStarted();
  }
  // The run has ended: the window may close.
  void EndRun() {
    RunDone = true;
    JobEnded();
  }

  bool Started = false; // the window has been shown or the run started directly
  bool RunDone = false; // the job has ended
};
