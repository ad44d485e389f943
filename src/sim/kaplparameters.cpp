// The parameter instructions of the KAPL machine: axis parameters (SAP, GAP, STAP,
// RSAP, AAP) and global parameters (SGP, GGP, STGP, RSGP, AGP).  Stored values live in
// the parameter store; what the drive measures (positions, speeds, switches, load)
// comes from the drive model; writing a target position or speed moves the motor.
// Bank 0 holds the motion controller's tables (6..38, chiptables.h), the
// configuration EEPROM and the module's state (128 application state,
// 129 download mode, 130 program counter, 131 application error flags, 132 uptime in
// ms, 133 a random number); bank 2 the user variables; bank 3 the timer periods (ms).
#include "sim/kaplmachine.h"

#include "modules/parametertables.h"

TVirtualOutcome TKaplMachine::AxisParameter(uint8_t op, uint8_t type, uint8_t motor, int32_t value) {
  if (motor >= size_t(drive_.Count())) return {vsInvalidValue, value};
  if (!params_.AxisExists(type)) return {vsWrongType, value};
  TReadWriteSet flags;
  flags.Bits = params_.AxisFlags(type);
  TParameterStore::TValues &p = params_.Axis(motor);
  const bool read = op == 6, write = op == 5 || op == 34, store = op == 7, restore = op == 8;
  if (read && !flags.Contains(PF_RD)) return {vsWrongType, 0};
  if (write && !flags.Contains(PF_WR)) return {vsWrongType, value};
  if ((store || restore) && !flags.Contains(PF_EEP)) return {vsWrongType, 0};
  if (store) {
    if (params_.Locked()) return {vsEepromLocked, 0};
    params_.AxisEeprom(motor)[type] = p[type];
    return {vsOk, p[type]};
  }
  if (restore) {
    p[type] = params_.AxisEeprom(motor)[type];
    return {vsOk, p[type]};
  }
  if (read) {
    if (const std::optional<int32_t> measured = drive_.ReadMeasured(motor, type)) return {vsOk, *measured};
    return {vsOk, p[type]};
  }
  // write
  switch (type) {
  case 0: case 128:
    return Instruction(4, 0, motor, value, false);
  case 1: case 129:
    drive_.SetActualPosition(motor, value);
    return {vsOk, value};
  case 2: case 132:
    return Instruction(1, 0, motor, value, false);
  case 4: case 5: case 130: case 131: case 134: case 194: case 195:
    if (value < 0) return {vsInvalidValue, value};
    p[type] = value;
    return {vsOk, value};
  default:
    p[type] = value;
    return {vsOk, value};
  }
}

TVirtualOutcome TKaplMachine::GlobalParameter(uint8_t op, uint8_t type, uint8_t bank, int32_t value) {
  switch (op) {
  case 9: case 35: return SetGlobal(type, bank, value);
  case 10: return GetGlobal(type, bank);
  case 11: // STGP
    if (bank == 0) {
      if (params_.Tables().Has(type)) return params_.Tables().Store(type, params_.Locked());
      // The configuration is written straight into the EEPROM: storing it changes
      // nothing, but a locked EEPROM refuses it like every store.
      if (!TParameterStore::IsConfigParameter(type)) return {vsWrongType, 0};
      return {params_.Locked() ? vsEepromLocked : vsOk, params_.Config(type)};
    }
    if (bank == 2) return params_.StoreUserVar(type);
    return {vsInvalidValue, 0};
  case 12: // RSGP
    if (bank == 0) {
      if (params_.Tables().Has(type)) return params_.Tables().Restore(type);
      return TParameterStore::IsConfigParameter(type) ? TVirtualOutcome{vsOk, params_.Config(type)}
                                                       : TVirtualOutcome{vsWrongType, 0};
    }
    if (bank == 2) return params_.RestoreUserVar(type);
    return {vsInvalidValue, 0};
  default:
    return {vsInvalidCommand, 0};
  }
}

TVirtualOutcome TKaplMachine::SetGlobal(uint8_t type, uint8_t bank, int32_t value) {
  if (bank == 2) {
    params_.UserVar(type) = value;
    return {vsOk, value};
  }
  if (bank == 3) {
    if (type > 2) return {vsWrongType, value};
    if (value < 0) return {vsInvalidValue, value};
    timerPeriod_[type] = value;
    timerLast_[type] = uptimeMs_;
    return {vsOk, value};
  }
  if (bank != 0) return {vsInvalidValue, value};
  if (type == 132) {
    uptimeMs_ = value;
    return {vsOk, value};
  }
  if (params_.Tables().Has(type)) return params_.Tables().Set(type, value);
  return params_.SetConfig(type, value);
}

TVirtualOutcome TKaplMachine::GetGlobal(uint8_t type, uint8_t bank) {
  if (bank == 2) return {vsOk, params_.UserVar(type)};
  if (bank == 3) return type <= 2 ? TVirtualOutcome{vsOk, timerPeriod_[type]} : TVirtualOutcome{vsWrongType, 0};
  if (bank != 0) return {vsInvalidValue, 0};
  if (TParameterStore::IsConfigParameter(type)) return {vsOk, params_.Config(type)};
  if (params_.Tables().Has(type)) return params_.Tables().Get(type);
  switch (type) {
  case 128: return {vsOk, state_};
  case 129: return {vsOk, downloadMode_ ? 1 : 0};
  case 130: return {vsOk, pc_};
  case 131: return {vsOk, int32_t(appErrorFlags_)};
  case 132: return {vsOk, int32_t(uptimeMs_)};
  case 133:
    random_ = random_ * 1103515245u + 12345u;
    return {vsOk, int32_t((random_ >> 1) & 0x7FFFFFFF)};
  default: return {vsWrongType, 0};
  }
}

