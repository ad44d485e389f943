/*
 * Drives the command-line batch: it assembles, then downloads while AutoDownload is still set,
 * then closes the main window while AutoCloseIDE is still set, and the commands may clear those
 * flags between steps.
 */
#include "core/batchrun.h"

#include "core/globalsettings.h"
#include "core/startup.h"

bool RunBatch(const TStartupArguments &args, TGlobalSettings &s, const TBatchCommands &commands) {
  ApplyStartupSwitches(args, s);
  if (!PrepareBatchRun(s)) return false;
  const auto stop = [&s] {
    // A missing command counts as failed.
    s.AutoDownload = s.AutoCloseAsm = s.AutoCloseDownload = s.AutoCloseIDE = false;
  };
  if (commands.Assemble)
    commands.Assemble();
  else
    stop();
  if (s.AutoDownload) {
    if (commands.Download)
      commands.Download();
    else
      stop();
  }
  if (s.AutoCloseIDE && commands.CloseMainWindow) commands.CloseMainWindow();
  s.AutoCloseAsm = false;
  return true;
}
