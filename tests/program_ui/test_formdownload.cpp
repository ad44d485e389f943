// The transfer window: its fields in both modes, the progress bar, the button's two
// roles, the closing rules with AutoClose and AutoCloseDownload, and AutoCloseIDE.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "fakemodule.h"
#include "scripteddialogs.h"

#include "core/globalsettings.h"
#include "program/transferjob.h"
#include "program/ui/formdownload.h"

namespace {

// Runs the window modally; after the transfer has ended, check() runs and, when the
// window is still open, the button is clicked.  Returns whether the window had to be
// closed by the click.
bool RunWindow(TFormDownload &form, const std::function<void()> &check = {}) {
  // Set by the poll handler only, so a false result means the window closed itself before the
  // transfer's end was seen.
  bool clicked = false;
  QTimer poll;
  // Ticks every millisecond inside the modal loop of exec(); it waits while Downloading is set or
  // while the window is not yet shown.
  QObject::connect(&poll, &QTimer::timeout, &form, [&] {
    if (form.Downloading || !form.isVisible()) return;
    // The timer stops before the button is clicked, so the button gets exactly one click.
    poll.stop();
    if (check) check();
    clicked = true;
    form.BtnAbort->click();
  });
  poll.start(1);
  form.exec();
  // When the window closed itself, the handler never ran check(), so it runs here after exec()
  // returns.
  if (!clicked && check) check();
  return clicked;
}

} // namespace

class TestFormDownload : public QObject {
  Q_OBJECT
private slots:
  void downloadWindow();
  void autoCloseDownload_data();
  void autoCloseDownload();
  void abortClosesTheWindow();
  void closeRequestsWaitForTheTransfer_data();
  void closeRequestsWaitForTheTransfer();
  void readBackWindow();
  void interfaceText_data();
  void interfaceText();
};

void TestFormDownload::downloadWindow() {
  TFakeModule module;
  module.IsOpen = true;
  TScriptedDialogs dialogs;
  TGlobalSettings settings;
  settings.ConnectionType = ctVirtualModule;
  TTestRules rules;
  std::vector<TInstruction> program = MakeProgram(3);
  // The last argument false selects download mode; readBackWindow passes true for read-back.
  TTransferJob job(module, dialogs, rules, program, false);
  TFormDownload form(job, settings, QStringLiteral("main.kpl"));
  QCOMPARE(form.windowTitle(), QString("KAPL Downloader"));
  QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
  QCOMPARE(form.StaticProgress->text(), QString("Establishing connection..."));
  QVERIFY(form.StaticProgress->font().bold());
  QCOMPARE(form.BtnAbort->text(), QString("&Abort"));
  QCOMPARE(form.ProgressBar->maximum(), 3);
  QList<int> positions;
  bool closeRefused = false;
  // Called once per program word, so with three words both the recorded positions and the close
  // attempts happen three times.
  module.OnWord = [&](int) {
    positions << form.ProgressBar->value();
    // Closing the window while the transfer runs is refused.
    form.close();
    // Stays true once any single close attempt left the window visible.
    closeRefused = closeRefused || form.isVisible();
  };
  const bool clicked = RunWindow(form, [&] {
    QCOMPARE(form.StaticProgress->text(), QString("Successful!"));
    QCOMPARE(form.BtnAbort->text(), QString("&Close"));
    QCOMPARE(form.StaticDeviceType->text(), QString("VRAX-1161 V1.40"));
    QCOMPARE(form.StaticInterface->text(), QString("Virtual module"));
    QCOMPARE(form.StaticFileName->text(), QString("main.kpl"));
    QVERIFY(form.LblName->isEnabled());
    QCOMPARE(form.ProgressBar->value(), 3);
  });
  QVERIFY(clicked); // without AutoCloseDownload the window waits for Close
  QVERIFY(closeRefused);
  // The bar counts finished words: it shows 0 while word 0 is sent and 2 while the last of three
  // is sent, and reaches 3 only after that.
  QCOMPARE(positions, (QList<int>{0, 1, 2}));
  QVERIFY(!form.Error());
  QCOMPARE(module.StoredProgram().size(), size_t(3));
}

void TestFormDownload::autoCloseDownload_data() {
  QTest::addColumn<bool>("fail");
  QTest::newRow("success closes by itself") << false;
  QTest::newRow("failure stays open") << true;
}

void TestFormDownload::autoCloseDownload() {
  QFETCH(bool, fail);
  TFakeModule module;
  module.IsOpen = true;
  // The module refuses command 132 with code 8, and the check below expects the write-protect
  // message for that refusal.
  if (fail) module.Refuse[132] = 8;
  TScriptedDialogs dialogs;
  TGlobalSettings settings;
  settings.AutoCloseDownload = true;
  settings.AutoCloseIDE = true;
  TTestRules rules;
  std::vector<TInstruction> program = MakeProgram(2);
  TTransferJob job(module, dialogs, rules, program, false);
  TFormDownload form(job, settings, QStringLiteral("main.kpl"));
  const bool clicked = RunWindow(form, [&] {
    if (fail) QCOMPARE(form.StaticProgress->text(), QString("The module is write protected!"));
  });
  // A successful transfer closes the window by itself, so the button is clicked only in the
  // failing row.
  QCOMPARE(clicked, fail);
  QCOMPARE(form.Error(), fail);
  // After a failure AutoCloseIDE is cleared; after success it stays set.
  QCOMPARE(settings.AutoCloseIDE, !fail);
  // The window's AutoClose stays set in both rows, even when a failure keeps the window open.
  QVERIFY(form.AutoClose);
}

void TestFormDownload::abortClosesTheWindow() {
  TFakeModule module;
  module.IsOpen = true;
  TScriptedDialogs dialogs;
  TGlobalSettings settings;
  TTestRules rules;
  std::vector<TInstruction> program = MakeProgram(5);
  TTransferJob job(module, dialogs, rules, program, false);
  TFormDownload form(job, settings, QStringLiteral("main.kpl"));
  module.OnWord = [&](int index) {
    // Clicked while word 1 is being sent, so the transfer stops partway through the five words.
    if (index == 1) form.BtnAbort->click();
  };
  // Abort both ends the transfer and closes the window, so RunWindow never gets to click.
  QVERIFY(!RunWindow(form));
  QVERIFY(form.AbortFlag());
  QVERIFY(form.Error());
  QCOMPARE(form.StaticProgress->text(), QString("Aborted!"));
  // Only two 4 entries appear, one for each word reached before the abort (indices 0 and 1),
  // between the opening commands and the closing 0 and 133.
  QCOMPARE(module.Commands(), (std::vector<int>{136, 132, 4, 4, 0, 133}));
}

void TestFormDownload::closeRequestsWaitForTheTransfer_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Escape") << "escape";
  QTest::newRow("window manager") << "wm";
}

// Escape and the window manager's close neither hide the window nor end the transfer:
// only Abort does.
void TestFormDownload::closeRequestsWaitForTheTransfer() {
  QFETCH(QString, how);
  TFakeModule module;
  module.IsOpen = true;
  TScriptedDialogs dialogs;
  TGlobalSettings settings;
  TTestRules rules;
  std::vector<TInstruction> program = MakeProgram(4);
  TTransferJob job(module, dialogs, rules, program, false);
  TFormDownload form(job, settings, QStringLiteral("main.kpl"));
  bool stayed = true;
  module.OnWord = [&](int index) {
    // Fires only once, during the second of the four words.
    if (index != 1) return;
    if (how == "escape") QTest::keyClick(&form, Qt::Key_Escape);
    else form.close();
    stayed = form.isVisible();
  };
  // True here means the window was still open at the end and had to be closed with Close.
  QVERIFY(RunWindow(form));
  QVERIFY(stayed);
  QVERIFY(!form.Error());
  // All four words were stored, so neither kind of close request interrupted the transfer.
  QCOMPARE(module.StoredProgram().size(), size_t(4));
}

void TestFormDownload::readBackWindow() {
  TFakeModule module;
  module.IsOpen = true;
  // The module memory holds the four program words, followed by one empty datagram after which the
  // read stops.
  for (const TInstruction &i : MakeProgram(4)) {
    TDatagram d;
    std::copy(i.Code.begin(), i.Code.end(), d.begin());
    module.Memory.push_back(d);
  }
  module.Memory.push_back({});
  TScriptedDialogs dialogs;
  TGlobalSettings settings;
  settings.AutoCloseDownload = false;
  settings.AutoCloseIDE = true;
  TTestRules rules;
  std::vector<TInstruction> program;
  // Read-back mode fills program from the module; the file name passed to the window is not shown.
  TTransferJob job(module, dialogs, rules, program, true);
  // The job's AutoClose lets the window close by itself, even though AutoCloseDownload is off in
  // the settings.
  job.AutoClose = true;
  TFormDownload form(job, settings, QStringLiteral("ignored.kpl"));
  QList<int> maxima;
  module.OnSend = [&](const TDatagram &d) {
    // Records the bar's maximum at each command 134; five entries means one per datagram read, the
    // empty one included.
    if (d[0] == 134) maxima << form.ProgressBar->maximum();
  };
  QVERIFY(!RunWindow(form, [&] {
    QCOMPARE(form.StaticFileName->text(), QString());
    QVERIFY(!form.LblName->isEnabled());
    QCOMPARE(form.StaticProgress->text(), QString("Successful!"));
    QVERIFY(form.ProgressBar->maximum() > 0); // back to a normal bar
  }));
  QCOMPARE(maxima, (QList<int>{0, 0, 0, 0, 0})); // indeterminate while reading
  QCOMPARE(program.size(), size_t(4));
  QVERIFY(settings.AutoCloseIDE); // read-back never touches the batch flags

  // A failed read-back stays open even with AutoClose.
  TFakeModule silent;
  silent.IsOpen = true;
  // The module stops answering command 134 after the first one, so only one instruction is read
  // back.
  silent.DropAfter[134] = 1;
  silent.Memory = module.Memory;
  std::vector<TInstruction> partial;
  TTransferJob job2(silent, dialogs, rules, partial, true);
  job2.AutoClose = true;
  TFormDownload form2(job2, settings, QString());
  QVERIFY(RunWindow(form2, [&] { QCOMPARE(form2.StaticProgress->text(), QString("Error!")); }));
  QVERIFY(form2.Error());
  QCOMPARE(partial.size(), size_t(1));
}

void TestFormDownload::interfaceText_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("text");
  QTest::newRow("serial") << int(ctSerial) << "/dev/ttyUSB0";
  QTest::newRow("zindel") << int(ctZindelCAN) << "Zindel 2";
  QTest::newRow("korvo can") << int(ctKorvoCAN) << "KORVO CAN [KORVO A]";
  QTest::newRow("korvo iic") << int(ctKorvoIIC) << "KORVO IIC [KORVO B]";
  // USB, RS485 and Kvaser connections produce an empty text, unlike the other types, which include
  // their device or port.
  QTest::newRow("usb") << int(ctUSBDirect) << "";
  QTest::newRow("rs485") << int(ctKorvoRS485) << "";
  QTest::newRow("esd") << int(ctESDCAN) << "ESD CAN [Net 3]";
  QTest::newRow("kvaser") << int(ctKvaserCAN) << "";
}

void TestFormDownload::interfaceText() {
  QFETCH(int, type);
  QFETCH(QString, text);
  TGlobalSettings s;
  // The connection type is stored as a uint8_t, so the int column is cast back.
  s.ConnectionType = uint8_t(type);
  s.ComPort = QStringLiteral("/dev/ttyUSB0");
  s.ZindelDevice = 2;
  s.USB_CANDevice = QStringLiteral("KORVO A");
  s.USB_IICDevice = QStringLiteral("KORVO B");
  s.ESD_CANNet = 3;
  QCOMPARE(TFormDownload::InterfaceText(s), text);
}

QTEST_MAIN(TestFormDownload)
#include "test_formdownload.moc"
