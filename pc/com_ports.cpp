#include "pc/com_ports.h"

#include "pc/pc.h"

namespace pc {

void ComPorts::Wire(Pc& pc, int com, UartKind kind, Line* line) {
  if (com < 1 || com > 4 || line == nullptr || line->Absent()) return;
  const int index = com - 1;
  std::unique_ptr<BusWindow>& window = windows_[index];
  if (window) return;  // a bus range cannot be taken back
  const ComPortAddress& at = kComPortAddresses[index];
  window =
      std::make_unique<BusWindow>(pc, pc.pic(), at.base, kind, *line, at.irq, com, last_touched_);
  // The IRQ line is the OR of the UARTs on it.
  if (const std::unique_ptr<BusWindow>& partner = windows_[index ^ 2]) {
    window->uart().SharesIrqWith(partner->uart());
    partner->uart().SharesIrqWith(window->uart());
  }
  window->Attach();
  pc.AddTimedDevice(&window->uart());
}

void ComPorts::BusWindow::Attach() {
  // Of the UART's reads only the receive buffer's moves its events (the FIFO time-out).
  pc_.AttachIo(base_, 8, this, 0x01);
}

PortReader ComPorts::BusWindow::ReaderFor(uint16_t port) {
  static constexpr uint8_t (*kFirst[8])(void*) = {&FirstRead<0>, &FirstRead<1>, &FirstRead<2>,
                                                  &FirstRead<3>, &FirstRead<4>, &FirstRead<5>,
                                                  &FirstRead<6>, &FirstRead<7>};
  static constexpr auto kAnswering = Readers(std::make_index_sequence<32>());
  const int offset = (port - base_) & 7;
  if (!uart_.answering()) return {kFirst[offset], this};
  return {kAnswering[static_cast<size_t>((com_ - 1) * 8 + offset)], this};
}

void ComPorts::BusWindow::FirstTouch() {
  uart_.Touch();
  if (uart_.answering()) Attach();
}

Uart* ComPorts::uart(int com) {
  if (com < 1 || com > 4) return nullptr;
  const std::unique_ptr<BusWindow>& window = windows_[com - 1];
  return window ? &window->uart() : nullptr;
}

const Uart* ComPorts::uart(int com) const {
  return const_cast<ComPorts*>(this)->uart(com);
}

bool ComPorts::Transmitting() const {
  for (const std::unique_ptr<BusWindow>& window : windows_) {
    if (window && window->uart().transmitting()) return true;
  }
  return false;
}

// COM n shares its IRQ with COM n + 2 (index ^ 2) and with no other.
static_assert(kComPortAddresses[0].irq == kComPortAddresses[2].irq &&
              kComPortAddresses[1].irq == kComPortAddresses[3].irq &&
              kComPortAddresses[0].irq != kComPortAddresses[1].irq);

}  // namespace pc
