// The parameter calculator's two pages.

#include "tuning/paramcalc.h"

#include <algorithm>
#include <cmath>

namespace {

// Each entry gives a field's control name, label, kind, limits and starting value. The entries
// must follow the rf enumeration, whose order the static_assert cannot check.
constexpr TCalcField RamporFields[] = {
    {"EditQIXPulseDiv", "Pulse divisor (SAP 154):", cfInteger, 0, 13, 3},
    {"EditQIXVelocity", "Velocity (SAP 2/3/4, ROL/ROR):", cfInteger, 0, 2047, 0},
    {"EditQIXRampDiv", "Ramp divisor (SAP 153):", cfInteger, 0, 13, 7},
    {"EditQIXAMax", "Acceleration (SAP 5):", cfInteger, 1, 2047, 1},
    {"CbQIXMicrosteps", "Microsteps (SAP 140):", cfList, 0, 8, 6},
    {"EditMotorFullSteps", "Full Steps / Rev.:", cfInteger, 1, 2147483647, 200},
    {"EditMicrostepFreq", "Microstep Freq. [Hz]:", cfReal, 0, 499756, 0},
    {"EditFullstepFreq", "Full Step Freq. [Hz]:", cfReal, 0, 499756, 0},
    {"EditRPS", "Revolutions per sec.:", cfReal, 0, 499756, 0},
    {"EditRPM", "Revolutions per min.:", cfReal, 0, 29985352, 0},
    {"EditMicrostepHz_s", "Accel. micro steps [Hz/s]:", cfReal, 0, 976085663, 0},
    {"EditFullstepHz_s", "Accel. full steps [Hz/s]:", cfReal, 0, 976085663, 0},
    {"EditRPS_s", "Acceleration [RPS/s]:", cfReal, 0, 976085663, 0},
    {"EditRPM_s", "Acceleration [RPM/s]:", cfReal, 0, 1000000000, 0},
};
// Checks the count only.
static_assert(std::size(RamporFields) == TRamporCalculator::rfCount);

// The Sinex speeds in Hz have no range of their own; 10^12 Hz stands for "no limit"
// (the chip reaches about 4 MHz).
constexpr double SinexNoLimit = 1e12;
// The entries must follow the sf enumeration, in the same layout as the Rampor table.
constexpr TCalcField SinexFields[] = {
    {"EditSinexPrediv", "Pre-Divider (SAP 14):", cfInteger, 0, 15, 6},
    {"EditSinexVelocity", "Velocity (SAP 2/3/4, ROL/ROR):", cfInteger, 0, 8191, 0},
    {"EditSinexAcceleration", "Acceleration (SAP 5):", cfInteger, 0, 8191, 0},
    {"EditSinexMicrosteps", "Mircosteps (SAP 16):", cfInteger, 1, 64, 64},
    {"EditMotorFullstepsSinex", "Full Steps / Rev.:", cfInteger, 1, 2147483647, 200},
    {"EditMicrostepFreqSinex", "Microstep Freq. [Hz]:", cfReal, 0, SinexNoLimit, 0},
    {"EditFullstepFreqSinex", "Full Step Freq. [Hz]:", cfReal, 0, SinexNoLimit, 0},
    {"EditRPSSinex", "Revolutions per sec.:", cfReal, 0, 499756, 0},
    {"EditRPMSinex", "Revolutions per min.:", cfReal, 0, 29985352, 0},
    {"EditSinexMicrostepHz_s", "Accel. micro steps [Hz/s]:", cfReal, 0, 976085663, 0},
    {"EditSinexFullstepHz_s", "Accel. full steps [Hz/s]:", cfReal, 0, 976085663, 0},
    {"EditSinexRPS_s", "Acceleration [RPS/s]:", cfReal, 0, 976085663, 0},
    {"EditSinexRPM_s", "Acceleration [RPM/s]:", cfReal, 0, 1000000000, 0},
    {"EditSinexBow", "Bow (SAP 15):", cfInteger, 0, 8191, 0},
};
static_assert(std::size(SinexFields) == TSinexCalculator::sfCount);

// The search's starting error: larger than any error it can meet.
constexpr double NoCandidate = 3.4e38;

// ldexp scales exactly by a power of two, with no rounding for these exponents.
double Pow2(int n) { return std::ldexp(1.0, n); }

// Rounds to the nearest integer, a half to the even neighbour.
double RoundHalfEven(double x) {
  // Examples: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2; other values round normally.
  if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
  return std::round(x);
}

// A linear search; the sets hold at most six fields.
bool IsOneOf(int field, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), field) != set.end();
}

using R = TRamporCalculator;
using S = TSinexCalculator;
// The four fields that express the same speed or acceleration in different units; editing any one
// of them drives a solve.
constexpr std::initializer_list<int> RamporSpeeds = {R::rfMicrostepFreq, R::rfFullstepFreq, R::rfRPS, R::rfRPM};
constexpr std::initializer_list<int> RamporAccels = {R::rfMicrostepHz_s, R::rfFullstepHz_s, R::rfRPS_s,
                                                     R::rfRPM_s};
constexpr std::initializer_list<int> SinexSpeeds = {S::sfMicrostepFreq, S::sfFullstepFreq, S::sfRPS, S::sfRPM};
constexpr std::initializer_list<int> SinexAccels = {S::sfMicrostepHz_s, S::sfFullstepHz_s, S::sfRPS_s,
                                                    S::sfRPM_s};

} // namespace

// Non-finite results are spelled out rather than left to QString::number; for instance 0/0 in
// ShowRampInfo shows NAN.
QString FixedText6(double value) {
  if (std::isnan(value)) return QStringLiteral("NAN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  return QString::number(value, 'f', 6);
}

// ---- TCalcPage ----

TCalcPage::TCalcPage(std::span<const TCalcField> fields) {
  values_.reserve(fields.size());
  for (const TCalcField &f : fields) values_.push_back(f.Initial);
  // unclipped_ starts equal to the shown values and only differs after a Write beyond a field's
  // range.
  unclipped_ = values_;
}

double TCalcPage::Clamped(int field, double value) const {
  const TCalcField &f = Fields()[size_t(field)];
  // NaN falls back to the field's minimum before clamping.
  if (std::isnan(value)) value = f.Min;
  // Integer and list fields are truncated toward zero, e.g. 3.9 gives 3, and -0.5 gives -0 and
  // then the minimum 0.
  if (f.Kind != cfReal) value = std::trunc(value);
  return std::clamp(value, f.Min, f.Max);
}

void TCalcPage::Edit(int field, double value) {
  // While Calculate runs, an Edit, for instance from a Written handler, neither changes a value
  // nor queues a change.
  if (Lock) return;
  // An edit is clamped before it is remembered, so values_ and unclipped_ agree.
  values_.at(size_t(field)) = unclipped_.at(size_t(field)) = Clamped(field, value);
  RecordChange(field);
}

void TCalcPage::Write(int field, double value) {
  const TCalcField &f = Fields()[size_t(field)];
  values_.at(size_t(field)) = Clamped(field, value);
  // Beyond the range: the field shows its end, and remembers what the chip does.
  const bool beyond = value > f.Max || value < f.Min;
  // Example: with a maximum of 2047, writing 3000 shows 2047 but keeps 3000 as the unclipped
  // value. Values in range are stored clamped and truncated in both.
  unclipped_.at(size_t(field)) = beyond ? value : values_.at(size_t(field));
  if (Written) Written(field);
}

void TCalcPage::Record(int field, std::initializer_list<int> stale) {
  // Drops pending changes that the new one supersedes, then appends it. Example: velocity then RPS
  // leaves only RPS, because the RPS group lists velocity as stale.
  std::erase_if(changes_, [&](int f) { return IsOneOf(f, stale); });
  changes_.push_back(field);
}

bool TCalcPage::TakeChange() {
  if (changes_.empty()) return false;
  // Oldest first: LastChanged is the field the solvers read to know which unit was given.
  LastChanged = changes_.front();
  changes_.erase(changes_.begin());
  return true;
}

// ---- Rampor ----

TRamporCalculator::TRamporCalculator() : TCalcPage(RamporFields) {}

std::span<const TCalcField> TRamporCalculator::Fields() const { return RamporFields; }

const std::array<const char *, 9> &TRamporCalculator::MicrostepItems() {
  static const std::array<const char *, 9> items = {"0 (1x)",  "1 (2x)",  "2 (4x)",  "3 (8x)",  "4 (16x)",
                                                    "5 (32x)", "6 (64x)", "7 (128x)", "8 (256x)"};
  return items;
}

// 2^index, so list item 6 gives 64, matching the labels of MicrostepItems.
double TRamporCalculator::Multiplier() const { return Pow2(int(IntValue(rfMicrosteps))); }

void TRamporCalculator::RecordChange(int field) {
  // A full-steps edit only replaces its own earlier entry. Register edits (pulse divisor,
  // velocity, microsteps, ramp divisor, AMax) cancel pending unit edits of their group and drive
  // no solve; they take effect through CalcPhysicalRampor.
  if (field == rfFullSteps)
    Record(field, {rfFullSteps});
  else if (IsOneOf(field, {rfPulseDiv, rfVelocity, rfMicrosteps}))
    Record(field, {rfPulseDiv, rfVelocity, rfMicrostepFreq, rfFullstepFreq, rfRPS, rfRPM});
  else if (IsOneOf(field, {rfRampDiv, rfAMax}))
    Record(field, {rfRampDiv, rfAMax, rfMicrostepHz_s, rfFullstepHz_s, rfRPS_s, rfRPM_s});
  else if (IsOneOf(field, RamporSpeeds))
    Record(field, {rfMicrostepFreq, rfFullstepFreq, rfRPS, rfRPM, rfPulseDiv, rfVelocity});
  else if (IsOneOf(field, RamporAccels))
    Record(field, {rfMicrostepHz_s, rfFullstepHz_s, rfRPS_s, rfRPM_s, rfRampDiv, rfAMax});
}

void TRamporCalculator::Calculate() {
  Lock = true;
  // Queued changes are solved in the order they were made. A velocity solve can change the pulse
  // divisor that a later acceleration solve then uses.
  while (TakeChange()) {
    if (IsOneOf(LastChanged, RamporSpeeds))
      SolveVelocityRampor();
    else if (IsOneOf(LastChanged, RamporAccels))
      SolveAccelerationRampor();
  }
  // Recomputing every unit from the rounded registers makes the shown speeds and accelerations
  // what the chip will actually do. For example, a requested RPS is replaced by the one its
  // rounded velocity yields.
  CalcPhysicalRampor();
  ShowRampInfo();
  Lock = false;
}

void TRamporCalculator::CalcPhysicalRampor() {
  const double c = RamporClkFreq;
  const double m = Multiplier();
  const double n = Value(rfFullSteps);
  const int pd = int(IntValue(rfPulseDiv));
  const int rd = int(IntValue(rfRampDiv));
  const double f = c * Value(rfVelocity) / (Pow2(pd) * 65536.0);
  Write(rfMicrostepFreq, f);
  Write(rfFullstepFreq, f / m);
  Write(rfRPS, f / m / n);
  Write(rfRPM, 60.0 * (f / m / n));
  // The acceleration depends on both the pulse and the ramp divisor.
  const double a = c * c * Value(rfAMax) / 256.0 / (Pow2(pd + rd) * 2097152.0);
  Write(rfMicrostepHz_s, a);
  Write(rfFullstepHz_s, a / m);
  Write(rfRPS_s, a / (m * n));
  Write(rfRPM_s, 60.0 * (a / (m * n)));
}

void TRamporCalculator::ShowRampInfo() {
  const double t = Value(rfMicrostepFreq) / Value(rfMicrostepHz_s);
  // Distance covered under constant acceleration, 0.5·a·t², in full steps; the microstep figure
  // scales it by the multiplier.
  const double fullSteps = t * (0.5 * Value(rfFullstepHz_s) * t);
  StaticTimeToVelocity = FixedText6(t);
  StaticFullstepsToVelocity = FixedText6(fullSteps);
  StaticMicrostepsToVelocity = FixedText6(Multiplier() * fullSteps);
}

void TRamporCalculator::SolveVelocityRampor() {
  const double c = RamporClkFreq;
  const double m = Multiplier();
  const double n = Value(rfFullSteps);
  double f = Value(rfMicrostepFreq);
  double fs = Value(rfFullstepFreq);
  double rps = Value(rfRPS);
  double rpm = Value(rfRPM);
  // The edited unit is converted to the others. Example: 200 full steps and multiplier 64 with RPS
  // 1 give RPM 60, 200 Hz full steps and 12800 Hz microsteps.
  if (LastChanged == rfMicrostepFreq || LastChanged == rfFullstepFreq) {
    if (LastChanged == rfMicrostepFreq) {
      fs = f / m;
      Write(rfFullstepFreq, fs);
    } else {
      f = fs * m;
      Write(rfMicrostepFreq, f);
    }
    rps = fs / n;
    rpm = 60.0 * rps;
    Write(rfRPS, rps);
    Write(rfRPM, rpm);
  } else if (LastChanged == rfRPS || LastChanged == rfRPM) {
    if (LastChanged == rfRPS) {
      rpm = 60.0 * rps;
      Write(rfRPM, rpm);
    } else {
      rps = rpm / 60.0;
      Write(rfRPS, rps);
    }
    fs = rps * n;
    f = fs * m;
    Write(rfFullstepFreq, fs);
    Write(rfMicrostepFreq, f);
  }

  // The pulse divisor whose velocity value lies nearest to the frequency; when no
  // pulse divisor keeps the velocity within 2047 both stay 0.
  double best = NoCandidate;
  int resultPd = 0;
  double resultV = 0;
  // v grows with pd, so the admissible divisors come first. Strict < keeps the earliest on equal
  // errors.
  for (int pd = 0; pd <= 13; ++pd) {
    const double v = f * Pow2(pd) * 65536.0 / c;
    if (v > 2047) continue;
    // The error compares v with c·v/(2^pd·65536), the expression CalcPhysicalRampor uses to turn a
    // velocity into a frequency.
    const double e = std::fabs(v - c * v / (Pow2(pd) * 65536.0));
    if (e < best) {
      best = e;
      resultPd = pd;
      resultV = RoundHalfEven(v);
    }
  }
  // Write queues nothing, so the order of these two writes only affects the Written callbacks.
  Write(rfVelocity, resultV);
  Write(rfPulseDiv, resultPd);
}

void TRamporCalculator::SolveAccelerationRampor() {
  const double c = RamporClkFreq;
  const double m = Multiplier();
  const double n = Value(rfFullSteps);
  double a = Value(rfMicrostepHz_s);
  double fsa = Value(rfFullstepHz_s);
  double rpss = Value(rfRPS_s);
  double rpms = Value(rfRPM_s);
  if (LastChanged == rfRPS_s || LastChanged == rfRPM_s) {
    if (LastChanged == rfRPS_s) {
      rpms = 60.0 * rpss;
      Write(rfRPM_s, rpms);
    } else {
      rpss = rpms / 60.0;
      Write(rfRPS_s, rpss);
    }
    fsa = n * rpss;
    a = m * n * rpss;
    Write(rfFullstepHz_s, fsa);
    Write(rfMicrostepHz_s, a);
  } else if (LastChanged == rfFullstepHz_s || LastChanged == rfMicrostepHz_s) {
    if (LastChanged == rfFullstepHz_s) {
      a = m * fsa;
      Write(rfMicrostepHz_s, a);
    } else {
      fsa = a / m;
      Write(rfFullstepHz_s, fsa);
    }
    rpss = fsa / n;
    rpms = 60.0 * rpss;
    Write(rfRPS_s, rpss);
    Write(rfRPM_s, rpms);
  }

  // The pulse divisor is taken as stored now, possibly just set by a velocity solve earlier in the
  // same Calculate.
  const int pd = int(IntValue(rfPulseDiv));
  double best = NoCandidate;
  int resultRd = 0;
  double resultA = 0;
  for (int rd = 0; rd <= 13; ++rd) {
    const double aa = a * Pow2(rd + pd) * 2097152.0 * 256.0 / (c * c);
    // Divisor pairs that would need an AMax above 2047 are skipped; if all are, ramp divisor and
    // AMax are written as 0, and the clamp raises AMax to its minimum 1.
    if (aa > 2047) continue;
    const double e = std::fabs(aa - c * c * aa / 256.0 / (Pow2(rd + pd) * 2097152.0));
    if (e < best) {
      best = e;
      resultRd = rd;
      resultA = RoundHalfEven(aa);
    }
  }
  Write(rfRampDiv, resultRd);
  Write(rfAMax, resultA);
}

// ---- Sinex ----

TSinexCalculator::TSinexCalculator() : TCalcPage(SinexFields) {}

std::span<const TCalcField> TSinexCalculator::Fields() const { return SinexFields; }

void TSinexCalculator::RecordChange(int field) {
  // Register edits queue nothing here; they reach the speeds only through CalcPhysicalSinex.
  if (field == sfFullSteps)
    Record(field, {sfFullSteps});
  else if (IsOneOf(field, SinexSpeeds))
    Record(field, {sfMicrostepFreq, sfFullstepFreq, sfRPS, sfRPM, sfVelocity, sfPrediv});
  else if (IsOneOf(field, SinexAccels))
    Record(field, {sfMicrostepHz_s, sfFullstepHz_s, sfRPS_s, sfRPM_s, sfAcceleration, sfPrediv});
}

void TSinexCalculator::Calculate() {
  Lock = true;
  while (TakeChange()) {
    if (IsOneOf(LastChanged, SinexSpeeds))
      SolveVelocitySinex();
    else if (IsOneOf(LastChanged, SinexAccels))
      SolveAccelerationSinex();
  }
  // Unlike the Rampor page, no ramp information is computed.
  CalcPhysicalSinex();
  Lock = false;
}

void TSinexCalculator::CalcPhysicalSinex() {
  const double c = SinexClkFreq;
  // The microstep count is used as given (1..64), not as a power of two.
  const double u = Value(sfMicrosteps);
  const double n = Value(sfFullSteps);
  const int p = int(IntValue(sfPrediv));
  // The frequency is the velocity scaled by c/2^(p+15).
  const double f = c * Value(sfVelocity) / Pow2(p + 15);
  Write(sfMicrostepFreq, f);
  Write(sfFullstepFreq, f / u);
  Write(sfRPS, f / u / n);
  Write(sfRPM, 60.0 * (f / u / n));
  const double a = c * c * Value(sfAcceleration) / Pow2(2 * p + 24);
  Write(sfMicrostepHz_s, a);
  Write(sfFullstepHz_s, a / u);
  Write(sfRPS_s, a / (n * u));
  Write(sfRPM_s, 60.0 * (a / (n * u)));
}

void TSinexCalculator::SolveVelocitySinex() {
  const double c = SinexClkFreq;
  const double u = Value(sfMicrosteps);
  const double n = Value(sfFullSteps);
  double f = Value(sfMicrostepFreq);
  double fs = Value(sfFullstepFreq);
  double rps = Value(sfRPS);
  double rpm = Value(sfRPM);
  if (LastChanged == sfMicrostepFreq || LastChanged == sfFullstepFreq) {
    if (LastChanged == sfMicrostepFreq) {
      fs = f / u;
      Write(sfFullstepFreq, fs);
    } else {
      f = fs * u;
      Write(sfMicrostepFreq, f);
    }
    rps = fs / n;
    rpm = 60.0 * rps;
    Write(sfRPS, rps);
    Write(sfRPM, rpm);
  } else if (LastChanged == sfRPS || LastChanged == sfRPM) {
    if (LastChanged == sfRPS) {
      rpm = 60.0 * rps;
      Write(sfRPM, rpm);
    } else {
      rps = rpm / 60.0;
      Write(sfRPS, rps);
    }
    fs = rps * n;
    f = fs * u;
    Write(sfFullstepFreq, fs);
    Write(sfMicrostepFreq, f);
  }

  // The velocity value is not rounded before its error is taken, so every admissible
  // pre-divider has the same error and the first one, the largest whose velocity stays
  // within 8191, is kept.  When none does, both stay 0.
  double best = NoCandidate;
  int resultP = 0;
  double resultV = 0;
  // Searched from the largest pre-divider down, so the first admissible one is the largest.
  for (int p = 15; p >= 0; --p) {
    const double d = f * Pow2(p + 15) / c;
    if (d > 8191) continue;
    const double e = std::fabs(f - c * d / Pow2(p + 15));
    if (e < best) {
      best = e;
      resultP = p;
      // Truncated, not rounded as on the Rampor page.
      resultV = std::trunc(d);
    }
  }
  Write(sfVelocity, resultV);
  Write(sfPrediv, resultP);
}

void TSinexCalculator::SolveAccelerationSinex() {
  const double c = SinexClkFreq;
  const double u = Value(sfMicrosteps);
  const double n = Value(sfFullSteps);
  double a = Value(sfMicrostepHz_s);
  double fsa = Value(sfFullstepHz_s);
  double rpss = Value(sfRPS_s);
  double rpms = Value(sfRPM_s);
  if (LastChanged == sfRPS_s || LastChanged == sfRPM_s) {
    if (LastChanged == sfRPS_s) {
      rpms = 60.0 * rpss;
      Write(sfRPM_s, rpms);
    } else {
      rpss = rpms / 60.0;
      Write(sfRPS_s, rpss);
    }
    fsa = n * rpss;
    a = u * n * rpss;
    Write(sfFullstepHz_s, fsa);
    Write(sfMicrostepHz_s, a);
  } else if (LastChanged == sfFullstepHz_s || LastChanged == sfMicrostepHz_s) {
    if (LastChanged == sfFullstepHz_s) {
      a = u * fsa;
      Write(sfMicrostepHz_s, a);
    } else {
      fsa = a / u;
      Write(sfFullstepHz_s, fsa);
    }
    rpss = fsa / n;
    rpms = 60.0 * rpss;
    Write(sfRPS_s, rpss);
    Write(sfRPM_s, rpms);
  }

  // The pre-divider stays; the acceleration value is kept within 1..8191.
  const int p = int(IntValue(sfPrediv));
  // Out-of-range results saturate, e.g. 0.3 becomes 1 and 9000 becomes 8191; the remaining
  // fraction is then truncated away.
  const double aa = std::clamp(a * Pow2(2 * p + 24) / (c * c), 1.0, 8191.0);
  Write(sfAcceleration, std::trunc(aa));
}
