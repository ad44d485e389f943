#pragma once
// TLoadSenseTool: the logic of the LoadSense adjusting tool ("loadSense Adjusting
// Tool"), which watches the load indicator of a Vantel stepper driver while the motor
// turns and sets its stall detection threshold.  The window (TFormLoadSense) shows
// what this object holds and forwards the user's actions to it.
//
// While the tool lives it polls the load value (GAP 206 of the selected motor) every
// 25 ms through a TPolling (a poll without reply is given up after 1200 ms); every
// action that talks to the module suspends the poll first:
//   Rotate left/right:  SAP 203 (mixed decay threshold) 2048, SAP 5 Acceleration,
//                       SAP 205 StallThreshold, then ROL (left) or ROR (right) Velocity
//   Stop:               MST
//   Threshold slider:   position 0 is "Off" (threshold 0); position p gives 8 - p;
//                       SAP 205 with the new threshold
// Replies to these commands are not judged.  Acceleration and velocity are only
// remembered (they travel with the next rotate command).  The motor is the item index
// of the motor list.  Closing stops the poll for good; the motor is not stopped.
//
// Commands() is the KAPL source that sets up the same state in a user program.

#include "tuning/polling.h"

#include <QObject>
#include <QStringList>

#include <cstdint>

class TRequestEngine;

// The four command lines for motor m.
QStringList LoadSenseCommands(int motor, int acceleration, int velocity, int stallThreshold);
// Threshold of a slider position 0..7 (0: off, else 8 - position).
int LoadSenseThresholdOfPosition(int position);

class TLoadSenseTool : public QObject {
  Q_OBJECT
public:
  explicit TLoadSenseTool(TRequestEngine &engine, QObject *parent = nullptr);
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
  void Rotate(bool left);                  // BtnLeftClick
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
  QStringList Commands() const;
  TPolling &Poll() { return poll_; }

signals:
  void LoadValueChanged(int value);
  void CommandsChanged();

private:
  void Send(uint8_t cmd, uint8_t type, int32_t value);

  TRequestEngine &engine_;
  TPolling poll_;
  uint8_t StallThreshold_ = 0;
  uint16_t Velocity_ = 0;
  uint16_t Acceleration_ = 0;
  int motor_ = 0;
  int loadValue_ = 0;
};
