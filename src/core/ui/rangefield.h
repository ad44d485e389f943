#pragma once
// Number fields that keep to their range while the user types.
//
// A spin box drops a key that would take its text beyond the field's range without a
// sound ("300" typed into a field of 1..255 shows "30"), and the user takes the field
// for holding what was typed.  InstallRangeKeys() makes such a key audible: a key press
// that types a character is judged by the text it would give (the selection replaced,
// or the character inserted at the cursor):
//   - a text that is still a number of the field or can become one by typing on (empty,
//     a lone "-" where the range has negatives, "1." in a field of reals) is typed;
//   - any other (a character that is no part of a number, a second decimal point, more
//     decimals than the field shows, a leading zero, a number that no further digits
//     bring back into the range) is refused with the system's warning sound.
// Keys that type nothing (arrows, Delete, Backspace), shortcuts and Return pass, so the
// field keeps its own editing, stepping and Enter.
//
// Fields without prefix or suffix; the decimal point is the field's locale's.

#include <QString>

class QAbstractSpinBox;
class QSpinBox;
class TMessageService;

// Whether text can still become a value within min..max (decimals digits after the
// point at most, 0 for an integer field) by typing further characters after it.
bool CanBecomeInRange(const QString &text, double min, double max, int decimals, QChar point = QLatin1Char('.'));

// Installs the key check on a QSpinBox or QDoubleSpinBox; messages beeps.  The
// service must outlive the box.
void InstallRangeKeys(QAbstractSpinBox *box, TMessageService &messages);

// The value a QSpinBox shows, made its value: a text that is a value of the field is
// taken over; any other (an empty field) is put back to the field's value first.  An
// action that sends a field's value reads it through this, so that what it sends is
// what the field shows.
int ShownValue(QSpinBox *box);
