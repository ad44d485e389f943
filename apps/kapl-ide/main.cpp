// kapl-ide: the KAPL workbench.  Usage: kapl-ide [FILE [--assemble] [--binaryfile]
// [--symbolfile] [--download] [--close]]
#include "editor/kaplapplication.h"
#include "workbench/workbench.h"

int main(int argc, char **argv) {
  TKAPLApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KAPL-IDE"));
  TWorkbench workbench(QApplication::arguments().mid(1));
  app.SetFailureReport([&workbench](const QString &what) { workbench.Messages().ReportFailure(what); });
  workbench.MainWindow().show();
  return app.exec();
}
