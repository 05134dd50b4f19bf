#include "host/wake_policy.h"

#include <algorithm>

namespace host {

bool WakePolicy::FrameDue(const WakeInputs& in) {
  if (!in.can_draw || !in.screen_changed) return false;
  if (!in.typing && in.unshown != INT64_MAX) return in.now >= DataFrameFrom(in);
  return in.now - in.last_frame >= FrameInterval(in.typing);
}

WakePlan WakePolicy::Plan(const WakeInputs& in) {
  WakePlan plan;
  plan.until = in.host_deadline;
  // The PC's own deadline holds, except while bytes stream in or are still on their way into
  // the UART: then its events (the next byte entering, a tick) run in order at the next look,
  // with the program's passes between them, so waking for each would change nothing but the
  // cost. Keys the program has still to read and a character being sent keep it exact.
  const bool paced = (in.back_to_back || in.in_flight) && !Exact(in);
  const int64_t look = NextLook(in);
  plan.until = std::min(plan.until, paced ? std::max(in.pc_deadline, look) : in.pc_deadline);
  // A line running back to back is looked at on its timer and not watched meanwhile (its
  // next bytes would only wake the wait early); every other line is watched (EventWait).
  if (in.back_to_back) plan.until = std::min(plan.until, look);
  // A changed screen is drawn when its frame interval is over; a terminal too small to draw
  // in sets no frame timer (a resize wakes the wait by its signal). While only line data
  // changes it, its frame waits for the next look, so that drawing costs no wake-up of its own.
  if (in.can_draw && in.screen_changed) {
    int64_t frame = in.last_frame + FrameInterval(in.typing);
    if (!in.typing && paced) frame = std::max(frame, look);
    if (!in.typing && in.unshown != INT64_MAX) frame = DataFrameBy(in);
    plan.until = std::min(plan.until, frame);
  }
  return plan;
}

}  // namespace host
