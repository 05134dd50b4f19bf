/*
 * Turns parsed key identifiers into 16-bit key words through constant lookup tables, with no
 * mutable state. TildeKey and LetterKey reduce an escape sequence to an Fn, which WordsOf turns
 * into the four words of that key. Application keypad finals take a detour: ApplicationKeypadCode
 * gives a kitty code, and Keypad turns that into a character with its scan code or into an Fn.
 * Printable characters index their tables at c - 0x20, so PlainWord and AltWord need a character
 * that IsPrintableAscii accepts, while CtrlWord and ShiftOf sort out other values themselves.
 */
#include "host/key_words.h"

namespace host {
namespace {

// Indexed directly by Fn, so the rows must stay in the order of the enum. A new key needs its row
// at the same position, or the keys after it get their neighbour's words.
constexpr FnWords kFnWords[kFnCount] = {
    {0, 0, 0, 0},                      // none
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x4900, 0x4900, 0x8400, 0x9900},  // PgUp
    {0x5100, 0x5100, 0x7600, 0xA100},  // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200},  // Ins
    {0x5300, 0x5300, 0x9300, 0xA300},  // Del
    {0x011B, 0x011B, 0x011B, 0x0100},  // Esc
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},  // Enter
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // Tab
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},  // Backspace
    {0, 0, 0, 0},                      // Pause (Ctrl+Pause is Ctrl+Break)
};

// US layout scan codes of the printable ASCII characters 0x20 to 0x7E.
constexpr uint8_t kScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,
};

// The characters the US layout gives with Shift, for 0x20 to 0x7E.
constexpr char kShifted[96] =
    " !\"#$%&\"()*+<_>?)!@#$%^&*(::<+>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}^_~ABCDEFGHIJKLMNOPQRSTUVWXYZ{"
    "|}~";

static_assert(sizeof(kShifted) == 96);

// The application keypad's SS3 finals and the kitty codes of the same keys.
constexpr char kPadFinals[] = "pqrstuvwxyjkmnoMX";
// Matched to kPadFinals by position, so both must change together. The operators are not in code
// order: 'j' at index 10 gives kKittyKp0 + 12, which Keypad then finds as '*'.
constexpr uint32_t kPadCodes[] = {
    kKittyKp0,      kKittyKp0 + 1,  kKittyKp0 + 2,  kKittyKp0 + 3,  kKittyKp0 + 4,  kKittyKp0 + 5,
    kKittyKp0 + 6,  kKittyKp0 + 7,  kKittyKp0 + 8,  kKittyKp0 + 9,  kKittyKp0 + 12, kKittyKp0 + 14,
    kKittyKp0 + 13, kKittyKp0 + 10, kKittyKp0 + 11, kKittyKp0 + 15, kKittyKp0 + 16};

// The keypad in kitty's order after the digits: operators, Enter, and the navigation keys,
// which give their digit to Alt with the keypad as the BIOS does with NumLock off.
constexpr uint8_t kDigitScan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
// Entry 0 belongs to kKittyKp0 + 10, since the ten digits are built from kDigitScan instead.
constexpr KeypadKey kPad[] = {
    {'.', 0x53, kFnNone, -1}, {'/', 0x35, kFnNone, -1}, {'*', 0x37, kFnNone, -1},
    {'-', 0x4A, kFnNone, -1}, {'+', 0x4E, kFnNone, -1}, {0, 0, kEnter, -1},
    {'=', 0x0D, kFnNone, -1}, {',', 0x33, kFnNone, -1}, {0, 0, kLeft, 4},
    {0, 0, kRight, 6},        {0, 0, kUp, 8},           {0, 0, kDown, 2},
    {0, 0, kPgUp, 9},         {0, 0, kPgDn, 3},         {0, 0, kHome, 7},
    {0, 0, kEnd, 1},          {0, 0, kIns, 0},          {0, 0, kDel, -1},
    {0, 0, kFnNone, 5},  // KP_BEGIN: nothing on its own
};
// The range holds 29 codes, 57399 to 57427; without the ten digits 19 entries must remain.
static_assert(sizeof kPad / sizeof kPad[0] == kKittyKpBegin - kKittyKp0 - 9);

}  // namespace

Fn TildeKey(uint32_t n) {
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // The numbers run in step with the enum only within a block: 13 gives kF1 + 2, which is kF3.
      // 16 and 22 are gaps that belong to no key, hence the separate base for 17 to 21.
      return static_cast<Fn>(kF1 + static_cast<int>(n - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<Fn>(kF6 + static_cast<int>(n - 17));
    case 23:
      return kF11;
    case 24:
      return kF12;
    default:
      return kFnNone;
  }
}

Fn LetterKey(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1;
    case 'Q':
      return kF2;
    case 'R':
      return kF3;
    case 'S':
      return kF4;
    default:
      return kFnNone;
  }
}

// Searches up to the terminating NUL, so a final byte of 0 matches nothing. The result 0 lies
// outside the range Keypad accepts and must be checked before it is passed on.
uint32_t ApplicationKeypadCode(uint8_t final_byte) {
  for (int i = 0; kPadFinals[i] != 0; ++i) {
    if (kPadFinals[i] == final_byte) return kPadCodes[i];
  }
  return 0;
}

// There is no range check: a code below kKittyKp0 wraps to a huge unsigned index, and one above
// kKittyKpBegin runs past kPad. Code 57406 has index 7 and gives '7' with scan 0x47; code 57417
// has index 18 and gives kPad[8], Left with digit 4.
KeypadKey Keypad(uint32_t kitty_code) {
  const uint32_t index = kitty_code - kKittyKp0;
  if (index < 10) return {'0' + index, kDigitScan[index], kFnNone, static_cast<int>(index)};
  return kPad[index - 10];
}

// The reference points into the static table and stays valid. fn must be below kFnCount; kFnNone
// is allowed and gives four zeros.
const FnWords& WordsOf(Fn fn) {
  return kFnWords[fn];
}

bool IsPrintableAscii(uint32_t c) {
  return c >= 0x20 && c <= 0x7E;
}

// Scan code in the high byte, character in the low byte: 'a' gives 0x1E61.
uint16_t PlainWord(uint32_t c) {
  return static_cast<uint16_t>(kScan[c - 0x20] << 8 | c);
}

uint16_t AltWord(uint32_t c) {
  uint8_t scan = kScan[c - 0x20];
  if (c == ' ') return 0x3920;
  // Moves scan codes 0x02 to 0x0D up to 0x78 to 0x83, so '1' gives 0x7800 and '=' gives 0x8300.
  // The test is on the scan code, so '!' gives the same word as '1'.
  if (scan >= 0x02 && scan <= 0x0D) return static_cast<uint16_t>((scan + 0x76) << 8);
  return static_cast<uint16_t>(scan << 8);
}

uint16_t CtrlWord(uint32_t c) {
  if (c >= 'a' && c <= 'z') c -= 0x20;
  // The low five bits of the capital letter are its control code: 'c' becomes 'C' (0x43), and with
  // scan 0x2E the word is 0x2E03.
  if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(kScan[c - 0x20] << 8 | (c & 0x1F));
  switch (c) {
    case '[':
    case '{':
      return 0x1A1B;
    case ']':
    case '}':
      return 0x1B1D;
    case '2':
    case '@':
      // Its character byte is 0 but the word is not, which keeps it apart from the 0 that means no
      // control code.
      return kNulWord;
    case '6':
    case '^':
      return 0x071E;
    case '-':
    case '_':
      return 0x0C1F;
    case ' ':
      return 0x3920;
    default:
      return 0;
  }
}

uint32_t ShiftOf(uint32_t c) {
  if (IsPrintableAscii(c)) return static_cast<uint8_t>(kShifted[c - 0x20]);
  // Capitals lie 0x20 lower, so 0xE9 gives 0xC9. 0xF7 is the division sign and has no capital; it
  // falls through unchanged, as 0xFF does.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1 small letters
  return c;
}

}  // namespace host
