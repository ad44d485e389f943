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
// Every request is synchronous and goes to the selected motor.  Abort() (the Abort
// button, read between requests) ends the sweep; a request without reply ends it with
// "The connection to the module has been lost!" and sends nothing more.  The motor is
// stopped (MST) at the end of a sweep that did not lose the connection.  The points
// measured so far are kept in every case.
//
// Decisions beyond the plain steps: while it waits for the positions of the readings
// the sweep compares in the direction of travel (so X1 may lie above X2) and stops
// waiting once the motor stands at the travel's end, instead of waiting forever.
//
// Files: text export and load (profilefile.h), spreadsheet export.  ProfileExported()
// is true when the profile shown has been saved, exported or loaded, or when there is
// none; closing and loading ask before an unsaved profile is lost.  In offline mode
// (no module) only loading, viewing and exporting work.

#include "tuning/profilefile.h"

#include <QObject>

#include <functional>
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

// How a sweep ended.
enum TSweepEnd { seRefused, seCompleted, seAborted, seUnreachable, seConnectionLost };

// One bar of the graph: column x of the picture (0..W-1), height h in pixels and
// colour 0xRRGGBB.
struct TProfileBar {
  int X = 0;
  int Height = 0;
  uint32_t Color = 0;
};

class TStallProfiler : public QObject {
  Q_OBJECT
public:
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
  // "Excel...": save dialog, then the .xlsx file; openFile is offered the written
  // file (the window opens it with the desktop's default application).
  bool ExportExcel(const std::function<void(const QString &)> &openFile);
  // "Load...": the question about an unsaved profile, the open dialog, the file.
  enum TLoadResult { lrCancelled, lrLoaded, lrFailed };
  TLoadResult LoadProfile();
  // Replaces the profile by the contents of a file without questions; on a read or
  // conversion error shows "An error has occurred while trying to load the file!" and
  // leaves the profile empty.
  TLoadResult LoadProfileFile(const QString &path);

  // The close query: false while sweeping (with its message), or when the user does
  // not want to lose an unsaved profile.
  bool FormCloseQuery();

  // ---- Profile ----
  const TProfile &ProfileData() const { return profile_; }
  bool UseLimits() const { return useLimits_; }
  int32_t VStart() const { return vStart_; }
  bool ProfileExported() const { return profileExported_; }
  // Scroll range of a graph `width` pixels wide: the last point lies in the rightmost
  // column when the scroll bar is at its end.
  int ScrollMaximum(int width) const;
  // The bars visible at a scroll position in a graph of width x height pixels: a bar
  // per point with scroll <= |Velocity - VStart| < scroll + width (a descending sweep
  // runs from left to right as well), its height the
  // highest reading scaled 0..7 over the full height (rounded half to even).
  std::vector<TProfileBar> Bars(int scroll, int width, int height) const;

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
  int SweepDistance(int velocity) const;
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
  bool profileExported_ = true;
  int motor_ = 0;
  int speedInc_ = 1;
  std::array<double, 20> buffer_{}; // readings of the point being measured, kept across points
};
