// Download and read-back over a timed serial line, against the wire and a raw host.
//
// A virtual module answers on a pseudo-terminal whose line timing is set to the baud
// rate (its byte-stream front-end on a thread of its own, so that a blocking host can
// talk to it).  On that same pty the benchmark measures, for a program of N words:
//   - the workbench: the transfer job through the request engine and the serial
//     port transport (connection type 0), as the Download and Read back commands run;
//   - a raw host: the same datagrams, one after the other, each a blocking write of
//     9 bytes and a blocking read of the 9-byte reply (no Qt, no checks beyond the
//     status byte);
//   - the wire's limit: every datagram and its reply are 18 bytes of 10 bits each, so
//     the datagrams of the transfer (identification, enter and leave download mode,
//     end word, the words) take 180 bit times each at the least.
// Each figure is the median of several rounds; the workbench and the raw host
// alternate.  The ratios say how much of the wire and of the raw host the workbench
// reaches.  A last line gives the in-process figure (connection type 8) for scale.
//
//   bench_download [words] [rounds] [baud]     (defaults 500, 7, 115200)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "modules/moduleidentity.h"
#include "program/enginelink.h"
#include "program/transferjob.h"
#include "sim/ptyfrontend.h"
#include "sim/virtualtransport.h"

namespace {

class TPrintingMessages : public TMessageService {
public:
  int ShowMessageBoxAt(const QString &text, int, unsigned, int, int, int) override {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
    return mrOK;
  }
};

// The module and its timed pty on a thread with its own event loop.
class TModuleThread : public QThread {
public:
  TModuleThread(int baud, int words) : baud_(baud), words_(words) {}
  std::promise<QString> path;
  void run() override {
    TVirtualModuleIdentity id;
    id.MemoryWords = std::max(words_ + 1, 2048);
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
  int baud_, words_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One transfer through the transfer job; seconds, or -1 on failure.
double WorkbenchTransfer(TRequestEngine &engine, std::vector<TInstruction> &program, bool readBack) {
  TPrintingMessages messages;
  TEngineLink link(engine);
  if (!engine.OpenInterface()) return -1;
  std::vector<TInstruction> readInto;
  TTransferJob job(link, messages, CatalogueModuleRules(), readBack ? readInto : program, readBack);
  QElapsedTimer t;
  t.start();
  job.Run();
  const double s = double(t.nsecsElapsed()) / 1e9;
  engine.CloseInterface();
  if (job.Error) {
    std::fprintf(stderr, "workbench: %s\n", qPrintable(job.StatusText));
    return -1;
  }
  if (readBack && readInto.size() != program.size()) {
    std::fprintf(stderr, "workbench read back %zu words of %zu\n", readInto.size(), program.size());
    return -1;
  }
  return s;
}

// The raw host: blocking writes and reads on the slave side.
class TRawHost {
public:
  explicit TRawHost(const QString &path) {
    fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) return;
    termios tio;
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  ~TRawHost() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  // One datagram to address 1; the reply in reply[9].  False on time-out.
  bool Exchange(uint8_t cmd, uint8_t type, uint8_t motor, uint32_t value, uint8_t *reply) {
    uint8_t d[9] = {1, cmd, type, motor, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                    uint8_t(value), 0};
    return ExchangeRaw(d, reply);
  }
  bool ExchangeRaw(uint8_t d[9], uint8_t *reply) {
    unsigned s = 0;
    for (int i = 0; i < 8; ++i) s += d[i];
    d[8] = uint8_t(s);
    if (::write(fd_, d, 9) != 9) return false;
    int got = 0;
    while (got < 9) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return false;
      const ssize_t n = ::read(fd_, reply + got, size_t(9 - got));
      if (n > 0) got += int(n);
    }
    return true;
  }

private:
  int fd_ = -1;
};

double RawDownload(TRawHost &host, const std::vector<TInstruction> &program) {
  uint8_t r[9];
  QElapsedTimer t;
  t.start();
  if (!host.Exchange(136, 0, 0, 0, r)) return -1;
  if (!host.Exchange(132, 0, 0, 0, r) || r[2] != 100) return -1;
  for (const TInstruction &ins : program) {
    uint8_t d[9] = {1};
    for (int i = 0; i < 7; ++i) d[i + 1] = ins.Code[size_t(i)];
    if (!host.ExchangeRaw(d, r) || r[2] != 101) return -1;
  }
  if (!host.Exchange(0, 0, 0, 0, r) || r[2] != 101) return -1;
  if (!host.Exchange(133, 0, 0, 0, r) || r[2] != 100) return -1;
  return double(t.nsecsElapsed()) / 1e9;
}

double RawReadBack(TRawHost &host, size_t words) {
  uint8_t r[9];
  QElapsedTimer t;
  t.start();
  if (!host.Exchange(136, 0, 0, 0, r)) return -1;
  for (uint32_t addr = 0;; ++addr) {
    if (!host.Exchange(134, 0, 0, addr, r)) return -1;
    if (std::all_of(r + 1, r + 8, [](uint8_t b) { return b == 0; })) {
      if (addr != words) return -1;
      break;
    }
  }
  return double(t.nsecsElapsed()) / 1e9;
}

// Figures of one direction: the medians of the rounds, and the median of the
// workbench's share of the raw host taken round by round (the two ran one after the
// other, so a busy moment of a shared machine touches both).
void Report(const char *what, int words, int datagrams, int baud, const std::vector<double> &workbench,
            const std::vector<double> &raw) {
  const double wire = datagrams * 18.0 * 10.0 / baud;
  const double wb = Median(workbench), rh = Median(raw);
  std::vector<double> shares;
  for (size_t i = 0; i < workbench.size(); ++i) shares.push_back(raw[i] / workbench[i]);
  std::printf("%s, %d words (%d datagrams) at %d bit/s, median of %zu rounds:\n", what, words, datagrams, baud,
              workbench.size());
  std::printf("  workbench   %8.1f words/s  (%.3f s)\n", words / wb, wb);
  std::printf("  raw host    %8.1f words/s  (%.3f s)\n", words / rh, rh);
  std::printf("  wire limit  %8.1f words/s  (%.3f s)\n", words / wire, wire);
  std::printf("  workbench / wire      %6.1f %%\n", 100.0 * wire / wb);
  std::printf("  workbench / raw host  %6.1f %%  (rounds from %.1f to %.1f %%)\n", 100.0 * Median(shares),
              100.0 * *std::min_element(shares.begin(), shares.end()),
              100.0 * *std::max_element(shares.begin(), shares.end()));
  std::printf("  raw host / wire       %6.1f %%\n", 100.0 * wire / rh);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int words = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
  const int baud = argc > 3 ? std::max(1200, atoi(argv[3])) : 115200;
  std::vector<TInstruction> program;
  for (int i = 0; i < words; ++i) {
    TInstruction ins;
    ins.Code = MakeInstructionWord(19, 0, 0, i + 1); // CALC LOAD, i + 1: never the end word
    program.push_back(ins);
  }

  TModuleThread moduleThread(baud, words);
  auto pathFuture = moduleThread.path.get_future();
  moduleThread.start();
  const QString path = pathFuture.get();
  if (path.isEmpty()) {
    std::fprintf(stderr, "cannot open a pty\n");
    return 1;
  }

  TPrintingMessages messages;
  TGlobalSettings settings;
  settings.ConnectionType = ctSerial;
  settings.ComPort = path;
  settings.ComBaud = baud;
  settings.ComAddress = 1;
  TRequestEngine engine(settings, messages);
  TRawHost raw(path);
  if (!raw.Ok()) {
    std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
    return 1;
  }

  std::vector<double> wbDown, rawDown, wbBack, rawBack;
  for (int r = 0; r < rounds; ++r) {
    // Alternate which goes first, so that neither always follows the other.
    double a, b, c, d;
    if (r % 2 == 0) {
      a = WorkbenchTransfer(engine, program, false);
      b = RawDownload(raw, program);
      c = WorkbenchTransfer(engine, program, true);
      d = RawReadBack(raw, program.size());
    } else {
      b = RawDownload(raw, program);
      a = WorkbenchTransfer(engine, program, false);
      d = RawReadBack(raw, program.size());
      c = WorkbenchTransfer(engine, program, true);
    }
    if (a < 0 || b < 0 || c < 0 || d < 0) {
      std::fprintf(stderr, "a transfer failed (workbench %s, raw host %s)\n", a < 0 || c < 0 ? "failed" : "ok",
                   b < 0 || d < 0 ? "failed" : "ok");
      return 1;
    }
    wbDown.push_back(a);
    rawDown.push_back(b);
    wbBack.push_back(c);
    rawBack.push_back(d);
  }
  std::printf("serial line on a pty (%s), %d rounds\n", qPrintable(path), rounds);
  // Download: identification, enter, the words, end word, leave.  Read-back:
  // identification, the words, the end word.
  Report("download", words, words + 4, baud, wbDown, rawDown);
  Report("read-back", words, words + 2, baud, wbBack, rawBack);
  moduleThread.quit();
  moduleThread.wait();

  // In process (connection type 8), no line at all.
  {
    TVirtualModuleIdentity id;
    id.MemoryWords = std::max(words + 1, 2048);
    TVirtualModule module(TSystemClock::Instance(), id);
    module.StartTicking(1);
    settings.ConnectionType = ctVirtualModule;
    TRequestEngine local(settings, messages);
    InstallVirtualModule(local, module);
    const double s = WorkbenchTransfer(local, program, false);
    if (s > 0) std::printf("download to the virtual module in process: %.0f words/s\n", words / s);
  }
  return 0;
}
