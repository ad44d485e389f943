#include "comm/requestengine.h"

#include "comm/ftdilayer.h"
#include "core/deadlinetimer.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "lang/instructionset.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

// ---------------------------------------------------------------------------------
// Messages

QString InterfaceErrorText(const TGlobalSettings &s, uint8_t connectionType) {
  const QString q = QStringLiteral("\"");
  auto device = [&](const QString &first, const QString &name) {
    return first + q + name + q +
           QStringLiteral(" can not be opened.\r"
                          "This may be caused by one of the following reasons:\r"
                          "  *The device is in use by another application.\r"
                          "  *The device is not connected or does not respond.\r"
                          "  *You do not have sufficient rights to access the device.\r"
                          "  *The KORVO device driver is not installed.");
  };
  switch (connectionType) {
  case ctSerial:
    return QStringLiteral("The port ") + q + s.ComPort + q +
           QStringLiteral(" can not be opened.\r"
                          "This may be caused by one of the following reasons:\r"
                          "  *The port is in use by another application.\r"
                          "  *The port does not exist.\r"
                          "  *You do not have sufficient rights to access the port.\r"
#ifdef Q_OS_WIN
                          "  *The Windows COM port driver is not properly installed.");
#else
                          "  *The serial port driver is not properly installed.");
#endif
  case ctZindelCAN:
    return QStringLiteral("The Zindel card #%1 can not be opened.\r"
                          "This may be caused by one of the following reasons:\r"
                          "  *The card is in use by another application.\r"
                          "  *You do not have sufficient rights to access this card.\r"
#ifdef Q_OS_WIN
                          "  *The card or its Windows driver is not installed.")
#else
                          "  *The card or its driver is not installed.")
#endif
        .arg(int(s.ZindelDevice));
  case ctKorvoCAN: return device(QStringLiteral("The KORVO device "), s.USB_CANDevice);
  case ctKorvoIIC: return device(QStringLiteral("The KORVO device "), s.USB_IICDevice);
  case ctUSBDirect: return device(QStringLiteral("The USB device "), s.USBDevice);
  case ctKorvoRS485: return device(QStringLiteral("The KORVO device "), s.USB_RS485Device);
  case ctESDCAN:
    return QStringLiteral("The ESD CAN device #%1 can not be opened.\r"
                          "This may be caused by one of the following reasons:\r"
                          "  *The device is in use by another application.\r"
                          "  *You do not have sufficient rights to access this device.\r"
                          "  *The device or its Windows driver is not installed.")
        .arg(int(s.ESD_CANNet));
  case ctKvaserCAN:
    return QStringLiteral("The Kvaser CAN device #%1 can not be opened.\r"
                          "This may be caused by one of the following reasons:\r"
                          "  *The device is in use by another application.\r"
                          "  *You do not have sufficient rights to access this device.\r"
                          "  *The device or its Windows driver is not installed.\r"
                          "  *USB: first connect the Kvaser interface, then start the KAPL-IDE.")
        .arg(int(s.Kvaser_CANChannel));
  case ctVirtualModule: return QStringLiteral("The virtual module can not be started.");
  default: return QString();
  }
}

// ---------------------------------------------------------------------------------
// Construction and transports

struct TRequestEngine::Wait {
  std::function<bool()> done;
  qint64 endUs = 0;  // the wait has expired once the clock is past this
  Wait *outer = nullptr;
  bool over = false; // the wait's loop ends after the event it is handling
};

TRequestEngine::TRequestEngine(TGlobalSettings &settings, TMessageService &messages, QObject *parent)
    : QObject(parent), settings_(settings), messages_(messages) {}

TRequestEngine::~TRequestEngine() {
  // Transports close their devices in their destructors; drop them before the FTDI
  // layer they may have opened their ports from.
  active_ = nullptr;
  transports_.clear();
  ftdi_.reset();
}

void TRequestEngine::SetTransportFactory(uint8_t connectionType, TTransportFactory factory) {
  auto it = transports_.find(connectionType);
  if (it != transports_.end()) {
    if (active_ == it->second.get()) active_ = nullptr;
    it->second->Close();
    transports_.erase(it);
  }
  factories_[connectionType] = std::move(factory);
}

void TRequestEngine::SetFtdiLayer(std::unique_ptr<TFtdiLayer> layer) {
  // Ports opened from the old layer go with the transports that hold them.
  for (uint8_t t : {ctKorvoCAN, ctKorvoIIC, ctUSBDirect, ctKorvoRS485}) {
    auto it = transports_.find(t);
    if (it == transports_.end()) continue;
    if (active_ == it->second.get()) active_ = nullptr;
    it->second->Close();
    transports_.erase(it);
  }
  ftdi_ = std::move(layer);
}

TFtdiLayer &TRequestEngine::FtdiLayer() {
  if (!ftdi_) ftdi_ = CreateLibFtdiLayer();
  return *ftdi_;
}

TTransport *TRequestEngine::TransportFor(uint8_t connectionType) {
  auto it = transports_.find(connectionType);
  if (it != transports_.end()) return it->second.get();
  TTransportFactory factory;
  auto f = factories_.find(connectionType);
  if (f != factories_.end()) factory = f->second;
  else factory = BuiltInTransportFactory(connectionType);
  if (!factory) return nullptr;
  std::unique_ptr<TTransport> t = factory(*this);
  if (!t) return nullptr;
  TTransport *raw = t.get();
  transports_[connectionType] = std::move(t);
  return raw;
}

TTransport *TRequestEngine::CurrentTransport() { return TransportFor(settings_.ConnectionType); }

// ---------------------------------------------------------------------------------
// Interface

bool TRequestEngine::OpenInterface() {
  if (active_) {
    active_->Close();
    active_ = nullptr;
  }
  TTransport *t = CurrentTransport();
  bool ok = false;
  if (t) {
    if (t->IsOpen()) t->Close();
    ok = t->Open();
  }
  if (ok) active_ = t;
  interfaceLost_ = false;
  // A freshly opened interface is in its normal setting.
  FBootCommandMode = false;
  bootModeError_.clear();
  return ok;
}

void TRequestEngine::CloseInterface() {
  TTransport *t = active_;
  if (!t) {
    auto it = transports_.find(settings_.ConnectionType);
    if (it != transports_.end()) t = it->second.get();
  }
  if (t) t->Close();
  active_ = nullptr;
}

void TRequestEngine::ErrorInterface() {
  // The kind's transport builds its message; a kind without a transport (its library
  // not built in) still gets the message of its type.
  QString text;
  if (TTransport *t = CurrentTransport()) text = t->OpenErrorText();
  if (text.isEmpty()) text = InterfaceErrorText(settings_, settings_.ConnectionType);
  if (!text.isEmpty()) messages_.ErrorBox(text);
}

void TRequestEngine::InterfaceLost(TTransport &transport) {
  if (&transport != active_ || interfaceLost_) return;
  interfaceLost_ = true;
  Wake();
  // Shown before the request that was waiting reports its own failure: the cause first.
  QString text = transport.OpenErrorText();
  if (text.isEmpty()) text = InterfaceErrorText(settings_, settings_.ConnectionType);
  messages_.ErrorBox(text);
}

void TRequestEngine::DrainOutput() {
  if (active_) active_->DrainOutput();
}

void TRequestEngine::PurgeIO() {
  if (TTransport *t = TransportFor(ctSerial)) t->PurgeIO();
}

// ---------------------------------------------------------------------------------
// Datagram requests

bool TRequestEngine::SendKAPLAndWait(uint32_t addr, const uint8_t *data) {
  ReplyReady = false;
  requestCommand_ = data[0];
  requestType_ = data[1];
  SetBootCommandMode(false);
  const int timeout = (data[0] == 200 || data[0] == 203) ? timeouts_.LongDatagramMs : timeouts_.DatagramMs;
  uint8_t frame[9];
  frame[0] = uint8_t(addr & 0xFF);
  std::memcpy(frame + 1, data, 8);
  TTransport *t = CurrentTransport();
  const bool sent = t && t->SendDatagram(addr, frame, false);
  // A datagram that did not go out (a refused KORVO packet) goes no further, not even
  // a fetch of its reply, and waits its full time-out all the same.
  std::function<void()> poll;
  if (sent && t->WantsPoll(false)) poll = [t] { t->Poll(false); };
  // A lost interface answers nothing: the request fails at once.
  WaitFor([this] { return ReplyReady || interfaceLost_; }, timeout, poll);
  return ReplyReady;
}

bool TRequestEngine::SendKAPLAndWait(uint32_t addr, uint8_t cmd, uint8_t typePar, uint8_t motor, int32_t value) {
  const uint32_t v = uint32_t(value);
  const uint8_t data[8] = {cmd, typePar, motor, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0};
  return SendKAPLAndWait(addr, data);
}

void TRequestEngine::SendKAPLAsync(uint16_t addr, const uint8_t *data, TCommCallback callback) {
  ReplyReady = false;
  requestCommand_ = data[0];
  requestType_ = data[1];
  SetBootCommandMode(false);
  uint8_t frame[9];
  frame[0] = uint8_t(addr & 0xFF);
  std::memcpy(frame + 1, data, 8);
  TTransport *t = CurrentTransport();
  CommCallback = std::move(callback);
  if (!t) return;
  const bool sent = t->SendDatagram(addr, frame, true);
  // KORVO RS-485 keeps fetching received bytes until the reply is in or the usual
  // datagram time-out has passed.
  if (sent && t->WantsPoll(false))
    WaitFor([this] { return ReplyReady; }, timeouts_.DatagramMs, [t] { t->Poll(false); });
}

// True for a read of program memory (134) or of the firmware version (136), whatever
// the reply holds; otherwise the reply must echo the command with status 100, or 101
// while a program is downloaded.
bool TRequestEngine::CheckReply(const uint8_t *data, bool downloadMode) const {
  if (data[0] == 134 || data[0] == 136) return true;
  return KAPLReply[3] == data[0] && KAPLReply[2] == (downloadMode ? 101 : 100);
}

// ---------------------------------------------------------------------------------
// Completion

void TRequestEngine::StreamDataReady(TByteStream &stream) {
  if (FBootCommandMode) {
    StreamBootAnswer(stream);
    return;
  }
  if (stream.BytesWaiting() < 9) return;
  uint8_t buf[9];
  if (stream.ReadBytes(buf, 9) != 9) return;
  std::memcpy(KAPLReply, buf, 9);
  FinishReply(true);
}

// Boot answers on a byte stream.  A carriage-return answer takes everything that waits
// and is complete when its last character is 13.  BootCmdReply holds 256 bytes; an
// overlong answer keeps its first 254 bytes, and every further byte replaces the 255th,
// so that the carriage return that ends it still ends the answer.  A fixed-length answer
// is read once BootBytesExpected bytes wait: all waiting bytes are taken, the first 256
// of them kept.
void TRequestEngine::StreamBootAnswer(TByteStream &stream) {
  uint8_t buf[512];
  if (BootCRExpected) {
    bool any = false;
    for (;;) {
      const qint64 n = stream.ReadBytes(buf, sizeof buf);
      if (n <= 0) break;
      any = true;
      for (qint64 i = 0; i < n; ++i) {
        if (BootReplyLength < 255) BootCmdReply[BootReplyLength++] = buf[i];
        else BootCmdReply[254] = buf[i];
      }
    }
    if (any && BootReplyLength > 0 && BootCmdReply[BootReplyLength - 1] == 13) CompleteBootAnswer();
    return;
  }
  if (stream.BytesWaiting() < qMax(1, BootBytesExpected)) return;
  int stored = 0;
  for (;;) {
    const qint64 n = stream.ReadBytes(buf, sizeof buf);
    if (n <= 0) break;
    for (qint64 i = 0; i < n; ++i)
      if (stored < int(sizeof BootCmdReply)) BootCmdReply[stored++] = buf[i];
  }
  BootReplyLength = stored;
  CompleteBootAnswer();
}

void TRequestEngine::CanFrameReceived(const TCanFrame &frame, TCanSource source) {
  const int n = std::min<int>(frame.Length, 8);
  ReceivedCAN_ID = frame.Id;
  if (source == csCardInterface) std::memcpy(ReceivedCAN_Msg, frame.Data, 8);
  if (FBootCommandMode) {
    std::memcpy(BootCmdReply, frame.Data, size_t(n));
    BootReplyLength = n;
    CompleteBootAnswer();
    return;
  }
  KAPLReply[0] = uint8_t(frame.Id & 0xFF);
  std::memcpy(KAPLReply + 1, frame.Data, size_t(n));
  if (n == 7) {
    // A 7-byte frame carries no checksum: make one.  With status 129 or 130 it is not
    // a reply at all and the request goes on waiting.
    KAPLReply[8] = DatagramChecksum(KAPLReply);
    if (KAPLReply[2] == 129 || KAPLReply[2] == 130) return;
  }
  // The card interfaces set ReplyReady after the callback, the KORVO adapter before it.
  FinishReply(source == csKorvo);
}

void TRequestEngine::CompleteReply() { FinishReply(true); }

// KAPLReplyValue and ReplyReady, then the pending callback.  On CAN the flag is set
// after the callback has run, on every other kind before it.  The callback is taken
// out of CommCallback before it runs, so that a callback that sends the next
// asynchronous request keeps that request's callback.
void TRequestEngine::FinishReply(bool readyBeforeCallback) {
  KAPLReplyValue = int32_t((uint32_t(KAPLReply[4]) << 24) | (uint32_t(KAPLReply[5]) << 16) |
                           (uint32_t(KAPLReply[6]) << 8) | uint32_t(KAPLReply[7]));
  // A version reply names the module on the line.
  bool identified = false;
  if (requestCommand_ == cmdGetFirmwareVersion && requestType_ == 0) {
    const int type = ModuleTypeFromVersion(std::span<const uint8_t>(KAPLReply, 9));
    if (type != 9999) {
      identifiedType_ = type;
      identifiedConnection_ = settings_.ConnectionType;
      identifiedAddress_ = settings_.DeviceAddress();
      identified = true;
    }
  }
  if (readyBeforeCallback) ReplyReady = true;
  if (CommCallback) {
    TCommCallback cb = std::move(CommCallback);
    CommCallback = nullptr;
    cb();
  }
  if (!readyBeforeCallback) ReplyReady = true;
  Wake();
  emit ReplyCompleted();
  if (identified) emit ModuleIdentified(identifiedType_);
}

std::optional<int> TRequestEngine::IdentifiedModuleType() const {
  if (identifiedType_ < 0 || identifiedConnection_ != settings_.ConnectionType ||
      identifiedAddress_ != settings_.DeviceAddress())
    return std::nullopt;
  return identifiedType_;
}

void TRequestEngine::CompleteBootAnswer() {
  ReplyReady = true;
  Wake();
  emit ReplyCompleted();
}

// ---------------------------------------------------------------------------------
// Boot command channel

void TRequestEngine::SetBootCommandMode(bool enter) {
  if (FBootCommandMode == enter) return;
  BootReadBytes = 2;
  bootModeError_.clear();
  if (TTransport *t = CurrentTransport()) {
    t->SetBootMode(enter);
    bootModeError_ = t->BootModeError();
  }
  if (!enter) FFastCANBoot = false;
  FBootCommandMode = enter;
}

bool TRequestEngine::SendBootCmdAndWait(const uint8_t *data, uint8_t count, int timeoutMs) {
  // Entering boot command mode resets BootReadBytes; it is entered before "A" sets the
  // length, so that "A" with five bytes as the very first boot command still makes the
  // next "R" read four bytes.
  SetBootCommandMode(true);
  if (count > 0 && data[0] == 'A') BootReadBytes = count == 5 ? 4 : 2;
  ReplyReady = false;
  const uint8_t first = count > 0 ? data[0] : 0;
  if (first == 'R') {
    BootBytesExpected = BootReadBytes;
    BootCRExpected = false;
  } else if (first == 'a') {
    BootBytesExpected = 2;
    BootCRExpected = false;
  } else {
    BootCRExpected = true;
  }
  std::memset(BootCmdReply, 0, sizeof BootCmdReply);
  BootReplyLength = 0;
  if (!bootModeError_.isEmpty()) return false; // the bus is not at the boot rate
  TTransport *t = CurrentTransport();
  if (t) t->SendBootCommand(data, count);
  std::function<void()> poll;
  if (t && t->WantsPoll(true)) poll = [t] { t->Poll(true); };
  WaitFor([this] { return ReplyReady || interfaceLost_; }, timeoutMs < 0 ? timeouts_.BootCommandMs : timeoutMs,
          poll);
  return ReplyReady;
}

void TRequestEngine::SetFastCANBoot(bool fast) {
  SetBootCommandMode(false);
  FFastCANBoot = fast;
}

void TRequestEngine::SetNewBootBaudrate(int rate) {
  if (settings_.ConnectionType != ctSerial) return;
  FBootCommandMode = false;
  bootModeError_.clear();
  if (TTransport *t = CurrentTransport()) t->NewBootBaudrate(rate);
}

// ---------------------------------------------------------------------------------
// Waiting

bool TRequestEngine::WaitFor(const std::function<bool()> &done, int timeoutMs,
                             const std::function<void()> &poll) {
  // More than timeoutMs: the wait has expired once the clock is a microsecond past it.
  const qint64 endUs = clock_->NowUs() + qint64(timeoutMs) * 1000;
  auto expired = [&] { return clock_->NowUs() > endUs; };
  if (poll) poll();
  if (done()) return true;
  if (expired()) return false;

  QEventLoop loop;
  Wait w;
  w.done = done;
  w.endUs = endUs;
  w.outer = waits_;
  waits_ = &w;
  auto check = [&] {
    if (done() || expired()) w.over = true;
  };

  // On the system clock, a timer of the operating system for the deadline; one per
  // nesting depth, kept for the next wait at that depth.  A virtual clock moves only
  // when its owner advances it (and calls Wake()); its deadline is looked at again
  // whenever the real time it would take has passed.
  int depth = 0;
  for (Wait *o = w.outer; o; o = o->outer) ++depth;
  TDeadlineTimer *precise = nullptr;
  std::optional<QTimer> coarse;
  QMetaObject::Connection fired;
  if (clock_->RealTime()) {
    if (deadlines_.size() <= size_t(depth)) deadlines_.resize(size_t(depth) + 1);
    TDeadline &d = deadlines_[size_t(depth)];
    if (!d.Timer || d.Clock != clock_) { // made for the clock it reads
      d.Timer = std::make_unique<TDeadlineTimer>(*clock_);
      d.Clock = clock_;
    }
    precise = d.Timer.get();
    fired = QObject::connect(precise, &TDeadlineTimer::timeout, &loop, check);
    precise->Start(endUs + 1);
  } else {
    coarse.emplace();
    coarse->setSingleShot(true);
    coarse->setTimerType(Qt::PreciseTimer);
    auto arm = [&] {
      const qint64 leftMs = (endUs - clock_->NowUs()) / 1000 + 1;
      coarse->start(int(std::clamp<qint64>(leftMs, 1, qint64(timeoutMs) + 1)));
    };
    // arm by value: it goes out of scope at the end of this branch, the wait does not.
    QObject::connect(&*coarse, &QTimer::timeout, &loop, [&, arm] {
      check();
      if (!w.over) arm();
    });
    arm();
  }

  std::optional<QTimer> pollTimer;
  if (poll) {
    pollTimer.emplace();
    pollTimer->setSingleShot(true);
    QObject::connect(&*pollTimer, &QTimer::timeout, &loop, [&] {
      poll();
      check();
      if (!w.over) pollTimer->start(timeouts_.PollIntervalMs);
    });
    pollTimer->start(timeouts_.PollIntervalMs);
  }

  // The loop blocks in the event dispatcher until an event comes, handles it and
  // looks at the flag.  Everything that ends a wait runs as such an event on this
  // thread, so setting the flag is enough: unlike QEventLoop::quit() it needs no
  // wake-up of the dispatcher, which would cost another turn of the loop per reply.
  while (!w.over) loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::EventLoopExec);

  if (precise) {
    QObject::disconnect(fired);
    precise->Stop();
  }
  waits_ = w.outer;
  return done();
}

void TRequestEngine::Wake() {
  const qint64 now = clock_->NowUs();
  for (Wait *w = waits_; w; w = w->outer)
    if (w->done() || now > w->endUs) w->over = true;
}

void TRequestEngine::Pause(int ms) {
  WaitFor([] { return false; }, ms);
}
