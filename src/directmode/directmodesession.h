#pragma once
// What the direct-mode window does with the module, without the window: detecting
// the module type, executing the selector's command and the manual command, and
// keeping the manual fields with their datagram preview.  The window shows this
// state and forwards the user's actions; tests drive it against a module.
//
// The session reaches the module only through the request engine, whose interface
// the caller has opened (or the debugger holds open).

#include "directmode/directmodeselection.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class TRequestEngine;

class TDirectModeSession {
public:
  explicit TDirectModeSession(TRequestEngine &engine);

  // Module detection: asks the module at DeviceAddress for its firmware version.
  // When the reply came and passed CheckReply, the type is 1 for a version starting
  // with the older family's code, else the type the version names; otherwise
  // askModuleType (the module-type selection dialog) gives it.  Then the lists are
  // filled for the type's catalogue row and the manual preview is computed.
  // Returns the module type.
  int Detect(const std::function<int()> &askModuleType);
  // The detected row's model name ("" before detection).
  QString ModuleName() const;
  bool Detected() const { return detected_; }

  TDirectModeSelection Selection;

  // Execute (selector): sends the selector's command to DeviceAddress.  Returns the
  // answer texts, or nothing after showing "No reply from the module!".
  std::optional<TReplyTexts> Execute(int32_t value);

  // Manual entry.  The fields start at 0 except the address, which starts at
  // DeviceAddress clamped to the field's range.
  int AddressMax() const;
  bool AddressEnabled() const;
  void SetManualFields(int address, int instruction, int type, int motor, int32_t value);
  int MAddr = 0, MInstr = 0, MType = 0, MMotor = 0;
  int32_t MValue = 0;
  // The command buffer of the manual entry (8 bytes sent, the ninth only cleared).
  std::array<uint8_t, 9> Cmd{};
  // Rebuilds Cmd from the fields and returns the preview text.
  QString UpdateManualPreview();
  QString ManualPreview() const { return preview_; }
  // Manual Execute: sends Cmd to the address field.  Answer texts, or nothing after
  // "No reply from the module!".
  std::optional<TReplyTexts> ManualExecute();
  // Copy: the selector's command into the manual fields (the address stays).
  void CopySelectorToManual(int32_t value);

  int ConnectionType() const;
  TRequestEngine &Engine() { return engine_; }

private:
  TRequestEngine &engine_;
  bool detected_ = false;
  QString preview_ = QStringLiteral("00 00 00 00 00 00 00 00 00");
};
