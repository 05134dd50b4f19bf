#include "pc/com_ports.h"

#include "pc/pc.h"

namespace pc {

void ComPorts::Wire(Pc& pc, int com, UartKind kind, Line* line) {
  if (com < 1 || com > 4 || line == nullptr || line->Absent()) return;
  const int index = com - 1;
  Port& port = ports_[index];
  if (port.window) return;  // a bus range cannot be taken back
  port.pic = &pc.pic();
  port.irq = kComPortAddresses[index].irq;
  port.partner = &ports_[index ^ 2];
  port.irq_level = &irq_levels_[port.irq];
  port.window = std::make_unique<BusWindow>(pc, kComPortAddresses[index].base, kind, *line,
                                            &ComPorts::InterruptChanged, &port, com, last_touched_);
  port.window->Attach();
  pc.AddTimedDevice(&port.window->uart());
}

void ComPorts::BusWindow::Attach() {
  // Of the UART's reads only the receive buffer's moves its events (the FIFO time-out).
  pc_.AttachIo(base_, 8, this, 0x01);
}

void ComPorts::BusWindow::FirstTouch() {
  uart_.Touch();
  if (uart_.answering()) Attach();
}

Uart* ComPorts::uart(int com) {
  if (com < 1 || com > 4) return nullptr;
  const Port& port = ports_[com - 1];
  return port.window ? &port.window->uart() : nullptr;
}

const Uart* ComPorts::uart(int com) const {
  return const_cast<ComPorts*>(this)->uart(com);
}

bool ComPorts::Transmitting() const {
  for (const Port& port : ports_) {
    if (port.window && port.window->uart().transmitting()) return true;
  }
  return false;
}

// COM n shares its IRQ with COM n + 2 (index ^ 2) and with no other.
static_assert(kComPortAddresses[0].irq == kComPortAddresses[2].irq &&
              kComPortAddresses[1].irq == kComPortAddresses[3].irq &&
              kComPortAddresses[0].irq != kComPortAddresses[1].irq);

void ComPorts::InterruptChanged(void* context, bool level) {
  Port& port = *static_cast<Port*>(context);
  port.interrupt = level;
  const bool any = level || port.partner->interrupt;
  if (any == *port.irq_level) return;
  *port.irq_level = any;
  port.pic->SetIrqLevel(port.irq, any);
}

}  // namespace pc
