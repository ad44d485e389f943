#pragma once
// TWatchList: the debugger's watch list, without any window.  Each entry is an axis
// parameter of one motor or a global parameter of one bank, named as the parameter
// tables of the module type name it.  The debugger reads every entry each time the
// program stops (GAP for an axis parameter, GGP for a global one) and keeps the value
// shown before, so that a window can mark what changed.
//
// What can be watched comes from the module catalogue row of the module type: its
// readable axis parameters (for each of its motors), its readable global parameters
// of bank 0 and its user variables (bank 2; on the module whose global parameters all
// lie in bank 2, the global parameter table there).

#include <QString>

#include <cstdint>
#include <vector>

class TModuleLink;

enum TWatchKind : uint8_t { wkAxis, wkGlobal };

// One parameter that can be watched; Bank is the global parameter bank (0 or 2) and
// unused for an axis parameter.
struct TWatchChoice {
  TWatchKind Kind = wkAxis;
  uint8_t Number = 0;
  uint8_t Bank = 0;
  QString Name;
};

struct TWatch {
  TWatchKind Kind = wkAxis;
  uint8_t Number = 0;
  uint8_t MotorOrBank = 0; // the motor of an axis parameter, the bank of a global one
  QString Name;            // as the parameter tables name it
  bool Valid = false;      // Value holds the module's answer of the last reading
  int32_t Value = 0;
  bool PreviousValid = false; // the reading before that
  int32_t Previous = 0;
  // Read at the last stop and different from the stop before.
  bool Changed() const { return Valid && PreviousValid && Value != Previous; }
};

class TWatchList {
public:
  // What a module type offers: its readable axis parameters, then its readable global
  // parameters and user variables, in table order.
  static std::vector<TWatchChoice> Choices(int moduleType);
  // The name of a parameter on a module type: the long form of the parameter tables,
  // "User variable #N" in bank 2, or the bare number of a parameter the tables lack.
  static QString NameOf(int moduleType, TWatchKind kind, uint8_t number, uint8_t bank);
  // The motors of the module type (axis parameters are watched per motor).
  static int Motors(int moduleType);

  // The module type the names follow; entries are renamed when it changes.
  void SetModuleType(int moduleType);
  int ModuleType() const { return moduleType_; }

  // Adds an entry (not twice the same parameter of the same motor or bank); returns
  // its index.
  int Add(TWatchKind kind, uint8_t number, uint8_t motorOrBank);
  void Remove(int index);
  void Clear() { entries_.clear(); }
  const std::vector<TWatch> &Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }

  // Reads every entry from the module (the interface is open); an entry the module
  // refuses or does not answer becomes not valid.  Returns false when any reading
  // failed.
  bool ReadAll(TModuleLink &link);
  // Reads one entry (a new one, while the program stands).
  bool Read(TModuleLink &link, int index);
  // Forgets the values read (the program was reset or the debugger switched off).
  void Invalidate();

private:
  int moduleType_ = -1;
  std::vector<TWatch> entries_;
};
