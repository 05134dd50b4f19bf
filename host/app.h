// The Linux side of one run: the user's terminal as the PC's screen and keyboard, the
// line backends behind COM 1 to 4, the files and printers, the clock and the event wait.
#pragma once

#include "host/options.h"

namespace host {

// Runs the program with these options; returns its exit code.
int RunApp(const Options& options);

}  // namespace host
