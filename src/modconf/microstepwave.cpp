// The microstep wave formula.

#include "modconf/microstepwave.h"

#include "modules/moduleconfiguration.h"

#include <cmath>

const TStepTable DefaultMicrostepTable = ChipDefaultMicrostepTable;

namespace {

long double Sine(long double x) { return sinl(x); }
// 2/π · x
long double Triangle(long double x) { return 0.6366197723676L * x; }
// Rises as the sine's chord up to π/4, then stays at 1/√2.
long double Clipped(long double x) {
  // At π/4 the first branch reaches about 0.7071, the same 1/√2 as the flat part, so the shape has
  // no jump.
  return x < 0.7853981633974L ? 0.9003163161571L * x : 1.0L / sqrtl(2.0L);
}

// Truncation toward zero into an int; the values here are small.
int Trunc(long double v) { return int(truncl(v)); }

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

} // namespace

long double ClampSigma(long double sigma) { return sigma < -1.0L ? -1.0L : (sigma > 1.0L ? 1.0L : sigma); }

long double WaveShape(long double x, long double s) {
  const long double sine = Sine(x);
  if (s > 0) return sine + s * (Clipped(x) - sine);
  // Negative s moves the shape from the sine toward the triangle: s = -1 gives sine - (sine -
  // triangle) = triangle.
  return sine + s * (sine - Triangle(x));
}

TStepTable MicrostepTable(long double sigma, long double offset, bool sixtyFourSteps) {
  const long double s = ClampSigma(sigma);
  const long double o = offset;
  // The shortcut is tested after clamping, so a sigma of 5 counts as 1 and gets a computed table.
  if (!sixtyFourSteps && s == 0 && o == 0) return DefaultMicrostepTable;
  TStepTable t{};
  for (int i = 0; i < 64; ++i) {
    const long double x = i * 1.570796326795L / 64;
    const long double e = WaveShape(x, s);
    if (!sixtyFourSteps) {
      int v = Trunc(o + (60 - o) * e + 0.5L);
      // Rounds to the nearest multiple of 4, ties upward: 5 gives 4, 6 gives 8, 7 gives 8.
      if (o == 0) v = ((v + 2) / 4) * 4;
      t[size_t(i)] = Clamp(v, 0, 60);
    } else {
      const long double o3 = o + 3;
      const int v = Clamp(Trunc(o3 + (63 - o3) * e + 0.5L), 0, 63);
      // With offset 0 the first entry is Trunc(3.5) = 3, stored as 3 XOR 3 = 0.
      t[size_t(i)] = v ^ 3;
    }
  }
  return t;
}
