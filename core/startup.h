// The program's entry and its orderly end.
#pragma once

#include <array>
#include <string_view>

#include "core/program.h"

namespace kova {

inline constexpr std::array<std::string_view, 5> PrinterDevices{"", "LPT1", "LPT2", "LPT3", "LPT4"};

// The whole program: start-up, the monitor loop, shutdown. Runs inside pc::Pc::RunProgram.
void KovaMain(Program& p);
// Warns, and waits for a key, when the ANSI view has no console driver to interpret it.
void AnsiSysCheck(Program& p);

}  // namespace kova
