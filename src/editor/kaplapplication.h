#pragma once
// The workbench's application object.  It dispatches every event inside a guard: a
// failure that escapes an event handler (an exception) does not end the program but
// becomes the application's general error report, an error box with its message.

#include <QApplication>

#include <functional>

class TKAPLApplication : public QApplication {
  Q_OBJECT
public:
  TKAPLApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
  // Shows the report; until one is installed the message goes to stderr.
  void SetFailureReport(std::function<void(const QString &)> report) { Report = std::move(report); }
  // The general error report of this application, for failures caught elsewhere.
  void ReportFailure(const QString &message);

private:
  std::function<void(const QString &)> Report;
  bool Reporting = false;
};
