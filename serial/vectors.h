// Hooking and restoring interrupt vectors through the DOS vector services.
#pragma once

#include <cstdint>

#include "state/program.h"

namespace kova {

// `saved` receives the current vector, then the vector points at `handler` (with the
// program as its context).
void HookVector(Program& p, uint8_t number, void (*handler)(void*), pc::Vector& saved);
void RestoreVector(Program& p, uint8_t number, const pc::Vector& saved);

}  // namespace kova
