#pragma once
// The virtual module's KAPL machine: the processor that stores and runs programs.
//
// It holds the program memory (one 8-byte word per address, byte 7 the checksum of
// bytes 0..6), download mode, the breakpoints, the program state (application state,
// program counter, accumulator A, X register, zero and compare flags, error flags,
// subroutine stack, WAIT), the interrupts (vectors, enables, pending requests, the
// three timers), the I/O ports and the user coordinates, and the uptime counter.
//
// Instructions come from the one instruction table of the language library: the same
// rows the assembler encodes.  Instruction() executes one of them, as a direct command
// or from the program; SAP/GAP/STAP/RSAP/AAP and SGP/GGP/STGP/RSGP/AGP go to the
// parameter store and, for measured values, to the drive model (kaplparameters.cpp).
// TickMs() is one simulated millisecond: the drive model moves, timers and motor
// events raise interrupts, and a running program executes up to InstructionsPerMs
// instructions, stopping before an instruction that carries a breakpoint.
//
// Units and rules: WAIT TICKS and WAIT time-outs count 10 ms ticks; division by zero
// leaves A unchanged and sets an application error flag; stack overflow, RSUB without
// CSUB and RETI outside an interrupt stop the program; RETI restores A, X and flags.

#include "sim/drivemodel.h"
#include "sim/parameterstore.h"
#include "sim/virtualtypes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class TKaplMachine {
public:
  using TWord = std::array<uint8_t, 8>;

  TKaplMachine(const TVirtualModuleIdentity &identity, TVirtualModuleFaults &faults, TParameterStore &params,
               TDriveModel &drive);

  // Called when the program state changes (run, stop, breakpoint, end, reset).
  std::function<void()> StateChanged;

  // ---- Commands ----
  bool DownloadMode() const { return downloadMode_; }
  // A word sent in download mode: stored at the next address (status 101), or status 7
  // beyond the memory or at the faults' FailWriteAt.
  TVirtualOutcome StoreWord(const uint8_t data[8]);
  // Module control commands 128..141 but 134 (read memory), 136 (version) and 137
  // (factory defaults), which need the module as a whole.
  TVirtualOutcome Control(uint8_t cmd, uint8_t type, int32_t value);
  // One instruction sent as a direct command (flow control is refused there).
  TVirtualOutcome Direct(uint8_t op, uint8_t type, uint8_t motor, int32_t value);
  // One instruction, as a direct command or from the program.  The value of a reading
  // instruction is in Value; inside a program it goes to the accumulator.
  TVirtualOutcome Instruction(uint8_t op, uint8_t type, uint8_t motor, int32_t value, bool inProgram);

  // The program stops where it is (the firmware jumps into its boot loader).
  void Halt() { StopProgram(asStopped); }

  // ---- Time and power ----
  void TickMs();
  bool Running() const { return state_ == asRunning; }
  qint64 UptimeMs() const { return uptimeMs_; }
  void AddUptime(qint64 ms) { uptimeMs_ += ms; }
  // RAM after a power cycle (program memory stays); the stored program starts when
  // autoStart is set and memory holds one.
  void PowerUp(bool autoStart);

  // ---- Observation and set-up ----
  TAppState AppState() const { return state_; }
  int ProgramCounter() const { return pc_; }
  const std::vector<int> &Breakpoints() const { return breakpoints_; }
  bool Waiting() const { return waiting_; }
  int32_t Accumulator() const { return acc_; }
  int32_t XRegister() const { return x_; }
  int32_t Output(int port) const;
  void SetInput(int port, int32_t value);
  void SetAnalogInput(int port, int32_t value);
  uint8_t ErrorFlags() const { return errorFlags_; }
  void RaiseErrorFlag(int bit);
  int MemoryWords() const { return int(memory_.size()); }
  TWord ProgramWord(int address) const;
  void LoadProgram(const std::vector<TWord> &words);
  const std::vector<TWord> &Memory() const { return memory_; }
  void SetMemory(std::vector<TWord> memory) { memory_ = std::move(memory); }

private:
  TVirtualOutcome AxisParameter(uint8_t op, uint8_t type, uint8_t motor, int32_t value);
  TVirtualOutcome GlobalParameter(uint8_t op, uint8_t type, uint8_t bank, int32_t value);
  TVirtualOutcome SetGlobal(uint8_t type, uint8_t bank, int32_t value);
  TVirtualOutcome GetGlobal(uint8_t type, uint8_t bank);
  bool Condition(uint8_t code) const;
  void Calc(uint8_t op, int32_t operand);
  void CalcX(uint8_t op);
  void StepProgram();               // executes one instruction at pc_
  bool WaitSatisfied();             // re-checks the WAIT at pc_
  void CheckInterrupts();
  void EnterInterrupt(int number);
  void StopProgram(TAppState state);
  void ResetProgram();
  bool EndsProgram(int address) const;
  void Changed() { if (StateChanged) StateChanged(); }

  const TVirtualModuleIdentity &identity_;
  TVirtualModuleFaults &faults_;
  TParameterStore &params_;
  TDriveModel &drive_;
  qint64 uptimeMs_ = 0;

  // Program memory and download.
  std::vector<TWord> memory_;
  bool downloadMode_ = false;
  int writeAddress_ = 0;
  std::vector<int> breakpoints_;

  // Program state.
  TAppState state_ = asStopped;
  int pc_ = 0;
  int32_t acc_ = 0;
  int32_t x_ = 0;
  bool zeroFlag_ = false;
  int compare_ = 0;                  // sign of (A - value) of the last COMP
  uint8_t errorFlags_ = 0;
  uint32_t appErrorFlags_ = 0;       // global parameter 131
  std::vector<int> stack_;
  bool waiting_ = false;
  qint64 waitStartMs_ = 0;
  bool skipBreakpointOnce_ = false;
  double instructionBudget_ = 0;

  // Interrupts.
  struct InterruptSave { int Pc; bool Waiting; qint64 WaitStart; bool Zero; int Compare; int32_t Acc; int32_t X; };
  std::array<int, 256> vectors_{};
  std::array<bool, 256> enabled_{};
  std::array<bool, 256> pendingIrq_{};
  bool globalIrq_ = false;
  std::optional<InterruptSave> inInterrupt_;
  std::array<qint64, 3> timerLast_{};
  std::array<int32_t, 3> timerPeriod_{};

  // I/O and coordinates.
  std::array<int32_t, 8> inputs_{};
  std::array<int32_t, 8> analog_{};
  std::array<int32_t, 8> outputs_{};
  std::array<std::array<int32_t, 21>, 6> coords_{};
  uint32_t random_ = 12345;          // global parameter 133
};
