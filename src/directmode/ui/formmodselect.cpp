// The module type selection dialog.

#include "directmode/ui/formmodselect.h"

#include "modules/modulecatalogue.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFormModSelect::TFormModSelect(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("FormModSelect");
  setWindowTitle("Select Module Type");
  auto *lay = new QVBoxLayout(this);
  auto *l1 = new QLabel("The module type could not be detected.", this);
  auto *l2 = new QLabel("Please select your module manually.", this);
  l1->setObjectName("LblNotDetected");
  l2->setObjectName("LblSelect");
  CbModule = new QComboBox(this);
  CbModule->setObjectName("CbModule");
  // Each entry carries its type number (the TModuleNumber of the entry).
  for (const TModuleDescriptor &d : ModuleDescriptorTable)
    CbModule->addItem(QString::fromUtf8(d.Name.data(), qsizetype(d.Name.size())), QVariant(int(d.Number)));
  // The first descriptor is preselected, so OK always yields some table entry's number.
  CbModule->setCurrentIndex(0);
  BtnOK = new QPushButton("OK", this);
  BtnOK->setObjectName("BtnOK");
  BtnOK->setDefault(true);
  connect(BtnOK, &QPushButton::clicked, this, &TFormModSelect::BtnOKClick);
  lay->addWidget(l1);
  lay->addWidget(l2);
  lay->addWidget(CbModule);
  lay->addWidget(BtnOK, 0, Qt::AlignHCenter);
  // The size is fixed at the layout's size hint, so the dialog cannot be resized.
  setFixedSize(sizeHint());
}

int TFormModSelect::SelectedNumber() const { return CbModule->currentData().toInt(); }

// done() ends exec() with the type number as its return code; that code is how the caller receives
// the choice.
void TFormModSelect::BtnOKClick() { done(SelectedNumber()); }

// The empty override means Escape and any other reject path leave the dialog open.
void TFormModSelect::reject() {}

void TFormModSelect::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  // The beep draws attention because the dialog appears unasked after detection fails.
  QApplication::beep();
}

// Close requests from the window system are ignored, leaving OK as the only exit.
void TFormModSelect::closeEvent(QCloseEvent *e) { e->ignore(); }
