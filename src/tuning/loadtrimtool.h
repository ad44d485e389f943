#pragma once
// TLoadTrimTool: the logic of the LoadTrim tool ("loadSense2 & loadTrim Adjusting
// Tool") for the second-generation load detection (loadSense2) and the load-adaptive
// current control (loadTrim) of a Corvel driver.  The window (TFormLoadTrim) shows
// the values held here and forwards each control's change; this object talks to the
// module.
//
// Parameters.  Twelve axis parameters of the selected motor are read into the form
// when it opens and when another motor is chosen, each with a changed flag that the
// control's change sets.  Apply writes only the changed ones of its page (SAP, replies
// not judged) and clears their flags:
//   loadSense2 page: 173 filter, 174 threshold, 181 stop on stall, 6 run current,
//                    7 standby current
//   loadTrim page:   168 current minimum, 169 down step, 171 up step, 170 hysteresis,
//                    172 hysteresis start, 182 threshold speed, 183 slow run current
//                    (22 "Max. speed" on modules without parameter 183)
// A module that refuses the read of 183 gets the row "Max. speed (SAP 22):" without an
// upper limit (VHighFlag) and parameter 22 from then on.  Evaluation boards (see
// modulecatalogue.h) give run and standby current as current scale 0..31 and have no
// 181, 7, 182 or 183; modules with wide ranges take 32-bit values for 181, 182 and the
// motor's acceleration and velocity.  A read that gets no reply, or a refusal other
// than that of 183, ends with "No reply from the module!" and leaves the flags as they
// were.  Read values are kept as the controls show them: numbers clamped to their
// range, a list choice outside its list as no choice (-1).
//
// Live chart.  A TPolling (1 ms ticks, a poll given up after 500 ms) reads the actual
// current scale (GAP 180, low byte) and then the load value (GAP 206, low 16 bits); each
// pair becomes one chart sample.  The chart keeps the samples 0..421 (TimeStep the
// newest); after 421 samples the oldest is dropped with each new one.  Every request
// of the form suspends the poll first (StopTracking) and resumes it after
// (StartTracking, which asks for the current scale first again).  A module that stops
// answering the poll is reported once with "No reply from the module!" (the chart
// would only stand still); the poll goes on.
//
// Commands() is the KAPL source that reproduces the form's values in a user program.

#include "tuning/polling.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

class TMessageService;
class TRequestEngine;

inline const char *const LoadTrimReadErrorText = "No reply from the module!";

// The parameters of the form, in the order of their changed flags.
enum TLoadTrimParam : int {
  ltFilter,          // 173, check box (1 / 0)
  ltThreshold,       // 174
  ltStopOnStall,     // 181
  ltRunCurrent,      // 6
  ltStandbyCurrent,  // 7
  ltMinCurrent,      // 168, list "0 - 1/2", "1 - 1/4"
  ltDownStep,        // 169, list of four
  ltUpStep,          // 171, list of four
  ltHysteresis,      // 170
  ltHysteresisStart, // 172
  ltThresholdSpeed,  // 182
  ltSlowRunCurrent,  // 183, or 22 with VHighFlag
  ltParamCount
};

// Chart geometry (421 x 225 pixels): the load axis spans 0..1023 over the full
// height, the current-scale axis 0..31 at 7 pixels per step with 0 at y = 217.
inline constexpr int LoadTrimChartWidth = 421;
inline constexpr int LoadTrimChartHeight = 225;
inline constexpr int LoadTrimSamples = 422; // indices 0..421

// The range a parameter's control takes.
struct TLoadTrimRange {
  int32_t Min = 0, Max = 0;
  bool List = false; // a list: Min..Max are its item indices
};

class TLoadTrimTool : public QObject {
  Q_OBJECT
public:
  // options: the poll's timing (a tick every millisecond, a poll given up after 500 ms;
  // tests and the fuzz target tick it themselves).
  TLoadTrimTool(TRequestEngine &engine, TMessageService &messages, QObject *parent = nullptr,
                const TPollOptions &options = TPollOptions{1, 500});
  ~TLoadTrimTool() override;

  // ---- Set-up before the window shows ----
  void SetEvalBoardMode(bool on) { FEvalBoardMode = on; }
  bool EvalBoardMode() const { return FEvalBoardMode; }
  void SetWideRanges(bool on) { wideRanges_ = on; }
  bool WideRanges() const { return wideRanges_; }

  // ---- Life cycle ----
  void FormShow();   // reads the parameters, then starts the poll
  void Close();      // ends the poll for good (the motor is not stopped)
  void StopTracking();
  void StartTracking();

  // ---- Parameters ----
  static uint8_t ParameterNumber(TLoadTrimParam p, bool vHigh);
  uint8_t ParameterNumber(TLoadTrimParam p) const { return ParameterNumber(p, VHighFlag); }
  TLoadTrimRange Range(TLoadTrimParam p) const;
  int32_t Value(TLoadTrimParam p) const { return values_[p]; }
  bool Changed(TLoadTrimParam p) const { return changed_[p]; }
  // A control changed (its change handler): the value, and the changed flag set.
  void SetValue(TLoadTrimParam p, int32_t value);
  // Reads every parameter of the selected motor; false (after the message) when the
  // read was aborted.
  bool ReadModuleParameters();
  void ApplyLoadSense(); // BtnApplyLoadSenseClick
  void ApplyLoadTrim();  // BtnApplyLoadTrimClick
  // CbMotorChange: another motor reads all its parameters; the same does nothing.
  void SelectMotor(int motor);
  int SelectedMotor() const { return selectedMotor_; }

  // ---- Motor ----
  void Rotate(bool left, int32_t acceleration, int32_t velocity);
  void MotorStop();

  // ---- Command list ----
  QStringList Commands() const;

  // ---- Chart ----
  void AddSample(uint16_t load, uint8_t currentScale);
  const std::array<uint16_t, LoadTrimSamples> &LSLine() const { return LSLine_; }
  const std::array<uint8_t, LoadTrimSamples> &WTLine() const { return WTLine_; }
  uint32_t TimeStep() const { return TimeStep_; }
  uint32_t CurrentScale() const { return CurrentScale_; }
  int32_t LoadTrimMinCurrent() const { return LoadTrimMinCurrent_; }
  int32_t HysteresisStart() const { return HysteresisStart_; }
  int32_t HysteresisWidth() const { return HysteresisWidth_; }
  int16_t StallValue() const { return StallValue_; }
  uint8_t LoadTrimValue() const { return LoadTrimValue_; }
  uint8_t ValueType() const { return ValueType_; }
  TPolling &Poll() { return poll_; }

  bool VHighFlag = false;

signals:
  // Values were read from the module (the window refreshes its controls).
  void ParametersRead();
  // The row of parameter 183 became "Max. speed (SAP 22):".
  void VHighFlagSet();
  // A chart sample was added, or the bands changed.
  void ChartChanged();

private:
  bool Read(uint8_t param, int32_t &value, bool *refused = nullptr);
  void Store(TLoadTrimParam p, int32_t value);
  void Write(TLoadTrimParam p);
  void PollReplyReceived(const TPollReply &reply);
  void UpdateCurrentScale();

  TRequestEngine &engine_;
  TMessageService &messages_;
  TPolling poll_;
  bool FEvalBoardMode = false;
  bool wideRanges_ = false;
  int selectedMotor_ = 0;
  std::array<int32_t, ltParamCount> values_{};
  std::array<bool, ltParamCount> changed_{};
  std::array<uint16_t, LoadTrimSamples> LSLine_{};
  std::array<uint8_t, LoadTrimSamples> WTLine_{};
  uint32_t TimeStep_ = 0;
  uint32_t CurrentScale_ = 0;
  int32_t LoadTrimMinCurrent_ = 0;
  int32_t HysteresisStart_ = 0;
  int32_t HysteresisWidth_ = 0;
  int16_t StallValue_ = 0;
  uint8_t LoadTrimValue_ = 0;
  uint8_t ValueType_ = 180;
};

// ---- Chart geometry (pixels of the 421 x 225 chart) ----
// The current band: from y = 217 - 7 * scale (top) to y = 217 - 7 * (scale >>
// (minCurrentIndex + 1)) (bottom).
int LoadTrimCurrentBandTop(uint32_t currentScale);
int LoadTrimCurrentBandBottom(uint32_t currentScale, int32_t minCurrentIndex);
// A load level L at y = height - L * height / 1023 (integer arithmetic).
int LoadTrimLoadY(int32_t level, int height);
// The hysteresis band between the load levels 32 * start and 32 * (start + width + 1):
// top and bottom y.
int LoadTrimHysteresisTop(int32_t start, int32_t width, int height);
int LoadTrimHysteresisBottom(int32_t start, int height);
// The current line: sample 0 at (31 - C) * height / 31, every later one at 7 * (31 - C).
int LoadTrimCurrentY(int index, uint8_t scale, int height);
