// Driver chain and microstep shape files.

#include "modconf/tablefiles.h"

#include "core/fileio.h"
#include "core/userdialogs.h"
#include "lang/instructionset.h"

#include <QStringList>

#include <algorithm>
#include <cctype>
#include <optional>

const QString DriverFileFilter = QStringLiteral("Driver Chain Files (*.dvc)|*.dvc|All Files (*.*)|*.*");
const QString ShapeFileFilter = QStringLiteral("Microstep Shape Files (*.shp)|*.shp|All Files (*.*)|*.*");
const QString FileLoadErrorText = QStringLiteral("File load error!");
const QString FileSaveErrorText = QStringLiteral("File save error!");

namespace {

const QByteArray CrLf = QByteArrayLiteral("\r\n");

// A message and, on the next line, the system's reason (when there is one).
QString WithReason(const QString &text, const QString &reason) {
  return reason.isEmpty() ? text : text + QLatin1Char('\r') + reason;
}

QByteArray RowLine(const TTableCells &cells, int row) {
  QStringList fields;
  for (int c = 0; c < 16; ++c) fields << cells[size_t(16 * row + c)];
  return fields.join(QLatin1Char(',')).toLatin1() + CrLf;
}

QByteArray RowLines(const TTableCells &cells) {
  QByteArray b;
  for (int r = 0; r < 4; ++r) b += RowLine(cells, r);
  return b;
}

// The lines of a file's bytes (LF or CR LF).
QStringList Lines(const QByteArray &data) {
  QStringList lines = QString::fromLatin1(data).split(QLatin1Char('\n'));
  for (QString &l : lines)
    if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
  return lines;
}

// A file's bytes, or nothing when it cannot be read (the system's reason in error).
std::optional<QByteArray> FileBytes(const QString &path, QString *error) {
  QByteArray data;
  QString why;
  if (!FileIO::ReadRegularFile(path, MaxTableFileBytes, data, why)) {
    if (error) *error = why;
    return std::nullopt;
  }
  return data;
}

// A decimal number with an optional sign, blanks around it ignored.
std::optional<int> Decimal(const QString &field) {
  const QString t = field.trimmed();
  if (t.isEmpty()) return std::nullopt;
  for (qsizetype i = 0; i < t.size(); ++i) {
    const QChar c = t.at(i);
    if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && !(i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+')))) return std::nullopt;
  }
  bool ok = false;
  const int v = t.toInt(&ok, 10);
  return ok ? std::optional<int>(v) : std::nullopt;
}

// A field of a table line that is a hexadecimal number of up to 32 bits.
std::optional<uint32_t> TableValue(const QString &field) {
  const QString t = field.trimmed();
  if (t.isEmpty() || t.size() > 8) return std::nullopt;
  for (QChar c : t)
    if (!std::isxdigit(c.unicode() < 128 ? c.unicode() : 0)) return std::nullopt;
  return t.toUInt(nullptr, 16);
}

// A cell read from a file: a table value written back with at least two upper-case
// digits, else "00".
QString CellFromField(const QString &field) {
  const std::optional<uint32_t> v = TableValue(field);
  if (!v) return QStringLiteral("00");
  return QString::number(*v, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// Whether the grid lines first..first + 3 hold at least one table value: an empty
// file, or one that is no table at all, would otherwise load as 64 cells of "00".
bool HasTableValue(const QStringList &lines, int first) {
  for (int r = 0; r < 4; ++r) {
    const QString line = lines.value(first + r);
    for (int c = 0; c < 16; ++c)
      if (TableValue(GetCommaField(line, QLatin1Char(','), c + 1))) return true;
  }
  return false;
}

// Grid rows 0..3 from lines first..first + 3 (a missing line gives a row of "00").
void ReadRows(const QStringList &lines, int first, TTableCells &cells) {
  for (int r = 0; r < 4; ++r) {
    const QString line = lines.value(first + r);
    for (int c = 0; c < 16; ++c) cells[size_t(16 * r + c)] = CellFromField(GetCommaField(line, QLatin1Char(','), c + 1));
  }
}

} // namespace

QByteArray DriverFileContent(const TSmgpRegister &s, const TTableCells &cells) {
  const QList<int> first = {s.SpiClkDiv, s.Lsmd, s.SpiCs, s.SpiClk, s.PoPH, s.PoFD, s.PoDAC, s.CsCommInd, s.SpiContUpd};
  QStringList fields;
  for (int v : first) fields << QString::number(v);
  return fields.join(QLatin1Char(',')).toLatin1() + CrLf + RowLines(cells);
}

QByteArray ShapeFileContent(const TTableCells &cells) { return RowLines(cells); }

bool ParseDriverFile(const QByteArray &data, TSmgpRegister &smgp, TTableCells &cells) {
  const QStringList lines = Lines(data);
  if (!HasTableValue(lines, 1)) return false;
  const QString first = lines.value(0);
  // The fields go into the controls one by one; a bad field stops there.
  for (int n = 1; n <= 9; ++n) {
    const std::optional<int> v = Decimal(GetCommaField(first, QLatin1Char(','), n));
    if (!v) return false;
    switch (n) {
    case 1: smgp.SpiClkDiv = std::clamp(*v, 0, 255); break;
    case 2: smgp.Lsmd = std::clamp(*v, 0, 2); break;
    case 3: smgp.SpiCs = *v != 0; break;
    case 4: smgp.SpiClk = *v != 0; break;
    case 5: smgp.PoPH = *v != 0; break;
    case 6: smgp.PoFD = *v != 0; break;
    case 7: smgp.PoDAC = *v != 0; break;
    case 8: smgp.CsCommInd = *v != 0; break;
    case 9: smgp.SpiContUpd = *v != 0; break;
    }
  }
  ReadRows(lines, 1, cells);
  return true;
}

bool ParseShapeFile(const QByteArray &data, TTableCells &cells) {
  const QStringList lines = Lines(data);
  if (!HasTableValue(lines, 0)) return false;
  ReadRows(lines, 0, cells);
  return true;
}

bool ReadDriverFile(const QString &path, TSmgpRegister &smgp, TTableCells &cells, QString *error) {
  if (error) error->clear();
  const std::optional<QByteArray> data = FileBytes(path, error);
  return data && ParseDriverFile(*data, smgp, cells);
}

bool ReadShapeFile(const QString &path, TTableCells &cells, QString *error) {
  if (error) error->clear();
  const std::optional<QByteArray> data = FileBytes(path, error);
  return data && ParseShapeFile(*data, cells);
}

bool WriteTableFile(const QString &path, const QByteArray &content, QString *error) {
  return FileIO::WriteFile(path, content, error);
}

TTableFiles::TTableFiles(TMessageService &messages, TDialogService &dialogs) : messages_(messages), dialogs_(dialogs) {}

bool TTableFiles::LoadDriverFile(TSmgpRegister &smgp, TTableCells &cells) {
  const QString path = dialogs_.OpenFileName(QStringLiteral("Open Driver Chain File"), DriverFileFilter, QString(), fkTables);
  if (path.isEmpty()) return false;
  QString why;
  if (ReadDriverFile(path, smgp, cells, &why)) return true;
  messages_.ErrorBox(WithReason(FileLoadErrorText, why));
  return false;
}

bool TTableFiles::LoadShapeFile(TTableCells &cells) {
  const QString path = dialogs_.OpenFileName(QStringLiteral("Open Microstep Shape File"), ShapeFileFilter, QString(), fkTables);
  if (path.isEmpty()) return false;
  QString why;
  if (ReadShapeFile(path, cells, &why)) return true;
  messages_.ErrorBox(WithReason(FileLoadErrorText, why));
  return false;
}

bool TTableFiles::Save(const TTableCells &cells, const QString &title, const QString &filter, const QString &ext,
                       const std::function<QByteArray()> &content) {
  if (!CellsValid(cells)) {
    messages_.ErrorBox(CellsInvalidText);
    return false;
  }
  const QString path = dialogs_.SaveFileName(title, filter, ext, QString(), fkTables);
  if (path.isEmpty()) return false;
  QString why;
  if (WriteTableFile(path, content(), &why)) return true;
  messages_.ErrorBox(WithReason(FileSaveErrorText, why));
  return false;
}

bool TTableFiles::SaveDriverFile(const TSmgpRegister &smgp, const TTableCells &cells) {
  return Save(cells, QStringLiteral("Save Driver Chain File"), DriverFileFilter, QStringLiteral("dvc"),
              [&] { return DriverFileContent(smgp, cells); });
}

bool TTableFiles::SaveShapeFile(const TTableCells &cells) {
  return Save(cells, QStringLiteral("Save Microstep Shape File"), ShapeFileFilter, QStringLiteral("shp"),
              [&] { return ShapeFileContent(cells); });
}
