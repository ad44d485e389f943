// libFuzzer target for the reply paths of the LoadSense adjusting tool and the LoadTrim
// tool on the host: the replies of a module (any bytes, cut, late or missing) to their
// polls, parameter reads, writes and motion commands, through the request engine into
// the tools' values, chart samples and command lists.
//
// Input layout: byte 0 picks the tool (bit 0: LoadTrim), the LoadTrim tool's modes
// (bit 1 evaluation board, bit 2 wide ranges) and the number of motors (bits 3..5);
// then operations until the input ends, the low three bits of an operation byte
// picking a poll tick, a value set as its control would, an Apply, another motor, a
// motion command, a read of every parameter or a threshold.  Every datagram a tool
// sends takes the next reply from the input: a byte with bit 7 set and the five after
// it make a well-formed reply (status, value) to the command sent; 0x7F sends nothing
// (the request times out); any other byte n sends the next n & 15 bytes as they are.
//
// No input may crash a tool, leave a value outside its control's range, a chart
// sample index beyond the chart, or a band of the LoadTrim chart outside the chart.

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/requestengine.h"
#include "core/clock.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "tuning/loadsensetool.h"
#include "tuning/loadtrimtool.h"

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
  int32_t Next32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Next();
    return int32_t(v);
  }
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

void Tick(TPolling &poll, TVirtualClock &clock, uint8_t op) {
  poll.TimerTimer();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  clock.Advance(op >> 3);
}

void RunLoadSense(TInput &in, TRequestEngine &engine, TMessageService &messages, TVirtualClock &clock, int motors) {
  TLoadSenseTool tool(engine, messages, nullptr, TPollOptions{0, 1200});
  tool.Start();
  int ops = 0;
  while (in.More() && ops++ < 400) {
    const uint8_t op = in.Next();
    switch (op & 7) {
    case 0: case 5: case 6: Tick(tool.Poll(), clock, op); break;
    case 1:
      tool.SetAcceleration(in.Next() * 8);
      tool.SetVelocity(in.Next() * 8);
      tool.Rotate(op & 8);
      break;
    case 2: tool.Stop(); break;
    case 3: tool.SetThresholdPosition((op >> 3) & 7); break;
    case 4: tool.SetMotor((op >> 3) % motors); break;
    case 7: clock.Advance(1300); break; // long enough to give a poll up
    }
    Check(tool.LoadValue() >= 0 && tool.LoadValue() <= 255);
    Check(tool.StallThreshold() <= 7);
  }
  Check(tool.Commands().size() == 4);
  tool.Close();
}

void CheckLoadTrim(const TLoadTrimTool &tool) {
  for (int p = 0; p < ltParamCount; ++p) {
    const TLoadTrimRange r = tool.Range(TLoadTrimParam(p));
    const int32_t v = tool.Value(TLoadTrimParam(p));
    Check((v >= r.Min && v <= r.Max) || (r.List && v == -1));
  }
  Check(tool.TimeStep() < uint32_t(LoadTrimSamples));
  Check(tool.CurrentScale() <= 31);
  Check(tool.ValueType() == 180 || tool.ValueType() == 206);
  const int h = LoadTrimChartHeight;
  const int top = LoadTrimCurrentBandTop(tool.CurrentScale());
  const int bottom = LoadTrimCurrentBandBottom(tool.CurrentScale(), tool.LoadTrimMinCurrent());
  Check(top >= 0 && top <= bottom && bottom <= h);
  const int hTop = LoadTrimHysteresisTop(tool.HysteresisStart(), tool.HysteresisWidth(), h);
  const int hBottom = LoadTrimHysteresisBottom(tool.HysteresisStart(), h);
  Check(hTop >= 0 && hTop <= hBottom && hBottom <= h);
}

void RunLoadTrim(TInput &in, TRequestEngine &engine, TMessageService &messages, TVirtualClock &clock, int motors,
                 bool eval, bool wide) {
  TLoadTrimTool tool(engine, messages, nullptr, TPollOptions{0, 500});
  tool.SetEvalBoardMode(eval);
  tool.SetWideRanges(wide);
  tool.FormShow();
  int ops = 0;
  while (in.More() && ops++ < 400) {
    const uint8_t op = in.Next();
    switch (op & 7) {
    case 0: case 7: Tick(tool.Poll(), clock, op); break;
    case 1: { // a control changed, within its range as the control keeps it
      const auto p = TLoadTrimParam((op >> 3) % ltParamCount);
      const TLoadTrimRange r = tool.Range(p);
      const int64_t span = int64_t(r.Max) - r.Min + 1;
      tool.SetValue(p, int32_t(r.Min + (int64_t(uint32_t(in.Next32())) % span)));
      break;
    }
    case 2:
      if (op & 8) tool.ApplyLoadTrim();
      else tool.ApplyLoadSense();
      break;
    case 3: tool.SelectMotor((op >> 3) % motors); break;
    case 4:
      if (op & 8) tool.MotorStop();
      else tool.Rotate(op & 16, in.Next() * 8, in.Next() * 8);
      break;
    case 5: tool.ReadModuleParameters(); break;
    case 6: clock.Advance(600); break; // long enough to give a poll up
    }
    CheckLoadTrim(tool);
  }
  Check(tool.Commands().size() == 12);
  tool.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_loadtoolreply";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  if (size < 1) return 0;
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
  const int motors = 1 + ((data[0] >> 3) & 7) % 6;
  if (data[0] & 1) RunLoadTrim(in, engine, messages, clock, motors, data[0] & 2, data[0] & 4);
  else RunLoadSense(in, engine, messages, clock, motors);
  drive.stop();
  engine.CloseInterface();
  return 0;
}
