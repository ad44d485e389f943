// Firmware update throughput: a 32 KB image programmed through each boot flow (the
// 8-bit, the 32-bit and the datagram boot loader of the virtual module) by the request
// engine and the firmware job, over a pseudo-terminal whose line timing is 115200 bit/s
// (the serial path, connection type 0).  The programming (from the erase to the end)
// is printed next to its floor: the time the bytes it exchanged (counted on the line,
// both ways, 10 bits per byte) take at that rate, and the ratio.  The whole update is
// printed too: before the datagram boot loader is found, the two identify commands
// that it does not answer wait 5 s each.
//
// The fixed waits of the flows (the module's jump into its boot loader, the restart of
// the new firmware, the pauses around a change of the datagram rate) are set to 0 and
// BootloaderPauseTime to 0: they are waits of the module, not of the wire.  With the
// default pause of 1 ms, the 32-bit and the datagram flow add 1 ms per word.
//
//   bench_firmware [kilobytes]      (default 32)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>
#include <sys/prctl.h>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "firmware/flashjob.h"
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

// The time and the bytes on the line when programming began (the status "Erasing...").
struct TPhase : TFlashObserver {
  QElapsedTimer *Clock = nullptr;
  const TPtyFrontEnd *Line = nullptr;
  qint64 StartNs = -1, StartBytes = 0;
  void StatusChanged(const QString &text) override {
    if (StartNs >= 0 || text != QLatin1String(FlashText::Erasing)) return;
    StartNs = Clock->nsecsElapsed();
    StartBytes = Line->BytesFromHost + Line->BytesToHost;
  }
};

struct TFlow {
  const char *Name;
  QByteArray Firmware; // the module's version: its type selects the boot loader
  QByteArray Image;    // the image's version characters
  uint32_t Start;
  uint32_t FlashBase;  // 0: not a 32-bit image
};

TFirmwareImage MakeImage(const TFlow &f, uint32_t size) {
  TFirmwareImage im;
  for (uint32_t i = 0; i < size; ++i) im.ProgData[f.Start + i] = uint8_t((i * 29 + 11) ^ (i >> 7));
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

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // The emulated line sleeps for a few hundred microseconds per boot command: without
  // the kernel's default timer slack of 50 us those sleeps end on time.
  prctl(PR_SET_TIMERSLACK, 1UL);
  const uint32_t kilobytes = argc > 1 ? uint32_t(std::max(1, atoi(argv[1]))) : 32;
  const uint32_t size = kilobytes * 1024;
  const int baud = 115200;
  QTextStream out(stdout);
  const TFlow flows[] = {{"8-bit boot loader (VRAX-1160)", "1160V131", "1160V140", 0, 0},
                         {"32-bit boot loader (VRAX-1410)", "1410V150", "1410V160", 0x4000, 0x8000000},
                         {"datagram boot loader (VRAX-1161)", "1161V140", "1161V141", 0, 0}};
  int failures = 0;
  for (const TFlow &f : flows) {
    TVirtualModuleIdentity id;
    id.Version = f.Firmware;
    TVirtualModule module(TSystemClock::Instance(), id);
    TPtyFrontEnd front({&module});
    front.BaudRate = baud;
    if (!front.Open()) {
      out << "pty: " << front.ErrorText() << "\n";
      return 1;
    }
    TPrintingMessages messages;
    TGlobalSettings settings;
    settings.ConnectionType = ctSerial;
    settings.ComPort = front.Path();
    settings.BootloaderPauseTime = 0;
    TRequestEngine engine(settings, messages);
    engine.Timeouts().BaudSwitchPauseMs = 0;
    if (!engine.OpenInterface()) {
      out << "the serial port on the pty did not open\n";
      return 1;
    }
    TFirmwareImage image = MakeImage(f, size);
    TFlashJob job(engine, messages, image);
    job.Timings = {0, 0, 0, 0};
    QElapsedTimer t;
    TPhase phase;
    phase.Clock = &t;
    phase.Line = &front;
    job.Observer = &phase;
    t.start();
    const bool ok = job.Run();
    const double total = double(t.nsecsElapsed()) / 1e9;
    const double seconds = double(t.nsecsElapsed() - phase.StartNs) / 1e9;
    engine.CloseInterface();
    const qint64 bytes = front.BytesFromHost + front.BytesToHost - phase.StartBytes;
    const double floor = double(bytes) * 10.0 / baud;
    out << f.Name << ", " << kilobytes << " KB over a pty at " << baud << " bit/s: " << job.StatusText << "\n";
    if (!ok) {
      ++failures;
      continue;
    }
    const bool stored = module.Flash().mid(f.FlashBase ? f.Start : 0, qsizetype(size)) ==
                        QByteArray(reinterpret_cast<const char *>(image.ProgData.data() + f.Start), qsizetype(size));
    out << QString::asprintf("  programming: %7.2f s  (erase to end: %lld bytes on the line, flash %s)\n", seconds,
                             bytes, stored ? "holds the image" : "DIFFERS");
    out << QString::asprintf("  wire limit:  %7.2f s  (those bytes at %d bit/s, 10 bits each)\n", floor, baud);
    out << QString::asprintf("  ratio:       %7.2f    (programming / wire limit)\n", seconds / floor);
    out << QString::asprintf("  whole update: %6.2f s\n", total);
    if (!stored) ++failures;
  }
  out.flush();
  return failures == 0 ? 0 : 1;
}
