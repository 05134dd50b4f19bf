// The event wait's policy on a virtual clock: given what the last look saw, what is pending
// and the time, when the process wakes next and whether it watches the lines meanwhile.
#include "host/wake_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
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
  bool watch_lines;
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

TEST(WakePolicyTest, WhenToWakeAndWhatToWatch) {
  const WakeInputs quiet = At(100, 99);  // looked 1 ms ago, found nothing
  // A stream: the last two looks found data. A burst: the last look found data after a quiet
  // one.
  const WakeInputs busy = With(At(100, 90), [](WakeInputs& i) {
    i.line_busy = true;
    i.line_streaming = true;
  });
  const WakeInputs burst = With(At(100, 90), [](WakeInputs& i) { i.line_busy = true; });
  const std::vector<Case> cases = {
      {"idle, nothing timed: sleep until something comes", quiet, kNever, true},
      {"a tick beyond the quiet floor is kept",
       With(quiet, [](auto& i) { i.pc_deadline = 155 * kMs; }), 155 * kMs, true},
      {"a byte due before the quiet floor waits for it, keys alone",
       With(quiet, [](auto& i) { i.pc_deadline = 100 * kMs + 87'000; }), 103 * kMs, false},
      {"a streaming line is looked at every 200 ms, not at each byte",
       With(busy, [](auto& i) { i.pc_deadline = 100 * kMs + 87'000; }), 290 * kMs, false},
      {"a streaming line with nothing due before its floor waits for it, keys alone",
       With(busy, [](auto& i) { i.pc_deadline = 355 * kMs; }), 290 * kMs, false},
      {"a streaming line past its floor is looked at at once",
       With(At(291, 90),
            [](auto& i) { i.line_busy = i.line_streaming = true, i.pc_deadline = 291 * kMs; }),
       291 * kMs, true},
      {"a streaming line within a second of a key is looked at every 16 ms, for the answer",
       With(busy, [](auto& i) { i.last_typed = -850 * kMs, i.pc_deadline = 255 * kMs; }), 106 * kMs,
       false},
      {"a second after the key, the stream's own pace again",
       With(busy, [](auto& i) { i.last_typed = -900 * kMs, i.pc_deadline = 355 * kMs; }), 290 * kMs,
       false},
      {"a quiet line within a second of a key: its own quiet floor",
       With(quiet, [](auto& i) { i.last_typed = 99 * kMs, i.pc_deadline = 100 * kMs + 87'000; }),
       103 * kMs, false},
      {"after a burst the lines are watched and the rest of it waits for the next one",
       With(burst, [](auto& i) { i.pc_deadline = 100 * kMs + 87'000; }), 290 * kMs, true},
      {"after a burst a tick beyond the hold waits for the hold",
       With(burst, [](auto& i) { i.pc_deadline = 500 * kMs; }), 290 * kMs, true},
      {"after a burst the host's own timer keeps its time",
       With(burst, [](auto& i) { i.host_deadline = 101 * kMs; }), 101 * kMs, true},
      {"after a burst with keys waiting the PC's deadline holds",
       With(burst, [](auto& i) { i.keys_waiting = true, i.pc_deadline = 100 * kMs + 87'000; }),
       100 * kMs + 87'000, true},
      {"keys waiting: the PC's deadline holds (a paste at the line's rate)",
       With(busy, [](auto& i) { i.keys_waiting = true, i.pc_deadline = 100 * kMs + 87'000; }),
       100 * kMs + 87'000, true},
      {"a character being sent: the PC's deadline holds (a dial string at the line's rate)",
       With(busy, [](auto& i) { i.sending = true, i.pc_deadline = 100 * kMs + 87'000; }),
       100 * kMs + 87'000, true},
      {"the host's own timer before the floor still waits for the floor",
       With(quiet, [](auto& i) { i.host_deadline = 101 * kMs; }), 103 * kMs, false},
      {"a changed screen drawn long ago: a frame at once",
       With(quiet, [](auto& i) { i.screen_changed = true; }), -950 * kMs, true},
      {"a changed screen from line data: no frame before the next look",
       With(busy, [](auto& i) { i.screen_changed = true, i.last_frame = 95 * kMs; }), 290 * kMs,
       false},
      {"a frame for a busy line waits for its next look",
       With(busy, [](auto& i) { i.screen_changed = true, i.last_frame = 60 * kMs; }), 290 * kMs,
       false},
      {"a changed screen while typing: 16 ms after the last frame",
       With(busy,
            [](auto& i) { i.screen_changed = true, i.typing = true, i.last_frame = 95 * kMs; }),
       111 * kMs, false},
      {"a changed screen from line data past the look floor: 50 ms after the last frame",
       With(At(291, 90),
            [](auto& i) {
              i.line_busy = i.line_streaming = true, i.screen_changed = true;
              i.last_frame = 270 * kMs;
            }),
       320 * kMs, true},
      {"too small a terminal sets no frame timer",
       With(quiet, [](auto& i) { i.screen_changed = true, i.can_draw = false; }), kNever, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WakePlan plan = WakePolicy::Plan(c.in);
    EXPECT_EQ(plan.until, c.until);
    EXPECT_EQ(plan.watch_lines, c.watch_lines);
  }
}

TEST(WakePolicyTest, FramesFlushesAndGathering) {
  WakeInputs in = At(100, 99);
  in.screen_changed = true;
  in.last_frame = 60 * kMs;
  EXPECT_FALSE(WakePolicy::FrameDue(in));  // 40 ms after the last, only line data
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

  // The first bytes after a quiet look gather until the quiet floor; with keys waiting, not.
  WakeInputs first = At(100, 99);
  EXPECT_EQ(WakePolicy::GatherUntil(first), 103 * kMs);
  first.keys_waiting = true;
  EXPECT_EQ(WakePolicy::GatherUntil(first), 100 * kMs);
  EXPECT_EQ(WakePolicy::GatherUntil(At(110, 99)), 110 * kMs);
  // After a burst the next one is taken in as it comes; a stream gathers until its look.
  WakeInputs after = At(150, 90);
  after.line_busy = true;
  EXPECT_EQ(WakePolicy::GatherUntil(after), 150 * kMs);
  after.line_streaming = true;
  EXPECT_EQ(WakePolicy::GatherUntil(after), 290 * kMs);

  // Timed looks that keep finding data are a stream; data found after a quiet look, or long
  // after the last, is a burst.
  EXPECT_TRUE(WakePolicy::Streaming(0, true, 200 * kMs + 300'000, true));
  EXPECT_FALSE(WakePolicy::Streaming(0, false, 200 * kMs, true));
  EXPECT_FALSE(WakePolicy::Streaming(0, true, 200 * kMs, false));
  EXPECT_FALSE(WakePolicy::Streaming(0, true, 250 * kMs, true));
}

}  // namespace
