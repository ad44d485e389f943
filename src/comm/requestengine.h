#pragma once
// The request engine of the workbench: opens and closes the interface selected by
// TGlobalSettings::ConnectionType, sends one command datagram at a time to a module
// and completes its reply, and runs the boot loader's command channel.  The main
// window owns one engine for the whole run and hands it to every window that talks to
// a module.
//
// Waiting.  SendKAPLAndWait, SendBootCmdAndWait and the KORVO acknowledge wait run a
// nested QEventLoop that ends when the awaited event arrives or its deadline passes, so
// a waiting workbench uses no CPU while the user interface, the receive notifications
// and timers keep running.  Deadlines are kept in microseconds on the engine's clock;
// on the system clock a wait ends by a timer of the operating system armed for its
// deadline (TDeadlineTimer), so that a pause of 1 ms lasts 1 ms, not the 2 ms and more
// that Qt's millisecond timers take once rounded up.  The loop ends by a flag that it looks at after each event
// it handled (every event that ends a wait runs on this thread), not by
// QEventLoop::quit(), which would wake the dispatcher once more per request; so a wait
// ends by its reply or its time-out, also when the application is told to quit
// meanwhile.  Transports that need polling while waiting (KORVO RS-485
// fetches received bytes with packet 60, KORVO I2C reads the boot answer with packet
// 50) are polled from a single-shot timer inside the wait: once at the start, then
// TCommTimeouts::PollIntervalMs (5 ms) after the previous poll has returned.  5 ms is
// about the time a 9-byte reply takes at 19200 bit/s, so a reply is fetched at most
// one interval after it arrived, at about 200 small USB packets a second.
//
// Callbacks.  SendKAPLAsync stores its callback in CommCallback; the next reply that
// completes (whichever request it answers) takes it out of CommCallback and then calls
// it, so a callback that sends the next asynchronous request leaves that request's
// callback pending.  ReplyReady is set before the callback on byte streams and KORVO
// transports, after it on the CAN card interfaces (Zindel, ESD, Kvaser).
//
// Boot commands.  SendBootCmdAndWait switches into boot command mode (which resets
// BootReadBytes to 2) before it looks at an "A" command, so that "A" with five bytes
// makes the next "R" read four bytes even when it is the first boot command sent.
//
// Only one request is outstanding at a time.  A receive handler or timer that starts
// another request from inside a wait clears ReplyReady of the outer one; windows that
// poll with SendKAPLAsync stop polling and wait for ReplyReady before sending anything
// else.

#include "comm/transport.h"
#include "core/clock.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <vector>

class TDeadlineTimer;
class TGlobalSettings;
class TMessageService;
class TFtdiLayer;

// A method reference without parameters: called once when the reply of an
// asynchronous request completes.
using TCommCallback = std::function<void()>;

// Time-outs and pauses of the engine, in milliseconds.  The workbench uses the
// defaults; tests shorten them.
struct TCommTimeouts {
  int DatagramMs = 1200;       // SendKAPLAndWait, SendKAPLAsync on KORVO RS-485
  int LongDatagramMs = 5000;   // commands 200 and 203 (datagram boot loader)
  int BootCommandMs = 5000;    // SendBootCmdAndWait
  int AcknowledgeMs = 5000;    // a KORVO packet's acknowledge
  int PollIntervalMs = 5;      // KORVO RS-485 / I2C polls while waiting
  int BaudSwitchPauseMs = 500; // NewBootBaudrate, before and after re-opening
  int VersionGraceMs = 100;    // KORVO version packet arriving after its acknowledge
  int IICBootPauseMs = 5;      // KORVO I2C, after a boot command
};

// Where a CAN frame handed to CanFrameReceived came from.
enum TCanSource {
  csCardInterface, // Zindel, ESD, Kvaser: also fills ReceivedCAN_Msg
  csKorvo          // KORVO CAN (packet 68)
};

// The open-failure message of a connection type, built from the settings: the port or
// device name in double quotes for the serial port and the FTDI kinds, the card, net or
// channel number for the CAN kinds.  Empty for a type without an interface.
QString InterfaceErrorText(const TGlobalSettings &settings, uint8_t connectionType);

class TRequestEngine : public QObject {
  Q_OBJECT
public:
  // settings and messages must outlive the engine.  The FTDI layer is the real one
  // (libftdi1, loaded at run time) unless SetFtdiLayer installs another.
  TRequestEngine(TGlobalSettings &settings, TMessageService &messages, QObject *parent = nullptr);
  ~TRequestEngine() override;

  // ---- Interface ----
  // Opens the interface of ConnectionType; true when it can be used.  Leaves boot
  // command mode off without touching the transport.  Re-opening an open interface
  // closes it first.
  bool OpenInterface();
  // Closes the interface that OpenInterface opened.
  void CloseInterface();
  // Shows the open-failure message of the current connection type in an error box.
  void ErrorInterface();
  // Called by the open transport when its device went away (a serial port at end of
  // file: the module's pty closed, a USB adapter pulled); the transport has closed
  // itself.  Shows the interface's error message (with the cause) once, and every
  // request fails at once from then on, the one waiting now included, until the next
  // OpenInterface.
  void InterfaceLost(TTransport &transport);
  bool InterfaceWasLost() const { return interfaceLost_; }
  // Discards the serial port's transmit and receive queues, whatever the type.
  void PurgeIO();
  // Waits until what was sent has left the active interface (the serial port; the
  // other kinds hand their data over at once).
  void DrainOutput();

  // ---- Datagram requests ----
  // Sends one datagram to addr and waits for the reply: true when it came in time.
  // data holds at least 8 bytes: command, type, motor/bank, value (MSB first), and an
  // eighth byte that byte streams overwrite with the checksum.
  bool SendKAPLAndWait(uint32_t addr, const uint8_t *data);
  bool SendKAPLAndWait(uint32_t addr, uint8_t cmd, uint8_t typePar, uint8_t motor, int32_t value);
  // Sends one datagram and returns without waiting (KORVO RS-485: polls until the
  // reply or 1200 ms); callback runs once, on the main thread, when the reply
  // completes.  It survives later synchronous requests and is called by the next
  // reply that completes.
  void SendKAPLAsync(uint16_t addr, const uint8_t *data, TCommCallback callback);
  // Judges KAPLReply against the request data (see the .cpp for the rules).
  bool CheckReply(const uint8_t *data, bool downloadMode) const;

  // ---- Boot command channel ----
  // Sends the first count bytes of data as one boot command and waits up to 5000 ms
  // for the answer in BootCmdReply; true when it is complete.
  // timeoutMs, when not negative, replaces the usual time-out (BootCommandMs).
  bool SendBootCmdAndWait(const uint8_t *data, uint8_t count, int timeoutMs = -1);
  // Leaves boot command mode, then stores the flag (taken at the next switch in).
  void SetFastCANBoot(bool fast);
  bool FastCANBoot() const { return FFastCANBoot; }
  // Serial port only: re-opens the port at rate for the datagram channel.
  void SetNewBootBaudrate(int rate);
  // Switches the active transport into boot command mode or back; does nothing when
  // the mode is already as asked.
  void SetBootCommandMode(bool enter);
  bool BootCommandMode() const { return FBootCommandMode; }
  // Why the last switch of the transport into or out of boot command mode did not take
  // effect (TTransport::BootModeError), empty when it did.  While the switch into boot
  // command mode has failed, SendBootCmdAndWait sends nothing and returns false, so
  // that no boot command goes out at the wrong bit rate.
  QString BootModeError() const { return bootModeError_; }

  // ---- The module on the line ----
  // The module type of the module that answered the last firmware version request
  // (command 136, type 0) on the connection now chosen (connection type and address);
  // nullopt before one answered, after the connection was changed, and when its
  // version text names no type.  The editor's language help describes that type.
  std::optional<int> IdentifiedModuleType() const;

  // ---- Reply fields ----
  uint8_t KAPLReply[12] = {};       // last reply datagram (9 bytes used)
  int32_t KAPLReplyValue = 0;       // bytes 4..7 of KAPLReply, most significant first
  bool ReplyReady = false;          // cleared when a request is sent, set when complete
  TCommCallback CommCallback;       // pending asynchronous request's callback
  uint32_t ReceivedCAN_ID = 0;      // identifier of the last CAN frame received
  uint8_t ReceivedCAN_Msg[8] = {};  // data of the last Zindel / ESD / Kvaser frame
  uint8_t USB_RS485Count = 0;       // reply bytes gathered on KORVO RS-485
  uint8_t BootCmdReply[256] = {};   // boot answer, zero-filled before each request
  int BootReadBytes = 2;            // answer length of the next "R" boot command
  int BootBytesExpected = 0;        // answer length of a fixed-length boot answer
  bool BootCRExpected = false;      // the boot answer ends with a carriage return
  int BootReplyLength = 0;          // bytes of BootCmdReply filled (byte streams)

  // ---- Completion paths, called by transports on the main thread ----
  // Byte streams: reads a 9-byte reply when at least 9 bytes wait, or the boot answer
  // in boot command mode; leaves the rest queued.
  void StreamDataReady(TByteStream &stream);
  // CAN frames: fills KAPLReply (or BootCmdReply in boot command mode) and completes,
  // except a 7-byte frame with status 129 or 130.
  void CanFrameReceived(const TCanFrame &frame, TCanSource source);
  // KAPLReply has been filled: KAPLReplyValue, ReplyReady, then the callback.
  void CompleteReply();
  // BootCmdReply is complete.
  void CompleteBootAnswer();

  // ---- Waiting ----
  // Runs a nested event loop until done() is true or more than timeoutMs have passed
  // on the engine's clock; with poll set, calls it at the start and every
  // PollIntervalMs after it returned.  Returns done().  Wake() re-checks the conditions
  // of all running waits.
  bool WaitFor(const std::function<bool()> &done, int timeoutMs,
               const std::function<void()> &poll = nullptr);
  void Wake();
  // Processes events for ms milliseconds without spinning (ending within a few
  // microseconds of the time on the system clock).
  void Pause(int ms);

  // ---- Configuration ----
  TGlobalSettings &Settings() { return settings_; }
  const TGlobalSettings &Settings() const { return settings_; }
  TMessageService &Messages() { return messages_; }
  TCommTimeouts &Timeouts() { return timeouts_; }
  // The clock the waits measure their time-outs on (the system clock unless a test
  // installs a virtual one; after advancing a virtual clock call Wake()).  The clock
  // must outlive the engine.
  void SetClock(const TClock &clock) { clock_ = &clock; }
  const TClock &Clock() const { return *clock_; }
  // Installs the factory of a connection type (the CAN kinds 1, 6, 7; the virtual
  // module 8), replacing a built-in one; the transport made earlier for that type,
  // if any, is closed and dropped.
  void SetTransportFactory(uint8_t connectionType, TTransportFactory factory);
  // The virtual module (connection type 8): its library makes the transport.
  void SetVirtualModuleFactory(TTransportFactory factory) { SetTransportFactory(8, std::move(factory)); }
  // The FTDI layer under the KORVO and direct-USB kinds (types 2 to 5).
  void SetFtdiLayer(std::unique_ptr<TFtdiLayer> layer);
  TFtdiLayer &FtdiLayer();
  // The transport of a connection type, made on first use; nullptr when no factory.
  TTransport *TransportFor(uint8_t connectionType);
  // The transport opened by OpenInterface, or nullptr.
  TTransport *ActiveTransport() const { return active_; }

signals:
  // A reply (or boot answer) has completed; emitted after the callback.  It may come
  // from inside a transport's receive notification: a listener must not wait there.
  void ReplyCompleted();
  // A module has told its version: its module type (see IdentifiedModuleType).
  void ModuleIdentified(int moduleType);

private:
  TTransport *CurrentTransport();
  void FinishReply(bool readyBeforeCallback);
  void StreamBootAnswer(TByteStream &stream);

  TGlobalSettings &settings_;
  TMessageService &messages_;
  TCommTimeouts timeouts_;
  const TClock *clock_ = &TSystemClock::Instance();
  std::map<uint8_t, TTransportFactory> factories_;
  std::map<uint8_t, std::unique_ptr<TTransport>> transports_;
  std::unique_ptr<TFtdiLayer> ftdi_;
  TTransport *active_ = nullptr;
  bool FBootCommandMode = false;
  bool FFastCANBoot = false;
  bool interfaceLost_ = false;
  uint8_t requestCommand_ = 0, requestType_ = 0; // of the request the next reply answers
  int identifiedType_ = -1;                      // module type of the last version reply
  uint8_t identifiedConnection_ = 0;
  uint32_t identifiedAddress_ = 0;
  QString bootModeError_;
  struct Wait;
  Wait *waits_ = nullptr; // innermost running wait, linked to the outer ones
  // The deadline timers of the waits on a real-time clock, one per nesting depth,
  // kept from one wait to the next.
  struct TDeadline {
    const TClock *Clock = nullptr;
    std::unique_ptr<TDeadlineTimer> Timer;
  };
  std::vector<TDeadline> deadlines_;
};
