// The direct-mode window's dealings with the module.

#include "directmode/directmodesession.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "lang/instructionset.h"

#include <algorithm>
#include <span>

TDirectModeSession::TDirectModeSession(TRequestEngine &engine) : engine_(engine) {
  // The field starts at the configured module address, clamped to the largest address the
  // connection type allows. For example, a configured 300 with a maximum of 255 starts the field
  // at 255. Taking the unsigned minimum first keeps the cast to int in range.
  MAddr = int(std::min<uint32_t>(engine_.Settings().DeviceAddress(), uint32_t(AddressMax())));
}

int TDirectModeSession::ConnectionType() const { return engine_.Settings().ConnectionType; }
int TDirectModeSession::AddressMax() const { return DirectModeAddressMax(ConnectionType()); }
bool TDirectModeSession::AddressEnabled() const { return DirectModeAddressEnabled(ConnectionType()); }

int TDirectModeSession::Detect(const std::function<int()> &askModuleType) {
  // Detect borrows Cmd, the manual entry's buffer, for its own request. Zeroing it leaves byte 0
  // as the only set byte, and UpdateManualPreview at the end rebuilds Cmd from the manual fields.
  Cmd.fill(0);
  Cmd[0] = 136;
  int type = UnknownModuleType;
  bool ok = engine_.SendKAPLAndWait(engine_.Settings().DeviceAddress(), Cmd.data());
  // A reply counts only after CheckReply accepts it. A missing or rejected reply falls through to
  // askModuleType, and with no callback the type stays UnknownModuleType.
  if (ok) ok = engine_.CheckReply(Cmd.data(), false);
  if (ok) {
    const uint8_t *r = engine_.KAPLReply;
    // Reply bytes 1 to 3 are compared with the older family's code; any other version is read by
    // ModuleTypeFromVersion over all 9 reply bytes.
    if (r[1] == QVXFamilyCode[0] && r[2] == QVXFamilyCode[1] && r[3] == QVXFamilyCode[2])
      type = QVXModuleType;
    else
      type = ModuleTypeFromVersion(std::span<const uint8_t>(r, 9));
  } else if (askModuleType) {
    type = askModuleType();
  }
  Selection.SetModuleIndex(FindModuleIndex(type));
  // From here on ModuleName returns the selected catalogue row's name, even when the user gave the
  // type.
  detected_ = true;
  UpdateManualPreview();
  return type;
}

QString TDirectModeSession::ModuleName() const {
  if (!detected_) return {};
  const std::string_view n = Selection.Module().Name;
  return QString::fromUtf8(n.data(), qsizetype(n.size()));
}

std::optional<TReplyTexts> TDirectModeSession::Execute(int32_t value) {
  const uint32_t addr = engine_.Settings().DeviceAddress();
  const auto buffer = Selection.ExecuteBuffer(value, addr);
  // The selector's command goes to the configured DeviceAddress, not to the manual address field,
  // and Selection builds the buffer for that same address.
  if (!engine_.SendKAPLAndWait(addr, buffer.data())) {
    engine_.Messages().ShowMessageBox(QStringLiteral("No reply from the module!"), mkError, mbOK);
    return std::nullopt;
  }
  return ReplyDisplayTexts(ConnectionType(), engine_.KAPLReply, true);
}

void TDirectModeSession::SetManualFields(int address, int instruction, int type, int motor, int32_t value) {
  MAddr = address;
  MInstr = instruction;
  MType = type;
  MMotor = motor;
  MValue = value;
  UpdateManualPreview();
}

QString TDirectModeSession::UpdateManualPreview() {
  const auto c = ManualCommand(ConnectionType(), MAddr, MInstr, MType, MMotor, MValue);
  std::copy(c.begin(), c.end(), Cmd.begin());
  // Only 8 bytes are sent; the ninth is kept at zero whatever ManualCommand returned.
  Cmd[8] = 0;
  preview_ = ManualPreviewText(ConnectionType(), MAddr, c);
  return preview_;
}

std::optional<TReplyTexts> TDirectModeSession::ManualExecute() {
  // The manual command goes to the address field's value, which may differ from DeviceAddress.
  if (!engine_.SendKAPLAndWait(uint32_t(MAddr), Cmd.data())) {
    engine_.Messages().ShowMessageBox(QStringLiteral("No reply from the module!"), mkError, mbOK);
    return std::nullopt;
  }
  return ReplyDisplayTexts(ConnectionType(), engine_.KAPLReply, false);
}

void TDirectModeSession::CopySelectorToManual(int32_t value) {
  const auto f = Selection.CopyFields(value);
  // MAddr is passed back unchanged, so only instruction, type, motor and value come from the
  // selector. SetManualFields then rebuilds Cmd and the preview.
  SetManualFields(MAddr, f.Instruction, f.Type, f.Motor, f.Value);
}
