/*
 * Sets up the process at start: fixes the number format, turns the argument list into a file name
 * and batch switches, merges those switches into the global settings, and derives the close flags
 * of a batch run. ParseStartupArguments feeds ApplyStartupSwitches, and PrepareBatchRun then
 * adjusts the settings object that both change.
 */
#include "startup.h"

#include "globalsettings.h"

#include <QFileInfo>
#include <QLocale>

#include <clocale>

void FixNumberFormat() {
  QLocale locale = QLocale::system();
  // Only a locale whose decimal point is exactly "." and whose group separator is exactly "," is
  // kept; a locale with "," as decimal point falls back to the C locale.
  if (locale.decimalPoint() != QLatin1String(".") || locale.groupSeparator() != QLatin1String(","))
    locale = QLocale::c();
  locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  QLocale::setDefault(locale);
  std::setlocale(LC_NUMERIC, "C");
}

TStartupArguments ParseStartupArguments(const QStringList &args) {
  TStartupArguments result;
  if (args.isEmpty()) return result;
  const QFileInfo file(args.first());
  // A missing path or a folder stops parsing here, so no switch is ever read without a file to
  // open.
  if (!file.exists() || !file.isFile()) return result;
  result.FileName = args.first();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString &a = args[i];
    // Unknown arguments are skipped, and a switch given twice just sets its flag again.
    if (a == QLatin1String("--assemble")) result.AutoAssemble = true;
    else if (a == QLatin1String("--close")) result.AutoCloseIDE = true;
    else if (a == QLatin1String("--binaryfile")) result.AutoBinaryFile = true;
    else if (a == QLatin1String("--download")) result.AutoDownload = true;
    else if (a == QLatin1String("--symbolfile")) result.AutoSymbolFile = true;
  }
  return result;
}

void ApplyStartupSwitches(const TStartupArguments &args, TGlobalSettings &s) {
  s.AutoAssemble = s.AutoAssemble || args.AutoAssemble;
  s.AutoCloseIDE = s.AutoCloseIDE || args.AutoCloseIDE;
  s.AutoBinaryFile = s.AutoBinaryFile || args.AutoBinaryFile;
  s.AutoDownload = s.AutoDownload || args.AutoDownload;
  s.AutoSymbolFile = s.AutoSymbolFile || args.AutoSymbolFile;
}

bool PrepareBatchRun(TGlobalSettings &s) {
  if (!s.AutoAssemble) {
    s.AutoBinaryFile = s.AutoSymbolFile = s.AutoDownload = false;
    s.AutoCloseAsm = s.AutoCloseDownload = s.AutoCloseIDE = false;
    return false;
  }
  // Example: with AutoAssemble and AutoDownload set and AutoCloseIDE clear, AutoCloseAsm becomes
  // true and AutoCloseDownload false.
  s.AutoCloseAsm = s.AutoDownload || s.AutoCloseIDE;
  s.AutoCloseDownload = s.AutoCloseIDE;
  return true;
}
