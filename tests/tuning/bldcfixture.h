#pragma once
// A BLDC configurator's surroundings for the tests: a virtual module of a chosen type
// on connection type 8, a request engine on a virtual clock that advances one
// millisecond per pass of the event loop, and a transport that records every datagram
// sent and counts the requests outstanding (a reply completes one).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <array>
#include <memory>
#include <vector>

#include "comm/requestengine.h"
#include "core/clock.h"
#include "core/globalsettings.h"
#include "modules/modulecatalogue.h"
#include "scripteddialogs.h"
#include "sim/virtualmodule.h"
#include "sim/virtualtransport.h"

using TSent = std::array<uint8_t, 4>; // command, type, motor, low byte of the value

class TWatchedTransport : public TVirtualTransport {
public:
  TWatchedTransport(TRequestEngine &engine, TVirtualModule &module) : TVirtualTransport(engine, module) {
    QObject::connect(&engine, &TRequestEngine::ReplyCompleted, this, [this] {
      if (Outstanding > 0) --Outstanding;
    });
  }
  bool SendDatagram(uint32_t addr, uint8_t frame[9], bool async) override {
    Sent.push_back({frame[1], frame[2], frame[3], frame[7]});
    Values.push_back(int32_t((uint32_t(frame[4]) << 24) | (uint32_t(frame[5]) << 16) | (uint32_t(frame[6]) << 8) |
                             frame[7]));
    MaxOutstanding = std::max(MaxOutstanding, ++Outstanding);
    return TVirtualTransport::SendDatagram(addr, frame, async);
  }
  std::vector<TSent> Sent;
  std::vector<int32_t> Values;
  int Outstanding = 0;
  int MaxOutstanding = 0;
};

struct TBLDCFixture {
  TGlobalSettings Settings;
  TScriptedDialogs Dialogs;
  TVirtualClock Clock;
  std::unique_ptr<TVirtualModule> Module;
  std::unique_ptr<TRequestEngine> Engine;
  TWatchedTransport *Transport = nullptr;
  QTimer Drive;

  // A module of `type` (firmware 1.50) answering after latencyMs on connection type 8;
  // the interface is open.
  explicit TBLDCFixture(int type, int latencyMs = 2) {
    TVirtualModuleIdentity id;
    id.Version = ModuleVersionText(type, 150);
    id.LatencyMs = latencyMs;
    Module = std::make_unique<TVirtualModule>(Clock, id);
    Engine = std::make_unique<TRequestEngine>(Settings, Dialogs);
    Engine->SetClock(Clock);
    Engine->SetVirtualModuleFactory([this](TRequestEngine &e) -> std::unique_ptr<TTransport> {
      auto t = std::make_unique<TWatchedTransport>(e, *Module);
      Transport = t.get();
      return t;
    });
    Settings.ConnectionType = ctVirtualModule;
    Settings.ComAddress = 1;
    QObject::connect(&Drive, &QTimer::timeout, [this] {
      Clock.Advance(1);
      Module->Advance();
      Engine->Wake();
    });
    Drive.start(0);
    Engine->OpenInterface();
  }
  ~TBLDCFixture() {
    Drive.stop();
    Engine->CloseInterface();
  }

  // The datagrams sent with this command, in order.
  std::vector<TSent> SentWith(uint8_t command) const {
    std::vector<TSent> r;
    for (const TSent &s : Transport->Sent)
      if (s[0] == command) r.push_back(s);
    return r;
  }
  // Lets virtual time pass.
  void Run(int ms) {
    const qint64 end = Clock.NowMs() + ms;
    while (Clock.NowMs() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // Runs the event loop one turn at a time until a poll is on its way.  A poll is
  // outstanding only for the module's latency in virtual milliseconds, one per turn of
  // the drive timer, so sampling every 50 ms of real time (QTRY_VERIFY) can miss every
  // such window on a busy machine.
  template <class Poll> bool WaitForPollOnItsWay(const Poll &poll, int realMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (poll.ReplyReady()) {
      if (t.elapsed() > realMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
  }
};
