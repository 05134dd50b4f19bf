// The renderer's output is fed into a real terminal emulator (libvterm) and the emulator's
// screen is compared with the PC's.
#include "host/renderer.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/cp437.h"

namespace host {
namespace {

// Draws PC screens through Renderer and checks what a libvterm terminal shows afterwards. PcScreen
// holds character and attribute bytes and lends them out as a Frame, Render turns the frame into a
// string of text and escape sequences, and EmulatedTerminal takes that string and is read back
// cell by cell. A Renderer remembers the frame before, so its later strings are differences: they
// have to reach the same terminal, in order, for the comparison to hold. Some tests also examine
// the string itself, for its length or its control bytes.
struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// googletest finds this by argument-dependent lookup and uses it in failure messages, so kBrown
// prints as AA5500 and not as a dump of bytes.
void PrintTo(const Rgb& rgb, std::ostream* os) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", rgb.r, rgb.g, rgb.b);
  *os << text;
}

// An xterm-compatible terminal of 80 x 25 (or more rows) in memory.
class EmulatedTerminal {
 public:
  // More than 25 rows are needed where shell output stands above the picture, as in
  // LinesForTheNormalScreen.
  explicit EmulatedTerminal(int rows = kScreenRows) {
    vt_ = vterm_new(rows, kScreenColumns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // Static because libvterm keeps the pointer and does not copy the table, so it has to outlive
    // the constructor.
    static const VTermScreenCallbacks kCallbacks = {
        .damage = nullptr,
        .moverect = nullptr,
        .movecursor = nullptr,
        .settermprop = &EmulatedTerminal::SetProp,
        .bell = &EmulatedTerminal::Bell,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
    };
    // `this` comes back as the user pointer of SetProp and Bell, which ties the terminal to this
    // object's address.
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    // libvterm wants a reset before its first input. It comes after the callbacks are set, so the
    // cursor properties the reset announces reach SetProp.
    vterm_screen_reset(screen_, 1);
  }
  ~EmulatedTerminal() { vterm_free(vt_); }
  // A copy would free the same VTerm twice, and the callbacks would still report to the first
  // object.
  EmulatedTerminal(const EmulatedTerminal&) = delete;
  EmulatedTerminal& operator=(const EmulatedTerminal&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  VTermScreenCell Cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell;
  }
  // Looks at the first code point of the cell alone; combining characters after it are not seen.
  char32_t Char(int row, int column) const {
    const uint32_t ch = Cell(row, column).chars[0];
    return ch == 0 ? U' ' : ch;  // a cell never written reads as 0
  }
  Rgb Fg(int row, int column) const { return ToRgb(Cell(row, column).fg); }
  Rgb Bg(int row, int column) const { return ToRgb(Cell(row, column).bg); }
  VTermPos CursorPosition() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

  bool cursor_visible = true;
  int cursor_shape = VTERM_PROP_CURSORSHAPE_BLOCK;
  int bells = 0;

 private:
  // A cell may hold a palette index or the default colour. The conversion rewrites its argument in
  // place, hence the parameter by value, and lets tests compare plain RGB however the renderer
  // chose to encode the colour.
  Rgb ToRgb(VTermColor colour) const {
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    return {colour.rgb.red, colour.rgb.green, colour.rgb.blue};
  }
  // Keeps the two cursor properties the tests ask about. Returning 1 tells libvterm that the
  // property was handled.
  static int SetProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<EmulatedTerminal*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = value->number;
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<EmulatedTerminal*>(user)->bells;
    return 1;
  }

  VTerm* vt_;
  // Owned by vt_ and freed with it, so the destructor has nothing to do for it.
  VTermScreen* screen_;
};

// The PC's video memory for one screen.
class PcScreen {
 public:
  // Starts as blanks in attribute 0x07, light grey on black, which is what a cell no test has
  // touched must look like on the terminal.
  explicit PcScreen(int columns = kScreenColumns) : columns_(columns) {
    // Two bytes a cell, character first and attribute second: 25 rows of 80 columns take 4000
    // bytes.
    cells_.resize(kScreenRows * columns * 2);
    for (size_t i = 0; i < cells_.size(); i += 2) {
      cells_[i] = ' ';
      cells_[i + 1] = 0x07;
    }
  }
  // Cells lie row after row. Row 24, column 79 gives (24 * 80 + 79) * 2 = 3998 for the character
  // and 3999 for the attribute, the last two bytes. The position is not checked, so callers must
  // stay inside the screen.
  void Put(int row, int column, uint8_t ch, uint8_t attribute) {
    cells_[(row * columns_ + column) * 2] = ch;
    cells_[(row * columns_ + column) * 2 + 1] = attribute;
  }
  uint8_t Char(int row, int column) const { return cells_[(row * columns_ + column) * 2]; }
  // The frame points into cells_, so it must not outlive this object. The cursor's start, end and
  // visibility are not set here and keep the defaults of Frame; CursorShapeAndVisibility sets them
  // itself.
  Frame frame() const {
    Frame f;
    f.cells = cells_.data();
    f.columns = columns_;
    f.cursor_row = cursor_row;
    f.cursor_column = cursor_column;
    f.beeps = beeps;
    f.monochrome = monochrome;
    return f;
  }

  int cursor_row = 0;
  int cursor_column = 0;
  uint32_t beeps = 0;
  bool monochrome = false;

 private:
  int columns_;
  std::vector<uint8_t> cells_;
};

// The PC's palette: 0xAA for a normal component, and 0x55 added to all three for the bright
// colours. Brown is the exception, with its green at 0x55 where the pattern would give 0xAA.
constexpr Rgb kBlack{0x00, 0x00, 0x00};
constexpr Rgb kBlue{0x00, 0x00, 0xAA};
constexpr Rgb kGreen{0x00, 0xAA, 0x00};
constexpr Rgb kRed{0xAA, 0x00, 0x00};
constexpr Rgb kBrown{0xAA, 0x55, 0x00};
constexpr Rgb kLightGrey{0xAA, 0xAA, 0xAA};
constexpr Rgb kDarkGrey{0x55, 0x55, 0x55};
constexpr Rgb kLightGreen{0x55, 0xFF, 0x55};
constexpr Rgb kLightCyan{0x55, 0xFF, 0xFF};
constexpr Rgb kYellow{0xFF, 0xFF, 0x55};
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};

struct CellCase {
  int row, column;
  uint8_t ch, attribute;
  char32_t text;
  Rgb fg, bg;
  bool blink;
};

// The low four bits of an attribute are the foreground, the next three the background and the top
// bit is blink. 0xEB is thus foreground 0xB, light cyan, on background 6, brown, blinking. The
// cells include the first and last columns and the bottom right corner.
const CellCase kCellCases[] = {
    {0, 0, 'A', 0x1F, U'A', kWhite, kBlue, false},
    {0, 79, 'z', 0x20, U'z', kBlack, kGreen, false},
    {3, 5, 0x7F, 0x70, U'\u2302', kBlack, kLightGrey, false},
    {7, 1, 0xB0, 0x06, U'\u2591', kBrown, kBlack, false},
    {12, 40, 0x01, 0x8A, U'\u263A', kLightGreen, kBlack, true},
    {12, 41, 0x1B, 0x08, U'\u2190', kDarkGrey, kBlack, false},
    {20, 10, 0x91, 0xEB, U'\u00E6', kLightCyan, kBrown, true},
    {24, 0, 0xCD, 0x07, U'\u2550', kLightGrey, kBlack, false},
    {24, 79, 0xC9, 0x4E, U'\u2554', kYellow, kRed, false},
};

// The range is half open, so a table is passed with std::begin and std::end.
void ExpectCells(const EmulatedTerminal& term, const CellCase* begin, const CellCase* end) {
  for (const CellCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(testing::Message() << "cell " << c->row << "," << c->column);
    EXPECT_EQ(term.Char(c->row, c->column), c->text);
    EXPECT_EQ(term.Fg(c->row, c->column), c->fg);
    EXPECT_EQ(term.Bg(c->row, c->column), c->bg);
    EXPECT_EQ(term.Cell(c->row, c->column).attrs.blink != 0, c->blink);
  }
}

// Every cell of the terminal shows the PC screen's character (blanks aside).
void ExpectText(const EmulatedTerminal& term, const PcScreen& pc) {
  // Meant for 80-column screens: on a 40-column PcScreen, columns from 40 on would read the next
  // row. The ASSERT leaves this helper at the first wrong cell, but the calling test carries on.
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      ASSERT_EQ(term.Char(row, column), Cp437ToUnicode(pc.Char(row, column)))
          << "cell " << row << "," << column;
    }
  }
}

TEST(RendererTest, FirstFrameDrawsCharactersColoursAndCursor) {
  PcScreen pc;
  for (const CellCase& c : kCellCases) pc.Put(c.row, c.column, c.ch, c.attribute);
  pc.cursor_row = 10;
  pc.cursor_column = 20;
  Renderer renderer;
  EmulatedTerminal term;
  term.Feed(renderer.Render(pc.frame()));

  ExpectCells(term, std::begin(kCellCases), std::end(kCellCases));
  ExpectText(term, pc);  // drawing the bottom right cell scrolled nothing
  // A cell that was never put: the first frame has to give blanks their colours as well.
  EXPECT_EQ(term.Fg(5, 5), kLightGrey);
  EXPECT_EQ(term.Bg(5, 5), kBlack);
  EXPECT_EQ(term.CursorPosition().row, 10);
  EXPECT_EQ(term.CursorPosition().col, 20);
  EXPECT_TRUE(term.cursor_visible);
  EXPECT_EQ(term.cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE);
}

TEST(RendererTest, LaterFramesSendOnlyTheChangedCells) {
  PcScreen pc;
  for (int column = 0; column < kScreenColumns; ++column) pc.Put(2, column, 'a', 0x07);
  Renderer renderer;
  EmulatedTerminal term;
  term.Feed(renderer.Render(pc.frame()));
  EXPECT_EQ(renderer.Render(pc.frame()), "");

  const CellCase changes[] = {
      {2, 10, 'X', 0x07, U'X', kLightGrey, kBlack, false},
      {2, 11, 'Y', 0x07, U'Y', kLightGrey, kBlack, false},
      {2, 12, 'Z', 0x1F, U'Z', kWhite, kBlue, false},
      {24, 79, 0xDB, 0x04, U'\u2588', kRed, kBlack, false},
  };
  for (const CellCase& c : changes) pc.Put(c.row, c.column, c.ch, c.attribute);
  pc.cursor_row = 2;
  pc.cursor_column = 13;
  const std::string update(renderer.Render(pc.frame()));
  EXPECT_LT(update.size(), 150u) << update;  // redrawing row 2 alone would take more
  term.Feed(update);
  ExpectCells(term, std::begin(changes), std::end(changes));
  ExpectText(term, pc);
  EXPECT_EQ(term.CursorPosition().row, 2);
  EXPECT_EQ(term.CursorPosition().col, 13);
  EXPECT_TRUE(term.cursor_visible);

  // Only the cursor moves: a cursor position and nothing else.
  pc.cursor_column = 30;
  EXPECT_EQ(renderer.Render(pc.frame()), "\x1b[3;31H");
}

// Cells changing every few columns (a hex dump's digits): the unchanged cells between them
// are written again where that is shorter than moving the cursor, never in a wrong colour.
TEST(RendererTest, SparseChangesAndRandomFramesEndAsTheFrame) {
  PcScreen pc;
  for (int column = 0; column < kScreenColumns; ++column) {
    pc.Put(4, column, 'a', column < 40 ? 0x07 : 0x1E);
  }
  Renderer renderer;
  EmulatedTerminal term;
  term.Feed(renderer.Render(pc.frame()));
  for (int column = 1; column < kScreenColumns; column += 3) {
    pc.Put(4, column, 'X', column < 40 ? 0x07 : 0x1E);
  }
  const std::string update(renderer.Render(pc.frame()));
  // One cursor move into the row; the gaps are written over (the colour change at column 40
  // is a change of style, not a move).
  size_t moves = 0;
  for (size_t at = update.find("\x1b[5;"); at != std::string::npos;
       at = update.find("\x1b[5;", at + 1)) {
    ++moves;
  }
  EXPECT_EQ(moves, 1u) << update;
  term.Feed(update);
  ExpectText(term, pc);
  EXPECT_EQ(term.Fg(4, 39), kLightGrey);
  EXPECT_EQ(term.Bg(4, 41), kBlue);

  // Random sparse changes, in random colours, many frames in a row.
  std::mt19937 random(7);
  const uint8_t attributes[] = {0x07, 0x1F, 0x70, 0x0A, 0x4E};
  for (int frame = 0; frame < 200; ++frame) {
    const int changes = static_cast<int>(random() % 40);
    for (int i = 0; i < changes; ++i) {
      pc.Put(static_cast<int>(random() % kScreenRows), static_cast<int>(random() % kScreenColumns),
             static_cast<uint8_t>(random()), attributes[random() % std::size(attributes)]);
    }
    term.Feed(renderer.Render(pc.frame()));
  }
  // The terminal drawn frame by frame shows what one full drawing of the last frame shows.
  Renderer fresh;
  EmulatedTerminal whole;
  whole.Feed(fresh.Render(pc.frame()));
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      SCOPED_TRACE(testing::Message() << "cell " << row << "," << column);
      ASSERT_EQ(term.Char(row, column), whole.Char(row, column));
      ASSERT_EQ(term.Fg(row, column), whole.Fg(row, column));
      ASSERT_EQ(term.Bg(row, column), whole.Bg(row, column));
    }
  }
}

// Two changed cells of a row with unchanged ones between: the gap is written over when that
// takes fewer bytes than moving the cursor past it ("\x1b[4;NNH", 7 bytes here) and it is all in
// the colour the pen has then; else the cursor moves. After the last change nothing is written.
TEST(RendererTest, AGapIsWrittenOverOnlyWhenThatIsShorter) {
  struct Case {
    const char* what;
    uint8_t ch, attribute;
    int length;
    bool moved;
  };
  const Case cases[] = {
      {"two blanks in the pen's colour", ' ', 0x07, 2, false},
      {"two blanks in another colour", ' ', 0x1F, 2, true},
      {"six blanks", ' ', 0x07, 6, false},
      {"seven blanks, as long as the move", ' ', 0x07, 7, false},
      {"eight blanks, longer than the move", ' ', 0x07, 8, true},
      {"two lines of three bytes each", 0xC4, 0x07, 2, false},
      {"three lines of three bytes each", 0xC4, 0x07, 3, true},
      {"another attribute, the same look", ' ', 0x03, 2, false},  // monochrome: as 0x07
  };
  constexpr int kRow = 3, kFirst = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PcScreen pc;
    pc.monochrome = c.attribute == 0x03;
    for (int column = 0; column < kScreenColumns; ++column) pc.Put(kRow, column, 'a', 0x07);
    for (int i = 1; i <= c.length; ++i) pc.Put(kRow, kFirst + i, c.ch, c.attribute);
    Renderer renderer;
    EmulatedTerminal term;
    term.Feed(renderer.Render(pc.frame()));
    const int second = kFirst + c.length + 1;
    pc.Put(kRow, kFirst, 'X', 0x07);
    pc.Put(kRow, second, 'Y', 0x07);
    const std::string update(renderer.Render(pc.frame()));
    term.Feed(update);
    ExpectText(term, pc);
    const std::string move =
        "\x1b[" + std::to_string(kRow + 1) + ";" + std::to_string(second + 1) + "H";
    EXPECT_EQ(update.find(move) != std::string::npos, c.moved) << update;
    EXPECT_EQ(update.find('a'), std::string::npos) << "wrote the row's rest: " << update;
  }
}

// A window between two bars that scrolled up by one or two rows: the terminal scrolls the
// same rows, so only the new rows are drawn, and the picture (bars and colours included)
// is the frame.
TEST(RendererTest, AScrolledWindowIsScrolledNotRedrawn) {
  for (int shift : {1, 2}) {
    SCOPED_TRACE(shift);
    PcScreen pc;
    auto fill_row = [&](int row, int line) {
      for (int column = 0; column < kScreenColumns; ++column) {
        pc.Put(row, column, static_cast<uint8_t>('A' + (line + column) % 26),
               static_cast<uint8_t>(0x07 + line % 3));
      }
    };
    for (int column = 0; column < kScreenColumns; ++column) {
      pc.Put(0, column, '=', 0x70);
      pc.Put(24, column, '-', 0x70);
    }
    for (int row = 1; row <= 23; ++row) fill_row(row, row);
    Renderer renderer;
    EmulatedTerminal term;
    term.Feed(renderer.Render(pc.frame()));

    // Twice: the second scroll is found from what the first left on the terminal.
    for (int scroll = 1; scroll <= 2; ++scroll) {
      for (int row = 1; row <= 23; ++row) fill_row(row, row + shift * scroll);
      const std::string update(renderer.Render(pc.frame()));
      EXPECT_LT(update.size(), 120u * shift + 120u) << "redrew what only moved";
      term.Feed(update);
      ExpectText(term, pc);
      EXPECT_EQ(term.Bg(0, 5), kLightGrey);
      EXPECT_EQ(term.Bg(24, 5), kLightGrey);
      EXPECT_EQ(term.Bg(23, 5), kBlack);
    }
  }
}

// Every look a cell can have on the terminal, for comparing two terminals.
void ExpectSameScreen(const EmulatedTerminal& drawn, const EmulatedTerminal& whole) {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      SCOPED_TRACE(testing::Message() << "cell " << row << "," << column);
      const VTermScreenCell a = drawn.Cell(row, column), b = whole.Cell(row, column);
      ASSERT_EQ(drawn.Char(row, column), whole.Char(row, column));
      ASSERT_EQ(drawn.Fg(row, column), whole.Fg(row, column));
      ASSERT_EQ(drawn.Bg(row, column), whole.Bg(row, column));
      ASSERT_EQ(a.attrs.blink, b.attrs.blink);
      ASSERT_EQ(a.attrs.underline, b.attrs.underline);
    }
  }
  ASSERT_EQ(drawn.cursor_visible, whole.cursor_visible);
  if (whole.cursor_visible) {
    ASSERT_EQ(drawn.CursorPosition().row, whole.CursorPosition().row);
    ASSERT_EQ(drawn.CursorPosition().col, whole.CursorPosition().col);
    ASSERT_EQ(drawn.cursor_shape, whole.cursor_shape);
  }
}

// Frame after frame of random changes (a window scrolled by a few rows between fixed bars,
// sparse cells, rows like a hex dump's, colour and monochrome, the cursor anywhere): the
// terminal drawn frame by frame shows after each frame what one full drawing of it shows.
TEST(RendererTest, EveryFrameDrawnOnTheLastShowsWhatAFullDrawingShows) {
  std::mt19937 random(24);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const uint8_t attributes[] = {0x07, 0x07, 0x07, 0x1F, 0x70, 0x0A, 0x4E, 0x87, 0x01, 0x09, 0x00};
  PcScreen pc;
  auto random_row = [&](int row) {
    const uint8_t attribute = attributes[pick(std::size(attributes))];
    const bool hex = pick(2) == 0;  // pairs of digits with blanks between, as the HEX view's
    for (int column = 0; column < kScreenColumns; ++column) {
      const bool blank = hex && column % 3 == 2;
      pc.Put(row, column, blank ? ' ' : static_cast<uint8_t>(pick(256)),
             pick(8) == 0 ? attributes[pick(std::size(attributes))] : attribute);
    }
  };
  for (int row = 0; row < kScreenRows; ++row) random_row(row);
  Renderer renderer;
  EmulatedTerminal drawn;
  for (int frame = 0; frame < 150; ++frame) {
    SCOPED_TRACE(frame);
    switch (pick(4)) {
      case 0: {  // a window scrolls up by 1 to 6 rows
        const int top = pick(4), bottom = kScreenRows - 1 - pick(4), shift = 1 + pick(6);
        for (int row = top; row + shift <= bottom; ++row) {
          for (int column = 0; column < kScreenColumns; ++column) {
            const int from = ((row + shift) * kScreenColumns + column) * 2;
            pc.Put(row, column, pc.frame().cells[from], pc.frame().cells[from + 1]);
          }
        }
        for (int row = std::max(top, bottom - shift + 1); row <= bottom; ++row) random_row(row);
        break;
      }
      case 1:  // a few rows anew
        for (int i = pick(5); i >= 0; --i) random_row(pick(kScreenRows));
        break;
      case 2:  // sparse cells
        for (int i = pick(60); i >= 0; --i) {
          pc.Put(pick(kScreenRows), pick(kScreenColumns), static_cast<uint8_t>(pick(256)),
                 attributes[pick(std::size(attributes))]);
        }
        break;
      default:  // nothing but the cursor, or the adapter
        if (pick(4) == 0) pc.monochrome = !pc.monochrome;
        break;
    }
    pc.cursor_row = pick(kScreenRows + 1);  // row 25: no cursor shown
    pc.cursor_column = pick(kScreenColumns);
    Frame f = pc.frame();
    f.cursor_start = pick(3) == 0 ? 0 : 6;
    drawn.Feed(renderer.Render(f));
    Renderer fresh;
    EmulatedTerminal whole;
    whole.Feed(fresh.Render(f));
    ExpectSameScreen(drawn, whole);
  }
}

// The frames that take the most bytes: every cell a change of every colour and effect, drawn
// whole, and every other cell changed with a cursor move to each. They fit the renderer's
// buffer (the sanitizer build checks every byte written) and show what a full drawing shows.
TEST(RendererTest, TheLongestFramesFit) {
  const uint8_t looks[] = {0xF0, 0x0F, 0x87, 0x78};  // colours and blink all switched each cell
  PcScreen pc;
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      pc.Put(row, column, 0xDB, looks[(row + column) % 4]);
    }
  }
  Renderer renderer;
  EmulatedTerminal drawn;
  const std::string first(renderer.Render(pc.frame()));
  EXPECT_GT(first.size(), 2000u * 25);
  drawn.Feed(first);
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = row % 2; column < kScreenColumns; column += 2) {
      pc.Put(row, column, 0xB1, looks[(row + column + 1) % 4]);
    }
  }
  drawn.Feed(renderer.Render(pc.frame()));
  Renderer fresh;
  EmulatedTerminal whole;
  whole.Feed(fresh.Render(pc.frame()));
  ExpectSameScreen(drawn, whole);
}

TEST(RendererTest, InvalidateRedrawsTheWholeScreen) {
  PcScreen pc;
  pc.Put(0, 0, 'K', 0x0E);
  pc.Put(24, 40, 'V', 0x07);
  Renderer renderer;
  EmulatedTerminal term;
  term.Feed(renderer.Render(pc.frame()));
  term.Feed("\x1b[0m\x1b[2J\x1b[?25l\x1b[5;5Hjunk");  // something else drew on the terminal
  // The frame itself is the same as before. Without this call Render would find no difference and
  // return nothing, and the junk would stay.
  renderer.Invalidate();
  term.Feed(renderer.Render(pc.frame()));
  ExpectText(term, pc);
  EXPECT_EQ(term.Fg(0, 0), kYellow);
  // The foreign output hid the cursor and moved it, so its state has to be sent again along with
  // the cells.
  EXPECT_TRUE(term.cursor_visible);
  EXPECT_EQ(term.CursorPosition().row, 0);
  EXPECT_EQ(term.CursorPosition().col, 0);
}

TEST(RendererTest, CursorShapeAndVisibility) {
  struct Case {
    const char* what;
    int row, column, start, end;
    bool visible;
    bool shown;
    int shape;
  };
  // One renderer and one terminal go through the cases in order, so each case also tests the
  // change from the one before. A start close to the end gives an underline, a range from near the
  // top a block. A start after the end, or row 25, just past the last row, hides the cursor even
  // though the frame calls it visible.
  const Case cases[] = {
      {"underline", 5, 5, 6, 7, true, true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
      {"full block", 5, 6, 0, 7, true, true, VTERM_PROP_CURSORSHAPE_BLOCK},
      {"switched off", 5, 6, 0, 7, false, false, 0},
      {"back on, underline", 6, 0, 13, 14, true, true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
      {"start after end", 6, 0, 8, 2, true, false, 0},
      {"below the screen", 25, 0, 6, 7, true, false, 0},
      {"top left block", 0, 0, 1, 15, true, true, VTERM_PROP_CURSORSHAPE_BLOCK},
  };
  PcScreen pc;
  Renderer renderer;
  EmulatedTerminal term;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy is changed, so the settings of one case do not leak into pc.
    Frame frame = pc.frame();
    frame.cursor_row = c.row;
    frame.cursor_column = c.column;
    frame.cursor_start = c.start;
    frame.cursor_end = c.end;
    frame.cursor_visible = c.visible;
    term.Feed(renderer.Render(frame));
    EXPECT_EQ(term.cursor_visible, c.shown);
    // A hidden cursor's shape and position are not checked.
    if (!c.shown) continue;
    EXPECT_EQ(term.cursor_shape, c.shape);
    EXPECT_EQ(term.CursorPosition().row, c.row);
    EXPECT_EQ(term.CursorPosition().col, c.column);
  }
}

TEST(RendererTest, EachNewBeepRingsTheBellOnce) {
  struct Step {
    uint32_t beeps;
    int bells;
  };
  // The first frame only learns the count; a burst is cut to a few bells.
  const Step steps[] = {{7, 0}, {7, 0}, {8, 1}, {10, 2}, {500, 4}, {500, 0}};
  PcScreen pc;
  Renderer renderer;
  EmulatedTerminal term;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.beeps);
    pc.beeps = step.beeps;
    // Zeroed before each frame, so the table lists bells per step and not a running total.
    term.bells = 0;
    term.Feed(renderer.Render(pc.frame()));
    EXPECT_EQ(term.bells, step.bells);
  }
}

TEST(RendererTest, FortyColumnModeLeavesTheRightHalfBlank) {
  PcScreen wide;
  // Fills the row with white on blue first, so that the right half holds something the narrow
  // frame has to clear.
  for (int column = 0; column < kScreenColumns; ++column) wide.Put(1, column, '#', 0x1F);
  PcScreen narrow(40);
  narrow.Put(1, 0, 'L', 0x07);
  narrow.Put(1, 39, 'R', 0x07);
  narrow.cursor_row = 1;
  narrow.cursor_column = 39;
  Renderer renderer;
  EmulatedTerminal term;
  term.Feed(renderer.Render(wide.frame()));
  term.Feed(renderer.Render(narrow.frame()));
  EXPECT_EQ(term.Char(1, 0), U'L');
  EXPECT_EQ(term.Char(1, 39), U'R');
  // Blank means the background too: a space left on blue would pass the character check.
  for (int column = 40; column < kScreenColumns; ++column) {
    ASSERT_EQ(term.Char(1, column), U' ') << column;
    ASSERT_EQ(term.Bg(1, column), kBlack) << column;
  }
  EXPECT_EQ(term.CursorPosition().col, 39);
}

TEST(RendererTest, MonochromeAttributes) {
  struct Case {
    uint8_t attribute;
    Rgb fg, bg;
    bool underline;
  };
  // The monochrome adapter has no colours: 0x01 and 0x09 mean underlined, 0x70 is inverse and 0x00
  // hides the text. 0x1E keeps only its bright bit and becomes white on black.
  const Case cases[] = {
      {0x07, kLightGrey, kBlack, false}, {0x0F, kWhite, kBlack, false},
      {0x01, kLightGrey, kBlack, true},  {0x09, kWhite, kBlack, true},
      {0x70, kBlack, kLightGrey, false}, {0x00, kBlack, kBlack, false},
      {0x1E, kWhite, kBlack, false},  // a colour attribute on the mono adapter
  };
  PcScreen pc;
  pc.monochrome = true;
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    pc.Put(0, i, 'm', cases[i].attribute);
  }
  Renderer renderer;
  EmulatedTerminal term;
  term.Feed(renderer.Render(pc.frame()));
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(static_cast<int>(cases[i].attribute));
    EXPECT_EQ(term.Fg(0, i), cases[i].fg);
    EXPECT_EQ(term.Bg(0, i), cases[i].bg);
    EXPECT_EQ(term.Cell(0, i).attrs.underline != 0, cases[i].underline);
  }
}

TEST(RendererTest, AllBytesReachTheTerminalAsTheirGlyphs) {
  PcScreen pc;
  for (int byte = 0; byte < 256; ++byte) {
    // 64 bytes to a row, so 0xC9 (201) lands in row 3, column 9.
    pc.Put(byte / 64, byte % 64, static_cast<uint8_t>(byte), 0x07);
  }
  Renderer renderer;
  EmulatedTerminal term;
  term.Feed(renderer.Render(pc.frame()));
  for (int byte = 0; byte < 256; ++byte) {
    ASSERT_EQ(term.Char(byte / 64, byte % 64),
              static_cast<char32_t>(Cp437ToUnicode(static_cast<uint8_t>(byte))))
        << byte;
  }
}

// Parses the output: every control byte must begin one of the renderer's own sequences
// (CSI with digits, ';', '?' or ' ' and a final letter), be a bell or, in text meant for the
// normal screen, a line end.
void ExpectOnlyOwnControls(const std::string& out, bool line_ends = false) {
  for (size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<uint8_t>(out[i]);
    // A bell passes wherever it stands, so a test that allows none has to count the bells at the
    // terminal as well.
    if (byte == 0x07) continue;
    if (line_ends && (byte == '\r' || byte == '\n')) continue;
    // The C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F, so a second byte from A0 up
    // is a printable character. The next pass accepts that byte as it is above 0x20.
    if (byte == 0xC2 && i + 1 < out.size()) {  // UTF-8 of U+0080..U+00BF: no C1 controls
      const auto next = static_cast<uint8_t>(out[i + 1]);
      ASSERT_GE(next, 0xA0) << "C1 control at " << i;
    }
    // Has to come before the next test, which would let 0x7F through as printable.
    ASSERT_NE(byte, 0x7F) << "DEL at " << i;
    if (byte >= 0x20) continue;
    ASSERT_EQ(byte, 0x1B) << "control byte " << static_cast<int>(byte) << " at " << i;
    ASSERT_LT(i + 1, out.size());
    ASSERT_EQ(out[i + 1], '[') << "at " << i;
    size_t j = i + 2;
    while (j < out.size() && std::string_view("0123456789;? ").find(out[j]) != std::string::npos)
      ++j;
    ASSERT_LT(j, out.size());
    // The final letters accepted: colours, cursor position, clearing, modes on and off, and cursor
    // shape. Output that uses another one, such as a scrolling sequence, fails here until its
    // letter is added.
    ASSERT_NE(std::string_view("mHJhlq").find(out[j]), std::string::npos)
        << "final byte " << out[j] << " at " << j;
    // Stops on the final letter, and the loop's own step moves past it.
    i = j;
  }
}

TEST(RendererTest, ScreenContentNeverActsOnTheTerminal) {
  // Line data as the TEXT view would show it: escape sequences, C1 controls, bells.
  static const char kHostile[] =
      "\x1b]0;title\x07\x1b[2J\x1b[?1049l\x9b"
      "31m\x1bP+q\x1b\\\x07\x08\x0d\x0a\x7f\x00\x90\x9d\x05";
  const std::string hostile(kHostile, sizeof kHostile - 1);
  PcScreen pc;
  for (size_t i = 0; i < hostile.size(); ++i) {
    pc.Put(5, static_cast<int>(i), static_cast<uint8_t>(hostile[i]), 0x07);
  }
  Renderer renderer;
  const std::string first(renderer.Render(pc.frame()));
  ExpectOnlyOwnControls(first);
  EmulatedTerminal term;
  term.Feed(first);
  EXPECT_EQ(term.bells, 0);
  ExpectText(term, pc);

  // The same bytes again as an update, shifted by one cell.
  for (size_t i = 0; i < hostile.size(); ++i) {
    pc.Put(5, static_cast<int>(i) + 1, static_cast<uint8_t>(hostile[i]), 0x8F);
  }
  const std::string update(renderer.Render(pc.frame()));
  ExpectOnlyOwnControls(update);
  term.Feed(update);
  ExpectText(term, pc);
}

TEST(RendererTest, LinesForTheNormalScreen) {
  PcScreen pc;
  pc.Put(0, 0, 'O', 0x07);
  pc.Put(0, 1, 'K', 0x07);
  pc.Put(1, 3, 0xC9, 0x1E);
  pc.Put(24, 79, '!', 0x07);
  const std::string lines = RenderAsLines(pc.frame());
  ExpectOnlyOwnControls(lines, /*line_ends=*/true);
  // Homing the cursor would draw over what the shell had already printed.
  EXPECT_EQ(lines.find("\x1b[H"), std::string::npos);
  // 25 lines after a line of shell output.
  EmulatedTerminal term(kScreenRows + 2);
  // One shell line and 25 screen lines, each with a line end, leave the cursor in row 26, the last
  // of the 27, so nothing scrolls away. Row 0 of the PC therefore stands in row 1 of the terminal,
  // and row 24 in row 25.
  term.Feed("$ kova\r\n" + lines);
  EXPECT_EQ(term.Char(0, 0), U'$');
  EXPECT_EQ(term.Char(1, 0), U'O');
  EXPECT_EQ(term.Char(1, 1), U'K');
  EXPECT_EQ(term.Char(2, 3), U'\u2554');
  EXPECT_EQ(term.Fg(2, 3), kYellow);
  EXPECT_EQ(term.Bg(2, 3), kBlue);
  EXPECT_EQ(term.Char(25, 79), U'!');
  EXPECT_EQ(term.CursorPosition().row, 26);
  EXPECT_EQ(term.CursorPosition().col, 0);
  // Trailing blanks are left out: the first line is just its two characters.
  EXPECT_EQ(lines.substr(0, lines.find("\r\n")).find(' '), std::string::npos);
}

}  // namespace
}  // namespace host
