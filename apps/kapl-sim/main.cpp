// kapl-sim: runs virtual KAPL modules as a process of their own and prints where
// they listen, for the workbench or any other host program.  The modules run until
// the process is interrupted; with --state their program memory and EEPROM are kept
// in a file across restarts.

#include "sim/canfrontend.h"
#include "sim/korvofrontend.h"
#include "sim/ptyfrontend.h"
#include "sim/virtualmodule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// A self-pipe: the signal handler writes one byte to the write end and the event loop watches the
// read end, so the shutdown work runs outside the handler. Both ends stay -1 when the pipe cannot
// be made.
int signalPipe[2] = {-1, -1};

// Only a single write() happens here, since write is async-signal-safe. Its result is dropped on
// purpose: nothing can be done about a full or closed pipe inside a handler.
void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Example: base "mod.state" with modules at addresses 1 and 5 gives "mod.state" for index 0 and
// "mod.state.5" for index 1. The name depends on position and address, so the same --address list
// finds the same files after a restart.
QString StateFileFor(const QString &base, int index, int address) {
  // The first module uses the file as named; further modules add their address.
  return index == 0 ? base : QStringLiteral("%1.%2").arg(base).arg(address);
}

} // namespace

int main(int argc, char *argv[]) {
  // A state file beyond the file size limit (ulimit -f) fails its write, which is
  // reported, instead of ending the process with SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  // The application object must exist before the parser's process() call and before the timers,
  // notifiers and event loop used below.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kapl-sim"));

  // Options that name a value take it after the option, such as "--address 3". Repeatable ones
  // (address, load) are read with values() below.
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Runs virtual KAPL modules and prints where they listen.\n"
      "Point a host at the printed pty path (or the --link path) as a serial port;\n"
      "every module answers 9-byte datagrams sent to its own address.  With --korvo\n"
      "or --usb the pty speaks the KORVO packet protocol instead (the workbench opens\n"
      "it as the adapter's device); with --can the modules join a CAN bus."));
  p.addHelpOption();
  QCommandLineOption pty(QStringLiteral("pty"),
                         QStringLiteral("Listen on a pseudo-terminal (the default without --can, --korvo, --usb)."));
  QCommandLineOption link(QStringLiteral("link"),
                          QStringLiteral("Also make a symbolic link at <path> to the pty (of --pty, else of --korvo "
                                         "or --usb)."),
                          QStringLiteral("path"));
  QCommandLineOption can(QStringLiteral("can"),
                         QStringLiteral("Join the CAN bus <bus>, e.g. virtualcan:can0 or socketcan:vcan0; each module "
                                        "listens on its address as CAN ID and replies on CAN ID + 1."),
                         QStringLiteral("bus"));
  QCommandLineOption korvo(QStringLiteral("korvo"),
                           QStringLiteral("A KORVO adapter on a pseudo-terminal, carrying CAN, I2C and RS-485 to the "
                                          "modules."));
  QCommandLineOption usb(QStringLiteral("usb"),
                         QStringLiteral("The first module as a direct-USB module on a pseudo-terminal."));
  QCommandLineOption address(QStringLiteral("address"),
                             QStringLiteral("Module address; repeat for several modules on one stream (default 1)."),
                             QStringLiteral("n"));
  QCommandLineOption version(QStringLiteral("version"),
                             QStringLiteral("Firmware version characters, ###V#.## or ####V### (default 1161V140)."),
                             QStringLiteral("text"), QStringLiteral("1161V140"));
  QCommandLineOption replyAddress(QStringLiteral("reply-address"), QStringLiteral("Host address in replies (default 2)."),
                                  QStringLiteral("n"), QStringLiteral("2"));
  QCommandLineOption motors(QStringLiteral("motors"), QStringLiteral("Number of motors, 1..6 (default 1)."),
                            QStringLiteral("n"), QStringLiteral("1"));
  QCommandLineOption memory(QStringLiteral("memory"), QStringLiteral("Program memory in words (default 2048)."),
                            QStringLiteral("n"), QStringLiteral("2048"));
  QCommandLineOption breakpoints(QStringLiteral("breakpoints"), QStringLiteral("Breakpoint capacity (default 16)."),
                                 QStringLiteral("n"), QStringLiteral("16"));
  QCommandLineOption latency(QStringLiteral("latency"), QStringLiteral("Reply latency in ms (default 0)."),
                             QStringLiteral("ms"), QStringLiteral("0"));
  QCommandLineOption baud(QStringLiteral("baud"),
                          QStringLiteral("Emulate the timing of a serial line at this bit rate, following the "
                                         "module's baud rate parameter when a host changes it (default: none)."),
                          QStringLiteral("rate"), QStringLiteral("0"));
  QCommandLineOption state(QStringLiteral("state"),
                           QStringLiteral("Keep program memory and EEPROM in <file> across restarts (what a module "
                                          "with less memory or fewer motors cannot hold stays in the file)."),
                           QStringLiteral("file"));
  QCommandLineOption loadNoise(QStringLiteral("load-noise"),
                               QStringLiteral("Noise of each load reading in percent of its full scale (default 5)."),
                               QStringLiteral("percent"), QStringLiteral("5"));
  QCommandLineOption mechLoad(QStringLiteral("load"),
                              QStringLiteral("Mechanical load 0..1023 on a motor, as <motor>:<load>; repeat for several "
                                             "motors (default 0)."),
                              QStringLiteral("motor:load"));
  QCommandLineOption bootLoader(QStringLiteral("boot-loader"),
                                QStringLiteral("The boot loader instruction 242 enters: 8bit, 32bit or datagram (default: "
                                               "the one the module type has)."),
                                QStringLiteral("kind"));
  QCommandLineOption bootRate(QStringLiteral("boot-rate"),
                              QStringLiteral("The serial rate the datagram boot loader hears: 9600 or 115200 (default: "
                                             "both)."),
                              QStringLiteral("rate"), QStringLiteral("0"));
  QCommandLineOption dropWord(QStringLiteral("boot-drop-word"),
                              QStringLiteral("Firmware update fault: the answer to word n (from 0) is not sent."),
                              QStringLiteral("n"), QStringLiteral("-1"));
  QCommandLineOption corruptWord(QStringLiteral("boot-corrupt-word"),
                                 QStringLiteral("Firmware update fault: word n (from 0) is stored with its first byte "
                                                "inverted."),
                                 QStringLiteral("n"), QStringLiteral("-1"));
  QCommandLineOption failPage(QStringLiteral("boot-fail-page"),
                              QStringLiteral("Firmware update fault: page write n (from 0) leaves the flash as it was."),
                              QStringLiteral("n"), QStringLiteral("-1"));
  QCommandLineOption realtime(QStringLiteral("realtime"), QStringLiteral("Run in real time (the default)."));
  QCommandLineOption fast(QStringLiteral("fast"), QStringLiteral("Run ten times faster than real time."));
  p.addOptions({pty, link, can, korvo, usb, address, version, replyAddress, motors, memory, breakpoints, latency, baud, state,
                loadNoise, mechLoad, bootLoader, bootRate, dropWord, corruptWord, failPage, realtime, fast});
  // process() handles --help itself and ends the process on an unknown option or a missing value,
  // so everything after it sees only known options.
  p.process(app);

  // Base 0 lets a value be written in C notation ("0x10" is 16). Text that is not a number, or a
  // value outside lo..hi, ends the process with status 2. For example, "--motors 7" fails the 1..6
  // range.
  auto number = [&](const QCommandLineOption &o, int lo, int hi) {
    bool ok = false;
    const int v = p.value(o).toInt(&ok, 0);
    if (!ok || v < lo || v > hi) {
      std::fprintf(stderr, "kapl-sim: --%s must be a number from %d to %d\n",
                   qPrintable(o.names().first()), lo, hi);
      std::exit(2);
    }
    return v;
  };
  // Only the pair is refused. When neither is given, the system clock is used, the same as
  // --realtime.
  if (p.isSet(realtime) && p.isSet(fast)) {
    std::fprintf(stderr, "kapl-sim: --realtime and --fast exclude each other\n");
    return 2;
  }
  const QByteArray versionText = p.value(version).toLatin1();
  // Only the length is checked here, in Latin-1 bytes. The layout of the characters is left to the
  // module.
  if (versionText.size() != 8) {
    std::fprintf(stderr, "kapl-sim: --version needs eight characters, e.g. 1161V140\n");
    return 2;
  }
  TVirtualModuleIdentity base;
  base.Version = versionText;
  // The 0..255 range guarantees the cast to uint8_t does not wrap.
  base.ReplyAddress = uint8_t(number(replyAddress, 0, 255));
  base.Motors = number(motors, 1, 6);
  base.MemoryWords = number(memory, 1, 65536);
  base.MaxBreakpoints = number(breakpoints, 0, 1000);
  base.LatencyMs = number(latency, 0, 60000);
  const int baudRate = number(baud, 0, 10000000);
  base.LoadNoisePercent = number(loadNoise, 0, 100);
  // Each --load is checked against the motor count already parsed above, so motors count from 0.
  // With --motors 2, "1:500" is accepted and "2:500" is refused. The pairs are applied to every
  // module once it exists.
  QList<std::pair<int, int>> loads;
  for (const QString &l : p.values(mechLoad)) {
    const QStringList parts = l.split(QLatin1Char(':'));
    bool okMotor = false, okLoad = false;
    const int motor = parts.value(0).toInt(&okMotor), load = parts.value(1).toInt(&okLoad);
    if (parts.size() != 2 || !okMotor || !okLoad || motor < 0 || motor >= base.Motors || load < 0 || load > 1023) {
      std::fprintf(stderr, "kapl-sim: --load needs <motor>:<load> with a motor of the module and a load from 0 to 1023\n");
      return 2;
    }
    loads << std::pair{motor, load};
  }
  // The line timing sleeps for fractions of a millisecond: without the kernel's timer
  // slack those sleeps end on time.
  if (baudRate > 0) prctl(PR_SET_TIMERSLACK, 1UL);
  // Without --boot-loader, the identity keeps whatever boot-loader value it was given by default.
  if (p.isSet(bootLoader)) {
    const QString kind = p.value(bootLoader);
    if (kind == QLatin1String("8bit")) base.BootLoader = bk8Bit;
    else if (kind == QLatin1String("32bit")) base.BootLoader = bk32Bit;
    else if (kind == QLatin1String("datagram")) base.BootLoader = bkDatagram;
    else {
      std::fprintf(stderr, "kapl-sim: --boot-loader must be 8bit, 32bit or datagram\n");
      return 2;
    }
  }
  // The range check lets only 0 through 115200; the exact check below then leaves 0, 9600 and
  // 115200. Per the option's help, 0 means both rates.
  base.BootRate = number(bootRate, 0, 115200);
  if (base.BootRate != 0 && base.BootRate != 9600 && base.BootRate != 115200) {
    std::fprintf(stderr, "kapl-sim: --boot-rate must be 9600 or 115200\n");
    return 2;
  }
  // Word and page numbers count from 0, so the default -1 sits below every valid number. The same
  // fault settings are copied into each module.
  TVirtualModuleFaults faults;
  faults.BootDropWordAnswer = number(dropWord, -1, 1 << 30);
  faults.BootCorruptWord = number(corruptWord, -1, 1 << 30);
  faults.BootFailPageWrite = number(failPage, -1, 1 << 30);

  // Addresses may be written in C notation, as with number(). A repeated address such as
  // "--address 3 --address 0x3" is refused, because every module must answer its own address. No
  // --address at all gives one module at 1.
  QList<int> addresses;
  for (const QString &a : p.values(address)) {
    bool ok = false;
    const int v = a.toInt(&ok, 0);
    if (!ok || v < 1 || v > 255 || addresses.contains(v)) {
      std::fprintf(stderr, "kapl-sim: --address must be distinct numbers from 1 to 255\n");
      return 2;
    }
    addresses << v;
  }
  if (addresses.isEmpty()) addresses << 1;

  // The clock: the system clock, or a virtual one that a timer advances ten times
  // faster than real time.
  std::unique_ptr<TVirtualClock> fastClock;
  // The clock must outlive the modules, which keep a reference to it. fastClock is declared before
  // modules, so the owned virtual clock is destroyed after them.
  TClock *clock = &TSystemClock::Instance();
  QTimer fastTimer;
  if (p.isSet(fast)) {
    fastClock = std::make_unique<TVirtualClock>();
    clock = fastClock.get();
    // Advance(10) on each 1 ms timeout makes the virtual clock run ten times faster than the
    // timer.
    QObject::connect(&fastTimer, &QTimer::timeout, &app, [&] { fastClock->Advance(10); });
    fastTimer.start(1);
  }

  std::vector<std::unique_ptr<TVirtualModule>> modules;
  QList<TVirtualModule *> list;
  const QString stateBase = p.value(state);
  for (int i = 0; i < addresses.size(); ++i) {
    // Each module starts from a copy of the shared settings and differs only in its address. Its
    // CAN IDs come from that address: address 5 listens on CAN ID 5 and replies on 6.
    TVirtualModuleIdentity id = base;
    id.Address = uint8_t(addresses[i]);
    id.CanId = uint32_t(addresses[i]);
    id.CanReplyId = uint32_t(addresses[i] + 1);
    auto m = std::make_unique<TVirtualModule>(*clock, id);
    m->Faults() = faults;
    if (!stateBase.isEmpty()) {
      const QString file = StateFileFor(stateBase, i, addresses[i]);
      const QFileInfo info(file);
      QString why;
      // A symlink counts as present even when its target is missing. In that case LoadState
      // reports the problem rather than the module quietly starting blank.
      if ((info.exists() || info.isSymLink()) && !m->LoadState(file, &why)) {
        std::fprintf(stderr, "kapl-sim: cannot read the state file %s: %s\n", qPrintable(file), qPrintable(why));
        return 1;
      }
      // A state file that cannot be written would lose every change without a word:
      // better not to start.
      if (!m->SaveState(file, &why)) {
        std::fprintf(stderr, "kapl-sim: cannot write the state file %s: %s\n", qPrintable(file), qPrintable(why));
        return 1;
      }
    }
    for (const auto &[motor, load] : loads) m->SetMechanicalLoad(motor, load);
    m->StartTicking(1);
    // The front-ends get raw pointers, while modules keeps ownership. The pointers stay valid
    // because the process ends through _Exit before modules is destroyed.
    list << m.get();
    modules.push_back(std::move(m));
  }

  // The front-ends.  --link goes to the first pty made.
  const bool wantPty = p.isSet(pty) || !(p.isSet(can) || p.isSet(korvo) || p.isSet(usb));
  // linkPath is cleared after each successful pty-based Open. Only the first of pty, korvo and
  // usb, in that order, gets the --link path. The CAN front-end never takes it.
  QString linkPath = p.value(link);
  auto failed = [](const QString &text) {
    std::fprintf(stderr, "kapl-sim: %s\n", qPrintable(text));
    return 1;
  };
  std::unique_ptr<TPtyFrontEnd> front;
  if (wantPty) {
    front = std::make_unique<TPtyFrontEnd>(list);
    front->BaudRate = baudRate;
    // A front-end that cannot open ends the process with status 1. Modules already running are
    // dropped with it.
    if (!front->Open(linkPath)) return failed(front->ErrorText());
    std::printf("pty: %s\n", qPrintable(front->Path()));
    if (!front->LinkPath().isEmpty()) std::printf("link: %s\n", qPrintable(front->LinkPath()));
    linkPath.clear();
  }
  std::unique_ptr<TKorvoFrontEnd> korvoFront, usbFront;
  if (p.isSet(korvo)) {
    korvoFront = std::make_unique<TKorvoFrontEnd>(list, TKorvoFrontEnd::kAdapter);
    if (!korvoFront->Open(linkPath)) return failed(korvoFront->ErrorText());
    std::printf("korvo: %s\n", qPrintable(korvoFront->Path()));
    if (!korvoFront->LinkPath().isEmpty()) std::printf("link: %s\n", qPrintable(korvoFront->LinkPath()));
    linkPath.clear();
  }
  if (p.isSet(usb)) {
    usbFront = std::make_unique<TKorvoFrontEnd>(list, TKorvoFrontEnd::kDirectUsb);
    if (!usbFront->Open(linkPath)) return failed(usbFront->ErrorText());
    std::printf("usb: %s\n", qPrintable(usbFront->Path()));
    if (!usbFront->LinkPath().isEmpty()) std::printf("link: %s\n", qPrintable(usbFront->LinkPath()));
    linkPath.clear();
  }
  std::unique_ptr<TCanFrontEnd> canFront;
  if (p.isSet(can)) {
    canFront = std::make_unique<TCanFrontEnd>(list);
    if (!canFront->Open(p.value(can))) return failed(canFront->ErrorText());
    std::printf("can: %s\n", qPrintable(canFront->BusName()));
  }
  // These lines go to a host that may read stdout through a pipe. There, stdio buffers fully, so
  // the flush below is what lets the host see the addresses before the first event.
  for (const auto &m : modules)
    std::printf("module: address %d, reply address %d, CAN ID %u, CAN reply ID %u, version %s, boot loader %s%s\n",
                m->Address(), m->ReplyAddress(), m->CanId(), m->CanReplyId(), m->Identity().Version.constData(),
                qPrintable(m->BootLoaderText()), m->InBootLoader() ? ", in its boot loader" : "");
  std::fflush(stdout);

  // The state files follow every change, checked once a second, and once more at the
  // end.  A file that cannot be written is reported (once, until a write succeeds
  // again); the next check tries again.
  std::vector<QByteArray> saved(modules.size());
  std::vector<bool> failing(modules.size(), false);
  // allSaved reflects only the most recent pass, since saveStates resets it to true at the start.
  // It stays true when no --state is given.
  bool allSaved = true;
  auto saveStates = [&] {
    allSaved = true;
    if (stateBase.isEmpty()) return;
    for (size_t i = 0; i < modules.size(); ++i) {
      const QByteArray data = modules[i]->StateData();
      if (data == saved[i]) continue;
      const QString file = StateFileFor(stateBase, int(i), modules[i]->Identity().Address);
      QString why;
      if (modules[i]->SaveState(file, &why)) {
        saved[i] = data;
        failing[i] = false;
        continue;
      }
      allSaved = false;
      // failing[i] keeps a persistent write error to one message per module. A later successful
      // write clears it, so a new failure is reported again.
      if (!failing[i])
        std::fprintf(stderr, "kapl-sim: cannot write the state file %s: %s\n", qPrintable(file), qPrintable(why));
      failing[i] = true;
    }
  };
  saveStates();
  QTimer saveTimer;
  // The once-a-second check runs on the event loop, so it never overlaps a module's own work.
  QObject::connect(&saveTimer, &QTimer::timeout, &app, saveStates);
  saveTimer.start(1000);

  // SIGINT and SIGTERM reach the event loop through a pipe and end the process at
  // once: the state files are written and the links removed, and the work still
  // queued (replies waiting for their line time, say, thousands of them under a flood)
  // is dropped with the process instead of being taken apart piece by piece.
  auto finish = [&] {
    saveStates();
    if (front) front->Close();
    if (korvoFront) korvoFront->Close();
    if (usbFront) usbFront->Close();
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no destructors or atexit handlers, which is why stdout and stderr are flushed by
    // hand just before it.
    std::_Exit(allSaved ? 0 : 1);
  };
  // If the pipe cannot be made, no handlers are installed and SIGINT or SIGTERM keep their default
  // action. The process then ends without the last save.
  if (::pipe(signalPipe) == 0) {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
  }
  // The notifier fires when a signal byte arrives. finish never returns, so the byte is never read
  // back.
  QSocketNotifier sigNotifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&sigNotifier, &QSocketNotifier::activated, &app, finish);

  app.exec();
  // This runs only if the event loop returns by other means. finish ends the process itself, so
  // main never reaches its end.
  finish();
}
