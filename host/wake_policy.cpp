#include "host/wake_policy.h"

#include <algorithm>

namespace host {

int64_t WakePolicy::LookFloor(const WakeInputs& in) {
  if (!in.line_busy) return in.last_line_look + kQuietLook;
  const bool answer_due = in.now - in.last_typed < kAnswerWait;
  return in.last_line_look + (answer_due ? kAnswerLook : kBusyLook);
}

bool WakePolicy::FrameDue(const WakeInputs& in) {
  return in.can_draw && in.screen_changed && in.now - in.last_frame >= FrameInterval(in.typing);
}

WakePlan WakePolicy::Plan(const WakeInputs& in) {
  WakePlan plan;
  plan.until = std::min(in.pc_deadline, in.host_deadline);
  // Nothing but a key (or a frame) wakes the process sooner than the look floor: the PC runs
  // every event at its own time whenever it looks, so looking later loses and shifts nothing.
  // What falls due before then is waited for with the keys alone. Keys the program has still
  // to read and a character being sent are the exception (`Exact`). A busy line is not watched
  // before its floor either, even with nothing due until later: its next bytes would only wake the
  // wait to gather the rest until the floor, a wake-up that does nothing. That holds while the
  // bytes keep coming; after a burst, the next one may be long in coming, and is waited for.
  const int64_t floor = LookFloor(in);
  if (AfterBurst(in) && !Exact(in)) {
    // After a burst: the lines are watched, so the next burst is taken in by the wake-up it
    // causes, back-dated into the quiet spell before it, and the PC's events wait for that
    // wake-up (or the hold). The host's own timers keep their time.
    plan.until = std::min(in.last_line_look + kBurstHold, in.host_deadline);
  } else if (!Exact(in) && in.now < floor && (plan.until <= floor || in.line_busy)) {
    plan.until = floor;
    plan.watch_lines = false;
  }
  // A changed screen is drawn when its frame interval is over; a terminal too small to draw
  // in sets no frame timer (a resize wakes the wait by its signal).
  if (in.can_draw && in.screen_changed) {
    int64_t frame = in.last_frame + FrameInterval(in.typing);
    // While only a busy line changes the screen, its frame waits for the next look at the
    // line, so that drawing costs no wake-up of its own.
    if (!in.typing && in.line_busy) frame = std::max(frame, floor);
    plan.until = std::min(plan.until, frame);
  }
  return plan;
}

int64_t WakePolicy::GatherUntil(const WakeInputs& in) {
  // After a burst, bytes that wake the wait are the next burst, whole: taken in at once.
  if (Exact(in) || AfterBurst(in)) return in.now;
  return std::max(in.now, LookFloor(in));
}

}  // namespace host
