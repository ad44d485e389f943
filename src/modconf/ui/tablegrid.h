#pragma once
// The grid of a 64-byte table: 4 rows × 16 columns of cells holding two hexadecimal
// digits, entry 16·r + c in row r, column c.  The column headers are "0" to "F", the
// row headers "00", "10", "20", "30".
//
// Typing into the grid (which starts editing a cell) and into a cell's editor is
// filtered: the digits 0-9 and the letters A-F (lower-case ones are turned into upper
// case) are taken, as are backspace, tab, return and escape; any other character is
// dropped with the system's warning sound.  A cell holds at most two characters.
// Keys that type nothing (arrows, Delete, Home, shortcuts) keep their usual meaning.
// Whether the cells form a valid table is checked when the table is sent or saved.

#include "modconf/tablecells.h"

#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTableWidget>

class TMessageService;

// The cell editor: two characters, filtered as above.
class TCellEdit : public QLineEdit {
  Q_OBJECT
public:
  TCellEdit(TMessageService &messages, QWidget *parent = nullptr);

protected:
  void keyPressEvent(QKeyEvent *e) override;

private:
  TMessageService &messages_;
};

class TTableGrid : public QTableWidget {
  Q_OBJECT
public:
  TTableGrid(TMessageService &messages, QWidget *parent = nullptr);

  TTableCells Cells() const;
  void SetCells(const TTableCells &cells);
  // Every cell empty.
  void Clear();

protected:
  void keyPressEvent(QKeyEvent *e) override;

private:
  TMessageService &messages_;
};
