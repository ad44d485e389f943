// libFuzzer target for the driver chain (.dvc) and microstep shape (.shp) file reader.
//
// Input layout: byte 0 picks the kind (bit 0: driver chain file); the rest is the
// file's contents.  No input may crash the reader or leave a cell that the grid could
// not show (a table value is written back as two to eight upper-case hexadecimal
// digits, anything else as "00"); SMGP fields stay within their controls' ranges; a
// refused file that holds no table value changes nothing; and a table that loads with
// every cell valid saves into a file that loads back to the same table.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "modconf/tablecells.h"
#include "modconf/tablefiles.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

bool CellShape(const QString &c) {
  if (c.size() < 2 || c.size() > 8) return false;
  for (QChar ch : c)
    if (!((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || (ch >= QLatin1Char('A') && ch <= QLatin1Char('F'))))
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool driver = data[0] & 1;
  const QByteArray content(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
  TTableCells cells;
  cells.fill(QStringLiteral("EE"));
  const TTableCells before = cells;
  TSmgpRegister smgp;
  smgp.SpiClkDiv = 7;
  const TSmgpRegister smgpBefore = smgp;
  const bool ok = driver ? ParseDriverFile(content, smgp, cells) : ParseShapeFile(content, cells);
  Check(smgp.SpiClkDiv >= 0 && smgp.SpiClkDiv <= 255 && smgp.Lsmd >= 0 && smgp.Lsmd <= 2);
  if (!ok) {
    // Refused: the grid is as it was (a bad first line may have set some SMGP fields).
    Check(cells == before);
    if (!driver) Check(smgp == smgpBefore);
    return 0;
  }
  for (const QString &c : cells) Check(CellShape(c));
  if (!CellsValid(cells)) return 0; // values above FF: refused by the cell check before a save
  TTableCells again;
  TSmgpRegister smgpAgain;
  const bool back = driver ? ParseDriverFile(DriverFileContent(smgp, cells), smgpAgain, again)
                           : ParseShapeFile(ShapeFileContent(cells), again);
  Check(back);
  Check(again == cells);
  if (driver) Check(smgpAgain == smgp);
  return 0;
}
