#pragma once
// A boot loader of the virtual module, behind one small interface so that the boot
// protocols of different module generations sit side by side.
//
// The firmware jumps into its boot loader on instruction 242 with the guard pattern
// (virtualtypes.h); the module then hands every command to the boot loader until
// the boot loader starts the application again (through its host), and the module
// powers up as after power-on.  A boot loader owns the module's flash memory: erase
// and page writes change it, read commands read it back.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>

class TVirtualBootLoader {
public:
  // What a boot loader needs of the module that runs it.
  struct THost {
    std::function<uint8_t()> ReplyAddress;     // the host address replies go to
    std::function<void()> StartApplication;    // leave the boot loader, power up
  };

  virtual ~TVirtualBootLoader() = default;
  // The firmware has jumped into the boot loader.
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
};
