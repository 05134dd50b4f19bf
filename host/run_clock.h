// The clock the emulated PC runs on. Normally the host's monotonic clock. For a replay the PC's
// time moves only when it waits, and then to exactly what it waits for, as on the test rig: so
// its passes run between the recorded events as they did live, whatever the host's wake-up
// latency. The waits are paced against real time, N times faster (or slower), or not at all
// (as fast as the PC can go), up to the replay's end; after it the clock runs in real time.
#pragma once

#include <cstdint>

#include "pc/types.h"

namespace host {

class RunClock {
 public:
  // A real-time clock.
  RunClock() = default;
  // A replay's: `speed` times real time; 0 for as fast as the PC can go.
  explicit RunClock(double speed);

  // The PC's time now. Never goes backwards.
  pc::Nanos Now() const;
  // The PC's time moves only when it waits (a replay, before its end).
  bool stepped() const { return mode_ != Mode::kReal; }
  // And the waits are not paced at all.
  bool free_running() const { return mode_ == Mode::kFree; }
  // When the host's monotonic clock reaches PC time `t` (kNever stays kNever); while the clock
  // runs free, now.
  int64_t HostTime(pc::Nanos t) const;
  // The PC has waited for `deadline`, on the host's clock as HostTime gave it (or not at all
  // when free): its time moves on to the deadline, or to the pace's time now if the wait ended
  // sooner. Past the end, the clock runs in real time.
  void Waited(pc::Nanos deadline);
  // The stepped clock steps up to PC time `t` only.
  void SetEnd(pc::Nanos t) { end_ = t; }
  pc::Nanos end() const { return end_; }

 private:
  enum class Mode : uint8_t { kReal, kPaced, kFree };
  // The pace's time at the host's time now.
  pc::Nanos Paced() const;

  Mode mode_ = Mode::kReal;
  double speed_ = 1.0;
  int64_t host_base_ = 0;  // the host's time at the PC's time pc_base_
  pc::Nanos pc_base_ = 0;
  pc::Nanos stepped_ = 0;  // a stepped clock's time
  pc::Nanos end_ = pc::kNever;
};

}  // namespace host
