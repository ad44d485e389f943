/*
 * Wires the program commands to the main window. The constructor builds the engine link, the
 * editor adapter and a TProgramContext holding the assemble, transfer-window and disassembler
 * callbacks, then creates the debugger over that context. The menu handlers pass the context or
 * the link to the shared commands, and those that can change the program afterwards copy the
 * program list's size into the main window's ProgramLength.
 */
#include "program/ui/programui.h"

#include <QWidget>

#include "core/globalsettings.h"
#include "lang/ui/formdisassembler.h"
#include "modules/moduleidentity.h"
#include "program/programcontrol.h"
#include "program/ui/formdownload.h"

TProgramUi::TProgramUi(TRequestEngine &engine, TGlobalSettings &settings, TMessageService &messages,
                       TEditorServices &editor, std::vector<TInstruction> &program,
                       int &programLength, std::function<void()> assemble, QWidget *mainWindow,
                       const TProgramModuleRules *rules, const TClock *clock)
    : QObject(mainWindow), Link_(engine, clock), Editor(editor), ProgramLength(programLength) {
  auto assembleAndCount = [this, assemble = std::move(assemble)] {
    if (assemble) assemble();
    // Ctx is not yet set when this lambda is created, but the lambda is only ever called through
    // the context, after Ctx exists.
    ProgramLength = int(Ctx->Program.size());
  };
  // Without rules the catalogue's rows are used; the three trailing empty callbacks are filled
  // just below.
  Ctx.reset(new TProgramContext{Link_, messages, settings, Editor, program,
                                rules ? *rules : CatalogueModuleRules(), assembleAndCount,
                                {}, {}, {}});
  Ctx->ShowTransfer = [&settings, mainWindow](TTransferJob &job, const QString &fileName) {
    ShowTransferWindow(job, settings, fileName, mainWindow);
  };
  TEditorServices &services = editor;
  Ctx->DisassembleIntoEditor = [&services, &messages, mainWindow](
                                   const std::vector<TInstruction> &words, bool readBackError) {
    return DisassembleIntoEditor(services, messages, words, readBackError, mainWindow);
  };
  // Created last because it needs the finished context. It is declared after Ctx, so it is
  // destroyed before the context it refers to.
  Dbg.reset(new TDebugger(*Ctx, this));
}

TProgramUi::~TProgramUi() = default;

void TProgramUi::ItemDownloadClick() {
  DownloadCommand(*Ctx, false);
  // The download can assemble first, which may change the program, so the length is refreshed
  // afterwards.
  ProgramLength = int(Ctx->Program.size());
}

void TProgramUi::ItemRunClick() { RunProgramControl(pcRun, Link_, Ctx->Messages); }
void TProgramUi::ItemStopClick() { RunProgramControl(pcStop, Link_, Ctx->Messages); }
void TProgramUi::ItemContinueClick() { RunProgramControl(pcContinue, Link_, Ctx->Messages); }
// While the debugger is active it holds the interface open.
void TProgramUi::ItemStopMotorsClick() { RunStopAllMotors(Link_, Ctx->Messages, Debugger().Active()); }

void TProgramUi::ItemDisassembleClick() {
  DisassembleCommand(*Ctx);
  ProgramLength = int(Ctx->Program.size());
}
