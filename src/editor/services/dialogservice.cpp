/*
 * Implements the dialog service with Qt widgets. File dialogs always use Qt's own dialog, parented
 * to the main window while it exists, and the print dialog's settings are read back into a
 * TPrintChoice. ToQtFileFilter and its helper QtPatterns translate the pipe-separated filter
 * strings before the open and save dialogs receive them.
 */
#include "editor/services/dialogservice.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>

namespace {

QString QtPatterns(const QString &patterns) {
  QStringList list;
  // Trims each ';'-separated pattern, maps "*.*" to "*", drops empties and repeats, and joins the
  // rest with spaces: "*.kpl; *.*;*.kpl" gives "*.kpl *".
  for (QString p : patterns.split(QLatin1Char(';'))) {
    p = p.trimmed();
    if (p == QLatin1String("*.*"))
      p = QStringLiteral("*");
    if (!p.isEmpty() && !list.contains(p))
      list.append(p);
  }
  return list.join(QLatin1Char(' '));
}

} // namespace

QString ToQtFileFilter(const QString &filter) {
  if (filter.trimmed().isEmpty())
    return QString();
  // Matches a parenthesised list at the end of a description together with the spaces around it.
  static const QRegularExpression trailingList(QStringLiteral("\\s*\\(([^()]*)\\)\\s*$"));
  const QStringList fields = filter.split(QLatin1Char('|'));
  QStringList result;
  // Fields come in pairs, description then patterns; an odd last field is a description on its
  // own.
  for (qsizetype i = 0; i < fields.size(); i += 2) {
    QString description = fields[i].trimmed();
    QString patterns;
    const QRegularExpressionMatch match = trailingList.match(description);
    if (match.hasMatch())
      description.truncate(match.capturedStart());
    if (i + 1 < fields.size())
      patterns = QtPatterns(fields[i + 1]);
    else if (match.hasMatch())
      patterns = QtPatterns(match.captured(1).replace(QLatin1Char(' '), QLatin1Char(';')));
    if (patterns.isEmpty())
      patterns = QStringLiteral("*");
    // An empty description takes its pattern text, so "|*.kpl" gives "*.kpl (*.kpl)".
    if (description.isEmpty())
      description = patterns;
    result.append(description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
  }
  return result.join(QStringLiteral(";;"));
}

QString TWidgetDialogService::OpenFileName(const QString &title, const QString &filter,
                                           const QString &initialDir, TFolderKind) {
  QFileDialog dialog(mainWindow_, title, initialDir, ToQtFileFilter(filter));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted)
    return QString();
  // A cancelled dialog returns an empty string; otherwise the first selected file is returned.
  return dialog.selectedFiles().value(0);
}

QString TWidgetDialogService::SaveFileName(const QString &title, const QString &filter,
                                           const QString &defaultExt, const QString &preset, TFolderKind) {
  QFileDialog dialog(mainWindow_, title, QString(), ToQtFileFilter(filter));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QString ext = defaultExt;
  // Leading dots are stripped, so ".kpl" and "kpl" set the same suffix.
  while (ext.startsWith(QLatin1Char('.')))
    ext.remove(0, 1);
  dialog.setDefaultSuffix(ext);
  // A preset ending in "/" only opens that folder; any other non-empty preset is selected as the
  // file name.
  if (preset.endsWith(QLatin1Char('/')))
    dialog.setDirectory(preset);
  else if (!preset.isEmpty())
    dialog.selectFile(preset);
  if (dialog.exec() != QDialog::Accepted)
    return QString();
  return dialog.selectedFiles().value(0);
}

QString TWidgetDialogService::FolderName(const QString &title, const QString &initialDir) {
  QFileDialog dialog(mainWindow_, title, initialDir);
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
  dialog.setFileMode(QFileDialog::Directory);
  if (dialog.exec() != QDialog::Accepted)
    return QString();
  return dialog.selectedFiles().value(0);
}

TPrintChoice TWidgetDialogService::PrintSetup(const QString &jobTitle, bool selectionOffered) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(jobTitle);
  QPrintDialog dialog(&printer, mainWindow_);
  // Page ranges are left out of the options; print-to-file, page size, collated copies and, when
  // asked, the selection are offered.
  QAbstractPrintDialog::PrintDialogOptions options = QAbstractPrintDialog::PrintToFile |
                                                     QAbstractPrintDialog::PrintShowPageSize |
                                                     QAbstractPrintDialog::PrintCollateCopies;
  if (selectionOffered)
    options |= QAbstractPrintDialog::PrintSelection;
  dialog.setOptions(options);
  TPrintChoice choice;
  // A cancelled dialog returns the choice as constructed, without setting accepted.
  if (dialog.exec() != QDialog::Accepted)
    return choice;
  choice.accepted = true;
  switch (printer.printRange()) {
  case QPrinter::AllPages: choice.range = TPrintChoice::AllLines; break;
  case QPrinter::Selection: choice.range = TPrintChoice::Selection; break;
  // Page ranges and any other range map to Other, for which ItemPrintClick prints nothing.
  default: choice.range = TPrintChoice::Other; break;
  }
  // The output file is taken only for PDF output; the printer name is taken in both cases.
  if (printer.outputFormat() == QPrinter::PdfFormat)
    choice.outputFile = printer.outputFileName();
  choice.printerName = printer.printerName();
  const QPageLayout layout = printer.pageLayout();
  choice.landscape = layout.orientation() == QPageLayout::Landscape;
  // The paper size is read from the page layout in millimetres.
  choice.paperSizeMm = layout.pageSize().size(QPageSize::Millimeter);
  choice.copies = printer.copyCount();
  return choice;
}
