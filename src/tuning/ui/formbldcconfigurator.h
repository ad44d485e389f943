#pragma once
// "BLDC Configuration Tool": edits the writable axis parameters of a BLDC module in a
// two-column list (each value is written as soon as it is entered), shows six live
// values of the motor as numbers and as curves in two charts, turns and positions the
// motor, and lists the parameters as KAPL commands.  Beyond that a chart can be saved
// as a PNG picture and the live values can be recorded to a CSV file (a recording
// whose file cannot be written stops at the first line that fails, with a message).
//
// The logic is TBLDCConfigurator (tuning/bldcconfigurator.h); the window shows its
// state and forwards the user's actions.  However the window is closed (Close,
// Escape, the window manager) the poll and a running recording stop and the chart
// selections go back into the settings; the motor is not stopped.

#include "tuning/bldcconfigurator.h"

#include <QDialog>
#include <QImage>
#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class TDialogService;

// Draws a chart into an image of the chart's size: white ground, grey grid every 7
// pixels, the scale labels of the left axis in red at the left edge and of the right
// axis in blue at the right edge, and both curves.
void PaintBLDCChart(QImage &picture, const TBLDCChart &chart);

// The paint box of a chart: shows its off-screen picture, repainted from the chart.
class TBLDCChartBox : public QWidget {
  Q_OBJECT
public:
  TBLDCChartBox(const TBLDCChart &chart, QWidget *parent = nullptr);
  // The picture as last painted.
  const QImage &Picture() const { return picture_; }
  // Paints the picture from the chart now.
  void Render();

protected:
  void paintEvent(QPaintEvent *e) override;

private:
  const TBLDCChart &chart_;
  QImage picture_;
};

class TFormBLDCConfigurator : public QDialog {
  Q_OBJECT
public:
  // The interface must be open; modType is the module's type.  dialogs asks for the
  // file names of a saved chart and a recording.
  TFormBLDCConfigurator(TRequestEngine &engine, int modType, TDialogService &dialogs, QWidget *parent = nullptr,
                        const TPollOptions &poll = TBLDCConfigurator::DefaultPollOptions());
  ~TFormBLDCConfigurator() override;

  TBLDCConfigurator Session;

  QTabWidget *PageControl = nullptr;
  QWidget *TabValues = nullptr, *TabKAPL = nullptr;
  QTableWidget *ValueListParameters = nullptr;
  QPlainTextEdit *MemoKAPL = nullptr;
  QPushButton *BtnCopy = nullptr;
  QComboBox *CbValue1Left = nullptr, *CbValue1Right = nullptr, *CbValue2Left = nullptr, *CbValue2Right = nullptr;
  QCheckBox *CheckEqualScale1 = nullptr, *CheckEqualScale2 = nullptr;
  TBLDCChartBox *PBValue1 = nullptr, *PBValue2 = nullptr;
  QPushButton *BtnSaveChart1 = nullptr, *BtnSaveChart2 = nullptr;
  // The live number fields, indexed by value kind (index 0 unused).
  std::array<QLineEdit *, BLDCValueKindCount> StaticValues{};
  QSpinBox *EditVelocity = nullptr, *EditPosition = nullptr;
  QPushButton *BtnROL = nullptr, *BtnROR = nullptr, *BtnMST = nullptr, *BtnMVP = nullptr;
  QPushButton *BtnRecord = nullptr;
  QLabel *LblRecord = nullptr;
  QPushButton *BtnClose = nullptr;

public slots:
  // Posted once the window is shown: reads every parameter, then starts the poll.
  void ReadAllParameters();
  void BtnROLClick();
  void BtnRORClick();
  void BtnMSTClick();
  void BtnMVPClick();
  void CbValue1LeftChange(int index);
  void CbValue1RightChange(int index);
  void CbValue2LeftChange(int index);
  void CbValue2RightChange(int index);
  void CheckEqualScaleClick();
  void ValueListParametersSelectCell(int row, int column);
  // A value committed in the list (posted by the editor).
  void ValueListParametersValidate(int row, const QString &text);
  void TabKAPLShow();
  void BtnCopyClick();
  void BtnSaveChartClick(int chart);
  void BtnRecordClick();

protected:
  void showEvent(QShowEvent *e) override;
  // Every way of closing ends here: the poll and the recording stop.
  void done(int result) override;

private:
  void ShowRow(int row);
  void ShowValue(uint32_t kind);
  // The live values and charts that changed since they were last shown.
  void ShowLiveValues();
  // The recording ended because a line could not be written.
  void RecordingFailed(const QString &reason);

  TDialogService &dialogs_;
  QString recordName_; // the file of the running (or last) recording
  bool shown_ = false;
  bool closed_ = false;
  bool showingRows_ = false;
  uint32_t changedValues_ = 0; // bit per value kind
  bool chartsChanged_ = false;
};

// "BLDC Configuration Tool" from the main window: opens the interface (on failure
// ErrorInterface), checks the module (CheckBLDCModule), shows the window modally and
// closes the interface.
void ShowBLDCConfigurator(TRequestEngine &engine, TDialogService &dialogs, QWidget *parent);
