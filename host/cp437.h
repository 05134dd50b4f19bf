// Code page 437, the PC's character set, both ways: each byte as the Unicode character the
// PC's character generator draws for it, and a typed Unicode character as the byte a DOS user
// gets for it.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The character drawn for a byte. 0x00 is a blank cell; 0x01 to 0x1F and 0x7F are the
// glyphs the PC shows for them.
char16_t Cp437ToUnicode(uint8_t byte);
// The same as UTF-8 (one to three bytes).
std::string Cp437ToUtf8(uint8_t byte);
// The byte that shows `code_point`: the one the table above gives it (every byte but 0x00
// comes back from its own character), else a look-alike the code page has for a character
// it lacks (o-slash, beta, mu, ohm, ...); 0 when there is none.
uint8_t Cp437FromUnicode(uint32_t code_point);

}  // namespace host
