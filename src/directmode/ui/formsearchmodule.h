#pragma once
// "Search Module": lists the modules that answer on the configured interface at the
// addresses 1 to 255.  Start begins a search (or, while searching, asks it to stop);
// clicking an entry selects its address (ModAddr), which the options dialog reads
// after the window closes; a double click presses Close.  Closing the window by any
// means (Close, Escape, the window manager) stops a running search after the address
// being tried, and the window closes then.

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
  bool Searching() const;

  QTreeWidget *ListModules = nullptr;
  QPushButton *BtnStart = nullptr;
  QPushButton *BtnClose = nullptr;
  QLabel *LblSearching = nullptr;
  QLabel *LblAbort = nullptr;
  QLineEdit *StaticTrying = nullptr;
  TModuleSearcher *Searcher = nullptr;

public slots:
  void BtnStartClick();
  void BtnCloseClick();
  // The search itself, run from a posted call after Start.
  void SearchModules();

protected:
  void StopJob() override;

private:
  void AddEntry(const QString &entry);
  void ItemSelected(QTreeWidgetItem *item);
};

// Shows the search window modally; returns the selected address or -1.
int ShowModuleSearch(TRequestEngine &engine, QWidget *parent = nullptr);
