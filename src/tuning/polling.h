#pragma once
// TPolling: the live poll shared by the drive-tuning tools (the LoadSense adjusting
// tool, the LoadTrim tool, the BLDC configurator).  A timer asks the module for one
// value after the other with SendKAPLAsync and hands each reply to the tool, under
// five rules:
//
//   1. One request outstanding, at most one start per tick.  A poll is sent only when
//      the previous one has been answered or given up (ReplyReady()), and no sooner
//      than PeriodMs after the previous one went out (on the clock's milliseconds:
//      with 1 ms ticks at most one poll starts in any millisecond).  A reply that
//      comes after that time has passed lets the next poll go out at once, from the
//      event loop, rather than at the next tick; one that comes earlier waits for the
//      tick.  So a poll follows the link's pace on a slow line and the tick's on a
//      module that answers at once (the built-in virtual module), without keeping a
//      core busy.  ReplyReady() is false exactly while a poll is outstanding.
//   2. Re-entry guard.  A tick that starts while another tick is still running (a
//      transport that waits inside SendKAPLAsync runs the event loop, and with it the
//      timer) returns at once (InTimer()).
//   3. Give up and re-send.  A poll that has had no reply for more than GiveUpMs
//      (|now - TimeStamp()| > GiveUpMs on the clock) is given up silently at the next
//      tick; the tick after that sends the next poll.  A reply that comes after its
//      poll was given up is not delivered.
//   4. Silence.  When SilenceGiveUps polls in a row have been given up (a module that
//      has stopped answering, not a single lost reply), the silence handler is called
//      once, from the tick that gave the last one up; an answer ends the silence, and
//      the next one is reported again.  The tool shows it the way it shows a read
//      error, so that frozen values do not pass for live ones.
//   5. Suspended around synchronous requests.  Every SendKAPLAndWait of a tool runs
//      inside a TPollSuspension (or between Suspend() and Resume()): suspending stops
//      new polls and runs the event loop until the outstanding poll, if any, has been
//      answered or given up, so a poll never overlaps a synchronous request and a
//      synchronous reply is never taken for a poll's.  Replies that arrive while the
//      poll is suspended are not delivered.
//
// Stop() ends the poll for good (the window closes): it waits like a suspension, stops
// the timer, and no later Resume() or tick sends anything again.  Destroying the
// object is safe even while a poll is outstanding: the callback left with the engine
// then does nothing when the late reply comes.
//
// Time.  The timer only wakes the poll up; every tick and time-out is measured on the
// engine's clock (TRequestEngine::Clock()), so tests run on a virtual clock: they
// advance it, call TRequestEngine::Wake(), and either let the timer tick or, without
// a timer of its own (OwnTimer false, or PeriodMs = 0), call TimerTimer() themselves
// (and run the event loop for the poll that a late reply lets out at once).  The
// timer runs only while polling: armed for the rest of the tick after a reply, every
// PeriodMs while a poll is outstanding (to give it up), stopped while suspended.
//
// Typical use (the LoadSense tool polls the load value of the selected motor):
//
//   TPolling poll(engine, {25, 1200});
//   poll.SetRequest([this] { return TPollRequest{6, 206, uint8_t(motor), 0}; });
//   poll.SetReceiver([this](const TPollReply &r) { bar = r.Reply[7]; });
//   poll.Start();
//   ...
//   { TPollSuspension s(poll); engine.SendKAPLAndWait(addr, 3, 0, motor, 0); }
//   ...
//   poll.Stop();   // on close, however the window is closed
//
// Every request goes to DeviceAddress() of the engine's settings.  Everything runs on
// the main thread.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;
class TClock;
class TRequestEngine;

// The timing of one tool's poll.
struct TPollOptions {
  int PeriodMs = 25;    // the tick: a poll starts at most once per PeriodMs; 0: no
                        // pacing and no timer, the owner calls TimerTimer()
  int GiveUpMs = 1200;  // a poll without reply for longer than this is given up
  int SilenceGiveUps = 2; // this many given up in a row: the module has gone silent
  bool OwnTimer = true; // false: paced by PeriodMs, but the owner calls TimerTimer()
};

// One poll datagram: command, type, motor/bank, value (GAP 206 of motor 0 reads the
// load value of motor 0).
struct TPollRequest {
  uint8_t Command = 6;
  uint8_t Type = 0;
  uint8_t Motor = 0;
  int32_t Value = 0;
};

// The reply of a poll as the engine completed it: the 9-byte reply datagram (reply
// address, module address, status, command, value most significant first, checksum)
// and its value.
struct TPollReply {
  uint8_t Reply[9] = {};
  int32_t Value = 0;
  uint8_t Status() const { return Reply[2]; }
};

class TPolling : public QObject {
  Q_OBJECT
public:
  TPolling(TRequestEngine &engine, const TPollOptions &options, QObject *parent = nullptr);
  ~TPolling() override;
  TPolling(const TPolling &) = delete;
  TPolling &operator=(const TPolling &) = delete;

  // The datagram of the next poll, asked for at every send (so the tool can change
  // the motor or alternate between values).  Without one, nothing is sent.
  void SetRequest(std::function<TPollRequest()> request) { request_ = std::move(request); }
  // Called once per answered poll while the poll is not suspended.
  void SetReceiver(std::function<void(const TPollReply &)> receiver) { receiver_ = std::move(receiver); }
  // Called once per silence of the module (rule 4), outside the tick's re-entry guard.
  void SetSilenceHandler(std::function<void()> handler) { silence_ = std::move(handler); }

  // Starts polling: Tracking becomes true and the timer runs; the first poll goes out
  // with the first tick.  Does nothing after Stop().
  void Start();
  // Stops sending new polls and runs the event loop until the outstanding poll has
  // been answered or given up.  Returns at once when nothing is outstanding.
  void Suspend();
  // Polls again (Tracking true; the next tick sends).  Does nothing after Stop().
  void Resume();
  // Ends the poll for good: suspends, stops the timer; later Start(), Resume() and
  // ticks do nothing.
  void Stop();

  // The handler of the timer (public so that an owner without a timer can tick).
  void TimerTimer();

  // ---- State ----
  bool Tracking() const { return tracking_; }    // new polls are sent
  bool ReplyReady() const { return replyReady_; } // no poll outstanding
  bool InTimer() const { return inTimer_; }
  bool Stopped() const { return stopped_; }
  qint64 TimeStamp() const { return timeStamp_; } // clock time of the last poll sent
  const TPollOptions &Options() const { return options_; }

  // ---- Counters (tests and benchmarks) ----
  int PollsSent() const { return sent_; }
  int RepliesDelivered() const { return delivered_; }
  int GiveUps() const { return giveUps_; }
  // Polls given up since the last answer.
  int GiveUpsInARow() const { return giveUpsInARow_; }

private:
  const TClock &Clock() const;
  bool GiveUpDue() const;
  // Milliseconds until the next poll may start (<= 0: now).
  qint64 TickWaitMs() const;
  void SendPoll();
  // After a reply: the next poll at once (from the event loop) or at the tick.
  void ScheduleNext();
  void ArmTimer(qint64 ms);
  void ReplyReceived(uint64_t sequence);
  void WaitIdle();

  TRequestEngine &engine_;
  TPollOptions options_;
  QTimer *timer_ = nullptr;
  std::function<TPollRequest()> request_;
  std::function<void(const TPollReply &)> receiver_;
  std::function<void()> silence_;
  bool tracking_ = false;
  bool replyReady_ = true;
  bool inTimer_ = false;
  bool stopped_ = false;
  bool sentAny_ = false;
  bool sendPosted_ = false; // a poll is to go out from the event loop
  qint64 timeStamp_ = 0;
  uint64_t sequence_ = 0; // number of the outstanding (or last) poll
  int sent_ = 0, delivered_ = 0, giveUps_ = 0;
  int giveUpsInARow_ = 0;
  bool silenceReported_ = false;
  // The callback left with the engine holds a weak reference: once this object is
  // gone, a late reply finds it expired and does nothing.
  std::shared_ptr<TPolling *> self_;
};

// Suspends a poll for the lifetime of the object and restores its previous state:
//   { TPollSuspension s(poll); ... synchronous requests ... }
// Suspensions nest; only the outermost one resumes.
class TPollSuspension {
public:
  explicit TPollSuspension(TPolling &poll);
  ~TPollSuspension();
  TPollSuspension(const TPollSuspension &) = delete;
  TPollSuspension &operator=(const TPollSuspension &) = delete;

private:
  TPolling &poll_;
  bool wasTracking_;
};
