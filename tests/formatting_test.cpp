// Binary, hexadecimal and padded decimal texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "video/toolkit.h"

namespace {

// Bit 7 comes first and leading zeros stay, so the text has eight digits for any value. 0xA5 reads
// the same from both ends; 0x80 and 0x01 are the rows that would expose a reversed bit order.
TEST(FormattingTest, BinaryByteText) {
  struct Case {
    uint8_t value;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0xA5, "10100101"},
                                         {0x00, "00000000"},
                                         {0x80, "10000000"},
                                         {0x01, "00000001"},
                                         {0xFF, "11111111"}}) {
    // The cast prints the value as a number; a uint8_t would go into the message as a character.
    EXPECT_EQ(kova::BinaryByteText(c.value), c.text) << int(c.value);
  }
}

TEST(FormattingTest, HexTexts) {
  struct Case {
    uint32_t value;
    const char* byte_text;
    const char* word_text;
  };
  // Bits above the text's width drop out: 0x1AB gives "AB" as a byte but "01AB" as a word. Letters
  // are capitals.
  for (const Case& c : std::vector<Case>{{0x0F, "0F", "000F"},
                                         {255, "FF", "00FF"},
                                         {0x1AB, "AB", "01AB"},
                                         {0, "00", "0000"},
                                         {0x3C0F, "0F", "3C0F"},
                                         {0xABCD, "CD", "ABCD"},
                                         {0x12345678, "78", "5678"}}) {
    EXPECT_EQ(kova::HexByteText(c.value), c.byte_text) << c.value;
    EXPECT_EQ(kova::HexWordText(static_cast<uint16_t>(c.value)), c.word_text) << c.value;
  }
}

TEST(FormattingTest, DecimalText) {
  struct Case {
    int32_t value;
    uint8_t width;
    std::string text;
  };
  // The width is a minimum: 115200 at width 5 keeps its six digits. A minus sign counts towards
  // it, so -5 at width 3 gets one blank. The lowest int32_t is written as a difference because
  // 2147483648 does not fit an int.
  for (const Case& c : std::vector<Case>{{115200, 5, "115200"},
                                         {0, 10, "         0"},
                                         {-5, 3, " -5"},
                                         {0, 0, "0"},
                                         {1, 1, "1"},
                                         {123, 0, "123"},
                                         {42, 20, "          42"},  // width at most 12
                                         {-2147483647 - 1, 12, " -2147483648"},
                                         {2147483647, 5, "2147483647"}}) {
    EXPECT_EQ(kova::DecimalText(c.value, c.width), c.text) << c.value << " " << int(c.width);
  }
}

}  // namespace
