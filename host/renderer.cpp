#include "host/renderer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/cp437.h"

namespace host {
namespace {

// How one attribute byte looks: palette indexes and the two effects. Four bytes, compared as
// one word: a frame compares the pen with most cells it draws or writes over.
struct Style {
  uint8_t fg = 7, bg = 0;
  bool blink = false;
  bool underline = false;
  bool operator==(const Style& other) const {
    return std::bit_cast<uint32_t>(*this) == std::bit_cast<uint32_t>(other);
  }
};
static_assert(sizeof(Style) == sizeof(uint32_t));

Style ComputeStyle(uint8_t attribute, bool monochrome) {
  Style style;
  style.blink = (attribute & 0x80) != 0;
  const uint8_t fg = attribute & 0x07;
  const uint8_t bg = (attribute >> 4) & 0x07;
  if (!monochrome) {
    style.fg = attribute & 0x0F;
    style.bg = bg;
    return style;
  }
  // The monochrome adapter knows only these looks: reverse (foreground 0 on background 7),
  // invisible (0 on 0), and otherwise light text on black, underlined for foreground 1 and
  // bright with bit 3.
  if (fg == 0 && bg == 7) {
    style.fg = 0;
    style.bg = 7;
  } else if (fg == 0 && bg == 0) {
    style.fg = 0;
    style.bg = 0;
  } else {
    style.fg = (attribute & 0x08) ? 15 : 7;
    style.bg = 0;
    style.underline = fg == 1;
  }
  return style;
}

// Every attribute's style, colour and monochrome, worked out once.
struct StyleTable {
  std::array<Style, 512> styles{};
  StyleTable() {
    for (int a = 0; a < 256; ++a) {
      styles[a] = ComputeStyle(static_cast<uint8_t>(a), false);
      styles[256 + a] = ComputeStyle(static_cast<uint8_t>(a), true);
    }
  }
};
const StyleTable kStyleTable;

// The styles of one adapter, indexed by attribute.
const Style* StylesOf(bool monochrome) {
  return kStyleTable.styles.data() + (monochrome ? 256 : 0);
}

// Writes into a buffer that has room for everything a frame can need (kMaxFrameBytes): no
// check of room on each piece.
class Out {
 public:
  explicit Out(char* at) : at_(at) {}
  char* at() const { return at_; }
  void Put(char c) { *at_++ = c; }
  void Put(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void Put(size_t count, char c) {
    std::memset(at_, c, count);
    at_ += count;
  }
  // 0 to 999, the numbers a frame holds (rows, columns, shapes).
  void Number(int value) {
    if (value >= 100) *at_++ = static_cast<char>('0' + value / 100);
    if (value >= 10) *at_++ = static_cast<char>('0' + value / 10 % 10);
    *at_++ = static_cast<char>('0' + value % 10);
  }
#if defined(__SSE2__)
  // The low eight bytes of `bytes`.
  void Eight(__m128i bytes) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at_), bytes);
    at_ += 8;
  }
#endif
  // Four bytes go in and `length` count: the buffer has a few bytes to spare at its end.
  void Glyph(uint32_t bytes, uint8_t length) {
    std::memcpy(at_, &bytes, sizeof bytes);
    at_ += length;
  }

 private:
  char* at_;
};

// Every code page 437 character as UTF-8, worked out once, each in one word.
struct GlyphTable {
  std::array<uint32_t, 256> bytes{};
  std::array<uint8_t, 256> lengths{};
  GlyphTable() {
    for (int c = 0; c < 256; ++c) {
      const std::string utf8 = Cp437ToUtf8(static_cast<uint8_t>(c));
      std::memcpy(&bytes[c], utf8.data(), utf8.size());
      lengths[c] = static_cast<uint8_t>(utf8.size());
    }
  }
};
const GlyphTable kGlyphs;

void PutGlyph(Out& out, uint16_t cell) {
  const uint8_t c = static_cast<uint8_t>(cell & 0xFF);
  out.Glyph(kGlyphs.bytes[c], kGlyphs.lengths[c]);
}

// The glyphs of `count` cells.
void PutGlyphs(Out& out, const uint16_t* cells, int count) {
  int i = 0;
#if defined(__SSE2__)
  // Eight printable ASCII characters (0x20 to 0x7E, their own UTF-8) go in one store.
  const __m128i low = _mm_set1_epi16(0xFF), space = _mm_set1_epi16(0x1F),
                tilde = _mm_set1_epi16(0x7F);
  for (; count - i >= 8; i += 8) {
    const __m128i chars =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + i)), low);
    const __m128i printable =
        _mm_and_si128(_mm_cmpgt_epi16(chars, space), _mm_cmplt_epi16(chars, tilde));
    if (_mm_movemask_epi8(printable) == 0xFFFF) {
      out.Eight(_mm_packus_epi16(chars, chars));
    } else {
      for (int j = i; j < i + 8; ++j) PutGlyph(out, cells[j]);
    }
  }
#endif
  for (; i < count; ++i) PutGlyph(out, cells[i]);
}

// ";38;2;R;G;B" (foreground) and ";48;2;R;G;B" (background) for every palette colour, worked
// out once: a frame of passing data changes colour often.
struct ColourTable {
  std::array<std::string, 16> foreground, background;
  ColourTable() {
    for (size_t i = 0; i < kPalette.size(); ++i) {
      for (const int selector : {38, 48}) {
        std::string& text = selector == 38 ? foreground[i] : background[i];
        text += ';' + std::to_string(selector) + ";2;" + std::to_string(kPalette[i].r) + ';' +
                std::to_string(kPalette[i].g) + ';' + std::to_string(kPalette[i].b);
      }
    }
  }
};
const ColourTable kColours;

// The longest SGR sequence PutStyle writes: both colours at 3 digits a component, and both
// effects switched.
constexpr size_t kMaxStyleBytes = 2 + 2 * 18 + 6 + 1;

// Emits SGR for `want`. `pen` is the style the terminal has now and differs from `want`; null
// when the terminal's style is unknown, so everything is set from SGR 0.
void PutStyle(Out& out, const Style* pen, const Style& want) {
  out.Put("\x1b[");
  if (pen == nullptr) {
    out.Put('0');
    out.Put(kColours.foreground[want.fg]);
    out.Put(kColours.background[want.bg]);
    if (want.blink) out.Put(";5");
    if (want.underline) out.Put(";4");
  } else {
    char* const start = out.at();
    if (pen->fg != want.fg) out.Put(kColours.foreground[want.fg]);
    if (pen->bg != want.bg) out.Put(kColours.background[want.bg]);
    if (pen->blink != want.blink) out.Put(want.blink ? ";5" : ";25");
    if (pen->underline != want.underline) out.Put(want.underline ? ";4" : ";24");
    // The first parameter has no separator before it.
    std::memmove(start, start + 1, static_cast<size_t>(out.at() - start - 1));
    out = Out(out.at() - 1);
  }
  out.Put('m');
}

// The longest cursor position: "\x1b[25;81H" (column 81 is where a full row leaves it).
constexpr size_t kMaxMoveBytes = 9;

void PutCursorPosition(Out& out, int row, int column) {
  out.Put("\x1b[");
  out.Number(row + 1);
  out.Put(';');
  out.Number(column + 1);
  out.Put('H');
}

// The bytes PutCursorPosition takes for a cell.
int CursorPositionLength(int row, int column) {
  return 4 + (row + 1 >= 10 ? 2 : 1) + (column + 1 >= 100 ? 3 : column + 1 >= 10 ? 2 : 1);
}

uint16_t CellAt(const Frame& frame, int row, int column) {
  if (column >= frame.columns) return 0x0720;  // beyond a 40-column mode's width
  const uint8_t* cell = frame.cells + (row * frame.columns + column) * 2;
  return static_cast<uint16_t>(cell[0] | cell[1] << 8);
}

// Whether the unchanged cells of `row_cells` from column `from` up to the next cell to draw
// (`column`), all in the pen's style, cost fewer bytes written again than a cursor move over
// them.
bool WorthWritingOver(const uint16_t* row_cells, int from, const Style* styles, const Style& pen,
                      int row, int column) {
  if (from < 0 || from >= column) return false;
  const int move = CursorPositionLength(row, column);
  if (column - from > move) return false;  // a glyph is a byte at least
  int bytes = 0;
  for (int c = from; c < column; ++c) {
    const uint16_t cell = row_cells[c];
    bytes += kGlyphs.lengths[cell & 0xFF];
    if (bytes > move || !(styles[cell >> 8] == pen)) return false;
  }
  return true;
}

// The frame's cells as the renderer keeps them (char | attribute << 8), row by row; rows past
// the frame's are none.
void FrameCells(const Frame& frame, int rows, Renderer::Cells& cells) {
  std::fill(cells.begin() + rows * kScreenColumns, cells.end(), uint16_t{0});
  if constexpr (std::endian::native == std::endian::little) {
    // Video memory's character-then-attribute pairs are the cells' own layout here.
    if (frame.columns == kScreenColumns) {
      std::memcpy(cells.data(), frame.cells, sizeof(uint16_t) * kScreenColumns * rows);
      return;
    }
  }
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      cells[row * kScreenColumns + column] = CellAt(frame, row, column);
    }
  }
}

// A bit for each cell of a row, cell 0 the lowest.
__extension__ typedef unsigned __int128 RowBits;
static_assert(kScreenColumns <= 128 && kScreenColumns % 8 == 0);

constexpr RowBits kWholeRow = (RowBits{1} << kScreenColumns) - 1;

// The first cell at or after `from` whose bit is set; kScreenColumns when there is none.
int NextCell(RowBits bits, int from) {
  if (from < 64) {
    const uint64_t word = static_cast<uint64_t>(bits) & (~uint64_t{0} << from);
    if (word != 0) return std::countr_zero(word);
    from = 64;
  }
  if (from >= kScreenColumns) return kScreenColumns;
  const uint64_t word =
      static_cast<uint64_t>((bits & kWholeRow) >> 64) & (~uint64_t{0} << (from - 64));
  return word != 0 ? 64 + std::countr_zero(word) : kScreenColumns;
}

// The shortest cursor move: "\x1b[1;1H". A gap of at most that many one-byte glyphs, all in
// the pen's style, is always worth writing over.
constexpr int kMinMoveBytes = 6;

// `draw` with every gap closed that is at most kMinMoveBytes cells long, lies between two cells
// to draw and holds only `plain` cells.
RowBits CloseShortGaps(RowBits draw, RowBits plain) {
  const RowBits gap = plain & ~draw & kWholeRow;
  RowBits closed = draw;
  // The last cells of the gaps of k cells.
  std::array<RowBits, kMinMoveBytes + 1> ends{};
  RowBits run = (draw << 1) & gap;  // the ends of plain runs of k cells right after a drawn one
  for (int k = 1; k <= kMinMoveBytes; ++k) {
    if (k > 1) run = (run << 1) & gap;
    ends[k] = run & (draw >> 1);  // and right before one
  }
  // Each gap's cells from its last one back: a gap of k cells takes k steps.
  RowBits cells = 0;
  for (int k = kMinMoveBytes; k >= 1; --k) {
    cells = (cells >> 1) | ends[k];
    closed |= cells;
  }
  return closed;
}

#if defined(__SSE2__)
// The row's bits from eight cells at a time: `lanes(column)` gives all ones in each 16-bit lane
// of the eight cells from `column` that have the bit.
template <typename Lanes>
RowBits EightAtATime(Lanes lanes) {
  auto bits = [&lanes](int column) {
    const __m128i ones = lanes(column);
    return static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(ones, ones)) & 0xFF);
  };
  uint64_t low = 0, high = 0;
  for (int column = 0; column < 64; column += 8) low |= bits(column) << column;
  for (int column = 64; column < kScreenColumns; column += 8) high |= bits(column) << (column - 64);
  return RowBits{high} << 64 | low;
}
#endif

// The cells where `now` and `shown` differ.
RowBits Differing(const uint16_t* now, const uint16_t* shown) {
#if defined(__SSE2__)
  return ~EightAtATime([now, shown](int column) {
    return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(now + column)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(shown + column)));
  }) & kWholeRow;
#endif
  RowBits same = 0;
  for (int column = 0; column < kScreenColumns; ++column) {
    same |= static_cast<RowBits>(now[column] == shown[column]) << column;
  }
  return ~same & kWholeRow;
}

// Of a row's cells: those whose attribute is the one of the cell before, and those whose glyph
// is one byte (0x00, the blank, and 0x20 to 0x7E: printable ASCII is its own UTF-8).
struct RowLooks {
  RowBits same_attribute = 0;
  RowBits one_byte = 0;
};
RowLooks LooksOf(const uint16_t* cells) {
#if defined(__SSE2__)
  const RowBits same_attribute = EightAtATime([cells](int column) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + column));
    // The cell before each; the row's first has none and gets its own bit cleared below.
    const __m128i before =
        column == 0 ? _mm_slli_si128(a, 2)
                    : _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + column - 1));
    return _mm_cmpeq_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(before, 8));
  });
  const RowBits one_byte = EightAtATime([cells](int column) {
    const __m128i chars = _mm_and_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + column)), _mm_set1_epi16(0xFF));
    const __m128i ascii = _mm_and_si128(_mm_cmpgt_epi16(chars, _mm_set1_epi16(0x1F)),
                                        _mm_cmplt_epi16(chars, _mm_set1_epi16(0x7F)));
    return _mm_or_si128(ascii, _mm_cmpeq_epi16(chars, _mm_setzero_si128()));
  });
  return {same_attribute & ~RowBits{1}, one_byte};
#endif
  RowLooks looks;
  for (int column = 1; column < kScreenColumns; ++column) {
    looks.same_attribute |= static_cast<RowBits>((cells[column] >> 8) == (cells[column - 1] >> 8))
                            << column;
  }
  for (int column = 0; column < kScreenColumns; ++column) {
    looks.one_byte |= static_cast<RowBits>(kGlyphs.lengths[cells[column] & 0xFF] == 1) << column;
  }
  return looks;
}

// DECSCUSR shapes; the PC's cursor always blinks.
constexpr int kBlinkingBlock = 1;
constexpr int kBlinkingUnderline = 3;

// The most a frame can take: every cell drawn with a cursor move and a change of style, and
// the few sequences around them (bells, clearing, scrolling, the cursor), with room for the
// word a glyph is copied as.
constexpr size_t kMaxFrameBytes =
    kScreenRows * kScreenColumns * (kMaxMoveBytes + kMaxStyleBytes + 3) + 256;

}  // namespace

Renderer::Renderer() : out_(kMaxFrameBytes) {}

void Renderer::ScrollIfMoved(const Cells& now, int rows, char*& at) {
  static_assert(kScreenColumns % 4 == 0, "rows are hashed four cells at a time");
  constexpr int kWorthIt = 4;  // rows that a scroll saves drawing
  // Only rows that changed can be rows moved: with fewer than are worth a scroll, none is.
  std::array<bool, kScreenRows> changed{};
  int changed_rows = 0;
  for (int row = 0; row < rows; ++row) {
    changed[row] =
        std::memcmp(now.data() + row * kScreenColumns, shown_.data() + row * kScreenColumns,
                    sizeof(uint16_t) * kScreenColumns) != 0;
    changed_rows += changed[row];
  }
  if (changed_rows < kWorthIt) {
    shown_hashed_ = false;  // the rows are not hashed this time
    return;
  }
  // A hash of each row first: the search below compares every row with every other a few
  // times over, and whole rows only where the hashes agree.
  auto hash_row = [](const uint16_t* cells) {
    uint64_t h = 0xcbf29ce484222325u;
    for (int i = 0; i < kScreenColumns; i += 4) {
      uint64_t word = 0;
      std::memcpy(&word, cells + i, sizeof word);
      h = (h ^ word) * 0x100000001b3u;
    }
    return h;
  };
  // The shown rows' hashes are the last frame's, when it hashed its rows: once a frame is
  // drawn, the terminal shows it.
  std::array<uint64_t, kScreenRows> now_hash{}, shown_hash = shown_hash_;
  for (int row = 0; row < rows; ++row) {
    now_hash[row] = hash_row(now.data() + row * kScreenColumns);
    if (!shown_hashed_) shown_hash[row] = hash_row(shown_.data() + row * kScreenColumns);
  }
  shown_hash_ = now_hash;
  shown_hashed_ = true;
  // A changed row can have moved only to where a shown row below it has its hash: only those
  // shifts are searched.
  std::array<uint32_t, 32> below{};  // by a hash's low bits: the shown rows that have them
  for (int row = 0; row < rows; ++row) below[shown_hash[row] % 32] |= uint32_t{1} << row;
  const int max_shift = rows - 2;
  uint32_t shifts = 0;  // bit n: shift n is one
  for (int row = 0; row < rows; ++row) {
    if (!changed[row]) continue;
    for (uint32_t candidates = below[now_hash[row] % 32] & ~((uint32_t{2} << row) - 1);
         candidates != 0; candidates &= candidates - 1) {
      const int shown_row = std::countr_zero(candidates);
      if (shown_hash[shown_row] == now_hash[row]) shifts |= uint32_t{1} << (shown_row - row);
    }
  }
  shifts &= (uint32_t{2} << max_shift) - 1;
  auto same = [&](int new_row, int shown_row) {
    return now_hash[new_row] == shown_hash[shown_row] &&
           std::equal(now.begin() + new_row * kScreenColumns,
                      now.begin() + (new_row + 1) * kScreenColumns,
                      shown_.begin() + shown_row * kScreenColumns);
  };
  int best_shift = 0, best_top = 0, best_rows = 0;
  for (; shifts != 0; shifts &= shifts - 1) {
    const int shift = std::countr_zero(shifts);
    int run = 0;
    for (int row = 0; row + shift < rows; ++row) {
      run = changed[row] && same(row, row + shift) ? run + 1 : 0;
      if (run > best_rows) best_rows = run, best_top = row - run + 1, best_shift = shift;
    }
  }
  if (best_rows < kWorthIt) return;
  // Scroll rows [top, bottom] up by `shift` inside a scroll region; the rows that come in at
  // the bottom are blank in the terminal's own colours and get drawn below.
  const int top = best_top, shift = best_shift, bottom = best_top + best_rows + shift - 1;
  Out out(at);
  out.Put("\x1b[0m\x1b[");
  out.Number(top + 1);
  out.Put(';');
  out.Number(bottom + 1);
  out.Put('r');
  PutCursorPosition(out, bottom, 0);
  out.Put(static_cast<size_t>(shift), '\n');
  out.Put("\x1b[r");
  at = out.at();
  std::copy(shown_.begin() + (top + shift) * kScreenColumns,
            shown_.begin() + (bottom + 1) * kScreenColumns, shown_.begin() + top * kScreenColumns);
  for (int row = bottom - shift + 1; row <= bottom; ++row) row_unknown_[row] = true;
  terminal_cursor_.row = terminal_cursor_.column = -1;  // DECSTBM homes the cursor
}

std::string_view Renderer::Render(const Frame& frame) {
  char* const begin = out_.data();
  Out out(begin);

  if (beeps_known_) {
    const uint32_t rings = std::min(frame.beeps - beeps_seen_, kMaxBellsPerFrame);
    out.Put(rings, '\a');
  }
  beeps_seen_ = frame.beeps;
  beeps_known_ = true;

  const int rows = std::clamp(frame.rows, 1, kScreenRows);
  FrameCells(frame, std::clamp(frame.rows, 0, rows), now_);
  // Another adapter shows the same cells in other looks: all are drawn again.
  if (rows != rows_ || frame.monochrome != monochrome_) valid_ = false;
  rows_ = rows;
  monochrome_ = frame.monochrome;
  const bool full = !valid_;
  // The cursor would flicker across the screen while cells are drawn: it is hidden first.
  if (full) {
    out.Put("\x1b[?25l\x1b[0m\x1b[H\x1b[2J");
    terminal_cursor_ = Cursor{.row = 0, .column = 0, .visible = false, .shape = 0};
    // Rows past the frame's are none: they compare equal from now on.
    std::fill(shown_.begin() + rows * kScreenColumns, shown_.end(), uint16_t{0});
    shown_hashed_ = false;
  }

  if (!full) {
    if (terminal_cursor_.visible) {
      // Hidden before anything moves, as for drawing cells.
      if (now_ != shown_) {
        out.Put("\x1b[?25l");
        terminal_cursor_.visible = false;
      }
    }
    char* at = out.at();
    ScrollIfMoved(now_, rows, at);
    out = Out(at);
  }

  const Style* const styles = StylesOf(frame.monochrome);
  Style pen;
  bool pen_known = false;
  for (int row = 0; row < rows; ++row) {
    const bool all = full || row_unknown_[row];  // every cell of the row is drawn
    row_unknown_[row] = false;
    const uint16_t* const now_row = now_.data() + row * kScreenColumns;
    uint16_t* const shown_row = shown_.data() + row * kScreenColumns;
    if (!all && std::memcmp(now_row, shown_row, sizeof(uint16_t) * kScreenColumns) == 0) {
      continue;
    }
    RowBits draw = all ? kWholeRow : Differing(now_row, shown_row);
    if (terminal_cursor_.visible) {
      out.Put("\x1b[?25l");
      terminal_cursor_.visible = false;
    }
    const RowLooks looks = LooksOf(now_row);
    // A gap between two stretches that is worth writing over (see below) joins them. Most
    // are a few one-byte glyphs in the attribute of the cell before: those are joined here,
    // all at once.
    draw = CloseShortGaps(draw, looks.same_attribute & looks.one_byte);
    // Stretches of cells to draw, and between them stretches that stay. The gap before a
    // stretch is written over when its cells are all in the pen's style and take fewer bytes
    // than a cursor move; the pen is then the style of the cell before the gap.
    for (int column = NextCell(draw, 0); column < kScreenColumns;) {
      const int end = NextCell(~draw, column);
      if (terminal_cursor_.row != row || terminal_cursor_.column != column) {
        if (pen_known && terminal_cursor_.row == row &&
            WorthWritingOver(now_row, terminal_cursor_.column, styles, pen, row, column)) {
          column = terminal_cursor_.column;
        } else {
          PutCursorPosition(out, row, column);
        }
      }
      // The stretch goes in pieces of one attribute each: a change of pen, then glyphs.
      while (column < end) {
        const Style& style = styles[now_row[column] >> 8];
        if (!pen_known || !(style == pen)) {
          PutStyle(out, pen_known ? &pen : nullptr, style);
          pen = style;
          pen_known = true;
        }
        const int piece_end = std::min(end, NextCell(~looks.same_attribute, column + 1));
        PutGlyphs(out, now_row + column, piece_end - column);
        column = piece_end;
      }
      // After the last column this is column 80, which matches no cell: where a terminal
      // leaves its cursor when it waits to wrap does not matter, the next cell is placed.
      terminal_cursor_.row = row;
      terminal_cursor_.column = end;
      column = NextCell(draw, end);
    }
    std::memcpy(shown_row, now_row, sizeof(uint16_t) * kScreenColumns);
  }
  if (pen_known) out.Put("\x1b[0m");

  const bool on_screen = frame.cursor_row >= 0 && frame.cursor_row < rows &&
                         frame.cursor_column >= 0 &&
                         frame.cursor_column < std::min(frame.columns, kScreenColumns);
  const bool visible = frame.cursor_visible && on_screen && frame.cursor_start <= frame.cursor_end;
  if (visible) {
    const int shape = frame.cursor_start <= 2 ? kBlinkingBlock : kBlinkingUnderline;
    if (terminal_cursor_.shape != shape) {
      out.Put("\x1b[");
      out.Number(shape);
      out.Put(" q");
      terminal_cursor_.shape = shape;
    }
    if (terminal_cursor_.row != frame.cursor_row ||
        terminal_cursor_.column != frame.cursor_column) {
      PutCursorPosition(out, frame.cursor_row, frame.cursor_column);
      terminal_cursor_.row = frame.cursor_row;
      terminal_cursor_.column = frame.cursor_column;
    }
    if (!terminal_cursor_.visible) out.Put("\x1b[?25h");
  } else if (terminal_cursor_.visible) {
    out.Put("\x1b[?25l");
  }
  terminal_cursor_.visible = visible;
  valid_ = true;
  return {begin, static_cast<size_t>(out.at() - begin)};
}

std::string RenderAsLines(const Frame& frame) {
  // Each row: its cells with a style each, and SGR 0 with the line end.
  std::vector<char> buffer(kScreenRows * (kScreenColumns * (kMaxStyleBytes + 3) + 8) + 4);
  Out out(buffer.data());
  const Style* const styles = StylesOf(frame.monochrome);
  for (int row = 0; row < kScreenRows; ++row) {
    int end = kScreenColumns;
    while (end > 0) {
      const uint16_t cell = CellAt(frame, row, end - 1);
      const auto ch = static_cast<uint8_t>(cell & 0xFF);
      const Style& style = styles[cell >> 8];
      const bool blank = ch == 0x00 || ch == 0x20 || ch == 0xFF;
      if (!blank || style.bg != 0 || style.underline) break;
      --end;
    }
    Style pen;
    for (int column = 0; column < end; ++column) {
      const uint16_t cell = CellAt(frame, row, column);
      const Style& style = styles[cell >> 8];
      if (column == 0 || !(style == pen)) {
        PutStyle(out, column == 0 ? nullptr : &pen, style);
        pen = style;
      }
      PutGlyph(out, cell);
    }
    out.Put("\x1b[0m\r\n");
  }
  return {buffer.data(), static_cast<size_t>(out.at() - buffer.data())};
}

}  // namespace host
