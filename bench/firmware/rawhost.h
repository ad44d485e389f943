#pragma once
// The raw host of the firmware benchmark: a minimal program that updates a module's
// firmware over a serial port with plain system calls (open, termios, write, poll,
// read, clock_nanosleep), without Qt and without any of the workbench's libraries.
// It sends the bytes the workbench sends, in the same order and with the same waits
// (the module's time to jump into its boot loader and to start its new firmware, the
// pause before boot commands, the waits around a change of the datagram rate), so that
// its time is the floor of the workbench's: what remains when nothing runs between one
// answer and the next command but a read and a write.
//
// It knows the three boot loaders of the benchmark's modules and nothing else: the
// 8-bit boot loader of VRAX-1160 (128 KB, its marker page below 1F800 hex), the 32-bit
// boot loader of VRAX-1410 (128 KB of flash, the marker in its last word, restarting by
// itself) and the datagram boot loader of VRAX-1161.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The waits, in milliseconds, as the workbench runs them.
struct TRawWaits {
  int SerialReopenMs = 2500; // port closed after the boot entry
  int BootEntryMs = 1000;    // then, before the boot loader is asked
  int RestartMs = 5000;      // port closed while the new firmware starts
  int BaudProbeMs = 30;      // before each version request of the datagram boot loader
  int BaudSwitchMs = 500;    // port closed, and after opening, for a new datagram rate
  int PauseMs = 1;           // the pause before boot commands (BootloaderPauseTime)
  int BootCommandMs = 5000;  // an answer to a boot command
  int DatagramMs = 1200;     // a reply datagram
  int LongDatagramMs = 5000; // a reply to the erase (200) and the checksum (203)
  // "S" to a module whose running firmware has the datagram boot loader, which does
  // not answer it.
  int UnansweredIdentifyMs = 300;
};

struct TRawImage {
  std::vector<uint8_t> Data; // the memory image, 40004 hex bytes
  uint32_t Start = 0;        // first and last image address
  uint32_t End = 0;
  uint32_t FlashBase = 0;    // a 32-bit image's flash address; 0 for the others
};

struct TRawResult {
  bool Ok = false;
  std::string Failure;
  double Seconds = 0;            // the whole update, from opening the port to success
  double ProgrammingSeconds = 0; // from the erase until the last command was answered
};

// Updates the module on the serial port at path; comBaud is the port's rate for the
// running firmware, address its module address.  mark, if given, is called when the
// programming starts (true) and when it has ended (false).
TRawResult RawFirmwareUpdate(const std::string &path, int comBaud, uint8_t address, TRawImage image,
                             const TRawWaits &waits, const std::function<void(bool start)> &mark = nullptr);
