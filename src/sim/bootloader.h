#pragma once
// A boot loader of the virtual module, behind one small interface so that the boot
// protocols of different module generations sit side by side.
//
// The firmware jumps into its boot loader on instruction 242 with the guard pattern
// (virtualtypes.h); the module then hands every command to the boot loader until
// the boot loader starts the application again (through its host), and the module
// powers up as after power-on.  A boot loader owns the module's flash memory: erase
// and page writes change it, read commands read it back.
//
// Three kinds exist (the module type decides, modules/bootdevices.h):
//   - the datagram boot loader (datagrambootloader.h): command datagrams at address 1;
//   - the 8-bit and the 32-bit boot loader (boot8loader.h, boot32loader.h): the
//     single-letter boot commands, which arrive as raw bytes (ReceiveBootBytes), not
//     as datagrams.
// After an erase the application is not valid until an update has completed; a module
// whose application is not valid comes up in its boot loader at power-up, so that an
// interrupted update is finished by running it again.

#include "sim/virtualtypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <functional>

class TVirtualBootLoader {
public:
  // What a boot loader needs of the module that runs it.
  struct THost {
    std::function<uint8_t()> ReplyAddress;     // the host address replies go to
    std::function<void()> StartApplication;    // leave the boot loader, power up
    TVirtualModuleFaults *Faults = nullptr;    // the update faults (Boot...)
  };

  virtual ~TVirtualBootLoader() = default;
  // The firmware has jumped into the boot loader (or the module came up in it).
  virtual void Enter() = 0;
  // The eight version characters it reports (command 136).
  virtual QByteArray Version() const = 0;
  // A command datagram (command, type, motor/bank, value, eighth byte) while the boot
  // loader runs.  Returns the 9-byte reply, or an empty array for no reply.
  virtual QByteArray Execute(const uint8_t data[8]) = 0;
  // The flash memory (erased bytes are FF).
  virtual QByteArray Flash() const = 0;
  // The image length and checksum the boot loader has stored (0 when it keeps none).
  virtual uint32_t ImageLength() const { return 0; }
  virtual uint32_t ImageChecksum() const { return 0; }

  // Whether it speaks the single-letter boot commands (raw bytes) instead of datagrams.
  virtual bool SpeaksBootCommands() const { return false; }
  // Bytes of single-letter boot commands as they arrive (a byte stream may split or
  // join commands, a CAN frame carries one); canWire: over a CAN interface.  Returns
  // the answers of the commands completed.
  virtual QByteArray ReceiveBootBytes(QByteArrayView bytes, bool canWire) { return QByteArray(); }
  // Drops a command that is not complete (a pause on the line).
  virtual void ResetBootCommand() {}
  // Whether it hears a host whose serial line runs at this rate (bit/s).
  virtual bool HearsRate(int bitsPerSecond) const { return true; }
  // Whether the flash holds an application that it starts.
  virtual bool ApplicationValid() const { return true; }

  // What the boot loader keeps through a power cycle, for the module's state file: the
  // flash (erased bytes FF; trailing FF bytes left out), whether an update erased it and
  // has not completed, and the image length and sum it keeps.  RestoreState takes what
  // SaveState wrote (missing keys: as after manufacture) and is false, changing nothing,
  // for anything else.
  virtual QJsonObject SaveState() const = 0;
  virtual bool RestoreState(const QJsonObject &state) = 0;
};

// The flash of a state file: base64 of the bytes up to the last one that is not FF.
QString FlashStateText(const QByteArray &flash);
// The flash of size bytes from that text (FF beyond what it holds); false when the text
// is not base64 or holds more than size bytes.
bool FlashFromStateText(const QJsonValue &text, qsizetype size, QByteArray &flash);
// A 32-bit number of a state file into word (unchanged when the key is missing); false
// for anything but a whole number from 0 to FFFFFFFF hex.
bool StateWord(const QJsonValue &value, uint32_t &word);
