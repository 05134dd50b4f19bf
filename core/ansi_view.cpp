#include "core/views.h"
#include "serial/receive.h"
#include "serial/transmit.h"
#include "video/toolkit.h"

namespace kova {

void AnsiViewStep(Program& p) {
  if (KeyAvailable(p) && (ShiftFlags(p) & 0x0E) == 0) {
    const uint8_t code = ReadKeyCode(p);
    if (code != 0) {
      SendByte(p, code);
    } else {
      // Cursor keys as the sequences a remote ANSI host expects; other extended keys send
      // nothing.
      switch (ReadKeyCode(p)) {
        case 72:
          SendString(p, "\x1b[A");
          break;
        case 80:
          SendString(p, "\x1b[B");
          break;
        case 75:
          SendString(p, "\x1b[D");
          break;
        case 77:
          SendString(p, "\x1b[C");
          break;
        default:
          break;
      }
    }
  }
  if (RxAvailable(p)) {
    // Through DOS character output, so the console driver acts on escape sequences.
    const uint8_t byte = RxTake(p);
    p.pc.DosCharOut(byte);
    MirrorByte(p, byte);
    p.TickCounter = 0;
  }
}

}  // namespace kova
