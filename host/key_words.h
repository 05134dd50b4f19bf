// The BIOS key words of the keys a terminal reports: function and editing keys with their
// Shift, Ctrl and Alt forms, the US layout's scan codes and shifted characters, the numeric
// keypad, and the key codes of the kitty keyboard protocol. Tables only; the key decoder
// parses the terminal's bytes and looks the keys up here.
#pragma once

#include <cstdint>

namespace host {

// kitty key codes (the private-use code points the protocol gives keys without a character).
inline constexpr uint32_t kKittyPause = 57362;
inline constexpr uint32_t kKittyKp0 = 57399;  // KP_0 to KP_9 are 57399 to 57408
inline constexpr uint32_t kKittyKpBegin = 57427;
inline constexpr uint32_t kKittyLeftShift = 57441;
inline constexpr uint32_t kKittyLeftCtrl = 57442;
inline constexpr uint32_t kKittyLeftAlt = 57443;
inline constexpr uint32_t kKittyRightShift = 57447;
inline constexpr uint32_t kKittyRightCtrl = 57448;
inline constexpr uint32_t kKittyRightAlt = 57449;
inline constexpr uint32_t kPrivateUseFirst = 57344;
inline constexpr uint32_t kPrivateUseLast = 63743;

// Keys without a character of their own.
enum Fn : int {
  kFnNone = 0,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kEsc,
  kEnter,
  kTab,
  kBackspace,
  kPause,
  kFnCount
};

// BIOS words of a function key: plain, with Shift, with Ctrl, with Alt.
struct FnWords {
  uint16_t plain, shift, ctrl, alt;
};
const FnWords& WordsOf(Fn fn);

// The key of `CSI n ~` (Home, Ins, Del, End, PgUp, PgDn, F1 to F12), or kFnNone.
Fn TildeKey(uint32_t n);
// The key of `CSI X` and `SS3 X` (cursor keys, Home, End, F1 to F4), or kFnNone.
Fn LetterKey(uint8_t final_byte);
// The kitty code of an application keypad key `SS3 X`, or 0.
uint32_t ApplicationKeypadCode(uint8_t final_byte);

// A keypad key as the BIOS gives it: a character with its keypad scan code, or a function
// key (the navigation keys, Enter); `digit` is what it gives Alt with the keypad, -1 none.
struct KeypadKey {
  uint32_t character;
  uint8_t scan;
  Fn fn;
  int digit;
};
// For kitty codes kKittyKp0 to kKittyKpBegin.
KeypadKey Keypad(uint32_t kitty_code);

bool IsPrintableAscii(uint32_t c);
// A printable ASCII character's key word on the US layout.
uint16_t PlainWord(uint32_t c);
// Alt plus a printable key: character 0 and the key's scan code; the digit row has codes of
// its own (Alt+1 to Alt+= are 120 to 131), Alt+Space keeps its character.
uint16_t AltWord(uint32_t c);
// Ctrl plus a printable key, or 0 when the key has no control code.
uint16_t CtrlWord(uint32_t c);
// The BIOS word of NUL (Ctrl+2, Ctrl+@).
inline constexpr uint16_t kNulWord = 0x0300;
// The character Shift gives with `c` on the US layout (Latin-1 small letters too).
uint32_t ShiftOf(uint32_t c);

}  // namespace host
