// Printing a source file: its lines, the header, the page layout, and real prints to
// PDF read back with pdftotext.

#include <Qsci/qsciscintilla.h>

#include <QFontMetricsF>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "editor/printing.h"
#include "scripteddialogs.h"

namespace {

// A fixed moment for the printer's clock, so each printed header can be compared with
// PrintTimeStamp of the same value.
const QDateTime When(QDate(2026, 3, 14), QTime(9, 26, 53));

// An accepted print answer that writes to the given file; every other TPrintChoice field keeps its
// default, so callers set paper or orientation themselves.
TPrintChoice ToPdf(const QString &file, TPrintChoice::Range range = TPrintChoice::AllLines) {
  TPrintChoice c;
  c.accepted = true;
  c.range = range;
  c.outputFile = file;
  return c;
}

// The text of a PDF, one string per page.
QStringList PdfPages(const QString &pdf) {
  // With "-" as the output, pdftotext writes to standard output; a timeout after 30 s or a nonzero
  // exit gives an empty list, which makes the page counts in the callers fail.
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  if (!p.waitForFinished(30000) || p.exitCode() != 0)
    return {};
  // Pages are split at form feeds; pdftotext ends the last page with one too, so the blank piece
  // after it is dropped.
  QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
  if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
    pages.removeLast();
  return pages;
}

// Non-blank lines of a page, trimmed.
QStringList Lines(const QString &page) {
  // Lines holding only spaces are skipped, so a printed empty line leaves no trace in the result.
  QStringList out;
  for (const QString &l : page.split(QLatin1Char('\n')))
    if (!l.trimmed().isEmpty())
      out << l.trimmed();
  return out;
}

// Returns the text after "key:" on the first pdfinfo line that starts with it, trimmed; for
// example "Pages:           2" with key "Pages" gives "2", and a missing key or a timeout gives an
// empty string.
QString PdfInfo(const QString &pdf, const QString &key) {
  QProcess p;
  p.start(QStringLiteral("pdfinfo"), {pdf});
  if (!p.waitForFinished(30000))
    return {};
  for (const QString &l : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
    if (l.startsWith(key + QLatin1Char(':')))
      return l.mid(key.size() + 1).trimmed();
  return {};
}

QString Numbered(int n) { return QStringLiteral("Line %1").arg(n, 3, 10, QLatin1Char('0')); }

} // namespace

// QtTest runs the private slots in their declared order, initTestCase first; dir_ holds every PDF
// written here and goes away with the test object.
class TestPrinting : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void listingLines_data();
  void listingLines();
  void headerName_data();
  void headerName();
  void timeStamp();
  void layoutFirstPage();
  void layoutPageBreaks_data();
  void layoutPageBreaks();
  void twoPagesToPdf();
  void selectionPrintsWholeLines_data();
  void selectionPrintsWholeLines();
  void nothingPrinted_data();
  void nothingPrinted();
  void oneEmptyLine();
  void paperFromTheDialog();
  void unwritableOutputReported_data();
  void unwritableOutputReported();
  void printThroughLink();

private:
  QTemporaryDir dir_;
};

void TestPrinting::initTestCase() {
  QVERIFY(dir_.isValid());
  // Most tests read their output back through pdftotext, so the run stops here when it cannot be
  // found.
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
    QFAIL("pdftotext (poppler-utils) is needed to read the printed PDF files back");
}

void TestPrinting::listingLines_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("empty") << "" << QStringList{};
  // A lone line break is one empty line, yet a final break after text adds no extra empty line.
  QTest::newRow("one empty line") << "\n" << QStringList{""};
  QTest::newRow("no final break") << "a\nb" << QStringList{"a", "b"};
  QTest::newRow("final break") << "a\nb\n" << QStringList{"a", "b"};
  QTest::newRow("blank lines kept") << "a\n\n\nb\n\n" << QStringList{"a", "", "", "b", ""};
  // CR LF and a lone CR both end a line.
  QTest::newRow("CR LF and CR") << "a\r\nb\rc\r\n" << QStringList{"a", "b", "c"};
}

void TestPrinting::listingLines() {
  QFETCH(QString, text);
  QFETCH(QStringList, lines);
  QCOMPARE(ListingLines(text), lines);
}

void TestPrinting::headerName_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<double>("maxWidth"); // one unit per character
  QTest::addColumn<QString>("header");
  QTest::newRow("fits") << "/home/ann/kapl/prog.kpl" << 23.0 << "/home/ann/kapl/prog.kpl";
  // At 22 characters the 23-character path does not fit, so the folders between the root and the
  // file name become "...", giving 13 characters.
  QTest::newRow("too wide") << "/home/ann/kapl/prog.kpl" << 22.0 << "/.../prog.kpl";
  QTest::newRow("drive letter") << "C:\\Projects\\KAPL\\prog.kpl" << 10.0 << "C:\\...\\prog.kpl";
  // A name with no separators comes back unchanged.
  QTest::newRow("unsaved file") << "New File 1" << 100.0 << "New File 1";
}

void TestPrinting::headerName() {
  QFETCH(QString, path);
  QFETCH(double, maxWidth);
  QFETCH(QString, header);
  // The measure counts characters, so maxWidth reads as a number of characters.
  QCOMPARE(HeaderName(path, [](const QString &s) { return double(s.size()); }, maxWidth), header);
}

void TestPrinting::timeStamp() {
  const QString stamp = PrintTimeStamp(When);
  // The stamp follows the locale, so the hour is accepted with or without its leading zero; the
  // day must appear and no time zone name may.
  QVERIFY2(stamp.contains(QStringLiteral("09:26:53")) || stamp.contains(QStringLiteral("9:26:53")), qPrintable(stamp));
  QVERIFY2(stamp.contains(QStringLiteral("14")), qPrintable(stamp));
  QVERIFY2(!stamp.contains(QStringLiteral("UTC")) && !stamp.contains(QStringLiteral("GMT")), qPrintable(stamp));
}

// Sizes here are in tenths of a millimetre: the header sits at Y 200 (20 mm), the rule at 240 and
// listing lines from 275 in steps of 35, with the right-aligned text ending at 2000, 10 mm from
// the right edge.
void TestPrinting::layoutFirstPage() {
  // A4: 210 x 297 mm.
  const auto pages = LayoutListing({QStringLiteral("ROR 0, 500"), QString(), QStringLiteral("STOP")},
                                   QStringLiteral("/x/prog.kpl"), QStringLiteral("14.03.26 09:26:53"), 2100, 2970);
  QCOMPARE(pages.size(), 1);
  // The empty source line is laid out as a single space rather than an empty text.
  const TPrintPage expected{
      {TPrintItem::piRightText, 2000, 0, 200, true, QStringLiteral("14.03.26 09:26:53  Page 1")},
      {TPrintItem::piText, 200, 0, 200, true, QStringLiteral("/x/prog.kpl")},
      {TPrintItem::piRule, 200, 2000, 240, false, QString()},
      {TPrintItem::piText, 200, 0, 275, false, QStringLiteral("ROR 0, 500")},
      {TPrintItem::piText, 200, 0, 310, false, QStringLiteral(" ")},
      {TPrintItem::piText, 200, 0, 345, false, QStringLiteral("STOP")},
  };
  QCOMPARE(pages.first(), expected);
}

void TestPrinting::layoutPageBreaks_data() {
  QTest::addColumn<int>("lines");
  QTest::addColumn<int>("height");
  QTest::addColumn<QList<int>>("perPage");
  // A line starts at 27.5 mm + 3.5 mm each; a new page when it would start below
  // height - 20 mm: 72 lines on A4 (the last at 276 mm), 67 on US Letter (258.5 mm).
  QTest::newRow("one page full") << 72 << 2970 << QList<int>{72};
  QTest::newRow("one more") << 73 << 2970 << QList<int>{72, 1};
  QTest::newRow("three pages") << 150 << 2970 << QList<int>{72, 72, 6};
  QTest::newRow("letter") << 68 << 2794 << QList<int>{67, 1};
}

void TestPrinting::layoutPageBreaks() {
  QFETCH(int, lines);
  QFETCH(int, height);
  QFETCH(QList<int>, perPage);
  QStringList text;
  for (int i = 1; i <= lines; ++i)
    text << Numbered(i);
  // A short file name and stamp make the header text predictable: "t  Page n".
  const auto pages = LayoutListing(text, QStringLiteral("f"), QStringLiteral("t"), 2100, height);
  QList<int> counts;
  int next = 1;
  for (qsizetype p = 0; p < pages.size(); ++p) {
    const TPrintPage &page = pages[p];
    // The first three items of a page are the header text, the file name and the rule; each page
    // needs at least one listing line after them.
    QVERIFY(page.size() > 3);
    QCOMPARE(page[0].Text, QStringLiteral("t  Page %1").arg(p + 1));
    // Y restarts at 275 on every page, while next runs across pages, so a line lost or repeated at
    // a break shows up.
    int y = 275;
    for (qsizetype i = 3; i < page.size(); ++i, y += 35) {
      QCOMPARE(page[i].Text, Numbered(next++));
      QCOMPARE(page[i].Y, y);
      QVERIFY(page[i].Y <= height - 200);
    }
    counts << int(page.size() - 3);
  }
  QCOMPARE(counts, perPage);
}

void TestPrinting::twoPagesToPdf() {
  const QString pdf = dir_.filePath(QStringLiteral("two.pdf"));
  const QString file = dir_.filePath(QStringLiteral("two.kpl"));
  QsciScintilla editor;
  QString text;
  for (int i = 1; i <= 100; ++i)
    text += Numbered(i) + QLatin1Char('\n');
  editor.setText(text);
  TScriptedDialogs dialogs;
  dialogs.ExpectPrint(ToPdf(pdf), QStringLiteral("KAPL IDE - two.kpl"));
  TListingPrinter printer(dialogs, dialogs);
  printer.Now = [] { return When; };
  // ItemPrintClick returns the number of pages printed: 100 lines fill 72 on the first page and 28
  // on the second.
  QCOMPARE(printer.ItemPrintClick(&editor, file), 2);
  dialogs.VerifyAllAnswered();
  // The first recorded print question offered a selection range even though nothing is selected in
  // the editor.
  QVERIFY(dialogs.Questions().first().selectionOffered);

  QCOMPARE(PdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("2"));
  // The same caption expected on the print question is the PDF's Title.
  QCOMPARE(PdfInfo(pdf, QStringLiteral("Title")), QStringLiteral("KAPL IDE - two.kpl"));
  const QStringList pages = PdfPages(pdf);
  QCOMPARE(pages.size(), 2);
  const QString stamp = PrintTimeStamp(When);
  int next = 1;
  for (int p = 0; p < 2; ++p) {
    const QStringList lines = Lines(pages[p]);
    // The header line: the file name at the left, date, time and page at the right.
    QVERIFY2(lines.first().startsWith(file), qPrintable(lines.first()));
    // (pdftotext -layout widens the gaps between words; compare words.)
    QVERIFY2(lines.first().simplified().endsWith((stamp + QStringLiteral("  Page %1").arg(p + 1)).simplified()),
             qPrintable(lines.first()));
    for (int i = 1; i < lines.size(); ++i)
      QCOMPARE(lines[i], Numbered(next++));
  }
  // 101 means each of the 100 lines was printed once and in order.
  QCOMPARE(next, 101);
  // The rule draws no text, so the first page reads as the header line plus 72 listing lines.
  QCOMPARE(Lines(pages[0]).size(), 1 + 72);

  // The page number ends at the right edge R, 10 mm from the paper's edge.
  QProcess bbox;
  // -bbox writes an HTML listing of the page width and of every word with its box in points; -f
  // and -l limit it to page 1.
  bbox.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                           QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
  QVERIFY(bbox.waitForFinished(30000));
  const QString html = QString::fromUtf8(bbox.readAllStandardOutput());
  // The first alternative captures the page width in group 1; the second captures a word's xMin,
  // yMin, xMax, yMax and text in groups 2 to 6, so only one of the two sets is filled per match.
  static const QRegularExpression word(QStringLiteral("<page width=\"([\\d.]+)\".*?|"
                                                      "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                                                      "yMax=\"([\\d.]+)\">([^<]*)</word>"));
  double pageWidth = 0, pageNumberRight = -1, firstLineLeft = -1, firstLineTop = -1, firstLineHeight = -1;
  for (auto it = word.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    if (!m.captured(1).isEmpty())
      pageWidth = m.captured(1).toDouble();
    else if (m.captured(6) == QStringLiteral("1") && pageNumberRight < 0)
      pageNumberRight = m.captured(4).toDouble();
    else if (m.captured(6) == QStringLiteral("Line") && firstLineLeft < 0) {
      firstLineLeft = m.captured(2).toDouble();
      firstLineTop = m.captured(3).toDouble();
      firstLineHeight = m.captured(5).toDouble() - firstLineTop;
    }
  }
  // 72 points per inch over 25.4 mm per inch.
  const double mm = 72.0 / 25.4; // points per millimetre
  QVERIFY(pageWidth > 0);
  QVERIFY2(qAbs(pageNumberRight - (pageWidth - 10 * mm)) < 1.0, qPrintable(QString::number(pageNumberRight)));
  QVERIFY2(qAbs(firstLineLeft - 20 * mm) < 1.0, qPrintable(QString::number(firstLineLeft)));
  QVERIFY2(qAbs(firstLineTop - 27.5 * mm) < 1.5, qPrintable(QString::number(firstLineTop)));
  // The first word's box height must lie near the 3.5 mm line step.
  QVERIFY2(firstLineHeight > 2.5 * mm && firstLineHeight < 4.0 * mm, qPrintable(QString::number(firstLineHeight)));
}

void TestPrinting::selectionPrintsWholeLines_data() {
  QTest::addColumn<int>("fromLine");
  QTest::addColumn<int>("fromIndex");
  QTest::addColumn<int>("toLine");
  QTest::addColumn<int>("toIndex");
  QTest::addColumn<QStringList>("printed");
  QTest::newRow("part of three lines") << 2 << 3 << 4 << 2 << QStringList{Numbered(3), Numbered(4), Numbered(5)};
  QTest::newRow("inside one line") << 6 << 1 << 6 << 4 << QStringList{Numbered(7)};
  QTest::newRow("nothing selected: the caret's line") << 8 << 2 << -1 << -1 << QStringList{Numbered(9)};
}

void TestPrinting::selectionPrintsWholeLines() {
  QFETCH(int, fromLine);
  QFETCH(int, fromIndex);
  QFETCH(int, toLine);
  QFETCH(int, toIndex);
  QFETCH(QStringList, printed);
  QsciScintilla editor;
  QString text;
  for (int i = 1; i <= 10; ++i)
    text += Numbered(i) + QLatin1Char('\n');
  editor.setText(text);
  if (toLine < 0)
    editor.setCursorPosition(fromLine, fromIndex);
  else
    editor.setSelection(fromLine, fromIndex, toLine, toIndex);
  // Each data row writes its own file, named after its tag with spaces turned into underscores.
  const QString pdf = dir_.filePath(QStringLiteral("selection-%1.pdf").arg(QTest::currentDataTag()).replace(' ', '_'));
  TScriptedDialogs dialogs;
  dialogs.ExpectPrint(ToPdf(pdf, TPrintChoice::Selection));
  TListingPrinter printer(dialogs, dialogs);
  QCOMPARE(printer.ItemPrintClick(&editor, QStringLiteral("/p/sel.kpl")), 1);
  const QStringList pages = PdfPages(pdf);
  QCOMPARE(pages.size(), 1);
  // The first line is the header; the rest must be exactly the chosen lines.
  QCOMPARE(Lines(pages.first()).mid(1), printed);
}

void TestPrinting::nothingPrinted_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("accepted");
  QTest::addColumn<int>("range");
  QTest::newRow("empty file") << "" << true << int(TPrintChoice::AllLines);
  QTest::newRow("empty file, selection") << "" << true << int(TPrintChoice::Selection);
  // A page range answer prints nothing, even with text in the editor.
  QTest::newRow("page range") << "ROR 0, 1\n" << true << int(TPrintChoice::Other);
  QTest::newRow("dialog cancelled") << "ROR 0, 1\n" << false << int(TPrintChoice::AllLines);
}

void TestPrinting::nothingPrinted() {
  QFETCH(QString, text);
  QFETCH(bool, accepted);
  QFETCH(int, range);
  QsciScintilla editor;
  editor.setText(text);
  const QString pdf = dir_.filePath(QStringLiteral("nothing.pdf"));
  // A file left by an earlier row would defeat the final check.
  QFile::remove(pdf);
  TPrintChoice choice = ToPdf(pdf, TPrintChoice::Range(range));
  choice.accepted = accepted;
  TScriptedDialogs dialogs;
  dialogs.ExpectPrint(choice, QStringLiteral("KAPL IDE - empty.kpl"));
  TListingPrinter printer(dialogs, dialogs);
  QCOMPARE(printer.ItemPrintClick(&editor, QStringLiteral("/p/empty.kpl")), 0);
  dialogs.VerifyAllAnswered();
  QVERIFY(!QFile::exists(pdf)); // no print job was started
}

void TestPrinting::oneEmptyLine() {
  QsciScintilla editor;
  editor.setText(QStringLiteral("\n"));
  const QString pdf = dir_.filePath(QStringLiteral("blank.pdf"));
  TScriptedDialogs dialogs;
  dialogs.ExpectPrint(ToPdf(pdf));
  TListingPrinter printer(dialogs, dialogs);
  printer.Now = [] { return When; };
  // An unsaved name is put into the header as it stands.
  QCOMPARE(printer.ItemPrintClick(&editor, QStringLiteral("New File 1")), 1);
  const QStringList pages = PdfPages(pdf);
  QCOMPARE(pages.size(), 1);
  const QStringList lines = Lines(pages.first());
  QCOMPARE(lines.size(), 1); // the header alone; the blank line shows nothing
  QVERIFY(lines.first().startsWith(QStringLiteral("New File 1")));
  QVERIFY(lines.first().endsWith(QStringLiteral("Page 1")));
}

void TestPrinting::paperFromTheDialog() {
  // US Letter, landscape: 279.4 mm wide, 215.9 mm high, so 49 lines a page.
  QsciScintilla editor;
  QString text;
  for (int i = 1; i <= 50; ++i)
    text += Numbered(i) + QLatin1Char('\n');
  editor.setText(text);
  const QString pdf = dir_.filePath(QStringLiteral("letter.pdf"));
  TPrintChoice choice = ToPdf(pdf);
  // The paper is given in portrait order with landscape set, so the PDF page must be 792 x 612
  // points, width first; the 2159 height allows 275 + 48 × 35 = 1955 ≤ 1959, so 49 lines.
  choice.paperSizeMm = QSizeF(215.9, 279.4);
  choice.landscape = true;
  TScriptedDialogs dialogs;
  dialogs.ExpectPrint(choice);
  TListingPrinter printer(dialogs, dialogs);
  QCOMPARE(printer.ItemPrintClick(&editor, QStringLiteral("/p/wide.kpl")), 2);
  QVERIFY2(PdfInfo(pdf, QStringLiteral("Page size")).startsWith(QStringLiteral("792 x 612")),
           qPrintable(PdfInfo(pdf, QStringLiteral("Page size"))));
  const QStringList pages = PdfPages(pdf);
  QCOMPARE(pages.size(), 2);
  QCOMPARE(Lines(pages[0]).size(), 1 + 49);
  QCOMPARE(Lines(pages[1]).mid(1), QStringList{Numbered(50)});
}

// A PDF that cannot be written is reported with the system's reason, and what was there
// stays: a FIFO nobody reads is not waited on (the window would hang), a full disk is
// not taken for a printed file.
void TestPrinting::unwritableOutputReported_data() {
  QTest::addColumn<QString>("output"); // in the test's folder, or an absolute path
  QTest::addColumn<QString>("reason");
  QTest::newRow("missing folder") << "no/such/folder/out.pdf" << "No such file or directory";
  // Writes to /dev/full fail with ENOSPC once data is flushed.
  QTest::newRow("full device") << "/dev/full" << "No space left on device";
  QTest::newRow("FIFO nobody reads") << "fifo.pdf" << "Nothing reads from this FIFO";
}

void TestPrinting::unwritableOutputReported() {
  QFETCH(QString, output);
  QFETCH(QString, reason);
  // Systems without /dev/full skip only this row.
  if (output == QLatin1String("/dev/full") && !QFileInfo::exists(output))
    QSKIP("no /dev/full here");
  // Absolute paths are used as given; the other rows write inside the test's folder.
  const QString pdf = output.startsWith(QLatin1Char('/')) ? output : dir_.filePath(output);
  if (output == QLatin1String("fifo.pdf")) {
    QFile::remove(pdf);
    // A FIFO with mode 0600 that nothing opens for reading.
    QCOMPARE(::mkfifo(QFile::encodeName(pdf).constData(), 0600), 0);
  }
  QsciScintilla editor;
  editor.setText(QStringLiteral("STOP\n"));
  TScriptedDialogs dialogs;
  // The error text quotes the path, then a carriage return, then the system's reason.
  dialogs.ExpectPrint(ToPdf(pdf)).ExpectError(QStringLiteral("Cannot print to \"%1\".\r%2").arg(pdf, reason));
  TListingPrinter printer(dialogs, dialogs);
  // A failed print counts as no pages printed.
  QCOMPARE(printer.ItemPrintClick(&editor, QStringLiteral("/p/stop.kpl")), 0);
  dialogs.VerifyAllAnswered();
  if (output == QLatin1String("fifo.pdf")) {
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(pdf).constData(), &st), 0);
    // The FIFO is still a FIFO, so the failed print did not put a regular file in its place.
    QVERIFY(S_ISFIFO(st.st_mode));
  }
}

// A PDF printed over an existing file through a symbolic link goes into the file the
// link names; the link stays a link.
void TestPrinting::printThroughLink() {
  const QString real = dir_.filePath(QStringLiteral("real.pdf"));
  const QString link = dir_.filePath(QStringLiteral("link.pdf"));
  // The link's target must already hold other data, so the print has to overwrite an existing
  // file.
  QFile old(real);
  QVERIFY(old.open(QIODevice::WriteOnly));
  old.write("old contents");
  old.close();
  QVERIFY(QFile::link(real, link));
  QsciScintilla editor;
  editor.setText(QStringLiteral("STOP\n"));
  TScriptedDialogs dialogs;
  dialogs.ExpectPrint(ToPdf(link));
  TListingPrinter printer(dialogs, dialogs);
  QCOMPARE(printer.ItemPrintClick(&editor, QStringLiteral("/p/stop.kpl")), 1);
  dialogs.VerifyAllAnswered();
  QVERIFY(QFileInfo(link).isSymLink());
  // The link's target now holds a one-page PDF in place of its old contents.
  QCOMPARE(PdfInfo(real, QStringLiteral("Pages")), QStringLiteral("1"));
}

// QTEST_MAIN creates the application and runs the slots; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(TestPrinting)
#include "test_printing.moc"
