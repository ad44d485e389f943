/*
 * Runs one assembly inside the modal assembler window, started by the main window's Assemble
 * command. AssembleCommand clears the old program and marks, fills the window's input fields from
 * the chosen editor tab and calls exec(). Once the window is shown, Run calls Assemble, which
 * builds a TAssembler with two adapters: TEditorIncludeSource serves includes from open tabs, and
 * TWindowProgress writes figures into the window's labels and keeps events flowing. An assembler
 * error ends Assemble normally, with a message and a throwback; any other exception leaves
 * Assemble and is reported by Run. The assembled program goes back through the form's
 * AssembledProgram into the caller's vector.
 */
#include "lang/ui/formassembler.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "core/clock.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "lang/asmfiles.h"
#include "lang/assembler.h"

namespace {
// Include files: the open editor tabs first (their current text, unsaved edits
// included), then the disk.
class TEditorIncludeSource : public TIncludeSource {
public:
  explicit TEditorIncludeSource(TEditorServices &editor) : Editor(editor) {}
  // Walks the tabs in order and returns the first one whose file name TabMatches the request, with
  // its current text and index, so unsaved edits are what gets included; nullopt when no tab
  // matches.
  std::optional<TOpenText> FindOpenText(const QString &name) override {
    for (int i = 0; i < Editor.TabCount(); ++i) {
      const QString file = Editor.FileFlags(i).KAPLFileName;
      if (TabMatches(file, name))
        return TOpenText{TSourceText::FromText(Editor.TabText(i)), QFileInfo(file).fileName(), i};
    }
    return std::nullopt;
  }

private:
  TEditorServices &Editor;
};

// The figures of the run in the window.  The window stays responsive: pending events
// are processed whenever EventIntervalMs have passed, not after every line, so that a
// long program assembles near the library's own speed.  The figures are shown at the
// same moments, and exactly at the end of each pass.
class TWindowProgress : public TAssemblerProgress {
public:
  TWindowProgress(TFormAssembler &form, const TClock &clock) : Form(form), Clock(clock) {}
  void PassStarted(int pass) override {
    ShowFigures();
    Form.StaticMessage->setText(QStringLiteral(" Assembling (Pass %1)").arg(pass));
    ProcessEvents();
  }
  // Only the line is stored on every call. The labels and the event loop are touched only once
  // EventIntervalMs have passed since the last ProcessEvents, so there is at most one repaint per
  // 20 ms however many lines there are.
  void ActualLine(int line, int) override {
    Line = line;
    if (Clock.NowMs() - LastEventsMs >= TFormAssembler::EventIntervalMs) {
      ShowFigures();
      ProcessEvents();
    }
  }
  void TotalInstructions(int count) override { Instructions = count; }
  void TotalLines(int count) override {
    ShowFigures();
    Form.TotalLines = count;
    Form.StaticActLine->setText(QStringLiteral(" Total lines: %1").arg(count));
  }

private:
  // Line starts at 0 and Instructions at -1, so the labels keep their placeholder text until the
  // first ActualLine or TotalInstructions call supplies a real figure.
  void ShowFigures() {
    if (Line > 0) Form.StaticActLine->setText(QStringLiteral(" Actual line: %1").arg(Line));
    if (Instructions >= 0) Form.StaticTotalInstr->setText(QStringLiteral(" Total instructions: %1").arg(Instructions));
  }
  void ProcessEvents() {
    QCoreApplication::processEvents();
    LastEventsMs = Clock.NowMs();
  }

  TFormAssembler &Form;
  const TClock &Clock;
  qint64 LastEventsMs = 0;
  int Line = 0;
  int Instructions = -1;
};

QLabel *Field(const QString &name, const QString &text, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setFrameShape(QFrame::StyledPanel);
  l->setFrameShadow(QFrame::Sunken);
  l->setMinimumHeight(22);
  return l;
}
} // namespace

// The window flags leave out the close button, so a run cannot be broken off from the title bar;
// OK stays disabled until Run ends.
TFormAssembler::TFormAssembler(TAssemblerEnvironment &env)
    : TRunOnceDialog(env.MainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), Env(env) {
  setObjectName(QStringLiteral("FormAssembler"));
  setWindowTitle(QStringLiteral("KAPL Assembler"));
  setModal(true);
  PnlAsmState = new QFrame(this);
  PnlAsmState->setObjectName(QStringLiteral("PnlAsmState"));
  PnlAsmState->setFrameShape(QFrame::StyledPanel);
  StaticMessage = Field(QStringLiteral("StaticMessage"), QStringLiteral(" Assembling (Pass 1)"), PnlAsmState);
  QFont bold = StaticMessage->font();
  bold.setBold(true);
  StaticMessage->setFont(bold);
  StaticActLine = Field(QStringLiteral("StaticActLine"), QStringLiteral(" Actual Line:"), PnlAsmState);
  StaticTotalInstr = Field(QStringLiteral("StaticTotalInstr"), QStringLiteral(" Total instructions:"), PnlAsmState);
  auto *figures = new QHBoxLayout;
  figures->addWidget(StaticActLine, 1);
  figures->addWidget(StaticTotalInstr, 1);
  auto *panel = new QVBoxLayout(PnlAsmState);
  panel->addWidget(StaticMessage);
  panel->addLayout(figures);
  BtnOK = new QPushButton(QStringLiteral("&OK"), this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  BtnOK->setEnabled(false);
  BtnOK->setDefault(true);
  connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BtnOK);
  buttons->addStretch();
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(PnlAsmState);
  layout->addLayout(buttons);
  // The size is fixed before CenterOn because centring subtracts half the width and height from
  // the main window's centre.
  setFixedSize(420, 130);
  CenterOn(env.MainWindow);
}

void TFormAssembler::Run() {
  if (RunDone) return;
  BeginRun();
  // Lets the window paint " Assembling (Pass 1)" before the blocking work starts.
  QCoreApplication::processEvents();
  try {
    // Assemble returns normally on assembler errors, so only other failures reach these handlers;
    // both clear AsmSuccess.
    Assemble();
  } catch (const std::exception &e) {
    // Not an assembler message: the general error report.
    AsmSuccess = false;
    Env.Messages.ReportFailure(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    AsmSuccess = false;
    Env.Messages.ReportFailure(QStringLiteral("An unexpected error occurred."));
  }
  EndRun();
  BtnOK->setEnabled(true);
  BtnOK->setFocus();
  if (Env.Settings.AutoCloseAsm) accept();
}

void TFormAssembler::Assemble() {
  TGlobalSettings &s = Env.Settings;
  TAssemblerOptions options;
  options.IncludePath = SplitIncludePath(s.AsmIncludePath);
  options.ProgramDir = Env.ProgramDir.isEmpty() ? QCoreApplication::applicationDirPath() : Env.ProgramDir;
  options.AppendStop = s.AsmAppendStop;
  options.WorkingDir = WorkingDir;
  TEditorIncludeSource includes(Env.Editor);
  // Both adapters are declared before the assembler, so they are destroyed after it.
  TWindowProgress progress(*this, Env.Clock ? *Env.Clock : TSystemClock::Instance());
  TAssembler assembler(options, &includes, &progress);
  // The hook changes the shared settings by reference; when the assembler calls it, the cleared
  // AutoCloseAsm keeps Run from closing the window.
  assembler.ClearBatchFlags = [&s] {
    s.AutoDownload = s.AutoCloseAsm = s.AutoCloseDownload = s.AutoCloseIDE = false;
    s.AutoBinaryFile = s.AutoSymbolFile = false;
  };
  TotalLines = 0;
  AsmSuccess = false;
  StaticMessage->setText(QStringLiteral(" Assembling (Pass 1)"));
  try {
    // AssembleCommand fills only FText, so the editor's whole text is the usual input.
    assembler.Run(FLines.isEmpty() ? TSourceText::FromText(FText) : TSourceText(FLines), ActualFileIndex,
                  ActualFileName);
  } catch (const EAsmError &e) {
    AssembledProgram = std::move(assembler.AssembledProgram);
    TotalLines = assembler.TotalLines;
    StaticMessage->setText(QStringLiteral(" %1 in line %2.").arg(e.Message).arg(e.LineNumber + 1));
    Env.Editor.Throwback(e.FileIndex, e.FileName, e.LineNumber);
    AsmSuccess = false;
    return;
  } catch (...) {
    // Hands over whatever was assembled, then passes the exception on to Run.
    AssembledProgram = std::move(assembler.AssembledProgram);
    throw;
  }
  TotalLines = assembler.TotalLines;
  AsmSuccess = assembler.AsmSuccess;
  // The output files; a file that cannot be written is reported and does not undo the
  // success.
  TAsmOutputFlags flags;
  flags.CreateSymbolFile = s.AsmCreateSymbolFile;
  flags.AutoSymbolFile = s.AutoSymbolFile;
  flags.CreateBinaryFile = s.AsmCreateBinaryFile;
  flags.AutoBinaryFile = s.AutoBinaryFile;
  // The names go in as a copy and are read back afterwards, because the writer may fill in names
  // it asked for.
  TAsmOutputNames names{SymbolFileName, BinaryFileName, SourceFileName};
  WriteAssemblyOutput(
      assembler, names, flags, &Env.Dialogs, &Env.Messages,
      [this](const QString &status) {
        StaticMessage->setText(status);
        QCoreApplication::processEvents();
      },
      QDateTime::currentDateTime());
  SymbolFileName = names.SymbolFileName;
  BinaryFileName = names.BinaryFileName;
  AssembledProgram = std::move(assembler.AssembledProgram);
  StaticMessage->setText(QStringLiteral(" Successful!"));
}

bool AssembleCommand(TAssemblerEnvironment &env, std::vector<TInstruction> &program, int &programLength) {
  TEditorServices &ed = env.Editor;
  // 1. A new program: the old one, and every reference into it, goes.
  for (int i = 0; i < ed.TabCount(); ++i) ed.FileFlags(i).LineList.clear();
  // The program and the marks are cleared before any check, so an early return still leaves no
  // program and the assembled mark off.
  program.clear();
  programLength = 0;
  ed.SetAssembled(false);
  ed.SetDownloaded(false);
  // 2./3. The file to assemble.
  TFormAssembler form(env);
  const int main = ed.MainFile();
  // The main file wins; without one the active tab is used, and with no tab nothing runs.
  const int tab = main >= 0 ? main : ed.ActiveTab();
  if (tab < 0) return false;
  form.ActualFileIndex = tab;
  form.ActualFileName.clear();
  const QString name = ed.FileFlags(tab).KAPLFileName;
  form.SymbolFileName = name;
  // When there is a main file, the binary name starts empty and is asked for if binary output is
  // enabled.
  form.BinaryFileName = main >= 0 ? QString() : name;
  if (!name.isEmpty()) form.WorkingDir = QFileInfo(name).absolutePath();
  form.SourceFileName = name;
  form.FText = ed.TabText(tab);
  // 4. Output names beside the source.
  form.SymbolFileName = DeriveOutputFileName(form.SymbolFileName, QStringLiteral("sym"));
  form.BinaryFileName = DeriveOutputFileName(form.BinaryFileName, QStringLiteral("bin"));
  // 5. The run.
  form.exec();
  // 6. The program.
  program = std::move(form.AssembledProgram);
  // By now exec has returned after the run, which began at the window's first show.
  programLength = int(program.size());
  if (form.AsmSuccess) ed.SetAssembled(true);
  return form.AsmSuccess;
}
