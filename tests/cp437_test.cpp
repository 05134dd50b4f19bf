// Code page 437 both ways: the glyphs drawn for the bytes, and typed characters back to them.
#include "host/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/key_decoder.h"

namespace host {
namespace {

TEST(Cp437, GlyphsAsUnicode) {
  const std::pair<uint8_t, char32_t> cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x1A, U'\u2192'}, {0x7F, U'\u2302'}, {0xB0, U'\u2591'},
      {0xC9, U'\u2554'}, {0xE1, U'\u00DF'}, {0xF7, U'\u2248'}, {0xFF, U'\u00A0'}, {0x91, U'\u00E6'},
      {0x86, U'\u00E5'}, {0x9B, U'\u00A2'}, {'A', U'A'},       {0x0D, U'\u266A'},
  };
  for (const auto& [byte, code] : cases) {
    EXPECT_EQ(static_cast<char32_t>(Cp437ToUnicode(byte)), code) << static_cast<int>(byte);
  }
  EXPECT_EQ(Cp437ToUtf8(0x01), "\xE2\x98\xBA");
  EXPECT_EQ(Cp437ToUtf8(0x91), "\xC3\xA6");
  EXPECT_EQ(Cp437ToUtf8('~'), "~");

  // Each byte has a glyph of its own (0x00 and 0x20 are both the blank), and none is a
  // control character.
  std::vector<char16_t> seen;
  for (int byte = 1; byte < 256; ++byte) {
    const char16_t code = Cp437ToUnicode(static_cast<uint8_t>(byte));
    EXPECT_FALSE(code < 0x20 || (code >= 0x7F && code < 0xA0)) << byte;
    for (char16_t other : seen) ASSERT_NE(code, other) << byte;
    seen.push_back(code);
  }
}

// Every byte comes back from the character drawn for it (0x00 is drawn as the blank, which is
// 0x20), and typing that character's UTF-8 gives the byte as a key with scan code 0 (bytes
// from 0x80 and the glyphs of the control bytes; ASCII keys carry their scan codes).
class KeyList : public KeySink {
 public:
  void Key(uint16_t word, uint8_t) override { keys.push_back(word); }
  void Shift(uint8_t) override {}
  void CtrlBreak() override {}
  void AltKeypad(uint8_t) override {}
  void Pasted(uint16_t) override {}
  std::vector<uint16_t> keys;
};

TEST(Cp437, EveryByteRoundTrips) {
  EXPECT_EQ(Cp437FromUnicode(Cp437ToUnicode(0x00)), 0x20);
  for (int byte = 1; byte < 256; ++byte) {
    const auto b = static_cast<uint8_t>(byte);
    EXPECT_EQ(Cp437FromUnicode(Cp437ToUnicode(b)), b) << byte;
    if (byte >= 0x20 && byte < 0x7F) continue;
    KeyList sink;
    KeyDecoder decoder(sink);
    const std::string utf8 = Cp437ToUtf8(b);
    decoder.Feed(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), 0);
    EXPECT_EQ(sink.keys, std::vector<uint16_t>{b}) << byte;
  }
}

TEST(Cp437, LookAlikesForCharactersItLacks) {
  const std::pair<char32_t, uint8_t> cases[] = {
      {U'\u00F8', 0x9B}, {U'\u00D8', 0x9D}, {U'\u03B2', 0xE1},     {U'\u03BC', 0xE6},
      {U'\u2126', 0xEA}, {U'\u20AC', 0x00}, {U'\U0001F600', 0x00},
  };
  for (const auto& [code, byte] : cases) {
    EXPECT_EQ(Cp437FromUnicode(code), byte) << static_cast<uint32_t>(code);
  }
}

}  // namespace
}  // namespace host
