#pragma once
// The settings a module keeps about itself, read and changed without a window: its
// serial and CAN communication parameters, its firmware revision, the write lock of
// its configuration EEPROM, the factory reset and the automatic start of its stored
// KAPL program.  The "Configure a Module" dialog forwards its buttons here; tests
// drive the same calls against a module.
//
// Every action is one or a few global-parameter commands (bank 0) to DeviceAddress
// through the request engine, whose interface the caller has opened.  Questions and
// messages go through the engine's message service.  Nothing is kept on the PC: the
// workbench's own interface settings stay as they are, so after changing the
// module's address, baud rate or CAN IDs the user adapts the options to reach the
// module again.
//
// Value encodings:
//   - address, reply address, telegram pause time: the number in the lowest value
//     byte (global parameters 66, 76, 75);
//   - baud rate: the index of the rate in BaudRateTexts() (global parameter 65);
//   - CAN IDs: the whole 32-bit number, decimal or hexadecimal after a leading "$"
//     (global parameters 71 and 70);
//   - CAN bit rate: the index in CanBitRateTexts() plus 1 (global parameter 69).
//
// Message texts are the module's own (spelling included): callers and tests compare
// them as they stand.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class TRequestEngine;

// Global parameters (bank 0) of the communication and configuration settings.
enum TModuleSettingParameter : uint8_t {
  gpBaudRate = 65,
  gpSerialAddress = 66,
  gpCanBitRate = 69,
  gpCanReplyId = 70,
  gpCanId = 71,
  gpEepromLock = 73,
  gpTelegramPause = 75,
  gpSerialHostAddress = 76,
  gpAutoStart = 77
};

// The lists of the baud rate and CAN bit rate fields, in value order.
const QStringList &BaudRateTexts();
const QStringList &CanBitRateTexts();
// The value a list entry is sent as: baud rate "115200" -> 7, CAN bit rate "1000" -> 8.
// -1 for a text that is not in the list.
int BaudRateValue(const QString &text);
int CanBitRateValue(const QString &text);
// A CAN ID as typed: decimal, or hexadecimal after a leading "$" ("$7F" -> 127), with
// an optional sign; "$FFFFFFFF" gives all 32 bits.  Nothing for any other text.
std::optional<int32_t> CanIdFromText(const QString &text);
// The message for a CAN ID text that is not a number.
QString NotANumberText(const QString &text);

// Message texts.
extern const QString CommunicationErrorText;  // no reply to a setting
extern const QString ParameterRefusedText;    // a setting refused (EEPROM locked?)
extern const QString ParameterChangedText;    // a setting changed
extern const QString LockQuestionText, UnlockQuestionText, FactoryDefaultQuestionText;
extern const QString AutostartOnQuestionText, AutostartOffQuestionText;
extern const QString LockFailedText, UnlockFailedText, AutostartFailedText;

class TModuleSettings {
public:
  // The engine (and its settings and message service) must outlive this object.
  explicit TModuleSettings(TRequestEngine &engine);

  // Called with true before each request and with false when its reply came or the
  // wait ended, before any message, so that a window can show the hourglass.
  std::function<void(bool busy)> Busy;

  // ---- Communication parameters ----
  // Each sends one SGP and tells the user the outcome: an error box when no reply
  // came or the module refused, else an information box.  True when changed.
  bool ApplyModuleAddress(int address);    // 1..255
  bool ApplyReplyAddress(int address);     // 1..255
  bool ApplyBaudRate(const QString &rate); // an entry of BaudRateTexts()
  bool ApplyPauseTime(int pause);          // 0..255
  // A CAN ID that is not a number shows NotANumberText and sends nothing.
  bool ApplyCanId(const QString &text);
  bool ApplyCanReplyId(const QString &text);
  bool ApplyCanBitRate(const QString &kbit); // an entry of CanBitRateTexts()

  // ---- Module state ----
  // The firmware revision text: "VRAX-" and the version for a numeric or "C" type,
  // "Vesk " and version characters 4..8 for the older family, "invalid reply" for
  // anything else, "no reply" without a reply.
  QString FirmwareRevision();
  // "locked" / "unlocked", or "no reply" when no reply came or it was refused.
  QString EepromState();
  // Asks, then locks / unlocks and returns the new EepromState() text.  Nothing when
  // the user said No, or when the module refused (after an error box): the shown
  // state text then stays as it was.
  std::optional<QString> Lock();
  std::optional<QString> Unlock();
  // Asks, then sends the factory reset with the lock code as its confirmation.  The
  // reply is not looked at and no message follows.  True when the user said Yes: the
  // EEPROM and auto start texts are then no longer true and are cleared.
  bool FactoryDefault();
  // "active" / "inactive", or "no reply".
  QString AutostartState();
  // Ask, switch auto start on / off, and return the new AutostartState() text;
  // nothing when the user said No or the module refused (after an error box).
  std::optional<QString> AutostartOn();
  std::optional<QString> AutostartOff();

private:
  // Sends SGP type with value and reports as the communication apply buttons do.
  bool Apply(uint8_t type, int32_t value);
  bool ApplyId(uint8_t type, const QString &text);
  // Sends a request; true when a reply came.
  bool Request(const uint8_t data[8]);
  // Sends a request; true when a reply came and CheckReply accepted it.
  bool SendChecked(uint8_t command, uint8_t type, int32_t value);
  std::optional<QString> ChangeSetting(const QString &question, uint8_t type, int32_t value,
                                       const QString &failure, QString (TModuleSettings::*state)());

  TRequestEngine &engine_;
};
