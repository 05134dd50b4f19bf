#include "host/key_decoder.h"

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

// kitty key codes.
constexpr uint32_t kKittyPause = 57362;
constexpr uint32_t kKittyKp0 = 57399;
constexpr uint32_t kKittyKpBegin = 57427;
constexpr uint32_t kKittyLeftShift = 57441;
constexpr uint32_t kKittyLeftCtrl = 57442;
constexpr uint32_t kKittyLeftAlt = 57443;
constexpr uint32_t kKittyRightShift = 57447;
constexpr uint32_t kKittyRightCtrl = 57448;
constexpr uint32_t kKittyRightAlt = 57449;
constexpr uint32_t kPrivateUseFirst = 57344;
constexpr uint32_t kPrivateUseLast = 63743;

constexpr int kMaxText = 32;  // code points kept from one event's text field

enum Fn : int {
  kFnNone = 0,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kEsc,
  kEnter,
  kTab,
  kBackspace,
  kPause,
  kFnCount
};

// BIOS words of the function keys: plain, with Shift, with Ctrl, with Alt.
struct FnWords {
  uint16_t plain, shift, ctrl, alt;
};
constexpr FnWords kFnWords[kFnCount] = {
    {0, 0, 0, 0},                      // none
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x4900, 0x4900, 0x8400, 0x9900},  // PgUp
    {0x5100, 0x5100, 0x7600, 0xA100},  // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200},  // Ins
    {0x5300, 0x5300, 0x9300, 0xA300},  // Del
    {0x011B, 0x011B, 0x011B, 0x0100},  // Esc
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},  // Enter
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // Tab
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},  // Backspace
    {0, 0, 0, 0},                      // Pause (Ctrl+Pause is Ctrl+Break)
};

// US layout scan codes of the printable ASCII characters 0x20 to 0x7E.
constexpr uint8_t kScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,
};

// The characters the US layout gives with Shift, for 0x20 to 0x7E.
constexpr char kShifted[96] =
    " !\"#$%&\"()*+<_>?)!@#$%^&*(::<+>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}^_~ABCDEFGHIJKLMNOPQRSTUVWXYZ{"
    "|}~";

static_assert(sizeof(kShifted) == 96);

// Unicode of the code page 437 bytes 0x80 to 0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Characters the code page lacks, given the byte a DOS user gets for them: the o-slash where
// the Nordic code page keeps it, and look-alike Greek letters and signs.
struct Extra {
  uint32_t cp;
  uint8_t byte;
};
constexpr Extra kCp437Extra[] = {
    {0x00F8, 0x9B},  // o-slash
    {0x00D8, 0x9D},  // O-slash
    {0x03B2, 0xE1},  // beta
    {0x03BC, 0xE6},  // micro as mu
    {0x2126, 0xEA},  // ohm sign
    {0x2211, 0xE4},  // n-ary sum
    {0x03D5, 0xED},  // phi symbol
    {0x2208, 0xEE},  // element of
};

uint8_t Cp437FromUnicode(uint32_t cp) {
  for (int i = 0; i < 128; ++i) {
    if (kCp437High[i] == cp) return static_cast<uint8_t>(0x80 + i);
  }
  for (const Extra& e : kCp437Extra) {
    if (e.cp == cp) return e.byte;
  }
  return 0;
}

bool IsPrintableAscii(uint32_t c) {
  return c >= 0x20 && c <= 0x7E;
}

uint16_t PlainWord(uint32_t c) {
  return static_cast<uint16_t>(kScan[c - 0x20] << 8 | c);
}

// Alt plus a printable key: character 0 and the key's scan code; the digit row has codes of
// its own (Alt+1 to Alt+= are 120 to 131), Alt+Space keeps its character.
uint16_t AltWord(uint32_t c) {
  uint8_t scan = kScan[c - 0x20];
  if (c == ' ') return 0x3920;
  if (scan >= 0x02 && scan <= 0x0D) return static_cast<uint16_t>((scan + 0x76) << 8);
  return static_cast<uint16_t>(scan << 8);
}

// Ctrl plus a printable key, or 0 when the key has no control code.
uint16_t CtrlWord(uint32_t c) {
  if (c >= 'a' && c <= 'z') c -= 0x20;
  if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(kScan[c - 0x20] << 8 | (c & 0x1F));
  switch (c) {
    case '[':
    case '{':
      return 0x1A1B;
    case ']':
    case '}':
      return 0x1B1D;
    case '2':
    case '@':
      return 0x0300;
    case '6':
    case '^':
      return 0x071E;
    case '-':
    case '_':
      return 0x0C1F;
    case ' ':
      return 0x3920;
    default:
      return 0;
  }
}

uint32_t ShiftOf(uint32_t c) {
  if (IsPrintableAscii(c)) return static_cast<uint8_t>(kShifted[c - 0x20]);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1 small letters
  return c;
}

// Shift-byte bits for the modifiers a key carries (Shift counts as Right Shift).
uint8_t NeedFromMods(uint8_t mods, bool with_shift) {
  uint8_t need = 0;
  if (with_shift && (mods & kModShift)) need |= kBitRightShift;
  if (mods & kModCtrl) need |= kBitCtrl;
  if (mods & kModAlt) need |= kBitAlt;
  return need;
}

int TildeFn(uint32_t n) {
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return kF1 + static_cast<int>(n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return kF6 + static_cast<int>(n - 17);
    case 23:
      return kF11;
    case 24:
      return kF12;
    default:
      return kFnNone;
  }
}

int LetterFn(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1;
    case 'Q':
      return kF2;
    case 'R':
      return kF3;
    case 'S':
      return kF4;
    default:
      return kFnNone;
  }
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
         "                   (or Esc before each) give that character; it is sent after the\n"
         "                   third digit, at the next other key, or one second after the last\n"
         "                   digit\n";
}

void KeyDecoder::Feed(const uint8_t* bytes, size_t n, int64_t now_ns) {
  Tick(now_ns);
  for (size_t i = 0; i < n; ++i) Step(bytes[i], now_ns);
}

void KeyDecoder::Tick(int64_t now_ns) {
  now_ns_ = now_ns;
  if (state_ != State::kGround && now_ns >= PendingDeadline()) ExpirePending();
  if (alt_pad_ == AltPad::kSubstitute && now_ns - alt_last_ns_ >= kAltDigitsTimeout) {
    FlushAltDigits();
  }
}

int64_t KeyDecoder::PendingDeadline() const {
  if (state_ == State::kGround) return kNoDeadline;
  bool lone_escape = state_ == State::kEsc || state_ == State::kEscEsc ||
                     ((state_ == State::kCsi || state_ == State::kSs3) && seq_len_ == 0);
  return seq_start_ns_ + (lone_escape ? kLoneEscTimeout : kStaleSequenceTimeout);
}

int64_t KeyDecoder::NextDeadline() const {
  int64_t deadline = PendingDeadline();
  if (alt_pad_ == AltPad::kSubstitute && alt_last_ns_ + kAltDigitsTimeout < deadline) {
    deadline = alt_last_ns_ + kAltDigitsTimeout;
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
      utf8_cp_ = utf8_cp_ << 6 | (b & 0x3F);
      if (--utf8_left_ > 0) return;
      state_ = State::kGround;
      {
        uint32_t cp = utf8_cp_;
        bool overlong = (utf8_len_ == 3 && cp < 0x800) || (utf8_len_ == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
        Press p;
        p.cp = cp;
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

void KeyDecoder::StartUtf8(uint8_t b, bool alt) {
  if (b >= 0xC2 && b <= 0xDF) {
    utf8_cp_ = b & 0x1Fu;
    utf8_left_ = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_cp_ = b & 0x0Fu;
    utf8_left_ = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_cp_ = b & 0x07u;
    utf8_left_ = 3;
  } else {
    return;  // not a lead byte
  }
  utf8_len_ = utf8_left_ + 1;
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
    case 0x08:
    case 0x7F:
      p.fn = kBackspace;
      break;
    case 0x00:
      p.cp = '2';
      p.mods |= kModCtrl;
      break;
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

void KeyDecoder::DispatchCsi(uint8_t final_byte) {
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

  if (final_byte == 'u') {
    KittyKey(code, has[0][1] ? field[0][1] : 0, mods, (mod_bits & kModCapsLock) != 0, event, text,
             text_count);
  } else if (final_byte == '~') {
    if (code == 27 && fields >= 3 && text_count > 0) {
      KittyKey(text[0], 0, mods, false, 1, nullptr, 0);
    } else if (int fn = TildeFn(code); fn != kFnNone) {
      FunctionKey(fn, mods, event);
    } else if (code >= kPrivateUseFirst) {
      KittyKey(code, 0, mods, false, event, nullptr, 0);
    }
  } else if (final_byte == 'Z') {
    FunctionKey(kTab, mods | kModShift, event);
  } else if (int fn = LetterFn(final_byte); fn != kFnNone) {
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
  if (int fn = LetterFn(final_byte); fn != kFnNone) {
    FunctionKey(fn, mods, 1);
    return;
  }
  // The application keypad.
  static constexpr char kPadFinals[] = "pqrstuvwxyjkmnoMX";
  static constexpr uint32_t kPadCodes[] = {
      kKittyKp0,      kKittyKp0 + 1,  kKittyKp0 + 2,  kKittyKp0 + 3,  kKittyKp0 + 4,
      kKittyKp0 + 5,  kKittyKp0 + 6,  kKittyKp0 + 7,  kKittyKp0 + 8,  kKittyKp0 + 9,
      kKittyKp0 + 12, kKittyKp0 + 14, kKittyKp0 + 13, kKittyKp0 + 10, kKittyKp0 + 11,
      kKittyKp0 + 15, kKittyKp0 + 16};
  for (int i = 0; kPadFinals[i] != 0; ++i) {
    if (kPadFinals[i] == final_byte) {
      KittyKey(kPadCodes[i], 0, mods, false, 1, nullptr, 0);
      return;
    }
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
    // Keypad: digits with their keypad scan codes, operators, Enter, and the navigation keys,
    // which give their digit to Alt with the keypad as the BIOS does with NumLock off.
    static constexpr uint8_t kDigitScan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                               0x4C, 0x4D, 0x47, 0x48, 0x49};
    struct PadKey {
      uint8_t ch, scan;
      int fn, digit;
    };
    static constexpr PadKey kPad[] = {
        {'.', 0x53, kFnNone, -1}, {'/', 0x35, kFnNone, -1}, {'*', 0x37, kFnNone, -1},
        {'-', 0x4A, kFnNone, -1}, {'+', 0x4E, kFnNone, -1}, {0, 0, kEnter, -1},
        {'=', 0x0D, kFnNone, -1}, {',', 0x33, kFnNone, -1}, {0, 0, kLeft, 4},
        {0, 0, kRight, 6},        {0, 0, kUp, 8},           {0, 0, kDown, 2},
        {0, 0, kPgUp, 9},         {0, 0, kPgDn, 3},         {0, 0, kHome, 7},
        {0, 0, kEnd, 1},          {0, 0, kIns, 0},          {0, 0, kDel, -1},
        {0, 0, kFnNone, 5},  // KP_BEGIN: nothing on its own
    };
    uint32_t index = code - kKittyKp0;
    if (index < 10) {
      p.cp = '0' + index;
      p.scan = kDigitScan[index];
      p.pad_digit = static_cast<int>(index);
    } else {
      const PadKey& k = kPad[index - 10];
      p.fn = k.fn;
      p.cp = k.ch;
      p.scan = k.scan;
      p.pad_digit = k.digit;
    }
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
  bool alt_before = AltHeld();
  if (event == 3) {
    held_ = static_cast<uint8_t>(held_ & ~bit);
  } else {
    held_ |= bit;
  }
  bool alt_now = AltHeld();
  if (alt_pad_ == AltPad::kReal && alt_before != alt_now) {
    // Alt released: the collected character goes to the program while Alt still reads as
    // held; the shift change follows. (A fresh Alt press starts a fresh value.)
    uint8_t value = static_cast<uint8_t>(alt_value_);
    alt_pad_ = AltPad::kNone;
    alt_value_ = 0;
    alt_digits_ = 0;
    if (!alt_now && value != 0) sink_.Key(value);
  }
  SyncShift();
}

bool KeyDecoder::AltHeld() const {
  return (held_ & (kHeldLeftAlt | kHeldRightAlt)) != 0;
}

uint8_t KeyDecoder::ShiftByte() const {
  uint8_t b = 0;
  if ((held_ & kHeldLeftShift) || f12_shift_) b |= kBitLeftShift;
  if (held_ & kHeldRightShift) b |= kBitRightShift;
  if (held_ & (kHeldLeftCtrl | kHeldRightCtrl)) b |= kBitCtrl;
  if (AltHeld()) b |= kBitAlt;
  return b;
}

void KeyDecoder::SyncShift() {
  uint8_t b = ShiftByte();
  if (b == shift_sent_) return;
  shift_sent_ = b;
  sink_.Shift(b);
}

// Sends a key; modifiers the key needs that the shift byte does not already show are set
// around it, so the program sees them while it reads that key.
void KeyDecoder::Emit(uint16_t word, uint8_t need) {
  uint8_t cur = shift_sent_;
  uint8_t extra = 0;
  if ((need & kBitRightShift) && !(cur & (kBitRightShift | kBitLeftShift))) {
    extra |= kBitRightShift;
  }
  extra |= need & (kBitCtrl | kBitAlt) & ~cur;
  if (extra == 0) {
    sink_.Key(word);
    return;
  }
  sink_.Shift(cur | extra);
  sink_.Key(word);
  sink_.Shift(cur);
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
  if (value != 0) Emit(value, kBitAlt);
}

void KeyDecoder::HandlePress(const Press& p) {
  bool alt = (p.mods & kModAlt) != 0;
  bool ctrl = (p.mods & kModCtrl) != 0;

  // Alt with the keypad: a keypad digit while Alt is really held; a keypad digit carrying Alt,
  // or Alt with a digit where no releases are reported, for the substitute.
  if (p.pad_digit >= 0 && AltHeld()) return AltDigit(AltPad::kReal, p.pad_digit, now_ns_);
  if (p.pad_digit >= 0 && alt) return AltDigit(AltPad::kSubstitute, p.pad_digit, now_ns_);
  if (p.fn == kFnNone && p.scan == 0 && alt && !ctrl && !AltHeld() && !release_seen_ &&
      p.cp >= '0' && p.cp <= '9') {
    return AltDigit(AltPad::kSubstitute, static_cast<int>(p.cp - '0'), now_ns_);
  }
  // Any other key ends a substitute entry (its character goes first) and cancels a real one.
  if (alt_pad_ == AltPad::kSubstitute) {
    FlushAltDigits();
  } else if (alt_pad_ == AltPad::kReal) {
    alt_pad_ = AltPad::kNone;
    alt_value_ = 0;
    alt_digits_ = 0;
  }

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
    const FnWords& w = kFnWords[p.fn];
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
      uint16_t word = CtrlWord(p.cp);
      return Emit(word != 0 ? word : PlainWord(p.cp), need);
    }
    return Emit(PlainWord(p.cp), need);
  }
  if (uint8_t b = Cp437FromUnicode(p.cp); b != 0) Emit(b, need);
}

}  // namespace host
