// Waits for the modem inputs of a serial device (CTS, DSR, RI, DCD) in a helper thread, so that
// an idle process sleeps until one changes instead of asking the device every few milliseconds.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

namespace host {

// The kernel's counts of modem input changes; a wait for a change returns when one moves.
struct ModemCounts {
  int cts = 0;
  int dsr = 0;
  int rng = 0;
  int dcd = 0;
  bool operator==(const ModemCounts&) const = default;
};

// What the watch's thread asks of the device, on the thread. A serial device answers with
// TIOCGICOUNT and TIOCMIWAIT; a test can stand in for one.
class ModemDevice {
 public:
  virtual ~ModemDevice() = default;
  // The counts of changes so far; false when the driver keeps none.
  virtual bool ReadCounts(ModemCounts* out) = 0;
  // Blocks until an input changes: 0, else the errno of the failed wait (EINTR when a signal,
  // the stop signal among them, cut it short).
  virtual int WaitForChange() = 0;
};

class ModemWatch {
 public:
  enum class State : int {
    kStopped,      // no thread
    kWatching,     // the thread waits in the kernel for the next change
    kUnsupported,  // the driver cannot wait for changes (a pty, some USB adapters)
    kFailed,       // the wait kept failing for another reason
    kGone,         // the device went away (EIO)
  };

  ModemWatch() = default;
  ModemWatch(const ModemWatch&) = delete;
  ModemWatch& operator=(const ModemWatch&) = delete;
  ~ModemWatch() { Stop(); }

  // Starts watching `fd` (the thread works on a duplicate of it, so closing `fd` after Stop()
  // is always safe). False, with nothing running, when no thread or descriptor can be had.
  // The first wake-up comes once the thread is in place: a change from before it is then read.
  bool Start(int fd);
  // Starts watching `device`, which the thread owns from then on. False, with nothing
  // running, when no thread can be had.
  bool Start(std::unique_ptr<ModemDevice> device);
  // Ends the thread: interrupts its wait and joins it, bounded by kStopLimit. Idempotent.
  void Stop();
  bool Running() const { return shared_ != nullptr; }

  // Readable (POLLIN) after a change of the inputs and when the thread has ended; -1 when not
  // running.
  int wake_fd() const;
  // Empties the wake descriptor; true when a wake-up was waiting.
  bool TakeWake();
  // kWatching while the thread waits; once it has ended, why.
  State state() const;

  // Wake-ups come at most this often; changes in between show together at the next one.
  static constexpr int64_t kMinGap = 10'000'000;  // ns
  // The wait fails for a reason other than the driver's lack of it this many times in a row
  // before the watch gives up (the line then asks the device at intervals).
  static constexpr int kFailureLimit = 3;
  // Stop() gives the thread this long to end; one that does not is left to end on its own.
  static constexpr int64_t kStopLimit = 2'000'000'000;  // ns

  // The signal that interrupts the thread's wait (a real-time one, its handler does nothing).
  static int WakeSignal();

 private:
  struct Shared;
  static void Run(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace host
