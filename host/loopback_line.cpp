#include "host/loopback_line.h"

namespace host {

void LoopbackLine::Loop(pc::RxByte b) {
  if (lost_) b.errors |= pc::kLineOverrun;
  lost_ = !rx_.Push(b);
}

bool LoopbackLine::Transmit(uint8_t byte) {
  Loop(pc::RxByte{byte, 0});
  return true;
}

void LoopbackLine::SetLineControl(uint16_t, uint8_t lcr) {
  // The rate and format do not matter: both ends of the plug are the same UART.
  const bool brk = (lcr & pc::kLcrBreak) != 0;
  if (brk && !break_on_) Loop(pc::RxByte{0x00, pc::kLineBreak});
  break_on_ = brk;
}

void LoopbackLine::SetModemControl(bool dtr, bool rts) {
  msr_ =
      static_cast<uint8_t>((rts ? pc::kModemCts : 0) | (dtr ? pc::kModemDsr | pc::kModemDcd : 0));
}

}  // namespace host
