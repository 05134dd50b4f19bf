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
    // The terminal's input descriptor, watched alone while a line's first bytes gather.
    virtual int TerminalInput() const = 0;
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
    // When the last key came.
    virtual int64_t LastTyped() const = 0;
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

  // Its part of what the wake policy is told: when the lines are looked at next
  // (WakePolicy::LookFloor).
  WakeInputs LookState(int64_t now, int64_t last_typed) const;
  // The last look found data, or a line still holds some.
  bool LinesBusy() const { return line_data_ || LinesHoldData(); }

 private:
  // Reads the terminal, services the lines; returns true when outside input came.
  bool TakeInput(const std::vector<pollfd>& fds, int64_t now);
  // Services every line with what `fds` (the poll just made, or nothing) reported for it.
  void ServiceLines(const std::vector<pollfd>& fds, int64_t now);
  void CollectFds(std::vector<pollfd>* fds, bool lines_too = true);
  // A look at the lines at `now` found data or not.
  void Looked(int64_t now, bool data);
  bool LinesHoldData() const;
  // Each line's state as the UART sees it (connected, modem inputs), to notice a change.
  std::array<int, 4> LineStates();

  Client& client_;
  const Lines& lines_;

  int64_t last_line_look_ = 0;
  bool line_data_ = false;       // the last look at the lines found data
  bool line_streaming_ = false;  // that look and the one before it found data, close together
  bool lines_received_ = false;  // the last ServiceLines took bytes in
  bool notices_only_ = false;    // fds_ holds the lines' notice descriptors, not their data
  std::vector<pollfd> fds_;
  const std::vector<pollfd> no_fds_;
  // Where each line's descriptors lie in fds_ (first, end); empty when it was not polled.
  std::array<std::pair<size_t, size_t>, 4> line_fds_{};
};

}  // namespace host
