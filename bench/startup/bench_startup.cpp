// bench_startup [RUNS]: time from process start to the first painted main window of
// the workbench (with examples/motion.kpl on the command line), next to the same
// figure for a bare Qt window, and the peak memory of both.  Each run starts a fresh
// process; the two programs alternate so that both see the same machine state.
// Without a display the runs use the offscreen platform.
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
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  const QStringList ideArgs{QStringLiteral(KAPL_SOURCE_DIR "/examples/motion.kpl")};
  std::vector<double> bare, ide;
  long bareKiB = 0, ideKiB = 0;
  RunOnce(QStringLiteral(STARTUP_BARE), {}); // warm the file cache
  RunOnce(QStringLiteral(STARTUP_IDE), ideArgs);
  for (int i = 0; i < runs; ++i) {
    const TRun b = RunOnce(QStringLiteral(STARTUP_BARE), {});
    const TRun w = RunOnce(QStringLiteral(STARTUP_IDE), ideArgs);
    if (b.ms < 0 || w.ms < 0) {
      std::fprintf(stderr, "a run did not report its first paint\n");
      return 1;
    }
    bare.push_back(b.ms);
    ide.push_back(w.ms);
    bareKiB = std::max(bareKiB, b.kib);
    ideKiB = std::max(ideKiB, w.kib);
  }
  const double mb = Median(bare), mi = Median(ide);
  std::printf("start-up to first painted window, %d runs each (median / min):\n", runs);
  std::printf("  bare Qt window   %8.1f ms / %8.1f ms   peak memory %6.1f MiB\n", mb,
              *std::min_element(bare.begin(), bare.end()), bareKiB / 1024.0);
  std::printf("  KAPL workbench   %8.1f ms / %8.1f ms   peak memory %6.1f MiB\n", mi,
              *std::min_element(ide.begin(), ide.end()), ideKiB / 1024.0);
  std::printf("  ratio            %8.2f x                 memory ratio %.2f x\n", mb > 0 ? mi / mb : 0,
              bareKiB > 0 ? double(ideKiB) / bareKiB : 0);
  return 0;
}
