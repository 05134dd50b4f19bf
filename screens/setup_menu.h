// The setup page: one key per setting, the page drawn again after every key, Esc to leave.
// The port is closed while the page is open and programmed again on leaving.
#pragma once

#include <array>
#include <string_view>

#include "state/program.h"

namespace kova {

inline constexpr std::array<std::string_view, 4> TerminalTypeNames{"HEX", "TEXT", "ANSI", "Z80"};
inline constexpr std::array<std::string_view, 5> PrinterNames{"", "LPT 1", "LPT 2", "LPT 3",
                                                              "LPT 4"};

void SetupMenu(Program& p);
void DrawSetupScreen(Program& p);

}  // namespace kova
