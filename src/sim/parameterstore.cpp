/*
 * Implements the parameter store. Its constructor reads the module type's catalogue row, which
 * decides which axis parameters exist and their access flags. FactoryDefaults writes the factory
 * values into the EEPROM copies and configuration, and PowerUp rebuilds RAM from factory values
 * overlaid with the copies. Save and Load move the configuration and the EEPROM copies through
 * JSON, changing nothing when Load fails. The lock in configuration parameter 73 gates SetConfig
 * and StoreUserVar.
 */
#include "sim/parameterstore.h"

#include "lang/instructionset.h"
#include "modules/modulecatalogue.h"
#include "modules/moduleconfiguration.h"
#include "modules/parametertables.h"

#include <QJsonArray>

#include <span>

namespace {
int ModuleTypeOf(const TVirtualModuleIdentity &identity) {
  // The version characters go into bytes 1..8 of a zeroed nine-byte reply, the layout
  // ModuleTypeFromVersion reads.
  uint8_t reply[9] = {};
  for (int i = 0; i < 8 && i < identity.Version.size(); ++i) reply[i + 1] = uint8_t(identity.Version[i]);
  return ModuleTypeFromVersion(std::span<const uint8_t>(reply, 9));
}
} // namespace

// tables_ is declared before moduleType_ and so is initialised first; the type is therefore
// computed again in the initialiser list rather than read from moduleType_.
TParameterStore::TParameterStore(const TVirtualModuleIdentity &identity, int motors)
    : tables_(ModuleKeepsDriverChain(ModuleTypeOf(identity)), ModuleKeepsMicrostepTable(ModuleTypeOf(identity))),
      axes_(size_t(motors)), axisEep_(size_t(motors)) {
  moduleType_ = ModuleTypeOf(identity);
  const TModuleDecriptor &row = FindModule(moduleType_);
  for (const TKAPLType &t : row.AxisTable()) {
    const uint8_t n = uint8_t(t.Number);
    // A parameter in the table but not in the set stays nonexistent, with flags 0.
    if (!row.APSet->Contains(n)) continue;
    apExists_[n] = true;
    apFlags_[n] = t.RWFlags.Bits;
  }
}

void TParameterStore::AxisFactory(TValues &a) {
  a.fill(0);
  a[4] = 1000;  // max. positioning speed, microsteps/s
  a[5] = 2000;  // max. acceleration, microsteps/s^2
  a[6] = 128;   // max. current
  a[7] = 8;     // standby current
  a[140] = 8;   // microstep resolution
  a[153] = 7;   // ramp divisor
  a[154] = 3;   // pulse divisor
  a[194] = 500; // reference search speed
  a[195] = 100; // reference switch speed
}

void TParameterStore::Factory(TValues &a) const {
  // Values are applied in order: the common factory values, then the evaluation-board currents,
  // then a drive's own extra values, each overriding the one before.
  AxisFactory(a);
  // The LoadTrim evaluation boards take their currents as current scale 0..31: the
  // same share of the full current as elsewhere (128 / 8, 8 / 8).
  if (ModuleIsLoadTrimEvalBoard(moduleType_)) {
    a[6] = 16;
    a[7] = 1;
  }
  if (factoryExtra_) factoryExtra_(a);
}

bool TParameterStore::IsConfigParameter(uint8_t n) {
  switch (n) {
  case 65: case 66: case 69: case 70: case 71: case 73: case 75: case 76: case 77:
  case 79: case 80: case 81: case 84: case 85: case 87: case 90:
    return true;
  default:
    return false;
  }
}

TVirtualOutcome TParameterStore::SetConfig(uint8_t n, int32_t value) {
  if (n == 73) {
    // Parameter 73 is handled before the lock check, since it is the only way to unlock; any value
    // other than the two codes is refused.
    if (value == EepromLockCode) config_[73] = 1;
    else if (value == EepromUnlockCode) config_[73] = 0;
    else return {vsInvalidValue, value};
    return {vsOk, value};
  }
  if (!IsConfigParameter(n)) return {vsWrongType, value};
  // The type is checked before the lock, so an unknown parameter reports the wrong type even while
  // locked.
  if (Locked()) return {vsEepromLocked, value};
  bool valid = true;
  switch (n) {
  case 65: valid = value >= 0 && value <= 11; break;
  case 66: valid = value >= 1 && value <= 255; break;
  case 69: valid = value >= 1 && value <= 8; break;
  case 70: case 71: valid = value >= 0 && value <= 0x1FFFFFFF; break;
  case 75: case 76: case 87: valid = value >= 0 && value <= 255; break;
  case 77: case 81: case 84: case 85: case 90: valid = value == 0 || value == 1; break;
  // Configuration parameters with no range listed here take any value.
  default: break;
  }
  if (!valid) return {vsInvalidValue, value};
  config_[n] = value;
  return {vsOk, value};
}

TVirtualOutcome TParameterStore::StoreUserVar(uint8_t n) {
  // Only variables 0..55 have copies. Restoring is allowed while locked because it only reads the
  // copy.
  if (n >= StorableUserVars) return {vsWrongType, 0};
  if (Locked()) return {vsEepromLocked, 0};
  userVarsEep_[n] = userVars_[n];
  return {vsOk, userVars_[n]};
}

TVirtualOutcome TParameterStore::RestoreUserVar(uint8_t n) {
  if (n >= StorableUserVars) return {vsWrongType, 0};
  userVars_[n] = userVarsEep_[n];
  return {vsOk, userVars_[n]};
}

void TParameterStore::FactoryDefaults(const TVirtualModuleIdentity &identity) {
  // Configuration parameters not set below stay 0.
  config_.fill(0);
  config_[65] = 0;                         // 9600 baud
  config_[66] = identity.Address;
  config_[69] = 6;                         // 250 kbit/s
  config_[70] = int32_t(identity.CanReplyId);
  config_[71] = int32_t(identity.CanId);
  config_[73] = 0;                         // unlocked
  config_[75] = 0;
  config_[76] = identity.ReplyAddress;
  config_[77] = 0;                         // no auto start
  userVarsEep_.fill(0);
  // Only the EEPROM copies change here; RAM takes them at the next PowerUp.
  for (TValues &e : axisEep_) Factory(e);
  tables_.FactoryDefaults();
}

void TParameterStore::PowerUp() {
  for (size_t m = 0; m < axes_.size(); ++m) {
    Factory(axes_[m]);
    // Only parameters that exist and carry the EEPROM flag take their copy; all others keep their
    // factory values.
    for (int n = 0; n < 256; ++n)
      if (apExists_[size_t(n)] && (apFlags_[size_t(n)] & (1u << PF_EEP))) axes_[m][size_t(n)] = axisEep_[m][size_t(n)];
  }
  tables_.PowerUp();
  userVars_.fill(0);
  // A nonzero parameter 85 leaves the user variables at 0.
  if (config_[85] == 0)
    for (int i = 0; i < StorableUserVars; ++i) userVars_[size_t(i)] = userVarsEep_[size_t(i)];
}

namespace {
QJsonArray ToJson(const TParameterStore::TValues &a) {
  QJsonArray j;
  for (int32_t v : a) j.append(v);
  return j;
}

bool FromJson(const QJsonValue &v, TParameterStore::TValues &a) {
  const QJsonArray j = v.toArray();
  // A value that is not an array reads as empty and fails here.
  if (j.size() != 256) return false;
  // An entry that is not a number reads as 0.
  for (int i = 0; i < 256; ++i) a[size_t(i)] = int32_t(j[i].toInteger());
  return true;
}
} // namespace

QJsonValue TParameterStore::NormalizedAxis(const QJsonValue &v) {
  TValues a{};
  // The round trip through FromJson and ToJson gives the same form that Load and Save produce.
  if (!FromJson(v, a)) return QJsonValue();
  return ToJson(a);
}

void TParameterStore::Save(QJsonObject &o) const {
  o["config"] = ToJson(config_);
  o["uservars"] = ToJson(userVarsEep_);
  QJsonArray ms;
  for (const TValues &e : axisEep_) ms.append(ToJson(e));
  o["axes"] = ms;
  QJsonObject tables;
  tables_.Save(tables);
  o["tables"] = tables;
}

bool TParameterStore::Load(const QJsonObject &o) {
  TValues config{}, vars{};
  // Everything is read into locals first, so a failure leaves the store unchanged.
  if (!FromJson(o["config"], config) || !FromJson(o["uservars"], vars)) return false;
  const QJsonArray axes = o["axes"].toArray();
  // Starting from the current copies lets axes missing from the file keep theirs; axes the file
  // has beyond the module's motors are ignored.
  std::vector<TValues> eeps = axisEep_;
  for (size_t i = 0; i < eeps.size(); ++i)
    if (int(i) < axes.size() && !FromJson(axes[int(i)], eeps[i])) return false;
  TChipTables tables = tables_;
  // The tables are loaded into a copy, so they too change only on success.
  if (o.contains("tables") && !tables.Load(o["tables"].toObject())) return false;
  config_ = config;
  userVarsEep_ = vars;
  axisEep_ = std::move(eeps);
  tables_ = tables;
  return true;
}
