// The receive path: the interrupt handlers that move received bytes into RxRing, the tick
// counter, and the loop's queries RxAvailable and RxTake.
#pragma once

#include <cstdint>

#include "serial/port_control.h"
#include "state/program.h"

namespace kova {

inline constexpr uint16_t kRxMask = 0x0FFF;  // RxRing positions wrap at 4096

// Interrupt handlers; the context is the Program.
void TimerTickHandler(void* context);
void ReceiveHandler(void* context);      // NS8250 / NS16450: one byte per interrupt
void FifoReceiveHandler(void* context);  // NS16550: empties the receive FIFO

// True when one more byte would not fit: 4095 unread bytes.
inline bool RxFull(const Program& p) {
  return ((p.RxHead + 1) & kRxMask) == p.RxTail;
}

// In loopback the UART's interrupt line is cut off: RxAvailable polls it, one byte at most.
void RxPollLoopback(Program& p);
// Inline, with RxTake: the monitor loop asks in every pass.
inline bool RxAvailable(Program& p) {
  if (p.pc.ReadPort(p.PortBase + kMCR) & pc::kMcrLoop) RxPollLoopback(p);
  return p.RxHead != p.RxTail;
}
// The ring was full: the UART's standing request is raised anew.
void RxRearm(Program& p);
inline uint8_t RxTake(Program& p) {
  if (p.RxHead == p.RxTail) return 0;
  const bool was_full = RxFull(p);
  const uint8_t byte = p.RxRing[p.RxTail];
  p.RxTail = (p.RxTail + 1) & kRxMask;
  if (was_full) RxRearm(p);
  return byte;
}

}  // namespace kova
