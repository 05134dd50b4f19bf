// The two failure screens: the I/O error box, which shows a failed file operation's code
// with its Danish message and the place that found it and lets the program go on; and the
// run-time error screen, the exit procedure that reports an end through a run-time error.
#pragma once

#include <cstdint>
#include <string_view>

#include "state/program.h"

namespace kova {

// The Danish message for an I/O error code ("Dos fejlnr." for codes without one).
std::string_view IoErrorMessage(uint8_t code);

// Takes the pending I/O result; when its low byte is not 0, shows the box with that code
// and `place` and returns true once the box is closed.
bool CheckIo(Program& p, uint16_t place);
void IoErrorBox(Program& p, uint16_t place, uint8_t code);

// The exit procedure installed at start-up; `context` is the Program.
void RunTimeErrorScreen(void* context);

}  // namespace kova
