// libFuzzer target for the KORVO receive path: bytes from an adapter or a direct-USB
// module run through the receive state machine of a KORVO transport and the dispatch
// of its packets into the request engine's reply fields.
//
// Input layout: byte 0 picks the connection kind (2 CAN, 3 I2C, 4 direct USB,
// 5 RS-485) and the mode (datagram or boot command, carriage-return or fixed-length
// answer, expected length); the rest is delivered in reads whose lengths come from the
// data itself (a byte below 0x20 after 0xFE ends a read), so that packets split over
// reads are exercised.  No input may crash, overflow the reply buffers or leave the
// state machine with more than its buffer.

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comm/korvotransport.h"
#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"

namespace {

class TQuiet : public TMessageService {
public:
  int ShowMessageBoxAt(const QString &, int, unsigned, int, int, int) override { return mrOK; }
};

// A port that answers the transport's own packets at once with an acknowledge (and a
// version packet after a version request), so that opening completes without an
// event loop, and otherwise delivers what the fuzzer gives it.
class TFuzzPort : public TFtdiPort {
public:
  QByteArray rx;
  bool IsOpen() const override { return true; }
  void Close() override {}
  bool Write(const QByteArray &b) override {
    if (b.size() > 1 && uint8_t(b[0]) == korvo::Start) {
      rx += char(korvo::Ack);
      if (uint8_t(b[1]) == korvo::PkVersionRequest) rx += korvo::EncodePacket(korvo::PkVersion, QByteArray("\0" "9.9", 4));
      emit DataReady();
    }
    return true;
  }
  qint64 BytesWaiting() const override { return rx.size(); }
  QByteArray Read(qint64 n) override {
    const QByteArray b = rx.left(n);
    rx.remove(0, b.size());
    return b;
  }
  void PurgeInput() override { rx.clear(); }
  bool SetBaudRate(int) override { return true; }
};

class TFuzzLayer : public TFtdiLayer {
public:
  TFuzzPort *port = nullptr;
  bool Available() const override { return true; }
  QList<TFtdiDeviceInfo> ListDevices() override { return {}; }
  std::unique_ptr<TFtdiPort> Open(const QString &) override {
    auto p = std::make_unique<TFuzzPort>();
    port = p.get();
    return p;
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_korvo";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint8_t types[4] = {ctKorvoCAN, ctKorvoIIC, ctUSBDirect, ctKorvoRS485};

  TGlobalSettings settings;
  TQuiet messages;
  settings.ConnectionType = types[mode & 3];
  settings.USB_CANDevice = settings.USB_IICDevice = settings.USBDevice = settings.USB_RS485Device = "KORVO F1";
  TRequestEngine engine(settings, messages);
  engine.Timeouts().AcknowledgeMs = 0;
  auto layer = std::make_unique<TFuzzLayer>();
  TFuzzLayer *l = layer.get();
  engine.SetFtdiLayer(std::move(layer));
  if (!engine.OpenInterface() || !l->port) abort();
  auto *t = static_cast<TKorvoTransport *>(engine.ActiveTransport());
  if (mode & 4) {
    engine.SetBootCommandMode(true);
    engine.BootCRExpected = mode & 8;
    engine.BootBytesExpected = (mode >> 4) & 15;
  }
  engine.USB_RS485Count = 0;
  int calls = 0;
  engine.CommCallback = [&calls] { ++calls; };

  size_t i = 1;
  while (i < size) {
    size_t j = i;
    while (j < size && !(data[j] == 0xFE && j + 1 < size && data[j + 1] < 0x20)) ++j;
    l->port->rx.append(reinterpret_cast<const char *>(data + i), qsizetype(j - i));
    t->AsyncUSBRxChar();
    i = j + 2;
    if (t->Receiver.USBPackageCount > korvo::BufferSize) abort();
    if (engine.BootReplyLength > int(sizeof engine.BootCmdReply)) abort();
  }
  if (calls > 1) abort(); // the callback runs at most once
  return 0;
}
