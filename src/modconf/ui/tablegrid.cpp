// The 4 × 16 grid of a table.

#include "modconf/ui/tablegrid.h"

#include "modconf/ui/keyfilter.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace {

// The delegate that gives each cell a TCellEdit.
class TCellDelegate : public QStyledItemDelegate {
public:
  // Every editor shares the grid's message service; the delegate is parented to the grid, which
  // deletes it.
  TCellDelegate(TMessageService &messages, QObject *parent) : QStyledItemDelegate(parent), messages_(messages) {}
  QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override {
    return new TCellEdit(messages_, parent);
  }

private:
  TMessageService &messages_;
};

} // namespace

TCellEdit::TCellEdit(TMessageService &messages, QWidget *parent) : QLineEdit(parent), messages_(messages) {
  setMaxLength(2);
  setObjectName(QStringLiteral("CellEdit"));
}

void TCellEdit::keyPressEvent(QKeyEvent *e) {
  // The lambda calls the QLineEdit handler directly, so the upper-cased copy is not filtered a
  // second time.
  if (!CellKeyFilter().Apply(e, messages_, [this](QKeyEvent *k) { QLineEdit::keyPressEvent(k); }))
    QLineEdit::keyPressEvent(e);
}

TTableGrid::TTableGrid(TMessageService &messages, QWidget *parent)
    : QTableWidget(4, 16, parent), messages_(messages) {
  QStringList columns, rows;
  for (int c = 0; c < 16; ++c) columns << QString::number(c, 16).toUpper();
  // Row labels are the first index of each row in hex, padded to two digits: 0, 16, 32 and 48 give
  // 00, 10, 20 and 30.
  for (int r = 0; r < 4; ++r) rows << QString::number(r * 16, 16).toUpper().rightJustified(2, QLatin1Char('0'));
  setHorizontalHeaderLabels(columns);
  setVerticalHeaderLabels(rows);
  setItemDelegate(new TCellDelegate(messages_, this));
  // AnyKeyPressed lets typing start editing, which is why the grid's own key handler is filtered
  // as well as the editor's.
  setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                  QAbstractItemView::EditKeyPressed);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setTabKeyNavigation(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setDefaultSectionSize(30);
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(24);
  verticalHeader()->setHighlightSections(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Every cell gets an item here, so item() in Cells and SetCells never returns null for indexes
  // 0..63.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 16; ++c) {
      auto *item = new QTableWidgetItem;
      item->setTextAlignment(Qt::AlignCenter);
      setItem(r, c, item);
    }
  // Exactly the cells and the headers, without scrolling.
  const int w = verticalHeader()->sizeHint().width() + 16 * 30 + 2 * frameWidth();
  const int h = horizontalHeader()->sizeHint().height() + 4 * 24 + 2 * frameWidth();
  setFixedSize(w, h);
}

TTableCells TTableGrid::Cells() const {
  TTableCells cells;
  // Entry i sits at row i / 16, column i % 16; for example, 37 is at row 2, column 5.
  for (int i = 0; i < 64; ++i) cells[size_t(i)] = item(i / 16, i % 16)->text();
  return cells;
}

void TTableGrid::SetCells(const TTableCells &cells) {
  for (int i = 0; i < 64; ++i) item(i / 16, i % 16)->setText(cells[size_t(i)]);
}

void TTableGrid::Clear() { SetCells(TTableCells()); }

// A key that starts editing a cell is filtered before the editor sees it.
void TTableGrid::keyPressEvent(QKeyEvent *e) {
  // The upper-cased copy goes to the QTableWidget handler, so editing starts with the upper-case
  // character.
  if (!CellKeyFilter().Apply(e, messages_, [this](QKeyEvent *k) { QTableWidget::keyPressEvent(k); }))
    QTableWidget::keyPressEvent(e);
}
