#include "program/programcontrol.h"

#include "core/userdialogs.h"
#include "lang/instructionset.h"
#include "program/modulelink.h"

namespace {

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
