#pragma once
// TFormAssembler: the assembler's window ("KAPL Assembler") and the Assemble command
// of the main window.
//
// The window is shown modally for one run.  Once it is on screen it starts the run by
// itself (a queued call, so that it is painted first): pass 1 over FLines (or FText)
// with the includes, pass 2, the final checks, then the output files (asking for
// missing names through the dialog service before any file is written).  While the run lasts the
// window shows " Actual line: %d" and " Total instructions: %d" (updated, and pending
// events processed, every EventIntervalMs rather than after every line), has no close
// button and BtnOK is disabled.  An output name that is the source file itself, or a
// binary file name that is the symbol file's, is refused with an error box.  An assembler error is shown as " <message> in line <n>." and
// its line is shown in the editor (Throwback, red).  Any other failure (an arithmetic
// fault in an expression, an include that cannot be read) is shown by the general error
// report, an error box naming the failure; no line is highlighted.  Either way BtnOK
// is enabled at the end, and the window closes by itself when AutoCloseAsm is set
// (an error clears it, so that a batch run stops with the error on screen).

#include <vector>

#include "core/editorservices.h"
#include "core/ui/runoncedialog.h"
#include "lang/instructionset.h"
#include "lang/sourcetext.h"

class QFrame;
class QLabel;
class QPushButton;
class TGlobalSettings;
class TMessageService;
class TDialogService;
class TClock;

// What the assembler window and the Assemble command are handed.
struct TAssemblerEnvironment {
  TEditorServices &Editor;
  TGlobalSettings &Settings;
  TMessageService &Messages;
  TDialogService &Dialogs;
  QWidget *MainWindow = nullptr; // the window is centred on it
  // The folder of the program itself, searched last for include files; empty: the
  // folder of the running executable.
  QString ProgramDir;
  // The clock that paces the window's event processing; nullptr: the system clock.
  const TClock *Clock = nullptr;
};

class TFormAssembler : public TRunOnceDialog {
  Q_OBJECT
public:
  explicit TFormAssembler(TAssemblerEnvironment &env);

  // The display.
  QFrame *PnlAsmState = nullptr;
  QLabel *StaticMessage = nullptr;
  QLabel *StaticActLine = nullptr;
  QLabel *StaticTotalInstr = nullptr;
  QPushButton *BtnOK = nullptr;

  // The run's input, set by the caller before the window is shown.
  QStringList FLines;          // the main file's lines; when there are none:
  QString FText;               // the main file's text in one piece (the editor's)
  int ActualFileIndex = -1;    // its editor tab
  QString ActualFileName;      // empty for the main file
  QString SymbolFileName;      // output names; empty: asked for when the file is enabled
  QString BinaryFileName;
  QString WorkingDir;          // where relative include names start: the folder of the file assembled
  QString SourceFileName;      // the file assembled (empty when never saved): never an output

  // The result.
  int TotalLines = 0;
  bool AsmSuccess = false;
  std::vector<TInstruction> AssembledProgram;

  // The run itself (called from the queued start; public for tests that drive it
  // without showing the window).
  void Run();

  // While the run lasts, pending events are processed (and the figures updated) at
  // most this often, by the environment's clock.
  static constexpr int EventIntervalMs = 20;

protected:
  void StartRun() override { Run(); }

private:
  void Assemble();
  TAssemblerEnvironment &Env;
};

// The Assemble command of the main window: empties the program and clears the
// assembled and downloaded marks, takes the main file (or, without one, the active
// tab), derives the output names (".sym" from that file; ".bin" from it only without a
// main file), shows the window and, once it is closed, hands over the program.
// programLength becomes the number of instructions; returns AsmSuccess, which also
// becomes the editor's assembled mark.
bool AssembleCommand(TAssemblerEnvironment &env, std::vector<TInstruction> &program,
                     int &programLength);
