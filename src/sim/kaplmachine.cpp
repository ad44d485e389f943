/*
 * Interprets the virtual module's stored program and its application-control commands, acting on
 * the drive model and the parameter store. Downloaded words go into memory through StoreWord or
 * LoadProgram, each with an 8-bit sum in its last byte. Direct and StepProgram both run
 * instructions through Instruction, with flow control handled only in StepProgram. TickMs drives
 * everything: it advances the drive by one millisecond, turns timer, motor and input events into
 * pending interrupts, then runs as many program steps as the instruction budget allows, stopping
 * on waits and breakpoints. Registers, flags, stack, vectors and the interrupt save area belong to
 * the program and are cleared by ResetProgram; memory and breakpoints survive it.
 */
#include "sim/kaplmachine.h"

#include "lang/instructionset.h"

#include <algorithm>

namespace {
constexpr int TickMsPerWaitTick = 10;   // WAIT TICKS and WAIT time-outs count 10 ms ticks
constexpr int UserCoordinates = 21;     // coordinates 0..20 per motor
} // namespace

TKaplMachine::TKaplMachine(const TVirtualModuleIdentity &identity, TVirtualModuleFaults &faults,
                           TParameterStore &params, TDriveModel &drive)
    : identity_(identity), faults_(faults), params_(params), drive_(drive),
      memory_(size_t(identity.MemoryWords), TWord{}) {}

// ---------------------------------------------------------------- commands

TVirtualOutcome TKaplMachine::StoreWord(const uint8_t data[8]) {
  const int32_t value = VirtualValueOf(data + 3);
  // A write past memory or at the fault address fails and does not advance the address, so a retry
  // targets the same word.
  if (writeAddress_ >= int(memory_.size()) || writeAddress_ == faults_.FailWriteAt) return {vsWriteFailed, value};
  TWord &w = memory_[size_t(writeAddress_++)];
  for (int i = 0; i < 7; ++i) w[size_t(i)] = data[i];
  unsigned s = 0;
  for (int i = 0; i < 7; ++i) s += w[size_t(i)];
  // The last byte is the 8-bit sum of the first seven: bytes 4,0,0,0,0,3,232 give 239.
  w[7] = uint8_t(s);
  return {vsStored, value};
}

TVirtualOutcome TKaplMachine::Control(uint8_t cmd, uint8_t type, int32_t value) {
  switch (cmd) {
  case cmdStopApplication:
    // A stepped (paused) program stays stepped; only a running one is stopped.
    if (state_ == asRunning) StopProgram(asStopped);
    return TVirtualOutcome{vsOk, 0};
  case cmdRunApplication:
    if (type == 1) {
      if (value < 0 || value >= int(memory_.size())) return TVirtualOutcome{vsInvalidValue, value};
      pc_ = value;
      waiting_ = false;
    } else if (type != 0) {
      return TVirtualOutcome{vsWrongType, 0};
    }
    // The first instruction after a run command passes any breakpoint on it, so resuming from a
    // breakpoint does not stop at once; the budget restarts empty.
    skipBreakpointOnce_ = true;
    instructionBudget_ = 0;
    state_ = asRunning;
    Changed();
    return TVirtualOutcome{vsOk, 0};
  case cmdStepApplication: {
    state_ = asStepped;
    // A step while waiting only re-tests the wait, and moves past the WAIT when it is satisfied;
    // it runs no further instruction.
    if (waiting_) {
      if (WaitSatisfied()) {
        waiting_ = false;
        ++pc_;
      }
    } else {
      StepProgram();
    }
    skipBreakpointOnce_ = false;
    Changed();
    return TVirtualOutcome{vsOk, 0};
  }
  case cmdResetApplication:
    ResetProgram();
    return TVirtualOutcome{vsOk, 0};
  case cmdEnterDownloadMode:
    // Entering again while already in download mode only rewinds the write address.
    if (downloadMode_) {
      writeAddress_ = 0;
      return TVirtualOutcome{vsOk, 0};
    }
    if (params_.Config(81) != 0) return TVirtualOutcome{vsWriteProtected, 0};
    if (drive_.AnyMoving()) return TVirtualOutcome{vsBusy, 0};
    // Program state and breakpoints are cleared before a download, so no stale pc or breakpoint
    // points into the new code.
    if (state_ == asRunning || state_ == asStepped) StopProgram(asStopped);
    ResetProgram();
    breakpoints_.clear();
    downloadMode_ = true;
    writeAddress_ = 0;
    return TVirtualOutcome{vsOk, 0};
  case cmdExitDownloadMode:
    downloadMode_ = false;
    return TVirtualOutcome{vsOk, 0};
  case cmdGetApplicationStatus:
    switch (type) {
    case 0: return TVirtualOutcome{vsOk, state_};
    // The state goes in bits 24 and up, waiting in bit 16 and the pc in the low 16 bits: state 2,
    // waiting, at address 300 gives 0x0201012C.
    case 1: return TVirtualOutcome{vsOk, int32_t((uint32_t(state_) << 24) | (waiting_ ? 0x10000u : 0u) |
                                       (uint32_t(pc_) & 0xFFFFu))};
    case 2: return TVirtualOutcome{vsOk, acc_};
    case 3: return TVirtualOutcome{vsOk, x_};
    default: return TVirtualOutcome{vsWrongType, 0};
    }
  case cmdBreakpoint:
    switch (type) {
    case 0:
      if (value < 0 || value >= int(memory_.size())) return TVirtualOutcome{vsInvalidValue, value};
      // Adding an existing breakpoint succeeds without a second entry, so a full list still
      // accepts it.
      if (std::find(breakpoints_.begin(), breakpoints_.end(), value) != breakpoints_.end())
        return TVirtualOutcome{vsOk, value};
      if (int(breakpoints_.size()) >= identity_.MaxBreakpoints) return TVirtualOutcome{vsInvalidValue, value};
      breakpoints_.push_back(value);
      return TVirtualOutcome{vsOk, value};
    case 1:
      // Removing an address that is not set still answers OK.
      breakpoints_.erase(std::remove(breakpoints_.begin(), breakpoints_.end(), value), breakpoints_.end());
      return TVirtualOutcome{vsOk, value};
    case 2:
      breakpoints_.clear();
      return TVirtualOutcome{vsOk, 0};
    case 3:
      return TVirtualOutcome{vsOk, identity_.MaxBreakpoints};
    default:
      return TVirtualOutcome{vsWrongType, 0};
    }
  default: // 138 (reserved), 139 (ASCII mode), 140
    return TVirtualOutcome{cmd == cmdEnterAsciiMode ? vsNotAvailable : vsInvalidCommand, 0};
  }
}

TVirtualOutcome TKaplMachine::Direct(uint8_t op, uint8_t type, uint8_t motor, int32_t value) {
  if (!FindInstructionByOpcode(op)) return {vsInvalidCommand, 0};
  switch (op) {
  case 21: case 22: case 23: case 24: case 27: case 28: case 38:
    // Flow control means something only inside a program.
    return {vsNotAvailable, 0};
  default:
    return Instruction(op, type, motor, value, false);
  }
}

TVirtualOutcome TKaplMachine::Instruction(uint8_t op, uint8_t type, uint8_t motor,
                                                    int32_t value, bool inProgram) {
  auto motorOk = [&] { return motor < size_t(drive_.Count()); };
  TVirtualOutcome ok{vsOk, value};
  switch (op) {
  case 1: case 2: { // ROR, ROL
    if (!motorOk()) return {vsInvalidValue, value};
    // ROL negates the speed; INT32_MIN, whose negation does not fit, becomes INT32_MAX.
    drive_.Rotate(motor, op == 1 ? value : (value == INT32_MIN ? INT32_MAX : -value));
    return ok;
  }
  case 3: // MST
    if (!motorOk()) return {vsInvalidValue, value};
    drive_.Stop(motor);
    return ok;
  case 4: { // MVP
    if (!motorOk()) return {vsInvalidValue, value};
    const TVirtualMotor &m = drive_.Motor(motor);
    int64_t target;
    if (type == 0) {
      target = value;
    } else if (type == 1) {
      // A relative move adds to the current target while positioning, so repeated relative moves
      // add up instead of being lost.
      target = int64_t(m.mode == TVirtualMotor::mPosition ? m.target : m.Actual()) + value;
    } else if (type == 2) {
      if (value < 0 || value >= UserCoordinates) return {vsInvalidValue, value};
      target = coords_[motor][size_t(value)];
    } else {
      return {vsWrongType, value};
    }
    // The target is computed in 64 bits and saturated: 2147483000 + 1000 gives 2147483647.
    drive_.MoveTo(motor, int32_t(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX)));
    return ok;
  }
  case 5: case 6: case 7: case 8: case 34: // SAP GAP STAP RSAP AAP
    // AAP and AGP write the accumulator instead of the instruction's value.
    return AxisParameter(op, type, motor, op == 34 ? acc_ : value);
  case 9: case 10: case 11: case 12: case 35: // SGP GGP STGP RSGP AGP
    return GlobalParameter(op, type, motor, op == 35 ? acc_ : value);
  case 13: { // RFS
    if (!motorOk()) return {vsInvalidValue, value};
    if (type == 0) {
      drive_.StartReferenceSearch(motor);
      return ok;
    }
    if (type == 1) {
      drive_.StopReferenceSearch(motor);
      return ok;
    }
    if (type == 2) return {vsOk, drive_.Motor(motor).mode == TVirtualMotor::mRefSearch ? 1 : 0};
    return {vsWrongType, value};
  }
  case 14: // SIO
    if (motor != 2) return {vsInvalidValue, value};
    if (type >= outputs_.size()) return {vsWrongType, value};
    outputs_[type] = value != 0 ? 1 : 0;
    return ok;
  case 15: // GIO
    if (type >= 8) return {vsWrongType, 0};
    // Bank 0 reports digital inputs as 0/1, bank 1 the raw analog value, and bank 2 the outputs.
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
    // The compare result is -1, 0 or 1 from the accumulator against the value, and it also sets
    // the zero flag.
    compare_ = acc_ < value ? -1 : (acc_ > value ? 1 : 0);
    zeroFlag_ = compare_ == 0;
    return {vsOk, acc_};
  }
  case 25: case 26: { // EI DI
    const bool on = op == 25;
    if (type == viGlobal) globalIrq_ = on;
    else enabled_[type] = on;
    // Disabling a single interrupt also drops its pending request, so re-enabling does not fire a
    // stale event; the global switch keeps requests.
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
    else if (op == 32) c = drive_.Motor(motor).Actual();
    else if (op == 39) c = acc_;
    // SCO answers the value it set; GCO, CCO and ACO answer the coordinate as it now stands.
    return {vsOk, op == 30 ? value : c};
  }
  case 33: // CALCX
    if (type > 10) return {vsWrongType, 0};
    CalcX(type);
    return {vsOk, acc_};
  case 36: // CLE
    switch (type) {
    case 0: errorFlags_ = 0; break;
    // Types 1..5 clear bit type-1: type 3 clears bit 2 (value 4).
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

// ---------------------------------------------------------------- arithmetic

void TKaplMachine::Calc(uint8_t op, int32_t operand) {
  const int64_t a = acc_, b = operand;
  switch (op) {
  // Addition, subtraction and multiplication wrap modulo 2^32 through unsigned arithmetic instead
  // of overflowing.
  case 0: acc_ = int32_t(uint32_t(a) + uint32_t(b)); break;
  case 1: acc_ = int32_t(uint32_t(a) - uint32_t(b)); break;
  case 2: acc_ = int32_t(uint32_t(a) * uint32_t(b)); break;
  case 3: case 4:
    if (b == 0) {
      // The zero flag is still updated from the unchanged accumulator after the break.
      appErrorFlags_ |= 2; // division by zero: the accumulator keeps its value
      break;
    }
    // INT32_MIN / -1 would overflow, so it gives INT32_MIN and the remainder 0; other divisions
    // truncate toward zero: -7 / 2 is -3 and -7 % 2 is -1.
    if (a == INT32_MIN && b == -1) acc_ = op == 3 ? INT32_MIN : 0;
    else acc_ = int32_t(op == 3 ? a / b : a % b);
    break;
  case 5: acc_ &= operand; break;
  case 6: acc_ |= operand; break;
  case 7: acc_ ^= operand; break;
  case 8: acc_ = ~acc_; break;
  case 9: acc_ = operand; break;
  // Unknown operations leave the accumulator and the zero flag untouched.
  default: return;
  }
  zeroFlag_ = acc_ == 0;
}

void TKaplMachine::CalcX(uint8_t op) {
  // LOAD leaves the zero flag alone, unlike SWAP and NOT.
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
  // Operations 0..7 use X as the operand, with the result in the accumulator.
  Calc(op, x_);
}

bool TKaplMachine::Condition(uint8_t code) const {
  switch (code) {
  case 0: return zeroFlag_;
  case 1: return !zeroFlag_;
  case 2: return compare_ == 0;
  case 3: return compare_ != 0;
  case 4: return compare_ > 0;
  case 5: return compare_ >= 0;
  case 6: return compare_ < 0;
  case 7: return compare_ <= 0;
  // Codes 8..12 test error flag bits 0..4; code 8 is bit 0, which a timed-out WAIT sets.
  case 8: case 9: case 10: case 11: case 12: return (errorFlags_ >> (code - 8)) & 1u;
  default: return false;
  }
}

void TKaplMachine::RaiseErrorFlag(int bit) {
  // Bits outside 0..4 are ignored, matching the five flags that Condition and CLE use.
  if (bit >= 0 && bit < 5) errorFlags_ |= uint8_t(1u << bit);
}

// ---------------------------------------------------------------- program

bool TKaplMachine::EndsProgram(int address) const {
  return address < 0 || address >= int(memory_.size());
}

void TKaplMachine::StopProgram(TAppState state) {
  const bool changed = state_ != state;
  state_ = state;
  // Observers are notified only on a real state change.
  if (changed) Changed();
}

void TKaplMachine::ResetProgram() {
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
  // A vector of -1 means no handler; TickMs enters only interrupts whose vector is 0 or more.
  vectors_.fill(-1);
  enabled_.fill(false);
  pendingIrq_.fill(false);
  globalIrq_ = false;
  inInterrupt_.reset();
  timerPeriod_.fill(0);
  Changed();
}

bool TKaplMachine::WaitSatisfied() {
  // A pc outside memory ends the wait, so StepProgram then stops the program there.
  if (EndsProgram(pc_)) return true;
  const auto &w = memory_[size_t(pc_)];
  const uint8_t event = w[1], motor = w[2];
  const int32_t value = VirtualValueOf(&w[3]);
  const qint64 waited = uptimeMs_ - waitStartMs_;
  // Event 0 is a plain delay in 10 ms ticks: a value of 50 waits 500 ms.
  if (event == 0) return waited >= qint64(value) * TickMsPerWaitTick;
  if (motor >= size_t(drive_.Count())) {
    // A bad motor or event ends the wait at once and sets application error bit 0.
    appErrorFlags_ |= 1;
    return true;
  }
  const TVirtualMotor &m = drive_.Motor(motor);
  bool done = false;
  switch (event) {
  case 1: done = m.Reached(); break;
  case 2: done = m.RefPressed(); break;
  case 3: done = m.LeftLimit() || m.RightLimit(); break;
  case 4: done = m.mode != TVirtualMotor::mRefSearch; break;
  default: appErrorFlags_ |= 1; return true;
  }
  if (done) return true;
  // A value of 0 means no time-out: the wait lasts until the event happens.
  if (value > 0 && waited >= qint64(value) * TickMsPerWaitTick) {
    errorFlags_ |= 1; // ETO
    return true;
  }
  return false;
}

void TKaplMachine::StepProgram() {
  if (EndsProgram(pc_)) {
    appErrorFlags_ |= 4;
    StopProgram(asStopped);
    return;
  }
  const auto &w = memory_[size_t(pc_)];
  const uint8_t op = w[0], type = w[1], motor = w[2];
  const int32_t value = VirtualValueOf(&w[3]);
  // Jump targets are not checked here; a target outside memory is caught by EndsProgram on the
  // next step.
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
    // The return address is the word after CSUB.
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
    // An unsatisfied WAIT leaves pc on itself; TickMs or a step later moves past it once
    // WaitSatisfied holds.
    if (!WaitSatisfied()) return;
    waiting_ = false;
    break;
  case 38: // RETI
    if (!inInterrupt_) {
      appErrorFlags_ |= 8;
      StopProgram(asStopped);
      return;
    }
    // The saved pc is the instruction that had not yet run when the interrupt was taken, so
    // returning resumes there, without the pc = next below.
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
    const TVirtualOutcome o = Instruction(op, type, motor, value, true);
    // A refused instruction sets application error bit 0, but the program goes on.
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

void TKaplMachine::EnterInterrupt(int number) {
  pendingIrq_[size_t(number)] = false;
  // The wait state and its start time are saved, so a WAIT that was interrupted keeps its original
  // deadline after RETI.
  inInterrupt_ = InterruptSave{pc_, waiting_, waitStartMs_, zeroFlag_, compare_, acc_, x_};
  pc_ = vectors_[size_t(number)];
  waiting_ = false;
}

void TKaplMachine::CheckInterrupts() {
  for (int i = 0; i < 3; ++i) {
    // A timer restarts its period whether or not its interrupt is enabled, so enabling it later
    // does not fire at once for time already passed.
    if (timerPeriod_[size_t(i)] > 0 && uptimeMs_ - timerLast_[size_t(i)] >= timerPeriod_[size_t(i)]) {
      timerLast_[size_t(i)] = uptimeMs_;
      if (enabled_[size_t(i)]) pendingIrq_[size_t(i)] = true;
    }
  }
  for (size_t i = 0; i < size_t(drive_.Count()); ++i) {
    TVirtualMotor &m = drive_.Motor(int(i));
    const size_t reached = viTargetReached + i, stall = viStall + i;
    // Motor events are consumed every tick, even when their interrupt is disabled, so such an
    // event is lost rather than kept.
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

void TKaplMachine::TickMs() {
  ++uptimeMs_;
  // The drive moves first, so interrupts and waits in this millisecond see the new motion state.
  drive_.Tick();
  CheckInterrupts();
  if (state_ != asRunning) return;
  // The budget is capped at one millisecond's worth, so no backlog builds up; at 0.5 per ms it
  // reaches 1 every second millisecond, giving one instruction per 2 ms.
  instructionBudget_ = std::min<double>(instructionBudget_ + identity_.InstructionsPerMs,
                                        identity_.InstructionsPerMs);
  while (state_ == asRunning && instructionBudget_ >= 1) {
    instructionBudget_ -= 1;
    // Only one interrupt level exists, and the lowest pending number wins; requests wait while a
    // handler runs.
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
        // An unsatisfied wait gives up the rest of the budget instead of testing the wait again
        // and again in the same millisecond.
        instructionBudget_ = 0;
        break;
      }
      waiting_ = false;
      ++pc_;
      continue;
    }
    if (!skipBreakpointOnce_ &&
        std::find(breakpoints_.begin(), breakpoints_.end(), pc_) != breakpoints_.end()) {
      // The breakpoint stops the program before the instruction at pc runs, leaving it stepped.
      StopProgram(asStepped);
      break;
    }
    skipBreakpointOnce_ = false;
    StepProgram();
  }
}


// ---------------------------------------------------------------- power and observation

void TKaplMachine::PowerUp(bool autoStart) {
  downloadMode_ = false;
  writeAddress_ = 0;
  breakpoints_.clear();
  ResetProgram();
  // ResetProgram leaves asReset; a power-up shows stopped instead.
  state_ = asStopped;
  uptimeMs_ = 0;
  timerLast_.fill(0);
  outputs_.fill(0);
  for (auto &c : coords_) c.fill(0);
  // The program starts by itself only if the first word is not an end word; with no breakpoint
  // skip, a breakpoint at address 0 stops it at once.
  if (autoStart && memory_[0][0] != 0) {
    state_ = asRunning;
    skipBreakpointOnce_ = false;
  }
}

int32_t TKaplMachine::Output(int port) const { return port >= 0 && port < 8 ? outputs_[size_t(port)] : 0; }

void TKaplMachine::SetInput(int port, int32_t value) {
  if (port < 0 || port >= 8) return;
  // Only a rising edge, from 0 to nonzero, requests the input's interrupt.
  const bool rising = inputs_[size_t(port)] == 0 && value != 0;
  inputs_[size_t(port)] = value;
  const size_t irq = size_t(viInputFirst + port);
  if (rising && enabled_[irq]) pendingIrq_[irq] = true;
}

void TKaplMachine::SetAnalogInput(int port, int32_t value) {
  if (port >= 0 && port < 8) analog_[size_t(port)] = value;
}

TKaplMachine::TWord TKaplMachine::ProgramWord(int address) const {
  // Addresses outside memory read as an all-zero word, whose opcode 0 is an end word.
  if (address < 0 || address >= int(memory_.size())) return {};
  return memory_[size_t(address)];
}

void TKaplMachine::LoadProgram(const std::vector<TWord> &words) {
  size_t i = 0;
  for (; i < words.size() && i < memory_.size(); ++i) {
    memory_[i] = words[i];
    unsigned s = 0;
    for (int k = 0; k < 7; ++k) s += memory_[i][size_t(k)];
    // Checksums are recomputed, so the words' own last bytes are ignored.
    memory_[i][7] = uint8_t(s);
  }
  // A zero word after the last loaded one marks the program end; a program longer than memory is
  // cut off.
  if (i < memory_.size()) memory_[i] = {};
}
