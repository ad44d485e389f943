/*
 * Sends the program-control and stop-motor commands over a TModuleLink. Each function opens the
 * interface unless it is told the interface is already open, sends its datagrams in order through
 * short-circuit tests so that the first failure ends the sequence, shows at most one error box,
 * and closes only what it opened.
 */
#include "program/programcontrol.h"

#include "core/userdialogs.h"
#include "lang/instructionset.h"
#include "modules/modulecatalogue.h"
#include "modules/moduleidentity.h"
#include "program/modulelink.h"

#include <algorithm>

namespace {

// Builds an 8-byte datagram for cmd with zero arguments. With withXor the last byte becomes the
// exclusive-or of bytes 0..6; otherwise it keeps what FillDatagram put there. The result is true
// only when a reply came and CheckReply accepts it.
bool SendControl(TModuleLink &link, uint8_t cmd, bool withXor) {
  uint8_t d[8];
  TModuleLink::FillDatagram(d, cmd, 0, 0, 0);
  if (withXor) {
    uint8_t x = 0;
    for (int i = 0; i < 7; ++i) x ^= d[i];
    d[7] = x;
  }
  return link.SendKAPLAndWait(d) && link.CheckReply(d, false);
}

} // namespace

bool RunProgramControl(TProgramControl command, TModuleLink &link, TMessageService &messages) {
  if (!link.OpenInterface()) {
    link.ErrorInterface();
    return false;
  }
  bool ok = false;
  switch (command) {
  case pcRun:
    // The && chain sends reset only after stop is accepted, and run only after reset is.
    ok = SendControl(link, cmdStopApplication, false) &&
         SendControl(link, cmdResetApplication, false) &&
         SendControl(link, cmdRunApplication, false);
    break;
  case pcStop:
    ok = SendControl(link, cmdStopApplication, true);
    break;
  case pcContinue:
    ok = SendControl(link, cmdRunApplication, true);
    break;
  }
  if (!ok) messages.ErrorBox(QString::fromLatin1(ProgramControlErrorText));
  link.CloseInterface();
  return ok;
}

bool RunStopAllMotors(TModuleLink &link, TMessageService &messages, bool interfaceOpen) {
  if (!interfaceOpen && !link.OpenInterface()) {
    link.ErrorInterface();
    return false;
  }
  bool ok = false;
  // A failure here shows only the no-response box; ok stays false, so the common error box is
  // skipped.
  if (!link.Send(cmdGetFirmwareVersion)) {
    messages.ErrorBox(QStringLiteral("The module does not respond!"));
  } else {
    const TModuleIdentity id = IdentifyForTransfer(link.Reply());
    // A catalogue count of 0 or less still gives 1, so motor 0 is always sent; counts above 255
    // are capped to fit the one-byte motor index.
    const int motors = id.Valid ? std::clamp(ModuleMotorCount(id.ModuleType), 1, 255) : 1;
    ok = link.SendChecked(3, 0, 0, 0);
    // A module with fewer motors than its catalogue row refuses the first motor it does
    // not have: that ends the round, it is no failure.
    for (int m = 1; m < motors && ok; ++m)
      if (!link.SendChecked(3, 0, uint8_t(m), 0)) break;
    if (!ok) messages.ErrorBox(QString::fromLatin1(ProgramControlErrorText));
  }
  if (!interfaceOpen) link.CloseInterface();
  return ok;
}
