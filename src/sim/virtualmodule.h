#pragma once
// The virtual module: a software KAPL module that behaves like a real one on every
// wire the workbench speaks.  TVirtualModule is the module as a whole: its identity,
// its faults, its addresses, and the dispatch of every command to the part that
// models it:
//   - the KAPL machine (kaplmachine.h): program memory, download mode, the
//     interpreter, interrupts, stepping and breakpoints, I/O;
//   - the parameter store (parameterstore.h): axis and global parameters with their
//     access flags and EEPROM copies, lock, factory defaults;
//   - the drive model (drivemodel.h): motion per motor, load value, stall;
//   - the boot loader (bootloader.h), entered by instruction 242 with the guard
//     pattern: the one the module type has (modules/bootdevices.h) or the one the
//     identity names: the datagram boot loader (datagrambootloader.h), the 8-bit
//     (boot8loader.h) or the 32-bit boot loader (boot32loader.h).  The single-letter
//     commands of the last two reach it as raw bytes (HandleBootBytes).  After a
//     successful update the module takes the version characters found in the new
//     image; a module whose update was interrupted comes up in its boot loader.
// It also keeps the reply queue, the ticking and the state file.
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
#include "sim/bootloader.h"
#include "sim/virtualtypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class TDriveModel;
class TKaplMachine;
class TParameterStore;

// The boot loader an identity has (its BootLoader, or the module type's), over the
// device row of its type; a type without a row in the table of the kind asked for
// gets the row of the fallback type.
inline constexpr int Boot8FallbackType = 1160;
inline constexpr int Boot32FallbackType = 1410;
std::unique_ptr<TVirtualBootLoader> MakeBootLoader(const TVirtualModuleIdentity &identity,
                                                   TVirtualBootLoader::THost host);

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
  // Raw bytes of single-letter boot commands while the module runs a boot loader that
  // speaks them (BootCommandsExpected); canWire: over a CAN interface.  Returns the
  // answer bytes of the commands completed (nothing while silent), or emits them with
  // ReplyReady (SubmitBootBytes).
  bool BootCommandsExpected() const;
  QByteArray HandleBootBytes(QByteArrayView bytes, bool canWire);
  void SubmitBootBytes(QByteArrayView bytes, bool canWire, quintptr tag = 0);
  // A pause on the line: a boot command not complete is dropped.
  void ResetBootCommand();
  // Whether the module hears a host whose serial line runs at this rate: always while
  // its firmware runs, as its boot loader decides while that runs.
  bool HearsRate(int bitsPerSecond) const;
  // Whether a CAN frame with this identifier is for the module: its CAN identifier;
  // 1 in the datagram boot loader (its fixed address); 2046 or its CAN identifier in a
  // boot loader of single-letter commands.
  // extended: the frame's format (the identifier compared is cut to 29 or 11 bits).
  bool TakesCanId(uint32_t id, bool extended) const;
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
  // The serial line's rate in bit/s that global parameter 65 selects (9600 after
  // factory defaults); BaudRateChanged tells when a host or program changed it.
  int BaudRate() const;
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
  // Keeps program memory and EEPROM in a file, so that they survive a restart.  The
  // file is written as core/fileio.h says (through a link, atomically for a regular
  // file); false with the reason in error when it cannot be written.
  bool SaveState(const QString &path, QString *error = nullptr) const;
  // False with the reason when the file cannot be read (only a regular file of at
  // most MaxStateFileBytes is read) or is no state file; then nothing changes.
  bool LoadState(const QString &path, QString *error = nullptr);
  static constexpr qint64 MaxStateFileBytes = 16 * 1024 * 1024;
  // The same as bytes (JSON): program memory, configuration, EEPROM copies.  What a
  // restored state held beyond this module's memory and motors (a file written by a
  // module with more of them) is kept as it was and written back with the rest, so
  // that running a smaller module on a state file loses nothing.
  QByteArray StateData() const;
  bool RestoreStateData(const QByteArray &data); // powers up on success

  // ---- Observation and set-up for tests and front-ends ----
  TAppState AppState() const;
  int ProgramCounter() const;
  // The breakpoints the module holds (141 type 0), in the order they were set.
  std::vector<int> Breakpoints() const;
  bool Waiting() const;
  int32_t Accumulator() const;
  int32_t XRegister() const;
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
  bool InDownloadMode() const;
  // Boot loader state: whether the module runs its boot loader, the flash contents
  // (erased bytes are FF), and the image length and checksum stored by 208.
  bool InBootLoader() const { return bootMode_; }
  QByteArray Flash() const;
  uint32_t BootImageLength() const;
  uint32_t BootImageChecksum() const;
  QByteArray BootVersion() const;
  // Which boot loader the module has: "datagram", "8-bit VRAX-1160", "32-bit VRAX-1410".
  QString BootLoaderText() const;
  bool EepromLocked() const;
  // Program memory: one 8-byte word per address (byte 7 the checksum).
  std::array<uint8_t, 8> ProgramWord(int address) const;
  // Stores words from address 0 on and an end word after them, as a download does.
  void LoadProgram(const std::vector<std::array<uint8_t, 8>> &words);
  // Error flags tested by JC ETO..ESD (bit 0 ETO, 1 EAL, 2 EDV, 3 EPO, 4 ESD).
  uint8_t ErrorFlags() const;
  void RaiseErrorFlag(int bit);   // e.g. an external alarm (bit 1) for tests

  // ---- The parts, for front-ends and tests that need more than the above ----
  TKaplMachine &Machine() { return *machine_; }
  TParameterStore &Parameters() { return *params_; }
  TDriveModel &Drive() { return *drive_; }
  TVirtualBootLoader &BootLoader() { return *bootLoader_; }

signals:
  // An asynchronous reply is due (Submit, SubmitCommand with this tag).
  void ReplyReady(const QByteArray &reply, quintptr tag);
  // The program state changed (run, stop, breakpoint, end); for displays.
  void StateChanged();
  // Global parameter 65 now selects another rate (emitted while the command that
  // changed it is executed, before its reply leaves).
  void BaudRateChanged(int bitsPerSecond);

private:
  struct Pending { qint64 Due; QByteArray Reply; quintptr Tag; };

  std::optional<QByteArray> Answer(const uint8_t data[8]);
  std::optional<QByteArray> Finish(QByteArray reply);
  QByteArray Execute(const uint8_t data[8]);
  QByteArray Reply(uint8_t status, uint8_t command, int32_t value) const;
  void Queue(std::optional<QByteArray> reply, quintptr tag);
  void DeliverDue();
  bool Idle() const;
  void WakeTicker();
  void FactoryDefaults();
  void CheckBaudRate();

  TClock &clock_;
  TVirtualModuleIdentity identity_;
  TVirtualModuleFaults faults_;
  QTimer *ticker_ = nullptr;
  bool ticking_ = false;
  qint64 lastMs_ = 0;
  std::deque<Pending> pending_;
  bool bootMode_ = false;
  int baudValue_ = -1; // global parameter 65 as last reported
  // Words of a restored state beyond MemoryWords and axes beyond Motors, as read.
  QJsonArray surplusMemory_;
  QJsonArray surplusAxes_;

  std::unique_ptr<TParameterStore> params_;
  std::unique_ptr<TDriveModel> drive_;
  std::unique_ptr<TKaplMachine> machine_;
  std::unique_ptr<TVirtualBootLoader> bootLoader_;
};
