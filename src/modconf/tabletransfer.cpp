// The table transfers of the module configuration.

#include "modconf/tabletransfer.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "lang/instructionset.h"
#include "modules/modulecatalogue.h"

#include <cmath>
#include <span>

namespace {

constexpr uint8_t CmdSAP = 5;
constexpr uint8_t CmdSTAP = 7;
constexpr uint8_t CmdSGP = 9;
constexpr uint8_t CmdGGP = 10;
constexpr uint8_t CmdSTGP = 11;
constexpr uint8_t CmdFirmwareVersion = 136;
constexpr uint8_t MicrostepWaveformParameter = 17;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

} // namespace

const QString TypeNotDetectedText = QStringLiteral("The module type could not be detected!");
const QString FunctionNotAvailableText = QStringLiteral("This function is not available with the connected module type!");

// Reading steps get "reading the " in front; writing steps already begin with a verb.
// TransferErrorText("microstep table", true) gives "An error has occurred while\rreading the
// microstep table.\rPlease check and try again!".
QString TransferErrorText(const QString &step, bool reading) {
  return QStringLiteral("An error has occurred while\r%1%2.\rPlease check and try again!")
      .arg(reading ? QStringLiteral("reading the ") : QString(), step);
}

// Busy(true) for its lifetime; End() ends it early (before a message).
class TTableTransfer::TBusyScope {
public:
  // Each transfer starts by clearing the stop flag it is given. busy_ is held by reference, so the
  // Busy function must outlive the scope.
  TBusyScope(const std::function<void(bool)> &busy, bool &stopped) : busy_(busy) {
    stopped = false;
    if (busy_) busy_(true);
  }
  ~TBusyScope() { End(); }
  void End() {
    // ended_ lets End run only once, so the destructor after an early End does not send a second
    // false.
    if (busy_ && !ended_) busy_(false);
    ended_ = true;
  }

private:
  const std::function<void(bool)> &busy_;
  bool ended_ = false;
};

TTableTransfer::TTableTransfer(TRequestEngine &engine) : engine_(engine) {}

bool TTableTransfer::Send(uint8_t command, uint8_t type, uint8_t motor, int32_t value, bool check) {
  const uint32_t v = uint32_t(value);
  // The value goes out big-endian in bytes 3..6: 0x12345678 gives 12 34 56 78. Byte 7 is left 0.
  const uint8_t data[8] = {command, type, motor, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0};
  // The value is recorded even when nothing is sent. A following STGP reuses it.
  lastValue_ = value;
  // Once stopped, every further Send returns false without touching the module, so the table loops
  // end at once.
  if (Quiet()) return false;
  if (!engine_.SendKAPLAndWait(engine_.Settings().DeviceAddress(), data)) return false;
  return !check || engine_.CheckReply(data, false);
}

// Stop is polled on every call. A true answer sticks until the next TBusyScope clears stopped_.
bool TTableTransfer::Quiet() {
  if (Stop && Stop()) stopped_ = true;
  return stopped_;
}

// The busy signal ends before the error box, as Busy requires. A stopped transfer shows no
// message. The return value is always false, so callers can return it directly.
bool TTableTransfer::Fail(TBusyScope &busy, const QString &step, bool reading) {
  busy.End();
  if (Quiet()) return false;
  engine_.Messages().ErrorBox(TransferErrorText(step, reading));
  return false;
}

bool TTableTransfer::CheckModuleType(TTableFunction function, TBusyScope &busy) {
  // Bytes still waiting are discarded, so the firmware version reply is not mixed with an older
  // one.
  engine_.PurgeIO();
  if (!Send(CmdFirmwareVersion, 0, 0, 0)) {
    busy.End();
    if (!Quiet()) engine_.Messages().ErrorBox(TypeNotDetectedText);
    return false;
  }
  const int type = ModuleTypeFromVersion(std::span<const uint8_t>(engine_.KAPLReply, 9));
  // Whether a function is offered depends on the module type and on the Edit64Step setting.
  if (!ModuleOffersTableFunction(function, type, engine_.Settings().Edit64Step)) {
    busy.End();
    if (!Quiet()) engine_.Messages().ErrorBox(FunctionNotAvailableText);
    return false;
  }
  return true;
}

bool TTableTransfer::ReadTable(uint8_t first, TTableCells &cells) {
  // Reads parameters first..first + 15 and stops at the first failure, leaving cells partly
  // filled. The callers therefore read into a local copy.
  for (int k = 0; k < 16; ++k) {
    if (!Send(CmdGGP, uint8_t(first + k), 0, 0)) return false;
    UnpackCells(engine_.KAPLReplyValue, cells, k);
  }
  return true;
}

bool TTableTransfer::WriteTable(uint8_t first, const std::function<int32_t(int)> &value) {
  for (int k = 0; k < 16; ++k)
    if (!Send(CmdSGP, uint8_t(first + k), 0, value(k))) return false;
  return true;
}

bool TTableTransfer::ReadDriverTable(TTableCells &cells, TSmgpRegister &smgp) {
  TBusyScope busy(Busy, stopped_);
  if (!CheckModuleType(tfDriverTable, busy)) return false;
  TTableCells read;
  QString step;
  // step names the first part that failed. The SMGP register is only read after all 16 table
  // words.
  if (!ReadTable(DriverTableFirstParameter, read)) step = QStringLiteral("driver configuration");
  else if (!Send(CmdGGP, SmgpParameter, 0, 0)) step = QStringLiteral("SMGP register");
  if (!step.isEmpty()) {
    // Only a real failure blanks the shown cells. A stopped read leaves them as they were.
    if (!Quiet()) cells.fill(QString());
    return Fail(busy, step, true);
  }
  cells = read;
  // KAPLReplyValue here is the reply to the SMGP read, the last request sent.
  smgp = UnpackSmgp(uint32_t(engine_.KAPLReplyValue));
  return true;
}

bool TTableTransfer::WriteDriverTable(TTableCells cells, TSmgpRegister smgp) {
  TBusyScope busy(Busy, stopped_);
  if (!CheckModuleType(tfDriverTable, busy)) return false;
  if (!CellsValid(cells)) {
    busy.End();
    if (!Quiet()) engine_.Messages().ErrorBox(CellsInvalidText);
    return false;
  }
  if (!WriteTable(DriverTableFirstParameter, [&cells](int k) { return PackCells(cells, k); }))
    return Fail(busy, QStringLiteral("writing the driver table"));
  // lastValue_ is the word just written to parameter 22, the last of the table.
  if (!Send(CmdSTGP, DriverTableFirstParameter, 0, lastValue_))
    return Fail(busy, QStringLiteral("storing the driver table (EEPROM locked?)"));
  // Only a missing reply fails here: the register is judged by the store after it.
  if (!Send(CmdSGP, SmgpParameter, 0, int32_t(PackSmgp(smgp)), false))
    return Fail(busy, QStringLiteral("setting the SMGP register"));
  if (!Send(CmdSTGP, SmgpParameter, 0, lastValue_))
    return Fail(busy, QStringLiteral("storing the SMGP register (EEPROM locked?)"));
  return true;
}

bool TTableTransfer::ReadMicrostepTable(TTableCells &cells) {
  TBusyScope busy(Busy, stopped_);
  if (!CheckModuleType(tfMicrostepRead, busy)) return false;
  TTableCells read;
  if (!ReadTable(MicrostepTableFirstParameter, read)) {
    if (!Quiet()) cells.fill(QString());
    return Fail(busy, QStringLiteral("microstep table"), true);
  }
  cells = read;
  return true;
}

bool TTableTransfer::WriteMicrostepTable(TTableCells cells) {
  TBusyScope busy(Busy, stopped_);
  if (!CheckModuleType(tfMicrostepWrite, busy)) return false;
  if (!CellsValid(cells)) {
    busy.End();
    if (!Quiet()) engine_.Messages().ErrorBox(CellsInvalidText);
    return false;
  }
  if (!WriteTable(MicrostepTableFirstParameter, [&cells](int k) { return PackCells(cells, k); }))
    return Fail(busy, QStringLiteral("writing the microstep table"));
  if (!Send(CmdSTGP, MicrostepTableFirstParameter, 0, lastValue_))
    return Fail(busy, QStringLiteral("storing the microstep table (EEPROM locked?)"));
  return true;
}

bool TTableTransfer::ApplyGraph(long double sigma, TStepTable table) {
  TBusyScope busy(Busy, stopped_);
  // The version reply is not checked here, unlike in CheckModuleType. A Sinex module then needs no
  // table function check.
  if (!Send(CmdFirmwareVersion, 0, 0, 0, false)) return Fail(busy, QStringLiteral("checking the device type"));
  const int type = ModuleTypeFromVersion(std::span<const uint8_t>(engine_.KAPLReply, 9));
  if (type == SinexModuleType) {
    // One byte: a negative waveform goes in two's complement (-0.5 -> -63 -> 193).
    const int32_t waveform = int32_t(truncl(sigma * 127)) & 0xFF;
    if (!Send(CmdSAP, MicrostepWaveformParameter, 0, waveform)) return Fail(busy, QStringLiteral("setting the waveform"));
    if (!Send(CmdSTAP, MicrostepWaveformParameter, 0, lastValue_))
      return Fail(busy, QStringLiteral("storing the waveform (EEPROM locked?)"));
    return true;
  }
  // Every other type must offer tfGraphApply. The computed entries are then written as the
  // microstep table.
  if (!ModuleOffersTableFunction(tfGraphApply, type, engine_.Settings().Edit64Step)) {
    busy.End();
    if (!Quiet()) engine_.Messages().ErrorBox(FunctionNotAvailableText);
    return false;
  }
  if (!WriteTable(MicrostepTableFirstParameter, [&table](int k) { return PackEntries(table, k); }))
    return Fail(busy, QStringLiteral("writing the microstep table"));
  if (!Send(CmdSTGP, MicrostepTableFirstParameter, 0, lastValue_))
    return Fail(busy, QStringLiteral("storing the microstep table (EEPROM locked?)"));
  return true;
}

bool TTableTransfer::SixtyFourStepModule() {
  TBusyScope busy(Busy, stopped_);
  // The busy signal is raised, but a missing reply returns false without a message.
  if (!Send(CmdFirmwareVersion, 0, 0, 0)) return false;
  const uint8_t *r = engine_.KAPLReply;
  if (!IsDigit(r[1]) || !IsDigit(r[2]) || !IsDigit(r[3])) return false;
  // Reply characters 1..3 form a decimal number: '1','4','0' gives 140. Any non-digit among them
  // already gave false.
  return IsSixtyFourStepNumber((r[1] - '0') * 100 + (r[2] - '0') * 10 + (r[3] - '0'));
}
