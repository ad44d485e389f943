#pragma once
// "Parameter Calculation Tool": converts between the register values of the Rampor
// and Sinex motion controllers and physical units, one page per chip.  The pages'
// logic is in tuning/paramcalc.h; the window builds one control per field, forwards
// the user's edits and shows what a calculation writes.  It talks to no module and
// needs no interface; closing it discards everything.
//
// An edit is a change of a field's value: Enter in a field, which makes the field
// report its value once more, is no edit, so Enter calculates from the field the user
// last changed.  A key that would take a field beyond its range is refused with a
// beep.  A value that a calculation gives beyond a field's range shows as the range's
// end in red, with the chip's value in the field's tool tip.

#include "tuning/paramcalc.h"

#include <QDialog>

#include <array>

class QLabel;
class QPushButton;
class QTabWidget;
class TMessageService;

class TFormParamCalc : public QDialog {
  Q_OBJECT
public:
  // messages beeps at a refused key; it must outlive the window.
  explicit TFormParamCalc(TMessageService &messages, QWidget *parent = nullptr);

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
  // Shows the page's value of a field in its control, marked when it is clipped.
  static void ShowField(const TCalcPage &page, QWidget *const *controls, int field);
  static void ShowClipped(const TCalcPage &page, QWidget *control, int field);

  TMessageService &messages_;
};

// "&Parameter Calculation...": shows the calculator modally.
void ShowParamCalc(TMessageService &messages, QWidget *parent);
