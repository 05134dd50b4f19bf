#include "core/views.h"
#include "serial/receive.h"
#include "serial/transmit.h"
#include "video/toolkit.h"

namespace kova {

namespace {

constexpr uint8_t kCursorCommand = 0xB5;  // then the column byte and the row byte
constexpr uint8_t kClearCommand = 0xB6;
constexpr uint8_t kCoordinateTicks = 10;  // both coordinates within 11 ticks of the command

// Cursor keys as single control bytes: Up 18h, Down 19h, Left '<', Right '>'.
constexpr CursorKeys kZ80CursorKeys{{"\x18", "\x19", "<", ">"},
                                    [](Program& p, std::string_view bytes) {
                                      for (char c : bytes) SendByte(p, static_cast<uint8_t>(c));
                                    }};

// Waits for a coordinate byte within the command's allowance; the counter is not cleared
// between the two coordinates.
uint8_t TakeCoordinate(Program& p) {
  while (!RxAvailable(p) && p.TickCounter <= kCoordinateTicks) p.pc.IdleWait();
  return RxTake(p);  // 0 when the allowance ran out
}

}  // namespace

void Z80ViewStep(Program& p) {
  SendTypedKey(p, kZ80CursorKeys);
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
