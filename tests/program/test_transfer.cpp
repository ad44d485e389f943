// Download and read-back jobs, the Download and Disassemble commands and program
// control, against a module played by the test.

#include <QtTest>

#include "fakemodule.h"
#include "scripteddialogs.h"

#include "core/globalsettings.h"
#include "program/programcommands.h"
#include "program/programcontrol.h"
#include "program/transferjob.h"

namespace {

// Everything a command is handed, over the fake module and editor.
struct TFixture {
  TFakeModule module;
  TScriptedDialogs dialogs;
  TGlobalSettings settings;
  TFakeEditor editor;
  std::vector<TInstruction> program;
  TTestRules rules;
  int assembleCalls = 0;
  std::function<void()> assemble;
  // ctx is declared after every member it is built from, so all of them are already constructed
  // when it is initialised; its assemble callback counts each call and then runs the optional hook
  // that a test installs.
  TProgramContext ctx{module, dialogs, settings, editor, program, rules,
                      [this] {
                        ++assembleCalls;
                        if (assemble) assemble();
                      },
                      {}, {}, [] { return QDateTime(QDate(2026, 3, 7), QTime(9, 5, 1)); }};
  // Jobs driven directly need an open interface; tests that go through a command set IsOpen back
  // to false so that the command's own open and close can be counted.
  TFixture() { module.IsOpen = true; }
};

// Turns a braced list into the vector type that Commands() returns, so the two can be compared
// with QCOMPARE.
std::vector<int> Cmds(std::initializer_list<int> l) { return std::vector<int>(l); }

} // namespace

class TestTransfer : public QObject {
  Q_OBJECT
private slots:
  void downloadSendsSixDatagramsInOrder();
  void downloadRefusals_data();
  void downloadRefusals();
  void abortAfterSecondWord();
  void readBack_data();
  void readBack();
  void readBackFailures();
  void finishRules_data();
  void finishRules();
  void downloadCommand();
  void downloadCommandAsksToAssemble_data();
  void downloadCommandAsksToAssemble();
  void programControl_data();
  void programControl();
  void disassembleCommand();
};

void TestTransfer::downloadSendsSixDatagramsInOrder() {
  TFixture f;
  f.program = MakeProgram(3);
  TTransferJob job(f.module, f.dialogs, f.rules, f.program, false);
  job.Run();
  QVERIFY(!job.Error);
  QCOMPARE(job.StatusText, QString("Successful!"));
  QCOMPARE(job.DeviceType, QString("VRAX-1161 V1.40"));
  // Identification, then enter, three words, the end word and exit.
  QCOMPARE(f.module.Commands(), Cmds({136, 132, 4, 4, 4, 0, 133}));
  for (int i = 0; i < 3; ++i) {
    // The offset of 2 skips the identification and enter datagrams, so word i is Sent[i + 2].
    const TDatagram &d = f.module.Sent[size_t(i) + 2];
    for (int b = 0; b < 7; ++b) QCOMPARE(d[size_t(b)], f.program[size_t(i)].Code[size_t(b)]);
  }
  // The end word is a datagram of eight zero bytes.
  QCOMPARE(f.module.Sent[5], (TDatagram{0, 0, 0, 0, 0, 0, 0, 0}));
  // StoredProgram() counts only the three real words and not the end word.
  QCOMPARE(f.module.StoredProgram().size(), size_t(3));
  QCOMPARE(job.Position, 3);
  f.dialogs.VerifyAllAnswered();
}

void TestTransfer::downloadRefusals_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<int>("refuseCmd");     // refused with refuseStatus every time
  QTest::addColumn<int>("refuseStatus");
  QTest::addColumn<int>("refuseWord");    // word index refused with refuseStatus
  QTest::addColumn<int>("dropCmd");       // never answered
  QTest::addColumn<QString>("status");
  QTest::addColumn<bool>("error");
  QTest::addColumn<QString>("box");
  QTest::addColumn<QList<int>>("commands");

  const QString none;
  // Each row sets at most one fault: refuseCmd makes the module refuse that command every time,
  // refuseWord refuses one word by index, and dropCmd stops answering that command.
  QTest::newRow("busy") << QByteArray("1161V140") << 132 << 10 << -1 << -1
                        << "Download not possible!" << true << TransferText::StopMotors
                        << QList<int>{136, 132};
  QTest::newRow("write protected") << QByteArray("1161V140") << 132 << 8 << -1 << -1
                                   << "The module is write protected!" << true << none
                                   << QList<int>{136, 132};
  QTest::newRow("enter refused otherwise") << QByteArray("1161V140") << 132 << 2 << -1 << -1
                                           << "Failed to connect!" << true << none
                                           << QList<int>{136, 132};
  // DropAfter of 0 means the enter command gets no reply at all, which ends like a refusal with
  // "Failed to connect!".
  QTest::newRow("enter unanswered") << QByteArray("1161V140") << -1 << 0 << -1 << 132
                                    << "Failed to connect!" << true << none
                                    << QList<int>{136, 132};
  // RefuseNth index 1 is the second word, so the commands stop right after the second 4.
  QTest::newRow("verify error") << QByteArray("1161V140") << -1 << 7 << 1 << -1
                                << "EEPROM verify error!" << true << none
                                << QList<int>{136, 132, 4, 4};
  QTest::newRow("word refused") << QByteArray("1161V140") << -1 << 2 << 0 << -1
                                << "Communication error!" << true << none
                                << QList<int>{136, 132, 4};
  // Index 3 is the end word, so words and the end word share one count: three words go through and
  // then the 0 is refused.
  QTest::newRow("end word refused") << QByteArray("1161V140") << -1 << 2 << 3 << -1
                                    << "Communication error!" << true << none
                                    << QList<int>{136, 132, 4, 4, 4, 0};
  // A refused exit still counts as a finished download: the status reports it but Error stays
  // false.
  QTest::newRow("exit refused") << QByteArray("1161V140") << 133 << 2 << -1 << -1
                                << "Error while quitting download!" << false << none
                                << QList<int>{136, 132, 4, 4, 4, 0, 133};
  QTest::newRow("no identification") << QByteArray("1161V140") << -1 << 0 << -1 << 136
                                      << "Failed to connect!" << true << none
                                      << QList<int>{136};
  QTest::newRow("unreadable version") << QByteArray("X161V140") << -1 << 0 << -1 << -1
                                      << "Failed to connect!" << true << none
                                      << QList<int>{136};
  QTest::newRow("type without programs") << QByteArray("500V1.00") << -1 << 0 << -1 << -1
                                         << "Program download not supported!" << true
                                         << TransferText::NoDownloadSupport << QList<int>{136};
  // For this type the minimum firmware is 106, so 105 is refused with the firmware box and the
  // next row, at 106, goes through.
  QTest::newRow("firmware too old") << QByteArray("1110V105") << -1 << 0 << -1 << -1
                                    << "Program download not supported!" << true
                                    << MinDownloadFirmwareText("VRAX-1110", 106) << QList<int>{136};
  QTest::newRow("firmware new enough") << QByteArray("1110V106") << -1 << 0 << -1 << -1
                                       << "Successful!" << false << none
                                       << QList<int>{136, 132, 4, 4, 4, 0, 133};
  QTest::newRow("older family") << QByteArray("QVXV1.20") << -1 << 0 << -1 << -1
                                << "Successful!" << false << none
                                << QList<int>{136, 132, 4, 4, 4, 0, 133};
}

void TestTransfer::downloadRefusals() {
  QFETCH(QByteArray, version);
  QFETCH(int, refuseCmd);
  QFETCH(int, refuseStatus);
  QFETCH(int, refuseWord);
  QFETCH(int, dropCmd);
  QFETCH(QString, status);
  QFETCH(bool, error);
  QFETCH(QString, box);
  QFETCH(QList<int>, commands);

  // The first pass goes through DownloadCommand, which reports only success; the second pass, on
  // the fresh fixture g, runs the job itself to check the status text.
  TFixture f;
  f.module.Version = version;
  if (refuseCmd >= 0) f.module.Refuse[refuseCmd] = uint8_t(refuseStatus);
  if (refuseWord >= 0) f.module.RefuseNth[refuseWord] = uint8_t(refuseStatus);
  if (dropCmd >= 0) f.module.DropAfter[dropCmd] = 0;
  if (!box.isEmpty()) f.dialogs.ExpectError(box);
  f.program = MakeProgram(3);
  // Downloaded starts as true, so any failing row can be seen to clear it.
  f.editor.IsDownloaded = true;
  f.editor.Active = 0;
  f.module.IsOpen = false;

  const bool downloaded = DownloadCommand(f.ctx);
  QCOMPARE(downloaded, !error);
  QCOMPARE(f.editor.IsDownloaded, !error);
  const std::vector<int> got = f.module.Commands();
  QCOMPARE(QList<int>(got.begin(), got.end()), commands);
  // The interface is closed exactly once, whether the download succeeds or fails.
  QCOMPARE(f.module.CloseCount, 1);
  f.dialogs.VerifyAllAnswered();

  // The job itself shows the status text.
  TFixture g;
  g.module.Version = version;
  if (refuseCmd >= 0) g.module.Refuse[refuseCmd] = uint8_t(refuseStatus);
  if (refuseWord >= 0) g.module.RefuseNth[refuseWord] = uint8_t(refuseStatus);
  if (dropCmd >= 0) g.module.DropAfter[dropCmd] = 0;
  if (!box.isEmpty()) g.dialogs.ExpectError(box);
  g.program = MakeProgram(3);
  TTransferJob job(g.module, g.dialogs, g.rules, g.program, false);
  job.Run();
  QCOMPARE(job.StatusText, status);
  QCOMPARE(job.Error, error);
  g.dialogs.VerifyAllAnswered();
}

void TestTransfer::abortAfterSecondWord() {
  TFixture f;
  f.program = MakeProgram(5);
  f.settings.AutoCloseIDE = true;
  bool closed = false;
  f.ctx.ShowTransfer = [&](TTransferJob &job, const QString &fileName) {
    QCOMPARE(fileName, QString("main.kpl"));
    // OnWord is called as each word is sent; calling Abort at index 1 still lets that second word
    // be stored.
    f.module.OnWord = [&job](int index) {
      if (index == 1) job.Abort(); // the button, pressed while the second word is on its way
    };
    job.Run();
    // Finish returns true for an aborted download, so the window closes even though
    // AutoCloseDownload is not set.
    closed = job.Finish(f.settings);
    QCOMPARE(job.StatusText, QString("Aborted!"));
  };
  f.module.IsOpen = false;
  QVERIFY(!DownloadCommand(f.ctx));
  QVERIFY(closed);
  QVERIFY(!f.editor.IsDownloaded);
  // After the abort the job still sends the end word and the exit, so the module is not left in
  // download mode.
  QCOMPARE(f.module.Commands(), Cmds({136, 132, 4, 4, 0, 133}));
  // The module keeps the two words followed by the end word.
  QCOMPARE(f.module.StoredProgram().size(), size_t(2));
  // The memory holds three datagrams: the two words and the end word.
  QCOMPARE(f.module.Memory.size(), size_t(3));
  // An aborted download clears AutoCloseIDE, as in the "download aborted" row of finishRules.
  QVERIFY(!f.settings.AutoCloseIDE);
}

void TestTransfer::readBack_data() {
  QTest::addColumn<int>("words");
  QTest::newRow("four words") << 4;
  // With no words the memory holds only the end word, so a single read at address 0 ends the job.
  QTest::newRow("empty memory") << 0;
}

void TestTransfer::readBack() {
  QFETCH(int, words);
  TFixture f;
  for (const TInstruction &i : MakeProgram(words)) {
    TDatagram d;
    std::copy(i.Code.begin(), i.Code.end(), d.begin());
    f.module.Memory.push_back(d);
  }
  // The all-zero end word is what stops the read loop.
  f.module.Memory.push_back(TDatagram{});
  struct Obs : TTransferObserver {
    QList<bool> indeterminate;
    QStringList statuses;
    void IndeterminateChanged(bool on) override { indeterminate << on; }
    void StatusChanged(const QString &t) override { statuses << t; }
  } obs;
  TTransferJob job(f.module, f.dialogs, f.rules, f.program, true);
  job.Observer = &obs;
  job.AutoClose = true;
  job.Run();
  QVERIFY(!job.Error);
  QCOMPARE(job.StatusText, QString("Successful!"));
  QCOMPARE(job.ProgramLength(), words);
  for (int i = 0; i < words; ++i)
    for (int b = 0; b < 7; ++b)
      QCOMPARE(f.program[size_t(i)].Code[size_t(b)], f.module.Memory[size_t(i)][size_t(b)]);
  // For four words that is six datagrams: the identification and then reads of addresses 0 to 4,
  // the last of which returns the end word.
  QCOMPARE(int(f.module.Sent.size()), words + 2); // 136, then 134 for 0..words
  for (int a = 0; a <= words; ++a) {
    QCOMPARE(int(f.module.Sent[size_t(a) + 1][0]), 134);
    // Byte 6 of each read datagram holds the address, counting up from 0.
    QCOMPARE(int(f.module.Sent[size_t(a) + 1][6]), a);
  }
  // The progress bar is switched to indeterminate once and switched back once.
  QCOMPARE(obs.indeterminate, (QList<bool>{true, false}));
  if (words) QCOMPARE(obs.statuses.first(), QString("Reading memory (#0)"));
  // With AutoClose set and no error, Finish reports that the window closes.
  QVERIFY(job.Finish(f.settings));
}

void TestTransfer::readBackFailures() {
  // The reply to the third read is missing: two words, "Error!", no closing by itself.
  {
    TFixture f;
    for (const TInstruction &i : MakeProgram(4)) {
      TDatagram d;
      std::copy(i.Code.begin(), i.Code.end(), d.begin());
      f.module.Memory.push_back(d);
    }
    // Only two 134 reads get an answer; the third one goes unanswered.
    f.module.DropAfter[134] = 2;
    TTransferJob job(f.module, f.dialogs, f.rules, f.program, true);
    job.AutoClose = true;
    job.Run();
    QVERIFY(job.Error);
    QCOMPARE(job.StatusText, QString("Error!"));
    QCOMPARE(job.ProgramLength(), 2);
    // A failed read-back never closes by itself, even with AutoClose set.
    QVERIFY(!job.Finish(f.settings));
  }
  // An abort during the read: "Aborted!", the error is set at the end, no closing.
  {
    TFixture f;
    for (const TInstruction &i : MakeProgram(4)) {
      TDatagram d;
      std::copy(i.Code.begin(), i.Code.end(), d.begin());
      f.module.Memory.push_back(d);
    }
    TTransferJob job(f.module, f.dialogs, f.rules, f.program, true);
    f.module.OnSend = [&job](const TDatagram &d) {
      // The abort is raised as the read of address 1 is sent, yet that read still completes, which
      // gives a length of 2.
      if (d[0] == 134 && d[6] == 1) job.Abort();
    };
    job.AutoClose = true;
    job.Run();
    QCOMPARE(job.StatusText, QString("Aborted!"));
    QCOMPARE(job.ProgramLength(), 2);
    QVERIFY(!job.Finish(f.settings));
    // Error is checked only after Finish, because on an abort it is Finish that sets it.
    QVERIFY(job.Error);
  }
  // A module that does not take programs: the box, then "Error!".
  {
    TFixture f;
    f.module.Version = "500V1.00";
    f.dialogs.ExpectError(TransferText::NoDownloadSupport);
    TTransferJob job(f.module, f.dialogs, f.rules, f.program, true);
    job.Run();
    QVERIFY(job.Error);
    QCOMPARE(job.StatusText, QString("Error!"));
    // The job stops after identification and sends no read datagrams.
    QCOMPARE(f.module.Commands(), Cmds({136}));
    f.dialogs.VerifyAllAnswered();
  }
}

void TestTransfer::finishRules_data() {
  QTest::addColumn<bool>("readBack");
  QTest::addColumn<bool>("autoClose");         // AutoClose (read-back) / AutoCloseDownload
  QTest::addColumn<bool>("error");
  QTest::addColumn<bool>("abort");
  QTest::addColumn<bool>("closes");
  QTest::addColumn<bool>("errorAfter");
  QTest::addColumn<bool>("autoCloseIDE");
  QTest::newRow("download ok, stays") << false << false << false << false << false << false << true;
  QTest::newRow("download ok, auto close") << false << true << false << false << true << false << true;
  QTest::newRow("download failed, auto close") << false << true << true << false << false << true << false;
  QTest::newRow("download aborted") << false << false << false << true << true << true << false;
  QTest::newRow("read ok, auto close") << true << true << false << false << true << false << true;
  QTest::newRow("read failed") << true << true << true << false << false << true << true;
  QTest::newRow("read aborted") << true << true << false << true << false << true << true;
}

void TestTransfer::finishRules() {
  QFETCH(bool, readBack);
  QFETCH(bool, autoClose);
  QFETCH(bool, error);
  QFETCH(bool, abort);
  QFETCH(bool, closes);
  QFETCH(bool, errorAfter);
  QFETCH(bool, autoCloseIDE);
  TFixture f;
  f.settings.AutoCloseIDE = true;
  TTransferJob job(f.module, f.dialogs, f.rules, f.program, readBack);
  // A read-back closes according to the job's own AutoClose flag, while a download follows the
  // AutoCloseDownload setting.
  if (readBack)
    job.AutoClose = autoClose;
  else
    f.settings.AutoCloseDownload = autoClose;
  // Error and AbortFlag are set directly, so Finish is tested without running a transfer.
  job.Error = error;
  job.AbortFlag = abort;
  QCOMPARE(job.Finish(f.settings), closes);
  QCOMPARE(job.Error, errorAfter);
  // For example, the "download failed, auto close" row keeps the window open, keeps Error and
  // clears AutoCloseIDE, while both failing read-back rows leave AutoCloseIDE set.
  QCOMPARE(f.settings.AutoCloseIDE, autoCloseIDE);
}

void TestTransfer::downloadCommand() {
  // An empty program: the box, nothing opened.
  {
    TFixture f;
    f.module.IsOpen = false;
    f.dialogs.ExpectError(TransferText::EmptyProgram);
    QVERIFY(!DownloadCommand(f.ctx));
    // An empty program is refused before the interface is opened.
    QCOMPARE(f.module.OpenCount, 0);
    f.dialogs.VerifyAllAnswered();
  }
  // The interface cannot be opened: ErrorInterface, Downloaded unchanged.
  {
    TFixture f;
    f.module.IsOpen = false;
    f.module.OpenFails = true;
    f.program = MakeProgram(2);
    f.editor.IsDownloaded = true;
    // When opening fails the command reports ErrorInterface once and sends no datagram, and
    // Downloaded is left as it was.
    QVERIFY(DownloadCommand(f.ctx));
    QCOMPARE(f.module.ErrorInterfaceCount, 1);
    QVERIFY(f.module.Sent.empty());
  }
  // The debugger's download keeps the interface open; the file name is the main file's.
  {
    TFixture f;
    f.module.IsOpen = false;
    f.program = MakeProgram(2);
    f.editor.Tabs.push_back({QStringLiteral("other.kpl"), {}, {}, -1});
    // The main file is tab 1, so the name shown in the window comes from that tab.
    f.editor.Main = 1;
    QString shown;
    f.ctx.ShowTransfer = [&](TTransferJob &job, const QString &name) {
      shown = name;
      job.Run();
      job.Finish(f.settings);
    };
    // The second argument keeps the interface open after the download, so CloseCount stays at 0.
    QVERIFY(DownloadCommand(f.ctx, true));
    QCOMPARE(shown, QString("other.kpl"));
    QCOMPARE(f.module.CloseCount, 0);
    QVERIFY(f.module.IsOpen);
  }
  // A fault inside the window: the interface is still closed and Downloaded is false.
  {
    TFixture f;
    f.module.IsOpen = false;
    f.program = MakeProgram(2);
    f.editor.IsDownloaded = true;
    f.ctx.ShowTransfer = [](TTransferJob &, const QString &) { throw std::runtime_error("fault"); };
    // The exception passes out of DownloadCommand, but the interface is still closed and
    // Downloaded cleared while the stack unwinds.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, DownloadCommand(f.ctx));
    QCOMPARE(f.module.CloseCount, 1);
    QVERIFY(!f.editor.IsDownloaded);
  }
}

void TestTransfer::downloadCommandAsksToAssemble_data() {
  QTest::addColumn<bool>("yes");
  QTest::addColumn<bool>("assembles");
  QTest::addColumn<bool>("downloads");
  QTest::newRow("no") << false << false << false;
  QTest::newRow("yes, assembly fails") << true << false << false;
  QTest::newRow("yes, assembled") << true << true << true;
}

void TestTransfer::downloadCommandAsksToAssemble() {
  QFETCH(bool, yes);
  QFETCH(bool, assembles);
  QFETCH(bool, downloads);
  TFixture f;
  f.module.IsOpen = false;
  f.editor.IsAssembled = false;
  // The hook fills the program only when assembling succeeds, so a "yes" row can still end without
  // a download.
  f.assemble = [&] {
    if (assembles) {
      f.program = MakeProgram(2);
      f.editor.IsAssembled = true;
    }
  };
  // The question must be asked exactly once, with Yes and No buttons; the row decides which answer
  // it gets.
  f.dialogs.ExpectMessage(TransferText::AssembleFirst, mkInformation, mbYes | mbNo,
                          yes ? mrYes : mrNo);
  QCOMPARE(DownloadCommand(f.ctx), downloads);
  QCOMPARE(f.assembleCalls, yes ? 1 : 0);
  // The interface is opened only when a download actually follows.
  QCOMPARE(f.module.OpenCount, downloads ? 1 : 0);
  QCOMPARE(f.module.StoredProgram().size(), size_t(downloads ? 2 : 0));
  f.dialogs.VerifyAllAnswered();
}

void TestTransfer::programControl_data() {
  QTest::addColumn<int>("command");
  QTest::addColumn<int>("refuse");
  QTest::addColumn<bool>("drop");
  QTest::addColumn<QList<int>>("sent");
  QTest::addColumn<int>("eighth");
  QTest::addColumn<bool>("ok");
  // Run sends stop (128), reset (131) and continue (129) in that order; stop and continue each
  // send their own code alone.
  QTest::newRow("run") << int(pcRun) << -1 << false << QList<int>{128, 131, 129} << 0 << true;
  QTest::newRow("stop") << int(pcStop) << -1 << false << QList<int>{128} << 128 << true;
  QTest::newRow("continue") << int(pcContinue) << -1 << false << QList<int>{129} << 129 << true;
  QTest::newRow("run, stop refused") << int(pcRun) << 128 << false << QList<int>{128} << 0 << false;
  QTest::newRow("run, reset unanswered") << int(pcRun) << 131 << true << QList<int>{128, 131} << 0 << false;
  QTest::newRow("continue refused") << int(pcContinue) << 129 << false << QList<int>{129} << 129 << false;
}

void TestTransfer::programControl() {
  QFETCH(int, command);
  QFETCH(int, refuse);
  QFETCH(bool, drop);
  QFETCH(QList<int>, sent);
  QFETCH(int, eighth);
  QFETCH(bool, ok);
  TFixture f;
  f.module.IsOpen = false;
  if (refuse >= 0) {
    // drop leaves the command unanswered; otherwise the module refuses it with status 2.
    if (drop)
      f.module.DropAfter[refuse] = 0;
    else
      f.module.Refuse[refuse] = 2;
  }
  // Any failure shows ProgramControlErrorText exactly once, and VerifyAllAnswered checks that it
  // was asked for.
  if (!ok) f.dialogs.ExpectError(ProgramControlErrorText);
  QCOMPARE(RunProgramControl(TProgramControl(command), f.module, f.dialogs), ok);
  const std::vector<int> got = f.module.Commands();
  QCOMPARE(QList<int>(got.begin(), got.end()), sent);
  for (const TDatagram &d : f.module.Sent) {
    // Byte 7 holds the code of the requested command (0 for run), and bytes 1 to 6 are always
    // zero.
    QCOMPARE(int(d[7]), eighth);
    for (int b = 1; b < 7; ++b) QCOMPARE(int(d[size_t(b)]), 0);
  }
  // The interface is closed once, even when a command fails.
  QCOMPARE(f.module.CloseCount, 1);
  f.dialogs.VerifyAllAnswered();

  // Without an interface nothing is sent and no box beyond ErrorInterface.
  TFixture g;
  g.module.IsOpen = false;
  g.module.OpenFails = true;
  QVERIFY(!RunProgramControl(TProgramControl(command), g.module, g.dialogs));
  QCOMPARE(g.module.ErrorInterfaceCount, 1);
  QVERIFY(g.module.Sent.empty());
}

void TestTransfer::disassembleCommand() {
  TFixture f;
  f.module.IsOpen = false;
  // ROR 0, 500 and JA 0, then the end word.
  f.module.Memory.push_back({1, 0, 0, 0, 0, 1, 0xF4, 0});
  f.module.Memory.push_back({22, 0, 0, 0, 0, 0, 0, 0});
  f.module.Memory.push_back({});
  f.editor.IsAssembled = true;
  // The return value is the index of the tab that receives the text, here the first tab.
  QCOMPARE(DisassembleCommand(f.ctx), 0);
  // The header line uses the fixed clock, and the jump target at address 0 is written as label
  // Lbl0 on the first line.
  QCOMPARE(f.editor.Tabs[0].Text,
           QString("//KAPL disassembly at 3-7-2026 9:05:01\nLbl0:     ROR 0, 500\n"
                   "          JA Lbl0\n"));
  QVERIFY(!f.editor.IsAssembled);
  // After a complete read the editor counts as downloaded and no longer as assembled.
  QVERIFY(f.editor.IsDownloaded);
  QCOMPARE(f.module.CloseCount, 1);
  // The program receives the two words read; the end word is not kept.
  QCOMPARE(f.program.size(), size_t(2));

  // A second disassembly that is cut short goes into a new tab, with the warning.
  f.module.DropAfter[134] = 1;
  f.dialogs.ExpectMessage(IncompleteReadText, mkWarning, mbOK, mrOK);
  // This time the text goes into a new tab, at index 1.
  QCOMPARE(DisassembleCommand(f.ctx), 1);
  QVERIFY(f.editor.Tabs[1].Text.contains("ROR 0, 500"));
  QVERIFY(!f.editor.Tabs[1].Text.contains("JA"));
  QVERIFY(!f.editor.IsDownloaded);
  f.dialogs.VerifyAllAnswered();

  // Empty memory: no tab touched, no message.
  TFixture g;
  g.module.IsOpen = false;
  g.module.Memory.push_back({});
  // Memory that holds only the end word gives -1, touches no tab and shows no message, but the
  // interface is still closed once.
  QCOMPARE(DisassembleCommand(g.ctx), -1);
  QVERIFY(g.editor.FirstTabUntouched);
  QCOMPARE(g.module.CloseCount, 1);
}

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestTransfer)
#include "test_transfer.moc"
