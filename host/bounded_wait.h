// Reads and writes on descriptors opened without blocking (FIFOs, pipes, devices) that wait
// for the other side at most a given time, so that no file or printer can hold the program
// up. A termination signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) arriving meanwhile ends the
// wait at once, and once one has come nothing waits at all; any other signal does not.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

namespace host {

enum class WaitOutcome : uint8_t {
  kDone,         // all written; for a read, all read or the end of the data
  kTimedOut,     // the other side took or gave nothing in time
  kInterrupted,  // a termination signal came
  kFailed,       // the system refused (err)
};

struct WaitResult {
  WaitOutcome outcome = WaitOutcome::kDone;
  int err = 0;      // errno for kFailed
  size_t done = 0;  // bytes written or read
};

// Writes all `count` bytes, waiting no longer than `limit_ms` in all for the descriptor to
// take them.
WaitResult WriteWithin(int fd, const uint8_t* data, size_t count, int limit_ms);
// Reads until `count` bytes have come or the data ends, waiting no longer than `limit_ms` in
// all.
WaitResult ReadWithin(int fd, uint8_t* buffer, size_t count, int limit_ms);

// While one lives, the signals that wake a wait (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH,
// SIGCONT) are held back; mask() is the signal mask for the ppoll that follows the checks of
// their flags, which lets them in as the wait begins. So a signal that comes between a check
// and the wait ends the wait at once instead of waiting for its time-out (or for ever). In a
// thread that holds them for good (HoldWakeSignals) it changes nothing and costs nothing.
class WakeSignalsHeld {
 public:
  WakeSignalsHeld();
  ~WakeSignalsHeld();
  WakeSignalsHeld(const WakeSignalsHeld&) = delete;
  WakeSignalsHeld& operator=(const WakeSignalsHeld&) = delete;
  const sigset_t* mask() const { return &open_; }

 private:
  bool changed_ = false;
  sigset_t before_{};
  sigset_t open_{};
};

// Holds the waking signals back in the calling thread from now on: they reach it only inside
// a ppoll given WakeMask() (or a WakeSignalsHeld's mask), where every wait of the thread that
// a signal has to end lets them in. A wake-up then changes no signal mask. A thread started
// afterwards inherits the mask (the modem watch sets its own); a started command gets the
// mask from before (SignalsBeforeHeld).
void HoldWakeSignals();
// The mask for a ppoll of this thread that the waking signals may end: nullptr (the thread's
// own mask, as poll) while the thread does not hold them for good.
const sigset_t* WakeMask();
// The thread's signal mask from before HoldWakeSignals; nullptr while it has not called it.
const sigset_t* SignalsBeforeHeld();

// The monotonic clock in nanoseconds and in milliseconds.
int64_t MonotonicNanos();
int64_t MonotonicMillis();
// A span or a time on that clock in nanoseconds (not negative), as the system's waits take it.
inline timespec TimespecOf(int64_t ns) {
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace host
