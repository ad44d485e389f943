/*
 * Identifies a module from the 9-byte reply to the firmware-version command and answers catalogue
 * questions about program support. The two identify functions accept the same reply under
 * different rules. The looser transfer-window rule and the stricter debugger rule both fill a
 * TModuleIdentity that stays invalid and zeroed when neither the numeric form nor the older "QVX"
 * form matches. TCatalogueRules forwards each TProgramModuleRules question to the module
 * catalogue. Callers such as the debugger then compare the identity's type and firmware with those
 * answers.
 */
#include "modules/moduleidentity.h"

#include <span>

#include "modules/modulecatalogue.h"
#include "lang/instructionset.h"

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Characters 1..3 of the reply spell "QVX" for the older family; byte 0 is not part of the version
// text.
bool IsOlderFamily(const uint8_t *r) { return r[1] == 'Q' && r[2] == 'V' && r[3] == 'X'; }

// The argument is unused: every module of the older family gets the one family name.
QString OlderFamilyName(const uint8_t *) {
  return QString::fromLatin1(QVXFamilyName.data(), qsizetype(QVXFamilyName.size()));
}

// A version text that FirmwareVersionFromVersion cannot convert gives firmware 0 instead of an
// exception, so the identity stays valid with an unknown firmware.
int FirmwareOf(const uint8_t *r) {
  try {
    return FirmwareVersionFromVersion(std::span<const uint8_t>(r, 9));
  } catch (const EConvertError &) {
    return 0;
  }
}

} // namespace

TModuleIdentity IdentifyForTransfer(const uint8_t *r) {
  TModuleIdentity id;
  const std::span<const uint8_t> reply(r, 9);
  // Only characters 1..3 are checked here, so a reply whose later characters are not digits still
  // passes; its firmware then comes out as 0 through FirmwareOf.
  if ((IsDigit(r[1]) || r[1] == 'C') && IsDigit(r[2]) && IsDigit(r[3])) {
    id.Valid = true;
    id.DisplayName = QStringLiteral("VRAX-") + VersionDisplayText(reply);
    id.ModuleType = ModuleTypeFromVersion(reply);
    id.FirmwareVersion = FirmwareOf(r);
  } else if (IsOlderFamily(r)) {
    id.Valid = true;
    id.DisplayName = OlderFamilyName(r);
    id.ModuleType = OlderFamilyModuleType;
    id.FirmwareVersion = FirmwareOf(r);
  }
  return id;
}

TModuleIdentity IdentifyForDebugger(const uint8_t *r) {
  TModuleIdentity id;
  const std::span<const uint8_t> reply(r, 9);
  // Characters 7 and 8 must also be digits, so a reply accepted for transfer can be rejected here.
  if ((IsDigit(r[1]) || r[1] == 'C') && IsDigit(r[2]) && IsDigit(r[3]) && IsDigit(r[7]) &&
      IsDigit(r[8])) {
    id.Valid = true;
    id.DisplayName = QStringLiteral("VRAX-") + VersionDisplayText(reply);
    id.ModuleType = ModuleTypeFromVersion(reply);
    id.FirmwareVersion = FirmwareOf(r);
  } else if (IsOlderFamily(r)) {
    // The older family's version text is "QVXV#.##"; characters that are not digits
    // count as 0 rather than failing, as the family's modules always send digits.
    auto digit = [r](int i) { return IsDigit(r[i]) ? r[i] - '0' : 0; };
    id.Valid = true;
    id.DisplayName = OlderFamilyName(r);
    id.ModuleType = OlderFamilyModuleType;
    // For the text "QVXV1.06" characters 5, 7 and 8 are '1', '0' and '6', giving 1*100 + 0*10 + 6
    // = 106.
    id.FirmwareVersion = digit(5) * 100 + digit(7) * 10 + digit(8);
  }
  return id;
}

QString FirmwareRevisionText(int version) {
  // The hundreds become the major part and the rest is padded to two digits: 106 gives "1.06", 5
  // gives "0.05", 1234 gives "12.34".
  return QStringLiteral("%1.%2").arg(version / 100).arg(version % 100, 2, 10, QLatin1Char('0'));
}

QString MinDownloadFirmwareText(const QString &moduleName, int minVersion) {
  // "\r" separates the lines of the message box text.
  return QStringLiteral("The %1 needs firmware revision %2 or later\rfor KAPL program downloading.\rPlease upgrade the module firmware.")
      .arg(moduleName, FirmwareRevisionText(minVersion));
}

namespace {

class TCatalogueRules final : public TProgramModuleRules {
public:
  bool TakesPrograms(int type) const override { return ModuleHasFeature(type, mfDownload); }
  int MinDownloadFirmware(int type) const override { return ModuleMinDownloadVersion(type); }
  bool SupportsDebugging(int type) const override {
    // Debugging needs both catalogue features, so a type marked for debugging but not for download
    // is refused.
    return ModuleHasFeature(type, mfDownload) && ModuleHasFeature(type, mfDebug);
  }
  int MinDebugVersion(int type) const override { return ModuleMinDebugVersion(type); }
  QString ModuleName(int type) const override {
    const std::string_view n = FindModule(type).Name;
    return QString::fromLatin1(n.data(), qsizetype(n.size()));
  }
};

} // namespace

const TProgramModuleRules &CatalogueModuleRules() {
  // The function-local static is built on the first call and then shared, so every caller gets the
  // same object.
  static const TCatalogueRules rules;
  return rules;
}
