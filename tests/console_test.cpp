// The console and keyboard services on the emulated PC: start-up, the window and cursor
// rules, console output with wrapping and scrolling, field widths on the console and in a
// real text file, the keyboard's pending scan code and the Ctrl+Break end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/file_host.h"
#include "host/printer.h"
#include "screens/line_label.h"
#include "state/program.h"
#include "tests/rig.h"
#include "tests/support.h"
#include "video/toolkit.h"

namespace {

namespace fs = std::filesystem;

// Drives the toolkit's start-up, window, cursor, output and keyboard routines on an emulated PC
// and checks what they leave in video memory, in the BIOS cursor and in the toolkit's own fields.
// A typical test starts a mode, sets a window, writes, and reads cells back in absolute screen
// coordinates, while CursorX and CursorY count from the window's corner. One table of field cases
// feeds both a console test and a file test, which holds the two sinks to the same text. Tests in
// which the program ends run the step inside RunProgram and check the exit code and that control
// never came back.
class ConsoleTest : public support::ToolkitTest {
 protected:
  void Write(std::string_view text) { kova::WriteText(t, kova::kConsole, text); }
  // Row text of a 40-column screen (80-byte rows).
  std::string Text40(int column, int row, int n) const {
    // Forty cells of two bytes make an 80-byte row, with the character first and the attribute
    // after it. Column 3 of row 2 is therefore read at 2 * 80 + 3 * 2 = 166 bytes past 0xB8000.
    std::string s;
    for (int c = column; c < column + n; ++c) {
      s += static_cast<char>(m.pc.video().Memory(0xB8000 + row * 80 + c * 2)[0]);
    }
    return s;
  }
};

TEST_F(ConsoleTest, StartUpTakesModeScreenSizeAndAttributeUnderCursor) {
  struct Case {
    uint8_t mode_before, mode_after, last_column;
    uint32_t video_base;
  };
  // Modes 3, 1 and 7 are text modes that start-up keeps. 0x13 is a graphics mode, which must be
  // replaced by mode 3, so its expected values are those of the 80-column colour screen.
  for (const Case& c : std::vector<Case>{
           {3, 3, 79, 0xB8000}, {1, 1, 39, 0xB8000}, {7, 7, 79, 0xB0000}, {0x13, 3, 79, 0xB8000}}) {
    SCOPED_TRACE(static_cast<int>(c.mode_before));
    rig::Machine machine;
    machine.pc.video().SetMode(c.mode_before);
    // The cell under the cursor (row 2, column 3) carries a blinking attribute.
    machine.pc.video().SetCursorPosition(0, 2, 3);
    // The attribute has to be in memory before ConsoleInit runs, so the cell's address is worked
    // out by hand: with 40 columns the offset is 2 * (2 * 40 + 3) = 166, with 80 it is 2 * (2 * 80
    // + 3) = 326.
    const uint32_t columns = c.mode_before <= 1 ? 40 : 80;
    const uint32_t base = c.mode_before == 7 ? 0xB0000 : 0xB8000;
    machine.pc.video().Memory(base + 2 * (2 * columns + 3))[1] = 0x9E;
    kova::Toolkit k(machine.pc);
    kova::ConsoleInit(k);
    kova::VideoInit(k);
    EXPECT_EQ(machine.pc.video().mode(), c.mode_after);
    EXPECT_EQ(k.ScreenMode, c.mode_after);
    EXPECT_EQ(k.ScreenLastColumn, c.last_column);
    EXPECT_EQ(k.ScreenLastRow, 24);
    EXPECT_EQ(k.WindowLeft, 0);
    EXPECT_EQ(k.WindowTop, 0);
    EXPECT_EQ(k.WindowRight, c.last_column);
    EXPECT_EQ(k.WindowBottom, 24);
    EXPECT_EQ(k.VideoBase, c.video_base);
    // A mode change clears the screen, so only a kept mode shows the attribute.
    EXPECT_EQ(k.TextAttribute, c.mode_before == c.mode_after ? 0x1E : 0x07);
  }
}

// A refused window must change nothing at all. Each case therefore begins with a valid window and
// a cursor away from its home, so that both a changed edge and a moved cursor would show.
TEST_F(ConsoleTest, SetWindowRejectsBadCornersAndHomesTheCursor) {
  struct Case {
    uint8_t mode, x1, y1, x2, y2;
    bool taken;
  };
  // A window of one cell is allowed. Refused are a left edge beyond the right, a top below the
  // bottom, and a corner off the screen, which depends on the mode: column 79 is the last one in
  // mode 3 but lies beyond column 39 in mode 1.
  for (const Case& c : std::vector<Case>{{3, 5, 5, 5, 5, true},
                                         {3, 0, 1, 79, 23, true},
                                         {3, 6, 0, 5, 24, false},
                                         {3, 0, 7, 79, 6, false},
                                         {3, 0, 0, 80, 24, false},
                                         {3, 0, 0, 79, 25, false},
                                         {1, 0, 0, 79, 24, false},
                                         {1, 2, 3, 39, 24, true}}) {
    SCOPED_TRACE(::testing::Message() << int(c.x1) << "," << int(c.y1) << "," << int(c.x2) << ","
                                      << int(c.y2) << " mode " << int(c.mode));
    Start(c.mode);
    kova::SetWindow(t, 1, 1, 30, 20);
    // Cell 4,6 of the window at 1,1 is column 5, row 7 of the screen, the position expected again
    // after a refusal.
    kova::GoToCell(t, 4, 6);
    kova::SetWindow(t, c.x1, c.y1, c.x2, c.y2);
    if (c.taken) {
      EXPECT_EQ(t.WindowLeft, c.x1);
      EXPECT_EQ(t.WindowTop, c.y1);
      EXPECT_EQ(t.WindowRight, c.x2);
      EXPECT_EQ(t.WindowBottom, c.y2);
      EXPECT_EQ(BiosCursor(), std::make_pair(int(c.x1), int(c.y1)));
    } else {
      EXPECT_EQ(t.WindowLeft, 1);
      EXPECT_EQ(t.WindowTop, 1);
      EXPECT_EQ(t.WindowRight, 30);
      EXPECT_EQ(t.WindowBottom, 20);
      EXPECT_EQ(BiosCursor(), std::make_pair(5, 7));
    }
  }
}

// A cell outside the window is not clamped to the nearest edge. The window is 40 by 5 cells, so
// 39,4 is its last cell, and 40,0 or 0,5 leaves the cursor at the home position.
TEST_F(ConsoleTest, GoToCellStaysInsideTheWindow) {
  struct Case {
    uint8_t x, y;
    int column, row;  // absolute cursor afterwards
  };
  Start();
  for (const Case& c : std::vector<Case>{
           {39, 4, 49, 6}, {40, 0, 10, 2}, {0, 5, 10, 2}, {255, 0, 10, 2}, {0, 0, 10, 2}}) {
    SCOPED_TRACE(::testing::Message() << int(c.x) << "," << int(c.y));
    // Setting the window again homes the cursor to 10,2 before each move, so no case depends on
    // where the one before it ended. An x of 255 must not wrap either: in eight bits 10 + 255
    // would give column 9, left of the window.
    kova::SetWindow(t, 10, 2, 49, 6);
    kova::GoToCell(t, c.x, c.y);
    EXPECT_EQ(BiosCursor(), std::make_pair(c.column, c.row));
    // The adapter's own cursor follows the BIOS one.
    EXPECT_EQ(m.CursorColumn(), c.column);
    EXPECT_EQ(m.CursorRow(), c.row);
    EXPECT_EQ(kova::CursorX(t), c.column - 10);
    EXPECT_EQ(kova::CursorY(t), c.row - 2);
  }
}

TEST_F(ConsoleTest, ControlCharactersMoveTheCursorWithinTheWindow) {
  Start();
  kova::SetWindow(t, 10, 2, 49, 6);
  t.TextAttribute = 0x1F;
  // After "abc" the cursor is at column 3; two backspaces take it to 1, where X replaces the b and
  // moves it on to 2.
  Write("abc\x08\x08X");
  EXPECT_EQ(m.Text(10, 2, 3), "aXc");  // BS moves back without erasing
  EXPECT_EQ(m.Attr(11, 2), 0x1F);
  EXPECT_EQ(kova::CursorX(t), 2);
  Write("\r\x08\x08");  // CR to the window's left edge, BS stops there
  EXPECT_EQ(kova::CursorX(t), 0);
  // Two line feeds go from window row 0 to row 2, which is screen row 4. The Z then leaves the
  // cursor at screen column 11, where the bell below must keep it.
  Write("\n\nZ");  // LF keeps the column
  EXPECT_EQ(m.Text(10, 4, 1), "Z");
  const uint32_t beeps = m.pc.video().beeps();
  Write("\x07");
  EXPECT_EQ(m.pc.video().beeps(), beeps + 1);
  EXPECT_EQ(m.CursorColumn(), 11);
  EXPECT_EQ(m.CursorRow(), 4);
  EXPECT_EQ(m.Text(10, 4, 2), "Z ");  // BEL stores nothing
}

TEST_F(ConsoleTest, FortyCharactersWrapAndScrollOnlyTheWindow) {
  Start();
  // Each row gets a letter of its own, A for row 0 to Y for row 24, so after a scroll the letter
  // tells which row a line came from.
  for (int r = 0; r < 25; ++r) {
    kova::WriteDirectAt(t, 0, static_cast<uint8_t>(r), 0x07,
                        std::string(80, static_cast<char>('A' + r)));
  }
  kova::SetWindow(t, 0, 0, 39, 4);
  t.TextAttribute = 0x2E;
  Write(std::string(40, 'x'));
  EXPECT_EQ(m.Text(0, 0, 40), std::string(40, 'x'));
  // The wrap happens as soon as the last column is filled, not when the next character arrives.
  // This is why a full line on the bottom row scrolls the window at once.
  EXPECT_EQ(kova::CursorX(t), 0);
  EXPECT_EQ(kova::CursorY(t), 1);

  kova::GoToCell(t, 0, 4);
  Write(std::string(40, 'y'));
  // The window scrolled: its old row 1 is on top, the y's one up, a blank bottom row.
  EXPECT_EQ(m.Text(0, 0, 40), std::string(40, 'B'));
  EXPECT_EQ(m.Text(0, 3, 40), std::string(40, 'y'));
  EXPECT_EQ(m.Text(0, 4, 40), std::string(40, ' '));
  // The row that scrolls in takes the current TextAttribute, not the 0x07 of the rows that were
  // there before; both ends are checked.
  EXPECT_EQ(m.Attr(0, 4), 0x2E);
  EXPECT_EQ(m.Attr(39, 4), 0x2E);
  EXPECT_EQ(kova::CursorX(t), 0);
  EXPECT_EQ(kova::CursorY(t), 4);
  // Cells beside and below the window are untouched.
  EXPECT_EQ(m.Text(40, 0, 40), std::string(40, 'A'));
  EXPECT_EQ(m.Text(40, 4, 40), std::string(40, 'E'));
  EXPECT_EQ(m.Text(0, 5, 80), std::string(80, 'F'));

  Write("\n");  // LF on the bottom row scrolls too
  // The y's moved from row 4 to row 3 when their own line wrapped, and this line feed lifts them
  // to row 2. The cursor stays on the bottom row.
  EXPECT_EQ(m.Text(0, 2, 40), std::string(40, 'y'));
  EXPECT_EQ(kova::CursorY(t), 4);
}

// A write goes straight into the cells when it ends before the window's right edge; one that
// reaches the edge wraps there, and a control character acts where it stands, padding included.
TEST_F(ConsoleTest, WritesUpToTheRightEdgeAndAcrossIt) {
  struct Case {
    uint8_t x;
    std::function<void(kova::Toolkit&)> write;
    std::string row0, row1;  // the window's first two rows
    int cursor_x, cursor_y;
  };
  const auto text = [](std::string s) {
    return [s](kova::Toolkit& tk) { kova::WriteText(tk, kova::kConsole, s); };
  };
  // The window is 10 cells wide. "abc" from column 6 ends at column 8 and stays on its row, while
  // from column 7 it fills column 9 and the cursor wraps to 0,1. The zero-padded 5 is "00005":
  // three zeros fit from column 7 and "05" goes to the next row. In "ab\ncd" the line feed keeps
  // column 6, so "cd" starts there.
  const std::vector<Case> cases = {
      {0, text("abc"), "abc       ", "          ", 3, 0},
      {6, text("abc"), "      abc ", "          ", 9, 0},
      {7, text("abc"), "       abc", "          ", 0, 1},
      {9, text("ab"), "         a", "b         ", 1, 1},
      {2, text("a\rb"), "b a       ", "          ", 1, 0},
      {4, text("ab\ncd"), "    ab    ", "      cd  ", 8, 1},
      {5, text(""), "          ", "          ", 5, 0},
      {7, [](kova::Toolkit& tk) { kova::WriteLong(tk, kova::kConsole, 5, kova::ZeroPadded(5)); },
       "       000", "05        ", 2, 1},
  };
  Start();
  kova::SetWindow(t, 10, 2, 19, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row0);
    // The cases share one window, so the text of the case before has to go first; otherwise the
    // blanks in the expected rows would not match.
    kova::ClearWindow(t);
    kova::GoToCell(t, c.x, 0);
    c.write(t);
    EXPECT_EQ(m.Text(10, 2, 10), c.row0);
    EXPECT_EQ(m.Text(10, 3, 10), c.row1);
    EXPECT_EQ(kova::CursorX(t), c.cursor_x);
    EXPECT_EQ(kova::CursorY(t), c.cursor_y);
    // The controller counts cells, not bytes, from the start of the screen. For the first case
    // this is 2 * 80 + 10 + 3 = 173. It must follow on the direct path as well as after a wrap.
    EXPECT_EQ(m.pc.video().crtc_cursor_location(), (2 + c.cursor_y) * 80 + 10 + c.cursor_x);
    EXPECT_EQ(m.Text(20, 2, 1), " ");  // nothing beyond the window
  }
}

TEST_F(ConsoleTest, FortyColumnModeUsesShortRowsAndTheControllerFollows) {
  Start(1);
  Write(std::string(40, 'q'));
  Write("rs");
  EXPECT_EQ(Text40(0, 0, 40), std::string(40, 'q'));
  EXPECT_EQ(Text40(0, 1, 2), "rs");
  EXPECT_EQ(BiosCursor(), std::make_pair(2, 1));
  // A row counts 40 cells here, so row 1, column 2 is location 42. With a fixed width of 80 the
  // hardware cursor would be shown a row too low.
  EXPECT_EQ(m.pc.video().crtc_cursor_location(), 1 * 40 + 2);
  kova::ClearWindow(t);
  EXPECT_EQ(Text40(0, 0, 40), std::string(40, ' '));
  EXPECT_EQ(m.pc.video().crtc_cursor_location(), 0);
}

TEST_F(ConsoleTest, ClearWindowBlanksOnlyTheWindowInTheCurrentColour) {
  Start();
  kova::WriteDirectAt(t, 0, 3, 0x07, std::string(80, '#'));
  kova::SetWindow(t, 5, 3, 9, 3);
  t.TextAttribute = 0x47;
  // Moves the cursor off the window's home, so that the check at the end proves that clearing
  // brings it back to 5,3.
  kova::GoToCell(t, 2, 0);
  kova::ClearWindow(t);
  EXPECT_EQ(m.Row(3), std::string(5, '#') + std::string(5, ' ') + std::string(70, '#'));
  EXPECT_EQ(m.Attr(5, 3), 0x47);
  EXPECT_EQ(m.Attr(10, 3), 0x07);
  EXPECT_EQ(BiosCursor(), std::make_pair(5, 3));
}

// The console as a teletype that takes one character at a time over its own copy of video
// memory: a control character acts on the cursor, every other one is stored with the colour,
// the right edge wraps and a line feed on the bottom row moves the window's rows up by one.
// What the console's runs of cells and its scroll of a whole-width window do must be this.
class TeletypeModel {
 public:
  TeletypeModel(const kova::Toolkit& t, const pc::VideoHardware& video)
      : t_(t), base_(video.display_base()), columns_(video.columns()) {
    std::memcpy(memory_.data(), video.Memory(0xB0000), memory_.size());
    uint8_t ch, cl;
    video.GetCursor(0, &ch, &cl, &row_, &column_);
  }
  void Put(std::string_view text) {
    for (const char ch : text) {
      const auto c = static_cast<uint8_t>(ch);
      if (c == 7) {
        ++beeps_;
      } else if (c == 8) {
        if (column_ > t_.WindowLeft) --column_;
      } else if (c == 10) {
        LineFeed();
      } else if (c == 13) {
        column_ = t_.WindowLeft;
      } else {
        Cell(column_, row_)[0] = c;
        Cell(column_, row_)[1] = t_.TextAttribute;
        if (++column_ > t_.WindowRight) column_ = t_.WindowLeft, LineFeed();
      }
    }
  }
  void Clear() {
    for (unsigned r = t_.WindowTop; r <= t_.WindowBottom; ++r) Blank(r);
    column_ = t_.WindowLeft, row_ = t_.WindowTop;
  }
  void Expect(const rig::Machine& m, uint32_t beeps_before) const {
    const pc::VideoHardware& video = m.pc.video();
    const uint8_t* shown = video.Memory(0xB0000);
    const auto differs = std::mismatch(shown, shown + memory_.size(), memory_.begin()).first;
    ASSERT_EQ(differs, shown + memory_.size())
        << "video memory differs from " << std::hex << 0xB0000 + (differs - shown);
    uint8_t ch, cl, row, column;
    video.GetCursor(0, &ch, &cl, &row, &column);
    EXPECT_EQ(std::make_pair(column, row), std::make_pair(column_, row_));
    EXPECT_EQ(video.crtc_cursor_location(), row_ * columns_ + column_);
    EXPECT_EQ(video.beeps(), beeps_before + beeps_);
  }

 private:
  uint8_t* Cell(unsigned column, unsigned row) {
    return &memory_[(base_ - 0xB0000 + 2u * (row * columns_ + column)) & 0xFFFF];
  }
  void Blank(unsigned row) {
    for (unsigned c = t_.WindowLeft; c <= t_.WindowRight; ++c) {
      Cell(c, row)[0] = ' ';
      Cell(c, row)[1] = t_.TextAttribute;
    }
  }
  void LineFeed() {
    if (row_ < t_.WindowBottom) {
      ++row_;
      return;
    }
    for (unsigned r = t_.WindowTop; r < t_.WindowBottom; ++r) {
      for (unsigned c = t_.WindowLeft; c <= t_.WindowRight; ++c) {
        Cell(c, r)[0] = Cell(c, r + 1)[0];
        Cell(c, r)[1] = Cell(c, r + 1)[1];
      }
    }
    Blank(t_.WindowBottom);
  }

  const kova::Toolkit& t_;
  uint32_t base_;
  unsigned columns_;
  std::array<uint8_t, 0x10000> memory_{};
  uint8_t column_ = 0, row_ = 0;
  uint32_t beeps_ = 0;
};

// Random writes, windows and colours over random video memory, in the three screen layouts:
// the console's short-write path, its run of cells, its scroll of a window as wide as the
// screen and its row fill leave every byte of video memory and the cursor where the model
// taking one character at a time leaves them.
TEST_F(ConsoleTest, EveryWriteLeavesMemoryAsOneCharacterAtATimeWould) {
  std::mt19937 random(2026);
  auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
  for (const uint8_t mode : {uint8_t{3}, uint8_t{1}, uint8_t{7}}) {
    Start(mode);
    const unsigned last_column = t.ScreenLastColumn, last_row = t.ScreenLastRow;
    for (int trial = 0; trial < 60; ++trial) {
      SCOPED_TRACE(testing::Message() << "mode " << int{mode} << ", trial " << trial);
      uint8_t* memory = m.pc.video().Memory(0xB0000);
      for (uint32_t i = 0; i < 0x10000; ++i) memory[i] = static_cast<uint8_t>(random());
      // Half the windows are as wide as the screen (the scroll in one piece).
      const unsigned left = below(2) ? 0 : below(last_column + 1);
      const unsigned right =
          left == 0 && below(2) ? last_column : left + below(last_column + 1 - left);
      const unsigned top = below(last_row + 1);
      const unsigned bottom = top + below(last_row + 1 - top);
      kova::SetWindow(t, static_cast<uint8_t>(left), static_cast<uint8_t>(top),
                      static_cast<uint8_t>(right), static_cast<uint8_t>(bottom));
      kova::GoToCell(t, static_cast<uint8_t>(below(right - left + 1)),
                     static_cast<uint8_t>(below(bottom - top + 1)));
      t.TextAttribute = static_cast<uint8_t>(random());
      for (int op = 0; op < 12; ++op) {
        TeletypeModel model(t, m.pc.video());
        const uint32_t beeps = m.pc.video().beeps();
        std::string text(below(3) == 0 ? below(4) : below(200), ' ');
        for (char& c : text) {
          // Mostly characters to store (some of them below 0x20), now and then one that acts.
          static constexpr char kActing[] = {7, 8, 10, 13};
          c = below(8) == 0 ? kActing[below(4)] : static_cast<char>(random());
        }
        switch (below(5)) {
          case 0:
            kova::ClearWindow(t);
            model.Clear();
            break;
          case 1:
            if (!text.empty()) kova::WriteChar(t, kova::kConsole, static_cast<uint8_t>(text[0]));
            model.Put(text.substr(0, 1));
            break;
          case 2:
            kova::WriteLineEnd(t, kova::kConsole);
            model.Put("\r\n");
            break;
          default:
            Write(text);
            model.Put(text);
            break;
        }
        model.Expect(m, beeps);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Each case writes one field at the window's home; `text` is what appears.
struct FieldCase {
  const char* name;
  // The sink is a parameter so that the same call can be run once on the console and once on an
  // open text file.
  std::function<void(kova::Toolkit&, kova::TextSink)> write;
  std::string text;
};

// The width is a minimum: shorter text is padded on the left, longer text goes out whole, and a
// negative width pads nothing. For WriteLong a high byte of 0x0A asks for zeros and the low byte
// is the width, so 0x0A05 turns 12 into "00012". With another high byte, as in 0x0B03, only the
// width of 3 counts and blanks are used. Zeros are put before the finished number, sign included,
// so -5 in three places is "0-5".
std::vector<FieldCase> FieldCases() {
  using kova::Toolkit, kova::TextSink;
  // The ties are exact in binary: 115200 / 4096 is 28.125 and 115200 / 20480 is 5.625. Rounding
  // half to even would give 28.12 and 5.62, so these cases fail if that rule slips in. The value
  // just below 0.125 must still go down to 0.12. INT32_MIN is there because its magnitude does not
  // fit in 32 signed bits.
  return {
      {"text width 0", [](Toolkit& t, TextSink s) { WriteText(t, s, "abc", 0); }, "abc"},
      {"text narrower", [](Toolkit& t, TextSink s) { WriteText(t, s, "abcdef", 3); }, "abcdef"},
      {"text negative", [](Toolkit& t, TextSink s) { WriteText(t, s, "ab", -5); }, "ab"},
      {"text padded", [](Toolkit& t, TextSink s) { WriteText(t, s, "ab", 5); }, "   ab"},
      {"char", [](Toolkit& t, TextSink s) { WriteChar(t, s, 'z'); }, "z"},
      {"char width 3", [](Toolkit& t, TextSink s) { WriteChar(t, s, 'z', 3); }, "  z"},
      {"bool true", [](Toolkit& t, TextSink s) { WriteBool(t, s, true, 6); }, "  TRUE"},
      {"bool false", [](Toolkit& t, TextSink s) { WriteBool(t, s, false); }, "FALSE"},
      {"long 0x0A05", [](Toolkit& t, TextSink s) { WriteLong(t, s, 12, 0x0A05); }, "00012"},
      {"long 65535", [](Toolkit& t, TextSink s) { WriteLong(t, s, 65535, 0x0A05); }, "65535"},
      {"long 0x0A04", [](Toolkit& t, TextSink s) { WriteLong(t, s, 1, 0x0A04); }, "0001"},
      {"long 0x0A03", [](Toolkit& t, TextSink s) { WriteLong(t, s, 5, 0x0A03); }, "005"},
      {"long width 3", [](Toolkit& t, TextSink s) { WriteLong(t, s, 7, 3); }, "  7"},
      {"long too long", [](Toolkit& t, TextSink s) { WriteLong(t, s, 1234, 3); }, "1234"},
      {"long zero", [](Toolkit& t, TextSink s) { WriteLong(t, s, 0, 1); }, "0"},
      {"long negative", [](Toolkit& t, TextSink s) { WriteLong(t, s, -42, 5); }, "  -42"},
      {"long negative zeros", [](Toolkit& t, TextSink s) { WriteLong(t, s, -5, 0x0A03); }, "0-5"},
      {"long other high byte", [](Toolkit& t, TextSink s) { WriteLong(t, s, 9, 0x0B03); }, "  9"},
      {"long min", [](Toolkit& t, TextSink s) { WriteLong(t, s, INT32_MIN, 10); }, "-2147483648"},
      {"real", [](Toolkit& t, TextSink s) { WriteReal(t, s, 3.14159, 10, 2); }, "      3.14"},
      {"real no decimals", [](Toolkit& t, TextSink s) { WriteReal(t, s, 7.6, 4, 0); }, "   8"},
      {"real negative", [](Toolkit& t, TextSink s) { WriteReal(t, s, -0.25, 6, 2); }, " -0.25"},
      {"real wide", [](Toolkit& t, TextSink s) { WriteReal(t, s, 115200.0, 3, 2); }, "115200.00"},
      // Ties round away from zero, as a reader of a rate expects.
      {"real tie 115200 / 4096",
       [](Toolkit& t, TextSink s) { WriteReal(t, s, 115200.0 / 4096, 10, 2); }, "     28.13"},
      {"real tie 115200 / 20480",
       [](Toolkit& t, TextSink s) { WriteReal(t, s, 115200.0 / 20480, 10, 2); }, "      5.63"},
      {"real tie negative", [](Toolkit& t, TextSink s) { WriteReal(t, s, -2.5, 3, 0); }, " -3"},
      {"real carry into a new digit", [](Toolkit& t, TextSink s) { WriteReal(t, s, 999.5, 0, 0); },
       "1000"},
      {"real just below a tie",
       [](Toolkit& t, TextSink s) { WriteReal(t, s, 0.125 - 1e-12, 0, 2); }, "0.12"},
      {"line end", [](Toolkit& t, TextSink s) { WriteLineEnd(t, s); }, "\r\n"},
  };
}

TEST_F(ConsoleTest, FieldWidthsOnTheConsole) {
  Start();
  for (const FieldCase& c : FieldCases()) {
    if (c.text == "\r\n") continue;  // control bytes do not show as cells
    SCOPED_TRACE(c.name);
    kova::ClearWindow(t);
    c.write(t, kova::kConsole);
    // Reads one cell more than the text has. As the window was cleared just before, a blank there
    // shows that the field wrote nothing beyond its end.
    EXPECT_EQ(m.Text(0, 0, static_cast<int>(c.text.size()) + 1), c.text + " ");
    EXPECT_EQ(m.CursorColumn(), static_cast<int>(c.text.size()));
  }
}

// Real files in a temporary folder.
class ConsoleFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in the string it is given, so the pattern must be writable and is
  // itself the result. The check is an EXPECT because an ASSERT cannot be used in a function that
  // returns a value.
  static std::string MakeFolder() {
    std::string pattern = (fs::temp_directory_path() / "kova-console-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    return pattern;
  }
  ~ConsoleFileTest() override { fs::remove_all(dir_); }
  // Opened as binary so that "\r\n" is compared byte for byte. A file that does not exist reads as
  // an empty string.
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The order of these members matters: they are initialised as declared, and each of files_, m
  // and t is built from the ones above it. The folder must exist before files_ is given its name.
  std::string dir_ = MakeFolder();
  host::Printers printers_{"/nonexistent/lp"};
  host::PosixFileHost files_{printers_, dir_};
  rig::Machine m{files_};
  kova::Toolkit t{m.pc};
};

TEST_F(ConsoleFileTest, FieldWidthsInATextFile) {
  kova::ConsoleInit(t);
  pc::TextFile file;
  m.pc.dos().Assign(file, "OUT.TXT");
  m.pc.dos().Rewrite(file);
  std::string expected;
  // The fields follow each other with no separator, so one comparison at the end covers them all,
  // and a missing or extra byte in one field shifts everything after it.
  for (const FieldCase& c : FieldCases()) {
    c.write(t, &file);
    expected += c.text;
  }
  // A text longer than any stack buffer goes out whole as well.
  const std::string long_text(1000, 'L');
  // 1000 characters in a field of 1200 leave 200 blanks in front, so both the padding and the text
  // are long.
  kova::WriteText(t, &file, long_text, 1200);
  expected += std::string(200, ' ') + long_text;
  m.pc.dos().Close(file);
  EXPECT_EQ(m.pc.dos().IoResult(), 0);
  EXPECT_EQ(Read("OUT.TXT"), expected);
  // Nothing went to the screen.
  EXPECT_EQ(m.Row(0), std::string(80, ' '));
}

// The HEX view's line label: the line number as five digits with leading zeros, the same on
// the screen and in a file, up to the largest number a line can have.
TEST_F(ConsoleFileTest, LineLabelsGiveFiveDigits) {
  // The label takes its number from LineNumber, which is set on the Program, so this test uses a
  // Program on the fixture's machine in place of the plain toolkit t.
  kova::Program p{m.pc};
  kova::ConsoleInit(p);
  pc::TextFile file;
  m.pc.dos().Assign(file, "OUT.TXT");
  m.pc.dos().Rewrite(file);
  std::string expected;
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {0, "L:00000  "}, {7, "L:00007  "}, {4096, "L:04096  "}, {65535, "L:65535  "}};
  for (const auto& [number, label] : cases) {
    p.LineNumber = number;
    // Each label has nine characters: "L:", five digits and two blanks. Going home each time lets
    // the next label cover the last one fully, with no clearing in between.
    kova::GoToCell(p, 0, 0);
    kova::WriteLineLabel(p, kova::kConsole);
    EXPECT_EQ(m.Text(0, 0, 9), label);
    EXPECT_EQ(m.CursorColumn(), 9);
    kova::WriteLineLabel(p, &file);
    expected += label;
  }
  m.pc.dos().Close(file);
  EXPECT_EQ(m.pc.dos().IoResult(), 0);
  EXPECT_EQ(Read("OUT.TXT"), expected);
}

TEST_F(ConsoleFileTest, FailedFileWriteEndsTheProgramWithTheIoCode) {
  kova::ConsoleInit(t);
  pc::TextFile file;
  m.pc.dos().Assign(file, "OUT.TXT");  // never opened
  bool returned = false;
  // The failed write does not return to its caller. It ends the program from inside the lambda, so
  // the flag stays false and the I/O error becomes the exit code.
  const int code = m.pc.RunProgram([&] {
    kova::WriteText(t, &file, "x", 4);
    returned = true;
  });
  EXPECT_FALSE(returned);
  EXPECT_EQ(code, pc::kIoNotForOutput);
}

TEST_F(ConsoleTest, ExtendedKeyGivesZeroThenItsScanCode) {
  Start();
  // An extended key has 0 in the low byte of its word and the scan code in the high byte. The
  // first read gives the 0 and keeps 0x3B, which is 59, for the second read, ahead of the a
  // already waiting in the buffer.
  m.Key(0x3B00);  // F1
  m.Key(0x1E61);  // a
  EXPECT_TRUE(kova::KeyAvailable(t));
  EXPECT_EQ(kova::ReadKeyCode(t), 0);
  EXPECT_TRUE(kova::KeyAvailable(t));
  EXPECT_EQ(kova::ReadKeyCode(t), 59);
  EXPECT_EQ(kova::ReadKeyCode(t), 'a');
  EXPECT_FALSE(kova::KeyAvailable(t));
  // KeyAvailable leaves the key in the buffer.
  m.Key(0x2C7A);
  EXPECT_TRUE(kova::KeyAvailable(t));
  EXPECT_TRUE(kova::KeyAvailable(t));
  EXPECT_EQ(kova::ReadKeyCode(t), 'z');
}

TEST_F(ConsoleTest, ShiftFlagsReadTheBiosByte) {
  Start();
  m.Shift(pc::kShiftLeft | pc::kShiftAlt);
  EXPECT_EQ(kova::ShiftFlags(t), pc::kShiftLeft | pc::kShiftAlt);
  // The flags are the present state and are not queued as keys are, so they read 0 as soon as the
  // keys are up.
  m.Shift(0);
  EXPECT_EQ(kova::ShiftFlags(t), 0);
}

// The break is pending before the step begins, yet the write case still shows its "ab": the check
// comes after the output. Each case needs a machine of its own because the step ends the program.
TEST_F(ConsoleTest, CtrlBreakEndsTheProgramAtTheNextKeyReadOrWrite) {
  struct Case {
    const char* name;
    std::function<void(kova::Toolkit&)> step;
    std::string shown;  // on row 0 before "^C"
  };
  for (const Case& c : std::vector<Case>{
           {"key read", [](kova::Toolkit& k) { kova::ReadKeyCode(k); }, ""},
           {"console write", [](kova::Toolkit& k) { WriteText(k, kova::kConsole, "ab"); }, "ab"},
       }) {
    SCOPED_TRACE(c.name);
    rig::Machine machine;
    kova::Toolkit k(machine.pc);
    kova::ConsoleInit(k);
    kova::VideoInit(k);
    machine.pc.keyboard().PushCtrlBreak(machine.host.Now());
    machine.Key(0x1F73);  // typed after the break: dropped
    bool returned = false;
    const int code = machine.pc.RunProgram([&] {
      c.step(k);
      returned = true;
    });
    EXPECT_FALSE(returned);
    EXPECT_EQ(code, 255);
    // The exit code is 255, but the end does not count as a run-time error, so no error address
    // may be set.
    EXPECT_FALSE(machine.pc.has_error_address());
    // "^C" follows whatever the step wrote, and a line end comes after it, which puts the cursor
    // at column 0 of row 1.
    EXPECT_EQ(machine.Text(0, 0, static_cast<int>(c.shown.size()) + 3), c.shown + "^C ");
    EXPECT_EQ(machine.CursorColumn(), 0);
    EXPECT_EQ(machine.CursorRow(), 1);
    // The break is used up when the program ends: the flag is cleared and the key typed after it
    // is gone from the buffer.
    EXPECT_FALSE(k.BreakPending);
    uint16_t word = 0;
    EXPECT_FALSE(machine.pc.KeyPeek(&word));
  }
}

TEST_F(ConsoleTest, CtrlBreakEntryReadsAsThree) {
  // The word 0 in the buffer without the break interrupt (the flag already taken).
  Start();
  // The low byte is 0, as for an extended key, but the scan code is 0 too. Such a word must read
  // as the single code 3, with no second byte left pending.
  m.Key(0x0000);
  EXPECT_EQ(kova::ReadKeyCode(t), 3);
  EXPECT_FALSE(kova::KeyAvailable(t));
}

}  // namespace
