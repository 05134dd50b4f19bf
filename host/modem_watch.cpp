#include "host/modem_watch.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>

#include "host/bounded_wait.h"

namespace host {

namespace {

// Not every C library names it: a driver's "no such ioctl" that reached user space.
constexpr int kNoIoctlCommand = 515;

constexpr int kInputs = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD;

bool Unsupported(int err) {
  return err == ENOTTY || err == EINVAL || err == kNoIoctlCommand || err == EOPNOTSUPP ||
         err == ENOSYS;
}

bool Gone(int err) {
  return err == EIO || err == ENODEV || err == ENXIO;
}

// A serial device, through the watch's own duplicate of its descriptor.
class SerialModem final : public ModemDevice {
 public:
  explicit SerialModem(int fd) : fd_(fd) {}
  SerialModem(const SerialModem&) = delete;
  SerialModem& operator=(const SerialModem&) = delete;
  ~SerialModem() override { close(fd_); }

  bool ReadCounts(ModemCounts* out) override {
    serial_icounter_struct ic;
    std::memset(&ic, 0, sizeof ic);
    if (ioctl(fd_, TIOCGICOUNT, &ic) != 0) return false;
    *out = ModemCounts{ic.cts, ic.dsr, ic.rng, ic.dcd};
    return true;
  }
  int WaitForChange() override { return ioctl(fd_, TIOCMIWAIT, kInputs) == 0 ? 0 : errno; }

 private:
  const int fd_;
};

void Ignore(int) {}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No SA_RESTART: the signal is to end the thread's wait with EINTR, not to resume it.
    struct sigaction action {};
    action.sa_handler = &Ignore;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(ModemWatch::WakeSignal(), &action, nullptr);
  });
}

}  // namespace

struct ModemWatch::Shared {
  std::unique_ptr<ModemDevice> device;
  int event_fd = -1;  // the wake descriptor
  std::atomic<bool> stop{false};
  std::atomic<int> state{static_cast<int>(State::kWatching)};
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // under `mutex`

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    if (event_fd >= 0) close(event_fd);
  }
  // Sleeps until `until`, cut short by the stop signal.
  void SleepUntil(int64_t until) const {
    const timespec t = TimespecOf(until);
    while (!stop.load() && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
  }
  void Signal() const { eventfd_write(event_fd, 1); }
};

// A real-time signal: no terminal, timer or child sends it unasked, so nothing else reaches the
// do-nothing handler, and unlike SIGUSR1 and SIGUSR2 no user sends it to the process by habit.
// Counted from SIGRTMIN, which the C library places past the real-time signals it keeps for
// its threads; two past it, because the first ones are those a library that wants a signal of
// its own (a timer that notifies by signal, a thread wake-up of its own) takes first.
int ModemWatch::WakeSignal() {
  return SIGRTMIN + 2;
}

bool ModemWatch::Start(int fd) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    Stop();
    return false;
  }
  return Start(std::make_unique<SerialModem>(own));
}

bool ModemWatch::Start(std::unique_ptr<ModemDevice> device) {
  Stop();
  InstallHandler();
  auto shared = std::make_shared<Shared>();
  shared->device = std::move(device);
  shared->event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (shared->event_fd < 0) return false;
  // The thread starts with every signal blocked and lets only its own through, so that the
  // process's signals (resize, stop, termination) keep reaching the main thread's wait.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    thread_ = std::thread(&ModemWatch::Run, shared);
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  shared_ = std::move(shared);
  return true;
}

void ModemWatch::Run(std::shared_ptr<Shared> s) {
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, WakeSignal());
  pthread_sigmask(SIG_UNBLOCK, &own, nullptr);

  int64_t last_wake = 0;
  bool woke = false;
  const auto wake = [&] {
    // A line that keeps changing wakes the process no more often than kMinGap; the levels it
    // reads then are the ones of that moment.
    if (woke) s->SleepUntil(last_wake + kMinGap);
    s->Signal();
    last_wake = MonotonicNanos();
    woke = true;
  };

  // The counts close the gap between two waits: a change while the thread was not in the
  // kernel (waking the process) moves them, and the next round wakes at once for it.
  ModemDevice& device = *s->device;
  ModemCounts seen;
  const bool counts = device.ReadCounts(&seen);
  wake();  // the first look once the watch is in place
  State end = State::kStopped;
  int failures = 0;
  while (!s->stop.load()) {
    ModemCounts now;
    if (counts && device.ReadCounts(&now) && !(now == seen)) {
      seen = now;
      wake();
      continue;
    }
    const int err = device.WaitForChange();
    if (err == 0) {
      failures = 0;
      if (counts) device.ReadCounts(&seen);
      wake();
      continue;
    }
    if (err == EINTR) continue;  // Stop(), or a spurious signal: the loop condition decides
    if (Gone(err)) {
      end = State::kGone;
      break;
    }
    if (Unsupported(err)) {
      end = State::kUnsupported;
      break;
    }
    if (++failures >= kFailureLimit) {
      end = State::kFailed;
      break;
    }
    s->SleepUntil(MonotonicNanos() + kMinGap);
  }
  s->state.store(static_cast<int>(end));
  s->Signal();  // the line learns that the watch has ended
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->done = true;
  }
  s->ended.notify_all();
}

void ModemWatch::Stop() {
  if (!shared_) return;
  shared_->stop.store(true);
  // The signal may come just before the thread enters its wait, where it would be lost: it is
  // sent again, at growing intervals, until the thread has ended.
  const int64_t end = MonotonicNanos() + kStopLimit;
  auto step = std::chrono::microseconds(500);
  bool done = false;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    while (!shared_->done && MonotonicNanos() < end) {
      pthread_kill(thread_.native_handle(), WakeSignal());
      shared_->ended.wait_for(lock, step);
      step = std::min(step * 2, std::chrono::microseconds(50'000));
    }
    done = shared_->done;
  }
  // A thread that did not end in time keeps its own reference to what it uses and frees it
  // when it ends.
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
  shared_.reset();
}

int ModemWatch::wake_fd() const {
  return shared_ ? shared_->event_fd : -1;
}

bool ModemWatch::TakeWake() {
  if (!shared_) return false;
  eventfd_t value = 0;
  return eventfd_read(shared_->event_fd, &value) == 0 && value > 0;
}

ModemWatch::State ModemWatch::state() const {
  return shared_ ? static_cast<State>(shared_->state.load()) : State::kStopped;
}

}  // namespace host
