// The console driver: escape sequences and character output, checked on the real text screen
// and keyboard of the emulated PC.
#include "pc/ansi_driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pc/keyboard.h"
#include "pc/video_hw.h"
#include "tests/support.h"

namespace {

using namespace std::string_view_literals;

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int64_t kHour = 3600LL * 1'000'000'000LL;

// A screen, a keyboard and the driver writing to them.
struct Console {
  pc::VideoHardware video;
  pc::Keyboard keyboard;
  pc::AnsiDriver driver{video, keyboard};

  void Feed(std::string_view bytes, int64_t now = 0) {
    for (char c : bytes) driver.Output(static_cast<uint8_t>(c), now);
  }
  // Cells are addressed 1-based, as the sequences address them.
  uint8_t Char(int row, int column) const { return Cell(row, column)[0]; }
  uint8_t Attr(int row, int column) const { return Cell(row, column)[1]; }
  const uint8_t* Cell(int row, int column) const {
    return video.Memory(video.display_base() +
                        2u * static_cast<uint32_t>((row - 1) * video.columns() + column - 1));
  }
  // The cursor, 1-based.
  std::pair<int, int> CursorAt() const {
    uint8_t ch = 0, cl = 0, row = 0, column = 0;
    video.GetCursor(0, &ch, &cl, &row, &column);
    return {row + 1, column + 1};
  }
  // The screen's characters, each row without its trailing blanks, rows joined by '\n',
  // trailing empty rows left out.
  std::string Text() const {
    std::string text;
    for (int row = 1; row <= kRows; ++row) {
      std::string line;
      for (int column = 1; column <= video.columns(); ++column) {
        line += static_cast<char>(Char(row, column));
      }
      line.erase(line.find_last_not_of(' ') + 1);
      text += line + '\n';
    }
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
  }
  // Every character and attribute byte of the screen.
  std::string Memory() const {
    return std::string(reinterpret_cast<const char*>(Cell(1, 1)), 2u * kRows * video.columns());
  }
  std::vector<uint16_t> TakeKeys() {
    bool ctrl_break = false;
    keyboard.Transfer(0, &ctrl_break);
    std::vector<uint16_t> keys;
    while (!keyboard.BufferEmpty()) keys.push_back(keyboard.Take());
    return keys;
  }
};

struct CellAttr {
  int row;
  int column;
  uint8_t attribute;
};

struct Case {
  const char* name;
  std::string_view input;
  std::string text;  // the screen as Console::Text gives it
  int row;           // cursor afterwards, 1-based
  int column;
  uint8_t attribute = 0x07;  // the driver's attribute afterwards
  std::vector<CellAttr> cells = {};
};

using support::Blanks;

const std::vector<Case>& Cases() {
  // 256 parameters of 5 (blink), then a 257th that the wrapped counter makes the only one.
  static const std::string wrapped_count = [] {
    std::string input = "\x1b[";
    for (int i = 0; i < 256; ++i) input += "5;";
    return input + "31m";
  }();
  static const std::vector<Case> cases = {
      // Cursor positioning, defaults and clamping.
      {"position", "\x1b[5;10H", "", 5, 10},
      {"position_f", "\x1b[5;10f", "", 5, 10},
      {"home", "\x1b[10;10H\x1b[H", "", 1, 1},
      {"zero_counts_as_one", "\x1b[9;9H\x1b[0;0H", "", 1, 1},
      {"row_only", "\x1b[12H", "", 12, 1},
      {"column_only", "\x1b[;7H", "", 1, 7},
      {"column_clamped", "\x1b[10;99H", "", 10, 80},
      {"row_off_screen_void", "\x1b[3;3H\x1b[26;5H", "", 3, 3},
      {"parameter_mod_256", "\x1b[281;5H", "", 25, 5},
      {"parameter_256_is_0", "\x1b[9;9H\x1b[256;512H", "", 1, 1},
      {"extra_parameters_ignored", "\x1b[10;10;99;3H", "", 10, 10},
      {"mode_prefixes_ignored", "\x1b[?5;=6H\x1b[=?", "", 5, 6},
      {"prefixes_anywhere", "\x1b[1=2;3?4H", "", 12, 34},
      {"up", "\x1b[10;10H\x1b[3A", "", 7, 10},
      {"up_default", "\x1b[10;10H\x1b[A", "", 9, 10},
      {"up_zero", "\x1b[10;10H\x1b[0A", "", 9, 10},
      {"up_stops", "\x1b[10;10H\x1b[20A", "", 1, 10},
      {"down_stops", "\x1b[10;10H\x1b[30B", "", 25, 10},
      {"down", "\x1b[10;10H\x1b[2B", "", 12, 10},
      {"right", "\x1b[10;10H\x1b[5C", "", 10, 15},
      {"right_stops", "\x1b[10;10H\x1b[99C", "", 10, 80},
      {"right_256_is_one", "\x1b[10;10H\x1b[256C", "", 10, 11},
      {"left", "\x1b[10;10H\x1b[D", "", 10, 9},
      {"left_stops", "\x1b[10;10H\x1b[99D", "", 10, 1},
      {"save_restore", "\x1b[4;4H\x1b[s\x1b[20;20H\x1b[u", "", 4, 4},
      {"restore_initially_home", "\x1b[9;9H\x1b[u", "", 1, 1},
      // Aborted sequences and unknown finals.
      {"final_then_text", "\x1b[3;3H\x1b[Hello", "ello", 1, 5},
      {"unknown_final_printed", "\x1b[5x", "x", 1, 2},
      {"unknown_final_keeps_nothing", "\x1b[12;3Zq", "Zq", 1, 3},
      {"finals_are_case_sensitive", "\x1b[2a\x1b[c", "ac", 1, 3},
      {"space_aborts", "\x1b[5 C", " C", 1, 3},
      {"control_aborts_and_acts", "abcd\x1b[5\rX", "Xbcd", 1, 2},
      {"control_aborts_as_glyph", "\x1b[3\x01", "\x01", 1, 2},
      {"esc_other_drops_esc",
       "\x1b"
       "7",
       "7", 1, 2},
      {"esc_esc_bracket", "\x1b\x1b[5C", "", 1, 6},
      {"esc_inside_restarts", "\x1b[5\x1b[3C", "", 1, 4},
      {"esc_then_control", "ab\x1b\r", "ab", 1, 1},
      {"sequence_prints_nothing", "a\x1b[1;31;44mb\x1b[sc\x1b[q", "abc", 1, 4, 0x1C},
      // Quoted strings and key reassignment.
      {"reassign_swallowed", "\x1b[\"abc\";13p", "", 1, 1},
      {"reassign_quotes_hold_anything", "\x1b[0;\"\x1b[2J\rX;\"p", "", 1, 1},
      {"reassign_other_quote", "\x1b['a\"b';65pZ", "Z", 1, 2},
      {"reassign_numeric", "\x1b[0;68;\"dir\";13pZ", "Z", 1, 2},
      {"quote_in_other_sequence", "\x1b[\"x;m\"3C", "", 1, 4},
      {"report_swallowed", "\x1b[3;3H\x1b[05;17R", "", 3, 3},
      {"q_ignored", "\x1b[1;2;3qA", "A", 1, 2},
      // Character output.
      {"text", "AB", "AB", 1, 3},
      {"line_feed_keeps_column", "abc\nd", "abc\n   d", 2, 5},
      {"carriage_return", "abc\rX", "Xbc", 1, 2},
      {"back_space", "ab\b\bX", "Xb", 1, 2},
      {"back_space_stops", "\x1b[2;1H\bX", "\nX", 2, 2},
      {"bell_not_printed",
       "a\x07"
       "b",
       "ab", 1, 3},
      {"control_glyphs", "\x00\x09\x1a\x7f\xff"sv, std::string("\x00\x09\x1a\x7f\xff", 5), 1, 6},
      {"wrap", "\x1b[1;79HABC", Blanks(78) + "AB\nC", 2, 2},
      {"wrap_off", "\x1b[7l\x1b[1;79HABC", Blanks(78) + "AC", 1, 80},
      {"wrap_off_question", "\x1b[?7l\x1b[1;80HAB", Blanks(79) + "B", 1, 80},
      {"wrap_back_on", "\x1b[7l\x1b[=7h\x1b[1;80HA", Blanks(79) + "A", 2, 1},
      {"line_feed_scrolls", "\x1b[2;1Htop\x1b[25;5H\n", "top", 25, 5},
      {"bottom_right_scrolls",
       "\x1b[2;1Htop\x1b[44m\x1b[25;80HZ",
       "top" + std::string(23, '\n') + Blanks(79) + "Z",
       25,
       1,
       0x17,
       {{24, 80, 0x17}, {25, 1, 0x17}, {25, 80, 0x17}, {1, 1, 0x07}}},
      {"wrap_off_no_scroll", "\x1b[7l\x1b[2;1Htop\x1b[25;80HZZ",
       "\ntop" + std::string(23, '\n') + Blanks(79) + "Z", 25, 80},
      // Erasing.
      {"erase_screen",
       "abc\x1b[2;2Hdef\x1b[41m\x1b[2J",
       "",
       1,
       1,
       0x47,
       {{1, 1, 0x47}, {13, 40, 0x47}, {25, 80, 0x47}}},
      {"erase_screen_0", "abc\x1b[5;5H\x1b[0J", "", 1, 1},
      {"erase_screen_1", "abc\x1b[5;5H\x1b[1J", "", 1, 1},
      {"erase_screen_bare", "abc\x1b[5;5H\x1b[J", "", 1, 1},
      {"erase_line",
       "abcdef\x1b[1;3H\x1b[44m\x1b[K",
       "ab",
       1,
       3,
       0x17,
       {{1, 2, 0x07}, {1, 3, 0x17}, {1, 80, 0x17}, {2, 1, 0x07}}},
      {"erase_line_any_parameter", "abcdef\x1b[1;3H\x1b[1K", "ab", 1, 3},
      {"erase_line_2", "abcdef\x1b[1;3H\x1b[2K", "ab", 1, 3},
      // Attributes.
      {"sgr_bright", "\x1b[1mA", "A", 1, 2, 0x0F, {{1, 1, 0x0F}}},
      {"sgr_red", "\x1b[31m", "", 1, 1, 0x04},
      {"sgr_green", "\x1b[32m", "", 1, 1, 0x02},
      {"sgr_yellow", "\x1b[33m", "", 1, 1, 0x06},
      {"sgr_blue", "\x1b[34m", "", 1, 1, 0x01},
      {"sgr_magenta", "\x1b[35m", "", 1, 1, 0x05},
      {"sgr_cyan", "\x1b[36m", "", 1, 1, 0x03},
      {"sgr_black_on_white", "\x1b[30;47m", "", 1, 1, 0x70},
      {"sgr_red_background", "\x1b[41m", "", 1, 1, 0x47},
      {"sgr_cyan_background", "\x1b[46m", "", 1, 1, 0x37},
      {"sgr_bright_kept", "\x1b[1;31m\x1b[32m", "", 1, 1, 0x0A},
      {"sgr_bright_until_0", "\x1b[1m\x1b[37;22;21;2m", "", 1, 1, 0x0F},
      {"sgr_blink", "\x1b[5;45m", "", 1, 1, 0xD7},
      {"sgr_blink_kept_by_background", "\x1b[5m\x1b[40m", "", 1, 1, 0x87},
      {"sgr_underline_blue", "\x1b[41;1;4m", "", 1, 1, 0x49},
      {"sgr_reverse", "\x1b[7m", "", 1, 1, 0x70},
      {"sgr_reverse_is_not_a_swap", "\x1b[31;44;7m", "", 1, 1, 0x70},
      {"sgr_reverse_keeps_bright_blink", "\x1b[1;5;7m", "", 1, 1, 0xF8},
      {"sgr_concealed", "\x1b[8m", "", 1, 1, 0x00},
      {"sgr_concealed_keeps_bright_blink", "\x1b[1;5;36;42;8m", "", 1, 1, 0x88},
      {"sgr_reset", "\x1b[1;5;44m\x1b[0m", "", 1, 1, 0x07},
      {"sgr_bare_resets", "\x1b[1;44m\x1b[m", "", 1, 1, 0x07},
      {"sgr_in_order", "\x1b[1;0;33m", "", 1, 1, 0x06},
      {"sgr_256_is_0", "\x1b[1m\x1b[256m", "", 1, 1, 0x07},
      {"sgr_287_is_31", "\x1b[287m", "", 1, 1, 0x04},
      {"sgr_unknown_ignored", "\x1b[2;3;6;9;38;48;99m", "", 1, 1, 0x07},
      {"parameter_counter_wraps", wrapped_count, "", 1, 1, 0x04},
      {"sgr_empty_parameter_resets", "\x1b[1;;32m", "", 1, 1, 0x02},
      // Modes: the BIOS clears the screen in its own blank attribute, the driver's stays.
      {"mode_3_clears",
       "\x1b[1;31mabc\x1b[5;5Hd\x1b[=3h",
       "",
       1,
       1,
       0x0C,
       {{1, 1, 0x07}, {5, 5, 0x07}}},
      {"mode_first_parameter_only", "abc\x1b[8;3h\x1b[20;7l\x1b[12hd", "abcd", 1, 5},
      {"mode_wrap_first_parameter_only", "\x1b[7;3l\x1b[1;80HAB", Blanks(79) + "B", 1, 80},
  };
  return cases;
}

class AnsiDriverCase : public testing::TestWithParam<Case> {};

void ExpectScreen(const Console& console, const Case& c) {
  EXPECT_EQ(console.Text(), c.text);
  EXPECT_EQ(console.CursorAt(), std::make_pair(c.row, c.column));
  EXPECT_EQ(console.driver.attribute(), c.attribute);
  for (const CellAttr& cell : c.cells) {
    EXPECT_EQ(console.Attr(cell.row, cell.column), cell.attribute)
        << "cell " << cell.row << "," << cell.column;
  }
}

TEST_P(AnsiDriverCase, Screen) {
  const Case& c = GetParam();
  Console console;
  console.Feed(c.input);
  ExpectScreen(console, c);
}

// The parser keeps its state between bytes however long the gap: the input cut anywhere, the
// rest arriving an hour later, gives the same screen.
TEST_P(AnsiDriverCase, SplitAnywhere) {
  const Case& c = GetParam();
  Console whole;
  whole.Feed(c.input);
  for (size_t cut = 1; cut < c.input.size(); ++cut) {
    Console split;
    split.Feed(c.input.substr(0, cut), 0);
    split.Feed(c.input.substr(cut), kHour);
    ASSERT_EQ(split.Memory(), whole.Memory()) << "cut at " << cut;
    ASSERT_EQ(split.CursorAt(), whole.CursorAt()) << "cut at " << cut;
    ASSERT_EQ(split.driver.attribute(), whole.driver.attribute()) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, AnsiDriverCase, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

// A mode set from the line clears the screen and homes the cursor, but the text mode in force
// stays, whatever mode it names (the monitor's own screens keep their 80 columns).
TEST(AnsiDriver, ModeSetKeepsTheTextMode) {
  const std::string_view inputs[] = {"\x1b[1h",  "\x1b[=0l", "\x1b[?2h",       "\x1b[6l",
                                     "\x1b[13h", "\x1b[19l", "\x1b[1h\x1b[=3h"};
  for (const std::string_view input : inputs) {
    Console console;
    const uint8_t mode = console.video.mode();
    console.Feed("abc\x1b[5;5H");
    console.Feed(input);
    EXPECT_EQ(console.video.mode(), mode) << input.substr(1);
    EXPECT_EQ(console.video.columns(), 80) << input.substr(1);
    EXPECT_EQ(console.Text(), "") << input.substr(1);
    EXPECT_EQ(console.CursorAt(), std::make_pair(1, 1)) << input.substr(1);
  }
  Console mono;  // the monochrome adapter's mode stays too
  mono.video.SetMode(7);
  mono.Feed("\x1b[=3h");
  EXPECT_EQ(mono.video.mode(), 7);
}

TEST(AnsiDriver, FortyColumnsClampAndWrapAtTheirEdge) {
  Console console;
  console.video.SetMode(1);  // a PC in 40-column mode (line data cannot select it)
  console.Feed("\x1b[3;99H");
  EXPECT_EQ(console.CursorAt(), std::make_pair(3, 40));
  console.Feed("AB\x1b[K");
  EXPECT_EQ(console.Char(3, 40), 'A');
  EXPECT_EQ(console.Char(4, 1), 'B');
  EXPECT_EQ(console.CursorAt(), std::make_pair(4, 2));
  console.Feed("\x1b[99C");
  EXPECT_EQ(console.CursorAt(), std::make_pair(4, 40));
}

TEST(AnsiDriver, MonochromeModeWritesAtB000) {
  Console console;
  console.video.SetMode(7);
  console.Feed("\x1b[2;3H\x1b[1mA");
  const uint8_t* cell = console.video.Memory(pc::VideoHardware::kMonoBase + 2 * (80 + 2));
  EXPECT_EQ(cell[0], 'A');
  EXPECT_EQ(cell[1], 0x0F);
  EXPECT_EQ(*console.video.Memory(pc::VideoHardware::kColourBase + 2 * (80 + 2)), ' ');
}

// The driver's cursor is the BIOS cursor of page 0: other output sees where it left off, and
// the driver starts where others left it, even off the screen.
TEST(AnsiDriver, SharesTheBiosCursor) {
  Console console;
  console.video.SetCursorPosition(0, 9, 19);
  console.Feed("A\x1b[2C");
  EXPECT_EQ(console.Char(10, 20), 'A');
  EXPECT_EQ(console.CursorAt(), std::make_pair(10, 23));
  console.video.SetCursorPosition(0, 200, 200);
  console.Feed("Z");
  // Held to the bottom-right cell, whose writing scrolls as usual.
  EXPECT_EQ(console.Char(24, 80), 'Z');
  EXPECT_EQ(console.CursorAt(), std::make_pair(25, 1));
}

TEST(AnsiDriver, BellBeepsWithoutMovingOrPrinting) {
  Console console;
  console.Feed("a\x07\x1b[3\x07");
  EXPECT_EQ(console.video.beeps(), 2u);
  EXPECT_EQ(console.Text(), "a");
  EXPECT_EQ(console.CursorAt(), std::make_pair(1, 2));
}

TEST(AnsiDriver, CursorReportIsTyped) {
  Console console;
  console.Feed("\x1b[5;17H\x1b[6n");
  const std::vector<uint16_t> expected = {0x1B, '[', '0', '5', ';', '1', '7', 'R', 0x0D};
  EXPECT_EQ(console.TakeKeys(), expected);
  EXPECT_EQ(console.Text(), "");
  EXPECT_EQ(console.CursorAt(), std::make_pair(5, 17));

  // Any parameter asks for it; the far corner needs both digits.
  console.Feed("\x1b[25;80H\x1b[n");
  const std::vector<uint16_t> corner = {0x1B, '[', '2', '5', ';', '8', '0', 'R', 0x0D};
  EXPECT_EQ(console.TakeKeys(), corner);
}

// While a report (or anything typed) is unread, a new request adds nothing: at most one
// report waits, however many requests arrive.
TEST(AnsiDriver, CursorReportWaitsAlone) {
  Console console;
  console.Feed("\x1b[6n\x1b[2;2H\x1b[6n");
  for (int i = 0; i < 1000; ++i) console.Feed("\x1b[6n");
  const std::vector<uint16_t> first = {0x1B, '[', '0', '1', ';', '0', '1', 'R', 0x0D};
  EXPECT_EQ(console.TakeKeys(), first);
  EXPECT_TRUE(console.keyboard.HostQueueEmpty());

  console.keyboard.PushKey('x', 0);
  console.Feed("\x1b[6n");
  EXPECT_EQ(console.TakeKeys(), std::vector<uint16_t>{'x'});

  console.Feed("\x1b[6n");
  const std::vector<uint16_t> now = {0x1B, '[', '0', '2', ';', '0', '2', 'R', 0x0D};
  EXPECT_EQ(console.TakeKeys(), now);
}

// Real ANSI art, with its trailing record after the DOS end-of-file byte, which the driver
// shows as glyphs like any other bytes. The expected cells follow from the files' bytes.
TEST(AnsiDriver, AnsiArtFiles) {
  struct Spot {
    int row;
    int column;
    std::string_view text;
    int attribute;  // of every cell of `text`, or -1 when not checked
  };
  struct Art {
    const char* file;
    int row;  // cursor at the end
    int column;
    std::vector<Spot> spots;
  };
  // bs-ansilove: 23 lines, none full width, so nothing scrolls; the record after 0x1A fills
  // row 24 and most of row 25.
  // cl-al02: line 14 is 960 columns, twelve full rows; the wrap after its last cell and the
  // CR LF that follows leave a blank row (blanked in the attribute of that last cell), and the
  // screen scrolls five times in all.
  // n-silove: 34 lines and the record scroll eleven times; the record's size field holds a
  // 0x1B, whose ESC is dropped before the 0x19 that follows.
  const std::string blank_row = Blanks(kColumns);
  const Art arts[] = {
      {"bs-ansilove.ans",
       25,
       50,
       {{1, 60, "\xdc", 0x07},
        {1, 61, "\xdc", 0x0F},
        {1, 62, "\xdc", 0x05},
        {2, 17, "\xb0  \xb1\xb1", 0x08},
        {2, 51, "ansi", 0x08},
        {2, 59, "\xde", 0x07},
        {2, 60, "\xb2\xdf\xb0", 0x5F},
        {2, 63, "\xdd\xb0", 0x05},
        {2, 73, "\xb0\xb0", 0x08},
        {24, 1, "\x1aSAUCE00ansilove", -1}}},
      {"cl-al02.ans",
       25,
       2,
       {{20, 1, "\xb2\xb2\xb2\xb2\xb2\xb2\xb2\xb2", 0x05},
        {20, 73, "\xb2\xb2\xb2\xb2\xb2\xb2\xb2\xb2", 0x05},
        {21, 1, blank_row, 0x05},
        {22, 1, "  Just create your own world,", 0x07},
        {22, 52, "Cleaner", 0x07},
        {22, 59, "(", 0x08},
        {22, 60, "27\"", 0x07},
        {22, 63, ")", 0x08},
        {22, 65, "   August 2004", 0x07},
        {23, 52, "http", 0x07},
        {23, 56, "://", 0x08},
        {24, 35, " \xfe A N S i \xfe", 0x00},
        {25, 1, "\x1a", 0x07}}},
      {"n-silove.ans",
       25,
       49,
       {{1, 20, "\xb1\xb1\xb0\xb0", 0x07},
        {1, 24, " \xde", 0x08},
        {22, 29, "\xde", 0x0C},
        {22, 30, " ", 0x07},
        {22, 31, "\xde", 0x0C},
        {23, 29, "\xde\xdc\xdf", 0x0C},
        {24, 1, "\x1aSAUCE00ansilove", -1},
        {25, 4, "20181209\x19", -1}}},
  };
  const std::filesystem::path folder = std::filesystem::path(__FILE__).parent_path() / "data/ansi";
  for (const Art& art : arts) {
    SCOPED_TRACE(art.file);
    std::ifstream in(folder / art.file, std::ios::binary);
    ASSERT_TRUE(in) << (folder / art.file);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Console console;
    console.Feed(bytes);
    EXPECT_EQ(console.CursorAt(), std::make_pair(art.row, art.column));
    for (const Spot& spot : art.spots) {
      for (size_t i = 0; i < spot.text.size(); ++i) {
        const int column = spot.column + static_cast<int>(i);
        EXPECT_EQ(console.Char(spot.row, column), static_cast<uint8_t>(spot.text[i]))
            << "cell " << spot.row << "," << column;
        if (spot.attribute >= 0) {
          EXPECT_EQ(console.Attr(spot.row, column), spot.attribute)
              << "cell " << spot.row << "," << column;
        }
      }
    }
  }
}

// Random output, biased towards the bytes that steer the parser: nothing breaks and the
// cursor never leaves the screen, whatever mode the bytes select.
TEST(AnsiDriver, RandomOutputStaysOnScreen) {
  static constexpr std::string_view kSteering =
      "\x1b[[[;;0123456789=?\"'ABCDHfJKRhlmnpqsu\r\n\b\x07 "sv;
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<size_t> steer(0, kSteering.size() - 1);
  std::uniform_int_distribution<int> any(0, 255);
  Console console;
  for (int i = 0; i < 1'000'000; ++i) {
    const uint8_t byte = pick(random) == 0 ? static_cast<uint8_t>(any(random))
                                           : static_cast<uint8_t>(kSteering[steer(random)]);
    console.driver.Output(byte, i);
    const auto [row, column] = console.CursorAt();
    ASSERT_GE(row, 1);
    ASSERT_LE(row, kRows);
    ASSERT_GE(column, 1);
    ASSERT_LE(column, console.video.columns());
    if (i % 64 == 0) console.TakeKeys();
  }
}

}  // namespace
