// The assembler window against the library alone: a generated program of plain
// instruction lines assembled in TFormAssembler's run (offscreen, beside the shown
// main window; figures shown and events processed as the window does) and by TAssembler without a window (the floor), and
// the ratio.  The window keeps the interface alive on a time budget, so it should
// cost little more than the library.
//
//   bench_asmwindow [LINES] [REPEATS]      (defaults 1000000 and 3; the best run counts)

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "editor/feditor.h"
#include "lang/assembler.h"
#include "lang/ui/formassembler.h"
#include "scripteddialogs.h"

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int lines = argc > 1 ? std::max(100, atoi(argv[1])) : 1000000;
  const int repeats = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  QStringList source;
  source.reserve(lines);
  for (int i = 0; i < lines; ++i) source << QStringLiteral("ROR 0, %1").arg(i % 1000);

  QTemporaryDir tmp;
  TScriptedDialogs dialogs;
  TFEditorOptions o;
  o.SettingsFile = tmp.filePath(QStringLiteral("KAPL.INI"));
  TFEditor w(dialogs, dialogs, o);
  w.show();

  double window = 1e99, library = 1e99;
  for (int r = 0; r < repeats; ++r) {
    TAssemblerEnvironment env{w.EditorServices(), w.Settings(), w.Messages(), w.Dialogs(), &w, tmp.path()};
    TFormAssembler form(env);
    form.FLines = source;
    form.ActualFileIndex = 0;
    QElapsedTimer t;
    t.start();
    form.Run();
    window = std::min(window, t.nsecsElapsed() / 1e9);
    if (!form.AsmSuccess) {
      std::fprintf(stderr, "the window's run failed\n");
      return 2;
    }

    t.restart();
    TAssembler a;
    a.Run(source, 0);
    library = std::min(library, t.nsecsElapsed() / 1e9);
  }
  std::printf("program: %d lines\n", lines);
  std::printf("assembler window:       %8.3f s  %10.0f lines/s\n", window, lines / window);
  std::printf("library alone (floor):  %8.3f s  %10.0f lines/s\n", library, lines / library);
  std::printf("window / floor:         %8.2f x\n", window / library);
  return 0;
}
