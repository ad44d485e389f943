#pragma once
// The three CAN card kinds: the Zindel card (connection type 1), the ESD CAN interface
// (type 6) and the Kvaser CAN interface (type 7).  Each turns a command datagram into
// one CAN frame, a received frame into a reply (TRequestEngine::CanFrameReceived), and
// keeps its own rules for identifiers, receive filter, bit rate and boot command mode.
// The channels below them come from a TCanLayer (canlayer.h).
//
// Zindel card
//   Open: a channel for card ZindelDevice at the ZindelBaud rate, termination
//   ZindelTerm, card filter arguments 0x1FFFFFFF/0x1FFFFFFF with ZindelExtID.
//   Datagram: identifier = address, extended when ZindelExtID (asynchronous
//   requests: always standard), 8 data bytes; with Zindel_CANopen a synchronous
//   request sends nothing.  Receive: a 1 ms poll takes at most one frame per tick and
//   posts its completion to the event loop (the card's "message 1066"); the request
//   engine's boot wait also polls directly.  The poll timer runs only while frames
//   wait on the open card, so an idle card costs no CPU; a frame is still taken on
//   the first tick after it arrived and never two in one tick.
//   Boot mode: 250 kbit/s (ZindelBaud's rate with FastCANBoot), filter arguments
//   255/255, standard identifiers; commands go to identifier argument 0xFFFE (sent as
//   2046) or ZindelSendID with FastCANBoot.  Leaving: ZindelBaud's rate, 255/255,
//   standard identifiers.  The filter arguments are kept in CardSetup(); the card
//   passes every frame, as the request engine does not filter replies by identifier.
//
// ESD interface
//   TEsdComponent keeps the receive filter of the interface in our code: accepted
//   11-bit identifiers one by one, and 0x20000000 for all 29-bit identifiers.  Open:
//   net ESD_CANNet at the code of ESD_CANBaud; then all 29-bit identifiers with
//   ESD_CANExtID, else identifiers 0..2047 except ESD_CANSendID, so that the host
//   never receives its own datagrams.  Datagram identifier = address, plus the 29-bit
//   flag 0x20000000 when ESD_CANExtID (never for asynchronous requests).
//   Boot mode: close, code 4 (ESD_CANBaud's code with FastCANBoot), open, accept
//   1..2047; commands to 2046 or ESD_CANSendID.  Leaving: close, ESD_CANBaud's code,
//   open, and the receive filter of opening (see TEsdTransport::ApplyOpenFilter).
//   Frames reach the main thread through the channel's notification; there is no
//   receive thread to stop when the filter changes.
//
// ESD and Kvaser hand received frames to the request engine one per pass of the
// event loop, as the interfaces deliver them one notification per frame: a request
// completes with the first reply after it, and a second frame that arrived with it
// is handled afterwards like any late reply.
//
// Kvaser interface
//   Open: channel Kvaser_CANChannel at the bit/s of Kvaser_CANBaud, bus on.
//   Datagram: identifier = address, extended when Kvaser_CANExtID (also for
//   asynchronous requests), 8 data bytes.  Boot mode: bus off, 250000 bit/s
//   (Kvaser_CANBaud's rate with FastCANBoot), bus on; commands in standard format to
//   2046 or Kvaser_CANSendID.  Leaving: bus off, Kvaser_CANBaud's rate, bus on.
//
// A bit-rate index outside 0..8 (a hand-edited KAPL.INI) has no rate in any of the
// tables: opening then fails with the kind's open-failure message instead of running
// the bus at an undefined rate.  A boot command longer than 8 bytes does not fit in a
// frame and is not sent (the wait for its answer then runs out).

#include "comm/canlayer.h"
#include "comm/transport.h"

#include <QObject>
#include <QTimer>

#include <bitset>
#include <memory>

// ---- Bit-rate tables per card kind (index 0..8 = 10 .. 1000 kbit/s) ----
// Zindel card library: kbit/s; 0 outside the table.
int ZindelBitrateKbit(unsigned index);
// ESD library code; -1 outside the table.
int EsdBitrateCode(unsigned index);
// Bit/s of an ESD library code; 0 for a code not in the table.
int EsdCodeBitrate(int code);
// Kvaser library: bit/s; 0 outside the table.
int KvaserBitrate(unsigned index);

// ---- ESD interface ----
// Bit 29 of an ESD identifier marks a 29-bit identifier.
inline constexpr uint32_t EsdId29Bit = 0x20000000u;
// The frame record of the ESD interface.
struct TCANMessage {
  uint32_t ID = 0;  // identifier; EsdId29Bit set for a 29-bit identifier
  uint32_t Dlc = 0; // data length
  uint8_t Data[8] = {};
};
TCanFrame EsdMessageToFrame(const TCANMessage &msg);
TCANMessage EsdFrameToMessage(const TCanFrame &frame);

// The ESD interface as the workbench drives it: a net opened at a bit-rate code, a
// receive filter, frames written and received as TCANMessage.
class TEsdComponent : public QObject {
  Q_OBJECT
public:
  explicit TEsdComponent(TCanLayer &layer, QObject *parent = nullptr);
  ~TEsdComponent() override;

  // Whether the interface can be used on this machine.
  bool LibraryLoaded() const;
  int Net = 0;
  int Bitrate = 4;         // library code
  bool AcceptAll = false;  // Open accepts all 11-bit identifiers instead of none
  // Opens the net at Bitrate with an empty receive filter (or all 11-bit identifiers
  // with AcceptAll); Enabled() tells whether it worked.
  void Open();
  void Close();
  bool Enabled() const { return enabled_; }
  // Sends one frame while enabled; false otherwise or when the channel refused it.
  bool Write(const TCANMessage &msg);
  // Receive filter, changed only while enabled.  An identifier with EsdId29Bit stands
  // for all 29-bit identifiers; other identifiers above 2047 are ignored.
  void AddID(uint32_t id);
  void DeleteID(uint32_t id);
  void AddIDArea(uint32_t first, uint32_t last);
  void DeleteIDArea(uint32_t first, uint32_t last);
  // Whether a received frame with this ESD identifier passes the filter.
  bool Accepts(uint32_t id) const;
  // The channel of the open net (nullptr while closed).
  TCanChannel *Channel() const { return channel_.get(); }

signals:
  // A frame passed the receive filter; on the main thread.
  void FrameReceived(const TCANMessage &msg);

private:
  void FramesArrived();
  void TakeOne();
  void SetFilter(uint32_t id, bool accept);
  TCanLayer &layer_;
  TCanChannelHolder channel_;
  bool enabled_ = false;
  std::bitset<2048> accepted_;
  bool accept29_ = false;
  bool takePosted_ = false;
};

// ---- Transports ----

// What a card kind shares: the channel, the open-failure text, frame delivery.
class TCanCardTransport : public TTransport {
  Q_OBJECT
public:
  TCanCardTransport(TRequestEngine &engine, TCanLayer &layer);
  ~TCanCardTransport() override;
  // The open channel (nullptr while closed).
  TCanChannel *Channel() const { return channel_.get(); }
  QString BootModeError() const override { return bootModeError_; }

protected:
  // A new channel for number (the old one, if any, is released); nullptr when the
  // layer has none.
  TCanChannel *NewChannel(uint8_t kind, int number);
  void ReleaseChannel();
  // Hands one received frame to the request engine.
  void Deliver(const TCanFrame &frame);
  // Builds the 8-byte datagram frame: identifier, format, frame bytes 1..8.
  static TCanFrame DatagramFrame(uint32_t id, bool extended, const uint8_t frame[9]);
  // A boot command frame; false when count exceeds 8.
  static bool BootFrame(uint32_t id, const uint8_t *data, uint8_t count, TCanFrame &out);
  // After a boot-mode switch to bitrate on channel: BootModeError() tells whether the
  // bus follows.
  void NoteBootRate(const TCanChannel *channel, int bitrate);

  TCanLayer &layer_;
  QString bootModeError_;

private:
  TCanChannelHolder channel_;
};

// Connection type 1.
class TZindelTransport : public TCanCardTransport {
  Q_OBJECT
public:
  TZindelTransport(TRequestEngine &engine, TCanLayer &layer);
  bool Open() override;
  void Close() override;
  bool IsOpen() const override;
  QString OpenErrorText() const override;
  bool SendDatagram(uint32_t addr, uint8_t frame[9], bool async) override;
  bool WantsPoll(bool bootCommand) const override { return bootCommand; }
  void Poll(bool bootCommand) override;
  void SetBootMode(bool enter) override;
  bool SendBootCommand(const uint8_t *data, uint8_t count) override;

  // The arguments of the card's last bit-rate call.
  struct TCardSetup {
    int Kbit = 0;
    uint32_t Filter1 = 0;
    uint32_t Filter2 = 0;
    bool ExtendedIds = false;
  };
  const TCardSetup &CardSetup() const { return setup_; }
  // One receive step of the card: takes at most one frame and posts its completion
  // to the event loop.  Run by each poll tick and by the boot wait.
  void ReceiveStep();
  bool PollTimerActive() const { return pollTimer_.isActive(); }
  // Identifier argument of boot commands without FastCANBoot.
  static constexpr uint32_t BootIdArgument = 0xFFFE;

private:
  void SetBaudrate(int kbit, uint32_t filter1, uint32_t filter2, bool extended);
  void FramesArrived();
  void Tick();
  QTimer pollTimer_;
  TCardSetup setup_;
};

// Connection type 6.
class TEsdTransport : public TCanCardTransport {
  Q_OBJECT
public:
  TEsdTransport(TRequestEngine &engine, TCanLayer &layer);
  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return esd_.Enabled(); }
  QString OpenErrorText() const override;
  bool SendDatagram(uint32_t addr, uint8_t frame[9], bool async) override;
  void SetBootMode(bool enter) override;
  bool SendBootCommand(const uint8_t *data, uint8_t count) override;
  TEsdComponent &Component() { return esd_; }
  // Boot identifier of the ESD and Kvaser kinds.
  static constexpr uint32_t BootId = 2046;

private:
  // The receive filter of opening: all 29-bit identifiers with ESD_CANExtID, else
  // 0..2047 without ESD_CANSendID.  Leaving boot mode applies it too, so that a
  // module answering with 29-bit identifiers is still heard afterwards.
  void ApplyOpenFilter();
  TEsdComponent esd_;
};

// Connection type 7.
class TKvaserTransport : public TCanCardTransport {
  Q_OBJECT
public:
  TKvaserTransport(TRequestEngine &engine, TCanLayer &layer);
  bool Open() override;
  void Close() override;
  bool IsOpen() const override;
  QString OpenErrorText() const override;
  bool SendDatagram(uint32_t addr, uint8_t frame[9], bool async) override;
  void SetBootMode(bool enter) override;
  bool SendBootCommand(const uint8_t *data, uint8_t count) override;

private:
  void FramesArrived();
  void TakeOne();
  bool takePosted_ = false;
};

// Installs the factories of connection types 1, 6 and 7 on engine.  layer must
// outlive the engine.
void RegisterCanTransports(TRequestEngine &engine, TCanLayer &layer);

// The CAN kinds of the workbench: a QtSerialBus layer with the [CAN] mapping of the
// settings file at settingsFile (or the mapping given), registered on engine.  The
// caller keeps the layer for as long as the engine lives and answers the settings'
// library probes with it (TCanLibraryProbes).
std::unique_ptr<TQtCanLayer> InstallCanTransports(TRequestEngine &engine, const QString &settingsFile);
std::unique_ptr<TQtCanLayer> InstallCanTransports(TRequestEngine &engine, TCanMapping mapping);
