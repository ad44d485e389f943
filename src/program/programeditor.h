#pragma once
// TProgramEditor: what the download, disassemble and debugger commands need of the main
// window's editor tabs and state.  The main window implements it (its TEditorServices
// has the same calls, so an adapter only forwards); tests implement it with a list of
// texts.  Tab indices are positions in the main window's file list; lines are 1-based
// where the comment says so.

#include <QString>
#include <QStringList>

class TProgramEditor {
public:
  virtual ~TProgramEditor() = default;

  // Tabs.
  virtual int TabCount() const = 0;
  virtual int ActiveTab() const = 0;
  virtual QString TabCaption(int tab) const = 0; // as shown, without directory
  virtual void ActivateTab(int tab) = 0;
  // Opens a file from disk in a new tab (not the main file); its index, or -1 when it
  // cannot be read (the failure has been reported).
  virtual int OpenFileInNewTab(const QString &fileName) = 0;
  // The tab for generated text: the untouched start-up tab while it is there, else a
  // new unnamed tab.
  virtual int TabForNewText() = 0;
  // Replaces a tab's text and runs the edit-change bookkeeping.
  virtual void SetTabText(int tab, const QString &text) = 0;

  // Main-window state.
  virtual int MainFile() const = 0; // KAPLMainFile, -1 for none
  virtual bool Assembled() const = 0;
  virtual void SetAssembled(bool on) = 0;
  virtual bool Downloaded() const = 0;
  virtual void SetDownloaded(bool on) = 0;

  // Debugger display.
  // Highlights the 1-based line of the active tab in colour (128 dark red for the
  // debugger), moves the caret there, scrolls it into view and repaints.
  virtual void HighlightLine(int line, int colour) = 0;
  // The active file's highlighted line is cleared and repainted.
  virtual void ClearHighlight() = 0;
  // Read-only editors without their context menu while the debugger is on.
  virtual void SetEditorsReadOnly(bool readOnly) = 0;
  // Gutter marks of a tab: 0 executable line, 3 breakpoint (1-based lines), and the
  // current-line mark (1-based, -1 for none).
  virtual void ClearGutterMarks(int tab) = 0;
  virtual void SetGutterMark(int tab, int line, int mark) = 0;
  virtual void SetCurrentLineMark(int tab, int line) = 0;
  virtual void UpdateCloseEnabled() = 0;
  virtual void SetStatusPanel(int panel, const QString &text) = 0;
};

// Gutter mark numbers (pictures of the gutter picture list).
enum TProgramGutterMark : int { pgmExecutable = 0, pgmCurrentLine = 1, pgmBreakpoint = 3 };
// Colour of the debugger's current line (dark red).
inline constexpr int DebuggerHighlightColour = 128;
