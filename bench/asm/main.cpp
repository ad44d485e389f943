// kapl-asm as a whole process against GNU as on a program of the same shape.
//
// The benchmark writes two programs of LINES lines each: a KAPL program and an x86
// program in GNU as syntax with the same structure line by line (a label every tenth
// line, an arithmetic expression of named constants in every instruction that takes a
// value, jumps back to the labels, a comment and a blank line in every ten).  Then it
// runs, in alternating rounds, `kapl-asm` (writing the binary and the symbol file) and
// `as` (writing an object file), each as a fresh process, and takes from the
// operating system's accounting of each finished child its wall time, its CPU time
// and its peak resident memory.  The figures printed are the medians over the rounds;
// the ratio is taken round by round (kapl-asm / as) and its median printed, so that
// a busy moment of a shared machine moves it little.  A last line gives the assembler
// library's own throughput in this process (read, both passes, the output bytes), for
// what the process adds to it.
//
//   bench_asm [LINES] [ROUNDS] [--keep DIR]   (defaults 100000 and 9; --keep writes the
//                                              two programs to DIR and leaves them)

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "asmprograms.h"
#include "lang/asmfiles.h"
#include "lang/assembler.h"

namespace {

bool Write(const QString &path, const QByteArray &text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Both programs, `lines` lines each (the constants' lines and the last line count).
bool Generate(const QString &kplPath, const QString &sPath, int lines) {
  return Write(kplPath, AsmPrograms::Benchmark(lines, true)) && Write(sPath, AsmPrograms::Benchmark(lines, false));
}

struct TRun {
  double Wall = -1, Cpu = 0;
  long PeakKiB = 0;
};

// Runs argv as a child process (output to /dev/null) and reads its accounting.
TRun RunProcess(const std::vector<QByteArray> &args) {
  std::vector<char *> argv;
  for (const QByteArray &a : args) argv.push_back(const_cast<char *>(a.constData()));
  argv.push_back(nullptr);
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  TRun run;
  if (pid < 0) return run;
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  run.Wall = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
  run.Cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  run.PeakKiB = u.ru_maxrss;
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString keep;
  if (const int k = int(args.indexOf("--keep")); k >= 0 && k + 1 < args.size()) {
    keep = args.at(k + 1);
    args.remove(k, 2);
  }
  const int lines = std::max(100, args.value(0, "100000").toInt());
  const int rounds = std::max(1, args.value(1, "9").toInt());
  QTemporaryDir tmp;
  const QString dir = keep.isEmpty() ? tmp.path() : keep;
  QDir().mkpath(dir);
  const QString kpl = dir + "/prog.kpl", x86 = dir + "/prog.s";
  if (!Generate(kpl, x86, lines)) {
    std::fprintf(stderr, "cannot write the programs in %s\n", qPrintable(dir));
    return 2;
  }
  const std::vector<QByteArray> kaplAsm = {KAPL_ASM_EXE, "--bin", QFile::encodeName(dir + "/prog.bin"),
                                           "--sym", QFile::encodeName(dir + "/prog.sym"), QFile::encodeName(kpl)};
  const std::vector<QByteArray> gnuAs = {"as", "--64", "-o", QFile::encodeName(dir + "/prog.o"),
                                         QFile::encodeName(x86)};

  std::vector<double> kWall, kCpu, kMem, gWall, gCpu, gMem, ratioWall, ratioCpu;
  RunProcess(kaplAsm); // warm the file cache and the loader for both
  RunProcess(gnuAs);
  for (int r = 0; r < rounds; ++r) {
    const TRun k = RunProcess(kaplAsm);
    const TRun g = RunProcess(gnuAs);
    if (k.Wall < 0 || g.Wall < 0) {
      std::fprintf(stderr, "%s failed (programs in %s; use --keep DIR to look at them)\n",
                   k.Wall < 0 ? "kapl-asm" : "as", qPrintable(dir));
      return 2;
    }
    kWall.push_back(k.Wall), kCpu.push_back(k.Cpu), kMem.push_back(double(k.PeakKiB));
    gWall.push_back(g.Wall), gCpu.push_back(g.Cpu), gMem.push_back(double(g.PeakKiB));
    ratioWall.push_back(k.Wall / g.Wall);
    if (g.Cpu > 0) ratioCpu.push_back(k.Cpu / g.Cpu);
  }

  // The library alone, for scale: what the process costs beyond it.
  std::vector<double> lib;
  int instructions = 0;
  for (int r = 0; r < std::min(rounds, 3); ++r) {
    QElapsedTimer t;
    t.start();
    TAssemblerOptions opt;
    opt.InstructionRecords = false; // as kapl-asm runs it
    TIncludeSource disk;
    TAssembler a(opt, &disk);
    a.Run(disk.ReadText(kpl), -1, kpl);
    const QByteArray bin = BinaryFileBytes(a);
    const QByteArray sym = SymbolFileBytes(a.LabelList, "prog.sym", QDateTime::currentDateTime());
    lib.push_back(double(t.nsecsElapsed()) / 1e9);
    instructions = a.InstructionCount();
    if (bin.isEmpty() || sym.isEmpty()) return 2;
  }

  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.size() < 2) return QStringLiteral("median of the pairs");
    return QStringLiteral("rounds from %1 to %2").arg(v.front(), 0, 'f', 2).arg(v.back(), 0, 'f', 2);
  };
  std::printf("%d lines each (KAPL: %d instructions), %d rounds, medians\n", lines, instructions, rounds);
  std::printf("%-24s %10s %10s %12s\n", "", "wall ms", "cpu ms", "peak MiB");
  std::printf("%-24s %10.1f %10.1f %12.1f\n", "kapl-asm", Median(kWall) * 1e3, Median(kCpu) * 1e3,
              Median(kMem) / 1024);
  std::printf("%-24s %10.1f %10.1f %12.1f\n", "GNU as (floor)", Median(gWall) * 1e3, Median(gCpu) * 1e3,
              Median(gMem) / 1024);
  std::printf("ratio kapl-asm / as, wall   %.2f   (%s)\n", Median(ratioWall), qPrintable(spread(ratioWall)));
  if (!ratioCpu.empty())
    std::printf("ratio kapl-asm / as, cpu    %.2f   (%s)\n", Median(ratioCpu), qPrintable(spread(ratioCpu)));
  std::printf("ratio peak memory           %.2f\n", Median(kMem) / std::max(1.0, Median(gMem)));
  std::printf("library alone: %.1f ms, %.0f lines/s (the process: %.0f lines/s)\n", Median(lib) * 1e3,
              lines / Median(lib), lines / Median(kWall));
  return 0;
}
