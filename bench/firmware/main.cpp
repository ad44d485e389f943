// Firmware update time against a raw host: a 32 KB image programmed through each boot
// flow (the 8-bit, the 32-bit and the datagram boot loader of the virtual module) over
// a pseudo-terminal whose line timing is 115200 bit/s (the serial path, connection
// type 0), the way kapl-sim serves a module.
//
// On the same pty, in the same run, two hosts update the module in turn:
//   - the workbench: the firmware job over the request engine and the serial port
//     transport, as "&Start" of the firmware window runs it, with the workbench's own
//     settings and waits (BootloaderPauseTime 1 ms, the module's 2.5 s and 1 s to jump
//     into its boot loader and 5 s to start its new firmware, 2 x 500 ms around a change
//     of the datagram rate);
//   - a raw host (rawhost.h): the same bytes in the same order with the same waits,
//     written with plain system calls, nothing between an answer and the next command.
// Each update is timed whole (from opening the port to success) and in its programming
// (from the erase until the last command has been answered: the part whose length
// follows from the image).  The raw host's time is the floor; the ratio is the
// workbench's share of the raw host's speed (raw host time / workbench time), the median
// of the rounds' ratios, as the two ran one after the other.  The rounds alternate
// which host goes first.  The wire's limit of the programming (its bytes, both ways,
// 10 bits each) is printed for scale, and the bytes each host exchanged, which must be
// the same.
//
// Every update writes an image of its own (the bytes differ by round and host, the
// version text stays), and the module's flash is compared with it afterwards.  The
// module and its pty run on a thread of their own, so that the raw host may block.
// The share of the two cores that the whole machine and this program used during the
// run is printed at the end: other programs slow both hosts alike, but a busy machine
// widens the spread of the rounds.  On a shared machine run it with a real-time
// policy (chrt -f 10 bench_firmware): it needs a few per cent of one core, and then a
// wake-up of either host is not queued behind other programs' time slices, so what is
// left between them is the workbench's own work.  The policy is printed.
//
//   bench_firmware [kilobytes] [rounds] [flows]   (defaults 32, 5, all)
//   bench_firmware pause
//
// flows: a list of "8", "32" and "datagram" separated by commas, the boot loaders to run.
// "pause" prints what the request engine's pause of 1, 2 and 5 ms takes next to a plain
// clock_nanosleep of the same length.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <future>
#include <sched.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <vector>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "firmware/flashjob.h"
#include "rawhost.h"
#include "sim/ptyfrontend.h"
#include "sim/virtualmodule.h"

namespace {

class TPrintingMessages : public TMessageService {
public:
  int ShowMessageBoxAt(const QString &text, int, unsigned, int, int, int) override {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
    return mrOK;
  }
};

struct TFlow {
  const char *Name;
  QByteArray Firmware; // the module's version: its type selects the boot loader
  QByteArray Image;    // the image's version characters
  uint32_t Start;
  uint32_t FlashBase;  // 0: not a 32-bit image
};

const TFlow Flows[] = {{"8-bit boot loader (VRAX-1160)", "1160V131", "1160V140", 0, 0},
                       {"32-bit boot loader (VRAX-1410)", "1410V150", "1410V160", 0x4000, 0x8000000},
                       {"datagram boot loader (VRAX-1161)", "1161V140", "1161V141", 0, 0}};
constexpr int FlowCount = 3;
constexpr int Baud = 115200;

// The modules, each on a timed pty of its own, on a thread with its own event loop.
class TModuleThread : public QThread {
public:
  std::promise<bool> ready;
  TVirtualModule *Module[FlowCount] = {};
  TPtyFrontEnd *Front[FlowCount] = {};

  void run() override {
    // The emulated line sleeps for a few hundred microseconds per boot command: without
    // the kernel's default timer slack of 50 us those sleeps end on time.
    prctl(PR_SET_TIMERSLACK, 1UL);
    std::vector<std::unique_ptr<TVirtualModule>> modules;
    std::vector<std::unique_ptr<TPtyFrontEnd>> fronts;
    bool ok = true;
    for (int i = 0; i < FlowCount; ++i) {
      TVirtualModuleIdentity id;
      id.Version = Flows[i].Firmware;
      modules.push_back(std::make_unique<TVirtualModule>(TSystemClock::Instance(), id));
      fronts.push_back(std::make_unique<TPtyFrontEnd>(QList<TVirtualModule *>{modules.back().get()}));
      fronts.back()->BaudRate = Baud;
      ok = ok && fronts.back()->Open();
      Module[i] = modules.back().get();
      Front[i] = fronts.back().get();
    }
    ready.set_value(ok);
    if (ok) exec();
  }

  // Runs f on the modules' thread and waits for it.
  template <typename F> void On(int flow, F f) {
    QMetaObject::invokeMethod(Front[flow], f, Qt::BlockingQueuedConnection);
  }
  qint64 LineBytes(int flow) {
    qint64 n = 0;
    On(flow, [&] { n = Front[flow]->BytesFromHost + Front[flow]->BytesToHost; });
    return n;
  }
  QByteArray Flash(int flow) {
    QByteArray f;
    On(flow, [&] { f = Module[flow]->Flash(); });
    return f;
  }
};

// An image of size bytes whose contents depend on seed, with the flow's version text.
TFirmwareImage MakeImage(const TFlow &f, uint32_t size, uint32_t seed) {
  TFirmwareImage im;
  for (uint32_t i = 0; i < size; ++i) im.ProgData[f.Start + i] = uint8_t((i * 29 + 11 + seed * 7) ^ (i >> 7));
  for (int i = 0; i < 8; ++i) im.ProgData[f.Start + 16 + uint32_t(i)] = uint8_t(f.Image[i]);
  im.ProgStart = f.Start;
  im.ProgEnd = f.Start + size - 1;
  im.NewChecksum = im.ByteSum(im.ProgStart, im.ProgEnd);
  im.ProgChecksum = uint16_t(im.NewChecksum);
  im.DeviceAndVersion = FindImageVersion(im.ProgData).Text;
  im.ARMFile = f.FlashBase != 0;
  im.ARMFlashAddress = f.FlashBase;
  return im;
}

struct TUpdate {
  bool Ok = false;
  double Whole = 0, Programming = 0;
  qint64 Bytes = 0;            // on the line, both ways, during the whole update
  qint64 ProgrammingBytes = 0; // during the programming
};

// The time and the bytes on the line while the workbench programs: from the status
// "Erasing..." to the restart wait ("Waiting...") or the end.
struct TPhase : TFlashObserver {
  QElapsedTimer Clock;
  TModuleThread *Modules = nullptr;
  int Flow = 0;
  qint64 StartNs = -1, EndNs = -1, StartBytes = 0, EndBytes = 0;
  void StatusChanged(const QString &text) override {
    if (StartNs < 0 && text == QLatin1String(FlashText::Erasing)) {
      StartNs = Clock.nsecsElapsed();
      StartBytes = Modules->LineBytes(Flow);
    } else if (StartNs >= 0 && EndNs < 0 &&
               (text == QLatin1String(FlashText::Waiting) || text == QLatin1String(FlashText::Successful))) {
      EndNs = Clock.nsecsElapsed();
      EndBytes = Modules->LineBytes(Flow);
    }
  }
};

bool FlashHolds(TModuleThread &modules, int flow, const TFirmwareImage &image, uint32_t size) {
  const TFlow &f = Flows[flow];
  return modules.Flash(flow).mid(f.FlashBase ? f.Start : 0, qsizetype(size)) ==
         QByteArray(reinterpret_cast<const char *>(image.ProgData.data() + f.Start), qsizetype(size));
}

// The raw host waits what the workbench waits.
TRawWaits WaitsOf(TRequestEngine &engine) {
  const TFlashTimings j;
  const TCommTimeouts &t = engine.Timeouts();
  TRawWaits w;
  w.SerialReopenMs = j.SerialReopenMs;
  w.BootEntryMs = j.BootEntryMs;
  w.RestartMs = j.RestartMs;
  w.BaudProbeMs = j.BaudProbeMs;
  w.BaudSwitchMs = t.BaudSwitchPauseMs;
  w.PauseMs = int(engine.Settings().BootloaderPauseTime);
  w.BootCommandMs = t.BootCommandMs;
  w.DatagramMs = t.DatagramMs;
  w.LongDatagramMs = t.LongDatagramMs;
  w.UnansweredIdentifyMs = j.UnansweredIdentifyMs;
  return w;
}

TUpdate WorkbenchUpdate(TModuleThread &modules, int flow, TRequestEngine &engine, uint32_t size, uint32_t seed) {
  TPrintingMessages messages;
  TFirmwareImage image = MakeImage(Flows[flow], size, seed);
  const TFirmwareImage original = image;
  TFlashJob job(engine, messages, image);
  TPhase phase;
  phase.Modules = &modules;
  phase.Flow = flow;
  job.Observer = &phase;
  const qint64 bytes = modules.LineBytes(flow);
  phase.Clock.start();
  const bool ok = job.Run();
  TUpdate u;
  u.Whole = double(phase.Clock.nsecsElapsed()) / 1e9;
  engine.CloseInterface();
  u.Programming = double(phase.EndNs - phase.StartNs) / 1e9;
  u.Bytes = modules.LineBytes(flow) - bytes;
  u.ProgrammingBytes = phase.EndBytes - phase.StartBytes;
  u.Ok = ok && FlashHolds(modules, flow, original, size);
  if (!u.Ok) std::fprintf(stderr, "workbench, %s: %s\n", Flows[flow].Name, qPrintable(job.StatusText));
  return u;
}

TUpdate RawUpdate(TModuleThread &modules, int flow, const TGlobalSettings &settings, uint32_t size, uint32_t seed,
                  const TRawWaits &waits) {
  const TFirmwareImage image = MakeImage(Flows[flow], size, seed);
  TRawImage raw;
  raw.Data = image.ProgData;
  raw.Start = image.ProgStart;
  raw.End = image.ProgEnd;
  raw.FlashBase = image.ARMFlashAddress;
  const qint64 bytes = modules.LineBytes(flow);
  qint64 startBytes = 0, endBytes = 0;
  const TRawResult r = RawFirmwareUpdate(
      modules.Front[flow]->Path().toStdString(), settings.ComBaud, uint8_t(settings.DeviceAddress()), raw, waits,
      [&](bool start) { (start ? startBytes : endBytes) = modules.LineBytes(flow); });
  TUpdate u;
  u.Whole = r.Seconds;
  u.Programming = r.ProgrammingSeconds;
  u.Bytes = modules.LineBytes(flow) - bytes;
  u.ProgrammingBytes = endBytes - startBytes;
  u.Ok = r.Ok && FlashHolds(modules, flow, image, size);
  if (!u.Ok) std::fprintf(stderr, "raw host, %s: %s\n", Flows[flow].Name, r.Ok ? "flash differs" : r.Failure.c_str());
  return u;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// What a phase took: the medians of both hosts and of the rounds' ratios.
void Report(const char *what, const std::vector<double> &workbench, const std::vector<double> &raw) {
  std::vector<double> ratios;
  for (size_t i = 0; i < workbench.size(); ++i) ratios.push_back(raw[i] / workbench[i]);
  std::printf("  %-12s workbench %7.2f s   raw host %7.2f s   ratio %.3f  (rounds %.3f to %.3f)\n", what,
              Median(workbench), Median(raw), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
}

// Busy and total time of all cores so far (/proc/stat, in clock ticks).
struct TCpuTimes {
  double Busy = 0, Total = 0;
  static TCpuTimes Now() {
    TCpuTimes t;
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly)) return t;
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    for (int i = 1; i < fields.size(); ++i) {
      const double v = fields[i].toDouble();
      t.Total += v;
      if (i != 4 && i != 5) t.Busy += v; // not idle, not waiting for I/O
    }
    return t;
  }
};

double OwnCpuSeconds() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

QByteArray LoadAverage() {
  QFile f(QStringLiteral("/proc/loadavg"));
  return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1 && QByteArray(argv[1]) == "pause") {
    // The engine's pause (the waits before boot commands) next to its floor, a plain
    // clock_nanosleep of the same length.
    TPrintingMessages m;
    TGlobalSettings st;
    TRequestEngine e(st, m);
    constexpr int n = 500;
    std::printf("Pause of the request engine against clock_nanosleep, mean of %d:\n", n);
    for (int ms : {1, 2, 5}) {
      QElapsedTimer t;
      t.start();
      for (int i = 0; i < n; ++i) e.Pause(ms);
      const double pause = double(t.nsecsElapsed()) / 1e6 / n;
      t.start();
      for (int i = 0; i < n; ++i) {
        timespec ts{0, ms * 1000000L};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
      }
      const double sleep = double(t.nsecsElapsed()) / 1e6 / n;
      std::printf("  %d ms: Pause %.3f ms   clock_nanosleep %.3f ms   ratio %.3f\n", ms, pause, sleep, sleep / pause);
    }
    return 0;
  }
  const uint32_t kilobytes = argc > 1 ? uint32_t(std::max(1, atoi(argv[1]))) : 32;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  const uint32_t size = kilobytes * 1024;
  bool run[FlowCount] = {true, true, true};
  if (argc > 3) {
    const QList<QByteArray> names = QByteArray(argv[3]).split(',');
    run[0] = names.contains("8");
    run[1] = names.contains("32");
    run[2] = names.contains("datagram");
  }

  TModuleThread modules;
  auto ready = modules.ready.get_future();
  modules.start();
  if (!ready.get()) {
    std::fprintf(stderr, "cannot open a pty\n");
    return 1;
  }

  const QByteArray loadBefore = LoadAverage();
  const TCpuTimes cpuBefore = TCpuTimes::Now();
  const double ownBefore = OwnCpuSeconds();
  QElapsedTimer wall;
  wall.start();

  TPrintingMessages messages;
  TGlobalSettings settings[FlowCount];
  std::vector<std::unique_ptr<TRequestEngine>> engines;
  for (int f = 0; f < FlowCount; ++f) {
    settings[f].ConnectionType = ctSerial;
    settings[f].ComPort = modules.Front[f]->Path();
    engines.push_back(std::make_unique<TRequestEngine>(settings[f], messages));
  }

  std::vector<TUpdate> workbench[FlowCount], raw[FlowCount];
  int failures = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int f = 0; f < FlowCount; ++f) {
      if (!run[f]) continue;
      TRequestEngine &engine = *engines[size_t(f)];
      const TRawWaits waits = WaitsOf(engine);
      TUpdate a, b;
      const uint32_t seed = uint32_t(2 * r);
      if (r % 2 == 0) {
        a = WorkbenchUpdate(modules, f, engine, size, seed);
        b = RawUpdate(modules, f, settings[f], size, seed + 1, waits);
      } else {
        b = RawUpdate(modules, f, settings[f], size, seed + 1, waits);
        a = WorkbenchUpdate(modules, f, engine, size, seed);
      }
      if (!a.Ok || !b.Ok) ++failures;
      workbench[f].push_back(a);
      raw[f].push_back(b);
    }
  }

  const double seconds = double(wall.nsecsElapsed()) / 1e9;
  const TCpuTimes cpuAfter = TCpuTimes::Now();
  const double own = OwnCpuSeconds() - ownBefore;
  const double cores = QThread::idealThreadCount();

  std::printf("Firmware update, %u KB over a pty at %d bit/s, median of %d rounds (hosts alternating):\n", kilobytes,
              Baud, rounds);
  for (int f = 0; f < FlowCount; ++f) {
    if (!run[f]) continue;
    auto pick = [](const std::vector<TUpdate> &v, double TUpdate::*m) {
      std::vector<double> out;
      for (const TUpdate &u : v) out.push_back(u.*m);
      return out;
    };
    std::printf("%s:\n", Flows[f].Name);
    Report("whole update", pick(workbench[f], &TUpdate::Whole), pick(raw[f], &TUpdate::Whole));
    Report("programming", pick(workbench[f], &TUpdate::Programming), pick(raw[f], &TUpdate::Programming));
    const qint64 progBytes = workbench[f].back().ProgrammingBytes;
    const double wire = double(progBytes) * 10.0 / Baud;
    std::printf("  wire limit of the programming: %.2f s (%lld bytes at %d bit/s); workbench %.2f x, raw host %.2f x\n",
                wire, progBytes, Baud, Median(pick(workbench[f], &TUpdate::Programming)) / wire,
                Median(pick(raw[f], &TUpdate::Programming)) / wire);
    bool same = true;
    for (int r = 0; r < rounds; ++r)
      same = same && workbench[f][size_t(r)].Bytes == raw[f][size_t(r)].Bytes &&
             workbench[f][size_t(r)].ProgrammingBytes == raw[f][size_t(r)].ProgrammingBytes;
    std::printf("  bytes on the line per update: workbench %lld, raw host %lld (%s)\n", workbench[f].back().Bytes,
                raw[f].back().Bytes, same ? "the same in every round" : "DIFFERENT");
    if (!same) ++failures;
  }
  std::printf("machine: load average %s before, %s after; all programs kept %.0f %% of the %g cores busy, this "
              "benchmark %.0f %% of one core, over %.0f s\n",
              loadBefore.constData(), LoadAverage().constData(),
              100.0 * (cpuAfter.Busy - cpuBefore.Busy) / std::max(1.0, cpuAfter.Total - cpuBefore.Total), cores,
              100.0 * own / seconds, seconds);
  sched_param sp{};
  const int policy = sched_getscheduler(0);
  sched_getparam(0, &sp);
  if (policy == SCHED_FIFO || policy == SCHED_RR)
    std::printf("scheduling: real-time (%s, priority %d)\n", policy == SCHED_FIFO ? "FIFO" : "RR", sp.sched_priority);
  else
    std::printf("scheduling: normal (nice %d); on a busy machine other programs' time slices widen the spread\n",
                getpriority(PRIO_PROCESS, 0));
  if (failures) std::printf("%d update(s) failed or differed\n", failures);
  modules.quit();
  modules.wait();
  return failures == 0 ? 0 : 1;
}
