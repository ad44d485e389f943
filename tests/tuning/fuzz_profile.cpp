// libFuzzer target for the LoadSense profile reader: a text file's contents as the
// profiler's Load reads them, and what the loaded values become in the graph.
//
// The input is the file's contents.  No input may crash the reader; a text that loads
// saves into a text that loads again, and that text saves unchanged (whatever a file
// holds is written so that it reads back); and whatever loads keeps the graph's
// geometry inside the graph: every bar in a column of the graph and at most its
// height, the scroll range and every label within their integers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QCoreApplication>

#include "core/userdialogs.h"
#include "tuning/stallprofiler.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

class TQuiet : public TMessageService, public TDialogService {
public:
  int ShowMessageBoxAt(const QString &, int, unsigned, int, int, int) override { return mrOK; }
  QString OpenFileName(const QString &, const QString &, const QString &, TFolderKind) override {
    return {};
  }
  QString SaveFileName(const QString &, const QString &, const QString &, const QString &,
                       TFolderKind) override {
    return {};
  }
  QString FolderName(const QString &, const QString &) override { return {}; }
  TPrintChoice PrintSetup(const QString &, bool) override { return {}; }
};

void CheckGraph(const TStallProfiler &profiler, int scroll, int width, int height) {
  for (const TProfileBar &b : profiler.Bars(scroll, width, height)) {
    Check(b.X >= ProfileGraphMargin && b.X < width);
    Check(b.Height >= 0 && b.Height <= height);
    Check(b.Point >= 0 && size_t(b.Point) < profiler.ProfileData().size());
  }
  for (int c = 0; c <= width; c += 7) {
    (void)profiler.XLabel(scroll, c);
    (void)profiler.ColumnSpeed(scroll, c);
  }
  const int point = profiler.PointAt(scroll, width, width / 2);
  Check(point >= -1 && (point < 0 || !profiler.PointToolTip(point).isEmpty()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_profile";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
  TProfile profile;
  bool limits = false;
  QString error;
  if (!ParseProfileText(text, profile, limits, &error)) {
    Check(!error.isEmpty());
    return 0;
  }
  // Saved and loaded again: the same points, and the same text once more.
  const QByteArray saved = ProfileText(profile, limits);
  TProfile again;
  bool limitsAgain = !limits;
  Check(ParseProfileText(saved, again, limitsAgain, &error));
  Check(again.size() == profile.size() && limitsAgain == (limits && !profile.empty()));
  for (size_t i = 0; i < profile.size(); ++i) Check(again[i].Velocity == profile[i].Velocity);
  Check(ProfileText(again, limitsAgain) == saved);

  // The graph of the profiler's window (516 x 271) and of a narrow one.
  TQuiet quiet;
  TStallProfiler profiler(nullptr, quiet, quiet);
  profiler.SetLoadedProfile(profile, limits);
  for (int width : {516, 5}) {
    const int max = profiler.ScrollMaximum(width);
    Check(max >= 0 && max <= INT32_MAX - width);
    CheckGraph(profiler, 0, width, 271);
    CheckGraph(profiler, max, width, 271);
    CheckGraph(profiler, max / 2, width, 271);
  }
  return 0;
}
