// Screen save and restore on the emulated PC: a panel scribbles over everything and the
// restore brings back the screen, the colour, the window, the cursor and its shape, and the
// border.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/rig.h"
#include "tests/support.h"
#include "video/toolkit.h"

namespace {

class ScreenSaveTest : public support::ToolkitTest {
 protected:
  std::string Screen() const {
    std::string s;
    for (int r = 0; r < 25; ++r) s += m.Row(r);
    return s;
  }
  // What a panel does: its own colours, window, text, hidden cursor and border.
  void Scribble() {
    for (uint8_t r = 0; r < 25; ++r) kova::FillRowCells(t, 0, r, 0x70, 80, '%');
    t.TextAttribute = 0x4E;
    kova::SetWindow(t, 2, 2, 20, 10);
    kova::WriteText(t, kova::kConsole, "panel");
    kova::SetCursorShape(t, 0, 0, 1);
    kova::SetBorder(t, 0x30);
    t.ScreenMode = 0x0107;
  }
};

TEST_F(ScreenSaveTest, RestoreBringsBackScreenColourWindowCursorAndShape) {
  Start();
  for (uint8_t r = 0; r < 25; ++r) {
    kova::FillRowCells(t, 0, r, static_cast<uint8_t>(r + 1), 80, static_cast<uint8_t>('a' + r));
  }
  t.TextAttribute = 0x1F;
  kova::SetWindow(t, 5, 3, 70, 20);
  kova::GoToCell(t, 12, 7);
  kova::SetCursorShape(t, 4, 7, 0);
  kova::SetBorder(t, 0x20);
  const std::string screen = Screen();
  uint8_t attributes[4000];
  std::memcpy(attributes, m.pc.video().Memory(t.VideoBase), sizeof attributes);

  kova::SaveScreen(t, t.PanelScreenSave);
  Scribble();
  EXPECT_FALSE(m.pc.video().crtc_cursor_visible());
  kova::RestoreScreen(t, t.PanelScreenSave);

  EXPECT_EQ(Screen(), screen);
  EXPECT_EQ(std::memcmp(attributes, m.pc.video().Memory(t.VideoBase), sizeof attributes), 0);
  EXPECT_EQ(t.TextAttribute, 0x1F);
  EXPECT_EQ(t.WindowLeft, 5);
  EXPECT_EQ(t.WindowTop, 3);
  EXPECT_EQ(t.WindowRight, 70);
  EXPECT_EQ(t.WindowBottom, 20);
  EXPECT_EQ(BiosCursor(), std::make_pair(17, 10));
  EXPECT_EQ(m.CursorColumn(), 17);
  EXPECT_EQ(m.CursorRow(), 10);
  EXPECT_TRUE(m.pc.video().crtc_cursor_visible());
  EXPECT_EQ(m.pc.video().crtc_cursor_start(), 4);
  EXPECT_EQ(m.pc.video().crtc_cursor_end(), 7);
  EXPECT_EQ(m.pc.video().border(), 2);
  EXPECT_EQ(t.ScreenMode, 3);

  // A record may be restored again.
  Scribble();
  kova::RestoreScreen(t, t.PanelScreenSave);
  EXPECT_EQ(Screen(), screen);
  EXPECT_EQ(BiosCursor(), std::make_pair(17, 10));
}

TEST_F(ScreenSaveTest, RecordHoldsTheStateAsTaken) {
  struct Case {
    uint8_t mode;
    uint8_t crtc_high, crtc_low;  // what the monochrome controller's ports gave
  };
  // Cursor at row 3, column 4: location 244 on an 80-column screen. Only the monochrome
  // adapter answers at its own ports.
  for (const Case& c : std::vector<Case>{{3, 0xFF, 0xFF}, {7, 0x00, 244}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Start(c.mode);
    kova::SetWindow(t, 1, 1, 60, 20);
    kova::GoToCell(t, 3, 2);
    t.TextAttribute = 0x2A;
    m.pc.video().SetBorder(5);
    m.pc.video().SetCursorShape(0x2B, 0x0C);
    kova::ScreenSave record;
    kova::SaveScreen(t, record);
    EXPECT_EQ(record.Attribute1, 0x2A);
    EXPECT_EQ(record.Attribute2, 0x2A);
    EXPECT_EQ(record.VideoMode, c.mode);
    EXPECT_EQ(record.CursorColumn, 3);
    EXPECT_EQ(record.CursorRow, 2);
    EXPECT_EQ(record.Left, 1);
    EXPECT_EQ(record.Top, 1);
    EXPECT_EQ(record.Right, 60);
    EXPECT_EQ(record.Bottom, 20);
    EXPECT_EQ(record.CrtcCursorHigh, c.crtc_high);
    EXPECT_EQ(record.CrtcCursorLow, c.crtc_low);
    EXPECT_EQ(record.Border, 0x50);
    EXPECT_EQ(record.SavedScreenMode, c.mode);
    EXPECT_EQ(record.CursorStart, 0x0B);
    EXPECT_EQ(record.CursorEnd, 0x0C);
    EXPECT_EQ(record.CursorControl, 1);
  }
}

TEST_F(ScreenSaveTest, CursorOutsideTheWindowComesBackHome) {
  Start();
  kova::SetWindow(t, 10, 5, 70, 20);
  m.pc.video().SetCursorPosition(0, 2, 3);  // left of and above the window
  kova::SaveScreen(t, t.MainScreenSave);
  kova::SetWindow(t, 0, 0, 79, 24);
  kova::GoToCell(t, 40, 22);
  kova::RestoreScreen(t, t.MainScreenSave);
  EXPECT_EQ(BiosCursor(), std::make_pair(10, 5));
}

TEST_F(ScreenSaveTest, ModeIsResetOnlyWhenItChanged) {
  // Beyond the 4000 saved bytes only a mode change (which clears video memory) is visible.
  struct Case {
    uint8_t mode_between;
    char beyond_after;
  };
  for (const Case& c : std::vector<Case>{{3, '@'}, {1, ' '}}) {
    SCOPED_TRACE(static_cast<int>(c.mode_between));
    Start();
    kova::WriteDirectAt(t, 0, 0, 0x07, "top");
    kova::SaveScreen(t, t.PanelScreenSave);
    kova::SetVideoMode(t, c.mode_between);
    m.pc.video().Memory(t.VideoBase + 4096)[0] = '@';
    kova::RestoreScreen(t, t.PanelScreenSave);
    EXPECT_EQ(m.pc.video().mode(), 3);
    EXPECT_EQ(m.Text(0, 0, 3), "top");
    EXPECT_EQ(static_cast<char>(m.pc.video().Memory(t.VideoBase + 4096)[0]), c.beyond_after);
  }
}

}  // namespace
