/*
 * Colours KAPL source for the QScintilla editor, with one style each for plain text, comments,
 * directive lines and keywords. The constructor stores the keywords upper-cased, and the default*
 * methods give each style its font and colours. styleText restyles a range line by line. It
 * carries an open block comment from each line to the next through the editor's per-line state, so
 * a restyle can start at any line.
 */
#include "editor/kapllexer.h"

#include <Qsci/qsciscintilla.h>

#include <QFontDatabase>

#include "lang/instructionset.h"

namespace {
// These tests cover ASCII bytes only. A byte of a multi-byte UTF-8 character is never a word
// character, so it ends a word.
bool IsWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsWordChar(char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }
} // namespace

TKAPLLexer::TKAPLLexer(QObject *parent) : QsciLexerCustom(parent) {
  // The keywords are kept upper-cased as bytes, so styleText can compare raw line bytes after
  // toUpper().
  for (const QString &w : HighlighterKeywords()) Keywords.insert(w.toUpper().toLatin1());
  BaseFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Every style shares this fixed-pitch font at 10 points; defaultFont only adds italic or bold to
  // it.
  BaseFont.setPointSize(10);
}

QString TKAPLLexer::description(int style) const {
  switch (style) {
  case stDefault: return QStringLiteral("Default");
  case stComment: return QStringLiteral("Comment");
  case stDirective: return QStringLiteral("Directive");
  case stKeyword: return QStringLiteral("Keyword");
  default: return QString();
  }
}

QColor TKAPLLexer::defaultColor(int style) const {
  switch (style) {
  case stComment: return QColor(0, 0, 128);   // navy
  case stDirective: return QColor(128, 0, 0); // maroon
  default: return QColor(Qt::black);
  }
}

QFont TKAPLLexer::defaultFont(int style) const {
  QFont f = BaseFont;
  if (style == stComment) f.setItalic(true);
  if (style == stKeyword) f.setBold(true);
  return f;
}

QColor TKAPLLexer::defaultPaper(int) const { return QColor(Qt::white); }

// Styles whole lines: the lexer is asked from the start of a line, and the line state
// remembers for each line whether it ends inside a block comment, so that a restyle
// can begin at any line.
void TKAPLLexer::styleText(int start, int end) {
  QsciScintilla *ed = editor();
  // Widens the request to whole lines: start moves back to the start of its line, and end moves
  // forward to the end of the line that holds it.
  if (!ed || start >= end) return;
  const long firstLine = ed->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, long(start));
  start = int(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, firstLine));
  const long lastLine = ed->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, long(end));
  // Style through the end of the last touched line.
  end = int(ed->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, lastLine));
  const int docLen = int(ed->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  const long lineCount = ed->SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);

  bool inComment = firstLine > 0 && ed->SendScintilla(QsciScintillaBase::SCI_GETLINESTATE, firstLine - 1) != 0;

  for (long line = firstLine; line <= lastLine && line < lineCount; ++line) {
    const int ls = int(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line));
    // The next line's start is used as this line's end, so the bytes include the line break. The
    // last line runs to the document's end.
    int le = line + 1 < lineCount ? int(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line + 1)) : docLen;
    const int len = le - ls;
    QByteArray text(len, '\0');
    if (len > 0) {
      // SCI_GETTEXTRANGE writes a terminating NUL, which needs the extra byte.
      QByteArray buf(len + 1, '\0');
      ed->SendScintilla(QsciScintillaBase::SCI_GETTEXTRANGE, ls, le, buf.data());
      text = buf.left(len);
    }
    QByteArray styles(len, char(stDefault));

    // A directive line: first non-blank character '#'.
    int firstNonBlank = 0;
    while (firstNonBlank < len && (text[firstNonBlank] == ' ' || text[firstNonBlank] == '\t')) ++firstNonBlank;
    // A line that opens inside a block comment is never a directive, even when a '#' follows the
    // comment's end.
    const bool directive = !inComment && firstNonBlank < len && text[firstNonBlank] == '#';

    int i = 0;
    while (i < len) {
      const char c = text[i];
      if (inComment) {
        styles[i] = char(stComment);
        if (c == '*' && i + 1 < len && text[i + 1] == '/') {
          styles[i + 1] = char(stComment);
          i += 2;
          inComment = false;
        } else {
          ++i;
        }
        continue;
      }
      if (c == '/' && i + 1 < len && text[i + 1] == '/') {
        for (int k = i; k < len; ++k)
          if (text[k] != '\r' && text[k] != '\n') styles[k] = char(stComment);
        break;
      }
      if (c == '/' && i + 1 < len && text[i + 1] == '*') {
        styles[i] = styles[i + 1] = char(stComment);
        i += 2;
        inComment = true;
        continue;
      }
      if (directive) {
        if (c != '\r' && c != '\n') styles[i] = char(stDirective);
        ++i;
        continue;
      }
      // A word starts only after a byte that is no word character. In "9MVP" the letters follow a
      // digit, so they are never checked as a keyword.
      if (IsWordStart(c) && (i == 0 || !IsWordChar(text[i - 1]))) {
        int k = i;
        while (k < len && IsWordChar(text[k])) ++k;
        if (Keywords.contains(text.mid(i, k - i).toUpper()))
          for (int m = i; m < k; ++m) styles[m] = char(stKeyword);
        i = k;
        continue;
      }
      ++i;
    }
    // The state is stored before styling, so the following line, in this call or a later one,
    // knows whether it starts in a comment.
    ed->SendScintilla(QsciScintillaBase::SCI_SETLINESTATE, line, long(inComment ? 1 : 0));

    // Runs of equal style.
    startStyling(ls);
    // Each run of equal styles goes out as one setStyling call. An empty line (len 0) emits
    // nothing.
    int runStart = 0;
    for (int k = 1; k <= len; ++k) {
      if (k == len || styles[k] != styles[runStart]) {
        setStyling(k - runStart, int(uchar(styles[runStart])));
        runStart = k;
      }
    }
  }
}
