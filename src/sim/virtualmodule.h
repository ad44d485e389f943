#pragma once
// The virtual module: a software KAPL module that behaves like a real one on every
// wire the workbench speaks.  It holds program memory, download mode, a KAPL
// interpreter for every instruction of the instruction table, axis and global
// parameters with their EEPROM copies, I/O, a motion model per motor, breakpoints,
// the application status, EEPROM lock and auto start, and factory defaults.
//
// The module is wire-neutral.  Front-ends hand it command datagrams and send its
// replies on their own wire:
//   - HandleDatagram(): the 9-byte byte-stream form (address, command, type,
//     motor/bank, value, checksum), as on a serial line or an RS-485 bus.  A datagram
//     for another address is ignored (several modules can share one stream); a wrong
//     checksum is answered with status 1 and changes nothing.
//   - HandleCommand(): the 8 bytes without address and checksum (command, type,
//     motor/bank, value, eighth byte), as a CAN frame or a direct-USB packet carries.
//   - Submit() / SubmitCommand(): the same, answered asynchronously: the reply is
//     queued for the configured latency (module clock) and emitted by ReplyReady()
//     from Advance(), as a real wire delivers it later.
// Every reply is the 9-byte reply datagram: reply address, module address, status,
// command, value (most significant byte first), checksum of bytes 0..7.  The replies
// to 134 (read program memory) and 136 (firmware version, type 0) carry the stored
// word or the eight version characters in bytes 1..8 instead.
//
// Time.  The module reads one TClock.  Advance() brings motion, the program and the
// reply queue up to the clock's present, in steps of one millisecond; StartTicking()
// calls it from a QTimer for a module on the system clock.  Tests use a
// TVirtualClock, advance it and call Advance(), so that simulated seconds pass at
// once.  docs/virtual-module.md lists every command and status the module answers.

#include "core/clock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

// Everything that tells one module from another.  The defaults are the embedded
// module of the workbench: a one-motor stepper module (type 1161, "VRAX-1161") that
// takes programs and supports debugging, firmware 1.40.
struct TVirtualModuleIdentity {
  // Eight version characters, "###V#.##" or "####V###".
  QByteArray Version = "1161V140";
  uint8_t Address = 1;            // serial module address (global parameter 66)
  uint8_t ReplyAddress = 2;       // serial host address (global parameter 76)
  uint32_t CanId = 1;             // CAN ID the module listens to (global parameter 71)
  uint32_t CanReplyId = 2;        // CAN reply ID (global parameter 70)
  int Motors = 1;                 // 1..6
  int MemoryWords = 2048;         // program memory size in instruction words
  int MaxBreakpoints = 16;        // breakpoint capacity (141 type 3)
  int LatencyMs = 0;              // time from a command to its reply (Submit)
  int InstructionsPerMs = 10;     // program speed: instructions per millisecond
  int StackDepth = 8;             // subroutine nesting (CSUB)
  // The datagram boot loader (instruction 242 with VirtualModuleBootGuard enters it).
  int BootPageSize = 256;         // flash page size in bytes (206 type 0)
  uint32_t FlashStart = 0;        // flash start address (206 type 1)
  uint32_t FlashSize = 131072;    // flash size in bytes (206 type 2)
};

// Faults for tests and for trying a host program's error paths.
struct TVirtualModuleFaults {
  bool Silent = false;            // answer nothing at all
  int DropReplies = 0;            // the next N commands are executed but not answered
  int DelayMs = 0;                // added to every reply's latency
  int CorruptReplies = 0;         // the next N replies have byte CorruptByte inverted
  int CorruptByte = 8;            // 0..8
  uint8_t RefuseStatus = 0;       // non-zero: matching commands are not executed and
  int RefuseCommand = -1;         //   answered with this status (-1: every command)
  int RefuseCount = -1;           // how many commands to refuse (-1: until cleared)
  int FailWriteAt = -1;           // download: the word stored at this address fails (status 7)
};

// Status codes of a reply.
enum TVirtualStatus : uint8_t {
  vsWrongChecksum = 1,
  vsInvalidCommand = 2,
  vsWrongType = 3,
  vsInvalidValue = 4,
  vsEepromLocked = 5,
  vsNotAvailable = 6,
  vsWriteFailed = 7,
  vsWriteProtected = 8,
  vsBusy = 10,
  vsOk = 100,
  vsStored = 101
};

// Application states as 135 type 1 and global parameter 128 report them.
enum TAppState : uint8_t { asStopped = 0, asRunning = 1, asStepped = 2, asReset = 3 };

// The confirmation codes of the configuration EEPROM: SGP 73 with the lock code locks
// it, with the unlock code unlocks it; 137 (factory defaults) needs the lock code.
inline constexpr int32_t VirtualModuleLockCode = 1234;
inline constexpr int32_t VirtualModuleUnlockCode = 4321;

// Instruction 242 with this pattern in its type, motor/bank and value bytes makes the
// firmware jump into its boot loader (no reply).  The boot loader answers at address 1
// whatever the module address: 136 (its version: the module type characters and
// "B100", e.g. "1161B100"), 206 types 0..2 (page size, flash start, flash size), 200
// (erase), 201 (word into the page buffer), 202 (page buffer to flash), 203 (sum of
// the flash bytes from the flash start up to and including the address in value),
// 208 types 0/1 (store image length / checksum) and 205 (start the application).
inline constexpr uint8_t VirtualModuleBootGuard[6] = {0x55, 0xAA, 0x42, 0x4F, 0x4F, 0x54};
inline constexpr uint8_t VirtualModuleBootEntry = 242;

// Interrupt numbers the module has (EI, DI, VECT).
enum TVirtualInterrupt : uint8_t {
  viTimer0 = 0, viTimer1 = 1, viTimer2 = 2,   // periods: SGP 0..2, bank 3 (ms)
  viTargetReached = 3,                        // 3 + motor: the motor reaches its target position
  viStall = 15,                               // 15 + motor: the motor stalled (load below threshold)
  viInputFirst = 39, viInputLast = 46,        // input 0..7 changes from 0 to non-zero
  viGlobal = 255                              // EI 255 / DI 255: all interrupts
};

class TVirtualModule : public QObject {
  Q_OBJECT
public:
  // clock must outlive the module.  The module starts as after power-up.
  TVirtualModule(TClock &clock, const TVirtualModuleIdentity &identity = {},
                 QObject *parent = nullptr);
  ~TVirtualModule() override;

  const TVirtualModuleIdentity &Identity() const { return identity_; }
  TVirtualModuleFaults &Faults() { return faults_; }
  TClock &Clock() const { return clock_; }

  // ---- Wires ----
  // Byte-stream datagram (9 bytes).  Returns the reply, or nothing when the datagram
  // is not for this module, the module is silent or the reply is dropped.
  std::optional<QByteArray> HandleDatagram(QByteArrayView frame);
  // Command without address and checksum (at least 8 bytes: command, type,
  // motor/bank, value, eighth byte).  Returns the 9-byte reply or nothing.
  std::optional<QByteArray> HandleCommand(QByteArrayView data);
  // Asynchronous forms: the reply is emitted by ReplyReady after ReplyDelayMs(),
  // carrying tag, so that each front-end sharing the module picks its own replies.
  void Submit(QByteArrayView frame, quintptr tag = 0);
  void SubmitCommand(QByteArrayView data, quintptr tag = 0);
  // Latency plus the fault delay.
  int ReplyDelayMs() const { return identity_.LatencyMs + faults_.DelayMs; }
  // Whether a byte-stream datagram with this address byte is for this module.
  bool IsAddressedBy(uint8_t address) const;
  // The current serial address, host address and CAN identifiers (global parameters
  // 66, 76, 71, 70): they change when a host sets them.
  uint8_t Address() const;
  uint8_t ReplyAddress() const;
  uint32_t CanId() const;
  uint32_t CanReplyId() const;
  // The 9-byte reply datagram of these fields, checksum included.
  static QByteArray MakeReply(uint8_t replyAddress, uint8_t moduleAddress, uint8_t status,
                              uint8_t command, int32_t value);

  // ---- Time ----
  // Runs motion, program, interrupts and the reply queue up to the clock's present.
  void Advance();
  // Advance() from a QTimer every intervalMs (real-time operation).  The timer
  // sleeps while the module has nothing to do (no program running, no motor moving,
  // no reply waiting) and wakes with the next command, so an idle module costs no CPU.
  void StartTicking(int intervalMs = 1);
  void StopTicking();

  // ---- Power ----
  // Power cycle: RAM (registers, variables, positions, program state) is cleared and
  // reloaded from the EEPROM copies; a stored program starts when auto start is on.
  void PowerUp();
  // Keeps program memory and EEPROM in a file, so that they survive a restart.
  bool SaveState(const QString &path) const;
  bool LoadState(const QString &path); // false when unreadable; then nothing changes
  // The same as bytes (JSON): program memory, configuration, EEPROM copies.
  QByteArray StateData() const;
  bool RestoreStateData(const QByteArray &data); // powers up on success

  // ---- Observation and set-up for tests and front-ends ----
  TAppState AppState() const { return state_; }
  int ProgramCounter() const { return pc_; }
  bool Waiting() const { return waiting_; }
  int32_t Accumulator() const { return acc_; }
  int32_t XRegister() const { return x_; }
  int32_t UserVariable(int n) const;
  int32_t ActualPosition(int motor) const;
  int32_t TargetPosition(int motor) const;
  int32_t ActualSpeed(int motor) const;
  bool MotorMoving(int motor) const;
  bool AnyMotorMoving() const;
  int32_t Output(int port) const;
  void SetInput(int port, int32_t value);         // digital inputs, bank 0
  void SetAnalogInput(int port, int32_t value);   // analogue inputs, bank 1
  // The mechanical load on a motor, 0..1023 (0 at power-up): lowers its load value
  // (axis parameter 206) while it turns; see docs/virtual-module.md.
  void SetMechanicalLoad(int motor, int32_t load);
  bool InDownloadMode() const { return downloadMode_; }
  // Boot loader state: whether the module runs its boot loader, the flash contents
  // (erased bytes are FF), and the image length and checksum stored by 208.
  bool InBootLoader() const { return bootMode_; }
  QByteArray Flash() const { return flash_; }
  uint32_t BootImageLength() const { return bootLength_; }
  uint32_t BootImageChecksum() const { return bootChecksum_; }
  QByteArray BootVersion() const;
  bool EepromLocked() const;
  // Program memory: one 8-byte word per address (byte 7 the checksum).
  std::array<uint8_t, 8> ProgramWord(int address) const;
  // Stores words from address 0 on and an end word after them, as a download does.
  void LoadProgram(const std::vector<std::array<uint8_t, 8>> &words);
  // Error flags tested by JC ETO..ESD (bit 0 ETO, 1 EAL, 2 EDV, 3 EPO, 4 ESD).
  uint8_t ErrorFlags() const { return errorFlags_; }
  void RaiseErrorFlag(int bit);   // e.g. an external alarm (bit 1) for tests

signals:
  // An asynchronous reply is due (Submit, SubmitCommand with this tag).
  void ReplyReady(const QByteArray &reply, quintptr tag);
  // The program state changed (run, stop, breakpoint, end); for displays.
  void StateChanged();

private:
  struct Motor;
  struct Pending { qint64 Due; QByteArray Reply; quintptr Tag; };

  std::optional<QByteArray> Answer(const uint8_t data[8]);
  std::optional<QByteArray> Finish(QByteArray reply, uint8_t command);
  QByteArray Execute(const uint8_t data[8]);
  QByteArray BootExecute(const uint8_t data[8]);
  QByteArray Reply(uint8_t status, uint8_t command, int32_t value) const;
  void Queue(std::optional<QByteArray> reply, quintptr tag);
  void DeliverDue();
  bool Idle() const;
  void WakeTicker();

  // Interpreter.
  struct Outcome { uint8_t Status = vsOk; int32_t Value = 0; };
  Outcome Instruction(uint8_t op, uint8_t type, uint8_t motor, int32_t value, bool inProgram);
  Outcome AxisParameter(uint8_t op, uint8_t type, uint8_t motor, int32_t value);
  Outcome GlobalParameter(uint8_t op, uint8_t type, uint8_t bank, int32_t value);
  Outcome SetGlobal(uint8_t type, uint8_t bank, int32_t value);
  Outcome GetGlobal(uint8_t type, uint8_t bank) const;
  bool Condition(uint8_t code) const;
  void Calc(uint8_t op, int32_t operand);
  void CalcX(uint8_t op);
  void StepProgram();               // executes one instruction at pc_
  bool WaitSatisfied();             // re-checks the WAIT at pc_
  void TickMs();                    // one simulated millisecond
  void MotionTick(Motor &m);
  void CheckInterrupts();
  void EnterInterrupt(int number);
  void StopProgram(TAppState state);
  void ResetProgram();
  void FactoryDefaults();
  void ClearRam();
  bool EndsProgram(int address) const;

  TClock &clock_;
  TVirtualModuleIdentity identity_;
  TVirtualModuleFaults faults_;
  QTimer *ticker_ = nullptr;
  bool ticking_ = false;
  qint64 lastMs_ = 0;
  qint64 uptimeMs_ = 0;
  std::deque<Pending> pending_;

  // Boot loader.
  bool bootMode_ = false;
  QByteArray flash_;
  QByteArray page_;
  uint32_t bootLength_ = 0;
  uint32_t bootChecksum_ = 0;

  // Program memory and download.
  std::vector<std::array<uint8_t, 8>> memory_;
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
  bool stepPending_ = false;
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

  // Parameters and I/O.  The axis parameters are those of the module type's row of
  // the module catalogue (its axis parameter table and set), with their flags.
  std::array<bool, 256> apExists_{};
  std::array<uint8_t, 256> apFlags_{};   // TReadWriteSet bits
  std::vector<std::unique_ptr<Motor>> motors_;
  std::array<int32_t, 256> userVars_{};
  std::array<int32_t, 256> userVarsEep_{};
  std::array<int32_t, 256> config_{};      // bank 0 configuration, kept in EEPROM
  std::array<int32_t, 8> inputs_{};
  std::array<int32_t, 8> analog_{};
  std::array<int32_t, 8> outputs_{};
  std::array<std::array<int32_t, 21>, 6> coords_{};
  mutable uint32_t random_ = 12345;   // global parameter 133
};
