/*
 * Checks the keys typed into spin boxes. An event filter builds the text a key would produce and
 * asks CanBecomeInRange whether that text can still reach the field's range; if not, it beeps and
 * swallows the key. CanBecomeInRange strips a sign and checks the characters, then compares the
 * span of values the text could grow into with min..max. ShownValue settles a QSpinBox's displayed
 * text into its value before the value is read.
 */
#include "core/ui/rangefield.h"

#include "core/userdialogs.h"

#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

bool CanBecomeInRange(const QString &text, double min, double max, int decimals, QChar point) {
  QString t = text;
  bool negative = false;
  if (t.startsWith(QLatin1Char('-'))) {
    // A minus sign is accepted only when the range reaches below zero.
    if (min >= 0) return false;
    negative = true;
    t.remove(0, 1);
  }
  qsizetype pointAt = -1;
  for (qsizetype i = 0; i < t.size(); ++i) {
    const QChar c = t.at(i);
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) continue;
    if (c == point && decimals > 0 && pointAt < 0) {
      pointAt = i;
      continue;
    }
    return false;
  }
  if (t.isEmpty()) return true; // nothing typed yet, or a lone sign
  const QString whole = pointAt < 0 ? t : t.left(pointAt);
  const QString fraction = pointAt < 0 ? QString() : t.mid(pointAt + 1);
  if (fraction.size() > decimals) return false;
  // A whole part such as "05" is refused, because digits after a leading zero never form a new
  // value.
  if (whole.size() > 1 && whole.at(0) == QLatin1Char('0')) return false;
  const double w = whole.isEmpty() ? 0 : whole.toDouble();
  // Whether values of magnitude a..b (the text's possible completions) meet the range.
  const auto meets = [&](double a, double b) {
    const double lo = negative ? -b : a, hi = negative ? -a : b;
    return hi >= min && lo <= max;
  };
  if (pointAt >= 0) {
    // Only more decimals can follow.
    const double a = w + (fraction.isEmpty() ? 0 : QString(QStringLiteral("0.") + fraction).toDouble());
    // more is the most that the remaining decimals can add: with 3 decimals, "1.2" can grow only
    // to just under 1.3, so it spans 1.2..1.3. At full decimals nothing more can be added.
    const double more = fraction.size() < decimals ? std::pow(10.0, -double(fraction.size())) : 0;
    return meets(a, a + more);
  }
  // The number itself or with decimals after it, or with more digits (none after a 0).
  const double withFraction = decimals > 0 ? 1 : 0;
  // A text without a point spans w..w in an integer field and w..w+1 in a real field, because "3"
  // can still become "3.9".
  if (meets(w, w + withFraction)) return true;
  // Here w is 0 only for "0", and the leading-zero rule refuses any digit after it.
  if (w == 0) return false;
  const double bound = std::max(std::fabs(min), std::fabs(max));
  // Each extra digit multiplies the reach, until the magnitude passes the larger bound. In
  // 100..255, "2" meets the range at scale 100 (200..300) and is accepted; "3" gives 300..400
  // there and is refused.
  for (double scale = 10; w * scale <= bound; scale *= 10)
    if (meets(w * scale, (w + 1) * scale)) return true;
  return false;
}

namespace {

class TRangeKeys : public QObject {
public:
  TRangeKeys(TMessageService &messages, QObject *parent) : QObject(parent), messages_(messages) {}

  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const QString typed = key->text();
    if (typed.isEmpty() || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
      return false;
    const QChar c = typed.at(0);
    if (c.unicode() < 32 || c.unicode() == 127) return false; // Return, Backspace, Escape, Tab
    auto *box = static_cast<QAbstractSpinBox *>(watched);
    // The spin box's text lives in its child line edit; without one, the key is left to the box.
    const QLineEdit *edit = box->findChild<QLineEdit *>();
    if (!edit) return false;
    QString candidate = edit->text();
    if (edit->hasSelectedText())
      candidate.replace(edit->selectionStart(), edit->selectedText().size(), typed);
    else
      candidate.insert(edit->cursorPosition(), typed);
    double min = 0, max = 0;
    int decimals = 0;
    if (const auto *s = qobject_cast<QSpinBox *>(box)) {
      min = s->minimum();
      max = s->maximum();
    } else if (const auto *d = qobject_cast<QDoubleSpinBox *>(box)) {
      min = d->minimum();
      max = d->maximum();
      decimals = d->decimals();
    } else {
      return false;
    }
    // Returning false lets the spin box handle the key as usual; returning true consumes it after
    // the beep.
    if (CanBecomeInRange(candidate, min, max, decimals, box->locale().decimalPoint().at(0))) return false;
    messages_.Beep();
    return true;
  }

private:
  TMessageService &messages_;
};

} // namespace

void InstallRangeKeys(QAbstractSpinBox *box, TMessageService &messages) {
  // The filter is parented to the box, so Qt deletes it together with the box.
  box->installEventFilter(new TRangeKeys(messages, box));
}

int ShownValue(QSpinBox *box) {
  // Text that the box does not accept, such as an empty field, is dropped by writing the current
  // value back, which rewrites the text from that value.
  if (box->hasAcceptableInput())
    box->interpretText();
  else
    box->setValue(box->value()); // shows the value again
  return box->value();
}
