#pragma once
// "Parameter Calculation Tool": converts between the register values of the Rampor
// and Sinex motion controllers and physical units, one page per chip.  The pages'
// logic is in tuning/paramcalc.h; the window builds one control per field, forwards
// the user's edits and shows what a calculation writes.  It talks to no module and
// needs no interface; closing it discards everything.

#include "tuning/paramcalc.h"

#include <QDialog>

#include <array>

class QLabel;
class QPushButton;
class QTabWidget;

class TFormParamCalc : public QDialog {
  Q_OBJECT
public:
  explicit TFormParamCalc(QWidget *parent = nullptr);

  TRamporCalculator Rampor;
  TSinexCalculator Sinex;

  QTabWidget *Pages = nullptr;
  // One control per field, indexed by the page's field enumeration: QSpinBox for
  // integers, QDoubleSpinBox for reals, QComboBox for the microstep list.  Their
  // object names are the fields' names (EditQIXPulseDiv, ...).
  std::array<QWidget *, TRamporCalculator::rfCount> RamporControls{};
  std::array<QWidget *, TSinexCalculator::sfCount> SinexControls{};
  QLabel *StaticTimeToVelocity = nullptr, *StaticFullstepsToVelocity = nullptr,
         *StaticMicrostepsToVelocity = nullptr;
  QPushButton *BtnCalculate = nullptr, *BtnCalculateSinex = nullptr, *BtnClose = nullptr;

  // Page captions.
  static QString RamporCaption();
  static QString SinexCaption();

public slots:
  void BtnCalculateClick();
  void BtnCalculateSinexClick();

private:
  QWidget *BuildPage(TCalcPage &page, QWidget **controls, std::initializer_list<int> registers,
                     std::initializer_list<int> physical, QPushButton *&calculate);
  // Shows the page's value of a field in its control.
  static void ShowField(const TCalcPage &page, QWidget *const *controls, int field);
};

// "&Parameter Calculation...": shows the calculator modally.
void ShowParamCalc(QWidget *parent);
