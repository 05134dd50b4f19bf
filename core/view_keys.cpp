// The views' keys: what a typed key sends to the line, the cursor keys as each view has them.
#include "core/views.h"
#include "pc/key_codes.h"
#include "serial/transmit.h"
#include "video/toolkit.h"

namespace kova {

bool KeyForTheLine(Program& p) {
  return KeyAvailable(p) && (ShiftFlags(p) & kHotKeyShifts) == 0;
}

void SendTypedKey(Program& p, const CursorKeys& keys) {
  if (!KeyForTheLine(p)) return;
  const uint8_t code = ReadKeyCode(p);
  if (code != 0) {
    SendByte(p, code);
    return;
  }
  switch (ReadKeyCode(p)) {
    case pc::kScanUp:
      keys.send(p, keys.bytes[0]);
      break;
    case pc::kScanDown:
      keys.send(p, keys.bytes[1]);
      break;
    case pc::kScanLeft:
      keys.send(p, keys.bytes[2]);
      break;
    case pc::kScanRight:
      keys.send(p, keys.bytes[3]);
      break;
    default:
      break;
  }
}

}  // namespace kova
