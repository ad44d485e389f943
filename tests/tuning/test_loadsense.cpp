// Opening the tuning tools (every refusal and its message, the interface closed again)
// and the LoadSense adjusting tool's logic against the virtual module on a virtual
// clock: the rotate, stop and threshold commands, the command list, the poll.

#include <QtTest>

#include "modules/modulecatalogue.h"
#include "tuning/loadsensetool.h"
#include "tuning/toolmodule.h"
#include "tuningrig.h"

class TestLoadSense : public QObject {
  Q_OBJECT
private slots:
  // Each tool's opening: refusals with their messages, the window shown with the
  // module type (or offline), and the interface closed whatever happened.
  void openings_data() {
    QTest::addColumn<int>("tool"); // 0 LoadSense tool, 1 profiler, 2 LoadTrim
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("fault"); // 0 none, 1 no interface, 2 silent module
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("shownType"); // -1: no window
    QTest::addColumn<bool>("offline");
    const QString noReply = LoadSenseNoReplyText, notLS = LoadSenseNotAvailableText, fw = LoadSenseFirmwareText;
    QTest::newRow("tool: no interface") << 0 << QByteArray("1161V307") << 1 << "^The Zindel card" << -1 << false;
    QTest::newRow("tool: module silent") << 0 << QByteArray("1161V307") << 2 << noReply << -1 << false;
    QTest::newRow("tool: version unreadable") << 0 << QByteArray("1161VX07") << 0 << noReply << -1 << false;
    QTest::newRow("tool: version not a module's") << 0 << QByteArray("A161V307") << 0 << noReply << -1 << false;
    QTest::newRow("tool: no LoadSense") << 0 << QByteArray("1140V307") << 0 << notLS << -1 << false;
    QTest::newRow("tool: firmware 3.06") << 0 << QByteArray("1161V306") << 0 << fw << -1 << false;
    QTest::newRow("tool: firmware 3.07") << 0 << QByteArray("1161V307") << 0 << QString() << 1161 << false;
    QTest::newRow("tool: three-motor type, any firmware") << 0 << QByteArray("3160V100") << 0 << QString() << 3160 << false;
    QTest::newRow("tool: other three-motor type") << 0 << QByteArray("3161V100") << 0 << fw << -1 << false;
    QTest::newRow("profiler: no interface") << 1 << QByteArray("1161V307") << 1 << "^The Zindel card" << UnknownModuleType << true;
    QTest::newRow("profiler: module silent") << 1 << QByteArray("1161V307") << 2 << noReply << UnknownModuleType << true;
    QTest::newRow("profiler: no LoadSense") << 1 << QByteArray("1140V307") << 0 << notLS << -1 << false;
    QTest::newRow("profiler: firmware 3.06") << 1 << QByteArray("1161V306") << 0 << fw << -1 << false;
    QTest::newRow("profiler: firmware 3.10") << 1 << QByteArray("2160V310") << 0 << QString() << 2160 << false;
    QTest::newRow("LoadTrim: no interface") << 2 << QByteArray("1210V120") << 1 << "^The Zindel card" << -1 << false;
    QTest::newRow("LoadTrim: module silent") << 2 << QByteArray("1210V120") << 2 << QString(LoadTrimNoReplyText) << -1 << false;
    QTest::newRow("LoadTrim: no LoadTrim") << 2 << QByteArray("1161V307") << 0 << QString(LoadTrimNotAvailableText) << -1 << false;
    QTest::newRow("LoadTrim: any firmware") << 2 << QByteArray("1210V120") << 0 << QString() << 1210 << false;
    QTest::newRow("LoadTrim: wide ranges") << 2 << QByteArray("1610V160") << 0 << QString() << 1610 << false;
  }
  void openings() {
    QFETCH(int, tool);
    QFETCH(QByteArray, version);
    QFETCH(int, fault);
    QFETCH(QString, message);
    QFETCH(int, shownType);
    QFETCH(bool, offline);
    TTuningRig rig(version);
    if (fault == 1) rig.Settings.ConnectionType = ctZindelCAN; // no card layer in this test
    if (fault == 2) rig.Module->Faults().Silent = true;
    if (message.startsWith('^')) rig.Dialogs.ExpectMessage(QRegularExpression(message), mkError, mbOK, mrOK);
    else if (!message.isEmpty()) rig.Dialogs.ExpectError(message);
    int shown = -1;
    bool shownOffline = false, openWhileShown = false;
    auto show = [&](int type) {
      shown = type;
      openWhileShown = rig.Engine->ActiveTransport() != nullptr;
    };
    if (tool == 0) OpenLoadSenseTool(*rig.Engine, rig.Dialogs, show);
    if (tool == 1)
      OpenStallProfiler(*rig.Engine, rig.Dialogs, [&](bool off, int type) {
        show(type);
        shownOffline = off;
      });
    if (tool == 2) OpenLoadTrimTool(*rig.Engine, rig.Dialogs, show);
    rig.Dialogs.VerifyAllAnswered();
    QCOMPARE(shown, shownType);
    QCOMPARE(shownOffline, offline);
    if (shown >= 0) QCOMPARE(openWhileShown, !offline);
    QVERIFY(!rig.Engine->ActiveTransport());
    if (TTransport *t = rig.Engine->TransportFor(ctVirtualModule)) QVERIFY(!t->IsOpen());
  }

  void motorItems_data() {
    QTest::addColumn<int>("motors");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("one") << 1 << QStringList{"Motor 0"};
    QTest::newRow("two") << 2 << QStringList{"Motor 0", "Motor 1"};
    QTest::newRow("three") << 3 << QStringList{"Motor 0", "Motor 1", "Motor 2"};
    QTest::newRow("four") << 4 << QStringList{"Motor 0", "Motor 1", "Motor 2", "Motor 3"};
    QTest::newRow("six") << 6 << QStringList{"Motor 0", "Motor 1", "Motor 2", "Motor 3", "Motor 4", "Motor 5"};
  }
  void motorItems() {
    QFETCH(int, motors);
    QFETCH(QStringList, items);
    QCOMPARE(ToolMotorItems(motors), items);
  }

  // The four lines of the command list for the tool's state.
  void commandList_data() {
    QTest::addColumn<int>("motor");
    QTest::addColumn<int>("acceleration");
    QTest::addColumn<int>("velocity");
    QTest::addColumn<int>("position");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("slider at the top: off") << 0 << 0 << 0 << 0
        << QStringList{"SAP 203, 0, 2048    //Disable Mixed Decay", "SAP 5, 0, 0    //Set Acceleration",
                       "SAP 4, 0, 0    //Set maximum Velocity", "SAP 205, 0, 0    //Setup LoadSense"};
    QTest::newRow("motor 2, position 3") << 2 << 100 << 300 << 3
        << QStringList{"SAP 203, 2, 2048    //Disable Mixed Decay", "SAP 5, 2, 100    //Set Acceleration",
                       "SAP 4, 2, 300    //Set maximum Velocity", "SAP 205, 2, 5    //Setup LoadSense"};
    QTest::newRow("bottom position") << 1 << 2047 << 2047 << 7
        << QStringList{"SAP 203, 1, 2048    //Disable Mixed Decay", "SAP 5, 1, 2047    //Set Acceleration",
                       "SAP 4, 1, 2047    //Set maximum Velocity", "SAP 205, 1, 1    //Setup LoadSense"};
  }
  void commandList() {
    QFETCH(int, motor);
    QFETCH(int, acceleration);
    QFETCH(int, velocity);
    QFETCH(int, position);
    QFETCH(QStringList, lines);
    TTuningRig rig("3160V307", 3);
    QVERIFY(rig.Engine->OpenInterface());
    TLoadSenseTool tool(*rig.Engine, rig.Dialogs);
    QSignalSpy changed(&tool, &TLoadSenseTool::CommandsChanged);
    tool.SetMotor(motor);
    tool.SetAcceleration(acceleration);
    tool.SetVelocity(velocity);
    tool.SetThresholdPosition(position);
    QCOMPARE(changed.count(), 4);
    QCOMPARE(tool.Commands(), lines);
    // The slider sent the threshold it shows.
    QCOMPARE(rig.Synchronous().last(), Dg(5, 205, uint8_t(motor), LoadSenseThresholdOfPosition(position)));
    QCOMPARE(rig.Axis(205, uint8_t(motor)), LoadSenseThresholdOfPosition(position));
  }

  // Rotate and stop send their commands in order, with the poll suspended around
  // them, and the module really turns; the load value reaches the tool.
  void rotateAndStop() {
    TTuningRig rig("1161V307");
    QVERIFY(rig.Engine->OpenInterface());
    rig.Module->SetMechanicalLoad(0, 400);
    TLoadSenseTool tool(*rig.Engine, rig.Dialogs);
    tool.Start();
    QTRY_VERIFY(tool.Poll().PollsSent() >= 2);
    tool.SetAcceleration(100);
    tool.SetVelocity(300);
    tool.SetThresholdPosition(6); // threshold 2
    rig.Sent.clear();
    tool.Rotate(true);
    QCOMPARE(rig.Synchronous(), (QList<TSentDatagram>{Dg(5, 203, 0, 2048), Dg(5, 5, 0, 100), Dg(5, 205, 0, 2),
                                                      Dg(2, 0, 0, 300)}));
    // No poll went out between the first and the last of them.
    int first = -1, last = -1;
    for (int i = 0; i < rig.Sent.size(); ++i)
      if (!rig.Sent[i].Async) {
        if (first < 0) first = i;
        last = i;
      }
    for (int i = first; i <= last; ++i) QVERIFY2(!rig.Sent[i].Async, qPrintable(Describe(rig.Sent[i])));
    // The motor turns left and the bar shows its load value:
    // 7 * (1 - exp(-300/300) - 400/1023) = 1.69.
    QTRY_COMPARE(rig.Module->ActualSpeed(0), -300);
    QTRY_COMPARE(tool.LoadValue(), 2);
    QVERIFY(rig.Module->MotorMoving(0)); // threshold 2 is not above the load value
    QVERIFY(!tool.Stalled());

    // Reversing passes standstill, where the load value is too low for any threshold:
    // stall detection off for it.
    tool.SetThresholdPosition(0);
    rig.Sent.clear();
    tool.Rotate(false);
    QCOMPARE(rig.Synchronous().last(), Dg(1, 0, 0, 300));
    QTRY_COMPARE(rig.Module->ActualSpeed(0), 300);
    tool.Stop();
    QCOMPARE(rig.Synchronous().last(), Dg(3, 0, 0, 0));
    QTRY_VERIFY(!rig.Module->MotorMoving(0));
    QTRY_COMPARE(tool.LoadValue(), 0);
  }

  // A threshold above the load value stops the turning motor, as a module does.
  void thresholdStallsTheMotor() {
    TTuningRig rig("1161V307");
    QVERIFY(rig.Engine->OpenInterface());
    rig.Module->SetMechanicalLoad(0, 400);
    TLoadSenseTool tool(*rig.Engine, rig.Dialogs);
    tool.Start();
    tool.SetAcceleration(2000);
    tool.SetVelocity(300);
    tool.Rotate(false);
    QTRY_COMPARE(rig.Module->ActualSpeed(0), 300);
    QSignalSpy stalled(&tool, &TLoadSenseTool::StalledChanged);
    tool.SetThresholdPosition(3); // threshold 5 > load value 2
    QTRY_VERIFY(!rig.Module->MotorMoving(0));
    QCOMPARE(rig.Axis(205), 5);
    // The tool learns it from the module's error flags (207) among its polls.
    QTRY_VERIFY(tool.Stalled());
    QCOMPARE(stalled.count(), 1);
    QVERIFY(rig.Sent.contains(TSentDatagram{6, 207, 0, 0, true, 0}));
    // Turning again clears the mark, until the motor stalls once more.
    tool.SetThresholdPosition(0);
    tool.Rotate(false);
    QVERIFY(!tool.Stalled());
    QTRY_COMPARE(rig.Module->ActualSpeed(0), 300);
    const int polls = tool.Poll().RepliesDelivered();
    QTRY_VERIFY(tool.Poll().RepliesDelivered() >= polls + 8);
    QVERIFY(!tool.Stalled());
  }

  // A module that refuses the error flags is not asked for them again; the load value
  // goes on.
  void moduleWithoutStallFlags() {
    TTuningRig rig("1161V307");
    QVERIFY(rig.Engine->OpenInterface());
    TLoadSenseTool tool(*rig.Engine, rig.Dialogs);
    rig.Module->Faults().RefuseStatus = 3;
    rig.Module->Faults().RefuseCommand = 6;
    tool.Start();
    QTRY_VERIFY(tool.Poll().RepliesDelivered() >= 4); // the fourth asked for 207
    rig.Module->Faults().RefuseStatus = 0;
    rig.Sent.clear();
    QTRY_VERIFY(tool.Poll().RepliesDelivered() >= 16);
    for (const TSentDatagram &d : rig.Sent)
      if (d.Async) QCOMPARE(int(d.Type), 206);
    QVERIFY(!tool.Stalled());
    tool.Close();
  }

  // With velocity or acceleration 0 the motor would not move: Rotate says why and
  // sends nothing.
  void rotateRefused_data() {
    QTest::addColumn<int>("acceleration");
    QTest::addColumn<int>("velocity");
    QTest::addColumn<QString>("message");
    QTest::newRow("velocity 0") << 100 << 0 << QString(LoadSenseZeroVelocityText);
    QTest::newRow("acceleration 0") << 0 << 300 << QString(LoadSenseZeroAccelerationText);
    QTest::newRow("both 0") << 0 << 0 << QString("%1\r%2").arg(LoadSenseZeroVelocityText, LoadSenseZeroAccelerationText);
  }
  void rotateRefused() {
    QFETCH(int, acceleration);
    QFETCH(int, velocity);
    QFETCH(QString, message);
    TTuningRig rig("1161V307");
    QVERIFY(rig.Engine->OpenInterface());
    TLoadSenseTool tool(*rig.Engine, rig.Dialogs);
    tool.SetAcceleration(acceleration);
    tool.SetVelocity(velocity);
    rig.Dialogs.ExpectError(message);
    QVERIFY(!tool.Rotate(true));
    rig.Dialogs.VerifyAllAnswered();
    QVERIFY(rig.Synchronous().isEmpty());
  }

  // On the identity for all the tuning tools (a Corvel type with the firmware of the
  // LoadSense tools) the bar reads the load on its own scale, 0..7.
  void loadValueOnItsScale() {
    TTuningRig rig("1210V307");
    QVERIFY(rig.Engine->OpenInterface());
    rig.Module->SetMechanicalLoad(0, 400);
    TLoadSenseTool tool(*rig.Engine, rig.Dialogs);
    tool.Start();
    tool.SetAcceleration(2000);
    tool.SetVelocity(1000);
    QVERIFY(tool.Rotate(false));
    QTRY_COMPARE(rig.Module->ActualSpeed(0), 1000);
    // 7 * (1 - exp(-1000/300) - 400/1023) = 4.0
    QTRY_COMPARE(tool.LoadValue(), 4);
    for (int i = 0; i < 20; ++i) {
      QTRY_VERIFY(tool.Poll().RepliesDelivered() > i);
      QVERIFY(tool.LoadValue() <= 7);
    }
  }

  // Closing stops the poll for good; a poll that gets no reply is sent again about
  // every 1.2 s, and the bar keeps its last value meanwhile; the silence is reported
  // once.
  void pollGivenUpAndClosed() {
    TTuningRig rig("1161V307");
    QVERIFY(rig.Engine->OpenInterface());
    TLoadSenseTool tool(*rig.Engine, rig.Dialogs);
    tool.Start();
    QTRY_VERIFY(tool.Poll().RepliesDelivered() >= 1);
    rig.Dialogs.ExpectError(LoadSenseNoReplyText);
    rig.Module->Faults().Silent = true;
    const int sent = tool.Poll().PollsSent();
    QTRY_VERIFY(tool.Poll().PollsSent() >= sent + 3);
    QVERIFY(rig.Dialogs.AllAnswered());
    QCOMPARE(rig.Dialogs.Questions().size(), 1);
    // Consecutive polls of a silent module lie more than 1200 ms apart.
    QList<qint64> at;
    for (const TSentDatagram &d : rig.Sent)
      if (d.Async) at << d.At;
    for (int i = int(at.size()) - 3; i + 1 < at.size(); ++i) QVERIFY(at[i + 1] - at[i] > 1200);
    rig.Module->Faults().Silent = false;
    tool.Close();
    QVERIFY(tool.Poll().Stopped());
    const int after = tool.Poll().PollsSent();
    QTest::qWait(100);
    QCOMPARE(tool.Poll().PollsSent(), after);
  }
};

QTEST_GUILESS_MAIN(TestLoadSense)
#include "test_loadsense.moc"
