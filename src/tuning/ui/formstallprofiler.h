#pragma once
// "loadSense Profiler": measures the load value over a range of speeds and shows one
// bar per speed, its height the highest reading (0..7 over the full height) and its
// colour the scatter of the readings (green, yellow, red).  TStallProfiler holds the
// sweep, the profile and the files; this window shows them and forwards the user's
// actions.  Offline (no module) only Load, Export and Close work, and the caption says
// "(offline mode)".
//
// The graph and its two scales are painted off-screen and copied (TPaintBox); the
// scroll bar under the graph selects the first speed shown and follows a sweep to its
// newest point.  Hovering a bar shows its speed, readings and standard deviation.  The
// graph's context menu saves the graph with its scales as a PNG picture.  Loading a
// profile sets Start and End velocity to its first and last speed.  Closing, however it is done, asks TStallProfiler::FormCloseQuery first:
// refused while a sweep runs, and a question when the profile is not saved.

#include "tuning/stallprofiler.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;
class QSpinBox;
class TPaintBox;

class TFormStallProfiler : public QDialog {
  Q_OBJECT
public:
  // engine may be nullptr for a window that is only ever offline.
  TFormStallProfiler(TRequestEngine *engine, TMessageService &messages, TDialogService &dialogs, int motors,
                     QWidget *parent = nullptr);

  TStallProfiler Profiler;
  // Opens a written spreadsheet (OpenWithDesktop unless replaced) and tells why it
  // could not.
  TOpenFileFunction OpenFile;

  void SetOfflineMode(bool offline);
  bool OfflineMode() const { return FOfflineMode; }

  QComboBox *CbMotor = nullptr;
  QSpinBox *EditVStart = nullptr, *EditVEnd = nullptr, *EditX1 = nullptr, *EditX2 = nullptr, *EditSpeedInc = nullptr,
           *EditAcceleration = nullptr;
  QLabel *StaticVAct = nullptr, *LblX1 = nullptr, *LblX2 = nullptr, *LblSpeedInc = nullptr, *LblAcceleration = nullptr;
  QCheckBox *CheckUseBorders = nullptr;
  QPushButton *BtnStart = nullptr, *BtnAbort = nullptr, *BtnExport = nullptr, *BtnLoad = nullptr, *BtnClose = nullptr;
  QMenu *PopupExport = nullptr;
  QAction *ItemExportText = nullptr, *ItemExportExcel = nullptr;
  TPaintBox *PBYScale = nullptr, *PBGraph = nullptr, *PBXScale = nullptr;
  QScrollBar *ScrollBar = nullptr;

  // The graph with its scales as one picture (what "Save picture..." writes).
  QImage Picture();

public slots:
  void BtnStartClick();
  void BtnAbortClick();
  void CheckUseBordersClick();
  void ScrollBarChange();
  void ItemExportTextClick();
  void ItemExportExcelClick();
  void BtnLoadClick();
  void done(int result) override;

private:
  void PBGraphPaint(QPainter &p, QSize size);
  void PBXScalePaint(QPainter &p, QSize size);
  void PBYScalePaint(QPainter &p, QSize size);
  void SweepRunning(bool running);
  void UpdateScrollRange(bool toEnd);
  void EnableLimits();

  TMessageService &messages_;
  TDialogService &dialogs_;
  bool FOfflineMode = false;
};

// Opens a file with the desktop's application for its type: through "gio open" where
// it is installed (its answer is returned when it fails), else through the desktop
// services ("No application is set to open .xlsx files" when they have none).
QString OpenWithDesktop(const QString &path);

// Opens the profiler as the main window's menu command does: online after the
// interface, version and module checks, offline when there is no module.
void ShowStallProfiler(TRequestEngine &engine, TMessageService &messages, TDialogService &dialogs,
                       QWidget *parent = nullptr);
