#include "host/event_wait.h"

#include <time.h>

#include <algorithm>

#include "host/bounded_wait.h"

namespace host {

void EventWait::CollectFds(std::vector<pollfd>* fds, bool lines_too) {
  fds->clear();
  // The terminal stays first. Once it has closed it is left out (it would report the hang-up
  // at every poll); while the program has a full queue of typed keys to take, only its hang-up
  // is watched and the rest waits in the terminal.
  fds->push_back(client_.TerminalPoll());
  line_fds_.fill({0, 0});
  // While the lines' data is not looked at, their notices (a modem input changed) still are.
  notices_only_ = !lines_too;
  for (size_t n = 0; n < lines_.size(); ++n) {
    const size_t first = fds->size();
    if (lines_[n] && lines_too) lines_[n]->AddPollFds(*fds);
    if (lines_[n] && !lines_too) lines_[n]->AddNoticeFds(*fds);
    line_fds_[n] = {first, fds->size()};
  }
}

bool EventWait::LinesHoldData() const {
  for (const auto& line : lines_) {
    if (line && line->Pending() > 0) return true;
  }
  return false;
}

std::array<int, 4> EventWait::LineStates() {
  std::array<int, 4> states{};
  for (size_t n = 0; n < lines_.size(); ++n) {
    if (lines_[n]) states[n] = (lines_[n]->Connected() ? 0x100 : 0) | lines_[n]->ModemStatus();
  }
  return states;
}

WakeInputs EventWait::LookState(int64_t now, int64_t last_typed) const {
  WakeInputs in;
  in.now = now;
  in.last_line_look = last_line_look_;
  in.line_busy = LinesBusy();
  in.line_streaming = line_streaming_;
  in.last_typed = last_typed;
  return in;
}

void EventWait::ServiceLines(const std::vector<pollfd>& fds, int64_t now) {
  lines_received_ = false;
  for (int n = 0; n < 4; ++n) {
    if (!lines_[n]) continue;
    const size_t held = lines_[n]->Pending();
    short revents = 0;
    const auto [first, end] = line_fds_[static_cast<size_t>(n)];
    for (size_t i = first; i < end && i < fds.size(); ++i) revents |= fds[i].revents;
    if (notices_only_ && !fds.empty()) {
      if (revents) lines_[n]->ServiceNotices(now, revents);
      revents = 0;  // the data descriptors were not polled: nothing to say of them
    }
    lines_[n]->Service(now, revents);
    if (lines_[n]->Pending() > held) lines_received_ = true;
  }
}

bool EventWait::TakeInput(const std::vector<pollfd>& fds, int64_t now) {
  // A key the decoder gives on its own time (Left Shift held long enough, the end of an Alt
  // code) is news for the PC as much as a key read now.
  bool input = client_.TakeKeys(fds.empty() ? 0 : fds[0].revents, now);
  for (size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents) input = true;
  }
  ServiceLines(fds, now);
  client_.Settle(now);
  return input;
}

void EventWait::Looked(int64_t now, bool data) {
  line_streaming_ = WakePolicy::Streaming(last_line_look_, line_data_, now, data);
  last_line_look_ = now;
  line_data_ = data;
}

// While the program keeps busy: the keys at every call, the lines only once their look floor
// has passed (as the event wait would look at them), so a line that had nothing is not polled
// or read again at once.
void EventWait::Pump() {
  const int64_t now = MonotonicNanos();
  const bool look = now >= WakePolicy::LookFloor(LookState(now, client_.LastTyped()));
  CollectFds(&fds_, look);
  client_.FlushFiles(now);
  const bool any = poll(fds_.data(), fds_.size(), 0) > 0;
  if (any) {
    TakeInput(fds_, now);
  } else {
    client_.TakeKeys(0, now);
    ServiceLines(no_fds_, now);
    client_.Settle(now);
  }
  if (look) Looked(now, lines_received_);
  client_.Draw(now);
}

void EventWait::Wait(pc::Nanos deadline) {
  // Woken for a look at the lines: the frame waits until what the look brings has run.
  bool look_first = false;
  for (;;) {
    int64_t now = MonotonicNanos();
    if (!look_first) {
      client_.Draw(now);
      client_.FlushFiles(now);
    }
    look_first = false;
    const WakeInputs in = client_.WakeState(now, deadline);
    const std::array<int, 4> states = LineStates();
    const WakePlan plan = WakePolicy::Plan(in);
    CollectFds(&fds_, plan.watch_lines);
    const int64_t wait = std::max<int64_t>(plan.until - now, 0);
    const timespec timeout = TimespecOf(wait);
    const int r =
        ppoll(fds_.data(), fds_.size(), plan.until == pc::kNever ? nullptr : &timeout, nullptr);
    now = MonotonicNanos();
    if (!plan.watch_lines) {
      // At the look floor the lines are looked at in the next round, which polls them at once.
      if (r == 0 && now >= plan.until) {
        look_first = now >= WakePolicy::LookFloor(in);
        continue;
      }
    } else {
      bool data = false;
      for (size_t i = 1; r > 0 && i < fds_.size(); ++i) data |= (fds_[i].revents & POLLIN) != 0;
      const int64_t gather = data && !fds_[0].revents ? WakePolicy::GatherUntil(in) : now;
      if (gather > now) {
        // The first bytes after a quiet spell: let the rest of the interval gather, unless a
        // key comes.
        pollfd keys{client_.TerminalInput(), POLLIN, 0};
        const timespec rest = TimespecOf(gather - now);
        if (ppoll(&keys, 1, &rest, nullptr) > 0) fds_[0].revents = keys.revents;
        now = MonotonicNanos();
      }
    }
    const bool input = TakeInput(r > 0 ? fds_ : no_fds_, now);
    // What the look found is what the lines took in: a wake-up for a modem input or a
    // protocol's own bytes is not data.
    if (plan.watch_lines) Looked(now, lines_received_);
    // A line that went away or came back, or a modem input that changed, is news for the PC
    // (its bars show them) even when no byte came.
    if (input || r < 0 || client_.Ending() || now >= deadline || LineStates() != states) {
      return;
    }
  }
}

}  // namespace host
