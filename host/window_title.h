// What the host knows and the 80 x 25 screen cannot say, in the terminal's window title: the
// port the program uses, its line, the line's state and the keys that stand in for others.
#pragma once

#include <string>

#include "host/line_backend.h"

namespace host {

// "KOVA - COM 1 /dev/ttyUSB0 connected - F12 SIO panel, Alt+H help, Ctrl+C end"
std::string WindowTitleText(int com, const std::string& line, const std::string& state);
// The xterm sequence (OSC 2) that sets the window title to `text`; control characters are left
// out, so a device name cannot end the sequence early or smuggle another one in.
std::string WindowTitleSequence(const std::string& text);

// The title the terminal shows, kept to write it again only when it changes.
class ShownTitle {
 public:
  // The title for port `com` on `line` (nullptr when the port has none: `name` is then its
  // --com value), `uart_absent` when the port has no UART. Returns the sequence to write, ""
  // when the title is as it was and not `force`d.
  std::string Update(int com, const LineBackend* line, const std::string& name, bool uart_absent,
                     bool force);
  // The last paste was larger than the keyboard feed holds: the title says so until the next.
  void set_paste_cut(bool cut) { paste_cut_ = cut; }

 private:
  bool paste_cut_ = false;
  // The parts of the title shown; com_ 0 before the first.
  int com_ = 0;
  std::string line_text_, state_;
  bool paste_cut_shown_ = false;
};

}  // namespace host
