#pragma once
// A module with a boot loader behind a byte-stream transport of the request engine, for
// the flow tests: it runs its firmware (answers 136, jumps into its boot loader on 242
// with the guard pattern) and then one of the three boot loaders.  It records every
// datagram and boot command it receives, and it knows the line rate the host runs at
// (9600 bit/s in boot command mode, the configured rate otherwise, or the rate set by
// NewBootBaudrate), so that a datagram boot loader can be made to answer at one rate
// only.  Answers come back from the event loop, as from a wire.
//
// Installed as the transport of any connection type (ctSerial for the serial paths,
// ctKvaserCAN for a CAN path): the flows only look at the connection type.

#include "comm/requestengine.h"
#include "comm/transport.h"
#include "core/globalsettings.h"
#include "modules/bootdevices.h"
#include "sim/boot32loader.h"
#include "sim/boot8loader.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>

class TBootModule : public TByteStreamTransport {
public:
  explicit TBootModule(TRequestEngine &engine) : TByteStreamTransport(engine) {}

  // ---- The module ----
  QByteArray FirmwareVersion = "1161V140"; // what the firmware answers to 136
  bool FirmwareAnswers = true;
  bool InBootLoader = false;
  TBootLoaderKind Kind = bkDatagram;
  std::unique_ptr<TBoot8Loader> Loader8;
  std::unique_ptr<TBoot32Loader> Loader32;
  // Datagram boot loader.
  QByteArray BootVersion = "1161B100";
  uint32_t PageSize = 256, FlashStart = 0, FlashSize = 0x20000;
  QByteArray DgFlash = QByteArray(0x20000, char(0xFF));
  QByteArray DgPage = QByteArray(256, char(0xFF));
  uint32_t StoredLength = 0, StoredChecksum = 0;
  QList<int> DatagramRates; // rates the datagram boot loader answers at (empty: any)
  std::map<int, uint8_t> RefuseStatus; // instruction -> status of the reply
  int DgFailPage = -1;                  // 0-based index of the 202 that writes nothing (status 7)
  int DgPages = 0;
  // An answer not sent: called with each logged command.
  std::function<bool(const QString &)> Drop;
  bool Started = false; // the application was started from the boot loader
  TVirtualModuleFaults Faults; // the update faults of the 8-bit and 32-bit boot loaders

  // ---- What happened ----
  QStringList Log; // "D<addr> <cmd> <type> <motor> <value>" and "B <hex bytes>"
  int LineRate = 0;
  int Opens = 0, Closes = 0;

  // The firmware of a device row's model answers its type characters.
  static QByteArray FirmwareOf(std::string_view name) {
    const QByteArray n = QByteArray(name.data(), qsizetype(name.size())).mid(5);
    if (n.startsWith("QVX")) return "QVXV1.00";
    if (n.size() >= 4 && n[3] >= '0' && n[3] <= '9') return n.left(4) + "V100";
    return n.left(3) + "V1.00";
  }
  void Use8(const TBoot8Device &d) {
    Kind = bk8Bit;
    FirmwareVersion = FirmwareOf(d.Name);
    Loader8 = std::make_unique<TBoot8Loader>(d, Host());
  }
  void Use32(const TBoot32Device &d) {
    Kind = bk32Bit;
    FirmwareVersion = FirmwareOf(d.Name);
    Loader32 = std::make_unique<TBoot32Loader>(d, Host());
  }
  QStringList BootCommands() const { return Log.filter(QRegularExpression("^B ")); }

  // The module restarted (or its adapter was plugged in again) while the port stayed
  // open: the handle opened before leads nowhere (nothing sent arrives, nothing comes
  // back) until the port is opened again, and the module runs its firmware.
  void Restart() {
    stale_ = true;
    InBootLoader = false;
  }

  // ---- TTransport ----
  bool OpenFails = false;
  bool Open() override {
    ++Opens;
    if (OpenFails) return false;
    open_ = true;
    stale_ = false;
    LineRate = int(engine_.Settings().ComBaud);
    received_.clear();
    return true;
  }
  void Close() override {
    ++Closes;
    open_ = false;
    received_.clear();
  }
  bool IsOpen() const override { return open_; }
  QString OpenErrorText() const override { return QStringLiteral("cannot open"); }
  void SetBootMode(bool enter) override { LineRate = enter ? 9600 : int(engine_.Settings().ComBaud); }
  void NewBootBaudrate(int rate) override {
    if (rate == 9600 || rate == 14400 || rate == 19200 || rate == 38400 || rate == 57600 || rate == 115200)
      LineRate = rate;
  }
  bool SendDatagram(uint32_t addr, uint8_t frame[9], bool) override {
    const uint8_t *d = frame + 1;
    const int32_t value = int32_t(uint32_t(d[3]) << 24 | uint32_t(d[4]) << 16 | uint32_t(d[5]) << 8 | d[6]);
    const QString entry = QStringLiteral("D%1 %2 %3 %4 %5").arg(addr).arg(d[0]).arg(d[1]).arg(d[2]).arg(value);
    Log << entry;
    if (!open_ || stale_) return true;
    QByteArray reply = InBootLoader ? (Kind == bkDatagram ? DatagramBoot(addr, d, value) : QByteArray())
                                    : Firmware(d);
    if (Drop && Drop(entry)) return true;
    if (!reply.isEmpty()) Answer(reply);
    return true;
  }
  bool SendBootCommand(const uint8_t *data, uint8_t count) override {
    QString entry = QStringLiteral("B");
    for (int i = 0; i < count; ++i)
      entry += (i == 0 && data[0] >= 'A' && data[0] <= 'z') ? QStringLiteral(" ") + QChar(data[0])
                                                             : QStringLiteral(" %1").arg(data[i], 2, 16, QLatin1Char('0')).toUpper();
    Log << entry;
    if (!open_ || stale_ || !InBootLoader || (LineRate != 9600 && engine_.Settings().ConnectionType == ctSerial)) return true;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), count);
    const uint8_t type = engine_.Settings().ConnectionType;
    const bool can = type == ctZindelCAN || type == ctKorvoCAN || type == ctESDCAN || type == ctKvaserCAN;
    QByteArray answer = Kind == bk8Bit && Loader8 ? Loader8->ReceiveBootBytes(bytes, can)
                        : Kind == bk32Bit && Loader32 ? Loader32->ReceiveBootBytes(bytes, can)
                                                      : QByteArray();
    if (Drop && Drop(entry)) return true;
    if (!answer.isEmpty()) Answer(answer);
    return true;
  }
  bool WriteBytes(const uint8_t *, qint64) override { return open_; }
  void PurgeInput() override { received_.clear(); }
  void PurgeOutput() override {}
  qint64 BytesWaiting() const override { return received_.size(); }
  qint64 ReadBytes(uint8_t *dest, qint64 maxCount) override {
    const qint64 n = std::min<qint64>(maxCount, received_.size());
    std::memcpy(dest, received_.constData(), size_t(n));
    received_.remove(0, n);
    return n;
  }

private:
  void Answer(const QByteArray &bytes) {
    QTimer::singleShot(0, this, [this, bytes] {
      if (!open_) return;
      received_ += bytes;
      DataArrived();
    });
  }
  TVirtualBootLoader::THost Host() {
    TVirtualBootLoader::THost h;
    h.ReplyAddress = [] { return uint8_t(2); };
    h.StartApplication = [this] { Leave(true); };
    h.Faults = &Faults;
    return h;
  }
  void Leave(bool valid) {
    if (!valid) return;
    InBootLoader = false;
    Started = true;
  }
  static QByteArray Reply(uint8_t status, uint8_t cmd, uint32_t value) {
    QByteArray r(9, '\0');
    r[0] = 2;
    r[1] = 1;
    r[2] = char(status);
    r[3] = char(cmd);
    for (int i = 0; i < 4; ++i) r[4 + i] = char(value >> (24 - 8 * i));
    return r;
  }
  QByteArray Firmware(const uint8_t *d) {
    if (d[0] == BootEntryInstruction && std::equal(BootEntryGuard.begin(), BootEntryGuard.end(), d + 1)) {
      InBootLoader = true;
      if (Loader8) Loader8->Enter();
      if (Loader32) Loader32->Enter();
      return QByteArray();
    }
    if (d[0] == 136 && FirmwareAnswers) return QByteArray(1, 2) + FirmwareVersion;
    return FirmwareAnswers ? Reply(100, d[0], 0) : QByteArray();
  }
  QByteArray DatagramBoot(uint32_t addr, const uint8_t *d, int32_t value) {
    if (addr != 1 || (!DatagramRates.isEmpty() && engine_.Settings().ConnectionType == ctSerial &&
                      !DatagramRates.contains(LineRate)))
      return QByteArray();
    const uint8_t cmd = d[0];
    const uint8_t status = RefuseStatus.count(cmd) ? RefuseStatus[cmd] : 100;
    if (DgPage.size() != qsizetype(PageSize)) DgPage = QByteArray(qsizetype(PageSize), char(0xFF));
    const uint32_t v = uint32_t(value);
    switch (cmd) {
    case 136: return QByteArray(1, 2) + BootVersion;
    case 206: return Reply(status, cmd, d[1] == 0 ? PageSize : d[1] == 1 ? FlashStart : FlashSize);
    case 200: DgFlash.fill(char(0xFF)); return Reply(status, cmd, 0);
    case 201: {
      const uint32_t o = (uint32_t(d[1]) | uint32_t(d[2]) << 8) * 4;
      if (d[1] >= 126 && o + 4 > PageSize) {
        (d[1] == 126 ? StoredLength : StoredChecksum) = v;
      } else if (o + 4 <= PageSize) {
        for (int i = 0; i < 4; ++i) DgPage[qsizetype(o) + i] = char(v >> (8 * i));
      }
      return Reply(status, cmd, 0);
    }
    case 202:
      if (DgPages++ == DgFailPage) {
        DgPage.fill(char(0xFF));
        return Reply(7, cmd, 0);
      }
      if (status == 100 && v >= FlashStart && v - FlashStart + PageSize <= FlashSize)
        for (uint32_t i = 0; i < PageSize; ++i) DgFlash[qsizetype(v - FlashStart + i)] = DgPage[qsizetype(i)];
      DgPage.fill(char(0xFF));
      return Reply(status, cmd, 0);
    case 203: {
      uint32_t s = 0;
      for (uint32_t i = 0; i <= v - FlashStart && i < uint32_t(DgFlash.size()); ++i) s += uint8_t(DgFlash[qsizetype(i)]);
      return Reply(status, cmd, s);
    }
    case 208:
      if (status == 100) (d[1] == 0 ? StoredLength : StoredChecksum) = v;
      return Reply(status, cmd, v);
    case 205:
      if (status == 100) Leave(true);
      return Reply(status, cmd, 0);
    default: return Reply(2, cmd, 0);
    }
  }

  bool open_ = false;
  bool stale_ = false;
  QByteArray received_;
};
