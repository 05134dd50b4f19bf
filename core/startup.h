// The program's entry and its orderly end.
#pragma once

#include "state/program.h"

namespace kova {

// The whole program: start-up, the monitor loop, shutdown. Runs inside pc::Pc::RunProgram.
void KovaMain(Program& p);

}  // namespace kova
