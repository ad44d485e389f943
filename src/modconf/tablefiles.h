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
// number is written back with at least two upper-case digits.  A file without a
// single table value (an empty file, or one that is no table) is refused and changes
// nothing, so that it cannot pass for a table of zeros.  A first line of a driver
// chain file whose nine fields are not all decimal numbers is refused after the
// fields before the bad one have been taken ("File load error!").  Only regular files
// of at most MaxTableFileBytes are read (core/fileio.h); a real table file has a few
// hundred bytes.
//
// Writing goes through FileIO::WriteFile: a regular file is replaced in one step (a
// temporary file in the same folder, renamed over the old one), so a save that fails
// leaves the old file as it was; links and hard links are kept.  A failed load or
// save names the system's reason on a second line of its message.

#include "modconf/tablecells.h"

#include "core/fileio.h"

#include <QByteArray>
#include <QString>

#include <functional>

class TDialogService;
class TMessageService;

extern const QString DriverFileFilter;
extern const QString ShapeFileFilter;
extern const QString FileLoadErrorText;
extern const QString FileSaveErrorText;

// The largest table file read.
inline constexpr qint64 MaxTableFileBytes = 1 * FileIO::MiB;

// The file contents as written.
QByteArray DriverFileContent(const TSmgpRegister &smgp, const TTableCells &cells);
QByteArray ShapeFileContent(const TTableCells &cells);

// Reads a file into the register and cells as far as it can; false when the file
// cannot be read (the system's reason in error), holds no table value, or (driver
// file) its first line is not nine decimal numbers (error empty for these two).
bool ReadDriverFile(const QString &path, TSmgpRegister &smgp, TTableCells &cells, QString *error = nullptr);
bool ReadShapeFile(const QString &path, TTableCells &cells, QString *error = nullptr);
// The same on a file's contents.
bool ParseDriverFile(const QByteArray &data, TSmgpRegister &smgp, TTableCells &cells);
bool ParseShapeFile(const QByteArray &data, TTableCells &cells);
// Writes content to path (FileIO::WriteFile); false with the reason when it could not.
bool WriteTableFile(const QString &path, const QByteArray &content, QString *error = nullptr);

// Load and Save with their dialogs and messages, as the table pages offer them.
class TTableFiles {
public:
  // Both services must outlive this object.
  TTableFiles(TMessageService &messages, TDialogService &dialogs);

  // Ask for an existing file and read it; "File load error!" when reading fails,
  // with the system's reason on a second line when there is one (what was read so
  // far stays in smgp and cells).  False when cancelled or failed.
  bool LoadDriverFile(TSmgpRegister &smgp, TTableCells &cells);
  bool LoadShapeFile(TTableCells &cells);
  // Check the cells (CellsInvalidText), ask for the file and write it; "File save
  // error!" and the system's reason when writing fails.  False when refused,
  // cancelled or failed.
  bool SaveDriverFile(const TSmgpRegister &smgp, const TTableCells &cells);
  bool SaveShapeFile(const TTableCells &cells);

private:
  bool Save(const TTableCells &cells, const QString &title, const QString &filter, const QString &ext,
            const std::function<QByteArray()> &content);

  TMessageService &messages_;
  TDialogService &dialogs_;
};
