#include "pc/pic.h"

#include <bit>

namespace pc {

uint8_t Pic8259::In(uint16_t port) {
  // Reading the command port gives the IRR (the power-on OCW3 read selection).
  return port == kMaskPort ? imr_ : irr_;
}

void Pic8259::Out(uint16_t port, uint8_t value) {
  if (port == kMaskPort) {
    imr_ = value;
    return;
  }
  if ((value & 0xE0) == kSpecificEoi) {
    isr_ = static_cast<uint8_t>(isr_ & ~(1u << (value & 7)));
  } else if ((value & 0xE0) == kNonSpecificEoi) {
    // Clears the highest-priority bit in service (IRQ 0 is the highest).
    for (int i = 0; i < 8; ++i) {
      if (isr_ & (1u << i)) {
        isr_ = static_cast<uint8_t>(isr_ & ~(1u << i));
        break;
      }
    }
  }
  // Initialisation words and the other OCW3 commands are not used by the program.
}

void Pic8259::SetIrqLevel(int irq, bool level) {
  const uint8_t bit = static_cast<uint8_t>(1u << irq);
  const bool was = levels_ & bit;
  if (level && !was) irr_ |= bit;                        // edge-triggered, as the PC programs it
  if (!level) irr_ = static_cast<uint8_t>(irr_ & ~bit);  // a request withdrawn before it is taken
  levels_ = level ? static_cast<uint8_t>(levels_ | bit) : static_cast<uint8_t>(levels_ & ~bit);
}

int Pic8259::PendingIrq() const {
  const uint8_t requests = static_cast<uint8_t>(irr_ & ~imr_);
  if (requests == 0) return -1;
  // The lowest line number has the highest priority.
  const int request = std::countr_zero(requests);
  // A line of this or higher priority is in service.
  if (isr_ != 0 && std::countr_zero(isr_) <= request) return -1;
  return request;
}

void Pic8259::Acknowledge(int irq) {
  const uint8_t bit = static_cast<uint8_t>(1u << irq);
  irr_ = static_cast<uint8_t>(irr_ & ~bit);
  isr_ |= bit;
}

}  // namespace pc
