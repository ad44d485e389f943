#pragma once
// Labels and constants of an assembly run.

#include <QHash>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <utility>

// One label or constant.
struct TSymbol {
  uint32_t Address = 0;  // labels: the address of the instruction after the label
  long double Value = 0; // constants: the unrounded value of the expression
};

// Names in order of definition, each name once, with a hash index for lookups.
class TSymbolList {
public:
  const TSymbol *Find(const QString &name) const {
    const qsizetype i = IndexOf(name);
    return i < 0 ? nullptr : &Items[size_t(i)].second;
  }
  // A name that is part of a longer text (an operand, a line) is looked up in place.
  const TSymbol *Find(QStringView name) const {
    return Find(QString::fromRawData(name.data(), name.size()));
  }
  // The position of a name in Entries(), -1 when it is not there.
  qsizetype IndexOf(const QString &name) const { return Index.value(name, -1); }
  bool Contains(const QString &name) const { return Index.contains(name); }
  // Adds a name; returns false (and changes nothing) when it is already there.
  bool Add(const QString &name, const TSymbol &symbol) {
    if (Index.contains(name)) return false;
    Index.insert(name, qsizetype(Items.size()));
    Items.emplace_back(name, symbol);
    return true;
  }
  void Clear() {
    Items.clear();
    Index.clear();
  }
  qsizetype Count() const { return qsizetype(Items.size()); }
  const std::deque<std::pair<QString, TSymbol>> &Entries() const { return Items; }

private:
  // A deque grows without moving what it holds: a program's thousands of labels are
  // written once, not again at every doubling.
  std::deque<std::pair<QString, TSymbol>> Items;
  QHash<QString, qsizetype> Index;
};
