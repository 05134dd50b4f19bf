// The command line: how COM 1 to 4 and LPT1 to LPT4 are wired, which UART the ports have,
// and the arguments handed to the program itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/uart.h"

namespace host {

inline constexpr size_t kDefaultHistoryRows = 20000;
inline constexpr size_t kMaxHistoryRows = 1000000;

struct Options {
  std::array<std::string, 4> com{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  std::array<bool, 4> com_given{};
  std::array<std::string, 4> lpt{};  // empty: /dev/lp(n-1) when it exists, else none
  uint32_t baud = 0;  // -b/--baud: the rate to start at; 0 for the one the settings hold
  pc::UartKind uart = pc::UartKind::k16550A;
  bool ansi_driver = true;
  std::string log;                       // --log FILE: the session log; empty: none
  std::string replay;                    // --replay FILE: a session log played back; empty: none
  double speed = 1.0;                    // --speed N: the replay N times as fast; 0: max
  size_t history = kDefaultHistoryRows;  // --history ROWS: rows of the data window kept; 0: none
  bool help = false;
  bool version = false;
  bool list_ports = false;
  // The program's own command line: its help argument "?" or nothing.
  std::vector<std::string> program_arguments;
};

// Returns false with a one-line reason for an unknown option, a value that is missing or
// malformed, or a second line for COM 1. A bare argument is COM 1's line ("?" is the help).
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);
std::string UsageText();
// The COM port (1 to 4) the command line names a line for, other than none, when it names
// exactly one (a bare DEVICE, or one --comN LINE); 0 otherwise. The run starts on it.
int NamedPort(const Options& options);
// The line that follows an error: where to learn the command line.
std::string UsageHint();

}  // namespace host
