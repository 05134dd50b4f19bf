// The ways out of a run: an end asked for from outside (SIGTERM, SIGHUP, SIGINT, a closed
// terminal) carried out as the user would end the program, and what is left on the user's
// terminal once it has ended.
#pragma once

#include <signal.h>

#include <cstdint>

#include "host/line_backend.h"
#include "host/renderer.h"
#include "host/terminal.h"
#include "pc/keyboard.h"

namespace host {

// SIGTERM, SIGHUP, SIGINT or a closed terminal: the program is asked to end as the user would
// end it, so the settings are written and the capture flushed.
class Termination {
 public:
  // The signal that asked for the end (SIGHUP for a closed terminal); 0 while none did.
  int signal() const { return signal_; }
  // The terminal's input ended (it closed, or the pty's other side went away): a hang-up.
  void TerminalClosed() {
    if (!signal_) signal_ = SIGHUP;
  }
  // Takes a termination signal that came, and while an end is asked for, types the keys that
  // end the program at their time.
  void Handle(int64_t now, pc::Keyboard& keyboard);
  // When Handle types again (INT64_MAX while no end is asked for).
  int64_t NextDeadline() const { return signal_ ? next_key_ : INT64_MAX; }

 private:
  int signal_ = 0;
  int64_t next_key_ = 0;
  int rounds_ = 0;
};

// What the program left on the screen (an error screen, a message) stays visible below the
// user's prompt once the terminal is given back; a blank screen leaves nothing.
void LeaveScreen(Terminal& terminal, const Frame& last);

// A device the program asked for after the screen was taken and never had (busy, missing) was
// told only in the window title; it is said once more where it stays.
void ReportNeverOpened(const Lines& lines);

}  // namespace host
