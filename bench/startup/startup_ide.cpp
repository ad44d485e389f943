// The workbench as kapl-ide starts it (settings, main window, commands, an example
// file from the command line), reporting when the main window has first been painted.
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "editor/kaplapplication.h"
#include "workbench/workbench.h"
#include "peakmemory.h"

int main(int argc, char **argv) {
  TKAPLApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KAPL-IDE"));
  QTemporaryDir dir; // a KAPL.INI of its own, so that runs do not touch the real one
  TWorkbench workbench(QApplication::arguments().mid(1), nullptr, nullptr,
                       dir.filePath(QStringLiteral("KAPL.INI")));
  TFEditor &w = workbench.MainWindow();
  QObject::connect(&w, &TFEditor::FirstPainted, &w, [] {
    std::printf("painted %ld\n", PeakMemoryKiB());
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  w.show();
  return app.exec();
}
