#pragma once
// The key filter of the fields that take hexadecimal text (table cells, CAN IDs).
//
// A key press that types a character is judged against the characters the field
// takes: a lower-case letter is turned into upper case first; a character the field
// takes is typed (in upper case), any other is dropped with the system's warning
// sound.  Control characters are taken only when listed (backspace, tab, return, ...).
// Key presses that type nothing (arrows, Delete, Home) and shortcuts (Ctrl, Alt) are
// not filtered, and neither is Escape, so that it still cancels a cell's editing or
// closes the dialog.

#include <QString>

#include <functional>

class QKeyEvent;
class QWidget;
class TMessageService;

struct TKeyFilter {
  QString Takes;    // printable characters taken, in upper case
  QString Controls; // control characters taken (e.g. "\b\t\r")

  enum TVerdict { kvPass, kvDrop, kvType };
  // The verdict on a key press, and for kvType the text to type.
  TVerdict Judge(const QKeyEvent *e, QString &typed) const;
  // Applies the filter to a key press meant for target: returns true when the event
  // was dealt with (dropped with a beep, or typed in upper case through
  // deliver, which gets a copy of the event with the upper-case text); false when
  // the widget should handle the event itself.
  bool Apply(QKeyEvent *e, TMessageService &messages, const std::function<void(QKeyEvent *)> &deliver) const;
};

// The characters of the table cells and of the CAN ID fields.
const TKeyFilter &CellKeyFilter();
const TKeyFilter &CanIdKeyFilter();
