#pragma once
// "loadSense Adjusting Tool": watches the load indicator of a Vantel driver while the
// motor turns and sets its stall detection threshold (TLoadSenseTool holds the logic).
// A small modal window with a fixed border.  The load bar (0..7, red) follows the
// poll, its value written beside it, and "stalled" shows under it while the motor
// stands stopped on the threshold; the threshold slider runs from "Off" at the top (0) through 7 down to 1; the
// list shows the four KAPL commands of the present state (select it and copy with
// Ctrl+C).  Closing the window, however it is closed, stops the poll; the motor keeps
// turning.

#include "tuning/loadsensetool.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class TLoadBar;
class TMessageService;

class TFormLoadSense : public QDialog {
  Q_OBJECT
public:
  // motors: ModuleMotorCount of the module type (the motor list is adjusted to it).
  TFormLoadSense(TRequestEngine &engine, TMessageService &messages, int motors, QWidget *parent = nullptr);

  TLoadSenseTool Tool;

  QComboBox *CbMotor = nullptr;
  QSpinBox *EditAcceleration = nullptr, *EditVelocity = nullptr;
  QPushButton *BtnLeft = nullptr, *BtnRight = nullptr, *BtnStop = nullptr, *BtnClose = nullptr;
  QSlider *TrackBarSDT = nullptr;
  TLoadBar *LoadBar = nullptr;
  QLabel *LblLoadValue = nullptr, *LblStalled = nullptr;
  QPlainTextEdit *MemoCommands = nullptr;

public slots:
  void BtnLeftClick();
  void BtnStopClick();
  void TrackBarSDTChange(int position);
  void ShowCommands();
  void done(int result) override;
};

// The load bar: a vertical bar 0..Maximum drawn in red from the bottom.
class TLoadBar : public QWidget {
  Q_OBJECT
public:
  explicit TLoadBar(QWidget *parent = nullptr);
  int Position() const { return position_; }
  int Maximum() const { return 7; }
  void SetPosition(int position);

protected:
  void paintEvent(QPaintEvent *e) override;

private:
  int position_ = 0;
};

// Opens the tool as the main window's menu command does (interface, version and
// module checks with their messages, the window, the interface closed again).
void ShowLoadSenseTool(TRequestEngine &engine, TMessageService &messages, QWidget *parent = nullptr);
