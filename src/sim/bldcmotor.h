#pragma once
// A brushless DC motor with its controller, as the virtual module drives it for the
// BLDC module types: a ramp generator, a position loop, a velocity loop and a current
// limit in front of a motor with resistance, back EMF, inertia and friction.  The
// loop parameters, the PWM limit and the current limit of the module's axis
// parameters shape the response as on a real drive.
//
// Units: velocities in rpm, positions in encoder counts (4096 per revolution unless
// the module has axis parameter 250), currents in mA, PWM in 1/3599 of the supply
// voltage (24 V), signed.
//
// One Tick() is one millisecond of the controller:
//   1. The ramp generator moves its velocity towards the commanded one with the
//      acceleration (rpm/s); for a positioning it runs a position profile to the target
//      at no more than the maximum positioning speed, braking in time.
//   2. Positioning adds a position correction to the ramp velocity: a PID on the
//      distance of the actual position from the ramp's position (rpm per count = P /
//      1024, I / 65536 per count and second, D / 1024 per count per second).
//   3. The velocity PID turns the velocity error into PWM: P / 256 PWM per rpm, I / 16
//      PWM per rpm and second (its sum kept within the I clipping and the PWM limit,
//      which is the loop's anti-windup), D / 4096 PWM per rpm per second; the result is
//      kept within the PWM limit.  Gains too high for the 1 ms cycle make the loop
//      chatter between its limits: the motor then oscillates about the set velocity,
//      or the sum runs into its clipping and the drive saturates, as a real one does.
//   4. The motor (in ten steps of 0.1 ms): current = (PWM voltage - back EMF) /
//      resistance, the voltage lowered wherever the current would exceed the current
//      limit; torque = current * torque constant, less viscous and static friction;
//      the speed changes by torque / inertia.
// A standing motor whose command is done (a positioning settled within the reached
// distance, MST after the motor has stopped) goes idle: no PWM, no current.
//
// The readings the module reports carry a little noise: about +-1.5 rpm on the actual
// velocity and 1 % + 10 mA on the current while the motor is driven.  A standing,
// idle motor reads 0.
//
// The motor's constants come from axis parameters where the module has them (238
// inertia in g cm^2, 239 back EMF in mV per 1000 rpm, 240 coil resistance in mOhm),
// else from the defaults of those parameters' factory values.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

struct TModuleDecriptor;

// Where a module's axis parameters keep the values the model reads.  The BLDC tables
// differ: the single-PID table uses 130..132 for the velocity loop, has no acceleration
// and reports the ramp-generator velocity in parameter 2; the others have a position
// PID (130..132), a velocity PID (140..143), the acceleration (11) and the reached
// velocity (7), and report the ramp velocity in 13 where they have it.  -1: the module
// has no such parameter, a fixed value is used (acceleration 2000 rpm/s, reached
// velocity 50 rpm, position gain 0.25 rpm per count, the default motor constants).
struct TBLDCParameterMap {
  int VelP = 140, VelI = 141, VelD = 142, VelIClip = 143;
  int PosP = 130, PosI = 131, PosD = 132;
  int Acceleration = 11;          // rpm/s
  int ReachedVelocity = 7;        // rpm
  int Inertia = 238, BackEmf = 239, Resistance = 240, CountsPerRev = 250;
  int RampVelocity = 13;          // the parameter that reports the ramp velocity
};
// The map of a module from the axis parameters it has.
TBLDCParameterMap BLDCParameterMap(const std::function<bool(uint8_t)> &exists);
// Whether a module type drives a brushless motor (its axis parameters are one of the
// BLDC tables).
bool HasBLDCMotor(const TModuleDecriptor &row);

class TBLDCMotor {
public:
  using TValues = std::array<int32_t, 256>;
  enum TMode { bmIdle, bmVelocity, bmPosition };

  explicit TBLDCMotor(const TBLDCParameterMap &map = {}, uint32_t noiseSeed = 0x2545F491u);
  const TBLDCParameterMap &Map() const { return map_; }

  // The factory values of the parameters the model reads.
  void Factory(TValues &p) const;

  // ---- Commands ----
  void Rotate(int32_t rpm);      // ROR (positive), ROL (negative)
  void Stop();                   // MST: the ramp drops to 0, the loop brakes the motor
  void MoveTo(int32_t target);   // MVP
  void SetActualPosition(int32_t position);
  // Power cycle: standing at position 0.
  void PowerUp();
  // The controller stops driving at once (the firmware leaves for its boot loader):
  // the motor stands where it is.
  void Halt();

  // One millisecond with the parameters p.
  void Tick(const TValues &p);

  // ---- State ----
  TMode Mode() const { return mode_; }
  // Moving: a command is active or the motor still turns.
  bool Moving() const { return mode_ != bmIdle || velocity_ != 0; }
  // A positioning has reached its target (within the reached distance and velocity);
  // Reached() stays true until the next command.
  bool Reached() const { return reached_; }
  // Set when a positioning reaches its target; the owner clears it.
  bool ReachedEvent = false;
  double Position() const { return position_; }   // counts
  double Velocity() const { return velocity_; }   // rpm, exact
  double RampVelocity() const { return vRamp_; }  // rpm
  double CurrentA() const { return current_; }    // A, signed
  double Pwm() const { return pwm_; }             // applied PWM
  int32_t Target() const { return target_; }
  int32_t TargetSpeed() const { return targetSpeed_; }

  // The measured axis parameters: positions, velocities, current, PWM and the loop
  // errors; nothing for a stored parameter.
  std::optional<int32_t> Read(uint8_t n) const;

private:
  double Noise(double amplitude) const; // uniform +-amplitude, from the seeded generator
  void TickRamp(const TValues &p, double countsPerRpmSecond);

  TBLDCParameterMap map_;
  mutable uint32_t noise_;
  TMode mode_ = bmIdle;
  bool reached_ = false;
  bool rampDone_ = true;
  bool stopping_ = false;     // MST: braking to a standstill, then idle
  int32_t target_ = 0;
  int32_t targetSpeed_ = 0;
  double position_ = 0, velocity_ = 0;
  double vRamp_ = 0, posRamp_ = 0;
  double velInteg_ = 0, lastVelErr_ = 0;
  double posInteg_ = 0, lastPosErr_ = 0;
  double velErrSum_ = 0, posErrSum_ = 0;
  double pwm_ = 0, current_ = 0;
};
