#include "host/event_wait.h"

#include <time.h>

#include <algorithm>

#include "host/bounded_wait.h"
#include "host/terminal.h"

namespace host {

void EventWait::CollectFds(std::vector<pollfd>* fds, unsigned data_lines) {
  fds->clear();
  // The terminal stays first. Once it has closed it is left out (it would report the hang-up
  // at every poll); while the program has a full queue of typed keys to take, only its hang-up
  // is watched and the rest waits in the terminal.
  fds->push_back(client_.TerminalPoll());
  line_fds_.fill({0, 0});
  polled_ = 0;
  // While a line's data is not looked at, its notices (a modem input changed) still are.
  for (size_t n = 0; n < lines_.size(); ++n) {
    const size_t first = fds->size();
    if (lines_[n] && (data_lines >> n & 1)) {
      lines_[n]->AddPollFds(*fds);
      polled_ |= 1u << n;
    } else if (lines_[n]) {
      lines_[n]->AddNoticeFds(*fds);
    }
    line_fds_[n] = {first, fds->size()};
  }
}

unsigned EventWait::WatchedLines(int64_t now) const {
  unsigned lines = 0;
  for (size_t n = 0; n < lines_.size(); ++n) {
    if (!looks_[n].back_to_back || now >= looks_[n].next) lines |= 1u << n;
  }
  return lines;
}

bool EventWait::LinesHoldData() const {
  for (const auto& line : lines_) {
    if (line && line->Pending() > 0) return true;
  }
  return false;
}

bool EventWait::LinesBusy() const {
  for (size_t n = 0; n < lines_.size(); ++n) {
    if (lines_[n] && looks_[n].back_to_back) return true;
  }
  return LinesHoldData();
}

std::array<int, 4> EventWait::LineStates() {
  std::array<int, 4> states{};
  for (size_t n = 0; n < lines_.size(); ++n) {
    if (lines_[n]) states[n] = (lines_[n]->Connected() ? 0x100 : 0) | lines_[n]->ModemStatus();
  }
  return states;
}

WakeInputs EventWait::LookState(int64_t now) const {
  WakeInputs in;
  in.now = now;
  // The timed look is that of the line running back to back looked at longest ago; the
  // watched lines were looked at at the last wake-up.
  in.last_line_look = last_wake_;
  for (size_t n = 0; n < lines_.size(); ++n) {
    const Look& look = looks_[n];
    if (!lines_[n] || !look.back_to_back) continue;
    if (!in.back_to_back || look.next < WakePolicy::NextLook(in)) {
      in.last_line_look = look.at;
      in.look_interval = look.next - look.at;
    }
    in.back_to_back = true;
  }
  in.in_flight = LinesHoldData();
  return in;
}

void EventWait::ServiceLines(const std::vector<pollfd>& fds, int64_t now, int64_t gather) {
  for (int n = 0; n < 4; ++n) {
    if (!lines_[n]) continue;
    LineBackend& line = *lines_[n];
    const size_t held = line.Pending();
    short revents = 0;
    const auto [first, end] = line_fds_[static_cast<size_t>(n)];
    for (size_t i = first; i < end && i < fds.size(); ++i) revents |= fds[i].revents;
    const bool looked = polled_ >> n & 1;
    if (!looked && !fds.empty()) {
      if (revents) line.ServiceNotices(now, revents);
      revents = 0;  // the data descriptors were not polled: nothing to say of them
    }
    line.Service(now, revents);
    if (!looked) continue;
    // How its bytes came: back to back when they fill the time since the last look at the
    // line rate (or the line holds more than it could take: a run the kernel kept while the
    // process was held up); then, and when a line that ran so is found to have stopped, they
    // run on from the byte before them. Else they came when the wait saw them, and the line is
    // watched from now on.
    Look& look = looks_[static_cast<size_t>(n)];
    const size_t now_held = line.Pending();
    const auto got = static_cast<int64_t>(now_held > held ? now_held - held : 0);
    // Nothing within the bound of the last look tells nothing (a busy program's pumps).
    if (got == 0 && now - look.at < WakePolicy::kArrivalBound) continue;
    // The rest of a watched line's piece (a serial driver hands a run over in parts of a few
    // characters) says nothing of gaps.
    const bool rest = got > 0 && !look.back_to_back && now < look.gathering;
    // Three quarters of what the backend holds in one look: the kernel's buffer was full (a
    // pty or a serial driver holds about 4 KB), the run waited there while the process was
    // held up.
    const bool back_to_back =
        !rest && WakePolicy::BackToBack(got, client_.CharacterTime(n), now - look.at,
                                        now_held >= RxQueue::kCapacity * 3 / 4);
    // The rest of a piece runs on behind its first bytes, as if it had come with them.
    if (got > 0 && held == 0) {
      line.SetArrival(rest || back_to_back || look.back_to_back ? pc::Line::kRunOn : now);
    }
    // A watched line's bytes came as the line hands them over: its timed looks are paced on
    // that piece once it runs back to back.
    if (got > 0 && !rest) {
      first_take_ = std::min(first_take_, now);
      take_gap_ = now - last_take_;
      last_take_ = now;
    }
    // A look can find more than one piece (the wake-up came late): while the line keeps
    // delivering, the smallest take is the piece.
    if (!look.back_to_back && got > 0) {
      const int64_t take = got * client_.CharacterTime(n);
      const bool going = look.piece > 0 && now - look.at < WakePolicy::kStreamLook;
      look.piece = rest ? look.piece + take : going ? std::min(look.piece, take) : take;
      if (!rest) look.gathering = gather;
    }
    look.at = now;
    look.back_to_back = back_to_back;
    look.next = now + WakePolicy::StreamLook(look.piece);
  }
}

bool EventWait::TakeInput(const std::vector<pollfd>& fds, int64_t now, int64_t gather) {
  // A key the decoder gives on its own time (Left Shift held long enough, the end of an Alt
  // code) is news for the PC as much as a key read now.
  bool input = client_.TakeKeys(fds.empty() ? 0 : fds[0].revents, now);
  for (size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents) input = true;
  }
  ServiceLines(fds, now, gather);
  client_.Settle(now);
  return input;
}

// While the program keeps busy: the keys at every call, the watched lines too, and a line
// running back to back once its timed look is due or the PC has taken all it held (a backlog
// the kernel kept is worked off: the rest of the run follows without a gap).
void EventWait::Pump() {
  const int64_t now = MonotonicNanos();
  unsigned lines = WatchedLines(now);
  for (size_t n = 0; n < lines_.size(); ++n) {
    if (lines_[n] && lines_[n]->Pending() == 0) lines |= 1u << n;
  }
  CollectFds(&fds_, lines);
  client_.FlushFiles(now);
  // With no line to look at, a pump right after a look (the wake-up that set the program
  // going, or the pump before) would only poll the terminal again: a key typed meanwhile is
  // read at the next pump or wait, a millisecond later at most.
  if (fds_.size() == 1 && now - last_poll_ < WakePolicy::kPumpQuiet) {
    client_.Draw(now);
    return;
  }
  last_poll_ = now;
  const timespec now_only{};
  const bool any = ppoll(fds_.data(), fds_.size(), &now_only, WakeMask()) > 0;
  // A piece first seen at a pump gathers as at a wake-up.
  WakeInputs gathering;
  gathering.now = now;
  TakeInput(any ? fds_ : no_fds_, now, WakePolicy::GatherUntil(gathering));
  if (WatchedLines(0) != 0) last_wake_ = now;
  client_.Draw(now);
}

void EventWait::Wait(pc::Nanos deadline) {
  for (;;) {
    // From the checks of the signals' flags (the frame looks for a resize, the end for a
    // termination signal) to the end of the waits: a signal in between ends the wait at once.
    const WakeSignalsHeld held;
    int64_t now = MonotonicNanos();
    client_.Draw(now);
    client_.FlushFiles(now);
    const WakeInputs in = client_.WakeState(now, deadline);
    const std::array<int, 4> states = LineStates();
    const WakePlan plan = WakePolicy::Plan(in);
    CollectFds(&fds_, WatchedLines(0));
    // A termination signal that came after the last look at its flag is taken at once.
    const bool unseen_end = TerminationRequested() != 0 && !client_.Ending();
    const int64_t wait = unseen_end ? 0 : std::max<int64_t>(plan.until - now, 0);
    const timespec timeout = TimespecOf(wait);
    const int r = ppoll(fds_.data(), fds_.size(),
                        plan.until == pc::kNever && !unseen_end ? nullptr : &timeout, held.mask());
    now = last_poll_ = MonotonicNanos();
    // A watched line's first bytes: what comes of their piece until the gathering time is over
    // belongs to it (read at the wake-up it causes: a pty, an adapter or a socket hands a piece
    // over whole, so sleeping for the rest would only cost a wake-up).
    WakeInputs gathering = in;
    gathering.now = now;
    const int64_t gather = WakePolicy::GatherUntil(gathering);
    // Every wake-up reads every line before it hands the PC a key, a modem change or an end:
    // those come after the bytes that came before them. A line running back to back is looked
    // at now too.
    const std::vector<pollfd>* polled = r > 0 ? &fds_ : &no_fds_;
    if (polled_ != WatchedLines(INT64_MAX)) {
      const short terminal = r > 0 ? fds_[0].revents : 0;
      CollectFds(&all_fds_, WatchedLines(INT64_MAX));
      const int any = poll(all_fds_.data(), all_fds_.size(), 0);
      all_fds_[0].revents = terminal;
      fds_.swap(all_fds_);
      polled = any > 0 || r > 0 ? &fds_ : &no_fds_;
    }
    last_wake_ = now;
    const bool input = TakeInput(*polled, now, gather);
    // A line that went away or came back, or a modem input that changed, is news for the PC
    // (its bars show them) even when no byte came.
    if (input || r < 0 || client_.Ending() || now >= deadline || LineStates() != states) {
      return;
    }
  }
}

}  // namespace host
