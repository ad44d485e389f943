// The firmware window through real input: its caption and groups, loading a file (and
// the failures), the hidden gestures, programming with a progress bar that follows the
// words, the refused closes while programming and every way of closing afterwards, and
// the main window's command with its interface warnings.

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "bootmodule.h"
#include "sim/virtualmodule.h"
#include "sim/virtualtransport.h"
#include "firmware/ui/formflash.h"
#include "scripteddialogs.h"

namespace {

// A HEX file of size bytes from 0 with the version characters at 8 (none when empty).
QString WriteHex(const QString &path, int size, const QByteArray &version) {
  QByteArray data;
  for (int i = 0; i < size; ++i) data.append(char((i * 13 + 3) & 0x3F));
  if (!version.isEmpty()) data.replace(8, version.size(), version);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  for (int at = 0; at < size; at += 16) {
    const QByteArray chunk = data.mid(at, 16);
    unsigned sum = unsigned(chunk.size()) + unsigned(at >> 8) + unsigned(at & 0xFF);
    QByteArray line = ":" + QByteArray::number(int(chunk.size()), 16).rightJustified(2, '0').toUpper() +
                      QByteArray::number(at, 16).rightJustified(4, '0').toUpper() + "00";
    for (char c : chunk) {
      line += QByteArray::number(uint8_t(c), 16).rightJustified(2, '0').toUpper();
      sum += uint8_t(c);
    }
    line += QByteArray::number(uint8_t(-int(sum)), 16).rightJustified(2, '0').toUpper() + "\r\n";
    f.write(line);
  }
  f.write(":00000001FF\r\n");
  return path;
}

struct TRig {
  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  std::unique_ptr<TRequestEngine> engine;
  TBootModule *module = nullptr;
  QTemporaryDir dir;

  explicit TRig(uint8_t type = ctSerial) {
    settings.ConnectionType = type;
    settings.BootloaderPauseTime = 0;
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    engine->SetTransportFactory(type, [this](TRequestEngine &e) {
      auto m = std::make_unique<TBootModule>(e);
      module = m.get();
      module->Use8(Boot8Devices[7]); // VRAX-1140
      return m;
    });
    engine->Timeouts().BootCommandMs = 300;
    engine->Timeouts().DatagramMs = 300;
    engine->Timeouts().BaudSwitchPauseMs = 1;
    engine->TransportFor(type);
  }
  QString Hex(int size, const QByteArray &version = "1140V120", const QString &name = "fw.hex") {
    return WriteHex(dir.filePath(name), size, version);
  }
};

void Click(QPushButton *b, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::mouseClick(b, Qt::LeftButton, m); }

} // namespace

class TestFormFlash : public QObject {
  Q_OBJECT
private slots:
  void caption_data();
  void caption();
  void controls();
  void loadShowsTheFile();
  void loadFailures_data();
  void loadFailures();
  void noCheckGesture();
  void programming();
  void noVerifyGesture();
  void failureEnablesTheButtons();
  void busyWhileWaiting();
  void longFailureReadable();
  void moduleRestartedWhileOpen();
  void documentedExample();
  void closingWhileProgrammingIsRefused();
  void closingAfterwards_data();
  void closingAfterwards();
  void command_data();
  void command();
  void commandOpenFailure();
};

void TestFormFlash::caption_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("caption");
  const QString c = "Install VRAX Operating System";
  QTest::newRow("serial") << 0 << c + " [RS232 / USB (virtual COM)]";
  QTest::newRow("Zindel") << 1 << c + " [Zindel]";
  QTest::newRow("KORVO CAN") << 2 << c + " [KORVO CAN]";
  QTest::newRow("KORVO IIC") << 3 << c + " [KORVO IIC]";
  QTest::newRow("USB") << 4 << c + " [USB]";
  QTest::newRow("KORVO RS485") << 5 << c + " [KORVO RS485]";
  QTest::newRow("ESD") << 6 << c + " [ESD CAN]";
  QTest::newRow("Kvaser") << 7 << c;
  QTest::newRow("virtual module") << 8 << c + " [Virtual module]";
}

void TestFormFlash::caption() {
  QFETCH(int, type);
  QFETCH(QString, caption);
  TRig rig{uint8_t(type)};
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  QCOMPARE(form.windowTitle(), caption);
}

void TestFormFlash::controls() {
  TRig rig;
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  form.show();
  QCOMPARE(form.GrpFile->title(), QStringLiteral(" File "));
  QCOMPARE(form.GrpProgramme->title(), QStringLiteral(" Programme "));
  QCOMPARE(form.BtnLoad->text(), QStringLiteral("&Load..."));
  QCOMPARE(form.BtnStart->text(), QStringLiteral("&Start"));
  QCOMPARE(form.BtnClose->text(), QStringLiteral("&Close"));
  QCOMPARE(QStringList({form.LblName->text(), form.LblSize->text(), form.LblChecksum->text(), form.LblVersion->text(),
                        form.LblDeviceType->text(), form.LblProgress->text()}),
           QStringList({"Name:", "Size:", "Checksum:", "Version:", "Device Type:", "Progress:"}));
  QVERIFY(form.StaticProgress->font().bold());
  QVERIFY(!form.BtnStart->isEnabled());
  QCOMPARE(form.BtnClearEEPROM->text(), QStringLiteral("Clear &EEPROM"));
  QVERIFY(!form.BtnClearEEPROM->isVisible());
  QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
}

void TestFormFlash::loadShowsTheFile() {
  TRig rig;
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  form.show();
  const QString path = rig.Hex(301);
  rig.dialogs.ExpectOpen(path);
  Click(form.BtnLoad);
  rig.dialogs.VerifyAllAnswered();
  QCOMPARE(rig.dialogs.Questions().at(0).filter, QStringLiteral("HEX files|*.hex|All files|*.*"));
  QCOMPARE(form.StaticName->text(), FlashFileNameText(path));
  QCOMPARE(form.StaticSize->text(), QStringLiteral("302 bytes"));
  QCOMPARE(form.StaticChecksum->text(), ImageChecksumText(form.Image));
  QCOMPARE(form.StaticVersion->text(), QStringLiteral("VRAX-1140 V1.20"));
  QVERIFY(form.BtnStart->isEnabled());
  // A cancelled dialog keeps the file.
  rig.dialogs.ExpectOpen(QString());
  Click(form.BtnLoad);
  QVERIFY(form.BtnStart->isEnabled());
  QCOMPARE(form.StaticSize->text(), QStringLiteral("302 bytes"));
}

void TestFormFlash::loadFailures_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("message");
  QTest::newRow("no version") << "plain" << "The file \"plain.hex\" is not intended for use with any VRAX module!";
  QTest::newRow("bad record") << "bad" << "The file \"bad.hex\" is not a valid HEX file!\r(Line too short in line 2)";
  QTest::newRow("missing") << "missing" << "Cannot open file \"%1\". No such file or directory";
}

// A file that fails leaves no file in the window, also after a good one.
void TestFormFlash::loadFailures() {
  QFETCH(QString, file);
  QFETCH(QString, message);
  TRig rig;
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  form.show();
  rig.dialogs.ExpectOpen(rig.Hex(300));
  Click(form.BtnLoad);
  QVERIFY(form.BtnStart->isEnabled());
  QString path = rig.dir.filePath(file + ".hex");
  if (file == "plain") rig.Hex(300, QByteArray(), "plain.hex");
  if (file == "bad") {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(":0100000041BE\r\n:0000\r\n");
  }
  rig.dialogs.ExpectOpen(path).ExpectError(message.contains("%1") ? message.arg(path) : message);
  Click(form.BtnLoad);
  rig.dialogs.VerifyAllAnswered();
  QVERIFY(!form.BtnStart->isEnabled());
  QCOMPARE(form.StaticName->text(), QString());
  QCOMPARE(form.StaticSize->text(), QString());
  QCOMPARE(form.StaticChecksum->text(), QString());
  QCOMPARE(form.StaticVersion->text(), QString());
}

// Ctrl+Shift and a mouse click on "&Load..." load an image without a version text; a
// plain click or the keyboard does not.
void TestFormFlash::noCheckGesture() {
  TRig rig;
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  const QString path = rig.Hex(300, QByteArray(), "plain.hex");
  const QString refused = "The file \"plain.hex\" is not intended for use with any VRAX module!";
  rig.dialogs.ExpectOpen(path);
  Click(form.BtnLoad, Qt::ControlModifier | Qt::ShiftModifier);
  QVERIFY(form.NoCheck);
  QVERIFY(form.BtnStart->isEnabled());
  QCOMPARE(form.StaticVersion->text(), QString());
  rig.dialogs.ExpectOpen(path).ExpectError(refused);
  Click(form.BtnLoad, Qt::ShiftModifier);
  QVERIFY(!form.NoCheck);
  QVERIFY(!form.BtnStart->isEnabled());
  rig.dialogs.ExpectOpen(path);
  Click(form.BtnLoad, Qt::ControlModifier | Qt::ShiftModifier);
  QVERIFY(form.NoCheck);
  rig.dialogs.ExpectOpen(path).ExpectError(refused);
  // The mnemonic presses the button a moment later, as a short animated click.
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QTest::keyClick(&form, Qt::Key_L, Qt::AltModifier);
  QTRY_VERIFY(rig.dialogs.AllAnswered());
  QVERIFY(!form.NoCheck);
  rig.dialogs.VerifyAllAnswered();
}

// Programming: the buttons are disabled while it runs, the bar follows the words written
// and then read back, the status names each step, and the window keeps painting.
void TestFormFlash::programming() {
  TRig rig;
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  form.Timings = {1, 1, 1, 1};
  form.show();
  rig.engine->OpenInterface();
  rig.dialogs.ExpectOpen(rig.Hex(600));
  Click(form.BtnLoad);
  QList<int> positions;
  QStringList statuses;
  bool buttonsDisabled = true;
  rig.module->Drop = [&](const QString &e) {
    if (e.startsWith("B C") || e.startsWith("B R")) positions << form.ProgressBar->value();
    if (statuses.isEmpty() || statuses.last() != form.StaticProgress->text()) statuses << form.StaticProgress->text();
    buttonsDisabled = buttonsDisabled && !form.BtnLoad->isEnabled() && !form.BtnStart->isEnabled() &&
                      !form.BtnClose->isEnabled();
    return false;
  };
  Click(form.BtnStart);
  QVERIFY(form.LastRunOk);
  QVERIFY(buttonsDisabled);
  QVERIFY(form.BtnLoad->isEnabled() && form.BtnStart->isEnabled() && form.BtnClose->isEnabled());
  QCOMPARE(form.StaticProgress->text(), QStringLiteral("Successful!"));
  QCOMPARE(form.StaticDeviceType->text(), QStringLiteral("VRAX-1140"));
  QCOMPARE(form.ProgressBar->maximum(), 599);
  // 300 words written (bar 0, 2, ... 598), the 64 words of the marker page (bar stays),
  // then 300 read back (bar 0 .. 598), the marker page read back.
  QCOMPARE(positions.size(), 300 + 64 + 300 + 64);
  QCOMPARE(positions.at(0), 0);
  QCOMPARE(positions.at(1), 2);
  QCOMPARE(positions.at(299), 598);
  QCOMPARE(positions.at(364), 599);
  QCOMPARE(positions.at(365), 2);
  QCOMPARE(statuses.mid(0, 5), QStringList({"Trying to enter boot mode...", "Detecting device type...", "Erasing...",
                                             "Writing...", "Verifying..."}));
  QVERIFY(rig.module->Started);
}

// Ctrl and a mouse click on "&Start" program without reading back.
void TestFormFlash::noVerifyGesture() {
  TRig rig;
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  form.Timings = {1, 1, 1, 1};
  form.show();
  rig.engine->OpenInterface();
  rig.dialogs.ExpectOpen(rig.Hex(300));
  Click(form.BtnLoad);
  Click(form.BtnStart, Qt::ControlModifier);
  QVERIFY(form.NoVerify);
  QVERIFY(rig.module->BootCommands().filter(QRegularExpression("^B R")).isEmpty());
  rig.module->Log.clear();
  rig.module->InBootLoader = false;
  Click(form.BtnStart);
  QVERIFY(!form.NoVerify);
  QCOMPARE(rig.module->BootCommands().filter(QRegularExpression("^B R")).size(), 150 + 64);
}

// A failure shows its error box and its text, and the buttons work again; the same
// image programmed again completes the update.
void TestFormFlash::failureEnablesTheButtons() {
  TRig rig;
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  form.Timings = {1, 1, 1, 1};
  form.show();
  rig.engine->OpenInterface();
  rig.dialogs.ExpectOpen(rig.Hex(600));
  Click(form.BtnLoad);
  rig.module->Faults.BootDropWordAnswer = 120;
  rig.dialogs.ExpectError("Programming error (2)!");
  Click(form.BtnStart);
  rig.dialogs.VerifyAllAnswered();
  QVERIFY(!form.LastRunOk);
  QCOMPARE(form.StaticProgress->text(), QStringLiteral("Programming error (2)!"));
  QVERIFY(form.BtnLoad->isEnabled() && form.BtnStart->isEnabled() && form.BtnClose->isEnabled());
  QVERIFY(rig.module->InBootLoader);
  rig.module->Faults.BootDropWordAnswer = -1;
  Click(form.BtnStart);
  QVERIFY(form.LastRunOk);
  QVERIFY(rig.module->Started);
}

// Every wait whose length is not known shows a busy bar and its step: entering the boot
// loader, looking for it (here a datagram boot loader, which never answers "S": two
// long waits), erasing, the checksum, the start and the restart wait; words written
// show their position.
void TestFormFlash::busyWhileWaiting() {
  TRig rig;
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  form.Timings = {1, 1, 1, 1};
  form.show();
  rig.engine->OpenInterface();
  rig.module->Kind = bkDatagram;
  rig.module->Loader8.reset();
  rig.module->FirmwareVersion = "1161V140";
  rig.engine->Timeouts().BootCommandMs = 100;
  rig.dialogs.ExpectOpen(rig.Hex(600, "1161V141"));
  Click(form.BtnLoad);
  QMap<QString, QList<bool>> busyAt; // by step text: the bar busy at each command
  rig.module->Drop = [&](const QString &e) {
    const QString step = form.StaticProgress->text();
    busyAt[step] << (form.ProgressBar->minimum() == 0 && form.ProgressBar->maximum() == 0);
    return false;
  };
  bool busyInS = false;
  QTimer probe;
  connect(&probe, &QTimer::timeout, &form, [&] {
    if (form.StaticProgress->text() == QLatin1String("Detecting device type..."))
      busyInS = busyInS || form.ProgressBar->maximum() == 0;
  });
  probe.start(10);
  Click(form.BtnStart);
  QVERIFY(form.LastRunOk);
  QVERIFY(busyInS);
  for (const char *step : {"Trying to enter boot mode...", "Erasing...", "Checking checksum...",
                           "Writing checksum...", "Starting application..."}) {
    QVERIFY2(busyAt.contains(step), step);
    QVERIFY2(!busyAt[step].contains(false), step);
  }
  QVERIFY(busyAt.contains("Writing..."));
  QVERIFY(!busyAt["Writing..."].contains(true));
  // At the end the bar shows positions again.
  QCOMPARE(form.StaticProgress->text(), QStringLiteral("Successful!"));
  QVERIFY(form.ProgressBar->maximum() > 0);
}

// A long failure is not cut: the progress line keeps the window's width and shows the
// whole text as its tool tip, and the message log holds it whole too.
void TestFormFlash::longFailureReadable() {
  TRig rig;
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  form.Timings = {1, 1, 1, 1};
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  const int width = form.width();
  rig.engine->OpenInterface();
  rig.dialogs.ExpectOpen(rig.Hex(600));
  Click(form.BtnLoad);
  rig.module->Faults.BootCorruptWord = 0x100;
  const QRegularExpression verify("^Verify error \\(3\\)! \\(Address:512   [0-9A-F]{2}-[0-9A-F]{2}   [0-9A-F]{2}-[0-9A-F]{2}\\)$");
  rig.dialogs.ExpectMessage(verify, mkError, mbOK, mrOK);
  Click(form.BtnStart);
  rig.dialogs.VerifyAllAnswered();
  const QString text = rig.dialogs.Questions().last().text;
  QVERIFY(verify.match(text).hasMatch());
  QCOMPARE(form.StaticProgress->toolTip(), text);
  QVERIFY(form.MemoLog->toPlainText().split('\n').contains(text));
  QVERIFY(form.MemoLog->toPlainText().contains("Writing...\nVerifying...\n" + text));
  QCOMPARE(form.width(), width);
  QCOMPARE(form.StaticProgress->text(), text);
}

// The module restarted while the window was open (its port handle leads nowhere now):
// Start opens the port afresh, so the firmware is asked and the update completes,
// instead of talking to the dead handle and taking the firmware's answers for a boot
// loader's.
void TestFormFlash::moduleRestartedWhileOpen() {
  TRig rig;
  rig.module->Kind = bkDatagram;
  rig.module->Loader8.reset();
  rig.module->FirmwareVersion = "1161V140";
  rig.engine->Timeouts().BootCommandMs = 100;
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  form.Timings = {1, 1, 1, 1};
  form.show();
  rig.engine->OpenInterface();
  rig.dialogs.ExpectOpen(rig.Hex(600, "1161V141"));
  Click(form.BtnLoad);
  rig.module->Restart();
  Click(form.BtnStart);
  QVERIFY2(form.LastRunOk, qPrintable(form.StaticProgress->text()));
  QVERIFY(rig.module->Started);
  QCOMPARE(rig.module->Log.first(), QStringLiteral("D1 136 0 0 0")); // the firmware was asked
}

// The worked example of docs/firmware.md: its shell block makes the image with objcopy,
// and the window installs it on the virtual module as the page says.
void TestFormFlash::documentedExample() {
  QFile doc(QStringLiteral(KAPL_SOURCE_DIR "/docs/firmware.md"));
  QVERIFY(doc.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList lines = QString::fromUtf8(doc.readAll()).split('\n');
  const qsizetype marker = lines.indexOf(QRegularExpression("<!-- firmware image example.*"));
  QVERIFY(marker >= 0 && lines.value(marker + 1) == "```sh");
  QStringList block;
  for (qsizetype i = marker + 2; i < lines.size() && lines[i] != "```"; ++i) block << lines[i];
  QVERIFY(block.join('\n').contains("objcopy -I binary -O ihex"));

  QTemporaryDir dir;
  QProcess sh;
  sh.setWorkingDirectory(dir.path());
  sh.start("bash", {"-e", "-c", block.join('\n')});
  QVERIFY(sh.waitForFinished(30000));
  QVERIFY2(sh.exitCode() == 0, sh.readAllStandardError().constData());

  TGlobalSettings settings;
  settings.ConnectionType = ctVirtualModule;
  TScriptedDialogs dialogs;
  TRequestEngine engine(settings, dialogs);
  TVirtualModule module(TSystemClock::Instance(), TVirtualModuleIdentity{});
  module.StartTicking(1);
  InstallVirtualModule(engine, module);
  engine.Timeouts().BootCommandMs = 200; // the two questions for a letter boot loader
  QCOMPARE(module.Identity().Version, QByteArray("1161V140"));
  QVERIFY(engine.OpenInterface());
  TFormFlash form(engine, dialogs, dialogs);
  form.Timings = {1, 1, 1, 1};
  form.show();
  dialogs.ExpectOpen(dir.filePath("fw.hex"));
  Click(form.BtnLoad);
  QCOMPARE(form.StaticSize->text(), QStringLiteral("26 bytes"));
  QCOMPARE(form.StaticVersion->text(), QStringLiteral("VRAX-1161 V1.41"));
  Click(form.BtnStart);
  QVERIFY2(form.LastRunOk, qPrintable(form.StaticProgress->text()));
  QCOMPARE(form.StaticProgress->text(), QStringLiteral("Successful!"));
  QCOMPARE(module.Identity().Version, QByteArray("1161V141"));
  QVERIFY(engine.SendKAPLAndWait(1, 136, 0, 0, 0));
  QCOMPARE(QByteArray(reinterpret_cast<const char *>(engine.KAPLReply) + 1, 8), QByteArray("1161V141"));
  engine.CloseInterface();
  dialogs.VerifyAllAnswered();
}

// While programming, the Close button, Escape and the window manager's close are all
// refused and the update runs to its end.
void TestFormFlash::closingWhileProgrammingIsRefused() {
  TRig rig;
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  form.Timings = {1, 1, 1, 1};
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  rig.engine->OpenInterface();
  rig.dialogs.ExpectOpen(rig.Hex(600));
  Click(form.BtnLoad);
  int words = 0;
  bool visibleThroughout = true;
  rig.module->Drop = [&](const QString &e) {
    if (!e.startsWith("B C")) return false;
    ++words;
    if (words == 10) Click(form.BtnClose);
    if (words == 20) QTest::keyClick(&form, Qt::Key_Escape);
    if (words == 30) form.close();
    visibleThroughout = visibleThroughout && form.isVisible();
    return false;
  };
  Click(form.BtnStart);
  QVERIFY(visibleThroughout);
  QVERIFY(form.isVisible());
  QVERIFY(form.LastRunOk);
  QVERIFY(rig.module->Started);
}

void TestFormFlash::closingAfterwards_data() {
  QTest::addColumn<int>("how");
  QTest::newRow("Close button") << 0;
  QTest::newRow("Escape") << 1;
  QTest::newRow("window manager") << 2;
}

void TestFormFlash::closingAfterwards() {
  QFETCH(int, how);
  TRig rig;
  TFormFlash form(*rig.engine, rig.dialogs, rig.dialogs);
  form.Timings = {1, 1, 1, 1};
  rig.engine->OpenInterface();
  rig.dialogs.ExpectOpen(rig.Hex(300));
  QTimer::singleShot(0, &form, [&] {
    Click(form.BtnLoad);
    Click(form.BtnStart);
    if (how == 0) Click(form.BtnClose);
    if (how == 1) QTest::keyClick(&form, Qt::Key_Escape);
    if (how == 2) form.close();
  });
  QTimer guard;
  guard.setSingleShot(true);
  connect(&guard, &QTimer::timeout, &form, [&] { form.done(99); });
  guard.start(20000);
  const int result = form.exec();
  QVERIFY(result != 99);
  QVERIFY(form.LastRunOk);
  QVERIFY(!form.isVisible());
}

void TestFormFlash::command_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("warning");
  QTest::addColumn<int>("answer");
  QTest::addColumn<bool>("shown");
  const QString usb = "Installing the OS via the USB interface is only\rpossible for the VRAX-1180 and VRAX-6110 "
                      "modules.\rFor other modules please switch to RS232 first!";
  const QString rs485 = "Installing the OS via the RS485 interface is only\rpossible for the VRAX-1611 module.\r"
                        "For other modules please switch to RS232 first!";
  QTest::newRow("serial: no warning") << 0 << QString() << 0 << true;
  QTest::newRow("USB, Abort") << 4 << usb << int(mrAbort) << false;
  QTest::newRow("USB, Continue") << 4 << usb << int(mrContinue) << true;
  QTest::newRow("USB, box closed") << 4 << usb << int(mrCancel) << true;
  QTest::newRow("RS485, Abort") << 5 << rs485 << int(mrAbort) << false;
  QTest::newRow("RS485, Continue") << 5 << rs485 << int(mrContinue) << true;
  QTest::newRow("CAN: no warning") << 7 << QString() << 0 << true;
}

// The command warns on USB and RS-485, opens the interface around the window and
// closes it when the window closes.
void TestFormFlash::command() {
  QFETCH(int, type);
  QFETCH(QString, warning);
  QFETCH(int, answer);
  QFETCH(bool, shown);
  TRig rig{uint8_t(type)};
  if (!warning.isEmpty()) rig.dialogs.ExpectMessage(warning, mkInformation, mbAbort | mbContinue, answer);
  bool windowShown = false;
  InstallOSCommand(*rig.engine, rig.dialogs, rig.dialogs, nullptr, [&](TFormFlash &form) {
    windowShown = true;
    QVERIFY(rig.module->IsOpen());
    QTimer::singleShot(0, &form, [&form] { Click(form.BtnClose); });
  });
  rig.dialogs.VerifyAllAnswered();
  QCOMPARE(windowShown, shown);
  QCOMPARE(rig.module->Opens, shown ? 1 : 0);
  QVERIFY(!rig.module->IsOpen());
  QVERIFY(rig.engine->ActiveTransport() == nullptr);
}

// An interface that does not open shows its message and no window.
void TestFormFlash::commandOpenFailure() {
  TRig rig;
  rig.module->OpenFails = true;
  rig.dialogs.ExpectError("cannot open");
  bool windowShown = false;
  InstallOSCommand(*rig.engine, rig.dialogs, rig.dialogs, nullptr, [&](TFormFlash &) { windowShown = true; });
  rig.dialogs.VerifyAllAnswered();
  QVERIFY(!windowShown);
}

QTEST_MAIN(TestFormFlash)
#include "test_formflash.moc"
