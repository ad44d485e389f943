#pragma once
// The command-line batch run: "--assemble", "--binaryfile", "--symbolfile", "--download",
// "--close" after the name of the file to open.
//
// Entry point for the main window: once the file named on the command line is open,
// call
//     RunBatch(startupArguments, settings, {assemble, download, closeMainWindow});
// (the main window does so with its Assemble and Download menu commands).  It sets the batch flags
// from the switches; without "--assemble" it clears every batch flag and returns (the
// file is simply open).  Otherwise AutoCloseAsm := AutoDownload or AutoCloseIDE and
// AutoCloseDownload := AutoCloseIDE; it runs the Assemble command exactly as the menu
// does, then, while AutoDownload is still set, the Download command, then, while
// AutoCloseIDE is still set, closes the main window; finally AutoCloseAsm is cleared.
//
// The commands read the flags themselves: the assembler writes the binary and symbol
// files for AutoBinaryFile / AutoSymbolFile and clears the flags on an error (so nothing
// is downloaded and the window stays open); the download window closes by itself for
// AutoCloseDownload and clears AutoCloseIDE after a failure.

#include <functional>

struct TStartupArguments;
class TGlobalSettings;

struct TBatchCommands {
  std::function<void()> Assemble;        // returns when the assembler window has closed
  std::function<void()> Download;        // returns when the transfer window has closed
  std::function<void()> CloseMainWindow; // normal closing (asks about unsaved files)
};

// Returns true when the batch ran (the arguments held "--assemble").  A command that
// is missing counts as failed: the batch stops there and the main window stays open.
bool RunBatch(const TStartupArguments &args, TGlobalSettings &settings,
              const TBatchCommands &commands);
