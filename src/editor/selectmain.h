#pragma once
// The window in which the user picks the main file: the file that Assemble always
// assembles, whichever tab is active.

#include <QDialog>

class QListWidget;
class QPushButton;

class TFormSelectMain : public QDialog {
  Q_OBJECT
public:
  // captions: the tab captions in tab order; current: the main file's index, -1 none.
  TFormSelectMain(const QStringList &captions, int current, QWidget *parent = nullptr);
  // The chosen index after OK or Clear (-1 when nothing is selected).
  int Selected() const;

  QListWidget *ListFiles = nullptr;
  QPushButton *BtnOK = nullptr;
  QPushButton *BtnCancel = nullptr;
  QPushButton *BtnClear = nullptr;

private:
  void BtnClearClick();
};
