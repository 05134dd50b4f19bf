// The help screen: the version, the hot keys, the UART registers with the scratch register's
// value, and a page per register that shows its value and what each bit means.
#pragma once

#include "state/program.h"

namespace kova {

void HelpScreen(Program& p);

}  // namespace kova
