#pragma once
// The direct-mode command catalogue and the selection rules of the direct-mode
// window.
//
// The catalogue lists the commands a user can send one by one; the fixed type and
// motor/bank tables name the values each command takes.  The selection rules build
// the window's three lists (command, type, motor/bank) from the catalogue and the
// module's row of the module catalogue.  They are pure functions: each returns the
// list it yields with the tag naming it, or nothing where the list on show stays.
// TDirectModeSelection (directmodeselection.h) applies them with the refill rule.
//
// The one mutable item is the HasValue flag of the "run application" row (command
// 129): it follows the chosen start mode, so that a start address is sent only with
// "from specific address" (SetRunApplicationHasValue).

#include "modules/modulecatalogue.h"
#include "modules/parametertables.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// One catalogue command.
struct TKAPLCommand {
  uint32_t Number;           // instruction byte
  std::string_view Mnemonic; // empty for the special commands 128 and up
  bool HasType;              // uses the type byte
  bool HasMB;                // uses the motor/bank byte
  bool HasValue;             // uses the 32-bit value
  bool CanCopy;              // can be copied into the source editor
  std::string_view Text;     // description shown in the command list
};

inline constexpr int CommandCatalogueRows = 55;
// The catalogue in list order.  Only HasValue of the "run application" row changes
// at run time (SetRunApplicationHasValue).
extern std::array<TKAPLCommand, CommandCatalogueRows> CommandCatalogue;
// Row index of a command number, or -1.
int FindCommandIndex(uint32_t number);
// Sets HasValue of the "run application" row (command 129).
void SetRunApplicationHasValue(bool hasValue);

// One entry of a motor/bank list.
struct TKAPLMotor {
  uint32_t Number;       // the low byte is sent
  std::string_view Name; // static text
};

// The type list on show.
enum TTypeTag : uint8_t {
  TT_NO, TT_MVP, TT_SAP, TT_RFS, TT_WAIT, TT_CALC, TT_CALCX, TT_COND, TT_CLE, TT_ZERO, TT_COORD,
  TT_GP0, TT_GP1, TT_GP2_1, TT_GP2_2, TT_GP3, TT_IO0, TT_IO1, TT_IO2, TT_SAC, TT_RUN, TT_GAP16X,
  TT_GAP170, TT_EI_DI, TT_VECT, TT_GAP, TT_STAP, TT_DONTCARE
};
// The motor/bank list on show.
enum TMotorTag : uint8_t {
  MT_NO, MT_MOTOR, MT_AXIS, MT_MOT100, MT_BANK, MT_BANK02, MT_BANK03, MT_ZERO, MT_SIO, MT_MOT610,
  MT_AXIS610, MT_SAC, MT_BANK2ONLY, MT_DONTCARE
};

// ---- Fixed tables ----
extern const std::array<TKAPLType, 3> TypeTableMVP;
extern const std::array<TKAPLType, 3> TypeTableRFS;
extern const std::array<TKAPLType, 5> TypeTableWAIT;
extern const std::array<TKAPLType, 10> TypeTableCALC;
extern const std::array<TKAPLType, 11> TypeTableCALCX;
extern const std::array<TKAPLType, 13> TypeTableCOND;
extern const std::array<TKAPLType, 6> TypeTableCLE;
extern const std::array<TKAPLType, 1> TypeTableZERO;
extern const std::array<TKAPLType, 21> TypeTableCOORD;
extern const std::array<TKAPLType, 4> TypeTableSAC;
extern const std::array<TKAPLType, 2> TypeTableRUN;
extern const std::array<TKAPLType, 1> TypeTableDONTCARE;
// The bank 1 global parameters (TypeTableGP1) and the interrupts (InterruptTable)
// are module knowledge: modules/parametertables.h.

extern const std::array<TKAPLMotor, 3> MotorTableBANK;
extern const std::array<TKAPLMotor, 2> MotorTableBANK02;
extern const std::array<TKAPLMotor, 1> MotorTableBANK2ONLY;
extern const std::array<TKAPLMotor, 3> MotorTableBANK03;
extern const std::array<TKAPLMotor, 1> MotorTableZERO;
extern const std::array<TKAPLMotor, 1> MotorTableSIO;
extern const std::array<TKAPLMotor, 1> MotorTableDONTCARE;
extern const std::array<TKAPLMotor, 4> MotorTableSAC;

// ---- List entries ----
// A command list entry: its text and the catalogue row index (TCmdObject).
struct TCmdEntry {
  QString Text;
  int Index;
};
// A type list entry: its text and a copy of its record (TTypeObject).
struct TTypeEntry {
  QString Text;
  TKAPLType Descriptor;
};
// A motor/bank list entry: its text and a copy of its record (TMBObject).
struct TMBEntry {
  QString Text;
  TKAPLMotor Descriptor;
};

// A list a rule yields, with the tag that names it.
struct TTypeList {
  TTypeTag Tag = TT_NO;
  std::vector<TTypeEntry> Entries;
};
struct TMotorList {
  TMotorTag Tag = MT_NO;
  std::vector<TMBEntry> Entries;
};

// Entry texts: decimal low byte, " - ", mnemonic, " ", long form / " - ", name.
QString TypeEntryText(const TKAPLType &t);
QString MotorEntryText(const TKAPLMotor &m);
QString CommandEntryText(const TKAPLCommand &c);

// ---- Selection rules (m: the module's catalogue row) ----

// The commands of the module, in catalogue order.
std::vector<TCmdEntry> CommandListForModule(const TModuleDecriptor &m);
// Type list for a command; nothing when the list on show (typeOnShow) stays.
std::optional<TTypeList> TypeListForCommand(const TModuleDecriptor &m, const TKAPLCommand &cmd,
                                            TTypeTag typeOnShow);
// Motor/bank list for a command.
TMotorList MotorListForCommand(const TModuleDecriptor &m, const TKAPLCommand &cmd);
// Type list for the selected motor/bank number; nothing when the list stays.
std::optional<TTypeList> TypeListForBank(const TModuleDecriptor &m, const TKAPLCommand &cmd, uint32_t bank);
// Motor list for the selected type number; nothing when the list stays.
std::optional<TMotorList> MotorListForType(const TModuleDecriptor &m, const TKAPLCommand &cmd, uint32_t type);
// The module's motors "Motor 0" .. "Motor <Motors-1>".
TMotorList GeneratedMotorList(const TModuleDecriptor &m);
// User variables 0 .. count-1 ("User variable #" and the number), with tag.
TTypeList GeneratedUserVariableList(int count, TTypeTag tag);
// True when the module's global parameters all lie in bank 2.
bool IsBank2OnlyModule(const TModuleDecriptor &m);
