#pragma once
// Labels and constants of an assembly run.

#include <QHash>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// One label or constant.
struct TSymbol {
  uint32_t Address = 0;  // labels: the address of the instruction after the label
  long double Value = 0; // constants: the unrounded value of the expression
};

// Names in order of definition, each name once, with a hash index for lookups.
class TSymbolList {
public:
  const TSymbol *Find(const QString &name) const {
    const auto it = Index.constFind(name);
    return it == Index.constEnd() ? nullptr : &Items[size_t(*it)].second;
  }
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
  const std::vector<std::pair<QString, TSymbol>> &Entries() const { return Items; }

private:
  std::vector<std::pair<QString, TSymbol>> Items;
  QHash<QString, qsizetype> Index;
};
