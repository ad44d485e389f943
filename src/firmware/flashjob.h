#pragma once
// TFlashJob: programming a firmware image into a module, without any window.  The
// firmware window (TFormFlash) runs one job per "&Start" and shows what the observer
// reports; tests and the benchmark run it the same way.  Every exchange goes through
// the request engine, whose interface the caller has opened.
//
// Common start: the model check against the running firmware (serial interface, not
// with NoCheck), the boot entry instruction 242 with the guard pattern, the waits while
// the module jumps into its boot loader (on the serial interface with the port closed
// and opened again), then "S" and, when that finds no boot loader, "S" again with
// FastCANBoot.  The answer picks the flow: "VRAX-ARM" the 32-bit flow (boot32flow.h),
// "VRAXBOOT" the 8-bit flow (boot8flow.h), no boot loader at all the datagram boot
// loader (datagramflow.h).
//
// A failure ends the job: the message is shown in an error box and as the status text.
// After a failure the module stays in its boot loader unless the flow said otherwise
// (the model mismatches send "x" before anything is erased), and a new job runs the
// whole sequence again, so an interrupted update is finished by starting it again.
//
// Decided here:
// - On the serial interface the port is opened afresh before the running firmware is
//   asked: the module may have restarted (or the adapter been plugged in again) while
//   the window was open, and the handle opened with the window would then lead
//   nowhere.  A port that cannot be opened ends the job with the interface's message.
// - The progress bar is busy (no position) during every step whose length is not
//   known: entering the boot loader, looking for it, erasing, the checksum steps,
//   starting the application and the restart wait; it shows positions while words are
//   written and read back.
// - An interface that cannot be opened again after the serial port's close (boot
//   entry, restart waits) ends the job with the interface's open-failure message.
// - "S" waits 5000 ms for its answer, as every boot command does, except on the serial
//   interface when the running firmware has just told its type and the module
//   catalogue gives that type the datagram boot loader: that boot loader never answers
//   "S", so each of the two waits only as long as any boot loader of single-letter
//   commands needs to answer it (TFlashTimings::UnansweredIdentifyMs).  Both "S" still
//   go out, in the same order, and the datagram rate is looked for as always.
// - On a CAN interface whose bit rate cannot be switched for the boot loader (SocketCAN
//   without the right to configure the interface), "S" is not sent at the old rate; when
//   no boot loader answers either way, the job ends with the interface's explanation
//   before anything has been erased (FailedCanSwitch).

#include "firmware/hexfile.h"
#include "modules/bootdevices.h"

#include <QString>

#include <cstdint>
#include <initializer_list>

class TMessageService;
class TRequestEngine;

// Messages and status texts of the firmware window.
namespace FlashText {
inline const char *const EnterBootMode = "Trying to enter boot mode...";
inline const char *const Detecting = "Detecting device type...";
inline const char *const Erasing = "Erasing...";
inline const char *const Writing = "Writing...";
inline const char *const Verifying = "Verifying...";
inline const char *const Waiting = "Waiting...";
inline const char *const Successful = "Successful!";
inline const char *const CheckingChecksum = "Checking checksum...";
inline const char *const WritingChecksum = "Writing checksum...";
inline const char *const StartingApplication = "Starting application...";
inline const char *const Mismatch = "Module type and file version do not match!";
inline const char *const NoDeviceType = "Could not detect the device type!";
inline const char *const TooLarge = "HEX file too large";
inline const char *const NoPageSize = "Could not read the page size!";
inline const char *const EraseFailed = "Erase unsuccessful!";
// The prefix of the boot loader that cannot be reached because a CAN interface could
// not change its bit rate (followed by the interface's own explanation).
inline const char *const FailedCanSwitch = "The module's boot loader could not be reached; nothing has been erased.\r";
} // namespace FlashText

// The refusal of an image that starts at an odd address (8-bit boot loader).
QString OddStartText(uint32_t start);

// An error that ends the job with its text.
struct EFlashError {
  QString Text;
};

// What a window shows of a running job.
class TFlashObserver {
public:
  virtual ~TFlashObserver() = default;
  virtual void DeviceTypeChanged(const QString &text) {}
  virtual void StatusChanged(const QString &text) {}
  virtual void ProgressRangeChanged(int maximum) {}
  virtual void ProgressChanged(int position) {}
  // busy: a step of unknown length runs (the boot entry, the search for the boot
  // loader, the erase, the checks and the restart): the bar shows that something
  // happens instead of a position.
  virtual void ProgressBusyChanged(bool busy) {}
};

// The job's waits, in milliseconds.  The workbench uses the defaults; tests shorten them.
struct TFlashTimings {
  int SerialReopenMs = 2500; // serial port closed after the boot entry
  int BootEntryMs = 1000;    // after the boot entry, every interface
  int RestartMs = 5000;      // serial port closed while the module starts its new firmware
  int BaudProbeMs = 30;      // before each version request of the datagram boot loader
  // "S" to a module whose running firmware's type has the datagram boot loader: a boot
  // loader of single-letter commands answers it within this time on the serial line
  // (the command and an answer of 255 characters take 267 ms at 9600 bit/s).
  int UnansweredIdentifyMs = 300;
};

class TFlashJob {
public:
  // image is programmed as it is and may be changed by the flow (markers, end); it and
  // the engine must outlive the job.
  TFlashJob(TRequestEngine &engine, TMessageService &messages, TFirmwareImage &image);

  bool NoCheck = false;  // skip the model checks (not the datagram boot loader's)
  bool NoVerify = false; // skip the read-back
  TFlashObserver *Observer = nullptr;
  TFlashTimings Timings;

  // Runs the whole programming; true on success.  Shows the failure's error box.
  bool Run();

  // State, as the window knows it.
  bool Error = false;
  QString StatusText;
  QString DeviceType;
  int Position = 0;
  int Maximum = 0;
  bool Busy = false;
  // The boot loader the common start found.
  TBootLoaderKind Kind = bkDatagram;

  // ---- Shared by the flows ----
  TRequestEngine &Engine() { return engine_; }
  TFirmwareImage &Image() { return image_; }
  bool Serial() const;
  bool CanInterface() const;
  // Whether the update runs over a CAN interface whose modules carry the 2 KB CAN boot
  // loader (the Zindel card, KORVO CAN, ESD); the Kvaser interface does not.
  bool CanBootLoaderInterface() const;
  void SetStatus(const QString &text);
  void SetStatus(const char *text) { SetStatus(QString::fromLatin1(text)); }
  void SetDeviceType(const QString &text);
  void SetProgressMaximum(int maximum);
  void SetProgress(int position);
  // Sends one boot command; true when it was answered (within timeoutMs when that is
  // not negative, else the engine's time-out).
  bool Boot(std::initializer_list<uint8_t> bytes, int timeoutMs = -1);
  bool Boot(const uint8_t *bytes, uint8_t count, int timeoutMs = -1);
  // Sends one boot command and fails with failText when it is not answered.
  void BootOrFail(std::initializer_list<uint8_t> bytes, const char *failText);
  // The boot answer as text, up to (not including) its first carriage return.
  QByteArray AnswerText() const;
  const uint8_t *Answer() const;
  // The pause: on the serial interface, BootloaderPauseTime milliseconds when it is
  // not 0, then the pending events.
  void Pause();
  // Waits ms milliseconds on the engine's clock, processing events.
  void Wait(int ms);
  // CloseInterface, then after ms OpenInterface (failing with the open-failure text).
  void ReopenAfter(int ms, bool showWaiting);
  // OpenInterface, failing with the open-failure text.
  void OpenAgain();
  [[noreturn]] void Fail(const QString &text) const { throw EFlashError{text}; }
  [[noreturn]] void Fail(const char *text) const { throw EFlashError{QString::fromLatin1(text)}; }

private:
  void CommonStart();
  void CheckRunningFirmware();
  bool IdentifyBootLoader(QByteArray &answer);
  bool RunningFirmwareFits(const QByteArray &typeChars) const;

  TRequestEngine &engine_;
  TMessageService &messages_;
  TFirmwareImage &image_;
  QString canSwitchError_;
  // The running firmware said its type has the datagram boot loader.
  bool datagramBootLoader_ = false;
};

// The type characters T of a version reply (characters 1 to 3, and 4 when it is a
// decimal digit) and whether an image with this version text fits them: "VRAX-" and T
// begin the text, T is "???" or "9999", or T and the image model are pair.
QByteArray VersionTypeChars(const uint8_t *versionChars);
bool TypeCharsFitImage(const QByteArray &typeChars, const QString &deviceAndVersion,
                       std::string_view pairType, std::string_view pairImageModel);
