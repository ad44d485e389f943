// Download throughput of the workbench: a program downloaded through the request engine
// and the transfer job into a virtual module, over a pseudo-terminal whose line timing
// is set to 115200 bit/s (the serial path, connection type 0), and in process
// (connection type 8).  Each is printed next to its floor: the wire's limit for 18 bytes
// per word (a 9-byte datagram and its 9-byte reply, 10 bits per byte).
//
//   bench_download [words]      (default 500)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>
#include <vector>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "program/enginelink.h"
#include "modules/moduleidentity.h"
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

struct TResult {
  bool ok = false;
  double seconds = 0;
  QString status;
};

TResult Download(TRequestEngine &engine, std::vector<TInstruction> &program) {
  TPrintingMessages messages;
  TEngineLink link(engine);
  TResult r;
  if (!engine.OpenInterface()) {
    r.status = QStringLiteral("interface did not open");
    return r;
  }
  TTransferJob job(link, messages, CatalogueModuleRules(), program, false);
  QElapsedTimer t;
  t.start();
  job.Run();
  r.seconds = double(t.nsecsElapsed()) / 1e9;
  r.ok = !job.Error;
  r.status = job.StatusText;
  engine.CloseInterface();
  return r;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int words = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
  std::vector<TInstruction> program;
  for (int i = 0; i < words; ++i) {
    TInstruction ins;
    ins.Code = MakeInstructionWord(19, 0, 0, i);
    program.push_back(ins);
  }
  // Datagrams of a download besides the words: identification, enter, end word, exit.
  const int datagrams = words + 4;
  const int baud = 115200;
  const double wireWordsPerSecond = baud / 10.0 / 18.0;

  TPrintingMessages messages;
  TGlobalSettings settings;
  QTextStream out(stdout);

  // Serial port on a pty with 115200 bit/s line timing.
  {
    TVirtualModuleIdentity id;
    id.MemoryWords = std::max(words + 1, 2048);
    TVirtualModule module(TSystemClock::Instance(), id);
    module.StartTicking(1);
    TPtyFrontEnd front({&module});
    front.BaudRate = baud;
    if (!front.Open()) {
      out << "pty: " << front.ErrorText() << "\n";
      return 1;
    }
    settings.ConnectionType = ctSerial;
    settings.ComPort = front.Path();
    settings.ComBaud = baud;
    settings.ComAddress = 1;
    TRequestEngine engine(settings, messages);
    const TResult r = Download(engine, program);
    out << "serial over pty at " << baud << " bit/s, " << words << " words: " << r.status
        << "\n";
    if (r.ok) {
      out << QString::asprintf("  workbench: %8.1f words/s (%.3f s, %d datagrams)\n",
                               words / r.seconds, r.seconds, datagrams);
      out << QString::asprintf("  wire limit: %7.1f words/s (18 bytes per word at %d bit/s)\n",
                               wireWordsPerSecond, baud);
      out << QString::asprintf("  ratio:      %7.1f %%\n",
                               100.0 * (words / r.seconds) / wireWordsPerSecond);
    }
  }

  // In process (connection type 8), no line timing.
  {
    TVirtualModuleIdentity id;
    id.MemoryWords = std::max(words + 1, 2048);
    TVirtualModule module(TSystemClock::Instance(), id);
    module.StartTicking(1);
    settings.ConnectionType = ctVirtualModule;
    TRequestEngine engine(settings, messages);
    InstallVirtualModule(engine, module);
    const TResult r = Download(engine, program);
    out << "virtual module in process, " << words << " words: " << r.status << "\n";
    if (r.ok)
      out << QString::asprintf("  workbench: %8.1f words/s (%.3f s)\n", words / r.seconds,
                               r.seconds);
  }
  out.flush();
  return 0;
}
