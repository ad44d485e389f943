// The key filter of the hexadecimal fields.

#include "modconf/ui/keyfilter.h"

#include "core/userdialogs.h"

#include <QKeyEvent>

// Checks run in order, so Escape and Ctrl, Alt or Meta combinations pass before any character
// test; Shift is not in the mask, so shifted letters are still judged. With the cell filter, 'a'
// gives kvType with typed "A", 'A' passes unchanged and 'g' is dropped.
TKeyFilter::TVerdict TKeyFilter::Judge(const QKeyEvent *e, QString &typed) const {
  const QString text = e->text();
  if (text.isEmpty() || e->key() == Qt::Key_Escape) return kvPass;
  if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return kvPass;
  const QChar c = text.at(0);
  if (c.unicode() < 32 || c.unicode() == 127) return Controls.contains(c) ? kvPass : kvDrop;
  const QChar upper = c.toUpper();
  // Text of more than one character is dropped even when its first character would be taken.
  if (text.size() != 1 || !Takes.contains(upper)) return kvDrop;
  if (upper == c) return kvPass;
  typed = QString(upper);
  return kvType;
}

bool TKeyFilter::Apply(QKeyEvent *e, TMessageService &messages,
                       const std::function<void(QKeyEvent *)> &deliver) const {
  QString typed;
  switch (Judge(e, typed)) {
  case kvPass: return false;
  case kvDrop:
    messages.Beep();
    e->accept();
    return true;
  case kvType: {
    // The copy keeps type, key, modifiers, auto-repeat and count and changes only the text; its
    // acceptance is copied back so the caller's event reports whether the widget took it.
    QKeyEvent upper(e->type(), e->key(), e->modifiers(), typed, e->isAutoRepeat(), ushort(e->count()));
    deliver(&upper);
    e->setAccepted(upper.isAccepted());
    return true;
  }
  }
  return false;
}

const TKeyFilter &CellKeyFilter() {
  static const TKeyFilter f{QStringLiteral("0123456789ABCDEF"), QStringLiteral("\b\t\r")};
  return f;
}

const TKeyFilter &CanIdKeyFilter() {
  static const TKeyFilter f{QStringLiteral("$0123456789ABCDEF"), QStringLiteral("\b\t\n\r")};
  return f;
}
