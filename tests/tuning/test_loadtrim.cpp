// The LoadTrim tool's logic against the virtual module on a virtual clock: reading the
// settings (evaluation boards, modules without parameter 183), writing exactly what
// changed, the motor commands, the command list, the chart data and its geometry.

#include <QtTest>

#include "tuning/loadtrimtool.h"
#include "tuningrig.h"

namespace {

// Distinct values for the module's parameters, as a program might have left them.
void Preset(TTuningRig &rig, uint8_t motor = 0) {
  const QList<std::pair<int, int>> values{{173, 1}, {174, -12}, {181, 700}, {6, 100}, {7, 40}, {168, 1}, {169, 2},
                                          {171, 3},  {170, 5},  {172, 4},   {182, 900}, {183, 60}, {22, 1500}};
  for (auto [p, v] : values) rig.SetAxis(uint8_t(p), v, motor);
}

QList<int> Numbers(const QList<TSentDatagram> &sent, uint8_t command) {
  QList<int> n;
  for (const TSentDatagram &d : sent)
    if (d.Command == command) n << d.Type;
  return n;
}

} // namespace

class TestLoadTrim : public QObject {
  Q_OBJECT
private slots:
  // The settings of the selected motor come into the form in their order; evaluation
  // boards skip what they do not have; a module without 183 reads 22 instead.
  void readParameters_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("eval");
    QTest::addColumn<QList<int>>("reads");
    QTest::addColumn<bool>("vHigh");
    QTest::addColumn<int>("slowRun");
    QTest::addColumn<int>("scale");
    QTest::newRow("narrow ranges") << QByteArray("1210V120") << false
                                   << QList<int>{173, 174, 181, 6, 7, 168, 169, 171, 170, 172, 182, 183} << false << 60 << 12;
    QTest::newRow("no parameter 183") << QByteArray("1610V160") << false
                                      << QList<int>{173, 174, 181, 6, 7, 168, 169, 171, 170, 172, 182, 183, 22} << true << 1500 << 12;
    QTest::newRow("evaluation board") << QByteArray("1215V120") << true
                                      << QList<int>{173, 174, 6, 168, 169, 171, 170, 172} << false << 0 << 100;
  }
  void readParameters() {
    QFETCH(QByteArray, version);
    QFETCH(bool, eval);
    QFETCH(QList<int>, reads);
    QFETCH(bool, vHigh);
    QFETCH(int, slowRun);
    QFETCH(int, scale);
    TTuningRig rig(version);
    Preset(rig);
    QVERIFY(rig.Engine->OpenInterface());
    TLoadTrimTool tool(*rig.Engine, rig.Dialogs);
    tool.SetEvalBoardMode(eval);
    tool.SetValue(ltHysteresis, 9); // changed before the read: cleared by it
    QSignalSpy vHighSet(&tool, &TLoadTrimTool::VHighFlagSet);
    QVERIFY(tool.ReadModuleParameters());
    QCOMPARE(Numbers(rig.Synchronous(), 6), reads);
    QCOMPARE(tool.VHighFlag, vHigh);
    QCOMPARE(vHighSet.count(), vHigh ? 1 : 0);
    QCOMPARE(tool.ParameterNumber(ltSlowRunCurrent), uint8_t(vHigh ? 22 : 183));
    QCOMPARE(tool.Value(ltFilter), 1);
    QCOMPARE(tool.Value(ltThreshold), -12);
    QCOMPARE(tool.Value(ltRunCurrent), eval ? 31 : 100); // an evaluation board's control ends at 31
    QCOMPARE(tool.Value(ltMinCurrent), 1);
    QCOMPARE(tool.Value(ltDownStep), 2);
    QCOMPARE(tool.Value(ltUpStep), 3);
    QCOMPARE(tool.Value(ltHysteresis), 5);
    QCOMPARE(tool.Value(ltHysteresisStart), 4);
    QCOMPARE(tool.Value(ltSlowRunCurrent), slowRun);
    QCOMPARE(tool.Value(ltStopOnStall), eval ? 0 : 700);
    QCOMPARE(int(tool.CurrentScale()), eval ? 31 : scale); // run current 100: 100 / 8
    QCOMPARE(tool.LoadTrimMinCurrent(), 1);
    QCOMPARE(tool.HysteresisWidth(), 5);
    QCOMPARE(tool.HysteresisStart(), 4);
    for (int p = 0; p < ltParamCount; ++p) QVERIFY(!tool.Changed(TLoadTrimParam(p)));
  }

  // Values beyond a control's range come in as the control shows them.
  void readValuesAsShown() {
    TTuningRig rig("1210V120");
    Preset(rig);
    rig.SetAxis(173, 0x101); // low byte 1: ticked
    rig.SetAxis(174, 90);
    rig.SetAxis(168, 5);     // no such list item
    rig.SetAxis(182, 5000);
    QVERIFY(rig.Engine->OpenInterface());
    TLoadTrimTool tool(*rig.Engine, rig.Dialogs);
    QVERIFY(tool.ReadModuleParameters());
    QCOMPARE(tool.Value(ltFilter), 1);
    QCOMPARE(tool.Value(ltThreshold), 63);
    QCOMPARE(tool.Value(ltMinCurrent), -1);
    QCOMPARE(tool.Value(ltThresholdSpeed), 2047);
    TTuningRig wide("1410V150");
    wide.SetAxis(182, 5000);
    QVERIFY(wide.Engine->OpenInterface());
    TLoadTrimTool wideTool(*wide.Engine, wide.Dialogs);
    wideTool.SetWideRanges(true);
    QVERIFY(wideTool.ReadModuleParameters());
    QCOMPARE(wideTool.Value(ltThresholdSpeed), 5000);
  }

  // A read that gets no reply ends with the message and keeps what it read.
  void readFailure() {
    TTuningRig rig("1210V120");
    Preset(rig);
    QVERIFY(rig.Engine->OpenInterface());
    TLoadTrimTool tool(*rig.Engine, rig.Dialogs);
    tool.SetValue(ltUpStep, 1);
    int reads = 0;
    QObject::connect(rig.Engine.get(), &TRequestEngine::ReplyCompleted, [&] {
      if (++reads == 4) rig.Module->Faults().Silent = true; // after 173, 174, 181, 6
    });
    rig.Dialogs.ExpectError(LoadTrimReadErrorText);
    QVERIFY(!tool.ReadModuleParameters());
    rig.Dialogs.VerifyAllAnswered();
    QCOMPARE(tool.Value(ltRunCurrent), 100);
    QCOMPARE(tool.Value(ltStandbyCurrent), 0);
    QVERIFY(tool.Changed(ltUpStep));
    QCOMPARE(Numbers(rig.Synchronous(), 6), (QList<int>{173, 174, 181, 6, 7}));
  }

  // Apply writes exactly the changed parameters of its page, in their order, and
  // clears their flags; the other page's changes wait.
  void applyWritesWhatChanged_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QList<int>>("changes"); // TLoadTrimParam, value, ...
    QTest::addColumn<bool>("loadTrimPage");
    QTest::addColumn<QList<int>>("written"); // parameter, value, ...
    QTest::newRow("only the hysteresis") << QByteArray("1210V120") << QList<int>{ltHysteresis, 9} << true
                                         << QList<int>{170, 9};
    QTest::newRow("nothing changed") << QByteArray("1210V120") << QList<int>{} << false << QList<int>{};
    QTest::newRow("loadSense2 page in order")
        << QByteArray("1210V120") << QList<int>{ltStandbyCurrent, 20, ltFilter, 0, ltHysteresis, 2, ltRunCurrent, 160}
        << false << QList<int>{173, 0, 6, 160, 7, 20};
    QTest::newRow("loadTrim page in order")
        << QByteArray("1210V120")
        << QList<int>{ltSlowRunCurrent, 70, ltMinCurrent, 0, ltThresholdSpeed, 800, ltHysteresisStart, 3, ltThreshold, 5}
        << true << QList<int>{168, 0, 172, 3, 182, 800, 183, 70};
    QTest::newRow("max. speed in place of 183") << QByteArray("1610V160") << QList<int>{ltSlowRunCurrent, 3000} << true
                                                << QList<int>{22, 3000};
  }
  void applyWritesWhatChanged() {
    QFETCH(QByteArray, version);
    QFETCH(QList<int>, changes);
    QFETCH(bool, loadTrimPage);
    QFETCH(QList<int>, written);
    TTuningRig rig(version);
    Preset(rig);
    QVERIFY(rig.Engine->OpenInterface());
    TLoadTrimTool tool(*rig.Engine, rig.Dialogs);
    tool.FormShow();
    for (int i = 0; i + 1 < changes.size(); i += 2) tool.SetValue(TLoadTrimParam(changes[i]), changes[i + 1]);
    rig.Sent.clear();
    if (loadTrimPage) tool.ApplyLoadTrim();
    else tool.ApplyLoadSense();
    QList<int> sent;
    for (const TSentDatagram &d : rig.Synchronous()) {
      QCOMPARE(int(d.Command), 5);
      sent << d.Type << d.Value;
    }
    QCOMPARE(sent, written);
    QList<int> numbers;
    for (int i = 0; i + 1 < written.size(); i += 2) {
      numbers << written[i];
      QCOMPARE(rig.Axis(uint8_t(written[i])), written[i + 1]);
    }
    for (int i = 0; i + 1 < changes.size(); i += 2) {
      const uint8_t number = tool.ParameterNumber(TLoadTrimParam(changes[i]));
      QCOMPARE(tool.Changed(TLoadTrimParam(changes[i])), !numbers.contains(number));
    }
    // The chart's bands follow what was written.
    if (numbers.contains(6)) QCOMPARE(int(tool.CurrentScale()), 20);
    if (numbers.contains(170)) QCOMPARE(tool.HysteresisWidth(), 9);
    if (numbers.contains(168)) QCOMPARE(tool.LoadTrimMinCurrent(), 0);
  }

  // The command list shows the form's values, with the line of 22 on modules without
  // parameter 183.
  void commandList_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("last");
    QTest::newRow("slow run current") << QByteArray("1210V120") << "SAP 183, 1, 60    //loadTrim slow run current";
    QTest::newRow("max. speed") << QByteArray("1610V160") << "SAP 22, 1, 1500    //loadTrim maximum speed";
  }
  void commandList() {
    QFETCH(QByteArray, version);
    QFETCH(QString, last);
    TTuningRig rig(version, 2);
    Preset(rig, 1);
    QVERIFY(rig.Engine->OpenInterface());
    TLoadTrimTool tool(*rig.Engine, rig.Dialogs);
    tool.SelectMotor(1);
    tool.SetValue(ltThreshold, 7); // the form's value, not the module's
    QCOMPARE(tool.Commands(), (QStringList{"SAP 6, 1, 100      //motor run current",
                                           "SAP 7, 1, 40      //motor standby current",
                                           "SAP 173, 1, 1    //loadSense2 filter setting",
                                           "SAP 174, 1, 7    //loadSense2 threshold value",
                                           "SAP 181, 1, 700    //stop on stall value",
                                           "SAP 168, 1, 1    //loadTrim minimum current setting",
                                           "SAP 169, 1, 2    //loadTrim down step setting",
                                           "SAP 171, 1, 3    //loadTrim up step setting",
                                           "SAP 170, 1, 5    //loadTrim hysteresis width",
                                           "SAP 172, 1, 4    //loadTrim hysteresis start",
                                           "SAP 182, 1, 900    //loadTrim threshold speed",
                                           last}));
  }

  // Choosing the same motor again does nothing; another motor reads all its settings.
  void selectMotor() {
    TTuningRig rig("2210V120", 2);
    Preset(rig, 1);
    QVERIFY(rig.Engine->OpenInterface());
    TLoadTrimTool tool(*rig.Engine, rig.Dialogs);
    tool.FormShow();
    rig.Sent.clear();
    tool.SelectMotor(0);
    QVERIFY(rig.Synchronous().isEmpty());
    tool.SelectMotor(1);
    const QList<TSentDatagram> s = rig.Synchronous();
    QCOMPARE(s.size(), 12);
    for (const TSentDatagram &d : s) QCOMPARE(int(d.Motor), 1);
    QCOMPARE(tool.Value(ltHysteresis), 5);
    tool.Close();
  }

  // The motor buttons: acceleration and rotation, or stop, to the selected motor,
  // with the poll suspended; the poll then starts again with the current scale.
  void motorCommands() {
    TTuningRig rig("1210V120");
    QVERIFY(rig.Engine->OpenInterface());
    TLoadTrimTool tool(*rig.Engine, rig.Dialogs);
    tool.FormShow();
    QTRY_VERIFY(tool.Poll().RepliesDelivered() >= 4);
    rig.Sent.clear();
    tool.Rotate(true, 1500, 400);
    QList<TSentDatagram> s = rig.Synchronous();
    QCOMPARE(s, (QList<TSentDatagram>{Dg(5, 5, 0, 1500), Dg(2, 0, 0, 400)}));
    QCOMPARE(tool.ValueType(), uint8_t(180));
    tool.Rotate(false, 1500, 400);
    QCOMPARE(rig.Synchronous().last(), Dg(1, 0, 0, 400));
    QTRY_COMPARE(rig.Module->ActualSpeed(0), 400);
    tool.MotorStop();
    QCOMPARE(rig.Synchronous().last(), Dg(3, 0, 0, 0));
    // No poll between the two requests of a rotate button.
    for (int i = 0; i + 1 < rig.Sent.size(); ++i)
      if (rig.Sent[i] == Dg(5, 5, 0, 1500)) QVERIFY(!rig.Sent[i + 1].Async);
    tool.Close();
  }

  // The poll asks for the current scale, then the load value; each pair is one chart
  // sample with the module's values.
  void chartSamplesFromTheModule() {
    TTuningRig rig("1210V120");
    Preset(rig);
    rig.SetAxis(172, 0); // loadTrim off: full current scale
    rig.SetAxis(6, 128);
    QVERIFY(rig.Engine->OpenInterface());
    rig.Module->SetMechanicalLoad(0, 200);
    TLoadTrimTool tool(*rig.Engine, rig.Dialogs);
    tool.FormShow();
    tool.Rotate(false, 100000, 800);
    rig.Sent.clear();
    QTRY_VERIFY(tool.TimeStep() >= 30);
    const uint32_t n = tool.TimeStep();
    // 1023 * (1 - exp(-800 / 300)) - 200 = 751.9 at current scale 16.
    QCOMPARE(int(tool.LSLine()[n]), 752);
    QCOMPARE(int(tool.WTLine()[n]), 16);
    QList<int> types;
    for (const TSentDatagram &d : rig.Sent)
      if (d.Async) types << d.Type;
    for (int i = 0; i + 1 < types.size(); i += 2) QCOMPARE(types.mid(i, 2), (QList<int>{180, 206}));
    tool.Close();
  }

  // The chart keeps 422 samples; past them the oldest goes with each new one.
  void chartScrolls() {
    TTuningRig rig("1210V120");
    TLoadTrimTool tool(*rig.Engine, rig.Dialogs);
    for (int i = 1; i <= 421; ++i) tool.AddSample(uint16_t(i), uint8_t(i % 32));
    QCOMPARE(tool.TimeStep(), 421u);
    QCOMPARE(int(tool.LSLine()[0]), 0);
    QCOMPARE(int(tool.LSLine()[421]), 421);
    tool.AddSample(1000, 5);
    QCOMPARE(tool.TimeStep(), 421u);
    QCOMPARE(int(tool.LSLine()[0]), 1);
    QCOMPARE(int(tool.LSLine()[420]), 421);
    QCOMPARE(int(tool.LSLine()[421]), 1000);
    QCOMPARE(int(tool.WTLine()[421]), 5);
    QCOMPARE(int(tool.WTLine()[0]), 1);
  }

  // The bands of the chart: current 12 with minimum one half spans scales 6..12, with
  // one quarter 3..12; load levels over 0..1023 on the full height.
  void chartGeometry_data() {
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("minIndex");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("bottom");
    QTest::newRow("12, one half") << 12 << 0 << 217 - 7 * 12 << 217 - 7 * 6;
    QTest::newRow("12, one quarter") << 12 << 1 << 217 - 7 * 12 << 217 - 7 * 3;
    QTest::newRow("31, one half") << 31 << 0 << 0 << 217 - 7 * 15;
  }
  void chartGeometry() {
    QFETCH(int, scale);
    QFETCH(int, minIndex);
    QFETCH(int, top);
    QFETCH(int, bottom);
    QCOMPARE(LoadTrimCurrentBandTop(uint32_t(scale)), top);
    QCOMPARE(LoadTrimCurrentBandBottom(uint32_t(scale), minIndex), bottom);
    QCOMPARE(LoadTrimLoadY(0, 225), 225);
    QCOMPARE(LoadTrimLoadY(1023, 225), 0);
    QCOMPARE(LoadTrimLoadY(500, 225), 225 - 500 * 225 / 1023);
    QCOMPARE(LoadTrimHysteresisBottom(4, 225), 225 - 128 * 225 / 1023);
    QCOMPARE(LoadTrimHysteresisTop(4, 5, 225), 225 - 320 * 225 / 1023);
    QCOMPARE(LoadTrimCurrentY(0, 0, 225), 225);
    QCOMPARE(LoadTrimCurrentY(1, 0, 225), 217);
    QCOMPARE(LoadTrimCurrentY(5, 31, 225), 0);
  }
};

QTEST_GUILESS_MAIN(TestLoadTrim)
#include "test_loadtrim.moc"
