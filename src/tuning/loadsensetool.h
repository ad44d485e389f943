#pragma once
// TLoadSenseTool: the logic of the LoadSense adjusting tool ("loadSense Adjusting
// Tool"), which watches the load indicator of a Vantel stepper driver while the motor
// turns and sets its stall detection threshold.  The window (TFormLoadSense) shows
// what this object holds and forwards the user's actions to it.
//
// While the tool lives it polls the load value (GAP 206 of the selected motor) every
// 25 ms through a TPolling (a poll without reply is given up after 1200 ms); every
// fourth poll asks the extended error flags instead (GAP 207), whose bit 0 tells that
// the motor stopped on the stall threshold (a module that refuses 207 is not asked
// again).  Two polls in a row given up (a module that has stopped answering, not one
// lost reply) show "The module does not respond." once per silence; the poll goes on.
// Every action that talks to the module suspends the poll first:
//   Rotate left/right:  SAP 203 (mixed decay threshold) 2048, SAP 5 Acceleration,
//                       SAP 205 StallThreshold, then ROL (left) or ROR (right) Velocity
//   Stop:               MST
//   Threshold slider:   position 0 is "Off" (threshold 0); position p gives 8 - p;
//                       SAP 205 with the new threshold
// Replies to these commands are not judged.  Acceleration and velocity are only
// remembered (they travel with the next rotate command).  With acceleration or velocity
// 0 the motor would not move: Rotate says so and sends nothing.  The motor is the item index
// of the motor list.  Closing stops the poll for good; the motor is not stopped.
//
// Commands() is the KAPL source that sets up the same state in a user program.

#include "tuning/polling.h"

#include <QObject>
#include <QStringList>

#include <cstdint>

class TMessageService;
class TRequestEngine;

inline const char *const LoadSenseZeroVelocityText =
    "The motor does not turn at velocity 0: set a velocity above 0.";
inline const char *const LoadSenseZeroAccelerationText =
    "The motor cannot speed up with acceleration 0: set an acceleration above 0.";

// The four command lines for motor m.
QStringList LoadSenseCommands(int motor, int acceleration, int velocity, int stallThreshold);
// Threshold of a slider position 0..7 (0: off, else 8 - position).
int LoadSenseThresholdOfPosition(int position);

class TLoadSenseTool : public QObject {
  Q_OBJECT
public:
  // options: the poll's timing (every 25 ms, a poll given up after 1200 ms; tests and
  // the fuzz target tick it themselves).
  TLoadSenseTool(TRequestEngine &engine, TMessageService &messages, QObject *parent = nullptr,
                 const TPollOptions &options = TPollOptions{25, 1200});
  ~TLoadSenseTool() override;

  // Starts the poll (the window calls it when it is created; the first poll goes out
  // with the first timer tick).
  void Start();
  // Ends the poll for good (the window closes).
  void Close();

  // ---- The user's actions ----
  void SetMotor(int motor);                // CbMotorChange
  void SetAcceleration(int acceleration);  // EditAccelerationChange
  void SetVelocity(int velocity);          // EditVelocityChange
  bool Rotate(bool left);                  // BtnLeftClick; false when refused
  void Stop();                             // BtnStopClick
  void SetThresholdPosition(int position); // TrackBarSDTChange

  // ---- State ----
  int Motor() const { return motor_; }
  uint8_t StallThreshold() const { return StallThreshold_; }
  uint16_t Velocity() const { return Velocity_; }
  uint16_t Acceleration() const { return Acceleration_; }
  // The last load value read (least significant byte of the reply value), 0 before
  // the first reply.
  int LoadValue() const { return loadValue_; }
  // The motor stopped on the stall threshold (bit 0 of parameter 207 as last read;
  // false again once a rotate command went out).
  bool Stalled() const { return stalled_; }
  QStringList Commands() const;
  TPolling &Poll() { return poll_; }

signals:
  void LoadValueChanged(int value);
  void StalledChanged(bool stalled);
  void CommandsChanged();

private:
  void Send(uint8_t cmd, uint8_t type, int32_t value);
  void SetStalled(bool stalled);

  TRequestEngine &engine_;
  TMessageService &messages_;
  TPolling poll_;
  uint8_t StallThreshold_ = 0;
  uint16_t Velocity_ = 0;
  uint16_t Acceleration_ = 0;
  int motor_ = 0;
  int loadValue_ = 0;
  bool stalled_ = false;
  int polls_ = 0;              // polls asked for, to interleave 207
  uint8_t pending_ = 206;      // the parameter the outstanding poll reads
  bool errorFlagsKnown_ = true; // the module answers GAP 207
};
