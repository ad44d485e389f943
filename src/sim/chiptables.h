#pragma once
// The tables of the virtual module's motion controller: the SMGP register (global
// parameter 6), the driver chain table (7..22) and the microstep table (23..38), each
// table 64 bytes as 16 parameters of 4 bytes (entry 4k in bits 0-7 of parameter
// first + k ... entry 4k + 3 in bits 24-31).
//
// What a module type has comes from the module knowledge: the driver chain and the
// SMGP register on the multi-axis Rampor types and the 64-step group, the microstep
// table on every Rampor type and the 64-step group (ModuleKeepsDriverChain,
// ModuleKeepsMicrostepTable); any other parameter number, or a table the type does
// not have, is answered with status 3.
//
//   - SGP (and AGP) write the controller's register: the value takes effect at once.
//   - GGP reads it.
//   - STGP stores a whole table in the EEPROM: any of its parameters stores all 16
//     (STGP 7 the driver chain, STGP 23 the microstep table, STGP 6 the register);
//     refused with status 5 while the EEPROM is locked.
//   - RSGP loads a whole table back from the EEPROM.
//   - At power-up the controller is loaded from the EEPROM; factory defaults put the
//     factory tables into the EEPROM.

#include "sim/virtualtypes.h"

#include <QJsonObject>

#include <array>
#include <cstdint>

class TChipTables {
public:
  using TTable = std::array<int32_t, 16>;

  TChipTables(bool driverChain, bool microstep) : driverChain_(driverChain), microstep_(microstep) {}

  // Whether global parameter n (bank 0) is one of this module's table parameters.
  bool Has(uint8_t n) const;
  // SGP, GGP, STGP, RSGP on parameter n; locked: the EEPROM refuses stores.
  TVirtualOutcome Set(uint8_t n, int32_t value);
  TVirtualOutcome Get(uint8_t n) const;
  TVirtualOutcome Store(uint8_t n, bool locked);
  TVirtualOutcome Restore(uint8_t n);

  void FactoryDefaults();
  void PowerUp();

  // The EEPROM copies in the state file ("smgp", "driver", "microstep").
  void Save(QJsonObject &o) const;
  // Missing entries keep their copies; false for malformed ones (nothing changed).
  bool Load(const QJsonObject &o);

  // The factory tables.
  static int32_t FactorySmgp();
  static TTable FactoryDriverChain();
  static TTable FactoryMicrostep();

private:
  // The table of parameter n and its EEPROM copy, and the index in it.
  int32_t *Live(uint8_t n);
  const int32_t *Live(uint8_t n) const;

  bool driverChain_, microstep_;
  int32_t smgp_ = 0, smgpEep_ = 0;
  TTable driver_{}, driverEep_{};
  TTable microstepTable_{}, microstepEep_{};
};
