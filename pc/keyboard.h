// The BIOS keyboard: the 15-key buffer behind INT 16h, the shift byte at 0040:0017, and the
// host-side queue that feeds them in order as the program reads.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "pc/types.h"

namespace pc {

// Shift byte bits (0040:0017).
enum ShiftBit : uint8_t {
  kShiftRight = 0x01,
  kShiftLeft = 0x02,
  kShiftCtrl = 0x04,
  kShiftAlt = 0x08,
};

class Keyboard {
 public:
  static constexpr int kBufferKeys = 15;  // the BIOS buffer holds 16 words, one always free
  // A modifier change queued after a key waits until that key is read, or this long.
  static constexpr Nanos kShiftGrace = 250 * kMillisecond;

  // Host side: decoded keys and shift changes, in the order they were typed.
  void PushKey(uint16_t word, Nanos now);    // scan code << 8 | character
  void PushShift(uint8_t shift, Nanos now);  // the whole shift byte from now on
  void PushCtrlBreak(Nanos now);             // the BIOS Ctrl+Break: buffer emptied, word 0 stored
  bool HostQueueEmpty() const { return queue_.empty(); }

  // Moves what may move from the host queue into the BIOS state. Returns true when anything
  // changed. `ctrl_break` is set when a Ctrl+Break was taken (the PC then raises INT 1Bh).
  bool Transfer(Nanos now, bool* ctrl_break);
  // When a waiting shift change falls due by the grace period, or kNever.
  Nanos NextDeadline() const;

  // INT 16h function 01h: the next key without taking it.
  bool Peek(uint16_t* word) const;
  // INT 16h function 00h, once a key is there: takes it.
  uint16_t Take();
  bool BufferEmpty() const { return head_ == tail_; }
  bool BufferFull() const { return Next(tail_) == head_; }

  uint8_t shift_flags() const { return shift_; }

 private:
  struct Event {
    enum class Kind : uint8_t { kKey, kShift, kCtrlBreak } kind;
    uint16_t value;
    Nanos queued;
  };
  static int Next(int i) { return (i + 1) % (kBufferKeys + 1); }
  void Store(uint16_t word);

  std::array<uint16_t, kBufferKeys + 1> buffer_{};
  int head_ = 0;
  int tail_ = 0;
  uint8_t shift_ = 0;
  std::deque<Event> queue_;
};

}  // namespace pc
