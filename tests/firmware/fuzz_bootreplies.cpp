// libFuzzer target for the host side of the boot loaders' answers: a whole firmware
// update (TFlashJob through the request engine) against a module whose every answer
// comes from the input, so that the 8-bit, 32-bit and datagram flows read device codes,
// page sizes, version texts, read-back words, memory sizes and checksums they did not
// expect, of any length or none.
//
// Input layout: byte 0: bit 0 NoCheck, bit 1 NoVerify, bit 2 a 32-bit image (else an
// 8-bit one), bit 3 the Kvaser interface (else the serial port).  Then one chunk per
// request, in the order the job sends them (the boot entry and "x" included): a length
// byte and that many answer bytes; a length of FF (or the end of the input) sends no
// answer, so the request times out.
//
// Time runs on a clock that jumps ahead at every look, so every wait ends at once.  No
// input may crash, read or write outside the image or the answer buffers, or hang; a
// job that reports success shows "Successful!".

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/requestengine.h"
#include "comm/transport.h"
#include "core/clock.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "firmware/flashjob.h"

namespace {

class TQuiet : public TMessageService {
public:
  int ShowMessageBoxAt(const QString &, int, unsigned, int, int, int) override { return mrOK; }
};

// Every look at it is ten seconds later than the one before.
class TRacingClock : public TClock {
public:
  qint64 NowMs() const override { return now_ += 10000; }

private:
  mutable qint64 now_ = 0;
};

class TFuzzModule : public TByteStreamTransport {
public:
  TFuzzModule(TRequestEngine &engine, const uint8_t *data, size_t size)
      : TByteStreamTransport(engine), data_(data), size_(size) {}
  bool Open() override { return open_ = true; }
  void Close() override {
    open_ = false;
    rx_.clear();
  }
  bool IsOpen() const override { return open_; }
  QString OpenErrorText() const override { return QStringLiteral("cannot open"); }
  bool SendDatagram(uint32_t, uint8_t frame[9], bool) override {
    Answer();
    return true;
  }
  bool SendBootCommand(const uint8_t *, uint8_t) override {
    Answer();
    return true;
  }
  bool WriteBytes(const uint8_t *, qint64) override { return open_; }
  void PurgeInput() override { rx_.clear(); }
  void PurgeOutput() override {}
  qint64 BytesWaiting() const override { return rx_.size(); }
  qint64 ReadBytes(uint8_t *dest, qint64 maxCount) override {
    const qint64 n = std::min<qint64>(maxCount, rx_.size());
    std::memcpy(dest, rx_.constData(), size_t(n));
    rx_.remove(0, n);
    return n;
  }

private:
  // The next chunk of the input arrives at once (before the engine starts waiting).
  void Answer() {
    if (!open_ || at_ >= size_) return;
    const size_t length = data_[at_++];
    if (length == 0xFF) return;
    const size_t n = std::min(length, size_ - at_);
    rx_.append(reinterpret_cast<const char *>(data_ + at_), qsizetype(n));
    at_ += n;
    DataArrived();
  }
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
  bool open_ = false;
  QByteArray rx_;
};

// 64 bytes with the version characters at 8, from start (and a 32-bit image's flash).
TFirmwareImage Image(bool arm) {
  TFirmwareImage im;
  const uint32_t start = arm ? 0x4000 : 0;
  for (uint32_t i = 0; i < 64; ++i) im.ProgData[start + i] = uint8_t(i * 7 + 3);
  const char *version = arm ? "1410V160" : "1140V130";
  std::memcpy(im.ProgData.data() + start + 8, version, 8);
  im.ProgStart = start;
  im.ProgEnd = start + 63;
  im.NewChecksum = im.ByteSum(im.ProgStart, im.ProgEnd);
  im.ProgChecksum = uint16_t(im.NewChecksum);
  im.DeviceAndVersion = arm ? QStringLiteral("VRAX-1410 V1.60") : QStringLiteral("VRAX-1140 V1.30");
  im.ARMFile = arm;
  im.ARMFlashAddress = arm ? 0x8000000 : 0;
  return im;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_bootreplies";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  TGlobalSettings settings;
  settings.ConnectionType = (mode & 8) ? ctKvaserCAN : ctSerial;
  settings.BootloaderPauseTime = 0;
  TQuiet messages;
  TRacingClock clock;
  TRequestEngine engine(settings, messages);
  engine.SetClock(clock);
  engine.SetTransportFactory(settings.ConnectionType, [&](TRequestEngine &e) -> std::unique_ptr<TTransport> {
    return std::make_unique<TFuzzModule>(e, data + 1, size - 1);
  });
  TCommTimeouts &t = engine.Timeouts();
  t.DatagramMs = t.LongDatagramMs = t.BootCommandMs = t.AcknowledgeMs = 1;
  t.BaudSwitchPauseMs = 0;
  if (!engine.OpenInterface()) abort();
  TFirmwareImage image = Image(mode & 4);
  TFlashJob job(engine, messages, image);
  job.NoCheck = mode & 1;
  job.NoVerify = mode & 2;
  job.Timings = {0, 0, 0, 0};
  const bool ok = job.Run();
  if (ok != !job.Error) abort();
  if (ok && job.StatusText != QLatin1String(FlashText::Successful)) abort();
  if (image.ProgEnd >= TFirmwareImage::DataSize || engine.BootReplyLength > int(sizeof engine.BootCmdReply)) abort();
  engine.CloseInterface();
  return 0;
}
