#include "host/renderer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "host/cp437.h"

namespace host {
namespace {

// How one attribute byte looks: palette indexes and the two effects.
struct Style {
  uint8_t fg = 7, bg = 0;
  bool blink = false;
  bool underline = false;
  bool operator==(const Style&) const = default;
};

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

const Style& StyleOf(uint8_t attribute, bool monochrome) {
  return kStyleTable.styles[(monochrome ? 256 : 0) + attribute];
}

void AppendNumber(std::string& out, int value) {
  char digits[12];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Every code page 437 character as UTF-8, worked out once.
struct GlyphTable {
  std::array<std::array<char, 3>, 256> bytes{};
  std::array<uint8_t, 256> lengths{};
  GlyphTable() {
    for (int c = 0; c < 256; ++c) {
      const std::string utf8 = Cp437ToUtf8(static_cast<uint8_t>(c));
      std::copy(utf8.begin(), utf8.end(), bytes[c].begin());
      lengths[c] = static_cast<uint8_t>(utf8.size());
    }
  }
};
const GlyphTable kGlyphs;

void AppendGlyph(std::string& out, uint16_t cell) {
  const uint8_t c = static_cast<uint8_t>(cell & 0xFF);
  out.append(kGlyphs.bytes[c].data(), kGlyphs.lengths[c]);
}

// ";38;2;R;G;B" (foreground) and ";48;2;R;G;B" (background) for every palette colour, worked
// out once: a frame of passing data changes colour often.
struct ColourTable {
  std::array<std::string, 16> foreground, background;
  ColourTable() {
    for (size_t i = 0; i < kPalette.size(); ++i) {
      for (const int selector : {38, 48}) {
        std::string& text = selector == 38 ? foreground[i] : background[i];
        text += ';';
        AppendNumber(text, selector);
        text += ";2;";
        AppendNumber(text, kPalette[i].r);
        text += ';';
        AppendNumber(text, kPalette[i].g);
        text += ';';
        AppendNumber(text, kPalette[i].b);
      }
    }
  }
};
const ColourTable kColours;

void AppendColour(std::string& out, int selector, uint8_t index) {
  out += selector == 38 ? kColours.foreground[index] : kColours.background[index];
}

// Emits SGR for `want`. `pen` is the style the terminal has now and differs from `want`; null
// when the terminal's style is unknown, so everything is set from SGR 0.
void AppendStyle(std::string& out, const Style* pen, const Style& want) {
  out += "\x1b[";
  if (pen == nullptr) {
    out += '0';
    AppendColour(out, 38, want.fg);
    AppendColour(out, 48, want.bg);
    if (want.blink) out += ";5";
    if (want.underline) out += ";4";
  } else {
    const std::string::size_type start = out.size();
    if (pen->fg != want.fg) AppendColour(out, 38, want.fg);
    if (pen->bg != want.bg) AppendColour(out, 48, want.bg);
    if (pen->blink != want.blink) out += want.blink ? ";5" : ";25";
    if (pen->underline != want.underline) out += want.underline ? ";4" : ";24";
    out.erase(start, 1);  // the first parameter has no separator before it
  }
  out += 'm';
}

void AppendCursorPosition(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, column + 1);
  out += 'H';
}

uint16_t CellAt(const Frame& frame, int row, int column) {
  if (column >= frame.columns) return 0x0720;  // beyond a 40-column mode's width
  const uint8_t* cell = frame.cells + (row * frame.columns + column) * 2;
  return static_cast<uint16_t>(cell[0] | cell[1] << 8);
}

size_t DecimalLength(int value) {
  size_t n = 1;
  while (value >= 10) value /= 10, ++n;
  return n;
}

// A few unchanged cells between the terminal's cursor (column `from` of `row`) and the next
// cell to draw, all in the pen's style, cost fewer bytes written again than a cursor move
// over them: then they are written, and true comes back.
bool FillGap(const std::array<uint16_t, kScreenRows * kScreenColumns>& shown, int from,
             bool monochrome, const Style& pen, int row, int column, std::string& out) {
  if (from < 0 || from >= column) return false;
  const size_t move = 4 + DecimalLength(row + 1) + DecimalLength(column + 1);
  size_t bytes = 0;
  for (int c = from; c < column; ++c) {
    const uint16_t cell = shown[row * kScreenColumns + c];
    bytes += kGlyphs.lengths[cell & 0xFF];
    if (bytes > move || !(StyleOf(static_cast<uint8_t>(cell >> 8), monochrome) == pen)) {
      return false;
    }
  }
  for (int c = from; c < column; ++c) AppendGlyph(out, shown[row * kScreenColumns + c]);
  return true;
}

// The frame's cells as the renderer keeps them (char | attribute << 8), row by row.
void FrameCells(const Frame& frame, Renderer::Cells& cells) {
  if constexpr (std::endian::native == std::endian::little) {
    // Video memory's character-then-attribute pairs are the cells' own layout here.
    if (frame.columns == kScreenColumns) {
      std::memcpy(cells.data(), frame.cells, sizeof(uint16_t) * kScreenColumns * frame.rows);
      return;
    }
  }
  for (int row = 0; row < frame.rows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      cells[row * kScreenColumns + column] = CellAt(frame, row, column);
    }
  }
}

// DECSCUSR shapes; the PC's cursor always blinks.
constexpr int kBlinkingBlock = 1;
constexpr int kBlinkingUnderline = 3;

}  // namespace

void Renderer::ScrollIfMoved(const Cells& now, int rows, std::string& out) {
  static_assert(kScreenColumns % 4 == 0, "rows are hashed four cells at a time");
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
  std::array<uint64_t, kScreenRows> now_hash{}, shown_hash{};
  for (int row = 0; row < rows; ++row) {
    now_hash[row] = hash_row(now.data() + row * kScreenColumns);
    shown_hash[row] = hash_row(shown_.data() + row * kScreenColumns);
  }
  auto same = [&](int new_row, int shown_row) {
    return now_hash[new_row] == shown_hash[shown_row] &&
           std::equal(now.begin() + new_row * kScreenColumns,
                      now.begin() + (new_row + 1) * kScreenColumns,
                      shown_.begin() + shown_row * kScreenColumns);
  };
  const int max_shift = rows - 2;
  constexpr int kWorthIt = 4;  // rows that a scroll saves drawing
  int best_shift = 0, best_top = 0, best_rows = 0;
  for (int shift = 1; shift <= max_shift; ++shift) {
    int run = 0;
    for (int row = 0; row + shift < rows; ++row) {
      run = same(row, row + shift) && !same(row, row) ? run + 1 : 0;
      if (run > best_rows) best_rows = run, best_top = row - run + 1, best_shift = shift;
    }
  }
  if (best_rows < kWorthIt) return;
  // Scroll rows [top, bottom] up by `shift` inside a scroll region; the rows that come in at
  // the bottom are blank in the terminal's own colours and get drawn below.
  const int top = best_top, shift = best_shift, bottom = best_top + best_rows + shift - 1;
  out += "\x1b[0m\x1b[";
  AppendNumber(out, top + 1);
  out += ';';
  AppendNumber(out, bottom + 1);
  out += 'r';
  AppendCursorPosition(out, bottom, 0);
  out.append(static_cast<size_t>(shift), '\n');
  out += "\x1b[r";
  std::copy(shown_.begin() + (top + shift) * kScreenColumns,
            shown_.begin() + (bottom + 1) * kScreenColumns, shown_.begin() + top * kScreenColumns);
  for (int row = bottom - shift + 1; row <= bottom; ++row) row_unknown_[row] = true;
  terminal_cursor_.row = terminal_cursor_.column = -1;  // DECSTBM homes the cursor
}

const std::string& Renderer::Render(const Frame& frame) {
  std::string& out = out_;  // kept from frame to frame, so its room is
  out.clear();
  out.reserve(kScreenRows * kScreenColumns * 4 + 512);

  if (beeps_known_) {
    const uint32_t rings = std::min(frame.beeps - beeps_seen_, kMaxBellsPerFrame);
    out.append(rings, '\a');
  }
  beeps_seen_ = frame.beeps;
  beeps_known_ = true;

  Cells now{};
  FrameCells(frame, now);
  const int rows = std::clamp(frame.rows, 1, kScreenRows);
  if (rows != rows_) valid_ = false;
  rows_ = rows;
  const bool full = !valid_;
  // The cursor would flicker across the screen while cells are drawn: it is hidden first.
  if (full) {
    out += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    terminal_cursor_ = Cursor{.row = 0, .column = 0, .visible = false, .shape = 0};
    // Rows past the frame's are none: they compare equal from now on.
    std::fill(shown_.begin() + rows * kScreenColumns, shown_.end(), uint16_t{0});
  }

  if (!full) {
    if (terminal_cursor_.visible) {
      // Hidden before anything moves, as for drawing cells.
      if (now != shown_) {
        out += "\x1b[?25l";
        terminal_cursor_.visible = false;
      }
    }
    ScrollIfMoved(now, rows, out);
  }

  Style pen;
  bool pen_known = false;
  for (int row = 0; row < rows; ++row) {
    const bool unknown = row_unknown_[row];
    row_unknown_[row] = false;
    const uint16_t* row_cells = now.data() + row * kScreenColumns;
    if (!full && !unknown &&
        std::memcmp(row_cells, shown_.data() + row * kScreenColumns,
                    sizeof(uint16_t) * kScreenColumns) == 0) {
      continue;
    }
    for (int column = 0; column < kScreenColumns; ++column) {
      const uint16_t cell = row_cells[column];
      if (!full && !unknown && shown_[row * kScreenColumns + column] == cell) continue;
      if (terminal_cursor_.visible) {
        out += "\x1b[?25l";
        terminal_cursor_.visible = false;
      }
      if (terminal_cursor_.row != row || terminal_cursor_.column != column) {
        if (!pen_known || terminal_cursor_.row != row ||
            !FillGap(shown_, terminal_cursor_.column, frame.monochrome, pen, row, column, out)) {
          AppendCursorPosition(out, row, column);
        }
      }
      const Style style = StyleOf(static_cast<uint8_t>(cell >> 8), frame.monochrome);
      if (!pen_known || !(style == pen)) {
        AppendStyle(out, pen_known ? &pen : nullptr, style);
        pen = style;
        pen_known = true;
      }
      // The cells after it that are to be drawn too and have the same attribute follow with
      // no cursor move and no change of pen: their glyphs go in one piece.
      char run[3 * kScreenColumns + 3];
      size_t length = 0;
      int next = column;
      do {
        const auto c = static_cast<uint8_t>(row_cells[next] & 0xFF);
        std::memcpy(run + length, kGlyphs.bytes[c].data(), 3);
        length += kGlyphs.lengths[c];
        shown_[row * kScreenColumns + next] = row_cells[next];
        ++next;
      } while (next < kScreenColumns && (row_cells[next] >> 8) == (cell >> 8) &&
               (full || unknown || shown_[row * kScreenColumns + next] != row_cells[next]));
      out.append(run, length);
      // After the last column this is column 80, which matches no cell: where a terminal
      // leaves its cursor when it waits to wrap does not matter, the next cell is placed.
      terminal_cursor_.row = row;
      terminal_cursor_.column = next;
      column = next - 1;
    }
  }
  if (pen_known) out += "\x1b[0m";

  const bool on_screen = frame.cursor_row >= 0 && frame.cursor_row < rows &&
                         frame.cursor_column >= 0 &&
                         frame.cursor_column < std::min(frame.columns, kScreenColumns);
  const bool visible = frame.cursor_visible && on_screen && frame.cursor_start <= frame.cursor_end;
  if (visible) {
    const int shape = frame.cursor_start <= 2 ? kBlinkingBlock : kBlinkingUnderline;
    if (terminal_cursor_.shape != shape) {
      out += "\x1b[";
      AppendNumber(out, shape);
      out += " q";
      terminal_cursor_.shape = shape;
    }
    if (terminal_cursor_.row != frame.cursor_row ||
        terminal_cursor_.column != frame.cursor_column) {
      AppendCursorPosition(out, frame.cursor_row, frame.cursor_column);
      terminal_cursor_.row = frame.cursor_row;
      terminal_cursor_.column = frame.cursor_column;
    }
    if (!terminal_cursor_.visible) out += "\x1b[?25h";
  } else if (terminal_cursor_.visible) {
    out += "\x1b[?25l";
  }
  terminal_cursor_.visible = visible;
  valid_ = true;
  return out;
}

std::string RenderAsLines(const Frame& frame) {
  std::string out;
  for (int row = 0; row < kScreenRows; ++row) {
    int end = kScreenColumns;
    while (end > 0) {
      const uint16_t cell = CellAt(frame, row, end - 1);
      const auto ch = static_cast<uint8_t>(cell & 0xFF);
      const Style style = StyleOf(static_cast<uint8_t>(cell >> 8), frame.monochrome);
      const bool blank = ch == 0x00 || ch == 0x20 || ch == 0xFF;
      if (!blank || style.bg != 0 || style.underline) break;
      --end;
    }
    Style pen;
    for (int column = 0; column < end; ++column) {
      const uint16_t cell = CellAt(frame, row, column);
      const Style style = StyleOf(static_cast<uint8_t>(cell >> 8), frame.monochrome);
      if (column == 0 || !(style == pen)) {
        AppendStyle(out, column == 0 ? nullptr : &pen, style);
        pen = style;
      }
      AppendGlyph(out, cell);
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

}  // namespace host
