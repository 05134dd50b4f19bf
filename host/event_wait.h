// The event wait: where the process sleeps while the emulated PC has nothing to do, and what it
// looks at while the PC keeps busy. One poll over the terminal and the lines' descriptors; the
// lines looked at as the wake policy paces them, and what each look found.
#pragma once

#include <poll.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "host/line_backend.h"
#include "host/wake_policy.h"
#include "pc/types.h"

namespace host {

class EventWait {
 public:
  // What the wait needs from the rest of the run: the terminal, the keys, the screen, the files.
  class Client {
   public:
    // The terminal's entry in the poll (its descriptor -1 once it has closed).
    virtual pollfd TerminalPoll() const = 0;
    // Reads the terminal when `revents` (what the poll reported for it) says so and gives the
    // key decoder its time; true when the terminal had input or the decoder gave a key.
    virtual bool TakeKeys(short revents, int64_t now) = 0;
    // After the lines were serviced: the window title, an end asked for.
    virtual void Settle(int64_t now) = 0;
    // A frame, when one is due.
    virtual void Draw(int64_t now) = 0;
    virtual void FlushFiles(int64_t now) = 0;
    // What the wake policy is told about now.
    virtual WakeInputs WakeState(int64_t now, pc::Nanos deadline) const = 0;
    // One character's time on line n (0 to 3) at its UART's rate; 0 when it has no UART.
    virtual int64_t CharacterTime(int n) const = 0;
    // The run is being ended.
    virtual bool Ending() const = 0;

   protected:
    ~Client() = default;
  };

  // `lines` are the run's, read as they are at each call.
  EventWait(Client& client, const Lines& lines) : client_(client), lines_(lines) {}

  // pc::Host::Wait: sleeps until `deadline`, input from the terminal or a line, a line's state
  // changing, or an end asked for.
  void Wait(pc::Nanos deadline);
  // pc::Host::Pump: while the program keeps busy.
  void Pump();

  // Its part of what the wake policy is told: when the lines were looked at, whether one runs
  // back to back, whether received bytes wait.
  WakeInputs LookState(int64_t now) const;
  // A line runs back to back or still holds received bytes.
  bool LinesBusy() const;
  bool LinesHoldData() const;
  // The first look that took received bytes since a frame was last drawn (Shown); INT64_MAX
  // when none did.
  int64_t first_take() const { return first_take_; }
  int64_t take_gap() const { return take_gap_; }
  void Shown() { first_take_ = INT64_MAX; }

 private:
  // Reads the terminal, services the lines; returns true when outside input came. `gather`:
  // until when the rest of a piece a watched line delivers now belongs to it.
  bool TakeInput(const std::vector<pollfd>& fds, int64_t now, int64_t gather);
  // Services every line with what `fds` (the poll just made, or nothing) reported for it; a
  // line whose data was polled is looked at: what it took tells how its bytes came.
  void ServiceLines(const std::vector<pollfd>& fds, int64_t now, int64_t gather);
  // The terminal, the data of the lines in `data_lines` (bit n: line n), the notices of the
  // others.
  void CollectFds(std::vector<pollfd>* fds, unsigned data_lines);
  // The lines to watch: those not running back to back (and, at `now`, those whose timed look
  // is due).
  unsigned WatchedLines(int64_t now) const;
  // Each line's state as the UART sees it (connected, modem inputs), to notice a change.
  std::array<int, 4> LineStates();

  Client& client_;
  const Lines& lines_;

  // Each line's last look: when, whether it found the line running back to back, and then when
  // the timed look is due; the line time of the last piece it delivered while watched, and
  // until when more of that piece belongs to it.
  struct Look {
    int64_t at = 0;
    bool back_to_back = false;
    int64_t next = 0;
    int64_t piece = 0;
    int64_t gathering = 0;
  };
  std::array<Look, 4> looks_{};
  int64_t last_wake_ = 0;  // the last look at the watched lines
  int64_t first_take_ = INT64_MAX;
  int64_t last_take_ = INT64_MIN / 2;  // the last look that took received bytes, and the gap
  int64_t take_gap_ = INT64_MAX;       // from the one before
  int64_t last_poll_ = INT64_MIN / 2;  // the last poll of the terminal
  unsigned polled_ = 0;                // the lines whose data fds_ holds
  std::vector<pollfd> fds_;
  std::vector<pollfd> all_fds_;
  const std::vector<pollfd> no_fds_;
  // Where each line's descriptors lie in fds_ (first, end); empty when it was not polled.
  std::array<std::pair<size_t, size_t>, 4> line_fds_{};
};

}  // namespace host
