// The module configuration's conversations with a module played by the test: the
// bytes of every setting, the texts of the state queries, the questions and
// messages, and the table transfers with their type checks and failure steps.
#include <QtTest>

#include "lang/instructionset.h"
#include "modconf/modulesettings.h"
#include "modconf/tabletransfer.h"
#include "modules/modulecatalogue.h"
#include "scriptedmodule.h"

namespace {

using TMethod = bool (TModuleSettings::*)(const QString &);

// Gives cell i the text CellText makes for byte value i, so cells 0 to 3 pack into the word
// 0x03020100 and every entry is a valid value that differs from its neighbours.
TTableCells Ramp() {
  TTableCells c;
  for (int i = 0; i < 64; ++i) c[size_t(i)] = CellText(uint8_t(i));
  return c;
}

// Builds the error text expected when a step of a table transfer fails; FramedRead asks
// TransferErrorText for the read variant of the same text.
QString Framed(const QString &step) { return TransferErrorText(step, false); }
QString FramedRead(const QString &step) { return TransferErrorText(step, true); }

} // namespace

// Each test slot builds a fresh rig, drives TModuleSettings or TTableTransfer through its engine,
// and then checks the frames the scripted module recorded and the dialogs it expected. Module()
// and Dialogs() are shortcuts into the current rig.
class TestModConfModule : public QObject {
  Q_OBJECT

  std::unique_ptr<TScriptedRig> rig;
  // Only valid between init and cleanup, while rig holds a rig.
  TScriptedModule &Module() { return *rig->module; }
  TScriptedDialogs &Dialogs() { return rig->dialogs; }

private slots:
  // Qt Test calls this before every test function, including once per data row, so no recorded
  // frames, overrides or expected dialogs carry over between rows.
  void init() { rig = std::make_unique<TScriptedRig>(); }
  void cleanup() {
    // Checked before the rig is destroyed, so a test that queued a dialog its code never showed
    // fails here instead of passing silently.
    Dialogs().VerifyAllAnswered();
    rig.reset();
  }

  void applySendsParameter_data();
  void applySendsParameter();
  void applyFailures_data();
  void applyFailures();
  void canIdNotANumberSendsNothing_data();
  void canIdNotANumberSendsNothing();
  void settingsGoToDeviceAddress();

  void firmwareRevision_data();
  void firmwareRevision();
  void stateTexts_data();
  void stateTexts();
  void lockAndUnlock();
  void refusedChangeKeepsText_data();
  void refusedChangeKeepsText();
  void answeredNoSendsNothing();
  void factoryDefault();

  void readDriverTable();
  void readFailureEmptiesTable_data();
  void readFailureEmptiesTable();
  void writeDriverTable();
  void writeFailureStopsAtStep_data();
  void writeFailureStopsAtStep();
  void moduleTypeChecks_data();
  void moduleTypeChecks();
  void invalidCellsBlockSet();
  void microstepTable();
  void applyGraph_data();
  void applyGraph();
  void sixtyFourStepModule_data();
  void sixtyFourStepModule();
  void busyEndsBeforeMessages();
};

// ---------------------------------------------------------------- settings

void TestModConfModule::applySendsParameter_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("input");
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("value");
  // Columns: the setting, the text typed, the parameter type that must be sent, and the 32-bit
  // value expected in the frame. The baud and bit rate rows send an index, not the rate: 9600
  // gives 0 and 115200 gives 7.
  QTest::newRow("module address") << "address" << "17" << 66 << 17;
  QTest::newRow("reply address") << "reply" << "255" << 76 << 255;
  QTest::newRow("baud 9600") << "baud" << "9600" << 65 << 0;
  QTest::newRow("baud 115200") << "baud" << "115200" << 65 << 7;
  QTest::newRow("pause time") << "pause" << "20" << 75 << 20;
  QTest::newRow("CAN ID decimal") << "canid" << "300" << 71 << 300;
  QTest::newRow("CAN ID hex") << "canid" << "$7F" << 71 << 127;
  QTest::newRow("CAN reply ID 29 bits") << "canreply" << "$1ABCDEF0" << 70 << 0x1ABCDEF0;
  QTest::newRow("bit rate 10") << "bitrate" << "10" << 69 << 1;
  QTest::newRow("bit rate 1000") << "bitrate" << "1000" << 69 << 8;
}

void TestModConfModule::applySendsParameter() {
  QFETCH(QString, field);
  QFETCH(QString, input);
  QFETCH(int, type);
  QFETCH(int, value);
  TModuleSettings s(*rig->engine);
  Dialogs().ExpectInfo("The parameter has been changed successfuly");
  bool ok = false;
  if (field == "address") ok = s.ApplyModuleAddress(input.toInt());
  else if (field == "reply") ok = s.ApplyReplyAddress(input.toInt());
  else if (field == "baud") ok = s.ApplyBaudRate(input);
  else if (field == "pause") ok = s.ApplyPauseTime(input.toInt());
  else if (field == "canid") ok = s.ApplyCanId(input);
  else if (field == "canreply") ok = s.ApplyCanReplyId(input);
  else ok = s.ApplyCanBitRate(input);
  // Exactly one frame goes out per setting, with no follow-up query.
  QVERIFY(ok);
  QCOMPARE(Module().Sent.size(), 1);
  const TFrame f = Module().Sent.at(0);
  const uint32_t v = uint32_t(value);
  // The frame is address 1, command 9, the type, motor 0, the value high byte first, then the byte
  // sum cut to eight bits. Reply address 255 gives 1 + 9 + 76 + 255 = 341, stored as 85.
  const TFrame expected = {1, 9, uint8_t(type), 0, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v),
                           uint8_t(1 + 9 + type + (v >> 24) + (v >> 16 & 0xFF) + (v >> 8 & 0xFF) + (v & 0xFF))};
  QCOMPARE(f, expected);
  // The workbench's own interface settings stay as they were.
  QCOMPARE(rig->settings, [] {
    TGlobalSettings s;
    s.ConnectionType = ctSerial;
    return s;
  }());
}

void TestModConfModule::applyFailures_data() {
  QTest::addColumn<bool>("reply");
  QTest::addColumn<QString>("message");
  // Without a reply the connection message is shown; a reply whose status refuses the command
  // gives the EEPROM text.
  QTest::newRow("no reply") << false
                            << "Communication error! Please check the conection and the \rsettings in the \"Options\" dialogue!";
  QTest::newRow("refused (locked)") << true << "An error ocurred while setting the parameter (EEPROM locked?)!";
}

void TestModConfModule::applyFailures() {
  QFETCH(bool, reply);
  QFETCH(QString, message);
  TModuleSettings s(*rig->engine);
  // Status 5 in the reply refuses the set request for type 66; DropCommand instead leaves it
  // unanswered.
  if (reply) Module().RefuseCommand[{9, 66}] = 5;
  else Module().DropCommand[{9, 66}] = true;
  Dialogs().ExpectError(message);
  QVERIFY(!s.ApplyModuleAddress(3));
  // A reply for another command is refused like a wrong status.
  Module().RefuseCommand.clear();
  Module().DropCommand.clear();
  // Every later request gets a reply naming command 10, while ApplyPauseTime sends command 9.
  Module().Override = [](const TFrame &) { return ReplyFrame(100, 10, 0); };
  Dialogs().ExpectError(ParameterRefusedText);
  QVERIFY(!s.ApplyPauseTime(0));
}

void TestModConfModule::canIdNotANumberSendsNothing_data() {
  QTest::addColumn<QString>("text");
  // None of these parses: a dollar sign with no digits, hex digits without the dollar prefix, and
  // an empty text.
  QTest::newRow("lone dollar") << "$";
  QTest::newRow("hex without dollar") << "1A";
  QTest::newRow("empty") << "";
}

void TestModConfModule::canIdNotANumberSendsNothing() {
  QFETCH(QString, text);
  TModuleSettings s(*rig->engine);
  // ApplyCanId and ApplyCanReplyId each show their own error and return false before anything is
  // sent, so Sent stays empty.
  Dialogs().ExpectError(QString("'%1' is not a valid integer value").arg(text));
  QVERIFY(!s.ApplyCanId(text));
  Dialogs().ExpectError(NotANumberText(text));
  QVERIFY(!s.ApplyCanReplyId(text));
  QVERIFY(Module().Sent.isEmpty());
}

void TestModConfModule::settingsGoToDeviceAddress() {
  // ComAddress is set before the settings object is built; the loop then checks both the set frame
  // and the autostart query that follows it.
  rig->settings.ComAddress = 42;
  TModuleSettings s(*rig->engine);
  Dialogs().ExpectInfo(ParameterChangedText);
  QVERIFY(s.ApplyCanBitRate("250"));
  QCOMPARE(s.AutostartState(), QString("inactive"));
  for (const TFrame &f : Module().Sent) QCOMPARE(int(f[0]), 42);
}

// ---------------------------------------------------------------- state

void TestModConfModule::firmwareRevision_data() {
  QTest::addColumn<QByteArray>("version"); // empty: no reply
  QTest::addColumn<QString>("text");
  // The eight reply bytes are a type before a 'V' and the version digits. Three or four digits, or
  // a 'C' followed by digits, are accepted as the type; letters anywhere else in the type give
  // "invalid reply".
  QTest::newRow("four-digit type") << QByteArray("1161V140") << "VRAX-1161 V1.40";
  QTest::newRow("three-digit type") << QByteArray("555V1.04") << "VRAX-555 V1.04";
  QTest::newRow("C type") << QByteArray("C123V140") << "VRAX-C123 V1.40";
  QTest::newRow("older family") << QByteArray("QVXV1.05") << "Vesk V1.05";
  QTest::newRow("letters") << QByteArray("ABCV1.00") << "invalid reply";
  QTest::newRow("C with a letter") << QByteArray("C1XV1.00") << "invalid reply";
  QTest::newRow("no reply") << QByteArray() << "no reply";
}

void TestModConfModule::firmwareRevision() {
  QFETCH(QByteArray, version);
  QFETCH(QString, text);
  if (version.isEmpty()) Module().DropCommand[{136, 0}] = true;
  Module().Version = version;
  TModuleSettings s(*rig->engine);
  QCOMPARE(s.FirmwareRevision(), text);
  // Only one version request goes out, with value 0, even when it stays unanswered.
  QCOMPARE(Module().Requests(), QStringList{"136/0"});
  QCOMPARE(FrameValue(Module().Sent.at(0)), 0);
}

void TestModConfModule::stateTexts_data() {
  QTest::addColumn<int>("parameter");
  QTest::addColumn<int>("reply"); // -1 no reply, -2 refused
  QTest::addColumn<QString>("text");
  QTest::newRow("locked") << 73 << 1 << "locked";
  QTest::newRow("unlocked") << 73 << 0 << "unlocked";
  // Only the lowest byte decides: 0x301 reads as locked, while the value 2 reads as unlocked, so
  // only a lowest byte of 1 means locked.
  QTest::newRow("lowest byte 1") << 73 << 0x301 << "locked";
  QTest::newRow("lock value 2") << 73 << 2 << "unlocked";
  // A refusing status and a missing reply give the same text.
  QTest::newRow("EEPROM refused") << 73 << -2 << "no reply";
  QTest::newRow("EEPROM no reply") << 73 << -1 << "no reply";
  QTest::newRow("active") << 77 << 1 << "active";
  QTest::newRow("inactive") << 77 << 0 << "inactive";
  QTest::newRow("autostart refused") << 77 << -2 << "no reply";
  QTest::newRow("autostart no reply") << 77 << -1 << "no reply";
}

void TestModConfModule::stateTexts() {
  QFETCH(int, parameter);
  QFETCH(int, reply);
  QFETCH(QString, text);
  if (reply == -1) Module().DropCommand[{10, parameter}] = true;
  else if (reply == -2) Module().RefuseCommand[{10, parameter}] = 3;
  else Module().Globals[parameter] = reply;
  TModuleSettings s(*rig->engine);
  QCOMPARE(parameter == 73 ? s.EepromState() : s.AutostartState(), text);
  QCOMPARE(Module().Requests(), QStringList{QString("10/%1").arg(parameter)});
}

void TestModConfModule::lockAndUnlock() {
  TModuleSettings s(*rig->engine);
  // The module keeps 73 as the lock bit.
  Module().Override = [this](const TFrame &f) -> std::optional<QByteArray> {
    const int32_t v = FrameValue(f);
    if (f[1] == 9) {
      Module().Globals[f[2]] = f[2] == 73 ? (v == EepromLockCode ? 1 : 0) : v;
      return ReplyFrame(100, 9, v);
    }
    return ReplyFrame(100, f[1], Module().Globals[f[2]]);
  };
  Dialogs().ExpectConfirm(
      "After locking the configuration EEPROM,\rSTAP and STGP commands will no longer work.\rDo you want to continue?", true);
  QCOMPARE(s.Lock(), std::optional<QString>("locked"));
  // Each change sends one set request and then one query; the text returned comes from that query.
  QCOMPARE(Module().Requests(), (QStringList{"9/73", "10/73"}));
  // Lock sends 1234 and unlock 4321, at indexes 0 and 2 of Sent.
  QCOMPARE(FrameValue(Module().Sent.at(0)), 1234);
  Dialogs().ExpectConfirm(
      "This will unlock the configuration EEPROM,\rSTAP and STGP commands will work again.\rDo you want to continue?", true);
  QCOMPARE(s.Unlock(), std::optional<QString>("unlocked"));
  QCOMPARE(FrameValue(Module().Sent.at(2)), 4321);
  // Auto start on and off.
  Dialogs().ExpectConfirm("This will make a KAPL program in the module\rstart automatically after each power on / "
                          "reset.\rDo you want to continue?",
                          true);
  QCOMPARE(s.AutostartOn(), std::optional<QString>("active"));
  Dialogs().ExpectConfirm("This will turn off the KAPL auto start feature.\rDo you want to continue?", true);
  QCOMPARE(s.AutostartOff(), std::optional<QString>("inactive"));
  // The first four requests belong to lock and unlock; the autostart sets are at indexes 4 and 6
  // and carry 1 and 0.
  QCOMPARE(Module().Requests().mid(4), (QStringList{"9/77", "10/77", "9/77", "10/77"}));
  QCOMPARE(FrameValue(Module().Sent.at(4)), 1);
  QCOMPARE(FrameValue(Module().Sent.at(6)), 0);
}

void TestModConfModule::refusedChangeKeepsText_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<bool>("reply");
  QTest::addColumn<QString>("message");
  QTest::newRow("lock refused") << "lock" << true << "The EEPROM could not be locked!";
  QTest::newRow("lock no reply") << "lock" << false << "The EEPROM could not be locked!";
  QTest::newRow("unlock refused") << "unlock" << true << "The EEPROM could not be unlocked!";
  QTest::newRow("autostart on refused") << "on" << true << "The autostart flag could not be changed!";
  QTest::newRow("autostart off no reply") << "off" << false << "The autostart flag could not be changed!";
}

void TestModConfModule::refusedChangeKeepsText() {
  QFETCH(QString, action);
  QFETCH(bool, reply);
  QFETCH(QString, message);
  TModuleSettings s(*rig->engine);
  // Lock and unlock both use type 73; the autostart actions use 77.
  const int type = action == "lock" || action == "unlock" ? 73 : 77;
  if (reply) Module().RefuseCommand[{9, type}] = 4;
  else Module().DropCommand[{9, type}] = true;
  // Any confirmation whose text matches "continue" is answered Yes, so the failure comes from the
  // module and not from the question.
  Dialogs().ExpectMessage(QRegularExpression("continue"), mkConfirmation, mbYes | mbNo, mrYes).ExpectError(message);
  std::optional<QString> text;
  if (action == "lock") text = s.Lock();
  else if (action == "unlock") text = s.Unlock();
  else if (action == "on") text = s.AutostartOn();
  else text = s.AutostartOff();
  QVERIFY(!text);
  // After a failed set the action returns nullopt and no query follows, so the shown state text
  // can stay unchanged.
  QCOMPARE(Module().Sent.size(), 1); // no state query after a failure
}

void TestModConfModule::answeredNoSendsNothing() {
  TModuleSettings s(*rig->engine);
  // Each No must be taken before anything is sent, so Sent stays empty for all five actions.
  Dialogs()
      .ExpectConfirm(LockQuestionText, false)
      .ExpectConfirm(UnlockQuestionText, false)
      .ExpectConfirm(FactoryDefaultQuestionText, false)
      .ExpectConfirm(AutostartOnQuestionText, false)
      .ExpectConfirm(AutostartOffQuestionText, false);
  QVERIFY(!s.Lock());
  QVERIFY(!s.Unlock());
  QVERIFY(!s.FactoryDefault());
  QVERIFY(!s.AutostartOn());
  QVERIFY(!s.AutostartOff());
  QVERIFY(Module().Sent.isEmpty());
}

void TestModConfModule::factoryDefault() {
  TModuleSettings s(*rig->engine);
  Dialogs().ExpectConfirm("This will restore ALL settings\rto their factory default values.\rDo you want to continue?",
                          true);
  QVERIFY(s.FactoryDefault());
  // Factory default uses request 137 with type 0, motor byte 0 and EepromLockCode as its value.
  QCOMPARE(Module().Requests(), QStringList{"137/0"});
  QCOMPARE(FrameValue(Module().Sent.at(0)), EepromLockCode);
  QCOMPARE(int(Module().Sent.at(0)[3]), 0);
  // Refused or unanswered: still no message.
  Module().RefuseCommand[{137, 0}] = 4;
  Dialogs().ExpectConfirm(FactoryDefaultQuestionText, true);
  // FactoryDefault still returns true after a refusal and after a missing reply; each of the three
  // attempts sends one frame.
  QVERIFY(s.FactoryDefault());
  Module().DropCommand[{137, 0}] = true;
  Dialogs().ExpectConfirm(FactoryDefaultQuestionText, true);
  QVERIFY(s.FactoryDefault());
  QCOMPARE(Module().Sent.size(), 3);
}

// ---------------------------------------------------------------- tables

void TestModConfModule::readDriverTable() {
  // Before reading, the transfer purges once and queries the version; this type offers the driver
  // table.
  Module().Version = "3110V120";
  // Parameters 7 to 22 hold the 64 cells, four per word with the lowest byte first. Word k is k %
  // 8 repeated, so cells 8 to 11 read "22" and parameter 22 (k = 15) gives "77" for cell 63.
  // Parameter 8 is then replaced so that cells 4 to 7 read 01 to 04.
  for (int k = 0; k < 16; ++k) Module().Globals[7 + k] = 0x11111111 * (k % 8);
  Module().Globals[8] = 0x04030201;
  Module().Globals[6] = 0x0013A581; // SPI_CLKDIV A5, CS_COMM_IND, LSMD 1, SPI_CONT_UPD, bit 17
  TTableTransfer t(*rig->engine);
  TTableCells cells;
  TSmgpRegister smgp;
  QVERIFY(t.ReadDriverTable(cells, smgp));
  QCOMPARE(Module().Purges, 1);
  QStringList expected{"136/0"};
  for (int k = 0; k < 16; ++k) expected << QString("10/%1").arg(7 + k);
  // The SMGP register is read last, from parameter 6, and decoded into the fields compared below.
  expected << "10/6";
  QCOMPARE(Module().Requests(), expected);
  QCOMPARE(cells[0], QString("00"));
  QCOMPARE(cells[4], QString("01"));
  QCOMPARE(cells[5], QString("02"));
  QCOMPARE(cells[6], QString("03"));
  QCOMPARE(cells[7], QString("04"));
  QCOMPARE(cells[8], QString("22"));
  QCOMPARE(cells[63], QString("77"));
  TSmgpRegister reg;
  reg.SpiClkDiv = 0xA5;
  reg.CsCommInd = true;
  reg.Lsmd = 1;
  reg.SpiContUpd = true;
  QCOMPARE(smgp, reg);
}

void TestModConfModule::readFailureEmptiesTable_data() {
  // The index counts Sent, where request 0 is the version query, 1 to 16 are the table words and
  // 17 is the SMGP read.
  QTest::addColumn<int>("failing");  // index of the refused request
  QTest::addColumn<bool>("drop");
  QTest::addColumn<QString>("message");
  QTest::newRow("first parameter refused") << 1 << false << FramedRead("driver configuration");
  // Index 9 is the query for parameter 7 + 8 = 15.
  QTest::newRow("parameter 15 unanswered") << 9 << true << FramedRead("driver configuration");
  QTest::newRow("SMGP refused") << 17 << false << FramedRead("SMGP register");
}

void TestModConfModule::readFailureEmptiesTable() {
  QFETCH(int, failing);
  QFETCH(bool, drop);
  QFETCH(QString, message);
  Module().Version = "6110V120";
  if (drop) Module().DropNth[failing] = true;
  else Module().RefuseNth[failing] = 3;
  TTableTransfer t(*rig->engine);
  TTableCells cells = Ramp();
  TSmgpRegister smgp;
  smgp.PoDAC = true;
  Dialogs().ExpectError(message);
  QVERIFY(!t.ReadDriverTable(cells, smgp));
  // The transfer stops at the failing request, with nothing sent after it.
  QCOMPARE(Module().Sent.size(), failing + 1);
  // Even the cells read before the failure are cleared.
  for (const QString &c : cells) QVERIFY(c.isEmpty());
  // The register is not overwritten: the PoDAC set above survives.
  QVERIFY(smgp.PoDAC && smgp.SpiClkDiv == 255);
}

void TestModConfModule::writeDriverTable() {
  Module().Version = "3110V120";
  TTableTransfer t(*rig->engine);
  TTableCells cells = Ramp();
  // Cell 60 is written in lower case and packed as FE, so the last word is 0x3F3E3DFE.
  cells[60] = "fe";
  TSmgpRegister smgp;
  smgp.Lsmd = 2;
  smgp.SpiClk = true;
  QVERIFY(t.WriteDriverTable(cells, smgp));
  QStringList expected{"136/0"};
  for (int k = 0; k < 16; ++k) expected << QString("9/%1").arg(7 + k);
  // Sent holds 20 requests: the version query, 16 table writes, the table store 11/7, the SMGP set
  // 9/6 and its store 11/6.
  expected << "11/7" << "9/6" << "11/6";
  QCOMPARE(Module().Requests(), expected);
  QCOMPARE(FrameValue(Module().Sent.at(1)), 0x03020100);
  QCOMPARE(FrameValue(Module().Sent.at(16)), int32_t(0x3F3E3DFE));
  // The stores repeat the value bytes of the request before them.
  QCOMPARE(FrameValue(Module().Sent.at(17)), int32_t(0x3F3E3DFE));
  // With Lsmd 2 and SpiClk set, the packed register value is 0x0010FF0A.
  QCOMPARE(FrameValue(Module().Sent.at(18)), int32_t(0x0010FF0A));
  QCOMPARE(FrameValue(Module().Sent.at(19)), int32_t(0x0010FF0A));
  // The module's parameter 22 holds the last written word.
  QCOMPARE(Module().Globals[22], int32_t(0x3F3E3DFE));
}

void TestModConfModule::writeFailureStopsAtStep_data() {
  QTest::addColumn<int>("failing");
  QTest::addColumn<bool>("drop");
  QTest::addColumn<QString>("message"); // empty: no failure
  QTest::newRow("write refused") << 3 << false << Framed("writing the driver table");
  // The index counts Sent, where 1 to 16 are table writes, 17 the table store, 18 the SMGP set and
  // 19 its store.
  QTest::newRow("write unanswered") << 16 << true << Framed("writing the driver table");
  QTest::newRow("store refused") << 17 << false << Framed("storing the driver table (EEPROM locked?)");
  QTest::newRow("SMGP unanswered") << 18 << true << Framed("setting the SMGP register");
  // A refusing status on the SMGP set does not stop the transfer: all 20 requests go out and the
  // result is true. A missing reply at the same step is a failure.
  QTest::newRow("SMGP refused is no failure") << 18 << false << QString();
  QTest::newRow("SMGP store refused") << 19 << false << Framed("storing the SMGP register (EEPROM locked?)");
}

void TestModConfModule::writeFailureStopsAtStep() {
  QFETCH(int, failing);
  QFETCH(bool, drop);
  QFETCH(QString, message);
  Module().Version = "3111V120";
  if (drop) Module().DropNth[failing] = true;
  else Module().RefuseNth[failing] = 5;
  TTableTransfer t(*rig->engine);
  if (!message.isEmpty()) Dialogs().ExpectError(message);
  QCOMPARE(t.WriteDriverTable(Ramp(), TSmgpRegister()), message.isEmpty());
  // Success sends all 20 requests; a failure stops right after the failing index.
  QCOMPARE(Module().Sent.size(), message.isEmpty() ? 20 : failing + 1);
}

void TestModConfModule::moduleTypeChecks_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QByteArray>("version"); // empty: no reply
  // Edit64Step admits 64-step types (1210, 2210) for the driver set and the microstep get; the
  // driver get refuses type 1161 and the microstep set refuses the 4210 type even with the option.
  QTest::addColumn<bool>("edit64");
  QTest::addColumn<bool>("offered");
  QTest::newRow("driver get, 3110") << "driverget" << QByteArray("3110V120") << false << true;
  QTest::newRow("driver get, 1161") << "driverget" << QByteArray("1161V140") << false << false;
  QTest::newRow("driver set, 64-step without option") << "driverset" << QByteArray("1210V120") << false << false;
  QTest::newRow("driver set, 64-step with option") << "driverset" << QByteArray("1210V120") << true << true;
  QTest::newRow("microstep get, 64-step without option") << "msget" << QByteArray("2210V120") << false << false;
  QTest::newRow("microstep get, 64-step with option") << "msget" << QByteArray("2210V120") << true << true;
  // The microstep set accepts the 64-step type even without the option.
  QTest::newRow("microstep set, 64-step without option") << "msset" << QByteArray("2210V120") << false << true;
  QTest::newRow("microstep set, BLDC") << "msset" << QByteArray("4210V150") << true << false;
  QTest::newRow("microstep get, unknown version") << "msget" << QByteArray("ABCDEFGH") << true << false;
  QTest::newRow("no reply") << "msget" << QByteArray() << false << false;
}

void TestModConfModule::moduleTypeChecks() {
  QFETCH(QString, action);
  QFETCH(QByteArray, version);
  QFETCH(bool, edit64);
  QFETCH(bool, offered);
  rig->settings.Edit64Step = edit64;
  Module().Version = version;
  if (version.isEmpty()) Module().DropCommand[{136, 0}] = true;
  TTableTransfer t(*rig->engine);
  TTableCells cells = Ramp();
  TSmgpRegister smgp;
  if (version.isEmpty()) Dialogs().ExpectError("The module type could not be detected!");
  else if (!offered) Dialogs().ExpectError("This function is not available with the connected module type!");
  bool ok = false;
  if (action == "driverget") ok = t.ReadDriverTable(cells, smgp);
  else if (action == "driverset") ok = t.WriteDriverTable(cells, smgp);
  else if (action == "msget") ok = t.ReadMicrostepTable(cells);
  else ok = t.WriteMicrostepTable(cells);
  QCOMPARE(ok, offered);
  // Every table action purges once before the version query, whether or not the type is offered.
  QCOMPARE(Module().Purges, 1);
  if (!offered) {
    QCOMPARE(Module().Requests(), QStringList{"136/0"});
    QCOMPARE(cells, Ramp()); // a refused type leaves the table as it was
  }
}

void TestModConfModule::invalidCellsBlockSet() {
  Module().Version = "3110V120";
  TTableTransfer t(*rig->engine);
  // Each bad cell is rejected: a non-hex digit, one digit and three digits.
  for (const char *bad : {"0G", "1", "123"}) {
    TTableCells cells = Ramp();
    cells[17] = bad;
    Dialogs().ExpectError("All values in the table must be set\rto two digit hexadecimal values first!");
    QVERIFY(!t.WriteDriverTable(cells, TSmgpRegister()));
    Dialogs().ExpectError(CellsInvalidText);
    QVERIFY(!t.WriteMicrostepTable(cells));
  }
  // Invalid cells stop both writes before any table request, so only version queries may appear.
  for (const QString &r : Module().Requests()) QCOMPARE(r, QString("136/0"));
}

void TestModConfModule::microstepTable() {
  TTableTransfer t(*rig->engine);
  // Word k is 0x0C080400 + k, so cell 4k is k, and cells 4k+1 to 4k+3 are 04, 08 and 0C; cell 60
  // reads 0F and cell 63 reads 0C.
  for (int k = 0; k < 16; ++k) Module().Globals[23 + k] = 0x0C080400 + k;
  TTableCells cells;
  QVERIFY(t.ReadMicrostepTable(cells));
  QCOMPARE(cells[0], QString("00"));
  QCOMPARE(cells[60], QString("0F"));
  QCOMPARE(cells[63], QString("0C"));
  // Clearing Sent puts the version query of the write back at index 0.
  Module().Sent.clear();
  cells[1] = "3c";
  QVERIFY(t.WriteMicrostepTable(cells));
  QStringList expected{"136/0"};
  for (int k = 0; k < 16; ++k) expected << QString("9/%1").arg(23 + k);
  expected << "11/23";
  QCOMPARE(Module().Requests(), expected);
  // Cell 1 set to 3c changes the second byte of word 0: 0x0C080400 becomes 0x0C083C00.
  QCOMPARE(FrameValue(Module().Sent.at(1)), 0x0C083C00);
  // The store for parameter 23 repeats the value bytes of the write to parameter 38.
  QCOMPARE(FrameValue(Module().Sent.at(17)), FrameValue(Module().Sent.at(16)));
  // Failures: read empties, the store names the lock.
  Module().RefuseCommand[{10, 30}] = 3;
  Dialogs().ExpectError("An error has occurred while\rreading the microstep table.\rPlease check and try again!");
  // Refusing the query for parameter 30 fails the read partway, and all cells come back empty.
  QVERIFY(!t.ReadMicrostepTable(cells));
  for (const QString &c : cells) QVERIFY(c.isEmpty());
  Module().RefuseCommand[{11, 23}] = 5;
  Dialogs().ExpectError(Framed("storing the microstep table (EEPROM locked?)"));
  QVERIFY(!t.WriteMicrostepTable(Ramp()));
  // The store of parameter 23 is still refused, but the write to parameter 38 is now refused
  // first, so that write is the step the error names.
  Module().RefuseCommand[{9, 38}] = 5;
  Dialogs().ExpectError(Framed("writing the microstep table"));
  QVERIFY(!t.WriteMicrostepTable(Ramp()));
}

void TestModConfModule::applyGraph_data() {
  QTest::addColumn<QByteArray>("version"); // empty: no reply
  QTest::addColumn<double>("sigma");
  QTest::addColumn<QString>("refuse"); // "command/type" refused with status 5
  QTest::addColumn<QStringList>("requests");
  // SAP 17 is the 5/17 request, so its value is what Sent holds at index 1, and the 7/17 store
  // repeats it.
  QTest::addColumn<int>("waveform"); // value of SAP 17, -1: none
  QTest::addColumn<QString>("message");
  QStringList table{"136/0"};
  for (int k = 0; k < 16; ++k) table << QString("9/%1").arg(23 + k);
  // For the 3140 type only a waveform byte is sent and stored. The expected bytes fit sigma times
  // 127 cut toward zero and kept as a byte: -0.5 gives -63, that is 193, and 0.299 gives 37.
  QTest::newRow("Sinex -0.5") << QByteArray("3140V115") << -0.5 << "" << QStringList{"136/0", "5/17", "7/17"} << 193
                              << "";
  QTest::newRow("Sinex 1") << QByteArray("3140V115") << 1.0 << "" << QStringList{"136/0", "5/17", "7/17"} << 127 << "";
  QTest::newRow("Sinex -1") << QByteArray("3140V115") << -1.0 << "" << QStringList{"136/0", "5/17", "7/17"} << 129
                            << "";
  QTest::newRow("Sinex 0.299") << QByteArray("3140V115") << 0.299 << "" << QStringList{"136/0", "5/17", "7/17"} << 37
                               << "";
  QTest::newRow("Sinex set refused") << QByteArray("3140V115") << 0.5 << "5/17" << QStringList{"136/0", "5/17"} << 63
                                     << Framed("setting the waveform");
  QTest::newRow("Sinex store refused") << QByteArray("3140V115") << 0.5 << "7/17"
                                       << QStringList{"136/0", "5/17", "7/17"} << 63
                                       << Framed("storing the waveform (EEPROM locked?)");
  // Type 1161 gets the table instead: 16 writes to parameters 23 to 38 and a store of 11/23.
  QTest::newRow("Rampor table") << QByteArray("1161V140") << 0.0 << "" << (table + QStringList{"11/23"}) << -1 << "";
  QTest::newRow("Rampor store refused") << QByteArray("1161V140") << 0.0 << "11/23" << (table + QStringList{"11/23"})
                                        << -1 << Framed("storing the microstep table (EEPROM locked?)");
  // The 64-step type is refused even though the test sets Edit64Step.
  QTest::newRow("64-step type") << QByteArray("1210V120") << 0.0 << "" << QStringList{"136/0"} << -1
                                << FunctionNotAvailableText;
  QTest::newRow("no reply") << QByteArray() << 0.0 << "" << QStringList{"136/0"} << -1
                            << "An error has occurred while\rchecking the device type.\rPlease check and try again!";
}

void TestModConfModule::applyGraph() {
  QFETCH(QByteArray, version);
  QFETCH(double, sigma);
  QFETCH(QString, refuse);
  QFETCH(QStringList, requests);
  QFETCH(int, waveform);
  QFETCH(QString, message);
  Module().Version = version;
  if (version.isEmpty()) Module().DropCommand[{136, 0}] = true;
  // The refuse column reads "command/type": the text before the slash is the command and the text
  // after it the type.
  if (!refuse.isEmpty()) Module().RefuseCommand[{refuse.section('/', 0, 0).toInt(), refuse.section('/', 1).toInt()}] = 5;
  rig->settings.Edit64Step = true; // never widens the graph's list
  TTableTransfer t(*rig->engine);
  const TStepTable table = MicrostepTable(sigma, 0, false);
  if (!message.isEmpty()) Dialogs().ExpectError(message);
  QCOMPARE(t.ApplyGraph(sigma, table), message.isEmpty());
  QCOMPARE(Module().Requests(), requests);
  // Unlike the table functions, ApplyGraph sends no purge.
  QCOMPARE(Module().Purges, 0);
  if (waveform >= 0) {
    QCOMPARE(FrameValue(Module().Sent.at(1)), waveform);
    QCOMPARE(int(Module().Sent.at(1)[3]), 0); // motor 0
    if (requests.size() > 2) QCOMPARE(FrameValue(Module().Sent.at(2)), waveform);
  } else if (requests.size() > 16) {
    // Word k carries PackEntries of the sigma table built above.
    for (int k = 0; k < 16; ++k) QCOMPARE(FrameValue(Module().Sent.at(1 + k)), PackEntries(table, k));
  }
}

void TestModConfModule::sixtyFourStepModule_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<bool>("result");
  // Types 1210 and 6610 count as 64-step; type 1161, the 'C' type and a missing reply do not.
  QTest::newRow("1210") << QByteArray("1210V120") << true;
  QTest::newRow("6610") << QByteArray("6610V120") << true;
  QTest::newRow("1161") << QByteArray("1161V140") << false;
  QTest::newRow("C type") << QByteArray("C121V100") << false;
  QTest::newRow("no reply") << QByteArray() << false;
}

void TestModConfModule::sixtyFourStepModule() {
  QFETCH(QByteArray, version);
  QFETCH(bool, result);
  Module().Version = version;
  if (version.isEmpty()) Module().DropCommand[{136, 0}] = true;
  TTableTransfer t(*rig->engine);
  QCOMPARE(t.SixtyFourStepModule(), result);
  // Each check costs one version query, including when it stays unanswered.
  QCOMPARE(Module().Requests(), QStringList{"136/0"});
}

void TestModConfModule::busyEndsBeforeMessages() {
  // Busy goes on before the first request and off before any message is shown.
  Module().Version = "3110V120";
  TTableTransfer t(*rig->engine);
  // The count is cumulative for the whole test: each failure case below adds one answered dialog.
  QList<std::pair<bool, qsizetype>> calls; // busy flag, questions asked so far
  t.Busy = [&](bool busy) { calls.append({busy, Dialogs().Questions().size()}); };
  TTableCells cells = Ramp();
  QVERIFY(t.WriteDriverTable(cells, TSmgpRegister()));
  // One busy on and one busy off per transfer, with no dialog in between.
  QCOMPARE(calls, (QList<std::pair<bool, qsizetype>>{{true, 0}, {false, 0}}));
  calls.clear();
  Module().RefuseCommand[{11, 7}] = 5;
  Dialogs().ExpectError(Framed("storing the driver table (EEPROM locked?)"));
  QVERIFY(!t.WriteDriverTable(cells, TSmgpRegister()));
  // The store error comes after busy goes off: the count is still 0 at both calls and becomes 1
  // only afterwards.
  QCOMPARE(calls, (QList<std::pair<bool, qsizetype>>{{true, 0}, {false, 0}}));
  calls.clear();
  cells[0] = "X";
  Dialogs().ExpectError(CellsInvalidText);
  QVERIFY(!t.WriteDriverTable(cells, TSmgpRegister()));
  // Invalid cells still switch busy on and off; the count stays at 1, from the previous case, so
  // the cells error is shown after busy ends.
  QCOMPARE(calls, (QList<std::pair<bool, qsizetype>>{{true, 1}, {false, 1}}));
  calls.clear();
  Module().Version = "1161V140";
  Dialogs().ExpectError(FunctionNotAvailableText);
  TSmgpRegister smgp;
  QVERIFY(!t.ReadDriverTable(cells, smgp));
  // A type that is not offered also shows its message only after busy goes off.
  QCOMPARE(calls, (QList<std::pair<bool, qsizetype>>{{true, 2}, {false, 2}}));
}

QTEST_GUILESS_MAIN(TestModConfModule)
#include "test_modconfmodule.moc"
