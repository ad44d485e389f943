// The module search window.

#include "directmode/ui/formsearchmodule.h"

#include "directmode/modulesearch.h"
#include "directmode/modulesearcher.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTreeWidget>

TFormSearchModule::TFormSearchModule(TRequestEngine &engine, QWidget *parent) : TJobDialog(cpStopJob, parent) {
  setObjectName("FormSearchModule");
  setWindowTitle("Search Module");
  // The searcher is a child of the window and is deleted with it. The window reacts to its signals
  // and runs it.
  Searcher = new TModuleSearcher(engine, this);

  ListModules = new QTreeWidget(this);
  ListModules->setObjectName("ListModules");
  ListModules->setColumnCount(2);
  ListModules->setHeaderLabels({"Address", "Module Type"});
  ListModules->setColumnWidth(0, 55);
  ListModules->setColumnWidth(1, 300);
  ListModules->setRootIsDecorated(false);
  ListModules->setSelectionMode(QAbstractItemView::SingleSelection);

  LblSearching = new QLabel("Searching modules, please wait.", this);
  LblSearching->setObjectName("LblSearching");
  LblAbort = new QLabel("Click \"Stop\" to abort searching.", this);
  LblAbort->setObjectName("LblAbort");
  LblSearching->hide();
  LblAbort->hide();
  auto *lblTrying = new QLabel("Trying address:", this);
  StaticTrying = new QLineEdit(this);
  StaticTrying->setObjectName("StaticTrying");
  StaticTrying->setReadOnly(true);

  BtnStart = new QPushButton("&Start", this);
  BtnStart->setObjectName("BtnStart");
  BtnClose = new QPushButton("&Close", this);
  BtnClose->setObjectName("BtnClose");
  BtnUse = new QPushButton("&Use this address", this);
  BtnUse->setObjectName("BtnUse");
  BtnUse->setToolTip("Take the selected module's address over as the module address and close");
  BtnUse->setEnabled(false);

  auto *lay = new QGridLayout(this);
  lay->addWidget(ListModules, 0, 0, 1, 3);
  lay->addWidget(LblSearching, 1, 0, 1, 3);
  lay->addWidget(LblAbort, 2, 0, 1, 3);
  lay->addWidget(lblTrying, 3, 0);
  lay->addWidget(StaticTrying, 3, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(BtnUse);
  buttons->addStretch();
  buttons->addWidget(BtnStart);
  buttons->addWidget(BtnClose);
  lay->addLayout(buttons, 4, 0, 1, 3);
  resize(400, 320);

  connect(BtnStart, &QPushButton::clicked, this, &TFormSearchModule::BtnStartClick);
  connect(BtnClose, &QPushButton::clicked, this, &TFormSearchModule::BtnCloseClick);
  connect(BtnUse, &QPushButton::clicked, this, &TFormSearchModule::BtnUseClick);
  // Both current-item changes and clicks update ModAddr, so clicking the item that is already
  // current still refreshes Use.
  connect(ListModules, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem *item, QTreeWidgetItem *) { ItemSelected(item); });
  connect(ListModules, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item, int) { ItemSelected(item); });
  // A double click closes the window without setting AddressTaken. ModAddr still holds the clicked
  // entry's address from the click handlers.
  connect(ListModules, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *, int) { BtnCloseClick(); });
  connect(Searcher, &TModuleSearcher::Trying, this,
          [this](int a) { StaticTrying->setText(QString::number(a) + " "); });
  // Each found module is listed as soon as it answers, so the list fills during the search.
  connect(Searcher, &TModuleSearcher::EntryFound, this, &TFormSearchModule::AddEntry);
}

bool TFormSearchModule::Searching() const { return Searcher->Searching; }

void TFormSearchModule::BtnStartClick() {
  // While a search runs, Start reads "Stop" and only requests the stop; Run ends after the address
  // in progress.
  if (Searcher->Searching) {
    Searcher->RequestStop();
    return;
  }
  ListModules->clear();
  // The call is queued so the click handler returns before Run's long loop starts.
  QMetaObject::invokeMethod(this, &TFormSearchModule::SearchModules, Qt::QueuedConnection);
}

void TFormSearchModule::SearchModules() {
  // Because Run processes events, a second queued start could arrive while a search runs; it is
  // ignored.
  if (Searcher->Searching) return;
  LblSearching->show();
  LblAbort->show();
  BtnStart->setText("Stop");
  JobStarted();
  UpdateUse();
  // Run returns only after all 255 addresses have been tried or a stop; entries arrive through
  // EntryFound meanwhile.
  const TModuleSearcher::TResult r = Searcher->Run();
  // After a successful run the first found module is made current. That sets ModAddr through the
  // currentItemChanged handler.
  if (r == TModuleSearcher::srFound && ListModules->topLevelItemCount() > 0)
    ListModules->setCurrentItem(ListModules->topLevelItem(0));
  LblSearching->hide();
  LblAbort->hide();
  BtnStart->setText("&Start");
  JobEnded();
  UpdateUse();
}

void TFormSearchModule::BtnCloseClick() { RequestClose(); }

// Offered while an entry is selected and no search runs.
void TFormSearchModule::UpdateUse() {
  BtnUse->setEnabled(!Searcher->Searching && ListModules->currentItem() != nullptr && ModAddr >= 0);
}

void TFormSearchModule::BtnUseClick() {
  // Use is refused while a search runs or while ModAddr is negative.
  if (Searcher->Searching || ModAddr < 0) return;
  AddressTaken = true;
  // AddressTaken tells ShowModuleSearch's caller that ModAddr should be applied.
  RequestClose();
}

void TFormSearchModule::StopJob() { Searcher->RequestStop(); }

void TFormSearchModule::AddEntry(const QString &entry) {
  // An entry such as "12;S120..." splits into "12" and "S120...". The whole text is kept as item
  // data so ItemSelected can parse the address from it.
  const int semi = entry.indexOf(';');
  auto *item = new QTreeWidgetItem(ListModules, QStringList{entry.left(semi), entry.mid(semi + 1)});
  item->setData(0, Qt::UserRole, entry);
}

void TFormSearchModule::ItemSelected(QTreeWidgetItem *item) {
  if (!item) return;
  const int a = ModuleSearchEntryAddress(item->data(0, Qt::UserRole).toString());
  // An unreadable address leaves the previous ModAddr in place.
  if (a >= 0) ModAddr = a;
  UpdateUse();
}

int ShowModuleSearch(TRequestEngine &engine, QWidget *parent, bool *taken) {
  TFormSearchModule form(engine, parent);
  form.exec();
  // ModAddr is returned even when no address was taken, so callers must check taken first.
  if (taken) *taken = form.AddressTaken;
  return form.ModAddr;
}
