#include "sim/ptyfrontend.h"

#include <algorithm>

TPtyFrontEnd::TPtyFrontEnd(QList<TVirtualModule *> modules, QObject *parent)
    : TPtyFrontEnd(std::move(modules), TSystemClock::Instance(), parent) {}

TPtyFrontEnd::TPtyFrontEnd(QList<TVirtualModule *> modules, const TClock &lineClock, QObject *parent)
    : QObject(parent), modules_(std::move(modules)), clock_(lineClock), timer_(lineClock) {
  for (TVirtualModule *m : modules_) {
    connect(m, &TVirtualModule::ReplyReady, this,
            [this, m](const QByteArray &reply, quintptr tag) { Reply(reply, tag, m); });
    connect(m, &TVirtualModule::BaudRateChanged, this, [this](int rate) { newBaudRate_ = rate; });
  }
  connect(&port_, &TPtyPort::BytesReceived, this, &TPtyFrontEnd::Received);
  connect(&timer_, &TDeadlineTimer::timeout, this, &TPtyFrontEnd::Advance);
}

TPtyFrontEnd::~TPtyFrontEnd() { Close(); }

bool TPtyFrontEnd::Open(const QString &linkPath) {
  Close();
  return port_.Open(linkPath);
}

void TPtyFrontEnd::Close() {
  port_.Close();
  timer_.Stop();
  queue_.clear();
  frame_.clear();
  inFreeNs_ = outFreeNs_ = deliveredNs_ = lastByteNs_ = 0;
}

// 10 bits per byte (start bit, 8 data bits, stop bit); 0 without line timing.
qint64 TPtyFrontEnd::ByteNs() const { return BaudRate > 0 ? (10'000'000'000LL + BaudRate / 2) / BaudRate : 0; }

void TPtyFrontEnd::Received(const QByteArray &bytes) {
  const qint64 now = NowNs();
  const int rate = port_.HostBaudRate();
  BytesFromHost += bytes.size();
  // Modules in a boot loader of single-letter commands take the bytes as they are.
  if (std::any_of(modules_.begin(), modules_.end(), [](const TVirtualModule *m) { return m->BootCommandsExpected(); })) {
    RawBytes(bytes, rate, now);
    return;
  }
  const qint64 byteNs = ByteNs();
  for (char c : bytes) {
    // The time this byte has arrived at the modules: one byte time after it was
    // written, or after the byte before it arrived when the line was still busy.
    qint64 at = now;
    if (byteNs > 0) {
      at = std::max(now, inFreeNs_) + byteNs;
      inFreeNs_ = at;
    }
    // The pause on the line between the end of the last byte and the start of this one.
    if (!frame_.isEmpty() && at - byteNs - lastByteNs_ > qint64(GapMs) * 1'000'000) frame_.clear();
    if (frame_.isEmpty()) TakeNewBaudRate(); // changed without a reply (by a program)
    lastByteNs_ = at;
    frame_.append(c);
    if (frame_.size() < 9) continue;
    QByteArray datagram = frame_;
    frame_.clear();
    if (byteNs > 0) Schedule({at, false, std::move(datagram), rate});
    else Deliver(datagram, at, rate);
  }
  // A host that writes faster than the line carries finds it busy.
  if (BaudRate > 0 && inFreeNs_ - now > BusyLimit * byteNs) port_.SetReading(false);
  Arm();
}

// The boot loader takes the command at once; its answer reaches the host when the
// command has crossed the line and the answer after it (or after what the line back
// still carries).
void TPtyFrontEnd::RawBytes(const QByteArray &bytes, int rate, qint64 now) {
  const qint64 byteNs = ByteNs();
  const qint64 start = byteNs > 0 ? std::max(now, inFreeNs_) : now;
  const bool gap = start - lastByteNs_ > qint64(GapMs) * 1'000'000;
  const qint64 at = start + byteNs * bytes.size();
  if (byteNs > 0) inFreeNs_ = at;
  lastByteNs_ = at;
  frame_.clear();
  for (TVirtualModule *m : modules_) {
    if (!m->BootCommandsExpected() || !m->HearsRate(rate)) continue;
    if (gap) m->ResetBootCommand();
    const QByteArray answer = m->HandleBootBytes(bytes, false);
    if (answer.isEmpty()) continue;
    if (byteNs <= 0) {
      ToHost(answer);
      continue;
    }
    const qint64 due = std::max(at, outFreeNs_) + byteNs * answer.size();
    outFreeNs_ = due;
    Schedule({due, true, answer});
  }
  if (byteNs > 0 && inFreeNs_ - now > BusyLimit * byteNs) port_.SetReading(false);
  Arm();
}

void TPtyFrontEnd::Deliver(const QByteArray &datagram, qint64 atNs, int rate) {
  deliveredNs_ = atNs;
  for (TVirtualModule *m : modules_)
    if (m->HearsRate(rate)) m->Submit(datagram, quintptr(this));
}

void TPtyFrontEnd::ToHost(const QByteArray &bytes) {
  if (!port_.IsOpen()) return;
  BytesToHost += bytes.size();
  port_.Write(bytes);
}

void TPtyFrontEnd::Reply(const QByteArray &reply, quintptr tag, const TVirtualModule *from) {
  if (tag != quintptr(this) || !port_.IsOpen()) return;
  const qint64 byteNs = ByteNs();
  if (byteNs <= 0) {
    ToHost(reply);
    TakeNewBaudRate();
    return;
  }
  // The module answers its latency after the datagram was complete on the line,
  // however late this process got round to delivering it or the module to giving
  // the reply (its own clock counts whole milliseconds); the reply starts then, or
  // when the line back is free.
  const qint64 given = deliveredNs_ + qint64(from->ReplyDelayMs()) * 1'000'000;
  const qint64 due = std::max(given, outFreeNs_) + byteNs * reply.size();
  outFreeNs_ = due;
  Schedule({due, true, reply});
  TakeNewBaudRate();
  Arm();
}

void TPtyFrontEnd::Schedule(TLineEntry entry) {
  // Entries come nearly in order: search from the back.
  auto it = queue_.end();
  while (it != queue_.begin() && std::prev(it)->DueNs > entry.DueNs) --it;
  queue_.insert(it, std::move(entry));
}

void TPtyFrontEnd::Advance() {
  const qint64 now = NowNs();
  while (!queue_.empty() && queue_.front().DueNs <= now) {
    TLineEntry e = std::move(queue_.front());
    queue_.pop_front();
    if (e.ToHost) ToHost(e.Bytes);
    else Deliver(e.Bytes, e.DueNs, e.Rate);
  }
  if (port_.IsOpen() && !port_.Reading() && inFreeNs_ - now <= BusyLimit * ByteNs()) port_.SetReading(true);
  Arm();
}

// One timer for the line: the next entry due, or the moment reading resumes.
void TPtyFrontEnd::Arm() {
  qint64 next = -1;
  if (!queue_.empty()) next = queue_.front().DueNs;
  if (port_.IsOpen() && !port_.Reading()) {
    const qint64 resume = inFreeNs_ - BusyLimit * ByteNs();
    next = next < 0 ? resume : std::min(next, resume);
  }
  if (next < 0) timer_.Stop();
  else timer_.Start((next + 999) / 1000);
}

// Without line timing there is nothing to follow.
void TPtyFrontEnd::TakeNewBaudRate() {
  if (newBaudRate_ > 0 && BaudRate > 0) BaudRate = newBaudRate_;
  newBaudRate_ = 0;
}
