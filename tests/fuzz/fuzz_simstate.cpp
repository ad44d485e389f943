// libFuzzer target for the virtual module's state file (JSON: program memory,
// configuration, EEPROM copies, tables).
//
// Input: the file's bytes.  A file that is refused changes nothing.  A file that is
// taken must be written back in a form that reads back to the same state, and a
// state passed through a larger module and back must come out holding everything it
// went in with (a smaller module keeps what it cannot hold); only the axes the larger
// module has beyond the state's own may come back in addition.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sim/virtualmodule.h"

namespace {

void Check(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

QJsonDocument Json(const QByteArray &state) { return QJsonDocument::fromJson(state); }

// Whether after holds everything before holds: the same values, and before's axes as
// the first of after's.
bool Keeps(const QByteArray &beforeText, const QByteArray &afterText) {
  const QJsonObject before = Json(beforeText).object(), after = Json(afterText).object();
  if (before.keys() != after.keys()) return false;
  for (const QString &key : before.keys()) {
    if (key != QLatin1String("axes")) {
      if (before[key] != after[key]) return false;
      continue;
    }
    const QJsonArray a = before[key].toArray(), b = after[key].toArray();
    if (a.size() > b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_simstate";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  TVirtualClock clock;
  TVirtualModuleIdentity small, large;
  small.MemoryWords = 8;
  small.Motors = 1;
  large.MemoryWords = 64;
  large.Motors = 3;

  TVirtualModule m(clock, small);
  const QByteArray fresh = m.StateData();
  if (!m.RestoreStateData(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)))) {
    Check(m.StateData() == fresh, "a refused state changed the module");
    return 0;
  }
  const QByteArray state = m.StateData();
  TVirtualModule again(clock, small);
  Check(again.RestoreStateData(state), "a written state is refused");
  Check(Json(again.StateData()) == Json(state), "a written state reads back differently");

  TVirtualModule bigger(clock, large);
  Check(bigger.RestoreStateData(state), "a larger module refuses the state");
  TVirtualModule back(clock, small);
  Check(back.RestoreStateData(bigger.StateData()), "the state refused on the way back");
  Check(Keeps(state, back.StateData()), "the state lost something through a larger module");
  return 0;
}
