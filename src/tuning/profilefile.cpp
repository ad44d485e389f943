/*
 * Writes and reads stall-load profiles as comma-separated text, and exports them as a spreadsheet
 * through libxlsxwriter, which is loaded at run time. A text line holds the velocity, ten
 * truncated readings and the standard deviation in a fixed exponent form, optionally followed by
 * ten more readings. Parsing takes the layout from the first non-empty line and checks every field
 * with a strict pattern before converting it. The export builds the workbook in a private
 * temporary folder, then reads it back and writes it to the destination through FileIO; without
 * KAPL_HAVE_XLSXWRITER the export only reports that it is unavailable.
 */
#include "tuning/profilefile.h"

#include "lang/instructionset.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#ifdef KAPL_HAVE_XLSXWRITER
#include <dlfcn.h>
#include <xlsxwriter.h>
#endif

// Two passes: the mean, then the sum of squared deviations divided by n - 1. For {1, 3} the mean
// is 2, the sum is 2 and the result is sqrt(2) ≈ 1.414. Fewer than two values give 0.
double SampleStdDeviation(std::span<const double> values) {
  const size_t n = values.size();
  if (n < 2) return 0;
  double mean = 0;
  for (double v : values) mean += v;
  mean /= double(n);
  double sum = 0;
  for (double v : values) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / double(n - 1));
}

// Green below 0.35, yellow below 0.55, red otherwise; NaN fails both comparisons and gives red.
// For example, 0.4 gives yellow.
uint32_t ProfileColor(double stdDeviation) {
  if (stdDeviation < 0.35) return 0x008000;
  if (stdDeviation < 0.55) return 0xFFFF00;
  return 0xFF0000;
}

// Layout: a sign character ('-' or a space), a 15-digit mantissa, 'E', an exponent sign and four
// exponent digits. 0.5 gives " 5.00000000000000E-0001"; -0.0 gets a space, because it is not below
// zero.
QString FormatProfileReal(double value) {
  if (!std::isfinite(value)) return value < 0 ? QStringLiteral("-INF") : std::isnan(value) ? QStringLiteral("NAN") : QStringLiteral("INF");
  // Fifteen digits of a value within half a unit of the last digit of the largest
  // real round beyond it (1.79769313486232E+0308 reads as infinite): such a value is
  // written as the largest fifteen-digit value below, which reads back finite.
  constexpr double Largest = 1.79769313486231e308;
  // Only the magnitude goes through snprintf; the sign is put back in front of the mantissa below.
  const double magnitude = std::min(std::fabs(value), Largest);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", magnitude); // "5.00000000000000e-01"
  const QString s = QString::fromLatin1(buf);
  const qsizetype e = s.indexOf(QLatin1Char('e'));
  // snprintf writes at least two exponent digits; the exponent is parsed and padded again to four.
  const int exponent = s.mid(e + 1).toInt();
  return QString(value < 0 ? QLatin1Char('-') : QLatin1Char(' ')) + s.left(e) + QLatin1Char('E') +
         QLatin1Char(exponent < 0 ? '-' : '+') + QStringLiteral("%1").arg(std::abs(exponent), 4, 10, QLatin1Char('0'));
}

namespace {

// Cuts toward zero: 12.9 gives "12" and -3.2 gives "-3". Zero and non-finite values give "0", so
// -0.7 never shows as "-0".
QString Truncated(double reading) {
  const double t = std::trunc(reading);
  if (t == 0 || !std::isfinite(t)) return QStringLiteral("0");
  return QString::number(t, 'f', 0);
}

} // namespace

// The reversing readings, indices 10 to 19, come after the standard deviation and only with
// useLimits, matching the field order ParseProfileText expects.
QString ProfileTextLine(const TProfileData &point, bool useLimits) {
  QString line = QString::number(point.Velocity);
  for (int i = 0; i < 10; ++i) line += QStringLiteral(", ") + Truncated(point.StallValue[size_t(i)]);
  line += QStringLiteral(", ") + FormatProfileReal(point.StdDeviation);
  if (useLimits)
    for (int i = 10; i < 20; ++i) line += QStringLiteral(", ") + Truncated(point.StallValue[size_t(i)]);
  return line;
}

QByteArray ProfileText(const TProfile &profile, bool useLimits) {
  QByteArray text;
  // Each line, the last one included, ends with CR LF; the text is Latin-1.
  for (const TProfileData &p : profile) text += ProfileTextLine(p, useLimits).toLatin1() + "\r\n";
  return text;
}

bool ParseProfileInteger(const QString &field, int32_t &value) {
  // Leading spaces are allowed, trailing ones are not: "  -12" parses and "12 " fails. Values
  // outside int32 are rejected after the 64-bit conversion.
  static const QRegularExpression re(QStringLiteral("^ *[+-]?[0-9]+$"));
  if (!re.match(field).hasMatch()) return false;
  bool ok = false;
  const qlonglong v = field.trimmed().toLongLong(&ok);
  if (!ok || v < INT32_MIN || v > INT32_MAX) return false;
  value = int32_t(v);
  return true;
}

bool ParseProfileReal(const QString &field, double &value) {
  // Accepts "5", "5.", ".5" and an exponent, but not "." alone. The leading space that
  // FormatProfileReal writes matches.
  static const QRegularExpression re(QStringLiteral("^ *[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
  if (!re.match(field).hasMatch()) return false;
  bool ok = false;
  const double v = field.trimmed().toDouble(&ok); // QString::toDouble reads the C locale
  // A value that overflows to infinity fails here even though the pattern matched.
  if (!ok || !std::isfinite(v)) return false;
  value = v;
  return true;
}

namespace {

// The first 22 comma-separated fields of a line, as GetCommaField numbers them (field n
// is fields[n - 1]; a field the line does not have is empty, fields after the 22nd are
// not read).  One pass over the line, however long it is.
void SplitFields(QStringView line, std::array<QStringView, 22> &fields) {
  // Fields not reached keep the empty view, so "1,2" leaves fields[2] to fields[21] empty.
  fields.fill(QStringView());
  qsizetype from = 0;
  for (size_t n = 0; n < fields.size(); ++n) {
    const qsizetype comma = line.indexOf(QLatin1Char(','), from);
    // No further comma: the rest of the line is the last field. Once all 22 fields are taken,
    // anything after the 22nd comma is ignored.
    if (comma < 0) {
      fields[n] = line.mid(from);
      return;
    }
    fields[n] = line.mid(from, comma - from);
    from = comma + 1;
  }
}

// Returns false, so callers can write "return Fail(...)"; error may be null.
bool Fail(QString *error, const QString &text) {
  if (error) *error = text;
  return false;
}

} // namespace

// On failure the profile keeps the lines parsed before the bad one, and error names the line and
// field.
bool ParseProfileText(const QByteArray &text, TProfile &profile, bool &useLimits, QString *error) {
  profile.clear();
  useLimits = false;
  bool first = true;
  const QString all = QString::fromLatin1(text);
  const QStringView rest(all);
  std::array<QStringView, 22> fields;
  qsizetype lineNumber = 0;
  // Lines end with CR LF, LF or CR.
  for (qsizetype from = 0; from <= rest.size();) {
    qsizetype end = from;
    while (end < rest.size() && rest[end] != u'\r' && rest[end] != u'\n') ++end;
    const QStringView line = rest.mid(from, end - from);
    // CR LF counts as one break: in "a\r\nb" the first line ends at 1 and the next starts at 3. A
    // lone CR or LF skips one character.
    from = end + (end + 1 < rest.size() && rest[end] == u'\r' && rest[end + 1] == u'\n' ? 2 : 1);
    ++lineNumber;
    if (line.isEmpty()) continue;
    SplitFields(line, fields);
    if (first) {
      // A non-empty 13th field on the first line selects the 22-field layout for the whole file.
      // In a 12-field file, later extra fields are ignored.
      useLimits = !fields[12].isEmpty();
      first = false;
    }
    auto bad = [&](int field) {
      // Field numbers are 1-based, as in the messages; the quoted text is cut to 40 characters.
      const QStringView f = fields[size_t(field - 1)];
      if (f.isEmpty()) return Fail(error, QStringLiteral("Line %1, field %2 is empty").arg(lineNumber).arg(field));
      return Fail(error, QStringLiteral("Line %1, field %2 is not a number: \"%3\"")
                             .arg(lineNumber)
                             .arg(field)
                             .arg(f.left(40).toString()));
    };
    TProfileData p;
    if (!ParseProfileInteger(fields[0].toString(), p.Velocity)) return bad(1);
    for (int i = 0; i < 10; ++i)
      if (!ParseProfileReal(fields[size_t(1 + i)].toString(), p.StallValue[size_t(i)])) return bad(2 + i);
    if (!ParseProfileReal(fields[11].toString(), p.StdDeviation)) return bad(12);
    if (useLimits)
      for (int i = 0; i < 10; ++i)
        if (!ParseProfileReal(fields[size_t(12 + i)].toString(), p.StallValue[size_t(10 + i)])) return bad(13 + i);
    profile.push_back(p);
  }
  return true;
}

bool SaveProfileText(const QString &path, const TProfile &profile, bool useLimits, QString *error) {
  return FileIO::WriteFile(path, ProfileText(profile, useLimits), error);
}

bool LoadProfileText(const QString &path, TProfile &profile, bool &useLimits, QString *error) {
  QByteArray bytes;
  QString reason;
  // A read failure also resets the outputs, as a parse failure does.
  if (!FileIO::ReadRegularFile(path, ProfileFileLimit, bytes, reason)) {
    profile.clear();
    useLimits = false;
    return Fail(error, reason);
  }
  return ParseProfileText(bytes, profile, useLimits, error);
}

#ifdef KAPL_HAVE_XLSXWRITER

namespace {

// libxlsxwriter, loaded the first time a spreadsheet is asked for (a workbench that
// never exports one does not load it, nor the zip and crypto libraries it brings).
// KAPL_XLSXWRITER_SONAME names the library the build found.
struct TLibXlsx {
  void *handle = nullptr;
  QString error;
  // Each pointer takes its type from the header's declaration, so a signature mismatch shows at
  // compile time.
  decltype(&::workbook_new_opt) workbook_new_opt = nullptr;
  decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
  decltype(&::workbook_add_format) workbook_add_format = nullptr;
  decltype(&::workbook_close) workbook_close = nullptr;
  decltype(&::format_set_bold) format_set_bold = nullptr;
  decltype(&::format_set_font_color) format_set_font_color = nullptr;
  decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
  decltype(&::worksheet_write_number) worksheet_write_number = nullptr;
  decltype(&::worksheet_write_blank) worksheet_write_blank = nullptr;
  decltype(&::lxw_strerror) lxw_strerror = nullptr;

  TLibXlsx() {
    // RTLD_NOW resolves the library's symbols at load, so a broken library fails here rather than
    // during an export.
    handle = dlopen(KAPL_XLSXWRITER_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      error = QStringLiteral("the spreadsheet writer (libxlsxwriter) could not be loaded: ") +
              QString::fromLocal8Bit(dlerror());
      return;
    }
    const auto get = [this](auto &fn, const char *name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      return fn != nullptr;
    };
    // The && chain stops at the first missing symbol; the library is then closed. A non-null
    // handle therefore means every pointer is set.
    const bool ok = get(workbook_new_opt, "workbook_new_opt") && get(workbook_add_worksheet, "workbook_add_worksheet") &&
                    get(workbook_add_format, "workbook_add_format") && get(workbook_close, "workbook_close") &&
                    get(format_set_bold, "format_set_bold") && get(format_set_font_color, "format_set_font_color") &&
                    get(worksheet_write_string, "worksheet_write_string") &&
                    get(worksheet_write_number, "worksheet_write_number") &&
                    get(worksheet_write_blank, "worksheet_write_blank") && get(lxw_strerror, "lxw_strerror");
    if (!ok) {
      error = QStringLiteral("the spreadsheet writer (libxlsxwriter) lacks a function the export needs");
      dlclose(handle);
      handle = nullptr;
    }
  }
  // Kept loaded for the rest of the run.
};

const TLibXlsx &LibXlsx() {
  // Loaded at most once, on the first call; a failed load is not retried and its message is kept
  // for every later export.
  static const TLibXlsx lib;
  return lib;
}

} // namespace

bool ProfileXlsxAvailable() { return LibXlsx().handle != nullptr; }

bool SaveProfileXlsx(const QString &path, const TProfile &profile, bool useLimits, QString *error) {
  const TLibXlsx &x = LibXlsx();
  if (!x.handle) return Fail(error, x.error);
  // The workbook and the writer's own temporary files go to a folder only this user
  // can enter; the finished workbook is then written like every other file.
  QTemporaryDir work;
  if (!work.isValid()) return Fail(error, work.errorString());
  const QByteArray bookName = QFile::encodeName(work.filePath(QStringLiteral("profile.xlsx")));
  QByteArray tmpDir = QFile::encodeName(work.path());
  // The options are zeroed; tmpdir points into tmpDir, which must outlive the workbook until
  // workbook_close.
  lxw_workbook_options options{};
  options.tmpdir = tmpDir.data();
  lxw_workbook *book = x.workbook_new_opt(bookName.constData(), &options);
  if (!book) return Fail(error, QStringLiteral("the spreadsheet writer could not start"));
  lxw_worksheet *sheet = x.workbook_add_worksheet(book, nullptr);
  lxw_format *bold = x.workbook_add_format(book);
  x.format_set_bold(bold);
  // One font-colour format for each of ProfileColor's three colours, in the same order as rgb.
  lxw_format *colours[3];
  const uint32_t rgb[3] = {0x008000, 0xFFFF00, 0xFF0000};
  for (int i = 0; i < 3; ++i) {
    colours[i] = x.workbook_add_format(book);
    x.format_set_font_color(colours[i], rgb[i]);
  }

  QStringList header{QStringLiteral("Velocity")};
  // With limits the readings are headed FwdLoad and RevLoad, otherwise Load1 to Load10; StdDev is
  // always the last column.
  for (int i = 1; i <= 10; ++i) header << (useLimits ? QStringLiteral("FwdLoad%1") : QStringLiteral("Load%1")).arg(i);
  if (useLimits)
    for (int i = 1; i <= 10; ++i) header << QStringLiteral("RevLoad%1").arg(i);
  header << QStringLiteral("StdDev");
  for (int c = 0; c < header.size(); ++c)
    x.worksheet_write_string(sheet, 0, lxw_col_t(c), header[c].toUtf8().constData(), bold);

  // A row with limits fills columns 0 to 21; without limits, 12 columns are written and blanks
  // carry the colour on to column 21.
  const int lastColumn = 21; // V: the row's colour covers A to V in both layouts
  for (size_t i = 0; i < profile.size(); ++i) {
    const TProfileData &p = profile[i];
    const lxw_row_t row = lxw_row_t(i + 1);
    const uint32_t colour = ProfileColor(p.StdDeviation);
    // Maps the colour back to its format; any value other than the first two uses red.
    lxw_format *f = colours[colour == rgb[0] ? 0 : colour == rgb[1] ? 1 : 2];
    int c = 0;
    x.worksheet_write_number(sheet, row, lxw_col_t(c++), p.Velocity, f);
    const int readings = useLimits ? 20 : 10;
    for (int r = 0; r < readings; ++r) x.worksheet_write_number(sheet, row, lxw_col_t(c++), p.StallValue[size_t(r)], f);
    x.worksheet_write_number(sheet, row, lxw_col_t(c++), p.StdDeviation, f);
    for (; c <= lastColumn; ++c) x.worksheet_write_blank(sheet, row, lxw_col_t(c), f);
  }

  // Cleared first, so only an errno set during workbook_close is added to the message.
  errno = 0;
  const lxw_error result = x.workbook_close(book);
  if (result != LXW_NO_ERROR) {
    QString why = QString::fromUtf8(x.lxw_strerror(result));
    if (errno != 0) why += QStringLiteral(" (%1)").arg(qt_error_string(errno));
    return Fail(error, why);
  }
  QByteArray bytes;
  QString reason;
  // The finished file is read back under ProfileXlsxLimit and written to path; the temporary
  // folder is removed when work goes out of scope.
  if (!FileIO::ReadRegularFile(work.filePath(QStringLiteral("profile.xlsx")), ProfileXlsxLimit, bytes, reason))
    return Fail(error, reason);
  return FileIO::WriteFile(path, bytes, error);
}

#else

// Built without the writer: no export is offered.
bool ProfileXlsxAvailable() { return false; }

bool SaveProfileXlsx(const QString &, const TProfile &, bool, QString *error) {
  if (error) *error = QStringLiteral("this workbench was built without the spreadsheet writer (libxlsxwriter)");
  return false;
}

#endif
