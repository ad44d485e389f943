/*
 * Shows the debugger's watch list in a dock and lets the user add and remove watches. The
 * constructor builds a tree of watched entries above a parameter combo box, a motor spin box and
 * Add/Remove buttons, then ties Refresh to the debugger's WatchesChanged signal. Refresh rebuilds
 * the parameter choices when the module type changed and rewrites the rows from the debugger's
 * entries in order, so row i is always entry i. Add and Remove only call the debugger's AddWatch
 * and RemoveWatch; the rows change when Refresh runs next.
 */
#include "program/ui/watchdock.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include "program/debugger.h"

TWatchDock::TWatchDock(TDebugger &debugger, QWidget *parent) : QDockWidget(QStringLiteral("Watch"), parent), debugger_(debugger) {
  setObjectName(QStringLiteral("DockWatch"));
  toggleViewAction()->setText(QStringLiteral("&Watch list"));
  toggleViewAction()->setObjectName(QStringLiteral("ItemWatchList"));
  auto *body = new QWidget(this);
  ListWatches = new QTreeWidget(body);
  ListWatches->setObjectName(QStringLiteral("ListWatches"));
  ListWatches->setColumnCount(3);
  ListWatches->setHeaderLabels({QStringLiteral("Parameter"), QStringLiteral("Motor / Bank"), QStringLiteral("Value")});
  ListWatches->setRootIsDecorated(false);
  ListWatches->setSelectionMode(QAbstractItemView::SingleSelection);
  // The name takes the room the motor or bank and the value leave.
  ListWatches->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  ListWatches->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  ListWatches->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  ListWatches->header()->setStretchLastSection(false);
  ListWatches->setMinimumWidth(300);
  // The dock filters the list's events so that the Delete key can act like the Remove button (see
  // eventFilter).
  ListWatches->installEventFilter(this);
  CbParameter = new QComboBox(body);
  CbParameter->setObjectName(QStringLiteral("CbParameter"));
  CbParameter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  CbParameter->setMinimumContentsLength(18);
  EditMotor = new QSpinBox(body);
  EditMotor->setObjectName(QStringLiteral("EditMotor"));
  LblMotor = new QLabel(QStringLiteral("&Motor:"), body);
  LblMotor->setBuddy(EditMotor);
  auto *lblParameter = new QLabel(QStringLiteral("&Parameter:"), body);
  lblParameter->setBuddy(CbParameter);
  BtnAdd = new QPushButton(QStringLiteral("&Add"), body);
  BtnAdd->setObjectName(QStringLiteral("BtnAdd"));
  BtnRemove = new QPushButton(QStringLiteral("&Remove"), body);
  BtnRemove->setObjectName(QStringLiteral("BtnRemove"));

  // Row 0 is the list across all four columns, row 1 the parameter combo across three, and row 2
  // the motor spin box with both buttons.
  auto *lay = new QGridLayout(body);
  lay->addWidget(ListWatches, 0, 0, 1, 4);
  lay->addWidget(lblParameter, 1, 0);
  lay->addWidget(CbParameter, 1, 1, 1, 3);
  lay->addWidget(LblMotor, 2, 0);
  lay->addWidget(EditMotor, 2, 1);
  lay->addWidget(BtnAdd, 2, 2);
  lay->addWidget(BtnRemove, 2, 3);
  setWidget(body);

  connect(BtnAdd, &QPushButton::clicked, this, &TWatchDock::BtnAddClick);
  connect(BtnRemove, &QPushButton::clicked, this, &TWatchDock::BtnRemoveClick);
  // qOverload picks the int overload of currentIndexChanged; the index itself is read again inside
  // ParameterChanged.
  connect(CbParameter, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) { ParameterChanged(); });
  connect(ListWatches, &QTreeWidget::currentItemChanged, this,
          [this] { BtnRemove->setEnabled(ListWatches->currentItem() != nullptr); });
  connect(&debugger_, &TDebugger::WatchesChanged, this, &TWatchDock::Refresh);
  // The first Refresh fills the choices and the rows before the dock is shown.
  Refresh();
}

// Rebuilds the combo box only when the debugger's module type differs from the one the choices
// were made for. choicesFor_ starts at -2, so the first call always fills it unless the type is
// -2.
void TWatchDock::FillChoices() {
  const int type = debugger_.ModuleType();
  if (type == choicesFor_) return;
  choicesFor_ = type;
  choices_ = TWatchList::Choices(type);
  // The blocker keeps currentIndexChanged silent while the box is cleared and refilled, so
  // ParameterChanged runs only once, at the end, on the finished list.
  const QSignalBlocker block(CbParameter);
  CbParameter->clear();
  for (const TWatchChoice &c : choices_) {
    const QString kind = c.Kind == wkAxis ? QStringLiteral("axis") : QStringLiteral("global, bank %1").arg(c.Bank);
    CbParameter->addItem(QStringLiteral("%1 - %2 (%3)").arg(c.Number).arg(c.Name, kind));
  }
  CbParameter->setCurrentIndex(choices_.empty() ? -1 : 0);
  ParameterChanged();
}

// An axis parameter is watched on one motor; a global parameter's bank is fixed.
void TWatchDock::ParameterChanged() {
  const int i = CbParameter->currentIndex();
  const bool valid = i >= 0 && i < int(choices_.size());
  BtnAdd->setEnabled(valid);
  const bool axis = valid && choices_[size_t(i)].Kind == wkAxis;
  // With no valid choice the label falls back to "&Motor:" and the spin box keeps its last range.
  LblMotor->setText(axis || !valid ? QStringLiteral("&Motor:") : QStringLiteral("Bank:"));
  if (axis) {
    EditMotor->setRange(0, TWatchList::Motors(debugger_.ModuleType()) - 1);
  } else if (valid) {
    // A global parameter pins the spin box to its one bank, so the disabled box shows the bank
    // that will be used, e.g. 2 for a user variable.
    EditMotor->setRange(choices_[size_t(i)].Bank, choices_[size_t(i)].Bank);
  }
  EditMotor->setEnabled(axis);
}

void TWatchDock::Refresh() {
  FillChoices();
  // The selection is kept by row index, because the items themselves are reused or deleted below.
  const int current = ListWatches->currentItem() ? ListWatches->indexOfTopLevelItem(ListWatches->currentItem()) : -1;
  const std::vector<TWatch> &entries = debugger_.Watches().Entries();
  while (ListWatches->topLevelItemCount() > int(entries.size())) delete ListWatches->takeTopLevelItem(ListWatches->topLevelItemCount() - 1);
  while (ListWatches->topLevelItemCount() < int(entries.size())) new QTreeWidgetItem(ListWatches);
  for (int i = 0; i < int(entries.size()); ++i) {
    const TWatch &w = entries[size_t(i)];
    QTreeWidgetItem *item = ListWatches->topLevelItem(i);
    item->setText(0, QStringLiteral("%1 - %2").arg(w.Number).arg(w.Name));
    item->setText(1, w.Kind == wkAxis ? QStringLiteral("motor %1").arg(w.MotorOrBank)
                                      : QStringLiteral("bank %1").arg(w.MotorOrBank));
    item->setText(2, w.Valid ? QString::number(w.Value) : QStringLiteral("-"));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    // Font and colour are set on every pass because a reused item may still be bold and red from
    // an earlier change.
    QFont f = item->font(2);
    f.setBold(w.Changed());
    item->setFont(2, f);
    item->setForeground(2, w.Changed() ? QBrush(Qt::red) : QBrush(palette().color(QPalette::Text)));
  }
  // If the old row index is past the new end, for example row 2 after a list of 3 shrank to 2, no
  // row is selected again.
  if (current >= 0 && current < ListWatches->topLevelItemCount())
    ListWatches->setCurrentItem(ListWatches->topLevelItem(current));
  BtnRemove->setEnabled(ListWatches->currentItem() != nullptr);
}

void TWatchDock::BtnAddClick() {
  const int i = CbParameter->currentIndex();
  if (i < 0 || i >= int(choices_.size())) return;
  const TWatchChoice &c = choices_[size_t(i)];
  // An axis watch takes the motor from the spin box; a global watch takes the bank stored with the
  // choice, because the spin box is disabled then.
  debugger_.AddWatch(c.Kind, c.Number, c.Kind == wkAxis ? uint8_t(EditMotor->value()) : c.Bank);
}

void TWatchDock::BtnRemoveClick() {
  QTreeWidgetItem *item = ListWatches->currentItem();
  if (!item) return;
  // The row index is passed as the entry index, which holds because Refresh writes entry i into
  // row i.
  debugger_.RemoveWatch(ListWatches->indexOfTopLevelItem(item));
}

bool TWatchDock::eventFilter(QObject *watched, QEvent *event) {
  if (watched == ListWatches && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
    BtnRemoveClick();
    // Returning true consumes the Delete key so the tree does not handle it as well.
    return true;
  }
  return QDockWidget::eventFilter(watched, event);
}
