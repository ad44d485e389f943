/*
 * Keeps each controller table of a simulated module as a live copy, used by SGP and GGP, and an
 * EEPROM copy. Store copies a whole live table into the EEPROM and Restore copies it back. PowerUp
 * loads all three from the EEPROM, while FactoryDefaults refills only the EEPROM copies, so live
 * values change at the next PowerUp or Restore. Live maps a parameter number to its slot, and Has
 * gates it by the tables the module type has.
 */
#include "sim/chiptables.h"

#include "modules/moduleconfiguration.h"

#include <QJsonArray>

namespace {

constexpr uint8_t SmgpParameter = 6;
constexpr uint8_t DriverFirst = 7, DriverLast = 22;
constexpr uint8_t MicrostepFirst = 23, MicrostepLast = 38;

// Four bytes of a table, entry 4k in the lowest byte.
int32_t Pack(const int *entries) {
  uint32_t v = 0;
  // Entry j lands in bits 8j to 8j+7 and only its low byte counts: entries 1, 2, 3, 4 pack to
  // 04030201 hex.
  for (int j = 3; j >= 0; --j) v = (v << 8) | (uint32_t(entries[j]) & 0xFFu);
  return int32_t(v);
}

QJsonArray ToJson(const TChipTables::TTable &t) {
  QJsonArray a;
  for (int32_t v : t) a.append(v);
  return a;
}

bool FromJson(const QJsonValue &v, TChipTables::TTable &t) {
  const QJsonArray a = v.toArray();
  if (a.size() != 16) return false;
  for (int i = 0; i < 16; ++i) {
    if (!a[i].isDouble()) return false;
    // Fails on the first non-number, possibly after filling earlier slots; Load passes a copy, so
    // nothing it keeps changes.
    t[size_t(i)] = int32_t(a[i].toInteger());
  }
  return true;
}

} // namespace

// SPI_CLKDIV 255, everything else off (bit 20 is set in every value written).
int32_t TChipTables::FactorySmgp() { return 0x0010FF00; }

// Four 16-byte slots, one per driver on the chain: the slot's number (10 hex + slot)
// followed by the driver's register addresses 1 to 15.
TChipTables::TTable TChipTables::FactoryDriverChain() {
  int bytes[64];
  // Byte 0 of each 16-byte slot is 10 hex plus the slot number and the rest run 1 to 15, so
  // parameter 7 starts as 03020110 hex.
  for (int i = 0; i < 64; ++i) bytes[i] = i % 16 == 0 ? 0x10 + i / 16 : i % 16;
  TTable t{};
  for (int k = 0; k < 16; ++k) t[size_t(k)] = Pack(bytes + 4 * k);
  return t;
}

TChipTables::TTable TChipTables::FactoryMicrostep() {
  TTable t{};
  for (int k = 0; k < 16; ++k) t[size_t(k)] = Pack(ChipDefaultMicrostepTable.data() + 4 * k);
  return t;
}

bool TChipTables::Has(uint8_t n) const {
  // Parameters 6 to 22 belong to the SMGP register and driver chain, and 23 to 38 to the microstep
  // table; the module's flags decide which exist.
  if (n >= SmgpParameter && n <= DriverLast) return driverChain_;
  if (n >= MicrostepFirst && n <= MicrostepLast) return microstep_;
  return false;
}

int32_t *TChipTables::Live(uint8_t n) {
  return const_cast<int32_t *>(static_cast<const TChipTables *>(this)->Live(n));
}

const int32_t *TChipTables::Live(uint8_t n) const {
  if (!Has(n)) return nullptr;
  if (n == SmgpParameter) return &smgp_;
  // Has already limited n, so 7 to 22 index the driver table: parameter 10 is driver_[3].
  if (n <= DriverLast) return &driver_[size_t(n - DriverFirst)];
  return &microstepTable_[size_t(n - MicrostepFirst)];
}

TVirtualOutcome TChipTables::Set(uint8_t n, int32_t value) {
  int32_t *p = Live(n);
  if (!p) return {vsWrongType, value};
  *p = value;
  return {vsOk, value};
}

TVirtualOutcome TChipTables::Get(uint8_t n) const {
  const int32_t *p = Live(n);
  return p ? TVirtualOutcome{vsOk, *p} : TVirtualOutcome{vsWrongType, 0};
}

TVirtualOutcome TChipTables::Store(uint8_t n, bool locked) {
  const int32_t *p = Live(n);
  if (!p) return {vsWrongType, 0};
  // While locked, the store is refused but the live value is still reported.
  if (locked) return {vsEepromLocked, *p};
  if (n == SmgpParameter) smgpEep_ = smgp_;
  else if (n <= DriverLast) driverEep_ = driver_;
  else microstepEep_ = microstepTable_;
  return {vsOk, *p};
}

TVirtualOutcome TChipTables::Restore(uint8_t n) {
  if (!Has(n)) return {vsWrongType, 0};
  if (n == SmgpParameter) smgp_ = smgpEep_;
  else if (n <= DriverLast) driver_ = driverEep_;
  else microstepTable_ = microstepEep_;
  // The answer reports parameter n's value after the reload.
  return {vsOk, *Live(n)};
}

void TChipTables::FactoryDefaults() {
  smgpEep_ = FactorySmgp();
  driverEep_ = FactoryDriverChain();
  microstepEep_ = FactoryMicrostep();
}

void TChipTables::PowerUp() {
  smgp_ = smgpEep_;
  driver_ = driverEep_;
  microstepTable_ = microstepEep_;
}

void TChipTables::Save(QJsonObject &o) const {
  o["smgp"] = smgpEep_;
  o["driver"] = ToJson(driverEep_);
  o["microstep"] = ToJson(microstepEep_);
}

bool TChipTables::Load(const QJsonObject &o) {
  // Works on copies so that a malformed entry leaves all three EEPROM copies as they were.
  int32_t smgp = smgpEep_;
  TTable driver = driverEep_, microstep = microstepEep_;
  if (o.contains("smgp")) {
    if (!o["smgp"].isDouble()) return false;
    smgp = int32_t(o["smgp"].toInteger());
  }
  if (o.contains("driver") && !FromJson(o["driver"], driver)) return false;
  if (o.contains("microstep") && !FromJson(o["microstep"], microstep)) return false;
  smgpEep_ = smgp;
  driverEep_ = driver;
  microstepEep_ = microstep;
  return true;
}
