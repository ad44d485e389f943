// Table cells and the SMGP register.

#include "modconf/tablecells.h"

const QString CellsInvalidText = QStringLiteral("All values in the table must be set\r"
                                                "to two digit hexadecimal values first!");

uint32_t PackSmgp(const TSmgpRegister &r) {
  // Lsmd is masked to two bits, so a value above 3 cannot spill into SPI_CS; the 0..2 range itself
  // is not checked here.
  uint32_t v = uint32_t(r.Lsmd) & 3u;
  if (r.SpiCs) v |= 1u << 2;
  if (r.SpiClk) v |= 1u << 3;
  if (r.PoPH) v |= 1u << 4;
  if (r.PoFD) v |= 1u << 5;
  if (r.PoDAC) v |= 1u << 6;
  if (r.CsCommInd) v |= 1u << 7;
  // SPI_CLKDIV is masked to 8 bits: the default 255 puts 0xFF00 into the value.
  v |= (uint32_t(r.SpiClkDiv) & 0xFFu) << 8;
  if (r.SpiContUpd) v |= 1u << 16;
  // Bit 20 goes into every packed value, but UnpackSmgp never reads it back, so any bit outside
  // the listed fields is lost on a read.
  return v | (1u << 20);
}

TSmgpRegister UnpackSmgp(uint32_t v) {
  TSmgpRegister r;
  r.Lsmd = int(v & 3u);
  r.SpiCs = v & (1u << 2);
  r.SpiClk = v & (1u << 3);
  r.PoPH = v & (1u << 4);
  r.PoFD = v & (1u << 5);
  r.PoDAC = v & (1u << 6);
  r.CsCommInd = v & (1u << 7);
  r.SpiClkDiv = int((v >> 8) & 0xFFu);
  r.SpiContUpd = v & (1u << 16);
  return r;
}

// Always two digits, zero-padded and upper case: 10 gives "0A", 255 gives "FF".
QString CellText(uint8_t byte) { return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper(); }

bool CellValid(const QString &cell) {
  if (cell.size() != 2) return false;
  for (QChar c : cell) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f'))) return false;
  }
  return true;
}

bool CellsValid(const TTableCells &cells) {
  for (const QString &c : cells)
    if (!CellValid(c)) return false;
  return true;
}

int32_t PackCells(const TTableCells &cells, int k) {
  uint32_t v = 0;
  // Cells are taken from the highest down, so cell 4k ends in bits 0-7. Cells "01","02","03","04"
  // with k = 0 give 0x04030201. Cells should pass CellsValid first.
  for (int j = 3; j >= 0; --j) v = (v << 8) | (cells[size_t(4 * k + j)].toUInt(nullptr, 16) & 0xFFu);
  return int32_t(v);
}

void UnpackCells(int32_t value, TTableCells &cells, int k) {
  const uint32_t v = uint32_t(value);
  // The inverse of PackCells: byte j of the value becomes cell 4k + j.
  for (int j = 0; j < 4; ++j) cells[size_t(4 * k + j)] = CellText(uint8_t(v >> (8 * j)));
}

int32_t PackEntries(const TStepTable &table, int k) {
  uint32_t v = 0;
  // Only the lowest 8 bits of each entry are kept, so an entry of -1 becomes 0xFF.
  for (int j = 3; j >= 0; --j) v = (v << 8) | (uint32_t(table[size_t(4 * k + j)]) & 0xFFu);
  return int32_t(v);
}

TTableCells CellsFromTable(const TStepTable &table) {
  TTableCells cells;
  for (size_t i = 0; i < 64; ++i) cells[i] = CellText(uint8_t(table[i]));
  return cells;
}
