/*
 * Runs one program transfer against a module. Run identifies the module and checks its rules, then
 * either downloads program_ word by word or reads words back into it, reporting each change
 * through SetStatus and the optional Observer. Error, AbortFlag and AutoClose are shared with the
 * window, which calls Abort while Run waits on the link and calls Finish after Run returns. Unless
 * an error comes first, a download ends by sending the end word and leaving download mode.
 */
#include "program/transferjob.h"

#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "modules/moduleidentity.h"
#include "program/modulelink.h"

TTransferJob::TTransferJob(TModuleLink &link, TMessageService &messages,
                           const TProgramModuleRules &rules, std::vector<TInstruction> &program,
                           bool readBackMode)
    : ReadBackMode(readBackMode), StatusText(QString::fromLatin1(TransferText::Connecting)),
      link_(link), messages_(messages), rules_(rules), program_(program) {}

// StatusText keeps the last text for callers without an observer; an observer, when set, sees each
// change as it happens.
void TTransferJob::SetStatus(const QString &text) {
  StatusText = text;
  if (Observer) Observer->StatusChanged(text);
}

// Identification and support check, shared by both directions.  On failure the status
// text and the error box are done here and false is returned.
bool TTransferJob::Identify() {
  if (!link_.Send(cmdGetFirmwareVersion)) {
    SetStatus(TransferText::FailedToConnect);
    return false;
  }
  const TModuleIdentity id = IdentifyForTransfer(link_.Reply());
  if (!id.Valid) {
    SetStatus(TransferText::FailedToConnect);
    return false;
  }
  DeviceType = id.DisplayName;
  if (Observer) Observer->DeviceTypeChanged(DeviceType);
  ModuleType = id.ModuleType;
  FirmwareVersion = id.FirmwareVersion;

  if (!rules_.TakesPrograms(ModuleType)) {
    // In read-back mode the status is left to ReadBack, which replaces it with its own error text.
    if (!ReadBackMode) SetStatus(TransferText::NotSupported);
    messages_.ErrorBox(QString::fromLatin1(TransferText::NoDownloadSupport));
    return false;
  }
  const int minFirmware = rules_.MinDownloadFirmware(ModuleType);
  if (minFirmware > 0 && FirmwareVersion < minFirmware) {
    SetStatus(TransferText::NotSupported);
    messages_.ErrorBox(MinDownloadFirmwareText(rules_.ModuleName(ModuleType), minFirmware));
    return false;
  }
  return true;
}

void TTransferJob::Run() {
  Error = false;
  if (!Identify()) Error = true;
  // ReadBack runs even after a failed identification, so it sets the read-back error status and
  // resets the progress bar; Download is simply skipped.
  if (ReadBackMode)
    ReadBack();
  else if (!Error)
    Download();
}

void TTransferJob::Download() {
  // Enter download mode.  Without any reply the status byte would be a stale one, so
  // only the status of a reply that came is looked at.
  uint8_t enter[8];
  TModuleLink::FillDatagram(enter, cmdEnterDownloadMode, 0, 0, 0);
  const bool replied = link_.SendKAPLAndWait(enter);
  if (!replied || !link_.CheckReply(enter, false)) {
    Error = true;
    // A missing reply yields 0, which matches neither 10 nor 8 and so falls through to the
    // connection-failure text.
    const uint8_t status = replied ? link_.ReplyStatus() : 0;
    if (status == 10) {
      SetStatus(TransferText::NotPossible);
      messages_.ErrorBox(QString::fromLatin1(TransferText::StopMotors));
    } else if (status == 8) {
      SetStatus(TransferText::WriteProtected);
    } else {
      SetStatus(TransferText::FailedToConnect);
    }
    return;
  }
  SetStatus(TransferText::Downloading);
  for (size_t addr = 0; addr < program_.size(); ++addr) {
    const TInstructionWord &w = program_[addr].Code;
    uint8_t d[8] = {w[0], w[1], w[2], w[3], w[4], w[5], w[6], 0};
    const bool answered = link_.SendKAPLAndWait(d);
    if (!answered || !link_.CheckReply(d, true)) {
      SetStatus(answered && link_.ReplyStatus() == 7 ? TransferText::VerifyError
                                                    : TransferText::CommError);
      Error = true;
      break;
    }
    // The abort is checked only after the current word has been accepted, so a word is never left
    // without its reply.
    if (AbortFlag) break;
    Position = int(addr) + 1;
    if (Observer) Observer->ProgressChanged(Position);
  }
  // This is reached after a completed loop and after an aborted one alike, so an abort still
  // writes the all-zero end word.
  if (!Error && !link_.SendChecked(0, 0, 0, 0, true)) {
    SetStatus(TransferText::CommError);
    Error = true;
  }
  if (!Error) {
    if (link_.SendChecked(cmdExitDownloadMode))
      SetStatus(AbortFlag ? TransferText::Aborted : TransferText::Successful);
    else
      SetStatus(TransferText::QuitError);
  }
}

void TTransferJob::ReadBack() {
  if (!Error && Observer) Observer->IndeterminateChanged(true);
  bool endFound = false;
  for (int32_t addr = 0; !Error && !AbortFlag && !endFound; ++addr) {
    if (!link_.Send(cmdReadProgramMemory, 0, 0, addr)) {
      Error = true;
      break;
    }
    const uint8_t *r = link_.Reply();
    bool zero = true;
    for (int i = 1; i <= 7; ++i)
      if (r[i]) zero = false;
    // The all-zero word marks the end and is not appended to program_.
    if (zero) {
      endFound = true;
      break;
    }
    TInstruction ins;
    for (int i = 0; i < 8; ++i) ins.Code[size_t(i)] = r[i + 1];
    program_.push_back(ins);
    // addr is 0-based, so the first word read shows as #0.
    SetStatus(QStringLiteral("Reading memory (#%1)").arg(addr));
  }
  if (Error)
    SetStatus(TransferText::ReadError);
  else if (AbortFlag)
    SetStatus(TransferText::Aborted);
  else if (endFound)
    SetStatus(TransferText::Successful);
  if (Observer) Observer->IndeterminateChanged(false);
}

bool TTransferJob::Finish(TGlobalSettings &settings) {
  if (ReadBackMode) {
    // In read-back an abort counts as an error, so the result is false and the window stays open.
    if (AbortFlag) Error = true;
    return AutoClose && !Error;
  }
  if (settings.AutoCloseDownload) AutoClose = true;
  if (AbortFlag) Error = true;
  if (Error) settings.AutoCloseIDE = false;
  // An aborted download is an error yet still closes the window. After an abort Error is true, so
  // the result is false || true.
  return (AutoClose && !Error) || AbortFlag;
}
