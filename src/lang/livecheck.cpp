/*
 * Runs the assembler over editor texts on one background thread and hands the newest result back
 * through a queued call. Request stores only the latest input under the mutex and increments
 * Newest. Work takes that input and assembles it with a cancellation test that compares its
 * generation with Newest, then posts the result, which is dropped on arrival if a newer request
 * came meanwhile. Delivered records the last result passed on, so Busy is true from a Request
 * until that request's Finished.
 */
#include "lang/livecheck.h"

#include <QMetaObject>

namespace {

// Thrown from the progress observer to end a run that a newer request overtook.
struct TCancelled {};

class TCancellingProgress : public TAssemblerProgress {
public:
  explicit TCancellingProgress(const std::function<bool()> &cancelled) : Cancelled(cancelled) {}
  void ActualLine(int, int) override {
    // The callback takes the mutex, so it is asked only on every 256th line. Throwing TCancelled
    // unwinds the assembler up to Check.
    if (Cancelled && (++Lines & 255) == 0 && Cancelled()) throw TCancelled{};
  }

private:
  // Held by reference, so the function must outlive the observer, as Check's parameter does for
  // the whole run.
  const std::function<bool()> &Cancelled;
  unsigned Lines = 0;
};

} // namespace

TLiveCheck::TLiveCheck(QObject *parent) : QObject(parent) {
  qRegisterMetaType<TLiveCheckResult>();
  Worker = std::thread([this] { Work(); });
}

// Setting Stop under the lock ends the wait in Work and makes a running check's cancellation test
// return true. Discarding the pending input means no further run starts before the join.
TLiveCheck::~TLiveCheck() {
  {
    std::lock_guard lock(Mutex);
    Stop = true;
    Pending.reset();
  }
  Wake.notify_all();
  Worker.join();
}

// A newer request replaces any input not yet taken, so of several quick requests only the last is
// assembled.
uint64_t TLiveCheck::Request(TLiveCheckInput input) {
  uint64_t generation;
  {
    std::lock_guard lock(Mutex);
    generation = ++Newest;
    Pending = std::move(input);
  }
  Wake.notify_all();
  return generation;
}

uint64_t TLiveCheck::Generation() const {
  std::lock_guard lock(Mutex);
  return Newest;
}

bool TLiveCheck::Busy() const {
  std::lock_guard lock(Mutex);
  return Delivered < Newest;
}

// Each tab's text is split into lines as an include source, so an include that names an open tab
// reads its unsaved text. Assembler errors and faults fill the result with their place, and a
// cancellation gives nullopt.
std::optional<TLiveCheckResult> TLiveCheck::Check(const TLiveCheckInput &input,
                                                  const std::function<bool()> &cancelled) {
  TTextListIncludeSource includes;
  includes.Texts.reserve(input.Tabs.size());
  for (const TLiveCheckInput::TTab &t : input.Tabs) includes.Texts.push_back({t.FileName, SplitSourceLines(t.Text)});
  TCancellingProgress progress(cancelled);
  TAssemblerOptions options = input.Options;
  TAssembler assembler(options, &includes, &progress);
  TLiveCheckResult r;
  try {
    assembler.Run(TSourceText::FromText(input.MainText), input.MainTab);
    r.Outcome = TLiveCheckResult::lcOk;
    r.Words = assembler.ProgramLength();
  } catch (const EAsmError &e) {
    r.Outcome = TLiveCheckResult::lcError;
    r.Message = e.Message;
    r.LineNumber = e.LineNumber;
    r.FileIndex = e.FileIndex;
    r.FileName = e.FileName;
  } catch (const EAsmFault &e) {
    r.Outcome = TLiveCheckResult::lcFault;
    r.Message = e.Message;
    r.LineNumber = e.LineNumber;
    r.FileIndex = e.FileIndex;
    r.FileName = e.FileName;
  } catch (const TCancelled &) {
    return std::nullopt;
  }
  return r;
}

void TLiveCheck::Work() {
  for (;;) {
    TLiveCheckInput input;
    uint64_t generation;
    {
      std::unique_lock lock(Mutex);
      Wake.wait(lock, [this] { return Stop || Pending.has_value(); });
      if (Stop) return;
      input = std::move(*Pending);
      Pending.reset();
      // Pending and Newest are set together under the same lock, so Newest is the generation of
      // the input just taken.
      generation = Newest;
    }
    const std::function<bool()> overtaken = [this, generation] {
      std::lock_guard lock(Mutex);
      return Stop || Newest != generation;
    };
    std::optional<TLiveCheckResult> r;
    try {
      r = Check(input, overtaken);
    } catch (const std::exception &e) {
      // Nothing else is expected from the assembler; a surprise is reported as a fault
      // rather than ending the process from this thread.
      r = TLiveCheckResult{};
      r->Outcome = TLiveCheckResult::lcFault;
      r->Message = QString::fromLocal8Bit(e.what());
    }
    // A cancelled run yields nothing; the newer request that overtook it is already pending.
    if (!r) continue;
    r->Generation = generation;
    QMetaObject::invokeMethod(
        this,
        [this, result = *r] {
          {
            std::lock_guard lock(Mutex);
            // Checked again on this object's thread, because a Request may have arrived after the
            // worker posted the result.
            if (result.Generation != Newest) return; // overtaken while on its way
            Delivered = result.Generation;
          }
          emit Finished(result);
        },
        Qt::QueuedConnection);
  }
}
