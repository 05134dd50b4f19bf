// What the host knows and the 80 x 25 screen cannot say, in the terminal's window title: the
// port the program uses, its line, the line's state and the keys that stand in for others.
#pragma once

#include <string>

namespace host {

// "KOVA - COM 1 /dev/ttyUSB0 connected - F12 SIO panel, Alt+H help, Ctrl+C end"
std::string WindowTitleText(int com, const std::string& line, const std::string& state);
// The xterm sequence (OSC 2) that sets the window title to `text`; control characters are left
// out, so a device name cannot end the sequence early or smuggle another one in.
std::string WindowTitleSequence(const std::string& text);

}  // namespace host
