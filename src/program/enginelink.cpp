/*
 * Forwards each TModuleLink call to the request engine. Sends go to the device address in the
 * engine's settings, and the last reply and its value are read straight from the engine's fields.
 */
#include "program/enginelink.h"

#include <QCoreApplication>

#include "comm/requestengine.h"
#include "core/clock.h"
#include "core/globalsettings.h"

TEngineLink::TEngineLink(TRequestEngine &engine, const TClock *clock)
    : engine_(engine), clock_(clock ? clock : &engine.Clock()) {}

bool TEngineLink::OpenInterface() { return engine_.OpenInterface(); }
void TEngineLink::CloseInterface() { engine_.CloseInterface(); }
void TEngineLink::ErrorInterface() { engine_.ErrorInterface(); }

bool TEngineLink::SendKAPLAndWait(const uint8_t *data) {
  return engine_.SendKAPLAndWait(engine_.Settings().DeviceAddress(), data);
}

bool TEngineLink::CheckReply(const uint8_t *data, bool downloadMode) const {
  return engine_.CheckReply(data, downloadMode);
}

const uint8_t *TEngineLink::Reply() const { return engine_.KAPLReply; }
int32_t TEngineLink::ReplyValue() const { return engine_.KAPLReplyValue; }

void TEngineLink::ProcessEvents() { QCoreApplication::processEvents(); }

bool TEngineLink::Wait(const std::function<bool()> &done, int ms) {
  return engine_.WaitFor(done, ms);
}
