// The TEXT, ANSI and Z80 views: received bytes as console characters, through the DOS
// console driver, or through a small cursor-addressing protocol; each with its key
// translation for the line and the mirrors.
#pragma once

#include <array>
#include <string_view>

#include "state/program.h"

namespace kova {

void TextViewStep(Program& p);
void AnsiViewStep(Program& p);
void Z80ViewStep(Program& p);

// Whether a typed key waits for the view: none is taken while a hot key's shift is held.
// Inline: every view asks in every pass.
inline bool KeyForTheLine(Program& p) {
  return KeyAvailable(p) && (ShiftFlags(p) & kHotKeyShifts) == 0;
}

// What a view sends for the cursor keys Up, Down, Left and Right, and how it sends it.
struct CursorKeys {
  std::array<std::string_view, 4> bytes;  // Up, Down, Left, Right
  void (*send)(Program& p, std::string_view bytes);
};
// A typed key to the line: a character as it is, a cursor key as `keys` has it; other
// extended keys send nothing.
void SendTypedKey(Program& p, const CursorKeys& keys);

// The byte as one character to the capture file and the printer, as each is switched on.
void MirrorByte(Program& p, uint8_t byte);

}  // namespace kova
