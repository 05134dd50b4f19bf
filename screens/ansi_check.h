// The check for the console driver the ANSI view needs.
#pragma once

#include "state/program.h"

namespace kova {

// Warns, and waits for a key, when the ANSI view has no console driver to interpret it.
void AnsiSysCheck(Program& p);

}  // namespace kova
