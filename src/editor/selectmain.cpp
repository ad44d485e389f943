/*
 * A modal list of tab captions from which the user picks the main file. OK or a double-click
 * accepts the highlighted row, Cancel rejects, and Clear accepts with nothing selected. Selected
 * reads the outcome from the list's selection.
 */
#include "editor/selectmain.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TFormSelectMain::TFormSelectMain(const QStringList &captions, int current, QWidget *parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("FormSelectMain"));
  setWindowTitle(QStringLiteral("Select Main KAPL File"));
  ListFiles = new QListWidget(this);
  ListFiles->setObjectName(QStringLiteral("ListFiles"));
  ListFiles->addItems(captions);
  // An index outside the captions leaves no row current and nothing selected, so OK alone yields
  // -1.
  if (current >= 0 && current < captions.size()) ListFiles->setCurrentRow(current);
  else ListFiles->setCurrentRow(-1), ListFiles->clearSelection();
  BtnOK = new QPushButton(QStringLiteral("&OK"), this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  BtnOK->setDefault(true);
  BtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  BtnClear = new QPushButton(QStringLiteral("C&lear"), this);
  BtnClear->setObjectName(QStringLiteral("BtnClear"));
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BtnOK);
  buttons->addWidget(BtnCancel);
  buttons->addWidget(BtnClear);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(ListFiles);
  layout->addLayout(buttons);
  connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(BtnClear, &QPushButton::clicked, this, &TFormSelectMain::BtnClearClick);
  connect(ListFiles, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *) { accept(); });
  resize(320, 240);
}

int TFormSelectMain::Selected() const {
  // The selection counts, not the current row, so a current row that is not selected still gives
  // -1.
  const auto sel = ListFiles->selectedItems();
  return sel.isEmpty() ? -1 : ListFiles->row(sel.first());
}

void TFormSelectMain::BtnClearClick() {
  ListFiles->clearSelection();
  ListFiles->setCurrentRow(-1);
  // Clear accepts rather than rejects, so the caller sees an accepted result with -1.
  accept();
}
