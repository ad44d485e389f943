#pragma once
// Opening the drive-tuning tools: which module is connected, and whether a tool may
// open on it.  Each Open... function runs the whole opening of its tool as the main
// window's menu command does: it opens the interface (on failure ErrorInterface),
// asks the firmware version (command 136), judges the module against the module
// catalogue, shows the refusal in an error box or calls showTool to run the tool's
// window modally, and closes the interface it opened.  The windows are handed in as
// callbacks so the openings run and are tested without widgets.
//
// The refusals (error kind, OK button):
//   LoadSense tool and profiler: "The module does not respond." (no or no valid
//     version reply), "loadSense is not available with the connected module.", and
//     the two-line firmware message below for firmware older than 3.07 (except on
//     the one type that accepts every firmware, see modulecatalogue.h).
//   LoadTrim tool: "The module does not respond!" and "loadSense2 and loadTrim are not
//     available with the connected module!".
// The profiler opens in offline mode when the interface cannot be opened (after
// ErrorInterface) or the module does not answer (after the message); offline it only
// loads, shows and exports profiles.

#include <QString>

#include <cstdint>
#include <functional>

class TMessageService;
class TRequestEngine;

inline const char *const LoadSenseNoReplyText = "The module does not respond.";
inline const char *const LoadSenseNotAvailableText = "loadSense is not available with the connected module.";
inline const char *const LoadSenseFirmwareText =
    "KAPL firmware version 3.07 or higher is needed to use this function.\r"
    "Please upgrade the firmware of your module.";
inline const char *const LoadTrimNoReplyText = "The module does not respond!";
inline const char *const LoadTrimNotAvailableText =
    "loadSense2 and loadTrim are not available with the connected module!";

// The connected module as its version reply tells it.
struct TToolModule {
  bool Valid = false;      // a reply came and passes the character test
  int ModuleType = 0;      // ModuleTypeFromVersion
  int FirmwareVersion = 0; // FirmwareVersionFromVersion, 307 for 3.07
};

// The character test of a version reply (the 9-byte reply datagram, characters in
// bytes 1..8): character 1 a digit or "C", characters 2, 3, 7 and 8 digits.
bool IsToolVersionReply(const uint8_t *reply);
// Sends the firmware-version request (136, type 0, motor 0, value 0) to DeviceAddress
// and judges the reply.  The interface must be open.
TToolModule ReadToolModule(TRequestEngine &engine);

// "Motor 0" ... for the motor list of a module type with `motors` motors: at least
// "Motor 0", at most "Motor 0" to "Motor 5".
QStringList ToolMotorItems(int motors);

// The menu commands.  showTool runs the tool's window modally and returns when it has
// closed; it receives the module type (the profiler: the unknown type when offline).
void OpenLoadSenseTool(TRequestEngine &engine, TMessageService &messages,
                       const std::function<void(int moduleType)> &showTool);
void OpenStallProfiler(TRequestEngine &engine, TMessageService &messages,
                       const std::function<void(bool offline, int moduleType)> &showTool);
void OpenLoadTrimTool(TRequestEngine &engine, TMessageService &messages,
                      const std::function<void(int moduleType)> &showTool);
