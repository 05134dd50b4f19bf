// The transmit path: bytes written straight into the transmit holding register after a
// bounded wait for it to empty.
#pragma once

#include <cstdint>
#include <string_view>

#include "state/program.h"

namespace kova {

void SendByte(Program& p, uint8_t b);
void SendString(Program& p, std::string_view s);

}  // namespace kova
