// The direct video writer on the emulated PC's video memory: window-relative and absolute
// cells, the 40-column stride, frames, and the BIOS mode, border and cursor-shape calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/rig.h"
#include "tests/support.h"
#include "video/toolkit.h"

namespace {

// Each test calls Start before it looks at cells: At adds its offset to t.VideoBase, which depends
// on the video mode (0xB0000 in mode 7).
class DirectVideoTest : public support::ToolkitTest {
 protected:
  // The cell `offset` bytes from the start of display page 0.
  const uint8_t* At(uint32_t offset) const { return m.pc.video().Memory(t.VideoBase + offset); }
};

TEST_F(DirectVideoTest, WindowRelativeAndAbsoluteWriters) {
  Start();
  kova::SetWindow(t, 0, 1, 79, 23);
  // The cursor is parked away from the cells written, so a writer that moved it would show in the
  // cursor check at the end.
  kova::GoToCell(t, 7, 7);
  kova::WriteDirect(t, 0, 0, 0x1E, "win");
  kova::WriteDirectAt(t, 0, 0, 0x70, "abs");
  // The window's top is row 1, so its cell (0, 0) is screen cell (0, 1). The absolute writer given
  // the same (0, 0) reaches row 0, above the window.
  EXPECT_EQ(m.Text(0, 1, 3), "win");
  EXPECT_EQ(m.Attr(2, 1), 0x1E);
  EXPECT_EQ(m.Text(0, 0, 3), "abs");
  EXPECT_EQ(m.Attr(2, 0), 0x70);

  kova::SetWindow(t, 10, 5, 30, 9);
  kova::GoToCell(t, 3, 3);
  t.TextAttribute = 0x4F;
  // FillCells counts from the window's corner and takes its colour from t.TextAttribute: 10 + 2
  // and 5 + 1 give columns 12 to 15 of row 6. The text check reads one more cell on either side to
  // catch a fill that is too long.
  kova::FillCells(t, 2, 1, 4, '*');
  // Row 24 lies below the window, which ends at row 9, so these two fills also show that
  // FillRowCells ignores it.
  kova::FillRowCells(t, 0, 24, 0x00, 80, ' ');
  kova::FillRowCells(t, 76, 24, 0x70, 4, '=');
  EXPECT_EQ(m.Text(11, 6, 6), " **** ");
  EXPECT_EQ(m.Attr(12, 6), 0x4F);
  EXPECT_EQ(m.Row(24), std::string(76, ' ') + "====");
  EXPECT_EQ(m.Attr(0, 24), 0x00);
  EXPECT_EQ(m.Attr(79, 24), 0x70);
  // None of them moves the cursor.
  EXPECT_EQ(BiosCursor(), std::make_pair(13, 8));
}

TEST_F(DirectVideoTest, TextIsStoredUnchangedAndRunsOnIntoTheNextRow) {
  Start();
  // Six characters from column 77: three fill columns 77 to 79 and the other three start row 4.
  // Control codes are stored as characters, so 0x07 must not beep.
  kova::WriteDirectAt(t, 77, 3, 0x07, std::string("\r\n\x07\x08", 4) + "xy");
  EXPECT_EQ(m.Text(77, 3, 3), "\r\n\x07");
  EXPECT_EQ(m.Text(0, 4, 3), "\x08xy");
  EXPECT_EQ(m.pc.video().beeps(), 0u);
}

// A text stored in one stretch of video memory and one that runs past its end (which wraps
// round to its start) land where cell-by-cell stores put them, on either adapter.
TEST_F(DirectVideoTest, TextRunsOnAcrossTheEndOfVideoMemory) {
  struct Case {
    uint8_t mode, column, row;
  };
  // Colour row 203 from column 120 starts 48 bytes before the end of the 64 KiB; row 255
  // starts past it (wrapped round already); the others stay inside.
  for (const Case c : {Case{3, 120, 203}, Case{3, 70, 255}, Case{3, 70, 24}, Case{7, 70, 255}}) {
    SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << ", row " << int{c.row});
    Start(c.mode);
    // Offset of the page within the 64 KiB that starts at kMonoBase: 0 in mode 7, 0x8000 in mode
    // 3.
    const uint32_t base = t.VideoBase - pc::VideoHardware::kMonoBase;
    const std::string text = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    kova::WriteDirectAt(t, c.column, c.row, 0x1F, text);
    auto cell = [&](size_t i) {
      // The mask is the wrap. In mode 3 at row 203, column 120, the offset is 0x8000 + 32480 + 240
      // = 65488, so 24 characters fit and the 25th, 'O', lands at offset 0.
      const uint32_t offset = (base + c.row * 160u + 2u * (c.column + i)) & 0xFFFFu;
      return m.pc.video().Memory(pc::VideoHardware::kMonoBase + offset);
    };
    for (size_t i = 0; i < text.size(); ++i) {
      ASSERT_EQ(cell(i)[0], text[i]) << "character " << i;
      ASSERT_EQ(cell(i)[1], 0x1F) << "character " << i;
    }
    // The same as cells over it, each with an attribute of its own.
    std::string cells;
    // A cell is the character byte followed by its attribute byte. Using the index as attribute
    // tells these cells from the 0x1F ones beneath and shows up any cell that is out of place.
    for (size_t i = 0; i < text.size(); ++i) cells += {text[i], static_cast<char>(i)};
    kova::WriteCellsAt(t, c.column, c.row, reinterpret_cast<const uint8_t*>(cells.data()),
                       text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      ASSERT_EQ(cell(i)[0], text[i]) << "cell " << i;
      ASSERT_EQ(cell(i)[1], i) << "cell " << i;
    }
  }
}

// Window-relative calls step 80 bytes a row in a 40-column mode, while the absolute ones keep 160.
// Window cell (0, 0) is thus at 1 * 80 + 2 * 2 = 84, but absolute row 1 starts at 160.
TEST_F(DirectVideoTest, FortyColumnModeHalvesTheWindowStrideOnly) {
  Start(1);
  kova::SetWindow(t, 2, 1, 39, 24);
  kova::WriteDirect(t, 0, 0, 0x07, "w");
  kova::FillCells(t, 0, 1, 1, 'f');
  // The low byte is the character, 0x63 or 'c', and the high byte is the attribute, 0x17.
  kova::WriteCell(t, 0, 2, 0x1763);
  kova::WriteDirectAt(t, 0, 1, 0x07, "a");
  kova::FillRowCells(t, 1, 1, 0x07, 1, 'r');
  EXPECT_EQ(At(1 * 80 + 2 * 2)[0], 'w');
  EXPECT_EQ(At(2 * 80 + 2 * 2)[0], 'f');
  EXPECT_EQ(At(3 * 80 + 2 * 2)[0], 'c');
  EXPECT_EQ(kova::ReadCell(t, 0, 2), 0x1763);
  EXPECT_EQ(At(1 * 160)[0], 'a');
  EXPECT_EQ(At(1 * 160 + 2)[0], 'r');
}

TEST_F(DirectVideoTest, CellsAreWordsAddressedModulo256) {
  Start();
  kova::SetWindow(t, 10, 3, 60, 20);
  // Screen column 4 is left of the window, so a window-relative read can reach it only by
  // wrapping.
  kova::WriteDirectAt(t, 4, 3, 0x3A, "Q");
  // Column 10 + 250 wraps to 4; row 3 + 0.
  EXPECT_EQ(kova::ReadCell(t, 250, 0), 0x3A00 | 'Q');
  kova::WriteCell(t, 0, 254, 0x5E21);  // row 3 + 254 wraps to 1
  EXPECT_EQ(m.Text(10, 1, 1), "!");
  EXPECT_EQ(m.Attr(10, 1), 0x5E);
  kova::WriteCell(t, 5, 5, 0x1F41);
  EXPECT_EQ(kova::ReadCell(t, 5, 5), 0x1F41);
  EXPECT_EQ(m.Text(15, 8, 1), "A");
}

TEST_F(DirectVideoTest, DrawFrameDrawsTheBorderAndLeavesItsWindow) {
  struct Case {
    bool double_line;
    uint8_t x1, y1, x2, y2;
    std::string corners;  // top-left, top-right, bottom-left, bottom-right
    char horizontal, vertical;
  };
  for (const Case& c :
       std::vector<Case>{{true, 0, 0, 39, 4, "\xC9\xBB\xC8\xBC", '\xCD', '\xBA'},
                         {false, 20, 10, 30, 13, "\xDA\xBF\xC0\xD9", '\xC4', '\xB3'}}) {
    SCOPED_TRACE(c.double_line ? "double" : "single");
    Start();
    t.TextAttribute = 0x4F;
    kova::DrawFrame(t, c.x1, c.y1, c.x2, c.y2, c.double_line);
    // Both corners belong to the frame, so it is w + 1 cells wide with w - 1 between the corners:
    // 39 - 0 leaves 38 horizontals.
    const int w = c.x2 - c.x1;
    EXPECT_EQ(m.Text(c.x1, c.y1, 1)[0], c.corners[0]);
    EXPECT_EQ(m.Text(c.x2, c.y1, 1)[0], c.corners[1]);
    EXPECT_EQ(m.Text(c.x1, c.y2, 1)[0], c.corners[2]);
    EXPECT_EQ(m.Text(c.x2, c.y2, 1)[0], c.corners[3]);
    EXPECT_EQ(m.Text(c.x1 + 1, c.y1, w - 1), std::string(w - 1, c.horizontal));
    EXPECT_EQ(m.Text(c.x1 + 1, c.y2, w - 1), std::string(w - 1, c.horizontal));
    for (int row = c.y1 + 1; row < c.y2; ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(m.Text(c.x1, row, w + 1),
                std::string(1, c.vertical) + std::string(w - 1, ' ') + c.vertical);
    }
    EXPECT_EQ(m.Attr(c.x2, c.y2), 0x4F);
    EXPECT_EQ(m.Attr(c.x1 + 1, c.y1 + 1), 0x07);  // the inside is not touched
    // Nothing outside the frame is drawn.
    EXPECT_EQ(m.Row(c.y2 + 1), std::string(80, ' '));
    if (c.x2 < 79) {
      EXPECT_EQ(m.Text(c.x2 + 1, c.y1, 1), " ");
    }
    // The new window is the whole frame, border included, with the cursor on the top-left corner.
    // Window cell (0, 0) is therefore the corner itself, and the inside starts at (1, 1).
    EXPECT_EQ(t.WindowLeft, c.x1);
    EXPECT_EQ(t.WindowTop, c.y1);
    EXPECT_EQ(t.WindowRight, c.x2);
    EXPECT_EQ(t.WindowBottom, c.y2);
    EXPECT_EQ(BiosCursor(), std::make_pair(int(c.x1), int(c.y1)));
  }
}

TEST_F(DirectVideoTest, ClearWindowAtClearsTheNewWindow) {
  Start();
  // Dots everywhere make each cleared cell visible as a blank.
  for (uint8_t r = 0; r < 25; ++r) kova::FillRowCells(t, 0, r, 0x07, 80, '.');
  t.TextAttribute = 0x1E;
  kova::ClearWindowAt(t, 20, 5, 59, 19);
  // Both edges are inclusive: columns 20 to 59 are 40 blanks, and rows 5 and 19 are both cleared.
  EXPECT_EQ(m.Row(5), std::string(20, '.') + std::string(40, ' ') + std::string(20, '.'));
  EXPECT_EQ(m.Row(19), m.Row(5));
  EXPECT_EQ(m.Row(4), std::string(80, '.'));
  EXPECT_EQ(m.Row(20), std::string(80, '.'));
  EXPECT_EQ(m.Attr(59, 19), 0x1E);
  EXPECT_EQ(BiosCursor(), std::make_pair(20, 5));
}

TEST_F(DirectVideoTest, SetVideoModeLeavesAnUnchangedModeAlone) {
  Start();
  kova::WriteDirectAt(t, 0, 0, 0x07, "keep");
  kova::SetVideoMode(t, 3);
  EXPECT_EQ(m.Text(0, 0, 4), "keep");
  // A mode that differs is really set: the columns follow it and the kept text is gone from the
  // first cell.
  kova::SetVideoMode(t, 1);
  EXPECT_EQ(m.pc.video().mode(), 1);
  EXPECT_EQ(kova::GetVideoMode(t), 1);
  EXPECT_EQ(t.VideoColumns, 40);
  EXPECT_EQ(t.VideoPage, 0);
  EXPECT_EQ(At(0)[0], ' ');
}

TEST_F(DirectVideoTest, BorderAndCursorShapeRoundTrip) {
  Start();
  for (uint8_t colour = 0; colour < 16; ++colour) {
    m.pc.video().SetBorder(colour);
    const uint8_t value = kova::GetBorder(t);
    // The colour travels in the high four bits, so colour 5 reads as 0x50. SetBorder takes the
    // same form, which lets a caller save the value and hand it back.
    EXPECT_EQ(value, colour << 4);
    // Cleared in between, so that the colour found afterwards can come only from kova::SetBorder.
    m.pc.video().SetBorder(0);
    kova::SetBorder(t, value);
    EXPECT_EQ(m.pc.video().border(), colour);
  }

  // CH holds the start line in its low five bits and control in the two above: 0x4B is control 2
  // and start 11. CL gives the end line.
  struct Shape {
    uint8_t ch, cl;  // as INT 10h function 01h takes them
    uint8_t start, end, control;
  };
  for (const Shape& s : std::vector<Shape>{{0x06, 0x07, 6, 7, 0},
                                           {0x20, 0x00, 0, 0, 1},
                                           {0x2D, 0x1F, 13, 31, 1},
                                           {0x7F, 0x1E, 31, 30, 3},
                                           {0x4B, 0x0C, 11, 12, 2}}) {
    SCOPED_TRACE(static_cast<int>(s.ch));
    m.pc.video().SetCursorShape(s.ch, s.cl);
    // The video side takes page, row, column, whereas GetCursorShape hands back column before row.
    m.pc.video().SetCursorPosition(0, 9, 33);
    uint8_t start, end, control, column, row;
    kova::GetCursorShape(t, &start, &end, &control, &column, &row);
    EXPECT_EQ(start, s.start);
    EXPECT_EQ(end, s.end);
    EXPECT_EQ(control, s.control);
    EXPECT_EQ(column, 33);
    EXPECT_EQ(row, 9);
    // A different shape is set first, so the bytes read below must have been rebuilt from the
    // three fields.
    m.pc.video().SetCursorShape(0, 0);
    kova::SetCursorShape(t, start, end, control);
    uint8_t ch, cl, r, c;
    m.pc.video().GetCursor(0, &ch, &cl, &r, &c);
    EXPECT_EQ(ch, s.ch);
    EXPECT_EQ(cl, s.cl);
  }
  // Out-of-range arguments are masked to the fields.
  kova::SetCursorShape(t, 0xE5, 0xE6, 0xFE);
  // Start 0xE5 keeps five bits, 0x05, and control 0xFE keeps two, 2. CH is then 2 << 5 | 5 = 0x45,
  // while the CRTC value checked here is the bare start line.
  EXPECT_EQ(m.pc.video().crtc_cursor_start(), 0x05);
  uint8_t ch, cl, r, c;
  m.pc.video().GetCursor(0, &ch, &cl, &r, &c);
  EXPECT_EQ(ch, 0x45);
  EXPECT_EQ(cl, 0x06);
}

TEST_F(DirectVideoTest, MonochromeModeWritesAtB000) {
  Start(7);
  EXPECT_EQ(t.VideoBase, 0xB0000u);
  kova::WriteDirectAt(t, 1, 2, 0x70, "m");
  // Row 2, column 1, at two bytes a cell.
  EXPECT_EQ(m.pc.video().Memory(0xB0000 + 2 * 160 + 2)[0], 'm');
  EXPECT_EQ(m.Text(1, 2, 1), "m");
}

}  // namespace
