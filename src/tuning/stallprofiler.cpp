#include "tuning/stallprofiler.h"

#include "comm/requestengine.h"
#include "core/clock.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

TStallProfiler::TStallProfiler(TRequestEngine *engine, TMessageService &messages, TDialogService &dialogs,
                               QObject *parent)
    : QObject(parent), engine_(engine), messages_(messages), dialogs_(dialogs) {}

// ---------------------------------------------------------------------------------
// Sweep

int32_t TStallProfiler::Request(uint8_t cmd, uint8_t type, int32_t value) {
  // At most one request per tick: wait (with the event loop running) for the rest of it.
  const TClock &clock = engine_->Clock();
  if (requested_) {
    const qint64 due = lastRequestMs_ + SweepTickMs;
    const qint64 leftUs = due * 1000 - clock.NowUs();
    if (leftUs > 0) // the wait ends when the clock reaches the tick (its time-out a little later)
      engine_->WaitFor([&] { return clock.NowMs() >= due; }, int((leftUs + 999) / 1000));
  }
  requested_ = true;
  lastRequestMs_ = clock.NowMs();
  if (!engine_->SendKAPLAndWait(engine_->Settings().DeviceAddress(), cmd, type, uint8_t(motor_), value))
    throw EConnection("no reply");
  return engine_->KAPLReplyValue;
}

TSweepEnd TStallProfiler::Sweep(const TSweepSettings &s) {
  if (!engine_) return seRefused;
  if (s.VStart == s.VEnd) {
    messages_.ErrorBox(ProfilerEqualVelocitiesText);
    return seRefused;
  }
  if (s.UseLimits && s.X1 == s.X2) {
    messages_.ErrorBox(ProfilerEqualLimitsText);
    return seRefused;
  }
  AbortFlag = false;
  CanCloseFlag = false;
  requested_ = false;
  profileExported_ = false;
  emit SweepRunning(true);

  motor_ = s.Motor;
  vStart_ = s.VStart;
  vEnd_ = s.VEnd;
  direction_ = s.VEnd < s.VStart ? -1 : 1;
  useLimits_ = s.UseLimits;
  profile_.clear();
  buffer_.fill(0);
  emit ProfileChanged();

  TSweepEnd end = seCompleted;
  try {
    Request(5, 203, 2048); // mixed decay off
    Request(5, 205, 0);    // stall detection off
    if (!s.UseLimits) {
      SweepWithoutLimits(s);
    } else if (!SweepWithLimits(s)) {
      end = seUnreachable;
      messages_.ErrorBox(ProfilerUnreachableText);
    }
    Request(3, 0, 0);
    if (end == seCompleted && AbortFlag) end = seAborted;
  } catch (const EConnection &) {
    messages_.ErrorBox(ProfilerConnectionLostText);
    end = seConnectionLost;
  }

  emit ActualVelocity(0);
  CanCloseFlag = true;
  emit SweepRunning(false);
  return end;
}

void TStallProfiler::SweepWithoutLimits(const TSweepSettings &s) {
  Request(5, 5, 2047);
  const int dir = s.VStart < s.VEnd ? 1 : -1;
  int v = s.VStart;
  for (;;) {
    if (v >= 0) Request(1, 0, v);
    else Request(2, 0, -v);
    for (;;) {
      const int32_t actual = Gap(3);
      emit ActualVelocity(actual);
      if (actual == v || AbortFlag) break;
    }
    // Ten readings, also when the wait ended by Abort.
    for (int i = 0; i < 10; ++i) buffer_[size_t(i)] = double(uint8_t(Gap(206)));
    AddPoint(v, 10);
    v += dir;
    QCoreApplication::processEvents();
    if ((dir > 0 && v > s.VEnd) || (dir < 0 && v < s.VEnd) || AbortFlag) break;
  }
}

// False when a speed could not be reached within the limits.
bool TStallProfiler::SweepWithLimits(const TSweepSettings &s) {
  Request(5, 5, s.Acceleration);
  Request(3, 0, 0);
  Request(5, 0, s.X1); // target position
  Request(5, 1, s.X1); // the motor now stands at X1
  const bool up = s.VStart < s.VEnd;
  int v = s.VStart;
  for (;;) {
    emit ActualVelocity(v);
    Request(5, 4, v);
    Request(4, 0, s.X2);
    if (!Settle(v)) return false;
    if (AbortFlag) return true;
    Readings(Gap(1), s.X2, 0);
    WaitPositionReached();
    Request(4, 0, s.X1);
    const bool back = Settle(v);
    if (back && !AbortFlag) Readings(Gap(1), s.X1, 10);
    // A point whose return travel failed or was aborted keeps the return readings of
    // the point before it.
    AddPoint(v, 20);
    WaitPositionReached();
    if (!back) return false;
    v += up ? speedInc_ : -speedInc_;
    if ((up && v > s.VEnd) || (!up && v < s.VEnd) || AbortFlag) return true;
  }
}

// Waits until |actual speed| equals v; false when the speed falls before that (the
// travel is too short).  Ends early on Abort (true).
bool TStallProfiler::Settle(int v) {
  int32_t prev = 0;
  for (;;) {
    const int32_t speed = std::abs(Gap(3));
    if (speed == v) return true;
    if (speed < prev) return false;
    prev = speed;
    if (AbortFlag) return true;
  }
}

// Ten readings into buffer_[first..first+9], spread over the travel from `from` to
// `target`: reading i is taken once the position has passed from + (i-1) * step, with
// step = (target - from) / 11 truncated toward zero.
void TStallProfiler::Readings(int from, int target, int first) {
  const int step = (target - from) / 11;
  const bool up = target >= from;
  for (int i = 1; i <= 10; ++i) {
    const int64_t mark = int64_t(from) + int64_t(i - 1) * step;
    for (;;) {
      const int32_t pos = Gap(1);
      if ((up ? mark < pos : mark > pos) || pos == target || AbortFlag) break;
    }
    buffer_[size_t(first + i - 1)] = double(uint8_t(Gap(206)));
  }
}

void TStallProfiler::WaitPositionReached() {
  while ((Gap(8) & 0xFF) == 0 && !AbortFlag) {
  }
}

void TStallProfiler::AddPoint(int v, int readings) {
  TProfileData p;
  p.Velocity = v;
  std::copy(buffer_.begin(), buffer_.begin() + readings, p.StallValue.begin());
  p.StdDeviation = SampleStdDeviation(std::span<const double>(p.StallValue.data(), size_t(readings)));
  profile_.push_back(p);
  emit PointAdded();
}

// ---------------------------------------------------------------------------------
// Graph

// A point's distance from the first speed in the direction of the sweep, so that a
// sweep from a high speed down to a low one runs from left to right too.  64 bits: the
// speeds of a file may lie anywhere in the 32-bit range.
int64_t TStallProfiler::SweepDistance(int32_t velocity) const {
  return direction_ * (int64_t(velocity) - int64_t(vStart_));
}

int TStallProfiler::ScrollMaximum(int width) const {
  if (profile_.empty()) return 0;
  const int64_t columns = std::max(1, width - ProfileGraphMargin);
  // The scroll bar's value plus the graph's width stays an int.
  return int(std::clamp<int64_t>(SweepDistance(profile_.back().Velocity) - (columns - 1), 0, INT_MAX - width));
}

std::vector<TProfileBar> TStallProfiler::Bars(int scroll, int width, int height) const {
  std::vector<TProfileBar> bars;
  const int64_t columns = width - ProfileGraphMargin;
  for (size_t i = 0; i < profile_.size(); ++i) {
    const TProfileData &p = profile_[i];
    const int64_t d = SweepDistance(p.Velocity) - scroll;
    if (d < 0 || d >= columns) continue;
    const double top = *std::max_element(p.StallValue.begin(), p.StallValue.end());
    // Readings beyond 0..7 (a file may hold any) draw to the top or not at all.
    const double h = std::clamp(top * height / 7.0, 0.0, double(height));
    bars.push_back({ProfileGraphMargin + int(d), int(std::nearbyint(h)), ProfileColor(p.StdDeviation), int(i)});
  }
  return bars;
}

int TStallProfiler::PointAt(int scroll, int width, int x) const {
  int best = -1, bestDistance = 3;
  for (const TProfileBar &b : Bars(scroll, width, 7)) {
    const int distance = std::abs(b.X - x);
    if (distance <= bestDistance) { // the later point of the same column is drawn on top
      best = b.Point;
      bestDistance = distance;
    }
  }
  return best;
}

QString TStallProfiler::PointToolTip(int index) const {
  if (index < 0 || size_t(index) >= profile_.size()) return {};
  const TProfileData &p = profile_[size_t(index)];
  auto readings = [&](int from) {
    QStringList r;
    for (int i = from; i < from + 10; ++i) r << QString::number(p.StallValue[size_t(i)]);
    return r.join(QStringLiteral(", "));
  };
  QString text = QStringLiteral("Velocity %1").arg(p.Velocity);
  if (useLimits_) {
    text += QStringLiteral("\nForward: ") + readings(0) + QStringLiteral("\nReturn: ") + readings(10);
  } else {
    text += QStringLiteral("\nReadings: ") + readings(0);
  }
  return text + QStringLiteral("\nStandard deviation %1").arg(p.StdDeviation, 0, 'f', 3);
}

std::optional<int64_t> TStallProfiler::ColumnSpeed(int scroll, int c) const {
  const int64_t d = int64_t(scroll) + c - ProfileGraphMargin;
  if (d < 0) return std::nullopt;
  return int64_t(vStart_) + direction_ * d;
}

std::optional<int64_t> TStallProfiler::XLabel(int scroll, int c) const {
  const int64_t d = int64_t(scroll) + c - ProfileGraphMargin;
  if (d < 0 || d % 50 != 0) return std::nullopt;
  return ColumnSpeed(scroll, c);
}

// ---------------------------------------------------------------------------------
// Files

bool TStallProfiler::ExportText() {
  const QString path = dialogs_.SaveFileName(QStringLiteral("Export profile as text"), ProfilerTextFilter,
                                             QStringLiteral("txt"), QString(), fkProfiles);
  if (path.isEmpty()) return false;
  QString error;
  if (!SaveProfileText(path, profile_, useLimits_, &error)) {
    messages_.ErrorBox(QStringLiteral("The profile could not be written to \"%1\":\r%2").arg(path, error));
    return false;
  }
  profileExported_ = true;
  return true;
}

bool TStallProfiler::ExportExcel(const TOpenFileFunction &openFile) {
  if (!ProfileXlsxAvailable()) {
    QString reason;
    SaveProfileXlsx(QString(), profile_, useLimits_, &reason);
    messages_.ErrorBox(QStringLiteral("The spreadsheet export is not available:\r%1.").arg(reason));
    return false;
  }
  const QString path = dialogs_.SaveFileName(QStringLiteral("Export profile as spreadsheet"), ProfilerXlsxFilter,
                                             QStringLiteral("xlsx"), QString(), fkExports);
  if (path.isEmpty()) return false;
  QString error;
  if (!SaveProfileXlsx(path, profile_, useLimits_, &error)) {
    messages_.ErrorBox(QStringLiteral("The spreadsheet \"%1\" could not be written:\r%2").arg(path, error));
    return false;
  }
  profileExported_ = true;
  if (openFile && messages_.Confirm(QStringLiteral("The profile has been exported to \"%1\".\r"
                                                   "Do you want to open it now?")
                                        .arg(path))) {
    const QString failure = openFile(path);
    if (!failure.isEmpty())
      messages_.ErrorBox(QStringLiteral("The spreadsheet \"%1\" could not be opened:\r%2").arg(path, failure));
  }
  return true;
}

TStallProfiler::TLoadResult TStallProfiler::LoadProfile() {
  if (!profileExported_ && !messages_.Confirm(ProfilerLoadQuestionText)) return lrCancelled;
  const QString path = dialogs_.OpenFileName(QStringLiteral("Load profile"), ProfilerLoadFilter, QString(), fkProfiles);
  if (path.isEmpty()) return lrCancelled;
  return LoadProfileFile(path);
}

TStallProfiler::TLoadResult TStallProfiler::LoadProfileFile(const QString &path) {
  profileExported_ = true;
  if (Busy) Busy(true);
  QString reason;
  TProfile loaded;
  bool limits = false;
  const bool ok = LoadProfileText(path, loaded, limits, &reason);
  if (Busy) Busy(false);
  if (!ok) {
    loaded.clear();
    limits = false;
    messages_.ErrorBox(QStringLiteral("%1\r%2").arg(QLatin1String(ProfilerLoadErrorText), reason));
  }
  SetLoadedProfile(std::move(loaded), limits);
  return ok ? lrLoaded : lrFailed;
}

void TStallProfiler::SetLoadedProfile(TProfile profile, bool useLimits) {
  profile_ = std::move(profile);
  useLimits_ = useLimits;
  vStart_ = profile_.empty() ? 0 : profile_.front().Velocity;
  vEnd_ = profile_.empty() ? 0 : profile_.back().Velocity;
  direction_ = vEnd_ < vStart_ ? -1 : 1;
  emit ProfileChanged();
}

bool TStallProfiler::FormCloseQuery() {
  if (!CanCloseFlag) {
    messages_.ErrorBox(ProfilerAbortBeforeCloseText);
    return false;
  }
  return profileExported_ || messages_.Confirm(ProfilerCloseQuestionText);
}
