// Assembler throughput: lines per second for a generated 100 000-line program with
// includes, labels, constants and expressions, for the library alone and through
// kapl-asm, next to the time `wc -l` takes to read the same files (the floor).
//
//   bench_asm [LINES] [REPEATS]      (defaults 100000 and 5; the best run counts)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

#include "lang/asmfiles.h"
#include "lang/assembler.h"

namespace {

// Writes main.kpl and ten include files holding `lines` lines in all; returns the
// file paths.
QStringList Generate(const QString &dir, int lines) {
  const int includes = 10;
  const int perInclude = lines / 20;
  QStringList files;
  int written = 0;
  auto line = [](QByteArray &out, int n) {
    // A mix of what real programs hold: labels, constants in expressions, jumps,
    // symbolic operands, comments and blank lines.
    switch (n % 10) {
    case 0: out += "L" + QByteArray::number(n) + ":  SAP 4, 0, SPEED*2+" + QByteArray::number(n % 977) + "\n"; break;
    case 1: out += "        MVP ABS, 0, (POS1+" + QByteArray::number(n % 101) + ")*STEPS   // move\n"; break;
    case 2: out += "        WAIT POS, 0, 0\n"; break;
    case 3: out += "        CALC ADD, 10-2-3\n"; break;
    case 4: out += "        JC EQ, L" + QByteArray::number(n - n % 10) + "\n"; break;
    case 5: out += "\n"; break;
    case 6: out += "        GAP 1, 0\n"; break;
    case 7: out += "        // a comment line\n"; break;
    case 8: out += "        SIO 1, 2, ROUND(SPEED/3)\n"; break;
    default: out += "        JA L" + QByteArray::number(n - n % 10) + "\n"; break;
    }
  };
  QByteArray main = "SPEED = 1000\nPOS1 = 51200\nSTEPS = 2^4\n";
  written = 3;
  for (int f = 0; f < includes; ++f) {
    QByteArray inc;
    for (int i = 0; i < perInclude; ++i) line(inc, 1000000 * (f + 1) + i);
    const QString name = dir + QStringLiteral("/inc%1.kpl").arg(f);
    QFile out(name);
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(inc);
    files << name;
    written += perInclude;
  }
  int n = 0;
  const int mainLines = lines - written;
  const int every = mainLines / includes;
  for (int i = 0; i < mainLines - includes; ++i) {
    if (i % every == 0 && i / every < includes) main += "#INCLUDE INC" + QByteArray::number(i / every) + ".KPL\n";
    line(main, n++);
  }
  main += "STOP\n";
  QFile out(dir + "/main.kpl");
  if (!out.open(QIODevice::WriteOnly)) return {};
  out.write(main);
  files.prepend(dir + "/main.kpl");
  return files;
}

double Best(const QList<double> &v) { return *std::min_element(v.begin(), v.end()); }

// CPU seconds of this process, and of its finished children: on a loaded machine
// the wall time says little, the CPU time what the work costs.
double OwnCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}
double ChildCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int lines = argc > 1 ? std::max(100, atoi(argv[1])) : 100000;
  const int repeats = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  QTemporaryDir tmp;
  const QStringList files = Generate(tmp.path(), lines);
  if (files.isEmpty()) {
    std::fprintf(stderr, "cannot write the generated program\n");
    return 2;
  }
  const QString mainFile = files.first();

  // The library: read, pass 1 with includes, pass 2, binary and symbol bytes.
  QList<double> lib, libCpu;
  int totalLines = 0, instructions = 0;
  for (int r = 0; r < repeats; ++r) {
    QElapsedTimer t;
    t.start();
    const double c0 = OwnCpu();
    TAssemblerOptions opt;
    opt.IncludePath = {tmp.path()};
    TIncludeSource disk;
    TAssembler a(opt, &disk);
    a.Run(disk.ReadFile(mainFile), -1, mainFile);
    const QByteArray bin = BinaryFileBytes(a.AssembledProgram);
    const QByteArray sym = SymbolFileBytes(a.LabelList, "x.sym", QDateTime::currentDateTime());
    lib << t.nsecsElapsed() / 1e9;
    libCpu << OwnCpu() - c0;
    totalLines = a.TotalLines;
    instructions = a.InstructionCount();
    if (bin.isEmpty() || sym.isEmpty()) return 2;
  }

  // kapl-asm as a process, writing both files.
  QList<double> exe, exeCpu;
  for (int r = 0; r < repeats; ++r) {
    QElapsedTimer t;
    t.start();
    const double c0 = ChildCpu();
    const int rc = QProcess::execute(QStringLiteral(KAPL_ASM_EXE),
                                     {"-I", tmp.path(), "--bin", tmp.filePath("out.bin"), "--sym",
                                      tmp.filePath("out.sym"), mainFile});
    exe << t.nsecsElapsed() / 1e9;
    exeCpu << ChildCpu() - c0;
    if (rc != 0) {
      std::fprintf(stderr, "kapl-asm failed with %d\n", rc);
      return 2;
    }
  }

  // The floor: wc -l over the same files.
  QList<double> wc, wcCpu;
  for (int r = 0; r < repeats; ++r) {
    QElapsedTimer t;
    t.start();
    const double c0 = ChildCpu();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("wc"), QStringList{"-l"} + files);
    p.waitForFinished(-1);
    wc << t.nsecsElapsed() / 1e9;
    wcCpu << ChildCpu() - c0;
  }

  std::printf("generated program: %d lines in %lld files (%d instructions)\n", totalLines,
              static_cast<long long>(files.size()), instructions);
  std::printf("%-22s %10s %10s %18s %18s\n", "", "best wall s", "best cpu s", "lines/s (wall)",
              "lines/s (cpu)");
  auto row = [&](const char *name, double wall, double cpu) {
    std::printf("%-22s %10.4f %10.4f %18.0f %18.0f\n", name, wall, cpu, totalLines / wall,
                cpu > 0 ? totalLines / cpu : 0.0);
  };
  row("library (TAssembler)", Best(lib), Best(libCpu));
  row("kapl-asm process", Best(exe), Best(exeCpu));
  row("wc -l (floor)", Best(wc), Best(wcCpu));
  std::printf("library / floor (wall): %.1f x\n", Best(lib) / Best(wc));
  return 0;
}
