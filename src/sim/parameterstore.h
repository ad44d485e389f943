#pragma once
// The virtual module's parameter store: what a module keeps as parameters and in its
// configuration EEPROM.
//
//   - Axis parameters per motor: the live (RAM) value and its EEPROM copy.  Which
//     parameters exist, and whether each can be read, written and stored, comes from
//     the module type's row of the module catalogue (its axis parameter table and set).
//     Values that the drive model measures (positions, speeds, switches, load) are not
//     kept here; the KAPL machine asks the drive model for those.
//   - Global parameters of bank 0 that live in the configuration EEPROM (serial and
//     CAN settings, lock, auto start, ...): written there directly by SGP, refused
//     with status 5 while the EEPROM is locked.
//   - The motion controller's tables (chiptables.h): SMGP register, driver chain and
//     microstep table, global parameters 6..38 of bank 0 on the types that have them.
//   - User variables (bank 2) with EEPROM copies for variables 0..55.
//   - The factory defaults of all of them, the power-up rule (RAM reloaded from the
//     EEPROM copies) and their part of the state file.

#include "sim/chiptables.h"
#include "sim/virtualtypes.h"

#include <QJsonObject>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class TParameterStore {
public:
  using TValues = std::array<int32_t, 256>;

  static constexpr int StorableUserVars = 56; // user variables 0..55 have an EEPROM copy

  // version: the module's eight version characters (selects the catalogue row).
  TParameterStore(const TVirtualModuleIdentity &identity, int motors);

  // ---- Axis parameters ----
  bool AxisExists(uint8_t n) const { return apExists_[n]; }
  // Access flags of parameter n as TReadWriteSet bits (PF_RD, PF_WR, PF_EEP).
  uint8_t AxisFlags(uint8_t n) const { return apFlags_[n]; }
  TValues &Axis(int motor) { return axes_[size_t(motor)]; }
  const TValues &Axis(int motor) const { return axes_[size_t(motor)]; }
  TValues &AxisEeprom(int motor) { return axisEep_[size_t(motor)]; }
  int Motors() const { return int(axes_.size()); }
  // The module type of the catalogue row the store was made for.
  int ModuleType() const { return moduleType_; }
  // The factory values of every axis parameter.
  static void AxisFactory(TValues &a);
  // An axis's parameters as the state file stores them, read as Load reads them and
  // written back as Save writes them, so that an axis a smaller module keeps for a
  // larger one reads the same in both; an empty value when it is not 256 values.
  static QJsonValue NormalizedAxis(const QJsonValue &v);
  // A drive whose parameters mean something else (the BLDC motor) sets its own factory
  // values over those of AxisFactory.
  void SetAxisFactoryExtra(std::function<void(TValues &)> extra) { factoryExtra_ = std::move(extra); }

  // ---- Bank 0: the configuration EEPROM ----
  static bool IsConfigParameter(uint8_t n);
  int32_t Config(uint8_t n) const { return config_[n]; }
  // SGP to bank 0: the lock codes on 73, then the range of each configuration
  // parameter; refused while the EEPROM is locked.
  TVirtualOutcome SetConfig(uint8_t n, int32_t value);
  bool Locked() const { return config_[73] != 0; }

  // ---- Bank 0: the motion controller's tables (6..38) ----
  TChipTables &Tables() { return tables_; }
  const TChipTables &Tables() const { return tables_; }

  // ---- Bank 2: user variables ----
  int32_t &UserVar(uint8_t n) { return userVars_[n]; }
  int32_t UserVar(uint8_t n) const { return userVars_[n]; }
  TVirtualOutcome StoreUserVar(uint8_t n);
  TVirtualOutcome RestoreUserVar(uint8_t n);

  // ---- Power and factory defaults ----
  // The factory state of the configuration, the EEPROM copies of the user variables
  // and every axis parameter's EEPROM copy.
  void FactoryDefaults(const TVirtualModuleIdentity &identity);
  // RAM after a power cycle: axis parameters are their factory values, those with an
  // EEPROM copy take the copy; user variables come from their copies unless global
  // parameter 85 says not to.
  void PowerUp();

  // ---- State file ----
  // Writes "config", "uservars", "axes" and "tables" (the EEPROM copies).
  void Save(QJsonObject &o) const;
  // Reads them back; false (and nothing changed) when one is missing or malformed.
  // Axes beyond the file keep their copies; a file without "tables" (written before
  // the module kept them) leaves the tables' copies as they are.
  bool Load(const QJsonObject &o);

private:
  TChipTables tables_;
  void Factory(TValues &a) const;

  int moduleType_ = 0;
  std::function<void(TValues &)> factoryExtra_;
  std::array<bool, 256> apExists_{};
  std::array<uint8_t, 256> apFlags_{};
  std::vector<TValues> axes_;
  std::vector<TValues> axisEep_;
  TValues config_{};
  TValues userVars_{};
  TValues userVarsEep_{};
};
