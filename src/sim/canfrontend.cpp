/*
 * Connects a list of simulated modules to one CAN channel. Each arriving frame is offered to every
 * module that takes its identifier. A module expecting boot commands answers at once, and that
 * answer is written from the event loop. Otherwise an eight-byte command goes to SubmitCommand
 * with a tag, and the ReplyReady signal brings that tag back to Reply. Reply matches the tag
 * against the pending requests to rebuild the frame's format and length.
 */
#include "sim/canfrontend.h"

#include "lang/instructionset.h"

#include <QTimer>

#include <algorithm>

TCanFrontEnd::TCanFrontEnd(QList<TVirtualModule *> modules, QObject *parent)
    : QObject(parent), modules_(std::move(modules)) {
  for (TVirtualModule *m : modules_)
    connect(m, &TVirtualModule::ReplyReady, this, &TCanFrontEnd::Reply);
}

TCanFrontEnd::~TCanFrontEnd() { Close(); }

bool TCanFrontEnd::Open(const QString &bus) {
  Close();
  const qsizetype colon = bus.indexOf(QLatin1Char(':'));
  // The colon must split two non-empty parts: "virtualcan:can0" gives plug-in virtualcan and
  // interface can0, while ":can0" or "virtualcan:" is refused.
  if (colon <= 0 || colon == bus.size() - 1) {
    error_ = QStringLiteral("The CAN bus \"%1\" is not of the form <plug-in>:<interface>.").arg(bus);
    return false;
  }
  auto channel = std::make_unique<TQtCanChannel>(bus.left(colon).trimmed(), bus.mid(colon + 1).trimmed());
  if (!channel->Open(0)) {
    error_ = QStringLiteral("Cannot join the CAN bus \"%1\": %2").arg(bus, channel->LastError());
    return false;
  }
  return Open(std::move(channel));
}

bool TCanFrontEnd::Open(std::unique_ptr<TCanChannel> channel) {
  Close();
  if (!channel) return false;
  if (!channel->IsOpen() && !channel->Open(0)) {
    error_ = QStringLiteral("Cannot join the CAN bus \"%1\".").arg(channel->Name());
    return false;
  }
  channel_ = TCanChannelHolder(channel.release());
  connect(channel_.get(), &TCanChannel::FramesReceived, this, &TCanFrontEnd::FramesArrived);
  error_.clear();
  return true;
}

void TCanFrontEnd::Close() {
  channel_.reset();
  pending_.clear();
}

void TCanFrontEnd::FramesArrived() {
  TCanFrame frame;
  while (channel_ && channel_->Take(frame)) {
    for (TVirtualModule *m : modules_) {
      if (!m->TakesCanId(frame.Id, frame.Extended)) continue;
      if (m->BootCommandsExpected()) {
        // Any partial command left from earlier frames is dropped first, since one frame is one
        // whole command.
        m->ResetBootCommand(); // a frame carries one whole command
        const QByteArray answer =
            m->HandleBootBytes(QByteArrayView(reinterpret_cast<const char *>(frame.Data), frame.Length), true);
        if (answer.isEmpty()) continue;
        TCanFrame f;
        f.Id = m->CanReplyId();
        // A CAN frame carries at most eight bytes, so longer answers are cut.
        f.Length = uint8_t(std::min<qsizetype>(answer.size(), 8));
        std::copy(answer.begin(), answer.begin() + f.Length, f.Data);
        QTimer::singleShot(0, this, [this, f] {
          if (channel_) channel_->Write(f);
        });
        continue;
      }
      if (frame.Length < 8) continue;
      auto r = std::make_unique<Request>();
      // The request's own address serves as a tag that no other live request shares.
      r->Tag = quintptr(r.get());
      r->Extended = frame.Extended;
      r->EightBytes = frame.Data[0] == cmdReadProgramMemory ||
                      (frame.Data[0] == cmdGetFirmwareVersion && frame.Data[1] == 0);
      r->Module = m;
      const quintptr tag = r->Tag;
      pending_.push_back(std::move(r));
      // Capped at MaxPending: when a 65th request arrives the oldest is dropped, and its late
      // reply is then ignored.
      if (pending_.size() > MaxPending) pending_.pop_front();
      m->SubmitCommand(QByteArrayView(reinterpret_cast<const char *>(frame.Data), 8), tag);
    }
  }
}

void TCanFrontEnd::Reply(const QByteArray &reply, quintptr tag) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [tag](const auto &r) { return r->Tag == tag; });
  if (it == pending_.end()) return; // another front-end's reply
  const std::unique_ptr<Request> r = std::move(*it);
  pending_.erase(it);
  // Replies shorter than 9 bytes, or arriving after Close, send nothing.
  if (!channel_ || reply.size() < 9) return;
  TCanFrame f;
  f.Id = r->Module->CanReplyId();
  f.Extended = r->Extended;
  f.Length = r->EightBytes ? 8 : 7;
  // The first reply byte is not sent; bytes 1 to 7, plus byte 8 for the two eight-byte replies,
  // fill the frame.
  for (int i = 0; i < f.Length; ++i) f.Data[i] = uint8_t(reply[1 + i]);
  channel_->Write(f);
}
