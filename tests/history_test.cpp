// The history of the data window: what the views move out of their window or clear is kept
// once, in order, with its attributes and time (the whole program on the rig); searching it
// for text and for bytes across a HEX dump's lines; its text for a file.
#include "host/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/startup.h"
#include "program_rig.h"

namespace {

using pc::kMillisecond;

int64_t RigClock(void* machine) {
  return static_cast<rig::Machine*>(machine)->pc.Now();
}

std::string Text(const host::HistoryRow& row) {
  std::string text;
  for (uint16_t cell : row.cells) text += static_cast<char>(cell & 0xFF);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

struct Kept {
  std::vector<std::string> rows;
  std::vector<host::HistoryRow> cells;
};

// Runs the program in `view` with `bytes` arriving at 100 ms; what the history kept.
Kept RunView(uint8_t view, const std::string& bytes, size_t capacity = 1000) {
  rig::ProgramRig rig;
  rig.folder.Write("KOVA.OPS", support::SettingsBytes({{support::field::kTerminalType, view}}));
  host::History history(capacity, RigClock, &rig.machine);
  rig.machine.pc.video().SetRowWatcher(&history);
  rig.LineAt(100 * kMillisecond, bytes);
  rig.machine.CtrlCReleasedAt(5000 * kMillisecond);  // the bytes take 3 s at 1200 bit/s
  EXPECT_EQ(rig.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
  Kept kept;
  int64_t last = 0;
  for (uint64_t n = history.first(); n < history.end(); ++n) {
    kept.rows.push_back(Text(history.Row(n)));
    kept.cells.push_back(history.Row(n));
    EXPECT_GE(history.Row(n).time, last);
    last = history.Row(n).time;
  }
  return kept;
}

const std::string kHelpLine = "Press  Alt + H  to get  Kova help menu.";

std::string Lines(int first, int end) {
  std::string bytes;
  for (int i = first; i < end; ++i) bytes += "row " + std::to_string(100 + i) + "\r\n";
  return bytes;
}

std::vector<std::string> Rows(int first, int end) {
  std::vector<std::string> rows;
  for (int i = first; i < end; ++i) rows.push_back("row " + std::to_string(100 + i));
  return rows;
}

TEST(History, EachRowThatLeavesTheWindowIsKeptOnceInOrder) {
  struct Case {
    const char* name;
    uint8_t view;
    std::string bytes;
    std::vector<std::string> kept;
  };
  std::vector<std::string> text_kept{kHelpLine};
  for (const auto& r : Rows(0, 8)) text_kept.push_back(r);
  std::vector<std::string> z80_kept{kHelpLine};
  for (const auto& r : Rows(0, 5)) z80_kept.push_back(r);
  const std::vector<Case> cases{
      // 23 rows: the start-up line and 21 rows stand in the window before the first scroll.
      {"a scroll", kova::kViewText, Lines(0, 30), text_kept},
      // A clear keeps the rows down to the last that holds anything; the scrolls after it
      // keep the rows written since.
      {"a Z80 clear", kova::kViewZ80, Lines(0, 5) + "\xB6" + Lines(5, 7), z80_kept},
      {"an ANSI clear",
       kova::kViewAnsi,
       Lines(0, 3) + "\x1b[2J" + Lines(3, 4),
       {kHelpLine, "row 100", "row 101", "row 102"}},
      {"nothing left", kova::kViewText, Lines(0, 21), {}},
      // Written over in place: a row is kept as it was when the first character or erase
      // goes into it after output was on another row, or after the cursor was sent to its
      // start; once, and not when it comes out with the same text. The clear at the end
      // keeps what stands then.
      {"an ANSI redraw in place",
       kova::kViewAnsi,
       Lines(0, 3) + "\x1b[2;1Hnew 1\x1b[K" + "\x1b[3;1Hrow 101" + "\x1b[4;5H9" +
           "\x1b[5;1Habc\rxyz" + "\x1b[6;1Hone\x1b[6;1Htwo" + "\x1b[2J",
       {"row 100", "row 102", "one", kHelpLine, "new 1", "row 101", "row 902", "xyz", "two"}},
      {"an erase-line",
       kova::kViewAnsi,
       Lines(0, 2) + "\x1b[2;1H\x1b[K\x1b[2J",
       {"row 100", kHelpLine, "", "row 101"}},
      // The Z80 view's cursor command: column 0, row 1 of its window.
      {"a Z80 redraw in place",
       kova::kViewZ80,
       Lines(0, 3) + std::string("\xB5\x00\x01", 3) + "new" + "\xB6",
       {"row 100", kHelpLine, "new 100", "row 101", "row 102"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunView(c.view, c.bytes).rows, c.kept) << c.name;
  }
}

TEST(History, KeepsTheAttributesAndDropsTheOldestFirst) {
  // Red on the first row, the rest plain, then a screen clear: 26 rows with the start-up line.
  const Kept kept =
      RunView(kova::kViewAnsi, "\x1b[31mred\x1b[0m\r\n" + Lines(0, 24) + "\x1b[2J", 10);
  ASSERT_EQ(kept.rows.size(), 10u);
  EXPECT_EQ(kept.rows.front(), "row 114");
  EXPECT_EQ(kept.rows.back(), "row 123");
  EXPECT_EQ(kept.cells.back().cells[0] >> 8, 0x07);

  const Kept all = RunView(kova::kViewAnsi, "\x1b[31mred\x1b[0m\r\n" + Lines(0, 3) + "\x1b[2J");
  ASSERT_EQ(all.rows.size(), 5u);
  EXPECT_EQ(all.rows[1], "red");
  EXPECT_EQ(all.cells[1].cells[0] >> 8, 0x04);  // red on black
  EXPECT_EQ(all.cells[1].cells[2] >> 8, 0x04);
  EXPECT_EQ(all.cells[2].cells[0] >> 8, 0x07);

  // A row written over keeps its colours too.
  const Kept over = RunView(kova::kViewAnsi, "\x1b[31mred\x1b[0m\r\n\x1b[2;1Hnew\x1b[2J");
  ASSERT_EQ(over.rows.size(), 3u);
  EXPECT_EQ(over.rows[0], "red");
  EXPECT_EQ(over.cells[0].cells[0] >> 8, 0x04);
  EXPECT_EQ(over.rows[2], "new");
}

// The program in the TEXT view on the rig, with a history watching its screen.
struct WatchedTextView {
  rig::ProgramRig rig;
  host::History history{100, RigClock, &rig.machine};
  WatchedTextView() {
    rig.folder.Write("KOVA.OPS",
                     support::SettingsBytes({{support::field::kTerminalType, kova::kViewText}}));
    rig.machine.pc.video().SetRowWatcher(&history);
  }
};

TEST(History, SetupPageAndHelpAreNoData) {
  WatchedTextView w;
  rig::ProgramRig& rig = w.rig;
  host::History& history = w.history;
  // Alt+H opens the help, Esc leaves it: its page clears and restores the screen.
  rig.machine.ShiftAt(200 * kMillisecond, pc::kShiftAlt);
  rig.machine.KeyAt(200 * kMillisecond, pc::kKeyAltH);
  rig.machine.ShiftAt(201 * kMillisecond, 0);
  rig.machine.KeyAt(400 * kMillisecond, pc::kKeyEsc);
  rig.LineAt(600 * kMillisecond, Lines(0, 2));
  std::string row2;
  rig.machine.host.At(1400 * kMillisecond, [&] { row2 = rig.machine.Row(2); });
  rig.machine.CtrlCReleasedAt(1500 * kMillisecond);
  EXPECT_EQ(rig.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
  EXPECT_EQ(history.size(), 0u);
  EXPECT_EQ(row2.substr(0, 7), "row 100");
}

// The setup page over a view covers its rows: when they come back as they were (Esc), they
// are not kept again; when they do not (the view changed), they are kept as a clear.
TEST(History, RowsTheSetupPageCoversAreKeptWhenTheyDoNotComeBack) {
  WatchedTextView w;
  rig::ProgramRig& rig = w.rig;
  host::History& history = w.history;
  rig.LineAt(100 * kMillisecond, Lines(0, 2) + "part");
  auto setup = [&rig](int64_t ms, std::vector<uint16_t> keys) {
    rig.machine.ShiftAt(ms * kMillisecond, pc::kShiftAlt);
    rig.machine.KeyAt(ms * kMillisecond, pc::kKeyAltS);
    rig.machine.ShiftAt((ms + 1) * kMillisecond, 0);
    for (uint16_t key : keys) rig.machine.KeyAt((ms += 100) * kMillisecond, key);
  };
  // The host looks at the history (SettleRows) whenever it draws.
  pc::VideoHardware& video = rig.machine.pc.video();
  size_t after_esc = 99;
  setup(600, {pc::kKeyEsc});
  rig.machine.host.At(900 * kMillisecond, [&] { video.SettleRows(); });
  rig.LineAt(1000 * kMillisecond, "ial");  // the row begun before goes on, not replaced
  rig.machine.host.At(1150 * kMillisecond, [&] {
    video.SettleRows();
    after_esc = history.size();
  });
  setup(1200, {pc::KeyWord(0x32, 'm'), pc::kKeyEsc});  // M: the next view, ANSI
  rig.machine.host.At(1900 * kMillisecond, [&] { video.SettleRows(); });
  rig.machine.CtrlCReleasedAt(2000 * kMillisecond);
  EXPECT_EQ(rig.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
  EXPECT_EQ(after_esc, 0u);
  ASSERT_GE(history.size(), 4u);
  std::vector<std::string> kept;
  for (uint64_t n = history.first(); n < history.first() + 4; ++n) {
    kept.push_back(Text(history.Row(n)));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{kHelpLine, "row 100", "row 101", "partial"}));
}

// A row being written over, unchanged so far when the setup page covers it and changes the
// view, is kept once, with the rows covered.
TEST(History, ARowBeingWrittenOverWhenCoveredIsKeptOnce) {
  rig::ProgramRig rig;
  rig.folder.Write("KOVA.OPS",
                   support::SettingsBytes({{support::field::kTerminalType, kova::kViewZ80}}));
  host::History history(100, RigClock, &rig.machine);
  pc::VideoHardware& video = rig.machine.pc.video();
  video.SetRowWatcher(&history);
  // The cursor to "row 100" (column 0, row 1 of the window), its "r" written again.
  rig.LineAt(100 * kMillisecond, Lines(0, 2) + std::string("\xB5\x00\x01", 3) + "r");
  rig.machine.ShiftAt(600 * kMillisecond, pc::kShiftAlt);
  rig.machine.KeyAt(600 * kMillisecond, pc::kKeyAltS);
  rig.machine.ShiftAt(601 * kMillisecond, 0);
  rig.machine.KeyAt(700 * kMillisecond, pc::KeyWord(0x32, 'm'));  // the next view: HEX
  rig.machine.KeyAt(800 * kMillisecond, pc::kKeyEsc);
  rig.machine.host.At(1000 * kMillisecond, [&] { video.SettleRows(); });
  std::vector<std::string> kept;
  rig.machine.host.At(1100 * kMillisecond, [&] {
    for (uint64_t n = history.first(); n < history.end(); ++n) {
      kept.push_back(Text(history.Row(n)));
    }
  });
  rig.machine.CtrlCReleasedAt(1200 * kMillisecond);
  EXPECT_EQ(rig.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
  EXPECT_EQ(kept, (std::vector<std::string>{kHelpLine, "row 100", "row 101"}));
}

// A history of dump lines (as the HEX view writes them) and text rows.
host::History Filled(const std::vector<std::string>& rows) {
  host::History h(
      100, [](void*) -> int64_t { return 0; }, nullptr);
  for (const std::string& text : rows) {
    std::array<uint16_t, host::kHistoryColumns> cells;
    cells.fill(0x0720);
    for (size_t i = 0; i < text.size(); ++i) cells[i] = static_cast<uint8_t>(text[i]) | 0x0700;
    h.Keep(cells.data(), 0);
  }
  return h;
}

TEST(History, FindsTextAndBytesAcrossDumpLines) {
  const host::History h = Filled({
      "L:00001  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 1B 5B",
      "L:00002  32 4A 0D 0A",
      "a line of text with a Word in it",
      "L:00003  1B 5B 32 4B",
  });
  struct Case {
    std::string query;
    uint64_t from;
    int column;
    bool backwards;
    bool found;
    uint64_t row;
    int column_found;
    uint64_t end_row;
    int end_column;
  };
  const std::vector<Case> cases{
      // Up from the end: the last match first, then the one that spans two dump lines.
      {"1b 5b 32", 4, 0, true, true, 3, 9, 3, 17},
      {"1b5b32", 3, 9, true, true, 0, 51, 1, 11},
      {"1b 5b 32", 0, 0, false, true, 0, 51, 1, 11},
      {"1b 5b 32", 0, 52, false, true, 3, 9, 3, 17},
      // Text: letters match either case when the query has no capital.
      {"word", 4, 0, true, true, 2, 22, 2, 26},
      {"Word", 0, 0, false, true, 2, 22, 2, 26},
      {"WORD", 0, 0, false, false, 0, 0, 0, 0},
      {"00 11", 0, 0, false, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const host::HistoryMatch m = host::FindInHistory(h, c.query, c.from, c.column, c.backwards);
    EXPECT_EQ(m.found, c.found) << c.query << " from " << c.from;
    if (!m.found || !c.found) continue;
    EXPECT_EQ(m.row, c.row) << c.query;
    EXPECT_EQ(m.column, c.column_found) << c.query;
    EXPECT_EQ(m.end_row, c.end_row) << c.query;
    EXPECT_EQ(m.end_column, c.end_column) << c.query;
  }
}

TEST(History, TextHasATimeColumnAndUtf8) {
  host::History h(
      10, [](void*) -> int64_t { return 0; }, nullptr);
  std::array<uint16_t, host::kHistoryColumns> cells;
  cells.fill(0x0720);
  cells[0] = 0x07B0;  // the light shade
  cells[1] = 0x0741;
  h.Keep(cells.data(), 1'700'000'000'123'000'000);
  const std::string text = host::HistoryText(h, h.first(), h.end());
  ASSERT_EQ(text.size(), 12u + 2 + 4 + 1) << text;
  EXPECT_EQ(text.substr(8, 6), ".123  ");
  EXPECT_EQ(text.substr(14), "\u2591A\n");
}

}  // namespace
