#pragma once
// "Watch": the debugger's watch list in a dock of the main window.  The list shows each
// watched parameter by name with its motor or bank and the value read when the program
// last stopped (in red when it changed since the stop before, "-" while it has not been
// read).  Below it a parameter is chosen from those the module type has (its parameter
// tables), with the motor for an axis parameter, and added; Remove (or the Delete key)
// takes the selected entry off.
//
// The dock only shows and edits the debugger's TWatchList; the debugger reads it.

#include <QDockWidget>

#include <vector>

#include "program/watchlist.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class TDebugger;

class TWatchDock : public QDockWidget {
  Q_OBJECT
public:
  explicit TWatchDock(TDebugger &debugger, QWidget *parent = nullptr);

  QTreeWidget *ListWatches = nullptr; // "Parameter", "Motor / Bank", "Value"
  QComboBox *CbParameter = nullptr;
  QLabel *LblMotor = nullptr;
  QSpinBox *EditMotor = nullptr;
  QPushButton *BtnAdd = nullptr;
  QPushButton *BtnRemove = nullptr;

  // The parameters offered (those of the module type the debugger knows).
  const std::vector<TWatchChoice> &Choices() const { return choices_; }

public slots:
  void BtnAddClick();
  void BtnRemoveClick();
  // Shows the debugger's watch list (and the choices when the module type changed).
  void Refresh();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void FillChoices();
  void ParameterChanged();

  TDebugger &debugger_;
  std::vector<TWatchChoice> choices_;
  int choicesFor_ = -2; // module type of the choices on show
};
