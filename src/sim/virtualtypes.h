#pragma once
// What every part of the virtual module shares: the identity that tells one module
// from another, the faults a test can inject, the reply status codes, the application
// states, the EEPROM codes, the boot entry and the interrupt numbers.

#include "modules/bootdevices.h"
#include "modules/moduleconfiguration.h"

#include <QByteArray>

#include <cstdint>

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
  // The boot loader that instruction 242 with the guard pattern enters: -1 the one
  // the module type has (BootLoaderKindOf), else a TBootLoaderKind.
  int BootLoader = -1;
  // The datagram boot loader.
  int BootPageSize = 256;         // flash page size in bytes (206 type 0)
  uint32_t FlashStart = 0;        // flash start address (206 type 1)
  uint32_t FlashSize = 131072;    // flash size in bytes (206 type 2)
  int BootRate = 0;               // the serial rate it hears: 0 both 115200 and 9600
  // Noise on each load reading (axis parameter 206), in percent of the load value's
  // full scale (see loadmodel.h); 0 gives exact values.
  double LoadNoisePercent = 0;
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
  // Firmware update, counted from the boot loader's entry (0 the first); each happens
  // once and is then cleared (-1), so that the update run again completes:
  int BootDropWordAnswer = -1;    // the answer to this word ("C", 201) is not sent
  int BootCorruptWord = -1;       // this word is stored with its first byte inverted
  int BootFailPageWrite = -1;     // this page write ("m", 202) leaves the flash as it was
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
// They are the modules' own codes, which the workbench sends too.
inline constexpr int32_t VirtualModuleLockCode = EepromLockCode;
inline constexpr int32_t VirtualModuleUnlockCode = EepromUnlockCode;

// Instruction 242 (BootEntryInstruction) with the guard pattern BootEntryGuard of the
// module knowledge (modules/bootdevices.h) in its type, motor/bank and value bytes
// makes the firmware jump into its boot loader (no reply); the workbench's firmware
// update sends the same constant.

// Interrupt numbers the module has (EI, DI, VECT).
enum TVirtualInterrupt : uint8_t {
  viTimer0 = 0, viTimer1 = 1, viTimer2 = 2,   // periods: SGP 0..2, bank 3 (ms)
  viTargetReached = 3,                        // 3 + motor: the motor reaches its target position
  viStall = 15,                               // 15 + motor: the motor stalled (load below threshold)
  viInputFirst = 39, viInputLast = 46,        // input 0..7 changes from 0 to non-zero
  viGlobal = 255                              // EI 255 / DI 255: all interrupts
};

// What a command did: the reply status and the value the reply carries.
struct TVirtualOutcome {
  uint8_t Status = vsOk;
  int32_t Value = 0;
};

// The 32-bit value of four bytes, most significant first (bytes 3..6 of a command).
inline int32_t VirtualValueOf(const uint8_t *b) {
  return int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
}

// The 9-byte reply datagram: reply address, module address, status, command, value
// (most significant byte first), checksum of bytes 0..7.
inline QByteArray VirtualReply(uint8_t replyAddress, uint8_t moduleAddress, uint8_t status, uint8_t command,
                               int32_t value) {
  QByteArray r(9, '\0');
  r[0] = char(replyAddress);
  r[1] = char(moduleAddress);
  r[2] = char(status);
  r[3] = char(command);
  r[4] = char(uint32_t(value) >> 24);
  r[5] = char(uint32_t(value) >> 16);
  r[6] = char(uint32_t(value) >> 8);
  r[7] = char(uint32_t(value));
  unsigned s = 0;
  for (int i = 0; i < 8; ++i) s += uint8_t(r[i]);
  r[8] = char(uint8_t(s));
  return r;
}
