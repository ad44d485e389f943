#pragma once
// TModuleLink: what the program transfer, program control and the debugger need of the
// request engine, as one small abstract class.  The workbench hands these classes a
// TEngineLink over the main window's TRequestEngine (enginelink.h); tests may hand a
// link of their own that plays a module without any transport.
//
// Every call runs on the main thread.  SendKAPLAndWait and Wait keep the event loop
// running, which is how a window's Abort, Pause or Stop & Reset button reaches a loop
// that is waiting on the module.

#include <QString>

#include <cstdint>
#include <functional>

class TClock;

class TModuleLink {
public:
  virtual ~TModuleLink() = default;

  // Interface of the active connection type.
  virtual bool OpenInterface() = 0;
  virtual void CloseInterface() = 0;
  virtual void ErrorInterface() = 0;

  // One datagram to the module of the active connection (DeviceAddress).  data holds 8
  // bytes: command, type, motor/bank, value (most significant first), eighth byte.
  // True when a reply came in time; the reply is then in Reply().
  virtual bool SendKAPLAndWait(const uint8_t *data) = 0;
  // Judges the last reply against the request (status 101 when downloadMode, else 100,
  // echoing the command; any reply to 134 and 136).
  virtual bool CheckReply(const uint8_t *data, bool downloadMode) const = 0;
  // The last reply datagram (9 bytes: reply address, module address, status, command,
  // value most significant first, checksum) and its value.
  virtual const uint8_t *Reply() const = 0;
  virtual int32_t ReplyValue() const = 0;

  // Processes the events that are pending now (the "process pending messages" step of
  // the debugger's run loop).
  virtual void ProcessEvents() = 0;
  // Runs the event loop until done() is true or ms milliseconds have passed; returns
  // done().  Never spins.
  virtual bool Wait(const std::function<bool()> &done, int ms) = 0;

  // The clock that delays are measured on.
  virtual const TClock &Clock() const = 0;

  // Short form: builds the 8 bytes (eighth byte given) and sends them.
  bool Send(uint8_t cmd, uint8_t type = 0, uint8_t motor = 0, int32_t value = 0,
            uint8_t eighth = 0) {
    uint8_t d[8];
    FillDatagram(d, cmd, type, motor, value, eighth);
    return SendKAPLAndWait(d);
  }
  // Sends and checks: a reply came and CheckReply accepts it.
  bool SendChecked(uint8_t cmd, uint8_t type = 0, uint8_t motor = 0, int32_t value = 0,
                   bool downloadMode = false, uint8_t eighth = 0) {
    uint8_t d[8];
    FillDatagram(d, cmd, type, motor, value, eighth);
    return SendKAPLAndWait(d) && CheckReply(d, downloadMode);
  }
  // Status byte of the last reply.
  uint8_t ReplyStatus() const { return Reply()[2]; }

  // Waits ms milliseconds measured on Clock(), processing events, ending early when
  // stop() becomes true.  Returns stop() at the end.
  bool Delay(int ms, const std::function<bool()> &stop);

  static void FillDatagram(uint8_t d[8], uint8_t cmd, uint8_t type, uint8_t motor, int32_t value,
                           uint8_t eighth = 0) {
    d[0] = cmd;
    d[1] = type;
    d[2] = motor;
    const uint32_t v = uint32_t(value);
    d[3] = uint8_t(v >> 24);
    d[4] = uint8_t(v >> 16);
    d[5] = uint8_t(v >> 8);
    d[6] = uint8_t(v);
    d[7] = eighth;
  }
};
