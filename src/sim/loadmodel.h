#pragma once
// The virtual module's load measurement: the load value (axis parameter 206) of a
// turning motor, stall detection, and the load-adaptive current control (loadTrim)
// with its actual current scale (parameter 180).  The drive model asks it every
// simulated millisecond and on every read.
//
// Two driver families, told apart by the module's axis parameters:
//   Vantel (no parameter 174): load value 0..7.
//   Corvel (parameter 174, loadSense2): load value 0..1023, loadSense2 stall detection
//     (174, 181) and, where the module has 168..172, loadTrim.
// The scale of the load value follows the tool that reads it on this type and
// firmware: the LoadSense tools (adjusting tool and profiler) show 0..7, the LoadTrim
// tool 0..1023.  A Corvel type that has the LoadSense tools runs them from firmware
// 3.07 on (the one type that accepts every firmware has a Vantel driver), and that
// firmware reports the load value on their scale, 0..7, with their stall rule on
// parameter 205 ("first-generation scale"); loadSense2's stop on stall and loadTrim
// go on working on the driver's 0..1023 measurement.  Older firmware, and the Corvel
// types without the LoadSense tools, report 0..1023.
//
// Load value.  0 while a motor stands.  Turning at speed v (microsteps/s) with the
// mechanical load L (0..1023) it is round(F * m), F the full scale (7 or 1023) and
//   m = (1 - exp(-|v| / 300)) - 0.25 * exp(-((|v| - 600) / 60)^2) - (L / 1023) * 128 / I
// The first term is what a free motor shows: its back-EMF, which the measurement
// needs, grows with the speed, so the value rises from 0 at standstill and levels off
// (0.63 at 300, 0.96 at 1000 microsteps/s).  I is the motor current: the run current
// (parameter 6, 0..255; on evaluation boards the current scale 0..31 times 8),
// lowered by loadTrim to I * cs / full.  The middle term is a mechanical resonance
// around 600 microsteps/s that costs torque, negligible outside 450..750.
// Each read adds Gaussian noise whose standard deviation is NoisePercent of F, times
//   0.5 + 1.5 * exp(-((|v| - 600) / 250)^2) + 2 * exp(-|v| / 100):
// readings scatter around the resonance and most near standstill, where the small
// back-EMF makes them useless.  The loadSense2 filter (173 = 1) divides the noise by 4.
// Stall detection and loadTrim use the value without noise.
//
// Stall.  A turning motor stops and counts as stalled when
//   Vantel, and Corvel on the first-generation scale: parameter 205 (1..7) is set, the
//     motor does not speed up in this millisecond, mixed decay is off (|v| below
//     parameter 203) and the load value 0..7 is below parameter 205;
//   Corvel on its own scale: parameter 205 is set, the motor does not speed up in
//     this millisecond and the load value is 16 * 205 or below;
//   Corvel, either scale: parameter 181 (stop on stall) is set, |v| is at least 181
//     and the 0..1023 value is 8 * (174 + 64) or below (174: -63..63).
//
// loadTrim (Corvel modules with 168..172).  The full current scale is run current / 8
// (evaluation boards: the run current itself), 0..31.  While the motor stands,
// parameter 180 reads the standby current scale (7 / 8).  Turning below the threshold
// speed (182) or with hysteresis start (172) 0, the current is full.  Otherwise every
// 8 ms the 0..1023 value is compared with the band 32 * 172 .. 32 * (172 + 170 + 1):
// below it the current scale rises by 1, 2, 4 or 8 (171: up step 0..3); above it, it
// falls by 1 every 32, 8, 2 or 1 comparisons (169: down step 0..3); it stays between
// full >> (168 + 1) and full (168: minimum one half or one quarter).

#include "sim/virtualtypes.h"

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

class TParameterStore;

struct TLoadDriver {
  bool Corvel = false;       // loadSense2 / loadTrim measuring 0..1023; else Vantel 0..7
  bool FirstGeneration = false; // Corvel reporting 0..7 for the LoadSense tools
  bool LoadTrim = false;     // the module has the loadTrim parameters 168..172
  bool EvalBoard = false;    // currents given as current scale 0..31
  double NoisePercent = 0;   // noise of a reading, percent of the full scale
  // The driver of a module: its family from the parameter store, the evaluation
  // boards from the module catalogue, the noise from the identity.
  static TLoadDriver Of(const TVirtualModuleIdentity &identity, const TParameterStore &params);
};

class TLoadModel {
public:
  TLoadModel(const TParameterStore &params, int motors);

  void SetDriver(const TLoadDriver &driver) { driver_ = driver; }
  const TLoadDriver &Driver() const { return driver_; }
  // The scale of the load value the module reports.
  int FullScale() const { return driver_.Corvel && !driver_.FirstGeneration ? 1023 : 7; }

  // A reading of the load value (noise drawn afresh); OnRead sees it.
  int32_t Read(int motor, double speed, int32_t mechLoad);
  // The value without noise, on the reported scale.
  int32_t Value(int motor, double speed, int32_t mechLoad) const;
  // The value without noise on a scale of 0..scale.
  int32_t ValueOn(int scale, int motor, double speed, int32_t mechLoad) const;
  // One simulated millisecond of a turning motor (speed now, previous speed): loadTrim
  // and stall detection.  True when the motor stalls.
  bool Tick(int motor, double speed, double previousSpeed, int32_t mechLoad);
  // The actual current scale (parameter 180).
  int32_t ActualCurrentScale(int motor, double speed) const;
  // After a power cycle the current is full again.
  void PowerUp();

  // Observer of every reading (tests compare what a host measured with it).
  std::function<void(int motor, int32_t value)> OnRead;

private:
  struct TMotorLoad {
    int scale = -1;        // loadTrim's current scale, -1: full
    int tick = 0;          // milliseconds since the last comparison
    int downCount = 0;     // comparisons above the band since the last step down
    std::mt19937 random;
  };
  int FullCurrentScale(int motor) const;
  int CurrentScale(int motor) const;
  double Margin(int motor, double speed, int32_t mechLoad) const;
  double Sigma(int motor, double speed) const;

  const TParameterStore &params_;
  TLoadDriver driver_;
  std::vector<TMotorLoad> motors_;
};
