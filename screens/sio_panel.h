// The SIO status panel: the UART's status registers, shown while Left Shift is held, with
// five keys that toggle the modem control bits.
#pragma once

#include "state/program.h"

namespace kova {

void SioPanel(Program& p);

}  // namespace kova
