#pragma once
// Peak resident memory of this process in KiB (VmHWM), 0 where unknown.
#include <QFile>
#include <QString>

inline long PeakMemoryKiB() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}
