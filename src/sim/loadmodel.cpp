/*
 * Computes the load value, loadTrim and stall detection for the virtual module. TLoadDriver::Of
 * picks the driver from the parameter store, the catalogue and the identity. TLoadModel derives
 * every value from Margin: Value and ValueOn scale and round it, Read adds noise, and Tick runs
 * loadTrim and the stall rules. The per-motor state in motors_ holds loadTrim's scale, its 8 ms
 * tick, its down count and a random generator, and PowerUp returns it to full current. Parameters
 * are read from the store on every call.
 */
#include "sim/loadmodel.h"

#include "lang/instructionset.h"
#include "modules/modulecatalogue.h"
#include "sim/parameterstore.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace {
constexpr int ComparePeriodMs = 8;
// Indexed by parameter 171 & 3 for the up step, and by 169 & 3 for how many comparisons make one
// step down.
constexpr int UpSteps[4] = {1, 2, 4, 8};
constexpr int DownEvery[4] = {32, 8, 2, 1};
} // namespace

TLoadDriver TLoadDriver::Of(const TVirtualModuleIdentity &identity, const TParameterStore &params) {
  TLoadDriver d;
  d.Corvel = params.AxisExists(174);
  d.LoadTrim = d.Corvel && params.AxisExists(168) && params.AxisExists(169) && params.AxisExists(170) &&
               params.AxisExists(171) && params.AxisExists(172);
  // Byte 0 stays zero; the version characters fill bytes 1..8 of the nine-byte reply layout that
  // the version parsers read.
  uint8_t reply[9] = {};
  for (int i = 0; i < 8 && i < identity.Version.size(); ++i) reply[i + 1] = uint8_t(identity.Version[i]);
  const std::span<const uint8_t> version(reply, 9);
  const int type = ModuleTypeFromVersion(version);
  int firmware = 0;
  // Unparsable firmware leaves 0, which LoadSenseFirmwareAccepted then judges.
  try {
    firmware = FirmwareVersionFromVersion(version);
  } catch (const EConvertError &) {
  }
  d.FirstGeneration = d.Corvel && ModuleHasFeature(type, mfLoadSense) && LoadSenseFirmwareAccepted(type, firmware);
  d.EvalBoard = ModuleIsLoadTrimEvalBoard(type);
  d.NoisePercent = std::max(0.0, identity.LoadNoisePercent);
  return d;
}

TLoadModel::TLoadModel(const TParameterStore &params, int motors) : params_(params), motors_(size_t(motors)) {
  // A fixed, distinct seed per motor makes noisy readings repeat from run to run.
  for (size_t i = 0; i < motors_.size(); ++i) motors_[i].random.seed(uint32_t(20240 + i));
}

void TLoadModel::PowerUp() {
  for (TMotorLoad &m : motors_) {
    m.scale = -1;
    m.tick = m.downCount = 0;
  }
}

int TLoadModel::FullCurrentScale(int motor) const {
  const int32_t run = params_.Axis(motor)[6];
  // A run current of 128 gives 16; on an evaluation board the value 16 is taken as is. Both are
  // clamped to 0..31.
  return std::clamp(driver_.EvalBoard ? run : run / 8, 0, 31);
}

int TLoadModel::CurrentScale(int motor) const {
  const int s = motors_[size_t(motor)].scale;
  return s < 0 ? FullCurrentScale(motor) : s;
}

int32_t TLoadModel::ActualCurrentScale(int motor, double speed) const {
  if (speed == 0) {
    // At standstill the standby current is reported, so 8 gives 1.
    const int32_t standby = params_.Axis(motor)[7];
    return std::clamp(driver_.EvalBoard ? standby : standby / 8, 0, 31);
  }
  return CurrentScale(motor);
}

double TLoadModel::Margin(int motor, double speed, int32_t mechLoad) const {
  const TParameterStore::TValues &p = params_.Axis(motor);
  // On evaluation boards the current scale is multiplied by 8 to reach run-current units.
  double current = driver_.EvalBoard ? double(p[6]) * 8 : double(p[6]);
  const int full = FullCurrentScale(motor);
  // For example, current 128 at scale 8 of full 16 gives 64.
  if (driver_.LoadTrim && full > 0) current = current * CurrentScale(motor) / full;
  // The floor of 1 keeps the load term finite when the current is 0.
  current = std::max(1.0, current);
  const double s = std::fabs(speed);
  // The back-EMF the measurement needs grows with the speed.
  const double free = 1.0 - std::exp(-s / 300.0);
  // The mechanical resonance around 600 microsteps/s costs torque: the value dips there.
  const double resonance = 0.25 * std::exp(-std::pow((s - 600.0) / 60.0, 2));
  // At 300 microsteps/s with no load the result is about 0.632. With full load and current 128 the
  // load term subtracts 1, and the clamp in ValueOn later turns the negative result into 0.
  return free - resonance - (double(mechLoad) / 1023.0) * 128.0 / current;
}

int32_t TLoadModel::ValueOn(int scale, int motor, double speed, int32_t mechLoad) const {
  if (speed == 0) return 0;
  // On scale 7 a margin of 0.632 rounds to 4.
  return std::clamp(int32_t(std::lround(Margin(motor, speed, mechLoad) * scale)), 0, scale);
}

int32_t TLoadModel::Value(int motor, double speed, int32_t mechLoad) const {
  return ValueOn(FullScale(), motor, speed, mechLoad);
}

double TLoadModel::Sigma(int motor, double speed) const {
  const double s = std::fabs(speed);
  const double bump = std::exp(-std::pow((s - 600.0) / 250.0, 2));
  const double standstill = std::exp(-s / 100.0);
  double sigma = driver_.NoisePercent / 100.0 * FullScale() * (0.5 + 1.5 * bump + 2.0 * standstill);
  // The low byte of parameter 173 selects the filter.
  if (driver_.Corvel && (params_.Axis(motor)[173] & 0xFF) == 1) sigma /= 4;
  return sigma;
}

int32_t TLoadModel::Read(int motor, double speed, int32_t mechLoad) {
  int32_t value = Value(motor, speed, mechLoad);
  if (speed != 0 && driver_.NoisePercent > 0) {
    std::normal_distribution<double> noise(0.0, Sigma(motor, speed));
    const int f = FullScale();
    // The noise is added before rounding, so the noisy value is computed from Margin rather than
    // from the rounded Value.
    value = std::clamp(int32_t(std::lround(Margin(motor, speed, mechLoad) * f +
                                           noise(motors_[size_t(motor)].random))),
                       0, f);
  }
  if (OnRead) OnRead(motor, value);
  return value;
}

bool TLoadModel::Tick(int motor, double speed, double previousSpeed, int32_t mechLoad) {
  const TParameterStore::TValues &p = params_.Axis(motor);
  TMotorLoad &m = motors_[size_t(motor)];
  const double s = std::fabs(speed);

  // loadTrim.
  if (driver_.LoadTrim) {
    const int full = FullCurrentScale(motor);
    // Standstill, hysteresis start 0 or a speed below parameter 182 returns the motor to full
    // current and restarts the counting.
    if (speed == 0 || p[172] <= 0 || s < double(p[182])) {
      m.scale = -1;
      m.tick = m.downCount = 0;
    } else if (++m.tick >= ComparePeriodMs) {
      m.tick = 0;
      int scale = CurrentScale(motor);
      // loadTrim always compares on 0..1023, whatever scale the module reports.
      const int32_t value = ValueOn(1023, motor, speed, mechLoad);
      if (value < 32 * p[172]) {
        scale += UpSteps[p[171] & 3];
        m.downCount = 0;
      } else if (value > 32 * (p[172] + p[170] + 1)) {
        if (++m.downCount >= DownEvery[p[169] & 3]) {
          --scale;
          m.downCount = 0;
        }
      }
      // With full 16, bit 0 of parameter 168 clear gives a minimum of 8, and set gives 4.
      m.scale = std::clamp(scale, full >> ((p[168] & 1) + 1), full);
    }
  }

  // Stall detection.  Neither rule on 205 works while the motor speeds up: its load
  // value is low then, the lower the slower it turns.
  if (speed == 0) return false;
  const bool speedingUp = s > std::fabs(previousSpeed);
  // Scale 7 covers Vantel and first-generation Corvel.
  if (FullScale() == 7) {
    const bool mixedDecay = s >= double(p[203]);
    if (p[205] > 0 && !speedingUp && !mixedDecay && Value(motor, speed, mechLoad) < p[205]) return true;
    // Vantel stops here; first-generation Corvel goes on to the rule on parameter 181.
    if (!driver_.Corvel) return false;
  } else if (p[205] > 0 && !speedingUp && Value(motor, speed, mechLoad) <= 16 * p[205]) {
    return true;
  }
  // Parameter 174 is clamped to -64..63, so 174 = 0 gives a threshold of 512.
  return p[181] > 0 && s >= double(p[181]) &&
         ValueOn(1023, motor, speed, mechLoad) <= 8 * (std::clamp(p[174], -64, 63) + 64);
}
