// Request round trip on one pty pair, against its floor.
//
// A virtual module answers on a pty (its byte-stream front-end, on a thread of its
// own, without line timing).  The benchmark measures, on the same pty and the same
// module, in alternating rounds:
//   - one SendKAPLAndWait round trip through the request engine and the serial port
//     transport (QSerialPort), and
//   - a raw exchange by a minimal program: write 9 bytes to the slave side and read
//     the 9 reply bytes back with blocking system calls.
// Each round takes the median of its exchanges for both and their ratio; the figures
// printed are the medians over the rounds (the ratio's spread beside it), so that one
// busy moment of a shared machine moves neither.  Then it measures the CPU time the
// workbench's thread uses while SendKAPLAndWait waits 1 s for a reply that never
// comes (a datagram to an address no module has), against the wall time of that wait.
//
//   roundtrip [count] [rounds]     (default 200 exchanges per round, 15 rounds)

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
#include "sim/ptyfrontend.h"
#include "sim/virtualmodule.h"

namespace {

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
  std::promise<QString> path;
  void run() override {
    TVirtualModule module(TSystemClock::Instance());
    module.StartTicking();
    TPtyFrontEnd front({&module});
    if (!front.Open()) {
      path.set_value(QString());
      return;
    }
    path.set_value(front.Path());
    exec();
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double CpuMs(clockid_t id) {
  timespec t;
  clock_gettime(id, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

QByteArray Datagram(uint8_t addr) {
  const uint8_t f[9] = {addr, 6, 4, 0, 0, 0, 0, 0, uint8_t(addr + 6 + 4)};
  return QByteArray(reinterpret_cast<const char *>(f), 9);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::max(10, atoi(argv[1])) : 200;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 15;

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
  settings.ComBaud = 115200;
  TRequestEngine engine(settings, messages);

  // Requests through the engine: count exchanges after a few to warm up.
  auto engineRound = [&](std::vector<double> &out) {
    if (!engine.OpenInterface()) {
      std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
      return false;
    }
    QElapsedTimer t;
    for (int i = 0; i < count + 5; ++i) {
      t.start();
      const bool ok = engine.SendKAPLAndWait(1, 6, 4, 0, 0);
      const double us = t.nsecsElapsed() / 1e3;
      if (!ok) {
        std::fprintf(stderr, "no reply\n");
        return false;
      }
      if (i >= 5) out.push_back(us);
    }
    engine.CloseInterface();
    return true;
  };

  // The raw exchange on the same pty and module (the engine's port closed meanwhile).
  auto rawRound = [&](std::vector<double> &out) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
    const QByteArray d = Datagram(1);
    QElapsedTimer t;
    bool ok = true;
    for (int i = 0; ok && i < count + 5; ++i) {
      t.start();
      if (::write(fd, d.constData(), 9) != 9) ok = false;
      int got = 0;
      char buf[9];
      while (ok && got < 9) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) {
          std::fprintf(stderr, "raw exchange: no reply\n");
          ok = false;
        }
        const ssize_t n = ::read(fd, buf + got, size_t(9 - got));
        if (n > 0) got += int(n);
      }
      const double us = t.nsecsElapsed() / 1e3;
      if (i >= 5) out.push_back(us);
    }
    ::close(fd);
    return ok;
  };

  std::vector<double> engineMedians, rawMedians, ratios;
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> e, w;
    // Alternate which goes first, so that neither always follows the other.
    const bool ok = (r % 2 == 0) ? engineRound(e) && rawRound(w) : rawRound(w) && engineRound(e);
    if (!ok) return 1;
    engineMedians.push_back(Median(e));
    rawMedians.push_back(Median(w));
    ratios.push_back(engineMedians.back() / rawMedians.back());
  }

  // Waiting for a reply that never comes.
  engine.Timeouts().DatagramMs = 1000;
  engine.OpenInterface();
  const double cpu0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
  const double proc0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
  QElapsedTimer t;
  t.start();
  const bool answered = engine.SendKAPLAndWait(99, 6, 4, 0, 0);
  const double wall = t.nsecsElapsed() / 1e6;
  const double cpu = CpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  const double proc = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - proc0;
  engine.CloseInterface();

  const double me = Median(engineMedians), mr = Median(rawMedians);
  std::printf("round trip on %s, %d rounds of %d exchanges each (medians over the rounds)\n", qPrintable(path),
              rounds, count);
  std::printf("  SendKAPLAndWait            %7.1f us\n", me);
  std::printf("  raw write-9/read-9 (floor) %7.1f us\n", mr);
  std::printf("  ratio                      %7.2f   (rounds from %.2f to %.2f)\n", Median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  std::printf("waiting for a reply that never comes%s\n", answered ? " (unexpectedly answered)" : "");
  std::printf("  wall time                 %7.1f ms\n", wall);
  std::printf("  CPU, workbench thread     %7.2f ms (%.3f %% of the wait)\n", cpu, wall > 0 ? 100 * cpu / wall : 0);
  std::printf("  CPU, whole process        %7.2f ms (module thread included)\n", proc);

  moduleThread.quit();
  moduleThread.wait();
  return 0;
}
