#include "screens/line_editor.h"

#include <string_view>

#include "pc/key_codes.h"
#include "video/toolkit.h"

namespace kova {

uint8_t LineEditorOn(Program& p, uint8_t max_length, uint8_t* length, uint8_t* chars) {
  const uint8_t origin_x = CursorX(p);
  const uint8_t origin_y = CursorY(p);
  uint8_t position = 0;
  uint8_t last = 0;
  for (;;) {
    // 1. Draw the text and put the cursor at the position.
    WriteDirect(p, origin_x, origin_y, p.TextAttribute,
                std::string_view(reinterpret_cast<const char*>(chars), *length));
    GoToCell(p, static_cast<uint8_t>(origin_x + position), origin_y);

    // 2. Wait, noting whether Alt was held at any moment (Alt with the keypad digits gives
    // its character when Alt is released).
    bool alt_seen = false;
    for (;;) {
      if (ShiftFlags(p) & pc::kShiftAlt) alt_seen = true;
      if (KeyAvailable(p)) break;
      p.pc.IdleWait();
    }

    // 3 to 6.
    uint8_t key = ReadKeyCode(p);
    last = key;
    bool cursor_key = false;
    if ((key == 9 || key == 13 || key == 27) && !alt_seen) return last;
    if (key == 8 && position > 0) --position;
    if (key == 0) {
      const uint8_t scan = ReadKeyCode(p);
      last = scan;
      if (scan == pc::kScanLeft) {
        cursor_key = true;
        if (position > 0) --position;
      } else if (scan == pc::kScanRight) {
        cursor_key = true;
        if (position < max_length) ++position;
      } else if (scan == pc::kScanF10) {
        key = 0;  // the character 0, typed like any other
      } else {
        return last;
      }
    }

    // 7. A character typed at the start of the field blanks the field on the screen.
    if (position == 0 && key != 8 && !cursor_key) WriteChar(p, kConsole, ' ', max_length);

    // 8. At the maximum length a key has no further effect.
    if (position >= max_length) continue;

    // 9 and 10.
    if (key != 8 && !cursor_key) {
      ++position;
      chars[position - 1] = key;
    }
    if (key == 8) {
      GoToCell(p, static_cast<uint8_t>(origin_x + position), origin_y);
      WriteChar(p, kConsole, ' ', 0);
      GoToCell(p, origin_x, origin_y);
    }

    // 11.
    *length = position;
  }
}

}  // namespace kova
