// Start-up: the process-wide number format and the command line with its batch flags.
// CTest runs this executable under several locales (see CMakeLists.txt).

#include "core/globalsettings.h"
#include "core/startup.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Formats through the C library's printf, which follows the C LC_NUMERIC locale. For 1.5 it gives
// "1,50" under a decimal-comma locale and "1.50" under a point locale, which shows which one the C
// side uses.
QString CFormat(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return QString::fromLatin1(buf);
}

// The batch flags of s as a word list, in declaration order.
QString BatchFlags(const TGlobalSettings &s) {
  QStringList set;
  if (s.AutoAssemble) set << "assemble";
  if (s.AutoBinaryFile) set << "binary";
  if (s.AutoSymbolFile) set << "symbol";
  if (s.AutoDownload) set << "download";
  if (s.AutoCloseAsm) set << "closeAsm";
  if (s.AutoCloseDownload) set << "closeDownload";
  if (s.AutoCloseIDE) set << "closeIDE";
  // Words joined by single spaces, and "" when no flag is set, matching the expected strings in
  // the data tables.
  return set.join(' ');
}
} // namespace

// One temporary folder holding prog.kpl serves every test. It is created with the object and
// written once in initTestCase.
class TestStartup : public QObject {
  Q_OBJECT

private slots:
  // Runs once before all tests, so every "$F" row points to a file that exists.
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QFile f(File());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("ROL 0, 500\n");
  }

  // Runs first: it looks at the locale the process was started with.
  void userLocaleKeptWhenItUsesPoint();
  void numberFormat();
  void commandLine_data();
  void commandLine();
  void batchRun_data();
  void batchRun();

private:
  QString File() const { return dir_.filePath(QStringLiteral("prog.kpl")); }
  QTemporaryDir dir_;
};

void TestStartup::userLocaleKeptWhenItUsesPoint() {
  const QLocale user = QLocale::system();
  if (user.decimalPoint() != "." || user.groupSeparator() != "," || user.language() == QLocale::C)
    QSKIP("the user's locale is C or does not use '.' and ','");
  // The check below expects FixNumberFormat to leave a locale that already uses '.' and ',' in
  // place.
  FixNumberFormat();
  QCOMPARE(QLocale().name(), user.name());
  // The expected text has no ',' between the thousands, so numbers print without group separators
  // even though ',' is the separator.
  QCOMPARE(QLocale().toString(1234567.5, 'f', 1), QStringLiteral("1234567.5"));
}

void TestStartup::numberFormat() {
  // Put the process into a decimal-comma state as far as it lets us; under the de_DE
  // pass of CTest the user's locale is German already.
  const bool cComma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  // Sets Qt's default locale to German; the next line confirms the comma is in effect before
  // FixNumberFormat runs.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  QCOMPARE(QLocale().toString(1.5), QStringLiteral("1,5"));
  if (cComma) QCOMPARE(CFormat(1.5), QStringLiteral("1,50"));
  const bool userComma = QLocale::system().decimalPoint() == ",";

  // Must reset both Qt's default locale and the C library's number format; the checks below look
  // at each of them.
  FixNumberFormat();

  const QLocale l;
  QCOMPARE(l.decimalPoint(), QStringLiteral("."));
  QCOMPARE(l.groupSeparator(), QStringLiteral(","));
  // Grouping is off for output: 1234567.25 prints with no ',' between the thousands.
  QCOMPARE(l.toString(1234567.25, 'f', 2), QStringLiteral("1234567.25"));
  QCOMPARE(l.toString(1.5), QStringLiteral("1.5"));
  QCOMPARE(l.toString(-1234567), QStringLiteral("-1234567"));
  bool ok = false;
  QCOMPARE(l.toDouble(QStringLiteral("1234.5"), &ok), 1234.5);
  QVERIFY(ok);
  // Input with a correct ',' group separator is still accepted.
  QCOMPARE(l.toDouble(QStringLiteral("1,234.5"), &ok), 1234.5);
  QVERIFY(ok);
  // A German-style "1,5" is rejected, because a single digit after the comma is no valid group.
  l.toDouble(QStringLiteral("1,5"), &ok);
  QVERIFY(!ok);
  // printf and strtod use the point again, so LC_NUMERIC was reset too.
  QCOMPARE(CFormat(2.25), QStringLiteral("2.25"));
  QCOMPARE(std::strtod("2.75", nullptr), 2.75);

  // The skip comes after all checks, so everything above still ran; it only reports that the
  // decimal-comma start state was not reached.
  if (!cComma) QSKIP("locale de_DE.UTF-8 is not installed: the C library part ran without a decimal comma");
  if (!userComma) qInfo("user locale uses a decimal point; the de_DE pass checks a comma locale");
}

void TestStartup::commandLine_data() {
  QTest::addColumn<QStringList>("args"); // "$F" stands for an existing file
  QTest::addColumn<bool>("hasFile");
  QTest::addColumn<bool>("batch");
  QTest::addColumn<QString>("flags");
  QTest::newRow("nothing") << QStringList{} << false << false << "";
  QTest::newRow("file only") << QStringList{"$F"} << true << false << "";
  // With the file missing, the switches are dropped too and no batch run follows.
  QTest::newRow("file missing") << QStringList{"/no/such/file.kpl", "--assemble", "--close"} << false << false << "";
  QTest::newRow("folder is no file") << QStringList{"$D", "--assemble"} << false << false << "";
  // The file counts only in the first position; a switch there means no file, even though "$F"
  // follows.
  QTest::newRow("switch in first position") << QStringList{"--assemble", "$F", "--download"} << false << false << "";
  // Switches without --assemble leave no batch run and clear every flag.
  QTest::newRow("download without assemble") << QStringList{"$F", "--download", "--close", "--binaryfile"} << true << false << "";
  QTest::newRow("assemble") << QStringList{"$F", "--assemble"} << true << true << "assemble";
  // --close together with --assemble turns on all three close flags.
  QTest::newRow("assemble, close") << QStringList{"$F", "--close", "--assemble"} << true << true
                                   << "assemble closeAsm closeDownload closeIDE";
  QTest::newRow("assemble, download") << QStringList{"$F", "--assemble", "--download"} << true << true
                                      << "assemble download closeAsm";
  QTest::newRow("all five, any order")
      << QStringList{"$F", "--symbolfile", "--download", "--close", "--binaryfile", "--assemble"} << true << true
      << "assemble binary symbol download closeAsm closeDownload closeIDE";
  // Switches match case-sensitively.
  QTest::newRow("capitals not recognised") << QStringList{"$F", "--Assemble", "--ASSEMBLE"} << true << false << "";
  QTest::newRow("capitals among others") << QStringList{"$F", "--assemble", "--Download", "--CLOSE"} << true << true << "assemble";
  // Only the exact "--name" form counts: a single dash, a value, a bare word or a trailing blank
  // are all ignored without error.
  QTest::newRow("unknown ignored")
      << QStringList{"$F", "-assemble", "--assemble=1", "assemble", "--assemble", "x", "--binaryfile "} << true << true
      << "assemble";
  // The file in the second position is ignored like any other unknown argument.
  QTest::newRow("file twice") << QStringList{"$F", "$F", "--assemble"} << true << true << "assemble";
}

void TestStartup::commandLine() {
  QFETCH(QStringList, args);
  QFETCH(bool, hasFile);
  QFETCH(bool, batch);
  QFETCH(QString, flags);
  args.replaceInStrings(QStringLiteral("$F"), File());
  // "$D" stands for the temporary folder, an existing path that is not a file.
  args.replaceInStrings(QStringLiteral("$D"), dir_.path());

  const TStartupArguments parsed = ParseStartupArguments(args);
  QCOMPARE(parsed.HasFile(), hasFile);
  // FileName stays empty whenever no file was accepted.
  QCOMPARE(parsed.FileName, hasFile ? File() : QString());
  TGlobalSettings s;
  // The switches go into the settings first; PrepareBatchRun then decides on the batch run and
  // corrects the flags.
  ApplyStartupSwitches(parsed, s);
  QCOMPARE(PrepareBatchRun(s), batch);
  QCOMPARE(BatchFlags(s), flags);
}

void TestStartup::batchRun_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<bool>("batch");
  QTest::addColumn<QString>("after");
  // Without assemble, PrepareBatchRun returns false and clears all flags that were left over.
  QTest::newRow("leftovers cleared without assemble")
      << "binary symbol download closeAsm closeDownload closeIDE" << false << "";
  // closeAsm and closeDownload are not kept from before; with neither download nor close set, both
  // are switched off.
  QTest::newRow("derived flags recomputed") << "assemble closeAsm closeDownload" << true << "assemble";
  // closeIDE on its own brings closeAsm and closeDownload with it.
  QTest::newRow("close only") << "assemble closeIDE" << true << "assemble closeAsm closeDownload closeIDE";
}

void TestStartup::batchRun() {
  QFETCH(QString, before);
  QFETCH(bool, batch);
  QFETCH(QString, after);
  TGlobalSettings s;
  const QStringList set = before.split(' ', Qt::SkipEmptyParts);
  s.AutoAssemble = set.contains("assemble");
  s.AutoBinaryFile = set.contains("binary");
  s.AutoSymbolFile = set.contains("symbol");
  s.AutoDownload = set.contains("download");
  s.AutoCloseAsm = set.contains("closeAsm");
  s.AutoCloseDownload = set.contains("closeDownload");
  s.AutoCloseIDE = set.contains("closeIDE");
  // Confirms the setup reproduces "before" exactly, so any change seen afterwards comes from
  // PrepareBatchRun.
  QCOMPARE(BatchFlags(s), before);
  QCOMPARE(PrepareBatchRun(s), batch);
  QCOMPARE(BatchFlags(s), after);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
