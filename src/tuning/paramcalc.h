#pragma once
// The parameter calculator without its window: converts between the register values
// of the two motion-controller chips (Rampor and Sinex) and physical units.
//
// Each chip is one page.  A page holds the values of its input fields (integers and
// reals, each clamped to the field's range, as a spin box would), the list of fields
// the user changed since the last calculation, and a lock.  Calculate() solves the
// integers from the physical values last edited, in the order they were edited, then
// recomputes every physical value from the integers, so that the physical side always
// shows what the chip will really do.  The calculator talks to no module.
//
// The window (tuning/ui/formparamcalc.h) builds one control per field from Fields(),
// forwards every user edit to Edit() and shows a field again whenever a calculation
// writes it (Written).  While a calculation runs the page is locked: edits that
// arrive then (the controls reporting the values written into them) are ignored.
//
// Real values are kept at full precision; only the window rounds them for display
// (6 decimals).  Integer fields hold whole numbers; the microstep list holds its item
// index k, which selects the multiplier 2^k.

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Clock frequency of both chips, in Hz.
inline constexpr int32_t ParamCalcClockHz = 16000000;

// One input field of a page: the control's object name, its label, range and initial
// value.  A real field takes fractions; a list field holds an item index.
enum TCalcFieldKind { cfInteger, cfReal, cfList };
struct TCalcField {
  const char *Name;
  const char *Label;
  TCalcFieldKind Kind;
  double Min, Max, Initial;
};

class TCalcPage {
public:
  virtual ~TCalcPage() = default;

  // The page's fields, indexed by the page's field enumeration.
  virtual std::span<const TCalcField> Fields() const = 0;
  double Value(int field) const { return values_.at(size_t(field)); }
  int64_t IntValue(int field) const { return int64_t(Value(field)); }
  // Whether the last calculation wrote a value beyond the field's range into it: the
  // field then shows the end of its range while the chip does more (the Sinex chip's
  // accelerations reach far beyond the fields).  Unclipped() is the value the
  // calculation gave.  An edit of the field clears it.
  bool Clipped(int field) const { return unclipped_.at(size_t(field)) != Value(field); }
  double Unclipped(int field) const { return unclipped_.at(size_t(field)); }

  // The user changed a field: store the value (clamped to the range, whole for an
  // integer or list field) and record the change.  Does nothing while the page is
  // locked.
  void Edit(int field, double value);
  // Solve, recompute, and clear the change list.
  virtual void Calculate() = 0;

  // The fields changed since the last calculation, oldest first.
  const std::vector<int> &ChangeList() const { return changes_; }
  // True while a calculation writes into the fields.
  bool Lock = false;
  // The field whose change the calculation is processing (the last one processed
  // after it), -1 before the first.
  int LastChanged = -1;
  // Called for every field a calculation writes, after the value is stored.
  std::function<void(int field)> Written;

protected:
  explicit TCalcPage(std::span<const TCalcField> fields);
  // A calculation's write: clamped like an edit, then reported through Written.
  void Write(int field, double value);
  // Removes the stale fields from the change list and appends the changed one.
  virtual void RecordChange(int field) = 0;
  void Record(int field, std::initializer_list<int> stale);
  // Takes the oldest entry off the change list into LastChanged; false when empty.
  bool TakeChange();

private:
  double Clamped(int field, double value) const;
  std::vector<double> values_;
  std::vector<double> unclipped_;
  std::vector<int> changes_;
};

// The Rampor page.
class TRamporCalculator : public TCalcPage {
public:
  enum TField {
    rfPulseDiv,        // EditQIXPulseDiv
    rfVelocity,        // EditQIXVelocity
    rfRampDiv,         // EditQIXRampDiv
    rfAMax,            // EditQIXAMax
    rfMicrosteps,      // CbQIXMicrosteps, item index k: multiplier 2^k
    rfFullSteps,       // EditMotorFullSteps
    rfMicrostepFreq,   // EditMicrostepFreq
    rfFullstepFreq,    // EditFullstepFreq
    rfRPS,             // EditRPS
    rfRPM,             // EditRPM
    rfMicrostepHz_s,   // EditMicrostepHz_s
    rfFullstepHz_s,    // EditFullstepHz_s
    rfRPS_s,           // EditRPS_s
    rfRPM_s,           // EditRPM_s
    rfCount
  };
  TRamporCalculator();
  std::span<const TCalcField> Fields() const override;
  // The items of the microstep list: "0 (1x)" .. "8 (256x)".
  static const std::array<const char *, 9> &MicrostepItems();

  const int32_t RamporClkFreq = ParamCalcClockHz;

  void Calculate() override;
  // Integers -> physical values.
  void CalcPhysicalRampor();
  // Time, full steps and microsteps to reach the velocity, 6 decimals.
  void ShowRampInfo();
  QString StaticTimeToVelocity = QStringLiteral("0.000000");
  QString StaticFullstepsToVelocity = QStringLiteral("0.000000");
  QString StaticMicrostepsToVelocity = QStringLiteral("0.000000");

  // Solve pulse divisor and velocity from the speed field last changed, and ramp
  // divisor and acceleration from the acceleration field last changed.
  void SolveVelocityRampor();
  void SolveAccelerationRampor();

protected:
  void RecordChange(int field) override;

private:
  double Multiplier() const; // m = 2^k
};

// The Sinex page.
class TSinexCalculator : public TCalcPage {
public:
  enum TField {
    sfPrediv,          // EditSinexPrediv
    sfVelocity,        // EditSinexVelocity
    sfAcceleration,    // EditSinexAcceleration
    sfMicrosteps,      // EditSinexMicrosteps (the number of microsteps, 1..64)
    sfFullSteps,       // EditMotorFullstepsSinex
    sfMicrostepFreq,   // EditMicrostepFreqSinex
    sfFullstepFreq,    // EditFullstepFreqSinex
    sfRPS,             // EditRPSSinex
    sfRPM,             // EditRPMSinex
    sfMicrostepHz_s,   // EditSinexMicrostepHz_s
    sfFullstepHz_s,    // EditSinexFullstepHz_s
    sfRPS_s,           // EditSinexRPS_s
    sfRPM_s,           // EditSinexRPM_s
    sfBow,             // hidden "Bow (SAP 15):", takes part in no calculation
    sfCount
  };
  TSinexCalculator();
  std::span<const TCalcField> Fields() const override;

  const int32_t SinexClkFreq = ParamCalcClockHz;

  void Calculate() override;
  void CalcPhysicalSinex();
  void SolveVelocitySinex();
  void SolveAccelerationSinex();

protected:
  // The Sinex integer fields and the bow record nothing: only full steps per
  // revolution and the physical fields are remembered.
  void RecordChange(int field) override;
};

// A value in fixed-point notation with 6 decimals and "." as the decimal separator;
// "INF", "-INF" or "NAN" for values that are not finite.
QString FixedText6(double value);
