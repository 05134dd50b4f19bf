// The event wait's policy on a virtual clock: given what the last look saw, what is pending
// and the time, when the process wakes next and whether it watches the lines meanwhile.
#include "host/wake_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using host::WakeInputs;
using host::WakePlan;
using host::WakePolicy;

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kNever = INT64_MAX;

struct Case {
  const char* name;
  WakeInputs in;
  int64_t until;
};

WakeInputs At(int64_t now_ms, int64_t look_ms) {
  WakeInputs in;
  in.now = now_ms * kMs;
  in.last_line_look = look_ms * kMs;
  in.last_frame = -1000 * kMs;
  return in;
}

template <typename F>
WakeInputs With(WakeInputs in, F change) {
  change(in);
  return in;
}

TEST(WakePolicyTest, WhenToWake) {
  const WakeInputs watched = At(100, 99);  // looked 1 ms ago: the lines are watched
  // The last look found a line running back to back: it is looked at on a timer.
  const WakeInputs stream = With(At(100, 90), [](WakeInputs& i) { i.back_to_back = true; });
  // Bytes taken in that have not entered the UART yet (a piece longer than its time).
  const WakeInputs flight = With(At(100, 99), [](WakeInputs& i) { i.in_flight = true; });
  const std::vector<Case> cases = {
      {"idle, nothing timed: sleep until something comes", watched, kNever},
      {"a watched line: the PC's next event keeps its time (a tick)",
       With(watched, [](auto& i) { i.pc_deadline = 155 * kMs; }), 155 * kMs},
      {"a watched line: the PC's next byte keeps its time",
       With(watched, [](auto& i) { i.pc_deadline = 100 * kMs + 87'000; }), 100 * kMs + 87'000},
      {"a line running back to back is looked at every 40 ms, not at each byte",
       With(stream, [](auto& i) { i.pc_deadline = 100 * kMs + 87'000; }), 130 * kMs},
      {"a line running back to back, nothing due: its look",
       With(stream, [](auto& i) { i.pc_deadline = 355 * kMs; }), 130 * kMs},
      {"a look overdue: at once",
       With(At(291, 90), [](auto& i) { i.back_to_back = true, i.pc_deadline = 291 * kMs; }),
       130 * kMs},
      {"bytes on their way into the UART: their events wait for 40 ms after the look",
       With(flight, [](auto& i) { i.pc_deadline = 100 * kMs + 87'000; }), 139 * kMs},
      {"bytes on their way, a later event keeps its time",
       With(flight, [](auto& i) { i.pc_deadline = 200 * kMs; }), 200 * kMs},
      {"keys waiting: the PC's deadline holds (a paste at the line's rate)",
       With(stream, [](auto& i) { i.keys_waiting = true, i.pc_deadline = 100 * kMs + 87'000; }),
       100 * kMs + 87'000},
      {"a character being sent: the PC's deadline holds (a dial string at the line's rate)",
       With(stream, [](auto& i) { i.sending = true, i.pc_deadline = 100 * kMs + 87'000; }),
       100 * kMs + 87'000},
      {"the host's own timer keeps its time",
       With(stream, [](auto& i) { i.host_deadline = 101 * kMs; }), 101 * kMs},
      {"a changed screen drawn long ago: a frame at once",
       With(watched, [](auto& i) { i.screen_changed = true; }), -1000 * kMs + 40 * kMs},
      {"a changed screen from a stream: drawn at its next look",
       With(stream, [](auto& i) { i.screen_changed = true, i.last_frame = 60 * kMs; }), 130 * kMs},
      {"a changed screen from a watched line: 40 ms after the last frame",
       With(watched, [](auto& i) { i.screen_changed = true, i.last_frame = 95 * kMs; }), 135 * kMs},
      {"a changed screen while typing: 16 ms after the last frame",
       With(stream,
            [](auto& i) { i.screen_changed = true, i.typing = true, i.last_frame = 95 * kMs; }),
       111 * kMs},
      {"too small a terminal sets no frame timer",
       With(watched, [](auto& i) { i.screen_changed = true, i.can_draw = false; }), kNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WakePolicy::Plan(c.in).until, c.until);
  }
}

TEST(WakePolicyTest, FramesFlushesGatheringAndRuns) {
  WakeInputs in = At(100, 99);
  in.screen_changed = true;
  in.last_frame = 70 * kMs;
  EXPECT_FALSE(WakePolicy::FrameDue(in));  // 30 ms after the last, only line data
  in.typing = true;
  EXPECT_TRUE(WakePolicy::FrameDue(in));
  in.can_draw = false;
  EXPECT_FALSE(WakePolicy::FrameDue(in));
  in.can_draw = true;
  in.screen_changed = false;
  EXPECT_FALSE(WakePolicy::FrameDue(in));

  EXPECT_TRUE(WakePolicy::FlushDue(100 * kMs, 99 * kMs, false));  // quiet: before sleeping
  EXPECT_FALSE(WakePolicy::FlushDue(700 * kMs, 0, true));         // busy: every 750 ms
  EXPECT_TRUE(WakePolicy::FlushDue(750 * kMs, 0, true));

  // A watched line's first bytes gather for 1.5 ms; with keys waiting, not.
  WakeInputs first = At(100, 99);
  EXPECT_EQ(WakePolicy::GatherUntil(first), 101 * kMs + 500'000);
  first.keys_waiting = true;
  EXPECT_EQ(WakePolicy::GatherUntil(first), 100 * kMs);

  // A look's bytes at 115200 bit/s (86.8 us each): back to back when they fill the time since
  // the look before to within 2 ms, or the line holds more than it could take.
  constexpr int64_t kChar = 86'805;
  EXPECT_TRUE(WakePolicy::BackToBack(460, kChar, 40 * kMs, false));        // 39.9 ms of 40
  EXPECT_TRUE(WakePolicy::BackToBack(438, kChar, 40 * kMs, false));        // 38.0 ms: a piece late
  EXPECT_FALSE(WakePolicy::BackToBack(400, kChar, 40 * kMs, false));       // 34.7 ms: gaps
  EXPECT_FALSE(WakePolicy::BackToBack(8, kChar, 100 * kMs, false));        // a sparse message
  EXPECT_TRUE(WakePolicy::BackToBack(8, kChar, kMs, false));               // within the bound
  EXPECT_TRUE(WakePolicy::BackToBack(4096, kChar, 2 * 1000 * kMs, true));  // held up
  EXPECT_FALSE(WakePolicy::BackToBack(0, kChar, 0, true));
}

// A line that runs back to back in pieces (one piece of P's worth of bytes every P, each a
// little early or late) looked at on StreamLook of its piece: at every phase each look finds
// the line running back to back, so it stays on its timer, and no look comes later than a
// line's timed look would.
TEST(WakePolicyTest, LooksPacedOnPiecesFindTheLineBackToBack) {
  constexpr int64_t kChar = 86'805;  // 115200 bit/s
  struct Piece {
    int64_t period;
    int64_t bytes;  // what a piece holds (the line rate fills the period)
  };
  const std::vector<Piece> pieces = {
      {2 * kMs, 23},   {16 * kMs, 184}, {16 * kMs, 185}, {kMs, 12},
      {13 * kMs, 150}, {20 * kMs, 230}, {38 * kMs, 438},
  };
  std::mt19937 random(7);
  for (const Piece& piece : pieces) {
    SCOPED_TRACE(piece.period);
    const int64_t interval = WakePolicy::StreamLook(piece.bytes * kChar);
    EXPECT_LE(interval, WakePolicy::kStreamLook);
    EXPECT_GE(interval, piece.period);
    for (int64_t phase = 0; phase < piece.period; phase += piece.period / 8 + 1) {
      // Pieces arrive at k * period, 0.4 ms early or late; the looks start `phase` after one.
      std::vector<int64_t> arrivals;
      for (int64_t k = 0; k < 104 * interval / piece.period + 4; ++k) {
        const int64_t jitter = std::uniform_int_distribution<int64_t>(-400'000, 400'000)(random);
        arrivals.push_back(k * piece.period + jitter);
      }
      std::sort(arrivals.begin(), arrivals.end());
      int64_t look = 2 * piece.period + phase;
      size_t next = 0;
      while (next < arrivals.size() && arrivals[next] <= look) ++next;
      for (int i = 0; i < 100; ++i) {
        const int64_t was = look;
        look += interval;
        int64_t got = 0;
        for (; next < arrivals.size() && arrivals[next] <= look; ++next) got += piece.bytes;
        EXPECT_TRUE(WakePolicy::BackToBack(got, kChar, look - was, false))
            << "look " << i << " at phase " << phase << " found " << got;
      }
    }
  }
  // No piece seen, or one longer than the look: the line's look.
  EXPECT_EQ(WakePolicy::StreamLook(0), WakePolicy::kStreamLook);
  EXPECT_EQ(WakePolicy::StreamLook(100 * kMs), WakePolicy::kStreamLook);
}

// Line data's frames on a virtual clock: pieces arrive every `period` and enter the UART over
// `span` (a short message, or a burst that enters until the next one comes). The wait wakes
// at each arrival and when the plan says; a frame is drawn at a wake-up when it is due. Every
// byte is on screen within 40 ms of entering (the 50 ms bound, less the run and the draw), a
// message takes one frame, drawn once it has entered, and frames share the arrivals'
// wake-ups where they can.
TEST(WakePolicyTest, LineDataFramesKeepTheBoundAndShareWakeUps) {
  struct Pattern {
    const char* name;
    int64_t period, span;
    double wakes_a_piece, frames_a_piece;  // at most
    int64_t latest;                        // the longest from entering to the screen
  };
  const std::vector<Pattern> patterns = {
      {"8 B every 100 ms", 100 * kMs, 694'000, 2, 1, 1 * kMs},
      {"46 B every 16 ms", 16 * kMs, 4 * kMs, 1, 1, 40 * kMs},
      {"1152 B every 100 ms", 100 * kMs, 100 * kMs, 3, 3, 40 * kMs},
      {"1152 B every 120 ms", 120 * kMs, 100 * kMs, 4, 3, 40 * kMs},
      {"a byte every 30 ms", 30 * kMs, 0, 1, 1, 16 * kMs},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    constexpr int kPieces = 40;
    int64_t entered_end = 0;  // when what was taken in will have entered
    int64_t unshown = kNever, last_frame = -1000 * kMs, last_wake = 0;
    int wakes = 0, frames = 0;
    int64_t latest = 0;
    int64_t t = p.period;
    int next_piece = 1;
    while (next_piece <= kPieces || t < entered_end + 100 * kMs) {
      ++wakes;
      if (next_piece <= kPieces && t == next_piece * p.period) {
        unshown = std::min(unshown, t);
        entered_end = std::max(entered_end, t) + p.span;
        ++next_piece;
      }
      last_wake = t;
      WakeInputs in = At(0, 0);
      in.now = t;
      in.last_line_look = last_wake;
      in.in_flight = entered_end > t;
      in.entered_by = entered_end;
      in.take_gap = next_piece > 2 ? p.period : kNever;
      in.unshown = unshown;
      in.screen_changed = unshown <= t;
      in.last_frame = last_frame;
      in.pc_deadline = in.in_flight ? t + 86'805 : kNever;
      if (WakePolicy::FrameDue(in)) {
        latest = std::max(latest, t - unshown);
        ++frames;
        last_frame = t;
        unshown = in.in_flight ? t : kNever;
        in.unshown = unshown;
        in.screen_changed = false;
        in.last_frame = t;
      }
      const int64_t arrival = next_piece <= kPieces ? next_piece * p.period : kNever;
      const int64_t until = std::min(WakePolicy::Plan(in).until, arrival);
      ASSERT_GT(until, t) << "a wake-up that changes nothing";
      if (until == kNever) break;
      t = until;
    }
    EXPECT_EQ(unshown, kNever);
    EXPECT_LE(latest, p.latest);
    EXPECT_LE(wakes, p.wakes_a_piece * kPieces + 2);
    EXPECT_LE(frames, p.frames_a_piece * kPieces + 2);
  }
}

}  // namespace
