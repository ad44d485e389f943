// The virtual module driven with raw datagrams on a virtual clock: identity, the
// datagram rules, download and read-back with their refusals, program control and
// debugging, EEPROM lock, factory defaults and auto start, faults, and a table of
// KAPL programs whose registers, variables and positions are checked after running.

#include "lang/assembler.h"
#include "lang/instructionset.h"
#include "sim/virtualmodule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A reply as the test reads it: byte 0 is the reply address, 1 the module address, 2 the status, 3
// the echoed command, 4 to 7 the value in big-endian order and 8 the checksum. Raw must hold at
// least 8 bytes, because the accessors index it without checking.
struct TReply {
  QByteArray Raw;
  uint8_t Status() const { return uint8_t(Raw[2]); }
  uint8_t Command() const { return uint8_t(Raw[3]); }
  int32_t Value() const {
    // Each byte is widened to unsigned before it is shifted, so a high byte such as 0xFF cannot
    // sign-extend. The cast to int32_t gives back signed values, so FF FF FF FF reads as -1.
    return int32_t((uint32_t(uint8_t(Raw[4])) << 24) | (uint32_t(uint8_t(Raw[5])) << 16) |
                   (uint32_t(uint8_t(Raw[6])) << 8) | uint8_t(Raw[7]));
  }
};

// Builds a 9-byte request: address, command, type, motor, the value in big-endian order, then a
// checksum over the first eight bytes. For Datagram(1, 6, 4, 0, 0) the bytes sum to 11, so byte 8
// is 11.
QByteArray Datagram(uint8_t addr, uint8_t cmd, uint8_t type, uint8_t motor, int32_t value) {
  QByteArray f(9, '\0');
  f[0] = char(addr);
  f[1] = char(cmd);
  f[2] = char(type);
  f[3] = char(motor);
  f[4] = char(uint32_t(value) >> 24);
  f[5] = char(uint32_t(value) >> 16);
  f[6] = char(uint32_t(value) >> 8);
  f[7] = char(uint32_t(value));
  // The sum is kept in an unsigned int and cut to its low byte only at the end. The checksum is
  // therefore the sum modulo 256. The test also uses this rule to check each reply's byte 8.
  unsigned s = 0;
  for (int i = 0; i < 8; ++i) s += uint8_t(f[i]);
  f[8] = char(uint8_t(s));
  return f;
}

// Splits the source into lines for the assembler and returns each assembled instruction's 8-byte
// code in program order. This is the same word layout that Download sends and that the read-back
// tests compare against.
std::vector<std::array<uint8_t, 8>> Assemble(const QString &source) {
  TAssembler a;
  a.Run(source.split(QLatin1Char('\n')), -1);
  std::vector<std::array<uint8_t, 8>> words;
  for (const TInstruction &i : a.AssembledProgram) words.push_back(i.Code);
  return words;
}

// A module on a virtual clock with helpers to talk to it.
struct TRig {
  // Clock is declared before Module, so it is built first and is already alive when Module's
  // constructor receives it.
  TVirtualClock Clock;
  TVirtualModule Module;
  explicit TRig(const TVirtualModuleIdentity &id = {}) : Module(Clock, id) {}

  // Returns nullopt whenever the module gives no reply at all, for example for another address, in
  // silent mode or for a dropped reply. The address defaults to 1, the default identity's address.
  std::optional<TReply> Send(uint8_t cmd, uint8_t type = 0, uint8_t motor = 0, int32_t value = 0,
                             uint8_t addr = 1) {
    auto r = Module.HandleDatagram(Datagram(addr, cmd, type, motor, value));
    if (!r) return std::nullopt;
    return TReply{*r};
  }
  // Sends and requires a reply; returns its status and value.
  TReply Must(uint8_t cmd, uint8_t type = 0, uint8_t motor = 0, int32_t value = 0) {
    auto r = Send(cmd, type, motor, value);
    if (!r) {
      QTest::qFail("no reply", __FILE__, __LINE__);
      return TReply{QByteArray(9, '\0')};
    }
    return *r;
  }
  // Moves the virtual clock first and then lets the module work through the time just added.
  // Timing tests call it in slices, such as the 10 ms steps in programs().
  void Run(int ms) {
    Clock.Advance(ms);
    Module.Advance();
  }
  // Downloads words as the workbench does: 132, the words, the end word, 133.
  bool Download(const std::vector<std::array<uint8_t, 8>> &words) {
    // Status 100 is the success answer throughout. Download gives up at the first step that is
    // refused.
    if (Must(cmdEnterDownloadMode).Status() != 100) return false;
    for (const auto &w : words) {
      // Each word travels as an ordinary datagram, with bytes 0 to 2 as command, type and motor
      // and the value from InstructionValue. In download mode, a stored word is answered with
      // status 101 and its own command byte echoed.
      const TReply r = Must(w[0], w[1], w[2], InstructionValue(w));
      if (r.Status() != 101 || r.Command() != w[0]) return false;
    }
    // The end word is a command-0 datagram with all fields zero. Outside download mode the same
    // datagram is refused with status 2, as a row in datagramRules shows.
    const TReply end = Must(0);
    if (end.Status() != 101 || end.Command() != 0) return false;
    return Must(cmdExitDownloadMode).Status() == 100;
  }
  // Type 1 of the application-status command packs the state. As the tests read it, the top byte
  // is the run state (0 stopped, 1 running, 2 halted for debugging, 3 after reset), bit 16 is the
  // waiting flag and the low bits are the program counter.
  uint32_t AppStatus() { return uint32_t(Must(cmdGetApplicationStatus, 1).Value()); }
};

} // namespace

// Qt Test runs each private slot as a test. Each _data slot fills the rows that the slot of the
// same name without the suffix fetches with QFETCH.
class TestVirtualModule : public QObject {
  Q_OBJECT
private slots:
  void versionReply_data();
  void versionReply();
  void datagramRules_data();
  void datagramRules();
  void wrongChecksumChangesNothing();
  void sharedStreamAnswersOwnAddressOnly();
  void downloadAndReadBack();
  void downloadRefusals_data();
  void downloadRefusals();
  void downloadModeKeepsControlCommands();
  void programs_data();
  void programs();
  void jumpConditions_data();
  void jumpConditions();
  void runStepAndBreakpoints();
  void breakpointCapacity();
  void stopWhileWaiting();
  void inputInterrupt();
  void motionProfileAndLimits();
  void eepromLock();
  void axisParameterStoreRestore();
  void addressChangeAndFactoryDefaults();
  void autoStartAndStateFile();
  void surplusAxisKeptAsALargerModuleReadsIt();
  void faults();
  void asynchronousReplies();
  void datagramBootLoader();
  void bootLoaderOfTheModuleType_data();
  void bootLoaderOfTheModuleType();
  void whoHearsTheBootLoader_data();
  void whoHearsTheBootLoader();
  void interruptedUpdateStaysInTheBootLoader();
  void letterBootLoaderLeavesWithACompleteImage();
  void refusedUpdateReturnsToTheFirmware_data();
  void refusedUpdateReturnsToTheFirmware();
  void stateKeepsAnUpdate_data();
  void stateKeepsAnUpdate();
  void stateFileOfAnotherTypeKeepsTheVersion();
  void loadValueAndStall();
  void parametersFollowTheModuleType();
};

// The expected type and firmware numbers are parsed from the version text. In the three-digit form
// the dot is skipped, so "555V1.04" gives type 555 and firmware 104.
void TestVirtualModule::versionReply_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<int>("replyAddress");
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("firmware");
  QTest::newRow("default 1161V140") << QByteArray("1161V140") << 2 << 1161 << 140;
  QTest::newRow("three-digit form") << QByteArray("555V1.04") << 9 << 555 << 104;
}

void TestVirtualModule::versionReply() {
  QFETCH(QByteArray, version);
  QFETCH(int, replyAddress);
  QFETCH(int, type);
  QFETCH(int, firmware);
  TVirtualModuleIdentity id;
  id.Version = version;
  // The reply address is the value the module puts into byte 0 of every reply. The check on byte 0
  // below relies on it.
  id.ReplyAddress = uint8_t(replyAddress);
  TRig rig(id);
  const TReply r = rig.Must(cmdGetFirmwareVersion);
  QCOMPARE(int(uint8_t(r.Raw[0])), replyAddress);
  // Bytes 1 to 8 of the plain version reply carry the version text unchanged, with no status or
  // value fields.
  QCOMPARE(r.Raw.mid(1, 8), version);
  const auto *b = reinterpret_cast<const uint8_t *>(r.Raw.constData());
  // Both parsers take the whole 9-byte reply, so the text starts at offset 1 of the span.
  QCOMPARE(ModuleTypeFromVersion(std::span<const uint8_t>(b, 9)), type);
  QCOMPARE(FirmwareVersionFromVersion(std::span<const uint8_t>(b, 9)), firmware);
  // The binary form: type in the high half, version number in the low half.
  const TReply bin = rig.Must(cmdGetFirmwareVersion, 1);
  QCOMPARE(bin.Status(), uint8_t(100));
  // For the default identity this is (1161 << 16) | 140 = 76087296 + 140 = 76087436.
  QCOMPARE(bin.Value(), (type << 16) | firmware);
}

// Each row is one request sent to a fresh default module, with its expected status and value. The
// rows show 2 for unknown commands, 3 for an unknown parameter or type, 4 for an out-of-range
// value, motor or bank, and 6 for a command not allowed here. Several refusals still echo the sent
// value, for example -1 and 42.
void TestVirtualModule::datagramRules_data() {
  QTest::addColumn<int>("cmd");
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("motor");
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("status");
  QTest::addColumn<int>("replyValue");
  QTest::newRow("GAP actual position") << 6 << 1 << 0 << 0 << 100 << 0;
  // The default maximum speed, parameter 4, is 1000. wrongChecksumChangesNothing and faults() read
  // it back to show that nothing changed.
  QTest::newRow("GAP max speed default") << 6 << 4 << 0 << 0 << 100 << 1000;
  QTest::newRow("SAP echoes value") << 5 << 4 << 0 << 1500 << 100 << 1500;
  QTest::newRow("SAP negative speed") << 5 << 4 << 0 << -1 << 4 << -1;
  QTest::newRow("SAP read-only parameter") << 5 << 8 << 0 << 1 << 3 << 1;
  QTest::newRow("GAP unknown parameter") << 6 << 99 << 0 << 0 << 3 << 0;
  QTest::newRow("GAP missing motor") << 6 << 1 << 1 << 0 << 4 << 0;
  QTest::newRow("STAP of RW-only parameter") << 7 << 1 << 0 << 0 << 3 << 0;
  QTest::newRow("unknown command 50") << 50 << 0 << 0 << 0 << 2 << 0;
  QTest::newRow("unknown command 200") << 200 << 0 << 0 << 0 << 2 << 0;
  QTest::newRow("end word outside download") << 0 << 0 << 0 << 0 << 2 << 0;
  QTest::newRow("JA as a direct command") << 22 << 0 << 0 << 5 << 6 << 0;
  QTest::newRow("ASCII mode") << 139 << 0 << 0 << 0 << 6 << 0;
  QTest::newRow("135 unknown type") << 135 << 7 << 0 << 0 << 3 << 0;
  QTest::newRow("135 state after power-up") << 135 << 0 << 0 << 0 << 100 << 0;
  // Type 3 of command 141 reports a capacity of 16. The breakpoint command's type 3 in
  // runStepAndBreakpoints reports the same number.
  QTest::newRow("141 capacity") << 141 << 3 << 0 << 0 << 100 << 16;
  QTest::newRow("141 unknown type") << 141 << 4 << 0 << 0 << 3 << 0;
  QTest::newRow("CALC LOAD answers accumulator") << 19 << 9 << 0 << 42 << 100 << 42;
  QTest::newRow("CALC bad operation") << 19 << 12 << 0 << 42 << 3 << 42;
  // The serial address, global parameter 66, starts at 1 and the host address, 76, starts at 2.
  // These are the module-address and reply-address bytes that every reply here carries.
  QTest::newRow("GGP serial address") << 10 << 66 << 0 << 0 << 100 << 1;
  QTest::newRow("GGP host address") << 10 << 76 << 0 << 0 << 100 << 2;
  QTest::newRow("SGP user variable") << 9 << 17 << 2 << -5 << 100 << -5;
  QTest::newRow("GGP missing bank") << 10 << 0 << 7 << 0 << 4 << 0;
  QTest::newRow("SGP baud index out of range") << 9 << 65 << 0 << 12 << 4 << 12;
  QTest::newRow("SGP lock bit without code") << 9 << 73 << 0 << 1 << 4 << 1;
  QTest::newRow("GIO input") << 15 << 0 << 0 << 0 << 100 << 0;
  QTest::newRow("SIO to input bank") << 14 << 0 << 0 << 1 << 4 << 1;
  // User functions are accepted as direct commands and answer with value 0.
  QTest::newRow("user function") << 64 << 1 << 2 << 3 << 100 << 0;
  QTest::newRow("137 without code") << 137 << 0 << 0 << 0 << 4 << 0;
}

// Besides the status and value, every reply must come from reply address 2 and module address 1
// and echo the command, even when it is refused. Byte 8 must equal the low byte of the sum of
// bytes 0 to 7.
void TestVirtualModule::datagramRules() {
  QFETCH(int, cmd);
  QFETCH(int, type);
  QFETCH(int, motor);
  QFETCH(int, value);
  QFETCH(int, status);
  QFETCH(int, replyValue);
  TRig rig;
  const TReply r = rig.Must(uint8_t(cmd), uint8_t(type), uint8_t(motor), value);
  QCOMPARE(int(uint8_t(r.Raw[0])), 2);
  QCOMPARE(int(uint8_t(r.Raw[1])), 1);
  QCOMPARE(int(r.Status()), status);
  QCOMPARE(int(r.Command()), cmd);
  QCOMPARE(r.Value(), replyValue);
  unsigned s = 0;
  for (int i = 0; i < 8; ++i) s += uint8_t(r.Raw[i]);
  QCOMPARE(uint8_t(r.Raw[8]), uint8_t(s));
}

void TestVirtualModule::wrongChecksumChangesNothing() {
  TRig rig;
  QByteArray f = Datagram(1, 5, 4, 0, 1234);
  // Adding one to the checksum byte makes it wrong while the other bytes stay the same.
  f[8] = char(uint8_t(f[8]) + 1);
  const auto r = rig.Module.HandleDatagram(f);
  QVERIFY(r);
  // A damaged datagram to this module's own address is still answered, with the wrong-checksum
  // status.
  QCOMPARE(int(uint8_t((*r)[2])), int(vsWrongChecksum));
  // The maximum speed still reads its default 1000, so the SAP of 1234 in the damaged datagram was
  // not applied.
  QCOMPARE(rig.Must(6, 4).Value(), 1000);
  // Even download mode is not entered by a damaged 132.
  QByteArray d = Datagram(1, cmdEnterDownloadMode, 0, 0, 0);
  // For address 1 and command 132 the correct checksum would be 133, so a zero checksum is wrong.
  d[8] = 0;
  QVERIFY(rig.Module.HandleDatagram(d));
  QVERIFY(!rig.Module.InDownloadMode());
}

// Two modules on one clock receive the same datagrams, like modules sharing one serial line.
void TestVirtualModule::sharedStreamAnswersOwnAddressOnly() {
  TVirtualClock clock;
  TVirtualModuleIdentity a, b;
  b.Address = 3;
  TVirtualModule m1(clock, a), m2(clock, b);
  const QByteArray to3 = Datagram(3, 6, 4, 0, 0);
  // m1 has address 1 and stays completely silent for a datagram addressed to 3, without even an
  // error reply.
  QVERIFY(!m1.HandleDatagram(to3));
  const auto r = m2.HandleDatagram(to3);
  QVERIFY(r);
  // Byte 1 of m2's reply is its own address 3.
  QCOMPARE(int(uint8_t((*r)[1])), 3);
  // A wrong checksum for another module is not answered either.
  QByteArray bad = to3;
  bad[8] = 0;
  // Unlike the case in wrongChecksumChangesNothing, a damaged datagram that is not addressed to
  // this module gets no answer at all.
  QVERIFY(!m1.HandleDatagram(bad));
}

void TestVirtualModule::downloadAndReadBack() {
  TRig rig;
  // This assembles to four words. The JA back to L makes it a loop, but it is never run here.
  const auto words = Assemble("L: CALC LOAD, 5\nSAP 4, 0, -300\nWAIT TICKS, 0, 7\nJA L\n");
  QVERIFY(rig.Download(words));
  QVERIFY(!rig.Module.InDownloadMode());
  for (int a = 0; a < int(words.size()); ++a) {
    // The value field is the memory address to read, and the type and motor fields are 0.
    const TReply r = rig.Must(cmdReadProgramMemory, 0, 0, a);
    QCOMPARE(int(uint8_t(r.Raw[0])), 2);
    for (int i = 0; i < 8; ++i) QCOMPARE(uint8_t(r.Raw[i + 1]), words[size_t(a)][size_t(i)]);
  }
  // The end word, unused memory and addresses beyond memory read as zero words.
  for (int a : {int(words.size()), 1000, 5000, -1})
    QCOMPARE(rig.Must(cmdReadProgramMemory, 0, 0, a).Raw.mid(1), QByteArray(8, '\0'));
  // A second, shorter download leaves the end word after its last word.
  QVERIFY(rig.Download(Assemble("STOP\n")));
  // 28 is the command byte the assembler produces for STOP.
  QCOMPARE(uint8_t(rig.Must(cmdReadProgramMemory, 0, 0, 0).Raw[1]), uint8_t(28));
  QCOMPARE(rig.Must(cmdReadProgramMemory, 0, 0, 1).Raw.mid(1), QByteArray(8, '\0'));
}

// The setup keyword picks how the module is prepared. failingWord is the index of the first word
// refused during download, and wordStatus is that word's status.
void TestVirtualModule::downloadRefusals_data() {
  QTest::addColumn<QString>("setup");
  QTest::addColumn<int>("enterStatus");
  QTest::addColumn<int>("failingWord"); // -1: every word stored
  QTest::addColumn<int>("wordStatus");
  QTest::newRow("motor moving") << "moving" << 10 << -1 << 0;
  QTest::newRow("write protected") << "protected" << 8 << -1 << 0;
  QTest::newRow("memory full") << "small" << 100 << 3 << 7;
  QTest::newRow("write fails at 1") << "fail1" << 100 << 1 << 7;
}

void TestVirtualModule::downloadRefusals() {
  QFETCH(QString, setup);
  QFETCH(int, enterStatus);
  QFETCH(int, failingWord);
  QFETCH(int, wordStatus);
  TVirtualModuleIdentity id;
  // With three words of memory, words 0 to 2 fit, so the word at index 3 is the one refused in the
  // "memory full" row.
  if (setup == "small") id.MemoryWords = 3;
  TRig rig(id);
  if (setup == "moving") {
    // A rotation at speed 200, followed by 5 ms of run time, leaves the motor moving when 132
    // arrives.
    QCOMPARE(rig.Must(1, 0, 0, 200).Status(), uint8_t(100)); // ROR
    rig.Run(5);
  }
  // Writing 1 to global parameter 81 is what the "protected" row uses to make the download be
  // refused with status 8.
  if (setup == "protected") QCOMPARE(rig.Must(9, 81, 0, 1).Status(), uint8_t(100));
  // FailWriteAt = 1 makes the store of the second word fail.
  if (setup == "fail1") rig.Module.Faults().FailWriteAt = 1;

  const TReply enter = rig.Must(cmdEnterDownloadMode);
  QCOMPARE(int(enter.Status()), enterStatus);
  QCOMPARE(enter.Command(), uint8_t(cmdEnterDownloadMode));
  if (enterStatus != 100) {
    QVERIFY(!rig.Module.InDownloadMode());
    // Words then are commands, not stored words.
    QCOMPARE(rig.Must(19, 9, 0, 1).Status(), uint8_t(100));
    QCOMPARE(rig.Must(cmdReadProgramMemory, 0, 0, 0).Raw.mid(1), QByteArray(8, '\0'));
    return;
  }
  // Up to four CALC ADD words are sent. Rows that reach this loop always have a failingWord of 1
  // or more, because rows with -1 were refused at 132 and returned above.
  for (int a = 0; a < 4; ++a) {
    const TReply r = rig.Must(19, 0, 0, a); // CALC ADD, a
    QCOMPARE(r.Command(), uint8_t(19));
    if (a == failingWord) {
      QCOMPARE(int(r.Status()), wordStatus);
      break;
    }
    QCOMPARE(r.Status(), uint8_t(101));
  }
  // Leaving download mode still succeeds after a refused word.
  QCOMPARE(rig.Must(cmdExitDownloadMode).Status(), uint8_t(100));
  // The refused address reads as zero, while the word before it holds the CALC command byte 19.
  QCOMPARE(uint8_t(rig.Must(cmdReadProgramMemory, 0, 0, failingWord).Raw[1]), uint8_t(0));
  if (failingWord > 0) QCOMPARE(uint8_t(rig.Must(cmdReadProgramMemory, 0, 0, failingWord - 1).Raw[1]), uint8_t(19));
}

void TestVirtualModule::downloadModeKeepsControlCommands() {
  TRig rig;
  QCOMPARE(rig.Must(cmdEnterDownloadMode).Status(), uint8_t(100));
  // Control commands such as the version query are still executed in download mode rather than
  // stored.
  QCOMPARE(rig.Must(cmdGetFirmwareVersion).Raw.mid(1), QByteArray("1161V140"));
  QCOMPARE(rig.Must(cmdRunApplication).Status(), uint8_t(vsNotAvailable));
  // Global parameter 129 reports the download-mode flag. This read is stored as a program word
  // instead of being answered.
  QCOMPARE(rig.Must(10, 129).Status(), uint8_t(101)); // GGP is stored, not executed
  QCOMPARE(rig.Must(cmdExitDownloadMode).Status(), uint8_t(100));
  QCOMPARE(rig.Must(10, 129).Value(), 0);             // download mode flag is off again
  // Word 0 holds the stored GGP, command byte 10, because it was the only word sent.
  QCOMPARE(uint8_t(rig.Must(cmdReadProgramMemory).Raw[1]), uint8_t(10));
}

// For each program the columns give the milliseconds to run and the expected accumulator, X
// register, user variable 0 (bank 2, index 0) and actual position of motor 0.
void TestVirtualModule::programs_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<int>("runMs");
  QTest::addColumn<int>("acc");
  QTest::addColumn<int>("x");
  QTest::addColumn<int>("var0");
  QTest::addColumn<int>("pos0");

  // Trace: 7+5=12, *3=36, -6=30, /4=7, mod 4=3, so X becomes 3. Then A=12, AND 10=8, OR 1=9, XOR
  // 15=6. CALCX ADD gives A=6+3=9, and SWAP leaves A=3, X=9. AGP then stores 3 in variable 0.
  QTest::newRow("arithmetic") << "CALC LOAD, 7\nCALC ADD, 5\nCALC MUL, 3\nCALC SUB, 6\nCALC DIV, 4\n"
                                 "CALC MOD, 4\nCALCX LOAD\nCALC LOAD, 12\nCALC AND, 10\nCALC OR, 1\n"
                                 "CALC XOR, 15\nCALCX ADD\nCALCX SWAP\nAGP 0, 2\nSTOP"
                              << 10 << 3 << 9 << 3 << 0;
  // CALCX operations combine A with X and leave the result in A. Whatever the earlier steps leave,
  // OR then AND with X=20 yields 20, and XOR with X yields 0.
  QTest::newRow("calcx operations") << "CALC LOAD, 20\nCALCX LOAD\nCALC LOAD, 3\nCALCX SUB\nCALCX MUL\n"
                                       "CALCX DIV\nCALCX MOD\nCALCX OR\nCALCX AND\nCALCX XOR\nSTOP"
                                    << 10 << 0 << 20 << 0 << 0;
  // NOT turns 0 into -1, which is copied to X. CALCX NOT then brings A back to 0 while X keeps -1.
  QTest::newRow("not") << "CALC LOAD, 0\nCALC NOT, 0\nCALCX LOAD\nCALCX NOT\nSTOP" << 10 << 0 << -1 << 0 << 0;
  // DIV 0 and MOD 0 leave the accumulator at 5.
  QTest::newRow("division by zero keeps A") << "CALC LOAD, 5\nCALC DIV, 0\nCALC MOD, 0\nSTOP" << 10 << 5 << 0 << 0 << 0;
  // The addition wraps from 2147483647 to INT32_MIN.
  QTest::newRow("overflow wraps") << "CALC LOAD, 2147483647\nCALC ADD, 1\nSTOP" << 10 << INT32_MIN << 0 << 0 << 0;
  // Trace: A=1, S1 doubles it to 2, S2 adds 3 to make 5, both RSUBs return, and ADD 100 gives 105.
  QTest::newRow("nested subroutines") << "CALC LOAD, 1\nCSUB S1\nCALC ADD, 100\nSTOP\nS1: CALC MUL, 2\nCSUB S2\nRSUB\n"
                                         "S2: CALC ADD, 3\nRSUB"
                                      << 10 << 105 << 0 << 0 << 0;
  // Each pass adds 1 and then calls itself. The run stops with A=9, so the ninth CSUB is the one
  // refused and eight nested calls fit.
  QTest::newRow("stack overflow stops") << "R: CALC ADD, 1\nCSUB R" << 100 << 9 << 0 << 0 << 0;
  // RSUB with nothing to return to stops the program, so CALC LOAD 9 never runs.
  QTest::newRow("RSUB without CSUB stops") << "CALC LOAD, 4\nRSUB\nCALC LOAD, 9\nSTOP" << 10 << 4 << 0 << 0 << 0;
  // Variable 0 counts up from 0 until COMP 25 is no longer less than, ending at 25.
  QTest::newRow("counted loop") << "SGP 0, 2, 0\nL: GGP 0, 2\nCALC ADD, 1\nAGP 0, 2\nCOMP 25\nJC LT, L\nSTOP"
                                << 50 << 25 << 0 << 25 << 0;
  // The wait has not ended at 495 ms but has ended at 510 ms (next row). That fits 50 ticks of 10
  // ms.
  QTest::newRow("wait ticks not yet") << "WAIT TICKS, 0, 50\nCALC LOAD, 1\nSTOP" << 495 << 0 << 0 << 0 << 0;
  QTest::newRow("wait ticks done") << "WAIT TICKS, 0, 50\nCALC LOAD, 1\nSTOP" << 510 << 1 << 0 << 0 << 0;
  // GAP 1 copies the actual position of motor 0 into the accumulator, here 1000.
  QTest::newRow("wait position") << "MVP ABS, 0, 1000\nWAIT POS, 0, 0\nGAP 1, 0\nSTOP" << 5000 << 1000 << 0 << 0 << 1000;
  // At speed 1 the target is never reached, so WAIT POS times out after 5 ticks and sets ETO. The
  // jump to T sets A=1. CLE clears ETO, so the second JC is not taken and A stays 1 instead of 2.
  QTest::newRow("wait time-out sets ETO") << "ROR 0, 1\nWAIT POS, 0, 5\nJC ETO, T\nCALC LOAD, 0\nSTOP\n"
                                             "T: CALC LOAD, 1\nMST 0\nCLE ETO\nJC ETO, F\nSTOP\nF: CALC LOAD, 2\nSTOP"
                                          << 200 << 1 << 0 << 0 << 0;
  // +300 then -100 ends at position 200.
  QTest::newRow("relative moves") << "MVP REL, 0, 300\nWAIT POS, 0, 0\nMVP REL, 0, -100\nWAIT POS, 0, 0\nGAP 1, 0\nSTOP"
                                  << 5000 << 200 << 0 << 0 << 200;
  // Coordinate 1 is set to 750 and the motor moves there. GCO reads it into A and then X, and GAP
  // 1 confirms the position.
  QTest::newRow("move to coordinate") << "SCO 1, 0, 750\nMVP COORD, 0, 1\nWAIT POS, 0, 0\nGCO 1, 0\nCALCX LOAD\n"
                                         "GAP 1, 0\nSTOP"
                                      << 5000 << 750 << 750 << 0 << 750;
  // CCO stores the current position 420 in coordinate 2 and ACO stores A=5 in coordinate 3. They
  // are read back into X and A.
  QTest::newRow("capture coordinates") << "MVP ABS, 0, 420\nWAIT POS, 0, 0\nCCO 2, 0\nCALC LOAD, 5\nACO 3, 0\n"
                                          "GCO 2, 0\nCALCX LOAD\nGCO 3, 0\nSTOP"
                                       << 5000 << 5 << 420 << 0 << 420;
  // After the reference search the position is 0. The status read after WAIT RFS is 0 as well and
  // ends up in X.
  QTest::newRow("reference search") << "MVP ABS, 0, 500\nWAIT POS, 0, 0\nRFS START, 0\nWAIT RFS, 0, 0\n"
                                       "RFS STATUS, 0\nCALCX LOAD\nGAP 1, 0\nSTOP"
                                    << 20000 << 0 << 0 << 0 << 0;
  // Turning left stops at the switch. GAP 9 reads the left-switch state 1, and the motor is at
  // -1000.
  QTest::newRow("reference switch wait") << "ROL 0, 400\nWAIT REFSW, 0, 0\nMST 0\nGAP 9, 0\nSTOP"
                                         << 20000 << 1 << 0 << 0 << -1000;
  // AAP copies A=777 into axis parameter 4. Clearing A first shows that GAP really reads the
  // stored value.
  QTest::newRow("axis parameter from accumulator") << "CALC LOAD, 777\nAAP 4, 0\nCALC LOAD, 0\nGAP 4, 0\nSTOP"
                                                   << 10 << 777 << 0 << 0 << 0;
  // Output 3 of bank 2 is set to 1 and read back into X. Input 0 of bank 0 reads 0.
  QTest::newRow("outputs and inputs") << "SIO 3, 2, 1\nGIO 3, 2\nCALCX LOAD\nGIO 0, 0\nSTOP" << 10 << 0 << 1 << 0 << 0;
  // Global parameter 130 of bank 0 returns the program counter at the GGP itself, address 1.
  QTest::newRow("program counter") << "CALC LOAD, 1\nGGP 130, 0\nSTOP" << 10 << 1 << 0 << 0 << 0;
  // Two variables are written and read back crosswise: X gets variable 1 (31) and A gets variable
  // 0 (11).
  QTest::newRow("user variables survive in bank 2") << "SGP 0, 2, 11\nSGP 1, 2, 31\nGGP 1, 2\nCALCX LOAD\n"
                                                       "GGP 0, 2\nSTOP"
                                                    << 10 << 11 << 31 << 11 << 0;
  // Timer 0 with a period of 100 ms interrupts the endless loop. Within 1050 ms the handler runs
  // 10 times.
  QTest::newRow("timer interrupt") << "VECT 0, T\nSGP 0, 3, 100\nEI 0\nEI 255\nL: JA L\n"
                                      "T: GGP 0, 2\nCALC ADD, 1\nAGP 0, 2\nRETI"
                                   << 1050 << 0 << 0 << 10 << 0;
  // Without EI 255 the enabled timer interrupt never reaches the handler.
  QTest::newRow("interrupts off globally") << "VECT 0, T\nSGP 0, 3, 100\nEI 0\nL: JA L\n"
                                              "T: GGP 0, 2\nCALC ADD, 1\nAGP 0, 2\nRETI"
                                           << 1050 << 0 << 0 << 0 << 0;
  // Timer 1 fires 5 times during the 550 ms wait and the program then continues. A=9 shows that
  // the WAIT resumed after each RETI.
  QTest::newRow("interrupt during wait") << "VECT 1, T\nSGP 1, 3, 100\nEI 1\nEI 255\nWAIT TICKS, 0, 55\n"
                                            "CALC LOAD, 9\nDI 255\nSTOP\nT: GGP 0, 2\nCALC ADD, 1\nAGP 0, 2\nRETI"
                                         << 2000 << 9 << 0 << 5 << 0;
  // Interrupt 3 fires when the move to 100 ends and writes 1 to variable 0.
  QTest::newRow("target reached interrupt") << "VECT 3, T\nEI 3\nEI 255\nMVP ABS, 0, 100\nL: JA L\n"
                                               "T: SGP 0, 2, 1\nRETI"
                                            << 2000 << 0 << 0 << 1 << 100;
  // RETI with no interrupt active stops the program, so A stays 3.
  QTest::newRow("RETI outside interrupt stops") << "CALC LOAD, 3\nRETI\nCALC LOAD, 4\nSTOP" << 10 << 3 << 0 << 0 << 0;
  // The accumulator loaded with 3 is expected to read 0 after UF3 and SAC have run.
  QTest::newRow("user function and SPI") << "CALC LOAD, 3\nUF3 1, 2, 3\nSAC 0, 0, 0\nSTOP" << 10 << 0 << 0 << 0 << 0;
}

// The program is downloaded, reset and run, with the clock stepped in slices of at most 10 ms. For
// runMs 495 that is 49 slices of 10 and one of 5. The results are checked through the accessors
// and then through datagrams.
void TestVirtualModule::programs() {
  QFETCH(QString, source);
  QFETCH(int, runMs);
  QFETCH(int, acc);
  QFETCH(int, x);
  QFETCH(int, var0);
  QFETCH(int, pos0);
  TRig rig;
  QVERIFY(rig.Download(Assemble(source)));
  QCOMPARE(rig.Must(cmdResetApplication).Status(), uint8_t(100));
  QCOMPARE(rig.Must(cmdRunApplication).Status(), uint8_t(100));
  for (int t = 0; t < runMs; t += 10) rig.Run(std::min(10, runMs - t));
  QCOMPARE(rig.Module.Accumulator(), acc);
  QCOMPARE(rig.Module.XRegister(), x);
  QCOMPARE(rig.Module.UserVariable(0), var0);
  QCOMPARE(rig.Module.ActualPosition(0), pos0);
  // The same values through the wire.
  QCOMPARE(rig.Must(cmdGetApplicationStatus, 2).Value(), acc);
  QCOMPARE(rig.Must(cmdGetApplicationStatus, 3).Value(), x);
  QCOMPARE(rig.Must(10, 0, 2).Value(), var0);
  QCOMPARE(rig.Must(6, 1, 0).Value(), pos0);
}

// flag is the index of the error flag raised before the run. The rows use 0 to 4 for ETO, EAL,
// EDV, EPO and ESD.
void TestVirtualModule::jumpConditions_data() {
  QTest::addColumn<QString>("cond");
  QTest::addColumn<int>("a");
  QTest::addColumn<int>("b");
  QTest::addColumn<int>("flag");  // error flag raised before the run, -1 none
  QTest::addColumn<bool>("taken");
  QTest::newRow("ZE zero") << "ZE" << 0 << 5 << -1 << true;
  QTest::newRow("ZE non-zero") << "ZE" << 3 << 3 << -1 << false;
  QTest::newRow("NZ non-zero") << "NZ" << 3 << 5 << -1 << true;
  QTest::newRow("NZ zero") << "NZ" << 0 << 0 << -1 << false;
  QTest::newRow("EQ equal") << "EQ" << 5 << 5 << -1 << true;
  QTest::newRow("EQ unequal") << "EQ" << 5 << 6 << -1 << false;
  QTest::newRow("NE unequal") << "NE" << 5 << 6 << -1 << true;
  QTest::newRow("NE equal") << "NE" << 5 << 5 << -1 << false;
  QTest::newRow("GT greater") << "GT" << 6 << 5 << -1 << true;
  QTest::newRow("GT equal") << "GT" << 5 << 5 << -1 << false;
  QTest::newRow("GT signed") << "GT" << -1 << -2 << -1 << true;
  QTest::newRow("GE equal") << "GE" << 5 << 5 << -1 << true;
  QTest::newRow("GE less") << "GE" << 4 << 5 << -1 << false;
  QTest::newRow("LT less") << "LT" << 4 << 5 << -1 << true;
  QTest::newRow("LT most negative") << "LT" << INT32_MIN << 1 << -1 << true;
  QTest::newRow("LT equal") << "LT" << 5 << 5 << -1 << false;
  QTest::newRow("LE equal") << "LE" << 5 << 5 << -1 << true;
  QTest::newRow("LE greater") << "LE" << 6 << 5 << -1 << false;
  QTest::newRow("ETO set") << "ETO" << 1 << 1 << 0 << true;
  QTest::newRow("ETO clear") << "ETO" << 1 << 1 << -1 << false;
  QTest::newRow("EAL set") << "EAL" << 1 << 1 << 1 << true;
  QTest::newRow("EAL other flag") << "EAL" << 1 << 1 << 0 << false;
  QTest::newRow("EDV set") << "EDV" << 1 << 1 << 2 << true;
  QTest::newRow("EPO set") << "EPO" << 1 << 1 << 3 << true;
  QTest::newRow("ESD set") << "ESD" << 1 << 1 << 4 << true;
  QTest::newRow("ESD clear") << "ESD" << 1 << 1 << -1 << false;
}

void TestVirtualModule::jumpConditions() {
  QFETCH(QString, cond);
  QFETCH(int, a);
  QFETCH(int, b);
  QFETCH(int, flag);
  QFETCH(bool, taken);
  TRig rig;
  // CALC ADD, 0 keeps A but comes between COMP and JC. The rows show that ZE and NZ follow the
  // accumulator ("ZE zero" has 0 vs 5 and is taken), while EQ to LE keep COMP's result.
  const QString src = QString("CALC LOAD, %1\nCOMP %2\nCALC ADD, 0\nJC %3, YES\nSGP 0, 2, 2\nSTOP\n"
                              "YES: SGP 0, 2, 1\nSTOP")
                          .arg(a)
                          .arg(b)
                          .arg(cond);
  QVERIFY(rig.Download(Assemble(src)));
  rig.Must(9, 0, 2, 7); // neither branch leaves 7
  rig.Must(cmdResetApplication);
  // The flag is raised after the reset, so the reset cannot clear it before the run.
  if (flag >= 0) rig.Module.RaiseErrorFlag(flag);
  rig.Must(cmdRunApplication);
  rig.Run(10);
  QCOMPARE(rig.Module.UserVariable(0), taken ? 1 : 2);
  QCOMPARE(rig.Module.Accumulator(), a);
  // CLE clears the flag again (as a direct command).
  if (flag >= 0) {
    // CLE as a direct command takes the flag index plus one as its type.
    rig.Must(36, uint8_t(flag + 1));
    QCOMPARE(int(rig.Module.ErrorFlags()), 0);
  }
}

void TestVirtualModule::runStepAndBreakpoints() {
  TRig rig;
  QVERIFY(rig.Download(Assemble("CALC LOAD, 1\nCALC ADD, 1\nCALC ADD, 1\nWAIT TICKS, 0, 10\nCALC ADD, 10\nSTOP")));
  // Type 3 of the breakpoint command answers the capacity. Type 0 with a value sets a breakpoint
  // at that address.
  QCOMPARE(rig.Must(cmdBreakpoint, 3).Value(), 16);
  QCOMPARE(rig.Must(cmdBreakpoint, 0, 0, 2).Status(), uint8_t(100));
  QCOMPARE(rig.Must(cmdResetApplication).Status(), uint8_t(100));
  // After a reset, the state byte is 3 and the program counter is 0.
  QCOMPARE(rig.AppStatus(), 0x03000000u);

  // Runs and stops before the instruction at the breakpoint.
  QCOMPARE(rig.Must(cmdRunApplication).Status(), uint8_t(100));
  rig.Run(10);
  // Halted at the breakpoint with the program counter at 2. The value of 2 below shows that only
  // the first two instructions ran.
  QCOMPARE(rig.AppStatus(), 0x02000002u);
  QCOMPARE(rig.Must(cmdGetApplicationStatus, 2).Value(), 2);

  // A step executes the instruction at the breakpoint.
  QCOMPARE(rig.Must(cmdStepApplication).Status(), uint8_t(100));
  QCOMPARE(rig.AppStatus(), 0x02000003u);
  QCOMPARE(rig.Module.Accumulator(), 3);
  // Stepping onto WAIT: waiting, still at the WAIT.
  rig.Must(cmdStepApplication);
  // Bit 16 shows that the WAIT is pending. Stepping again does not pass it until its ten ticks
  // have elapsed.
  QCOMPARE(rig.AppStatus(), 0x02010003u);
  rig.Must(cmdStepApplication);
  QCOMPARE(rig.AppStatus(), 0x02010003u);
  rig.Run(200);
  rig.Must(cmdStepApplication);
  // After 200 ms the wait is over and the step moves on to address 4.
  QCOMPARE(rig.AppStatus(), 0x02000004u);

  // Continue runs to the STOP, which remains the current instruction.
  rig.Must(cmdRunApplication);
  rig.Run(10);
  QCOMPARE(rig.AppStatus(), 0x00000005u);
  // 3 + 10 = 13.
  QCOMPARE(rig.Module.Accumulator(), 13);
  // Stepping past the end reports the program as ended.
  rig.Must(cmdStepApplication);
  QCOMPARE(rig.AppStatus() >> 24, 0u);

  // Continue from a breakpoint passes it; a second pass stops there again.
  QVERIFY(rig.Download(Assemble("L: CALC ADD, 1\nJA L")));
  rig.Must(cmdBreakpoint, 0, 0, 1);
  rig.Must(cmdResetApplication);
  rig.Must(cmdRunApplication);
  rig.Run(5);
  QCOMPARE(rig.AppStatus(), 0x02000001u);
  QCOMPARE(rig.Module.Accumulator(), 1);
  rig.Must(cmdRunApplication);
  rig.Run(5);
  QCOMPARE(rig.AppStatus(), 0x02000001u);
  QCOMPARE(rig.Module.Accumulator(), 2);
  // Deleting it lets the program run on.
  rig.Must(cmdBreakpoint, 1, 0, 1);
  rig.Must(cmdRunApplication);
  rig.Run(5);
  QCOMPARE(rig.AppStatus() >> 24, 1u);
  rig.Must(cmdStopApplication);
  QCOMPARE(rig.AppStatus() >> 24, 0u);

  // Run from a given address.
  QVERIFY(rig.Download(Assemble("CALC LOAD, 1\nSTOP\nCALC LOAD, 2\nSTOP")));
  rig.Must(cmdResetApplication);
  // Type 1 of the run command starts at the address in the value, here the second CALC LOAD. The
  // program ends at the STOP at address 3.
  QCOMPARE(rig.Must(cmdRunApplication, 1, 0, 2).Status(), uint8_t(100));
  rig.Run(5);
  QCOMPARE(rig.Module.Accumulator(), 2);
  QCOMPARE(rig.AppStatus(), 0x00000003u);
  // An address far beyond memory is refused.
  QCOMPARE(rig.Must(cmdRunApplication, 1, 0, 99999).Status(), uint8_t(vsInvalidValue));
}

void TestVirtualModule::breakpointCapacity() {
  TVirtualModuleIdentity id;
  id.MaxBreakpoints = 2;
  TRig rig(id);
  // Capacity 2: the same address twice uses one slot, and 7 fills the second. Address 9 is refused
  // until deleting 4 frees a slot.
  QCOMPARE(rig.Must(cmdBreakpoint, 3).Value(), 2);
  QCOMPARE(rig.Must(cmdBreakpoint, 0, 0, 4).Status(), uint8_t(100));
  QCOMPARE(rig.Must(cmdBreakpoint, 0, 0, 4).Status(), uint8_t(100)); // the same again: no new slot
  QCOMPARE(rig.Must(cmdBreakpoint, 0, 0, 7).Status(), uint8_t(100));
  QCOMPARE(rig.Must(cmdBreakpoint, 0, 0, 9).Status(), uint8_t(vsInvalidValue));
  QCOMPARE(rig.Must(cmdBreakpoint, 1, 0, 4).Status(), uint8_t(100));
  QCOMPARE(rig.Must(cmdBreakpoint, 0, 0, 9).Status(), uint8_t(100));
  // Type 2 clears every breakpoint, so 1 and 2 both fit afterwards.
  QCOMPARE(rig.Must(cmdBreakpoint, 2).Status(), uint8_t(100));
  QCOMPARE(rig.Must(cmdBreakpoint, 0, 0, 1).Status(), uint8_t(100));
  QCOMPARE(rig.Must(cmdBreakpoint, 0, 0, 2).Status(), uint8_t(100));
  QCOMPARE(rig.Must(cmdBreakpoint, 0, 0, -1).Status(), uint8_t(vsInvalidValue));
}

void TestVirtualModule::stopWhileWaiting() {
  TRig rig;
  QVERIFY(rig.Download(Assemble("WAIT TICKS, 0, 100\nCALC LOAD, 1\nSTOP")));
  rig.Must(cmdResetApplication);
  rig.Must(cmdRunApplication);
  rig.Run(20);
  // Running with the waiting bit set; stopping keeps the waiting bit.
  QCOMPARE(rig.AppStatus(), 0x01010000u);
  rig.Must(cmdStopApplication);
  QCOMPARE(rig.AppStatus(), 0x00010000u);
  rig.Run(2000);
  QCOMPARE(rig.Module.Accumulator(), 0); // stopped: nothing runs on
  rig.Must(cmdRunApplication);
  rig.Run(5);
  QCOMPARE(rig.Module.Accumulator(), 1); // the wait had elapsed meanwhile
}

void TestVirtualModule::inputInterrupt() {
  TRig rig;
  // Vector 40 is the one tied to input 1 here, and it fires on a change from low to high.
  QVERIFY(rig.Download(Assemble("VECT 40, T\nEI 40\nEI 255\nL: JA L\nT: GGP 0, 2\nCALC ADD, 1\nAGP 0, 2\nRETI")));
  rig.Must(cmdResetApplication);
  rig.Must(cmdRunApplication);
  rig.Run(10);
  rig.Module.SetInput(1, 1);
  rig.Run(10);
  rig.Module.SetInput(1, 5); // still high: no new edge
  rig.Run(10);
  rig.Module.SetInput(0, 1); // another input: no interrupt
  rig.Run(10);
  QCOMPARE(rig.Module.UserVariable(0), 1);
  rig.Module.SetInput(1, 0);
  // Going low and back to high again is a new edge, so the handler runs a second time.
  rig.Run(10);
  rig.Module.SetInput(1, 1);
  rig.Run(10);
  QCOMPARE(rig.Module.UserVariable(0), 2);
  // GIO 1 of bank 0 reads the input value 1 that was set.
  QCOMPARE(rig.Must(15, 1, 0).Value(), 1);
}

void TestVirtualModule::motionProfileAndLimits() {
  TRig rig;
  // 1000 microsteps at 1000/s with 2000/s^2: 0.5 s up, 0.5 s cruise, 0.5 s down.
  rig.Must(4, 0, 0, 1000);
  rig.Run(900);
  QVERIFY(rig.Module.MotorMoving(0));
  // At 0.9 s the motor is cruising: the actual speed (parameter 3) is 1000, target reached
  // (parameter 8) is 0 and the target (parameter 0) is 1000.
  QCOMPARE(rig.Must(6, 3).Value(), 1000);
  QCOMPARE(rig.Must(6, 8).Value(), 0);
  QCOMPARE(rig.Must(6, 0).Value(), 1000);
  // At 1.35 s the motor is braking and short of 1000. At 1.65 s it has arrived.
  rig.Run(450);
  QVERIFY(rig.Module.ActualPosition(0) < 1000);
  rig.Run(300);
  QCOMPARE(rig.Module.ActualPosition(0), 1000);
  QCOMPARE(rig.Must(6, 8).Value(), 1);
  QCOMPARE(rig.Must(6, 3).Value(), 0);
  QVERIFY(!rig.Module.MotorMoving(0));

  // Velocity mode with ramp, stop at once with MST.
  rig.Must(1, 0, 0, 500);
  rig.Run(100);
  QCOMPARE(rig.Must(6, 3).Value(), 200);
  rig.Run(500);
  QCOMPARE(rig.Must(6, 3).Value(), 500);
  QCOMPARE(rig.Must(6, 2).Value(), 500);
  // MST stops at once with no ramp, and target reached reads 1.
  rig.Must(3, 0, 0, 0);
  QCOMPARE(rig.Must(6, 3).Value(), 0);
  QCOMPARE(rig.Must(6, 8).Value(), 1);

  // Setting the actual position shifts the counter, not the switches.
  rig.Must(5, 1, 0, 5000);
  QCOMPARE(rig.Must(6, 1).Value(), 5000);
  QCOMPARE(rig.Must(6, 8).Value(), 1);

  // Turning left ends at the left limit switch.
  rig.Must(5, 5, 0, 1000000);
  rig.Must(2, 0, 0, 100000);
  for (int i = 0; i < 30; ++i) rig.Run(1000);
  QVERIFY(!rig.Module.MotorMoving(0));
  // Once the motor has stopped at the switch, parameter 11 reads 1, the left switch (parameter 9)
  // reads 1 and the right switch (parameter 10) reads 0.
  QCOMPARE(rig.Must(6, 11).Value(), 1);
  QCOMPARE(rig.Must(6, 9).Value(), 1);
  QCOMPARE(rig.Must(6, 10).Value(), 0);
  const int32_t atLimit = rig.Module.ActualPosition(0);
  // With the limit switch disabled it goes on.
  rig.Must(5, 13, 0, 1);
  rig.Must(2, 0, 0, 1000);
  rig.Run(1000);
  QVERIFY(rig.Module.ActualPosition(0) < atLimit);
}

void TestVirtualModule::eepromLock() {
  TRig rig;
  QCOMPARE(rig.Must(10, 73).Value(), 0);
  // Global parameter 73 accepts only the lock and unlock codes. 99 is refused with an
  // invalid-value status.
  QCOMPARE(rig.Must(9, 73, 0, 99).Status(), uint8_t(vsInvalidValue));
  QCOMPARE(rig.Must(9, 73, 0, VirtualModuleLockCode).Status(), uint8_t(100));
  QCOMPARE(rig.Must(10, 73).Value(), 1);
  QVERIFY(rig.Module.EepromLocked());
  QCOMPARE(rig.Must(7, 4, 0).Status(), uint8_t(vsEepromLocked));      // STAP
  QCOMPARE(rig.Must(11, 0, 2).Status(), uint8_t(vsEepromLocked));     // STGP user variable
  QCOMPARE(rig.Must(9, 66, 0, 5).Status(), uint8_t(vsEepromLocked));  // SGP serial address
  QCOMPARE(rig.Must(9, 77, 0, 1).Status(), uint8_t(vsEepromLocked));  // SGP auto start
  // The refused change of the serial address left it at 1.
  QCOMPARE(rig.Must(10, 66).Value(), 1);
  // The lock stops only writes to stored settings. Plain RAM values still change.
  QCOMPARE(rig.Must(5, 4, 0, 300).Status(), uint8_t(100));            // RAM values still change
  QCOMPARE(rig.Must(9, 3, 2, 8).Status(), uint8_t(100));
  // Download into program memory is not affected by the configuration EEPROM lock.
  QVERIFY(rig.Download(Assemble("STOP")));
  QCOMPARE(rig.Must(9, 73, 0, VirtualModuleUnlockCode).Status(), uint8_t(100));
  QCOMPARE(rig.Must(10, 73).Value(), 0);
  // After unlocking, the same store commands succeed.
  QCOMPARE(rig.Must(7, 4, 0).Status(), uint8_t(100));
  QCOMPARE(rig.Must(9, 77, 0, 1).Status(), uint8_t(100));
  QCOMPARE(rig.Must(10, 77).Value(), 1);
}

void TestVirtualModule::axisParameterStoreRestore() {
  TRig rig;
  // The value 555 is stored with STAP, overwritten with 1 and then brought back by RSAP.
  rig.Must(5, 4, 0, 555);
  QCOMPARE(rig.Must(7, 4, 0).Status(), uint8_t(100)); // STAP
  rig.Must(5, 4, 0, 1);
  QCOMPARE(rig.Must(8, 4, 0).Status(), uint8_t(100)); // RSAP
  QCOMPARE(rig.Must(6, 4).Value(), 555);
  // Acceleration 77 is never stored, so after PowerUp it is back at its default of 2000.
  rig.Must(5, 5, 0, 77);                               // not stored
  rig.Must(9, 3, 2, 44);
  QCOMPARE(rig.Must(11, 3, 2).Status(), uint8_t(100)); // STGP user variable 3
  rig.Must(9, 60, 2, 1);
  // User variable 60 is past the range that STGP can store, so it is refused with a wrong-type
  // status.
  QCOMPARE(rig.Must(11, 60, 2).Status(), uint8_t(vsWrongType)); // beyond the stored ones
  rig.Must(9, 3, 2, 45);
  // RSGP restores the stored 44 and answers it.
  QCOMPARE(rig.Must(12, 3, 2).Value(), 44);            // RSGP
  rig.Must(9, 3, 2, 46);
  // PowerUp keeps stored values and clears the others: variable 3 reads 44 again and variable 60
  // reads 0.
  rig.Module.PowerUp();
  QCOMPARE(rig.Must(6, 4).Value(), 555);
  QCOMPARE(rig.Must(6, 5).Value(), 2000);
  QCOMPARE(rig.Must(10, 3, 2).Value(), 44);
  QCOMPARE(rig.Must(10, 60, 2).Value(), 0);
}

void TestVirtualModule::addressChangeAndFactoryDefaults() {
  TRig rig;
  QVERIFY(rig.Download(Assemble("CALC LOAD, 5\nSTOP")));
  rig.Must(5, 4, 0, 900);
  rig.Must(7, 4, 0);
  // The reply to the change still comes from the old address.
  const TReply r = rig.Must(9, 66, 0, 7);
  QCOMPARE(r.Status(), uint8_t(100));
  QCOMPARE(int(uint8_t(r.Raw[1])), 1);
  // Address 1 no longer gets any reply.
  QVERIFY(!rig.Send(6, 4));
  auto at7 = rig.Send(6, 4, 0, 0, 7);
  QVERIFY(at7);
  QCOMPARE(int(uint8_t(at7->Raw[1])), 7);
  // Global parameter 76 sets the reply address to 9, which then appears in byte 0 of later
  // replies.
  QVERIFY(rig.Send(9, 76, 0, 9, 7));
  QCOMPARE(int(uint8_t(rig.Send(6, 4, 0, 0, 7)->Raw[0])), 9);
  // The EEPROM is locked here. Factory defaults clear that lock too, because parameter 73 reads 0
  // afterwards.
  rig.Send(9, 73, 0, VirtualModuleLockCode, 7);
  // Factory defaults need the lock code.
  QCOMPARE(rig.Send(137, 0, 0, 1, 7)->Status(), uint8_t(vsInvalidValue));
  QCOMPARE(rig.Send(137, 0, 0, VirtualModuleLockCode, 7)->Status(), uint8_t(100));
  // After the factory defaults the addresses are back at 1 and 2 and the stored speed 900 is back
  // at 1000.
  QCOMPARE(rig.Must(10, 66).Value(), 1);
  QCOMPARE(rig.Must(10, 76).Value(), 2);
  QCOMPARE(rig.Must(10, 73).Value(), 0);
  QCOMPARE(rig.Must(6, 4).Value(), 1000);
  // The program stays.
  QCOMPARE(uint8_t(rig.Must(cmdReadProgramMemory).Raw[1]), uint8_t(19));
}

// An axis a one-motor module keeps for a larger one is written back as a larger module
// reads it: a value that is not a number (found by the state-file fuzzer) becomes the
// number it is read as, so the state does not change on its way through a larger
// module and back.
void TestVirtualModule::surplusAxisKeptAsALargerModuleReadsIt() {
  // A one-motor module's state is written with a second axis that it cannot use. That axis is
  // copied from the first, with entries 96 to 98 replaced by an object, the string "12" and the
  // number 7.
  TVirtualClock clock;
  TVirtualModuleIdentity small, large;
  small.Motors = 1;
  large.Motors = 3;
  TVirtualModule one(clock, small);
  QJsonObject o = QJsonDocument::fromJson(one.StateData()).object();
  QJsonArray axes = o["axes"].toArray();
  QJsonArray second = axes[0].toArray();
  second[96] = QJsonObject();
  second[97] = QStringLiteral("12");
  second[98] = 7;
  axes.append(second);
  o["axes"] = axes;
  QVERIFY(one.RestoreStateData(QJsonDocument(o).toJson()));
  const QByteArray kept = one.StateData();
  const QJsonArray keptAxis = QJsonDocument::fromJson(kept).object()["axes"].toArray()[1].toArray();
  // The object is written back as 0 and the number 7 stays.
  QCOMPARE(keptAxis[96], QJsonValue(0));
  QCOMPARE(keptAxis[98], QJsonValue(7));
  // The kept state goes through a three-motor module and back into a one-motor module. Axis 1 must
  // come out unchanged.
  TVirtualModule three(clock, large);
  QVERIFY(three.RestoreStateData(kept));
  TVirtualModule back(clock, small);
  QVERIFY(back.RestoreStateData(three.StateData()));
  const QJsonArray after = QJsonDocument::fromJson(back.StateData()).object()["axes"].toArray();
  QCOMPARE(after[1], QJsonValue(keptAxis));
}

void TestVirtualModule::autoStartAndStateFile() {
  QTemporaryDir dir;
  const QString path = dir.filePath("module.json");
  {
    TRig rig;
    // The program adds 5 to variable 0. With 10 stored, the accumulator ends at 15.
    QVERIFY(rig.Download(Assemble("GGP 0, 2\nCALC ADD, 5\nSTOP")));
    rig.Must(9, 0, 2, 10);
    rig.Must(11, 0, 2);
    rig.Must(5, 4, 0, 321);
    rig.Must(7, 4, 0);
    // Global parameter 77 is auto start. With it set, PowerUp puts the program into the running
    // state.
    rig.Must(9, 77, 0, 1);
    rig.Module.PowerUp();
    QCOMPARE(rig.Module.AppState(), asRunning);
    rig.Run(5);
    QCOMPARE(rig.Module.Accumulator(), 15);
    // The saved file carries the program, the stored values and the running state. A fresh module
    // that loads it runs on to 15.
    QVERIFY(rig.Module.SaveState(path));
  }
  TRig again;
  QCOMPARE(again.Module.AppState(), asStopped);
  // A missing file is refused and leaves the module stopped.
  QVERIFY(!again.Module.LoadState(dir.filePath("missing.json")));
  QVERIFY(again.Module.LoadState(path));
  QCOMPARE(again.Module.AppState(), asRunning);
  again.Run(5);
  QCOMPARE(again.Module.Accumulator(), 15);
  QCOMPARE(again.Must(6, 4).Value(), 321);
  QCOMPARE(again.Must(10, 77).Value(), 1);
  // Auto start off: the program waits for a run command.
  again.Must(9, 77, 0, 0);
  again.Module.PowerUp();
  QCOMPARE(again.Module.AppState(), asStopped);
  // A damaged file changes nothing.
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("{ not json");
  f.close();
  // A file that is not JSON is refused and the speed 321 stays.
  QVERIFY(!again.Module.LoadState(path));
  QCOMPARE(again.Must(6, 4).Value(), 321);
}

void TestVirtualModule::faults() {
  TRig rig;
  // The next two commands get no reply but are still carried out, so the speed ends at 20.
  rig.Module.Faults().DropReplies = 2;
  QVERIFY(!rig.Send(5, 4, 0, 10));
  QVERIFY(!rig.Send(5, 4, 0, 20));
  QCOMPARE(rig.Must(6, 4).Value(), 20); // dropped commands were executed

  rig.Module.Faults().CorruptReplies = 1;
  // CorruptByte 2 is the status byte. A corrupted reply carries its bitwise inverse, ~100 = 155,
  // once, and the next reply is intact.
  rig.Module.Faults().CorruptByte = 2;
  QCOMPARE(rig.Must(6, 4).Status(), uint8_t(~uint8_t(100)));
  QCOMPARE(rig.Must(6, 4).Status(), uint8_t(100));

  // The refusal with status 10 applies once and only to command 132. Other commands are answered
  // normally.
  rig.Module.Faults().RefuseStatus = 10;
  rig.Module.Faults().RefuseCommand = cmdEnterDownloadMode;
  rig.Module.Faults().RefuseCount = 1;
  QCOMPARE(rig.Must(6, 4).Status(), uint8_t(100));
  QCOMPARE(rig.Must(cmdEnterDownloadMode).Status(), uint8_t(10));
  QVERIFY(!rig.Module.InDownloadMode());
  QCOMPARE(rig.Must(cmdEnterDownloadMode).Status(), uint8_t(100));
  rig.Must(cmdExitDownloadMode);

  rig.Module.Faults().RefuseStatus = 7;
  // -1 as command and count refuses every command, any number of times. The refused SAP of 99 is
  // not carried out, so the speed still reads 20 once the refusals are off.
  rig.Module.Faults().RefuseCommand = -1;
  rig.Module.Faults().RefuseCount = -1;
  QCOMPARE(rig.Must(5, 4, 0, 99).Status(), uint8_t(7));
  QCOMPARE(rig.Must(6, 4).Status(), uint8_t(7));
  // RefuseStatus 0 switches refusals off.
  rig.Module.Faults().RefuseStatus = 0;
  QCOMPARE(rig.Must(6, 4).Value(), 20);

  // A silent module answers nothing, not even the version query.
  rig.Module.Faults().Silent = true;
  QVERIFY(!rig.Send(6, 4));
  QVERIFY(!rig.Send(cmdGetFirmwareVersion));
  rig.Module.Faults().Silent = false;
  QVERIFY(rig.Send(6, 4));
}

void TestVirtualModule::asynchronousReplies() {
  TVirtualModuleIdentity id;
  // A latency of 3 ms plus a fault delay of 20 ms puts the reply at 23 ms. Nothing arrives at 22
  // ms, and exactly one reply arrives at 23 ms.
  id.LatencyMs = 3;
  TRig rig(id);
  QSignalSpy spy(&rig.Module, &TVirtualModule::ReplyReady);
  rig.Module.Faults().DelayMs = 20;
  rig.Module.Submit(Datagram(1, 6, 4, 0, 0));
  // Running the event loop before any time has passed shows that the reply waits for the virtual
  // clock and not for events alone.
  QCoreApplication::processEvents();
  QCOMPARE(spy.count(), 0);
  rig.Run(22);
  QCOMPARE(spy.count(), 0);
  rig.Run(1);
  QCOMPARE(spy.count(), 1);
  QCOMPARE(TReply{spy.at(0).at(0).toByteArray()}.Value(), 1000);

  // Without latency the reply still comes from the event loop, not from Submit.
  TRig fast;
  QSignalSpy spy2(&fast.Module, &TVirtualModule::ReplyReady);
  // An 8-byte command with no address and no checksum. The reply checked below shows that it is
  // the version query.
  fast.Module.SubmitCommand(QByteArray::fromHex("8800000000000000"));
  // The signal does not come from inside SubmitCommand. QTRY_COMPARE then runs the event loop
  // until the signal arrives.
  QCOMPARE(spy2.count(), 0);
  QTRY_COMPARE(spy2.count(), 1);
  QCOMPARE(spy2.at(0).at(0).toByteArray().mid(1), QByteArray("1161V140"));
  // Datagrams for other modules and dropped replies produce no signal.
  fast.Module.Submit(Datagram(9, 6, 4, 0, 0));
  fast.Module.Faults().DropReplies = 1;
  fast.Module.Submit(Datagram(1, 6, 4, 0, 0));
  // Of the three datagrams, only the last produces a signal: one is for another address and one
  // reply is dropped. The total is therefore two.
  fast.Module.Submit(Datagram(1, 6, 1, 0, 0));
  QTRY_COMPARE(spy2.count(), 2);
  QCoreApplication::processEvents();
  QCOMPARE(spy2.count(), 2);
}

void TestVirtualModule::datagramBootLoader() {
  TVirtualModuleIdentity id;
  id.Address = 5;
  TRig rig(id);
  auto send = [&](uint8_t addr, uint8_t cmd, uint8_t type, uint8_t motor, int32_t value) {
    return rig.Module.HandleDatagram(Datagram(addr, cmd, type, motor, value));
  };
  // The guard pattern must be exact; the jump itself is not answered.
  auto wrong = send(5, BootEntryInstruction, 0x55, 0xAA, 0x424F4F55);
  QVERIFY(wrong);
  QCOMPARE(int(uint8_t((*wrong)[2])), int(vsInvalidValue));
  QVERIFY(!rig.Module.InBootLoader());
  QVERIFY(send(5, 1, 0, 0, 100)); // ROR: the jump stops the motor
  QVERIFY(!send(5, BootEntryInstruction, 0x55, 0xAA, 0x424F4F54));
  QVERIFY(rig.Module.InBootLoader());
  QVERIFY(!rig.Module.MotorMoving(0));

  // The boot loader answers at address 1, not at the module address.
  QVERIFY(!send(5, cmdGetFirmwareVersion, 0, 0, 0));
  const TReply ver{*send(1, cmdGetFirmwareVersion, 0, 0, 0)};
  QCOMPARE(ver.Raw.mid(1), QByteArray("1161B100"));
  // In the boot loader, command 206 answers 256 for type 0, 0 for type 1 and 131072 for type 2.
  // The writes below use pages of 256 bytes.
  QCOMPARE(TReply{*send(1, 206, 0, 0, 0)}.Value(), 256);
  QCOMPARE(TReply{*send(1, 206, 1, 0, 0)}.Value(), 0);
  QCOMPARE(TReply{*send(1, 206, 2, 0, 0)}.Value(), 131072);
  // Ordinary firmware commands are refused in the boot loader.
  QCOMPARE(TReply{*send(1, 6, 1, 0, 0)}.Status(), uint8_t(vsInvalidCommand));

  // Erase, then 1000 bytes written as the updater does: words into the page buffer,
  // a page written after every 256 bytes and after the last word.
  QByteArray image(1000, '\0');
  // Each byte is (i*7+3) & 0xFF, so the image bytes vary.
  for (int i = 0; i < image.size(); ++i) image[i] = char((i * 7 + 3) & 0xFF);
  // Command 200 erases the flash before any page is written.
  QCOMPARE(TReply{*send(1, 200, 0, 0, 0)}.Status(), uint8_t(100));
  uint32_t page = 0, r = 0;
  for (int w = 0; w < image.size(); w += 4) {
    const auto b = [&](int k) { return uint32_t(uint8_t(image[w + k])); };
    // Each group of 4 image bytes is packed little-endian into one value. 201 sends the word's
    // index within the page as type (low byte) and motor (high byte).
    const int32_t word = int32_t((b(3) << 24) | (b(2) << 16) | (b(1) << 8) | b(0));
    QCOMPARE(TReply{*send(1, 201, uint8_t((r / 4) & 0xFF), uint8_t((r / 4) >> 8), word)}.Status(), uint8_t(100));
    r += 4;
    // r counts the bytes in the current page. 1000 bytes give pages at 0, 256, 512 and 768, and
    // the last one holds 232 bytes (58 words).
    if (r % 256 == 0 || w + 4 >= image.size()) {
      QCOMPARE(TReply{*send(1, 202, 0, 0, int32_t(page))}.Status(), uint8_t(100));
      page += 256;
      r = 0;
    }
  }
  QCOMPARE(rig.Module.Flash().left(1000), image);
  // The byte after the image reads 0xFF, the value left by the erase.
  QCOMPARE(uint8_t(rig.Module.Flash()[1000]), uint8_t(0xFF));
  uint32_t sum = 0;
  for (char c : image) sum += uint8_t(c);
  // 203 with 999 answers the sum of bytes 0 to 999, so the value names the last address included.
  QCOMPARE(uint32_t(TReply{*send(1, 203, 0, 0, 999)}.Value()), sum);
  // A page at 131072, the value 206 type 2 reported, is refused.
  QCOMPARE(TReply{*send(1, 202, 0, 0, 131072)}.Status(), uint8_t(vsInvalidValue));
  // 208 type 0 records the image length and type 1 its checksum, which the module keeps.
  QCOMPARE(TReply{*send(1, 208, 0, 0, 1000)}.Status(), uint8_t(100));
  QCOMPARE(TReply{*send(1, 208, 1, 0, int32_t(sum))}.Status(), uint8_t(100));
  QCOMPARE(rig.Module.BootImageLength(), 1000u);
  QCOMPARE(rig.Module.BootImageChecksum(), sum);

  // Starting the application leaves the boot loader; the module answers as before.
  QCOMPARE(TReply{*send(1, 205, 0, 0, 0)}.Status(), uint8_t(100));
  QVERIFY(!rig.Module.InBootLoader());
  QCOMPARE(TReply{*send(5, cmdGetFirmwareVersion, 0, 0, 0)}.Raw.mid(1), QByteArray("1161V140"));
}

void TestVirtualModule::loadValueAndStall() {
  // A Corvel-driver module: its load value spans 0..1023 (a Vantel one reads 0..7).
  TVirtualModuleIdentity corvel;
  corvel.Version = "1210V120";
  TRig rig(corvel);
  QCOMPARE(rig.Must(6, 206).Value(), 0); // standing
  rig.Must(1, 0, 0, 800);                 // ROR 800
  rig.Run(1000);
  const int32_t free = rig.Must(6, 206).Value();
  QCOMPARE(free, 952);                    // 1023 * (1 - exp(-800 / 300))
  rig.Module.SetMechanicalLoad(0, 610);
  rig.Run(1);
  // The added mechanical load of 610 lowers the load value by exactly that amount, from 952 to
  // 342.
  QCOMPARE(rig.Must(6, 206).Value(), free - 610);
  QVERIFY(rig.Module.MotorMoving(0));
  // Threshold 22: stops at a load value of 352 or below.
  QCOMPARE(rig.Must(5, 205, 0, 22).Status(), uint8_t(100));
  // 342 is below the limit of 352 for threshold 22, so the motor stops within the next
  // millisecond.
  rig.Run(1);
  QVERIFY(!rig.Module.MotorMoving(0));
  // Parameter 207 is the stall flag. At standstill the load value (206) reads 0.
  QCOMPARE(rig.Must(6, 207).Value(), 1);
  QCOMPARE(rig.Must(6, 206).Value(), 0);
  // A new move clears the stall flag; with the load gone it keeps turning.
  rig.Module.SetMechanicalLoad(0, 0);
  rig.Must(1, 0, 0, 800);
  rig.Run(500);
  QVERIFY(rig.Module.MotorMoving(0));
  QCOMPARE(rig.Must(6, 207).Value(), 0);

  // The stall interrupt of motor 0 is 15.
  rig.Must(3, 0, 0, 0);
  // Interrupt 15 handles the stall while the program rotates the motor itself. A load of 900 is
  // expected to trigger it and write 1 to variable 0.
  QVERIFY(rig.Download(Assemble("VECT 15, S\nEI 15\nEI 255\nROR 0, 800\nL: JA L\nS: SGP 0, 2, 1\nRETI")));
  rig.Must(cmdResetApplication);
  rig.Must(cmdRunApplication);
  rig.Run(500);
  QCOMPARE(rig.Module.UserVariable(0), 0);
  rig.Module.SetMechanicalLoad(0, 900);
  rig.Run(10);
  QCOMPARE(rig.Module.UserVariable(0), 1);
}

void TestVirtualModule::parametersFollowTheModuleType() {
  // An unknown type has the unknown row's axis parameters: 206 yes, 215 no.
  TVirtualModuleIdentity id;
  id.Version = "9876V100";
  TRig unknown(id);
  // The rows differ per type: the unknown type answers 206 but not 215, and neither module has
  // 128.
  QCOMPARE(unknown.Must(6, 206).Status(), uint8_t(100));
  QCOMPARE(unknown.Must(6, 215).Status(), uint8_t(vsWrongType));
  QCOMPARE(unknown.Must(6, 128).Status(), uint8_t(vsWrongType));
  // The default type 1161 has parameter 214 but not 128.
  TRig rig;
  QCOMPARE(rig.Must(6, 214).Status(), uint8_t(100));
  QCOMPARE(rig.Must(6, 128).Status(), uint8_t(vsWrongType));
}


void TestVirtualModule::bootLoaderOfTheModuleType_data() {
  QTest::addColumn<QByteArray>("version");
  // chosen -1 lets the module type pick the boot loader. A bk value overrides it, as the last
  // three rows show.
  QTest::addColumn<int>("chosen");
  QTest::addColumn<QString>("text");
  QTest::newRow("1161: datagram") << QByteArray("1161V140") << -1 << "datagram";
  QTest::newRow("1160: 8-bit") << QByteArray("1160V130") << -1 << "8-bit VRAX-1160";
  QTest::newRow("213: 8-bit") << QByteArray("213V1.00") << -1 << "8-bit VRAX-213";
  QTest::newRow("1410: 32-bit") << QByteArray("1410V150") << -1 << "32-bit VRAX-1410";
  QTest::newRow("4211: 32-bit") << QByteArray("4211V150") << -1 << "32-bit VRAX-4211";
  QTest::newRow("1710: datagram") << QByteArray("1710V100") << -1 << "datagram";
  QTest::newRow("unknown type: datagram") << QByteArray("9876V100") << -1 << "datagram";
  QTest::newRow("1161 with an 8-bit boot loader") << QByteArray("1161V140") << int(bk8Bit) << "8-bit VRAX-1160";
  QTest::newRow("1161 with a 32-bit boot loader") << QByteArray("1161V140") << int(bk32Bit) << "32-bit VRAX-1410";
  QTest::newRow("1410 with a datagram boot loader") << QByteArray("1410V150") << int(bkDatagram) << "datagram";
}

// The boot loader follows the module type's row of the device tables, unless the
// identity names one.
void TestVirtualModule::bootLoaderOfTheModuleType() {
  QFETCH(QByteArray, version);
  QFETCH(int, chosen);
  QFETCH(QString, text);
  TVirtualModuleIdentity id;
  id.Version = version;
  id.BootLoader = chosen;
  TRig rig(id);
  QCOMPARE(rig.Module.BootLoaderText(), text);
  // The entry jump is not answered, whichever boot loader follows.
  QVERIFY(!rig.Send(BootEntryInstruction, BootEntryGuard[0], BootEntryGuard[1], 0x424F4F54));
  QVERIFY(rig.Module.InBootLoader());
  // The 8-bit and 32-bit boot loaders expect letter commands, while the datagram boot loader keeps
  // using datagrams.
  QCOMPARE(rig.Module.BootCommandsExpected(), text != "datagram");
}

void TestVirtualModule::whoHearsTheBootLoader_data() {
  QTest::addColumn<QByteArray>("version");
  // bootRate 0 leaves the datagram boot loader on its default rates. 9600 limits it to that rate.
  // The lists hold 1 or 0 for each rate or identifier in the order given.
  QTest::addColumn<int>("bootRate");
  QTest::addColumn<QList<int>>("rates");  // heard in the boot loader: 9600, 19200, 115200
  QTest::addColumn<QList<uint>>("canIds"); // taken in the boot loader: 1, 2046, 7
  QTest::newRow("datagram, both rates") << QByteArray("1161V140") << 0 << QList<int>{1, 0, 1} << QList<uint>{1, 0, 0};
  QTest::newRow("datagram, 9600 only") << QByteArray("1161V140") << 9600 << QList<int>{1, 0, 0} << QList<uint>{1, 0, 0};
  QTest::newRow("8-bit") << QByteArray("1160V130") << 0 << QList<int>{1, 0, 0} << QList<uint>{0, 1, 1};
  QTest::newRow("32-bit") << QByteArray("1410V150") << 0 << QList<int>{1, 0, 0} << QList<uint>{0, 1, 1};
}

// Its firmware hears every rate and its own CAN identifier; its boot loader the rates
// and identifiers of its kind.
void TestVirtualModule::whoHearsTheBootLoader() {
  QFETCH(QByteArray, version);
  QFETCH(int, bootRate);
  QFETCH(QList<int>, rates);
  QFETCH(QList<uint>, canIds);
  TVirtualModuleIdentity id;
  id.Version = version;
  id.CanId = 7;
  id.BootRate = bootRate;
  TRig rig(id);
  for (int r : {9600, 19200, 115200}) QVERIFY(rig.Module.HearsRate(r));
  // The firmware takes only its own identifier 7.
  QVERIFY(rig.Module.TakesCanId(7, false) && !rig.Module.TakesCanId(1, false) && !rig.Module.TakesCanId(2046, false));
  QVERIFY(!rig.Send(BootEntryInstruction, BootEntryGuard[0], BootEntryGuard[1], 0x424F4F54));
  // After the jump, the datagram boot loader hears 9600 and, with bootRate 0, also 115200. It
  // takes identifier 1. The 8-bit and 32-bit ones take 2046 and the module's own 7 but not 1.
  QCOMPARE(QList<int>({int(rig.Module.HearsRate(9600)), int(rig.Module.HearsRate(19200)), int(rig.Module.HearsRate(115200))}),
           rates);
  QCOMPARE(QList<uint>({uint(rig.Module.TakesCanId(1, false)), uint(rig.Module.TakesCanId(2046, false)),
                        uint(rig.Module.TakesCanId(7, false))}),
           canIds);
}

// After an erase the application is gone: a power cycle finds the module in its boot
// loader, and the start is refused until length and checksum match the flash.
void TestVirtualModule::interruptedUpdateStaysInTheBootLoader() {
  TRig rig;
  QVERIFY(!rig.Send(BootEntryInstruction, BootEntryGuard[0], BootEntryGuard[1], 0x424F4F54));
  // After an erase, PowerUp stays in the boot loader and 205 is refused.
  QCOMPARE(rig.Must(200).Status(), uint8_t(100));
  rig.Module.PowerUp();
  QVERIFY(rig.Module.InBootLoader());
  QCOMPARE(rig.Must(205).Status(), uint8_t(vsNotAvailable));
  QVERIFY(rig.Module.InBootLoader());
  // One word written, its page stored; length and checksum that do not match the flash.
  QCOMPARE(rig.Must(201, 0, 0, 0x31313631).Status(), uint8_t(100));
  QCOMPARE(rig.Must(202, 0, 0, 0).Status(), uint8_t(100));
  // The sum of the four bytes of the written word is 3*0x31 + 0x36 = 201. The start is refused
  // with 202 and accepted with 201.
  const int32_t sum = 0x31 * 3 + 0x36;
  QCOMPARE(rig.Must(208, 0, 0, 4).Status(), uint8_t(100));
  QCOMPARE(rig.Must(208, 1, 0, sum + 1).Status(), uint8_t(100));
  QCOMPARE(rig.Must(205).Status(), uint8_t(vsNotAvailable));
  QCOMPARE(rig.Must(208, 1, 0, sum).Status(), uint8_t(100));
  QCOMPARE(rig.Must(205).Status(), uint8_t(100));
  QVERIFY(!rig.Module.InBootLoader());
  // After a successful start, PowerUp comes up in the firmware again.
  rig.Module.PowerUp();
  QVERIFY(!rig.Module.InBootLoader());
}

// The 8-bit boot loader over raw bytes: commands split across chunks, the erase, and
// "x" that leaves only with the marker in place; the new firmware's version is taken
// from the image.
void TestVirtualModule::letterBootLoaderLeavesWithACompleteImage() {
  TVirtualModuleIdentity id;
  id.Version = "1160V130";
  TRig rig(id);
  QVERIFY(!rig.Send(BootEntryInstruction, BootEntryGuard[0], BootEntryGuard[1], 0x424F4F54));
  QCOMPARE(rig.Module.HandleBootBytes("S", false), QByteArray("VRAXBOOT\r"));
  // "a" answers two bytes, and both letter boot loaders answer it with two bytes (see
  // refusedUpdateReturnsToTheFirmware).
  QCOMPARE(rig.Module.HandleBootBytes("a", false), QByteArray("\x50\x01"));
  QCOMPARE(rig.Module.HandleBootBytes("e", false), QByteArray("\r"));
  rig.Module.PowerUp();
  QVERIFY(rig.Module.InBootLoader());
  // "1160V140" at 2, then "x" without the marker: the boot loader stays.
  QCOMPARE(rig.Module.HandleBootBytes(QByteArray("A\0\0", 3), false), QByteArray("\r"));
  const QByteArray words = QByteArray("\xFF\xFF" "1160V140", 10);
  QByteArray reply;
  // Five two-byte words, each sent with "C", are each answered with a carriage return. The version
  // text starts at byte address 2, after the first word.
  for (int i = 0; i < words.size(); i += 2) reply += rig.Module.HandleBootBytes("C" + words.mid(i, 2), false);
  QCOMPARE(reply, QByteArray(5, '\r'));
  // The "A" and the "m" that follows it are each answered with a carriage return.
  QCOMPARE(rig.Module.HandleBootBytes(QByteArray("A\0\0m", 4), false), QByteArray("\r\r"));
  QCOMPARE(rig.Module.HandleBootBytes("x", false), QByteArray("\r"));
  QVERIFY(rig.Module.InBootLoader());
  // The marker at 1F7FE (word address FBFF), sent in two chunks; then "x" leaves.
  QCOMPARE(rig.Module.HandleBootBytes(QByteArray("A\xFB", 2), false), QByteArray());
  // The four answers are for "A", "C", "A" and "m".
  QCOMPARE(rig.Module.HandleBootBytes(QByteArray("\xFF" "C\x5A\xA5" "A\xFB\xFF" "m", 9), false), QByteArray("\r\r\r\r"));
  // "R" reads back the word at the address. Its bytes come out in the reverse of the order "C"
  // took them.
  QCOMPARE(rig.Module.HandleBootBytes(QByteArray("A\xFB\xFFR", 4), false), QByteArray("\r\xA5\x5A", 3));
  QCOMPARE(rig.Module.HandleBootBytes("x", false), QByteArray("\r"));
  QVERIFY(!rig.Module.InBootLoader());
  QCOMPARE(rig.Module.Identity().Version, QByteArray("1160V140"));
  QCOMPARE(TReply{*rig.Module.HandleDatagram(Datagram(1, cmdGetFirmwareVersion, 0, 0, 0))}.Raw.mid(1),
           QByteArray("1160V140"));
}

void TestVirtualModule::refusedUpdateReturnsToTheFirmware_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::newRow("8-bit") << QByteArray("1160V130");
  QTest::newRow("32-bit") << QByteArray("1410V150");
}

// An update refused before the erase ends with "x": nothing was erased, so the old
// firmware runs again and answers as before.
void TestVirtualModule::refusedUpdateReturnsToTheFirmware() {
  QFETCH(QByteArray, version);
  TVirtualModuleIdentity id;
  id.Version = version;
  TRig rig(id);
  QVERIFY(!rig.Send(BootEntryInstruction, BootEntryGuard[0], BootEntryGuard[1], 0x424F4F54));
  QVERIFY(rig.Module.InBootLoader());
  // Only "a" comes before "x", with no erase, so the old firmware is still intact.
  QCOMPARE(rig.Module.HandleBootBytes("a", false).size(), 2);
  QCOMPARE(rig.Module.HandleBootBytes("x", false), QByteArray("\r"));
  QVERIFY(!rig.Module.InBootLoader());
  QCOMPARE(TReply{*rig.Module.HandleDatagram(Datagram(1, cmdGetFirmwareVersion, 0, 0, 0))}.Raw.mid(1), version);
}

void TestVirtualModule::stateKeepsAnUpdate_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::newRow("8-bit") << QByteArray("1160V130");
  QTest::newRow("32-bit") << QByteArray("1410V150");
  QTest::newRow("datagram") << QByteArray("1161V140");
}

// The state file keeps the boot loader's flash and whether an update erased it: a
// module restored halfway through an update comes up in its boot loader with the words
// written so far; one restored after the update runs the new firmware and reports its
// version.
void TestVirtualModule::stateKeepsAnUpdate() {
  QFETCH(QByteArray, version);
  TVirtualModuleIdentity id;
  id.Version = version;
  TRig rig(id);
  QVERIFY(!rig.Send(BootEntryInstruction, BootEntryGuard[0], BootEntryGuard[1], 0x424F4F54));
  // Letter boot loaders erase with "e" and the datagram boot loader with 200. Either way the state
  // written next is halfway through an update.
  const bool letters = rig.Module.BootCommandsExpected();
  if (letters) QCOMPARE(rig.Module.HandleBootBytes("e", false), QByteArray("\r"));
  else QCOMPARE(rig.Must(200).Status(), uint8_t(100));
  const QByteArray halfway = rig.Module.StateData();

  TRig restored(id);
  // A fresh module starts in its firmware until the halfway state puts it into the boot loader.
  QVERIFY(!restored.Module.InBootLoader());
  QVERIFY(restored.Module.RestoreStateData(halfway));
  QVERIFY(restored.Module.InBootLoader());
  QCOMPARE(restored.Module.Flash(), rig.Module.Flash());
  // Restoring and saving again gives back the identical bytes.
  QCOMPARE(restored.Module.StateData(), halfway);

  // The new firmware in place and started: the version is kept with it.
  QJsonObject o = QJsonDocument::fromJson(halfway).object();
  QJsonObject boot = o["bootLoader"].toObject();
  QVERIFY(boot["erased"].toBool());
  QVERIFY(boot.contains("flash"));
  QByteArray next = version;
  // For example, "1160V130" becomes "1160V139". With erased false, the module runs and reports
  // that version.
  next[next.size() - 1] = '9';
  o["version"] = QString::fromLatin1(next);
  boot["erased"] = false;
  o["bootLoader"] = boot;
  TRig updated(id);
  QVERIFY(updated.Module.RestoreStateData(QJsonDocument(o).toJson()));
  QVERIFY(!updated.Module.InBootLoader());
  QCOMPARE(TReply{*updated.Module.HandleDatagram(Datagram(1, cmdGetFirmwareVersion, 0, 0, 0))}.Raw.mid(1), next);

  // A damaged boot loader part refuses the file and changes nothing.
  for (const QJsonValue bad : {QJsonValue(3), QJsonValue(QJsonObject{{"flash", "not base64!"}}),
                               QJsonValue(QJsonObject{{"erased", "yes"}}), QJsonValue(QJsonObject{{"length", -1}}),
                               QJsonValue(QJsonObject{{"flash", QString(QByteArray(0x50000, 'A').toBase64())}})}) {
    QJsonObject b = o;
    b["bootLoader"] = bad;
    // The state is taken before each attempt so that a refused file can be shown to have changed
    // nothing.
    const QByteArray before = updated.Module.StateData();
    // The 8-bit boot loader keeps no length: that key is not its own.
    if (bad.isObject() && bad.toObject().contains("length") && rig.Module.BootLoaderText().startsWith("8-bit")) continue;
    // The failure message prints the rejected variant.
    QVERIFY2(!updated.Module.RestoreStateData(QJsonDocument(b).toJson()), qPrintable(QJsonDocument(QJsonObject{{"b", bad}}).toJson()));
    QCOMPARE(updated.Module.StateData(), before);
  }
}

// A state file written by a module of another type keeps the version the module was
// started with (and its boot loader).
void TestVirtualModule::stateFileOfAnotherTypeKeepsTheVersion() {
  TVirtualModuleIdentity id;
  id.Version = "1160V130";
  TRig other(id);
  TRig rig; // 1161V140
  // The other module's file is accepted, but its version text does not replace this module's.
  QVERIFY(rig.Module.RestoreStateData(other.Module.StateData()));
  QCOMPARE(rig.Module.Identity().Version, QByteArray("1161V140"));
}

// This expands into a main that starts a QCoreApplication without a GUI and runs the slots. The
// .moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestVirtualModule)
#include "test_virtualmodule.moc"
