#pragma once
// A virtual module behind the request engine on a virtual clock, for the tests of the
// tuning tools: every datagram the engine sends is recorded (with whether it was an
// asynchronous poll), and Drive() lets simulated time pass while the event loop runs,
// so a module that does not answer times out at once.

#include <QCoreApplication>
#include <QTimer>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "scripteddialogs.h"
#include "sim/drivemodel.h"
#include "sim/virtualmodule.h"
#include "sim/virtualtransport.h"

#include <memory>

// One datagram as the engine sent it.
struct TSentDatagram {
  uint8_t Command = 0, Type = 0, Motor = 0;
  int32_t Value = 0;
  bool Async = false;
  qint64 At = 0;
  bool operator==(const TSentDatagram &o) const {
    return Command == o.Command && Type == o.Type && Motor == o.Motor && Value == o.Value;
  }
};

inline TSentDatagram Dg(uint8_t cmd, uint8_t type, uint8_t motor, int32_t value) {
  return {cmd, type, motor, value, false, 0};
}

inline QString Describe(const TSentDatagram &d) {
  return QStringLiteral("%1 %2 %3 %4%5").arg(d.Command).arg(d.Type).arg(d.Motor).arg(d.Value).arg(d.Async ? " async" : "");
}

class TRecordingTransport : public TVirtualTransport {
public:
  TRecordingTransport(TRequestEngine &engine, TVirtualModule &module, QList<TSentDatagram> &log, const TClock &clock)
      : TVirtualTransport(engine, module), log_(log), clock_(clock) {}
  bool SendDatagram(uint32_t addr, uint8_t frame[9], bool async) override {
    const int32_t v = int32_t((uint32_t(frame[4]) << 24) | (uint32_t(frame[5]) << 16) | (uint32_t(frame[6]) << 8) | frame[7]);
    log_.append({frame[1], frame[2], frame[3], v, async, clock_.NowMs()});
    return TVirtualTransport::SendDatagram(addr, frame, async);
  }

private:
  QList<TSentDatagram> &log_;
  const TClock &clock_;
};

struct TTuningRig {
  TGlobalSettings Settings;
  TScriptedDialogs Dialogs;
  TVirtualClock Clock;
  std::unique_ptr<TVirtualModule> Module;
  std::unique_ptr<TRequestEngine> Engine;
  QList<TSentDatagram> Sent;
  std::unique_ptr<QTimer> Driver;
  int StepMs = 1;

  explicit TTuningRig(const QByteArray &version = "1161V307", int motors = 1, double noise = 0) {
    TVirtualModuleIdentity id;
    id.Version = version;
    id.Motors = motors;
    id.LoadNoisePercent = noise;
    Module = std::make_unique<TVirtualModule>(Clock, id);
    Engine = std::make_unique<TRequestEngine>(Settings, Dialogs);
    Engine->SetClock(Clock);
    TVirtualModule *m = Module.get();
    Engine->SetVirtualModuleFactory([this, m](TRequestEngine &e) -> std::unique_ptr<TTransport> {
      return std::make_unique<TRecordingTransport>(e, *m, Sent, Clock);
    });
    Settings.ConnectionType = ctVirtualModule;
    Settings.ComAddress = 1;
    Drive();
  }
  ~TTuningRig() {
    Driver.reset();
    Engine.reset();
  }

  // Simulated time passes by StepMs on every pass of the event loop.
  void Drive() {
    Driver = std::make_unique<QTimer>();
    QObject::connect(Driver.get(), &QTimer::timeout, Driver.get(), [this] {
      Clock.Advance(StepMs);
      Module->Advance();
      Engine->Wake();
    });
    Driver->start(0);
  }

  // The synchronous datagrams sent since the log was last cleared.
  QList<TSentDatagram> Synchronous() const {
    QList<TSentDatagram> s;
    for (const TSentDatagram &d : Sent)
      if (!d.Async) s << d;
    return s;
  }
  // Direct access to the module's parameters, as a program would set them.
  int32_t Axis(uint8_t type, uint8_t motor = 0) { return Module->Parameters().Axis(motor)[type]; }
  void SetAxis(uint8_t type, int32_t value, uint8_t motor = 0) { Module->Parameters().Axis(motor)[type] = value; }
};
