// The 8259 programmable interrupt controller (the master of a PC/AT), as far as a program that
// masks, unmasks and acknowledges its lines sees it.
#pragma once

#include <bit>
#include <cstdint>

#include "pc/types.h"

namespace pc {

class Pic8259 final : public IoDevice, public IrqSink {
 public:
  static constexpr uint16_t kCommandPort = 0x20;  // OCW2: end of interrupt
  static constexpr uint16_t kMaskPort = 0x21;     // OCW1: IMR, bit n masks IRQ n
  static constexpr uint8_t kSpecificEoi = 0x60;   // OR the line number
  static constexpr uint8_t kNonSpecificEoi = 0x20;
  // Power-on mask: the timer (0), keyboard (1) and cascade (2) enabled, all else masked, so
  // IRQ 3 and 4 are free, as on a PC whose serial ports nobody uses.
  static constexpr uint8_t kPowerOnMask = 0xF8;

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  // A write to the command port: an end of interrupt (OCW2). Inline, with the request
  // bookkeeping below: a received byte goes through all of them.
  void Command(uint8_t value) {
    if ((value & 0xE0) == kSpecificEoi) {
      isr_ = static_cast<uint8_t>(isr_ & ~(1u << (value & 7)));
    } else if ((value & 0xE0) == kNonSpecificEoi) {
      // Clears the highest-priority bit in service (IRQ 0 is the highest): the lowest one.
      isr_ = static_cast<uint8_t>(isr_ & (isr_ - 1));
    }
    // Initialisation words and the other OCW3 commands are not used by the program.
  }
  // The PC is edge-triggered: a rising edge on a line sets its request bit; a line going low
  // withdraws a request not yet taken.
  void SetIrqLevel(int irq, bool level) override {
    const auto bit = static_cast<uint8_t>(1u << irq);
    if (level) {
      if (!(levels_ & bit)) irr_ |= bit;
      levels_ |= bit;
    } else {
      irr_ = static_cast<uint8_t>(irr_ & ~bit);
      levels_ = static_cast<uint8_t>(levels_ & ~bit);
    }
  }

  // The highest-priority request that is unmasked and not blocked by one in service, or -1.
  int PendingIrq() const {
    const auto requests = static_cast<uint8_t>(irr_ & ~imr_);
    if (requests == 0) return -1;
    // The lowest line number has the highest priority.
    const int request = std::countr_zero(requests);
    // A line of this or higher priority is in service.
    if (isr_ != 0 && std::countr_zero(isr_) <= request) return -1;
    return request;
  }
  // Whether any unmasked request is up at all (PendingIrq's quick first test).
  bool AnyRequest() const { return (irr_ & ~imr_) != 0; }
  // The CPU takes the request: IRR bit to ISR bit.
  void Acknowledge(int irq) {
    const auto bit = static_cast<uint8_t>(1u << irq);
    irr_ = static_cast<uint8_t>(irr_ & ~bit);
    isr_ |= bit;
  }

  uint8_t imr() const { return imr_; }
  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }

 private:
  uint8_t imr_ = kPowerOnMask;  // interrupt mask register
  uint8_t irr_ = 0;             // interrupt request register (edges seen)
  uint8_t isr_ = 0;             // in-service register
  uint8_t levels_ = 0;          // line levels, for edge detection
};

}  // namespace pc
