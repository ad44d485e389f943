/*
 * Runs find and replace through Scintilla's target messages. A loop restricts the target to the
 * rest of the scope, searches it, and selects the match. In replace mode it asks, skips or
 * replaces the match, then moves the start position past it. The scope's end is kept in step with
 * each replacement, and replacements share one undo group.
 */
#include "editor/editorsearch.h"

#include <Qsci/qsciscintilla.h>

#include <algorithm>

namespace {

// Integer-only form of SendScintilla. Messages that pass text call SendScintilla directly with the
// byte buffer.
long Send(QsciScintilla *e, unsigned int msg, unsigned long w = 0, long l = 0) {
  return e->SendScintilla(msg, w, l);
}

// Selects [from, to) with the caret at `caret` (one of the two ends) and shows it.
void SelectRange(QsciScintilla *e, long anchor, long caret) {
  // SETSEL puts the anchor at the first position and the caret at the second. SCROLLRANGE then
  // brings both into view.
  Send(e, QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(anchor), caret);
  Send(e, QsciScintillaBase::SCI_SCROLLRANGE, static_cast<unsigned long>(anchor), caret);
}

} // namespace

int SearchReplace(QsciScintilla *editor, const QString &search, const QString &replacement,
                  TSearchOptions options, const TReplaceQuestion &ask) {
  if (!editor || search.isEmpty())
    return 0;
  const QByteArray what = search.toUtf8();
  const QByteArray with = replacement.toUtf8();
  const bool backwards = options.testFlag(ssoBackwards);
  const bool replace = options.testFlag(ssoReplace);
  bool all = options.testFlag(ssoReplaceAll);
  // Without a callable `ask`, ssoPrompt is ignored and every match is replaced unasked.
  bool prompt = options.testFlag(ssoPrompt) && bool(ask);

  const long length = Send(editor, QsciScintillaBase::SCI_GETLENGTH);
  const long selStart = Send(editor, QsciScintillaBase::SCI_GETSELECTIONSTART);
  const long selEnd = Send(editor, QsciScintillaBase::SCI_GETSELECTIONEND);
  // An empty selection falls back to the whole text.
  const bool inSelection = options.testFlag(ssoSelectedOnly) && selStart != selEnd;
  const long scopeStart = inSelection ? selStart : 0;
  long scopeEnd = inSelection ? selEnd : length;

  long pos;
  if (options.testFlag(ssoEntireScope))
    pos = backwards ? scopeEnd : scopeStart;
  else
    pos = std::clamp(Send(editor, QsciScintillaBase::SCI_GETCURRENTPOS), scopeStart, scopeEnd);

  int flags = 0;
  if (options.testFlag(ssoMatchCase))
    flags |= QsciScintillaBase::SCFIND_MATCHCASE;
  if (options.testFlag(ssoWholeWord))
    flags |= QsciScintillaBase::SCFIND_WHOLEWORD;
  // The flags are set on the editor itself and stay there after the call.
  Send(editor, QsciScintillaBase::SCI_SETSEARCHFLAGS, static_cast<unsigned long>(flags));

  int found = 0;
  bool undoGroup = false;
  for (;;) {
    // A target whose start lies after its end is searched backwards.
    Send(editor, QsciScintillaBase::SCI_SETTARGETSTART, static_cast<unsigned long>(pos));
    Send(editor, QsciScintillaBase::SCI_SETTARGETEND,
         static_cast<unsigned long>(backwards ? scopeStart : scopeEnd));
    const long at = editor->SendScintilla(QsciScintillaBase::SCI_SEARCHINTARGET,
                                          static_cast<uintptr_t>(what.size()), what.constData());
    if (at < 0)
      break;
    // After a successful search the target is the match, so its end gives the match's byte range.
    const long end = Send(editor, QsciScintillaBase::SCI_GETTARGETEND);
    ++found;
    if (backwards)
      SelectRange(editor, end, at);
    else
      SelectRange(editor, at, end);
    if (!replace)
      break;

    TReplaceAction action = raReplace;
    if (prompt) {
      TOccurrence occurrence;
      occurrence.Position = at;
      // Column counts characters, not bytes. For "äb" with the match at b, Position is 2 but
      // Column is 1.
      occurrence.Line = int(Send(editor, QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(at)));
      const long lineStart = Send(editor, QsciScintillaBase::SCI_POSITIONFROMLINE,
                                  static_cast<unsigned long>(occurrence.Line));
      occurrence.Column = int(Send(editor, QsciScintillaBase::SCI_COUNTCHARACTERS,
                                   static_cast<unsigned long>(lineStart), at));
      action = ask(occurrence);
      if (action == raReplaceAll) {
        // Replace all also stops further questions for this call.
        all = true;
        prompt = false;
      }
    }
    if (action == raCancel)
      break;
    if (action == raSkip) {
      // A skipped match resumes just past it, at its end forwards and at its start backwards.
      // Without replace-all, the call ends after a skip.
      pos = backwards ? at : end;
      if (!all)
        break;
      continue;
    }
    // The undo group opens only at the first real replacement, so a call that replaces nothing
    // leaves undo untouched.
    if (!undoGroup) {
      editor->beginUndoAction();
      undoGroup = true;
    }
    Send(editor, QsciScintillaBase::SCI_SETTARGETSTART, static_cast<unsigned long>(at));
    Send(editor, QsciScintillaBase::SCI_SETTARGETEND, static_cast<unsigned long>(end));
    const long written = editor->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET,
                                               static_cast<uintptr_t>(with.size()), with.constData());
    // Keeps scopeEnd in step with the text. Replacing 3 bytes with 5 moves it 2 bytes later, so
    // matches near the old end stay in scope.
    scopeEnd += written - (end - at);
    if (backwards) {
      SelectRange(editor, at + written, at);
      pos = at;
    } else {
      SelectRange(editor, at, at + written);
      // The search resumes after the inserted text, so the replacement is never searched again.
      pos = at + written;
    }
    if (!all)
      break;
  }
  if (undoGroup)
    editor->endUndoAction();
  // The count includes skipped matches, not just replaced ones.
  return found;
}
