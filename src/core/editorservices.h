#pragma once
// The open-files model of the main window and the narrow object through which the
// subsystem windows (assembler, download, debugger, disassembler, find and replace,
// printing) reach the editor tabs.  The header depends on QtCore only and declares no
// widget, so that windows of lower layers can be handed a TEditorServices& without
// linking the main window.

#include <QList>
#include <QString>
#include <QStringList>

struct TInstruction; // one assembled instruction (language toolchain)

// text with line appended as a new last line: an empty text becomes the line; a text
// that ends with a line break takes the line after it; otherwise the line follows the
// text's own line break (CR LF or CR when the text uses it, else LF).
inline QString WithAppendedLine(const QString &text, const QString &line) {
  if (text.isEmpty()) return line;
  if (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) return text + line;
  const qsizetype nl = text.indexOf(QLatin1Char('\n'));
  QString eol = QStringLiteral("\n");
  if (nl > 0 && text[nl - 1] == QLatin1Char('\r')) eol = QStringLiteral("\r\n");
  else if (nl < 0 && text.contains(QLatin1Char('\r'))) eol = QStringLiteral("\r");
  return text + eol + line;
}

// Highlight colours of a line, as colour numbers in blue-green-red order (the low byte
// is red): an assembler error is drawn on red, the debugger's current line on dark red.
enum THighlightColour : int { hcError = 255, hcDebugger = 128 };

// One open file, one per editor tab, in tab order.
struct TFileFlags {
  explicit TFileFlags(const QString &name = QString()) : KAPLFileName(name) {}
  QString KAPLFileName;       // full path; empty for a new file never saved
  bool KAPLFileSaved = true;  // no unsaved changes
  int HighlightedLine = -1;   // 1-based line drawn in HighlightColour, -1 for none
  int HighlightColour = hcError;
  // Instruction assembled from each 0-based line, nullptr where none; filled by the
  // debugger.  The list belongs to the record, the instructions to the program.
  QList<TInstruction *> LineList;
};

// Marks of the debugger's gutter.  The executable-line and breakpoint marks sit at the
// gutter's left edge, the current-line mark in a column of its own beside them.
enum TGutterMark : int { gmNone = -1, gmExecutable = 0, gmCurrentLine = 1, gmBreakpoint = 3 };

// What a subsystem window may do with the editor tabs.  Tab indices are indices into
// the file list; lines are 1-based where the comment says so, else 0-based.
class TEditorServices {
public:
  virtual ~TEditorServices() = default;

  // Open files and tabs.
  virtual int TabCount() const = 0;
  virtual int ActiveTab() const = 0;
  virtual TFileFlags &FileFlags(int tab) = 0;
  virtual QString TabCaption(int tab) const = 0;          // as shown, without directory
  virtual QString TabText(int tab) const = 0;             // current text, unsaved edits included
  virtual QStringList TabLines(int tab) const = 0;        // the same split into lines
  // Activates a tab without the user's tab-change bookkeeping (the assembled program
  // stays valid): title, Save and the "Modified" panel follow the new tab.
  virtual void ActivateTab(int tab) = 0;
  // Opens a file from disk in a new tab (not made the main file) and returns its index;
  // -1 when the file cannot be read (the failure has been reported).
  virtual int OpenFileInNewTab(const QString &fileName) = 0;
  // The tab that receives generated source text: the untouched start-up tab when it is
  // still there (it is used up), otherwise a new unnamed tab.  Returns its index.
  virtual int TabForNewText() = 0;
  // Replaces the text of a tab and runs the edit-change bookkeeping (the file counts as
  // modified, the program as no longer assembled).
  virtual void SetTabText(int tab, const QString &text) = 0;
  // Appends line as the new last line of the tab, with the file's own line break, as
  // one step the user can undo; caret, selection and the rest of the undo history stay
  // as they are.  Runs the edit-change bookkeeping.  This default replaces the text.
  virtual void AppendLine(int tab, const QString &line) { SetTabText(tab, WithAppendedLine(TabText(tab), line)); }

  // Main-window state shared with the tool chain.
  virtual int MainFile() const = 0;                      // KAPLMainFile, -1 for none
  virtual bool Assembled() const = 0;                    // KAPLAssembled
  virtual void SetAssembled(bool on) = 0;
  virtual bool Downloaded() const = 0;                   // KAPLDownloaded
  virtual void SetDownloaded(bool on) = 0;

  // Error and debugger lines.
  // Shows line LineNumber (0-based) of tab FileIndex, or of FileName opened in a new tab
  // when FileIndex is negative, highlighted in red.
  virtual void Throwback(int FileIndex, const QString &FileName, int LineNumber) = 0;
  // Highlights the 1-based line of the active tab in the given colour, moves the caret
  // there and scrolls it into view.
  virtual void HighlightLine(int line, int colour) = 0;
  virtual void ClearHighlight() = 0;

  // Debugger support.
  virtual void SetEditorsReadOnly(bool readOnly) = 0;    // also removes the context menu
  virtual void ClearGutterMarks(int tab) = 0;
  virtual void SetGutterMark(int tab, int line, TGutterMark mark) = 0; // 1-based line
  virtual void SetCurrentLineMark(int tab, int line) = 0;              // 1-based, -1 none
  virtual void UpdateCloseEnabled() = 0;                 // Close enabled while more than one tab is open
  virtual void SetStatusPanel(int panel, const QString &text) = 0;     // panels 0..6
  virtual QString StatusPanel(int panel) const = 0;
};
