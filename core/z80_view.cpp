#include "core/views.h"
#include "serial/receive.h"
#include "serial/transmit.h"
#include "video/toolkit.h"

namespace kova {

namespace {

constexpr uint8_t kCursorCommand = 0xB5;  // then the column byte and the row byte
constexpr uint8_t kClearCommand = 0xB6;
constexpr uint8_t kCoordinateTicks = 10;  // both coordinates within 11 ticks of the command

// Waits for a coordinate byte within the command's allowance; the counter is not cleared
// between the two coordinates.
uint8_t TakeCoordinate(Program& p) {
  while (!RxAvailable(p) && p.TickCounter <= kCoordinateTicks) p.pc.IdleWait();
  return RxTake(p);  // 0 when the allowance ran out
}

}  // namespace

void Z80ViewStep(Program& p) {
  if (KeyAvailable(p) && (ShiftFlags(p) & 0x0E) == 0) {
    const uint8_t code = ReadKeyCode(p);
    if (code != 0) {
      SendByte(p, code);
    } else {
      switch (ReadKeyCode(p)) {
        case 72:
          SendByte(p, 0x18);
          break;
        case 80:
          SendByte(p, 0x19);
          break;
        case 75:
          SendByte(p, 0x3C);
          break;
        case 77:
          SendByte(p, 0x3E);
          break;
        default:
          break;
      }
    }
  }
  if (RxAvailable(p)) {
    p.LastByte = RxTake(p);
    p.TickCounter = 0;
    if (p.LastByte == kCursorCommand) {
      p.Z80Column = TakeCoordinate(p);
      p.Z80Row = TakeCoordinate(p);
      GoToCell(p, p.Z80Column, p.Z80Row);
    } else if (p.LastByte == kClearCommand) {
      ClearWindow(p);
    } else {
      WriteChar(p, kConsole, p.LastByte, 0);
    }
    // The command byte is mirrored, its coordinates are not.
    MirrorByte(p, p.LastByte);
    p.TickCounter = 0;
  }
}

}  // namespace kova
