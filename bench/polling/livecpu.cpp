// The workbench's CPU share while a live drive-tuning tool talks to a module that
// answers at once, against the goal of a tenth of one core.
//
// Each live tool runs for the given time through the request engine, the way its
// window drives it (without the window):
//   - the LoadSense adjusting tool: the load poll (25 ms tick) while the motor turns;
//   - the LoadTrim tool: the current-scale / load poll (1 ms tick) while the motor turns;
//   - the BLDC configurator: the six-value poll (1 ms tick) while the motor turns;
//   - the LoadSense profiler: a sweep with limits (position requests while the motor
//     travels between X1 and X2), aborted when the time is up;
//   - the LoadTrim tool and the BLDC configurator once more in their windows
//     (offscreen), whose charts and values follow the poll;
// on two connections:
//   - the built-in virtual module (connection type 8, in the workbench's process,
//     answering at once; its own work counts as the workbench's);
//   - kapl-sim on a pty without line timing (a process of its own, answering at once),
//     through the serial port transport.
// The CPU share is the process's user and system time (getrusage) over the wall time
// of the run; the requests per second show how fast the module was asked.
//
//   livecpu [seconds]     (default 10 s per tool and connection)

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "modules/modulecatalogue.h"
#include "sim/virtualtransport.h"
#include "tuning/bldcconfigurator.h"
#include "tuning/loadsensetool.h"
#include "tuning/loadtrimtool.h"
#include "tuning/stallprofiler.h"
#include "tuning/ui/formbldcconfigurator.h"
#include "tuning/ui/formloadtrim.h"

#ifndef KAPL_SIM_EXE
#define KAPL_SIM_EXE "kapl-sim"
#endif

namespace {

constexpr double GoalPercent = 10.0;

class TQuiet : public TMessageService {
public:
  int ShowMessageBoxAt(const QString &text, int, unsigned, int, int, int) override {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
    return mrOK;
  }
};

class TNoDialogs : public TDialogService {
public:
  QString OpenFileName(const QString &, const QString &, const QString &, TFolderKind) override { return QString(); }
  QString SaveFileName(const QString &, const QString &, const QString &, const QString &, TFolderKind) override {
    return QString();
  }
  QString FolderName(const QString &, const QString &) override { return QString(); }
  TPrintChoice PrintSetup(const QString &, bool) override { return {}; }
};

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct TTool {
  const char *Name;
  const char *Version; // the module it needs
  // Runs the tool on the open engine for `ms` milliseconds of wall time.
  std::function<void(TRequestEngine &, int ms)> Run;
};

struct TFigures {
  double CpuPercent = -1;
  double RequestsPerSecond = 0;
};

const TTool Tools[] = {
    {"LoadSense adjusting tool", "1161V307",
     [](TRequestEngine &engine, int ms) {
       TQuiet messages;
       TLoadSenseTool tool(engine, messages);
       tool.SetVelocity(600);
       tool.SetAcceleration(1000);
       tool.Start();
       tool.Rotate(false);
       engine.Pause(ms);
       tool.Stop();
       tool.Close();
     }},
    {"LoadTrim tool", "1210V307",
     [](TRequestEngine &engine, int ms) {
       TQuiet messages;
       TLoadTrimTool tool(engine, messages);
       tool.FormShow();
       tool.Rotate(false, 1000, 600);
       engine.Pause(ms);
       tool.MotorStop();
       tool.Close();
     }},
    {"BLDC configurator", "4201V150",
     [](TRequestEngine &engine, int ms) {
       TBLDCConfigurator c(engine, 4201);
       c.RotateRight(1500); // starts the poll
       engine.Pause(ms);
       c.MotorStop();
       c.Close();
     }},
    {"LoadSense profiler, sweep with limits", "1161V307",
     [](TRequestEngine &engine, int ms) {
       TQuiet messages;
       TNoDialogs dialogs;
       TStallProfiler profiler(&engine, messages, dialogs);
       QTimer::singleShot(ms, &profiler, [&] { profiler.Abort(); });
       profiler.Sweep({0, 100, 2000, true, 0, 200000, 2000});
     }},
    {"LoadTrim tool in its window", "1210V307",
     [](TRequestEngine &engine, int ms) {
       TQuiet messages;
       TNoDialogs dialogs;
       TFormLoadTrim form(engine, messages, dialogs);
       form.show(); // reads the parameters, then polls
       engine.Pause(200);
       form.Tool.Rotate(false, 1000, 600);
       engine.Pause(ms - 200);
       form.Tool.MotorStop();
       form.reject();
     }},
    {"BLDC configurator in its window", "4201V150",
     [](TRequestEngine &engine, int ms) {
       TNoDialogs dialogs;
       TFormBLDCConfigurator form(engine, 4201, dialogs);
       form.show(); // reads the parameters, then polls
       engine.Pause(200);
       form.Session.RotateRight(1500);
       engine.Pause(ms - 200);
       form.Session.MotorStop();
       form.reject();
     }},
};

TFigures Measure(TRequestEngine &engine, const TTool &tool, int ms) {
  TFigures f;
  if (!engine.OpenInterface()) return f;
  int replies = 0;
  auto counter = QObject::connect(&engine, &TRequestEngine::ReplyCompleted, [&] { ++replies; });
  const double cpu0 = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  tool.Run(engine, ms);
  const double seconds = wall.nsecsElapsed() / 1e9;
  f.CpuPercent = 100 * (CpuSeconds() - cpu0) / seconds;
  f.RequestsPerSecond = replies / seconds;
  QObject::disconnect(counter);
  engine.CloseInterface();
  return f;
}

TFigures OnBuiltIn(const TTool &tool, int ms) {
  TGlobalSettings settings;
  TQuiet messages;
  settings.ConnectionType = ctVirtualModule;
  settings.ComAddress = 1;
  TRequestEngine engine(settings, messages);
  TVirtualModuleIdentity id;
  id.Version = tool.Version;
  id.LoadNoisePercent = 5;
  InstallVirtualModule(engine, id);
  return Measure(engine, tool, ms);
}

TFigures OnKaplSim(const TTool &tool, int ms) {
  QProcess sim;
  sim.start(QStringLiteral(KAPL_SIM_EXE), {"--version", tool.Version, "--load", "0:300"});
  TFigures f;
  if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) return f;
  const QByteArray line = sim.readLine().trimmed();
  if (!line.startsWith("pty: ")) return f;
  TGlobalSettings settings;
  TQuiet messages;
  settings.ConnectionType = ctSerial;
  settings.ComPort = QString::fromLocal8Bit(line.mid(5));
  settings.ComBaud = 115200;
  settings.ComAddress = 1;
  TRequestEngine engine(settings, messages);
  f = Measure(engine, tool, ms);
  sim.terminate();
  sim.waitForFinished(5000);
  return f;
}

} // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const double seconds = argc > 1 ? std::max(0.5, atof(argv[1])) : 10.0;
  const int ms = int(seconds * 1000);

  std::printf("CPU of the workbench while a live tool runs %.1f s against a module that answers at once\n", seconds);
  std::printf("(goal: at most %.0f %% of one core; process time over wall time)\n", GoalPercent);
  std::printf("  %-38s %-22s %10s %10s %6s\n", "tool", "connection", "requests/s", "CPU", "ratio");
  for (const TTool &tool : Tools) {
    const std::pair<const char *, TFigures> runs[] = {{"built-in virtual module", OnBuiltIn(tool, ms)},
                                                      {"kapl-sim, untimed pty", OnKaplSim(tool, ms)}};
    for (const auto &[connection, f] : runs) {
      if (f.CpuPercent < 0) {
        std::printf("  %-38s %-22s %10s\n", tool.Name, connection, "failed");
        continue;
      }
      std::printf("  %-38s %-22s %10.0f %8.2f %% %6.2f\n", tool.Name, connection, f.RequestsPerSecond, f.CpuPercent,
                  f.CpuPercent / GoalPercent);
    }
  }
  return 0;
}
