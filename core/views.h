// The TEXT, ANSI and Z80 views: received bytes as console characters, through the DOS
// console driver, or through a small cursor-addressing protocol; each with its key
// translation for the line and the mirrors.
#pragma once

#include "core/program.h"

namespace kova {

void TextViewStep(Program& p);
void AnsiViewStep(Program& p);
void Z80ViewStep(Program& p);

// The byte as one character to the capture file and the printer, as each is switched on.
void MirrorByte(Program& p, uint8_t byte);

}  // namespace kova
