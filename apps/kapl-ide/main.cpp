// kapl-ide: the KAPL workbench.  Usage: kapl-ide [FILE [--assemble] [--binaryfile]
// [--symbolfile] [--download] [--close]]
#include "editor/kaplapplication.h"
#include "workbench/workbench.h"

#include <csignal>

int main(int argc, char **argv) {
  // A save beyond the file size limit (ulimit -f) fails and is reported, the old file
  // kept, instead of ending the workbench with SIGXFSZ and every unsaved tab with it.
  std::signal(SIGXFSZ, SIG_IGN);
  TKAPLApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KAPL-IDE"));
  TWorkbench workbench(QApplication::arguments().mid(1));
  app.SetFailureReport([&workbench](const QString &what) { workbench.Messages().ReportFailure(what); });
  workbench.MainWindow().show();
  return app.exec();
}
