// Number and bit formatting: fixed-width binary, hexadecimal and padded decimal texts for
// the status bars, the HEX view, the help pages and the error screens.
#include <algorithm>
#include <string>

#include "video/toolkit.h"

namespace kova {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr uint8_t kMaxDecimalWidth = 12;

// The n lowest nibbles of `value`, most significant first.
std::string HexText(uint32_t value, size_t n) {
  std::string text(n, '0');
  for (size_t i = n; i > 0; --i) {
    text[i - 1] = kHexDigits[value & 0x0F];
    value >>= 4;
  }
  return text;
}

}  // namespace

std::string BinaryByteText(uint8_t value) {
  std::string text(8, '0');
  for (size_t i = 8; i > 0; --i) {
    text[i - 1] = static_cast<char>('0' + (value & 1));
    value = static_cast<uint8_t>(value >> 1);
  }
  return text;
}

std::string HexByteText(uint32_t value) {
  return HexText(value & 0xFF, 2);
}

std::string HexWordText(uint16_t value) {
  return HexText(value, 4);
}

std::string DecimalText(int32_t value, uint8_t width) {
  // Digits from the least significant up, on the magnitude as unsigned so INT32_MIN works.
  char digits[11];
  size_t n = 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const size_t length = n + (value < 0 ? 1 : 0);
  const size_t field = std::min(width, kMaxDecimalWidth);
  std::string text(field > length ? field - length : 0, ' ');
  if (value < 0) text += '-';
  while (n > 0) text += digits[--n];
  return text;
}

}  // namespace kova
