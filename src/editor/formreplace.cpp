/*
 * Builds the Find & Replace dialog on the shared search form and turns the code the window closed
 * with into a replace option set. Each button ends the dialog with its own result. A caller then
 * reads ReplaceText and passes that result to ReplaceOptions.
 */
#include "editor/formreplace.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "core/userdialogs.h"

TFormReplace::TFormReplace(QWidget *parent) : TSearchFormBase(parent) {
  setObjectName(QStringLiteral("FormReplace"));
  setWindowTitle(QStringLiteral("Find & Replace"));
  EditReplace = new QLineEdit(this);
  EditReplace->setObjectName(QStringLiteral("EditReplace"));
  CheckConfirm = new QCheckBox(QStringLiteral("With confirmatio&n"), this);
  CheckConfirm->setObjectName(QStringLiteral("CheckConfirm"));
  BtnOK = new QPushButton(QStringLiteral("&OK"), this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  BtnOK->setDefault(true);
  BtnAll = new QPushButton(QStringLiteral("&All"), this);
  BtnAll->setObjectName(QStringLiteral("BtnAll"));
  BtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  // OK, All and Cancel end the dialog with mrOK, mrYes and mrCancel. Of these, ReplaceOptions
  // treats only mrYes as replace all.
  connect(BtnOK, &QPushButton::clicked, this, [this] { done(mrOK); });
  connect(BtnAll, &QPushButton::clicked, this, [this] { done(mrYes); });
  connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  Build(EditReplace, CheckConfirm, {BtnOK, BtnAll, BtnCancel});
}

QString TFormReplace::ReplaceText() const { return EditReplace->text(); }

TSearchOptions TFormReplace::ReplaceOptions(int result) const {
  // Replace is always set. Any result but mrYes, mrOK and mrCancel alike, adds at most the prompt
  // flag.
  TSearchOptions options = SearchOptions() | ssoReplace;
  if (CheckConfirm->isChecked())
    options |= ssoPrompt;
  if (result == mrYes)
    options |= ssoReplaceAll;
  return options;
}
