/*
 * Connects the LoadTrim form to one module. It reads the selected motor's parameters into values_
 * and takes control changes through SetValue, which also sets a changed flag. Apply writes only
 * the flagged parameters of its own page. Between requests a TPolling alternates the two live
 * reads through ValueType_, and each completed pair becomes one chart sample. Every request path
 * first suspends the poll (StopTracking or a TPollSuspension) and calls StartTracking afterwards,
 * which restarts the pair with the current scale. The free functions at the end turn values into
 * pixel positions on the chart.
 */
#include "tuning/loadtrimtool.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>

TLoadTrimTool::TLoadTrimTool(TRequestEngine &engine, TMessageService &messages, QObject *parent,
                             const TPollOptions &options)
    : QObject(parent), engine_(engine), messages_(messages), poll_(engine, options) {
  // The request is rebuilt on every poll, so it always asks GAP for the value that ValueType_
  // names at that moment, following the alternation that PollReplyReceived advances.
  poll_.SetRequest([this] { return TPollRequest{6, ValueType_, uint8_t(selectedMotor_), 0}; });
  poll_.SetReceiver([this](const TPollReply &r) { PollReplyReceived(r); });
  // A module that stops answering is reported as a failed read is, once per silence,
  // from the event loop so that the poll goes on behind the message.
  poll_.SetSilenceHandler([this] {
    QMetaObject::invokeMethod(
        this, [this] {
          // The Stopped check runs when the queued call is delivered, so a silence noticed just
          // before Close opens no message.
          if (!poll_.Stopped()) messages_.ErrorBox(QString::fromLatin1(LoadTrimReadErrorText));
        },
        Qt::QueuedConnection);
  });
}

// The poll's callbacks capture this, so the poll is stopped before the members are destroyed.
TLoadTrimTool::~TLoadTrimTool() { poll_.Stop(); }

// ---------------------------------------------------------------------------------
// Life cycle and poll

void TLoadTrimTool::FormShow() {
  // Reading suspends the poll on its own. The chart starts afterwards even when the read failed,
  // with whatever values came in.
  ReadModuleParameters();
  StartTracking();
}

void TLoadTrimTool::Close() {
  StopTracking();
  // Suspend alone could be resumed by a later StartTracking; Stop ends the poll for good.
  poll_.Stop();
}

void TLoadTrimTool::StopTracking() { poll_.Suspend(); }

void TLoadTrimTool::StartTracking() {
  // Resetting to 180 discards a half-finished pair, so a current scale read before a request is
  // never paired with a load read after it.
  ValueType_ = 180;
  poll_.Start();
}

void TLoadTrimTool::PollReplyReceived(const TPollReply &reply) {
  // A reply belongs to the value last asked for. The current scale is kept as its low byte (e.g.
  // 0x1234 gives 0x34) and only the load reply completes a sample.
  if (ValueType_ == 180) {
    LoadTrimValue_ = uint8_t(reply.Value);
    ValueType_ = 206;
  } else {
    StallValue_ = int16_t(reply.Value);
    ValueType_ = 180;
    // A negative load reinterprets as a large unsigned value, e.g. -1 becomes 65535.
    AddSample(uint16_t(StallValue_), LoadTrimValue_);
  }
}

void TLoadTrimTool::AddSample(uint16_t load, uint8_t currentScale) {
  // TimeStep_ is incremented before the write, so the first sample lands at index 1 and index 0
  // keeps its initial zero until the first shift.
  if (TimeStep_ < LoadTrimSamples - 1) {
    ++TimeStep_;
  } else {
    // Once index 421 is reached, both lines move one place left, dropping index 0, and the new
    // sample overwrites index 421.
    std::move(LSLine_.begin() + 1, LSLine_.end(), LSLine_.begin());
    std::move(WTLine_.begin() + 1, WTLine_.end(), WTLine_.begin());
    TimeStep_ = LoadTrimSamples - 1;
  }
  LSLine_[TimeStep_] = load;
  WTLine_[TimeStep_] = currentScale;
  emit ChartChanged();
}

// ---------------------------------------------------------------------------------
// Parameters

uint8_t TLoadTrimTool::ParameterNumber(TLoadTrimParam p, bool vHigh) {
  // Indexed by TLoadTrimParam, so the order must match the enum.
  static constexpr uint8_t numbers[ltParamCount] = {173, 174, 181, 6, 7, 168, 169, 171, 170, 172, 182, 183};
  if (p == ltSlowRunCurrent && vHigh) return 22;
  return numbers[p];
}

TLoadTrimRange TLoadTrimTool::Range(TLoadTrimParam p) const {
  // Only stop on stall and threshold speed widen; the other ranges are fixed.
  const int32_t wide = wideRanges_ ? INT_MAX : 2047;
  switch (p) {
  case ltFilter: return {0, 1, false};
  case ltThreshold: return {-63, 63, false};
  case ltStopOnStall: return {0, wide, false};
  case ltRunCurrent:
  // Evaluation boards give the current as a scale of 0..31; other modules use 0..255.
  case ltStandbyCurrent: return {0, FEvalBoardMode ? 31 : 255, false};
  // For lists, Max is the index of the last item: two items for the minimum current, four for each
  // step.
  case ltMinCurrent: return {0, 1, true};
  case ltDownStep:
  case ltUpStep: return {0, 3, true};
  case ltHysteresis:
  case ltHysteresisStart: return {0, 15, false};
  case ltThresholdSpeed: return {0, wide, false};
  case ltSlowRunCurrent: return {0, VHighFlag ? INT_MAX : 255, false};
  // Reached only for ltParamCount.
  default: return {};
  }
}

void TLoadTrimTool::SetValue(TLoadTrimParam p, int32_t value) {
  // No clamping here: the control already limits the value.
  values_[p] = value;
  changed_[p] = true;
}

// A value as its control shows it.
void TLoadTrimTool::Store(TLoadTrimParam p, int32_t value) {
  const TLoadTrimRange r = Range(p);
  // Only the low byte decides the filter, e.g. 257 is stored as 1 and 2 as 0.
  if (p == ltFilter) value = (value & 0xFF) == 1 ? 1 : 0;
  else if (r.List) value = value >= r.Min && value <= r.Max ? value : -1;
  else value = std::clamp(value, r.Min, r.Max);
  // Store leaves the changed flag alone, so values read from the module never count as edits.
  values_[p] = value;
}

void TLoadTrimTool::UpdateCurrentScale() {
  const int32_t run = std::max(0, values_[ltRunCurrent]);
  // Outside evaluation-board mode the run current 0..255 is divided by 8 to give the chart's scale
  // 0..31, e.g. 200 gives 25.
  CurrentScale_ = uint32_t(FEvalBoardMode ? run : run / 8);
}

// GAP of param: false without a reply or when the reply fails the check (then
// *refused, when given, tells that a reply came).
bool TLoadTrimTool::Read(uint8_t param, int32_t &value, bool *refused) {
  const uint8_t data[8] = {6, param, uint8_t(selectedMotor_), 0, 0, 0, 0, 0};
  if (refused) *refused = false;
  // No reply leaves *refused false, which is how ReadModuleParameters tells silence from refusal.
  if (!engine_.SendKAPLAndWait(engine_.Settings().DeviceAddress(), data)) return false;
  if (!engine_.CheckReply(data, false)) {
    if (refused) *refused = true;
    return false;
  }
  // The value comes from the engine's last reply, so it must be taken before any other request.
  value = engine_.KAPLReplyValue;
  return true;
}

bool TLoadTrimTool::ReadModuleParameters() {
  // The poll stays suspended until this function returns, including while the message below is
  // shown.
  TPollSuspension suspended(poll_);
  // Every early return of the lambda passes through the same signals and message below.
  bool ok = [this] {
    int32_t v = 0;
    auto read = [&](TLoadTrimParam p) {
      if (!Read(ParameterNumber(p), v)) return false;
      Store(p, v);
      return true;
    };
    // The first failure stops the sequence; parameters after it keep their previous values.
    if (!read(ltFilter) || !read(ltThreshold)) return false;
    if (!FEvalBoardMode && !read(ltStopOnStall)) return false;
    if (!read(ltRunCurrent)) return false;
    // The scale is updated straight after the run current, so the chart's bands follow the read
    // value even if a later read fails.
    UpdateCurrentScale();
    if (!FEvalBoardMode && !read(ltStandbyCurrent)) return false;
    if (!read(ltMinCurrent)) return false;
    LoadTrimMinCurrent_ = values_[ltMinCurrent];
    if (!read(ltDownStep) || !read(ltUpStep)) return false;
    if (!read(ltHysteresis)) return false;
    HysteresisWidth_ = values_[ltHysteresis];
    if (!read(ltHysteresisStart)) return false;
    HysteresisStart_ = values_[ltHysteresisStart];
    if (FEvalBoardMode) return true;
    if (!read(ltThresholdSpeed)) return false;
    bool refused = false;
    // Parameter 183 is read with the refusal reported, because only for 183 a refusal is not an
    // error.
    if (Read(183, v, &refused)) {
      Store(ltSlowRunCurrent, v);
      return true;
    }
    if (!refused) return false;
    // No parameter 183 on this module: the row becomes "Max. speed (SAP 22):".
    VHighFlag = true;
    emit VHighFlagSet();
    // VHighFlag is never cleared again, so from here on ParameterNumber, Apply and Commands use 22
    // for this row.
    return read(ltSlowRunCurrent);
  }();
  // Flags are cleared only after a complete read; after a failure, pending edits stay marked for
  // Apply.
  if (ok) changed_.fill(false);
  // Emitted on failure too, so the controls show the values that did arrive.
  emit ParametersRead();
  emit ChartChanged();
  if (!ok) messages_.ErrorBox(LoadTrimReadErrorText);
  return ok;
}

void TLoadTrimTool::Write(TLoadTrimParam p) {
  // Replies are not judged.
  engine_.SendKAPLAndWait(engine_.Settings().DeviceAddress(), 5, ParameterNumber(p), uint8_t(selectedMotor_),
                          values_[p]);
  // The flag is cleared even when the module did not answer.
  changed_[p] = false;
}

void TLoadTrimTool::ApplyLoadSense() {
  StopTracking();
  for (TLoadTrimParam p : {ltFilter, ltThreshold, ltStopOnStall, ltRunCurrent, ltStandbyCurrent}) {
    if (!changed_[p]) continue;
    Write(p);
    // Keeps the chart's current scale in step with the run current just written.
    if (p == ltRunCurrent) UpdateCurrentScale();
  }
  StartTracking();
  emit ChartChanged();
}

void TLoadTrimTool::ApplyLoadTrim() {
  StopTracking();
  for (TLoadTrimParam p :
       {ltMinCurrent, ltDownStep, ltUpStep, ltHysteresis, ltHysteresisStart, ltThresholdSpeed, ltSlowRunCurrent}) {
    if (!changed_[p]) continue;
    Write(p);
    // The chart's copies follow only the values actually written.
    if (p == ltMinCurrent) LoadTrimMinCurrent_ = values_[p];
    if (p == ltHysteresis) HysteresisWidth_ = values_[p];
    if (p == ltHysteresisStart) HysteresisStart_ = values_[p];
  }
  StartTracking();
  emit ChartChanged();
}

void TLoadTrimTool::SelectMotor(int motor) {
  // A negative index, or the motor already selected, triggers no read.
  if (motor == selectedMotor_ || motor < 0) return;
  selectedMotor_ = motor;
  StopTracking();
  ReadModuleParameters();
  StartTracking();
}

// ---------------------------------------------------------------------------------
// Motor and commands

void TLoadTrimTool::Rotate(bool left, int32_t acceleration, int32_t velocity) {
  StopTracking();
  const uint32_t addr = engine_.Settings().DeviceAddress();
  // The acceleration is set before the rotation command, so the move starts with it.
  engine_.SendKAPLAndWait(addr, 5, 5, uint8_t(selectedMotor_), acceleration);
  engine_.SendKAPLAndWait(addr, left ? 2 : 1, 0, uint8_t(selectedMotor_), velocity);
  StartTracking();
}

void TLoadTrimTool::MotorStop() {
  StopTracking();
  engine_.SendKAPLAndWait(engine_.Settings().DeviceAddress(), 3, 0, uint8_t(selectedMotor_), 0);
  StartTracking();
}

QStringList TLoadTrimTool::Commands() const {
  const int m = selectedMotor_;
  auto line = [&](const char *pattern, TLoadTrimParam p) {
    // %1 takes the motor and %2 the stored value, which for a list choice outside its list is -1.
    return QString::fromLatin1(pattern).arg(m).arg(values_[p]);
  };
  return {line("SAP 6, %1, %2      //motor run current", ltRunCurrent),
          line("SAP 7, %1, %2      //motor standby current", ltStandbyCurrent),
          line("SAP 173, %1, %2    //loadSense2 filter setting", ltFilter),
          line("SAP 174, %1, %2    //loadSense2 threshold value", ltThreshold),
          line("SAP 181, %1, %2    //stop on stall value", ltStopOnStall),
          line("SAP 168, %1, %2    //loadTrim minimum current setting", ltMinCurrent),
          line("SAP 169, %1, %2    //loadTrim down step setting", ltDownStep),
          line("SAP 171, %1, %2    //loadTrim up step setting", ltUpStep),
          line("SAP 170, %1, %2    //loadTrim hysteresis width", ltHysteresis),
          line("SAP 172, %1, %2    //loadTrim hysteresis start", ltHysteresisStart),
          line("SAP 182, %1, %2    //loadTrim threshold speed", ltThresholdSpeed),
          VHighFlag ? line("SAP 22, %1, %2    //loadTrim maximum speed", ltSlowRunCurrent)
                    : line("SAP 183, %1, %2    //loadTrim slow run current", ltSlowRunCurrent)};
}

// ---------------------------------------------------------------------------------
// Chart geometry

int LoadTrimCurrentBandTop(uint32_t currentScale) { return 217 - 7 * int(currentScale); }

int LoadTrimCurrentBandBottom(uint32_t currentScale, int32_t minCurrentIndex) {
  // A negative index counts as 0. Example: scale 24 with index 0 shifts to 12, giving y 133; with
  // index 1 it shifts to 6, giving y 175.
  return 217 - 7 * int(currentScale >> (std::max(0, minCurrentIndex) + 1));
}

// The product is taken in 64 bits because wide-range levels would overflow int. Example: level 512
// at height 225 gives 225 - 112 = 113.
int LoadTrimLoadY(int32_t level, int height) { return height - int(int64_t(level) * height / 1023); }

int LoadTrimHysteresisTop(int32_t start, int32_t width, int height) {
  // The +1 makes the band cover width+1 steps of 32. Example: start 2 and width 3 span the levels
  // 64..192, which at height 225 are y 211 and 183.
  return LoadTrimLoadY(32 * (start + width + 1), height);
}

int LoadTrimHysteresisBottom(int32_t start, int height) { return LoadTrimLoadY(32 * start, height); }

int LoadTrimCurrentY(int index, uint8_t scale, int height) {
  // The first sample scales with height while later ones use the fixed 7 pixels per step; at
  // height 225 and scale 0 that gives 225 and 217.
  return index == 0 ? (31 - scale) * height / 31 : 7 * (31 - scale);
}
