// Live polls of the drive-tuning tools on a pty, against their floors.
//
// BLDC poll cycle.  A virtual BLDC module (type 4201, its motor turning at 1500 rpm)
// answers on a pty with the line timing of a baud rate (its byte-stream front-end, on
// a thread of its own).  For each rate the benchmark measures, on the same pty and
// module:
//   - the complete six-value poll cycles per second of the BLDC configurator (the
//     shared poll with its 1 ms timer, through the request engine and the serial
//     port transport), and the CPU time its thread uses meanwhile;
//   - the cycles per second of a minimal program that sends the same six GAP
//     datagrams one after the other with blocking system calls (the raw host);
// and prints both next to the wire's limit: at R bit/s a request and its reply are
// 18 bytes of 10 bits, so R / 180 requests or R / 1080 cycles a second.
//
// On a shared machine the two loops take turns, three rounds of each, and the medians
// are compared, so that a burst of other work does not fall on one side only.
//
//   polling [seconds] [rate...]     (default 3 s per round at 9600, 38400 and 115200 bit/s)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "modules/modulecatalogue.h"
#include "sim/ptyfrontend.h"
#include "sim/virtualmodule.h"
#include "tuning/bldcconfigurator.h"

namespace {

constexpr int BLDCType = 4201;

class TQuiet : public TMessageService {
public:
  int ShowMessageBoxAt(const QString &text, int, unsigned, int, int, int) override {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
    return mrOK;
  }
};

// The module and its pty on a thread with its own event loop.
class TModuleThread : public QThread {
public:
  explicit TModuleThread(int baud) : baud_(baud) {}
  std::promise<QString> path;
  void run() override {
    TVirtualModuleIdentity id;
    id.Version = ModuleVersionText(BLDCType, 150);
    TVirtualModule module(TSystemClock::Instance(), id);
    module.StartTicking();
    TPtyFrontEnd front({&module});
    front.BaudRate = baud_;
    if (!front.Open()) {
      path.set_value(QString());
      return;
    }
    path.set_value(front.Path());
    exec();
  }

private:
  int baud_;
};

double CpuMs(clockid_t id) {
  timespec t;
  clock_gettime(id, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

QByteArray Gap(uint8_t type) {
  uint8_t f[9] = {1, 6, type, 0, 0, 0, 0, 0, 0};
  unsigned s = 0;
  for (int i = 0; i < 8; ++i) s += f[i];
  f[8] = uint8_t(s);
  return QByteArray(reinterpret_cast<const char *>(f), 9);
}

// Blocking exchanges of the six values on the pty for `seconds`: cycles per second.
double RawCycles(const QString &path, double seconds) {
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
  if (fd < 0) return 0;
  termios tio;
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  const QByteArray cycle[6] = {Gap(0), Gap(1), Gap(13), Gap(3), Gap(150), Gap(153)};
  QElapsedTimer t;
  t.start();
  int cycles = 0;
  while (t.elapsed() < seconds * 1000) {
    for (const QByteArray &d : cycle) {
      if (::write(fd, d.constData(), 9) != 9) return 0;
      int got = 0;
      char buf[9];
      while (got < 9) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) return 0;
        const ssize_t n = ::read(fd, buf + got, size_t(9 - got));
        if (n > 0) got += int(n);
      }
    }
    ++cycles;
  }
  const double s = t.nsecsElapsed() / 1e9;
  ::close(fd);
  return cycles / s;
}

struct TPollFigures {
  double Cycles = 0;    // per second
  double CpuShare = 0;  // % of one core, the configurator's thread
};

TPollFigures ConfiguratorCycles(const QString &path, double seconds) {
  TGlobalSettings settings;
  TQuiet messages;
  settings.ConnectionType = ctSerial;
  settings.ComPort = path;
  settings.ComBaud = 115200;
  settings.ComAddress = 1;
  TRequestEngine engine(settings, messages);
  TPollFigures f;
  if (!engine.OpenInterface()) return f;
  {
    TBLDCConfigurator c(engine, BLDCType);
    c.RotateRight(1500); // starts the poll after the command
    // Settle for a moment, then count whole cycles.
    engine.Pause(200);
    const int from = c.Cycles();
    const double cpu0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    QElapsedTimer t;
    t.start();
    engine.Pause(int(seconds * 1000));
    const double wall = t.nsecsElapsed() / 1e6;
    const double cpu = CpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    f.Cycles = (c.Cycles() - from) / (wall / 1000);
    f.CpuShare = 100 * cpu / wall;
    c.MotorStop();
    c.Close();
  }
  engine.CloseInterface();
  return f;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const double seconds = argc > 1 ? std::max(0.5, atof(argv[1])) : 3.0;
  std::vector<int> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(atoi(argv[i]));
  if (rates.empty()) rates = {9600, 38400, 115200};

  std::printf("BLDC poll cycle (six values), medians of 3 alternating rounds of %.1f s\n", seconds);
  std::printf("  %8s %12s %12s %6s %12s %6s %10s\n", "bit/s", "configurator", "wire limit", "ratio", "raw host",
              "ratio", "CPU share");
  for (int rate : rates) {
    TModuleThread moduleThread(rate);
    auto pathFuture = moduleThread.path.get_future();
    moduleThread.start();
    const QString path = pathFuture.get();
    if (path.isEmpty()) {
      std::fprintf(stderr, "cannot open a pty\n");
      return 1;
    }
    constexpr int Rounds = 3;
    std::vector<double> cycles, cpu, raws;
    for (int round = 0; round < Rounds; ++round) {
      const TPollFigures f = ConfiguratorCycles(path, seconds);
      cycles.push_back(f.Cycles);
      cpu.push_back(f.CpuShare);
      raws.push_back(RawCycles(path, seconds));
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    TPollFigures poll;
    poll.Cycles = median(cycles);
    poll.CpuShare = median(cpu);
    const double raw = median(raws);
    const double wire = rate / 1080.0;
    std::printf("  %8d %10.1f/s %10.1f/s %6.2f %10.1f/s %6.2f %9.2f %%\n", rate, poll.Cycles, wire,
                wire > 0 ? poll.Cycles / wire : 0.0, raw, raw > 0 ? poll.Cycles / raw : 0.0, poll.CpuShare);
    moduleThread.quit();
    moduleThread.wait();
  }
  return 0;
}
