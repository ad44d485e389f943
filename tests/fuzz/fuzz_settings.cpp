// libFuzzer target for KAPL.INI: the INI text editor, the settings read from it and
// written back, and the CAN mapping read from the same file.
//
// Input: the file's bytes.  Whatever they are:
//   - parsing and writing back unchanged gives the same bytes;
//   - setting a value and parsing the result again reads that value back, and a key
//     that was not set keeps its value;
//   - the settings loaded from the file, saved into it and loaded again are the same
//     (the module address is saved from the active connection's address);
//   - the CAN mapping resolves or refuses every card, net and channel number;
//   - what the workbench remembers (its own sections) loaded, saved and loaded again is
//     the same, and saving it changes none of the settings.

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "comm/canlayer.h"
#include "core/globalsettings.h"
#include "core/workbenchmemory.h"

namespace {

void Check(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// In memory where there is such a folder: saving syncs the file to disk.
const QString &IniPath() {
  static const QString dir = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
  static const QString path = QDir(dir).filePath(QStringLiteral("fuzz_settings_%1.ini").arg(::getpid()));
  return path;
}

void WriteIni(const QByteArray &bytes) {
  QFile f(IniPath());
  Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size(), "temporary file");
}

void Document(const QByteArray &bytes) {
  TIniDocument ini(bytes);
  Check(ini.ToBytes() == bytes, "an unchanged document is not its bytes");
  const QString sections[] = {QStringLiteral("Interface"), QStringLiteral("CAN"), QStringLiteral("device"),
                              QStringLiteral("New Section")};
  const QString keys[] = {QStringLiteral("Type"), QStringLiteral("Port"), QStringLiteral("zindel"),
                          QStringLiteral("Fresh")};
  std::optional<QString> before[4][4];
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 4; ++k) before[s][k] = ini.Value(sections[s], keys[k]);
  // Set one key per section, chosen by the input, to a value taken from it.
  const int chosen = bytes.isEmpty() ? 0 : uint8_t(bytes[0]) % 4;
  const QString value = QString::fromLatin1(bytes.left(12)).remove(QLatin1Char('\0')).simplified();
  for (int s = 0; s < 4; ++s) ini.SetValue(sections[s], keys[chosen], value);
  const TIniDocument again(ini.ToBytes());
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 4; ++k) {
      const std::optional<QString> now = again.Value(sections[s], keys[k]);
      if (k == chosen) Check(now == value, "a value set is not read back");
      else Check(now == before[s][k], "a value not set has changed");
    }
}

void Settings() {
  TGlobalSettings first;
  LoadGlobalSettings(first, IniPath(), TLibraryProbes());
  Check(SaveGlobalSettings(first, IniPath()), "the settings cannot be saved");
  TGlobalSettings second;
  LoadGlobalSettings(second, IniPath(), TLibraryProbes());
  first.ComAddress = uint8_t(first.DeviceAddress());
  Check(first == second, "saved settings read back differently");

  const TCanMapping mapping = TCanMapping::FromSettingsFile(IniPath());
  for (uint8_t kind : {uint8_t(ckZindel), uint8_t(ckEsd), uint8_t(ckKvaser), uint8_t(99)})
    for (int number : {-1, 0, 1, 7, 255}) {
      QString plugin, iface;
      if (mapping.Resolve(kind, number, plugin, iface)) Check(!plugin.isEmpty() && !iface.isEmpty(), "empty mapping");
    }
}

void Memory() {
  TGlobalSettings settings;
  LoadGlobalSettings(settings, IniPath(), TLibraryProbes());
  TWorkbenchMemory first;
  LoadWorkbenchMemory(first, IniPath());
  Check(SaveWorkbenchMemory(first, IniPath()), "the workbench memory cannot be saved");
  TWorkbenchMemory second;
  LoadWorkbenchMemory(second, IniPath());
  Check(first == second, "saved workbench memory reads back differently");
  TGlobalSettings after;
  LoadGlobalSettings(after, IniPath(), TLibraryProbes());
  Check(settings == after, "saving the workbench memory changed the settings");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_settings";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  Document(bytes);
  WriteIni(bytes);
  Settings();
  Memory();
  return 0;
}
