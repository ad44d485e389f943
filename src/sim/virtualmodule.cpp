#include "sim/virtualmodule.h"

#include "modules/modulecatalogue.h"
#include "modules/parametertables.h"
#include "lang/instructionset.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Where the switches of every axis sit, in physical microsteps from the position the
// axis had at power-up.  The reference switch is pressed left of -1000; the limit
// switches are active beyond -1000000 and +1000000.
constexpr double RefSwitchAt = -1000;
constexpr double LeftLimitAt = -1000000;
constexpr double RightLimitAt = 1000000;
constexpr int TickMsPerWaitTick = 10;   // WAIT TICKS and WAIT time-outs count 10 ms ticks
constexpr int UserCoordinates = 21;     // coordinates 0..20 per motor
constexpr int StorableUserVars = 56;    // user variables 0..55 have an EEPROM copy

// Global parameters of bank 0 that live in the configuration EEPROM.
bool IsConfigParameter(uint8_t n) {
  switch (n) {
  case 65: case 66: case 69: case 70: case 71: case 73: case 75: case 76: case 77:
  case 79: case 80: case 81: case 84: case 85: case 87: case 90:
    return true;
  default:
    return false;
  }
}

int32_t ValueOf(const uint8_t *b) {
  return int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
}

int32_t Clamp32(double v) {
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return INT32_MIN;
  return int32_t(std::llround(v));
}

} // namespace

// One axis: its parameters with their EEPROM copies and the motion model.
struct TVirtualModule::Motor {
  std::array<int32_t, 256> p{};   // live parameter values (generic ones)
  std::array<int32_t, 256> eep{}; // EEPROM copies
  double phys = 0;                // physical position (switches sit here)
  double pos = 0;                 // position counter (actual position)
  double v = 0;                   // actual speed, microsteps per second
  int32_t target = 0;             // target position
  int32_t targetSpeed = 0;        // target speed of velocity mode
  enum Mode { mIdle, mVelocity, mPosition, mRefSearch } mode = mIdle;
  int refPhase = 0;               // 0: towards the switch, 1: leaving it
  bool reachedEvent = false;      // set when a positioning ends (interrupt 3 + motor)
  bool stallEvent = false;        // set when the motor stalls (interrupt 15 + motor)
  int32_t mechLoad = 0;           // mechanical load 0..1023
  bool stalled = false;           // extended error flags bit 0 until the next move

  // The load indicator: 0 while standing; turning, it falls from 1023 with speed and
  // with the mechanical load.
  int32_t LoadValue() const {
    if (v == 0) return 0;
    const double lv = 1023.0 - std::fabs(v) * 1023.0 / 8000.0 - mechLoad;
    return std::clamp(int32_t(std::lround(lv)), 0, 1023);
  }

  int32_t Actual() const { return Clamp32(pos); }
  bool RefPressed() const { return phys <= RefSwitchAt; }
  bool LeftLimit() const { return phys <= LeftLimitAt; }
  bool RightLimit() const { return phys >= RightLimitAt; }
  bool Reached() const { return mode == mIdle && Actual() == target; }
  bool Moving() const { return mode != mIdle || v != 0; }
  void Stop() {
    v = 0;
    mode = mIdle;
    target = Actual();
  }
  static void Factory(std::array<int32_t, 256> &a) {
    a.fill(0);
    a[4] = 1000;  // max. positioning speed, microsteps/s
    a[5] = 2000;  // max. acceleration, microsteps/s^2
    a[6] = 128;   // max. current
    a[7] = 8;     // standby current
    a[140] = 8;   // microstep resolution
    a[153] = 7;   // ramp divisor
    a[154] = 3;   // pulse divisor
    a[194] = 500; // reference search speed
    a[195] = 100; // reference switch speed
  }
};

TVirtualModule::TVirtualModule(TClock &clock, const TVirtualModuleIdentity &identity, QObject *parent)
    : QObject(parent), clock_(clock), identity_(identity) {
  if (identity_.Version.size() != 8) identity_.Version = identity_.Version.leftJustified(8, ' ', true);
  identity_.Motors = std::clamp(identity_.Motors, 1, 6);
  identity_.MemoryWords = std::max(1, identity_.MemoryWords);
  identity_.MaxBreakpoints = std::max(0, identity_.MaxBreakpoints);
  identity_.InstructionsPerMs = std::max(1, identity_.InstructionsPerMs);
  identity_.StackDepth = std::max(1, identity_.StackDepth);
  memory_.assign(size_t(identity_.MemoryWords), std::array<uint8_t, 8>{});
  for (int i = 0; i < identity_.Motors; ++i) motors_.push_back(std::make_unique<Motor>());
  {
    uint8_t reply[9] = {};
    for (int i = 0; i < 8; ++i) reply[i + 1] = uint8_t(identity_.Version[i]);
    const TModuleDecriptor &row = FindModule(ModuleTypeFromVersion(std::span<const uint8_t>(reply, 9)));
    for (const TKAPLType &t : row.AxisTable()) {
      const uint8_t n = uint8_t(t.Number);
      if (!row.APSet->Contains(n)) continue;
      apExists_[n] = true;
      apFlags_[n] = t.RWFlags.Bits;
    }
  }
  lastMs_ = clock_.NowMs();
  FactoryDefaults();
  PowerUp();
}

TVirtualModule::~TVirtualModule() = default;

// ---------------------------------------------------------------- wires

uint8_t TVirtualModule::Address() const { return uint8_t(config_[66]); }
uint8_t TVirtualModule::ReplyAddress() const { return uint8_t(config_[76]); }
uint32_t TVirtualModule::CanId() const { return uint32_t(config_[71]); }
uint32_t TVirtualModule::CanReplyId() const { return uint32_t(config_[70]); }

bool TVirtualModule::IsAddressedBy(uint8_t address) const {
  if (bootMode_) return address == 1 || address == 0; // the boot loader's fixed address
  // 0 reaches every module, as a broadcast.
  return address == Address() || address == 0 ||
         (config_[87] != 0 && address == uint8_t(config_[87]));
}

QByteArray TVirtualModule::MakeReply(uint8_t replyAddress, uint8_t moduleAddress, uint8_t status,
                                     uint8_t command, int32_t value) {
  QByteArray r(9, '\0');
  r[0] = char(replyAddress);
  r[1] = char(moduleAddress);
  r[2] = char(status);
  r[3] = char(command);
  r[4] = char(uint32_t(value) >> 24);
  r[5] = char(uint32_t(value) >> 16);
  r[6] = char(uint32_t(value) >> 8);
  r[7] = char(uint32_t(value));
  unsigned s = 0;
  for (int i = 0; i < 8; ++i) s += uint8_t(r[i]);
  r[8] = char(uint8_t(s));
  return r;
}

std::optional<QByteArray> TVirtualModule::HandleDatagram(QByteArrayView frame) {
  if (frame.size() < 9) return std::nullopt;
  const auto *b = reinterpret_cast<const uint8_t *>(frame.data());
  if (!IsAddressedBy(b[0])) return std::nullopt;
  unsigned s = 0;
  for (int i = 0; i < 8; ++i) s += b[i];
  if (uint8_t(s) != b[8]) {
    if (faults_.Silent) return std::nullopt;
    return Finish(MakeReply(ReplyAddress(), Address(), vsWrongChecksum, b[1], 0), b[1]);
  }
  return Answer(b + 1);
}

std::optional<QByteArray> TVirtualModule::HandleCommand(QByteArrayView data) {
  if (data.size() < 8) return std::nullopt;
  return Answer(reinterpret_cast<const uint8_t *>(data.data()));
}

void TVirtualModule::Submit(QByteArrayView frame, quintptr tag) { Queue(HandleDatagram(frame), tag); }
void TVirtualModule::SubmitCommand(QByteArrayView data, quintptr tag) { Queue(HandleCommand(data), tag); }

void TVirtualModule::Queue(std::optional<QByteArray> reply, quintptr tag) {
  if (!reply) return;
  // Replies keep their order even when the delay changes in between.
  const qint64 due = std::max(clock_.NowMs() + ReplyDelayMs(), pending_.empty() ? 0 : pending_.back().Due);
  pending_.push_back({due, *reply, tag});
  // Replies that are due now still go out from the event loop, as from a wire.
  QTimer::singleShot(0, this, [this] { DeliverDue(); });
  WakeTicker();
}

void TVirtualModule::DeliverDue() {
  const qint64 now = clock_.NowMs();
  while (!pending_.empty() && pending_.front().Due <= now) {
    const Pending p = pending_.front();
    pending_.pop_front();
    emit ReplyReady(p.Reply, p.Tag);
  }
}

std::optional<QByteArray> TVirtualModule::Answer(const uint8_t data[8]) {
  // A module whose ticker sleeps has done nothing since: its time catches up at once.
  if (Idle() && clock_.NowMs() > lastMs_) {
    uptimeMs_ += clock_.NowMs() - lastMs_;
    lastMs_ = clock_.NowMs();
  }
  if (faults_.Silent) return std::nullopt;
  const uint8_t cmd = data[0];
  if (faults_.RefuseStatus != 0 && faults_.RefuseCount != 0 &&
      (faults_.RefuseCommand < 0 || faults_.RefuseCommand == cmd)) {
    if (faults_.RefuseCount > 0) --faults_.RefuseCount;
    return Finish(Reply(faults_.RefuseStatus, cmd, 0), cmd);
  }
  auto reply = bootMode_ ? Finish(BootExecute(data), cmd) : Finish(Execute(data), cmd);
  WakeTicker();
  return reply;
}

std::optional<QByteArray> TVirtualModule::Finish(QByteArray reply, uint8_t) {
  if (reply.isEmpty()) return std::nullopt; // a command that is not answered
  if (faults_.DropReplies > 0) {
    --faults_.DropReplies;
    return std::nullopt;
  }
  if (faults_.CorruptReplies > 0) {
    --faults_.CorruptReplies;
    const int i = std::clamp(faults_.CorruptByte, 0, 8);
    reply[i] = char(~uint8_t(reply[i]));
  }
  return reply;
}

QByteArray TVirtualModule::Reply(uint8_t status, uint8_t command, int32_t value) const {
  return MakeReply(ReplyAddress(), Address(), status, command, value);
}

// ---------------------------------------------------------------- commands

QByteArray TVirtualModule::Execute(const uint8_t data[8]) {
  const uint8_t cmd = data[0], type = data[1], motor = data[2];
  const int32_t value = ValueOf(data + 3);
  // The reply leaves with the addresses valid when the command arrived, also when the
  // command changes them.
  const uint8_t replyAddr = ReplyAddress(), moduleAddr = Address();
  auto reply = [&](uint8_t status, int32_t v) { return MakeReply(replyAddr, moduleAddr, status, cmd, v); };

  if (cmd == VirtualModuleBootEntry && !downloadMode_) {
    if (std::equal(data + 1, data + 7, VirtualModuleBootGuard)) {
      // The firmware jumps into its boot loader: the program stops, motors stop,
      // and the jump itself is not answered.
      StopProgram(asStopped);
      for (auto &m : motors_) m->Stop();
      bootMode_ = true;
      page_ = QByteArray(identity_.BootPageSize, char(0xFF));
      return QByteArray();
    }
    return reply(vsInvalidValue, value);
  }

  const bool control = cmd >= 128 && cmd <= 141;
  if (downloadMode_ && !control) {
    // Every word but a control command is stored, one after the other.
    if (writeAddress_ >= int(memory_.size()) || writeAddress_ == faults_.FailWriteAt)
      return reply(vsWriteFailed, value);
    auto &w = memory_[size_t(writeAddress_++)];
    for (int i = 0; i < 7; ++i) w[size_t(i)] = data[i];
    unsigned s = 0;
    for (int i = 0; i < 7; ++i) s += w[size_t(i)];
    w[7] = uint8_t(s);
    return reply(vsStored, value);
  }

  if (control) {
    if (downloadMode_ && cmd != cmdExitDownloadMode && cmd != cmdReadProgramMemory &&
        cmd != cmdGetApplicationStatus && cmd != cmdGetFirmwareVersion && cmd != cmdEnterDownloadMode)
      return reply(vsNotAvailable, 0);
    switch (cmd) {
    case cmdStopApplication:
      if (state_ == asRunning) StopProgram(asStopped);
      return reply(vsOk, 0);
    case cmdRunApplication:
      if (type == 1) {
        if (value < 0 || value >= int(memory_.size())) return reply(vsInvalidValue, value);
        pc_ = value;
        waiting_ = false;
      } else if (type != 0) {
        return reply(vsWrongType, 0);
      }
      skipBreakpointOnce_ = true;
      instructionBudget_ = 0;
      state_ = asRunning;
      emit StateChanged();
      return reply(vsOk, 0);
    case cmdStepApplication: {
      state_ = asStepped;
      if (waiting_) {
        if (WaitSatisfied()) {
          waiting_ = false;
          ++pc_;
        }
      } else {
        StepProgram();
      }
      skipBreakpointOnce_ = false;
      emit StateChanged();
      return reply(vsOk, 0);
    }
    case cmdResetApplication:
      ResetProgram();
      return reply(vsOk, 0);
    case cmdEnterDownloadMode:
      if (downloadMode_) {
        writeAddress_ = 0;
        return reply(vsOk, 0);
      }
      if (config_[81] != 0) return reply(vsWriteProtected, 0);
      if (AnyMotorMoving()) return reply(vsBusy, 0);
      if (state_ == asRunning || state_ == asStepped) StopProgram(asStopped);
      ResetProgram();
      breakpoints_.clear();
      downloadMode_ = true;
      writeAddress_ = 0;
      return reply(vsOk, 0);
    case cmdExitDownloadMode:
      downloadMode_ = false;
      return reply(vsOk, 0);
    case cmdReadProgramMemory: {
      QByteArray r(9, '\0');
      r[0] = char(replyAddr);
      if (value >= 0 && value < int(memory_.size())) {
        const auto &w = memory_[size_t(value)];
        for (int i = 0; i < 8; ++i) r[i + 1] = char(w[size_t(i)]);
      }
      return r;
    }
    case cmdGetApplicationStatus:
      switch (type) {
      case 0: return reply(vsOk, state_);
      case 1: return reply(vsOk, int32_t((uint32_t(state_) << 24) | (waiting_ ? 0x10000u : 0u) |
                                         (uint32_t(pc_) & 0xFFFFu)));
      case 2: return reply(vsOk, acc_);
      case 3: return reply(vsOk, x_);
      default: return reply(vsWrongType, 0);
      }
    case cmdGetFirmwareVersion: {
      if (type == 1) {
        QByteArray r(9, '\0');
        r[0] = char(replyAddr);
        for (int i = 0; i < 8; ++i) r[i + 1] = identity_.Version[i];
        const int t = ModuleTypeFromVersion(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t *>(r.constData()), 9));
        int v = 0;
        try {
          v = FirmwareVersionFromVersion(std::span<const uint8_t>(
              reinterpret_cast<const uint8_t *>(r.constData()), 9));
        } catch (const EConvertError &) {
        }
        return reply(vsOk, int32_t((uint32_t(t) << 16) | (uint32_t(v) & 0xFFFFu)));
      }
      if (type != 0) return reply(vsWrongType, 0);
      QByteArray r(9, '\0');
      r[0] = char(replyAddr);
      for (int i = 0; i < 8; ++i) r[i + 1] = identity_.Version[i];
      return r;
    }
    case cmdRestoreFactorySettings:
      if (value != VirtualModuleLockCode) return reply(vsInvalidValue, value);
      FactoryDefaults();
      PowerUp();
      return reply(vsOk, 0);
    case cmdBreakpoint:
      switch (type) {
      case 0:
        if (value < 0 || value >= int(memory_.size())) return reply(vsInvalidValue, value);
        if (std::find(breakpoints_.begin(), breakpoints_.end(), value) != breakpoints_.end())
          return reply(vsOk, value);
        if (int(breakpoints_.size()) >= identity_.MaxBreakpoints) return reply(vsInvalidValue, value);
        breakpoints_.push_back(value);
        return reply(vsOk, value);
      case 1:
        breakpoints_.erase(std::remove(breakpoints_.begin(), breakpoints_.end(), value), breakpoints_.end());
        return reply(vsOk, value);
      case 2:
        breakpoints_.clear();
        return reply(vsOk, 0);
      case 3:
        return reply(vsOk, identity_.MaxBreakpoints);
      default:
        return reply(vsWrongType, 0);
      }
    default: // 138 (reserved), 139 (ASCII mode), 140
      return reply(cmd == cmdEnterAsciiMode ? vsNotAvailable : vsInvalidCommand, 0);
    }
  }

  if (!FindInstructionByOpcode(cmd)) return reply(vsInvalidCommand, 0);
  switch (cmd) {
  case 21: case 22: case 23: case 24: case 27: case 28: case 38:
    // Flow control means something only inside a program.
    return reply(vsNotAvailable, 0);
  default:
    break;
  }
  const Outcome o = Instruction(cmd, type, motor, value, false);
  return reply(o.Status, o.Value);
}

// One instruction as a direct command or from the program.  Flow control is handled
// by StepProgram.  The value of a reading instruction is in Value; inside a program
// it goes to the accumulator.
TVirtualModule::Outcome TVirtualModule::Instruction(uint8_t op, uint8_t type, uint8_t motor,
                                                    int32_t value, bool inProgram) {
  auto motorOk = [&] { return motor < motors_.size(); };
  Outcome ok{vsOk, value};
  switch (op) {
  case 1: case 2: { // ROR, ROL
    if (!motorOk()) return {vsInvalidValue, value};
    Motor &m = *motors_[motor];
    m.mode = Motor::mVelocity;
    m.stalled = false;
    m.targetSpeed = op == 1 ? value : (value == INT32_MIN ? INT32_MAX : -value);
    return ok;
  }
  case 3: // MST
    if (!motorOk()) return {vsInvalidValue, value};
    motors_[motor]->Stop();
    return ok;
  case 4: { // MVP
    if (!motorOk()) return {vsInvalidValue, value};
    Motor &m = *motors_[motor];
    int64_t target;
    if (type == 0) {
      target = value;
    } else if (type == 1) {
      target = int64_t(m.mode == Motor::mPosition ? m.target : m.Actual()) + value;
    } else if (type == 2) {
      if (value < 0 || value >= UserCoordinates) return {vsInvalidValue, value};
      target = coords_[motor][size_t(value)];
    } else {
      return {vsWrongType, value};
    }
    m.target = int32_t(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX));
    m.mode = Motor::mPosition;
    m.stalled = false;
    return ok;
  }
  case 5: case 6: case 7: case 8: case 34: // SAP GAP STAP RSAP AAP
    return AxisParameter(op, type, motor, op == 34 ? acc_ : value);
  case 9: case 10: case 11: case 12: case 35: // SGP GGP STGP RSGP AGP
    return GlobalParameter(op, type, motor, op == 35 ? acc_ : value);
  case 13: { // RFS
    if (!motorOk()) return {vsInvalidValue, value};
    Motor &m = *motors_[motor];
    if (type == 0) {
      m.mode = Motor::mRefSearch;
      m.stalled = false;
      m.refPhase = m.RefPressed() ? 1 : 0;
      m.v = 0;
      return ok;
    }
    if (type == 1) {
      if (m.mode == Motor::mRefSearch) m.Stop();
      return ok;
    }
    if (type == 2) return {vsOk, m.mode == Motor::mRefSearch ? 1 : 0};
    return {vsWrongType, value};
  }
  case 14: // SIO
    if (motor != 2) return {vsInvalidValue, value};
    if (type >= outputs_.size()) return {vsWrongType, value};
    outputs_[type] = value != 0 ? 1 : 0;
    return ok;
  case 15: // GIO
    if (type >= 8) return {vsWrongType, 0};
    if (motor == 0) return {vsOk, inputs_[type] != 0 ? 1 : 0};
    if (motor == 1) return {vsOk, analog_[type]};
    if (motor == 2) return {vsOk, outputs_[type]};
    return {vsInvalidValue, 0};
  case 16: case 17: case 18: // PSN CSN GSN: accepted, no effect
    return {vsOk, 0};
  case 19: // CALC
    if (type > 9) return {vsWrongType, value};
    Calc(type, value);
    return {vsOk, acc_};
  case 20: { // COMP
    compare_ = acc_ < value ? -1 : (acc_ > value ? 1 : 0);
    zeroFlag_ = compare_ == 0;
    return {vsOk, acc_};
  }
  case 25: case 26: { // EI DI
    const bool on = op == 25;
    if (type == viGlobal) globalIrq_ = on;
    else enabled_[type] = on;
    if (!on && type != viGlobal) pendingIrq_[type] = false;
    return ok;
  }
  case 29: // SAC: no SPI devices attached, reads 0
    return {vsOk, 0};
  case 30: case 31: case 32: case 39: { // SCO GCO CCO ACO
    if (!motorOk()) return {vsInvalidValue, value};
    if (type >= UserCoordinates) return {vsWrongType, value};
    int32_t &c = coords_[motor][type];
    if (op == 30) c = value;
    else if (op == 32) c = motors_[motor]->Actual();
    else if (op == 39) c = acc_;
    return {vsOk, op == 30 ? value : c};
  }
  case 33: // CALCX
    if (type > 10) return {vsWrongType, 0};
    CalcX(type);
    return {vsOk, acc_};
  case 36: // CLE
    switch (type) {
    case 0: errorFlags_ = 0; break;
    case 1: case 2: case 3: case 4: case 5: errorFlags_ &= uint8_t(~(1u << (type - 1))); break;
    default: return {vsWrongType, 0};
    }
    return {vsOk, 0};
  case 37: // VECT
    if (value < 0 || value >= int(memory_.size())) return {vsInvalidValue, value};
    vectors_[type] = value;
    return ok;
  default:
    if (op >= 64 && op <= 71) return {vsOk, 0}; // user functions: none installed
    (void)inProgram;
    return {vsInvalidCommand, 0};
  }
}

TVirtualModule::Outcome TVirtualModule::AxisParameter(uint8_t op, uint8_t type, uint8_t motor, int32_t value) {
  if (motor >= motors_.size()) return {vsInvalidValue, value};
  if (!apExists_[type]) return {vsWrongType, value};
  TReadWriteSet flags;
  flags.Bits = apFlags_[type];
  Motor &m = *motors_[motor];
  const bool read = op == 6, write = op == 5 || op == 34, store = op == 7, restore = op == 8;
  if (read && !flags.Contains(PF_RD)) return {vsWrongType, 0};
  if (write && !flags.Contains(PF_WR)) return {vsWrongType, value};
  if ((store || restore) && !flags.Contains(PF_EEP)) return {vsWrongType, 0};
  if (store) {
    if (EepromLocked()) return {vsEepromLocked, 0};
    m.eep[type] = m.p[type];
    return {vsOk, m.p[type]};
  }
  if (restore) {
    m.p[type] = m.eep[type];
    return {vsOk, m.p[type]};
  }
  if (read) {
    switch (type) {
    case 0: case 128: return {vsOk, m.target};
    case 1: case 129: return {vsOk, m.Actual()};
    case 2: case 132: return {vsOk, m.mode == Motor::mVelocity ? m.targetSpeed : 0};
    case 3: case 133: return {vsOk, Clamp32(m.v)};
    case 8: case 157: return {vsOk, m.Reached() ? 1 : 0};
    case 9: case 155: return {vsOk, m.RefPressed() ? 1 : 0};
    case 10: return {vsOk, m.RightLimit() ? 1 : 0};
    case 11: return {vsOk, m.LeftLimit() ? 1 : 0};
    case 156: return {vsOk, (m.RightLimit() || m.LeftLimit()) ? 1 : 0};
    case 206: return {vsOk, m.LoadValue()};
    case 207: return {vsOk, m.stalled ? 1 : 0};
    default: return {vsOk, m.p[type]};
    }
  }
  // write
  switch (type) {
  case 0: case 128:
    return Instruction(4, 0, motor, value, false);
  case 1: case 129:
    m.pos = value;
    if (m.mode == Motor::mIdle) m.target = value;
    return {vsOk, value};
  case 2: case 132:
    return Instruction(1, 0, motor, value, false);
  case 4: case 5: case 130: case 131: case 134: case 194: case 195:
    if (value < 0) return {vsInvalidValue, value};
    m.p[type] = value;
    return {vsOk, value};
  default:
    m.p[type] = value;
    return {vsOk, value};
  }
}

TVirtualModule::Outcome TVirtualModule::GlobalParameter(uint8_t op, uint8_t type, uint8_t bank, int32_t value) {
  switch (op) {
  case 9: case 35: return SetGlobal(type, bank, value);
  case 10: return GetGlobal(type, bank);
  case 11: // STGP
    if (bank == 0) return IsConfigParameter(type) ? Outcome{vsOk, config_[type]} : Outcome{vsWrongType, 0};
    if (bank == 2) {
      if (type >= StorableUserVars) return {vsWrongType, 0};
      if (EepromLocked()) return {vsEepromLocked, 0};
      userVarsEep_[type] = userVars_[type];
      return {vsOk, userVars_[type]};
    }
    return {vsInvalidValue, 0};
  case 12: // RSGP
    if (bank == 0) return IsConfigParameter(type) ? Outcome{vsOk, config_[type]} : Outcome{vsWrongType, 0};
    if (bank == 2) {
      if (type >= StorableUserVars) return {vsWrongType, 0};
      userVars_[type] = userVarsEep_[type];
      return {vsOk, userVars_[type]};
    }
    return {vsInvalidValue, 0};
  default:
    return {vsInvalidCommand, 0};
  }
}

TVirtualModule::Outcome TVirtualModule::SetGlobal(uint8_t type, uint8_t bank, int32_t value) {
  if (bank == 2) {
    userVars_[type] = value;
    return {vsOk, value};
  }
  if (bank == 3) {
    if (type > 2) return {vsWrongType, value};
    if (value < 0) return {vsInvalidValue, value};
    timerPeriod_[type] = value;
    timerLast_[type] = uptimeMs_;
    return {vsOk, value};
  }
  if (bank != 0) return {vsInvalidValue, value};
  if (type == 73) {
    if (value == VirtualModuleLockCode) config_[73] = 1;
    else if (value == VirtualModuleUnlockCode) config_[73] = 0;
    else return {vsInvalidValue, value};
    return {vsOk, value};
  }
  if (type == 132) {
    uptimeMs_ = value;
    return {vsOk, value};
  }
  if (!IsConfigParameter(type)) return {vsWrongType, value};
  if (EepromLocked()) return {vsEepromLocked, value};
  bool valid = true;
  switch (type) {
  case 65: valid = value >= 0 && value <= 11; break;
  case 66: valid = value >= 1 && value <= 255; break;
  case 69: valid = value >= 1 && value <= 8; break;
  case 70: case 71: valid = value >= 0 && value <= 0x1FFFFFFF; break;
  case 75: case 76: case 87: valid = value >= 0 && value <= 255; break;
  case 77: case 81: case 84: case 85: case 90: valid = value == 0 || value == 1; break;
  default: break;
  }
  if (!valid) return {vsInvalidValue, value};
  config_[type] = value;
  return {vsOk, value};
}

TVirtualModule::Outcome TVirtualModule::GetGlobal(uint8_t type, uint8_t bank) const {
  if (bank == 2) return {vsOk, userVars_[type]};
  if (bank == 3) return type <= 2 ? Outcome{vsOk, timerPeriod_[type]} : Outcome{vsWrongType, 0};
  if (bank != 0) return {vsInvalidValue, 0};
  if (IsConfigParameter(type)) return {vsOk, config_[type]};
  switch (type) {
  case 128: return {vsOk, state_};
  case 129: return {vsOk, downloadMode_ ? 1 : 0};
  case 130: return {vsOk, pc_};
  case 131: return {vsOk, int32_t(appErrorFlags_)};
  case 132: return {vsOk, int32_t(uptimeMs_)};
  case 133:
    random_ = random_ * 1103515245u + 12345u;
    return {vsOk, int32_t((random_ >> 1) & 0x7FFFFFFF)};
  default: return {vsWrongType, 0};
  }
}

bool TVirtualModule::EepromLocked() const { return config_[73] != 0; }

// ---------------------------------------------------------------- arithmetic

void TVirtualModule::Calc(uint8_t op, int32_t operand) {
  const int64_t a = acc_, b = operand;
  switch (op) {
  case 0: acc_ = int32_t(uint32_t(a) + uint32_t(b)); break;
  case 1: acc_ = int32_t(uint32_t(a) - uint32_t(b)); break;
  case 2: acc_ = int32_t(uint32_t(a) * uint32_t(b)); break;
  case 3: case 4:
    if (b == 0) {
      appErrorFlags_ |= 2; // division by zero: the accumulator keeps its value
      break;
    }
    if (a == INT32_MIN && b == -1) acc_ = op == 3 ? INT32_MIN : 0;
    else acc_ = int32_t(op == 3 ? a / b : a % b);
    break;
  case 5: acc_ &= operand; break;
  case 6: acc_ |= operand; break;
  case 7: acc_ ^= operand; break;
  case 8: acc_ = ~acc_; break;
  case 9: acc_ = operand; break;
  default: return;
  }
  zeroFlag_ = acc_ == 0;
}

void TVirtualModule::CalcX(uint8_t op) {
  if (op == 9) { // LOAD: X := A
    x_ = acc_;
    return;
  }
  if (op == 10) { // SWAP
    std::swap(acc_, x_);
    zeroFlag_ = acc_ == 0;
    return;
  }
  if (op == 8) { // NOT: A := NOT X
    acc_ = ~x_;
    zeroFlag_ = acc_ == 0;
    return;
  }
  Calc(op, x_);
}

bool TVirtualModule::Condition(uint8_t code) const {
  switch (code) {
  case 0: return zeroFlag_;
  case 1: return !zeroFlag_;
  case 2: return compare_ == 0;
  case 3: return compare_ != 0;
  case 4: return compare_ > 0;
  case 5: return compare_ >= 0;
  case 6: return compare_ < 0;
  case 7: return compare_ <= 0;
  case 8: case 9: case 10: case 11: case 12: return (errorFlags_ >> (code - 8)) & 1u;
  default: return false;
  }
}

void TVirtualModule::RaiseErrorFlag(int bit) {
  if (bit >= 0 && bit < 5) errorFlags_ |= uint8_t(1u << bit);
}

// ---------------------------------------------------------------- program

bool TVirtualModule::EndsProgram(int address) const {
  return address < 0 || address >= int(memory_.size());
}

void TVirtualModule::StopProgram(TAppState state) {
  const bool changed = state_ != state;
  state_ = state;
  if (changed) emit StateChanged();
}

void TVirtualModule::ResetProgram() {
  state_ = asReset;
  pc_ = 0;
  acc_ = x_ = 0;
  zeroFlag_ = false;
  compare_ = 0;
  errorFlags_ = 0;
  appErrorFlags_ = 0;
  stack_.clear();
  waiting_ = false;
  skipBreakpointOnce_ = false;
  instructionBudget_ = 0;
  vectors_.fill(-1);
  enabled_.fill(false);
  pendingIrq_.fill(false);
  globalIrq_ = false;
  inInterrupt_.reset();
  timerPeriod_.fill(0);
  emit StateChanged();
}

bool TVirtualModule::WaitSatisfied() {
  if (EndsProgram(pc_)) return true;
  const auto &w = memory_[size_t(pc_)];
  const uint8_t event = w[1], motor = w[2];
  const int32_t value = ValueOf(&w[3]);
  const qint64 waited = uptimeMs_ - waitStartMs_;
  if (event == 0) return waited >= qint64(value) * TickMsPerWaitTick;
  if (motor >= motors_.size()) {
    appErrorFlags_ |= 1;
    return true;
  }
  const Motor &m = *motors_[motor];
  bool done = false;
  switch (event) {
  case 1: done = m.Reached(); break;
  case 2: done = m.RefPressed(); break;
  case 3: done = m.LeftLimit() || m.RightLimit(); break;
  case 4: done = m.mode != Motor::mRefSearch; break;
  default: appErrorFlags_ |= 1; return true;
  }
  if (done) return true;
  if (value > 0 && waited >= qint64(value) * TickMsPerWaitTick) {
    errorFlags_ |= 1; // ETO
    return true;
  }
  return false;
}

void TVirtualModule::StepProgram() {
  if (EndsProgram(pc_)) {
    appErrorFlags_ |= 4;
    StopProgram(asStopped);
    return;
  }
  const auto &w = memory_[size_t(pc_)];
  const uint8_t op = w[0], type = w[1], motor = w[2];
  const int32_t value = ValueOf(&w[3]);
  int next = pc_ + 1;
  switch (op) {
  case 0: // end word
  case 28: // STOP
    waiting_ = false;
    StopProgram(asStopped);
    return;
  case 21: // JC
    if (Condition(type)) next = value;
    break;
  case 22: // JA
    next = value;
    break;
  case 23: // CSUB
    if (int(stack_.size()) >= identity_.StackDepth) {
      appErrorFlags_ |= 8; // stack overflow stops the program
      StopProgram(asStopped);
      return;
    }
    stack_.push_back(pc_ + 1);
    next = value;
    break;
  case 24: // RSUB
    if (stack_.empty()) {
      appErrorFlags_ |= 8;
      StopProgram(asStopped);
      return;
    }
    next = stack_.back();
    stack_.pop_back();
    break;
  case 27: // WAIT
    waiting_ = true;
    waitStartMs_ = uptimeMs_;
    if (!WaitSatisfied()) return;
    waiting_ = false;
    break;
  case 38: // RETI
    if (!inInterrupt_) {
      appErrorFlags_ |= 8;
      StopProgram(asStopped);
      return;
    }
    pc_ = inInterrupt_->Pc;
    waiting_ = inInterrupt_->Waiting;
    waitStartMs_ = inInterrupt_->WaitStart;
    zeroFlag_ = inInterrupt_->Zero;
    compare_ = inInterrupt_->Compare;
    acc_ = inInterrupt_->Acc;
    x_ = inInterrupt_->X;
    inInterrupt_.reset();
    return;
  default: {
    if (!FindInstructionByOpcode(op)) {
      appErrorFlags_ |= 4; // not an instruction: the program stops on it
      StopProgram(asStopped);
      return;
    }
    const Outcome o = Instruction(op, type, motor, value, true);
    if (o.Status != vsOk) {
      appErrorFlags_ |= 1;
    } else if (op == 6 || op == 10 || op == 15 || op == 31 || op == 29 || (op == 13 && type == 2)) {
      acc_ = o.Value;
    }
    break;
  }
  }
  pc_ = next;
}

void TVirtualModule::EnterInterrupt(int number) {
  pendingIrq_[size_t(number)] = false;
  inInterrupt_ = InterruptSave{pc_, waiting_, waitStartMs_, zeroFlag_, compare_, acc_, x_};
  pc_ = vectors_[size_t(number)];
  waiting_ = false;
}

void TVirtualModule::CheckInterrupts() {
  for (int i = 0; i < 3; ++i) {
    if (timerPeriod_[size_t(i)] > 0 && uptimeMs_ - timerLast_[size_t(i)] >= timerPeriod_[size_t(i)]) {
      timerLast_[size_t(i)] = uptimeMs_;
      if (enabled_[size_t(i)]) pendingIrq_[size_t(i)] = true;
    }
  }
  for (size_t i = 0; i < motors_.size(); ++i) {
    Motor &m = *motors_[i];
    const size_t reached = viTargetReached + i, stall = viStall + i;
    if (m.reachedEvent) {
      m.reachedEvent = false;
      if (enabled_[reached]) pendingIrq_[reached] = true;
    }
    if (m.stallEvent) {
      m.stallEvent = false;
      if (enabled_[stall]) pendingIrq_[stall] = true;
    }
  }
}

void TVirtualModule::MotionTick(Motor &m) {
  constexpr double dt = 0.001;
  const double a = std::max<double>(1, m.p[5]);
  const double vmax = std::max<double>(0, m.p[4]);
  auto approach = [&](double vt) {
    if (m.v < vt) m.v = std::min(vt, m.v + a * dt);
    else if (m.v > vt) m.v = std::max(vt, m.v - a * dt);
  };
  switch (m.mode) {
  case Motor::mIdle:
    m.v = 0;
    return;
  case Motor::mVelocity:
    approach(m.targetSpeed);
    break;
  case Motor::mPosition: {
    const double r = double(m.target) - m.pos;
    const double dir = r > 0 ? 1 : (r < 0 ? -1 : 0);
    if (dir == 0 && m.v == 0) {
      m.mode = Motor::mIdle;
      m.reachedEvent = true;
      return;
    }
    if (m.v * dir < 0 || dir == 0) {
      approach(0);
    } else {
      const double allowed = std::sqrt(2 * a * std::fabs(r));
      double speed = std::min({std::fabs(m.v) + a * dt, vmax, allowed});
      speed = std::max(speed, std::min(a * dt, vmax));
      if (speed * dt >= std::fabs(r)) {
        m.phys += r;
        m.pos = m.target;
        m.v = 0;
        m.mode = Motor::mIdle;
        m.reachedEvent = true;
        return;
      }
      m.v = dir * speed;
    }
    break;
  }
  case Motor::mRefSearch:
    if (m.refPhase == 0) {
      m.v = -std::max<double>(1, m.p[194]);
      if (m.RefPressed()) m.refPhase = 1;
    } else {
      m.v = std::max<double>(1, m.p[195]);
      if (!m.RefPressed()) {
        m.pos = 0;
        m.Stop();
        return;
      }
    }
    break;
  }
  const double delta = m.v * dt;
  m.pos += delta;
  m.phys += delta;
  if ((m.v < 0 && m.LeftLimit() && m.p[13] == 0) || (m.v > 0 && m.RightLimit() && m.p[12] == 0)) m.Stop();
  // Stall detection (parameter 205, 0 = off): the motor stops when its load value
  // falls to 16 times the threshold or below.
  if (m.p[205] > 0 && m.v != 0 && m.LoadValue() <= m.p[205] * 16) {
    m.Stop();
    m.stalled = true;
    m.stallEvent = true;
  }
}

void TVirtualModule::TickMs() {
  ++uptimeMs_;
  for (auto &m : motors_) MotionTick(*m);
  CheckInterrupts();
  if (state_ != asRunning) return;
  instructionBudget_ = std::min<double>(instructionBudget_ + identity_.InstructionsPerMs,
                                        identity_.InstructionsPerMs);
  while (state_ == asRunning && instructionBudget_ >= 1) {
    instructionBudget_ -= 1;
    if (!inInterrupt_ && globalIrq_) {
      for (int n = 0; n < 256; ++n) {
        if (pendingIrq_[size_t(n)] && enabled_[size_t(n)] && vectors_[size_t(n)] >= 0) {
          EnterInterrupt(n);
          break;
        }
      }
    }
    if (waiting_) {
      if (!WaitSatisfied()) {
        instructionBudget_ = 0;
        break;
      }
      waiting_ = false;
      ++pc_;
      continue;
    }
    if (!skipBreakpointOnce_ &&
        std::find(breakpoints_.begin(), breakpoints_.end(), pc_) != breakpoints_.end()) {
      StopProgram(asStepped);
      break;
    }
    skipBreakpointOnce_ = false;
    StepProgram();
  }
}

bool TVirtualModule::Idle() const { return state_ != asRunning && !AnyMotorMoving(); }

void TVirtualModule::Advance() {
  const qint64 now = clock_.NowMs();
  while (lastMs_ < now) {
    if (Idle()) {
      // Nothing moves: time passes in one step.
      uptimeMs_ += now - lastMs_;
      lastMs_ = now;
      break;
    }
    ++lastMs_;
    TickMs();
  }
  DeliverDue();
  if (ticker_ && ticker_->isActive() && Idle() && pending_.empty()) ticker_->stop();
}

void TVirtualModule::WakeTicker() {
  if (ticking_ && ticker_ && !ticker_->isActive() && (!Idle() || !pending_.empty())) ticker_->start();
}

void TVirtualModule::StartTicking(int intervalMs) {
  if (!ticker_) {
    ticker_ = new QTimer(this);
    ticker_->setTimerType(Qt::PreciseTimer);
    connect(ticker_, &QTimer::timeout, this, &TVirtualModule::Advance);
  }
  ticking_ = true;
  ticker_->start(std::max(1, intervalMs));
}

void TVirtualModule::StopTicking() {
  ticking_ = false;
  if (ticker_) ticker_->stop();
}

// ---------------------------------------------------------------- boot loader

QByteArray TVirtualModule::BootVersion() const {
  // The boot loader reports the module type characters of the firmware and "B".
  const QByteArray &v = identity_.Version;
  if (v.size() == 8 && v[3] == 'V' && v[5] == '.') return v.left(3) + "B1.00";
  return v.left(4) + "B100";
}

QByteArray TVirtualModule::BootExecute(const uint8_t data[8]) {
  const uint8_t cmd = data[0], type = data[1], motor = data[2];
  const int32_t value = ValueOf(data + 3);
  auto reply = [&](uint8_t status, int32_t v) { return MakeReply(ReplyAddress(), 1, status, cmd, v); };
  const uint32_t pageSize = uint32_t(std::max(4, identity_.BootPageSize));
  auto erase = [&] { flash_ = QByteArray(qsizetype(identity_.FlashSize), char(0xFF)); };
  if (flash_.size() != qsizetype(identity_.FlashSize)) erase();
  switch (cmd) {
  case cmdGetFirmwareVersion: {
    QByteArray r(9, '\0');
    r[0] = char(ReplyAddress());
    const QByteArray v = BootVersion();
    for (int i = 0; i < 8; ++i) r[i + 1] = v[i];
    return r;
  }
  case 206:
    if (type == 0) return reply(vsOk, int32_t(pageSize));
    if (type == 1) return reply(vsOk, int32_t(identity_.FlashStart));
    if (type == 2) return reply(vsOk, int32_t(identity_.FlashSize));
    return reply(vsWrongType, 0);
  case 200:
    erase();
    page_ = QByteArray(qsizetype(pageSize), char(0xFF));
    return reply(vsOk, 0);
  case 201: {
    const uint32_t offset = (uint32_t(type) | (uint32_t(motor) << 8)) * 4;
    if (offset + 4 > pageSize && motor == 0 && (type == 126 || type == 127)) {
      // Length and checksum words of the information page, on a module whose pages
      // are smaller than that page: kept as 208 keeps them.
      (type == 126 ? bootLength_ : bootChecksum_) = uint32_t(value);
      return reply(vsOk, value);
    }
    if (offset + 4 > pageSize) return reply(vsInvalidValue, value);
    if (page_.size() != qsizetype(pageSize)) page_ = QByteArray(qsizetype(pageSize), char(0xFF));
    for (int i = 0; i < 4; ++i) page_[qsizetype(offset) + i] = char(uint32_t(value) >> (8 * i));
    return reply(vsOk, 0);
  }
  case 202: {
    const uint32_t address = uint32_t(value);
    if (address == 0x3FE00 && address >= identity_.FlashStart &&
        address - identity_.FlashStart + pageSize > identity_.FlashSize) {
      // The information page (length and checksum) lies beyond this flash: kept apart.
      page_ = QByteArray(qsizetype(pageSize), char(0xFF));
      return reply(vsOk, value);
    }
    if (address < identity_.FlashStart || address - identity_.FlashStart + pageSize > identity_.FlashSize)
      return reply(vsInvalidValue, value);
    const qsizetype at = qsizetype(address - identity_.FlashStart);
    for (qsizetype i = 0; i < qsizetype(pageSize); ++i) flash_[at + i] = page_[i];
    page_ = QByteArray(qsizetype(pageSize), char(0xFF));
    return reply(vsOk, 0);
  }
  case 203: {
    const uint32_t last = uint32_t(value);
    if (last < identity_.FlashStart || last - identity_.FlashStart >= identity_.FlashSize)
      return reply(vsInvalidValue, value);
    uint32_t sum = 0;
    for (uint32_t i = 0; i <= last - identity_.FlashStart; ++i) sum += uint8_t(flash_[qsizetype(i)]);
    return reply(vsOk, int32_t(sum));
  }
  case 208:
    if (type == 0) bootLength_ = uint32_t(value);
    else if (type == 1) bootChecksum_ = uint32_t(value);
    else return reply(vsWrongType, value);
    return reply(vsOk, value);
  case 205: {
    // The application starts: the module comes up as after power-on.
    QByteArray r = reply(vsOk, 0);
    bootMode_ = false;
    PowerUp();
    return r;
  }
  default:
    return reply(vsInvalidCommand, 0);
  }
}

// ---------------------------------------------------------------- power and state

void TVirtualModule::FactoryDefaults() {
  config_.fill(0);
  config_[65] = 0;                         // 9600 baud
  config_[66] = identity_.Address;
  config_[69] = 6;                         // 250 kbit/s
  config_[70] = int32_t(identity_.CanReplyId);
  config_[71] = int32_t(identity_.CanId);
  config_[73] = 0;                         // unlocked
  config_[75] = 0;
  config_[76] = identity_.ReplyAddress;
  config_[77] = 0;                         // no auto start
  userVarsEep_.fill(0);
  for (auto &m : motors_) Motor::Factory(m->eep);
}

void TVirtualModule::ClearRam() {
  bootMode_ = false;
  downloadMode_ = false;
  writeAddress_ = 0;
  breakpoints_.clear();
  ResetProgram();
  state_ = asStopped;
  uptimeMs_ = 0;
  timerLast_.fill(0);
  for (auto &m : motors_) {
    Motor::Factory(m->p);
    for (int n = 0; n < 256; ++n)
      if (apExists_[size_t(n)] && (apFlags_[size_t(n)] & (1u << PF_EEP))) m->p[size_t(n)] = m->eep[size_t(n)];
    m->phys = m->pos = m->v = 0;
    m->target = m->targetSpeed = 0;
    m->mode = Motor::mIdle;
    m->reachedEvent = m->stallEvent = m->stalled = false;
  }
  userVars_.fill(0);
  if (config_[85] == 0)
    for (int i = 0; i < StorableUserVars; ++i) userVars_[size_t(i)] = userVarsEep_[size_t(i)];
  outputs_.fill(0);
  for (auto &c : coords_) c.fill(0);
}

void TVirtualModule::PowerUp() {
  pending_.clear();
  ClearRam();
  if (config_[77] != 0 && memory_[0][0] != 0) {
    state_ = asRunning;
    skipBreakpointOnce_ = false;
  }
  emit StateChanged();
  WakeTicker();
}

int32_t TVirtualModule::UserVariable(int n) const { return n >= 0 && n < 256 ? userVars_[size_t(n)] : 0; }
int32_t TVirtualModule::ActualPosition(int motor) const {
  return motor >= 0 && motor < int(motors_.size()) ? motors_[size_t(motor)]->Actual() : 0;
}
int32_t TVirtualModule::TargetPosition(int motor) const {
  return motor >= 0 && motor < int(motors_.size()) ? motors_[size_t(motor)]->target : 0;
}
int32_t TVirtualModule::ActualSpeed(int motor) const {
  return motor >= 0 && motor < int(motors_.size()) ? Clamp32(motors_[size_t(motor)]->v) : 0;
}
bool TVirtualModule::MotorMoving(int motor) const {
  return motor >= 0 && motor < int(motors_.size()) && motors_[size_t(motor)]->Moving();
}
bool TVirtualModule::AnyMotorMoving() const {
  return std::any_of(motors_.begin(), motors_.end(), [](const auto &m) { return m->Moving(); });
}
int32_t TVirtualModule::Output(int port) const { return port >= 0 && port < 8 ? outputs_[size_t(port)] : 0; }

void TVirtualModule::SetInput(int port, int32_t value) {
  if (port < 0 || port >= 8) return;
  const bool rising = inputs_[size_t(port)] == 0 && value != 0;
  inputs_[size_t(port)] = value;
  const size_t irq = size_t(viInputFirst + port);
  if (rising && enabled_[irq]) pendingIrq_[irq] = true;
}

void TVirtualModule::SetMechanicalLoad(int motor, int32_t load) {
  if (motor >= 0 && motor < int(motors_.size())) motors_[size_t(motor)]->mechLoad = std::clamp(load, 0, 1023);
}

void TVirtualModule::SetAnalogInput(int port, int32_t value) {
  if (port >= 0 && port < 8) analog_[size_t(port)] = value;
}

std::array<uint8_t, 8> TVirtualModule::ProgramWord(int address) const {
  if (address < 0 || address >= int(memory_.size())) return {};
  return memory_[size_t(address)];
}

void TVirtualModule::LoadProgram(const std::vector<std::array<uint8_t, 8>> &words) {
  size_t i = 0;
  for (; i < words.size() && i < memory_.size(); ++i) {
    memory_[i] = words[i];
    unsigned s = 0;
    for (int k = 0; k < 7; ++k) s += memory_[i][size_t(k)];
    memory_[i][7] = uint8_t(s);
  }
  if (i < memory_.size()) memory_[i] = {};
}

bool TVirtualModule::SaveState(const QString &path) const {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(StateData());
  return f.commit();
}

bool TVirtualModule::LoadState(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  return RestoreStateData(f.readAll());
}

QByteArray TVirtualModule::StateData() const {
  QJsonObject o;
  o["version"] = QString::fromLatin1(identity_.Version);
  QJsonArray mem;
  int used = int(memory_.size());
  while (used > 0 && memory_[size_t(used - 1)] == std::array<uint8_t, 8>{}) --used;
  for (int i = 0; i < used; ++i)
    mem.append(QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(memory_[size_t(i)].data()), 8).toHex()));
  o["memory"] = mem;
  auto arr = [](const std::array<int32_t, 256> &a) {
    QJsonArray j;
    for (int32_t v : a) j.append(v);
    return j;
  };
  o["config"] = arr(config_);
  o["uservars"] = arr(userVarsEep_);
  QJsonArray ms;
  for (const auto &m : motors_) ms.append(arr(m->eep));
  o["axes"] = ms;
  return QJsonDocument(o).toJson();
}

bool TVirtualModule::RestoreStateData(const QByteArray &data) {
  const QJsonDocument doc = QJsonDocument::fromJson(data);
  if (!doc.isObject()) return false;
  const QJsonObject o = doc.object();
  auto toArr = [](const QJsonValue &v, std::array<int32_t, 256> &a) {
    const QJsonArray j = v.toArray();
    if (j.size() != 256) return false;
    for (int i = 0; i < 256; ++i) a[size_t(i)] = int32_t(j[i].toInteger());
    return true;
  };
  std::array<int32_t, 256> config{}, vars{};
  if (!toArr(o["config"], config) || !toArr(o["uservars"], vars)) return false;
  std::vector<std::array<uint8_t, 8>> mem(memory_.size(), std::array<uint8_t, 8>{});
  const QJsonArray jm = o["memory"].toArray();
  for (int i = 0; i < jm.size() && i < int(mem.size()); ++i) {
    const QByteArray w = QByteArray::fromHex(jm[i].toString().toLatin1());
    if (w.size() != 8) return false;
    for (int k = 0; k < 8; ++k) mem[size_t(i)][size_t(k)] = uint8_t(w[k]);
  }
  const QJsonArray axes = o["axes"].toArray();
  std::vector<std::array<int32_t, 256>> eeps(motors_.size());
  for (size_t i = 0; i < motors_.size(); ++i) {
    eeps[i] = motors_[i]->eep;
    if (int(i) < axes.size() && !toArr(axes[int(i)], eeps[i])) return false;
  }
  memory_ = std::move(mem);
  config_ = config;
  userVarsEep_ = vars;
  for (size_t i = 0; i < motors_.size(); ++i) motors_[i]->eep = eeps[i];
  PowerUp();
  return true;
}
