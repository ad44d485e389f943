// bench_startup [RUNS]: time from process start to the first painted main window of
// the workbench (with examples/motion.kpl on the command line), next to the same
// figure for two floors: a bare Qt window that paints its background only, and one
// that also draws a line of text (the font set-up that any window with text pays),
// with the peak memory of each.  Each run starts a fresh process; the three programs
// take turns so that all see the same machine state, and the ratios are taken run by
// run, their median printed.  Without a display the runs use the offscreen platform.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
struct TRun {
  double ms = -1;
  long kib = 0;
};

TRun RunOnce(const QString &program, const QStringList &args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY")) &&
      !env.contains(QStringLiteral("QT_QPA_PLATFORM")))
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer t;
  t.start();
  p.start(program, args);
  TRun r;
  if (!p.waitForStarted(10000)) return r;
  QByteArray out;
  while (!out.contains('\n') && p.waitForReadyRead(30000)) out += p.readAllStandardOutput();
  if (out.startsWith("painted")) {
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.kib = out.mid(8).trimmed().toLong();
  }
  p.waitForFinished(10000);
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  const QStringList ideArgs{QStringLiteral(KAPL_SOURCE_DIR "/examples/motion.kpl")};
  struct TProgram {
    const char *name;
    QString path;
    QStringList args;
    std::vector<double> ms;
    long kib = 0;
  };
  TProgram programs[] = {{"bare Qt window", QStringLiteral(STARTUP_BARE), {}, {}, 0},
                         {"bare window with text", QStringLiteral(STARTUP_BARE), {QStringLiteral("--text")}, {}, 0},
                         {"KAPL workbench", QStringLiteral(STARTUP_IDE), ideArgs, {}, 0}};
  for (TProgram &p : programs) RunOnce(p.path, p.args); // warm the file cache
  std::vector<double> ratioBare, ratioText;
  for (int i = 0; i < runs; ++i) {
    for (TProgram &p : programs) {
      const TRun r = RunOnce(p.path, p.args);
      if (r.ms < 0) {
        std::fprintf(stderr, "%s did not report its first paint\n", p.name);
        return 1;
      }
      p.ms.push_back(r.ms);
      p.kib = std::max(p.kib, r.kib);
    }
    ratioBare.push_back(programs[2].ms.back() / programs[0].ms.back());
    ratioText.push_back(programs[2].ms.back() / programs[1].ms.back());
  }
  std::printf("start-up to first painted window, %d runs each (median / min), peak memory:\n", runs);
  for (const TProgram &p : programs)
    std::printf("  %-22s %7.1f ms / %7.1f ms   %6.1f MiB\n", p.name, Median(p.ms),
                *std::min_element(p.ms.begin(), p.ms.end()), p.kib / 1024.0);
  std::printf("  workbench / bare window            %5.2f x   (memory %.2f x)\n", Median(ratioBare),
              programs[0].kib > 0 ? double(programs[2].kib) / programs[0].kib : 0.0);
  std::printf("  workbench / bare window with text  %5.2f x   (memory %.2f x)\n", Median(ratioText),
              programs[1].kib > 0 ? double(programs[2].kib) / programs[1].kib : 0.0);
  return 0;
}
