// Typing in the editor with the language help on: the time each keystroke takes (the
// key handled by the editor and every event it leaves behind, the live check's result
// included when it comes in) on a 10,000-line program, against the same keystrokes in
// the editor without the language help (the floor), and the ratio.  The goal is a
// keystroke under 16 ms, one frame.
//
// The typing goes in bursts: a line typed key by key (completion lists open and close
// as they would for a user), then a pause longer than the language help's, in which the
// program is scanned and the live check assembles it in its thread; the next burst's
// keys take the check's result.  The pauses are not timed; the scan's own time after a
// pause is printed beside.
//
//   bench_editor [LINES] [BURSTS]      (defaults 10000 and 20)

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <vector>

#include "asmprograms.h"
#include "core/fileio.h"
#include "editor/feditor.h"
#include "editor/kapleditor.h"
#include "editor/languagehelp.h"
#include "scripteddialogs.h"

namespace {

struct TFigures {
  std::vector<double> KeyMs;
  double ScanMs = 0;  // the scan of the program after a pause (main thread)
  double CheckMs = 0; // the live check's assembly (its own thread)
  int Checks = 0;
};

void Wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

TFigures Run(const QString &file, int bursts, bool withHelp) {
  TScriptedDialogs dialogs;
  QTemporaryDir ini;
  TFEditorOptions o;
  o.SettingsFile = ini.filePath(QStringLiteral("KAPL.INI"));
  TFEditor w(dialogs, dialogs, o);
  TLanguageHelp *help = withHelp ? InstallLanguageHelp(w, [] { return 1110; }) : nullptr;
  const int pauseMs = 300;
  if (help) help->SetPauseMs(pauseMs);
  w.show();
  if (!QTest::qWaitForWindowExposed(&w)) std::fprintf(stderr, "the window was not shown\n");
  w.OpenFile(file);
  TKAPLEditor *ed = w.Editor(0);
  ed->setFocus();
  TFigures f;
  int checks = 0;
  if (help) QObject::connect(help, &TLanguageHelp::LiveCheckShown, [&checks] { ++checks; });
  Wait(pauseMs * 3); // the first scan and check of the file, as after opening it
  // Type in the middle of the program.
  ed->setCursorPosition(ed->lines() / 2, 0);
  static const char *const lines[] = {"        SAP 4, 0, SPEED*2", "        GAP 6, 0", "Here: JA L100",
                                      "        WAIT TICKS, 0, 100", "        CALC ADD, 1"};
  for (int b = 0; b < bursts; ++b) {
    const QString line = QString::fromLatin1(lines[b % 5]);
    QList<int> keys;
    for (QChar c : line) keys << c.unicode();
    keys << Qt::Key_Return;
    for (int key : keys) {
      QElapsedTimer t;
      t.start();
      if (key == Qt::Key_Return) QTest::keyClick(ed, Qt::Key_Return);
      else QTest::keyClick(ed, char(key));
      QCoreApplication::processEvents();
      f.KeyMs.push_back(t.nsecsElapsed() / 1e6);
      Wait(30); // a fast typist: about 30 keys a second
    }
    Wait(pauseMs + 200);
  }
  if (help) {
    QTest::keyClick(ed, ' '); // a change: the next scan is made anew
    QElapsedTimer t;
    t.start();
    help->ScanFor(0);
    f.ScanMs = t.nsecsElapsed() / 1e6;
    TLiveCheckInput in;
    in.MainText = w.TabText(0);
    in.MainTab = 0;
    in.Tabs = {{w.FileFlags(0).KAPLFileName, in.MainText}};
    t.restart();
    TLiveCheck::Check(in);
    f.CheckMs = t.nsecsElapsed() / 1e6;
  }
  f.Checks = checks;
  return f;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}
double Mean(const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int lines = argc > 1 ? std::max(100, atoi(argv[1])) : 10000;
  const int bursts = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("program.kpl"));
  if (!FileIO::WriteFile(file, AsmPrograms::Benchmark(lines, true))) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return 2;
  }
  const TFigures floor = Run(file, bursts, false);
  const TFigures help = Run(file, bursts, true);
  std::printf("program: %d lines, %zu keystrokes in %d bursts\n", lines, help.KeyMs.size(), bursts);
  std::printf("                               mean      median    95th %%    max   (ms per keystroke)\n");
  std::printf("language help, live check on: %7.3f   %7.3f   %7.3f   %7.3f   (%d checks shown)\n", Mean(help.KeyMs),
              Percentile(help.KeyMs, 0.5), Percentile(help.KeyMs, 0.95),
              *std::max_element(help.KeyMs.begin(), help.KeyMs.end()), help.Checks);
  std::printf("editor alone (floor):          %7.3f   %7.3f   %7.3f   %7.3f\n", Mean(floor.KeyMs),
              Percentile(floor.KeyMs, 0.5), Percentile(floor.KeyMs, 0.95),
              *std::max_element(floor.KeyMs.begin(), floor.KeyMs.end()));
  std::printf("ratio (mean, 95th %%):          %7.2f x           %7.2f x\n", Mean(help.KeyMs) / Mean(floor.KeyMs),
              Percentile(help.KeyMs, 0.95) / Percentile(floor.KeyMs, 0.95));
  std::printf("goal: under 16 ms per keystroke: %s\n",
              *std::max_element(help.KeyMs.begin(), help.KeyMs.end()) < 16.0 ? "met by every keystroke"
              : Percentile(help.KeyMs, 0.95) < 16.0                             ? "met by 95 %"
                                                                                : "missed");
  std::printf("after a pause, not in a keystroke: the scan %.3f ms (main thread), the live check's assembly "
              "%.3f ms (its own thread)\n",
              help.ScanMs, help.CheckMs);
  return 0;
}
