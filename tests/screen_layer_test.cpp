// The layer over the screen on its own: which row a terminal one row short leaves out, where
// the cursor then stands, the viewer's page over the data window and its moves.
#include "host/screen_layer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using host::Frame;
using host::ScreenLayer;

struct Screen {
  std::array<uint8_t, 4000> cells{};
  Screen() {
    for (size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
  }
  void Put(int row, const std::string& text, uint8_t attribute = 0x07) {
    for (size_t c = 0; c < 80; ++c) {
      cells[(row * 80 + c) * 2] = c < text.size() ? static_cast<uint8_t>(text[c]) : ' ';
      cells[(row * 80 + c) * 2 + 1] = attribute;
    }
  }
  Frame At(int cursor_row) const {
    Frame f;
    f.cells = cells.data();
    f.cursor_row = cursor_row;
    return f;
  }
};

std::string RowOf(const Frame& f, int row) {
  std::string text;
  for (int c = 0; c < 80; ++c) text += static_cast<char>(f.cells[(row * 80 + c) * 2]);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(ScreenLayer, ATerminalOneRowShortLeavesOutTheRowThatCostsLeast) {
  struct Case {
    const char* name;
    int data_top, data_bottom;  // top > bottom: no view
    int blank_row;              // the one row of blanks the screen has, or -1
    int hidden;
  };
  const Case cases[] = {
      {"a view with bars: the data window's top row", 1, 23, -1, 1},
      {"the ANSI view: its top row", 0, 24, -1, 0},
      {"another screen: its lowest blank row", 1, 0, 17, 17},
      {"another screen without a blank row: the last", 1, 0, -1, 24},
  };
  for (const Case& c : cases) {
    Screen s;
    for (int row = 0; row < 25; ++row) {
      if (row != c.blank_row) s.Put(row, "row " + std::to_string(row), row == 5 ? 0x70 : 0x07);
    }
    host::History none(
        0, [](void*) -> int64_t { return 0; }, nullptr);
    ScreenLayer layer(none);
    layer.SetScreen(c.data_top, c.data_bottom);
    layer.SetTerminalRows(24);
    EXPECT_EQ(layer.HiddenRow(s.At(0)), c.hidden) << c.name;
    // The cursor on the row left out is hidden; below it, it moves up with its row.
    const Frame on = layer.Compose(s.At(c.hidden), 0);
    EXPECT_EQ(on.rows, 24) << c.name;
    EXPECT_FALSE(on.cursor_visible) << c.name;
    if (c.hidden < 24) {
      const Frame below = layer.Compose(s.At(c.hidden + 1), 0);
      EXPECT_TRUE(below.cursor_visible) << c.name;
      EXPECT_EQ(below.cursor_row, c.hidden) << c.name;
      EXPECT_EQ(RowOf(below, c.hidden),
                c.hidden + 1 == c.blank_row ? "" : "row " + std::to_string(c.hidden + 1))
          << c.name;
    }
  }
}

TEST(ScreenLayer, TheViewerPagesOverTheDataWindowAndTheWheelLeavesItPastTheEnd) {
  host::History history(
      100, [](void*) -> int64_t { return 0; }, nullptr);
  for (int i = 0; i < 50; ++i) {
    std::array<uint16_t, 80> cells;
    cells.fill(0x0720);
    const std::string text = "kept " + std::to_string(i);
    for (size_t c = 0; c < text.size(); ++c) cells[c] = static_cast<uint8_t>(text[c]) | 0x0700;
    history.Keep(cells.data(), 0);
  }
  Screen s;
  s.Put(0, "top bar", 0x70);
  s.Put(12, "live");
  ScreenLayer layer(history);
  layer.SetScreen(1, 23);
  ScreenLayer::Request request;
  EXPECT_FALSE(layer.TakeKey(0x4900, &request));  // PgUp is the view's while it is closed
  ASSERT_TRUE(layer.TakeKey(ScreenLayer::kOpenKey, &request));

  struct Step {
    uint16_t key;  // 0: a wheel step up (-1) or down (+1) in `wheel`
    int wheel;
    const char* first_row;  // screen row 1 then; nullptr: the history closed
  };
  const Step steps[] = {
      {0, 0, "kept 27"},       // opened: the newest 23 rows, up to "kept 49" on row 23
      {0x4900, 0, "kept 4"},   // PgUp
      {0x4900, 0, "kept 0"},   // and no further than the first row
      {0x5000, 0, "kept 1"},   // Down
      {0x4F00, 0, "kept 27"},  // End
      {0x4700, 0, "kept 0"},   // Home
      {0, 1, "kept 3"},        // the wheel: three rows a step
      {0x4F00, 0, "kept 27"},  // End
      {0, 1, nullptr},         // the wheel down at the end: the live screen again
  };
  for (const Step& step : steps) {
    if (step.key != 0) {
      EXPECT_TRUE(layer.TakeKey(step.key, &request));
    } else if (step.wheel != 0) {
      layer.Wheel(step.wheel);
    }
    const Frame f = layer.Compose(s.At(2), 0);
    if (step.first_row == nullptr) {
      EXPECT_FALSE(layer.open());
      EXPECT_EQ(RowOf(f, 12), "live");
      continue;
    }
    EXPECT_EQ(RowOf(f, 0), "top bar");
    EXPECT_EQ(RowOf(f, 1), step.first_row);
    EXPECT_EQ(RowOf(f, 24).substr(0, 10), " HISTORY  ");
    EXPECT_FALSE(f.cursor_visible);
  }
}

TEST(ScreenLayer, APasteWhileTheHistoryIsOpenGoesIntoTheFindPromptOrNowhere) {
  host::History history(
      100, [](void*) -> int64_t { return 0; }, nullptr);
  for (const std::string text : {"first row", "kept 3", "last row"}) {
    std::array<uint16_t, 80> cells;
    cells.fill(0x0720);
    for (size_t c = 0; c < text.size(); ++c) cells[c] = static_cast<uint8_t>(text[c]) | 0x0700;
    history.Keep(cells.data(), 0);
  }
  Screen s;
  ScreenLayer layer(history);
  layer.SetScreen(1, 23);
  ScreenLayer::Request request;
  ASSERT_TRUE(layer.TakeKey(ScreenLayer::kOpenKey, &request));
  auto paste = [&layer](const std::string& text) {
    layer.PasteStart(0);
    for (char c : text) layer.Pasted(static_cast<uint16_t>(c == '\n' ? 0x1C0D : c));
  };
  // Not asking: dropped, and a notice over the page's top row says so.
  paste("kept");
  Frame f = layer.Compose(s.At(2), 0);
  EXPECT_NE(RowOf(f, 1).find("the paste was not sent"), std::string::npos) << RowOf(f, 1);
  EXPECT_EQ(RowOf(f, 24).find("Find"), std::string::npos);
  // Asking: the text up to its first line end is the query; Enter then finds it.
  EXPECT_TRUE(layer.TakeKey('/', &request));
  paste("kept 3\nlast");
  EXPECT_EQ(RowOf(layer.Compose(s.At(2), 0), 24), " Find (text or hex bytes): kept 3");
  EXPECT_TRUE(layer.TakeKey(0x1C0D, &request));
  f = layer.Compose(s.At(2), 0);
  EXPECT_EQ(RowOf(f, 24).substr(0, 22), " HISTORY  row 2 of 3, ");
  EXPECT_EQ(f.cells[(22 * 80) * 2 + 1], 0x2F) << "the match, highlighted";
}

}  // namespace
