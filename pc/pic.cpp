#include "pc/pic.h"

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
  Command(value);
}

}  // namespace pc
