// The program's main loop: status bars while the line is idle, the Alt and Left Shift hot
// keys, one step of the active view, and the Ctrl+C exit test.
#pragma once

#include "state/program.h"

namespace kova {

void MonitorLoop(Program& p);

}  // namespace kova
