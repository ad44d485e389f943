#pragma once
// The Edit menu's Find..., Search again and Replace... commands.
//
// TSearchCommands creates the Find and the Replace window once, when first needed
// (they keep their contents from then on), and runs the three commands on the editor of the active tab, which it asks
// for each time through the function it is given.  Questions and notices go through
// the message box service:
// - nothing found: a beep, then the information box "Search string not found!";
// - a confirmed replace asks "Replace this occurence?" (confirmation; Yes, No, Abort,
//   All) with the box's top-left corner at the screen position of the occurrence,
//   moved down by twice the editor's line height: Yes replaces, No skips, Abort stops,
//   All replaces the rest without asking; closing the box stops.
//
// Wiring in the main window (SearchOptions lives here, one per main window):
//   Search = std::make_unique<TSearchCommands>(Messages(), [this] { return ActiveEditor(); }, this);
//   InstallCommand("Find",        [this] { Search->ItemFindClick(); });        // Ctrl+F
//   InstallCommand("SearchAgain", [this] { Search->ItemSearchAgainClick(); }); // F3
//   InstallCommand("Replace",     [this] { Search->ItemReplaceClick(); });     // Ctrl+R

#include <QPointer>

#include <functional>

#include "core/userdialogs.h"
#include "editor/editorsearch.h"

class QDialog;
class QWidget;
class QsciScintilla;
class TFormFind;
class TFormReplace;

class TSearchCommands {
public:
  // `activeEditor` returns the editor of the active tab (nullptr: the commands do
  // nothing); `parent` is the window the Find and Replace windows belong to.
  TSearchCommands(TMessageService &messages, std::function<QsciScintilla *()> activeEditor,
                  QWidget *parent = nullptr);
  ~TSearchCommands();
  TSearchCommands(const TSearchCommands &) = delete;
  TSearchCommands &operator=(const TSearchCommands &) = delete;

  // The windows, made on the first call (nullptr once their parent has taken them).
  TFormFind *FormFind() const;
  TFormReplace *FormReplace() const;

  // The options of the last Find, used by Search again.
  TSearchOptions SearchOptions;

  void ItemFindClick();
  void ItemSearchAgainClick();
  void ItemReplaceClick();
  // The question asked for each occurrence of a confirmed replace.
  TReplaceAction SynEditorReplaceText(QsciScintilla *editor, const TOccurrence &occurrence);

  // Shows a window modally and returns its result code; tests replace it to fill in and
  // close the window without an event loop.
  std::function<int(QDialog *)> ShowModal;

private:
  void Search(QsciScintilla *editor, const QString &text, const QString &replacement,
              TSearchOptions options);

  TMessageService &Messages;
  std::function<QsciScintilla *()> ActiveEditor;
  QWidget *Parent;
  mutable QPointer<TFormFind> Find;
  mutable QPointer<TFormReplace> Replace;
  mutable bool FindMade = false, ReplaceMade = false;
};
