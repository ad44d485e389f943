// Draws the workbench's own tool-bar pictures from their SVGs at the sizes the tool bar
// shows them and writes them as PNG files into the folder named on the command line
// (src/editor/icons/prepared; the prepared-icons target runs it).  The test
// test_toolicons fails while a file there differs from what this draws.

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>

#include <cstdio>

#include "core/fileio.h"
#include "editor/toolicons.h"

int main(int argc, char **argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: make-prepared-icons FOLDER\n");
    return 2;
  }
  const QStringList svgs = QDir(QStringLiteral(":/kapl/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files);
  for (const QString &svg : svgs) {
    const QString name = QFileInfo(svg).completeBaseName();
    for (const int size : PreparedIconSizes()) {
      const QImage image = QIcon(OwnIconSvgPath(name)).pixmap(QSize(size, size), 1.0).toImage();
      QBuffer png;
      png.open(QIODevice::WriteOnly);
      if (image.isNull() || !image.save(&png, "PNG")) {
        std::fprintf(stderr, "%s: cannot draw it at %d pixels\n", qPrintable(svg), size);
        return 1;
      }
      const QString file = QDir(args[1]).filePath(QStringLiteral("%1-%2.png").arg(name).arg(size));
      QString error;
      if (!FileIO::WriteFile(file, png.data(), &error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(error));
        return 1;
      }
    }
  }
  return 0;
}
