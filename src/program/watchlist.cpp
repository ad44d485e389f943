/*
 * Builds and reads the debugger's watch entries. Choices and NameOf draw from the module catalogue
 * row of a module type. The list keeps its entries unique by kind, number and motor or bank, and
 * renames them when the module type changes. Each reading sends one GAP or GGP datagram through a
 * TModuleLink, moving the value before it into Previous so that a watch can tell whether it
 * changed.
 */
#include "program/watchlist.h"

#include "modules/modulecatalogue.h"
#include "program/modulelink.h"

namespace {
// Instruction codes put in the datagram for reading an axis parameter and a global parameter.
constexpr uint8_t opGAP = 6, opGGP = 10;

QString Text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

bool Bank2Only(const TModuleDecriptor &m) { return m.Name == Bank2OnlyModuleName; }

// The table entry of a parameter number, or nullptr.
const TKAPLType *Find(TKAPLTypeTable table, uint8_t number) {
  for (const TKAPLType &t : table)
    if ((t.Number & 0xFFu) == number) return &t;
  return nullptr;
}
} // namespace

std::vector<TWatchChoice> TWatchList::Choices(int moduleType) {
  const TModuleDecriptor &m = FindModule(moduleType);
  std::vector<TWatchChoice> list;
  for (const TKAPLType &t : m.AxisTable())
    if (m.APSet->Contains(t.Number) && t.RWFlags.Contains(PF_RD))
      list.push_back({wkAxis, uint8_t(t.Number), 0, Text(t.LongForm)});
  // The global parameter table lies in bank 2 on the bank-2-only module and in bank 0 on every
  // other module.
  const uint8_t tableBank = Bank2Only(m) ? 2 : 0;
  for (const TKAPLType &t : m.GlobalTable())
    if (m.GPSet->Contains(t.Number) && t.RWFlags.Contains(PF_RD))
      list.push_back({wkGlobal, uint8_t(t.Number), tableBank, Text(t.LongForm)});
  // User variables are offered only where bank 2 is not taken by the global table, and at most 256
  // of them because the number is a uint8_t. For example, UserVars 56 gives numbers 0 to 55, each
  // in bank 2.
  if (!Bank2Only(m))
    for (int n = 0; n < m.UserVars && n < 256; ++n)
      list.push_back({wkGlobal, uint8_t(n), 2, NameOf(moduleType, wkGlobal, uint8_t(n), 2)});
  return list;
}

QString TWatchList::NameOf(int moduleType, TWatchKind kind, uint8_t number, uint8_t bank) {
  const TModuleDecriptor &m = FindModule(moduleType);
  if (kind == wkAxis) {
    if (const TKAPLType *t = Find(m.AxisTable(), number)) return Text(t->LongForm);
    return QStringLiteral("axis parameter %1").arg(number);
  }
  // Table names apply only to the bank the table lives in. On an ordinary module, number 0 in bank
  // 2 is "User variable #0", and in bank 0 it is the table's long form or "global parameter 0".
  if (bank == (Bank2Only(m) ? 2 : 0))
    if (const TKAPLType *t = Find(m.GlobalTable(), number)) return Text(t->LongForm);
  if (bank == 2 && !Bank2Only(m)) return QStringLiteral("User variable #%1").arg(number);
  return QStringLiteral("global parameter %1").arg(number);
}

int TWatchList::Motors(int moduleType) { return std::max(1, ModuleMotorCount(moduleType)); }

void TWatchList::SetModuleType(int moduleType) {
  moduleType_ = moduleType;
  // Only the names follow the new type; the entries, their values and their validity stay as they
  // are.
  for (TWatch &w : entries_) w.Name = NameOf(moduleType, w.Kind, w.Number, w.MotorOrBank);
}

int TWatchList::Add(TWatchKind kind, uint8_t number, uint8_t motorOrBank) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const TWatch &w = entries_[i];
    // A duplicate is not added a second time; the caller gets the index of the entry that already
    // exists.
    if (w.Kind == kind && w.Number == number && w.MotorOrBank == motorOrBank) return int(i);
  }
  TWatch w;
  w.Kind = kind;
  w.Number = number;
  w.MotorOrBank = motorOrBank;
  // For an axis entry motorOrBank is a motor, so 0 is passed as the bank, which NameOf ignores for
  // axis parameters.
  w.Name = NameOf(moduleType_, kind, number, kind == wkGlobal ? motorOrBank : 0);
  entries_.push_back(w);
  return int(entries_.size()) - 1;
}

void TWatchList::Remove(int index) {
  if (index >= 0 && index < int(entries_.size())) entries_.erase(entries_.begin() + index);
}

// One reading: true when the module answered at all (the entry is valid when it also
// accepted the request).
static bool ReadEntry(TModuleLink &link, TWatch &w) {
  // The old reading moves to Previous first, so Changed() compares this reading with the one
  // before. On a failed reading, Value keeps its old number but Valid turns false.
  w.Previous = w.Value;
  w.PreviousValid = w.Valid;
  uint8_t d[8];
  TModuleLink::FillDatagram(d, w.Kind == wkAxis ? opGAP : opGGP, w.Number, w.MotorOrBank, 0);
  const bool answered = link.SendKAPLAndWait(d);
  w.Valid = answered && link.CheckReply(d, false);
  if (w.Valid) w.Value = link.ReplyValue();
  return answered;
}

bool TWatchList::Read(TModuleLink &link, int index) {
  if (index < 0 || index >= int(entries_.size())) return false;
  ReadEntry(link, entries_[size_t(index)]);
  return entries_[size_t(index)].Valid;
}

// A module that does not answer one reading is not asked the rest: each would wait
// for the time-out.
bool TWatchList::ReadAll(TModuleLink &link) {
  bool ok = true, answering = true;
  for (TWatch &w : entries_) {
    if (!answering) {
      // The entries that are skipped shift their reading as ReadEntry would and become not valid,
      // which shows them as "-" without sending anything.
      w.PreviousValid = w.Valid;
      w.Previous = w.Value;
      w.Valid = false;
      continue;
    }
    answering = ReadEntry(link, w);
    // An unanswered reading leaves w.Valid false, so ok is already false before the remaining
    // entries are skipped.
    ok = ok && w.Valid;
  }
  return ok;
}

void TWatchList::Invalidate() {
  // Clearing both flags makes Changed() false and shows "-" until the next reading.
  for (TWatch &w : entries_) w.Valid = w.PreviousValid = false;
}
