// The BLDC configurator's logic against virtual modules: the parameter list of two
// BLDC types, reading it, writing values (with the conversion of typed and pasted
// text), the poll cycle and its suspension around every other request, the motion
// commands, the KAPL command list, the opening checks, the chart selections and the
// recording.
#include <QtTest>

#include "bldcfixture.h"
#include "tuning/bldcconfigurator.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ReadError = QStringLiteral("Parameter read error.\rPlease check the connection.");
QString NotValid(const QString &text) { return QStringLiteral("Your input \"") + text + "\" is not valid."; }

QList<int> Numbers(const TBLDCConfigurator &c) {
  QList<int> n;
  for (const auto &r : c.Rows) n << r.Number;
  return n;
}

// The numbers 4..255 that a table lists as writable (W), for the two BLDC tables.
QList<int> Range(int first, int last) {
  QList<int> r;
  for (int i = first; i <= last; ++i) r << i;
  return r;
}

int32_t ReadParameter(TBLDCFixture &f, uint8_t n) {
  if (!f.Engine->SendKAPLAndWait(1, 6, n, 0, 0)) return INT32_MIN;
  return f.Engine->KAPLReplyValue;
}

} // namespace

class TestBLDCConfigurator : public QObject {
  Q_OBJECT

private slots:
  void parameterList_data();
  void parameterList();
  void readAllParameters();
  void readErrorLeavesPollOff();
  void valueConversion_data();
  void valueConversion();
  void validate_data();
  void validate();
  void unansweredWrite();
  void invalidAfterWriteRestoresWrittenValue();
  void invalidWithoutPreviousValueReadsModule();
  void invalidAfterAnotherRowWasSelected();
  void pollCycle_data();
  void pollCycle();
  void pollNeverOverlapsWritesAndMotion();
  void motionCommands();
  void chartsSampleOncePerCycle();
  void commandList();
  void opening_data();
  void opening();
  void selections();
  void recording();
  void recordingStopsAtTheFirstLineNotWritten();
  void recordingIntoAFifo();
  void overPtyWithKaplSim();
};

void TestBLDCConfigurator::parameterList_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QList<int>>("numbers");
  QTest::addColumn<QString>("firstKey");
  // Single-PID table: ramp velocity in parameter 2, which is read-only there anyway.
  QTest::newRow("VRAX-4110") << 4110 << QList<int>{4, 5, 6, 7, 8, 9, 10, 128, 129, 130, 131, 132, 133, 134, 149, 157}
                             << "4 - max. positioning speed";
  QTest::newRow("VRAX-4201") << 4201
                             << Range(4, 12) + Range(130, 138) + Range(140, 143) + QList<int>{146, 147} +
                                    Range(159, 177) + QList<int>{211, 225} + Range(230, 241) +
                                    QList<int>{244, 245, 247} + Range(249, 255)
                             << "4 - max. positioning speed";
}

void TestBLDCConfigurator::parameterList() {
  QFETCH(int, type);
  QFETCH(QList<int>, numbers);
  QFETCH(QString, firstKey);
  TBLDCFixture f(type);
  TBLDCConfigurator c(*f.Engine, type);
  c.FillParameterList();
  QCOMPARE(Numbers(c), numbers);
  QCOMPARE(c.Rows.front().Key, firstKey);
  QCOMPARE(c.Rows.front().LongName(), QString("max. positioning speed"));
  for (const auto &r : c.Rows) {
    QCOMPARE(r.Value, QString("0"));
    QVERIFY(r.Key.startsWith(QString::number(r.Number) + " - "));
  }
  // Every row is a writable parameter of the module's catalogue row.
  const TModuleDecriptor &m = FindModule(type);
  for (const auto &r : c.Rows) {
    const auto it = std::find_if(m.AxisTable().begin(), m.AxisTable().end(),
                                 [&](const TKAPLType &t) { return t.Number == r.Number; });
    QVERIFY(it != m.AxisTable().end());
    QVERIFY(it->RWFlags.Contains(PF_WR));
    QCOMPARE(r.LongName(), QString::fromUtf8(it->LongForm.data(), qsizetype(it->LongForm.size())));
  }
}

void TestBLDCConfigurator::readAllParameters() {
  TBLDCFixture f(4201);
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 4, 0, 2500));
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 255, 0, -17));
  TBLDCConfigurator c(*f.Engine, 4201);
  c.FillParameterList();
  QList<int> changed;
  c.RowChanged = [&](int row) { changed << row; };
  QVERIFY(!c.TrackingEnabled());
  QVERIFY(c.ReadAllParameters());
  QCOMPARE(c.Rows.front().Value, QString("2500"));
  QCOMPARE(c.Rows.back().Number, 255);
  QCOMPARE(c.Rows.back().Value, QString("-17"));
  QCOMPARE(changed.size(), int(c.Rows.size()));
  // One GAP per row, in order, motor 0.
  const auto gaps = f.SentWith(6);
  QCOMPARE(gaps.size(), c.Rows.size());
  for (size_t i = 0; i < gaps.size(); ++i) {
    QCOMPARE(gaps[i][1], c.Rows[i].Number);
    QCOMPARE(gaps[i][2], 0);
  }
  QVERIFY(c.TrackingEnabled());
  f.Dialogs.VerifyAllAnswered();
}

void TestBLDCConfigurator::readErrorLeavesPollOff() {
  TBLDCFixture f(4110);
  TBLDCConfigurator c(*f.Engine, 4110);
  c.FillParameterList();
  f.Module->Faults().DropReplies = 1;
  f.Dialogs.ExpectError(ReadError);
  QVERIFY(!c.ReadAllParameters());
  QCOMPARE(f.SentWith(6).size(), size_t(1)); // the read stops at the first row
  QVERIFY(!c.TrackingEnabled());
  f.Run(50);
  QCOMPARE(f.SentWith(6).size(), size_t(1)); // no poll
  // A motion command turns the poll on.
  c.MotorStop();
  QVERIFY(c.TrackingEnabled());
  QTRY_VERIFY(f.SentWith(6).size() > 3);
  f.Dialogs.VerifyAllAnswered();
}

void TestBLDCConfigurator::valueConversion_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<int>("value");
  QTest::newRow("digits") << "1234" << true << 1234;
  QTest::newRow("minus") << "-5" << true << -5;
  QTest::newRow("plus") << "+7" << true << 7;
  QTest::newRow("leading zeros") << "007" << true << 7;
  QTest::newRow("lowest") << "-2147483648" << true << INT_MIN;
  QTest::newRow("highest") << "2147483647" << true << INT_MAX;
  QTest::newRow("plus alone") << "+" << false << 0;
  QTest::newRow("minus alone") << "-" << false << 0;
  QTest::newRow("empty") << "" << false << 0;
  QTest::newRow("too large") << "2147483648" << false << 0;
  QTest::newRow("too small") << "-2147483649" << false << 0;
  QTest::newRow("two signs") << "+-3" << false << 0;
  QTest::newRow("pasted letters") << "12a" << false << 0;
  QTest::newRow("pasted hex") << "$FF" << false << 0;
  QTest::newRow("pasted blank") << " 12" << false << 0;
}

void TestBLDCConfigurator::valueConversion() {
  QFETCH(QString, text);
  QFETCH(bool, valid);
  QFETCH(int, value);
  const auto v = TBLDCConfigurator::ValueFromText(text);
  QCOMPARE(v.has_value(), valid);
  if (valid) QCOMPARE(*v, value);
  // The key filter lets through exactly what a number can be typed with.
  for (QChar ch : QStringLiteral("0123456789+-\b\t\r")) QVERIFY(TBLDCConfigurator::KeyAccepted(ch));
  for (QChar ch : QStringLiteral("aZ .,$x*")) QVERIFY(!TBLDCConfigurator::KeyAccepted(ch));
}

void TestBLDCConfigurator::validate_data() {
  QTest::addColumn<int>("parameter"); // 4 (no negative values) or 6; both hold 3000 at first
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<int>("moduleValue");
  QTest::newRow("number") << 6 << "1500" << "1500" << 1500;
  QTest::newRow("signed") << 6 << "+1500" << "1500" << 1500;
  QTest::newRow("negative") << 6 << "-20" << "-20" << -20;
  // Refused by the module: the row shows what the module kept.
  QTest::newRow("refused") << 4 << "-20" << "3000" << 3000;
  // Not a number: the row goes back to the value it had, nothing is written.
  QTest::newRow("plus alone") << 6 << "+" << "3000" << 3000;
  QTest::newRow("letters") << 6 << "fast" << "3000" << 3000;
  QTest::newRow("out of range") << 6 << "99999999999" << "3000" << 3000;
}

void TestBLDCConfigurator::validate() {
  QFETCH(int, parameter);
  QFETCH(QString, text);
  QFETCH(QString, shown);
  QFETCH(int, moduleValue);
  TBLDCFixture f(4201);
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 4, 0, 3000));
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 6, 0, 3000));
  TBLDCConfigurator c(*f.Engine, 4201);
  c.FillParameterList();
  QVERIFY(c.ReadAllParameters());
  const int row = int(std::find_if(c.Rows.begin(), c.Rows.end(), [&](const auto &r) { return r.Number == parameter; }) -
                      c.Rows.begin());
  c.SelectRow(row);
  QCOMPARE(c.LastValue, QString("3000"));
  const bool valid = TBLDCConfigurator::ValueFromText(text).has_value();
  if (!valid) f.Dialogs.ExpectError(NotValid(text));
  const size_t saps = f.SentWith(5).size();
  QCOMPARE(c.ValidateValue(row, text), shown);
  QCOMPARE(c.Rows[size_t(row)].Value, shown);
  QCOMPARE(f.SentWith(5).size(), saps + (valid ? 1 : 0));
  QVERIFY(c.TrackingEnabled());
  c.StopTracking();
  QCOMPARE(ReadParameter(f, uint8_t(parameter)), moduleValue);
  f.Dialogs.VerifyAllAnswered();
}

void TestBLDCConfigurator::unansweredWrite() {
  // A write without a reply, and the read after it without one either: the read error,
  // and the row goes back to its previous value.
  TBLDCFixture f(4201);
  TBLDCConfigurator c(*f.Engine, 4201);
  c.FillParameterList();
  QVERIFY(c.ReadAllParameters());
  c.SelectRow(0);
  const QString before = c.Rows[0].Value;
  f.Module->Faults().DropReplies = 2;
  f.Dialogs.ExpectError(ReadError);
  QCOMPARE(c.ValidateValue(0, "77"), before);
  f.Dialogs.VerifyAllAnswered();
}

void TestBLDCConfigurator::invalidAfterWriteRestoresWrittenValue() {
  // The row keeps the value last written, not the one it had when it was selected.
  TBLDCFixture f(4201);
  TBLDCConfigurator c(*f.Engine, 4201);
  c.FillParameterList();
  QVERIFY(c.ReadAllParameters());
  c.SelectRow(2); // parameter 6, max. current
  QCOMPARE(c.Rows[2].Number, 6);
  QCOMPARE(c.ValidateValue(2, "1200"), QString("1200"));
  f.Dialogs.ExpectError(NotValid("12x"));
  QCOMPARE(c.ValidateValue(2, "12x"), QString("1200"));
  c.StopTracking();
  QCOMPARE(ReadParameter(f, 6), 1200);
  f.Dialogs.VerifyAllAnswered();
}

void TestBLDCConfigurator::invalidWithoutPreviousValueReadsModule() {
  TBLDCFixture f(4201);
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 5, 0, 2222));
  TBLDCConfigurator c(*f.Engine, 4201);
  c.FillParameterList(); // not read: rows show "0"
  c.Rows[1].Value.clear();
  c.SelectRow(1);
  QVERIFY(c.LastValue.isEmpty());
  f.Dialogs.ExpectError(NotValid("+"));
  QCOMPARE(c.ValidateValue(1, "+"), QString("2222"));
  QCOMPARE(f.SentWith(6).back()[1], 5);
  f.Dialogs.VerifyAllAnswered();
}

void TestBLDCConfigurator::invalidAfterAnotherRowWasSelected() {
  // The window selects the row clicked before the entry left in the row before it is
  // judged: an invalid entry still gets its own row's value back, never the value of
  // the row selected meanwhile.
  TBLDCFixture f(4201);
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 6, 0, 4000));
  QVERIFY(f.Engine->SendKAPLAndWait(1, 5, 7, 0, 50));
  TBLDCConfigurator c(*f.Engine, 4201);
  c.FillParameterList();
  QVERIFY(c.ReadAllParameters());
  const auto rowOf = [&](int n) {
    return int(std::find_if(c.Rows.begin(), c.Rows.end(), [&](const auto &r) { return r.Number == n; }) -
               c.Rows.begin());
  };
  c.SelectRow(rowOf(6));
  c.SelectRow(rowOf(7));
  f.Dialogs.ExpectError(NotValid("+"));
  QCOMPARE(c.ValidateValue(rowOf(6), "+"), QString("4000"));
  QCOMPARE(c.Rows[size_t(rowOf(7))].Value, QString("50"));
  QVERIFY(c.CommandList().contains("SAP 6, 0, 4000      //" + c.Rows[size_t(rowOf(6))].LongName()));
  c.StopTracking();
  QCOMPARE(ReadParameter(f, 6), 4000);
  f.Dialogs.VerifyAllAnswered();
}

void TestBLDCConfigurator::pollCycle_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QList<int>>("cycle");
  QTest::newRow("VRAX-4130") << 4130 << QList<int>{0, 1, 2, 3, 150, 153};
  QTest::newRow("VRAX-4210") << 4210 << QList<int>{0, 1, 13, 3, 150, 153};
}

void TestBLDCConfigurator::pollCycle() {
  QFETCH(int, type);
  QFETCH(QList<int>, cycle);
  TBLDCFixture f(type);
  TBLDCConfigurator c(*f.Engine, type);
  QList<uint32_t> kinds;
  c.ValueChanged = [&](uint32_t k) { kinds << k; };
  c.StartTracking();
  QTRY_VERIFY(c.Cycles() >= 2);
  c.StopTracking();
  QList<int> polled;
  for (const TSent &s : f.SentWith(6)) polled << s[1];
  QVERIFY(polled.size() >= 12);
  QCOMPARE(polled.mid(0, 12), cycle + cycle);
  QCOMPARE(kinds.mid(0, 6), (QList<uint32_t>{1, 2, 3, 4, 5, 6}));
}

void TestBLDCConfigurator::pollNeverOverlapsWritesAndMotion() {
  // With a slow module, writes and motion commands come while a poll is outstanding:
  // each waits for it, and the written value reaches the module.
  TBLDCFixture f(4201, 15);
  TBLDCConfigurator c(*f.Engine, 4201);
  c.FillParameterList();
  QVERIFY(c.ReadAllParameters());
  for (int i = 0; i < 5; ++i) {
    QVERIFY(f.WaitForPollOnItsWay(c.Poll())); // a poll is on its way
    c.SelectRow(0);
    QCOMPARE(c.ValidateValue(0, QString::number(1000 + i)), QString::number(1000 + i));
    QVERIFY(f.WaitForPollOnItsWay(c.Poll()));
    c.RotateRight(100 * i);
  }
  QTRY_VERIFY(c.Cycles() >= 1);
  c.Close();
  QCOMPARE(f.Transport->MaxOutstanding, 1);
  QCOMPARE(ReadParameter(f, 4), 1004);
  // The poll restarted at the first value after every request of its own.
  QVERIFY(c.Poll().PollsSent() > 10);
  QCOMPARE(f.SentWith(5).size(), size_t(5));
}

void TestBLDCConfigurator::motionCommands() {
  TBLDCFixture f(4201);
  TBLDCConfigurator c(*f.Engine, 4201);
  c.RotateLeft(300);
  c.RotateRight(-40);
  c.MotorStop();
  c.MoveTo(123456);
  c.Close();
  std::vector<std::pair<TSent, int32_t>> motion;
  for (size_t i = 0; i < f.Transport->Sent.size(); ++i)
    if (f.Transport->Sent[i][0] != 6) motion.push_back({f.Transport->Sent[i], f.Transport->Values[i]});
  QCOMPARE(motion.size(), size_t(4));
  const std::vector<std::pair<int, int32_t>> expected{{2, 300}, {1, -40}, {3, 0}, {4, 123456}};
  for (size_t i = 0; i < 4; ++i) {
    QCOMPARE(int(motion[i].first[0]), expected[i].first);
    QCOMPARE(int(motion[i].first[1]), 0); // type 0 (MVP absolute)
    QCOMPARE(int(motion[i].first[2]), 0); // motor 0
    QCOMPARE(motion[i].second, expected[i].second);
  }
}

void TestBLDCConfigurator::chartsSampleOncePerCycle() {
  // Chart 1: actual velocity on the left, nothing on the right; chart 2 nothing.
  TBLDCFixture f(4201);
  f.Settings.BLDCValueLeft1 = vkActualVelocity;
  TBLDCConfigurator c(*f.Engine, 4201);
  for (int cycle = 0; cycle < 300; ++cycle)
    for (int k = 1; k <= 6; ++k) c.PollReplyReceived(k * 1000 + cycle);
  QCOMPARE(c.Cycles(), 300);
  QCOMPARE(c.Chart1.Count, 280);
  QCOMPARE(c.Chart2.Count, 0);
  // The velocity of each cycle, in adjacent columns; the newest also stands in the
  // last column until the next cycle writes it.
  for (int i = 0; i < 280; ++i) QCOMPARE(c.Chart1.Left[size_t(i)], 4000 + 300 - 280 + i);
  QCOMPARE(c.Chart1.Left[280], 4299);
  QVERIFY(std::all_of(c.Chart1.Right.begin(), c.Chart1.Right.end(), [](int32_t v) { return v == 0; }));
  QCOMPARE(c.LiveValues[vkActualPWM], 6299);
  QCOMPARE(c.ValueType, 0);
}

void TestBLDCConfigurator::commandList() {
  TBLDCFixture f(4110);
  TBLDCConfigurator c(*f.Engine, 4110);
  c.FillParameterList();
  c.Rows[0].Value = "2500";
  c.Rows[1].Value = "-3";
  const QStringList lines = c.CommandList();
  QCOMPARE(lines.size(), int(c.Rows.size()));
  QCOMPARE(lines[0], QString("SAP 4, 0, 2500      //max. positioning speed"));
  QCOMPARE(lines[1], QString("SAP 5, 0, -3      //duty cycle limit"));
  QCOMPARE(lines.last(), QString("SAP 157, 0, 0      //power on velocity"));
  // A long name with a dash of its own keeps it.
  TBLDCParameterRow r;
  r.Key = "160 - re-initialise sine commutation";
  QCOMPARE(r.LongName(), QString("re-initialise sine commutation"));
}

void TestBLDCConfigurator::opening_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<bool>("silent");
  QTest::addColumn<QString>("message");
  QTest::addColumn<int>("type");
  QTest::newRow("BLDC") << QByteArray("4201V150") << false << QString() << 4201;
  QTest::newRow("BLDC, ramp in 2") << QByteArray("4120V150") << false << QString() << 4120;
  QTest::newRow("stepper") << QByteArray("1161V140") << false << "The connected module is not a BLDC module!" << 0;
  QTest::newRow("old BLDC without configurator") << QByteArray("4010V150") << false
                                                 << "The connected module is not a BLDC module!" << 0;
  QTest::newRow("unknown type") << QByteArray("9876V100") << false << "The connected module is not a BLDC module!"
                                << 0;
  QTest::newRow("older family") << QByteArray("QVXV1.00") << false << "The module does not respond!" << 0;
  QTest::newRow("silent") << QByteArray("4201V150") << true << "The module does not respond!" << 0;
}

void TestBLDCConfigurator::opening() {
  QFETCH(QByteArray, version);
  QFETCH(bool, silent);
  QFETCH(QString, message);
  QFETCH(int, type);
  TBLDCFixture f(4201);
  TVirtualModuleIdentity id;
  id.Version = version;
  f.Module = std::make_unique<TVirtualModule>(f.Clock, id);
  f.Engine->CloseInterface();
  f.Engine->SetVirtualModuleFactory(
      [&f](TRequestEngine &e) -> std::unique_ptr<TTransport> { return std::make_unique<TWatchedTransport>(e, *f.Module); });
  f.Engine->OpenInterface();
  f.Module->Faults().Silent = silent;
  if (!message.isEmpty()) f.Dialogs.ExpectError(message);
  const auto result = CheckBLDCModule(*f.Engine);
  QCOMPARE(result.value_or(0), type);
  f.Dialogs.VerifyAllAnswered();
}

void TestBLDCConfigurator::selections() {
  TBLDCFixture f(4201);
  f.Settings.BLDCValueLeft1 = 4;
  f.Settings.BLDCValueRight1 = 77; // not a kind: none
  f.Settings.BLDCValueLeft2 = 6;
  f.Settings.BLDCValueRight2 = 1;
  f.Settings.BLDCEqualScale2 = true;
  TBLDCConfigurator c(*f.Engine, 4201);
  QCOMPARE(c.Chart1.KindLeft, uint32_t(4));
  QCOMPARE(c.Chart1.KindRight, uint32_t(vkNone));
  QCOMPARE(c.Chart2.KindLeft, uint32_t(6));
  QCOMPARE(c.Chart2.KindRight, uint32_t(1));
  QVERIFY(!c.Chart1.EqualScales && c.Chart2.EqualScales);
  c.Chart1.KindRight = 5;
  c.Chart1.EqualScales = true;
  c.StoreSelections();
  QCOMPARE(f.Settings.BLDCValueRight1, 5u);
  QVERIFY(f.Settings.BLDCEqualScale1);
  QCOMPARE(f.Settings.BLDCValueLeft2, 6u);
}

void TestBLDCConfigurator::recording() {
  QTemporaryDir dir;
  const QString path = dir.filePath("run.csv");
  TBLDCFixture f(4201);
  TBLDCConfigurator c(*f.Engine, 4201);
  QVERIFY(!c.StartRecording(dir.filePath("missing/x.csv")));
  QVERIFY(c.StartRecording(path));
  f.Clock.Advance(40);
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (int k = 1; k <= 6; ++k) c.PollReplyReceived(k * 10 + cycle);
    f.Clock.Advance(7);
  }
  c.StopRecording();
  for (int k = 1; k <= 6; ++k) c.PollReplyReceived(99); // after the stop: not recorded
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  QCOMPARE(lines, (QStringList{TBLDCConfigurator::RecordingHeader(), "40,10,20,30,40,50,60", "47,11,21,31,41,51,61",
                               "54,12,22,32,42,52,62"}));
}

// A file that stops taking lines (a full disk, a size limit): the recording ends at the
// first line that cannot be written, says why, and the file keeps its old contents
// instead of a cut recording reported as complete.
void TestBLDCConfigurator::recordingStopsAtTheFirstLineNotWritten() {
  QTemporaryDir dir;
  const QString path = dir.filePath("run.csv");
  QFile old(path);
  QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old recording\n") > 0);
  old.close();
  TBLDCFixture f(4201);
  TBLDCConfigurator c(*f.Engine, 4201);
  QStringList failures;
  c.RecordingFailed = [&](const QString &reason) { failures << reason; };
  rlimit saved{};
  QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 400;
  QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
  const bool started = c.StartRecording(path);
  for (int cycle = 0; cycle < 40 && c.Recording(); ++cycle)
    for (int k = 1; k <= 6; ++k) c.PollReplyReceived(1000000 + k);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  QVERIFY(started);
  QVERIFY(!c.Recording());
  QCOMPARE(failures, QStringList{"File too large"});
  QCOMPARE(c.RecordingError(), QString("File too large"));
  // 400 bytes hold the header and a few lines of 30 bytes, not 40.
  QVERIFY2(c.RecordedLines() > 3 && c.RecordedLines() < 12, qPrintable(QString::number(c.RecordedLines())));
  QVERIFY(c.StopRecording() == false);
  QVERIFY(old.open(QIODevice::ReadOnly));
  QCOMPARE(old.readAll(), QByteArray("old recording\n"));
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"run.csv"});
}

// A FIFO: refused at once while nobody reads it (instead of waiting in the open), and
// written line by line while a reader takes them.
void TestBLDCConfigurator::recordingIntoAFifo() {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("live.csv");
  QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  TBLDCFixture f(4201);
  TBLDCConfigurator c(*f.Engine, 4201);
  QVERIFY(!c.StartRecording(fifo));
  QCOMPARE(c.RecordingError(), QString("Nothing reads from this FIFO"));
  const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
  QVERIFY(reader >= 0);
  QVERIFY(c.StartRecording(fifo));
  for (int k = 1; k <= 6; ++k) c.PollReplyReceived(k);
  QVERIFY(c.StopRecording());
  QByteArray got(4096, '\0');
  const ssize_t n = ::read(reader, got.data(), size_t(got.size()));
  ::close(reader);
  QCOMPARE(got.left(int(n)).split('\n').at(0), TBLDCConfigurator::RecordingHeader().toLatin1());
  QVERIFY(got.left(int(n)).contains(",1,2,3,4,5,6\n"));
}

void TestBLDCConfigurator::overPtyWithKaplSim() {
  // kapl-sim as a BLDC module on a pty, reached through the serial transport in real
  // time: the list is read, the motor turns and the poll follows it.
  QProcess sim;
  sim.start(QStringLiteral(KAPL_SIM_PATH), {"--pty", "--version", "4201V150"});
  QVERIFY(sim.waitForStarted());
  QString path;
  QElapsedTimer t;
  t.start();
  while (path.isEmpty() && t.elapsed() < 10000) {
    if (!sim.canReadLine()) sim.waitForReadyRead(200);
    while (sim.canReadLine()) {
      const QString line = QString::fromLocal8Bit(sim.readLine()).trimmed();
      if (line.startsWith("pty: ")) path = line.mid(5);
    }
  }
  QVERIFY(!path.isEmpty());
  TGlobalSettings settings;
  settings.ConnectionType = ctSerial;
  settings.ComPort = path;
  settings.ComBaud = 115200;
  settings.ComAddress = 1;
  TScriptedDialogs dialogs;
  TRequestEngine engine(settings, dialogs);
  QVERIFY(engine.OpenInterface());
  QCOMPARE(CheckBLDCModule(engine).value_or(0), 4201);
  {
    TBLDCConfigurator c(engine, 4201);
    c.FillParameterList();
    QVERIFY(c.ReadAllParameters());
    QCOMPARE(c.Rows.front().Value, QString("3000"));
    c.RotateRight(1200);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(c.LiveValues[vkActualVelocity] - 1200) <= 20, 10000);
    QCOMPARE(c.LiveValues[vkRampVelocity], 1200);
    QVERIFY(c.Cycles() >= 3);
    c.MotorStop();
    QTRY_COMPARE_WITH_TIMEOUT(c.LiveValues[vkActualVelocity], 0, 10000);
    c.Close();
  }
  engine.CloseInterface();
  sim.terminate();
  QVERIFY(sim.waitForFinished(5000));
  dialogs.VerifyAllAnswered();
}

QTEST_GUILESS_MAIN(TestBLDCConfigurator)
#include "test_bldcconfigurator.moc"
