// The BLDC configurator's value kinds and chart data.

#include "tuning/bldcchart.h"

#include "modules/modulecatalogue.h"

#include <algorithm>
#include <cmath>

// Built on the first call and shared by every caller afterwards; each entry holds a name and a
// label, and the first entry has an empty label.
const std::array<TBLDCValueKindInfo, BLDCValueKindCount> &BLDCValueKinds() {
  static const std::array<TBLDCValueKindInfo, BLDCValueKindCount> kinds = {{
      {"None", ""},
      {"Target Position", "Target position:"},
      {"Actual Position", "Actual position:"},
      {"Ramp gen. Velocity", "Ramp gen. vel.:"},
      {"Actual Velocity", "Actual velocity:"},
      {"Actual Current", "Actual current:"},
      {"Actual PWM", "Actual PWM:"},
  }};
  return kinds;
}

// Returns -1 for any kind that is not polled. The ramp generator velocity comes from parameter 2
// or parameter 13, depending on the module type.
int BLDCPolledParameter(uint32_t kind, int moduleType) {
  switch (kind) {
  case vkTargetPosition: return 0;
  case vkActualPosition: return 1;
  case vkRampVelocity: return ModuleReadsRampVelocityFromParameter2(moduleType) ? 2 : 13;
  case vkActualVelocity: return 3;
  case vkActualCurrent: return 150;
  case vkActualPWM: return 153;
  default: return -1;
  }
}

// Both 2 and 13 map to the ramp velocity, so a reply from either kind of module is recognised.
uint32_t BLDCKindOfParameter(int parameter) {
  switch (parameter) {
  case 0: return vkTargetPosition;
  case 1: return vkActualPosition;
  case 2:
  case 13: return vkRampVelocity;
  case 3: return vkActualVelocity;
  case 150: return vkActualCurrent;
  case 153: return vkActualPWM;
  default: return vkNone;
  }
}

// The poll cycle runs 0, 1, 2 or 13, 3, 150, 153 and then back to 0; any parameter not in the
// cycle also restarts it at 0.
int BLDCNextPolledParameter(int parameter, int moduleType) {
  switch (parameter) {
  case 0: return 1;
  case 1: return ModuleReadsRampVelocityFromParameter2(moduleType) ? 2 : 13;
  case 2:
  case 13: return 3;
  case 3: return 150;
  case 150: return 153;
  default: return 0;
  }
}

// The sample goes into column Count on each side whose kind matches, so both sides can show the
// same kind.
void TBLDCChart::Sample(uint32_t kind, int32_t value) {
  if (kind == vkNone) return;
  if (KindLeft == kind) Left[size_t(Count)] = value;
  if (KindRight == kind) Right[size_t(Count)] = value;
}

// Columns fill from left to right until Count reaches LastIndex. After that, each side that shows
// a kind shifts left by one and drops its oldest column. Count stays at LastIndex, so later
// samples overwrite the last column.
void TBLDCChart::Advance() {
  if (!ShowsAnything()) return;
  if (Count < LastIndex) {
    Filled = ++Count;
    return;
  }
  Filled = Width;
  // The last column keeps its value until the next cycle writes it.
  for (auto [kind, data] : {std::pair{KindLeft, &Left}, std::pair{KindRight, &Right}})
    if (kind != vkNone) std::copy(data->begin() + 1, data->end(), data->begin());
}

std::pair<TChartAxisScale, TChartAxisScale> TBLDCChart::Scales(int height) const {
  TChartAxisScale l, r;
  const int n = std::clamp(Filled, 0, Width);
  // With no columns filled, both scales keep the Min and Max that TChartAxisScale starts with.
  if (n > 0) {
    const auto [minL, maxL] = std::minmax_element(Left.begin(), Left.begin() + n);
    const auto [minR, maxR] = std::minmax_element(Right.begin(), Right.begin() + n);
    l.Min = *minL;
    l.Max = *maxL;
    r.Min = *minR;
    r.Max = *maxR;
  }
  if (EqualScales) {
    l.Max = r.Max = std::max(l.Max, r.Max);
    l.Min = r.Min = std::min(l.Min, r.Min);
  }
  // The spans are taken in 64 bits: two 32-bit samples can lie further apart than a
  // 32-bit number reaches.
  const int64_t span = height - 2;
  for (TChartAxisScale *a : {&l, &r}) {
    // A range narrower than the drawing height is widened. For example, height 102 gives span 100;
    // with Min 10 and Max 40, Max is positive, so Min becomes -90 and Scale becomes 100/130.
    if (a->Max - a->Min < span) {
      if (a->Max > 0)
        a->Min -= span;
      else
        a->Max += span;
    }
    a->Scale = double(span) / double(a->Max - a->Min);
  }
  return {l, r};
}

QList<QPoint> TBLDCChart::Curve(const std::array<int32_t, Width> &data, const TChartAxisScale &scale,
                                int height) const {
  QList<QPoint> points;
  const int n = std::clamp(Filled, 0, Width);
  points.reserve(n);
  for (int i = 0; i < n; ++i) {
    // The sample is measured from Min in 64 bits and truncated, then flipped so that larger values
    // sit higher. With the example scale, the value 40 gives y = 100, which is drawn at row 1.
    const double y = std::trunc(double(int64_t(data[size_t(i)]) - scale.Min) * scale.Scale);
    points.append(QPoint(i, height - 1 - int(y)));
  }
  return points;
}
