#include "host/transmit_end.h"

#include "pc/uart.h"

namespace host {

namespace {

// Every byte written has gone to its line: a byte goes out as it enters the shift register,
// so an empty holding register (or FIFO) means all of them. A port the program never touched
// holds nothing, and its line stays as it was: its first register access would open it.
bool TransmittersEmpty(pc::Pc& pc, pc::ComPorts& ports) {
  for (int com = 1; com <= 4; ++com) {
    const pc::Uart* uart = ports.uart(com);
    if (uart == nullptr || !uart->answering()) continue;
    const uint16_t lsr = static_cast<uint16_t>(pc::kComPortAddresses[com - 1].base + pc::kUartLsr);
    if (!(pc.ReadPort(lsr) & pc::kLsrThre)) return false;
  }
  return true;
}

}  // namespace

void FinishTransmitting(pc::Pc& pc, pc::ComPorts& ports, pc::Nanos limit) {
  const pc::Nanos end = pc.Now() + limit;
  while (!TransmittersEmpty(pc, ports) && pc.Now() < end) pc.IdleWait();
}

}  // namespace host
