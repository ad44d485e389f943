#pragma once
// Printing the source file of the active tab (File/Print... and the tool button).
//
// ItemPrintClick shows the print dialog through the dialog service (the range
// "Selection" is offered) under the job title "KAPL IDE - " and the file name without
// folder.  The range is every line, or the lines from the selection's first to its
// last line as whole lines (the caret's line when nothing is selected); any other range
// prints nothing.  A text without lines starts no print job at all.  Choosing a PDF
// file in the dialog prints into that file: the PDF is made in a private folder and
// then written by FileIO::WriteFile (a FIFO nobody reads, a full disk or a read-only
// file is reported with the system's reason, "Cannot print to "FILE"." and the
// reason, and leaves an existing file as it was).
//
// The page is laid out in units of 0.1 mm measured from the paper's top-left corner,
// in "Courier New" 3.5 mm high (the desktop's monospaced font stands in when it is
// missing): the right edge R is the paper width less 10 mm, the text starts 20 mm from
// the left and 20 mm from the top.  Each page starts with a bold header: the date and
// time and "  Page n" right-aligned to R, the file name at the left, then 4 mm lower a
// rule from the left margin to R, then the lines, one every 3.5 mm; an empty line is
// printed as a blank.  A new page begins when the next line would start lower than
// 20 mm above the bottom edge.  The date (the system's short date) and the time (the
// system's long time without the time zone) are taken once when printing starts.
//
// When the file name is wider in bold than half the header line, it is shortened to
// its root, "...", and the file name: "/.../prog.kpl" (a path with a drive letter keeps
// it: "C:\...\prog.kpl").  A file never saved has no path; its header and job title use
// the tab caption.
//
// Wiring in the main window:
//   Printer = std::make_unique<TListingPrinter>(Messages(), Dialogs());
//   InstallCommand("Print", [this] { Printer->ItemPrintClick(ActiveEditor(),
//       FileFlags(ActiveTab()).KAPLFileName.isEmpty() ? TabCaption(ActiveTab())
//                                                     : FileFlags(ActiveTab()).KAPLFileName); });

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "core/userdialogs.h"

class QPrinter;
class QsciScintilla;

// One thing drawn on a page; coordinates in 0.1 mm, y measured downward from the top
// edge (the top of the text for texts).
struct TPrintItem {
  enum TKind { piText, piRightText, piRule };
  TKind Kind = piText;
  int X = 0;  // left edge; the right edge for piRightText; the start of a rule
  int X2 = 0; // end of a rule
  int Y = 0;
  bool Bold = false;
  QString Text;
  bool operator==(const TPrintItem &) const = default;
};
using TPrintPage = QList<TPrintItem>;

// The lines of a text as an editor's line list counts them: a final line break ends
// the last line instead of starting an empty one, so "" has no line and "\n" one.
QStringList ListingLines(const QString &text);

// The file name for the header: `path` as it is when boldWidth(path) <= maxWidth, else
// shortened as described above.
QString HeaderName(const QString &path, const std::function<double(const QString &)> &boldWidth,
                   double maxWidth);

// "date time" as the header shows it.
QString PrintTimeStamp(const QDateTime &when);

// The pages of a listing on paper of the given size (0.1 mm), the header name already
// shortened.  No lines, no pages.
QList<TPrintPage> LayoutListing(const QStringList &lines, const QString &headerName,
                                const QString &timeStamp, int paperWidth, int paperHeight);

class TListingPrinter {
public:
  static constexpr int TextHeight = 35; // 3.5 mm
  static constexpr int Margin = 200;    // left and top margin, 20 mm

  TListingPrinter(TMessageService &messages, TDialogService &dialogs)
      : Messages(messages), Dialogs(dialogs) {}

  // Asks for the printer and prints. `fileName` is the file's full path (the tab caption
  // for a file never saved).  Returns the number of pages printed.
  int ItemPrintClick(QsciScintilla *editor, const QString &fileName);

  // Prints `lines` on a printer already set up (job title, output), with `fileName` in
  // the header.  Returns the number of pages, 0 when there was nothing to print or the
  // printer could not be started (an error box names it then: `target`, or the
  // printer's output file or name when `target` is empty).
  int PrintLines(QPrinter &printer, const QStringList &lines, const QString &fileName,
                 const QString &target = {});

  // The largest PDF a listing is expected to make (read back before it is written).
  static constexpr qint64 PdfLimit = 256 * 1024 * 1024;

  // The clock of the header; tests set a fixed time.
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

private:
  // PrintLines into a PDF made in a private folder, then written to outputFile.
  int PrintToFile(QPrinter &printer, const QStringList &lines, const QString &fileName,
                  const QString &outputFile);

  TMessageService &Messages;
  TDialogService &Dialogs;
};
