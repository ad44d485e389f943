#pragma once
// TFramePacer: shows a live display at most once per frame.  A tool's poll may
// deliver a value every millisecond; painting a chart or a label for each of them
// would keep a core busy for changes no eye can follow.  Changed() tells the pacer
// that something is to be shown: the first change after a quiet frame is shown at
// once, the changes that follow within the frame are shown together, once, when it
// ends.
//
//   TFramePacer charts(25, [this] { PBGraph->update(); }, this);
//   connect(&Tool, &TLoadTrimTool::ChartChanged, &charts, &TFramePacer::Changed);

#include <QObject>
#include <QTimer>

#include <functional>

class TFramePacer : public QObject {
  Q_OBJECT
public:
  static constexpr int DefaultFrameMs = 25; // 40 frames a second

  TFramePacer(int frameMs, std::function<void()> show, QObject *parent = nullptr);

  void Changed();
  // A change waits for the end of the frame.
  bool Pending() const { return pending_; }
  // Shows a waiting change now (before a picture is taken, say).
  void Flush();

private:
  void FrameEnded();

  std::function<void()> show_;
  QTimer frame_;
  bool pending_ = false;
};
