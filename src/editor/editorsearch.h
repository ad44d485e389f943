#pragma once
// Search and replace in a source editor: the option set of a search and the one editor
// operation that Find, Search again and Replace are built on.
//
// SearchReplace(editor, search, replacement, options, ask):
// - The scope is the whole text, or the selection when ssoSelectedOnly is set and text
//   is selected.  The search starts at the beginning of the scope (its end when
//   searching backwards) with ssoEntireScope, else at the caret, kept inside the scope.
// - Without ssoReplace the first occurrence is selected (the caret at its end, at its
//   start when searching backwards, so that the next search from the caret finds the
//   next one) and 1 is returned.
// - With ssoReplace the first occurrence is replaced, with ssoReplaceAll every one up to
//   the end of the scope (its start when searching backwards).  With ssoPrompt each
//   occurrence is selected and scrolled into view, and `ask` decides: cancel stops,
//   skip leaves it, replace replaces it, replace all replaces it and the rest without
//   asking again.  The replacement text is not searched again.  All replacements of one
//   call are one step of undo.
// - Returns the number of occurrences found (0 = none); an empty search text finds
//   nothing.  Case is ignored unless ssoMatchCase; ssoWholeWord finds only occurrences
//   that are not part of a longer word (letters, digits and "_").

#include <QFlags>
#include <QString>

#include <functional>

class QsciScintilla;

enum TSearchOption : unsigned {
  ssoMatchCase = 1u << 0,
  ssoWholeWord = 1u << 1,
  ssoBackwards = 1u << 2,
  ssoEntireScope = 1u << 3,
  ssoSelectedOnly = 1u << 4,
  ssoReplace = 1u << 5,
  ssoReplaceAll = 1u << 6,
  ssoPrompt = 1u << 7,
};
Q_DECLARE_FLAGS(TSearchOptions, TSearchOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TSearchOptions)

// The answer to the question asked for each occurrence of a confirmed replace.
enum TReplaceAction { raCancel, raSkip, raReplace, raReplaceAll };

// Where an occurrence is: 0-based line, 0-based column in characters within that line,
// and the editor's own position (a byte offset, for placing things on screen).
struct TOccurrence {
  int Line = 0;
  int Column = 0;
  long Position = 0;
};

using TReplaceQuestion = std::function<TReplaceAction(const TOccurrence &)>;

int SearchReplace(QsciScintilla *editor, const QString &search, const QString &replacement,
                  TSearchOptions options, const TReplaceQuestion &ask = {});
