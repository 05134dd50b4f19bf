// Terminal input to BIOS keys: turns the bytes a terminal sends (legacy xterm sequences, plain
// and UTF-8 text, kitty keyboard protocol events) into BIOS key words and shift-byte changes,
// in the order they were typed. Pure code: no system calls, no allocation, fixed-size state.
//
// The shift byte (0x02 Left Shift, 0x04 Ctrl, 0x08 Alt, 0x01 Right Shift):
//  - Where the terminal reports key releases (kitty protocol with event types), Shift, Ctrl and
//    Alt are the real keys: every change of what is held is sent as the whole new byte.
//    Left Shift, the program's panel key, counts as held only once it has been down alone for
//    kLeftShiftAlone: a key pressed before then is a capital typed with it.
//  - Elsewhere the byte is derived from the key being read: an Alt key (ESC prefix or the Alt
//    modifier) carries Alt, a Ctrl+letter byte Ctrl (LF is the line feed character, as a
//    paste sends it), a modified function key the modifiers it
//    has (Shift as Right Shift, never Left Shift, which the program treats as a held key of
//    its own); the keyboard shows them while the program reads that key.
//  - NUL (Ctrl+Space, Ctrl+2, Ctrl+@) gives no key: its BIOS word, 0x0300, reads as an
//    extended key with the second code 3, which the monitor would take for Ctrl+C.
//
// A bracketed paste (CSI 200 ~ ... CSI 201 ~) is text: each character goes to Pasted as the
// plain key that types it (CR, LF and Tab included, with no Ctrl), never as a hot key. The
// modifier keys held when it starts (Ctrl and Shift around a terminal's own paste key) are
// that key's: they leave the shift byte until they are released, so the text is read with
// none. A paste whose end mark never comes ends once its text has stopped for kPasteSilence;
// what follows is keys again.
//
// A character with no code page 437 byte is dropped and said to be (Unmapped; once a paste).
//
// Substitute keys, for terminals without release events (and kept working with them):
//  - F12 toggles "Left Shift held"; it never reaches the program as a key.
//  - Ctrl+\ is Ctrl+Break.
//  - Alt with the numeric keypad: Alt+digit keys (Esc then a digit, or a keypad digit carrying
//    the Alt modifier) collect a decimal value, delivered as the character with scan code 0
//    after the third digit, when any other key arrives, or one second after the last digit
//    (two values typed less than a second apart need another key between them). With release
//    events, keypad or top-row digits typed while Alt is held collect the value and it is
//    delivered when Alt is released. Either way it goes to AltKeypad: the program sees Alt
//    held, then the character with Alt released, as on the PC.
//    As in the BIOS, a value of 0 (mod 256) delivers nothing (F10 enters the character 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace host {

// The emulated keyboard, fed in order.
class KeySink {
 public:
  virtual ~KeySink() = default;
  // A key word (scan << 8 | char) and the shift-byte bits it was typed with that the
  // terminal does not report as held keys (0 for none): they belong to this key alone.
  virtual void Key(uint16_t bios_word, uint8_t derived) = 0;
  // The real held modifiers (reported by key events): the whole shift byte from now on.
  virtual void Shift(uint8_t shift_byte) = 0;
  virtual void CtrlBreak() = 0;
  // Alt with the numeric keypad: the character given as Alt goes up.
  virtual void AltKeypad(uint8_t character) = 0;
  // A bracketed paste: its start, each of its keys, its end.
  virtual void PasteStart() {}
  virtual void Pasted(uint16_t bios_word) = 0;
  virtual void PasteEnd() {}
  // A character with no code page 437 byte was dropped: typed, or the first of a paste.
  virtual void Unmapped(uint32_t /*code_point*/, bool /*pasted*/) {}
  // The mouse wheel (an SGR mouse report): -1 a step up, +1 down. Other mouse reports are
  // dropped: the mouse is no key.
  virtual void Wheel(int /*direction*/) {}
};

class KeyDecoder {
 public:
  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();
  // A lone ESC is the Esc key when nothing follows it within this time.
  static constexpr int64_t kLoneEscTimeout = 25'000'000;
  // An incomplete longer sequence is dropped after this time.
  static constexpr int64_t kStaleSequenceTimeout = 500'000'000;
  // The Alt+digits substitute delivers its value this long after the last digit.
  static constexpr int64_t kAltDigitsTimeout = 1'000'000'000;
  // Longest parameter string kept for one sequence; longer ones are skipped to their end.
  static constexpr size_t kMaxSequence = 64;
  // With real key events, Left Shift held alone this long is the held key the program sees;
  // a key pressed sooner makes it the Shift of that key. Fast typists press the letter some
  // 30 to 100 ms after Shift; the panel opens after a hold a user barely notices.
  static constexpr int64_t kLeftShiftAlone = 150'000'000;
  // A paste without its end mark ends when no byte has come for this long. A terminal writes
  // a paste in one go, and a remote shell or a multiplexer passes it on in bursts some tens of
  // milliseconds apart at worst; a user who finds the keyboard stuck takes far longer than
  // this to press a key, and a key then is a key.
  static constexpr int64_t kPasteSilence = 250'000'000;

  explicit KeyDecoder(KeySink& sink);

  // Any bytes, split anywhere. `now_ns` is when they arrived (monotonic).
  void Feed(const uint8_t* bytes, size_t n, int64_t now_ns);
  // Runs the time-outs that are due (lone Esc, stale sequences, Alt+digits substitute, a
  // paste's silence). Call it when the terminal has been found to have nothing to read:
  // bytes that waited unread while the process was busy do not end a paste.
  void Tick(int64_t now_ns);
  // When Tick must be called next, or kNoDeadline.
  int64_t NextDeadline() const;
  // True once a key release event arrived: the modifier keys are real from then on.
  bool release_events_seen() const { return release_seen_; }

  // Short text listing the substitute keys (for --help).
  static const char* SubstituteHelp();

 private:
  enum class State : uint8_t {
    kGround,
    kEsc,
    kEscEsc,
    kCsi,
    kCsiSkip,
    kSs3,
    kLinuxFn,
    kUtf8,
    kPaste
  };
  // Left Shift with real key events: up, down for less than kLeftShiftAlone with nothing
  // else pressed, held alone (shown), or used as the Shift of a key typed with it.
  enum class LeftShift : uint8_t { kUp, kPending, kHeld, kTyping };
  enum class AltPad : uint8_t { kNone, kReal, kSubstitute };
  struct Press;

  // The time-outs Feed runs first: all but the paste's, whose bytes may have waited unread.
  void TickKeys(int64_t now_ns);
  void Step(uint8_t b, int64_t now_ns);
  void Ground(uint8_t b, int64_t now_ns);
  void StartUtf8(uint8_t b, bool alt);
  void LegacyByte(uint8_t b, bool alt);
  void DispatchCsi(uint8_t final_byte);
  void MouseReport(uint8_t final_byte);
  void DispatchSs3(uint8_t final_byte);
  void KittyKey(uint32_t code, uint32_t shifted, uint8_t mods, bool caps, uint32_t event,
                const uint32_t* text, int text_count);
  void Modifier(uint8_t bit, uint32_t event);
  void FunctionKey(int fn, uint8_t mods, uint32_t event);
  void HandlePress(const Press& p);
  void Emit(uint16_t word, uint8_t need);
  void SyncShift();
  void EndAltEntry();
  void StartPaste();
  void EndPaste();
  void PasteByte(uint8_t b);
  void PasteText(uint8_t b);
  void PasteCharacter(uint32_t cp);
  uint8_t ShiftByte() const;
  bool AltHeld() const;
  void AltDigit(AltPad mode, int digit, int64_t now_ns);
  void FlushAltDigits();
  void ExpirePending();
  int64_t PendingDeadline() const;

  KeySink& sink_;
  State state_ = State::kGround;
  bool alt_prefix_ = false;  // an ESC came before the sequence being collected
  uint8_t seq_[kMaxSequence] = {};
  size_t seq_len_ = 0;
  int64_t seq_start_ns_ = 0;
  // One UTF-8 character put together a byte at a time.
  struct Utf8Char {
    uint32_t cp = 0;
    int left = 0;    // continuation bytes still to come
    int length = 0;  // bytes in all
    // A lead byte starts a character; false for a byte that starts none.
    bool Start(uint8_t b);
    // A continuation byte (10xxxxxx); true once the character is whole and a valid code
    // point (not overlong, not a surrogate, not past U+10FFFF).
    bool Continue(uint8_t b);
  };
  Utf8Char utf8_;
  int64_t now_ns_ = 0;

  uint8_t held_ = 0;   // modifier keys held, from kitty events
  uint8_t spent_ = 0;  // of those, the ones held around a paste: out of the shift byte
  bool f12_shift_ = false;
  uint8_t shift_sent_ = 0;  // the shift byte the sink has
  bool release_seen_ = false;
  LeftShift left_shift_ = LeftShift::kUp;
  int64_t left_shift_down_ns_ = 0;

  // A paste: how much of the end mark has been seen, and a character being put together.
  int paste_match_ = 0;
  Utf8Char paste_utf8_;
  int64_t paste_last_ns_ = 0;    // when its last byte came
  bool paste_unmapped_ = false;  // it dropped a character already (told once)

  AltPad alt_pad_ = AltPad::kNone;
  uint32_t alt_value_ = 0;
  int alt_digits_ = 0;
  int64_t alt_last_ns_ = 0;
};

}  // namespace host
