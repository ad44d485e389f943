#include "tuning/profilefile.h"

#include "lang/instructionset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryFile>

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef KAPL_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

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

uint32_t ProfileColor(double stdDeviation) {
  if (stdDeviation < 0.35) return 0x008000;
  if (stdDeviation < 0.55) return 0xFFFF00;
  return 0xFF0000;
}

QString FormatProfileReal(double value) {
  if (!std::isfinite(value)) return value < 0 ? QStringLiteral("-INF") : std::isnan(value) ? QStringLiteral("NAN") : QStringLiteral("INF");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value)); // "5.00000000000000e-01"
  const QString s = QString::fromLatin1(buf);
  const qsizetype e = s.indexOf(QLatin1Char('e'));
  const int exponent = s.mid(e + 1).toInt();
  return QString(value < 0 ? QLatin1Char('-') : QLatin1Char(' ')) + s.left(e) + QLatin1Char('E') +
         QLatin1Char(exponent < 0 ? '-' : '+') + QStringLiteral("%1").arg(std::abs(exponent), 4, 10, QLatin1Char('0'));
}

namespace {

QString Truncated(double reading) {
  const double t = std::trunc(reading);
  if (t == 0 || !std::isfinite(t)) return QStringLiteral("0");
  return QString::number(t, 'f', 0);
}

} // namespace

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
  for (const TProfileData &p : profile) text += ProfileTextLine(p, useLimits).toLatin1() + "\r\n";
  return text;
}

bool ParseProfileInteger(const QString &field, int32_t &value) {
  static const QRegularExpression re(QStringLiteral("^ *[+-]?[0-9]+$"));
  if (!re.match(field).hasMatch()) return false;
  bool ok = false;
  const qlonglong v = field.trimmed().toLongLong(&ok);
  if (!ok || v < INT32_MIN || v > INT32_MAX) return false;
  value = int32_t(v);
  return true;
}

bool ParseProfileReal(const QString &field, double &value) {
  static const QRegularExpression re(QStringLiteral("^ *[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
  if (!re.match(field).hasMatch()) return false;
  bool ok = false;
  const double v = field.trimmed().toDouble(&ok); // QString::toDouble reads the C locale
  if (!ok || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ParseProfileText(const QByteArray &text, TProfile &profile, bool &useLimits) {
  profile.clear();
  useLimits = false;
  bool first = true;
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
  const QStringList lines = QString::fromLatin1(text).split(lineBreak);
  for (const QString &line : lines) {
    if (line.isEmpty()) continue;
    if (first) {
      useLimits = !GetCommaField(line, QLatin1Char(','), 13).isEmpty();
      first = false;
    }
    TProfileData p;
    if (!ParseProfileInteger(GetCommaField(line, QLatin1Char(','), 1), p.Velocity)) return false;
    for (int i = 0; i < 10; ++i)
      if (!ParseProfileReal(GetCommaField(line, QLatin1Char(','), 2 + i), p.StallValue[size_t(i)])) return false;
    if (!ParseProfileReal(GetCommaField(line, QLatin1Char(','), 12), p.StdDeviation)) return false;
    if (useLimits)
      for (int i = 0; i < 10; ++i)
        if (!ParseProfileReal(GetCommaField(line, QLatin1Char(','), 13 + i), p.StallValue[size_t(10 + i)])) return false;
    profile.push_back(p);
  }
  return true;
}

bool SaveProfileText(const QString &path, const TProfile &profile, bool useLimits, QString *error) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) {
    if (error) *error = f.errorString();
    return false;
  }
  f.write(ProfileText(profile, useLimits));
  if (!f.commit()) {
    if (error) *error = f.errorString();
    return false;
  }
  return true;
}

bool LoadProfileText(const QString &path, TProfile &profile, bool &useLimits) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    profile.clear();
    useLimits = false;
    return false;
  }
  return ParseProfileText(f.readAll(), profile, useLimits);
}

#ifdef KAPL_HAVE_XLSXWRITER

bool ProfileXlsxAvailable() { return true; }

bool SaveProfileXlsx(const QString &path, const TProfile &profile, bool useLimits, QString *error) {
  // A temporary file beside the target, renamed into place once complete.
  const QFileInfo target(path);
  QTemporaryFile temp(target.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
  if (!temp.open()) {
    if (error) *error = temp.errorString();
    return false;
  }
  temp.close();
  const QByteArray tempName = QFile::encodeName(temp.fileName());

  lxw_workbook *book = workbook_new(tempName.constData());
  if (!book) {
    if (error) *error = QStringLiteral("the spreadsheet writer could not start");
    return false;
  }
  lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
  lxw_format *bold = workbook_add_format(book);
  format_set_bold(bold);
  lxw_format *colours[3];
  const uint32_t rgb[3] = {0x008000, 0xFFFF00, 0xFF0000};
  for (int i = 0; i < 3; ++i) {
    colours[i] = workbook_add_format(book);
    format_set_font_color(colours[i], rgb[i]);
  }

  QStringList header{QStringLiteral("Velocity")};
  for (int i = 1; i <= 10; ++i) header << (useLimits ? QStringLiteral("FwdLoad%1") : QStringLiteral("Load%1")).arg(i);
  if (useLimits)
    for (int i = 1; i <= 10; ++i) header << QStringLiteral("RevLoad%1").arg(i);
  header << QStringLiteral("StdDev");
  for (int c = 0; c < header.size(); ++c)
    worksheet_write_string(sheet, 0, lxw_col_t(c), header[c].toUtf8().constData(), bold);

  const int lastColumn = 21; // V: the row's colour covers A to V in both layouts
  for (size_t i = 0; i < profile.size(); ++i) {
    const TProfileData &p = profile[i];
    const lxw_row_t row = lxw_row_t(i + 1);
    const uint32_t colour = ProfileColor(p.StdDeviation);
    lxw_format *f = colours[colour == rgb[0] ? 0 : colour == rgb[1] ? 1 : 2];
    int c = 0;
    worksheet_write_number(sheet, row, lxw_col_t(c++), p.Velocity, f);
    const int readings = useLimits ? 20 : 10;
    for (int r = 0; r < readings; ++r) worksheet_write_number(sheet, row, lxw_col_t(c++), p.StallValue[size_t(r)], f);
    worksheet_write_number(sheet, row, lxw_col_t(c++), p.StdDeviation, f);
    for (; c <= lastColumn; ++c) worksheet_write_blank(sheet, row, lxw_col_t(c), f);
  }

  const lxw_error result = workbook_close(book);
  if (result != LXW_NO_ERROR) {
    if (error) *error = QString::fromUtf8(lxw_strerror(result));
    return false;
  }
  if (std::rename(tempName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  temp.setAutoRemove(false); // its name now belongs to the target
  return true;
}

#else

bool ProfileXlsxAvailable() { return false; }

bool SaveProfileXlsx(const QString &, const TProfile &, bool, QString *error) {
  if (error) *error = QStringLiteral("this workbench was built without the spreadsheet writer (libxlsxwriter)");
  return false;
}

#endif
