// kapl-sim's load options: the identity, mechanical load and noise a user gives on the
// command line reach the module a host talks to over the pty, and wrong values are
// refused.

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "scripteddialogs.h"

class TestKaplSimLoad : public QObject {
  Q_OBJECT

  static QString StartSim(QProcess &sim, const QStringList &args) {
    sim.start(QStringLiteral(KAPL_SIM_PATH), args);
    if (!sim.waitForStarted()) return {};
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
      if (!sim.canReadLine()) sim.waitForReadyRead(200);
      while (sim.canReadLine()) {
        const QString line = QString::fromLocal8Bit(sim.readLine()).trimmed();
        if (line.startsWith("pty: ")) return line.mid(5);
      }
    }
    return {};
  }

private slots:
  // A Corvel module with two motors and a load of 400 on motor 1, without noise: the
  // load value of motor 1 at 800 microsteps/s is 1023 * (1 - exp(-800 / 300)) - 400;
  // motor 0 carries nothing.
  void loadReachesTheModule() {
    QProcess sim;
    const QString path =
        StartSim(sim, {"--pty", "--version", "1210V120", "--motors", "2", "--load", "1:400", "--load-noise", "0"});
    QVERIFY(!path.isEmpty());
    TGlobalSettings settings;
    settings.ConnectionType = ctSerial;
    settings.ComPort = path;
    settings.ComAddress = 1;
    TScriptedDialogs dialogs;
    TRequestEngine engine(settings, dialogs);
    QVERIFY(engine.OpenInterface());
    for (uint8_t motor : {0, 1}) {
      QVERIFY(engine.SendKAPLAndWait(1, 5, 5, motor, 100000)); // reach the speed at once
      QVERIFY(engine.SendKAPLAndWait(1, 1, 0, motor, 800));
    }
    QTest::qWait(100);
    QVERIFY(engine.SendKAPLAndWait(1, 6, 206, 1, 0));
    QCOMPARE(engine.KAPLReplyValue, 552);
    QVERIFY(engine.SendKAPLAndWait(1, 6, 206, 0, 0));
    QCOMPARE(engine.KAPLReplyValue, 952);
    engine.CloseInterface();
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
    dialogs.VerifyAllAnswered();
  }

  void wrongValuesAreRefused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("motor beyond the module's") << QStringList{"--motors", "2", "--load", "2:100"};
    QTest::newRow("load above 1023") << QStringList{"--load", "0:1024"};
    QTest::newRow("no motor") << QStringList{"--load", "300"};
    QTest::newRow("noise above 100") << QStringList{"--load-noise", "101"};
  }
  void wrongValuesAreRefused() {
    QFETCH(QStringList, args);
    QProcess sim;
    sim.start(QStringLiteral(KAPL_SIM_PATH), args);
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 2);
  }
};

QTEST_GUILESS_MAIN(TestKaplSimLoad)
#include "test_kaplsimload.moc"
