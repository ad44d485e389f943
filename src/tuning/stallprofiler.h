#pragma once
// TStallProfiler: the logic of the LoadSense profiler ("loadSense Profiler"), which
// measures how the load value of a motor depends on its speed.  The window
// (TFormStallProfiler) shows the profile held here and forwards the user's actions.
//
// The sweep (Sweep) steps a motor from a start to an end speed and stores one point
// per speed: ten load readings (GAP 206, least significant byte) and their sample
// standard deviation.
//   Without limits the motor turns (ROR v, or ROL |v| for a negative v) at maximum
//   acceleration; the readings are taken once the actual speed (GAP 3) equals v; the
//   speed steps by 1.
//   With limits the motor travels between the positions X1 and X2 at the speed v
//   (SAP 4, MVP absolute), ten readings spread over the forward travel and ten over
//   the return travel, the speed stepping by the increment.  A speed that falls
//   before it reached v means the travel is too short for v: the sweep ends with
//   "The velocity that is to be measured can not be reached." / "Please use a higher
//   acceleration or extend the borders.".
// Every request is synchronous and goes to the selected motor; one starts at most once
// per SweepTickMs on the engine's clock (a module that answers at once, such as the
// built-in virtual module, would otherwise keep a core busy with position requests;
// on a serial line an exchange takes longer than the tick anyway).  Abort() (the Abort
// button, read between requests) ends the sweep; a request without reply ends it with
// "The connection to the module has been lost!" and sends nothing more.  The motor is
// stopped (MST) at the end of a sweep that did not lose the connection.  The points
// measured so far are kept in every case.
//
// Decisions beyond the plain steps: while it waits for the positions of the readings
// the sweep compares in the direction of travel (so X1 may lie above X2) and stops
// waiting once the motor stands at the travel's end, instead of waiting forever.
//
// Graph.  Bars() and XLabel() are the geometry of the window's graph and its speed
// scale.  The first speed sits in column ProfileGraphMargin (the columns before it
// keep the bars clear of the value scale on the left), each further column one speed
// further in the direction of the sweep: upwards, or downwards for a sweep from a high
// speed to a low one (a loaded file: downwards when its last speed lies below its
// first).  A point on the other side of the first speed has no column.  Values from a
// file of any size are drawn within the graph: a bar is at most the graph's height.
//
// Files: text export and load (profilefile.h), spreadsheet export.  ProfileExported()
// is true when the profile shown has been saved, exported or loaded, or when there is
// none; closing and loading ask before an unsaved profile is lost.  In offline mode
// (no module) only loading, viewing and exporting work.

#include "tuning/profilefile.h"

#include <QObject>

#include <functional>
#include <optional>
#include <stdexcept>

class TDialogService;
class TMessageService;
class TRequestEngine;

// A request during the sweep got no reply.
class EConnection : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline const char *const ProfilerEqualVelocitiesText = "Start velocity and end velocity must not be equal!";
inline const char *const ProfilerEqualLimitsText = "The positions limits X1 and X2 must not be equal!";
inline const char *const ProfilerUnreachableText =
    "The velocity that is to be measured can not be reached.\r"
    "Please use a higher acceleration or extend the borders.";
inline const char *const ProfilerConnectionLostText = "The connection to the module has been lost!";
inline const char *const ProfilerAbortBeforeCloseText = "Please abort the current profiling before closing the window.";
inline const char *const ProfilerCloseQuestionText =
    "The profile has not been saved yet.\r"
    "Do you really want to close the profiler window?";
inline const char *const ProfilerLoadQuestionText =
    "The currently displayed profile has not been exported yet and will be lost.\r"
    "Do you really want to load a different profile?";
inline const char *const ProfilerLoadErrorText = "An error has occurred while trying to load the file!";
inline const char *const ProfilerTextFilter = "Text Files (*.txt)|*.txt|All Files (*.*)|*.*";
inline const char *const ProfilerLoadFilter = "Text file with LoadSense data (*.txt)|*.txt|All files (*.*)|*.*";
inline const char *const ProfilerXlsxFilter = "Excel Workbooks (*.xlsx)|*.xlsx|All Files (*.*)|*.*";

// What the user set up for a sweep.
struct TSweepSettings {
  int Motor = 0;
  int VStart = 1, VEnd = 1;
  bool UseLimits = false;
  int X1 = 0, X2 = 0;
  int Acceleration = 500; // with limits
};

// Columns left free at the left edge of the graph before the first speed.
inline constexpr int ProfileGraphMargin = 3;

inline const char *const ProfilerNoXlsxApplicationText = "No application is set to open .xlsx files";

// Opens a written spreadsheet with the desktop's application; returns why it could not
// (empty when it did).
using TOpenFileFunction = std::function<QString(const QString &path)>;

// How a sweep ended.
enum TSweepEnd { seRefused, seCompleted, seAborted, seUnreachable, seConnectionLost };

// One bar of the graph: column x of the picture (0..W-1), height h in pixels and
// colour 0xRRGGBB.
struct TProfileBar {
  int X = 0;
  int Height = 0;
  uint32_t Color = 0;
  int Point = 0; // index of its point in the profile
};

class TStallProfiler : public QObject {
  Q_OBJECT
public:
  static constexpr int SweepTickMs = 1;

  // engine may be nullptr in offline mode.
  TStallProfiler(TRequestEngine *engine, TMessageService &messages, TDialogService &dialogs,
                 QObject *parent = nullptr);

  // ---- Sweep ----
  // Runs a whole sweep (BtnStartClick); returns when it has ended.
  TSweepEnd Sweep(const TSweepSettings &settings);
  void Abort() { AbortFlag = true; }                  // BtnAbortClick
  // The speed increment of a sweep with limits; may change while it runs.
  void SetSpeedIncrement(int increment) { speedInc_ = increment; }
  int SpeedIncrement() const { return speedInc_; }
  bool Sweeping() const { return !CanCloseFlag; }

  // ---- Files ----
  // "Text file...": save dialog, then the text file.  True when written.
  bool ExportText();
  // "Excel...": save dialog, then the .xlsx file; the written file is offered to
  // openFile (the window opens it with the desktop's default application); when that
  // fails, its reason is shown.
  bool ExportExcel(const TOpenFileFunction &openFile);
  // "Load...": the question about an unsaved profile, the open dialog, the file.
  enum TLoadResult { lrCancelled, lrLoaded, lrFailed };
  TLoadResult LoadProfile();
  // Shows a profile as a file gave it (what LoadProfileFile does after reading).
  void SetLoadedProfile(TProfile profile, bool useLimits);
  // Replaces the profile by the contents of a file without questions; on a read or
  // conversion error shows "An error has occurred while trying to load the file!" with
  // the reason on a second line and leaves the profile empty.
  TLoadResult LoadProfileFile(const QString &path);

  // The close query: false while sweeping (with its message), or when the user does
  // not want to lose an unsaved profile.
  bool FormCloseQuery();

  // ---- Profile ----
  const TProfile &ProfileData() const { return profile_; }
  bool UseLimits() const { return useLimits_; }
  int32_t VStart() const { return vStart_; }
  // The last speed: of a sweep its end speed, of a loaded file its last point's.
  int32_t VEnd() const { return vEnd_; }
  // +1 when the speeds grow from the first one, -1 when they fall.
  int Direction() const { return direction_; }
  bool ProfileExported() const { return profileExported_; }
  // Scroll range of a graph `width` pixels wide: the last point lies in the rightmost
  // column when the scroll bar is at its end.
  int ScrollMaximum(int width) const;
  // The bars visible at a scroll position in a graph of width x height pixels: a bar
  // per point whose distance d from the first speed (in the direction of the sweep)
  // lies in scroll <= d < scroll + width - ProfileGraphMargin, in column
  // ProfileGraphMargin + d - scroll; its height the highest reading scaled 0..7 over
  // the full height (rounded half to even), 0..height.
  std::vector<TProfileBar> Bars(int scroll, int width, int height) const;
  // The point whose bar is nearest to column x (at most 3 columns away), or -1.
  int PointAt(int scroll, int width, int x) const;
  // The tool tip of a point's bar: its speed, readings and standard deviation.
  QString PointToolTip(int index) const;
  // The speed under column c of the speed scale; nothing for the margin.
  std::optional<int64_t> ColumnSpeed(int scroll, int c) const;
  // The speed scale's label at column c (a tick every 50 speeds from the first one),
  // or nothing.
  std::optional<int64_t> XLabel(int scroll, int c) const;

  bool AbortFlag = false;
  bool CanCloseFlag = true;
  // Called with true before a file is read and with false after (the wait cursor).
  std::function<void(bool)> Busy;

signals:
  // The speed being measured ("0" when the sweep ends).
  void ActualVelocity(int velocity);
  // A point was added (the window sets the scroll range, scrolls to its end and
  // repaints); emitted with the profile already extended.
  void PointAdded();
  // The profile was replaced (sweep start, load): the window sets the scroll range
  // and position 0 and repaints.
  void ProfileChanged();
  // A sweep started or ended (the window enables and disables its controls).
  void SweepRunning(bool running);

private:
  int64_t SweepDistance(int32_t velocity) const;
  int32_t Request(uint8_t cmd, uint8_t type, int32_t value);
  int32_t Gap(uint8_t type) { return Request(6, type, 0); }
  void SweepWithoutLimits(const TSweepSettings &s);
  bool SweepWithLimits(const TSweepSettings &s);
  bool Settle(int v);
  void Readings(int from, int target, int first);
  void WaitPositionReached();
  void AddPoint(int v, int readings);

  TRequestEngine *engine_;
  TMessageService &messages_;
  TDialogService &dialogs_;
  TProfile profile_;
  bool useLimits_ = false;
  int32_t vStart_ = 0;
  int32_t vEnd_ = 0;
  int direction_ = 1;
  bool profileExported_ = true;
  int motor_ = 0;
  int speedInc_ = 1;
  bool requested_ = false;  // a request of this sweep has gone out
  qint64 lastRequestMs_ = 0; // clock time of the last one
  std::array<double, 20> buffer_{}; // readings of the point being measured, kept across points
};
