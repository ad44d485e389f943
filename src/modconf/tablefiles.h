#pragma once
// Driver chain files (*.dvc) and microstep shape files (*.shp): the tables of the
// module configuration kept on the PC.
//
// Both are plain text, every line ended by CR LF, no header, fields separated by
// commas without a trailing one:
//   - driver chain file: line 1 holds nine decimal numbers, SPI_CLKDIV, LSMD, then 1
//     or 0 for SPI_CS, SPI_CLK, PoPH, PoFD, PoDAC, CS_COMM_IND and SPI_CONT_UPD;
//     lines 2 to 5 hold the table rows 0 to 3, 16 cells of two hexadecimal digits each;
//   - microstep shape file: lines 1 to 4 hold the table rows 0 to 3.
//
// Reading is lenient where a user's editor may have touched the file: lines may end
// in LF alone, blanks around a field are ignored, missing lines and fields give "00"
// cells, and a cell that is not a hexadecimal number becomes "00"; a cell that is a
// number is written back with at least two upper-case digits.  A first line of a
// driver chain file whose nine fields are not all decimal numbers is refused after
// the fields before the bad one have been taken ("File load error!").
//
// Writing replaces the file in one step (a temporary file in the same folder,
// renamed over the old one), so a save that fails leaves the old file as it was.

#include "modconf/tablecells.h"

#include <QByteArray>
#include <QString>

#include <functional>

class TDialogService;
class TMessageService;

extern const QString DriverFileFilter;
extern const QString ShapeFileFilter;
extern const QString FileLoadErrorText;
extern const QString FileSaveErrorText;

// The file contents as written.
QByteArray DriverFileContent(const TSmgpRegister &smgp, const TTableCells &cells);
QByteArray ShapeFileContent(const TTableCells &cells);

// Reads a file into the register and cells as far as it can; false when the file
// cannot be read or (driver file) its first line is not nine decimal numbers.
bool ReadDriverFile(const QString &path, TSmgpRegister &smgp, TTableCells &cells);
bool ReadShapeFile(const QString &path, TTableCells &cells);
// Writes content to path through a temporary file; false when it could not.
bool WriteTableFile(const QString &path, const QByteArray &content);

// Load and Save with their dialogs and messages, as the table pages offer them.
class TTableFiles {
public:
  // Both services must outlive this object.
  TTableFiles(TMessageService &messages, TDialogService &dialogs);

  // Ask for an existing file and read it; "File load error!" when reading fails
  // (what was read so far stays in smgp and cells).  False when cancelled or failed.
  bool LoadDriverFile(TSmgpRegister &smgp, TTableCells &cells);
  bool LoadShapeFile(TTableCells &cells);
  // Check the cells (CellsInvalidText), ask for the file and write it; "File save
  // error!" when writing fails.  False when refused, cancelled or failed.
  bool SaveDriverFile(const TSmgpRegister &smgp, const TTableCells &cells);
  bool SaveShapeFile(const TTableCells &cells);

private:
  bool Save(const TTableCells &cells, const QString &title, const QString &filter, const QString &ext,
            const std::function<QByteArray()> &content);

  TMessageService &messages_;
  TDialogService &dialogs_;
};
