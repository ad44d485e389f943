#include "editor/kapleditor.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStringDecoder>

#include "editor/kapllexer.h"

QColor ColourFromNumber(int colour) {
  return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

namespace {
// Gutter margins: marks of executable lines and breakpoints at the left edge, the
// current-line arrow in its own column beside them, then the line numbers.
constexpr int MarginMarks = 0, MarginCurrent = 1, MarginNumbers = 2;
constexpr int GlyphSize = 12;

QPixmap Glyph(int mark) {
  QPixmap pm(GlyphSize, GlyphSize);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (mark) {
  case TKAPLEditor::mkExecutable: // small blue dot: an instruction was assembled here
    p.setPen(QColor(0, 0, 128));
    p.setBrush(QColor(80, 120, 220));
    p.drawEllipse(QRectF(3.5, 3.5, 5, 5));
    break;
  case TKAPLEditor::mkBreakpoint: // red disc
    p.setPen(QColor(128, 0, 0));
    p.setBrush(QColor(230, 30, 30));
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    break;
  case TKAPLEditor::mkCurrentLine: { // green arrow
    p.setPen(QColor(0, 90, 0));
    p.setBrush(QColor(40, 180, 40));
    const QPointF pts[] = {{1, 3.5}, {6, 3.5}, {6, 0.5}, {11.5, 6}, {6, 11.5}, {6, 8.5}, {1, 8.5}};
    p.drawPolygon(pts, 7);
    break;
  }
  }
  return pm;
}
} // namespace

TKAPLEditor::TKAPLEditor(QWidget *parent) : QsciScintilla(parent) {
  LexerKAPL = new TKAPLLexer(this);
  setLexer(LexerKAPL);
  setUtf8(true);
  // The tab key inserts a tab character; indentation uses tabs too.
  setIndentationsUseTabs(true);
  setTabIndents(false);
  setBackspaceUnindents(false);
  setAutoIndent(false);
  setTabWidth(8);
  setEdgeMode(EdgeNone);
  setWrapMode(WrapNone);
  setEolMode(EolUnix);
  setCaretLineVisible(false);
  setBraceMatching(NoBraceMatch);
  setAutoCompletionSource(AcsNone);

  setMarginType(MarginMarks, SymbolMargin);
  setMarginWidth(MarginMarks, GlyphSize + 4);
  setMarginMarkerMask(MarginMarks, (1 << mkExecutable) | (1 << mkBreakpoint));
  setMarginSensitivity(MarginMarks, true);
  setMarginType(MarginCurrent, SymbolMargin);
  setMarginWidth(MarginCurrent, GlyphSize + 2);
  setMarginMarkerMask(MarginCurrent, 1 << mkCurrentLine);
  setMarginSensitivity(MarginCurrent, true);
  setMarginType(MarginNumbers, NumberMargin);
  setMarginWidth(MarginNumbers, QStringLiteral("00000"));
  setMarginMarkerMask(MarginNumbers, 0);
  setMarginsBackgroundColor(QColor(240, 240, 240));
  setMarginsForegroundColor(QColor(110, 110, 110));
  setMarginsFont(LexerKAPL->defaultFont(TKAPLLexer::stDefault));
  // The horizontal scroll bar follows the longest line instead of a fixed width.
  SendScintilla(SCI_SETSCROLLWIDTH, 1);
  SendScintilla(SCI_SETSCROLLWIDTHTRACKING, long(true));
  markerDefine(Glyph(mkExecutable), mkExecutable);
  markerDefine(Glyph(mkBreakpoint), mkBreakpoint);
  markerDefine(Glyph(mkCurrentLine), mkCurrentLine);
  markerDefine(Background, mkHighlight);
  // The highlighted line: a background marker for the colour and an indicator that
  // draws its text white.
  indicatorDefine(TextColorIndicator, HighlightIndicator);
  setIndicatorForegroundColor(Qt::white, HighlightIndicator);
  SendScintilla(SCI_INDICSETUNDER, HighlightIndicator, long(false));
  connect(this, &QsciScintilla::marginClicked, this,
          [this](int, int line, Qt::KeyboardModifiers) { emit GutterClicked(line + 1); });
  connect(this, &QsciScintilla::cursorPositionChanged, this, [this](int, int) { emit StatusChanged(); });
  // The line numbers keep room for five digits at every zoom (the width is measured in
  // the margin's font as the zoom draws it).
  connect(this, &QsciScintillaBase::SCN_ZOOM, this, [this] { setMarginWidth(MarginNumbers, QStringLiteral("00000")); });
}

void TKAPLEditor::LoadText(const QByteArray &bytes) {
  TDecodedSource d = DecodeSource(bytes);
  FileEncoding = d.Encoding;
  const QString &text = d.Text;
  const qsizetype nl = text.indexOf(QLatin1Char('\n'));
  if (nl > 0 && text[nl - 1] == QLatin1Char('\r')) setEolMode(EolWindows);
  else if (nl < 0 && text.contains(QLatin1Char('\r'))) setEolMode(EolMac);
  else setEolMode(EolUnix);
  SetFullText(text);
  SendScintilla(SCI_EMPTYUNDOBUFFER);
  ShownLine = -1;
}

std::optional<QByteArray> TKAPLEditor::SavedBytes() const { return EncodeSource(FullText(), FileEncoding); }

QString TKAPLEditor::FullText() const {
  const long length = SendScintilla(SCI_GETLENGTH);
  QByteArray utf8(length + 1, Qt::Uninitialized);
  SendScintilla(SCI_GETTEXT, static_cast<unsigned long>(length + 1), static_cast<void *>(utf8.data()));
  utf8.truncate(length);
  // A byte-order mark at the start is text here (the file's own mark is not in the
  // editor); QString::fromUtf8 would drop it.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  return decoder.decode(utf8);
}

void TKAPLEditor::SetFullText(const QString &text) {
  const bool readOnly = isReadOnly();
  setReadOnly(false);
  const QByteArray utf8 = text.toUtf8();
  SendScintilla(SCI_CLEARALL);
  SendScintilla(SCI_APPENDTEXT, static_cast<unsigned long>(utf8.size()), utf8.constData());
  setReadOnly(readOnly);
}

void TKAPLEditor::AppendLine(const QString &line) {
  const long length = SendScintilla(SCI_GETLENGTH);
  const char last = length > 0 ? char(SendScintilla(SCI_GETCHARAT, length - 1)) : '\0';
  QString add = line;
  if (length > 0 && last != '\n' && last != '\r') {
    const QString eol = eolMode() == EolWindows ? QStringLiteral("\r\n")
                        : eolMode() == EolMac   ? QStringLiteral("\r")
                                                : QStringLiteral("\n");
    add.prepend(eol);
  }
  // Not append(): that empties the undo history.
  const QByteArray bytes = add.toUtf8();
  SendScintilla(SCI_APPENDTEXT, bytes.size(), bytes.constData());
}

void TKAPLEditor::ShowHighlight(int line, int colour) {
  markerDeleteAll(mkHighlight);
  clearIndicatorRange(0, 0, lines(), 0, HighlightIndicator);
  ShownLine = -1;
  if (line < 1 || line > lines()) return;
  setMarkerBackgroundColor(ColourFromNumber(colour), mkHighlight);
  markerAdd(line - 1, mkHighlight);
  fillIndicatorRange(line - 1, 0, line, 0, HighlightIndicator);
  ShownLine = line;
}

void TKAPLEditor::ClearGutterMarks() {
  markerDeleteAll(mkExecutable);
  markerDeleteAll(mkBreakpoint);
  markerDeleteAll(mkCurrentLine);
}

void TKAPLEditor::SetGutterMark(int line, TGutterMark mark) {
  if (line < 1 || line > lines()) return;
  markerDelete(line - 1, mkExecutable);
  markerDelete(line - 1, mkBreakpoint);
  if (mark == gmExecutable) markerAdd(line - 1, mkExecutable);
  else if (mark == gmBreakpoint) markerAdd(line - 1, mkBreakpoint);
  else if (mark == gmCurrentLine) SetCurrentLineMark(line);
}

void TKAPLEditor::SetCurrentLineMark(int line) {
  markerDeleteAll(mkCurrentLine);
  if (line >= 1 && line <= lines()) markerAdd(line - 1, mkCurrentLine);
}

int TKAPLEditor::CaretColumn() const {
  const long pos = const_cast<TKAPLEditor *>(this)->SendScintilla(SCI_GETCURRENTPOS);
  return int(const_cast<TKAPLEditor *>(this)->SendScintilla(SCI_GETCOLUMN, pos)) + 1;
}

int TKAPLEditor::CaretLine() const {
  int line = 0, index = 0;
  getCursorPosition(&line, &index);
  return line + 1;
}

// The zoom keys: Ctrl with "+" (typed with or without Shift, on the keypad too) or "="
// zooms in, Ctrl with "-" zooms out, Ctrl+0 returns to 100 %.  None of them reaches the
// text.  0 when the key is no zoom key, else +1, -1, or 2 for the reset.
int TKAPLEditor::ZoomKey(const QKeyEvent *e) {
  const Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  if (mods != Qt::ControlModifier) return 0;
  switch (e->key()) {
  case Qt::Key_Plus: case Qt::Key_Equal: return 1;
  case Qt::Key_Minus: return -1;
  case Qt::Key_0: return 2;
  default: return 0;
  }
}

bool TKAPLEditor::event(QEvent *e) {
  // The zoom keys belong to the editor even where a menu command might claim them.
  if (e->type() == QEvent::ShortcutOverride && ZoomKey(static_cast<QKeyEvent *>(e)) != 0) {
    e->accept();
    return true;
  }
  return QsciScintilla::event(e);
}

void TKAPLEditor::keyPressEvent(QKeyEvent *e) {
  if (const int zoom = ZoomKey(e)) {
    if (zoom == 1) zoomIn();
    else if (zoom == -1) zoomOut();
    else zoomTo(0);
    e->accept();
    return;
  }
  switch (e->key()) {
  case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta:
  case Qt::Key_AltGr: case Qt::Key_Pause: case Qt::Key_CapsLock: case Qt::Key_NumLock:
  case Qt::Key_ScrollLock:
    break;
  default:
    emit HighlightRemovalRequested();
  }
  QsciScintilla::keyPressEvent(e);
  if (e->key() == Qt::Key_Insert) emit StatusChanged();
}

void TKAPLEditor::mousePressEvent(QMouseEvent *e) {
  emit HighlightRemovalRequested();
  QsciScintilla::mousePressEvent(e);
}

void TKAPLEditor::contextMenuEvent(QContextMenuEvent *e) {
  if (ContextMenu) ContextMenu->exec(e->globalPos());
  e->accept();
}
