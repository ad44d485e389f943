// Reading and changing the settings a module keeps about itself.

#include "modconf/modulesettings.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "lang/instructionset.h"
#include "modules/moduleconfiguration.h"

#include <span>

namespace {

// Command bytes, placed in byte 0 of a request frame.
constexpr uint8_t CmdSGP = 9;
constexpr uint8_t CmdGGP = 10;
constexpr uint8_t CmdFactoryDefault = 137;
constexpr uint8_t CmdFirmwareVersion = 136;

// A plain ASCII digit test on a raw reply byte.
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

} // namespace

const QString CommunicationErrorText =
    QStringLiteral("Communication error! Please check the conection and the \r"
                   "settings in the \"Options\" dialogue!");
const QString ParameterRefusedText = QStringLiteral("An error ocurred while setting the parameter (EEPROM locked?)!");
const QString ParameterChangedText = QStringLiteral("The parameter has been changed successfuly");
const QString LockQuestionText = QStringLiteral("After locking the configuration EEPROM,\r"
                                                "STAP and STGP commands will no longer work.\r"
                                                "Do you want to continue?");
const QString UnlockQuestionText = QStringLiteral("This will unlock the configuration EEPROM,\r"
                                                  "STAP and STGP commands will work again.\r"
                                                  "Do you want to continue?");
const QString FactoryDefaultQuestionText = QStringLiteral("This will restore ALL settings\r"
                                                          "to their factory default values.\r"
                                                          "Do you want to continue?");
const QString AutostartOnQuestionText = QStringLiteral("This will make a KAPL program in the module\r"
                                                       "start automatically after each power on / reset.\r"
                                                       "Do you want to continue?");
const QString AutostartOffQuestionText = QStringLiteral("This will turn off the KAPL auto start feature.\r"
                                                        "Do you want to continue?");
const QString LockFailedText = QStringLiteral("The EEPROM could not be locked!");
const QString UnlockFailedText = QStringLiteral("The EEPROM could not be unlocked!");
const QString AutostartFailedText = QStringLiteral("The autostart flag could not be changed!");

// The first eight rates a module takes.
const QStringList &BaudRateTexts() {
  // Built once, on first use. A text's position in this list is the code sent for it, so
  // BaudRateValue gives 0 to 7, or -1 for an unknown text.
  static const QStringList t = [] {
    QStringList l;
    for (int i = 0; i < 8; ++i) l << QString::number(ModuleBaudRate(i));
    return l;
  }();
  return t;
}

const QStringList &CanBitRateTexts() {
  static const QStringList t = {"10", "20", "50", "100", "125", "250", "500", "1000"};
  return t;
}

int BaudRateValue(const QString &text) { return int(BaudRateTexts().indexOf(text)); }

int CanBitRateValue(const QString &text) {
  const qsizetype i = CanBitRateTexts().indexOf(text);
  // Unlike the baud rate, the CAN code is 1-based: "10" gives 1, "1000" gives 8, and an unknown
  // text gives -1.
  return i < 0 ? -1 : int(i) + 1;
}

std::optional<int32_t> CanIdFromText(const QString &text) {
  // The standard integer conversion; a binary number ("%...") is no CAN ID.
  if (text.trimmed().startsWith(QLatin1Char('%'))) return std::nullopt;
  return TryParseInteger(text);
}

QString NotANumberText(const QString &text) {
  return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

TModuleSettings::TModuleSettings(TRequestEngine &engine) : engine_(engine) {}

// Busy, when set, is called with true before the blocking send and with false after it. The result
// says only whether a reply arrived, not whether it was accepted.
bool TModuleSettings::Request(const uint8_t data[8]) {
  if (Busy) Busy(true);
  const bool replied = engine_.SendKAPLAndWait(engine_.Settings().DeviceAddress(), data);
  if (Busy) Busy(false);
  return replied;
}

bool TModuleSettings::SendChecked(uint8_t command, uint8_t type, int32_t value) {
  // The frame holds the command, the type, a zero byte, the value big-endian in bytes 3 to 6, and
  // a zero byte. 0x12345678 becomes 12 34 56 78, and -1 becomes FF FF FF FF through the unsigned
  // cast. CheckReply runs only when a reply arrived.
  const uint8_t data[8] = {command, type, 0, uint8_t(uint32_t(value) >> 24), uint8_t(uint32_t(value) >> 16),
                           uint8_t(uint32_t(value) >> 8), uint8_t(value), 0};
  return Request(data) && engine_.CheckReply(data, false);
}

bool TModuleSettings::Apply(uint8_t type, int32_t value) {
  // The same frame with the set command. A missing reply and a refused reply get different error
  // boxes, and success gets an info box, so callers show nothing themselves.
  const uint8_t data[8] = {CmdSGP, type, 0, uint8_t(uint32_t(value) >> 24), uint8_t(uint32_t(value) >> 16),
                           uint8_t(uint32_t(value) >> 8), uint8_t(value), 0};
  TMessageService &messages = engine_.Messages();
  if (!Request(data)) {
    messages.ErrorBox(CommunicationErrorText);
    return false;
  }
  if (!engine_.CheckReply(data, false)) {
    messages.ErrorBox(ParameterRefusedText);
    return false;
  }
  messages.InfoBox(ParameterChangedText);
  return true;
}

// The three single-byte fields travel in the lowest value byte only.
bool TModuleSettings::ApplyModuleAddress(int address) { return Apply(gpSerialAddress, address & 0xFF); }
// The mask drops the higher bits: 300 is sent as 44.
bool TModuleSettings::ApplyReplyAddress(int address) { return Apply(gpSerialHostAddress, address & 0xFF); }
bool TModuleSettings::ApplyPauseTime(int pause) { return Apply(gpTelegramPause, pause & 0xFF); }

bool TModuleSettings::ApplyBaudRate(const QString &rate) {
  const int v = BaudRateValue(rate);
  // An unknown rate text returns false with no message box and no request.
  return v >= 0 && Apply(gpBaudRate, v);
}

bool TModuleSettings::ApplyCanBitRate(const QString &kbit) {
  const int v = CanBitRateValue(kbit);
  return v >= 0 && Apply(gpCanBitRate, v);
}

bool TModuleSettings::ApplyId(uint8_t type, const QString &text) {
  const std::optional<int32_t> id = CanIdFromText(text);
  // A text that is not an integer, or is a binary number, stops here with its own error box.
  if (!id) {
    engine_.Messages().ErrorBox(NotANumberText(text));
    return false;
  }
  return Apply(type, *id);
}

bool TModuleSettings::ApplyCanId(const QString &text) { return ApplyId(gpCanId, text); }
bool TModuleSettings::ApplyCanReplyId(const QString &text) { return ApplyId(gpCanReplyId, text); }

// Only the command byte is set. CheckReply is not used; the reply is judged by its content alone.
QString TModuleSettings::FirmwareRevision() {
  const uint8_t data[8] = {CmdFirmwareVersion, 0, 0, 0, 0, 0, 0, 0};
  if (!Request(data)) return QStringLiteral("no reply");
  const uint8_t *r = engine_.KAPLReply;
  // The reply is recognised by bytes 1 to 3. A digit or 'C' followed by two digits gives the first
  // form, built from the first nine reply bytes. 'Q', 'V', 'X' gives the second form, with five
  // Latin-1 characters from byte 4. Any other pattern is "invalid reply".
  if ((IsDigit(r[1]) || r[1] == 'C') && IsDigit(r[2]) && IsDigit(r[3]))
    return QStringLiteral("VRAX-") + VersionDisplayText(std::span<const uint8_t>(r, 9));
  if (r[1] == 'Q' && r[2] == 'V' && r[3] == 'X')
    return QStringLiteral("Vesk ") + QString::fromLatin1(reinterpret_cast<const char *>(r + 4), 5);
  return QStringLiteral("invalid reply");
}

QString TModuleSettings::EepromState() {
  // A query with value 0. If the lowest byte of the reply value is 1 the EEPROM is locked, any
  // other value means unlocked; "no reply" also covers a reply that CheckReply rejects.
  if (!SendChecked(CmdGGP, gpEepromLock, 0)) return QStringLiteral("no reply");
  return (engine_.KAPLReplyValue & 0xFF) == 1 ? QStringLiteral("locked") : QStringLiteral("unlocked");
}

QString TModuleSettings::AutostartState() {
  if (!SendChecked(CmdGGP, gpAutoStart, 0)) return QStringLiteral("no reply");
  return (engine_.KAPLReplyValue & 0xFF) == 1 ? QStringLiteral("active") : QStringLiteral("inactive");
}

std::optional<QString> TModuleSettings::ChangeSetting(const QString &question, uint8_t type, int32_t value,
                                                      const QString &failure,
                                                      QString (TModuleSettings::*state)()) {
  TMessageService &messages = engine_.Messages();
  // Nothing is sent unless the user confirms. nullopt means declined or failed, and a failure has
  // already shown its box. On success the state is read back, so the returned text is what the
  // module now reports, not what was requested.
  if (!messages.Confirm(question)) return std::nullopt;
  if (!SendChecked(CmdSGP, type, value)) {
    messages.ErrorBox(failure);
    return std::nullopt;
  }
  return (this->*state)();
}

std::optional<QString> TModuleSettings::Lock() {
  return ChangeSetting(LockQuestionText, gpEepromLock, EepromLockCode, LockFailedText, &TModuleSettings::EepromState);
}

std::optional<QString> TModuleSettings::Unlock() {
  return ChangeSetting(UnlockQuestionText, gpEepromLock, EepromUnlockCode, UnlockFailedText,
                       &TModuleSettings::EepromState);
}

// Autostart is switched with the values 1 and 0; the state read back counts only a lowest byte of
// 1 as active.
std::optional<QString> TModuleSettings::AutostartOn() {
  return ChangeSetting(AutostartOnQuestionText, gpAutoStart, 1, AutostartFailedText, &TModuleSettings::AutostartState);
}

std::optional<QString> TModuleSettings::AutostartOff() {
  return ChangeSetting(AutostartOffQuestionText, gpAutoStart, 0, AutostartFailedText,
                       &TModuleSettings::AutostartState);
}

bool TModuleSettings::FactoryDefault() {
  if (!engine_.Messages().Confirm(FactoryDefaultQuestionText)) return false;
  // The frame carries EepromLockCode in its value bytes, big-endian like the others. The reply is
  // not checked: once the user confirms, the result is true whether or not the module answered.
  const uint32_t code = uint32_t(EepromLockCode);
  const uint8_t data[8] = {CmdFactoryDefault, 0, 0, uint8_t(code >> 24), uint8_t(code >> 16),
                           uint8_t(code >> 8), uint8_t(code), 0};
  Request(data);
  return true;
}
