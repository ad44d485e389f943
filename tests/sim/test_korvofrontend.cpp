// Virtual modules behind the KORVO adapter and on a direct-USB port: the workbench's
// own KORVO transports reach them through a pty standing in for the FTDI device.

#include "comm/ftdilayer.h"
#include "comm/korvopacket.h"
#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "lang/instructionset.h"
#include "scripteddialogs.h"
#include "sim/korvofrontend.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

// Qt test cases that drive a TKorvoFrontEnd serving two virtual modules, through the request
// engine for each connection kind and through raw packet bytes on its pty.
class TestKorvoFrontEnd : public QObject {
  Q_OBJECT
private slots:
  // Module 3 carries a version different from module 1's default, so the firmware-version reply
  // shows which module the chosen kind actually reached.
  void requestsThroughEachKind_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("version"); // the module expected to answer
    QTest::newRow("KORVO CAN, module 1") << int(ctKorvoCAN) << QByteArray("1161V140");
    QTest::newRow("KORVO I2C, module 3") << int(ctKorvoIIC) << QByteArray("555V1.04");
    QTest::newRow("KORVO RS-485, module 3") << int(ctKorvoRS485) << QByteArray("555V1.04");
    QTest::newRow("direct USB") << int(ctUSBDirect) << QByteArray("1161V140");
  }

  void requestsThroughEachKind() {
    QFETCH(int, type);
    QFETCH(QByteArray, version);
    TVirtualClock clock;
    TVirtualModuleIdentity a, b;
    b.Address = 3;
    b.CanId = 3;
    b.CanReplyId = 4;
    b.Version = "555V1.04";
    TVirtualModule m1(clock, a), m3(clock, b);
    // Direct USB runs the front-end in kDirectUsb mode; every other kind uses kAdapter.
    TKorvoFrontEnd front({&m1, &m3}, type == ctUSBDirect ? TKorvoFrontEnd::kDirectUsb : TKorvoFrontEnd::kAdapter);
    QVERIFY2(front.Open(), qPrintable(front.ErrorText()));

    TGlobalSettings settings;
    TScriptedDialogs dialogs;
    TRequestEngine engine(settings, dialogs);
    // The engine's FTDI layer sees one device, "KORVO" with serial "KV1", whose stream is the
    // front-end's pty.
    engine.SetFtdiLayer(std::make_unique<TStreamFtdiLayer>(
        QList<TStreamFtdiLayer::Device>{{"KORVO", "KV1", front.Path()}}));
    settings.ConnectionType = uint8_t(type);
    settings.USB_CANDevice = settings.USB_IICDevice = settings.USB_RS485Device = "KORVO KV1";
    settings.USBDevice = "VRAX-1161 KV1";
    settings.USB_CANSendID = 1;
    settings.USB_IICAddress = 6;   // module address 3 on the I2C bus
    settings.USB_RS485Address = 3;
    QVERIFY(engine.OpenInterface());
    // DeviceAddress is derived from the settings of the chosen connection type, and that one
    // address serves every request below.
    const uint32_t addr = settings.DeviceAddress();

    uint8_t ver[8] = {cmdGetFirmwareVersion};
    QVERIFY(engine.SendKAPLAndWait(addr, ver));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(engine.KAPLReply) + 1, 8), version);

    // Command 6 with type 4 on motor 0 reads a parameter; the virtual module answers 1000 for it,
    // as the pty tests also read.
    uint8_t gap[8] = {6, 4, 0, 0, 0, 0, 0, 0};
    QVERIFY(engine.SendKAPLAndWait(addr, gap));
    QVERIFY(engine.CheckReply(gap, false));
    QCOMPARE(engine.KAPLReplyValue, 1000);

    // A download and the read-back of its first word over the same path.
    QVERIFY(engine.SendKAPLAndWait(addr, cmdEnterDownloadMode, 0, 0, 0));
    // Value bytes 3..6 are big-endian, so this word carries instruction 19, type 9, motor 0 and
    // value 0x1234; the all-zero word after it ends the download.
    uint8_t word[8] = {19, 9, 0, 0, 0, 0x12, 0x34, 0};
    QVERIFY(engine.SendKAPLAndWait(addr, word));
    QVERIFY(engine.CheckReply(word, true));
    uint8_t end[8] = {};
    QVERIFY(engine.SendKAPLAndWait(addr, end));
    QVERIFY(engine.CheckReply(end, true));
    QVERIFY(engine.SendKAPLAndWait(addr, cmdExitDownloadMode, 0, 0, 0));
    // Reading program memory at address 0 must give back the same eight bytes that
    // MakeInstructionWord builds from the word's fields.
    QVERIFY(engine.SendKAPLAndWait(addr, cmdReadProgramMemory, 0, 0, 0));
    const TInstructionWord w = MakeInstructionWord(19, 9, 0, 0x1234);
    for (int i = 0; i < 8; ++i) QCOMPARE(engine.KAPLReply[i + 1], w[size_t(i)]);

    // A refused command is a reply with its status, not a lost one.
    uint8_t bad[8] = {6, 99, 0, 0, 0, 0, 0, 0};
    // Type 99 is refused: CheckReply fails, yet a reply arrives with vsWrongType in byte 2.
    QVERIFY(engine.SendKAPLAndWait(addr, bad));
    QVERIFY(!engine.CheckReply(bad, false));
    QCOMPARE(int(engine.KAPLReply[2]), int(vsWrongType));

    engine.CloseInterface();
    // A count of zero means every packet the workbench's transport sent passed the front-end's
    // checks.
    QCOMPARE(front.RefusedPackets(), 0);
    dialogs.VerifyAllAnswered();
  }

  void damagedPacketIsRefused() {
    TVirtualClock clock;
    TVirtualModule m(clock);
    TKorvoFrontEnd front({&m});
    QVERIFY(front.Open());
    // The descriptor is non-blocking, so each read returns at once and the QTRY macros keep
    // polling until data has come.
    const int fd = ::open(front.Path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QByteArray packet = korvo::EncodePacket(korvo::PkVersionRequest, QByteArray(1, '\0'));
    packet[packet.size() - 3] = char(0xF1); // wrong checksum nibble (FE is right)
    QCOMPARE(::write(fd, packet.constData(), size_t(packet.size())), ssize_t(packet.size()));
    QTRY_COMPARE(front.RefusedPackets(), 1);
    char c = 0;
    QTRY_VERIFY(::read(fd, &c, 1) == 1 || c != 0); // QTRY evaluates once more after success
    QCOMPARE(uint8_t(c), korvo::Nak);
    // The good packet: the version packet, then the acknowledge.
    packet = korvo::EncodePacket(korvo::PkVersionRequest, QByteArray(1, '\0'));
    QCOMPARE(::write(fd, packet.constData(), size_t(packet.size())), ssize_t(packet.size()));
    // A PkVersion packet carrying a zero byte and then "2.6", followed by the Ack byte.
    const QByteArray expected = korvo::EncodePacket(korvo::PkVersion, QByteArray(1, '\0') + "2.6") + char(korvo::Ack);
    QByteArray got;
    // A single read may bring only part of the reply, so the bytes pile up across polls until at
    // least the expected length has arrived.
    QTRY_VERIFY([&] {
      char buf[64];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, n);
      return got.size() >= expected.size();
    }());
    QCOMPARE(got, expected);
    ::close(fd);
  }
};

QTEST_GUILESS_MAIN(TestKorvoFrontEnd)
#include "test_korvofrontend.moc"
