// Console and keyboard services: the text screen seen through one window, with the BIOS
// cursor of page 0, the current colour, formatted output to the console or a text file, the
// keyboard with its pending scan code, and the Ctrl+Break flag.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/video_hw.h"
#include "video/toolkit.h"

namespace kova {

namespace {

constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kMonoMode = 7;

// The console's view of the adapter as the BIOS reports it now: where display page 0
// starts, how many columns a row has, and the CRT controller's index port.
struct ConsoleScreen {
  uint32_t base;
  uint8_t columns;
  uint16_t crtc;
};

ConsoleScreen CurrentScreen(Toolkit& t) {
  uint8_t mode = 0, columns = 0, page = 0;
  t.pc.video().GetMode(&mode, &columns, &page);
  if (mode == kMonoMode) {
    return {pc::VideoHardware::kMonoBase, columns, pc::VideoHardware::kCrtcMono};
  }
  return {pc::VideoHardware::kColourBase, columns, pc::VideoHardware::kCrtcColour};
}

uint8_t* ConsoleCell(Toolkit& t, const ConsoleScreen& s, unsigned column, unsigned row) {
  return t.pc.video().Memory(s.base + 2u * (row * s.columns + column));
}

// Places the cursor: the BIOS position of page 0, then the CRT controller's location
// registers 14 and 15 directly.
inline void PlaceCursor(Toolkit& t, const ConsoleScreen& s, uint8_t column, uint8_t row) {
  const auto location = static_cast<uint16_t>(row * s.columns + column);
  t.pc.video().SetPage0CursorAt(row, column, location);
  t.pc.WriteCrtcCursor(s.crtc, location);
}

void CursorOfPage0(Toolkit& t, uint8_t* column, uint8_t* row) {
  uint8_t ch = 0, cl = 0;
  t.pc.video().GetCursor(0, &ch, &cl, row, column);
}

// The characters the console acts on (BEL, BS, LF, CR); every other one is stored in a cell.
bool ActsOnCursor(uint8_t c) {
  constexpr uint32_t kActing = 1u << 7 | 1u << 8 | 1u << 10 | 1u << 13;
  return c < 14 && ((kActing >> c) & 1u) != 0;
}

// Stores the characters from `c` on that go straight into the cells of `row` from `column` on,
// as the console would put them a character at a time: plain ones (none the console acts on)
// that end before the window's right edge, so none wraps. Returns how many: 0 when the first
// cannot go so (it acts on the cursor, the cursor is at the edge, or the row wraps around the
// end of video memory, which goes a character at a time).
inline size_t PutPlainCells(Toolkit& t, const ConsoleScreen& s, uint8_t column, uint8_t row,
                            const uint8_t* c, const uint8_t* end) {
  if (c == end || column >= t.WindowRight || ActsOnCursor(*c)) return 0;
  const size_t limit =
      std::min(static_cast<size_t>(end - c), static_cast<size_t>(t.WindowRight - column));
  const uint32_t offset =
      (s.base - pc::VideoHardware::kMonoBase + 2u * (row * s.columns + column)) & 0xFFFFu;
  if (offset + 2u * limit > 0x10000u) return 0;
  t.pc.video().WritingRow(row);
  uint8_t* first = t.pc.video().Memory(pc::VideoHardware::kMonoBase) + offset;
  const uint8_t attribute = t.TextAttribute;
  size_t n = 0;
  for (; n < limit && !ActsOnCursor(c[n]); ++n) {
    first[2 * n] = c[n];
    first[2 * n + 1] = attribute;
  }
  return n;
}

void FillWindowRow(Toolkit& t, const ConsoleScreen& s, unsigned row) {
  uint8_t* first = ConsoleCell(t, s, t.WindowLeft, row);
  const uint8_t* last = ConsoleCell(t, s, t.WindowRight, row);
  if (t.WindowLeft <= t.WindowRight && last - first == 2 * (t.WindowRight - t.WindowLeft)) {
    // The row does not wrap around the end of video memory: one run of cells, each a blank's
    // character and attribute bytes stored as one pair.
    const uint8_t blank[2] = {kBlank, t.TextAttribute};
    const size_t cells = t.WindowRight - t.WindowLeft + 1u;
    for (size_t i = 0; i < cells; ++i) std::memcpy(first + 2 * i, blank, 2);
    return;
  }
  for (unsigned c = t.WindowLeft; c <= t.WindowRight; ++c) {
    uint8_t* cell = ConsoleCell(t, s, c, row);
    cell[0] = kBlank;
    cell[1] = t.TextAttribute;
  }
}

// Moves the window's rows up by one; the new bottom row is blank in TextAttribute.
void ScrollWindowUp(Toolkit& t, const ConsoleScreen& s) {
  t.pc.video().RowsLeaving(t.WindowTop, t.WindowTop, t.WindowLeft, t.WindowRight, false);
  const unsigned width = 2u * (t.WindowRight - t.WindowLeft + 1u);
  const unsigned stride = 2u * s.columns;
  const uint32_t first = s.base + stride * t.WindowTop;
  const uint32_t end = s.base + stride * (t.WindowBottom + 1u);
  if (t.WindowLeft == 0 && width == stride && t.WindowTop < t.WindowBottom &&
      (first - pc::VideoHardware::kMonoBase) >> 16 ==
          (end - 1u - pc::VideoHardware::kMonoBase) >> 16) {
    // A window as wide as the screen is one stretch of memory: its rows move in one piece,
    // as the row by row moves below would move them.
    std::memmove(ConsoleCell(t, s, 0, t.WindowTop), ConsoleCell(t, s, 0, t.WindowTop + 1u),
                 stride * (t.WindowBottom - t.WindowTop));
    FillWindowRow(t, s, t.WindowBottom);
    return;
  }
  for (unsigned r = t.WindowTop; r < t.WindowBottom; ++r) {
    std::memmove(ConsoleCell(t, s, t.WindowLeft, r), ConsoleCell(t, s, t.WindowLeft, r + 1), width);
  }
  FillWindowRow(t, s, t.WindowBottom);
}

// Writes `count` bytes through the console: control characters act on the cursor, every
// other byte goes straight into video memory with TextAttribute. The emulated adapter has
// an EGA/VGA BIOS, so the retrace wait of a plain colour adapter never applies here.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(Toolkit& t) : t_(t), s_(CurrentScreen(t)) {
    CursorOfPage0(t, &column_, &row_);
  }
  // Goes on from the cursor at `column`, `row` (where output so far has left it).
  ConsoleWriter(Toolkit& t, const ConsoleScreen& s, uint8_t column, uint8_t row)
      : t_(t), s_(s), column_(column), row_(row) {}
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  void Put(uint8_t c) {
    switch (c) {
      case 7:
        t_.pc.video().Teletype(7);
        break;
      case 8:
        if (column_ > t_.WindowLeft) --column_;
        break;
      case 10:
        LineFeed();
        break;
      case 13:
        column_ = t_.WindowLeft;
        break;
      default: {
        t_.pc.video().WritingRow(row_);
        uint8_t* cell = ConsoleCell(t_, s_, column_, row_);
        cell[0] = c;
        cell[1] = t_.TextAttribute;
        if (++column_ > t_.WindowRight) {
          column_ = t_.WindowLeft;
          LineFeed();
        }
        break;
      }
    }
  }
  void Put(std::string_view text) {
    const auto* c = reinterpret_cast<const uint8_t*>(text.data());
    const auto* const end = c + text.size();
    while (c != end) {
      const size_t run = PutPlain(c, end);
      if (run > 0) {
        c += run;
      } else {
        Put(*c++);
      }
    }
  }
  // The cursor goes where the output left it.
  void Finish() { PlaceCursor(t_, s_, column_, row_); }

 private:
  // The plain characters from `c` on, straight into the cells of the cursor's row
  // (PutPlainCells). Returns how many (0: Put must take the next one).
  size_t PutPlain(const uint8_t* c, const uint8_t* end) {
    const size_t n = PutPlainCells(t_, s_, column_, row_, c, end);
    column_ = static_cast<uint8_t>(column_ + n);
    return n;
  }

  void LineFeed() {
    if (row_ < t_.WindowBottom) {
      ++row_;
    } else {
      ScrollWindowUp(t_, s_);
    }
  }

  Toolkit& t_;
  ConsoleScreen s_;
  uint8_t column_ = 0;
  uint8_t row_ = 0;
};

void TakePendingBreak(Toolkit& t);

// The console's output from the cursor at `column`, `row` on, through the general writer.
[[gnu::noinline]] void ConsoleWrite(Toolkit& t, const ConsoleScreen& s, uint8_t column, uint8_t row,
                                    std::string_view text) {
  ConsoleWriter out(t, s, column, row);
  out.Put(text);
  out.Finish();
  TakePendingBreak(t);
}

// One write operation to the console: the text from the cursor on, the cursor left after it.
// Inline in ConsoleOut and ConsoleChar: a view's single character is worked out for one.
inline void ConsoleText(Toolkit& t, std::string_view text) {
  const ConsoleScreen s = CurrentScreen(t);
  uint8_t column = 0, row = 0;
  CursorOfPage0(t, &column, &row);
  // Most writes (a HEX entry, a part of a label, a view's character) are plain characters that
  // end before the window's right edge: they go straight into their cells, and the general
  // writer takes whatever is left from where they stopped.
  const auto* c = reinterpret_cast<const uint8_t*>(text.data());
  const size_t plain = PutPlainCells(t, s, column, row, c, c + text.size());
  if (plain < text.size()) {
    ConsoleWrite(t, s, static_cast<uint8_t>(column + plain), row, text.substr(plain));
    return;
  }
  PlaceCursor(t, s, static_cast<uint8_t>(column + plain), row);
  TakePendingBreak(t);
}

}  // namespace

void ConsoleOut(Toolkit& t, std::string_view text) {
  ConsoleText(t, text);
}

void ConsoleChar(Toolkit& t, uint8_t c) {
  ConsoleText(t, std::string_view(reinterpret_cast<const char*>(&c), 1));
}

namespace {

// A padded write: padding and text gathered into one piece first (the padding is blanks or
// zeros, which the console stores as it would the text), then one write operation.
void EmitPadded(Toolkit& t, TextSink sink, size_t pad, uint8_t pad_char, std::string_view text) {
  const size_t total = pad + text.size();
  char small[256];
  std::string large;
  char* bytes = small;
  if (total > sizeof small) {
    large.resize(total);
    bytes = large.data();
  }
  std::memset(bytes, pad_char, pad);
  std::memcpy(bytes + pad, text.data(), text.size());
  if (sink == kConsole) {
    ConsoleText(t, std::string_view(bytes, total));
  } else {
    FileOut(t, sink, std::string_view(bytes, total));
  }
}

// One write operation: `pad` copies of `pad_char`, then `text`. A file gets it in one piece
// under the fatal I/O check; the console shows it before returning.
void Emit(Toolkit& t, TextSink sink, size_t pad, uint8_t pad_char, std::string_view text) {
  if (pad != 0) {
    EmitPadded(t, sink, pad, pad_char, text);
  } else if (sink == kConsole) {
    ConsoleText(t, text);
  } else {
    FileOut(t, sink, text);
  }
}

size_t PadFor(int width, size_t length) {
  return width > 0 && static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
}

// A break seen by the interrupt 1Bh handler ends the program here: the keys typed are
// dropped, "^C" and a line end are shown, and DOS's Ctrl+C interrupt is raised.
void TakePendingBreak(Toolkit& t) {
  if (!t.BreakPending) return;
  t.BreakPending = false;
  uint16_t word = 0;
  while (t.pc.KeyPeek(&word)) t.pc.KeyRead();
  ConsoleWriter out(t);
  out.Put("^C\r\n");
  out.Finish();
  t.pc.RaiseCtrlC();
}

void CtrlBreakHandler(void* context) {
  static_cast<Toolkit*>(context)->BreakPending = true;
}

}  // namespace

void ConsoleInit(Toolkit& t) {
  uint8_t mode = 0, columns = 0, page = 0;
  t.pc.video().GetMode(&mode, &columns, &page);
  if (mode != kMonoMode && mode > 3) {
    t.pc.video().SetMode(3);
    t.pc.video().GetMode(&mode, &columns, &page);
  }
  const uint8_t rows_minus_one = t.pc.video().FontRowsMinusOne();
  t.ScreenLastColumn = static_cast<uint8_t>(columns - 1);
  t.ScreenLastRow = rows_minus_one != 0 ? rows_minus_one : 24;
  t.ScreenMode = static_cast<uint16_t>((t.ScreenLastRow > 24 ? 0x100 : 0) | mode);
  t.WindowLeft = 0;
  t.WindowTop = 0;
  t.WindowRight = t.ScreenLastColumn;
  t.WindowBottom = t.ScreenLastRow;
  uint8_t column = 0, row = 0;
  CursorOfPage0(t, &column, &row);
  t.TextAttribute = static_cast<uint8_t>(ConsoleCell(t, CurrentScreen(t), column, row)[1] & 0x7F);
  t.PendingScanCode = 0;
  t.BreakPending = false;
  t.pc.SetVector(pc::Pc::kCtrlBreakVector, {CtrlBreakHandler, &t});
}

void SetWindow(Toolkit& t, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
  if (x1 > x2 || y1 > y2 || x2 > t.ScreenLastColumn || y2 > t.ScreenLastRow) return;
  t.WindowLeft = x1;
  t.WindowTop = y1;
  t.WindowRight = x2;
  t.WindowBottom = y2;
  PlaceCursor(t, CurrentScreen(t), x1, y1);
}

void ClearWindow(Toolkit& t) {
  t.pc.video().RowsLeaving(t.WindowTop, t.WindowBottom, t.WindowLeft, t.WindowRight, true);
  const ConsoleScreen s = CurrentScreen(t);
  for (unsigned r = t.WindowTop; r <= t.WindowBottom; ++r) FillWindowRow(t, s, r);
  PlaceCursor(t, s, t.WindowLeft, t.WindowTop);
}

void GoToCell(Toolkit& t, uint8_t x, uint8_t y) {
  const unsigned column = t.WindowLeft + x;
  const unsigned row = t.WindowTop + y;
  if (column > 255 || row > 255 || column > t.WindowRight || row > t.WindowBottom) return;
  t.pc.video().CursorSent(row, column);
  PlaceCursor(t, CurrentScreen(t), static_cast<uint8_t>(column), static_cast<uint8_t>(row));
}

uint8_t CursorX(Toolkit& t) {
  uint8_t column = 0, row = 0;
  CursorOfPage0(t, &column, &row);
  return static_cast<uint8_t>(column - t.WindowLeft);
}

uint8_t CursorY(Toolkit& t) {
  uint8_t column = 0, row = 0;
  CursorOfPage0(t, &column, &row);
  return static_cast<uint8_t>(row - t.WindowTop);
}

void WriteTextOut(Toolkit& t, TextSink sink, std::string_view text, int16_t width) {
  Emit(t, sink, PadFor(width, text.size()), kBlank, text);
}

void WriteCharOut(Toolkit& t, TextSink sink, uint8_t c, int16_t width) {
  const char text = static_cast<char>(c);
  Emit(t, sink, PadFor(width, 1), kBlank, std::string_view(&text, 1));
}

void WriteBool(Toolkit& t, TextSink sink, bool b, int16_t width) {
  WriteText(t, sink, b ? "TRUE" : "FALSE", width);
}

void WriteLong(Toolkit& t, TextSink sink, int32_t value, uint16_t width) {
  char digits[16];
  const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  const uint8_t pad_char = (width & 0xFF00) == kZeroPadding ? '0' : kBlank;
  Emit(t, sink, PadFor(width & 0xFF, static_cast<size_t>(n)), pad_char,
       std::string_view(digits, static_cast<size_t>(n)));
}

void WriteReal(Toolkit& t, TextSink sink, double value, int16_t width, int16_t decimals) {
  constexpr int kMaxDecimals = 30;
  const int d = std::clamp<int>(decimals, 0, kMaxDecimals);
  if (!std::isfinite(value)) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%.*f", d, value);
    const size_t length = std::min(static_cast<size_t>(std::max(n, 0)), sizeof text - 1);
    Emit(t, sink, PadFor(width, length), kBlank, std::string_view(text, length));
    return;
  }
  // Rounded half away from zero, as a reader of a rate expects (115200 / 4096 = 28.125 shows
  // 28.13): the exact decimal digits of the value (a double has at most 1074 after the point)
  // are cut after the decimals wanted and rounded up when the next digit is 5 or more.
  constexpr int kExactDigits = 1080;
  char exact[320 + kExactDigits];
  const int n = std::snprintf(exact, sizeof exact, "%.*f", kExactDigits, std::fabs(value));
  const size_t point = std::string_view(exact, static_cast<size_t>(n)).find('.');
  std::string text(exact, point);
  if (d > 0) text.append(exact + point, static_cast<size_t>(d) + 1);
  if (exact[point + 1 + d] >= '5') {
    size_t i = text.size();
    for (;;) {
      if (i == 0) {
        text.insert(text.begin(), '1');
        break;
      }
      --i;
      if (text[i] == '.') continue;
      if (text[i] != '9') {
        ++text[i];
        break;
      }
      text[i] = '0';
    }
  }
  if (std::signbit(value)) text.insert(text.begin(), '-');
  Emit(t, sink, PadFor(width, text.size()), kBlank, text);
}

void WriteLineEnd(Toolkit& t, TextSink sink) {
  Emit(t, sink, 0, kBlank, "\r\n");
}

uint8_t ReadKeyCode(Toolkit& t) {
  ++t.KeyCodesRead;
  uint8_t code = 0;
  if (t.PendingScanCode != 0) {
    code = t.PendingScanCode;
    t.PendingScanCode = 0;
    t.pc.ExtendedKeyRead();  // the key is read whole: the modifiers it came with end
  } else {
    const uint16_t word = t.pc.KeyRead();
    code = static_cast<uint8_t>(word & 0xFF);
    if (word == 0) {
      code = 3;  // the BIOS's Ctrl+Break entry
    } else if (code == 0) {
      t.PendingScanCode = static_cast<uint8_t>(word >> 8);
    }
  }
  TakePendingBreak(t);
  return code;
}

}  // namespace kova
