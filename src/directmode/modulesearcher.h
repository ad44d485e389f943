#pragma once
// The module search without its window: asks every address from 1 to 255 for its
// firmware version and collects the modules that answer.  On CAN interfaces the
// addresses are the CAN identifiers tried.  The search processes pending events
// between addresses; RequestStop() (the window's Stop and Close) ends it after the
// address being tried.

#include <QObject>
#include <QStringList>

class TRequestEngine;

class TModuleSearcher : public QObject {
  Q_OBJECT
public:
  enum TResult { srOpenFailed, srStopped, srNothingFound, srFound };

  explicit TModuleSearcher(TRequestEngine &engine, QObject *parent = nullptr);

  // Runs the search: OpenInterface (on failure ErrorInterface, nothing else), the
  // addresses, CloseInterface, and "No module found!" when nothing answered and the
  // search was not stopped.  Entries holds the found modules, "address;type text".
  TResult Run();
  void RequestStop() { Aborted = true; }

  bool Searching = false;
  bool Aborted = false;
  QStringList Entries;

signals:
  void Trying(int address);
  void EntryFound(const QString &entry);

private:
  TRequestEngine &engine_;
};
