#pragma once
// TFormDisassembler: the progress window of a disassembly ("KAPL Disassembler"), and
// the part of the Disassemble command that turns the words read back from a module
// into source text in an editor tab.
//
// The window starts its work once it is shown (a queued call, so that it is painted
// first): it decodes the words with the disassembler, asking Abort or Ignore in an
// error box for every word that cannot be decoded, adds the label definitions and the
// blank lines, and puts the text into the target tab.  It shows " Total instructions:
// %d" while decoding and at the end " Successful!" or "%d error(s).".  BtnOK is disabled
// and the window cannot be closed until the work is done.

#include <span>

#include "core/editorservices.h"
#include "core/ui/runoncedialog.h"
#include "lang/disassembler.h"

class QFrame;
class QLabel;
class QPushButton;
class TMessageService;

class TFormDisassembler : public TRunOnceDialog {
  Q_OBJECT
public:
  // words: the program read back (word i is address i); tab: the editor tab that
  // receives the text (-1: none, the caller takes Result().Lines); header: its first
  // line.
  TFormDisassembler(TEditorServices &editor, TMessageService &messages,
                    std::span<const TInstructionWord> words, int tab, const QString &header,
                    QWidget *mainWindow = nullptr);

  QFrame *PnlAsmState = nullptr;
  QLabel *StaticMessage = nullptr;
  QLabel *StaticTotalInstr = nullptr;
  QPushButton *BtnOK = nullptr;

  // The result, valid once Finished().
  const TDisassembly &Result() const { return Disassembly; }
  int Errors() const { return Disassembly.Errors; }

  // The work (called from the queued start; public for tests that drive it without
  // showing the window).
  void Run();

protected:
  void StartRun() override { Run(); }

private:
  TEditorServices &Editor;
  TMessageService &Messages;
  std::span<const TInstructionWord> Words;
  int Tab;
  QString Header;
  TDisassembly Disassembly;
};

// Steps 4.1 to 4.5 of the Disassemble command, after the read-back (which the transfer
// window does) has left the program in `program`: when it holds any instruction, the
// untouched start-up tab (or else a new tab) receives the header and the listing
// through the window; an incomplete read-back (readBackError) is then reported with a
// warning; the tab counts as edited, and the downloaded mark becomes !readBackError.
// Returns the tab that received the text, -1 when the program was empty (nothing is
// touched then).
// The window as the Disassemble command's hook: decodes the words of program with the
// window on screen and returns the listing's lines, header first.
QStringList ShowDisassemblerWindow(TEditorServices &editor, TMessageService &messages,
                                   const std::vector<TInstruction> &program, const QString &header,
                                   QWidget *mainWindow = nullptr);

int DisassembleIntoEditor(TEditorServices &editor, TMessageService &messages,
                          const std::vector<TInstruction> &program, bool readBackError,
                          QWidget *mainWindow = nullptr);
