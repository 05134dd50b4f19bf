// The HEX view: received bytes as numbered lines of 16 hexadecimal entries with a character
// column, closed by the sixteenth byte or by the idle time, mirrored to the capture file and
// the printer.
#pragma once

#include "state/program.h"

namespace kova {

void HexViewStep(Program& p);

// The printable form of a byte in the character column.
inline uint8_t PrintableForm(uint8_t b) {
  return b <= 32 ? '.' : b;
}

}  // namespace kova
