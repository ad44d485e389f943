#include "editor/kaplapplication.h"

#include <cstdio>
#include <exception>

TKAPLApplication::TKAPLApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TKAPLApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception &e) {
    ReportFailure(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ReportFailure(QStringLiteral("An unexpected error occurred."));
  }
  return false;
}

void TKAPLApplication::ReportFailure(const QString &message) {
  // A failure inside the report itself (or while it is shown) is only printed, so that
  // a broken report cannot loop.
  if (!Report || Reporting) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return;
  }
  Reporting = true;
  try {
    Report(message);
  } catch (...) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
  }
  Reporting = false;
}
