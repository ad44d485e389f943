#include "tuning/loadsensetool.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "tuning/toolmodule.h"

QStringList LoadSenseCommands(int motor, int acceleration, int velocity, int stallThreshold) {
  return {QStringLiteral("SAP 203, %1, 2048    //Disable Mixed Decay").arg(motor),
          QStringLiteral("SAP 5, %1, %2    //Set Acceleration").arg(motor).arg(acceleration),
          QStringLiteral("SAP 4, %1, %2    //Set maximum Velocity").arg(motor).arg(velocity),
          QStringLiteral("SAP 205, %1, %2    //Setup LoadSense").arg(motor).arg(stallThreshold)};
}

int LoadSenseThresholdOfPosition(int position) { return position <= 0 ? 0 : 8 - position; }

TLoadSenseTool::TLoadSenseTool(TRequestEngine &engine, TMessageService &messages, QObject *parent,
                               const TPollOptions &options)
    : QObject(parent), engine_(engine), messages_(messages), poll_(engine, options) {
  poll_.SetRequest([this] {
    pending_ = errorFlagsKnown_ && ++polls_ % 4 == 0 ? 207 : 206;
    return TPollRequest{6, pending_, uint8_t(motor_), 0};
  });
  poll_.SetReceiver([this](const TPollReply &r) {
    if (pending_ == 207) {
      if (r.Status() == 100) SetStalled(r.Value & 1);
      else errorFlagsKnown_ = false; // a module without the flags: the load value only
      return;
    }
    loadValue_ = r.Reply[7];
    emit LoadValueChanged(loadValue_);
  });
  // A module that stops answering is reported once per silence, with the tool's text
  // for a module that does not respond, so that a frozen bar does not pass for a live
  // one.  Shown from the event loop: the poll goes on behind the message and the bar
  // moves again when the module answers.
  poll_.SetSilenceHandler([this] {
    QMetaObject::invokeMethod(
        this, [this] {
          if (!poll_.Stopped()) messages_.ErrorBox(QString::fromLatin1(LoadSenseNoReplyText));
        },
        Qt::QueuedConnection);
  });
}

void TLoadSenseTool::SetStalled(bool stalled) {
  if (stalled == stalled_) return;
  stalled_ = stalled;
  emit StalledChanged(stalled);
}

TLoadSenseTool::~TLoadSenseTool() { poll_.Stop(); }

void TLoadSenseTool::Start() { poll_.Start(); }

void TLoadSenseTool::Close() { poll_.Stop(); }

QStringList TLoadSenseTool::Commands() const {
  return LoadSenseCommands(motor_, Acceleration_, Velocity_, StallThreshold_);
}

void TLoadSenseTool::SetMotor(int motor) {
  motor_ = motor;
  emit CommandsChanged();
}

void TLoadSenseTool::SetAcceleration(int acceleration) {
  Acceleration_ = uint16_t(acceleration);
  emit CommandsChanged();
}

void TLoadSenseTool::SetVelocity(int velocity) {
  Velocity_ = uint16_t(velocity);
  emit CommandsChanged();
}

void TLoadSenseTool::Send(uint8_t cmd, uint8_t type, int32_t value) {
  // The reply is not judged: a module that does not answer leaves the tool as it is.
  engine_.SendKAPLAndWait(engine_.Settings().DeviceAddress(), cmd, type, uint8_t(motor_), value);
}

bool TLoadSenseTool::Rotate(bool left) {
  QStringList why;
  if (Velocity_ == 0) why << QLatin1String(LoadSenseZeroVelocityText);
  if (Acceleration_ == 0) why << QLatin1String(LoadSenseZeroAccelerationText);
  if (!why.isEmpty()) {
    messages_.ErrorBox(why.join(QLatin1Char('\r')));
    return false;
  }
  TPollSuspension suspended(poll_);
  Send(5, 203, 2048);
  Send(5, 5, Acceleration_);
  Send(5, 205, StallThreshold_);
  Send(left ? 2 : 1, 0, Velocity_);
  SetStalled(false); // the module clears the flag with the rotate command
  return true;
}

void TLoadSenseTool::Stop() {
  TPollSuspension suspended(poll_);
  Send(3, 0, 0);
}

void TLoadSenseTool::SetThresholdPosition(int position) {
  {
    TPollSuspension suspended(poll_);
    StallThreshold_ = uint8_t(LoadSenseThresholdOfPosition(position));
    Send(5, 205, StallThreshold_);
  }
  emit CommandsChanged();
}
