// What the key decoder gives, fed into the emulated keyboard: keys with their own modifiers,
// real shift changes, Ctrl+Break, Alt with the keypad, and pasted keys into the keyboard's
// bounded paste store. A Ctrl+C or Ctrl+Break typed after a paste cancels what is left of it
// before it acts.
#pragma once

#include <cstdint>
#include <functional>

#include "host/key_decoder.h"
#include "pc/keyboard.h"
#include "pc/types.h"

namespace host {

class KeyboardFeed final : public KeySink {
 public:
  KeyboardFeed(pc::Keyboard& keyboard, std::function<pc::Nanos()> now)
      : keyboard_(keyboard), now_(std::move(now)) {}

  void Key(uint16_t word, uint8_t derived) override;
  void Shift(uint8_t shift) override { keyboard_.PushShift(shift, now_()); }
  void CtrlBreak() override;
  void AltKeypad(uint8_t character) override { keyboard_.PushAltKeypad(character, now_()); }
  void PasteStart() override { cut_ = false; }
  void Pasted(uint16_t word) override;

  // True once for each paste that did not fit the keyboard's store (its rest was cut).
  bool TakePasteCut();

 private:
  pc::Keyboard& keyboard_;
  std::function<pc::Nanos()> now_;
  bool cut_ = false;       // the paste being read was cut
  bool cut_told_ = false;  // and TakePasteCut said so
};

}  // namespace host
