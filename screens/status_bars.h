// The two status bars of the HEX, TEXT and Z80 views: port, rate, modem lines and byte
// counter on row 0; six UART registers bit by bit on row 24.
#pragma once

#include <string>

#include "state/program.h"

namespace kova {

// Both bars, as the idle pass draws them. Returns whether the next pass would draw them
// differently with nothing happening meanwhile (a register read made for them changed what
// the same read gives next).
bool DrawBars(Program& p);

// The bars' texts (80 characters), reading the registers as drawing does.
std::string TopBarText(Program& p);
std::string BottomBarText(Program& p);

}  // namespace kova
