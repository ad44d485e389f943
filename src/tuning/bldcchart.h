#pragma once
// The live charts of the BLDC configurator without their widgets: the six value kinds
// the configurator polls, and one chart's sample arrays, write position and scales.
//
// A chart is a strip of 281 pixel columns, 120 pixels high, with a left (red) and a
// right (blue) axis.  Each axis shows one value kind (or none) and has one sample per
// column.
//
// One column is one complete poll cycle (all six values read).  The values of a cycle
// are written at the chart's write position; at the end of the cycle the position
// moves one column right.  Once it stands at the last column, the end of a cycle
// instead moves the arrays of both shown axes one column left (dropping the oldest
// sample), so the newest cycle is always at the right edge and the curves scroll.
// Both curves of a chart thus show samples of the same cycle in the same column, with
// no gaps during the first sweep and the same time scale before and after it.  (A
// write position that advanced per reply would leave five columns between the samples
// of a kind during the first sweep, drawn as zeros, and sweep six times faster than
// the scrolling after it.)  A cycle that is cut short (the poll restarts at the first
// value after a write or a motion command) is simply overwritten by the next one.
//
// Until the first cycle has been written in the last column, only the columns of
// complete cycles are drawn and scaled: the columns ahead of the write position hold
// no samples yet, and drawing them as zeros would show values the motor never had (and
// stretch the scale to include 0).
//
// Selecting another kind for an axis changes only the kind: its array keeps the
// samples it has (zeros at first) until new samples replace them; the array of an axis
// showing no kind does not scroll.

#include <QList>
#include <QPoint>

#include <array>
#include <cstdint>
#include <utility>

// The value kinds, in the order of the chart selectors' items.
enum TBLDCValueKind : uint32_t {
  vkNone = 0,
  vkTargetPosition = 1,
  vkActualPosition = 2,
  vkRampVelocity = 3,
  vkActualVelocity = 4,
  vkActualCurrent = 5,
  vkActualPWM = 6,
};
inline constexpr int BLDCValueKindCount = 7;

struct TBLDCValueKindInfo {
  const char *Item;  // selector item
  const char *Label; // label of the live number field ("" for none)
};
// Items and labels of the kinds 0..6.
const std::array<TBLDCValueKindInfo, BLDCValueKindCount> &BLDCValueKinds();

// The axis parameter polled for a kind; parameter 2 or 13 for the ramp-generator
// velocity depending on the module type (ModuleReadsRampVelocityFromParameter2).
// -1 for vkNone.
int BLDCPolledParameter(uint32_t kind, int moduleType);
// The kind a polled parameter belongs to (2 and 13 both give vkRampVelocity); vkNone
// for any other parameter.
uint32_t BLDCKindOfParameter(int parameter);
// The parameter polled after `parameter` in the cycle 0, 1, 2 or 13, 3, 150, 153, 0...
int BLDCNextPolledParameter(int parameter, int moduleType);

// The scale of one axis: the values at the bottom and the top edge, and pixels per
// unit.
struct TChartAxisScale {
  int64_t Min = 0, Max = 0;
  double Scale = 0;
};

class TBLDCChart {
public:
  static constexpr int Width = 281;
  static constexpr int Height = 120;
  static constexpr int LastIndex = Width - 1;

  std::array<int32_t, Width> Left{}, Right{};
  int Count = 0;              // write position, 0..LastIndex
  int Filled = 0;             // columns 0..Filled-1 hold complete cycles (Width once scrolling)
  uint32_t KindLeft = vkNone; // the kinds drawn on the axes
  uint32_t KindRight = vkNone;
  bool EqualScales = false;

  bool ShowsAnything() const { return KindLeft != vkNone || KindRight != vkNone; }
  // A polled value of `kind`: stored at the write position of every axis showing it.
  void Sample(uint32_t kind, int32_t value);
  // End of a poll cycle, when the chart shows any kind: the write position moves one
  // column right, or, at the last column, the shown axes' arrays scroll one column left.
  void Advance();

  // The scales of both axes for a picture `height` pixels high: each axis spans the
  // smallest to largest of its filled columns (with equal scales, both axes span both);
  // a span below height - 2 is widened downwards to height - 2 when the largest value
  // is above 0, upwards otherwise.
  TChartAxisScale LeftScale(int height = Height) const { return Scales(height).first; }
  TChartAxisScale RightScale(int height = Height) const { return Scales(height).second; }
  std::pair<TChartAxisScale, TChartAxisScale> Scales(int height = Height) const;
  // The polyline of a curve: one point per filled column, (i, height - 1 -
  // trunc((sample - min) * scale)).
  QList<QPoint> Curve(const std::array<int32_t, Width> &data, const TChartAxisScale &scale,
                      int height = Height) const;
};
