// The LoadSense profiler's logic: sweeps without and with limits against the virtual
// module (readings and standard deviations as the drive model produced them, the
// commands in order, abort, an unreachable speed, a lost connection), the text file
// (format, load, round trip), the spreadsheet read back by an independent reader, and
// the close and load questions.

#include <QtTest>

#include "core/fileio.h"
#include "tuning/stallprofiler.h"
#include "tuningrig.h"
#include "unprivileged.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <climits>
#include <cmath>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the drive model produced: every load reading, with the motor's position then.
struct TReadLog {
  QList<int32_t> Values;
  QList<int32_t> Positions;
  void Attach(TTuningRig &rig) {
    TVirtualModule *m = rig.Module.get();
    rig.Module->Drive().Load().OnRead = [this, m](int motor, int32_t v) {
      Values << v;
      Positions << m->ActualPosition(motor);
    };
  }
};

double StdDev(const QList<double> &v) {
  double mean = 0;
  for (double x : v) mean += x;
  mean /= v.size();
  double s = 0;
  for (double x : v) s += (x - mean) * (x - mean);
  return std::sqrt(s / (v.size() - 1));
}

QList<double> Readings(const TProfileData &p, int from, int count) {
  QList<double> r;
  for (int i = from; i < from + count; ++i) r << p.StallValue[size_t(i)];
  return r;
}

TProfile SampleProfile(bool limits) {
  TProfile profile;
  for (int i = 0; i < 4; ++i) {
    TProfileData p;
    p.Velocity = -2 + i * 3;
    for (int r = 0; r < (limits ? 20 : 10); ++r) p.StallValue[size_t(r)] = (r * 7 + i * 3) % 8;
    p.StdDeviation = SampleStdDeviation(std::span<const double>(p.StallValue.data(), limits ? 20 : 10));
    profile.push_back(p);
  }
  profile[1].StdDeviation = 0.35; // yellow
  profile[2].StdDeviation = 0.55; // red
  profile[3].StdDeviation = 0.1;  // green
  return profile;
}

} // namespace

class TestProfiler : public QObject {
  Q_OBJECT

private slots:
  // Without limits: one point per speed, ten readings each taken once the speed is
  // reached, exactly the values the drive model produced, their sample standard
  // deviation, and ROR / ROL with the speed's magnitude.
  void sweepWithoutLimits_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QList<int>>("velocities");
    QTest::addColumn<QList<int>>("turns"); // ROR v as v, ROL v as -v
    QTest::newRow("10 to 12") << 10 << 12 << QList<int>{10, 11, 12} << QList<int>{10, 11, 12};
    QTest::newRow("-2 to 1") << -2 << 1 << QList<int>{-2, -1, 0, 1} << QList<int>{-2, -1, 0, 1};
    QTest::newRow("descending 600 to 590") << 600 << 590 << QList<int>{600, 599, 598, 597, 596, 595, 594, 593, 592, 591, 590}
                                          << QList<int>{600, 599, 598, 597, 596, 595, 594, 593, 592, 591, 590};
  }
  void sweepWithoutLimits() {
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QList<int>, velocities);
    QFETCH(QList<int>, turns);
    TTuningRig rig("1161V307", 1, 5);
    rig.Module->SetMechanicalLoad(0, 300);
    QVERIFY(rig.Engine->OpenInterface());
    TReadLog log;
    log.Attach(rig);
    TStallProfiler profiler(rig.Engine.get(), rig.Dialogs, rig.Dialogs);
    QSignalSpy added(&profiler, &TStallProfiler::PointAdded);
    QCOMPARE(profiler.Sweep({0, start, end, false, 0, 0, 500}), seCompleted);

    const TProfile &p = profiler.ProfileData();
    QCOMPARE(int(p.size()), velocities.size());
    QCOMPARE(added.count(), velocities.size());
    QCOMPARE(log.Values.size(), 10 * velocities.size());
    bool scattered = false;
    for (int i = 0; i < int(p.size()); ++i) {
      QCOMPARE(p[size_t(i)].Velocity, velocities[i]);
      QList<double> expected;
      for (int r = 0; r < 10; ++r) expected << double(log.Values[i * 10 + r]);
      QCOMPARE(Readings(p[size_t(i)], 0, 10), expected);
      QCOMPARE(Readings(p[size_t(i)], 10, 10), QList<double>(10, 0.0));
      QVERIFY(std::fabs(p[size_t(i)].StdDeviation - StdDev(expected)) < 1e-12);
      scattered = scattered || p[size_t(i)].StdDeviation > 0;
    }
    if (std::abs(start) > 100) QVERIFY(scattered); // the noise shows near the resonance

    const QList<TSentDatagram> s = rig.Synchronous();
    QCOMPARE(s.mid(0, 3), (QList<TSentDatagram>{Dg(5, 203, 0, 2048), Dg(5, 205, 0, 0), Dg(5, 5, 0, 2047)}));
    QList<int> sentTurns;
    for (const TSentDatagram &d : s)
      if (d.Command == 1 || d.Command == 2) sentTurns << (d.Command == 1 ? d.Value : -d.Value);
    QCOMPARE(sentTurns, turns);
    QCOMPARE(s.last(), Dg(3, 0, 0, 0));
    QVERIFY(profiler.CanCloseFlag);
    QVERIFY(!profiler.ProfileExported());
    QCOMPARE(profiler.VStart(), start);
  }

  // With limits: the motor travels between X1 and X2 at each speed; ten readings are
  // spread over each travel in its direction, twenty per point, as the model gave them.
  void sweepWithLimits_data() {
    QTest::addColumn<int>("x1");
    QTest::addColumn<int>("x2");
    QTest::newRow("X1 below X2") << 0 << 6000;
    QTest::newRow("X1 above X2") << 3000 << -3000;
  }
  void sweepWithLimits() {
    QFETCH(int, x1);
    QFETCH(int, x2);
    TTuningRig rig("1161V307", 1, 5);
    rig.StepMs = 4;
    QVERIFY(rig.Engine->OpenInterface());
    TReadLog log;
    log.Attach(rig);
    TStallProfiler profiler(rig.Engine.get(), rig.Dialogs, rig.Dialogs);
    profiler.SetSpeedIncrement(200);
    QCOMPARE(profiler.Sweep({0, 200, 600, true, x1, x2, 2047}), seCompleted);

    const TProfile &p = profiler.ProfileData();
    QCOMPARE(int(p.size()), 3);
    QCOMPARE(log.Values.size(), 60);
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(p[size_t(i)].Velocity, 200 + 200 * i);
      QList<double> expected;
      for (int r = 0; r < 20; ++r) expected << double(log.Values[i * 20 + r]);
      QCOMPARE(Readings(p[size_t(i)], 0, 20), expected);
      QVERIFY(std::fabs(p[size_t(i)].StdDeviation - StdDev(expected)) < 1e-12);
      // Forward readings lie on the way to X2 in order, return readings on the way back.
      const int dir = x2 > x1 ? 1 : -1;
      for (int r = 1; r < 10; ++r) {
        QVERIFY((log.Positions[i * 20 + r] - log.Positions[i * 20 + r - 1]) * dir > 0);
        QVERIFY((log.Positions[i * 20 + 10 + r] - log.Positions[i * 20 + 9 + r]) * dir < 0);
      }
    }
    const QList<TSentDatagram> s = rig.Synchronous();
    QCOMPARE(s.mid(0, 6), (QList<TSentDatagram>{Dg(5, 203, 0, 2048), Dg(5, 205, 0, 0), Dg(5, 5, 0, 2047),
                                                Dg(3, 0, 0, 0), Dg(5, 0, 0, x1), Dg(5, 1, 0, x1)}));
    QList<TSentDatagram> moves;
    for (const TSentDatagram &d : s)
      if (d.Command == 4 || (d.Command == 5 && d.Type == 4)) moves << d;
    QCOMPARE(moves, (QList<TSentDatagram>{Dg(5, 4, 0, 200), Dg(4, 0, 0, x2), Dg(4, 0, 0, x1), Dg(5, 4, 0, 400),
                                          Dg(4, 0, 0, x2), Dg(4, 0, 0, x1), Dg(5, 4, 0, 600), Dg(4, 0, 0, x2),
                                          Dg(4, 0, 0, x1)}));
    QCOMPARE(s.last(), Dg(3, 0, 0, 0));
  }

  // A travel too short to reach the speed ends the sweep with the message; the points
  // before are kept and the motor is stopped.
  void unreachableSpeed() {
    TTuningRig rig("1161V307");
    rig.StepMs = 4;
    QVERIFY(rig.Engine->OpenInterface());
    TStallProfiler profiler(rig.Engine.get(), rig.Dialogs, rig.Dialogs);
    profiler.SetSpeedIncrement(400);
    rig.Dialogs.ExpectError(ProfilerUnreachableText);
    // 2000 microsteps at 100 microsteps/s^2 reach at most 447 microsteps/s.
    QCOMPARE(profiler.Sweep({0, 100, 900, true, 0, 2000, 100}), seUnreachable);
    rig.Dialogs.VerifyAllAnswered();
    QCOMPARE(int(profiler.ProfileData().size()), 1);
    QCOMPARE(profiler.ProfileData()[0].Velocity, 100);
    QCOMPARE(rig.Synchronous().last(), Dg(3, 0, 0, 0));
  }

  // A module that answers at once (the built-in virtual module) does not make the
  // sweep a busy loop: its requests start at most once per tick of the clock, with
  // or without limits, and the sweep still measures every point.
  void requestsPacedByTheTick_data() {
    QTest::addColumn<bool>("limits");
    QTest::newRow("without limits") << false;
    QTest::newRow("with limits") << true;
  }
  void requestsPacedByTheTick() {
    QFETCH(bool, limits);
    TTuningRig rig("1161V307", 1, 5);
    // A quarter of a millisecond per turn of the event loop: the module answers well
    // within a tick.
    rig.Driver = std::make_unique<QTimer>();
    connect(rig.Driver.get(), &QTimer::timeout, rig.Driver.get(), [&rig] {
      rig.Clock.AdvanceUs(250);
      rig.Module->Advance();
      rig.Engine->Wake();
    });
    rig.Driver->start(0);
    QVERIFY(rig.Engine->OpenInterface());
    TStallProfiler profiler(rig.Engine.get(), rig.Dialogs, rig.Dialogs);
    profiler.SetSpeedIncrement(200);
    const TSweepSettings s = limits ? TSweepSettings{0, 200, 600, true, 0, 3000, 2047} : TSweepSettings{0, 10, 12, false, 0, 0, 500};
    QCOMPARE(profiler.Sweep(s), seCompleted);
    QCOMPARE(int(profiler.ProfileData().size()), 3);
    const QList<TSentDatagram> sent = rig.Synchronous();
    QVERIFY(sent.size() > 30);
    for (int i = 0; i + 1 < sent.size(); ++i)
      QVERIFY2(sent[i + 1].At - sent[i].At >= TStallProfiler::SweepTickMs,
               qPrintable(QString("request %1 at %2 ms, request %3 at %4 ms").arg(i).arg(sent[i].At).arg(i + 1).arg(sent[i + 1].At)));
  }

  // Abort ends the sweep after the point being measured (its ten readings are still
  // taken); a lost connection ends it with the message and sends nothing more.
  void abortAndLostConnection_data() {
    QTest::addColumn<bool>("lose");
    QTest::newRow("abort") << false;
    QTest::newRow("connection lost") << true;
  }
  void abortAndLostConnection() {
    QFETCH(bool, lose);
    TTuningRig rig("1161V307");
    QVERIFY(rig.Engine->OpenInterface());
    TStallProfiler profiler(rig.Engine.get(), rig.Dialogs, rig.Dialogs);
    int reads = 0;
    rig.Module->Drive().Load().OnRead = [&](int, int32_t) {
      if (++reads != 15) return;
      if (lose) rig.Module->Faults().Silent = true;
      else profiler.Abort();
    };
    if (lose) rig.Dialogs.ExpectError(ProfilerConnectionLostText);
    QCOMPARE(profiler.Sweep({0, 100, 200, false, 0, 0, 500}), lose ? seConnectionLost : seAborted);
    rig.Dialogs.VerifyAllAnswered();
    QCOMPARE(int(profiler.ProfileData().size()), lose ? 1 : 2);
    QVERIFY(profiler.CanCloseFlag);
    const TSentDatagram last = rig.Synchronous().last();
    if (lose) QCOMPARE(last, Dg(6, 206, 0, 0)); // the request that got no reply
    else QCOMPARE(last, Dg(3, 0, 0, 0));
  }

  // Equal speeds or equal limits: the message, nothing sent, the profile kept.
  void refusedSettings_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("limits");
    QTest::addColumn<QString>("message");
    QTest::newRow("start equals end") << 100 << 100 << false << QString(ProfilerEqualVelocitiesText);
    QTest::newRow("X1 equals X2") << 100 << 200 << true << QString(ProfilerEqualLimitsText);
  }
  void refusedSettings() {
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(bool, limits);
    QFETCH(QString, message);
    TTuningRig rig("1161V307");
    QVERIFY(rig.Engine->OpenInterface());
    TStallProfiler profiler(rig.Engine.get(), rig.Dialogs, rig.Dialogs);
    rig.Dialogs.ExpectError(message);
    QCOMPARE(profiler.Sweep({0, start, end, limits, 50, 50, 500}), seRefused);
    rig.Dialogs.VerifyAllAnswered();
    QVERIFY(rig.Sent.isEmpty());
    QVERIFY(profiler.ProfileExported());
  }

  // ---- Text file ----

  void realFormat_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0.5") << 0.5 << " 5.00000000000000E-0001";
    QTest::newRow("zero") << 0.0 << " 0.00000000000000E+0000";
    QTest::newRow("negative") << -1.25 << "-1.25000000000000E+0000";
    QTest::newRow("large") << 123.456 << " 1.23456000000000E+0002";
    QTest::newRow("small") << 1e-10 << " 1.00000000000000E-0010";
    QTest::newRow("sixteen digits") << 0.6666666666666666 << " 6.66666666666667E-0001";
    // Fifteen digits of the largest reals would round beyond them; they are written as
    // the largest fifteen-digit value below, which reads back.
    QTest::newRow("largest real") << 1.7976931348623157e308 << " 1.79769313486231E+0308";
    QTest::newRow("largest real, negative") << -1.7976931348623157e308 << "-1.79769313486231E+0308";
    QTest::newRow("just below the rounding") << 1.7976931348623149e308 << " 1.79769313486231E+0308";
    QTest::newRow("smallest real") << 4.9406564584124654e-324 << " 4.94065645841247E-0324";
  }
  void realFormat() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(FormatProfileReal(value), text);
    QCOMPARE(FormatProfileReal(value).size(), 23);
    double back = 0;
    QVERIFY(ParseProfileReal(text, back));
    QVERIFY(std::fabs(back - value) <= std::fabs(value) * 1e-14);
    QCOMPARE(FormatProfileReal(back), text);
  }

  // The lines of the file: 12 fields, or 22 with limits, each ended by CR LF.
  void textLines() {
    const TProfile profile = SampleProfile(true);
    const QByteArray plain = ProfileText(profile, false), limits = ProfileText(profile, true);
    QCOMPARE(plain.left(plain.indexOf("\r\n")),
             QByteArray("-2, 0, 7, 6, 5, 4, 3, 2, 1, 0, 7,  2.47301222675591E+0000"));
    QVERIFY(limits.startsWith("-2, 0, 7, 6, 5, 4, 3, 2, 1, 0, 7,  2.47301222675591E+0000, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5\r\n"));
    for (const QByteArray &line : plain.split('\n').mid(0, 4)) QCOMPARE(line.count(',') + 1, 12);
    for (const QByteArray &line : limits.split('\n').mid(0, 4)) QCOMPARE(line.count(',') + 1, 22);
    QCOMPARE(plain.count("\r\n"), 4);
    QVERIFY(plain.endsWith("\r\n"));
  }

  // Export, load, export: the same bytes; the mode comes from the first line.
  void textRoundTrip_data() {
    QTest::addColumn<bool>("limits");
    QTest::newRow("without limits") << false;
    QTest::newRow("with limits") << true;
  }
  void textRoundTrip() {
    QFETCH(bool, limits);
    QTemporaryDir dir;
    const QString a = dir.filePath("a.txt"), b = dir.filePath("b.txt");
    QString error;
    QVERIFY(SaveProfileText(a, SampleProfile(limits), limits, &error));
    TProfile loaded;
    bool useLimits = !limits;
    QVERIFY(LoadProfileText(a, loaded, useLimits));
    QCOMPARE(useLimits, limits);
    QCOMPARE(int(loaded.size()), 4);
    QVERIFY(SaveProfileText(b, loaded, useLimits, &error));
    QFile fa(a), fb(b);
    QVERIFY(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
    QCOMPARE(fb.readAll(), fa.readAll());
  }

  // Loading: what is read and what fails.
  void textLoad_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("limits");
    const QByteArray line12 = "5, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2,  2.33095116493961E+0000";
    const QByteArray line22 = line12 + ", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1";
    QTest::newRow("empty file") << QByteArray() << true << 0 << false;
    QTest::newRow("blank lines skipped") << "\r\n" + line12 + "\r\n\r\n" + line12 + "\r\n" << true << 2 << false;
    QTest::newRow("LF line ends") << line12 + "\n" + line12 << true << 2 << false;
    QTest::newRow("22 fields: with limits") << line22 + "\r\n" + line22 + "\r\n" << true << 2 << true;
    QTest::newRow("leading blanks, exponents") << QByteArray("  -7,  1.5, 2E0, 3, 4, 5, 6, 7, 0, 1, .5, 1e-1") << true << 1 << false;
    QTest::newRow("22 then 12 fields") << line22 + "\r\n" + line12 + "\r\n" << false << 1 << true;
    QTest::newRow("12 then 22 fields") << line12 + "\r\n" + line22 + "\r\n" << true << 2 << false;
    QTest::newRow("too few fields") << QByteArray("5, 1, 2, 3") << false << 0 << false;
    QTest::newRow("stray character") << QByteArray("5, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 0;5") << false << 0 << false;
    QTest::newRow("trailing blank") << QByteArray("5 , 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 1") << false << 0 << false;
    QTest::newRow("letters") << line12 + "\r\nx, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 1\r\n" << false << 1 << false;
  }
  void textLoad() {
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(int, points);
    QFETCH(bool, limits);
    TProfile profile;
    bool useLimits = !limits;
    QCOMPARE(ParseProfileText(text, profile, useLimits), ok);
    QCOMPARE(int(profile.size()), points);
    QCOMPARE(useLimits, limits);
  }

  // A load that fails shows the message and leaves an empty profile; an empty file
  // gives an empty profile without a message.
  void loadThroughTheProfiler() {
    QTemporaryDir dir;
    const QString good = dir.filePath("good.txt"), bad = dir.filePath("bad.txt"), empty = dir.filePath("empty.txt");
    QString error;
    QVERIFY(SaveProfileText(good, SampleProfile(false), false, &error));
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("1, 2, 3\r\n");
    f.close();
    QFile e(empty);
    QVERIFY(e.open(QIODevice::WriteOnly));
    e.close();
    TScriptedDialogs dialogs;
    TStallProfiler profiler(nullptr, dialogs, dialogs);
    QSignalSpy changed(&profiler, &TStallProfiler::ProfileChanged);
    QCOMPARE(profiler.LoadProfileFile(good), TStallProfiler::lrLoaded);
    QCOMPARE(int(profiler.ProfileData().size()), 4);
    QCOMPARE(profiler.VStart(), -2);
    dialogs.ExpectError(QString(ProfilerLoadErrorText) + "\rLine 1, field 4 is empty");
    QCOMPARE(profiler.LoadProfileFile(bad), TStallProfiler::lrFailed);
    QVERIFY(profiler.ProfileData().empty());
    QCOMPARE(profiler.ScrollMaximum(516), 0);
    QCOMPARE(profiler.LoadProfileFile(empty), TStallProfiler::lrLoaded);
    QVERIFY(profiler.ProfileData().empty());
    QCOMPARE(changed.count(), 3);
    dialogs.VerifyAllAnswered();
  }

  // Whatever loads saves into a file that loads again, with the same text: values at
  // the ends of the reals and the integers included.
  void extremeValuesRoundTrip_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("largest real as deviation")
        << QByteArray("5, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 1.7976931348623157E+308");
    QTest::newRow("largest real as reading")
        << QByteArray("5, 1.7976931348623157E+308, 2, 3, 4, 5, 6, 7, 0, 1, -1.7976931348623157E+308, 0.5");
    QTest::newRow("smallest reals") << QByteArray("5, 4.9E-324, 2, 3, 4, 5, 6, 7, 0, 1, 2, -4.9406564584124654E-324");
    QTest::newRow("integer ends") << QByteArray("-2147483648, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 0.5\r\n"
                                                "2147483647, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 0.5");
  }
  void extremeValuesRoundTrip() {
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    const QString in = dir.filePath("in.txt"), a = dir.filePath("a.txt"), b = dir.filePath("b.txt");
    QString error;
    QVERIFY(FileIO::WriteFile(in, line, &error));
    TProfile loaded;
    bool limits = false;
    QVERIFY2(LoadProfileText(in, loaded, limits, &error), qPrintable(error));
    QVERIFY(SaveProfileText(a, loaded, limits, &error));
    TProfile again;
    QVERIFY2(LoadProfileText(a, again, limits, &error), qPrintable(error));
    QCOMPARE(again.size(), loaded.size());
    QVERIFY(SaveProfileText(b, again, limits, &error));
    QByteArray first, second;
    QVERIFY(FileIO::ReadRegularFile(a, FileIO::MiB, first, error) && FileIO::ReadRegularFile(b, FileIO::MiB, second, error));
    QCOMPARE(second, first);
  }

  // The reader refuses what is not a profile file, with the reason: not a regular
  // file, larger than any real profile, a field that is not a number.
  void loadRefusals() {
    QTemporaryDir dir;
    TProfile profile;
    bool limits = false;
    QString error;
    const QString fifo = dir.filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(!LoadProfileText(fifo, profile, limits, &error)); // returns at once
    QCOMPARE(error, QString("It is not a regular file"));
    const QString big = dir.filePath("big.txt");
    QFile f(big);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(ProfileFileLimit + 1));
    f.close();
    QVERIFY(!LoadProfileText(big, profile, limits, &error));
    QCOMPARE(error, QString("It is larger than 8 MiB"));
    QVERIFY(!LoadProfileText(dir.filePath("missing.txt"), profile, limits, &error));
    QCOMPARE(error, QString("No such file or directory"));
    QVERIFY(!ParseProfileText("1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0.5\n2, 1, x2", profile, limits, &error));
    QCOMPARE(error, QString("Line 2, field 3 is not a number: \" x2\""));
    QCOMPARE(int(profile.size()), 1);
  }

  // Speeds and readings from a file at the ends of their ranges keep the graph's
  // geometry inside the graph and the scroll range inside an int.
  void extremeValuesInTheGraph() {
    TScriptedDialogs dialogs;
    TStallProfiler profiler(nullptr, dialogs, dialogs);
    QTemporaryDir dir;
    QString error;
    QVERIFY(FileIO::WriteFile(dir.filePath("x.txt"),
                              "-2147483648, 1E308, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.1\r\n"
                              "-2147483647, -1E308, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0.1\r\n"
                              "2147483647, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1E308\r\n",
                              &error));
    QCOMPARE(profiler.LoadProfileFile(dir.filePath("x.txt")), TStallProfiler::lrLoaded);
    const int max = profiler.ScrollMaximum(516);
    QCOMPARE(max, INT_MAX - 516);
    const std::vector<TProfileBar> bars = profiler.Bars(0, 516, 271);
    QCOMPARE(int(bars.size()), 2);
    QCOMPARE(bars[0].Height, 271);
    QCOMPARE(bars[1].Height, 0);
    QVERIFY(profiler.Bars(max, 516, 271).empty()); // the last speed lies beyond any scroll
    QCOMPARE(profiler.XLabel(max, 516).value_or(0) % 50 == 0 || !profiler.XLabel(max, 516), true);
    QCOMPARE(*profiler.ColumnSpeed(max, 515), int64_t(-2147483648LL) + max + 515 - ProfileGraphMargin);
  }

  // The speed scale follows the bars: a tick and label every 50 speeds from the first
  // one, counting down for a sweep from a high speed to a low one; none in the margin.
  void speedLabels_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("scroll");
    QTest::addColumn<QList<int>>("columns");
    QTest::addColumn<QList<int>>("labels");
    const QByteArray up = "100, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.1\r\n800, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.1\r\n";
    const QByteArray down = "130, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.1\r\n30, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.1\r\n";
    QTest::newRow("upwards") << up << 0 << QList<int>{3, 53, 103} << QList<int>{100, 150, 200};
    QTest::newRow("upwards, scrolled") << up << 20 << QList<int>{33, 83} << QList<int>{150, 200};
    QTest::newRow("downwards") << down << 0 << QList<int>{3, 53, 103} << QList<int>{130, 80, 30};
  }
  void speedLabels() {
    QFETCH(QByteArray, text);
    QFETCH(int, scroll);
    QFETCH(QList<int>, columns);
    QFETCH(QList<int>, labels);
    TScriptedDialogs dialogs;
    TStallProfiler profiler(nullptr, dialogs, dialogs);
    QTemporaryDir dir;
    QVERIFY(FileIO::WriteFile(dir.filePath("p.txt"), text));
    QCOMPARE(profiler.LoadProfileFile(dir.filePath("p.txt")), TStallProfiler::lrLoaded);
    QList<int> foundColumns, foundLabels;
    for (int c = 0; c <= 120; ++c)
      if (const auto label = profiler.XLabel(scroll, c)) {
        foundColumns << c;
        foundLabels << int(*label);
      }
    QCOMPARE(foundColumns, columns);
    QCOMPARE(foundLabels, labels);
    // Each bar stands over the speed the scale gives its column.
    for (const TProfileBar &b : profiler.Bars(scroll, 516, 271))
      QCOMPARE(*profiler.ColumnSpeed(scroll, b.X), int64_t(profiler.ProfileData()[size_t(b.Point)].Velocity));
  }

  // A bar's tool tip: the speed, the readings and the standard deviation; the bar
  // nearest the mouse within three columns.
  void barToolTips() {
    TScriptedDialogs dialogs;
    TStallProfiler profiler(nullptr, dialogs, dialogs);
    QTemporaryDir dir;
    QVERIFY(FileIO::WriteFile(dir.filePath("p.txt"), "100, 0, 7, 6, 5, 4, 3, 2, 1, 0, 7, 0.1\r\n"
                                                     "110, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1.5, 0.35\r\n"));
    QCOMPARE(profiler.LoadProfileFile(dir.filePath("p.txt")), TStallProfiler::lrLoaded);
    QCOMPARE(profiler.PointAt(0, 516, 3), 0);
    QCOMPARE(profiler.PointAt(0, 516, 6), 0);
    QCOMPARE(profiler.PointAt(0, 516, 7), -1);
    QCOMPARE(profiler.PointAt(0, 516, 11), 1);
    QCOMPARE(profiler.PointAt(5, 516, 3), -1); // scrolled past the first
    QCOMPARE(profiler.PointToolTip(1),
             QString("Velocity 110\nReadings: 1, 1, 1, 1, 1, 1, 1, 1, 1, 1.5\nStandard deviation 0.350"));
    QCOMPARE(profiler.PointToolTip(-1), QString());
  }

  // The identity recommended for all the tuning tools (a Corvel type with the
  // firmware of the LoadSense tools): a sweep reads values on the profiler's scale,
  // 0..7, and draws them inside the graph, higher at higher speeds.
  void sweepOnTheCorvelIdentity() {
    TTuningRig rig("1210V307", 1, 5);
    rig.StepMs = 4;
    rig.Module->SetMechanicalLoad(0, 200);
    QVERIFY(rig.Engine->OpenInterface());
    TStallProfiler profiler(rig.Engine.get(), rig.Dialogs, rig.Dialogs);
    profiler.SetSpeedIncrement(300);
    QCOMPARE(profiler.Sweep({0, 100, 1000, true, 0, 2000, 2047}), seCompleted);
    const TProfile &p = profiler.ProfileData();
    QCOMPARE(int(p.size()), 4); // 100, 400, 700, 1000
    for (const TProfileData &point : p)
      for (double reading : point.StallValue) QVERIFY2(reading >= 0 && reading <= 7, qPrintable(QString::number(reading)));
    const std::vector<TProfileBar> bars = profiler.Bars(0, 1000, 271); // wide enough for all four
    QCOMPARE(int(bars.size()), 4);
    QVERIFY(bars.front().Height < bars.back().Height);
    QVERIFY(bars.back().Height < 271);
  }

  // ---- Spreadsheet ----

  // The .xlsx file read back by an independent reader (openpyxl): the header in bold,
  // the values, and every cell A..V of a row in the colour of its standard deviation.
  void spreadsheet_data() {
    QTest::addColumn<bool>("limits");
    QTest::newRow("without limits") << false;
    QTest::newRow("with limits") << true;
  }
  void spreadsheet() {
    QFETCH(bool, limits);
    if (!ProfileXlsxAvailable()) QSKIP("built without libxlsxwriter");
    // Debian's own interpreter, where python3-openpyxl installs, before any other.
    QString python = QStandardPaths::findExecutable("python3", {"/usr/bin"});
    if (python.isEmpty()) python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) QSKIP("python3 is missing (scripts/setup installs it)");
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.xlsx");
    const TProfile profile = SampleProfile(limits);
    QString error;
    QVERIFY2(SaveProfileXlsx(path, profile, limits, &error), qPrintable(error));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"profile.xlsx"});

    QProcess reader;
    reader.start(python, {"-c", R"(
import json, sys
import openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
rows = []
for row in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=22):
    rows.append([[c.value, bool(c.font.b), c.font.color.rgb if c.font.color is not None and c.font.color.type == 'rgb' else None] for c in row])
print(json.dumps(rows))
)", path});
    QVERIFY(reader.waitForFinished(60000));
    if (reader.exitCode() != 0 && reader.readAllStandardError().contains("No module named 'openpyxl'"))
      QSKIP("python3-openpyxl is missing (scripts/setup installs it)");
    QCOMPARE(reader.exitCode(), 0);
    const QJsonArray rows = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    QCOMPARE(rows.size(), 1 + int(profile.size()));

    QStringList header{"Velocity"};
    for (int i = 1; i <= 10; ++i) header << (limits ? QString("FwdLoad%1") : QString("Load%1")).arg(i);
    if (limits)
      for (int i = 1; i <= 10; ++i) header << QString("RevLoad%1").arg(i);
    header << "StdDev";
    const QJsonArray head = rows[0].toArray();
    for (int c = 0; c < 22; ++c) {
      const QJsonArray cell = head[c].toArray();
      if (c < header.size()) {
        QCOMPARE(cell[0].toString(), header[c]);
        QVERIFY(cell[1].toBool());
      } else {
        QVERIFY(cell[0].isNull());
      }
    }
    const QStringList colours{"FFFFFF00", "FFFF0000", "FF008000"}; // rows 2..4: 0.35, 0.55, 0.1
    for (int r = 1; r <= int(profile.size()); ++r) {
      const TProfileData &p = profile[size_t(r - 1)];
      const QJsonArray row = rows[r].toArray();
      QCOMPARE(row[0].toArray()[0].toDouble(), double(p.Velocity));
      const int readings = limits ? 20 : 10;
      for (int i = 0; i < readings; ++i) QCOMPARE(row[1 + i].toArray()[0].toDouble(), p.StallValue[size_t(i)]);
      QCOMPARE(row[1 + readings].toArray()[0].toDouble(), p.StdDeviation);
      const QString expected = r == 1 ? QString("FF%1").arg(ProfileColor(p.StdDeviation), 6, 16, QChar('0')).toUpper()
                                      : colours[r - 2];
      for (int c = 0; c < 22; ++c) {
        QCOMPARE(row[c].toArray()[2].toString(), expected);
        QVERIFY(!row[c].toArray()[1].toBool());
      }
    }
  }

  // A writer that fails reports why and leaves nothing under the chosen name.
  void spreadsheetFailure() {
    if (!ProfileXlsxAvailable()) QSKIP("built without libxlsxwriter");
    RUN_AS_UNPRIVILEGED_USER();
    QTemporaryDir dir;
    QString error;
    QVERIFY(!SaveProfileXlsx(dir.filePath("missing/profile.xlsx"), SampleProfile(false), false, &error));
    QVERIFY(!error.isEmpty());
    // A folder that cannot be written: no file and no temporary file stays behind.
    QDir(dir.path()).mkdir("locked");
    const QString locked = dir.filePath("locked");
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    QVERIFY(!QFileInfo(locked).isWritable());
    error.clear();
    QVERIFY(!SaveProfileXlsx(locked + "/profile.xlsx", SampleProfile(false), false, &error));
    QVERIFY(!error.isEmpty());
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(QDir(locked).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }

  // ---- Both writers: what they replace and what they keep ----

  // The text export and the spreadsheet write through links, keep hard links, write a
  // FIFO where it is (refused at once without a reader), and a write cut short by a
  // size limit leaves the old file as it was.
  void writersKeepTheTarget_data() {
    QTest::addColumn<bool>("xlsx");
    QTest::addColumn<QString>("target");
    for (bool xlsx : {false, true})
      for (const char *target : {"symbolic link", "hard link", "FIFO", "size limit"})
        QTest::newRow(qPrintable(QString("%1, %2").arg(xlsx ? "xlsx" : "text", target))) << xlsx << QString(target);
  }
  void writersKeepTheTarget() {
    QFETCH(bool, xlsx);
    QFETCH(QString, target);
    if (xlsx && !ProfileXlsxAvailable()) QSKIP("built without libxlsxwriter");
    QTemporaryDir dir;
    const QString file = dir.filePath("profile"), other = dir.filePath("other");
    const QByteArray old = "the old contents\r\n";
    auto save = [&](const QString &path, const TProfile &profile, QString *error) {
      return xlsx ? SaveProfileXlsx(path, profile, false, error) : SaveProfileText(path, profile, false, error);
    };
    auto contents = [](const QString &path) {
      QByteArray bytes;
      QString error;
      return FileIO::ReadRegularFile(path, 64 * FileIO::MiB, bytes, error) ? bytes : QByteArray("unreadable: ") + error.toUtf8();
    };
    auto expected = [&](const QByteArray &written) {
      return xlsx ? written.startsWith("PK\x03\x04") : written == ProfileText(SampleProfile(false), false);
    };
    QString error;
    if (target == "FIFO") {
      QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
      QVERIFY(!save(file, SampleProfile(false), &error));
      QCOMPARE(error, QString("Nothing reads from this FIFO"));
      QVERIFY(QFileInfo(file).exists() && !QFileInfo(file).isFile());
      return;
    }
    QVERIFY(FileIO::WriteFile(file, old));
    if (target == "symbolic link") {
      QVERIFY(QFile::link(file, other));
      QVERIFY2(save(other, SampleProfile(false), &error), qPrintable(error));
      QVERIFY(QFileInfo(other).isSymLink());
      QVERIFY(expected(contents(file)));
    } else if (target == "hard link") {
      QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
      QVERIFY2(save(other, SampleProfile(false), &error), qPrintable(error));
      QVERIFY(expected(contents(file)));
      QCOMPARE(contents(other), contents(file));
    } else {
      // A profile of 4000 speeds does not fit into 4 KiB.
      TProfile big;
      for (int i = 0; i < 4000; ++i) big.push_back(SampleProfile(false)[size_t(i % 4)]);
      const auto previous = std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit saved {};
      QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
      struct rlimit small = saved;
      small.rlim_cur = 4096;
      QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
      const bool written = save(file, big, &error);
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, previous);
      QVERIFY(!written);
      QVERIFY2(error.endsWith("File too large") || error.endsWith("(File too large)"), qPrintable(error));
      QCOMPARE(contents(file), old);
      QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"profile"});
    }
  }

  // A read-only file is refused with the system's reason and stays as it was; a new
  // file gets the mode the user's umask gives.
  void writersPermissions_data() {
    QTest::addColumn<bool>("xlsx");
    QTest::newRow("text") << false;
    QTest::newRow("xlsx") << true;
  }
  void writersPermissions() {
    QFETCH(bool, xlsx);
    if (xlsx && !ProfileXlsxAvailable()) QSKIP("built without libxlsxwriter");
    RUN_AS_UNPRIVILEGED_USER();
    QTemporaryDir dir;
    auto save = [&](const QString &path, QString *error) {
      return xlsx ? SaveProfileXlsx(path, SampleProfile(false), false, error)
                  : SaveProfileText(path, SampleProfile(false), false, error);
    };
    const QString locked = dir.filePath("locked"), fresh = dir.filePath("fresh");
    QVERIFY(FileIO::WriteFile(locked, "kept"));
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QString error;
    QVERIFY(!save(locked, &error));
    QCOMPARE(error, QString("Permission denied"));
    QByteArray bytes;
    QVERIFY(FileIO::ReadRegularFile(locked, 100, bytes, error));
    QCOMPARE(bytes, QByteArray("kept"));
    const mode_t mask = ::umask(022);
    const bool written = save(fresh, &error);
    ::umask(mask);
    QVERIFY2(written, qPrintable(error));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0644));
  }

  // ---- Questions ----

  // Closing: refused while a sweep runs; a question while the profile is not saved;
  // none once it is saved or when it was loaded.  Loading asks before an unsaved
  // profile is lost.
  void closeAndLoadQuestions() {
    TTuningRig rig("1161V307");
    QVERIFY(rig.Engine->OpenInterface());
    QTemporaryDir dir;
    TStallProfiler profiler(rig.Engine.get(), rig.Dialogs, rig.Dialogs);
    QVERIFY(profiler.FormCloseQuery()); // nothing to lose

    // During a sweep.
    bool queried = false, refused = false;
    rig.Module->Drive().Load().OnRead = [&](int, int32_t) {
      if (queried) return;
      queried = true;
      rig.Dialogs.ExpectError(ProfilerAbortBeforeCloseText);
      refused = !profiler.FormCloseQuery();
    };
    QCOMPARE(profiler.Sweep({0, 100, 101, false, 0, 0, 500}), seCompleted);
    QVERIFY(refused);
    rig.Module->Drive().Load().OnRead = nullptr;

    // Not saved: the question, answered No and Yes.
    rig.Dialogs.ExpectConfirm(ProfilerCloseQuestionText, false).ExpectConfirm(ProfilerCloseQuestionText, true);
    QVERIFY(!profiler.FormCloseQuery());
    QVERIFY(profiler.FormCloseQuery());
    // Loading: the question (No), then Yes and a cancelled dialog.
    rig.Dialogs.ExpectConfirm(ProfilerLoadQuestionText, false);
    QCOMPARE(profiler.LoadProfile(), TStallProfiler::lrCancelled);
    rig.Dialogs.ExpectConfirm(ProfilerLoadQuestionText, true).ExpectOpen(QString());
    QCOMPARE(profiler.LoadProfile(), TStallProfiler::lrCancelled);
    QCOMPARE(int(profiler.ProfileData().size()), 2);
    QCOMPARE(rig.Dialogs.Questions().last().filter, QString(ProfilerLoadFilter));

    // Saved as text: no question any more.
    const QString path = dir.filePath("p.txt");
    rig.Dialogs.ExpectSave(path);
    QVERIFY(profiler.ExportText());
    QCOMPARE(rig.Dialogs.Questions().last().filter, QString(ProfilerTextFilter));
    QCOMPARE(rig.Dialogs.Questions().last().defaultExt, QString("txt"));
    QVERIFY(profiler.ProfileExported());
    QVERIFY(profiler.FormCloseQuery());

    // A loaded profile counts as saved.
    QCOMPARE(profiler.Sweep({0, 100, 101, false, 0, 0, 500}), seCompleted);
    rig.Dialogs.ExpectConfirm(ProfilerLoadQuestionText, true).ExpectOpen(path);
    QCOMPARE(profiler.LoadProfile(), TStallProfiler::lrLoaded);
    QVERIFY(profiler.FormCloseQuery());
    rig.Dialogs.VerifyAllAnswered();
  }

  // A text export that cannot be written says so and leaves the profile unsaved.
  void textExportFailure() {
    TScriptedDialogs dialogs;
    QTemporaryDir dir;
    TTuningRig rig("1161V307");
    QVERIFY(rig.Engine->OpenInterface());
    TStallProfiler measured(rig.Engine.get(), dialogs, dialogs);
    QCOMPARE(measured.Sweep({0, 5, 6, false, 0, 0, 500}), seCompleted);
    dialogs.ExpectSave(dir.filePath("missing/p.txt"))
        .ExpectMessage(QRegularExpression("^The profile could not be written to"), mkError, mbOK, mrOK);
    QVERIFY(!measured.ExportText());
    QVERIFY(!measured.ProfileExported());
    dialogs.VerifyAllAnswered();
  }

  // ---- Graph ----

  // Bars: x from the first speed, height of the highest reading over 0..7, colour by
  // the standard deviation (0.35 is yellow, 0.55 red); the scroll range puts the last
  // point into the rightmost column.
  void bars() {
    TScriptedDialogs dialogs;
    TStallProfiler profiler(nullptr, dialogs, dialogs);
    QTemporaryDir dir;
    // 3.5 * 271 / 7 = 135.5 rounds to 136, the even neighbour.
    QFile f(dir.filePath("p.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("100, 0, 7, 6, 5, 4, 3, 2, 1, 0, 7, 0.1\r\n"
            "101, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 0.35\r\n"
            "300, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.55\r\n"
            "800, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0.2\r\n");
    f.close();
    QCOMPARE(profiler.LoadProfileFile(dir.filePath("p.txt")), TStallProfiler::lrLoaded);
    // 513 columns after the margin of 3: speeds 100..612 at scroll 0.
    QCOMPARE(profiler.ScrollMaximum(516), 700 - 512);
    const std::vector<TProfileBar> first = profiler.Bars(0, 516, 271);
    QCOMPARE(int(first.size()), 3);
    QCOMPARE(first[0].X, ProfileGraphMargin);
    QCOMPARE(first[0].Height, 271);
    QCOMPARE(first[0].Color, 0x008000u);
    QCOMPARE(first[1].X, ProfileGraphMargin + 1);
    QCOMPARE(first[1].Height, 136);
    QCOMPARE(first[1].Color, 0xFFFF00u);
    QCOMPARE(first[2].X, ProfileGraphMargin + 200);
    QCOMPARE(first[2].Color, 0xFF0000u);
    const std::vector<TProfileBar> last = profiler.Bars(188, 516, 271);
    QCOMPARE(int(last.size()), 2);
    QCOMPARE(last[1].X, 515);
    QCOMPARE(last[1].Point, 3);
  }

  // A sweep from a high speed down to a low one is drawn from the left as well: every
  // point gets its bar, the first speed in column 0.
  void descendingBars() {
    TScriptedDialogs dialogs;
    TStallProfiler profiler(nullptr, dialogs, dialogs);
    QTemporaryDir dir;
    QFile f(dir.filePath("down.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("800, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.1\r\n"
            "790, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0.1\r\n"
            "500, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0.1\r\n"
            "100, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0.1\r\n");
    f.close();
    QCOMPARE(profiler.LoadProfileFile(dir.filePath("down.txt")), TStallProfiler::lrLoaded);
    QCOMPARE(profiler.ScrollMaximum(516), 700 - 512);
    std::vector<int> xs;
    for (const TProfileBar &b : profiler.Bars(0, 516, 271)) xs.push_back(b.X - ProfileGraphMargin);
    QCOMPARE(xs, (std::vector<int>{0, 10, 300}));
    const std::vector<TProfileBar> last = profiler.Bars(188, 516, 271);
    QCOMPARE(int(last.size()), 2);
    QCOMPARE(last[1].X, 515);
    QCOMPARE(last[1].Height, 271);
  }
};

QTEST_GUILESS_MAIN(TestProfiler)
#include "test_profiler.moc"
