#pragma once
// The Replace window ("Find & Replace"): the Find window's controls plus the
// replacement text and "With confirmatio&n"; buttons "&OK" (mrOK), "&All" (mrYes) and
// "&Cancel" (mrCancel).

#include "editor/formfind.h"

class TFormReplace : public TSearchFormBase {
  Q_OBJECT
public:
  explicit TFormReplace(QWidget *parent = nullptr);
  QLineEdit *EditReplace = nullptr;
  QCheckBox *CheckConfirm = nullptr;
  QPushButton *BtnOK = nullptr;
  QPushButton *BtnAll = nullptr;
  QPushButton *BtnCancel = nullptr;

  QString ReplaceText() const;
  // The option set of a replace after the window closed with `result`: replace, the
  // search options of the controls, prompt when confirmation is checked, replace all
  // when the window was closed with "&All".
  TSearchOptions ReplaceOptions(int result) const;
};
