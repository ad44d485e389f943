#pragma once
// "Search Module": lists the modules that answer on the configured interface at the
// addresses 1 to 255.  Start begins a search (or, while searching, asks it to stop);
// clicking an entry selects its address (ModAddr), which the options dialog reads
// after the window closes; a double click presses Close.  Closing the window by any
// means (Close, Escape, the window manager) stops a running search after the address
// being tried, and the window closes then.  "Use this address" takes the selected
// module's address over (AddressTaken) and closes the window, in one click.

#include "core/ui/jobdialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TModuleSearcher;
class TRequestEngine;

class TFormSearchModule : public TJobDialog {
  Q_OBJECT
public:
  explicit TFormSearchModule(TRequestEngine &engine, QWidget *parent = nullptr);

  // The selected address, -1 when none was selected.
  int ModAddr = -1;
  // "Use this address" was clicked: ModAddr is the address to take over.
  bool AddressTaken = false;
  bool Searching() const;

  QTreeWidget *ListModules = nullptr;
  QPushButton *BtnStart = nullptr;
  QPushButton *BtnClose = nullptr;
  QPushButton *BtnUse = nullptr;
  QLabel *LblSearching = nullptr;
  QLabel *LblAbort = nullptr;
  QLineEdit *StaticTrying = nullptr;
  TModuleSearcher *Searcher = nullptr;

public slots:
  void BtnStartClick();
  void BtnCloseClick();
  void BtnUseClick();
  // The search itself, run from a posted call after Start.
  void SearchModules();

protected:
  void StopJob() override;

private:
  void AddEntry(const QString &entry);
  void ItemSelected(QTreeWidgetItem *item);
  void UpdateUse();
};

// Shows the search window modally; returns the selected address or -1.  taken (may be
// null) tells whether the user took the address over with "Use this address".
int ShowModuleSearch(TRequestEngine &engine, QWidget *parent = nullptr, bool *taken = nullptr);
