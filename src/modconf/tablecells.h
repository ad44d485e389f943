#pragma once
// The driver chain table, the microstep table and the SMGP register as the module
// configuration edits them.
//
// A table is 64 bytes, edited as 64 cells of two upper-case hexadecimal digits
// (TTableCells, entry n in cell n; a grid of 4 rows × 16 columns shows entry 16·r + c
// in row r, column c).  On the module a table is 16 global parameters of 4 bytes:
// parameter first + k holds entries 4k (bits 0-7), 4k + 1 (bits 8-15), 4k + 2
// (bits 16-23) and 4k + 3 (bits 24-31); the driver chain table starts at global
// parameter 7, the microstep table at 23, and the SMGP register is parameter 6.
//
// The SMGP register (stepper motor global parameters of the motion controller):
//   bits 0-1 LSMD, 2 SPI_CS, 3 SPI_CLK, 4 PoPH, 5 PoFD, 6 PoDAC, 7 CS_COMM_IND,
//   8-15 SPI_CLKDIV, 16 SPI_CONT_UPD; bit 20 is always set when written, every other
//   bit is 0 when written and ignored when read.

#include "modconf/microstepwave.h"

#include <QString>

#include <array>
#include <cstdint>

using TTableCells = std::array<QString, 64>;

// Global parameters (bank 0) of the tables.
inline constexpr uint8_t SmgpParameter = 6;
inline constexpr uint8_t DriverTableFirstParameter = 7;    // 7..22
inline constexpr uint8_t MicrostepTableFirstParameter = 23; // 23..38

struct TSmgpRegister {
  int Lsmd = 0;         // 0..2
  bool SpiCs = false;
  bool SpiClk = false;
  bool PoPH = false;
  bool PoFD = false;
  bool PoDAC = false;
  bool CsCommInd = false;
  int SpiClkDiv = 255;  // 0..255
  bool SpiContUpd = false;
  bool operator==(const TSmgpRegister &) const = default;
};

// The register value as written (bit 20 set) and the fields of a value read.
uint32_t PackSmgp(const TSmgpRegister &r);
TSmgpRegister UnpackSmgp(uint32_t value);

// A byte as a cell shows it: two upper-case hexadecimal digits ("0A").
QString CellText(uint8_t byte);
// A cell that can be sent or saved: exactly two characters 0-9, A-F or a-f.
bool CellValid(const QString &cell);
bool CellsValid(const TTableCells &cells);
// The message shown when a cell is not valid.
extern const QString CellsInvalidText;

// The value of global parameter first + k from cells 4k..4k + 3 (valid cells).
int32_t PackCells(const TTableCells &cells, int k);
// Cells 4k..4k + 3 from the value of global parameter first + k.
void UnpackCells(int32_t value, TTableCells &cells, int k);
// The value of global parameter 23 + k from table entries 4k..4k + 3 (the lowest 8
// bits of each entry).
int32_t PackEntries(const TStepTable &table, int k);
// A computed table as cells.
TTableCells CellsFromTable(const TStepTable &table);
