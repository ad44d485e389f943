/*
 * Turns an editor's text into a printed listing. ListingLines splits the text, HeaderName shortens
 * the path for the header, PrintTimeStamp formats the clock, and LayoutListing places every
 * header, rule and line on pages in units of 0.1 mm. TListingPrinter::ItemPrintClick asks the
 * dialog service for the printer and range, picks the lines, sets up a QPrinter and hands it to
 * PrintLines. PrintLines scales a painter to 0.1 mm and draws the laid-out items page by page. A
 * PDF target goes through PrintToFile, which has PrintLines write into a temporary folder and then
 * copies the result with FileIO.
 */
#include "editor/printing.h"

#include <Qsci/qsciscintilla.h>

#include <QFileInfo>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

#include "core/fileio.h"

namespace {

constexpr int RightMargin = 100; // R = paper width - 10 mm
constexpr int RuleGap = 40;      // header to rule, 4 mm

// "Courier New" with the height of its character cell `cell` in pixels of the font.
QFont ListingFont(bool bold, int cell) {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  // Measures the line height at 100 pixels, then scales the pixel size so the height comes out as
  // `cell`. If the font were 113 pixels high at size 100, a cell of 35 gives int(35 * 100 / 113) =
  // 30. A zero height counts as 100, and the size never drops below 1.
  font.setPixelSize(100);
  const double height100 = QFontMetricsF(font).height();
  font.setPixelSize(std::max(1, int(cell * 100.0 / (height100 > 0 ? height100 : 100.0))));
  return font;
}

} // namespace

QStringList ListingLines(const QString &text) {
  if (text.isEmpty())
    return {};
  // CR LF, a lone CR and LF each count as one line break, so "a\r\nb\rc" gives three lines.
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  QStringList lines = text.split(lineBreak);
  // "\n" splits into two empty strings and keeps one, so it is one line; "a\n" keeps just "a".
  if (lines.size() > 1 && lines.last().isEmpty())
    lines.removeLast(); // the final line break ends the last line
  return lines;
}

QString HeaderName(const QString &path, const std::function<double(const QString &)> &boldWidth,
                   double maxWidth) {
  // A path that fits is returned unchanged.
  if (boldWidth(path) <= maxWidth)
    return path;
  static const QRegularExpression drive(QStringLiteral("^([A-Za-z]:)[\\\\/]"));
  const QRegularExpressionMatch m = drive.match(path);
  if (m.hasMatch()) {
    // The cut is after the last separator of either kind, so C:\src/lib\prog.kpl becomes
    // C:\...\prog.kpl.
    const int cut = int(std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/'))));
    return m.captured(1) + QStringLiteral("\\...\\") + path.mid(cut + 1);
  }
  // Every other path keeps only its last name, after "/.../".
  return QStringLiteral("/.../") + QFileInfo(path).fileName();
}

QString PrintTimeStamp(const QDateTime &when) {
  const QLocale system = QLocale::system();
  QString timeFormat = system.timeFormat(QLocale::LongFormat);
  // The long format may name the time zone ("t", "tt"...); the header shows the clock
  // time alone.
  timeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
  return system.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         system.toString(when.time(), timeFormat.trimmed());
}

QList<TPrintPage> LayoutListing(const QStringList &lines, const QString &headerName,
                                const QString &timeStamp, int paperWidth, int paperHeight) {
  constexpr int top = TListingPrinter::Margin, left = TListingPrinter::Margin;
  constexpr int height = TListingPrinter::TextHeight;
  const int right = paperWidth - RightMargin;
  QList<TPrintPage> pages;
  // y is the top of the next item in 0.1 mm. pageStarted turns false when a page is full, so the
  // next line opens a new page.
  int y = top;
  bool pageStarted = false;
  for (const QString &line : lines) {
    // A page closes once y has passed paperHeight less the top margin, checked before each line.
    // On A4 paper (2970 high) the first text line sits at 275 and lines follow every 35 while y
    // stays at or below 2770, which fits 72 lines on a page.
    if (paperHeight - top < y) {
      pageStarted = false;
      y = top;
    }
    if (!pageStarted) {
      pages.append(TPrintPage());
      pageStarted = true;
      TPrintPage &page = pages.last();
      // The right-aligned stamp and the name share the page's first y. The page number is the
      // count of pages made so far, so it starts at 1.
      page.append({TPrintItem::piRightText, right, 0, y, true,
                   timeStamp + QStringLiteral("  Page ") + QString::number(pages.size())});
      page.append({TPrintItem::piText, left, 0, y, true, headerName});
      y += RuleGap;
      page.append({TPrintItem::piRule, left, right, y, false, QString()});
      y += height;
    }
    // An empty line becomes a single space so that it still yields a text item.
    pages.last().append({TPrintItem::piText, left, 0, y, false, line.isEmpty() ? QStringLiteral(" ") : line});
    y += height;
  }
  return pages;
}

int TListingPrinter::PrintLines(QPrinter &printer, const QStringList &lines, const QString &fileName,
                                const QString &target) {
  // Empty input returns 0 before the painter starts, so no job is opened.
  if (lines.isEmpty())
    return 0;
  printer.setFullPage(true);
  const QRectF paper = printer.paperRect(QPrinter::Millimeter);
  // Full-page mode counts from the paper's corner. Millimetres times 10 give layout units, so 210
  // × 297 mm becomes 2100 × 2970.
  const int paperWidth = qRound(paper.width() * 10), paperHeight = qRound(paper.height() * 10);

  const QFont normal = ListingFont(false, TextHeight);
  const QFont bold = ListingFont(true, TextHeight);
  const QFontMetricsF boldMetrics(bold);
  // The name may take half the width between the left margin and R in bold. On A4 that is (2100 -
  // 100 - 200) / 2 = 900, i.e. 90 mm.
  const QString header = HeaderName(
      fileName, [&](const QString &text) { return boldMetrics.horizontalAdvance(text); },
      (paperWidth - RightMargin - Margin) / 2.0);
  const QList<TPrintPage> pages =
      LayoutListing(lines, header, PrintTimeStamp(Now()), paperWidth, paperHeight);

  QPainter painter;
  // When the printer cannot start, the error names target first, then the output file, then the
  // printer name.
  if (!painter.begin(&printer)) {
    const QString where = !target.isEmpty()                    ? target
                          : printer.outputFileName().isEmpty() ? printer.printerName()
                                                               : printer.outputFileName();
    Messages.ErrorBox(QStringLiteral("Cannot print to \"%1\".").arg(where));
    return 0;
  }
  // An inch is 254 tenths of a millimetre, so at 1200 dpi one layout unit is about 4.72 device
  // pixels.
  const double scale = printer.resolution() / 254.0; // device pixels per 0.1 mm
  painter.scale(scale, scale);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.setPen(QPen(Qt::black, 2));
  for (qsizetype p = 0; p < pages.size(); ++p) {
    if (p > 0)
      printer.newPage();
    for (const TPrintItem &item : pages[p]) {
      if (item.Kind == TPrintItem::piRule) {
        painter.drawLine(QPointF(item.X, item.Y), QPointF(item.X2, item.Y));
        continue;
      }
      painter.setFont(item.Bold ? bold : normal);
      const QFontMetricsF metrics(painter.font());
      double x = item.X;
      // Right-aligned text is shifted left by its own width so that it ends at X.
      if (item.Kind == TPrintItem::piRightText)
        x -= metrics.horizontalAdvance(item.Text);
      // Item Y is the top of the text, while drawText takes the baseline, hence the ascent.
      painter.drawText(QPointF(x, item.Y + metrics.ascent()), item.Text);
    }
  }
  painter.end();
  return int(pages.size());
}

int TListingPrinter::ItemPrintClick(QsciScintilla *editor, const QString &fileName) {
  // Without an editor no dialog is shown and 0 pages are returned.
  if (!editor)
    return 0;
  const QString jobTitle = QStringLiteral("KAPL IDE - ") + QFileInfo(fileName).fileName();
  const TPrintChoice choice = Dialogs.PrintSetup(jobTitle, true);
  if (!choice.accepted)
    return 0;
  const QStringList lines = ListingLines(editor->text());
  // first and last are inclusive 0-based line indexes; for an empty text last is -1.
  int first = 0, last = int(lines.size()) - 1;
  if (choice.range == TPrintChoice::Selection) {
    int lineFrom = -1, indexFrom = -1, lineTo = -1, indexTo = -1;
    editor->getSelection(&lineFrom, &indexFrom, &lineTo, &indexTo);
    // A negative start line means nothing is selected, so the caret's line is printed alone.
    if (lineFrom < 0) {
      editor->getCursorPosition(&lineFrom, &indexFrom);
      lineTo = lineFrom;
    }
    first = lineFrom;
    // The end line is clamped to the last listed line. Columns are ignored, so whole lines print.
    last = std::min(lineTo, last);
  } else if (choice.range != TPrintChoice::AllLines) {
    // Any range other than all lines or the selection ends here with 0.
    return 0;
  }
  if (lines.isEmpty() || first > last)
    return 0;

  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(jobTitle);
  printer.setCreator(QStringLiteral("KAPL IDE"));
  // A PDF file chosen in the dialog sets PDF output here; PrintToFile later points the output at a
  // temporary file.
  if (!choice.outputFile.isEmpty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(choice.outputFile);
  } else if (!choice.printerName.isEmpty()) {
    printer.setPrinterName(choice.printerName);
  }
  // The paper size is applied only when the dialog reported a positive size.
  if (choice.paperSizeMm.isValid() && !choice.paperSizeMm.isEmpty())
    printer.setPageSize(QPageSize(choice.paperSizeMm, QPageSize::Millimeter));
  printer.setPageOrientation(choice.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  // At least one copy is requested even when the dialog reports zero or less.
  printer.setCopyCount(std::max(1, choice.copies));
  if (choice.outputFile.isEmpty())
    return PrintLines(printer, lines.mid(first, last - first + 1), fileName);
  return PrintToFile(printer, lines.mid(first, last - first + 1), fileName, choice.outputFile);
}

int TListingPrinter::PrintToFile(QPrinter &printer, const QStringList &lines, const QString &fileName,
                                 const QString &outputFile) {
  // Reports a failure with the target file and, after a CR, the reason, then gives 0 pages.
  const auto failed = [&](const QString &why) {
    Messages.ErrorBox(QStringLiteral("Cannot print to \"%1\".\r%2").arg(outputFile, why));
    return 0;
  };
  // The printer writes its PDF into a folder only this user can enter; the finished
  // file is then written where the user asked, like every other file.
  QTemporaryDir work;
  // The temporary folder and the PDF in it are removed when `work` goes out of scope, after the
  // copy has been made.
  if (!work.isValid())
    return failed(work.errorString());
  const QString made = work.filePath(QStringLiteral("listing.pdf"));
  printer.setOutputFileName(made);
  // outputFile is passed as the target, so a printer that cannot start is reported under the
  // user's file name rather than the temporary one. 0 means PrintLines already reported the
  // failure or had nothing to print.
  const int pages = PrintLines(printer, lines, fileName, outputFile);
  if (pages == 0)
    return 0;
  QByteArray pdf;
  QString why;
  // The PDF is read back with PdfLimit as its size limit and then written in one piece; the reason
  // from either failure goes into the error box.
  if (!FileIO::ReadRegularFile(made, PdfLimit, pdf, why) || !FileIO::WriteFile(outputFile, pdf, &why))
    return failed(why);
  return pages;
}
