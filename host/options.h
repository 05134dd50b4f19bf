// The command line: how COM 1 to 4 and LPT1 to LPT4 are wired, which UART the ports have,
// and the arguments handed to the program itself.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "pc/uart.h"

namespace host {

struct Options {
  std::array<std::string, 4> com{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  std::array<bool, 4> com_given{};
  std::array<std::string, 4> lpt{};  // empty: /dev/lp(n-1) when it exists, else none
  pc::UartKind uart = pc::UartKind::k16550A;
  bool ansi_driver = true;
  std::string log;  // --log FILE: the session log; empty: none
  bool help = false;
  bool version = false;
  bool list_ports = false;
  // Everything that is not an option of ours: the program's own command line.
  std::vector<std::string> program_arguments;
};

// Returns false with a message for an option that is ours but malformed.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);
std::string UsageText();

}  // namespace host
