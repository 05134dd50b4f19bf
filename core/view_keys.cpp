// The views' keys: what a typed key sends to the line, the cursor keys as each view has them.
#include "core/views.h"
#include "pc/key_codes.h"
#include "serial/transmit.h"
#include "video/toolkit.h"

namespace kova {

void SendTypedKey(Program& p, const CursorKeys& keys) {
  if (!KeyForTheLine(p)) return;
  const uint8_t code = ReadKeyCode(p);
  if (code != 0) {
    SendByte(p, code);
    return;
  }
  // The cursor keys in the order of CursorKeys::bytes.
  static constexpr uint8_t kCursorScans[] = {pc::kScanUp, pc::kScanDown, pc::kScanLeft,
                                             pc::kScanRight};
  const uint8_t scan = ReadKeyCode(p);
  for (size_t i = 0; i < keys.bytes.size(); ++i) {
    if (scan == kCursorScans[i]) keys.send(p, keys.bytes[i]);
  }
}

}  // namespace kova
