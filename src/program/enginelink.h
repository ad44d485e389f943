#pragma once
// TEngineLink: the module link of the workbench, over the main window's request engine.
// Requests go to DeviceAddress() of the engine's settings; waits run the engine's
// nested event loop; delays are measured on the given clock (the system clock unless a
// test or the virtual module's fast mode hands another).

#include "program/modulelink.h"

class TRequestEngine;

class TEngineLink : public TModuleLink {
public:
  explicit TEngineLink(TRequestEngine &engine, const TClock *clock = nullptr);

  bool OpenInterface() override;
  void CloseInterface() override;
  void ErrorInterface() override;
  bool SendKAPLAndWait(const uint8_t *data) override;
  bool CheckReply(const uint8_t *data, bool downloadMode) const override;
  const uint8_t *Reply() const override;
  int32_t ReplyValue() const override;
  void ProcessEvents() override;
  bool Wait(const std::function<bool()> &done, int ms) override;
  const TClock &Clock() const override { return *clock_; }

  TRequestEngine &Engine() { return engine_; }

private:
  TRequestEngine &engine_;
  const TClock *clock_;
};
