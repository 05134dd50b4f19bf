// The BIOS keyboard: the 15-key buffer behind INT 16h, the shift byte at 0040:0017, and the
// host-side queue that feeds them in order as the program reads.
//
// The shift byte is made of two parts:
//  - the modifier keys the terminal reports as held (real key events), changed in order with
//    the keys: a change typed after a key waits until that key has been read, or kShiftGrace;
//  - the modifiers a key was typed with where the terminal reports no held keys (Alt for an
//    ESC-prefixed key, Ctrl for a control byte): they belong to that key alone. They show
//    while it stands at the head of the BIOS buffer and, for an extended key, until the program
//    has read its second code too (its next call into the BIOS keyboard), so the program
//    samples the byte the user typed with that key, whatever waits before or after it.
#pragma once

#include <array>
#include <cstddef>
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
  // A real modifier change queued after a key waits until that key is read, or this long.
  static constexpr Nanos kShiftGrace = 250 * kMillisecond;
  // Typed keys waiting beyond this many, the host reads no more from its terminal until the
  // program has taken some (typed keys are never dropped).
  static constexpr size_t kTypedAheadLimit = 4096;
  // Pasted keys kept at most (two bytes each); the rest of a longer paste is cut.
  static constexpr size_t kPasteLimit = size_t{1} << 20;

  // ---- Host side: decoded keys and shift changes, in the order they were typed. ----
  // A key word (scan code << 8 | character) and the shift-byte bits it was typed with that
  // are not real held keys (0 for none).
  void PushKey(uint16_t word, Nanos now, uint8_t derived = 0);
  // The real held modifiers, the whole byte from now on.
  void PushShift(uint8_t shift, Nanos now);
  // The BIOS Ctrl+Break: buffer emptied, word 0 stored.
  void PushCtrlBreak(Nanos now);
  // Alt with the numeric keypad: the character the keyboard gives as Alt goes up. Once the
  // keys before it are read, Alt shows until the program next looks at the shift byte or the
  // keyboard; then the character arrives (scan code 0) with Alt released.
  void PushAltKeypad(uint8_t character, Nanos now);
  // A key of a paste, in its own bounded store; false when the store is full (the key is
  // not kept: the paste is cut).
  bool PushPasted(uint16_t word);
  // Drops what is left of every paste: pasted keys not yet read, in the queue and in the BIOS
  // buffer. Typed keys stay.
  void CancelPaste();
  // Drops every key not yet read and releases every modifier (the program is being ended).
  void DiscardAll();
  bool HostQueueEmpty() const { return queue_.empty(); }
  // When the oldest event of the host queue came (kNever when there is none; a paste counts as
  // come at once). The PC takes it in no sooner, so what the line delivered before it is
  // handled first.
  Nanos FrontQueued() const { return queue_.empty() ? kNever : queue_.front().queued; }
  // Called whenever the host queue gets something (the PC's next window then takes it in).
  void SetQueuedHook(void (*hook)(void* context), void* context) {
    queued_hook_ = hook;
    queued_context_ = context;
  }
  // Typed keys and shift changes waiting in the host queue (pasted keys not counted).
  size_t typed_ahead() const { return queue_.size(); }
  size_t pasted_waiting() const { return paste_.size(); }

  // Moves what may move from the host queue into the BIOS state. Returns true when anything
  // changed. `ctrl_break` is set when a Ctrl+Break was taken (the PC then raises INT 1Bh).
  bool Transfer(Nanos now, bool* ctrl_break);
  // When a waiting real shift change falls due by the grace period, or kNever.
  Nanos NextDeadline() const;

  // ---- The program's side. ----
  // INT 16h function 01h: the next key without taking it.
  bool Peek(uint16_t* word) {
    // The program asks the BIOS for a key only once it has read the second code of the last
    // extended key (the console keeps that code itself): that key is done.
    extended_open_ = false;
    if (alt_showing_) alt_seen_ = true;
    if (BufferEmpty()) return false;
    *word = buffer_[head_];
    return true;
  }
  // INT 16h function 00h, once a key is there: takes it.
  uint16_t Take();
  // The program has read the second code of the extended key it took last (the console keeps
  // that code itself, so the BIOS would not know): the key's own modifiers end here.
  void ExtendedKeyRead() { extended_open_ = false; }
  // The shift byte as the program reads it (0040:0017).
  uint8_t ReadShift() {
    if (alt_showing_) alt_seen_ = true;
    return shift_flags();
  }
  bool BufferEmpty() const { return head_ == tail_; }
  bool BufferFull() const { return Next(tail_) == head_; }

  // The shift byte now, without counting as a look of the program.
  uint8_t shift_flags() const {
    uint8_t shift = real_;
    if (extended_open_) {
      shift |= extended_derived_;
    } else if (!BufferEmpty()) {
      shift |= derived_[head_];
    }
    if (alt_showing_) shift |= kShiftAlt;
    return shift;
  }

 private:
  struct Event {
    enum class Kind : uint8_t { kKey, kShift, kCtrlBreak, kAltKeypad, kPaste } kind;
    uint8_t derived;  // kKey: the key's own modifiers
    uint16_t value;   // kKey, kAltKeypad: the word; kShift: the byte
    uint32_t count;   // kPaste: how many keys of paste_ this run holds
    Nanos queued;
  };
  static int Next(int i) { return (i + 1) % (kBufferKeys + 1); }
  void Store(uint16_t word, uint8_t derived, bool pasted);
  // The keys before this point have been read whole (both codes of an extended key).
  bool KeysBeforeRead() const { return BufferEmpty() && !extended_open_; }

  std::array<uint16_t, kBufferKeys + 1> buffer_{};
  std::array<uint8_t, kBufferKeys + 1> derived_{};
  std::array<bool, kBufferKeys + 1> pasted_{};
  int head_ = 0;
  int tail_ = 0;
  uint8_t real_ = 0;  // the held keys the terminal reported
  // An extended key was taken and its second code may not have been read yet: its own
  // modifiers still show.
  bool extended_open_ = false;
  uint8_t extended_derived_ = 0;
  // Alt with the keypad: Alt shows for the character at the front of the queue, and whether
  // the program has looked since.
  bool alt_showing_ = false;
  bool alt_seen_ = false;
  std::deque<Event> queue_;
  std::deque<uint16_t> paste_;
  void Queued() {
    if (queued_hook_) queued_hook_(queued_context_);
  }
  void (*queued_hook_)(void*) = nullptr;
  void* queued_context_ = nullptr;
};

}  // namespace pc
