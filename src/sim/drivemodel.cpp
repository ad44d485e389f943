/*
 * Simulates motor motion in one-millisecond steps. Each TVirtualMotor holds a physical position
 * for its switches, a reported position, a speed and a mode that the motion commands set and Tick
 * advances under the axis parameters. On a module type with BLDC motors, each command goes to a
 * TBLDCMotor instead, and Mirror copies that motor's state back into its TVirtualMotor so readers
 * see one kind of record. The load model is ticked with each stepper's speed and can stop it as
 * stalled. ReadMeasured answers the axis parameters that come from this motion state rather than
 * from the parameter store.
 */
#include "sim/drivemodel.h"

#include "modules/modulecatalogue.h"
#include "sim/bldcmotor.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double RefSwitchAt = -1000;
constexpr double LeftLimitAt = -1000000;
constexpr double RightLimitAt = 1000000;
} // namespace

int32_t VirtualClamp32(double v) {
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return INT32_MIN;
  return int32_t(std::llround(v));
}

int32_t TVirtualMotor::Actual() const { return VirtualClamp32(pos); }
bool TVirtualMotor::RefPressed() const { return phys <= RefSwitchAt; }
bool TVirtualMotor::LeftLimit() const { return phys <= LeftLimitAt; }
bool TVirtualMotor::RightLimit() const { return phys >= RightLimitAt; }

void TVirtualMotor::Stop() {
  v = 0;
  mode = mIdle;
  target = Actual();
}

TDriveModel::TDriveModel(TParameterStore &params, int motors) : params_(params), load_(params, motors) {
  // A stepper record exists for every motor even on a BLDC module, because Mirror and the
  // interrupt checks read those records.
  for (int i = 0; i < motors; ++i) motors_.push_back(std::make_unique<TVirtualMotor>());
  if (HasBLDCMotor(FindModule(params.ModuleType()))) {
    const TBLDCParameterMap map = BLDCParameterMap([&params](uint8_t n) { return params.AxisExists(n); });
    // Each brushless motor gets its own seed, the constant plus its index.
    for (int i = 0; i < motors; ++i) bldc_.push_back(std::make_unique<TBLDCMotor>(map, 0x2545F491u + uint32_t(i)));
    // New axis values get the BLDC factory defaults through a temporary motor built from the same
    // parameter map.
    params.SetAxisFactoryExtra([map](TParameterStore::TValues &a) { TBLDCMotor(map).Factory(a); });
  }
}

TDriveModel::~TDriveModel() = default;

TBLDCMotor *TDriveModel::BLDC(int motor) const {
  return motor >= 0 && size_t(motor) < bldc_.size() ? bldc_[size_t(motor)].get() : nullptr;
}

void TDriveModel::Stop(int motor) {
  if (TBLDCMotor *b = BLDC(motor)) {
    b->Stop();
    Mirror(motor);
    return;
  }
  Motor(motor).Stop();
}

void TDriveModel::Mirror(int index) {
  // The caller must make sure the index has a BLDC motor, because the vector is indexed without a
  // check.
  const TBLDCMotor &b = *bldc_[size_t(index)];
  TVirtualMotor &m = Motor(index);
  // The switches of the stepper model are not the BLDC motor's: its physical position
  // stays at the origin.
  m.pos = b.Position();
  m.v = b.Velocity();
  m.target = b.Target();
  m.targetSpeed = b.TargetSpeed();
  // Any BLDC mode other than idle and velocity is shown as positioning.
  m.mode = b.Mode() == TBLDCMotor::bmIdle       ? TVirtualMotor::mIdle
           : b.Mode() == TBLDCMotor::bmVelocity ? TVirtualMotor::mVelocity
                                                : TVirtualMotor::mPosition;
  m.reachedWindow = b.Reached();
}

bool TDriveModel::AnyMoving() const {
  return std::any_of(motors_.begin(), motors_.end(), [](const auto &m) { return m->Moving(); });
}

void TDriveModel::StopAll() {
  for (size_t i = 0; i < bldc_.size(); ++i) {
    bldc_[i]->Halt();
    Mirror(int(i));
  }
  // This also runs on the mirrored records of BLDC motors, so after StopAll their speed reads 0
  // and their target equals the position.
  for (auto &m : motors_) m->Stop();
}

void TDriveModel::PowerUp() {
  for (auto &m : motors_) {
    // The mechanical load is deliberately left as it is.
    m->phys = m->pos = m->v = 0;
    m->target = m->targetSpeed = 0;
    m->mode = TVirtualMotor::mIdle;
    m->reachedEvent = m->stallEvent = m->stalled = false;
    m->reachedWindow = false;
  }
  for (auto &b : bldc_) b->PowerUp();
  load_.PowerUp();
}

void TDriveModel::Rotate(int motor, int32_t speed) {
  if (TBLDCMotor *b = BLDC(motor)) {
    b->Rotate(speed);
    Mirror(motor);
    return;
  }
  TVirtualMotor &m = Motor(motor);
  m.mode = TVirtualMotor::mVelocity;
  m.stalled = false;
  m.targetSpeed = speed;
}

void TDriveModel::MoveTo(int motor, int32_t target) {
  if (TBLDCMotor *b = BLDC(motor)) {
    b->MoveTo(target);
    Mirror(motor);
    return;
  }
  TVirtualMotor &m = Motor(motor);
  m.target = target;
  m.mode = TVirtualMotor::mPosition;
  m.stalled = false;
}

void TDriveModel::StartReferenceSearch(int motor) {
  TVirtualMotor &m = Motor(motor);
  m.mode = TVirtualMotor::mRefSearch;
  m.stalled = false;
  // A motor already on the switch skips the approach and only moves off it.
  m.refPhase = m.RefPressed() ? 1 : 0;
  m.v = 0;
}

void TDriveModel::StopReferenceSearch(int motor) {
  TVirtualMotor &m = Motor(motor);
  if (m.mode == TVirtualMotor::mRefSearch) m.Stop();
}

void TDriveModel::SetActualPosition(int motor, int32_t position) {
  if (TBLDCMotor *b = BLDC(motor)) {
    b->SetActualPosition(position);
    Mirror(motor);
    return;
  }
  TVirtualMotor &m = Motor(motor);
  m.pos = position;
  // A positioning in progress keeps its target; only an idle motor's target follows the new
  // position, so Reached stays true.
  if (m.mode == TVirtualMotor::mIdle) m.target = position;
}

void TDriveModel::SetMechanicalLoad(int motor, int32_t load) {
  // Out-of-range motor numbers are ignored, and the load is clamped: 2000 becomes 1023.
  if (motor >= 0 && motor < Count()) Motor(motor).mechLoad = std::clamp(load, 0, 1023);
}

std::optional<int32_t> TDriveModel::ReadMeasured(int motor, uint8_t n) {
  if (const TBLDCMotor *b = BLDC(motor)) return b->Read(n);
  const TVirtualMotor &m = Motor(motor);
  switch (n) {
  // Each measured quantity answers to two parameter numbers, such as 0 and 128 for the target.
  case 0: case 128: return m.target;
  case 1: case 129: return m.Actual();
  case 2: case 132: return m.mode == TVirtualMotor::mVelocity ? m.targetSpeed : 0;
  case 3: case 133: return VirtualClamp32(m.v);
  case 8: case 157: return m.Reached() ? 1 : 0;
  case 9: case 155: return m.RefPressed() ? 1 : 0;
  case 10: return m.RightLimit() ? 1 : 0;
  case 11: return m.LeftLimit() ? 1 : 0;
  case 156: return (m.RightLimit() || m.LeftLimit()) ? 1 : 0;
  case 180:
    // Without loadTrim the parameter is not measured, and the stored value is used instead.
    if (!load_.Driver().LoadTrim) return std::nullopt;
    return load_.ActualCurrentScale(motor, m.v);
  case 206: return load_.Read(motor, m.v, m.mechLoad);
  case 207: return m.stalled ? 1 : 0;
  default: return std::nullopt;
  }
}

void TDriveModel::Tick() {
  for (int i = 0; i < Count(); ++i) Tick(i, Motor(i));
}

void TDriveModel::Tick(int index, TVirtualMotor &m) {
  if (TBLDCMotor *b = BLDC(index)) {
    b->Tick(params_.Axis(index));
    // The BLDC reached event is consumed here and passed on to the record that CheckInterrupts
    // reads.
    if (b->ReachedEvent) {
      b->ReachedEvent = false;
      m.reachedEvent = true;
    }
    Mirror(index);
    return;
  }
  const TParameterStore::TValues &p = params_.Axis(index);
  constexpr double dt = 0.001;
  // An acceleration of at least 1 keeps every speed change moving forward.
  const double a = std::max<double>(1, p[5]);
  const double vmax = std::max<double>(0, p[4]);
  const double vBefore = m.v;
  auto approach = [&](double vt) {
    // The speed changes by at most a*dt per tick and never overshoots: with a = 1000 it changes by
    // 1 each millisecond.
    if (m.v < vt) m.v = std::min(vt, m.v + a * dt);
    else if (m.v > vt) m.v = std::max(vt, m.v - a * dt);
  };
  switch (m.mode) {
  case TVirtualMotor::mIdle:
    m.v = 0;
    return;
  case TVirtualMotor::mVelocity:
    approach(m.targetSpeed);
    break;
  case TVirtualMotor::mPosition: {
    const double r = double(m.target) - m.pos;
    const double dir = r > 0 ? 1 : (r < 0 ? -1 : 0);
    if (dir == 0 && m.v == 0) {
      m.mode = TVirtualMotor::mIdle;
      m.reachedEvent = true;
      return;
    }
    // A motor that moves away from the target, or still moves while on it, brakes to 0 first and
    // only then heads for the target.
    if (m.v * dir < 0 || dir == 0) {
      approach(0);
    } else {
      // Braking at a from this speed stops exactly within the remaining distance: a = 1000 and r =
      // 500 give sqrt(1000000) = 1000.
      const double allowed = std::sqrt(2 * a * std::fabs(r));
      double speed = std::min({std::fabs(m.v) + a * dt, vmax, allowed});
      // A minimum speed of one acceleration step keeps the last few microsteps moving, where the
      // braking speed tends to 0.
      speed = std::max(speed, std::min(a * dt, vmax));
      // If this step would reach or pass the target, the motor lands exactly on it, and the
      // physical position moves by the same distance so the switches stay in line.
      if (speed * dt >= std::fabs(r)) {
        m.phys += r;
        m.pos = m.target;
        m.v = 0;
        m.mode = TVirtualMotor::mIdle;
        m.reachedEvent = true;
        return;
      }
      m.v = dir * speed;
    }
    break;
  }
  case TVirtualMotor::mRefSearch:
    // The search moves negative at parameter 194 until the switch is pressed, then positive at
    // parameter 195 until it is released, and there sets the counter to 0.
    if (m.refPhase == 0) {
      m.v = -std::max<double>(1, p[194]);
      if (m.RefPressed()) m.refPhase = 1;
    } else {
      m.v = std::max<double>(1, p[195]);
      if (!m.RefPressed()) {
        m.pos = 0;
        m.Stop();
        return;
      }
    }
    break;
  }
  const double previous = std::fabs(vBefore);
  const double delta = m.v * dt;
  m.pos += delta;
  m.phys += delta;
  // Parameter 13 enables the left switch and parameter 12 the right one; a nonzero value lets the
  // motor pass.
  if ((m.v < 0 && m.LeftLimit() && p[13] == 0) || (m.v > 0 && m.RightLimit() && p[12] == 0)) m.Stop();
  // loadTrim and stall detection.
  if (load_.Tick(index, m.v, previous, m.mechLoad) && m.v != 0) {
    m.Stop();
    m.stalled = true;
    m.stallEvent = true;
  }
}
