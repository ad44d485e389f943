#pragma once
// The source editor of one tab: KAPL colouring, tabs inserted by the tab key, no right
// margin line, a gutter for the debugger's marks and line numbers, and the line
// highlight that shows an assembler error or the debugger's current line.

#include <Qsci/qsciscintilla.h>

#include <QPointer>

#include <optional>

#include "core/editorservices.h"
#include "lang/sourcetext.h"

#include <QMenu>
class QKeyEvent;
class TKAPLLexer;

class TKAPLEditor : public QsciScintilla {
  Q_OBJECT
public:
  explicit TKAPLEditor(QWidget *parent = nullptr);

  TKAPLLexer *Lexer() const { return LexerKAPL; }

  // The text as read from or written to a file (lang/sourcetext.h): UTF-8 when the
  // bytes are valid UTF-8, else Latin-1; a byte-order mark and the encoding are kept
  // for saving, and the line-end convention of the file is used for new lines.  Every
  // byte is loaded and shown, NUL bytes included (drawn as "NUL").
  void LoadText(const QByteArray &bytes);
  // The bytes to save, in the file's encoding; nullopt when the text holds characters
  // that encoding cannot (a character beyond Latin-1 typed into a Latin-1 file).
  std::optional<QByteArray> SavedBytes() const;
  TSourceEncoding Encoding() const { return FileEncoding; }
  void SetEncoding(const TSourceEncoding &encoding) { FileEncoding = encoding; }

  // The whole text and its replacement, NUL characters included (QsciScintilla's own
  // text() and setText() stop at the first NUL).
  QString FullText() const;
  void SetFullText(const QString &text);
  // Appends line as the new last line (after the file's own line break when the text
  // does not end with one), as one undoable step; caret, selection and the scroll
  // position stay where they are.
  void AppendLine(const QString &line);

  // The highlighted line: drawn white on the colour (a colour number with red in the
  // low byte, see THighlightColour); line is 1-based, -1 removes the highlight.
  void ShowHighlight(int line, int colour);
  int HighlightShown() const { return ShownLine; }

  // Debugger marks (1-based lines).
  void ClearGutterMarks();
  void SetGutterMark(int line, TGutterMark mark);
  void SetCurrentLineMark(int line);
  // Marker numbers by mark, for tests and the debugger's own checks.
  static constexpr int mkExecutable = 0, mkCurrentLine = 1, mkBreakpoint = 3, mkHighlight = 5;
  static constexpr int HighlightIndicator = 9;

  // Caret position for the status bar, both 1-based; the column counts tab stops.
  int CaretColumn() const;
  int CaretLine() const;

  // The zoom keys (Ctrl++, Ctrl+=, Ctrl with keypad plus: in; Ctrl+-: out; Ctrl+0:
  // 100 %): 1, -1 or 2 for the reset; 0 for any other key.
  static int ZoomKey(const QKeyEvent *e);
  // The current zoom in points added to every font size (0 is 100 %).
  int Zoom() const { return int(const_cast<TKAPLEditor *>(this)->SendScintilla(SCI_GETZOOM)); }

  // The context menu shown on a right click; nullptr shows none.
  void SetContextMenu(QMenu *menu) { ContextMenu = menu; }

signals:
  // Any key but the modifier and lock keys, or any mouse button pressed in the editor.
  void HighlightRemovalRequested();
  // A click in the debugger's gutter on a 1-based line.
  void GutterClicked(int line);
  // Caret moved or the insert/overwrite mode changed.
  void StatusChanged();

protected:
  bool event(QEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void contextMenuEvent(QContextMenuEvent *e) override;

private:
  TKAPLLexer *LexerKAPL = nullptr;
  QPointer<QMenu> ContextMenu;
  int ShownLine = -1;
  TSourceEncoding FileEncoding;
};

// Colour number (red in the low byte, then green, then blue) to a colour.
QColor ColourFromNumber(int colour);
