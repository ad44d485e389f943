#pragma once
// A module played by the test, as the serial port of the request engine: every
// datagram written is recorded and answered by Answer() (a reply later, from the event
// loop, as from a wire), so that a test states exactly which request is refused,
// dropped or answered with which bytes.  The default answers keep global parameters
// like a module: SGP stores, GGP reads, STGP and SAP/STAP accept, 136 gives Version.
//
// The engine waits on a virtual clock that the fixture advances on every pass of the
// event loop, so a request without a reply times out at once.

#include <QTimer>

#include "comm/requestengine.h"
#include "comm/transport.h"
#include "core/clock.h"
#include "core/globalsettings.h"
#include "scripteddialogs.h"

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

using TFrame = std::array<uint8_t, 9>;

// The 9-byte reply datagram: host 2, module 1, status, command, value, checksum.
inline QByteArray ReplyFrame(uint8_t status, uint8_t command, int32_t value) {
  const uint32_t v = uint32_t(value);
  QByteArray r;
  for (int b : {2, 1, int(status), int(command), int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)})
    r.append(char(b));
  uint8_t sum = 0;
  for (char c : r) sum = uint8_t(sum + uint8_t(c));
  r.append(char(sum));
  return r;
}

// The reply to 136: the host address and eight version characters.
inline QByteArray VersionFrame(const QByteArray &chars) { return QByteArray(1, char(2)) + chars.left(8); }

inline int32_t FrameValue(const TFrame &f) {
  return int32_t(uint32_t(f[4]) << 24 | uint32_t(f[5]) << 16 | uint32_t(f[6]) << 8 | f[7]);
}

class TScriptedModule : public TByteStreamTransport {
public:
  using TByteStreamTransport::TByteStreamTransport;

  // ---- What the module answers ----
  QByteArray Version = "1161V140";
  std::map<int, int32_t> Globals;  // bank 0 global parameters
  std::map<int, int32_t> Axis;     // motor 0 axis parameters
  // Answer() gives this status to the n-th datagram (0-based) or, with Status set per
  // command and type, to every such datagram; Drop leaves them unanswered.
  std::map<int, uint8_t> RefuseNth;
  std::map<int, bool> DropNth;
  std::map<std::pair<int, int>, uint8_t> RefuseCommand; // (command, type) -> status
  std::map<std::pair<int, int>, bool> DropCommand;      // (command, type) -> no reply
  // Replaces the default answer when set.
  std::function<std::optional<QByteArray>(const TFrame &)> Override;

  // ---- Record ----
  QList<TFrame> Sent;
  int Purges = 0;
  bool open = false;
  bool CanOpen = true;

  std::optional<QByteArray> Answer(const TFrame &f) {
    const int n = int(Sent.size()) - 1;
    if (Override) return Override(f);
    if (DropNth.count(n) || DropCommand.count({f[1], f[2]})) return std::nullopt;
    if (auto it = RefuseNth.find(n); it != RefuseNth.end()) return ReplyFrame(it->second, f[1], FrameValue(f));
    if (auto it = RefuseCommand.find({f[1], f[2]}); it != RefuseCommand.end())
      return ReplyFrame(it->second, f[1], FrameValue(f));
    const int32_t v = FrameValue(f);
    switch (f[1]) {
    case 136: return VersionFrame(Version);
    case 9: Globals[f[2]] = v; return ReplyFrame(100, 9, v);
    case 10: return ReplyFrame(100, 10, Globals[f[2]]);
    case 5: Axis[f[2]] = v; return ReplyFrame(100, 5, v);
    default: return ReplyFrame(100, f[1], v);
    }
  }

  // ---- TByteStreamTransport ----
  bool Open() override { return open = CanOpen; }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  QString OpenErrorText() const override { return QStringLiteral("scripted module closed"); }
  void PurgeIO() override { ++Purges; }
  bool WriteBytes(const uint8_t *data, qint64 count) override {
    pending_.append(reinterpret_cast<const char *>(data), count);
    while (pending_.size() >= 9) {
      TFrame f;
      std::memcpy(f.data(), pending_.constData(), 9);
      pending_.remove(0, 9);
      Sent.append(f);
      if (auto r = Answer(f)) {
        rx_.append(*r);
        QTimer::singleShot(0, this, [this] { DataArrived(); });
      }
    }
    return true;
  }
  void PurgeInput() override { rx_.clear(); }
  void PurgeOutput() override { pending_.clear(); }
  qint64 BytesWaiting() const override { return rx_.size(); }
  qint64 ReadBytes(uint8_t *dest, qint64 maxCount) override {
    const qint64 n = std::min<qint64>(maxCount, rx_.size());
    std::memcpy(dest, rx_.constData(), size_t(n));
    rx_.remove(0, n);
    return n;
  }

  // The commands sent, as "command/type" texts, for comparing sequences.
  QStringList Requests() const {
    QStringList s;
    for (const TFrame &f : Sent) s << QStringLiteral("%1/%2").arg(f[1]).arg(f[2]);
    return s;
  }

private:
  QByteArray pending_, rx_;
};

// An engine on the serial port kind with a scripted module behind it, on a virtual
// clock that moves 100 ms on every pass of the event loop.
struct TScriptedRig {
  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  TVirtualClock clock;
  std::unique_ptr<TRequestEngine> engine;
  TScriptedModule *module = nullptr;
  QTimer drive;

  TScriptedRig() {
    settings.ConnectionType = ctSerial;
    settings.ComAddress = 1;
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    engine->SetClock(clock);
    engine->SetTransportFactory(ctSerial, [this](TRequestEngine &e) {
      auto t = std::make_unique<TScriptedModule>(e);
      module = t.get();
      return t;
    });
    engine->OpenInterface();
    QObject::connect(&drive, &QTimer::timeout, [this] {
      clock.Advance(100);
      engine->Wake();
    });
    drive.start(0);
  }
  ~TScriptedRig() {
    drive.stop();
    engine.reset();
  }
};
