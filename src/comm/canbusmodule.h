#pragma once
// The CAN module: QtSerialBus behind a seam of our own, in a shared module
// (libkapl_canbus.so, built from comm/canbus/) that is loaded the first time a CAN bus
// is opened or its interfaces are listed.  QtSerialBus brings QtNetwork and its
// Kerberos and proxy libraries with it; a workbench that never touches a CAN kind does
// not load any of them, and the library probe at start-up (which CAN plug-ins are
// installed) reads the plug-ins' descriptions without loading them.
//
// The module is looked for beside the running program, then in the folder the build
// put it in.  Without it no CAN bus opens (the channel's LastError names the missing
// module) and no plug-in lists interfaces.
//
// Everything here runs on the main thread: QtSerialBus delivers received frames and
// state changes through the main thread's event loop.

#include "comm/transport.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// One QtSerialBus device.  Its callbacks run on the main thread from the event loop;
// a callback may destroy the device.
class TCanBusDevice {
public:
  enum TState { Unconnected, Connecting, Connected, Closing };
  virtual ~TCanBusDevice() = default;
  // The bit rate asked of the device when it connects (0: the device's own).
  virtual void SetBitrate(int bitrate) = 0;
  // Starts connecting; false when the device refused at once (ErrorText says why).
  virtual bool Connect() = 0;
  virtual TState State() const = 0;
  virtual QString ErrorText() const = 0;
  // Sends one classic data frame (the identifier as given, at most 8 bytes).
  virtual bool Write(const TCanFrame &frame) = 0;
  // Frames received and not taken, of any type.
  virtual qint64 FramesAvailable() const = 0;
  // Takes the oldest received classic data frame of at most 8 bytes, dropping the
  // error, remote and CAN FD frames before it; false when none waits.
  virtual bool Take(TCanFrame &frame) = 0;

  std::function<void()> OnFramesReceived;
  std::function<void(TState)> OnStateChanged;
};

// What the module offers.
class TCanBusModule {
public:
  virtual ~TCanBusModule() = default;
  // The interfaces the plug-in lists ("can0", "vcan0", ...).
  virtual QStringList Interfaces(const QString &plugin) const = 0;
  // A new, unconnected device; nullptr with error when the plug-in cannot make it.
  virtual std::unique_ptr<TCanBusDevice> CreateDevice(const QString &plugin, const QString &interfaceName,
                                                      QString &error) = 0;
};

// The module, loaded on the first call and kept for the rest of the run; nullptr when
// it cannot be loaded (error, when given, says why).
TCanBusModule *CanBusModule(QString *error = nullptr);

// The QtSerialBus plug-ins installed ("socketcan", "virtualcan", ...), from the
// plug-ins' descriptions in Qt's plug-in folders, without loading QtSerialBus or any
// plug-in.
QStringList InstalledCanPlugins();

// The module's entry point: the one symbol libkapl_canbus.so exports.
#define KAPL_CANBUS_ENTRY "KaplCanBusModule"
extern "C" {
using TCanBusModuleEntry = TCanBusModule *(*)();
}
