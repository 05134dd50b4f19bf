// What a UART tells an observer about its line: every byte in and out with its time and
// errors, and every change of the line settings and the modem lines. The
// host implements it to keep a session log; the UART works the same with or without one.
#pragma once

#include <cstdint>

#include "pc/types.h"

namespace pc {

class LineMonitor {
 public:
  virtual ~LineMonitor() = default;
  // A byte from the line has reached the receiver at `t`, with its LineError bits. The UART
  // adds kLineOverrun when the receiver had no room for it (with the FIFOs on this byte is
  // lost, without them the unread one before it).
  virtual void Received(Nanos t, uint8_t byte, uint8_t errors) = 0;
  // The transmitter has put a byte on the line at `t`.
  virtual void Transmitted(Nanos t, uint8_t byte) = 0;
  // The transmitter sent a byte at `t` that went nowhere (the line took it not).
  virtual void Lost(Nanos t, uint8_t byte) = 0;
  // The divisor and LCR (without DLAB) as the line gets them; at the start and on changes.
  virtual void LineControl(Nanos t, uint16_t divisor, uint8_t lcr) = 0;
  // MCR bits 0 to 4 as the program set them and the modem inputs (MSR bits 4 to 7) as the
  // program reads them; at the start and whenever either may have changed.
  virtual void ModemLines(Nanos t, uint8_t mcr, uint8_t inputs) = 0;
};

}  // namespace pc
