/*
 * Stamps typed keys with the current time and passes them to the keyboard, dropping a pending
 * paste first on Ctrl+C or Ctrl+Break.
 */
#include "host/keyboard_feed.h"

#include "pc/key_codes.h"

namespace host {

void KeyboardFeed::Key(uint16_t word, uint8_t derived) {
  if (word == pc::kKeyCtrlC) keyboard_.CancelPaste();
  keyboard_.PushKey(word, now_(), derived);
}

void KeyboardFeed::CtrlBreak() {
  keyboard_.CancelPaste();
  keyboard_.PushCtrlBreak(now_());
}

void KeyboardFeed::Pasted(uint16_t word) {
  // Later refusals in the same paste must leave cut_told_ alone, or TakePasteCut would report that
  // paste twice.
  if (keyboard_.PushPasted(word) || cut_) return;
  cut_ = true;
  cut_told_ = false;
}

bool KeyboardFeed::TakePasteCut() {
  if (!cut_ || cut_told_) return false;
  cut_told_ = true;
  return true;
}

}  // namespace host
