// Reading KAPL.INI: a settings file just under the size limit (MaxSettingsFileBytes),
// full of sections and keys the workbench does not know, with its own keys at the
// end, loaded by LoadGlobalSettings and saved back by SaveGlobalSettings, next to the
// floor: reading the same bytes and splitting them into lines.
//
//   bench_settings [REPEATS]      (default 5; the best run counts)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/globalsettings.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  QTemporaryDir tmp;
  const QString path = tmp.filePath(QStringLiteral("KAPL.INI"));
  QByteArray text;
  for (int s = 0; text.size() < MaxSettingsFileBytes - 64 * 1024; ++s) {
    text += "[Other" + QByteArray::number(s) + "]\r\n";
    for (int k = 0; k < 40; ++k) text += "Key" + QByteArray::number(k) + "=some value " + QByteArray::number(s) + "\r\n";
  }
  text += "[Interface]\r\nType=0\r\nPort=/dev/ttyUSB0\r\nBaud=19200\r\n[Assembler]\r\nIncludePath=/usr/share/kapl\r\n";
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return 2;
  }
  const qsizetype lines = text.count('\n');

  double load = 1e99, save = 1e99, floor = 1e99;
  for (int r = 0; r < repeats; ++r) {
    QElapsedTimer t;
    t.start();
    TGlobalSettings s;
    LoadGlobalSettings(s, path, TLibraryProbes());
    load = std::min(load, t.nsecsElapsed() / 1e9);
    if (s.ComBaud != 19200) return 2;

    t.restart();
    if (!SaveGlobalSettings(s, path)) return 2;
    save = std::min(save, t.nsecsElapsed() / 1e9);

    t.restart();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 2;
    const QList<QByteArray> split = f.readAll().split('\n');
    floor = std::min(floor, t.nsecsElapsed() / 1e9);
    if (split.size() < lines) return 2;
  }
  std::printf("KAPL.INI: %.1f MiB, %lld lines\n", text.size() / 1048576.0, static_cast<long long>(lines));
  std::printf("load (every key):          %8.3f s\n", load);
  std::printf("save (every key):          %8.3f s\n", save);
  std::printf("read and split (floor):    %8.3f s\n", floor);
  std::printf("load / floor:              %8.1f x\n", load / floor);
  std::printf("save / floor:              %8.1f x\n", save / floor);
  return 0;
}
