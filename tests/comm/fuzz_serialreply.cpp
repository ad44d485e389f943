// libFuzzer target for the byte-stream reply path of the request engine (the serial
// port, the virtual module, direct USB in boot command mode) and for CAN frames of any
// length.
//
// Input layout: byte 0 picks the mode: datagram replies, a carriage-return boot
// answer, or a fixed-length boot answer of (byte 0 >> 4) bytes; bit 1 sends the rest
// as CAN frames instead (first byte of each chunk = length, then up to 8 data bytes).
// The rest arrives in notifications whose sizes come from the data (a byte below 0x20
// after 0xFE ends one).  No input may crash, overflow KAPLReply or BootCmdReply, or
// take bytes that are not there.

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"

namespace {

class TQuiet : public TMessageService {
public:
  int ShowMessageBoxAt(const QString &, int, unsigned, int, int, int) override { return mrOK; }
};

class TFuzzStream : public TByteStream {
public:
  QByteArray rx;
  qint64 BytesWaiting() const override { return rx.size(); }
  qint64 ReadBytes(uint8_t *dest, qint64 maxCount) override {
    const qint64 n = qMin<qint64>(maxCount, rx.size());
    memcpy(dest, rx.constData(), size_t(n));
    rx.remove(0, n);
    return n;
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_serialreply";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  TGlobalSettings settings;
  TQuiet messages;
  settings.ConnectionType = 99; // no transport: the completion paths alone
  TRequestEngine engine(settings, messages);
  if (mode & 1) {
    engine.SetBootCommandMode(true);
    engine.BootCRExpected = mode & 4;
    engine.BootBytesExpected = mode >> 4;
  }
  TFuzzStream stream;
  size_t i = 1;
  while (i < size) {
    size_t j = i;
    while (j < size && !(data[j] == 0xFE && j + 1 < size && data[j + 1] < 0x20)) ++j;
    if (mode & 2) {
      TCanFrame f;
      if (j > i) {
        f.Length = data[i];
        const size_t n = std::min<size_t>(8, j - i - 1);
        memcpy(f.Data, data + i + 1, n);
        f.Id = uint32_t(j - i) * 0x01010101u;
      }
      engine.CanFrameReceived(f, (mode & 8) ? csKorvo : csCardInterface);
    } else {
      const qint64 before = stream.rx.size() + qint64(j - i);
      stream.rx.append(reinterpret_cast<const char *>(data + i), qsizetype(j - i));
      engine.StreamDataReady(stream);
      if (stream.rx.size() > before) abort();
      if (!(mode & 1) && engine.ReplyReady && before >= 9 && stream.rx.size() != before - 9) abort();
    }
    engine.ReplyReady = false;
    if (engine.BootReplyLength > int(sizeof engine.BootCmdReply)) abort();
    i = j + 2;
  }
  return 0;
}
