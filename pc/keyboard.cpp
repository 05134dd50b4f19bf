#include "pc/keyboard.h"

namespace pc {

void Keyboard::PushKey(uint16_t word, Nanos now) {
  queue_.push_back({Event::Kind::kKey, word, now});
}

void Keyboard::PushShift(uint8_t shift, Nanos now) {
  queue_.push_back({Event::Kind::kShift, shift, now});
}

void Keyboard::PushCtrlBreak(Nanos now) {
  queue_.push_back({Event::Kind::kCtrlBreak, 0, now});
}

void Keyboard::Store(uint16_t word) {
  buffer_[tail_] = word;
  tail_ = Next(tail_);
}

bool Keyboard::Transfer(Nanos now, bool* ctrl_break) {
  bool changed = false;
  while (!queue_.empty()) {
    const Event& e = queue_.front();
    if (e.kind == Event::Kind::kKey) {
      if (BufferFull()) break;
      Store(e.value);
    } else if (e.kind == Event::Kind::kShift) {
      // A modifier change typed after a key counts once that key has been read, so the
      // program sees the shift byte that was true when the key was typed.
      if (!BufferEmpty() && now - e.queued < kShiftGrace) break;
      shift_ = static_cast<uint8_t>(e.value);
    } else {
      // The BIOS on Ctrl+Break: the buffer is emptied and the word 0 stored.
      head_ = tail_ = 0;
      Store(0);
      *ctrl_break = true;
    }
    queue_.pop_front();
    changed = true;
  }
  return changed;
}

Nanos Keyboard::NextDeadline() const {
  if (!queue_.empty() && queue_.front().kind == Event::Kind::kShift && !BufferEmpty()) {
    return queue_.front().queued + kShiftGrace;
  }
  return kNever;
}

bool Keyboard::Peek(uint16_t* word) const {
  if (BufferEmpty()) return false;
  *word = buffer_[head_];
  return true;
}

uint16_t Keyboard::Take() {
  const uint16_t word = buffer_[head_];
  head_ = Next(head_);
  return word;
}

}  // namespace pc
