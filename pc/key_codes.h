// BIOS keyboard codes: the scan codes INT 16h returns in the high byte of a key word (for an
// extended key, with 0 in the low byte, the second code a program reads), and whole key words.
#pragma once

#include <cstdint>

namespace pc {

// Scan codes (high byte of the key word).
enum ScanCode : uint8_t {
  kScanEsc = 0x01,
  kScanBackspace = 0x0E,
  kScanTab = 0x0F,
  kScanEnter = 0x1C,
  kScanS = 0x1F,
  kScanH = 0x23,
  kScanC = 0x2E,
  kScanF1 = 0x3B,
  kScanF2 = 0x3C,
  kScanF3 = 0x3D,
  kScanF4 = 0x3E,
  kScanF5 = 0x3F,
  kScanF6 = 0x40,
  kScanF7 = 0x41,
  kScanF8 = 0x42,
  kScanF9 = 0x43,
  kScanF10 = 0x44,
  kScanHome = 0x47,
  kScanUp = 0x48,
  kScanPageUp = 0x49,
  kScanLeft = 0x4B,
  kScanKeypad5 = 0x4C,
  kScanRight = 0x4D,
  kScanEnd = 0x4F,
  kScanDown = 0x50,
  kScanPageDown = 0x51,
  kScanInsert = 0x52,
  kScanDelete = 0x53,
  kScanAltF1 = 0x68,  // Alt+F1 .. Alt+F5 are 0x68 .. 0x6C
  kScanAltF2 = 0x69,
  kScanAltF3 = 0x6A,
  kScanAltF4 = 0x6B,
  kScanAltF5 = 0x6C,
  kScanAltF10 = 0x71,
};

// A key word from its scan code and character.
constexpr uint16_t KeyWord(uint8_t scan, uint8_t character = 0) {
  return static_cast<uint16_t>(scan << 8 | character);
}

// Whole key words as INT 16h returns them.
inline constexpr uint16_t kKeyEsc = KeyWord(kScanEsc, 0x1B);
inline constexpr uint16_t kKeyEnter = KeyWord(kScanEnter, 0x0D);
inline constexpr uint16_t kKeyTab = KeyWord(kScanTab, 0x09);
inline constexpr uint16_t kKeyBackspace = KeyWord(kScanBackspace, 0x08);
inline constexpr uint16_t kKeyCtrlC = KeyWord(kScanC, 0x03);  // Ctrl+C: the end key
inline constexpr uint16_t kKeyF1 = KeyWord(kScanF1);
inline constexpr uint16_t kKeyF10 = KeyWord(kScanF10);
inline constexpr uint16_t kKeyAltF1 = KeyWord(kScanAltF1);
inline constexpr uint16_t kKeyAltH = KeyWord(kScanH);  // Alt+letter: the scan code, 0
inline constexpr uint16_t kKeyAltS = KeyWord(kScanS);
inline constexpr uint16_t kKeyUp = KeyWord(kScanUp);
inline constexpr uint16_t kKeyDown = KeyWord(kScanDown);
inline constexpr uint16_t kKeyLeft = KeyWord(kScanLeft);
inline constexpr uint16_t kKeyRight = KeyWord(kScanRight);

}  // namespace pc
