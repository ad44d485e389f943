/*
 * Answers the program's dialog calls from a queue of planned questions, so tests can check every
 * prompt without a user. Tests queue entries with the chainable Expect methods; each dialog method
 * builds a TQuestion and records it, then Ask takes the oldest planned entry and compares it with
 * the question. On a match the planned answer is returned; on a mismatch or an empty plan, Fail
 * records the failure and the caller returns mrCancel, an empty string or a default TPrintChoice.
 * VerifyAllAnswered and the destructor report entries that were never asked, and Reset clears all
 * recorded state.
 */
#include "scripteddialogs.h"

#include <QtTest>

namespace {

QString KindName(int kind) {
  static const char *const names[] = {"Warning", "Error", "Information", "Confirmation", "Custom"};
  // Kinds outside 0 to 4 are shown by number, so 7 becomes "kind 7".
  return kind >= 0 && kind < 5 ? QString::fromLatin1(names[kind]) : QStringLiteral("kind %1").arg(kind);
}

QString ButtonNames(unsigned buttons) {
  static const char *const names[] = {"Yes",   "No",      "OK",       "Cancel",
                                      "Abort", "Retry",   "Ignore",   "All",
                                      "No to all", "Yes to all", "Continue", "Help"};
  QStringList list;
  // Set bits are listed from bit 0 upward, so 0b101 gives "[Yes,OK]" and 0 gives "[]"; bits 12 to
  // 31 show as "bit N".
  for (int bit = 0; bit < 32; ++bit)
    if (buttons & (1u << bit))
      list.append(bit < 12 ? QString::fromLatin1(names[bit]) : QStringLiteral("bit %1").arg(bit));
  return QLatin1Char('[') + list.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString TypeName(TScriptedDialogs::TQuestionType type) {
  switch (type) {
  case TScriptedDialogs::qtMessage: return QStringLiteral("message box");
  case TScriptedDialogs::qtOpen: return QStringLiteral("open dialog");
  case TScriptedDialogs::qtSave: return QStringLiteral("save dialog");
  case TScriptedDialogs::qtFolder: return QStringLiteral("folder dialog");
  case TScriptedDialogs::qtPrint: return QStringLiteral("print dialog");
  }
  // Reached only for a value outside the enum, which then gets an empty name.
  return QString();
}

} // namespace

TScriptedDialogs::~TScriptedDialogs() {
  // The destructor only warns; it neither calls Fail nor clears the plan.
  if (!plan_.isEmpty())
    qWarning("TScriptedDialogs: %d planned question(s) never asked, first: %s",
             int(plan_.size()), qPrintable(Describe(plan_.first())));
}

TScriptedDialogs &TScriptedDialogs::ExpectMessage(const QString &text, int kind, unsigned buttons,
                                                  int answer) {
  TPlanned p;
  p.text = text;
  p.kind = kind;
  p.buttons = buttons;
  p.answer = answer;
  plan_.append(p);
  return *this;
}

TScriptedDialogs &TScriptedDialogs::ExpectMessage(const QRegularExpression &pattern, int kind,
                                                  unsigned buttons, int answer) {
  TPlanned p;
  p.isPattern = true;
  p.pattern = pattern;
  // The pattern's source text is kept so that Describe can show it as /…/.
  p.text = pattern.pattern();
  p.kind = kind;
  p.buttons = buttons;
  p.answer = answer;
  plan_.append(p);
  return *this;
}

TScriptedDialogs &TScriptedDialogs::ExpectError(const QString &text) {
  return ExpectMessage(text, mkError, mbOK, mrOK);
}

TScriptedDialogs &TScriptedDialogs::ExpectInfo(const QString &text) {
  return ExpectMessage(text, mkInformation, mbOK, mrOK);
}

TScriptedDialogs &TScriptedDialogs::ExpectConfirm(const QString &text, bool yes) {
  // The question must offer exactly Yes and No, because Ask compares the buttons for equality.
  return ExpectMessage(text, mkConfirmation, mbYes | mbNo, yes ? mrYes : mrNo);
}

TScriptedDialogs &TScriptedDialogs::ExpectOpen(const QString &answer, const QString &title) {
  TPlanned p;
  p.type = qtOpen;
  // An empty title means Ask does not check the title at all.
  p.title = title;
  p.fileAnswer = answer;
  plan_.append(p);
  return *this;
}

TScriptedDialogs &TScriptedDialogs::ExpectSave(const QString &answer, const QString &title) {
  TPlanned p;
  p.type = qtSave;
  p.title = title;
  p.fileAnswer = answer;
  plan_.append(p);
  return *this;
}

TScriptedDialogs &TScriptedDialogs::ExpectFolder(const QString &answer, const QString &title) {
  TPlanned p;
  p.type = qtFolder;
  p.title = title;
  p.fileAnswer = answer;
  plan_.append(p);
  return *this;
}

TScriptedDialogs &TScriptedDialogs::ExpectPrint(const TPrintChoice &answer,
                                                const QString &jobTitle) {
  TPlanned p;
  p.type = qtPrint;
  p.title = jobTitle;
  p.printAnswer = answer;
  plan_.append(p);
  return *this;
}

bool TScriptedDialogs::VerifyAllAnswered() {
  if (plan_.isEmpty())
    return true;
  QStringList left;
  for (const TPlanned &p : plan_)
    left.append(QStringLiteral("  ") + Describe(p));
  // All leftover entries go into a single failure, and clearing the plan afterwards keeps the
  // destructor from warning about them a second time.
  Fail(QStringLiteral("%1 planned question(s) never asked:\n%2")
           .arg(plan_.size())
           .arg(left.join(QLatin1Char('\n'))));
  plan_.clear();
  return false;
}

void TScriptedDialogs::Reset() {
  // Reset also drops the recorded questions, the failures and the beep count; current_ is left
  // unchanged.
  plan_.clear();
  questions_.clear();
  failures_.clear();
  beeps_ = 0;
}

QString TScriptedDialogs::Describe(const TQuestion &q) {
  if (q.type == qtMessage)
    return QStringLiteral("message box %1 %2 \"%3\"")
        .arg(KindName(q.kind), ButtonNames(q.buttons), q.text);
  return QStringLiteral("%1 \"%2\"").arg(TypeName(q.type), q.title);
}

QString TScriptedDialogs::Describe(const TPlanned &p) {
  if (p.type == qtMessage)
    return QStringLiteral("message box %1 %2 %3").arg(
        KindName(p.kind), ButtonNames(p.buttons),
        p.isPattern ? QStringLiteral("matching /%1/").arg(p.text) : QLatin1Char('"') + p.text + QLatin1Char('"'));
  // The title part is left out when no title was planned, since no title is checked then either.
  return QStringLiteral("%1%2").arg(TypeName(p.type),
                                    p.title.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(p.title));
}

void TScriptedDialogs::Fail(const QString &message) {
  // The message is always recorded in failures_; inside a running test function qFail marks that
  // test failed, and outside one only a warning is printed.
  failures_.append(message);
  const QByteArray text = (QStringLiteral("TScriptedDialogs: ") + message).toLocal8Bit();
  if (QTest::currentTestFunction())
    QTest::qFail(text.constData(), __FILE__, __LINE__);
  else
    qWarning("%s", text.constData());
}

const TScriptedDialogs::TPlanned *TScriptedDialogs::Ask(const TQuestion &q) {
  // Every question is recorded, even an unplanned or mismatched one.
  questions_.append(q);
  if (plan_.isEmpty()) {
    Fail(QStringLiteral("unplanned question: ") + Describe(q));
    return nullptr;
  }
  // The planned entry is used up even when it turns out not to match.
  current_ = plan_.takeFirst();
  bool match = current_.type == q.type;
  if (match && q.type == qtMessage) {
    // A pattern matches anywhere in the text unless it is anchored; kind and buttons must be
    // equal, while helpContext and the position are never compared.
    const bool textMatches = current_.isPattern ? current_.pattern.match(q.text).hasMatch()
                                                : current_.text == q.text;
    match = textMatches && current_.kind == q.kind && current_.buttons == q.buttons;
  } else if (match && !current_.title.isEmpty()) {
    // For file, folder and print dialogs, only the title is compared, and only when one was
    // planned.
    match = current_.title == q.title;
  }
  if (!match) {
    Fail(QStringLiteral("question does not match the plan:\n  asked:   %1\n  planned: %2")
             .arg(Describe(q), Describe(current_)));
    return nullptr;
  }
  // The pointer refers to current_, so it stays valid only until the next call to Ask.
  return &current_;
}

int TScriptedDialogs::ShowMessageBoxAt(const QString &text, int kind, unsigned buttons,
                                       int helpContext, int x, int y) {
  TQuestion q;
  q.type = qtMessage;
  q.text = text;
  q.kind = kind;
  q.buttons = buttons;
  q.helpContext = helpContext;
  q.x = x;
  q.y = y;
  const TPlanned *p = Ask(q);
  return p ? p->answer : int(mrCancel);
}

QString TScriptedDialogs::OpenFileName(const QString &title, const QString &filter,
                                       const QString &initialDir, TFolderKind kind) {
  TQuestion q;
  q.type = qtOpen;
  q.folderKind = kind;
  q.title = title;
  q.filter = filter;
  q.initial = initialDir;
  const TPlanned *p = Ask(q);
  return p ? p->fileAnswer : QString();
}

QString TScriptedDialogs::SaveFileName(const QString &title, const QString &filter,
                                       const QString &defaultExt, const QString &preset, TFolderKind kind) {
  TQuestion q;
  q.type = qtSave;
  q.folderKind = kind;
  q.title = title;
  q.filter = filter;
  q.defaultExt = defaultExt;
  q.initial = preset;
  const TPlanned *p = Ask(q);
  return p ? p->fileAnswer : QString();
}

QString TScriptedDialogs::FolderName(const QString &title, const QString &initialDir) {
  TQuestion q;
  q.type = qtFolder;
  q.title = title;
  q.initial = initialDir;
  const TPlanned *p = Ask(q);
  return p ? p->fileAnswer : QString();
}

TPrintChoice TScriptedDialogs::PrintSetup(const QString &jobTitle, bool selectionOffered) {
  TQuestion q;
  q.type = qtPrint;
  q.title = jobTitle;
  // Whether a selection was offered is recorded only, not checked.
  q.selectionOffered = selectionOffered;
  const TPlanned *p = Ask(q);
  return p ? p->printAnswer : TPrintChoice();
}
