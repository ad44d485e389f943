// The byte-stream front-end on a pseudo-terminal: datagrams written to the pty by a
// host are answered by the module of their address, a partial datagram is dropped
// after a pause, and kapl-sim answers a plain shell program that is not part of the
// workbench.

#include "comm/ftdilayer.h"
#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "lang/instructionset.h"
#include "modules/bootdevices.h"
#include "scripteddialogs.h"
#include "sim/ptyfrontend.h"
#include "sim/virtualmodule.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

QByteArray Datagram(uint8_t addr, uint8_t cmd, uint8_t type, uint8_t motor, int32_t value) {
  QByteArray f(9, '\0');
  f[0] = char(addr);
  f[1] = char(cmd);
  f[2] = char(type);
  f[3] = char(motor);
  for (int i = 0; i < 4; ++i) f[4 + i] = char(uint32_t(value) >> (24 - 8 * i));
  unsigned s = 0;
  for (int i = 0; i < 8; ++i) s += uint8_t(f[i]);
  f[8] = char(uint8_t(s));
  return f;
}

// The host side: the slave path opened as a serial program would.
class THost {
public:
  explicit THost(const QString &path) { fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
  ~THost() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  void Write(const QByteArray &b) { QCOMPARE(::write(fd_, b.constData(), size_t(b.size())), ssize_t(b.size())); }
  // Writes what the pty takes at once; the count, or -1 when it takes nothing.
  qint64 TryWrite(const QByteArray &b) { return ::write(fd_, b.constData(), size_t(b.size())); }
  // Reads until count bytes have come, processing events meanwhile; empty on time-out.
  QByteArray Read(int count, int timeoutMs = 5000) {
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (out.size() < count && t.elapsed() < timeoutMs) {
      char buf[64];
      const ssize_t n = ::read(fd_, buf, size_t(std::min<qsizetype>(64, count - out.size())));
      if (n > 0) out.append(buf, n);
      else QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return out.size() == count ? out : QByteArray();
  }

private:
  int fd_ = -1;
};

// A module and its pty with line timing, both on one virtual clock, and a host that
// writes and reads without blocking.
struct TTimedLine {
  explicit TTimedLine(int baud, int latencyMs = 0, const QByteArray &version = {})
      : Module(Clock, Identity(latencyMs, version)), Front({&Module}, Clock) {
    Front.BaudRate = baud;
    if (Front.Open()) Fd = ::open(Front.Path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~TTimedLine() {
    if (Fd >= 0) ::close(Fd);
  }
  static TVirtualModuleIdentity Identity(int latencyMs, const QByteArray &version) {
    TVirtualModuleIdentity id;
    id.LatencyMs = latencyMs;
    if (!version.isEmpty()) id.Version = version;
    return id;
  }
  // Lets the front-end read what the host wrote (and the module give its replies)
  // without moving the clock.
  void Pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Moves the clock to us and runs the module and the line up to then.
  void At(qint64 us) {
    Clock.AdvanceUs(us - Clock.NowUs());
    for (int i = 0; i < 3; ++i) {
      Module.Advance();
      Front.Advance();
      Pump();
    }
  }
  // Writes as much as the pty takes; returns the bytes written.
  qint64 Write(const QByteArray &bytes) {
    const ssize_t n = ::write(Fd, bytes.constData(), size_t(bytes.size()));
    return n < 0 ? 0 : n;
  }
  QByteArray ReadAll() {
    QByteArray out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(Fd, buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }

  TVirtualClock Clock;
  TVirtualModule Module;
  TPtyFrontEnd Front;
  int Fd = -1;
};

// The time n bytes of 10 bits take at baud, in microseconds.
double WireUs(int bytes, int baud) { return bytes * 10 * 1e6 / baud; }

} // namespace

class TestPtyFrontEnd : public QObject {
  Q_OBJECT
private slots:
  void answersThroughThePty() {
    TVirtualClock clock;
    TVirtualModule module(clock);
    TPtyFrontEnd front({&module});
    QTemporaryDir dir;
    const QString link = dir.filePath("module");
    QVERIFY2(front.Open(link), qPrintable(front.ErrorText()));
    QVERIFY(front.Path().startsWith("/dev/"));
    THost host(link);
    QVERIFY(host.Ok());
    host.Write(Datagram(1, 136, 0, 0, 0));
    const QByteArray r = host.Read(9);
    QCOMPARE(r, QByteArray("\x02") + "1161V140");
    host.Write(Datagram(1, 6, 4, 0, 0));
    QCOMPARE(host.Read(9), TVirtualModule::MakeReply(2, 1, 100, 6, 1000));
    front.Close();
    QVERIFY(!QFile::exists(link));
  }

  // Download, read-back, breakpoints, stepping, EEPROM lock and the download refusals
  // with raw datagrams over the pty.
  void fullSessionOverThePty() {
    TVirtualClock clock;
    TVirtualModule module(clock);
    TPtyFrontEnd front({&module});
    QVERIFY(front.Open());
    THost host(front.Path());
    QVERIFY(host.Ok());
    auto ask = [&](uint8_t cmd, uint8_t type = 0, uint8_t motor = 0, int32_t value = 0) {
      host.Write(Datagram(1, cmd, type, motor, value));
      return host.Read(9);
    };
    auto status = [&](uint8_t cmd, uint8_t type = 0, uint8_t motor = 0, int32_t value = 0) {
      const QByteArray r = ask(cmd, type, motor, value);
      return r.size() == 9 && uint8_t(r[3]) == cmd ? int(uint8_t(r[2])) : -1;
    };
    auto value = [&](uint8_t cmd, uint8_t type = 0, uint8_t motor = 0, int32_t v = 0) {
      const QByteArray r = ask(cmd, type, motor, v);
      return r.size() == 9 ? int32_t((uint32_t(uint8_t(r[4])) << 24) | (uint32_t(uint8_t(r[5])) << 16) |
                                     (uint32_t(uint8_t(r[6])) << 8) | uint8_t(r[7]))
                           : -1;
    };
    auto run = [&](int ms) {
      clock.Advance(ms);
      module.Advance();
    };
    QCOMPARE(status(cmdEnterDownloadMode), 100);
    QCOMPARE(status(19, 9, 0, 5), 101);  // CALC LOAD, 5
    QCOMPARE(status(27, 0, 0, 10), 101); // WAIT TICKS, 0, 10
    QCOMPARE(status(19, 0, 0, 1), 101);  // CALC ADD, 1
    QCOMPARE(status(28), 101);           // STOP
    QCOMPARE(status(0), 101);            // end word
    QCOMPARE(status(cmdExitDownloadMode), 100);
    QCOMPARE(ask(cmdReadProgramMemory, 0, 0, 1).mid(1), QByteArray("\x1b\x00\x00\x00\x00\x00\x0a\x25", 8));
    QCOMPARE(ask(cmdReadProgramMemory, 0, 0, 4).mid(1), QByteArray(8, '\0'));
    QCOMPARE(value(cmdBreakpoint, 3), 16);
    QCOMPARE(status(cmdBreakpoint, 0, 0, 2), 100);
    QCOMPARE(status(cmdResetApplication), 100);
    QCOMPARE(status(cmdRunApplication), 100);
    run(200);
    QCOMPARE(value(cmdGetApplicationStatus, 1), 0x02000002);
    QCOMPARE(status(cmdStepApplication), 100);
    QCOMPARE(value(cmdGetApplicationStatus, 2), 6);
    QCOMPARE(status(cmdRunApplication), 100);
    run(10);
    QCOMPARE(value(cmdGetApplicationStatus, 1), 0x00000003);

    QCOMPARE(status(9, 73, 0, VirtualModuleLockCode), 100);
    QCOMPARE(status(7, 4, 0), int(vsEepromLocked));
    QCOMPARE(status(9, 73, 0, VirtualModuleUnlockCode), 100);
    QCOMPARE(status(7, 4, 0), 100);

    QCOMPARE(status(1, 0, 0, 100), 100); // ROR
    QCOMPARE(status(cmdEnterDownloadMode), 10);
    QCOMPARE(status(3), 100);            // MST
    QCOMPARE(status(9, 81, 0, 1), 100);  // program memory protection
    QCOMPARE(status(cmdEnterDownloadMode), 8);
    QCOMPARE(status(9, 81, 0, 0), 100);
    module.Faults().FailWriteAt = 0;
    QCOMPARE(status(cmdEnterDownloadMode), 100);
    QCOMPARE(status(19, 9, 0, 1), 7);
    QCOMPARE(status(cmdExitDownloadMode), 100);

    module.Faults().DropReplies = 1;
    host.Write(Datagram(1, 6, 4, 0, 0));
    QVERIFY(host.Read(1, 200).isEmpty());
    QCOMPARE(value(6, 4), 1000);
  }

  void modulesShareOneStream() {
    TVirtualClock clock;
    TVirtualModuleIdentity a, b;
    b.Address = 3;
    b.Version = "555V1.04";
    TVirtualModule m1(clock, a), m3(clock, b);
    TPtyFrontEnd front({&m1, &m3});
    QVERIFY(front.Open());
    THost host(front.Path());
    QVERIFY(host.Ok());
    host.Write(Datagram(3, 136, 0, 0, 0));
    QCOMPARE(host.Read(9).mid(1), QByteArray("555V1.04"));
    host.Write(Datagram(5, 136, 0, 0, 0)); // nobody has address 5
    host.Write(Datagram(1, 136, 0, 0, 0));
    QCOMPARE(host.Read(9).mid(1), QByteArray("1161V140"));
    // A change of address on one module does not disturb the other.
    host.Write(Datagram(1, 9, 66, 0, 4));
    QCOMPARE(host.Read(9), TVirtualModule::MakeReply(2, 1, 100, 9, 4));
    host.Write(Datagram(4, 6, 4, 0, 0));
    QCOMPARE(uint8_t(host.Read(9)[1]), uint8_t(4));
    host.Write(Datagram(3, 6, 4, 0, 0));
    QCOMPARE(uint8_t(host.Read(9)[1]), uint8_t(3));
  }

  void lineTimingKeepsOrder() {
    // With line timing every datagram and reply is delayed by its time on the line;
    // replies keep their order.
    TVirtualClock clock;
    TVirtualModule module(clock);
    TPtyFrontEnd front({&module});
    front.BaudRate = 9600;
    QVERIFY(front.Open());
    THost host(front.Path());
    host.Write(Datagram(1, 6, 4, 0, 0) + Datagram(1, 6, 5, 0, 0) + Datagram(1, 136, 0, 0, 0));
    QCOMPARE(host.Read(27), TVirtualModule::MakeReply(2, 1, 100, 6, 1000) + TVirtualModule::MakeReply(2, 1, 100, 6, 2000) +
                                QByteArray("\x02") + "1161V140");
  }

  // A datagram reaches the module when its ninth byte has arrived, the reply the host
  // when its ninth byte has arrived back: what the wire takes, to the microsecond, plus
  // the module's latency.
  void requestTakesTheWiresTime_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("latencyMs");
    QTest::newRow("9600") << 9600 << 0;
    QTest::newRow("19200") << 19200 << 0;
    QTest::newRow("115200") << 115200 << 0;
    QTest::newRow("1000000") << 1000000 << 0;
    QTest::newRow("115200, latency 3 ms") << 115200 << 3;
  }
  void requestTakesTheWiresTime() {
    QFETCH(int, baud);
    QFETCH(int, latencyMs);
    TTimedLine line(baud, latencyMs);
    QVERIFY(line.Fd >= 0);
    QCOMPARE(line.Write(Datagram(1, 9, 7, 2, 4711)), qint64(9)); // SGP 7, 2: user variable 7
    line.Pump();
    const double in = WireUs(9, baud);
    line.At(qint64(in) - 1);
    QCOMPARE(line.Module.UserVariable(7), 0); // the last byte is still on its way
    line.At(qint64(in) + 1);
    QCOMPARE(line.Module.UserVariable(7), 4711);
    const double back = in + latencyMs * 1000 + WireUs(9, baud);
    line.At(qint64(back) - 1);
    QVERIFY(line.ReadAll().isEmpty());
    line.At(qint64(back) + 1);
    QCOMPARE(line.ReadAll(), TVirtualModule::MakeReply(2, 1, 100, 9, 4711));
    QCOMPARE(line.Front.Queued(), 0);
  }

  // A boot loader of single-letter commands hears its bytes over the same timed line:
  // its answer is in when the command's bytes and then the answer's have crossed it.
  void bootCommandsTakeTheWiresTime() {
    const int baud = 9600;
    TTimedLine line(baud, 0, "1160V130"); // the 8-bit boot loader, which hears 9600 bit/s
    QVERIFY(line.Fd >= 0);
    termios t;
    QCOMPARE(tcgetattr(line.Fd, &t), 0);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    QCOMPARE(tcsetattr(line.Fd, TCSANOW, &t), 0);
    line.Write(Datagram(1, BootEntryInstruction, BootEntryGuard[0], BootEntryGuard[1], 0x424F4F54));
    line.Pump();
    line.At(qint64(WireUs(9, baud)) + 1);
    QVERIFY(line.Module.BootCommandsExpected());
    QVERIFY(line.ReadAll().isEmpty()); // the jump is not answered
    const qint64 start = line.Clock.NowUs();
    QCOMPARE(line.Write("S"), qint64(1));
    line.Pump();
    const QByteArray answer("VRAXBOOT\r");
    const qint64 due = start + qint64(WireUs(1 + int(answer.size()), baud));
    line.At(due - 1);
    QVERIFY(line.ReadAll().isEmpty());
    line.At(due + 1);
    QCOMPARE(line.ReadAll(), answer);
    QCOMPARE(line.Front.Queued(), 0);
  }

  // Datagrams written at once follow each other on the line; each reply starts when
  // its datagram is in and the line back is free.
  void datagramsFollowEachOther() {
    const int baud = 9600;
    TTimedLine line(baud);
    QVERIFY(line.Fd >= 0);
    line.Write(Datagram(1, 6, 4, 0, 0) + Datagram(1, 6, 5, 0, 0) + Datagram(1, 136, 0, 0, 0));
    line.Pump();
    const QByteArray replies[3] = {TVirtualModule::MakeReply(2, 1, 100, 6, 1000),
                                   TVirtualModule::MakeReply(2, 1, 100, 6, 2000), QByteArray("\x02") + "1161V140"};
    for (int k = 0; k < 3; ++k) {
      // Reply k is in when datagram k + 1 is, and 9 byte times later.
      const double due = WireUs(9 * (k + 2), baud);
      line.At(qint64(due) - 1);
      QVERIFY2(line.ReadAll().isEmpty(), qPrintable(QString::number(k)));
      line.At(qint64(due) + 1);
      QCOMPARE(line.ReadAll(), replies[k]);
    }
  }

  // After the reply to SGP 65 both directions run at the new rate.
  void lineFollowsTheModulesBaudRate() {
    TTimedLine line(9600);
    QVERIFY(line.Fd >= 0);
    line.Write(Datagram(1, 9, 65, 0, 7)); // 115200 bit/s
    line.Pump();
    line.At(qint64(WireUs(18, 9600)) - 1);
    QVERIFY(line.ReadAll().isEmpty());
    line.At(qint64(WireUs(18, 9600)) + 1);
    QCOMPARE(line.ReadAll(), TVirtualModule::MakeReply(2, 1, 100, 9, 7));
    QCOMPARE(line.Front.BaudRate, 115200);
    const qint64 start = line.Clock.NowUs();
    line.Write(Datagram(1, 10, 65, 0, 0));
    line.Pump();
    line.At(start + qint64(WireUs(18, 115200)) - 1);
    QVERIFY(line.ReadAll().isEmpty());
    line.At(start + qint64(WireUs(18, 115200)) + 1);
    QCOMPARE(line.ReadAll(), TVirtualModule::MakeReply(2, 1, 100, 10, 7));
  }

  // A host that writes far more than the line carries: the front-end stops reading,
  // the host's writes wait in the pty, the line's queue stays short, and every
  // datagram is answered in the wire's time.
  void floodIsHeldBackByTheLine() {
    const int baud = 9600, count = 400;
    TTimedLine line(baud);
    QVERIFY(line.Fd >= 0);
    QByteArray flood;
    for (int i = 0; i < count; ++i) flood += Datagram(1, 9, 7, 2, i); // SGP 7, 2: user variable 7
    qint64 written = 0;
    int maxQueued = 0;
    QByteArray replies;
    QElapsedTimer guard;
    guard.start();
    while (replies.size() < 9 * count && guard.elapsed() < 60000) {
      if (written < flood.size()) written += line.Write(flood.mid(written));
      line.Pump();
      maxQueued = std::max(maxQueued, line.Front.Queued());
      line.At(line.Clock.NowUs() + 1000);
      replies += line.ReadAll();
    }
    QCOMPARE(replies.size(), 9 * count);
    for (int i = 0; i < count; ++i)
      QCOMPARE(replies.mid(9 * i, 9), TVirtualModule::MakeReply(2, 1, 100, 9, i));
    // The queue holds what is on its way: BusyLimit bytes towards the module, a
    // reply or two back, and what one read of the pty brings.
    QVERIFY2(maxQueued <= (line.Front.BusyLimit + 512) / 9 + 4, qPrintable(QString::number(maxQueued)));
    // The wire carries the datagrams one after the other, the replies alongside.
    const double wire = WireUs(9 * (count + 1), baud);
    QVERIFY2(line.Clock.NowUs() >= wire && line.Clock.NowUs() <= wire + 2000,
             qPrintable(QString::number(line.Clock.NowUs())));
  }

  void pauseDropsPartialDatagram() {
    TVirtualClock clock;
    TVirtualModule module(clock);
    TPtyFrontEnd front({&module});
    front.GapMs = 20;
    QVERIFY(front.Open());
    THost host(front.Path());
    host.Write(QByteArray("\x01\x06\x04", 3)); // a datagram cut short
    QTest::qWait(100);
    host.Write(Datagram(1, 6, 5, 0, 0));
    QCOMPARE(host.Read(9), TVirtualModule::MakeReply(2, 1, 100, 6, 2000));
    QVERIFY(host.Read(1, 100).isEmpty());
  }

  void kaplSimAnswersAShellProgram() {
    QProcess sim;
    sim.start(QStringLiteral(KAPL_SIM_PATH), {"--pty", "--address", "3", "--version", "555V1.04"});
    QVERIFY(sim.waitForStarted());
    QString path;
    QElapsedTimer t;
    t.start();
    while (path.isEmpty() && t.elapsed() < 10000) {
      if (!sim.canReadLine()) sim.waitForReadyRead(200);
      while (sim.canReadLine()) {
        const QString line = QString::fromLocal8Bit(sim.readLine()).trimmed();
        if (line.startsWith("pty: ")) path = line.mid(5);
      }
    }
    QVERIFY(!path.isEmpty());
    // printf into the pty, od on the reply: no part of the workbench involved.
    QProcess shell;
    shell.start("sh", {"-c",
                       "exec 3<>\"$1\"; printf '\\003\\210\\000\\000\\000\\000\\000\\000\\213' >&3; "
                       "timeout 5 od -An -tx1 -N9 <&3",
                       "sh", path});
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(QString::fromLatin1(shell.readAllStandardOutput()).simplified(),
             QStringLiteral("02 35 35 35 56 31 2e 30 34"));
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
  }

  void kaplSimKorvoAdapterForTheWorkbench() {
    QProcess sim;
    sim.start(QStringLiteral(KAPL_SIM_PATH), {"--korvo", "--address", "1", "--address", "4"});
    QVERIFY(sim.waitForStarted());
    QString path;
    QElapsedTimer t;
    t.start();
    while (path.isEmpty() && t.elapsed() < 10000) {
      if (!sim.canReadLine()) sim.waitForReadyRead(200);
      while (sim.canReadLine()) {
        const QString line = QString::fromLocal8Bit(sim.readLine()).trimmed();
        QVERIFY2(!line.startsWith("pty: "), "no plain pty without --pty");
        if (line.startsWith("korvo: ")) path = line.mid(7);
      }
    }
    QVERIFY(!path.isEmpty());
    TGlobalSettings settings;
    TScriptedDialogs dialogs;
    TRequestEngine engine(settings, dialogs);
    engine.SetFtdiLayer(std::make_unique<TStreamFtdiLayer>(QList<TStreamFtdiLayer::Device>{{"KORVO", "KV9", path}}));
    settings.USB_RS485Device = settings.USB_CANDevice = "KORVO KV9";
    // RS-485 to module 4, then CAN to module 1 (CAN ID 1, replies on 2).
    settings.ConnectionType = ctKorvoRS485;
    settings.USB_RS485Address = 4;
    QVERIFY(engine.OpenInterface());
    QVERIFY(engine.SendKAPLAndWait(4, 10, 66, 0, 0));
    QCOMPARE(engine.KAPLReplyValue, 4);
    engine.CloseInterface();
    settings.ConnectionType = ctKorvoCAN;
    QVERIFY(engine.OpenInterface());
    QVERIFY(engine.SendKAPLAndWait(1, cmdGetFirmwareVersion, 0, 0, 0));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(engine.KAPLReply) + 1, 8), QByteArray("1161V140"));
    QCOMPARE(engine.ReceivedCAN_ID, 2u);
    engine.CloseInterface();
    dialogs.VerifyAllAnswered();
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
  }

  // A host that floods kapl-sim's timed line finds its writes held back once the pty
  // is full, instead of the simulator taking everything in and falling ever further
  // behind; what it wrote is still answered.
  void kaplSimHoldsAFloodBack() {
    QTemporaryDir dir;
    const QString link = dir.filePath("tty");
    QProcess sim;
    sim.start(QStringLiteral(KAPL_SIM_PATH), {"--link", link, "--baud", "9600"});
    QVERIFY(sim.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(link), 10000);
    THost host(link);
    QVERIFY(host.Ok());
    QByteArray flood;
    for (int i = 0; i < 1000; ++i) flood += Datagram(1, 6, 4, 0, 0);
    qint64 accepted = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1000) {
      const qint64 n = host.TryWrite(flood);
      if (n > 0) accepted += n;
      else QThread::msleep(10);
    }
    // At 9600 bit/s a second carries 960 bytes; the pty holds a few kilobytes more.
    QVERIFY2(accepted < 64 * 1024, qPrintable(QString::number(accepted)));
    QVERIFY(accepted >= 9);
    QCOMPARE(host.Read(9), TVirtualModule::MakeReply(2, 1, 100, 6, 1000));
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
  }

  void kaplSimStateSurvivesRestart() {
    QTemporaryDir dir;
    const QString stateFile = dir.filePath("state.json");
    const QString link = dir.filePath("tty");
    for (int run = 0; run < 2; ++run) {
      QProcess sim;
      sim.start(QStringLiteral(KAPL_SIM_PATH), {"--link", link, "--state", stateFile});
      QVERIFY(sim.waitForStarted());
      QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(link), 10000);
      THost host(link);
      QVERIFY(host.Ok());
      if (run == 0) {
        host.Write(Datagram(1, 9, 7, 2, 4711));   // SGP 7, 2: user variable 7
        QCOMPARE(host.Read(9)[2], char(100));
        host.Write(Datagram(1, 11, 7, 2, 0));     // STGP: into the EEPROM
        QCOMPARE(host.Read(9)[2], char(100));
      } else {
        host.Write(Datagram(1, 10, 7, 2, 0));     // GGP after the restart
        QCOMPARE(host.Read(9), TVirtualModule::MakeReply(2, 1, 100, 10, 4711));
      }
      sim.terminate();
      QVERIFY(sim.waitForFinished(5000));
      QCOMPARE(sim.exitCode(), 0);
      QVERIFY(!QFile::exists(link));
    }
  }

  void kaplSimHelpAndBadOptions() {
    QProcess sim;
    sim.start(QStringLiteral(KAPL_SIM_PATH), {"--help"});
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(sim.readAllStandardOutput());
    for (const char *opt : {"--pty", "--link", "--can", "--korvo", "--usb", "--address", "--version", "--state", "--fast",
                            "--realtime", "--latency"})
      QVERIFY2(help.contains(opt), opt);
    sim.start(QStringLiteral(KAPL_SIM_PATH), {"--version", "12V"});
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 2);
    sim.start(QStringLiteral(KAPL_SIM_PATH), {"--address", "0"});
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 2);
  }
};

QTEST_GUILESS_MAIN(TestPtyFrontEnd)
#include "test_ptyfrontend.moc"
