/*
 * Runs Find, Search again and Replace on whichever editor ActiveEditor returns at the moment of
 * each command. The Find and Replace windows are made lazily and shown through ShowModal. Their
 * text and options feed Search, which calls SearchReplace and reports when nothing matched. A
 * prompted replace routes each occurrence through SynEditorReplaceText, which places a
 * confirmation box near it.
 */
#include "editor/searchcommands.h"

#include <Qsci/qsciscintilla.h>

#include "editor/formfind.h"
#include "editor/formreplace.h"

TSearchCommands::TSearchCommands(TMessageService &messages,
                                 std::function<QsciScintilla *()> activeEditor, QWidget *parent)
    : ShowModal([](QDialog *dialog) { return dialog->exec(); }), Messages(messages),
      ActiveEditor(std::move(activeEditor)), Parent(parent) {}

TFormFind *TSearchCommands::FormFind() const {
  // The flag, not the pointer, decides creation. A window deleted by its parent is never rebuilt,
  // and the getter returns null from then on.
  if (!FindMade) {
    FindMade = true;
    Find = new TFormFind(Parent);
  }
  return Find;
}

TFormReplace *TSearchCommands::FormReplace() const {
  if (!ReplaceMade) {
    ReplaceMade = true;
    Replace = new TFormReplace(Parent);
  }
  return Replace;
}

TSearchCommands::~TSearchCommands() {
  // The windows belong to the parent when there is one; a parent that is gone took them.
  delete Find.data();
  delete Replace.data();
}

void TSearchCommands::Search(QsciScintilla *editor, const QString &text,
                             const QString &replacement, TSearchOptions options) {
  TReplaceQuestion ask;
  // Without the prompt flag `ask` stays empty.
  if (options.testFlag(ssoPrompt))
    ask = [this, editor](const TOccurrence &occurrence) {
      return SynEditorReplaceText(editor, occurrence);
    };
  // A count of 0 from SearchReplace gives the beep and the not-found box.
  if (SearchReplace(editor, text, replacement, options, ask) == 0) {
    Messages.Beep();
    Messages.InfoBox(QStringLiteral("Search string not found!"));
  }
}

void TSearchCommands::ItemFindClick() {
  QsciScintilla *editor = ActiveEditor ? ActiveEditor() : nullptr;
  TFormFind *find = FormFind();
  if (!editor || !find)
    return;
  // Only an OK result stores the window's options for later Search again calls.
  if (ShowModal(find) != mrOK)
    return;
  SearchOptions = find->SearchOptions();
  Search(editor, find->SearchText(), QString(), SearchOptions);
}

void TSearchCommands::ItemSearchAgainClick() {
  QsciScintilla *editor = ActiveEditor ? ActiveEditor() : nullptr;
  TFormFind *find = FormFind();
  if (!editor || !find)
    return;
  // Drops the entire-scope flag from the stored options, and the stored value keeps that change
  // for later calls.
  SearchOptions &= ~TSearchOptions(ssoEntireScope);
  Search(editor, find->SearchText(), QString(), SearchOptions);
}

void TSearchCommands::ItemReplaceClick() {
  QsciScintilla *editor = ActiveEditor ? ActiveEditor() : nullptr;
  TFormReplace *replace = FormReplace();
  if (!editor || !replace)
    return;
  const int result = ShowModal(replace);
  // Both OK and Yes run the search; ReplaceOptions derives the options from the result code.
  if (result != mrOK && result != mrYes)
    return;
  Search(editor, replace->SearchText(), replace->ReplaceText(), replace->ReplaceOptions(result));
}

TReplaceAction TSearchCommands::SynEditorReplaceText(QsciScintilla *editor,
                                                     const TOccurrence &occurrence) {
  // With no editor -1 remains, and the message box is then centred instead.
  int x = -1, y = -1;
  if (editor) {
    const unsigned long pos = static_cast<unsigned long>(occurrence.Position);
    const QPoint local(int(editor->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0ul, long(pos))),
                       int(editor->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0ul, long(pos))));
    const int lineHeight = int(editor->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT,
                                                     static_cast<unsigned long>(occurrence.Line)));
    const QPoint screen = editor->viewport()->mapToGlobal(local);
    x = std::max(0, screen.x());
    // The box goes two line heights below the occurrence's point; negative coordinates are clamped
    // to 0.
    y = std::max(0, screen.y() + 2 * lineHeight);
  }
  switch (Messages.ShowMessageBoxAt(QStringLiteral("Replace this occurence?"), mkConfirmation,
                                    mbYes | mbNo | mbAbort | mbAll, 0, x, y)) {
  case mrYes: return raReplace;
  case mrNo: return raSkip;
  case mrAll: return raReplaceAll;
  default: return raCancel; // Abort, or the box closed otherwise
  }
}
