#pragma once
// FileIO::TNoSigPipe: write() on a pipe or FIFO whose reader has gone raises SIGPIPE,
// which ends the program.  While an object of this class lives, the signal is held back
// for the calling thread; a SIGPIPE that a write raised is taken off again when it
// goes, so that the write just fails with EPIPE and is reported like any other failed
// write.  A SIGPIPE that was already pending before is left alone.  Used by the core's
// writers around every write to a file that is not a regular one.

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace FileIO {

class TNoSigPipe {
public:
  TNoSigPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~TNoSigPipe() {
    if (!wasPending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{};
        sigtimedwait(&pipe_, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  TNoSigPipe(const TNoSigPipe &) = delete;
  TNoSigPipe &operator=(const TNoSigPipe &) = delete;

private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
};

} // namespace FileIO
