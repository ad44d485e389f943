#pragma once
// The FTDI device layer under the KORVO adapter (connection types 2, 3, 5) and
// modules with their own USB port (type 4).
//
// Two implementations stand behind TFtdiLayer:
//   - CreateLibFtdiLayer(): real devices through libftdi1, loaded with
//     dlopen("libftdi1.so.2") the first time the layer is asked anything (so that a
//     workbench that never touches an FTDI kind does not load it at start-up, and
//     one that does finds it exactly as if it had been loaded then).  Without the library the
//     layer is not Available(), lists nothing and opens nothing.  An open port owns a
//     receive thread that only reads what the chip delivers into a locked queue and
//     notifies the main thread (queued DataReady); every read of that queue, and every
//     write, happens on the main thread.  A serial number that starts with "/" is
//     taken as the path of a byte stream standing in for a device, so the device
//     setting "KORVO /dev/pts/7" reaches a virtual adapter that kapl-sim --korvo (or
//     --usb) listens on; this too needs the library loaded, as every FTDI kind does.
//   - TStreamFtdiLayer: any byte stream on a tty or pty path standing in for an FTDI
//     device, for tests and for the virtual module's KORVO front-end.  See the class.
//
// Devices are opened by serial number: the settings hold "<product word> <serial>"
// and the transports pass the second word.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

#include "core/globalsettings.h"

struct TFtdiDeviceInfo {
  QString Description;  // the product description the device reports, e.g. "KORVO"
  QString SerialNumber; // e.g. "KV123456"
};

// One open device.  Lives on the main thread.
class TFtdiPort : public QObject {
  Q_OBJECT
public:
  ~TFtdiPort() override = default;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  // Queues the bytes for sending; false when the device refused them.
  virtual bool Write(const QByteArray &bytes) = 0;
  // Number of received bytes waiting, and reading them (up to maxCount).
  virtual qint64 BytesWaiting() const = 0;
  virtual QByteArray Read(qint64 maxCount) = 0;
  // Discards received bytes not read yet.
  virtual void PurgeInput() = 0;
  virtual bool SetBaudRate(int rate) = 0;

signals:
  // New bytes wait; always delivered on the main thread.
  void DataReady();
};

class TFtdiLayer {
public:
  virtual ~TFtdiLayer() = default;
  // Whether devices can be reached at all (the library loaded).
  virtual bool Available() const = 0;
  virtual QList<TFtdiDeviceInfo> ListDevices() = 0;
  // Opens the device with this serial number at 115200 bit/s, 8N1, no flow control;
  // nullptr when it cannot be opened.
  virtual std::unique_ptr<TFtdiPort> Open(const QString &serialNumber) = 0;
};

// Real FTDI devices through libftdi1 (dlopen at first use).
std::unique_ptr<TFtdiLayer> CreateLibFtdiLayer();

// Byte streams on tty/pty paths standing in for FTDI devices.
//
// Mapping of a device to a path: the layer is built with a list of devices, each a
// description, a serial number and a path; ListDevices() lists them and Open(serial)
// opens the path of the device with that serial number.  A serial number that is not
// in the list but starts with "/" is itself taken as the path, so the setting
// "KORVO /dev/pts/7" reaches a KORVO front-end listening on /dev/pts/7 without any
// registration.  Available() is always true.
class TStreamFtdiLayer : public TFtdiLayer {
public:
  struct Device {
    QString Description;
    QString SerialNumber;
    QString Path;
  };
  explicit TStreamFtdiLayer(QList<Device> devices = {}) : devices_(std::move(devices)) {}
  void AddDevice(const Device &d) { devices_.append(d); }

  bool Available() const override { return true; }
  QList<TFtdiDeviceInfo> ListDevices() override;
  std::unique_ptr<TFtdiPort> Open(const QString &serialNumber) override;

private:
  QList<Device> devices_;
};

// The library probes answered by the communication layer: FTDI from the FTDI layer
// (libftdi1 loaded); the CAN kinds answer false until their layers are built in.
class TCommLibraryProbes : public TLibraryProbes {
public:
  explicit TCommLibraryProbes(const TFtdiLayer &ftdi) : ftdi_(ftdi) {}
  bool FtdiAvailable() const override { return ftdi_.Available(); }

private:
  const TFtdiLayer &ftdi_;
};
