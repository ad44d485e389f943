#pragma once
// What the direct-mode window shows and builds, without the window: the three
// selection lists with their tags and selections, the enable state of the
// selector's controls, the command buffers, the manual datagram preview, the reply
// display and the source line for the editor.  The window mirrors this state into
// its controls and forwards the user's choices; tests drive it directly.
//
// Refill rule.  Each list remembers the tag of what it shows.  A rule that yields
// the tag on show does nothing: list, payloads and selection stay.  Otherwise the
// list is replaced, entry 0 is selected and the new tag remembered.  The three axis
// parameter lists (SAP/AAP, GAP, STAP/RSAP) keep the chosen parameter: after the
// refill the entry with the text selected before is selected again when it exists.
//
// Run application.  The value of command 129 is used only with "from specific
// address".  The rule runs on every type change and also when a command change
// refills the type list, so that the value flag always matches the start mode on
// show (a freshly shown "from actual PC" never sends a stale value).

#include "directmode/commandcatalogue.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class TDirectModeSelection {
public:
  TDirectModeSelection();

  // Detected module: fills the command list for the module's row (by catalogue
  // index 0..121), selects entry 0 and runs the command change.
  void SetModuleIndex(int moduleIndex);
  int ModuleIndex() const { return moduleIndex_; }
  const TModuleDecriptor &Module() const { return ModuleCatalogue[size_t(moduleIndex_)]; }

  // User's choices: each runs the rules of that list's change.
  void SelectCommand(int index);
  // Selects the command of that instruction number when the module's list has it (the
  // window opens on the command last used); false, and nothing changes, when not.
  bool SelectCommandNumber(uint32_t number);
  void SelectMotor(int index);
  void SelectType(int index);

  const std::vector<TCmdEntry> &Commands() const { return commands_; }
  const std::vector<TTypeEntry> &Types() const { return types_; }
  const std::vector<TMBEntry> &Motors() const { return motors_; }
  int CommandIndex() const { return commandIndex_; }
  int TypeIndex() const { return typeIndex_; }
  int MotorIndex() const { return motorIndex_; }
  TTypeTag TypeTag() const { return typeTag_; }
  TMotorTag MotorTag() const { return motorTag_; }

  // The selected catalogue command, or nullptr before a module was set.
  const TKAPLCommand *Command() const;
  const TKAPLType *SelectedType() const;
  const TKAPLMotor *SelectedMotor() const;

  // Enable state of the selector's controls (flags of the selected command).
  bool TypeEnabled() const;
  bool MotorEnabled() const;
  bool ValueEnabled() const;
  bool CopyEditorEnabled() const;

  // Execute (selector): command, type, motor/bank, value MSB first, and byte 7 = low
  // byte of deviceAddress plus bytes 0..6.
  std::array<uint8_t, 8> ExecuteBuffer(int32_t value, uint32_t deviceAddress) const;

  // Copy: the manual fields the selector's command gives.
  struct TManualFields {
    int Instruction = 0, Type = 0, Motor = 0;
    int32_t Value = 0;
  };
  TManualFields CopyFields(int32_t value) const;

  // Copy to editor: the KAPL source line ("" when the command cannot be copied).
  QString EditorLine(int32_t value) const;

  // How often each list was refilled (tests see whether a rule changed a list).
  int TypeFills() const { return typeFills_; }
  int MotorFills() const { return motorFills_; }

private:
  void CommandChanged();
  void BankRule();
  void TypeRule();
  void ApplyTypeList(TTypeList &&list);
  void ApplyMotorList(TMotorList &&list);

  int moduleIndex_ = UnknownModuleIndex;
  std::vector<TCmdEntry> commands_;
  std::vector<TTypeEntry> types_;
  std::vector<TMBEntry> motors_;
  int commandIndex_ = -1, typeIndex_ = -1, motorIndex_ = -1;
  TTypeTag typeTag_ = TT_NO;
  TMotorTag motorTag_ = MT_NO;
  int typeFills_ = 0, motorFills_ = 0;
};

// ---- Manual entry and reply display ----

// Upper limit of the address field for a connection type: 255, or 2047 for the CAN
// kinds 1, 2 and 6.  With direct USB (4) the field is disabled.
int DirectModeAddressMax(int connectionType);
bool DirectModeAddressEnabled(int connectionType);

// The manual command buffer: instruction, type, motor/bank (low bytes), value MSB
// first, and byte 7 the checksum = low byte of (address when connectionType is 0,
// else 0) plus bytes 0..6.
std::array<uint8_t, 8> ManualCommand(int connectionType, int address, int instruction, int type, int motor,
                                     int32_t value);
// The preview text: two-digit upper-case hex bytes each preceded by a blank.  Type 0:
// the address then bytes 0..7; types 1, 2, 6: bytes 0..6; others: bytes 0..7.
QString ManualPreviewText(int connectionType, int address, const std::array<uint8_t, 8> &cmd);

// The answer texts of a reply (9 bytes: reply address, module address, status,
// instruction, value MSB first, checksum).
struct TReplyTexts {
  QString Host, Target, Status, Instr, Value, Datagram;
};
// Datagram: types 0 and 5 bytes 0..8; type 3 bytes 1..8; others bytes 0..7.  With
// emptyHostOnI2C (the selector's Execute) the Host text is empty on type 3.
TReplyTexts ReplyDisplayTexts(int connectionType, const uint8_t *reply, bool emptyHostOnI2C);

// Hex text of bytes, each as " XX".
QString HexBytesText(const uint8_t *bytes, int count);
