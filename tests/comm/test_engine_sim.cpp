// The request engine end to end against the virtual module, in real time: in process
// (connection type 8) and through the module's pty front-end as a serial port.

#include <QTest>

#include "comm/requestengine.h"
#include "comm/serialtransport.h"
#include "core/globalsettings.h"
#include "comm/ftdilayer.h"
#include "scripteddialogs.h"
#include "sim/korvofrontend.h"
#include "sim/ptyfrontend.h"
#include "sim/virtualmodule.h"
#include "sim/virtualtransport.h"

class TestEngineSim : public QObject {
  Q_OBJECT

  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  std::unique_ptr<TVirtualModule> module;
  std::unique_ptr<TPtyFrontEnd> front;
  std::unique_ptr<TKorvoFrontEnd> korvo;
  std::unique_ptr<TRequestEngine> engine;

  // A conversation every caller has: version, one parameter, asynchronously once more,
  // and (with lateReply) a reply that comes after the time-out.
  void Converse(bool lateReply = true) {
    const uint8_t version[8] = {136, 0, 0, 0, 0, 0, 0, 0};
    QVERIFY(engine->SendKAPLAndWait(settings.DeviceAddress(), version));
    QVERIFY(engine->CheckReply(version, false));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(engine->KAPLReply + 1), 8), QByteArray("1161V140"));
    const uint8_t gap[8] = {6, 4, 0, 0, 0, 0, 0, 0};
    QVERIFY(engine->SendKAPLAndWait(settings.DeviceAddress(), gap));
    QVERIFY(engine->CheckReply(gap, false));
    QCOMPARE(engine->KAPLReplyValue, 1000);
    // Asynchronous: the callback runs once when the reply is in.
    int calls = 0;
    engine->SendKAPLAsync(uint16_t(settings.DeviceAddress()), gap, [&] { ++calls; });
    QTRY_COMPARE(calls, 1);
    QVERIFY(engine->CheckReply(gap, false));
    if (!lateReply) return;
    // A module that answers nothing: false after the time-out, and a late reply.
    module->Faults().DelayMs = 300;
    engine->Timeouts().DatagramMs = 100;
    QVERIFY(!engine->SendKAPLAndWait(settings.DeviceAddress(), gap));
    QTRY_VERIFY(engine->ReplyReady);
    QCOMPARE(engine->KAPLReplyValue, 1000);
  }

private slots:
  void init() {
    settings = TGlobalSettings();
    dialogs.Reset();
    module = std::make_unique<TVirtualModule>(TSystemClock::Instance());
    module->StartTicking();
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
  }
  void cleanup() {
    dialogs.VerifyAllAnswered();
    engine.reset();
    korvo.reset();
    front.reset();
    module.reset();
  }

  void inProcess() {
    InstallVirtualModule(*engine, *module);
    settings.ConnectionType = ctVirtualModule;
    QVERIFY(engine->OpenInterface());
    Converse();
    engine->CloseInterface();
  }

  void serialOverPty() {
    front = std::make_unique<TPtyFrontEnd>(QList<TVirtualModule *>{module.get()});
    QVERIFY2(front->Open(), qPrintable(front->ErrorText()));
    settings.ConnectionType = ctSerial;
    settings.ComPort = front->Path();
    settings.ComBaud = 115200;
    QVERIFY(engine->OpenInterface());
    Converse();
    engine->CloseInterface();
  }

  // The KORVO adapter's three kinds and direct USB, through the module's KORVO front-end
  // on a pty behind the byte-stream FTDI layer.
  void korvoKinds_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("CAN") << int(ctKorvoCAN);
    QTest::newRow("I2C") << int(ctKorvoIIC);
    QTest::newRow("direct USB") << int(ctUSBDirect);
    QTest::newRow("RS-485") << int(ctKorvoRS485);
  }
  void korvoKinds() {
    QFETCH(int, type);
    korvo = std::make_unique<TKorvoFrontEnd>(QList<TVirtualModule *>{module.get()},
                                             type == ctUSBDirect ? TKorvoFrontEnd::kDirectUsb : TKorvoFrontEnd::kAdapter);
    QVERIFY2(korvo->Open(), qPrintable(korvo->ErrorText()));
    engine->SetFtdiLayer(std::make_unique<TStreamFtdiLayer>());
    settings.ConnectionType = uint8_t(type);
    const QString device = "KORVO " + korvo->Path();
    settings.USB_CANDevice = settings.USB_IICDevice = settings.USB_RS485Device = device;
    settings.USBDevice = "PD42 " + korvo->Path();
    settings.USB_RS485Address = 1;
    QVERIFY(engine->OpenInterface());
    Converse(false);
    engine->CloseInterface();
    QCOMPARE(korvo->RefusedPackets(), 0);
  }

  // The workbench's own FTDI layer (libftdi1) reaches a virtual device by its path.
  void libFtdiLayerOpensPath() {
    if (!engine->FtdiLayer().Available()) QSKIP("libftdi1 is not installed");
    korvo = std::make_unique<TKorvoFrontEnd>(QList<TVirtualModule *>{module.get()}, TKorvoFrontEnd::kDirectUsb);
    QVERIFY2(korvo->Open(), qPrintable(korvo->ErrorText()));
    settings.ConnectionType = ctUSBDirect;
    settings.USBDevice = "PD42 " + korvo->Path();
    QVERIFY(engine->OpenInterface());
    Converse(false);
    engine->CloseInterface();
    // A serial number that no device has opens nothing.
    settings.USBDevice = "PD42 NO-SUCH-SERIAL";
    QVERIFY(!engine->OpenInterface());
  }
};

QTEST_GUILESS_MAIN(TestEngineSim)
#include "test_engine_sim.moc"
