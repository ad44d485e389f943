#pragma once
// The one rule of every modal window that runs a job (an assembly, a transfer, a
// module search, a firmware update, a live display): the window never disappears
// while its job runs.  A close request of any kind (the window's own Close button,
// Escape, the window manager's close button) reaches RequestClose():
//   - cpStopJob: the job can stop at once (a search, a poll): StopJob() asks it to
//     stop, and the window closes as soon as the job has ended.
//   - cpRefuseWhileRunning: the job must run to its end or be ended by the window's
//     own Abort (an assembly, a download, a firmware update): the request is ignored
//     while the job runs.
// Once no job runs, a close request closes the window as usual (rejected).  A
// subclass brackets its job with JobStarted() and JobEnded().

#include <QDialog>

class TJobDialog : public QDialog {
public:
  enum TClosePolicy { cpStopJob, cpRefuseWhileRunning };

  TJobDialog(TClosePolicy policy, QWidget *parent = nullptr, Qt::WindowFlags flags = {})
      : QDialog(parent, flags), Policy(policy) {}

  bool JobRunning() const { return Running; }
  // Escape and the window manager's close end up here.
  void reject() override { RequestClose(); }
  // The close request of the window's own button.
  void RequestClose();

protected:
  // Asks the running job to stop (cpStopJob); the job then calls JobEnded().
  virtual void StopJob() {}
  void JobStarted() { Running = true; }
  // The job has ended; a close requested meanwhile closes the window now.
  void JobEnded();

private:
  TClosePolicy Policy;
  bool Running = false;
  bool CloseWhenEnded = false;
};
