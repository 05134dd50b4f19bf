// When the event wait wakes and what it looks at: a pure function of what the last look saw,
// what is pending and the clock, so that it can be tested on a virtual clock. EventWait only
// carries out what it says.
//
// What it keeps: every byte enters the UART within 2 ms of its arrival at the host, or, in a
// run the line delivered back to back, at the line rate behind the byte before it. A line whose
// last look found it running back to back (its bytes, at the line rate, filled the time since
// the look before) is looked at on a timer: its bytes could not have come at other times. Any
// other line is watched: its bytes wake the wait, and are taken in at once (what comes of their
// piece within kGather belongs to it).
#pragma once

#include <algorithm>
#include <cstdint>

namespace host {

// What the event wait knows when it is about to sleep. Times in nanoseconds on one clock.
struct WakeInputs {
  int64_t now = 0;
  int64_t pc_deadline = INT64_MAX;    // the emulated PC's next event (a byte due, a tick, THR)
  int64_t host_deadline = INT64_MAX;  // the host's own timers: key decoder, lines, termination
  int64_t last_line_look = 0;         // when the lines were last looked at
  bool back_to_back = false;          // a line ran back to back at that look: looked at on a timer
  bool in_flight = false;             // received bytes that have not entered the UART yet
  bool keys_waiting = false;          // typed or pasted keys the program has not read yet
  bool sending = false;               // a UART is sending a character (the program may wait on it)
  bool screen_changed = false;        // the emulated screen differs from what was drawn last
  bool can_draw = true;               // false while the terminal is too small to draw in
  int64_t last_frame = 0;
  bool typing = false;  // keys came since the last frame
  // From the last look to the timed look of a line running back to back (StreamLook).
  int64_t look_interval = 40'000'000;
  // The first time a received byte the last frame did not show entered (or began to enter)
  // the UART; INT64_MAX when every one is shown.
  int64_t unshown = INT64_MAX;
  // While received bytes are on their way into the UART: when the last of them will have.
  int64_t entered_by = 0;
  // From the look that took the piece before to the one that took the last.
  int64_t take_gap = INT64_MAX;
};

struct WakePlan {
  int64_t until = INT64_MAX;  // sleep no longer than this (INT64_MAX: until something comes)
};

class WakePolicy {
 public:
  // How far from its arrival a byte may enter the UART.
  static constexpr int64_t kArrivalBound = 2'000'000;
  // What a watched line delivers this long after a piece's first bytes is the rest of that
  // piece (a serial driver hands a run over in parts of a few characters), not news of gaps;
  // within the bound with the wake-up's own delay.
  static constexpr int64_t kGather = 1'500'000;
  // A line running back to back is looked at this often: a received byte is on the screen
  // within 50 ms (the look, the PC's run through what came, the frame).
  static constexpr int64_t kStreamLook = 40'000'000;
  // Frames: at a display's pace while keys are typed (a key's effect on screen within 16 ms),
  // at the stream's look while only line data changes the screen.
  static constexpr int64_t kTypingFrame = 16'000'000;
  static constexpr int64_t kDataFrame = kStreamLook;
  // The capture reaches the system at least this often while data flows. Each write to the
  // system costs far more after the process slept (some 70 us here for 23 KB, 14 us back to
  // back) than for its bytes, so a busy line's capture goes in a few large writes rather than
  // many small ones.
  static constexpr int64_t kFlushInterval = 750'000'000;
  // A pump this soon after the terminal was polled, with no line to look at, polls nothing.
  static constexpr int64_t kPumpQuiet = 500'000;

  static WakePlan Plan(const WakeInputs& in);
  // Whether the PC's own deadline holds exactly: keys wait to be read, or a character is being
  // sent. Either way the program's next step waits on that event (a paste, a dial string or an
  // answer goes out at the line's rate), and putting it off would slow it down.
  static bool Exact(const WakeInputs& in) { return in.keys_waiting || in.sending; }
  // The next timed look at the lines.
  static int64_t NextLook(const WakeInputs& in) { return in.last_line_look + in.look_interval; }
  // How long after a look that found a line running back to back the next one comes, given the
  // line time of the last piece the line was seen to deliver on its own (0: none seen). A line
  // that runs back to back in pieces (an adapter's latency timer hands over what came in each
  // 16 ms) is looked at after a whole number of them and a little more: whatever the pieces'
  // phase, the look then finds at least that many, which fill its time to within the bound, and
  // the line stays on its timer instead of reading as gaps (a 40 ms look finds 2 or 3 pieces of
  // 16 ms, and 2 of them leave 8 ms unfilled).
  static int64_t StreamLook(int64_t piece) {
    if (piece <= 0 || piece + kPieceSlack > kStreamLook) return kStreamLook;
    return (kStreamLook - kPieceSlack) / piece * piece + kPieceSlack;
  }
  // The part of the bound a look paced on pieces leaves for their jitter either way.
  static constexpr int64_t kPieceSlack = kArrivalBound / 2;
  // After a watched line's first bytes woke the wait: until when the rest of their piece
  // belongs to it (`now` when keys or a character being sent wait: the PC takes each part as
  // it comes).
  static int64_t GatherUntil(const WakeInputs& in) { return Exact(in) ? in.now : in.now + kGather; }
  static int64_t FrameInterval(bool typing) { return typing ? kTypingFrame : kDataFrame; }
  // Whether a frame is to be drawn now.
  static bool FrameDue(const WakeInputs& in);
  // Line data's frame (no key typed since the last): drawn by kDataFrame after the first byte
  // it shows entered, so that it is on screen within 50 ms, at the first wake-up from when it
  // can show what came: a message on a watched line once it has entered (one frame a message,
  // not one for its first bytes), or a typing frame after its first byte when more keeps
  // arriving; bytes that keep coming (a line running back to back, a burst longer than that)
  // from kFrameShare before that time on. So the frame shares the wake-up of the next piece or
  // look instead of costing one of its own. A short message that came alone (the piece before
  // it more than 40 ms earlier) is drawn as soon as it has entered: a wake-up right after the
  // last costs less than one after a sleep. Never closer than a typing frame to the last.
  static bool DataKeepsComing(const WakeInputs& in) {
    return in.back_to_back || (in.in_flight && in.entered_by > in.unshown + kDataFrame);
  }
  static int64_t DataFrameFrom(const WakeInputs& in) {
    const int64_t from = DataKeepsComing(in) ? in.unshown + kDataFrame - kFrameShare
                         : in.in_flight      ? std::min(in.entered_by, in.unshown + kTypingFrame)
                                             : in.unshown;
    return std::max(from, in.last_frame + kTypingFrame);
  }
  static int64_t DataFrameBy(const WakeInputs& in) {
    const int64_t from = DataFrameFrom(in);
    // Drawn as soon as it has entered: a short message that came alone.
    const bool alone = in.take_gap >= kDataFrame && in.entered_by - in.unshown <= kTypingFrame;
    const bool later = in.back_to_back || (in.in_flight && !alone);
    return later ? std::max(from, in.unshown + kDataFrame) : from;
  }
  static constexpr int64_t kFrameShare = 25'000'000;
  // Whether a look that took `bytes` at `character_time` each, `since` after the look before,
  // found the line running back to back (or the line holds more than was taken: the kernel
  // kept a run the process could not take while it was held up).
  static bool BackToBack(int64_t bytes, int64_t character_time, int64_t since, bool full) {
    return bytes > 0 && (full || bytes * character_time >= since - kArrivalBound);
  }
  // Whether gathered file writes go to the system now.
  static bool FlushDue(int64_t now, int64_t last_flush, bool line_busy) {
    return !line_busy || now - last_flush >= kFlushInterval;
  }
};

}  // namespace host
