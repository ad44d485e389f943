/*
 * Implements the three CAN card kinds on top of the channels of a TCanLayer. TCanCardTransport
 * owns the channel and hands each received frame to the request engine. TZindelTransport drains
 * its channel with a 1 ms timer. TEsdTransport goes through TEsdComponent, which keeps an 11-bit
 * acceptance filter and a single 29-bit switch in memory. TKvaserTransport posts one take per
 * event-loop pass. Bit rates come from table indices in the engine's settings; boot mode switches
 * to 250 kbit/s unless FastCANBoot is set. RegisterCanTransports installs one factory per kind on
 * the engine.
 */
#include "comm/cantransports.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"

#include <algorithm>

// ---------------------------------------------------------------------------------
// Bit-rate tables

namespace {
// ESD rate codes indexed like CANBitrateKbit's indices; EsdCodeBitrate searches this table to get
// back from a code to its index.
constexpr int kEsdCodes[] = {13, 11, 9, 7, 6, 4, 2, 1, 0};
constexpr int kBootKbit = 250;                 // boot command mode without FastCANBoot
constexpr int kEsdBootCode = 4;                // 250 kbit/s
constexpr uint32_t kZindelOpenFilter = 0x1FFFFFFF;
constexpr uint32_t kZindelBootFilter = 255;
} // namespace

int ZindelBitrateKbit(unsigned index) { return CANBitrateKbit(index); }

int EsdBitrateCode(unsigned index) {
  // Indices past the table give -1, which Open and SetBootMode take as having no rate.
  return index < std::size(kEsdCodes) ? kEsdCodes[index] : -1;
}

int EsdCodeBitrate(int code) {
  for (unsigned i = 0; i < std::size(kEsdCodes); ++i)
    if (kEsdCodes[i] == code) return CANBitrateKbit(i) * 1000;
  return 0;
}

int KvaserBitrate(unsigned index) { return CANBitrateKbit(index) * 1000; }

// ---------------------------------------------------------------------------------
// ESD frame record and component

TCanFrame EsdMessageToFrame(const TCANMessage &msg) {
  TCanFrame f;
  // The 29-bit flag travels inside the ESD identifier; the frame carries it as Extended, with the
  // identifier masked to 29 or 11 bits.
  f.Extended = (msg.ID & EsdId29Bit) != 0;
  f.Id = f.Extended ? (msg.ID & 0x1FFFFFFFu) : (msg.ID & 0x7FFu);
  // A Dlc above 8 is clamped, and all 8 data bytes are copied whatever the length.
  f.Length = uint8_t(std::min<uint32_t>(msg.Dlc, 8));
  std::copy(msg.Data, msg.Data + 8, f.Data);
  return f;
}

TCANMessage EsdFrameToMessage(const TCanFrame &frame) {
  TCANMessage m;
  m.ID = frame.Extended ? ((frame.Id & 0x1FFFFFFFu) | EsdId29Bit) : (frame.Id & 0x7FFu);
  m.Dlc = std::min<uint32_t>(frame.Length, 8);
  std::copy(frame.Data, frame.Data + 8, m.Data);
  return m;
}

TEsdComponent::TEsdComponent(TCanLayer &layer, QObject *parent) : QObject(parent), layer_(layer) {}

TEsdComponent::~TEsdComponent() = default;

bool TEsdComponent::LibraryLoaded() const { return layer_.Available(ckEsd); }

void TEsdComponent::Open() {
  Close();
  const int rate = EsdCodeBitrate(Bitrate);
  // An unknown code leaves the component disabled without asking the layer for a channel.
  if (rate == 0) return;
  // The layer's unique_ptr is moved into a holder with TCanChannelDeleter, so a later reset closes
  // the channel and defers its deletion to the event loop.
  channel_ = TCanChannelHolder(layer_.CreateChannel(ckEsd, Net).release());
  if (!channel_ || !channel_->Open(rate)) {
    channel_.reset();
    return;
  }
  // A new handle starts with its own filter: nothing, or every 11-bit identifier.
  accepted_.reset();
  if (AcceptAll) accepted_.set();
  accept29_ = false;
  connect(channel_.get(), &TCanChannel::FramesReceived, this, &TEsdComponent::FramesArrived);
  // enabled_ is set last, so AddID and the other filter calls take effect only on an open net.
  enabled_ = true;
}

void TEsdComponent::Close() {
  enabled_ = false;
  channel_.reset();
}

bool TEsdComponent::Write(const TCANMessage &msg) {
  if (!enabled_ || !channel_) return false;
  return channel_->Write(EsdMessageToFrame(msg));
}

void TEsdComponent::SetFilter(uint32_t id, bool accept) {
  // An identifier with the 29-bit flag switches all extended identifiers at once; standard
  // identifiers of 2048 and above are ignored.
  if (id & EsdId29Bit) accept29_ = accept;
  else if (id < 2048) accepted_[id] = accept;
}

void TEsdComponent::AddID(uint32_t id) {
  if (enabled_) SetFilter(id, true);
}

void TEsdComponent::DeleteID(uint32_t id) {
  if (enabled_) SetFilter(id, false);
}

void TEsdComponent::AddIDArea(uint32_t first, uint32_t last) {
  if (!enabled_) return;
  // The range is clipped at 2047 and first > last sets nothing; the id < 2048 test also keeps the
  // counter from wrapping when last is the maximum value.
  for (uint32_t id = first; id <= last && id < 2048; ++id) accepted_[id] = true;
}

void TEsdComponent::DeleteIDArea(uint32_t first, uint32_t last) {
  if (!enabled_) return;
  for (uint32_t id = first; id <= last && id < 2048; ++id) accepted_[id] = false;
}

bool TEsdComponent::Accepts(uint32_t id) const {
  if (id & EsdId29Bit) return accept29_;
  return id < 2048 && accepted_[id];
}

void TEsdComponent::FramesArrived() {
  // takePosted_ collapses any number of FramesReceived signals, received before the posted TakeOne
  // runs, into one queued call.
  if (takePosted_) return;
  takePosted_ = true;
  QMetaObject::invokeMethod(this, &TEsdComponent::TakeOne, Qt::QueuedConnection);
}

// One frame per pass of the event loop; frames the filter rejects cost no pass.
void TEsdComponent::TakeOne() {
  takePosted_ = false;
  TCanFrame frame;
  while (enabled_ && channel_ && channel_->Take(frame)) {
    const TCANMessage msg = EsdFrameToMessage(frame);
    if (!Accepts(msg.ID)) continue;
    emit FrameReceived(msg); // may close the net
    break;
  }
  // The state is checked again because the receiver may have closed the net; frames still waiting
  // schedule the next pass.
  if (enabled_ && channel_ && channel_->FramesWaiting() > 0) FramesArrived();
}

// ---------------------------------------------------------------------------------
// Shared part of the card kinds

TCanCardTransport::TCanCardTransport(TRequestEngine &engine, TCanLayer &layer)
    : TTransport(engine), layer_(layer) {}

TCanCardTransport::~TCanCardTransport() = default;

TCanChannel *TCanCardTransport::NewChannel(uint8_t kind, int number) {
  channel_ = TCanChannelHolder(layer_.CreateChannel(kind, number).release());
  return channel_.get();
}

void TCanCardTransport::ReleaseChannel() { channel_.reset(); }

void TCanCardTransport::Deliver(const TCanFrame &frame) {
  // Every frame is passed on as coming from the card interface, whichever kind received it.
  engine_.CanFrameReceived(frame, csCardInterface);
}

TCanFrame TCanCardTransport::DatagramFrame(uint32_t id, bool extended, const uint8_t frame[9]) {
  TCanFrame f;
  f.Id = id;
  f.Extended = extended;
  f.Length = 8;
  // The datagram's first byte is skipped; bytes 1 to 8 become the 8 data bytes.
  std::copy(frame + 1, frame + 9, f.Data);
  return f;
}

bool TCanCardTransport::BootFrame(uint32_t id, const uint8_t *data, uint8_t count, TCanFrame &out) {
  // More than 8 bytes is refused and out is left as it was; boot frames are always sent in
  // standard format.
  if (count > 8) return false;
  out = TCanFrame{};
  out.Id = id;
  out.Extended = false;
  out.Length = count;
  std::copy(data, data + count, out.Data);
  return true;
}

void TCanCardTransport::NoteBootRate(const TCanChannel *channel, int bitrate) {
  bootModeError_.clear();
  // The message is cleared first so that it describes only the latest switch. It stays empty when
  // the channel is missing or closed, or the rate was applied.
  if (!channel || !channel->IsOpen() || channel->BitrateApplied()) return;
  const QString name = channel->Name();
  // For "socketcan:can0" the interface part is "can0". A 250000 request then names 250 kbit/s and
  // "ip link set can0 type can bitrate 250000".
  const QString iface = name.mid(name.indexOf(QLatin1Char(':')) + 1);
  bootModeError_ = QStringLiteral("The bit rate of the CAN interface \"%1\" cannot be switched to %2 kbit/s.\r"
                                  "Changing it needs the right to configure network interfaces: set the rate "
                                  "before the update (ip link set %3 type can bitrate %4) or run the workbench "
                                  "with that right.")
                       .arg(name)
                       .arg(bitrate / 1000)
                       .arg(iface)
                       .arg(bitrate);
}

// ---------------------------------------------------------------------------------
// Zindel card

TZindelTransport::TZindelTransport(TRequestEngine &engine, TCanLayer &layer)
    : TCanCardTransport(engine, layer) {
  // The timer runs only while frames wait, and each tick takes one frame.
  pollTimer_.setInterval(1);
  connect(&pollTimer_, &QTimer::timeout, this, &TZindelTransport::Tick);
}

bool TZindelTransport::Open() {
  Close();
  const TGlobalSettings &s = engine_.Settings();
  const int kbit = ZindelBitrateKbit(s.ZindelBaud);
  // A rate of 0 kbit/s counts as not configured, and then no channel is made.
  if (kbit == 0) return false;
  TCanChannel *c = NewChannel(ckZindel, s.ZindelDevice);
  if (!c || !c->Open(kbit * 1000)) {
    ReleaseChannel();
    return false;
  }
  c->SetTermination(s.ZindelTerm);
  setup_ = {kbit, kZindelOpenFilter, kZindelOpenFilter, s.ZindelExtID};
  connect(c, &TCanChannel::FramesReceived, this, &TZindelTransport::FramesArrived);
  // Frames that arrived during Open came before the FramesReceived connection existed, so the
  // timer is started for them here.
  if (c->FramesWaiting() > 0) pollTimer_.start();
  return true;
}

void TZindelTransport::Close() {
  pollTimer_.stop();
  ReleaseChannel();
}

bool TZindelTransport::IsOpen() const { return Channel() && Channel()->IsOpen(); }

QString TZindelTransport::OpenErrorText() const { return InterfaceErrorText(engine_.Settings(), ckZindel); }

bool TZindelTransport::SendDatagram(uint32_t addr, uint8_t frame[9], bool async) {
  const TGlobalSettings &s = engine_.Settings();
  // CANopen tunnelling is not spoken by the workbench: a synchronous request sends
  // nothing and runs into its time-out.
  if (!async && s.Zindel_CANopen) return false;
  // Synchronous requests use the configured extended flag, while asynchronous ones always go out
  // as standard frames. The write's result is not passed on.
  if (Channel()) Channel()->Write(DatagramFrame(addr, async ? false : s.ZindelExtID, frame));
  return true;
}

void TZindelTransport::SetBaudrate(int kbit, uint32_t filter1, uint32_t filter2, bool extended) {
  setup_ = {kbit, filter1, filter2, extended};
  // The filters and the extended flag are only stored in setup_; the channel receives just the
  // rate.
  if (Channel()) Channel()->SetBitrate(kbit * 1000);
}

void TZindelTransport::SetBootMode(bool enter) {
  const TGlobalSettings &s = engine_.Settings();
  const int configured = ZindelBitrateKbit(s.ZindelBaud);
  // Entering boot mode without FastCANBoot asks for 250 kbit/s; leaving it, or entering with
  // FastCANBoot, returns to the configured rate.
  const int kbit = enter && !engine_.FastCANBoot() ? kBootKbit : configured;
  if (kbit == 0) return; // no rate for the configured index: the card stays as it is
  SetBaudrate(kbit, kZindelBootFilter, kZindelBootFilter, false);
  NoteBootRate(Channel(), kbit * 1000);
}

bool TZindelTransport::SendBootCommand(const uint8_t *data, uint8_t count) {
  // With FastCANBoot the configured send identifier is used; otherwise BootIdArgument is used,
  // which the channel masks to 11 bits on the way out.
  const uint32_t id = engine_.FastCANBoot() ? engine_.Settings().ZindelSendID : BootIdArgument;
  TCanFrame f;
  if (!BootFrame(id, data, count, f)) return false;
  if (Channel()) Channel()->Write(f);
  return true;
}

void TZindelTransport::Poll(bool) { ReceiveStep(); }

void TZindelTransport::ReceiveStep() {
  TCanChannel *c = Channel();
  TCanFrame frame;
  // Takes at most one frame per step.
  if (!c || !c->IsOpen() || !c->Take(frame)) return;
  // The card's completion message: handled by the event loop, after this step.
  QMetaObject::invokeMethod(this, [this, frame] { Deliver(frame); }, Qt::QueuedConnection);
}

void TZindelTransport::FramesArrived() {
  if (!pollTimer_.isActive()) pollTimer_.start();
}

void TZindelTransport::Tick() {
  ReceiveStep();
  TCanChannel *c = Channel();
  // The timer stops once the queue is empty or the channel is gone; FramesArrived restarts it.
  if (!c || c->FramesWaiting() == 0) pollTimer_.stop();
}

// ---------------------------------------------------------------------------------
// ESD interface

TEsdTransport::TEsdTransport(TRequestEngine &engine, TCanLayer &layer)
    : TCanCardTransport(engine, layer), esd_(layer) {
  // ESD messages are turned back into frames, so every kind delivers TCanFrame to the engine.
  connect(&esd_, &TEsdComponent::FrameReceived, this,
          [this](const TCANMessage &msg) { Deliver(EsdMessageToFrame(msg)); });
}

void TEsdTransport::ApplyOpenFilter() {
  const TGlobalSettings &s = engine_.Settings();
  if (s.ESD_CANExtID) {
    esd_.AddID(EsdId29Bit);
  } else {
    // With standard identifiers, every 11-bit identifier is accepted except the configured send
    // identifier.
    esd_.AddIDArea(0, 2047);
    esd_.DeleteID(s.ESD_CANSendID);
  }
}

bool TEsdTransport::Open() {
  Close();
  if (!esd_.LibraryLoaded()) return false;
  const TGlobalSettings &s = engine_.Settings();
  const int code = EsdBitrateCode(s.ESD_CANBaud);
  if (code < 0) return false;
  esd_.Net = s.ESD_CANNet;
  esd_.Bitrate = code;
  esd_.Open();
  // Enabled is false when the code had no rate, or when the channel could not be made or opened.
  if (!esd_.Enabled()) return false;
  ApplyOpenFilter();
  return esd_.Enabled();
}

void TEsdTransport::Close() { esd_.Close(); }

QString TEsdTransport::OpenErrorText() const { return InterfaceErrorText(engine_.Settings(), ckEsd); }

bool TEsdTransport::SendDatagram(uint32_t addr, uint8_t frame[9], bool async) {
  const TGlobalSettings &s = engine_.Settings();
  TCANMessage msg;
  msg.ID = addr;
  // The 29-bit flag is set only for synchronous requests, and only when extended identifiers are
  // configured.
  if (!async && s.ESD_CANExtID) msg.ID |= EsdId29Bit;
  msg.Dlc = 8;
  std::copy(frame + 1, frame + 9, msg.Data);
  esd_.Write(msg);
  return true;
}

void TEsdTransport::SetBootMode(bool enter) {
  const TGlobalSettings &s = engine_.Settings();
  const int configured = EsdBitrateCode(s.ESD_CANBaud);
  const int code = enter && !engine_.FastCANBoot() ? kEsdBootCode : configured;
  if (code < 0) return;
  // Closing and reopening at the new code resets the filter, so it is rebuilt afterwards:
  // identifiers 1 to 2047 in boot mode, the open-time filter on leaving it.
  esd_.Close();
  esd_.Bitrate = code;
  esd_.Open();
  if (enter) esd_.AddIDArea(1, 2047);
  else ApplyOpenFilter();
  // When the reopen failed, NoteBootRate gets a null channel and leaves no message.
  NoteBootRate(esd_.Channel(), EsdCodeBitrate(code));
}

bool TEsdTransport::SendBootCommand(const uint8_t *data, uint8_t count) {
  if (count > 8) return false;
  TCANMessage msg;
  // Without FastCANBoot, the fixed BootId is used; the Kvaser kind sends with the same identifier.
  msg.ID = engine_.FastCANBoot() ? engine_.Settings().ESD_CANSendID : BootId;
  msg.Dlc = count;
  std::copy(data, data + count, msg.Data);
  esd_.Write(msg);
  return true;
}

// ---------------------------------------------------------------------------------
// Kvaser interface

TKvaserTransport::TKvaserTransport(TRequestEngine &engine, TCanLayer &layer)
    : TCanCardTransport(engine, layer) {}

bool TKvaserTransport::Open() {
  Close();
  if (!layer_.Available(ckKvaser)) return false;
  const TGlobalSettings &s = engine_.Settings();
  const int rate = KvaserBitrate(s.Kvaser_CANBaud);
  if (rate == 0) return false;
  TCanChannel *c = NewChannel(ckKvaser, s.Kvaser_CANChannel);
  if (!c || !c->Open(rate)) {
    ReleaseChannel();
    return false;
  }
  connect(c, &TCanChannel::FramesReceived, this, &TKvaserTransport::FramesArrived);
  return true;
}

void TKvaserTransport::Close() { ReleaseChannel(); }

bool TKvaserTransport::IsOpen() const { return Channel() && Channel()->IsOpen(); }

QString TKvaserTransport::OpenErrorText() const { return InterfaceErrorText(engine_.Settings(), ckKvaser); }

bool TKvaserTransport::SendDatagram(uint32_t addr, uint8_t frame[9], bool) {
  if (Channel()) Channel()->Write(DatagramFrame(addr, engine_.Settings().Kvaser_CANExtID, frame));
  return true;
}

void TKvaserTransport::SetBootMode(bool enter) {
  const int configured = KvaserBitrate(engine_.Settings().Kvaser_CANBaud);
  const int rate = enter && !engine_.FastCANBoot() ? kBootKbit * 1000 : configured;
  // Unlike the ESD kind, the channel is kept and only its rate is changed; nothing happens without
  // a channel.
  if (rate == 0 || !Channel()) return;
  Channel()->SetBitrate(rate);
  NoteBootRate(Channel(), rate);
}

bool TKvaserTransport::SendBootCommand(const uint8_t *data, uint8_t count) {
  const uint32_t id = engine_.FastCANBoot() ? engine_.Settings().Kvaser_CANSendID : TEsdTransport::BootId;
  TCanFrame f;
  if (!BootFrame(id, data, count, f)) return false;
  if (Channel()) Channel()->Write(f);
  return true;
}

void TKvaserTransport::FramesArrived() {
  // Uses the same coalescing as TEsdComponent: one queued TakeOne however many signals arrive
  // before it runs.
  if (takePosted_) return;
  takePosted_ = true;
  QMetaObject::invokeMethod(this, &TKvaserTransport::TakeOne, Qt::QueuedConnection);
}

// One frame per pass of the event loop.
void TKvaserTransport::TakeOne() {
  takePosted_ = false;
  TCanFrame frame;
  if (Channel() && Channel()->Take(frame)) Deliver(frame); // may close the channel
  // Channel() is read again because Deliver may have closed the channel.
  if (Channel() && Channel()->FramesWaiting() > 0) FramesArrived();
}

// ---------------------------------------------------------------------------------

void RegisterCanTransports(TRequestEngine &engine, TCanLayer &layer) {
  // Each lambda captures the layer by reference, so the layer must outlive every transport made
  // from these factories.
  engine.SetTransportFactory(ckZindel, [&layer](TRequestEngine &e) -> std::unique_ptr<TTransport> {
    return std::make_unique<TZindelTransport>(e, layer);
  });
  engine.SetTransportFactory(ckEsd, [&layer](TRequestEngine &e) -> std::unique_ptr<TTransport> {
    return std::make_unique<TEsdTransport>(e, layer);
  });
  engine.SetTransportFactory(ckKvaser, [&layer](TRequestEngine &e) -> std::unique_ptr<TTransport> {
    return std::make_unique<TKvaserTransport>(e, layer);
  });
}

std::unique_ptr<TQtCanLayer> InstallCanTransports(TRequestEngine &engine, const QString &settingsFile) {
  return InstallCanTransports(engine, TCanMapping::FromSettingsFile(settingsFile));
}

std::unique_ptr<TQtCanLayer> InstallCanTransports(TRequestEngine &engine, TCanMapping mapping) {
  // The layer lives on the heap and is returned, so the reference held by the factories stays
  // valid while the caller keeps the pointer.
  auto layer = std::make_unique<TQtCanLayer>(std::move(mapping));
  RegisterCanTransports(engine, *layer);
  return layer;
}
