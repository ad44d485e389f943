#pragma once
// Start-up helpers of the workbench: the process-wide number format and the model of
// the command line (a file to open, then the batch switches).

#include <QString>
#include <QStringList>

class TGlobalSettings;

// Makes the whole process format and parse numbers with "." as decimal separator and
// "," as thousands separator, whatever the user's locale.  Call it once, after the
// QCoreApplication/QApplication has been created (its constructor applies the user's
// locale to the C library) and before any number is converted.
//
// Qt: when the user's locale already uses "." and "," it stays the default locale, so
// dates and language keep the user's choice; otherwise the C locale becomes the
// default.  Either way numbers are formatted without thousands separators (as the
// system always shows them: "1234.5"), and parsing accepts "1,234.5" as well as
// "1234.5".  C library: LC_NUMERIC is set to "C", so printf/strtod use "." too.
void FixNumberFormat();

// The command-line switches, each setting the batch flag of the same name.
struct TStartupArguments {
  // The first argument when it names an existing file, else empty.
  QString FileName;
  // Switches found from the second argument on.  All false when no file is named:
  // without a file to open the switches have no effect.
  bool AutoAssemble = false;   // "--assemble"
  bool AutoCloseIDE = false;   // "--close"
  bool AutoBinaryFile = false; // "--binaryfile"
  bool AutoDownload = false;   // "--download"
  bool AutoSymbolFile = false; // "--symbolfile"

  bool HasFile() const { return !FileName.isEmpty(); }
};

// Reads the arguments after the program name.  The first argument is always the file
// to open (a switch there counts as a file name); switches are compared exactly,
// case-sensitive, from the second argument on, in any order; anything else is ignored.
TStartupArguments ParseStartupArguments(const QStringList &argsWithoutProgramName);

// Sets the batch flags of s for every switch given (first step of the batch run, once
// the file is open).  Flags that are already set stay set.
void ApplyStartupSwitches(const TStartupArguments &args, TGlobalSettings &s);

// Second and third step of the batch run.  Without AutoAssemble every other batch flag
// is cleared and false is returned: the file is simply open.  Otherwise AutoCloseAsm
// becomes AutoDownload or AutoCloseIDE, AutoCloseDownload becomes AutoCloseIDE, and
// true is returned: the caller runs Assemble, then Download while AutoDownload is
// still set, then closes the main window while AutoCloseIDE is still set, and finally
// clears AutoCloseAsm.
bool PrepareBatchRun(TGlobalSettings &s);
