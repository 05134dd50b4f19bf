#include "host/transmit_end.h"

#include "pc/com_ports.h"
#include "pc/uart.h"

namespace host {

namespace {

// Every byte written has gone to its line: a byte goes out as it enters the shift register,
// so an empty holding register (or FIFO) means all of them. A port without a UART reads 0xFF,
// which says empty too.
bool TransmittersEmpty(pc::Pc& pc) {
  for (const pc::ComPortAddress& port : pc::kComPortAddresses) {
    if (!(pc.ReadPort(static_cast<uint16_t>(port.base + pc::kUartLsr)) & pc::kLsrThre)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void FinishTransmitting(pc::Pc& pc, pc::Nanos limit) {
  const pc::Nanos end = pc.Now() + limit;
  while (!TransmittersEmpty(pc) && pc.Now() < end) pc.IdleWait();
}

}  // namespace host
