#pragma once
// The language help of the editor tabs: what the knowledge of lang and modules says,
// shown where the user works.
//
//   - Hover (and F1 at the caret): a tool tip with the help of the word under the
//     mouse (ContextHelpText): an instruction, a keyword, the parameter, port or
//     interrupt an operand names on the help's module type, a label or constant.
//   - Completion: Ctrl+Space, and by itself while a word is typed (a mnemonic, a
//     keyword, a parameter number, a label, a constant, an include name).  Enter takes
//     the selected entry only when the list was moved through or the entry adds to
//     what was typed; otherwise it ends the line as always, so a user who types a word
//     and a new line never loses the line break to the list.  A list shows at most 200
//     entries (a program's thousand labels would make a keystroke slow); each further
//     letter narrows it.
//   - Go to definition (F12, Ctrl+click) of a label or constant, across include files
//     (an include read from disk is opened in a tab); Find references (Shift+F12) in the
//     References dock; the Outline dock (labels, subroutines, constants, includes of the
//     program, clicked to jump) follows the edits.
//   - The live check: after a pause in typing the program (the main file, or the active
//     tab without one) is assembled in the background on a copy of the texts
//     (lang/livecheck.h); its first error is underlined with its message as the tool
//     tip, and shown in the status bar, until it is gone.  Indicators are no part of
//     the text: the files, their undo history and their modified state are untouched.
//   - Help / "KAPL reference": the reference page generated from the tables.
//
// The program is scanned (lang/sourcescan.h) after the same pause and whenever a
// command needs a scan of the present text; typing itself costs no scan.  The module
// type the help describes is asked for each time (the connected module's, or the one
// chosen in the options).

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "lang/livecheck.h"
#include "lang/sourcescan.h"
#include "modules/modulecatalogue.h"

class QDockWidget;
class QLabel;
class QListWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TFEditor;
class TFormKaplReference;
class TKAPLEditor;
class TTabIncludeSource;

class TLanguageHelp : public QObject {
  Q_OBJECT
public:
  // moduleType gives the module type the help describes; without it, the unknown type.
  explicit TLanguageHelp(TFEditor &window, std::function<int()> moduleType = {});
  ~TLanguageHelp() override;

  // ---- Commands ----
  void ContextHelp();    // F1: the help of the word at the caret, as a tool tip there
  void GoToDefinition(); // F12: of the label or constant at the caret
  void FindReferences(); // Shift+F12: of the label or constant at the caret, in the References dock
  void Complete();       // Ctrl+Space: the completion list at the caret
  void ShowReference();  // Help / KAPL reference

  // ---- What the user sees, for the status bar and tests ----
  QDockWidget *OutlineDock = nullptr;
  QTreeWidget *OutlineTree = nullptr;
  QDockWidget *ReferencesDock = nullptr;
  QListWidget *ReferenceList = nullptr;
  QLabel *StatusLiveCheck = nullptr;
  TFormKaplReference *ReferenceWindow() const { return Reference; }
  // The text of the last tool tip shown (hover or F1).
  QString LastHelpText() const { return LastHelp; }
  // The live check's error on show: tab (-1 none), 0-based line, message.
  int LiveErrorTab() const { return ErrorTab; }
  int LiveErrorLine() const { return ErrorLine; }
  QString LiveErrorMessage() const { return ErrorMessage; }
  TLiveCheck &LiveChecker() { return *Checker; }

  // The pause in typing after which the program is scanned and checked.
  void SetPauseMs(int ms);
  // How long the mouse rests before its tool tip.
  int HoverMs = 500;
  // Scans and checks at once instead of after the pause.
  void CheckNow();
  // The scan of the program a tab belongs to, made anew when a text changed since.
  const TProgramScan &ScanFor(int tab);
  // The indicator number of the live check's underline.
  static constexpr int LiveCheckIndicator = 10;

signals:
  // A live check's outcome has been shown (the mark set or cleared).
  void LiveCheckShown();
  // The outline shows the program as scanned now.
  void OutlineUpdated();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  struct TPlace {
    int Tab = -1;
    int Line = 0;
    int Column = 0; // UTF-16 index in the line
  };
  void Attach(TKAPLEditor *editor);
  void TextChanged();
  void PauseElapsed();
  void LiveCheckFinished(const TLiveCheckResult &r);
  void ClearLiveMark();
  void ShowHover();
  void ShowTip(TKAPLEditor *editor, long position, const QString &text);
  void CharAdded(TKAPLEditor *editor, int ch);
  void ShowCompletion(TKAPLEditor *editor, bool explicitly);
  void ListActivated(TKAPLEditor *editor, const QString &chosen);
  void UpdateOutline();
  void OutlineClicked(QTreeWidgetItem *item);
  // A place in an editor: its tab, line and column; from a position or a viewport point.
  std::optional<TPlace> PlaceAt(TKAPLEditor *editor, long position) const;
  long PositionOf(TKAPLEditor *editor, int line, int column) const;
  // The symbol at a place (a label or constant of the program's scan).
  const TScanSymbol *SymbolAt(const TPlace &p, const TProgramScan **scan);
  // Shows a file of the scan (a tab, or a file from disk opened in a tab) with the given
  // stretch of a line selected.
  bool ShowPlace(const TProgramScan &scan, int file, int line, int column, int length);
  bool GoToDefinitionAt(const TPlace &p);
  int ProgramTab() const;
  QString Signature() const;
  TAssemblerOptions Options(int mainTab) const;
  const TModuleDecriptor &Module() const;
  QString HelpAt(const TPlace &p);

  TFEditor &Window;
  std::function<int()> ModuleType;
  std::unique_ptr<TLiveCheck> Checker;
  std::unique_ptr<TTabIncludeSource> Includes;
  QTimer *Pause = nullptr;
  QTimer *HoverTimer = nullptr;
  QPointer<TKAPLEditor> HoverEditor;
  QPoint HoverPoint;
  QString LastHelp;
  // The scan and what it was made of.
  std::optional<TProgramScan> Scan;
  int ScanTab = -1;
  QString ScanSignature;
  uint64_t Changes = 0;    // text changes in any tab so far
  uint64_t ScanChanges = 0;
  uint64_t CheckedChanges = ~uint64_t(0); // the changes the last check request saw
  QString CheckedSignature;
  // The live check's mark.
  QPointer<TKAPLEditor> ErrorEditor;
  int ErrorTab = -1, ErrorLine = -1;
  QString ErrorMessage;
  // Completion.
  std::vector<std::pair<QString, QString>> ListEntries; // display, insert
  int ListPrefixStart = 0;  // column where the completed word begins
  int ListLine = -1;
  bool ListNavigated = false;
  TFormKaplReference *Reference = nullptr;
};

// Makes the language help of the main window and installs its commands (ContextHelp,
// KaplReference, Complete, GoToDefinition, FindReferences, Outline, References); the
// View menu's check marks follow the docks.  The object belongs to the window.
TLanguageHelp *InstallLanguageHelp(TFEditor &window, std::function<int()> moduleType);
