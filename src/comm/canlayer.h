#pragma once
// The CAN channel layer under the three CAN card kinds (Zindel card, ESD, Kvaser).
//
// The card kinds keep their own rules (identifiers, receive filters, bit-rate codes,
// boot-mode switching) in cantransports.h; below them this layer knows only channels:
// a channel joins one CAN bus at a bit rate, writes frames and queues the frames it
// receives.  Which bus a card number, ESD net number or Kvaser channel number reaches
// is the mapping of TCanMapping, a setting in KAPL.INI:
//
//   [CAN]
//   Zindel=socketcan:can{index}
//   ESD=socketcan:can{index}
//   Kvaser=socketcan:can{index}
//
// Each value is "<plug-in>:<interface>", the plug-in and interface names of QtSerialBus.
// In the interface part "{number}" stands for the number as configured (Zindel card 1,
// ESD net 0, Kvaser channel 0, ...) and "{index}" for the number counted from 0 (the
// Zindel card number minus 1; the ESD net and Kvaser channel numbers as they are).
// Real adapters are reached through "socketcan" (can0, can1, vcan0, ...); the virtual
// module listens on "virtualcan" ("virtualcan:can0", or
// "virtualcan:tcp://127.0.0.1:35468/can0" with an explicit server port).  A missing
// key gives the default shown above.
//
// Two layers stand behind TCanLayer:
//   - TQtCanLayer: QtSerialBus devices, reached through the CAN module
//     (comm/canbusmodule.h), which is loaded the first time a channel opens.
//     QtSerialBus delivers received frames through the main thread's event loop, so no
//     receive thread is needed; FramesReceived is emitted on the main thread.
//   - TFakeCanLayer: channels in memory for tests: every operation is logged, written
//     frames are kept, received frames are injected by the test.
//
// Identifiers: a standard-format frame carries the low 11 bits of the identifier it
// is given, an extended one the low 29 bits (the Zindel card's boot identifier
// argument 0xFFFE thus goes out as 2046).

#include "comm/transport.h"

#include "core/globalsettings.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TCanBusDevice;
class TFtdiLayer;

// The connection types of the three card kinds.
enum TCanCardKind : uint8_t { ckZindel = 1, ckEsd = 6, ckKvaser = 7 };

// One channel on one bus.  Lives on the main thread.
class TCanChannel : public QObject {
  Q_OBJECT
public:
  ~TCanChannel() override = default;

  // Joins the bus at bitrate (bit/s); false when the interface cannot be opened.
  // Opening an open channel closes it first.
  virtual bool Open(int bitrate) = 0;
  // Leaves the bus and releases the interface; frames not taken are dropped.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Leaves the bus, changes the rate and joins again (bus off, rate, bus on); on a
  // closed channel only remembers the rate.  False when the channel could not rejoin.
  virtual bool SetBitrate(int bitrate) = 0;
  virtual int Bitrate() const = 0;
  // Whether the bus runs at the rate of the last Open or SetBitrate, as far as the
  // layer can tell.  A SocketCAN interface keeps its own rate when the workbench may not
  // configure it (that needs the right to administer network interfaces); the channel
  // then works at the interface's rate, and a caller that switches rates (the boot
  // command channel) must not go on as if the switch had happened.
  virtual bool BitrateApplied() const { return true; }
  // Bus termination of the adapter, where it can be switched.
  virtual void SetTermination(bool on) = 0;
  // Sends one data frame; false when it was refused (closed channel, bus error).
  virtual bool Write(const TCanFrame &frame) = 0;
  // Received data frames not taken yet.
  virtual qint64 FramesWaiting() const = 0;
  // Takes the oldest received data frame; false when none waits.
  virtual bool Take(TCanFrame &frame) = 0;
  // The bus this channel reaches, as the mapping named it ("socketcan:can0").
  virtual QString Name() const = 0;

signals:
  // New frames wait; emitted on the main thread.
  void FramesReceived();
};

// Owns a channel and lets the event loop delete it after closing it, so that a
// channel can be dropped from inside a handler of its own FramesReceived.
struct TCanChannelDeleter {
  void operator()(TCanChannel *c) const;
};
using TCanChannelHolder = std::unique_ptr<TCanChannel, TCanChannelDeleter>;

// Where the numbers of each card kind lead; see the top of this file.
struct TCanMapping {
  QString Zindel = QStringLiteral("socketcan:can{index}");
  QString Esd = QStringLiteral("socketcan:can{index}");
  QString Kvaser = QStringLiteral("socketcan:can{index}");

  // The mapping in the [CAN] section of the settings file at path (or of its text as
  // read, FromSettings); defaults for missing keys, missing section or missing file.
  static TCanMapping FromSettingsFile(const QString &path);
  static TCanMapping FromSettings(const TIniDocument &ini);
  // The same mapping for all three kinds.
  static TCanMapping AllTo(const QString &value);

  const QString &TemplateFor(uint8_t kind) const;
  // Plug-in and interface for number on kind; false when the template has no
  // "<plug-in>:" part or kind is not a card kind.
  bool Resolve(uint8_t kind, int number, QString &plugin, QString &interfaceName) const;
};

// Makes channels for the card kinds.
class TCanLayer {
public:
  virtual ~TCanLayer() = default;
  // Whether the kind can be used at all on this machine (the probe behind the
  // options dialog and the settings' connection-type check).
  virtual bool Available(uint8_t kind) const = 0;
  // A closed channel for number on kind; nullptr when the kind is not available or
  // the mapping does not name a bus.
  virtual std::unique_ptr<TCanChannel> CreateChannel(uint8_t kind, int number) = 0;
};

// QtSerialBus devices: a kind is available when the plug-in its mapping names is
// installed (InstalledCanPlugins: answered without loading the CAN module).
class TQtCanLayer : public TCanLayer {
public:
  explicit TQtCanLayer(TCanMapping mapping = {}) : mapping_(std::move(mapping)) {}
  bool Available(uint8_t kind) const override;
  // A channel whenever the mapping names a bus whose plug-in is installed; opening it
  // loads the CAN module.
  std::unique_ptr<TCanChannel> CreateChannel(uint8_t kind, int number) override;
  const TCanMapping &Mapping() const { return mapping_; }
  void SetMapping(TCanMapping mapping) { mapping_ = std::move(mapping); }
  // How long Open waits for a device that connects asynchronously (virtualcan).
  int ConnectTimeoutMs = 3000;

private:
  TCanMapping mapping_;
};

// A QtSerialBus device as a channel.
class TQtCanChannel : public TCanChannel {
  Q_OBJECT
public:
  TQtCanChannel(QString plugin, QString interfaceName, int connectTimeoutMs = 3000);
  ~TQtCanChannel() override;
  bool Open(int bitrate) override;
  void Close() override;
  bool IsOpen() const override;
  bool SetBitrate(int bitrate) override;
  int Bitrate() const override { return bitrate_; }
  // SocketCAN: the interface's bit timing, read from the kernel after each open; an
  // interface without one (vcan) or a rate that cannot be read counts as applied.
  // Other plug-ins: applied.
  bool BitrateApplied() const override { return applied_; }
  // QtSerialBus has no switch for it; SocketCAN interfaces set it with "ip link".
  void SetTermination(bool) override {}
  bool Write(const TCanFrame &frame) override;
  qint64 FramesWaiting() const override;
  bool Take(TCanFrame &frame) override;
  QString Name() const override { return plugin_ + QLatin1Char(':') + interface_; }
  // The text of the last failure to open, for diagnostics.
  QString LastError() const { return lastError_; }

private:
  void Release();
  QString plugin_;
  QString interface_;
  int connectTimeoutMs_;
  int bitrate_ = 0;
  std::unique_ptr<TCanBusDevice> device_;
  QString lastError_;
  bool applied_ = true;
};

// The bit rate a SocketCAN interface runs at (from its bit timing, through rtnetlink):
// 0 when it has none (a virtual interface) or cannot be read.
int SocketCanInterfaceBitrate(const QString &interfaceName);

// Channels in memory, for tests.
class TFakeCanChannel : public TCanChannel {
  Q_OBJECT
public:
  explicit TFakeCanChannel(QString name) : name_(std::move(name)) {}
  bool Open(int bitrate) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  bool SetBitrate(int bitrate) override;
  int Bitrate() const override { return bitrate_; }
  bool BitrateApplied() const override { return FixedBitrate == 0 || bitrate_ == FixedBitrate; }
  void SetTermination(bool on) override;
  bool Write(const TCanFrame &frame) override;
  qint64 FramesWaiting() const override { return queue_.size(); }
  bool Take(TCanFrame &frame) override;
  QString Name() const override { return name_; }

  // Test side.
  bool FailOpen = false;   // Open fails
  int FixedBitrate = 0;    // non-zero: the bus runs at this rate whatever is asked
  QStringList Log;         // "open 250000", "close", "bitrate 500000", "termination 1"
  QStringList *LayerLog = nullptr; // also gets each entry, prefixed with the name
  QList<TCanFrame> Sent;   // frames written while open
  bool Termination = false;
  // Called with each frame written while open (after it was recorded in Sent); a
  // test's responder answers from here.
  std::function<void(const TCanFrame &)> OnWrite;
  // Queues a received frame and emits FramesReceived (ignored while closed).
  void Inject(const TCanFrame &frame);

private:
  void Note(const QString &entry);
  QString name_;
  bool open_ = false;
  int bitrate_ = 0;
  QList<TCanFrame> queue_;
};

// Fake channels.  Every channel made is owned by whoever asked for it; Channels keeps
// a guarded pointer to each, in order of creation, so that a test can reach it.
class TFakeCanLayer : public TCanLayer {
public:
  bool Available(uint8_t kind) const override { return !Missing.contains(kind); }
  std::unique_ptr<TCanChannel> CreateChannel(uint8_t kind, int number) override;
  QList<uint8_t> Missing;              // kinds answered as not available
  bool FailOpen = false;               // channels made from now on fail to open
  int FixedBitrate = 0;                // given to the channels made from now on
  // Given to every channel made from now on.
  std::function<void(const TCanFrame &)> OnWrite;
  QList<QPointer<TFakeCanChannel>> Channels; // channels made, in order
  QStringList Requests;                // "<kind>:<number>" per CreateChannel call
  // The operations of all channels made, in order: "<kind>:<number> open 250000".
  QStringList Log;
  // The channel made last, or nullptr.
  TFakeCanChannel *Last() const { return Channels.isEmpty() ? nullptr : Channels.last(); }
};

// The library probes of the communication layer with the CAN kinds answered by a CAN
// layer: Zindel card, ESD and Kvaser are available when the layer can serve them.
class TCanLibraryProbes : public TLibraryProbes {
public:
  TCanLibraryProbes(const TFtdiLayer &ftdi, const TCanLayer &can) : ftdi_(ftdi), can_(can) {}
  bool ZindelAvailable() const override { return can_.Available(ckZindel); }
  bool FtdiAvailable() const override;
  bool EsdAvailable() const override { return can_.Available(ckEsd); }
  bool KvaserAvailable() const override { return can_.Available(ckKvaser); }

private:
  const TFtdiLayer &ftdi_;
  const TCanLayer &can_;
};
