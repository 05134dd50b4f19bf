#include "pc/keyboard.h"

#include <algorithm>

namespace pc {

void Keyboard::PushKey(uint16_t word, Nanos now, uint8_t derived) {
  queue_.push_back({Event::Kind::kKey, derived, word, 0, now});
  Queued();
}

void Keyboard::PushShift(uint8_t shift, Nanos now) {
  queue_.push_back({Event::Kind::kShift, 0, shift, 0, now});
  Queued();
}

void Keyboard::PushCtrlBreak(Nanos now) {
  queue_.push_back({Event::Kind::kCtrlBreak, 0, 0, 0, now});
  Queued();
}

void Keyboard::PushAltKeypad(uint8_t character, Nanos now) {
  queue_.push_back({Event::Kind::kAltKeypad, 0, character, 0, now});
  Queued();
}

bool Keyboard::PushPasted(uint16_t word) {
  if (paste_.size() >= kPasteLimit) return false;
  paste_.push_back(word);
  if (queue_.empty() || queue_.back().kind != Event::Kind::kPaste) {
    queue_.push_back({Event::Kind::kPaste, 0, 0, 0, 0});
  }
  ++queue_.back().count;
  Queued();
  return true;
}

void Keyboard::CancelPaste() {
  std::erase_if(queue_, [](const Event& e) { return e.kind == Event::Kind::kPaste; });
  paste_.clear();
  paste_.shrink_to_fit();
  // The pasted keys already in the BIOS buffer go too; the others keep their order.
  int keep = head_;
  for (int i = head_; i != tail_; i = Next(i)) {
    if (pasted_[i]) continue;
    buffer_[keep] = buffer_[i];
    derived_[keep] = derived_[i];
    pasted_[keep] = false;
    keep = Next(keep);
  }
  tail_ = keep;
}

void Keyboard::DiscardAll() {
  queue_.clear();
  paste_.clear();
  paste_.shrink_to_fit();
  head_ = tail_ = 0;
  real_ = 0;
  extended_open_ = false;
  extended_derived_ = 0;
  alt_showing_ = alt_seen_ = false;
}

void Keyboard::Store(uint16_t word, uint8_t derived, bool pasted) {
  buffer_[tail_] = word;
  derived_[tail_] = derived;
  pasted_[tail_] = pasted;
  tail_ = Next(tail_);
}

bool Keyboard::Transfer(Nanos now, bool* ctrl_break) {
  bool changed = false;
  while (!queue_.empty()) {
    Event& e = queue_.front();
    switch (e.kind) {
      case Event::Kind::kKey:
        if (BufferFull()) return changed;
        Store(e.value, e.derived, false);
        break;
      case Event::Kind::kPaste:
        while (e.count > 0 && !BufferFull()) {
          Store(paste_.front(), 0, true);
          paste_.pop_front();
          --e.count;
          changed = true;
        }
        if (e.count > 0) return changed;
        break;
      case Event::Kind::kShift:
        // A modifier change typed after a key counts once that key has been read, so the
        // program sees the shift byte that was true when the key was typed.
        if (!KeysBeforeRead() && now - e.queued < kShiftGrace) return changed;
        real_ = static_cast<uint8_t>(e.value);
        break;
      case Event::Kind::kAltKeypad:
        // As on the PC: Alt is down while the digits are typed (the program may look for it),
        // and the character arrives when it goes up.
        if (!KeysBeforeRead()) return changed;
        if (!alt_showing_) {
          alt_showing_ = true;
          alt_seen_ = false;
          return true;
        }
        if (!alt_seen_) return changed;
        alt_showing_ = false;
        Store(e.value, 0, false);
        break;
      case Event::Kind::kCtrlBreak:
        // The BIOS on Ctrl+Break: the buffer is emptied and the word 0 stored.
        head_ = tail_ = 0;
        extended_open_ = false;
        Store(0, 0, false);
        *ctrl_break = true;
        break;
    }
    queue_.pop_front();
    changed = true;
  }
  if (paste_.empty() && queue_.empty()) paste_.shrink_to_fit();
  return changed;
}

Nanos Keyboard::NextDeadline() const {
  if (!queue_.empty() && queue_.front().kind == Event::Kind::kShift && !KeysBeforeRead()) {
    return queue_.front().queued + kShiftGrace;
  }
  return kNever;
}

uint16_t Keyboard::Take() {
  const uint16_t word = buffer_[head_];
  // An extended key (character 0; the word 0 is the Ctrl+Break entry, read as one code) keeps
  // its modifiers until its second code has been read.
  extended_open_ = (word & 0xFF) == 0 && word != 0;
  extended_derived_ = derived_[head_];
  head_ = Next(head_);
  return word;
}

}  // namespace pc
