#include "host/bounded_wait.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "host/terminal.h"

namespace host {

namespace {

// Waits for `events` on `fd` until `deadline`; kDone when they came.
WaitOutcome AwaitReady(int fd, short events, int64_t deadline) {
  for (;;) {
    const WakeSignalsHeld held;
    // Once the program is asked to end, nothing waits: the end comes within a second.
    if (TerminationRequested()) return WaitOutcome::kInterrupted;
    const int64_t left = deadline - MonotonicMillis();
    if (left <= 0) return WaitOutcome::kTimedOut;
    pollfd p{fd, events, 0};
    const timespec timeout{static_cast<time_t>(left / 1000),
                           static_cast<long>((left % 1000) * 1000 * 1000)};
    const int r = ppoll(&p, 1, &timeout, held.mask());
    if (r > 0) return WaitOutcome::kDone;  // ready, or an error the next call reports
    if (r < 0 && errno == EINTR && TerminationRequested()) return WaitOutcome::kInterrupted;
  }
}

constexpr int kWakeSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGCONT};

// Set once a thread holds the waking signals for good: its mask from before, and the mask its
// waits open them with.
struct HeldForGood {
  bool held = false;
  sigset_t before{};
  sigset_t open{};
};
thread_local HeldForGood held_for_good;

// Blocks the waking signals; `before` gets the mask from before and `open` the same without
// them.
void BlockWakeSignals(sigset_t* before, sigset_t* open) {
  sigset_t wake;
  sigemptyset(&wake);
  for (int signal_number : kWakeSignals) sigaddset(&wake, signal_number);
  pthread_sigmask(SIG_BLOCK, &wake, before);
  *open = *before;
  for (int signal_number : kWakeSignals) sigdelset(open, signal_number);
}

}  // namespace

WakeSignalsHeld::WakeSignalsHeld() {
  if (held_for_good.held) {
    open_ = held_for_good.open;
    return;
  }
  BlockWakeSignals(&before_, &open_);
  changed_ = true;
}

WakeSignalsHeld::~WakeSignalsHeld() {
  if (changed_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void HoldWakeSignals() {
  if (held_for_good.held) return;
  BlockWakeSignals(&held_for_good.before, &held_for_good.open);
  held_for_good.held = true;
}

const sigset_t* WakeMask() {
  return held_for_good.held ? &held_for_good.open : nullptr;
}

const sigset_t* SignalsBeforeHeld() {
  return held_for_good.held ? &held_for_good.before : nullptr;
}

int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t MonotonicMillis() {
  return MonotonicNanos() / (1000 * 1000);
}

WaitResult WriteWithin(int fd, const uint8_t* data, size_t count, int limit_ms) {
  WaitResult result;
  const int64_t deadline = MonotonicMillis() + limit_ms;
  while (result.done < count) {
    const ssize_t n = write(fd, data + result.done, count - result.done);
    if (n > 0) {
      result.done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      // Nothing taken with no reason given: the medium is full.
      result.outcome = WaitOutcome::kFailed;
      result.err = n == 0 ? ENOSPC : errno;
      return result;
    }
    result.outcome = AwaitReady(fd, POLLOUT, deadline);
    if (result.outcome != WaitOutcome::kDone) return result;
  }
  return result;
}

WaitResult ReadWithin(int fd, uint8_t* buffer, size_t count, int limit_ms) {
  WaitResult result;
  const int64_t deadline = MonotonicMillis() + limit_ms;
  while (result.done < count) {
    const ssize_t n = read(fd, buffer + result.done, count - result.done);
    if (n > 0) {
      result.done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;  // the end of the data
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      result.outcome = WaitOutcome::kFailed;
      result.err = errno;
      return result;
    }
    result.outcome = AwaitReady(fd, POLLIN, deadline);
    if (result.outcome != WaitOutcome::kDone) return result;
  }
  return result;
}

}  // namespace host
