// When the event wait wakes and what it looks at: a pure function of what the last look saw,
// what is pending and the clock, so that it can be tested on a virtual clock. App::Wait only
// carries out what it says.
#pragma once

#include <cstdint>

namespace host {

// What the event wait knows when it is about to sleep. Times in nanoseconds on one clock.
struct WakeInputs {
  int64_t now = 0;
  int64_t pc_deadline = INT64_MAX;    // the emulated PC's next event (a byte due, a tick, THR)
  int64_t host_deadline = INT64_MAX;  // the host's own timers: key decoder, lines, termination
  int64_t last_line_look = 0;         // when the lines were last looked at
  bool line_busy = false;             // that look found data, or a line still holds received bytes
  bool line_streaming = false;        // that look and the one before it both found data, close
                                      // together: the bytes keep coming
  bool keys_waiting = false;          // typed or pasted keys the program has not read yet
  bool sending = false;               // a UART is sending a character (the program may wait on it)
  bool screen_changed = false;        // the emulated screen differs from what was drawn last
  bool can_draw = true;               // false while the terminal is too small to draw in
  int64_t last_frame = 0;
  bool typing = false;                 // keys came since the last frame
  int64_t last_typed = INT64_MIN / 2;  // when the last key came (an answer may be on its way)
};

struct WakePlan {
  int64_t until = INT64_MAX;  // sleep no longer than this (INT64_MAX: until something comes)
  bool watch_lines = true;    // wait on the lines' descriptors too, not only the keys
};

class WakePolicy {
 public:
  // A line that was quiet at the last look is looked at again this soon (46 characters at
  // 115200 bit/s), so that an answer to a key shows at once.
  static constexpr int64_t kQuietLook = 4'000'000;
  // While data keeps coming, this often: 2304 characters at 115200 bit/s, well within what a
  // serial driver or a pty holds (4096) and what the PC runs in one window; the screen of
  // passing data is drawn at this pace too. Each look costs a wake-up, a frame and the PC's
  // run through what came, so the fewer the cheaper: five a second is still a screen that
  // moves with the data.
  static constexpr int64_t kBusyLook = 200'000'000;
  // For this long after a key, a busy line is looked at at a display's pace instead, so the
  // answer to the key (an echo, a prompt) shows as soon as it comes, also while data streams.
  static constexpr int64_t kAnswerWait = 1'000'000'000;
  static constexpr int64_t kAnswerLook = 16'000'000;
  // Frames: at a display's pace while keys are typed, slower while only line data changes the
  // screen (nobody reads a screen of passing hex faster).
  static constexpr int64_t kTypingFrame = 16'000'000;
  static constexpr int64_t kDataFrame = 50'000'000;
  // Two looks that both found data this close together mean a stream (a timed look comes at
  // its floor, give or take the scheduler); farther apart, bursts.
  static constexpr int64_t kStreamGap = kBusyLook + 10'000'000;
  // After a burst the lines are watched (the next burst wakes the wait at once), and what the
  // PC has due meanwhile (the last bytes of a burst that fills the line, still on the wire)
  // waits for that wake-up, or for this long after the look at most.
  static constexpr int64_t kBurstHold = 200'000'000;
  // The capture reaches the system at least this often while data flows: with a look every
  // 200 ms, what the program wrote is there within a second. Each write to the system costs
  // far more after the process slept (some 70 us here for 23 KB, 14 us back to back) than for
  // its bytes, so a busy line's capture goes in a few large writes rather than many small ones.
  static constexpr int64_t kFlushInterval = 750'000'000;

  static WakePlan Plan(const WakeInputs& in);
  // Whether the PC's own deadline holds exactly: keys wait to be read, or a character is being
  // sent. Either way the program's next step waits on that event (a paste, a dial string or an
  // answer goes out at the line's rate), and putting it off to the next look would slow it down.
  static bool Exact(const WakeInputs& in) { return in.keys_waiting || in.sending; }
  // Whether the last look found a burst rather than a stream.
  static bool AfterBurst(const WakeInputs& in) { return in.line_busy && !in.line_streaming; }
  // The earliest time the lines are looked at after the last look.
  static int64_t LookFloor(const WakeInputs& in);
  // After the lines' first bytes woke the wait before the look floor: wait for keys alone
  // until the returned time, so the rest of the burst gathers (`now` when there is no point:
  // keys or a character being sent wait, or the line had a burst and this is the next).
  static int64_t GatherUntil(const WakeInputs& in);
  static int64_t FrameInterval(bool typing) { return typing ? kTypingFrame : kDataFrame; }
  // Whether a frame is to be drawn now.
  static bool FrameDue(const WakeInputs& in);
  // Whether two successive looks, at `previous` and `look`, that found data or not, show a
  // stream.
  static bool Streaming(int64_t previous, bool previous_data, int64_t look, bool data) {
    return previous_data && data && look - previous <= kStreamGap;
  }
  // Whether gathered file writes go to the system now.
  static bool FlushDue(int64_t now, int64_t last_flush, bool line_busy) {
    return !line_busy || now - last_flush >= kFlushInterval;
  }
};

}  // namespace host
