/*
 * Simulates a brushless motor and its drive for the virtual module, one millisecond per Tick.
 * BLDCParameterMap picks which axis parameter numbers hold the loop gains and motor constants; -1
 * makes the code use a fixed value. The commands Rotate, Stop and MoveTo set the mode and targets.
 * Tick then runs the ramp generator (TickRamp), the position and velocity loops, and ten motor
 * sub-steps. Read reports the measured parameters from that state, with noise added from a private
 * xorshift generator.
 */
#include "sim/bldcmotor.h"

#include "modules/modulecatalogue.h"
#include "modules/parametertables.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double SupplyVolts = 24.0;
constexpr double PwmFull = 3599.0;
constexpr double TickS = 0.001;
constexpr int SubSteps = 10;
constexpr double RadPerSecPerRpm = 2.0 * 3.14159265358979323846 / 60.0;
constexpr double ViscousNmPerRpm = 2e-5;
constexpr double StaticFrictionNm = 0.01;
// Used where a module has no parameter for it.
constexpr double FixedAcceleration = 2000; // rpm/s
constexpr double FixedReachedVelocity = 50; // rpm
constexpr double FixedPositionGain = 0.25;  // rpm per count
constexpr double DefaultCountsPerRev = 4096;
constexpr double DefaultInertia = 5000;    // g cm^2
constexpr double DefaultBackEmf = 6000;    // mV per 1000 rpm
constexpr double DefaultResistance = 400;  // mOhm

// Gets a parameter value by map index, or the fallback when the index is -1 because the module
// lacks that parameter.
double Param(const TBLDCMotor::TValues &p, int n, double fallback) { return n >= 0 ? double(p[size_t(n)]) : fallback; }

// Saturates at the int32 limits before rounding, so a huge accumulated error sum reads as the
// limit instead of overflowing.
int32_t Round32(double v) {
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(std::lround(v));
}

double Sign(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

} // namespace

TBLDCParameterMap BLDCParameterMap(const std::function<bool(uint8_t)> &exists) {
  TBLDCParameterMap m;
  const auto have = [&](int n) { return exists(uint8_t(n)) ? n : -1; };
  // Parameter 140 is present only in the tables with separate position and velocity PIDs; without
  // it the single-PID layout at 130 to 132 is used.
  if (exists(140)) {
    m.VelP = 140;
    m.VelI = 141;
    m.VelD = 142;
    m.VelIClip = have(143);
    m.PosP = have(130);
    m.PosI = have(131);
    m.PosD = have(132);
    m.Acceleration = have(11);
    m.ReachedVelocity = have(7);
  } else {
    m.VelP = 130;
    m.VelI = 131;
    m.VelD = 132;
    m.VelIClip = -1;
    m.PosP = m.PosI = m.PosD = -1;
    m.Acceleration = -1;
    m.ReachedVelocity = -1;
  }
  m.Inertia = have(238);
  m.BackEmf = have(239);
  m.Resistance = have(240);
  m.CountsPerRev = have(250);
  // Tables without parameter 13 report the ramp velocity in parameter 2, and Read checks this
  // number before its fixed cases.
  m.RampVelocity = exists(13) ? 13 : 2;
  return m;
}

bool HasBLDCMotor(const TModuleDecriptor &row) {
  // The module type is recognised by its axis parameter descriptor pointing at one of the three
  // BLDC tables.
  return row.APDesc == AxisParameterTableF.data() || row.APDesc == AxisParameterTableG.data() ||
         row.APDesc == AxisParameterTableH.data();
}

// The seed is forced odd, so it is never zero; a zero state would make xorshift produce only
// zeros.
TBLDCMotor::TBLDCMotor(const TBLDCParameterMap &map, uint32_t noiseSeed) : map_(map), noise_(noiseSeed | 1u) {}

void TBLDCMotor::Factory(TValues &p) const {
  const auto set = [&p](int n, int32_t v) {
    if (n >= 0) p[size_t(n)] = v;
  };
  set(4, 3000);  // max. positioning speed, rpm
  set(5, 3599);  // PWM limit: the full supply voltage
  set(6, 4000);  // max. current, mA
  set(7, 0);
  set(10, 10);   // target reached distance, counts
  set(map_.VelP, 600);
  set(map_.VelI, 400);
  set(map_.VelD, 0);
  set(map_.VelIClip, 3599);
  set(map_.PosP, 300);
  set(map_.PosI, 0);
  set(map_.PosD, 0);
  set(map_.Acceleration, int32_t(FixedAcceleration));
  set(map_.ReachedVelocity, int32_t(FixedReachedVelocity));
  set(map_.Inertia, int32_t(DefaultInertia));
  set(map_.BackEmf, int32_t(DefaultBackEmf));
  set(map_.Resistance, int32_t(DefaultResistance));
  set(map_.CountsPerRev, int32_t(DefaultCountsPerRev));
}

void TBLDCMotor::PowerUp() {
  // The map and the current generator state are saved before *this is rebuilt. The noise sequence
  // goes on, while all motion state returns to its defaults: standing and idle at 0.
  const TBLDCParameterMap map = map_;
  const uint32_t seed = noise_;
  *this = TBLDCMotor(map, seed);
}

void TBLDCMotor::Halt() {
  mode_ = bmIdle;
  stopping_ = false;
  velocity_ = vRamp_ = 0;
  targetSpeed_ = 0;
  pwm_ = current_ = 0;
  velInteg_ = lastVelErr_ = posInteg_ = lastPosErr_ = 0;
  // The target becomes the place where the motor stands, so parameter 0 reads that position.
  target_ = Round32(position_);
}

void TBLDCMotor::Rotate(int32_t rpm) {
  mode_ = bmVelocity;
  targetSpeed_ = rpm;
  reached_ = false;
  stopping_ = false;
}

void TBLDCMotor::Stop() {
  // A standing idle motor is left alone, so it does not enter velocity mode waiting to settle.
  if (mode_ == bmIdle && velocity_ == 0) return;
  mode_ = bmVelocity;
  targetSpeed_ = 0;
  // The ramp drops to 0 at once instead of ramping down, and the integral is cleared. The velocity
  // P term then brakes the motor, and Tick goes idle once it has settled below 0.5 rpm.
  vRamp_ = 0;
  velInteg_ = 0;
  reached_ = false;
  stopping_ = true;
}

void TBLDCMotor::MoveTo(int32_t target) {
  // A new target during a positioning keeps the running profile and its error history, and only
  // the end point moves.
  if (mode_ != bmPosition) {
    // The profile starts where the motor is, at its present speed.
    posRamp_ = position_;
    posInteg_ = lastPosErr_ = 0;
  }
  mode_ = bmPosition;
  target_ = target;
  reached_ = false;
  rampDone_ = false;
  stopping_ = false;
}

void TBLDCMotor::SetActualPosition(int32_t position) {
  const double shift = position - position_;
  position_ = position;
  // The ramp position shifts by the same amount, so the position loop's error, and thus the drive,
  // does not jump.
  posRamp_ += shift;
  if (mode_ != bmPosition) target_ = position;
}

double TBLDCMotor::Noise(double amplitude) const {
  // xorshift32
  noise_ ^= noise_ << 13;
  noise_ ^= noise_ >> 17;
  noise_ ^= noise_ << 5;
  // The state is between 1 and 2^32-1, so the quotient lies within (0, 2) and the result within
  // plus or minus amplitude.
  return amplitude * (double(noise_) / 2147483647.5 - 1.0);
}

void TBLDCMotor::TickRamp(const TValues &p, double k) {
  const double a = std::max(1.0, Param(p, map_.Acceleration, FixedAcceleration));
  if (mode_ == bmVelocity) {
    const double vt = targetSpeed_;
    // The ramp changes speed by acceleration times 1 ms each tick. With 2000 rpm/s that is 2 rpm
    // per tick, so reaching 3000 rpm takes 1.5 s.
    if (vRamp_ < vt)
      vRamp_ = std::min(vt, vRamp_ + a * TickS);
    else if (vRamp_ > vt)
      vRamp_ = std::max(vt, vRamp_ - a * TickS);
    return;
  }
  if (mode_ != bmPosition || rampDone_) {
    vRamp_ = 0;
    return;
  }
  // Position profile in counts.
  const double ac = a * k;
  const double vmax = std::max(0.0, double(p[4])) * k;
  const double r = target_ - posRamp_;
  double v = vRamp_ * k;
  const double dir = Sign(r);
  // If the target is already reached in ramp position, or the ramp is moving away from it, the
  // ramp first slows toward zero by one acceleration step.
  if (dir == 0 || v * dir < 0) {
    v = v > 0 ? std::max(0.0, v - ac * TickS) : std::min(0.0, v + ac * TickS);
  } else {
    // allowed is the fastest speed from which the acceleration can still stop within the remaining
    // distance r, since v² = 2·a·r.
    const double allowed = std::sqrt(2 * ac * std::fabs(r));
    double speed = std::min({std::fabs(v) + ac * TickS, vmax, allowed});
    // At least one acceleration step of speed (capped by vmax) is kept, so the profile cannot
    // stall short of the target when allowed becomes tiny.
    speed = std::max(speed, std::min(ac * TickS, vmax));
    v = dir * speed;
  }
  const double step = v * TickS;
  // When the next step would reach or pass the target, the ramp lands exactly on it and marks the
  // profile done.
  if ((dir != 0 && step * dir >= std::fabs(r)) || (dir == 0 && v == 0)) {
    posRamp_ = target_;
    v = 0;
    rampDone_ = true;
  } else {
    posRamp_ += step;
  }
  // vRamp_ is kept in rpm, so Stop, Read and the velocity loop need no conversion.
  vRamp_ = v / k;
}

void TBLDCMotor::Tick(const TValues &p) {
  const double k = std::max(1.0, Param(p, map_.CountsPerRev, DefaultCountsPerRev)) / 60.0; // counts per rpm s
  TickRamp(p, k);

  // Position loop.
  double vCmd = vRamp_;
  if (mode_ == bmPosition) {
    const double ep = posRamp_ - position_;
    // The sum is only reported, through parameter 227, and never feeds the loop.
    posErrSum_ += ep;
    if (map_.PosP >= 0) {
      posInteg_ += ep * TickS;
      vCmd += Param(p, map_.PosP, 0) / 1024.0 * ep + Param(p, map_.PosI, 0) / 65536.0 * posInteg_ +
              Param(p, map_.PosD, 0) / 1024.0 * (ep - lastPosErr_) / TickS;
    } else {
      // Modules without a position PID use a fixed 0.25 rpm of correction per count of error.
      vCmd += FixedPositionGain * ep;
    }
    lastPosErr_ = ep;
  }

  // Velocity loop.
  const double pwmLimit = std::clamp(double(p[5]), 0.0, PwmFull);
  double u = 0;
  if (mode_ != bmIdle) {
    const double e = vCmd - velocity_;
    velErrSum_ += e;
    const double kp = Param(p, map_.VelP, 0) / 256.0;
    const double ki = Param(p, map_.VelI, 0) / 16.0;
    const double kd = Param(p, map_.VelD, 0) / 4096.0;
    // The integral is bounded by the smaller of the PWM limit and the size of parameter VelIClip.
    const double clip = map_.VelIClip >= 0 ? std::min(pwmLimit, std::fabs(double(p[size_t(map_.VelIClip)])))
                                           : pwmLimit;
    // The I clipping is the sum's only bound, as on the module.  A loop whose P or D is
    // too high for the 1 ms cycle chatters between the limits; its sum goes on taking
    // in the mean error, so the motor oscillates about the set velocity, or the sum
    // runs into its clipping and the drive saturates, rather than settling below it.
    velInteg_ = std::clamp(velInteg_ + ki * e * TickS, -clip, clip);
    u = std::clamp(kp * e + velInteg_ + kd * (e - lastVelErr_) / TickS, -pwmLimit, pwmLimit);
    lastVelErr_ = e;
  } else {
    // In idle the loop produces no PWM and its memory is cleared, so the next command starts
    // without stale terms.
    velInteg_ = lastVelErr_ = 0;
  }

  // The motor.
  const double inertia = std::max(1.0, Param(p, map_.Inertia, DefaultInertia)) * 1e-7; // kg m^2
  const double ke = std::max(100.0, Param(p, map_.BackEmf, DefaultBackEmf)) / 1e6;    // V per rpm
  const double resistance = std::max(10.0, Param(p, map_.Resistance, DefaultResistance)) / 1000.0;
  // Dividing V per rpm by rad/s per rpm gives V·s/rad, which equals Nm per A.
  const double kt = ke / RadPerSecPerRpm; // Nm per A
  const double imax = std::max(0.0, double(p[6])) / 1000.0;
  const double dt = TickS / SubSteps;
  double volts = u / PwmFull * SupplyVolts;
  for (int i = 0; i < SubSteps; ++i) {
    double v = u / PwmFull * SupplyVolts;
    double current = (v - ke * velocity_) / resistance;
    // Full PWM on a standing motor would give 24 V / 0.4 Ω = 60 A. With a 4 A limit the current is
    // clipped, and the voltage becomes 0 + 4 × 0.4 = 1.6 V.
    if (std::fabs(current) > imax) {
      current = Sign(current) * imax;
      v = ke * velocity_ + current * resistance;
    }
    volts = v;
    current_ = current;
    const double drive = kt * current;
    const double viscous = ViscousNmPerRpm * velocity_;
    // A standing motor stays put while the drive torque does not exceed static friction; its
    // position then does not change either.
    if (velocity_ == 0 && std::fabs(drive) <= StaticFrictionNm) continue; // held by static friction
    const double dir = velocity_ != 0 ? Sign(velocity_) : Sign(drive);
    const double torque = drive - viscous - dir * StaticFrictionNm;
    double next = velocity_ + torque / inertia / RadPerSecPerRpm * dt;
    // When the speed would cross zero while the drive cannot overcome static friction, the motor
    // stops at 0 rather than reversing.
    if (velocity_ != 0 && Sign(next) != Sign(velocity_) && std::fabs(drive) <= StaticFrictionNm) next = 0;
    // The position advances by the mean of the old and new speeds, converted from rpm to counts
    // with k.
    position_ += (velocity_ + next) / 2 * k * dt;
    velocity_ = next;
  }
  // pwm_ reports the voltage after the current limit, so parameter 153 shows the lowered drive,
  // not the loop's demand.
  pwm_ = volts / SupplyVolts * PwmFull;
  // Snapping a near-zero speed to 0 in idle lets Moving() become false.
  if (std::fabs(velocity_) < 1e-3 && mode_ == bmIdle) velocity_ = 0;

  // Arrival and standstill.
  if (mode_ == bmPosition && rampDone_ && !reached_) {
    const double dist = std::max(0.0, double(p[10]));
    const double vReached = std::max(0.0, Param(p, map_.ReachedVelocity, FixedReachedVelocity));
    if (std::fabs(target_ - position_) <= dist && std::fabs(velocity_) <= vReached) {
      reached_ = true;
      ReachedEvent = true;
    }
  }
  const bool settled = std::fabs(velocity_) < 0.5;
  // Idle follows when a stop has settled, or when a reached positioning has settled and is still
  // within the reached distance.
  if ((stopping_ && settled) || (reached_ && settled && std::fabs(target_ - position_) <= std::max(0.0, double(p[10])))) {
    mode_ = bmIdle;
    stopping_ = false;
    velocity_ = 0;
    vRamp_ = 0;
    pwm_ = current_ = 0;
    velInteg_ = lastVelErr_ = posInteg_ = lastPosErr_ = 0;
  }
}

std::optional<int32_t> TBLDCMotor::Read(uint8_t n) const {
  const bool driven = mode_ != bmIdle || velocity_ != 0;
  // This check runs before the switch, so on the single-PID map parameter 2 reports the ramp
  // velocity instead of the target speed.
  if (n == map_.RampVelocity) return Round32(vRamp_);
  switch (n) {
  case 0: return target_;
  case 1: return Round32(position_);
  case 2: return targetSpeed_;
  // A velocity of exactly 0 reads 0, so a standing motor shows no noise.
  case 3: return velocity_ == 0 ? 0 : Round32(velocity_ + Noise(1.5));
  case 150: {
    if (!driven) return 0;
    const double ma = std::fabs(current_) * 1000.0;
    return std::max(0, Round32(ma * (1.0 + Noise(0.01)) + Noise(10)));
  }
  case 153: return Round32(pwm_);
  default: break;
  }
  // The loop-error parameters 226 to 229 exist only on modules with a position PID.
  if (map_.PosP >= 0) {
    switch (n) {
    case 226: return mode_ == bmPosition ? Round32(posRamp_ - position_) : 0;
    case 227: return Round32(posErrSum_);
    case 228: return Round32(lastVelErr_);
    case 229: return Round32(velErrSum_);
    default: break;
    }
  }
  return std::nullopt;
}
