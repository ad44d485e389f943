#pragma once
// "loadSense2 & loadTrim Adjusting Tool": tunes the second-generation load detection
// and the load-adaptive current of a Corvel driver (TLoadTrimTool holds the logic).
//
// Pages: "Motor" (acceleration, velocity, rotate and stop), "loadSense2" and
// "loadTrim" (the module's settings, each page with its Apply writing only what was
// changed), "KAPL" (the commands that set the form's values, with Copy).  The chart
// shows the load (blue, 0..1023 over the full height) and the current scale chosen by
// loadTrim (red, 0..31) as they come in, with the band of the current between its
// minimum and full scale and the hysteresis band of the load; its context menu saves
// it (with the scale) as a PNG picture.  Closing, however it is done, stops the poll;
// the motor keeps turning.

#include "tuning/loadtrimtool.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TDialogService;
class TPaintBox;

class TFormLoadTrim : public QDialog {
  Q_OBJECT
public:
  TFormLoadTrim(TRequestEngine &engine, TMessageService &messages, TDialogService &dialogs,
                QWidget *parent = nullptr);

  TLoadTrimTool Tool;

  // Set before the window shows.
  void SetEvalBoardMode(bool on);
  void SetNumberOfMotors(int motors);
  void SetWideRanges(bool on);

  QComboBox *CbMotor = nullptr;
  QTabWidget *PageControl = nullptr;
  // Motor page
  QSpinBox *EditAcceleration = nullptr, *EditVelocity = nullptr;
  QPushButton *BtnRotateLeft = nullptr, *BtnRotateRight = nullptr, *ButtonMotorStop = nullptr;
  // Parameter controls, indexed by TLoadTrimParam (check box, spin boxes, lists).
  QCheckBox *CheckFilter = nullptr;
  std::array<QSpinBox *, ltParamCount> Edit{};
  std::array<QComboBox *, ltParamCount> List{};
  std::array<QLabel *, ltParamCount> Label{};
  QLabel *LblAcceleration = nullptr, *LblVelocity = nullptr;
  QPushButton *BtnApplyLoadSense = nullptr, *BtnApplyLoadTrim = nullptr;
  // KAPL page
  QPlainTextEdit *MemoKAPL = nullptr;
  QPushButton *BtnCopy = nullptr;
  // Chart
  TPaintBox *PBGraph = nullptr, *PBScale = nullptr;
  QPushButton *BtnClose = nullptr;

  // The chart with its scale as one picture.
  QImage Picture();

public slots:
  void BtnRotateLeftClick();
  void BtnRotateRightClick();
  void ButtonMotorStopClick();
  void BtnApplyLoadSenseClick();
  void BtnApplyLoadTrimClick();
  void CbMotorChange(int index);
  void PageControlChange(int page);
  void BtnCopyClick();
  void done(int result) override;

protected:
  void showEvent(QShowEvent *e) override;

private:
  void ShowParameters();
  void ShowVHigh();
  void PBGraphPaint(QPainter &p, QSize size);
  void PBScalePaint(QPainter &p, QSize size);

  TMessageService &messages_;
  TDialogService &dialogs_;
  bool shown_ = false;
};

// Opens the tool as the main window's menu command does (interface, version and
// module checks with their messages, the window in the module's mode, the interface
// closed again).
void ShowLoadTrimTool(TRequestEngine &engine, TMessageService &messages, TDialogService &dialogs,
                      QWidget *parent = nullptr);
