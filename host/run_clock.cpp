/*
 * Keeps the PC's time for a run: a replay's clock steps only when Waited is called after a wait,
 * with HostTime giving the host time to wait for, and turns to real time past its end.
 */
#include "host/run_clock.h"

#include <algorithm>

#include "host/bounded_wait.h"

namespace host {

RunClock::RunClock(double speed)
    : mode_(speed > 0 ? Mode::kPaced : Mode::kFree), speed_(speed > 0 ? speed : 1.0) {
  host_base_ = pc_base_ = stepped_ = MonotonicNanos();
}

pc::Nanos RunClock::Paced() const {
  const int64_t host = MonotonicNanos() - host_base_;
  if (speed_ == 1.0) return pc_base_ + host;
  return pc_base_ + static_cast<pc::Nanos>(static_cast<double>(host) * speed_);
}

pc::Nanos RunClock::Now() const {
  if (mode_ == Mode::kReal) return host_base_ == 0 ? MonotonicNanos() : Paced();
  return stepped_;
}

int64_t RunClock::HostTime(pc::Nanos t) const {
  if (mode_ == Mode::kFree) return MonotonicNanos();
  if (t == pc::kNever || host_base_ == 0) return t;
  if (speed_ == 1.0) return host_base_ + (t - pc_base_);
  return host_base_ + static_cast<int64_t>(static_cast<double>(t - pc_base_) / speed_);
}

void RunClock::Waited(pc::Nanos deadline) {
  if (mode_ == Mode::kReal) return;
  pc::Nanos to = std::min(deadline, end_);
  // A wait that ended early moves time only to the pace: at speed 2, 10 ms of host time give 20
  // ms.
  if (mode_ == Mode::kPaced) to = std::min(to, std::max(Paced(), stepped_));
  if (to != pc::kNever) stepped_ = std::max(stepped_, to);
  if (stepped_ >= end_ || to == pc::kNever) {
    // After the last event (or with nothing more to wait for): real time from here.
    mode_ = Mode::kReal;
    speed_ = 1.0;
    // Rebased at stepped_, so Now goes on without a jump.
    pc_base_ = stepped_;
    host_base_ = MonotonicNanos();
  }
}

}  // namespace host
