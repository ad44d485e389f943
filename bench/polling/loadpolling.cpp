// Live polling of the load value through the request engine, against its floor.
//
// A virtual module answers on a pty with the line timing of 115200 bit/s (its
// byte-stream front-end on a thread of its own; 9 bytes each way, 10 bits a byte).  The
// workbench side polls the load value (GAP 206) with the tuning tools' shared poll
// (TPolling) over the serial port transport:
//   - at the LoadTrim tool's pace (a tick every millisecond, one request outstanding):
//     polls per second, against the wire's limit (115200 / 180 = 640 exchanges a
//     second) and against a raw write-9/read-9 loop on the same pty and module;
//   - at the LoadSense tool's pace (a tick every 25 ms, at most 40 polls a second):
//     polls per second and the CPU share of the workbench's thread while polling.
//
//   loadpolling [seconds]     (default 3 seconds per measurement)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "sim/ptyfrontend.h"
#include "sim/virtualmodule.h"
#include "tuning/polling.h"

namespace {

constexpr int Baud = 115200;

class TQuiet : public TMessageService {
public:
  int ShowMessageBoxAt(const QString &text, int, unsigned, int, int, int) override {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
    return mrOK;
  }
};

// The module (turning, so that the load value is live) and its pty on a thread of its own.
class TModuleThread : public QThread {
public:
  std::promise<QString> path;
  void run() override {
    TVirtualModuleIdentity id;
    id.Version = "1161V307";
    id.LoadNoisePercent = 5;
    TVirtualModule module(TSystemClock::Instance(), id);
    module.SetMechanicalLoad(0, 300);
    const uint8_t ror[8] = {1, 0, 0, 0, 0, 0x02, 0x58, 0}; // ROR 0, 600
    module.HandleCommand(QByteArrayView(reinterpret_cast<const char *>(ror), 8));
    module.StartTicking();
    TPtyFrontEnd front({&module});
    front.BaudRate = Baud;
    if (!front.Open()) {
      path.set_value(QString());
      return;
    }
    path.set_value(front.Path());
    exec();
  }
};

double CpuMs(clockid_t id) {
  timespec t;
  clock_gettime(id, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct TRun {
  double PollsPerSecond = 0;
  double CpuShare = 0; // percent of the wall time
  int GiveUps = 0;
};

TRun Poll(TRequestEngine &engine, int periodMs, int giveUpMs, int seconds) {
  TPolling poll(engine, TPollOptions{periodMs, giveUpMs});
  poll.SetRequest([] { return TPollRequest{6, 206, 0, 0}; });
  poll.SetReceiver([](const TPollReply &) {});
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  const double cpu0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
  QElapsedTimer wall;
  wall.start();
  poll.Start();
  loop.exec();
  const double ms = wall.nsecsElapsed() / 1e6;
  const double cpu = CpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  const int delivered = poll.RepliesDelivered();
  poll.Stop();
  return {delivered * 1000.0 / ms, 100.0 * cpu / ms, poll.GiveUps()};
}

// Exchanges per second of a minimal program on the same pty: write 9, read 9.
double RawExchanges(const QString &path, int seconds) {
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
  if (fd < 0) return 0;
  termios tio;
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, B115200);
  tcsetattr(fd, TCSANOW, &tio);
  const uint8_t d[9] = {1, 6, 206, 0, 0, 0, 0, 0, uint8_t(1 + 6 + 206)};
  QElapsedTimer t;
  t.start();
  int n = 0;
  while (t.elapsed() < seconds * 1000) {
    if (::write(fd, d, 9) != 9) break;
    int got = 0;
    char buf[9];
    while (got < 9) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) {
        ::close(fd);
        return 0;
      }
      const ssize_t r = ::read(fd, buf + got, size_t(9 - got));
      if (r > 0) got += int(r);
    }
    ++n;
  }
  const double ms = t.nsecsElapsed() / 1e6;
  ::close(fd);
  return n * 1000.0 / ms;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

  TModuleThread moduleThread;
  auto pathFuture = moduleThread.path.get_future();
  moduleThread.start();
  const QString path = pathFuture.get();
  if (path.isEmpty()) {
    std::fprintf(stderr, "cannot open a pty\n");
    return 1;
  }

  TGlobalSettings settings;
  TQuiet messages;
  settings.ConnectionType = ctSerial;
  settings.ComPort = path;
  settings.ComBaud = Baud;
  settings.ComAddress = 1;
  TRequestEngine engine(settings, messages);
  if (!engine.OpenInterface()) {
    std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
    return 1;
  }
  const TRun fast = Poll(engine, 1, 500, seconds);
  const TRun paced = Poll(engine, 25, 1200, seconds);
  engine.CloseInterface();
  const double raw = RawExchanges(path, seconds);
  const double wire = Baud / 180.0;

  std::printf("polling the load value on %s at %d bit/s line timing, %d s each\n", qPrintable(path), Baud, seconds);
  std::printf("LoadTrim pace (1 ms ticks):\n");
  std::printf("  polls per second           %7.1f\n", fast.PollsPerSecond);
  std::printf("  wire's limit (18 bytes)    %7.1f   ratio %.2f\n", wire, fast.PollsPerSecond / wire);
  std::printf("  raw write-9/read-9 loop    %7.1f   ratio %.2f\n", raw, raw > 0 ? fast.PollsPerSecond / raw : 0.0);
  std::printf("  CPU, workbench thread      %7.2f %% of the time\n", fast.CpuShare);
  std::printf("  polls given up             %7d\n", fast.GiveUps);
  std::printf("LoadSense pace (25 ms ticks, at most 40 a second):\n");
  std::printf("  polls per second           %7.1f   ratio to 40: %.2f\n", paced.PollsPerSecond, paced.PollsPerSecond / 40);
  std::printf("  CPU, workbench thread      %7.2f %% of the time\n", paced.CpuShare);
  std::printf("  polls given up             %7d\n", paced.GiveUps);

  moduleThread.quit();
  moduleThread.wait();
  return 0;
}
