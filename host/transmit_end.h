// The end of a run: what the program left in its UARTs' transmitters goes out to the lines, as
// the chips send it on after the program is gone (the last key typed before Ctrl+C, a dial
// string's last byte).
#pragma once

#include "pc/com_ports.h"
#include "pc/pc.h"
#include "pc/types.h"

namespace host {

// Lets the emulated PC run until every byte written to a transmitter of `ports` has gone to
// its line, `limit` of its time at most. Only the ports the program touched are looked at.
void FinishTransmitting(pc::Pc& pc, pc::ComPorts& ports, pc::Nanos limit);

}  // namespace host
