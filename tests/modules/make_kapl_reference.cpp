// Writes the KAPL reference generated from the tables as Markdown to the file named on
// the command line (docs/kapl-reference.md; the kapl-reference target runs it).  The
// test test_languagehelp fails while the checked-in file differs from what this writes.

#include <QCoreApplication>

#include <cstdio>

#include "core/fileio.h"
#include "modules/kaplreference.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: make-kapl-reference FILE.md\n");
    return 2;
  }
  QString error;
  if (!FileIO::WriteFile(args[1], ReferenceMarkdown(KaplReferenceDocument(false)).toUtf8(), &error)) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(args[1]), qPrintable(error));
    return 1;
  }
  return 0;
}
