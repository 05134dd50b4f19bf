// The label that starts every line of the HEX view, on the screen and in the mirrors.
#pragma once

#include "state/program.h"

namespace kova {

// "L:", LineNumber as five digits with leading zeros, two blanks.
void WriteLineLabel(Program& p, TextSink sink);

}  // namespace kova
