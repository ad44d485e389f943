// The serial port transport on a real pty pair: the test holds the master end and plays
// the module; the engine opens the slave path as its serial port.

#include <QTest>
#include <QTimer>

#include "comm/requestengine.h"
#include "comm/serialtransport.h"
#include "core/globalsettings.h"
#include "ptymodule.h"
#include "scripteddialogs.h"
#include "unprivileged.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSerialPort>

#include <sys/stat.h>

namespace {
QByteArray Bytes(std::initializer_list<int> v) {
  QByteArray b;
  for (int x : v) b.append(char(x));
  return b;
}
QByteArray Reply(int value) {
  QByteArray r = Bytes({2, 1, 100, 6, 0, 0, 0, value, 0});
  return r;
}
} // namespace

class TestSerialTransport : public QObject {
  Q_OBJECT

  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  std::unique_ptr<TPtyModule> module;
  std::unique_ptr<TRequestEngine> engine;

  TSerialTransport *Serial() { return static_cast<TSerialTransport *>(engine->TransportFor(ctSerial)); }

private slots:
  void init() {
    module = std::make_unique<TPtyModule>();
    QVERIFY(module->Ok());
    settings = TGlobalSettings();
    settings.ConnectionType = ctSerial;
    settings.ComPort = module->SlavePath();
    dialogs.Reset();
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    engine->Timeouts().BaudSwitchPauseMs = 10;
  }
  void cleanup() {
    dialogs.VerifyAllAnswered();
    engine.reset();
    module.reset();
  }
  void cleanupTestCase() { engine.reset(); }

  void roundTrip() {
    QVERIFY(engine->OpenInterface());
    module->Respond([](const QByteArray &) { return Bytes({2, 1, 100, 6, 0xFF, 0xFF, 0xFF, 0xFE, 0}); });
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(module->Received(), Bytes({1, 6, 1, 0, 0, 0, 0, 0, 8}));
    QCOMPARE(engine->KAPLReplyValue, -2);
    const uint8_t req[8] = {6, 1, 0, 0, 0, 0, 0, 0};
    QVERIFY(engine->CheckReply(req, false));
    engine->CloseInterface();
    QVERIFY(!Serial()->IsOpen());
  }

  void splitReply() {
    QVERIFY(engine->OpenInterface());
    bool readyBetween = true;
    module->Respond([&](const QByteArray &) {
      module->Write(Bytes({2, 1, 100, 6}));
      QTimer::singleShot(50, this, [&] {
        readyBetween = engine->ReplyReady;
        module->Write(Bytes({0, 0, 0, 5, 0}));
      });
      return QByteArray();
    });
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QVERIFY(!readyBetween);
    QCOMPARE(engine->KAPLReplyValue, 5);
  }

  void burstLeavesSecondReplyQueued() {
    QVERIFY(engine->OpenInterface());
    module->Respond([](const QByteArray &) { return Reply(1) + Reply(2); });
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QTest::qWait(50);
    QCOMPARE(engine->KAPLReplyValue, 1);
    QCOMPARE(Serial()->BytesWaiting(), qint64(9));
    // The next request purges them.
    module->Respond([](const QByteArray &) { return Reply(3); });
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(engine->KAPLReplyValue, 3);
  }

  // A reply completes the wait at once; a callback that sends the next request and
  // waits for it still hears of that reply (the port tells of bytes only once its own
  // notification has returned).
  void repliesInAndOutOfCallbacks() {
    QVERIFY(engine->OpenInterface());
    engine->Timeouts().DatagramMs = 2000;
    int n = 0;
    module->Respond([&](const QByteArray &) { return Reply(++n); });
    for (int i = 1; i <= 3; ++i) {
      QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
      QCOMPARE(engine->KAPLReplyValue, i);
    }
    bool nestedOk = false;
    int nestedValue = 0;
    QElapsedTimer t;
    t.start();
    const uint8_t data[8] = {6, 1, 0, 0, 0, 0, 0, 0};
    engine->SendKAPLAsync(1, data, [&] {
      nestedOk = engine->SendKAPLAndWait(1, 6, 1, 0, 0);
      nestedValue = engine->KAPLReplyValue;
    });
    QTRY_VERIFY_WITH_TIMEOUT(nestedValue != 0 || t.elapsed() > 3000, 5000);
    QVERIFY2(nestedOk, "the nested wait ran into its time-out");
    QCOMPARE(nestedValue, 5);
  }

  void noReplyTimesOut() {
    QVERIFY(engine->OpenInterface());
    engine->Timeouts().DatagramMs = 100;
    QVERIFY(!engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(module->ReadExactly(9), Bytes({1, 6, 1, 0, 0, 0, 0, 0, 8}));
  }

  void baudRates_data() {
    QTest::addColumn<int>("comBaud");
    QTest::addColumn<int>("special");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("comBaudAfter");
    QTest::newRow("4800") << 4800 << 0 << 4800 << 4800;
    QTest::newRow("14400") << 14400 << 0 << 14400 << 14400;
    QTest::newRow("115200") << 115200 << 0 << 115200 << 115200;
    QTest::newRow("250000 without special") << 250000 << 0 << 9600 << 9600;
    QTest::newRow("250000 special 250000") << 250000 << 250000 << 250000 << 250000;
    QTest::newRow("250000 special 500000") << 250000 << 500000 << 9600 << 250000;
  }
  void baudRates() {
    QFETCH(int, comBaud);
    QFETCH(int, special);
    QFETCH(int, rate);
    QFETCH(int, comBaudAfter);
    settings.ComBaud = comBaud;
    settings.ComSpecialBaudrate = special;
    QVERIFY(engine->OpenInterface());
    QCOMPARE(Serial()->BaudRate(), rate);
    QCOMPARE(Serial()->Port().baudRate(), rate);
    QCOMPARE(settings.ComBaud, comBaudAfter);
  }

  static QString Reasons(const QString &port) {
    return QStringLiteral("The port \"%1\" can not be opened.\r"
                          "This may be caused by one of the following reasons:\r"
                          "  *The port is in use by another application.\r"
                          "  *The port does not exist.\r"
                          "  *You do not have sufficient rights to access the port.\r"
                          "  *The serial port driver is not properly installed.")
        .arg(port);
  }

  // The list of possible reasons stays; the cause the system reported follows it.
  void openFailure() {
    settings.ComPort = QStringLiteral("/dev/does-not-exist-kapl");
    QVERIFY(!engine->OpenInterface());
    dialogs.ExpectError(Reasons(settings.ComPort) + "\r\rThe system reported: no such device.");
    engine->ErrorInterface();
    // A successful opening forgets the cause.
    settings.ComPort = module->SlavePath();
    QVERIFY(engine->OpenInterface());
    engine->CloseInterface();
    dialogs.ExpectError(Reasons(settings.ComPort));
    engine->ErrorInterface();
  }

  // A port that another program holds: busy.
  void openFailureBusy() {
    QSerialPort other;
    other.setPortName(module->SlavePath());
    QVERIFY(other.open(QIODevice::ReadWrite));
    QVERIFY(!engine->OpenInterface());
    dialogs.ExpectError(Reasons(settings.ComPort) +
                        "\r\rThe system reported: the port is busy (another program has it open).");
    engine->ErrorInterface();
  }

  // A port the user may not open: permission denied, with the dialout group.  Root may
  // open anything, so the case runs as an unprivileged user.
  void openFailurePermission() {
    RUN_AS_UNPRIVILEGED_USER();
    QVERIFY(::chmod(QFile::encodeName(module->SlavePath()).constData(), 0) == 0);
    QVERIFY(!engine->OpenInterface());
    dialogs.ExpectError(Reasons(settings.ComPort) +
                        "\r\rThe system reported: permission denied.\r"
                        "Serial devices belong to the group dialout: add yourself once with "
                        "\"sudo usermod -aG dialout $USER\", then log out and in again.");
    engine->ErrorInterface();
  }

  // The module's end of the pty closes while the port is open: the port is closed at
  // once (it does not read end of file again and again) and the interface's error
  // names the cause; a request waiting for its reply fails at once, and so does the
  // next one, until the interface is opened again.
  void deviceGoneWhileWaiting() {
    engine->Timeouts().DatagramMs = 20000;
    QVERIFY(engine->OpenInterface());
    int readErrors = 0;
    connect(&Serial()->Port(), &QSerialPort::errorOccurred, this, [&](QSerialPort::SerialPortError e) {
      if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError) ++readErrors;
    });
    module->Respond([&](const QByteArray &) {
      QTimer::singleShot(10, this, [&] { module.reset(); });
      return QByteArray();
    });
    const QString path = settings.ComPort;
    dialogs.ExpectError(Reasons(path) + "\r\rThe system reported: the device went away (end of file); the port "
                                        "has been closed.");
    QElapsedTimer t;
    t.start();
    QVERIFY(!engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QVERIFY2(t.elapsed() < 10000, "the request waited for its time-out");
    QVERIFY(!Serial()->IsOpen());
    QVERIFY(engine->InterfaceWasLost());
    // Nothing reads the gone device any more.
    const int errors = readErrors;
    QTest::qWait(200);
    QCOMPARE(readErrors, errors);
    t.restart();
    QVERIFY(!engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QVERIFY(t.elapsed() < 10000);
  }

  // An idle open port whose device goes away is closed and reported the same way.
  void deviceGoneWhileIdle() {
    QVERIFY(engine->OpenInterface());
    dialogs.ExpectMessage(QRegularExpression("the device went away \\(end of file\\)"), mkError, mbOK, mrOK);
    module.reset();
    QTRY_VERIFY(!Serial()->IsOpen());
    QTRY_VERIFY(dialogs.AllAnswered());
    // Opening a port that is there again works as ever.
    module = std::make_unique<TPtyModule>();
    settings.ComPort = module->SlavePath();
    QVERIFY(engine->OpenInterface());
    QVERIFY(!engine->InterfaceWasLost());
    module->Respond([](const QByteArray &) { return Reply(4); });
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
  }

  void reopenClosesFirst() {
    QVERIFY(engine->OpenInterface());
    QVERIFY(engine->OpenInterface());
    module->Respond([](const QByteArray &) { return Reply(4); });
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
  }

  void bootModeRunsAt9600() {
    settings.ComBaud = 19200;
    QVERIFY(engine->OpenInterface());
    QCOMPARE(Serial()->BaudRate(), 19200);
    QByteArray seen;
    // "OK" and the carriage return arrive in two notifications.
    const uint8_t v[1] = {'V'};
    QTimer::singleShot(20, this, [&] {
      seen = module->ReadAvailable();
      module->Write("OK");
      QTimer::singleShot(50, this, [&] {
        QVERIFY(!engine->ReplyReady);
        module->Write("\r");
      });
    });
    QVERIFY(engine->SendBootCmdAndWait(v, 1));
    QCOMPARE(seen, QByteArray("V"));
    QCOMPARE(Serial()->BaudRate(), 9600);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->BootCmdReply)), QByteArray("OK\r"));
    module->Respond([](const QByteArray &) { return Reply(1); });
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(Serial()->BaudRate(), 19200);
  }

  void fixedLengthBootAnswer() {
    QVERIFY(engine->OpenInterface());
    const uint8_t r[1] = {'R'};
    QTimer::singleShot(20, this, [&] {
      module->Write("\x12");
      QTimer::singleShot(50, this, [&] {
        QVERIFY(!engine->ReplyReady);
        module->Write("\x34");
      });
    });
    QVERIFY(engine->SendBootCmdAndWait(r, 1));
    QCOMPARE(engine->BootReplyLength, 2);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->BootCmdReply)), QByteArray("\x12\x34"));
  }

  void newBootBaudrate_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("expected");
    QTest::newRow("115200") << 115200 << 115200;
    QTest::newRow("9600") << 9600 << 9600;
    QTest::newRow("4800 keeps the rate") << 4800 << 19200;
    QTest::newRow("250000 keeps the rate") << 250000 << 19200;
  }
  void newBootBaudrate() {
    QFETCH(int, rate);
    QFETCH(int, expected);
    settings.ComBaud = 19200;
    QVERIFY(engine->OpenInterface());
    engine->SetNewBootBaudrate(rate);
    QVERIFY(Serial()->IsOpen());
    QCOMPARE(Serial()->BaudRate(), expected);
    // Datagrams keep that rate: boot command mode is already off.
    module->Respond([](const QByteArray &) { return Reply(1); });
    QVERIFY(engine->SendKAPLAndWait(1, 6, 1, 0, 0));
    QCOMPARE(Serial()->BaudRate(), expected);
    // The next opening takes ComBaud again.
    QVERIFY(engine->OpenInterface());
    QCOMPARE(Serial()->BaudRate(), 19200);
  }

  void purgeIO() {
    QVERIFY(engine->OpenInterface());
    module->Write(Reply(1).left(5));
    QTRY_COMPARE(Serial()->BytesWaiting(), qint64(5));
    engine->PurgeIO();
    QCOMPARE(Serial()->BytesWaiting(), qint64(0));
  }
};

QTEST_GUILESS_MAIN(TestSerialTransport)
#include "test_serialtransport.moc"
