#pragma once
// "Select Module Type": shown by the direct mode when the connected module does not
// tell its type.  The user picks a module type from the descriptor table; the dialog
// can be left only by OK, and exec() returns the chosen type number.

#include <QDialog>

class QComboBox;
class QPushButton;

class TFormModSelect : public QDialog {
  Q_OBJECT
public:
  explicit TFormModSelect(QWidget *parent = nullptr);

  // The type number of the chosen entry.
  int SelectedNumber() const;

  QComboBox *CbModule = nullptr;
  QPushButton *BtnOK = nullptr;

public slots:
  void BtnOKClick();
  void reject() override; // Escape does not leave the dialog

protected:
  void showEvent(QShowEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
};
