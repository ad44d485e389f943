/*
 * Paces show_ with one single-shot timer. A change while the timer runs only sets pending_, and
 * the frame's end shows it and starts a new frame, so a steady stream is shown once per frame.
 */
#include "tuning/ui/framepacer.h"

TFramePacer::TFramePacer(int frameMs, std::function<void()> show, QObject *parent)
    : QObject(parent), show_(std::move(show)) {
  frame_.setSingleShot(true);
  frame_.setInterval(frameMs);
  connect(&frame_, &QTimer::timeout, this, &TFramePacer::FrameEnded);
}

void TFramePacer::Changed() {
  if (frame_.isActive()) {
    pending_ = true;
    return;
  }
  show_();
  frame_.start();
}

void TFramePacer::Flush() {
  if (!pending_) return;
  pending_ = false;
  show_();
}

void TFramePacer::FrameEnded() {
  if (!pending_) return; // a quiet frame: the next change is shown at once
  pending_ = false;
  show_();
  frame_.start();
}
