#pragma once
// TTransferJob: one program transfer between the workbench and a module, without any
// window.  In download mode it stores a program in the module's memory; in read-back
// mode it reads the stored program into a list of instructions.  The transfer window
// (TFormDownload) runs one job and shows what the observer reports; the batch run and
// the tests run it the same way.
//
// Download: identify the module (136) and check that its type takes programs, enter
// download mode (132, status 100), send each word (status 101 echoing its opcode), send
// the all-zero end word (status 101), leave download mode (133, status 100).  An abort
// between two words still sends the end word and leaves download mode, so the module
// holds the words sent so far followed by the end word.
//
// Read-back: identify and check as above, then read address after address (134) until
// the module answers with an all-zero word, an error or an abort.  There is no upper
// address limit; a module that never sends the zero word is stopped with Abort.
//
// Details decided here:
// - A program word travels as its bytes 0..6 with 0 in the eighth byte (byte-stream
//   transports put the checksum there themselves).
// - When enter download mode gets no reply at all, the status byte of the previous
//   reply is not looked at: the text is "Failed to connect!".
// - The older module family ("QVX") is shown under the catalogue's name for it and
//   checked as module type 100; a firmware version that cannot be read counts as 0.

#include <QString>

#include <vector>

#include "lang/instructionset.h"

class TModuleLink;
class TMessageService;
class TProgramModuleRules;
class TGlobalSettings;

// Status texts of the transfer window.
namespace TransferText {
inline const char *const Connecting = "Establishing connection...";
inline const char *const FailedToConnect = "Failed to connect!";
inline const char *const NotSupported = "Program download not supported!";
inline const char *const NotPossible = "Download not possible!";
inline const char *const WriteProtected = "The module is write protected!";
inline const char *const Downloading = "Downloading...";
inline const char *const VerifyError = "EEPROM verify error!";
inline const char *const CommError = "Communication error!";
inline const char *const QuitError = "Error while quitting download!";
inline const char *const Aborted = "Aborted!";
inline const char *const Successful = "Successful!";
inline const char *const ReadError = "Error!";
// Error boxes.
inline const char *const EmptyProgram = "The KAPL programme is empty!";
inline const char *const NoDownloadSupport =
    "The connected module does not\rsupport KAPL program downloading!";
inline const char *const StopMotors = "Downloading a program to the module\ris not possible at this "
                                      "moment.\rPlease stop all motors before trying again.";
inline const char *const AssembleFirst = "The KAPL programme has been modified and\rmust be "
                                         "assembled before downloading.\rDo you want to do that now?";
} // namespace TransferText

// What a window shows of a running transfer.
class TTransferObserver {
public:
  virtual ~TTransferObserver() = default;
  virtual void DeviceTypeChanged(const QString &text) {}
  virtual void StatusChanged(const QString &text) {}
  // Words sent so far (download).
  virtual void ProgressChanged(int position) {}
  // The progress bar runs as an indeterminate bar while reading back.
  virtual void IndeterminateChanged(bool on) {}
};

class TTransferJob {
public:
  // program is the list the job sends (download) or appends to (read-back); it must
  // outlive the job.
  TTransferJob(TModuleLink &link, TMessageService &messages, const TProgramModuleRules &rules,
               std::vector<TInstruction> &program, bool readBackMode);

  // Runs the whole transfer; returns when it has ended.  Error tells the result.
  void Run();
  // The end of a transfer: applies AutoCloseDownload (download), turns an abort into
  // an error, clears AutoCloseIDE after a failed download, and returns whether the
  // window closes by itself.
  bool Finish(TGlobalSettings &settings);
  // Asks the running transfer to stop at its next check.
  void Abort() { AbortFlag = true; }

  TTransferObserver *Observer = nullptr;

  // State, as the window knows it.
  bool AbortFlag = false;
  bool AutoClose = false;
  const bool ReadBackMode;
  bool Error = false;
  QString StatusText;
  QString DeviceType;
  int Position = 0;
  int ModuleType = 0;
  int FirmwareVersion = 0;
  // Number of words in the program: the length downloaded, or the words read back.
  int ProgramLength() const { return int(program_.size()); }

private:
  bool Identify();
  void Download();
  void ReadBack();
  void SetStatus(const QString &text);
  void SetStatus(const char *text) { SetStatus(QString::fromLatin1(text)); }

  TModuleLink &link_;
  TMessageService &messages_;
  const TProgramModuleRules &rules_;
  std::vector<TInstruction> &program_;
};
