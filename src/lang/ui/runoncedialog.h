#pragma once
// A modal window that runs one job as soon as it has been painted, and cannot be closed
// while that job runs.
//
// The first show posts a queued call to StartRun(), so the window is on screen before
// the work begins.  Until the subclass marks the run done, Escape and the window
// manager's close are refused (the job has no cancel); afterwards the window closes
// like any dialog.  The assembler and disassembler windows are built on it.

#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMetaObject>
#include <QShowEvent>

class TRunOnceDialog : public QDialog {
public:
  using QDialog::QDialog;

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
    Started = true;
    QMetaObject::invokeMethod(this, [this] { StartRun(); }, Qt::QueuedConnection);
  }

  void closeEvent(QCloseEvent *e) override {
    if (Started && !RunDone) e->ignore();
    else QDialog::closeEvent(e);
  }

  void keyPressEvent(QKeyEvent *e) override {
    if (e->key() == Qt::Key_Escape && !RunDone) return;
    QDialog::keyPressEvent(e);
  }

  bool Started = false; // the window has been shown or the run started directly
  bool RunDone = false; // the job has ended
};
