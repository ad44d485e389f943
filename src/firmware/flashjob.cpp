/*
 * Runs one firmware programming job. Run resets the per-job state and calls CommonStart, and it
 * turns any EFlashError thrown there or inside a flow into Error, the status text and an error
 * box. CommonStart opens the serial port, checks the running firmware, and sends the boot entry
 * datagram without awaiting a reply. It then waits, identifies the boot loader with "S", and hands
 * the job to the 32-bit, 8-bit or datagram flow. The flows call back into the job for status,
 * progress, boot commands, pauses and reopening. The status and progress setters store their value
 * and forward it to Observer when one is set.
 */
#include "firmware/flashjob.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "firmware/boot32flow.h"
#include "firmware/boot8flow.h"
#include "firmware/datagramflow.h"
#include "lang/instructionset.h"
#include "modules/modulecatalogue.h"

#include <QCoreApplication>

#include <iterator>
#include <span>

TFlashJob::TFlashJob(TRequestEngine &engine, TMessageService &messages, TFirmwareImage &image)
    : engine_(engine), messages_(messages), image_(image) {}

bool TFlashJob::Serial() const { return engine_.Settings().ConnectionType == ctSerial; }

bool TFlashJob::CanInterface() const {
  const uint8_t t = engine_.Settings().ConnectionType;
  // Kvaser counts as a CAN interface here but not in CanBootLoaderInterface.
  return t == ctZindelCAN || t == ctKorvoCAN || t == ctESDCAN || t == ctKvaserCAN;
}

bool TFlashJob::CanBootLoaderInterface() const {
  const uint8_t t = engine_.Settings().ConnectionType;
  return t == ctZindelCAN || t == ctKorvoCAN || t == ctESDCAN;
}

// The start is printed as upper-case hex, e.g. 0x1001 gives "1001"; "\r" separates the message's
// lines.
QString OddStartText(uint32_t start) {
  return QStringLiteral("The image starts at the odd address %1 hex; the boot loader writes whole words from "
                        "even addresses.\rNothing has been erased.")
      .arg(QString::number(start, 16).toUpper());
}

namespace {

// The steps whose length is not known beforehand.
bool BusyStep(const QString &text) {
  // Matching is by text, so a step counts as busy only when its status is set to one of these
  // exact strings.
  for (const char *step : {FlashText::EnterBootMode, FlashText::Detecting, FlashText::Erasing, FlashText::Waiting,
                           FlashText::CheckingChecksum, FlashText::WritingChecksum, FlashText::StartingApplication})
    if (text == QLatin1String(step)) return true;
  return false;
}

} // namespace

void TFlashJob::SetStatus(const QString &text) {
  StatusText = text;
  if (Observer) Observer->StatusChanged(text);
  const bool busy = BusyStep(text);
  // The observer hears of busy only when it changes: Erasing followed by Writing turns it off
  // once.
  if (busy != Busy) {
    Busy = busy;
    if (Observer) Observer->ProgressBusyChanged(busy);
  }
}

void TFlashJob::SetDeviceType(const QString &text) {
  DeviceType = text;
  if (Observer) Observer->DeviceTypeChanged(text);
}

void TFlashJob::SetProgressMaximum(int maximum) {
  Maximum = maximum;
  if (Observer) Observer->ProgressRangeChanged(maximum);
}

void TFlashJob::SetProgress(int position) {
  Position = position;
  if (Observer) Observer->ProgressChanged(position);
}

bool TFlashJob::Boot(std::initializer_list<uint8_t> bytes, int timeoutMs) {
  return Boot(std::data(bytes), uint8_t(bytes.size()), timeoutMs);
}

bool TFlashJob::Boot(const uint8_t *bytes, uint8_t count, int timeoutMs) {
  return engine_.SendBootCmdAndWait(bytes, count, timeoutMs);
}

void TFlashJob::BootOrFail(std::initializer_list<uint8_t> bytes, const char *failText) {
  if (!Boot(bytes)) Fail(failText);
}

const uint8_t *TFlashJob::Answer() const { return engine_.BootCmdReply; }

QByteArray TFlashJob::AnswerText() const {
  const char *b = reinterpret_cast<const char *>(engine_.BootCmdReply);
  // The whole reply buffer is taken and cut at the first carriage return, then at the first NUL,
  // e.g. "VRAXBOOT\r…" gives "VRAXBOOT".
  QByteArray text(b, sizeof engine_.BootCmdReply);
  const qsizetype cr = text.indexOf('\r');
  if (cr >= 0) text.truncate(cr);
  const qsizetype nul = text.indexOf('\0');
  if (nul >= 0) text.truncate(nul);
  return text;
}

void TFlashJob::Pause() {
  const uint32_t ms = engine_.Settings().BootloaderPauseTime;
  // Off the serial interface, or with a pause time of 0, the call returns at once without
  // processing events.
  if (!Serial() || ms == 0) return;
  Wait(int(ms));
  QCoreApplication::processEvents();
}

void TFlashJob::Wait(int ms) { engine_.Pause(ms); }

void TFlashJob::ReopenAfter(int ms, bool showWaiting) {
  engine_.CloseInterface();
  if (showWaiting) SetStatus(FlashText::Waiting);
  Wait(ms);
  OpenAgain();
}

void TFlashJob::OpenAgain() {
  if (!engine_.OpenInterface()) {
    const TTransport *t = engine_.TransportFor(engine_.Settings().ConnectionType);
    const QString text = t ? t->OpenErrorText() : QString();
    Fail(text.isEmpty() ? InterfaceErrorText(engine_.Settings(), engine_.Settings().ConnectionType) : text);
  }
}

bool TFlashJob::Run() {
  Error = false;
  // Clearing these keeps a repeated Run from inheriting the previous job's CAN error or datagram
  // hint.
  canSwitchError_.clear();
  datagramBootLoader_ = false;
  try {
    CommonStart();
    return true;
  } catch (const EFlashError &e) {
    Error = true;
    // The failure text also becomes the status, so the window shows it after the job ends.
    SetStatus(e.Text);
    messages_.ErrorBox(e.Text);
    return false;
  }
}

QByteArray VersionTypeChars(const uint8_t *c) {
  QByteArray t(reinterpret_cast<const char *>(c), 3);
  // A fourth character is taken only when it is a digit: "1161B" gives "1161", "116B1" gives
  // "116".
  if (c[3] >= '0' && c[3] <= '9') t.append(char(c[3]));
  return t;
}

bool TypeCharsFitImage(const QByteArray &typeChars, const QString &deviceAndVersion, std::string_view pairType,
                       std::string_view pairImageModel) {
  const QString t = QString::fromLatin1(typeChars);
  // For T = "1161" the first 9 characters must be "VRAX-1161".
  if (deviceAndVersion.left(int(t.size()) + 5) == QStringLiteral("VRAX-") + t) return true;
  if (t == QLatin1String("???") || t == QLatin1String("9999")) return true;
  return typeChars == QByteArray(pairType.data(), qsizetype(pairType.size())) &&
         ImageModelName(deviceAndVersion) ==
             QLatin1String(pairImageModel.data(), qsizetype(pairImageModel.size()));
}

bool TFlashJob::RunningFirmwareFits(const QByteArray &typeChars) const {
  if (TypeCharsFitImage(typeChars, image_.DeviceAndVersion, RunningFirmwarePair.RunningType,
                        RunningFirmwarePair.ImageModel))
    return true;
  // A "Vesk" image also fits running firmware whose code is "QVX".
  return image_.DeviceAndVersion.startsWith(QLatin1String("Vesk")) && typeChars == "QVX";
}

// The running firmware's version decides whether the image is meant for it; a module
// that does not answer is not checked.
void TFlashJob::CheckRunningFirmware() {
  const uint32_t address = engine_.Settings().DeviceAddress();
  // A module that does not answer is neither checked nor marked as having the datagram boot
  // loader.
  if (!engine_.SendKAPLAndWait(address, 136, 0, 0, 0)) return;
  if (!RunningFirmwareFits(VersionTypeChars(engine_.KAPLReply + 1))) Fail(FlashText::Mismatch);
  const int type = ModuleTypeFromVersion(std::span<const uint8_t>(engine_.KAPLReply, 9));
  // The hint is set only when the catalogue knows the type and gives it the datagram boot loader.
  datagramBootLoader_ = FindModuleIndex(type) != UnknownModuleIndex && BootLoaderKindOf(type) == bkDatagram;
}

// "S", and "S" again with FastCANBoot.  True when a boot loader answered with its
// signature (in answer).
bool TFlashJob::IdentifyBootLoader(QByteArray &answer) {
  // -1 leaves the engine's own time-out in force.
  const int timeoutMs = datagramBootLoader_ ? Timings.UnansweredIdentifyMs : -1;
  auto identify = [this, &answer, timeoutMs] {
    if (!Boot({'S'}, timeoutMs)) return false;
    answer = QByteArray(reinterpret_cast<const char *>(engine_.BootCmdReply), sizeof engine_.BootCmdReply);
    // The signature may appear anywhere in the full reply buffer.
    return answer.contains(Boot8Signature.data()) || answer.contains(Boot32Signature.data());
  };
  if (identify()) return true;
  // The first attempt's boot-mode error is kept; the second one is stored only when the first left
  // none.
  canSwitchError_ = engine_.BootModeError();
  Pause();
  // FastCANBoot stays on for whichever flow follows.
  engine_.SetFastCANBoot(true);
  if (identify()) return true;
  if (canSwitchError_.isEmpty()) canSwitchError_ = engine_.BootModeError();
  return false;
}

void TFlashJob::CommonStart() {
  SetProgressMaximum(int(image_.ProgEnd - image_.ProgStart));
  SetProgress(0);
  SetDeviceType(QString());
  SetStatus(FlashText::EnterBootMode);

  if (Serial()) OpenAgain();
  if (Serial() && !NoCheck) CheckRunningFirmware();

  // The jump into the boot loader: no reply is awaited.
  const TGlobalSettings &s = engine_.Settings();
  // Instruction byte first, the guard pattern from byte 1, and byte 7 forced to zero.
  uint8_t entry[8] = {BootEntryInstruction};
  std::copy(BootEntryGuard.begin(), BootEntryGuard.end(), entry + 1);
  entry[7] = 0;
  engine_.SendKAPLAsync(uint16_t(s.DeviceAddress()), entry, nullptr);
  if (Serial()) {
    // Closing the port before the output has drained could drop the jump command.
    engine_.DrainOutput(); // the jump command must leave before the port closes
    engine_.CloseInterface();
    Wait(Timings.SerialReopenMs);
  }
  Wait(Timings.BootEntryMs);
  if (Serial()) OpenAgain();

  SetStatus(FlashText::Detecting);
  QByteArray answer;
  const bool bootLoader = IdentifyBootLoader(answer);
  // The 32-bit signature is tested first; any other answer that passed identification carries the
  // 8-bit signature.
  if (bootLoader && answer.contains(Boot32Signature.data())) {
    Kind = bk32Bit;
    TBoot32Flow(*this).Run();
  } else if (bootLoader) {
    Kind = bk8Bit;
    TBoot8Flow(*this).Run();
  } else {
    Kind = bkDatagram;
    // When a CAN rate switch failed, the datagram flow's unreachable message becomes the
    // FailedCanSwitch prefix followed by the interface's explanation.
    TDatagramBootFlow(*this).Run(canSwitchError_.isEmpty() ? QString()
                                                           : QString::fromLatin1(FlashText::FailedCanSwitch) +
                                                                 canSwitchError_);
  }
}
