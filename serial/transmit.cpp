#include "serial/transmit.h"

#include <array>

#include "serial/port_control.h"

namespace kova {

namespace {

// Waits until THR is empty or TickCounter passes `limit`, then writes the byte either way.
void WaitAndWrite(Program& p, uint8_t b, uint8_t limit) {
  p.TickCounter = 0;
  while (!(p.pc.ReadPort(p.PortBase + kLSR) & pc::kLsrThre) && p.TickCounter <= limit) {
    p.pc.IdleWait();
  }
  p.pc.WritePort(p.PortBase + kTHR, b);
}

}  // namespace

void SendByte(Program& p, uint8_t b) {
  WaitAndWrite(p, b, 7);
}

void SendString(Program& p, std::string_view s) {
  // A copy: the text may be a setting, and sending must not see it change.
  std::array<char, 256> copy{};
  const size_t n = s.copy(copy.data(), copy.size());
  for (size_t i = 0; i < n; ++i) WaitAndWrite(p, static_cast<uint8_t>(copy[i]), 4);
}

}  // namespace kova
