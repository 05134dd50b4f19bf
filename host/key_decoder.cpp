#include "host/key_decoder.h"

#include <algorithm>

#include "host/cp437.h"
#include "host/key_words.h"
#include "pc/key_codes.h"

namespace host {
namespace {

// Modifier bits as terminals report them (the parameter minus 1).
constexpr uint8_t kModShift = 1;
constexpr uint8_t kModAlt = 2;
constexpr uint8_t kModCtrl = 4;
constexpr uint32_t kModCapsLock = 64;

// Shift byte bits.
constexpr uint8_t kBitRightShift = 0x01;
constexpr uint8_t kBitLeftShift = 0x02;
constexpr uint8_t kBitCtrl = 0x04;
constexpr uint8_t kBitAlt = 0x08;

// Modifier keys held, as reported by kitty events.
constexpr uint8_t kHeldLeftShift = 0x01;
constexpr uint8_t kHeldRightShift = 0x02;
constexpr uint8_t kHeldLeftCtrl = 0x04;
constexpr uint8_t kHeldRightCtrl = 0x08;
constexpr uint8_t kHeldLeftAlt = 0x10;
constexpr uint8_t kHeldRightAlt = 0x20;

constexpr int kMaxText = 32;  // code points kept from one event's text field

// Shift-byte bits for the modifiers a key carries (Shift counts as Right Shift).
uint8_t NeedFromMods(uint8_t mods, bool with_shift) {
  uint8_t need = 0;
  if (with_shift && (mods & kModShift)) need |= kBitRightShift;
  if (mods & kModCtrl) need |= kBitCtrl;
  if (mods & kModAlt) need |= kBitAlt;
  return need;
}

}  // namespace

// One key press in decoded form: a function key, or a character (with the scan code for
// keypad keys), and the modifiers it carries.
struct KeyDecoder::Press {
  int fn = kFnNone;
  uint32_t cp = 0;     // the character (Unicode) when fn is kFnNone
  uint8_t scan = 0;    // keypad keys: the scan code that goes with cp
  int pad_digit = -1;  // keypad keys: the digit they give for Alt with the keypad
  uint8_t mods = 0;    // kMod* bits
};

KeyDecoder::KeyDecoder(KeySink& sink) : sink_(sink) {}

const char* KeyDecoder::SubstituteHelp() {
  return "Keys standing in for held keys (for terminals that report no key releases):\n"
         "  F12              toggles Left Shift held (F12 itself never reaches the program)\n"
         "  Ctrl+\\           Ctrl+Break\n"
         "  Alt+digits       Alt with the numeric keypad: up to three digits typed with Alt\n"
         "                   (or Esc before each) give that character, as if Alt had been\n"
         "                   released (a view sends it to the line); it comes after the third\n"
         "                   digit, at the next other key, or one second after the last digit,\n"
         "                   so two codes typed less than a second apart need another key or\n"
         "                   a pause between them\n";
}

void KeyDecoder::Feed(const uint8_t* bytes, size_t n, int64_t now_ns) {
  TickKeys(now_ns);
  for (size_t i = 0; i < n; ++i) Step(bytes[i], now_ns);
}

void KeyDecoder::Tick(int64_t now_ns) {
  if (state_ == State::kPaste && now_ns - paste_last_ns_ >= kPasteSilence) EndPaste();
  TickKeys(now_ns);
}

void KeyDecoder::TickKeys(int64_t now_ns) {
  now_ns_ = now_ns;
  if (state_ != State::kGround && state_ != State::kPaste && now_ns >= PendingDeadline()) {
    ExpirePending();
  }
  if (left_shift_ == LeftShift::kPending && now_ns - left_shift_down_ns_ >= kLeftShiftAlone) {
    left_shift_ = LeftShift::kHeld;
    SyncShift();
  }
  if (alt_pad_ == AltPad::kSubstitute && now_ns - alt_last_ns_ >= kAltDigitsTimeout) {
    FlushAltDigits();
  }
}

int64_t KeyDecoder::PendingDeadline() const {
  if (state_ == State::kGround || state_ == State::kPaste) return kNoDeadline;
  bool lone_escape = state_ == State::kEsc || state_ == State::kEscEsc ||
                     ((state_ == State::kCsi || state_ == State::kSs3) && seq_len_ == 0);
  return seq_start_ns_ + (lone_escape ? kLoneEscTimeout : kStaleSequenceTimeout);
}

int64_t KeyDecoder::NextDeadline() const {
  int64_t deadline = PendingDeadline();
  if (state_ == State::kPaste) deadline = paste_last_ns_ + kPasteSilence;
  if (alt_pad_ == AltPad::kSubstitute && alt_last_ns_ + kAltDigitsTimeout < deadline) {
    deadline = alt_last_ns_ + kAltDigitsTimeout;
  }
  if (left_shift_ == LeftShift::kPending && left_shift_down_ns_ + kLeftShiftAlone < deadline) {
    deadline = left_shift_down_ns_ + kLeftShiftAlone;
  }
  return deadline;
}

// A sequence nothing completed in time: a lone ESC is the Esc key, ESC [ and ESC O are Alt
// with that key, anything longer is dropped.
void KeyDecoder::ExpirePending() {
  State s = state_;
  state_ = State::kGround;
  Press p;
  switch (s) {
    case State::kEscEsc:
      p.fn = kEsc;
      HandlePress(p);
      [[fallthrough]];
    case State::kEsc:
      p.fn = kEsc;
      HandlePress(p);
      break;
    case State::kCsi:
    case State::kSs3:
      if (seq_len_ == 0) {
        p.cp = s == State::kCsi ? '[' : 'O';
        p.mods = kModAlt;
        HandlePress(p);
      }
      break;
    default:
      break;
  }
}

void KeyDecoder::Step(uint8_t b, int64_t now_ns) {
  switch (state_) {
    case State::kPaste:
      paste_last_ns_ = now_ns;
      PasteByte(b);
      return;
    case State::kGround:
      Ground(b, now_ns);
      return;
    case State::kEsc:
      if (b == '[' || b == 'O') {
        state_ = b == '[' ? State::kCsi : State::kSs3;
        seq_len_ = 0;
        alt_prefix_ = false;
      } else if (b == 0x1B) {
        state_ = State::kEscEsc;
      } else if (b >= 0x80) {
        state_ = State::kGround;
        StartUtf8(b, true);
      } else {
        state_ = State::kGround;
        LegacyByte(b, true);
      }
      return;
    case State::kEscEsc:
      if (b == '[' || b == 'O') {  // Alt with a sequence key
        state_ = b == '[' ? State::kCsi : State::kSs3;
        seq_len_ = 0;
        alt_prefix_ = true;
        return;
      }
      {
        Press esc;
        esc.fn = kEsc;
        HandlePress(esc);
      }
      state_ = State::kEsc;
      Step(b, now_ns);
      return;
    case State::kCsi:
      if (seq_len_ == 0 && b == '[' && !alt_prefix_) {
        state_ = State::kLinuxFn;
      } else if (b >= 0x20 && b <= 0x3F) {
        if (seq_len_ < kMaxSequence) {
          seq_[seq_len_++] = b;
        } else {
          state_ = State::kCsiSkip;
        }
      } else if (b >= 0x40 && b <= 0x7E) {
        state_ = State::kGround;
        DispatchCsi(b);
      } else {  // a control or non-ASCII byte breaks the sequence off; it counts on its own
        state_ = State::kGround;
        Step(b, now_ns);
      }
      return;
    case State::kCsiSkip:
      if (b >= 0x20 && b <= 0x3F) return;
      state_ = State::kGround;
      if (b < 0x40 || b > 0x7E) Step(b, now_ns);
      return;
    case State::kSs3:
      if ((b >= '0' && b <= '9') || b == ';') {
        if (seq_len_ < kMaxSequence) {
          seq_[seq_len_++] = b;
        } else {
          state_ = State::kCsiSkip;
        }
      } else if (b >= 0x40 && b <= 0x7E) {
        state_ = State::kGround;
        DispatchSs3(b);
      } else {
        state_ = State::kGround;
        Step(b, now_ns);
      }
      return;
    case State::kLinuxFn:  // the Linux console's ESC [ [ A to ESC [ [ E
      state_ = State::kGround;
      if (b >= 'A' && b <= 'E') {
        FunctionKey(kF1 + (b - 'A'), 0, 1);
      } else if (b < 0x20 || b > 0x7E) {
        Step(b, now_ns);
      }
      return;
    case State::kUtf8:
      if ((b & 0xC0) != 0x80) {  // an incomplete character is dropped
        state_ = State::kGround;
        Step(b, now_ns);
        return;
      }
      if (utf8_.left == 1) state_ = State::kGround;
      if (utf8_.Continue(b)) {
        Press p;
        p.cp = utf8_.cp;
        p.mods = alt_prefix_ ? kModAlt : 0;
        HandlePress(p);
      }
      return;
  }
}

void KeyDecoder::Ground(uint8_t b, int64_t now_ns) {
  if (b == 0x1B) {
    state_ = State::kEsc;
    seq_start_ns_ = now_ns;
  } else if (b >= 0x80) {
    seq_start_ns_ = now_ns;
    StartUtf8(b, false);
  } else {
    LegacyByte(b, false);
  }
}

bool KeyDecoder::Utf8Char::Start(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) {
    cp = b & 0x1Fu;
    left = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    cp = b & 0x0Fu;
    left = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    cp = b & 0x07u;
    left = 3;
  } else {
    return false;
  }
  length = left + 1;
  return true;
}

bool KeyDecoder::Utf8Char::Continue(uint8_t b) {
  cp = cp << 6 | (b & 0x3Fu);
  if (--left > 0) return false;
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  return !overlong && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

void KeyDecoder::StartUtf8(uint8_t b, bool alt) {
  if (!utf8_.Start(b)) return;  // not a lead byte
  alt_prefix_ = alt;
  state_ = State::kUtf8;
}

// A byte outside any sequence (after an ESC when `alt`).
void KeyDecoder::LegacyByte(uint8_t b, bool alt) {
  Press p;
  p.mods = alt ? kModAlt : 0;
  switch (b) {
    case 0x09:
      p.fn = kTab;
      break;
    case 0x0D:
      p.fn = kEnter;
      break;
    case 0x0A:
      // LF is the line feed character (the BIOS word of Ctrl+Enter) without Ctrl: terminals
      // send it for the line ends of a paste they do not mark as one.
      p.cp = 0x0A;
      p.scan = pc::kScanEnter;
      break;
    case 0x08:
    case 0x7F:
      p.fn = kBackspace;
      break;
    case 0x00:
      return;  // NUL: no key (see CtrlWord)
    case 0x1C:
      p.cp = '\\';
      p.mods |= kModCtrl;
      break;
    case 0x1D:
      p.cp = ']';
      p.mods |= kModCtrl;
      break;
    case 0x1E:
      p.cp = '6';
      p.mods |= kModCtrl;
      break;
    case 0x1F:
      p.cp = '-';
      p.mods |= kModCtrl;
      break;
    default:
      if (b >= 1 && b <= 26) {
        p.cp = 'a' + b - 1u;
        p.mods |= kModCtrl;
      } else {
        p.cp = b;
      }
      break;
  }
  HandlePress(p);
}

// CSI < button ; column ; row M (press) or m (release). Buttons 64 and 65 are the wheel
// turned up and down (plus 4, 8, 16 for Shift, Alt, Ctrl held).
void KeyDecoder::MouseReport(uint8_t final_byte) {
  uint32_t button = 0;
  size_t i = 1;
  for (; i < seq_len_ && seq_[i] >= '0' && seq_[i] <= '9'; ++i) {
    button = std::min<uint32_t>(button * 10 + (seq_[i] - '0'), 1000);
  }
  if (final_byte != 'M' || i == 1 || (button & ~0x1Cu) < 64 || (button & ~0x1Cu) > 65) return;
  sink_.Wheel((button & 1) ? 1 : -1);
}

void KeyDecoder::DispatchCsi(uint8_t final_byte) {
  if (seq_len_ > 0 && seq_[0] == '<' && (final_byte == 'M' || final_byte == 'm')) {
    MouseReport(final_byte);
    return;
  }
  // Parameters: fields split by ';', sub-fields by ':'. Field 0 is the key (code, shifted
  // key, base key), field 1 the modifiers and event type, field 2 the text or, for the
  // modifyOtherKeys form CSI 27;m;k~, the key.
  uint32_t field[2][3] = {};
  bool has[2][3] = {};
  uint32_t text[kMaxText];
  int text_count = 0;
  int f = 0;
  int sub = 0;
  uint32_t value = 0;
  bool have = false;
  for (size_t i = 0; i <= seq_len_; ++i) {
    uint8_t c = i < seq_len_ ? seq_[i] : ';';
    if (c >= '0' && c <= '9') {
      value = value > 0xFFFFFF ? value : value * 10 + (c - '0');
      have = true;
      continue;
    }
    if (c != ':' && c != ';') return;  // private markers, intermediates: not a key
    if (f < 2 && sub < 3) {
      field[f][sub] = value;
      has[f][sub] = have;
    } else if (f == 2 && have && text_count < kMaxText) {
      text[text_count++] = value;
    }
    if (c == ':') {
      ++sub;
    } else if (f < 3) {
      ++f;
      sub = 0;
    }
    value = 0;
    have = false;
  }
  int fields = f;  // the sentinel ';' counted the last one
  uint32_t code = has[0][0] ? field[0][0] : (final_byte == 'u' ? 0 : 1);
  uint32_t mods_param = has[1][0] && field[1][0] > 0 ? field[1][0] : 1;
  uint32_t mod_bits = mods_param - 1;
  uint8_t mods = static_cast<uint8_t>(mod_bits & (kModShift | kModAlt | kModCtrl));
  if (alt_prefix_) mods |= kModAlt;
  uint32_t event = has[1][1] ? field[1][1] : 1;

  if (final_byte == '~' && code == 200 && fields == 1 && !alt_prefix_) return StartPaste();
  if (final_byte == 'u') {
    KittyKey(code, has[0][1] ? field[0][1] : 0, mods, (mod_bits & kModCapsLock) != 0, event, text,
             text_count);
  } else if (final_byte == '~') {
    if (code == 27 && fields >= 3 && text_count > 0) {
      KittyKey(text[0], 0, mods, false, 1, nullptr, 0);
    } else if (Fn fn = TildeKey(code); fn != kFnNone) {
      FunctionKey(fn, mods, event);
    } else if (code >= kPrivateUseFirst) {
      KittyKey(code, 0, mods, false, event, nullptr, 0);
    }
  } else if (final_byte == 'Z') {
    FunctionKey(kTab, mods | kModShift, event);
  } else if (Fn fn = LetterKey(final_byte); fn != kFnNone) {
    // CSI R is also the cursor position report; as F3 it only comes with modifiers.
    if (fn == kF3 && (fields < 2 || code != 1)) return;
    FunctionKey(fn, mods, event);
  }
}

void KeyDecoder::DispatchSs3(uint8_t final_byte) {
  // Old forms carry the modifier parameter here (ESC O 5 P); the last number counts.
  uint32_t param = 0;
  for (size_t i = 0; i < seq_len_; ++i) {
    if (seq_[i] == ';') {
      param = 0;
    } else if (param < 1000) {
      param = param * 10 + (seq_[i] - '0');
    }
  }
  uint8_t mods =
      param > 1 ? static_cast<uint8_t>((param - 1) & (kModShift | kModAlt | kModCtrl)) : 0;
  if (alt_prefix_) mods |= kModAlt;
  if (Fn fn = LetterKey(final_byte); fn != kFnNone) {
    FunctionKey(fn, mods, 1);
    return;
  }
  // The application keypad.
  if (const uint32_t code = ApplicationKeypadCode(final_byte); code != 0) {
    KittyKey(code, 0, mods, false, 1, nullptr, 0);
  }
}

void KeyDecoder::KittyKey(uint32_t code, uint32_t shifted, uint8_t mods, bool caps, uint32_t event,
                          const uint32_t* text, int text_count) {
  if (event == 3) release_seen_ = true;
  switch (code) {
    case kKittyLeftShift:
      return Modifier(kHeldLeftShift, event);
    case kKittyRightShift:
      return Modifier(kHeldRightShift, event);
    case kKittyLeftCtrl:
      return Modifier(kHeldLeftCtrl, event);
    case kKittyRightCtrl:
      return Modifier(kHeldRightCtrl, event);
    case kKittyLeftAlt:
      return Modifier(kHeldLeftAlt, event);
    case kKittyRightAlt:
      return Modifier(kHeldRightAlt, event);
    default:
      break;
  }
  if (event == 3) return;  // releases of ordinary keys give nothing

  Press p;
  p.mods = mods;
  switch (code) {
    case 27:
      p.fn = kEsc;
      return HandlePress(p);
    case 13:
      p.fn = kEnter;
      return HandlePress(p);
    case 9:
      p.fn = kTab;
      return HandlePress(p);
    case 8:
    case 127:
      p.fn = kBackspace;
      return HandlePress(p);
    case kKittyPause:
      p.fn = kPause;
      return HandlePress(p);
    default:
      break;
  }
  if (code >= kKittyKp0 && code <= kKittyKpBegin) {
    const KeypadKey k = Keypad(code);
    p.fn = k.fn;
    p.cp = k.character;
    p.scan = k.scan;
    p.pad_digit = k.digit;
    return HandlePress(p);
  }
  if (code >= kPrivateUseFirst && code <= kPrivateUseLast) return;  // locks, media, F13 up
  if (code < 0x20) return;

  if (!(mods & (kModAlt | kModCtrl)) && text_count > 0) {
    for (int i = 0; i < text_count; ++i) {
      Press t;
      t.cp = text[i];
      HandlePress(t);
    }
    return;
  }
  uint32_t cp = code;
  if (mods & kModShift) {
    cp = shifted != 0 ? shifted : ShiftOf(code);
  } else if (caps && code >= 'a' && code <= 'z') {
    cp = code - 0x20;
  }
  p.cp = cp;
  HandlePress(p);
}

void KeyDecoder::FunctionKey(int fn, uint8_t mods, uint32_t event) {
  if (event == 3) {
    release_seen_ = true;
    return;
  }
  if (event == 2 && fn == kF12) return;  // a held F12 toggles once
  Press p;
  p.fn = fn;
  p.mods = mods;
  HandlePress(p);
}

void KeyDecoder::Modifier(uint8_t bit, uint32_t event) {
  const bool alt_before = AltHeld();
  if (event == 3) {
    held_ = static_cast<uint8_t>(held_ & ~bit);
    spent_ = static_cast<uint8_t>(spent_ & ~bit);
    if (bit == kHeldLeftShift) left_shift_ = LeftShift::kUp;
  } else if (!(held_ & bit)) {
    held_ |= bit;
    if (bit == kHeldLeftShift) {
      // Held alone for a while it is the panel key; a key pressed first makes it a Shift.
      left_shift_ = LeftShift::kPending;
      left_shift_down_ns_ = now_ns_;
    } else if (left_shift_ == LeftShift::kPending) {
      left_shift_ = LeftShift::kTyping;
    }
  }
  const bool alt_now = AltHeld();
  SyncShift();
  if (alt_pad_ == AltPad::kReal && alt_before != alt_now) {
    // Alt released: the collected character comes with Alt going up. (A fresh Alt press
    // starts a fresh value.)
    const uint8_t value = static_cast<uint8_t>(alt_value_);
    alt_pad_ = AltPad::kNone;
    alt_value_ = 0;
    alt_digits_ = 0;
    if (!alt_now && value != 0) sink_.AltKeypad(value);
  }
}

bool KeyDecoder::AltHeld() const {
  return (held_ & (kHeldLeftAlt | kHeldRightAlt)) != 0;
}

uint8_t KeyDecoder::ShiftByte() const {
  const uint8_t held = held_ & ~spent_;
  uint8_t b = 0;
  if (((held & kHeldLeftShift) && left_shift_ == LeftShift::kHeld) || f12_shift_) {
    b |= kBitLeftShift;
  }
  if (held & kHeldRightShift) b |= kBitRightShift;
  if (held & (kHeldLeftCtrl | kHeldRightCtrl)) b |= kBitCtrl;
  if (held & (kHeldLeftAlt | kHeldRightAlt)) b |= kBitAlt;
  return b;
}

void KeyDecoder::SyncShift() {
  uint8_t b = ShiftByte();
  if (b == shift_sent_) return;
  shift_sent_ = b;
  sink_.Shift(b);
}

// Sends a key with the modifiers it needs that the shift byte does not already show; the
// keyboard shows them while the program reads that key.
void KeyDecoder::Emit(uint16_t word, uint8_t need) {
  const uint8_t cur = shift_sent_;
  uint8_t extra = 0;
  if ((need & kBitRightShift) && !(cur & (kBitRightShift | kBitLeftShift))) {
    extra |= kBitRightShift;
  }
  extra |= need & (kBitCtrl | kBitAlt) & ~cur;
  sink_.Key(word, extra);
}

void KeyDecoder::AltDigit(AltPad mode, int digit, int64_t now_ns) {
  if (alt_pad_ != mode && alt_pad_ == AltPad::kSubstitute) FlushAltDigits();
  alt_pad_ = mode;
  alt_value_ = (alt_value_ * 10 + static_cast<uint32_t>(digit)) & 0xFF;
  ++alt_digits_;
  alt_last_ns_ = now_ns;
  if (mode == AltPad::kSubstitute && alt_digits_ >= 3) FlushAltDigits();
}

void KeyDecoder::FlushAltDigits() {
  uint8_t value = static_cast<uint8_t>(alt_value_);
  alt_pad_ = AltPad::kNone;
  alt_value_ = 0;
  alt_digits_ = 0;
  if (value != 0) sink_.AltKeypad(value);
}

// Any key but an Alt digit ends a substitute entry (its character goes first) and cancels a
// real one.
void KeyDecoder::EndAltEntry() {
  if (alt_pad_ == AltPad::kSubstitute) {
    FlushAltDigits();
  } else if (alt_pad_ == AltPad::kReal) {
    alt_pad_ = AltPad::kNone;
    alt_value_ = 0;
    alt_digits_ = 0;
  }
}

// The modifier keys held now were pressed for the paste (a terminal's own paste key): they
// leave the shift byte before its text, and a Left Shift among them is no panel key.
void KeyDecoder::StartPaste() {
  EndAltEntry();
  spent_ = held_;
  if (left_shift_ == LeftShift::kPending) left_shift_ = LeftShift::kTyping;
  SyncShift();
  state_ = State::kPaste;
  paste_match_ = 0;
  paste_utf8_.left = 0;
  paste_last_ns_ = now_ns_;
  paste_unmapped_ = false;
  sink_.PasteStart();
}

// At the end mark, or when the text stopped coming without one: a partial mark or character
// left over is dropped.
void KeyDecoder::EndPaste() {
  paste_match_ = 0;
  paste_utf8_.left = 0;
  state_ = State::kGround;
  sink_.PasteEnd();
}

// Inside a paste: everything up to the end mark (ESC [ 2 0 1 ~) is text; a partial mark that
// breaks off is text too.
void KeyDecoder::PasteByte(uint8_t b) {
  static constexpr char kEnd[] = "\x1b[201~";
  static constexpr int kEndLength = sizeof kEnd - 1;
  if (b == static_cast<uint8_t>(kEnd[paste_match_])) {
    if (++paste_match_ == kEndLength) EndPaste();
    return;
  }
  if (paste_match_ > 0) {
    const int seen = paste_match_;
    paste_match_ = 0;
    for (int i = 0; i < seen; ++i) PasteText(static_cast<uint8_t>(kEnd[i]));
    PasteByte(b);
    return;
  }
  PasteText(b);
}

// Pasted UTF-8, a character at a time.
void KeyDecoder::PasteText(uint8_t b) {
  if (paste_utf8_.left > 0) {
    if ((b & 0xC0) == 0x80) {
      if (paste_utf8_.Continue(b)) PasteCharacter(paste_utf8_.cp);
      return;
    }
    paste_utf8_.left = 0;  // an incomplete character is dropped; this byte counts on its own
  }
  if (b < 0x80) return PasteCharacter(b);
  paste_utf8_.Start(b);
}

// A pasted character as the plain key that types it: control characters are the characters
// themselves (CR and LF with the Enter key's scan code), never Ctrl keys.
void KeyDecoder::PasteCharacter(uint32_t cp) {
  uint16_t word = 0;
  if (IsPrintableAscii(cp)) {
    word = PlainWord(cp);
  } else if (cp == 0x0D || cp == 0x0A) {
    word = pc::KeyWord(pc::kScanEnter, static_cast<uint8_t>(cp));
  } else if (cp == 0x09) {
    word = pc::kKeyTab;
  } else if (cp == 0x08 || cp == 0x7F) {
    word = pc::KeyWord(pc::kScanBackspace, static_cast<uint8_t>(cp));
  } else if (cp == 0x1B) {
    word = pc::kKeyEsc;
  } else if (cp > 0 && cp < 0x20) {
    word = static_cast<uint16_t>(cp);
  } else if (cp >= 0x80) {
    word = Cp437FromUnicode(cp);
    if (word == 0 && !paste_unmapped_) {
      paste_unmapped_ = true;
      sink_.Unmapped(cp, true);
    }
  }
  if (word != 0) sink_.Pasted(word);
}

void KeyDecoder::HandlePress(const Press& p) {
  bool alt = (p.mods & kModAlt) != 0;
  bool ctrl = (p.mods & kModCtrl) != 0;

  // Alt with the keypad: a keypad digit, or a digit typed with Alt, while Alt is really held
  // (its value comes as Alt goes up); a keypad digit carrying Alt, or Alt with a digit where
  // no releases are reported, for the substitute.
  const bool alt_digit =
      p.fn == kFnNone && p.scan == 0 && alt && !ctrl && p.cp >= '0' && p.cp <= '9';
  const int digit = p.pad_digit >= 0 ? p.pad_digit : alt_digit ? static_cast<int>(p.cp - '0') : -1;
  if (digit >= 0 && AltHeld()) return AltDigit(AltPad::kReal, digit, now_ns_);
  if (p.pad_digit >= 0 && alt) return AltDigit(AltPad::kSubstitute, digit, now_ns_);
  if (alt_digit && !release_seen_) return AltDigit(AltPad::kSubstitute, digit, now_ns_);
  EndAltEntry();
  // A key pressed while Left Shift is down but not yet held alone: Left Shift is its Shift.
  if (left_shift_ == LeftShift::kPending) left_shift_ = LeftShift::kTyping;

  if (p.fn == kF12) {
    f12_shift_ = !f12_shift_;
    SyncShift();
    return;
  }
  if (p.fn == kPause) {
    if (ctrl) sink_.CtrlBreak();
    return;
  }
  if (p.fn != kFnNone) {
    const FnWords& w = WordsOf(static_cast<Fn>(p.fn));
    uint16_t word = alt ? w.alt : ctrl ? w.ctrl : (p.mods & kModShift) ? w.shift : w.plain;
    return Emit(word, NeedFromMods(p.mods, true));
  }
  uint8_t need = NeedFromMods(p.mods, false);
  if (p.scan != 0) return Emit(static_cast<uint16_t>(p.scan << 8 | p.cp), need);
  if (p.cp < 0x80) {
    if (!IsPrintableAscii(p.cp)) return;
    if (ctrl && (p.cp == '\\' || p.cp == '|')) {
      sink_.CtrlBreak();
      return;
    }
    if (alt) return Emit(AltWord(p.cp), need);
    if (ctrl) {
      const uint16_t word = CtrlWord(p.cp);
      // NUL (Ctrl+2, Ctrl+@) gives no key: the program would read its word, 0x0300, as an
      // extended key whose second code 3 the monitor takes for Ctrl+C.
      if (word == kNulWord) return;
      return Emit(word != 0 ? word : PlainWord(p.cp), need);
    }
    return Emit(PlainWord(p.cp), need);
  }
  if (uint8_t b = Cp437FromUnicode(p.cp); b != 0) return Emit(b, need);
  sink_.Unmapped(p.cp, false);
}

}  // namespace host
