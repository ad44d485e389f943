// libkapl_canbus.so: the CAN module of comm/canbusmodule.h over QtSerialBus.  The
// workbench loads it the first time a CAN bus is needed; nothing else links QtSerialBus.
#include "comm/canbusmodule.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QVariant>

namespace {

// Maps Qt's device states onto the module's four states; any state not listed, UnconnectedState
// included, reads as Unconnected.
TCanBusDevice::TState StateOf(QCanBusDevice::CanBusDeviceState s) {
  switch (s) {
  case QCanBusDevice::ConnectingState: return TCanBusDevice::Connecting;
  case QCanBusDevice::ConnectedState: return TCanBusDevice::Connected;
  case QCanBusDevice::ClosingState: return TCanBusDevice::Closing;
  default: return TCanBusDevice::Unconnected;
  }
}

// Wraps one QCanBusDevice and owns it from construction: the destructor disconnects its signals,
// closes it if it is not unconnected and schedules its deletion.
class TQtCanBusDevice : public TCanBusDevice {
public:
  explicit TQtCanBusDevice(QCanBusDevice *device) : device_(device) {
    // The callbacks are copied before they run: a callback may destroy this object.
    QObject::connect(device_, &QCanBusDevice::framesReceived, device_, [this] {
      const auto callback = OnFramesReceived;
      if (callback) callback();
    });
    QObject::connect(device_, &QCanBusDevice::stateChanged, device_, [this](QCanBusDevice::CanBusDeviceState s) {
      const auto callback = OnStateChanged;
      if (callback) callback(StateOf(s));
    });
  }
  ~TQtCanBusDevice() override {
    // Cutting the signals first keeps the stateChanged emitted by disconnectDevice below, or any
    // later signal, from reaching callbacks of this destroyed object.
    QObject::disconnect(device_, nullptr, nullptr, nullptr);
    if (device_->state() != QCanBusDevice::UnconnectedState) device_->disconnectDevice();
    // Deleted later: the device may be closed from inside a handler of its own signal.
    device_->deleteLater();
  }
  void SetBitrate(int bitrate) override {
    if (bitrate > 0) device_->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant(bitrate));
  }
  bool Connect() override { return device_->connectDevice(); }
  TState State() const override { return StateOf(device_->state()); }
  QString ErrorText() const override { return device_->errorString(); }
  bool Write(const TCanFrame &frame) override {
    QCanBusFrame f;
    f.setFrameId(frame.Id);
    f.setExtendedFrameFormat(frame.Extended);
    // The payload is cut to at most 8 bytes, the classic CAN maximum, whatever Length claims.
    f.setPayload(QByteArray(reinterpret_cast<const char *>(frame.Data), frame.Length > 8 ? 8 : frame.Length));
    return device_->writeFrame(f);
  }
  qint64 FramesAvailable() const override { return device_->framesAvailable(); }
  // Drains frames until the first usable one: non-data frames, flexible-data-rate frames and
  // payloads over 8 bytes are read and dropped, not kept for later. Returns false once nothing is
  // queued.
  bool Take(TCanFrame &frame) override {
    while (device_->framesAvailable() > 0) {
      const QCanBusFrame f = device_->readFrame();
      if (f.frameType() != QCanBusFrame::DataFrame || f.hasFlexibleDataRateFormat()) continue;
      const QByteArray payload = f.payload();
      if (payload.size() > 8) continue;
      // Resetting the frame first means a short frame leaves none of the caller's earlier bytes
      // beyond Length.
      frame = TCanFrame{};
      frame.Id = f.frameId();
      frame.Extended = f.hasExtendedFrameFormat();
      frame.Length = uint8_t(payload.size());
      for (qsizetype i = 0; i < payload.size(); ++i) frame.Data[i] = uint8_t(payload[i]);
      return true;
    }
    return false;
  }

private:
  QCanBusDevice *device_;
};

class TQtCanBusModule : public TCanBusModule {
public:
  QStringList Interfaces(const QString &plugin) const override {
    QStringList names;
    for (const QCanBusDeviceInfo &info : QCanBus::instance()->availableDevices(plugin)) names << info.name();
    return names;
  }
  // On failure returns null with Qt's message left in error; otherwise the new device passes to
  // the wrapper, which owns it from then on.
  std::unique_ptr<TCanBusDevice> CreateDevice(const QString &plugin, const QString &interfaceName,
                                              QString &error) override {
    QCanBusDevice *d = QCanBus::instance()->createDevice(plugin, interfaceName, &error);
    if (!d) return nullptr;
    return std::make_unique<TQtCanBusDevice>(d);
  }
};

} // namespace

// C linkage and default visibility keep this symbol findable by its plain name in the shared
// library; every call returns the same function-static module.
extern "C" __attribute__((visibility("default"))) TCanBusModule *KaplCanBusModule() {
  static TQtCanBusModule module;
  return &module;
}
