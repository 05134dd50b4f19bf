// The BIOS keyboard's host side: keys with their own modifiers, the paste store and its bound,
// cancelling a paste, dropping everything at the end.
#include "pc/keyboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/key_codes.h"

namespace {

using pc::Keyboard;

// Moves everything that may move, then takes every key, noting the shift byte the program
// would read with each (before it takes the key) and after the second code of an extended
// key.
struct Taken {
  uint16_t word;
  uint8_t shift;
};
std::vector<Taken> TakeAll(Keyboard& k) {
  std::vector<Taken> taken;
  bool ctrl_break = false;
  for (;;) {
    k.Transfer(0, &ctrl_break);
    uint16_t word = 0;
    if (!k.Peek(&word)) break;
    const uint8_t shift = k.ReadShift();
    taken.push_back({k.Take(), shift});
    if ((word & 0xFF) == 0) {
      EXPECT_EQ(k.ReadShift(), shift) << "the key's modifiers last until its second code";
      k.ExtendedKeyRead();
    }
  }
  return taken;
}

TEST(Keyboard, EachKeyShowsItsOwnModifiers) {
  Keyboard k;
  k.PushKey('a', 0);
  k.PushKey(pc::kKeyCtrlC, 0, pc::kShiftCtrl);
  k.PushKey(pc::KeyWord(0x5E), 0, pc::kShiftCtrl);  // Ctrl+F1
  k.PushKey('b', 0);
  const std::vector<Taken> taken = TakeAll(k);
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[0].shift, 0);
  EXPECT_EQ(taken[1].shift, pc::kShiftCtrl);
  EXPECT_EQ(taken[2].shift, pc::kShiftCtrl);
  EXPECT_EQ(taken[3].shift, 0);
  EXPECT_EQ(k.shift_flags(), 0);
}

TEST(Keyboard, CancelledPasteLeavesTypedKeysInOrder) {
  Keyboard k;
  k.PushKey('1', 0);
  for (char c : std::string("pasted")) ASSERT_TRUE(k.PushPasted(static_cast<uint8_t>(c)));
  k.PushKey('2', 0);
  for (char c : std::string("more")) ASSERT_TRUE(k.PushPasted(static_cast<uint8_t>(c)));
  bool ctrl_break = false;
  k.Transfer(0, &ctrl_break);  // some pasted keys are in the BIOS buffer by now
  k.CancelPaste();
  k.PushKey('3', 0);
  std::string got;
  for (const Taken& t : TakeAll(k)) got += static_cast<char>(t.word);
  EXPECT_EQ(got, "123");
  EXPECT_EQ(k.pasted_waiting(), 0u);
}

TEST(Keyboard, PasteStoreIsBounded) {
  Keyboard k;
  for (size_t i = 0; i < Keyboard::kPasteLimit; ++i) ASSERT_TRUE(k.PushPasted('x'));
  EXPECT_FALSE(k.PushPasted('y'));
  EXPECT_EQ(k.pasted_waiting(), Keyboard::kPasteLimit);
  // Typed keys are not held back by it.
  k.PushKey('t', 0);
  EXPECT_EQ(k.typed_ahead(), 2u);  // the paste's run and the key
}

TEST(Keyboard, DiscardAllDropsKeysAndModifiers) {
  Keyboard k;
  k.PushShift(pc::kShiftLeft, 0);
  k.PushKey('a', 0, pc::kShiftAlt);
  ASSERT_TRUE(k.PushPasted('p'));
  k.PushAltKeypad(13, 0);
  bool ctrl_break = false;
  k.Transfer(0, &ctrl_break);
  k.DiscardAll();
  EXPECT_EQ(k.shift_flags(), 0);
  EXPECT_TRUE(k.BufferEmpty());
  EXPECT_TRUE(k.HostQueueEmpty());
}

// Alt with the keypad: once the keys before it are read, Alt shows until the program looks;
// then the character comes with Alt released.
TEST(Keyboard, AltKeypadCharacterAfterAltWasSeen) {
  Keyboard k;
  k.PushKey('a', 0);
  k.PushAltKeypad(13, 0);
  bool ctrl_break = false;
  k.Transfer(0, &ctrl_break);
  EXPECT_EQ(k.ReadShift(), 0);  // 'a' is read without Alt
  uint16_t word = 0;
  ASSERT_TRUE(k.Peek(&word));
  EXPECT_EQ(k.Take(), 'a');
  k.Transfer(0, &ctrl_break);
  EXPECT_FALSE(k.Peek(&word));
  EXPECT_EQ(k.ReadShift(), pc::kShiftAlt);
  k.Transfer(0, &ctrl_break);
  EXPECT_EQ(k.ReadShift(), 0);
  ASSERT_TRUE(k.Peek(&word));
  EXPECT_EQ(word, 13);
}

}  // namespace
