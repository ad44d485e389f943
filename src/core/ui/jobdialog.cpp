/*
 * Routes every close request by the dialog's policy, and holds back a close asked for during a job
 * until JobEnded() closes the window.
 */
#include "core/ui/jobdialog.h"

void TJobDialog::RequestClose() {
  if (!Running) {
    QDialog::reject();
    return;
  }
  if (Policy == cpRefuseWhileRunning) return;
  CloseWhenEnded = true;
  StopJob();
}

void TJobDialog::JobEnded() {
  Running = false;
  if (CloseWhenEnded) {
    CloseWhenEnded = false;
    QDialog::reject();
  }
}
