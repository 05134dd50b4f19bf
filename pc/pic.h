// The 8259 programmable interrupt controller (the master of a PC/AT), as far as a program that
// masks, unmasks and acknowledges its lines sees it.
#pragma once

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
  // The PC is edge-triggered: a rising edge on a line sets its request bit.
  void SetIrqLevel(int irq, bool level) override;

  // The highest-priority request that is unmasked and not blocked by one in service, or -1.
  int PendingIrq() const;
  // Whether any unmasked request is up at all (PendingIrq's quick first test).
  bool AnyRequest() const { return (irr_ & ~imr_) != 0; }
  // The CPU takes the request: IRR bit to ISR bit.
  void Acknowledge(int irq);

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
