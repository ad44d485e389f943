#pragma once
// The virtual module's drive model: what the motors do.
//
// Each motor has a physical position (where its switches sit), the position counter
// the module reports, an actual speed, and a mode: idle, turning at a speed (ROR,
// ROL), moving to a target (MVP) or searching its reference switch (RFS).  One Tick()
// is one simulated millisecond: speeds approach their targets with the motor's
// acceleration (axis parameter 5), positioning brakes in time to stop on the target
// at no more than the maximum speed (parameter 4), the reference search runs
// towards the switch at parameter 194 and leaves it at parameter 195, and the limit
// switches stop a motor unless parameters 12 / 13 disable them.
//
// Switches, in physical microsteps from the position at power-up: the reference
// switch is pressed left of -1000, the limit switches are active beyond -1000000 and
// +1000000.
//
// Load.  The load model (loadmodel.h) gives the load value (axis parameter 206) from
// the speed, the motor current and the mechanical load set by SetMechanicalLoad
// (0..1023), the actual current scale of loadTrim (parameter 180), and decides when a
// turning motor stalls: it then stops and counts as stalled (parameter 207, interrupt
// 15 + motor) until its next move.

#include "sim/loadmodel.h"
#include "sim/parameterstore.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class TBLDCMotor;

// One motor's motion state.
struct TVirtualMotor {
  double phys = 0;                // physical position (switches sit here)
  double pos = 0;                 // position counter (actual position)
  double v = 0;                   // actual speed, microsteps per second
  int32_t target = 0;             // target position
  int32_t targetSpeed = 0;        // target speed of velocity mode
  enum Mode { mIdle, mVelocity, mPosition, mRefSearch } mode = mIdle;
  int refPhase = 0;               // 0: towards the switch, 1: leaving it
  bool reachedEvent = false;      // set when a positioning ends (interrupt 3 + motor)
  bool stallEvent = false;        // set when the motor stalls (interrupt 15 + motor)
  int32_t mechLoad = 0;           // mechanical load 0..1023
  bool stalled = false;           // extended error flags bit 0 until the next move
  bool reachedWindow = false;     // stopped within the target window (a BLDC positioning)

  int32_t Actual() const;
  bool RefPressed() const;
  bool LeftLimit() const;
  bool RightLimit() const;
  bool Reached() const { return mode == mIdle && (reachedWindow || Actual() == target); }
  bool Moving() const { return mode != mIdle || v != 0; }
  void Stop();
};

class TDriveModel {
public:
  // The motors read their speeds, accelerations and switch settings from params.
  // A module type with a BLDC axis parameter table drives brushless motors
  // (bldcmotor.h): the motion commands and the measured parameters are theirs, and
  // their factory values go into the parameter store.
  TDriveModel(TParameterStore &params, int motors);
  ~TDriveModel();

  int Count() const { return int(motors_.size()); }
  TVirtualMotor &Motor(int i) { return *motors_[size_t(i)]; }
  const TVirtualMotor &Motor(int i) const { return *motors_[size_t(i)]; }
  bool AnyMoving() const;
  void StopAll();
  // MST: a stepper stops at once; a BLDC motor brakes under control.
  void Stop(int motor);
  // The brushless motor of a motor number, or nullptr on a stepper module.
  TBLDCMotor *BLDC(int motor) const;
  // One simulated millisecond for every motor.
  void Tick();
  // Motion state after a power cycle: everything at 0, standing (the mechanical load
  // is a property of the machine and stays).
  void PowerUp();

  // ---- Motion commands ----
  void Rotate(int motor, int32_t speed);               // ROR (positive) / ROL (negative)
  void MoveTo(int motor, int32_t target);              // MVP
  void StartReferenceSearch(int motor);                // RFS START
  void StopReferenceSearch(int motor);                 // RFS STOP
  void SetActualPosition(int motor, int32_t position); // SAP 1
  void SetMechanicalLoad(int motor, int32_t load);

  // The axis parameters the drive measures rather than stores (positions, speeds,
  // switches, load, current scale, stall): their value, or nothing for a stored
  // parameter.  A load reading draws fresh noise.
  std::optional<int32_t> ReadMeasured(int motor, uint8_t n);

  TLoadModel &Load() { return load_; }
  const TLoadModel &Load() const { return load_; }

private:
  void Tick(int index, TVirtualMotor &m);
  void Mirror(int index); // the BLDC motor's state into its TVirtualMotor

  TParameterStore &params_;
  TLoadModel load_;
  std::vector<std::unique_ptr<TVirtualMotor>> motors_;
  std::vector<std::unique_ptr<TBLDCMotor>> bldc_; // empty on a stepper module
};

// The nearest 32-bit integer of v, saturated.
int32_t VirtualClamp32(double v);
