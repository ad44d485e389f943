/*
 * Provides two kinds of TFtdiPort and the layers that open them. The stream port wraps a
 * QSerialPort on a tty or pty path. The libftdi1 port owns a context opened by TLibFtdiLayer and a
 * thread that reads the chip into a locked queue. Both raise DataReady through a queued call on
 * the port, so handlers run after the code that triggered them has returned. TLibFtdiLayer loads
 * the library on its first query, sets 115200 8N1 without flow control and hands the context to
 * the port. Ports keep a reference to the layer's function table, so the layer must outlive them.
 */
#include "comm/ftdilayer.h"

#include <QMetaObject>
#include <QMutex>
#include <QSerialPort>

#include <atomic>
#include <dlfcn.h>
#include <thread>

// ---------------------------------------------------------------------------------
// Byte streams standing in for FTDI devices

namespace {

class TStreamFtdiPort : public TFtdiPort {
public:
  // Settings match TLibFtdiLayer::Open, so both kinds of port look alike to transports. A read
  // buffer size of 0 lets QSerialPort buffer without limit.
  bool OpenPath(const QString &path) {
    port_.setPortName(path);
    port_.setBaudRate(115200);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.setReadBufferSize(0);
    if (!port_.open(QIODevice::ReadWrite)) return false;
    port_.clearError();
    // Notified from the event loop, outside the port's own signal, like the device
    // thread of a real FTDI port.
    QObject::connect(&port_, &QSerialPort::readyRead, this, [this] {
      QMetaObject::invokeMethod(this, [this] {
        // The check drops a notification that arrives after Close(). Because the port is the
        // call's context, Qt also discards the call if the port is destroyed first.
        if (port_.isOpen()) emit DataReady();
      }, Qt::QueuedConnection);
    });
    return true;
  }
  ~TStreamFtdiPort() override { Close(); }
  bool IsOpen() const override { return port_.isOpen(); }
  void Close() override {
    if (port_.isOpen()) port_.close();
  }
  bool Write(const QByteArray &bytes) override {
    if (!port_.isOpen()) return false;
    return port_.write(bytes) == bytes.size();
  }
  qint64 BytesWaiting() const override { return port_.isOpen() ? port_.bytesAvailable() : 0; }
  QByteArray Read(qint64 maxCount) override {
    if (!port_.isOpen() || maxCount <= 0) return QByteArray();
    return port_.read(maxCount);
  }
  void PurgeInput() override {
    if (!port_.isOpen()) return;
    // Drains both QSerialPort's own buffer and the driver's input queue, so bytes already handed
    // to Qt are discarded too.
    port_.readAll();
    port_.clear(QSerialPort::Input);
    port_.clearError();
  }
  bool SetBaudRate(int rate) override { return port_.setBaudRate(rate); }

private:
  QSerialPort port_;
};

} // namespace

QList<TFtdiDeviceInfo> TStreamFtdiLayer::ListDevices() {
  QList<TFtdiDeviceInfo> out;
  for (const Device &d : devices_) out.append({d.Description, d.SerialNumber});
  return out;
}

// With duplicate serials the first registered device wins. A path is only taken from the serial
// itself when no registered serial matches.
std::unique_ptr<TFtdiPort> TStreamFtdiLayer::Open(const QString &serialNumber) {
  QString path;
  for (const Device &d : devices_)
    if (d.SerialNumber == serialNumber) {
      path = d.Path;
      break;
    }
  if (path.isEmpty() && serialNumber.startsWith(QLatin1Char('/'))) path = serialNumber;
  if (path.isEmpty()) return nullptr;
  auto port = std::make_unique<TStreamFtdiPort>();
  if (!port->OpenPath(path)) return nullptr;
  return port;
}

// ---------------------------------------------------------------------------------
// libftdi1, loaded at run time

namespace {

// The few declarations of libftdi1 (soname libftdi1.so.2) the layer uses; the context
// and the USB device stay opaque.
extern "C" {
struct ftdi_context;
struct libusb_device;
struct ftdi_device_list {
  ftdi_device_list *next;
  libusb_device *dev;
};
}

// Function table filled by Load(). Every pointer stays null until then, and handle is non-null
// only when all symbols resolved.
struct TLibFtdi {
  void *handle = nullptr;
  ftdi_context *(*ftdi_new)() = nullptr;
  void (*ftdi_free)(ftdi_context *) = nullptr;
  int (*ftdi_usb_find_all)(ftdi_context *, ftdi_device_list **, int, int) = nullptr;
  void (*ftdi_list_free)(ftdi_device_list **) = nullptr;
  int (*ftdi_usb_get_strings)(ftdi_context *, libusb_device *, char *, int, char *, int, char *, int) = nullptr;
  int (*ftdi_usb_open_dev)(ftdi_context *, libusb_device *) = nullptr;
  int (*ftdi_usb_close)(ftdi_context *) = nullptr;
  int (*ftdi_set_baudrate)(ftdi_context *, int) = nullptr;
  int (*ftdi_set_line_property)(ftdi_context *, int, int, int) = nullptr;
  int (*ftdi_setflowctrl)(ftdi_context *, int) = nullptr;
  int (*ftdi_set_latency_timer)(ftdi_context *, unsigned char) = nullptr;
  int (*ftdi_read_data)(ftdi_context *, unsigned char *, int) = nullptr;
  int (*ftdi_write_data)(ftdi_context *, const unsigned char *, int) = nullptr;
  int (*ftdi_purge_rx)(ftdi_context *) = nullptr; // ftdi_tciflush or the older name

  bool Load() {
    // RTLD_NOW makes unresolved dependencies fail here rather than at a later call.
    handle = dlopen("libftdi1.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    // Casts each dlsym result to the field's own pointer type. The && chain stops at the first
    // missing symbol.
    auto get = [this](auto &fn, const char *name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      return fn != nullptr;
    };
    bool ok = get(ftdi_new, "ftdi_new") && get(ftdi_free, "ftdi_free") &&
              get(ftdi_usb_find_all, "ftdi_usb_find_all") && get(ftdi_list_free, "ftdi_list_free") &&
              get(ftdi_usb_get_strings, "ftdi_usb_get_strings") && get(ftdi_usb_open_dev, "ftdi_usb_open_dev") &&
              get(ftdi_usb_close, "ftdi_usb_close") && get(ftdi_set_baudrate, "ftdi_set_baudrate") &&
              get(ftdi_set_line_property, "ftdi_set_line_property") &&
              get(ftdi_setflowctrl, "ftdi_setflowctrl") && get(ftdi_set_latency_timer, "ftdi_set_latency_timer") &&
              get(ftdi_read_data, "ftdi_read_data") && get(ftdi_write_data, "ftdi_write_data");
    if (ok && !get(ftdi_purge_rx, "ftdi_tciflush")) ok = get(ftdi_purge_rx, "ftdi_usb_purge_rx_buffer");
    // A partial table is not kept: the handle is closed and cleared, so the destructor does not
    // close it again.
    if (!ok) {
      dlclose(handle);
      handle = nullptr;
    }
    return ok;
  }
  ~TLibFtdi() {
    if (handle) dlclose(handle);
  }
};

// One device.  The receive thread only reads what the chip delivers into the queue and
// posts a DataReady to the main thread for every chunk it appended (the main thread may
// leave bytes queued, e.g. a boot answer not yet complete, and must hear of the next
// ones); the chip's latency timer (4 ms) paces its reads when nothing arrives.
class TLibFtdiPort : public TFtdiPort {
public:
  // The thread starts in the body, after every member (locks, queue, flags) is constructed, since
  // Run() uses them at once. ctx_ must be an opened, configured context, which the port now owns.
  TLibFtdiPort(const TLibFtdi &lib, ftdi_context *ctx) : lib_(lib), ctx_(ctx) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TLibFtdiPort() override { Close(); }
  bool IsOpen() const override { return ctx_ != nullptr; }
  // Close can block for one library read before the thread sees stop_. The context is freed only
  // after the join, and clearing ctx_ makes a second call do nothing.
  void Close() override {
    if (!ctx_) return;
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    lib_.ftdi_usb_close(ctx_);
    lib_.ftdi_free(ctx_);
    ctx_ = nullptr;
  }
  bool Write(const QByteArray &bytes) override {
    // After a read error the thread has stopped and failed_ refuses writes, while IsOpen() stays
    // true until Close().
    if (!ctx_ || failed_) return false;
    return lib_.ftdi_write_data(ctx_, reinterpret_cast<const unsigned char *>(bytes.constData()),
                                int(bytes.size())) == bytes.size();
  }
  qint64 BytesWaiting() const override {
    QMutexLocker l(&queueLock_);
    return queue_.size();
  }
  QByteArray Read(qint64 maxCount) override {
    QMutexLocker l(&queueLock_);
    const QByteArray out = queue_.left(maxCount);
    queue_.remove(0, out.size());
    return out;
  }
  void PurgeInput() override {
    if (!ctx_) return;
    // readLock_ keeps the chip purge from overlapping a library read in the thread. Run() takes
    // the two locks one after the other, never nested, so this nesting cannot deadlock.
    QMutexLocker r(&readLock_);
    lib_.ftdi_purge_rx(ctx_);
    QMutexLocker l(&queueLock_);
    queue_.clear();
  }
  bool SetBaudRate(int rate) override { return ctx_ && lib_.ftdi_set_baudrate(ctx_, rate) == 0; }

private:
  void Run() {
    unsigned char buf[4096];
    while (!stop_) {
      int n;
      {
        QMutexLocker r(&readLock_);
        n = lib_.ftdi_read_data(ctx_, buf, sizeof buf);
      }
      if (n < 0) { // the device is gone: writes fail from now on, requests time out
        failed_ = true;
        return;
      }
      if (n == 0) continue;
      {
        QMutexLocker l(&queueLock_);
        queue_.append(reinterpret_cast<const char *>(buf), n);
      }
      // One queued DataReady is posted per appended chunk, so the main thread may get several and
      // find the queue already drained.
      QMetaObject::invokeMethod(this, [this] { emit DataReady(); }, Qt::QueuedConnection);
    }
  }

  const TLibFtdi &lib_;
  ftdi_context *ctx_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  mutable QMutex queueLock_;
  QMutex readLock_;
  QByteArray queue_;
};

class TLibFtdiLayer : public TFtdiLayer {
public:
  bool Available() const override { return Loaded(); }

  QList<TFtdiDeviceInfo> ListDevices() override {
    QList<TFtdiDeviceInfo> out;
    if (!Loaded()) return out;
    ftdi_context *ctx = lib_.ftdi_new();
    if (!ctx) return out;
    ftdi_device_list *list = nullptr;
    // Vendor and product 0 ask libftdi for its default FTDI ids. A count of 0 or an error lists
    // nothing.
    if (lib_.ftdi_usb_find_all(ctx, &list, 0, 0) > 0) {
      for (ftdi_device_list *d = list; d; d = d->next) {
        // Buffers are zeroed and passed one byte short, so each string stays NUL-terminated. A
        // device whose strings cannot be read is skipped.
        char manufacturer[128] = {}, description[128] = {}, serial[128] = {};
        if (lib_.ftdi_usb_get_strings(ctx, d->dev, manufacturer, sizeof manufacturer - 1, description,
                                      sizeof description - 1, serial, sizeof serial - 1) < 0)
          continue;
        out.append({QString::fromLatin1(description), QString::fromLatin1(serial)});
      }
    }
    if (list) lib_.ftdi_list_free(&list);
    lib_.ftdi_free(ctx);
    return out;
  }

  std::unique_ptr<TFtdiPort> Open(const QString &serialNumber) override {
    if (!Loaded() || serialNumber.isEmpty()) return nullptr;
    if (serialNumber.startsWith(QLatin1Char('/'))) {
      // A path: a byte stream standing in for a device (kapl-sim's KORVO and USB
      // front-ends print theirs).
      auto port = std::make_unique<TStreamFtdiPort>();
      if (!port->OpenPath(serialNumber)) return nullptr;
      return port;
    }
    ftdi_context *ctx = lib_.ftdi_new();
    if (!ctx) return nullptr;
    ftdi_device_list *list = nullptr;
    bool opened = false;
    if (lib_.ftdi_usb_find_all(ctx, &list, 0, 0) > 0) {
      // The loop ends at the first device with that serial that opens. If opening a match fails,
      // later devices with the same serial are still tried.
      for (ftdi_device_list *d = list; d && !opened; d = d->next) {
        char manufacturer[128] = {}, description[128] = {}, serial[128] = {};
        if (lib_.ftdi_usb_get_strings(ctx, d->dev, manufacturer, sizeof manufacturer - 1, description,
                                      sizeof description - 1, serial, sizeof serial - 1) < 0)
          continue;
        if (QString::fromLatin1(serial) == serialNumber) opened = lib_.ftdi_usb_open_dev(ctx, d->dev) == 0;
      }
    }
    if (list) lib_.ftdi_list_free(&list);
    const int bits8 = 8, stop1 = 0, noParity = 0, noFlowControl = 0;
    if (!opened || lib_.ftdi_set_baudrate(ctx, 115200) < 0 ||
        lib_.ftdi_set_line_property(ctx, bits8, stop1, noParity) < 0 ||
        lib_.ftdi_setflowctrl(ctx, noFlowControl) < 0) {
      // The context is closed only if a device was opened on it, and it is freed in every failure
      // case.
      if (opened) lib_.ftdi_usb_close(ctx);
      lib_.ftdi_free(ctx);
      return nullptr;
    }
    // The latency result is ignored. The receive purge drops bytes buffered before the port
    // existed, so its queue starts empty.
    lib_.ftdi_set_latency_timer(ctx, 4);
    lib_.ftdi_purge_rx(ctx);
    return std::make_unique<TLibFtdiPort>(lib_, ctx);
  }

private:
  // The first call, from any method, loads the library. The result is cached, so a failed load is
  // not retried.
  bool Loaded() const {
    if (!tried_) {
      tried_ = true;
      loaded_ = lib_.Load();
    }
    return loaded_;
  }

  mutable TLibFtdi lib_;
  mutable bool tried_ = false;
  mutable bool loaded_ = false;
};

} // namespace

std::unique_ptr<TFtdiLayer> CreateLibFtdiLayer() { return std::make_unique<TLibFtdiLayer>(); }
