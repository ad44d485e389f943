// The serial port transport on a real pty pair: the test holds the master end and plays
// the module; the engine opens the slave path as its serial port.

#include <QTest>
#include <QTimer>

#include "comm/requestengine.h"
#include "comm/serialtransport.h"
#include "core/globalsettings.h"
#include "ptymodule.h"
#include "scripteddialogs.h"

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

  void openFailure() {
    settings.ComPort = QStringLiteral("/dev/does-not-exist-kapl");
    QVERIFY(!engine->OpenInterface());
    dialogs.ExpectError(QStringLiteral("The port \"/dev/does-not-exist-kapl\" can not be opened.\r"
                                       "This may be caused by one of the following reasons:\r"
                                       "  *The port is in use by another application.\r"
                                       "  *The port does not exist.\r"
                                       "  *You do not have sufficient rights to access the port.\r"
                                       "  *The serial port driver is not properly installed."));
    engine->ErrorInterface();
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
