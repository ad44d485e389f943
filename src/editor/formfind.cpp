/*
 * Builds the controls and layout that the search windows share, and the Find window on top of
 * them. The base constructor creates the search field, the direction buttons and the option boxes.
 * A subclass creates its own buttons, then calls Build once to arrange everything and set the tab
 * order. After exec returns, SearchText and SearchOptions read the controls back. Every way of
 * closing ends with a message-box result code rather than QDialog's Accepted or Rejected.
 */
#include "editor/formfind.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "core/userdialogs.h"

TSearchFormBase::TSearchFormBase(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setModal(true);
  EditSearch = new QLineEdit(this);
  EditSearch->setObjectName(QStringLiteral("EditSearch"));
  RBForward = new QRadioButton(QStringLiteral("&Forward"), this);
  RBForward->setObjectName(QStringLiteral("RBForward"));
  // Forward starts checked, so SearchOptions adds no ssoBackwards until Backward is picked; Build
  // moves both buttons into one group box, where they exclude each other.
  RBForward->setChecked(true);
  RBBackwards = new QRadioButton(QStringLiteral("&Backward"), this);
  RBBackwards->setObjectName(QStringLiteral("RBBackwards"));
  CheckCase = new QCheckBox(QStringLiteral("&Match case"), this);
  CheckCase->setObjectName(QStringLiteral("CheckCase"));
  CheckWholeWord = new QCheckBox(QStringLiteral("&Whole words only"), this);
  CheckWholeWord->setObjectName(QStringLiteral("CheckWholeWord"));
  CheckCaret = new QCheckBox(QStringLiteral("Search from c&aret"), this);
  CheckCaret->setObjectName(QStringLiteral("CheckCaret"));
  CheckSelected = new QCheckBox(QStringLiteral("Selected &text only"), this);
  CheckSelected->setObjectName(QStringLiteral("CheckSelected"));
}

// Call only after the subclass's buttons exist: adding widgets to these layouts reparents them
// into this dialog's layout tree.
void TSearchFormBase::Build(QLineEdit *replaceEdit, QCheckBox *extraOption,
                            const QList<QPushButton *> &buttons) {
  auto *fields = new QGridLayout;
  auto *searchLabel = new QLabel(QStringLiteral("&Search for: "), this);
  searchLabel->setBuddy(EditSearch);
  fields->addWidget(searchLabel, 0, 0);
  fields->addWidget(EditSearch, 0, 1);
  if (replaceEdit) {
    auto *replaceLabel = new QLabel(QStringLiteral("&Replace with: "), this);
    replaceLabel->setBuddy(replaceEdit);
    fields->addWidget(replaceLabel, 1, 0);
    fields->addWidget(replaceEdit, 1, 1);
  }
  EditSearch->setMinimumWidth(260);

  auto *direction = new QGroupBox(QStringLiteral("Direction"), this);
  auto *directionLayout = new QVBoxLayout(direction);
  directionLayout->addWidget(RBForward);
  directionLayout->addWidget(RBBackwards);
  directionLayout->addStretch(1);

  auto *options = new QGroupBox(QStringLiteral("Options"), this);
  auto *optionsLayout = new QVBoxLayout(options);
  for (QCheckBox *box : {CheckCase, CheckWholeWord, CheckCaret, CheckSelected})
    optionsLayout->addWidget(box);
  if (extraOption)
    optionsLayout->addWidget(extraOption);

  auto *groups = new QHBoxLayout;
  groups->addWidget(options);
  groups->addWidget(direction);

  auto *left = new QVBoxLayout;
  left->addLayout(fields);
  left->addLayout(groups);

  auto *right = new QVBoxLayout;
  for (QPushButton *button : buttons)
    right->addWidget(button);
  right->addStretch(1);

  auto *outer = new QHBoxLayout(this);
  outer->addLayout(left);
  outer->addLayout(right);
  // The dialog takes its layout's size hint and cannot be resized by the user.
  outer->setSizeConstraint(QLayout::SetFixedSize);

  // Tab goes through the window as it reads: the texts, the options, the direction,
  // the buttons (the replace text is made after the common controls, so the order of
  // creation would put it last).
  QList<QWidget *> order{EditSearch};
  if (replaceEdit) order << replaceEdit;
  order << CheckCase << CheckWholeWord << CheckCaret << CheckSelected;
  if (extraOption) order << extraOption;
  order << RBForward << RBBackwards;
  for (QPushButton *button : buttons) order << button;
  // Each call chains one widget to the next; the Find window's nine widgets take eight calls, from
  // EditSearch through to BtnCancel.
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

QString TSearchFormBase::SearchText() const { return EditSearch->text(); }

// Example: Backward checked, Match case checked and Search from caret unchecked give ssoBackwards
// | ssoMatchCase | ssoEntireScope.
TSearchOptions TSearchFormBase::SearchOptions() const {
  TSearchOptions options;
  if (RBBackwards->isChecked())
    options |= ssoBackwards;
  if (CheckCase->isChecked())
    options |= ssoMatchCase;
  // Inverted on purpose: with the caret box unchecked, the search covers the whole scope.
  if (!CheckCaret->isChecked())
    options |= ssoEntireScope;
  if (CheckSelected->isChecked())
    options |= ssoSelectedOnly;
  if (CheckWholeWord->isChecked())
    options |= ssoWholeWord;
  return options;
}

// done(mrCancel) replaces QDialog::reject so that exec returns the message box code, not 0.
void TSearchFormBase::reject() { done(mrCancel); }

// Focus is set after the base handler has shown the window; selecting the text kept from the last
// use lets new typing replace it.
void TSearchFormBase::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  EditSearch->setFocus(Qt::OtherFocusReason);
  EditSearch->selectAll();
}

TFormFind::TFormFind(QWidget *parent) : TSearchFormBase(parent) {
  setObjectName(QStringLiteral("FormFind"));
  setWindowTitle(QStringLiteral("Find Text"));
  BtnOK = new QPushButton(QStringLiteral("&OK"), this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  // As default button, OK is pressed by Enter in the search field.
  BtnOK->setDefault(true);
  BtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  connect(BtnOK, &QPushButton::clicked, this, [this] { done(mrOK); });
  connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  // The Find window has no replace field and no extra option, so both are null.
  Build(nullptr, nullptr, {BtnOK, BtnCancel});
}
