// The direct-mode selection state and the manual-entry helpers.

#include "directmode/directmodeselection.h"

namespace {

// Builds the QString from the view's data and explicit length, because a std::string_view need not
// end in a null character.
QString Str(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The SAP/AAP, GAP and STAP/RSAP list tags: on a refill to one of these, ApplyTypeList selects
// again the entry whose text was selected before.
bool IsAxisParameterTag(TTypeTag t) { return t == TT_SAP || t == TT_GAP || t == TT_STAP; }

} // namespace

TDirectModeSelection::TDirectModeSelection() = default;

void TDirectModeSelection::SetModuleIndex(int moduleIndex) {
  // An out-of-range index falls back to UnknownModuleIndex, so Module() always reads a row inside
  // ModuleCatalogue.
  if (moduleIndex < 0 || moduleIndex >= ModuleCatalogueRows) moduleIndex = UnknownModuleIndex;
  moduleIndex_ = moduleIndex;
  commands_ = CommandListForModule(Module());
  // With an empty command list the index is -1, so Command() is null and CommandChanged returns at
  // once; the type and motor lists on show then stay as they were.
  commandIndex_ = commands_.empty() ? -1 : 0;
  CommandChanged();
}

const TKAPLCommand *TDirectModeSelection::Command() const {
  if (commandIndex_ < 0 || commandIndex_ >= int(commands_.size())) return nullptr;
  // commands_ holds catalogue row indices, so this points into the live catalogue and sees the
  // run-time HasValue change of row 129.
  return &CommandCatalogue[size_t(commands_[size_t(commandIndex_)].Index)];
}
const TKAPLType *TDirectModeSelection::SelectedType() const {
  if (typeIndex_ < 0 || typeIndex_ >= int(types_.size())) return nullptr;
  return &types_[size_t(typeIndex_)].Descriptor;
}
const TKAPLMotor *TDirectModeSelection::SelectedMotor() const {
  if (motorIndex_ < 0 || motorIndex_ >= int(motors_.size())) return nullptr;
  return &motors_[size_t(motorIndex_)].Descriptor;
}

void TDirectModeSelection::SelectCommand(int index) {
  if (index < 0 || index >= int(commands_.size())) return;
  commandIndex_ = index;
  CommandChanged();
}

bool TDirectModeSelection::SelectCommandNumber(uint32_t number) {
  for (size_t i = 0; i < commands_.size(); ++i) {
    if (CommandCatalogue[size_t(commands_[i].Index)].Number != number) continue;
    // Reselecting the command already selected would rerun the rules, so it is skipped; the call
    // still reports true.
    if (int(i) != commandIndex_) SelectCommand(int(i));
    return true;
  }
  return false;
}

void TDirectModeSelection::SelectMotor(int index) {
  if (index < 0 || index >= int(motors_.size())) return;
  motorIndex_ = index;
  BankRule();
}

void TDirectModeSelection::SelectType(int index) {
  if (index < 0 || index >= int(types_.size())) return;
  typeIndex_ = index;
  TypeRule();
}

void TDirectModeSelection::CommandChanged() {
  const TKAPLCommand *cmd = Command();
  if (!cmd) return;
  // Passing the tag on show lets the rule yield nothing, and the type list keeps its payloads and
  // selection.
  if (auto l = TypeListForCommand(Module(), *cmd, typeTag_)) ApplyTypeList(std::move(*l));
  ApplyMotorList(MotorListForCommand(Module(), *cmd));
  // Order matters: the bank rule may replace the type list for the selected bank, and the type
  // rule then works on that final type list. It sets the motor list and the run-application flag
  // from it.
  BankRule();
  TypeRule();
}

void TDirectModeSelection::BankRule() {
  const TKAPLCommand *cmd = Command();
  const TKAPLMotor *bank = SelectedMotor();
  if (!cmd || !bank) return;
  // Only the low byte of the motor/bank number goes to the rule, the same byte that is sent.
  if (auto l = TypeListForBank(Module(), *cmd, bank->Number & 0xFFu)) ApplyTypeList(std::move(*l));
}

void TDirectModeSelection::TypeRule() {
  const TKAPLCommand *cmd = Command();
  if (!cmd) return;
  if (const TKAPLType *t = SelectedType())
    if (auto l = MotorListForType(Module(), *cmd, t->Number & 0xFFu)) ApplyMotorList(std::move(*l));
  // Entry 1 of the run-application type list is taken as "from specific address"; any other
  // selection, including -1, clears HasValue.
  if (cmd->Number == 129) SetRunApplicationHasValue(typeIndex_ == 1);
}

void TDirectModeSelection::ApplyTypeList(TTypeList &&list) {
  // A list with the tag on show is dropped untouched, and typeFills_ does not count it.
  if (list.Tag == typeTag_) return;
  QString keep;
  const bool keepSelection = IsAxisParameterTag(list.Tag);
  // The text is saved before types_ is replaced, because the old entries are gone after the move.
  if (keepSelection && typeIndex_ >= 0 && typeIndex_ < int(types_.size())) keep = types_[size_t(typeIndex_)].Text;
  types_ = std::move(list.Entries);
  typeTag_ = list.Tag;
  ++typeFills_;
  // If the saved text is not found in the new list, entry 0 stays selected.
  typeIndex_ = types_.empty() ? -1 : 0;
  if (keepSelection && !keep.isEmpty())
    for (size_t i = 0; i < types_.size(); ++i)
      if (types_[i].Text == keep) {
        typeIndex_ = int(i);
        break;
      }
}

void TDirectModeSelection::ApplyMotorList(TMotorList &&list) {
  // Unlike the type list, a motor/bank refill never keeps the previous selection.
  if (list.Tag == motorTag_) return;
  motors_ = std::move(list.Entries);
  motorTag_ = list.Tag;
  ++motorFills_;
  motorIndex_ = motors_.empty() ? -1 : 0;
}

bool TDirectModeSelection::TypeEnabled() const { return Command() && Command()->HasType; }
bool TDirectModeSelection::MotorEnabled() const { return Command() && Command()->HasMB; }
bool TDirectModeSelection::ValueEnabled() const { return Command() && Command()->HasValue; }
bool TDirectModeSelection::CopyEditorEnabled() const { return Command() && Command()->CanCopy; }

std::array<uint8_t, 8> TDirectModeSelection::ExecuteBuffer(int32_t value, uint32_t deviceAddress) const {
  // Fields the command does not use, or has no selection for, stay 0 and still count in the
  // checksum.
  std::array<uint8_t, 8> b{};
  const TKAPLCommand *cmd = Command();
  if (!cmd) return b;
  b[0] = uint8_t(cmd->Number);
  if (cmd->HasType && SelectedType()) b[1] = uint8_t(SelectedType()->Number);
  if (cmd->HasMB && SelectedMotor()) b[2] = uint8_t(SelectedMotor()->Number);
  if (cmd->HasValue) {
    const uint32_t v = uint32_t(value);
    b[3] = uint8_t(v >> 24);
    b[4] = uint8_t(v >> 16);
    b[5] = uint8_t(v >> 8);
    b[6] = uint8_t(v);
  }
  // The checksum is the sum truncated to 8 bits. For example, address 1, instruction 1, type 0,
  // motor 0 and value 100 give 1+1+100 = 102, so b[7] is 0x66.
  uint32_t sum = deviceAddress;
  for (int i = 0; i < 7; ++i) sum += b[size_t(i)];
  b[7] = uint8_t(sum);
  return b;
}

TDirectModeSelection::TManualFields TDirectModeSelection::CopyFields(int32_t value) const {
  TManualFields f;
  const TKAPLCommand *cmd = Command();
  if (!cmd) return f;
  f.Instruction = int(cmd->Number);
  // Type and motor are masked to their low byte as sent; Instruction is copied unmasked.
  if (cmd->HasType && SelectedType()) f.Type = int(SelectedType()->Number & 0xFFu);
  if (cmd->HasMB && SelectedMotor()) f.Motor = int(SelectedMotor()->Number & 0xFFu);
  if (cmd->HasValue) f.Value = value;
  return f;
}

QString TDirectModeSelection::EditorLine(int32_t value) const {
  const TKAPLCommand *cmd = Command();
  if (!cmd || !cmd->CanCopy) return {};
  // The line starts with ten blanks, then the mnemonic. For example, with value 1000 and motor 0
  // it reads "          <mnemonic> <type>, 0, 1000".
  QString line = QString(10, QLatin1Char(' ')) + Str(cmd->Mnemonic);
  if (cmd->HasType) {
    const TKAPLType *t = SelectedType();
    line += ' ';
    // A type with no mnemonic is written as its decimal low byte. With no selected type, only the
    // blank is written.
    if (t) line += t->Mnemonic.empty() ? QString::number(t->Number & 0xFFu) : Str(t->Mnemonic);
    // A comma follows an operand only when another operand comes after it.
    if (cmd->HasMB || cmd->HasValue) line += ',';
  }
  if (cmd->HasMB) {
    const TKAPLMotor *m = SelectedMotor();
    line += ' ';
    if (m) line += QString::number(m->Number & 0xFFu);
    if (cmd->HasValue) line += ',';
  }
  if (cmd->HasValue) line += ' ' + QString::number(value);
  return line;
}

int DirectModeAddressMax(int connectionType) {
  switch (connectionType) {
  case 1:
  case 2:
  case 6: return 2047;
  default: return 255;
  }
}

bool DirectModeAddressEnabled(int connectionType) { return connectionType != 4; }

std::array<uint8_t, 8> ManualCommand(int connectionType, int address, int instruction, int type, int motor,
                                     int32_t value) {
  std::array<uint8_t, 8> c{};
  c[0] = uint8_t(instruction);
  c[1] = uint8_t(type);
  c[2] = uint8_t(motor);
  const uint32_t v = uint32_t(value);
  c[3] = uint8_t(v >> 24);
  c[4] = uint8_t(v >> 16);
  c[5] = uint8_t(v >> 8);
  c[6] = uint8_t(v);
  // The address enters the checksum only for connection type 0. In the example above, instruction
  // 1 with value 100 gives 0x66 with address 1, and 0x65 on any other type.
  uint32_t sum = connectionType == 0 ? uint32_t(address) : 0u;
  for (int i = 0; i < 7; ++i) sum += c[size_t(i)];
  c[7] = uint8_t(sum);
  return c;
}

QString HexBytesText(const uint8_t *bytes, int count) {
  QString s;
  // Each byte is padded to two hex digits and upper-cased, so 10 becomes " 0A".
  for (int i = 0; i < count; ++i) s += QStringLiteral(" %1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
  return s;
}

QString ManualPreviewText(int connectionType, int address, const std::array<uint8_t, 8> &cmd) {
  switch (connectionType) {
  case 0: {
    const uint8_t a = uint8_t(address);
    // Type 0 shows nine bytes: the address, then the whole command with its checksum.
    return HexBytesText(&a, 1) + HexBytesText(cmd.data(), 8);
  }
  case 1:
  case 2:
  // These types show bytes 0..6 only, leaving out the checksum byte.
  case 6: return HexBytesText(cmd.data(), 7);
  default: return HexBytesText(cmd.data(), 8);
  }
}

TReplyTexts ReplyDisplayTexts(int connectionType, const uint8_t *reply, bool emptyHostOnI2C) {
  TReplyTexts t;
  // The reply must hold at least 8 bytes, and 9 for types 0, 3 and 5, since those read reply[8].
  t.Host = (emptyHostOnI2C && connectionType == 3) ? QString() : QString::number(reply[0]);
  t.Target = QString::number(reply[1]);
  t.Status = QString::number(reply[2]);
  t.Instr = QString::number(reply[3]);
  // The MSB-first value is reinterpreted as signed, so FF FF FF FF shows as -1.
  const uint32_t v = (uint32_t(reply[4]) << 24) | (uint32_t(reply[5]) << 16) | (uint32_t(reply[6]) << 8) | reply[7];
  t.Value = QString::number(int32_t(v));
  switch (connectionType) {
  case 0:
  case 5: t.Datagram = HexBytesText(reply, 9); break;
  // Type 3 starts at byte 1, skipping the reply-address byte.
  case 3: t.Datagram = HexBytesText(reply + 1, 8); break;
  default: t.Datagram = HexBytesText(reply, 8); break;
  }
  return t;
}

