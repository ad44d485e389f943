/*
 * Turns card kinds and numbers into CAN buses and implements channels on them. TCanMapping
 * resolves a kind and number to a plug-in and interface name, TQtCanLayer checks that the plug-in
 * is installed and makes a TQtCanChannel, and that channel opens a device through the CAN module,
 * waits for it to connect and reads back the SocketCAN bit rate over rtnetlink. The fake channel
 * and layer record every operation for tests. TCanChannelDeleter ends a channel's life by
 * disconnecting it, closing it and deferring deletion to the event loop.
 */
#include "comm/canlayer.h"

#include "comm/canbusmodule.h"
#include "comm/ftdilayer.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QVariant>

#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace {

uint32_t MaskedId(const TCanFrame &frame) {
  // Keeps 29 bits for extended frames and 11 for standard ones; a standard Id of 0xFFFE becomes
  // 0x7FE (2046).
  return frame.Extended ? (frame.Id & 0x1FFFFFFFu) : (frame.Id & 0x7FFu);
}

} // namespace

// ---------------------------------------------------------------------------------
// Mapping

TCanMapping TCanMapping::AllTo(const QString &value) {
  TCanMapping m;
  m.Zindel = m.Esd = m.Kvaser = value;
  return m;
}

TCanMapping TCanMapping::FromSettingsFile(const QString &path) { return FromSettings(ReadSettingsDocument(path)); }

TCanMapping TCanMapping::FromSettings(const TIniDocument &ini) {
  TCanMapping m;
  const auto take = [&](const char *key, QString &field) {
    const std::optional<QString> v = ini.Value(QStringLiteral("CAN"), QLatin1String(key));
    // An empty value counts as missing, so the default template stays.
    if (v && !v->isEmpty()) field = *v;
  };
  take("Zindel", m.Zindel);
  take("ESD", m.Esd);
  take("Kvaser", m.Kvaser);
  return m;
}

const QString &TCanMapping::TemplateFor(uint8_t kind) const {
  switch (kind) {
  case ckZindel: return Zindel;
  case ckEsd: return Esd;
  // Any kind other than Zindel or ESD gets the Kvaser template; Resolve rejects non-card kinds
  // before calling this.
  default: return Kvaser;
  }
}

bool TCanMapping::Resolve(uint8_t kind, int number, QString &plugin, QString &interfaceName) const {
  if (kind != ckZindel && kind != ckEsd && kind != ckKvaser) return false;
  const QString &t = TemplateFor(kind);
  const qsizetype colon = t.indexOf(QLatin1Char(':'));
  // No colon gives -1 and a leading colon gives 0 (an empty plug-in name); both are rejected.
  if (colon <= 0) return false;
  plugin = t.left(colon).trimmed();
  QString iface = t.mid(colon + 1).trimmed();
  // Only the Zindel card number is counted from 1. With "socketcan:can{index}", Zindel card 2
  // gives plug-in "socketcan" and interface "can1", while ESD net 2 gives "can2".
  const int index = kind == ckZindel ? number - 1 : number;
  iface.replace(QStringLiteral("{number}"), QString::number(number));
  iface.replace(QStringLiteral("{index}"), QString::number(index));
  if (plugin.isEmpty() || iface.isEmpty()) return false;
  interfaceName = iface;
  return true;
}

// ---------------------------------------------------------------------------------
// QtSerialBus layer

bool TQtCanLayer::Available(uint8_t kind) const {
  QString plugin, iface;
  // Probes with the first number of the kind (Zindel 1, others 0); only the plug-in part is
  // checked, and the plug-in name does not depend on the number.
  if (!mapping_.Resolve(kind, kind == ckZindel ? 1 : 0, plugin, iface)) return false;
  return InstalledCanPlugins().contains(plugin);
}

std::unique_ptr<TCanChannel> TQtCanLayer::CreateChannel(uint8_t kind, int number) {
  QString plugin, iface;
  if (!mapping_.Resolve(kind, number, plugin, iface)) return nullptr;
  if (!InstalledCanPlugins().contains(plugin)) return nullptr;
  return std::make_unique<TQtCanChannel>(plugin, iface, ConnectTimeoutMs);
}

TQtCanChannel::TQtCanChannel(QString plugin, QString interfaceName, int connectTimeoutMs)
    : plugin_(std::move(plugin)), interface_(std::move(interfaceName)),
      connectTimeoutMs_(connectTimeoutMs) {}

TQtCanChannel::~TQtCanChannel() { Release(); }

void TQtCanChannel::Release() {
  // The device disconnects itself and goes with the event loop (it may be released
  // from inside a handler of its own signal).
  std::unique_ptr<TCanBusDevice> d = std::move(device_);
}

bool TQtCanChannel::Open(int bitrate) {
  // Any previous device is dropped first, so every Open, including one from SetBitrate, makes a
  // fresh device.
  Release();
  bitrate_ = bitrate;
  QString error;
  TCanBusModule *module = CanBusModule(&error);
  // Without a module, the module's load error becomes lastError_; otherwise CreateDevice fills
  // error.
  std::unique_ptr<TCanBusDevice> made = module ? module->CreateDevice(plugin_, interface_, error) : nullptr;
  if (!made) {
    lastError_ = error;
    return false;
  }
  device_ = std::move(made);
  TCanBusDevice *d = device_.get();
  d->SetBitrate(bitrate);
  if (!d->Connect()) {
    lastError_ = d->ErrorText();
    Release();
    return false;
  }
  if (d->State() == TCanBusDevice::Connecting) {
    // Devices that connect through the event loop (virtualcan's TCP link): wait
    // without spinning until connected, disconnected or the time is up.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The handler captures the local loop by reference. It is cleared right after the wait so that
    // a later state change cannot reach the finished loop.
    d->OnStateChanged = [&loop](TCanBusDevice::TState s) {
      if (s != TCanBusDevice::Connecting) loop.quit();
    };
    timer.start(connectTimeoutMs_);
    // exec returns on the first state other than Connecting or when the single-shot timer fires,
    // whichever comes first.
    if (d->State() == TCanBusDevice::Connecting) loop.exec();
    // The device may have been released by a Close from inside the wait.
    if (device_.get() != d) return false;
    d->OnStateChanged = nullptr;
  }
  // A wait that timed out leaves the device Connecting, so it fails here with the device's error
  // text or "not connected".
  if (d->State() != TCanBusDevice::Connected) {
    lastError_ = d->ErrorText().isEmpty() ? QStringLiteral("not connected") : d->ErrorText();
    Release();
    return false;
  }
  // A SocketCAN interface that the workbench may not configure stays at its own rate.
  applied_ = true;
  if (plugin_ == QLatin1String("socketcan") && bitrate > 0) {
    const int actual = SocketCanInterfaceBitrate(interface_);
    // A value of 0 means the interface has no bit timing or its rate could not be read. Example:
    // asking for 500000 on an interface running at 250000 gives false, and the channel stays open
    // at 250000.
    applied_ = actual == 0 || actual == bitrate;
  }
  d->OnFramesReceived = [this] { emit FramesReceived(); };
  d->OnStateChanged = [this, d](TCanBusDevice::TState s) {
    // The bus went away under us (interface removed, server gone): closed.
    if (s == TCanBusDevice::Unconnected && device_.get() == d) Release();
  };
  return true;
}

void TQtCanChannel::Close() { Release(); }

bool TQtCanChannel::IsOpen() const { return device_ && device_->State() == TCanBusDevice::Connected; }

bool TQtCanChannel::SetBitrate(int bitrate) {
  // A channel without a device only stores the rate for the next Open; an open one is fully
  // reopened, which drops queued frames and may fail.
  if (!device_) {
    bitrate_ = bitrate;
    return true;
  }
  return Open(bitrate);
}

bool TQtCanChannel::Write(const TCanFrame &frame) {
  if (!IsOpen()) return false;
  TCanFrame f = frame;
  f.Id = MaskedId(frame);
  // Longer lengths are cut to 8 rather than refused.
  if (f.Length > 8) f.Length = 8;
  return device_->Write(f);
}

qint64 TQtCanChannel::FramesWaiting() const { return device_ ? device_->FramesAvailable() : 0; }

bool TQtCanChannel::Take(TCanFrame &frame) {
  // Only classic data frames are replies; error, remote and CAN FD frames (more than
  // 8 data bytes) are dropped by the device.
  return device_ && device_->Take(frame);
}

namespace {

// The attribute of type `type` among the attributes from `at` to `end`, or nullptr.
const rtattr *FindAttribute(const rtattr *at, int length, unsigned short type) {
  for (; RTA_OK(at, length); at = RTA_NEXT(at, length))
    if ((at->rta_type & NLA_TYPE_MASK) == type) return at;
  return nullptr;
}

} // namespace

int SocketCanInterfaceBitrate(const QString &interfaceName) {
  // if_nametoindex returns 0 for an unknown name, which ends the probe with rate 0.
  const unsigned index = if_nametoindex(interfaceName.toLocal8Bit().constData());
  if (index == 0) return 0;
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return 0;
  timeval timeout{1, 0};
  // A one-second receive timeout keeps the main thread from blocking indefinitely if no reply
  // comes.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  request.info.ifi_index = int(index);
  int rate = 0;
  if (send(fd, &request, request.header.nlmsg_len, 0) == ssize_t(request.header.nlmsg_len)) {
    alignas(nlmsghdr) char buffer[16384];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    int left = int(n);
    for (auto *h = reinterpret_cast<const nlmsghdr *>(buffer); n > 0 && NLMSG_OK(h, unsigned(left));
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type != RTM_NEWLINK) continue;
      const auto *info = static_cast<const ifinfomsg *>(NLMSG_DATA(h));
      // The rate sits three attribute levels deep: IFLA_LINKINFO, then IFLA_INFO_DATA inside it,
      // then IFLA_CAN_BITTIMING. A missing level ends the search with 0.
      const rtattr *linkInfo = FindAttribute(IFLA_RTA(info), int(IFLA_PAYLOAD(h)), IFLA_LINKINFO);
      if (!linkInfo) break;
      const rtattr *data = FindAttribute(static_cast<const rtattr *>(RTA_DATA(linkInfo)),
                                         int(RTA_PAYLOAD(linkInfo)), IFLA_INFO_DATA);
      if (!data) break;
      const rtattr *timing = FindAttribute(static_cast<const rtattr *>(RTA_DATA(data)), int(RTA_PAYLOAD(data)),
                                           IFLA_CAN_BITTIMING);
      // A payload shorter than can_bittiming leaves rate at 0.
      if (timing && RTA_PAYLOAD(timing) >= sizeof(can_bittiming)) {
        can_bittiming bt;
        std::memcpy(&bt, RTA_DATA(timing), sizeof bt);
        rate = int(bt.bitrate);
      }
      break;
    }
  }
  close(fd);
  return rate;
}

// ---------------------------------------------------------------------------------
// Fake layer

void TFakeCanChannel::Note(const QString &entry) {
  Log << entry;
  // mid(5) drops the "fake:" prefix, so the layer log reads like "7:0 open 250000".
  if (LayerLog) *LayerLog << name_.mid(5) + QLatin1Char(' ') + entry;
}

bool TFakeCanChannel::Open(int bitrate) {
  // Reopening logs a close before the open, as a real channel leaves the bus first.
  if (open_) Close();
  bitrate_ = bitrate;
  Note(QStringLiteral("open %1").arg(bitrate));
  if (FailOpen) return false;
  open_ = true;
  return true;
}

void TFakeCanChannel::Close() {
  Note(QStringLiteral("close"));
  open_ = false;
  queue_.clear();
}

bool TFakeCanChannel::SetBitrate(int bitrate) {
  bitrate_ = bitrate;
  Note(QStringLiteral("bitrate %1").arg(bitrate));
  return true;
}

void TFakeCanChannel::SetTermination(bool on) {
  Termination = on;
  Note(QStringLiteral("termination %1").arg(on ? 1 : 0));
}

bool TFakeCanChannel::Write(const TCanFrame &frame) {
  if (!open_) return false;
  TCanFrame f = frame;
  f.Id = MaskedId(frame);
  // Same masking and truncation as TQtCanChannel, so tests see frames as they would go out.
  if (f.Length > 8) f.Length = 8;
  Sent << f;
  if (OnWrite) OnWrite(f);
  return true;
}

bool TFakeCanChannel::Take(TCanFrame &frame) {
  if (queue_.isEmpty()) return false;
  frame = queue_.takeFirst();
  return true;
}

void TFakeCanChannel::Inject(const TCanFrame &frame) {
  if (!open_) return;
  queue_ << frame;
  emit FramesReceived();
}

std::unique_ptr<TCanChannel> TFakeCanLayer::CreateChannel(uint8_t kind, int number) {
  // Requests records every call, including refused kinds, while Channels only gets channels
  // actually made.
  Requests << QStringLiteral("%1:%2").arg(kind).arg(number);
  if (!Available(kind)) return nullptr;
  auto c = std::make_unique<TFakeCanChannel>(QStringLiteral("fake:%1:%2").arg(kind).arg(number));
  // The layer's test settings are copied at creation, so changing them later affects only channels
  // made afterwards.
  c->FailOpen = FailOpen;
  c->FixedBitrate = FixedBitrate;
  c->OnWrite = OnWrite;
  c->LayerLog = &Log;
  Channels << c.get();
  return c;
}

// ---------------------------------------------------------------------------------

bool TCanLibraryProbes::FtdiAvailable() const { return ftdi_.Available(); }

void TCanChannelDeleter::operator()(TCanChannel *c) const {
  if (!c) return;
  // All signal connections are cut before Close so that no receiver hears from the channel after
  // its holder let go. deleteLater defers the delete, so a channel dropped inside its own
  // FramesReceived handler is still alive when that handler returns.
  QObject::disconnect(c, nullptr, nullptr, nullptr);
  if (c->IsOpen()) c->Close();
  c->deleteLater();
}
