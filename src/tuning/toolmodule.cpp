/*
 * Reads the connected module's firmware version and module type, then decides whether a tuning
 * tool may open. ReadToolModule sends the firmware-version command and checks the reply's digit
 * layout. It converts the reply into a TToolModule, which stays invalid on any failure. Each Open…
 * function opens the interface, reads the module, checks the feature (and for LoadSense the
 * firmware), then shows the tool or an error. It closes the interface again afterwards. Only the
 * stall profiler falls back to offline mode when no module answers.
 */
#include "tuning/toolmodule.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "lang/instructionset.h"
#include "modules/modulecatalogue.h"

#include <QStringList>

#include <algorithm>
#include <span>

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

} // namespace

// Reads bytes 1, 2, 3, 7 and 8, so reply must hold at least nine bytes; only byte 1 may also be
// 'C'.
bool IsToolVersionReply(const uint8_t *reply) {
  return (IsDigit(reply[1]) || reply[1] == 'C') && IsDigit(reply[2]) && IsDigit(reply[3]) && IsDigit(reply[7]) &&
         IsDigit(reply[8]);
}

TToolModule ReadToolModule(TRequestEngine &engine) {
  TToolModule m;
  const uint8_t data[8] = {cmdGetFirmwareVersion, 0, 0, 0, 0, 0, 0, 0};
  // Short-circuit order matters: the reply is checked only after a reply arrived, and its
  // characters only after CheckReply accepted it.
  if (!engine.SendKAPLAndWait(engine.Settings().DeviceAddress(), data) || !engine.CheckReply(data, false) ||
      !IsToolVersionReply(engine.KAPLReply))
    return m;
  const std::span<const uint8_t> reply(engine.KAPLReply, 9);
  try {
    // The character test leaves the first firmware digit unchecked; a letter there
    // makes the version unreadable, which counts as no valid reply.
    m.FirmwareVersion = FirmwareVersionFromVersion(reply);
  } catch (const EConvertError &) {
    return m;
  }
  // Valid is set only once the version converted, so the module type is never taken from a
  // rejected reply.
  m.Valid = true;
  m.ModuleType = ModuleTypeFromVersion(reply);
  return m;
}

QStringList ToolMotorItems(int motors) {
  QStringList items;
  // The count is clamped to 1..6: 0 motors still gives "Motor 0", and 9 motors gives "Motor 0" to
  // "Motor 5".
  for (int i = 0; i < std::clamp(motors, 1, 6); ++i) items << QStringLiteral("Motor %1").arg(i);
  return items;
}

void OpenLoadSenseTool(TRequestEngine &engine, TMessageService &messages,
                       const std::function<void(int moduleType)> &showTool) {
  if (!engine.OpenInterface()) {
    engine.ErrorInterface();
    return;
  }
  const TToolModule m = ReadToolModule(engine);
  if (!m.Valid) messages.ErrorBox(LoadSenseNoReplyText);
  else if (!ModuleHasFeature(m.ModuleType, mfLoadSense)) messages.ErrorBox(LoadSenseNotAvailableText);
  else if (LoadSenseFirmwareAccepted(m.ModuleType, m.FirmwareVersion)) showTool(m.ModuleType);
  else messages.ErrorBox(LoadSenseFirmwareText);
  engine.CloseInterface();
}

void OpenStallProfiler(TRequestEngine &engine, TMessageService &messages,
                       const std::function<void(bool offline, int moduleType)> &showTool) {
  bool offline = false;
  TToolModule m;
  // The interface did not open here, so this path calls no CloseInterface.
  if (!engine.OpenInterface()) {
    engine.ErrorInterface();
    offline = true;
  } else {
    m = ReadToolModule(engine);
    if (!m.Valid) {
      messages.ErrorBox(LoadSenseNoReplyText);
      engine.CloseInterface();
      offline = true;
    }
  }
  if (offline) {
    // No module type is known: the unknown-type row (three motors) applies.
    showTool(true, UnknownModuleType);
    return;
  }
  if (!ModuleHasFeature(m.ModuleType, mfLoadSense)) messages.ErrorBox(LoadSenseNotAvailableText);
  else if (LoadSenseFirmwareAccepted(m.ModuleType, m.FirmwareVersion)) showTool(false, m.ModuleType);
  else messages.ErrorBox(LoadSenseFirmwareText);
  // Also after the refusal for a module without LoadSense: the command that opened
  // the interface closes it.
  engine.CloseInterface();
}

void OpenLoadTrimTool(TRequestEngine &engine, TMessageService &messages,
                      const std::function<void(int moduleType)> &showTool) {
  if (!engine.OpenInterface()) {
    engine.ErrorInterface();
    return;
  }
  const TToolModule m = ReadToolModule(engine);
  if (!m.Valid) messages.ErrorBox(LoadTrimNoReplyText);
  else if (!ModuleHasFeature(m.ModuleType, mfLoadTrim)) messages.ErrorBox(LoadTrimNotAvailableText);
  else showTool(m.ModuleType);
  engine.CloseInterface();
}
