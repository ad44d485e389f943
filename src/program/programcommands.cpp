/*
 * Runs the Download and Disassemble commands over the context's link: each opens the interface,
 * builds a TTransferJob for the program list and hands it to the transfer window, or runs it
 * directly. Download needs an assembled, non-empty program and records its outcome in the editor's
 * Downloaded flag. Disassemble clears the list, reads it back from the module and writes its
 * disassembly into a tab, unless a hook takes that over.
 */
#include "program/programcommands.h"

#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "lang/disassembler.h"
#include "program/modulelink.h"
#include "program/programeditor.h"
#include "program/transferjob.h"

namespace {

// Runs the job's window, or the job itself when no window is given (a library caller
// without widgets).
void RunTransfer(TProgramContext &ctx, TTransferJob &job, const QString &fileName) {
  if (ctx.ShowTransfer) {
    ctx.ShowTransfer(job, fileName);
  } else {
    job.Run();
    job.Finish(ctx.Settings);
  }
}

} // namespace

bool DownloadCommand(TProgramContext &ctx, bool fromDebugger) {
  TProgramEditor &ed = ctx.Editor;
  if (!ed.Assembled()) {
    if (ctx.Messages.ShowMessageBox(QString::fromLatin1(TransferText::AssembleFirst),
                                    mkInformation, mbYes | mbNo) == mrYes &&
        ctx.Assemble)
      ctx.Assemble();
    // Declining, having no Assemble hook, or a failed assembly leaves the Downloaded flag as it
    // was and returns it.
    if (!ed.Assembled()) return ed.Downloaded();
  }
  if (ctx.Program.empty()) {
    ctx.Messages.ErrorBox(QString::fromLatin1(TransferText::EmptyProgram));
    return ed.Downloaded();
  }
  if (!ctx.Link.OpenInterface()) {
    ctx.Link.ErrorInterface();
    return ed.Downloaded();
  }
  // Cleared before the transfer, so that an interrupted download never leaves the program marked
  // as downloaded.
  ed.SetDownloaded(false);
  // The caption shown is the main file's, falling back to the active tab; with neither, it is
  // empty.
  const int tab = ed.MainFile() >= 0 ? ed.MainFile() : ed.ActiveTab();
  const QString fileName = tab >= 0 ? ed.TabCaption(tab) : QString();
  TTransferJob job(ctx.Link, ctx.Messages, ctx.Rules, ctx.Program, false);
  // The closing rule holds also when the window ends by an unexpected fault.
  struct Closer {
    TProgramContext &ctx;
    bool keepOpen;
    // The debugger (keepOpen) needs the interface open after the download; every other caller
    // closes it on any exit, including an exception.
    ~Closer() {
      if (!keepOpen) ctx.Link.CloseInterface();
    }
  } closer{ctx, fromDebugger};
  try {
    RunTransfer(ctx, job, fileName);
  } catch (...) {
    ed.SetDownloaded(false);
    throw;
  }
  ed.SetDownloaded(!job.Error);
  return !job.Error;
}

int DisassembleCommand(TProgramContext &ctx) {
  TProgramEditor &ed = ctx.Editor;
  if (!ctx.Link.OpenInterface()) {
    ctx.Link.ErrorInterface();
    return -1;
  }
  struct Closer {
    TModuleLink &link;
    ~Closer() { link.CloseInterface(); }
  } closer{ctx.Link};

  ctx.Program.clear();
  ed.SetAssembled(false);
  TTransferJob job(ctx.Link, ctx.Messages, ctx.Rules, ctx.Program, true);
  job.AutoClose = true;
  RunTransfer(ctx, job, QString());
  const bool error = job.Error;
  // When no word was read back, the editor keeps its text, while Assembled stays false because the
  // list was cleared.
  if (ctx.Program.empty()) return -1;
  if (ctx.DisassembleIntoEditor) return ctx.DisassembleIntoEditor(ctx.Program, error);

  const int tab = ed.TabForNewText();
  const QString header = DisassemblyHeaderLine(ctx.Now ? ctx.Now() : QDateTime::currentDateTime());
  QStringList lines;
  if (ctx.ShowDisassembler) {
    lines = ctx.ShowDisassembler(ctx.Program, header);
  } else {
    std::vector<TInstructionWord> words;
    words.reserve(ctx.Program.size());
    for (const TInstruction &i : ctx.Program) words.push_back(i.Code);
    TMessageService &messages = ctx.Messages;
    lines = Disassemble(words, header, [&messages](const QString &text) {
              return messages.ShowMessageBox(text, mkError, mbAbort | mbIgnore) == mrIgnore
                         ? dcIgnore
                         : dcAbort;
            }).Lines;
  }
  ed.SetTabText(tab, lines.join(QLatin1Char('\n')));
  if (error)
    ctx.Messages.ShowMessageBox(QString::fromLatin1(IncompleteReadText), mkWarning, mbOK);
  ed.SetDownloaded(!error);
  return tab;
}
