// The receive path: the interrupt handlers that move received bytes into RxRing, the tick
// counter, and the loop's queries RxAvailable and RxTake.
#pragma once

#include <cstdint>

#include "state/program.h"

namespace kova {

inline constexpr uint16_t kRxMask = 0x0FFF;  // RxRing positions wrap at 4096

// Interrupt handlers; the context is the Program.
void TimerTickHandler(void* context);
void ReceiveHandler(void* context);      // NS8250 / NS16450: one byte per interrupt
void FifoReceiveHandler(void* context);  // NS16550: empties the receive FIFO

bool RxAvailable(Program& p);
uint8_t RxTake(Program& p);

// True when one more byte would not fit: 4095 unread bytes.
inline bool RxFull(const Program& p) {
  return ((p.RxHead + 1) & kRxMask) == p.RxTail;
}

}  // namespace kova
