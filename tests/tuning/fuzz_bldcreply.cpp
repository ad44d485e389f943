// libFuzzer target for the BLDC configurator's reply path on the host: the replies of
// a module (any bytes, cut, late or missing) to its parameter reads, its writes and
// its live poll, through the request engine into the parameter list, the live values,
// the charts and the KAPL command list.
//
// Input layout: byte 0 picks the module type and the chart selections; then operations
// until the input ends: the low two bits of an operation byte pick a poll tick, a value
// entered into a row (the next bytes as its text), a motion command or a new chart
// selection.  Every datagram the configurator sends takes the next reply from the
// input: a byte with bit 7 set and the five after it make a well-formed reply (status,
// value) to the command sent; 0x7F sends nothing (the request times out); any other
// byte n sends the next n & 15 bytes as they are.
//
// No input may crash the configurator, leave a row showing anything but a 32-bit
// number, or draw a curve outside its chart.

#include <QCoreApplication>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/requestengine.h"
#include "core/clock.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "tuning/bldcconfigurator.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

class TQuiet : public TMessageService {
public:
  int ShowMessageBoxAt(const QString &, int, unsigned, int, int, int) override { return mrOK; }
};

struct TInput {
  const uint8_t *Data;
  size_t Size, At = 0;
  bool More() const { return At < Size; }
  uint8_t Next() { return At < Size ? Data[At++] : 0x7F; }
};

// The module: answers each datagram from the input.
class TFuzzModule : public TByteStreamTransport {
public:
  TFuzzModule(TRequestEngine &engine, TInput &in) : TByteStreamTransport(engine), in_(in) {}

  bool Open() override { return open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  QString OpenErrorText() const override { return {}; }
  bool WriteBytes(const uint8_t *data, qint64 count) override {
    if (count < 9) return true;
    const uint8_t h = in_.Next();
    QByteArray reply;
    if (h & 0x80) {
      uint8_t r[9] = {2, 1, in_.Next(), data[1], in_.Next(), in_.Next(), in_.Next(), in_.Next(), 0};
      r[8] = DatagramChecksum(r);
      reply = QByteArray(reinterpret_cast<const char *>(r), 9);
    } else if (h != 0x7F) {
      for (int i = 0; i < (h & 15); ++i) reply.append(char(in_.Next()));
    }
    if (!reply.isEmpty())
      QTimer::singleShot(0, this, [this, reply] {
        rx_.append(reply);
        DataArrived();
      });
    return true;
  }
  void PurgeInput() override { rx_.clear(); }
  void PurgeOutput() override {}
  qint64 BytesWaiting() const override { return rx_.size(); }
  qint64 ReadBytes(uint8_t *dest, qint64 maxCount) override {
    const qint64 n = std::min<qint64>(maxCount, rx_.size());
    memcpy(dest, rx_.constData(), size_t(n));
    rx_.remove(0, n);
    return n;
  }

private:
  TInput &in_;
  QByteArray rx_;
  bool open_ = false;
};

void CheckChart(const TBLDCChart &chart) {
  Check(chart.Count >= 0 && chart.Count <= TBLDCChart::LastIndex);
  Check(chart.Filled >= 0 && chart.Filled <= TBLDCChart::Width);
  const auto [left, right] = chart.Scales();
  for (const TChartAxisScale *a : {&left, &right}) {
    Check(a->Max > a->Min);
    Check(a->Scale > 0 && a->Scale <= 1e9);
  }
  for (const auto &[data, scale] : {std::pair{&chart.Left, left}, std::pair{&chart.Right, right}})
    for (const QPoint &p : chart.Curve(*data, scale)) Check(p.y() >= 0 && p.y() < TBLDCChart::Height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_bldcreply";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  if (size < 1) return 0;
  static const int types[] = {4110, 4140, 4201, 4262};
  TInput in{data, size, 1};
  TGlobalSettings settings;
  settings.ConnectionType = ctSerial;
  settings.ComAddress = 1;
  TQuiet messages;
  TVirtualClock clock;
  TRequestEngine engine(settings, messages);
  engine.SetClock(clock);
  TFuzzModule *module = nullptr;
  engine.SetTransportFactory(ctSerial, [&](TRequestEngine &e) {
    auto m = std::make_unique<TFuzzModule>(e, in);
    module = m.get();
    return m;
  });
  if (!engine.OpenInterface() || !module) return 0;
  // Time passes quickly: a request without its reply times out after a few passes.
  QTimer drive;
  QObject::connect(&drive, &QTimer::timeout, [&] {
    clock.Advance(300);
    engine.Wake();
  });
  drive.start(0);
  {
    TBLDCConfigurator c(engine, types[data[0] & 3], TPollOptions{0, 500});
    c.Chart1.KindLeft = (data[0] >> 2) % 7;
    c.Chart1.KindRight = (data[0] >> 5) % 7;
    c.Chart2.KindLeft = vkActualVelocity;
    c.Chart2.KindRight = vkActualPosition;
    c.Chart2.EqualScales = true;
    c.FillParameterList();
    c.ReadAllParameters();
    c.StartTracking();
    int ops = 0;
    while (in.More() && ops++ < 400) {
      const uint8_t op = in.Next();
      switch (op & 3) {
      case 0: { // a poll tick, then time for its reply
        c.Poll().TimerTimer();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        clock.Advance(op >> 2);
        break;
      }
      case 1: { // a value entered into a row
        QByteArray text;
        const int n = (op >> 2) & 15;
        for (int i = 0; i < n; ++i) text.append(char(in.Next()));
        if (!c.Rows.empty()) c.ValidateValue(int(in.Next() % c.Rows.size()), QString::fromLatin1(text));
        break;
      }
      case 2: c.RotateRight(int32_t(op) * 100); break;
      case 3:
        c.Chart1.KindLeft = (op >> 2) % 7;
        c.Chart1.EqualScales = op & 0x80;
        break;
      }
    }
    for (const TBLDCParameterRow &r : c.Rows) {
      bool ok = false;
      r.Value.toInt(&ok);
      Check(ok);
    }
    Check(c.CommandList().size() == qsizetype(c.Rows.size()));
    CheckChart(c.Chart1);
    CheckChart(c.Chart2);
    c.Close();
  }
  drive.stop();
  engine.CloseInterface();
  return 0;
}
