/*
 * Simulates one module behind a serial or CAN wire. The constructor builds the parameter store,
 * the drive model on top of it, the program machine on both, and a boot loader chosen from the
 * module's version, in that order, since each later part takes references to the earlier ones. A
 * command travels HandleDatagram or HandleCommand, then Answer, then Execute or the boot loader,
 * then Finish for the injected faults, then Queue; DeliverDue emits ReplyReady once the reply's
 * due time on the module clock has come. Advance moves program and motors forward millisecond by
 * millisecond, and the ticker timer that calls it runs only while something moves or a reply
 * waits. The whole state can be written to and read back from a JSON file.
 */
#include "sim/virtualmodule.h"

#include "core/fileio.h"
#include "lang/instructionset.h"
#include "modules/moduleconfiguration.h"
#include "sim/boot32loader.h"
#include "sim/boot8loader.h"
#include "sim/datagrambootloader.h"
#include "sim/drivemodel.h"
#include "sim/kaplmachine.h"
#include "sim/parameterstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>

TVirtualModule::TVirtualModule(TClock &clock, const TVirtualModuleIdentity &identity, QObject *parent)
    : QObject(parent), clock_(clock), identity_(identity) {
  // leftJustified with truncation pads a short version with spaces and cuts a long one, so later
  // code can take exactly eight characters.
  if (identity_.Version.size() != 8) identity_.Version = identity_.Version.leftJustified(8, ' ', true);
  identity_.Motors = std::clamp(identity_.Motors, 1, 6);
  identity_.MemoryWords = std::max(1, identity_.MemoryWords);
  identity_.MaxBreakpoints = std::max(0, identity_.MaxBreakpoints);
  identity_.InstructionsPerMs = std::max(1, identity_.InstructionsPerMs);
  identity_.StackDepth = std::max(1, identity_.StackDepth);
  // These are built before the boot loader host below, whose StartApplication calls PowerUp, which
  // uses all of them.
  params_ = std::make_unique<TParameterStore>(identity_, identity_.Motors);
  drive_ = std::make_unique<TDriveModel>(*params_, identity_.Motors);
  drive_->Load().SetDriver(TLoadDriver::Of(identity_, *params_));
  machine_ = std::make_unique<TKaplMachine>(identity_, faults_, *params_, *drive_);
  machine_->StateChanged = [this] { emit StateChanged(); };
  TVirtualBootLoader::THost host;
  host.ReplyAddress = [this] { return ReplyAddress(); };
  host.StartApplication = [this] {
    // The new firmware reports the version found in its image.
    const QByteArray flash = bootLoader_->Flash();
    const TImageVersion v =
        FindImageVersion(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(flash.constData()), size_t(flash.size())));
    // Only a version of exactly eight characters found in the flash image replaces the current
    // one; otherwise the module keeps reporting its old version.
    if (v.Chars.size() == 8) identity_.Version = v.Chars;
    PowerUp();
  };
  host.Faults = &faults_;
  bootLoader_ = MakeBootLoader(identity_, std::move(host));
  // lastMs_ must hold the clock's time before PowerUp wakes the ticker, or the first Advance would
  // tick through all the time since the clock's zero.
  lastMs_ = clock_.NowMs();
  FactoryDefaults();
  PowerUp();
}

TVirtualModule::~TVirtualModule() = default;

std::unique_ptr<TVirtualBootLoader> MakeBootLoader(const TVirtualModuleIdentity &identity,
                                                   TVirtualBootLoader::THost host) {
  // Builds the same nine bytes a firmware version reply carries (a zero address byte, then the
  // eight version characters), so the module type is read from the version just as a host reads
  // it.
  const QByteArray reply = QByteArray(1, '\0') + identity.Version.leftJustified(8, ' ', true);
  const int type = ModuleTypeFromVersion(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(reply.constData()), 9));
  // A non-negative BootLoader in the identity overrides the kind derived from the module type.
  const int kind = identity.BootLoader >= 0 ? identity.BootLoader : int(BootLoaderKindOf(type));
  if (kind == bk8Bit) {
    const TBoot8Device *d = Boot8DeviceOf(type);
    // A type without its own device description uses the fallback type's device, so every module
    // gets a boot loader.
    return std::make_unique<TBoot8Loader>(d ? *d : *Boot8DeviceOf(Boot8FallbackType), std::move(host));
  }
  if (kind == bk32Bit) {
    const TBoot32Device *d = Boot32DeviceOf(type);
    return std::make_unique<TBoot32Loader>(d ? *d : *Boot32DeviceOf(Boot32FallbackType), std::move(host));
  }
  return std::make_unique<TDatagramBootLoader>(identity, std::move(host));
}

// ---------------------------------------------------------------- wires

uint8_t TVirtualModule::Address() const { return uint8_t(params_->Config(66)); }
uint8_t TVirtualModule::ReplyAddress() const { return uint8_t(params_->Config(76)); }
uint32_t TVirtualModule::CanId() const { return uint32_t(params_->Config(71)); }
uint32_t TVirtualModule::CanReplyId() const { return uint32_t(params_->Config(70)); }
int TVirtualModule::BaudRate() const { return ModuleBaudRate(params_->Config(65)); }

void TVirtualModule::CheckBaudRate() {
  if (params_->Config(65) == baudValue_) return;
  baudValue_ = params_->Config(65);
  emit BaudRateChanged(BaudRate());
}

bool TVirtualModule::IsAddressedBy(uint8_t address) const {
  // In the boot loader, only addresses 1 and 0 reach the module; the configured address and
  // Config(87) count only while the firmware runs.
  if (bootMode_) return address == 1 || address == 0; // the boot loader's fixed address
  // 0 reaches every module, as a broadcast.
  return address == Address() || address == 0 ||
         (params_->Config(87) != 0 && address == uint8_t(params_->Config(87)));
}

QByteArray TVirtualModule::MakeReply(uint8_t replyAddress, uint8_t moduleAddress, uint8_t status,
                                     uint8_t command, int32_t value) {
  return VirtualReply(replyAddress, moduleAddress, status, command, value);
}

std::optional<QByteArray> TVirtualModule::HandleDatagram(QByteArrayView frame) {
  // Shorter frames and frames for other addresses get no reply at all, so modules sharing a wire
  // stay silent for each other's traffic.
  if (frame.size() < 9) return std::nullopt;
  const auto *b = reinterpret_cast<const uint8_t *>(frame.data());
  if (!IsAddressedBy(b[0])) return std::nullopt;
  unsigned s = 0;
  for (int i = 0; i < 8; ++i) s += b[i];
  // The checksum is the low byte of the sum of bytes 0 to 7. For example, bytes summing to 300
  // need 44 in byte 8. A mismatch gets a wrong-checksum reply unless the module is set silent.
  if (uint8_t(s) != b[8]) {
    if (faults_.Silent) return std::nullopt;
    return Finish(MakeReply(ReplyAddress(), Address(), vsWrongChecksum, b[1], 0));
  }
  return Answer(b + 1);
}

std::optional<QByteArray> TVirtualModule::HandleCommand(QByteArrayView data) {
  if (data.size() < 8) return std::nullopt;
  return Answer(reinterpret_cast<const uint8_t *>(data.data()));
}

void TVirtualModule::Submit(QByteArrayView frame, quintptr tag) { Queue(HandleDatagram(frame), tag); }

bool TVirtualModule::BootCommandsExpected() const { return bootMode_ && bootLoader_->SpeaksBootCommands(); }

QByteArray TVirtualModule::HandleBootBytes(QByteArrayView bytes, bool canWire) {
  // An empty answer means nothing is sent back, both when no boot commands are expected and when
  // the module is silent.
  if (!BootCommandsExpected() || faults_.Silent) return QByteArray();
  return bootLoader_->ReceiveBootBytes(bytes, canWire);
}

void TVirtualModule::SubmitBootBytes(QByteArrayView bytes, bool canWire, quintptr tag) {
  const QByteArray answer = HandleBootBytes(bytes, canWire);
  if (!answer.isEmpty()) Queue(answer, tag);
}

void TVirtualModule::ResetBootCommand() {
  if (bootMode_) bootLoader_->ResetBootCommand();
}

bool TVirtualModule::HearsRate(int bitsPerSecond) const { return !bootMode_ || bootLoader_->HearsRate(bitsPerSecond); }

bool TVirtualModule::TakesCanId(uint32_t id, bool extended) const {
  // The masks keep 29 bits of the configured id for extended frames and 11 bits for standard ones,
  // so that the comparison matches the id's width on the wire.
  const uint32_t own = CanId() & (extended ? 0x1FFFFFFFu : 0x7FFu);
  if (!bootMode_) return id == own;
  if (bootLoader_->SpeaksBootCommands()) return id == 2046 || id == own;
  return id == 1;
}
void TVirtualModule::SubmitCommand(QByteArrayView data, quintptr tag) { Queue(HandleCommand(data), tag); }

void TVirtualModule::Queue(std::optional<QByteArray> reply, quintptr tag) {
  if (!reply) return;
  // Replies keep their order even when the delay changes in between.
  const qint64 due = std::max(clock_.NowMs() + ReplyDelayMs(), pending_.empty() ? 0 : pending_.back().Due);
  pending_.push_back({due, *reply, tag});
  // Replies that are due now still go out from the event loop, as from a wire.
  QTimer::singleShot(0, this, [this] { DeliverDue(); });
  // The ticker must run until the reply is delivered, because Advance calls DeliverDue.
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
    machine_->AddUptime(clock_.NowMs() - lastMs_);
    lastMs_ = clock_.NowMs();
  }
  if (faults_.Silent) return std::nullopt;
  const uint8_t cmd = data[0];
  // A negative RefuseCount refuses without end, because only positive counts are decremented. A
  // negative RefuseCommand refuses every command, not just one.
  if (faults_.RefuseStatus != 0 && faults_.RefuseCount != 0 &&
      (faults_.RefuseCommand < 0 || faults_.RefuseCommand == cmd)) {
    if (faults_.RefuseCount > 0) --faults_.RefuseCount;
    return Finish(Reply(faults_.RefuseStatus, cmd, 0));
  }
  auto reply = Finish(bootMode_ ? bootLoader_->Execute(data) : Execute(data));
  // A command may have changed the baud rate parameter; the signal leaves only after the reply has
  // been built with the old settings.
  CheckBaudRate();
  WakeTicker();
  return reply;
}

std::optional<QByteArray> TVirtualModule::Finish(QByteArray reply) {
  // An empty reply stands for a command the module does not answer, such as the jump into the boot
  // loader; it never reaches the fault counters.
  if (reply.isEmpty()) return std::nullopt; // a command that is not answered
  if (faults_.DropReplies > 0) {
    --faults_.DropReplies;
    return std::nullopt;
  }
  if (faults_.CorruptReplies > 0) {
    --faults_.CorruptReplies;
    // The corrupted byte index is kept within the nine bytes of a reply. The byte is inverted, so
    // 0x12 goes out as 0xED.
    const int i = std::clamp(faults_.CorruptByte, 0, 8);
    reply[i] = char(~uint8_t(reply[i]));
  }
  return reply;
}

QByteArray TVirtualModule::Reply(uint8_t status, uint8_t command, int32_t value) const {
  return MakeReply(ReplyAddress(), Address(), status, command, value);
}

// ---------------------------------------------------------------- dispatch

QByteArray TVirtualModule::Execute(const uint8_t data[8]) {
  const uint8_t cmd = data[0], type = data[1], motor = data[2];
  const int32_t value = VirtualValueOf(data + 3);
  // The reply leaves with the addresses valid when the command arrived, also when the
  // command changes them.
  const uint8_t replyAddr = ReplyAddress(), moduleAddr = Address();
  auto reply = [&](uint8_t status, int32_t v) { return MakeReply(replyAddr, moduleAddr, status, cmd, v); };
  auto replyOf = [&](const TVirtualOutcome &o) { return reply(o.Status, o.Value); };
  // Replies that carry eight characters (a program word, the version) in bytes 1..8.
  auto characters = [&](const uint8_t *chars) {
    // Byte 0 carries the reply address and bytes 1 to 8 carry the characters. A null pointer
    // leaves eight zero bytes, which is how a read outside program memory answers.
    QByteArray r(9, '\0');
    r[0] = char(replyAddr);
    if (chars)
      for (int i = 0; i < 8; ++i) r[i + 1] = char(chars[i]);
    return r;
  };
  const bool downloading = machine_->DownloadMode();

  if (cmd == BootEntryInstruction && !downloading) {
    // Bytes 1 to 6 must match the guard; any other content is refused with the value echoed back,
    // and the firmware keeps running.
    if (std::equal(data + 1, data + 7, BootEntryGuard.begin())) {
      // The firmware jumps into its boot loader: the program stops, motors stop,
      // and the jump itself is not answered.
      machine_->Halt();
      drive_->StopAll();
      bootMode_ = true;
      bootLoader_->Enter();
      return QByteArray();
    }
    return reply(vsInvalidValue, value);
  }

  // Commands 128 to 141 count as control commands; everything else is a direct command or, in
  // download mode, a program word.
  const bool control = cmd >= 128 && cmd <= 141;
  // In download mode every word but a control command is stored, one after the other.
  if (downloading && !control) return replyOf(machine_->StoreWord(data));

  if (control) {
    // While downloading, only these five control commands work; every other one is refused with
    // vsNotAvailable and leaves the download untouched.
    if (downloading && cmd != cmdExitDownloadMode && cmd != cmdReadProgramMemory &&
        cmd != cmdGetApplicationStatus && cmd != cmdGetFirmwareVersion && cmd != cmdEnterDownloadMode)
      return reply(vsNotAvailable, 0);
    switch (cmd) {
    case cmdReadProgramMemory: {
      if (value < 0 || value >= machine_->MemoryWords()) return characters(nullptr);
      const auto w = machine_->ProgramWord(value);
      return characters(w.data());
    }
    case cmdGetFirmwareVersion: {
      const QByteArray r = characters(reinterpret_cast<const uint8_t *>(identity_.Version.constData()));
      if (type == 0) return r;
      if (type != 1) return reply(vsWrongType, 0);
      const auto chars = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(r.constData()), 9);
      const int t = ModuleTypeFromVersion(chars);
      int v = 0;
      // A version that cannot be converted reports firmware version 0 rather than failing the
      // command.
      try {
        v = FirmwareVersionFromVersion(chars);
      } catch (const EConvertError &) {
      }
      // The type goes in the upper 16 bits and the firmware version in the lower 16. For example,
      // type 3 with version 5 gives 0x00030005.
      return reply(vsOk, int32_t((uint32_t(t) << 16) | (uint32_t(v) & 0xFFFFu)));
    }
    case cmdRestoreFactorySettings:
      // Factory settings need the lock code as the value; the settings are reset and the module
      // then powers up fresh before it answers.
      if (value != VirtualModuleLockCode) return reply(vsInvalidValue, value);
      FactoryDefaults();
      PowerUp();
      return reply(vsOk, 0);
    default:
      return replyOf(machine_->Control(cmd, type, value));
    }
  }
  return replyOf(machine_->Direct(cmd, type, motor, value));
}

// ---------------------------------------------------------------- time

bool TVirtualModule::Idle() const { return !machine_->Running() && !drive_->AnyMoving(); }

void TVirtualModule::Advance() {
  const qint64 now = clock_.NowMs();
  // Each millisecond is ticked on its own while something runs; once the module is idle, the rest
  // passes as uptime in one step. For example, with lastMs_ at 100 and now at 103, a running
  // program gets three ticks. If it stops after the first one, the remaining 2 ms are added at
  // once.
  while (lastMs_ < now) {
    if (Idle()) {
      // Nothing moves: time passes in one step.
      machine_->AddUptime(now - lastMs_);
      lastMs_ = now;
      break;
    }
    ++lastMs_;
    machine_->TickMs();
  }
  CheckBaudRate(); // a program may have set it
  DeliverDue();
  // The ticker stops only when nothing moves and no reply waits; WakeTicker starts it again after
  // the next command or power-up.
  if (ticker_ && ticker_->isActive() && Idle() && pending_.empty()) ticker_->stop();
}

void TVirtualModule::WakeTicker() {
  // Only a module whose ticking has been switched on with StartTicking is woken; a module driven
  // by explicit Advance calls never gets a running timer here.
  if (ticking_ && ticker_ && !ticker_->isActive() && (!Idle() || !pending_.empty())) ticker_->start();
}

void TVirtualModule::StartTicking(int intervalMs) {
  if (!ticker_) {
    ticker_ = new QTimer(this);
    ticker_->setTimerType(Qt::PreciseTimer);
    connect(ticker_, &QTimer::timeout, this, &TVirtualModule::Advance);
  }
  ticking_ = true;
  // Intervals below 1 ms are raised to 1, so a zero or negative interval does not start a
  // zero-interval timer.
  ticker_->start(std::max(1, intervalMs));
}

void TVirtualModule::StopTicking() {
  ticking_ = false;
  if (ticker_) ticker_->stop();
}

// ---------------------------------------------------------------- power and state

void TVirtualModule::FactoryDefaults() { params_->FactoryDefaults(identity_); }

void TVirtualModule::PowerUp() {
  // Replies still waiting are dropped, as a module that restarts forgets what it had not sent yet.
  pending_.clear();
  bootMode_ = false;
  drive_->PowerUp();
  params_->PowerUp();
  // Without a complete application the module stays in its boot loader.
  if (bootLoader_ && !bootLoader_->ApplicationValid()) {
    bootMode_ = true;
    bootLoader_->Enter();
  }
  // The machine gets Config(77) as a flag only outside the boot loader; a module left in its boot
  // loader always gets false.
  machine_->PowerUp(!bootMode_ && params_->Config(77) != 0);
  CheckBaudRate();
  emit StateChanged();
  WakeTicker();
}

bool TVirtualModule::SaveState(const QString &path, QString *error) const {
  return FileIO::WriteFile(path, StateData(), error);
}

bool TVirtualModule::LoadState(const QString &path, QString *error) {
  QByteArray data;
  QString why;
  // The file is read with a size limit, MaxStateFileBytes, so an oversized or non-regular file
  // fails with its reason before any parsing.
  if (!FileIO::ReadRegularFile(path, MaxStateFileBytes, data, why)) {
    if (error) *error = why;
    return false;
  }
  if (RestoreStateData(data)) return true;
  if (error) *error = QStringLiteral("It is not a state file of a virtual module");
  return false;
}

namespace {
const QString ZeroWord = QStringLiteral("0000000000000000");

// The module type characters of a version: the first three, and the fourth when it is
// a digit ("1161V140" -> "1161", "555V1.04" -> "555").
QByteArray TypeChars(const QByteArray &version) {
  QByteArray t = version.left(3);
  if (version.size() > 3 && version[3] >= '0' && version[3] <= '9') t += version[3];
  return t;
}

QString WordText(const TKaplMachine::TWord &w) {
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(w.data()), 8).toHex());
}
} // namespace

QByteArray TVirtualModule::StateData() const {
  QJsonObject o;
  o["version"] = QString::fromLatin1(identity_.Version);
  QJsonArray mem;
  const auto &memory = machine_->Memory();
  int used = int(memory.size());
  // Words kept from a larger module follow the whole memory of this one.
  if (surplusMemory_.isEmpty())
    while (used > 0 && memory[size_t(used - 1)] == TKaplMachine::TWord{}) --used;
  for (int i = 0; i < used; ++i) mem.append(WordText(memory[size_t(i)]));
  for (const QJsonValue &w : surplusMemory_) mem.append(w);
  o["memory"] = mem;
  o["bootLoader"] = bootLoader_->SaveState();
  params_->Save(o);
  if (!surplusAxes_.isEmpty()) {
    QJsonArray axes = o["axes"].toArray();
    for (const QJsonValue &a : surplusAxes_) axes.append(a);
    o["axes"] = axes;
  }
  return QJsonDocument(o).toJson();
}

bool TVirtualModule::RestoreStateData(const QByteArray &data) {
  const QJsonDocument doc = QJsonDocument::fromJson(data);
  if (!doc.isObject()) return false;
  const QJsonObject o = doc.object();
  std::vector<TKaplMachine::TWord> mem(size_t(machine_->MemoryWords()), TKaplMachine::TWord{});
  const QJsonArray jm = o["memory"].toArray();
  QJsonArray surplusMemory;
  // Every word must decode from hex to exactly eight bytes, or the whole file is refused before
  // anything changes. Words past this module's memory are kept as surplus so that a save can write
  // them back.
  for (int i = 0; i < jm.size(); ++i) {
    const QByteArray w = QByteArray::fromHex(jm[i].toString().toLatin1());
    if (w.size() != 8) return false;
    if (i < int(mem.size())) {
      for (int k = 0; k < 8; ++k) mem[size_t(i)][size_t(k)] = uint8_t(w[k]);
    } else {
      surplusMemory.append(QString::fromLatin1(w.toHex()));
    }
  }
  while (!surplusMemory.isEmpty() && surplusMemory.last().toString() == ZeroWord) surplusMemory.removeLast();
  const QJsonArray axes = o["axes"].toArray();
  QJsonArray surplusAxes;
  // Only axes past this module's motor count are kept aside; the module's own axes are left to the
  // parameter store to load.
  for (int i = identity_.Motors; i < axes.size(); ++i) {
    // Kept in the form this module writes its own axes, so that a value a larger
    // module would read differently (a text, an object) is not passed on as it was.
    const QJsonValue axis = TParameterStore::NormalizedAxis(axes[i]);
    // A surplus axis that is not an array, or that cannot be normalized, makes the whole file
    // invalid.
    if (!axes[i].isArray() || axis.isNull()) return false;
    surplusAxes.append(axis);
  }
  // The firmware an update installed reports its version again; a state file of
  // another module type keeps the version the module was made with.
  QByteArray version = identity_.Version;
  const QJsonValue v = o["version"];
  if (!v.isUndefined() && !v.isString()) return false;
  if (v.isString()) {
    const QByteArray stored = v.toString().toLatin1();
    // The stored version is taken only when it has eight characters, survives the Latin-1 round
    // trip unchanged and shares the module type characters of the current version.
    if (stored.size() == 8 && QString::fromLatin1(stored) == v.toString() && TypeChars(stored) == TypeChars(version))
      version = stored;
  }
  const QJsonValue boot = o["bootLoader"];
  if (!boot.isUndefined() && !boot.isObject()) return false;
  // Both parts take the file whole or not at all; the boot loader's memory goes back
  // when the parameters refuse it.
  const QJsonObject bootBefore = bootLoader_->SaveState();
  // The boot loader is restored first and put back from its saved state if the parameters then
  // refuse the file, so a failed load leaves both parts as they were.
  if (!bootLoader_->RestoreState(boot.toObject())) return false;
  if (!params_->Load(o)) {
    bootLoader_->RestoreState(bootBefore);
    return false;
  }
  identity_.Version = version;
  machine_->SetMemory(std::move(mem));
  surplusMemory_ = surplusMemory;
  surplusAxes_ = surplusAxes;
  // Powering up after a load applies the restored parameters and memory the same way a real
  // restart would.
  PowerUp();
  return true;
}

// ---------------------------------------------------------------- observation

TAppState TVirtualModule::AppState() const { return machine_->AppState(); }
int TVirtualModule::ProgramCounter() const { return machine_->ProgramCounter(); }
std::vector<int> TVirtualModule::Breakpoints() const { return machine_->Breakpoints(); }
bool TVirtualModule::Waiting() const { return machine_->Waiting(); }
int32_t TVirtualModule::Accumulator() const { return machine_->Accumulator(); }
int32_t TVirtualModule::XRegister() const { return machine_->XRegister(); }
int32_t TVirtualModule::UserVariable(int n) const { return n >= 0 && n < 256 ? params_->UserVar(uint8_t(n)) : 0; }
bool TVirtualModule::InDownloadMode() const { return machine_->DownloadMode(); }
uint8_t TVirtualModule::ErrorFlags() const { return machine_->ErrorFlags(); }
void TVirtualModule::RaiseErrorFlag(int bit) { machine_->RaiseErrorFlag(bit); }
bool TVirtualModule::EepromLocked() const { return params_->Locked(); }
int32_t TVirtualModule::Output(int port) const { return machine_->Output(port); }
void TVirtualModule::SetInput(int port, int32_t value) { machine_->SetInput(port, value); }
void TVirtualModule::SetAnalogInput(int port, int32_t value) { machine_->SetAnalogInput(port, value); }
void TVirtualModule::SetMechanicalLoad(int motor, int32_t load) { drive_->SetMechanicalLoad(motor, load); }
std::array<uint8_t, 8> TVirtualModule::ProgramWord(int address) const { return machine_->ProgramWord(address); }
void TVirtualModule::LoadProgram(const std::vector<std::array<uint8_t, 8>> &words) { machine_->LoadProgram(words); }
QByteArray TVirtualModule::Flash() const { return bootLoader_->Flash(); }
uint32_t TVirtualModule::BootImageLength() const { return bootLoader_->ImageLength(); }
uint32_t TVirtualModule::BootImageChecksum() const { return bootLoader_->ImageChecksum(); }
QByteArray TVirtualModule::BootVersion() const { return bootLoader_->Version(); }

QString TVirtualModule::BootLoaderText() const {
  auto name = [](std::string_view n) { return QString::fromLatin1(n.data(), qsizetype(n.size())); };
  // The boot loader's kind is told apart by its dynamic type. Anything that is neither an 8-bit
  // nor a 32-bit loader is reported as the datagram boot loader.
  if (const auto *b = dynamic_cast<const TBoot8Loader *>(bootLoader_.get()))
    return QStringLiteral("8-bit ") + name(b->Device().Name);
  if (const auto *b = dynamic_cast<const TBoot32Loader *>(bootLoader_.get()))
    return QStringLiteral("32-bit ") + name(b->Device().Name);
  return QStringLiteral("datagram");
}

namespace {
// A motor number outside the drive's count makes each of the position and speed getters below
// return 0 or false instead of touching the drive.
bool ValidMotor(const TDriveModel &d, int motor) { return motor >= 0 && motor < d.Count(); }
} // namespace

int32_t TVirtualModule::ActualPosition(int motor) const {
  return ValidMotor(*drive_, motor) ? drive_->Motor(motor).Actual() : 0;
}
int32_t TVirtualModule::TargetPosition(int motor) const {
  return ValidMotor(*drive_, motor) ? drive_->Motor(motor).target : 0;
}
int32_t TVirtualModule::ActualSpeed(int motor) const {
  // The speed is clamped into 32 bits before it is returned as int32_t.
  return ValidMotor(*drive_, motor) ? VirtualClamp32(drive_->Motor(motor).v) : 0;
}
bool TVirtualModule::MotorMoving(int motor) const {
  return ValidMotor(*drive_, motor) && drive_->Motor(motor).Moving();
}
bool TVirtualModule::AnyMotorMoving() const { return drive_->AnyMoving(); }
