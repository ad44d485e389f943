// Reading version replies for the module search.

#include "directmode/modulesearch.h"

#include "core/globalsettings.h"
#include "modules/modulecatalogue.h"
#include "lang/instructionset.h"

#include <span>

namespace {
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
} // namespace

// The forms are tried in order, digits first. 'S' and 'Q' are not digits, so at most one form
// matches. Example: addr 12 with c1..c4 = 'S','1','2','0' gives "12;S120" followed by c5 to c8 as
// they are.
std::optional<QString> ModuleSearchEntry(int addr, const uint8_t *reply) {
  const uint8_t *c = reply; // c[1]..c[8] are the version characters
  const QString a = QString::number(addr);
  if (IsDigit(c[1]) && IsDigit(c[2]) && IsDigit(c[3]))
    return a + ";VRAX-" + VersionDisplayText(std::span<const uint8_t>(reply, 9));
  if (c[1] == 'S' && IsDigit(c[2]) && IsDigit(c[3]) && IsDigit(c[4])) {
    QString s;
    // All eight characters are copied byte for byte as Latin-1, trailing ones included.
    for (int i = 1; i <= 8; ++i) s += QLatin1Char(char(c[i]));
    return a + ";" + s;
  }
  if (c[1] == 'Q' && c[2] == 'V' && c[3] == 'X')
    return a + ";" + QString::fromLatin1(QVXFamilyName.data(), qsizetype(QVXFamilyName.size()));
  return std::nullopt;
}

int ModuleSearchEntryAddress(const QString &entry) {
  bool ok = false;
  // Only the text before the first ";" is parsed: "12;S120..." gives 12. A non-numeric or empty
  // prefix makes toInt fail, and the result is -1.
  const int a = entry.section(';', 0, 0).toInt(&ok);
  return ok ? a : -1;
}

void TakeOverModuleAddress(TGlobalSettings &s, int address) {
  // Negative addresses, such as the -1 from a failed parse, leave the settings unchanged.
  if (address < 0) return;
  const uint32_t a = uint32_t(address);
  switch (s.ConnectionType) {
  case ctZindelCAN: s.ZindelSendID = a; break;
  case ctKorvoCAN: s.USB_CANSendID = a; break;
  case ctKorvoIIC: s.USB_IICAddress = uint8_t(a); break;
  case ctKorvoRS485: s.USB_RS485Address = uint8_t(a); break;
  case ctESDCAN: s.ESD_CANSendID = a; break;
  case ctKvaserCAN: s.Kvaser_CANSendID = a; break;
  default: s.ComAddress = uint8_t(a); break; // serial port, direct USB, virtual module
  }
}
