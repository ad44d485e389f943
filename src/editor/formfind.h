#pragma once
// The Find window ("Find Text") and the controls it shares with the Replace window.
//
// Both windows are created once and keep what the user entered between uses.  They
// have no size, minimise or maximise commands and a fixed size; when shown, the search
// field gets the focus with its whole text selected.  exec() returns a result code of
// the message box service: mrOK for "&OK", mrYes for the Replace window's "&All",
// mrCancel for "&Cancel", Escape or closing the window.

#include <QDialog>

#include "editor/editorsearch.h"

class QCheckBox;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

class TSearchFormBase : public QDialog {
  Q_OBJECT
public:
  QLineEdit *EditSearch = nullptr;
  QRadioButton *RBForward = nullptr;
  QRadioButton *RBBackwards = nullptr;
  QCheckBox *CheckCase = nullptr;
  QCheckBox *CheckWholeWord = nullptr;
  QCheckBox *CheckCaret = nullptr;
  QCheckBox *CheckSelected = nullptr;

  QString SearchText() const;
  // The options the controls ask for: backwards, match case, entire scope unless
  // "Search from c&aret", selected only, whole word.
  TSearchOptions SearchOptions() const;

public slots:
  void reject() override; // Escape and closing: mrCancel

protected:
  explicit TSearchFormBase(QWidget *parent);
  void showEvent(QShowEvent *event) override;
  // Lays out the fields, the direction and the option boxes; `extraOption` (may be
  // null) is added under the others, `buttons` to the right.
  void Build(QLineEdit *replaceEdit, QCheckBox *extraOption, const QList<QPushButton *> &buttons);
};

class TFormFind : public TSearchFormBase {
  Q_OBJECT
public:
  explicit TFormFind(QWidget *parent = nullptr);
  QPushButton *BtnOK = nullptr;
  QPushButton *BtnCancel = nullptr;
};
