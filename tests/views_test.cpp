// The TEXT, ANSI and Z80 views, run as the whole program on the rig: bytes from the far end
// of COM 1, keys from the scripted keyboard, the screen, the line and the capture file read
// back.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/startup.h"
#include "pc/key_codes.h"
#include "program_rig.h"

namespace {

using pc::kMillisecond;
using pc::Nanos;

using rig::Screen;
using namespace support::field;

// One run of the whole program in a view, with the helpers to script and observe it.
struct ViewRun {
  // Writes a KOVA.OPS with the default settings but the view and the mirrors given.
  void Settings(uint8_t view, bool dump = false, bool printer = false) {
    rig.folder.Write(
        "KOVA.OPS",
        support::SettingsBytes({{kTerminalType, view}, {kFileDump, dump}, {kPrinterOn, printer}}));
  }
  Screen Shot() const { return rig::Shot(rig.machine); }
  void ShotAt(Nanos t, Screen* s) {
    rig.machine.host.At(t, [this, s] { *s = Shot(); });
  }
  void Line(Nanos t, std::string bytes) { rig.LineAt(t, std::move(bytes)); }
  // Runs the program and ends it with Ctrl+C at `end`; returns the exit code.
  int RunUntil(Nanos end) {
    rig.machine.CtrlCReleasedAt(end);
    return rig.Run([](kova::Program& p) { kova::KovaMain(p); });
  }

  rig::ProgramRig rig;
};

// Rows 0 and 24 are the status bars: black on grey all along, with their texts.
void ExpectBars(const Screen& s) {
  EXPECT_EQ(s.rows[0].substr(0, 16), "COM 1  Bits/sec:");
  EXPECT_EQ(s.rows[24].substr(0, 4), "IER:");
  for (int c = 0; c < 80; ++c) {
    EXPECT_EQ(s.attrs[0][c], 0x70) << "column " << c;
    EXPECT_EQ(s.attrs[24][c], 0x70) << "column " << c;
  }
}

using support::Blanks;

// ---- TEXT ----

TEST(Views, TextCarriageReturnAndLineFeedStartTheNextRow) {
  ViewRun t;
  t.Settings(kova::kViewText);
  t.Line(100 * kMillisecond, "AB\r\nC");
  Screen s;
  t.ShotAt(500 * kMillisecond, &s);
  EXPECT_EQ(t.RunUntil(600 * kMillisecond), 0);
  // The start-up line stands on the window's first row; the data starts on the next.
  EXPECT_EQ(s.rows[1].substr(0, 39), "Press  Alt + H  to get  Kova help menu.");
  EXPECT_EQ(s.rows[2].substr(0, 3), "AB ");
  EXPECT_EQ(s.rows[3].substr(0, 2), "C ");
  EXPECT_EQ(s.column, 1);
  EXPECT_EQ(s.row, 3);
  ExpectBars(s);
}

TEST(Views, TextControlBytes) {
  struct Case {
    std::string bytes;
    std::string row2, row3;  // the starts of screen rows 2 and 3
    int column, row;
  };
  const std::vector<Case> cases{
      {"AB\nC", "AB ", "  C ", 3, 3},  // a lone line feed keeps the column
      {"AB\rC", "CB ", "   ", 1, 2},   // CR alone returns to the left column
      {"AB\x08"
       "C",
       "AC ", "   ", 2, 2},  // backspace moves left without erasing
      {"A\x07"
       "B",
       "AB ", "   ", 2, 2},                  // the bell shows nothing
      {"\x1b[2J", "\x1b[2J ", "   ", 4, 2},  // ESC is a glyph, no sequence is acted on
      {std::string("\x00\x1a\x7f\xff", 4), std::string("\x00\x1a\x7f\xff ", 5), "   ", 4, 2},
      {"\x08\x08X", "X ", "   ", 1, 2},  // backspace stops at the window's left edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    ViewRun t;
    t.Settings(kova::kViewText);
    t.Line(100 * kMillisecond, c.bytes);
    Screen s;
    t.ShotAt(500 * kMillisecond, &s);
    EXPECT_EQ(t.RunUntil(600 * kMillisecond), 0);
    EXPECT_EQ(s.rows[2].substr(0, c.row2.size()), c.row2);
    EXPECT_EQ(s.rows[3].substr(0, c.row3.size()), c.row3);
    EXPECT_EQ(s.column, c.column);
    EXPECT_EQ(s.row, c.row);
  }
}

TEST(Views, TextLineFeedOnTheBottomRowScrollsOnlyTheWindow) {
  ViewRun t;
  t.Settings(kova::kViewText);
  std::string bytes = "X";
  for (int i = 0; i < 21; ++i) bytes += "\r\n";  // row 2 down to row 23
  bytes += "Y";
  t.Line(100 * kMillisecond, bytes);
  t.Line(2000 * kMillisecond, "\r\nZ");
  Screen before, after;
  t.ShotAt(1900 * kMillisecond, &before);
  t.ShotAt(2500 * kMillisecond, &after);
  EXPECT_EQ(t.RunUntil(2600 * kMillisecond), 0);

  EXPECT_EQ(before.rows[2].substr(0, 2), "X ");
  EXPECT_EQ(before.rows[23].substr(0, 2), "Y ");
  EXPECT_EQ(before.row, 23);

  // Rows 1 to 23 moved up by one: the start-up line is gone, X and Y are one row higher.
  EXPECT_EQ(after.rows[1].substr(0, 2), "X ");
  EXPECT_EQ(after.rows[22].substr(0, 2), "Y ");
  EXPECT_EQ(after.rows[23], "Z" + Blanks(79));
  EXPECT_EQ(after.row, 23);
  EXPECT_EQ(after.column, 1);
  ExpectBars(before);
  ExpectBars(after);
}

// What each view sends for the keys typed: the TEXT view every code as read (both of an
// extended key), the ANSI and Z80 views their own sequences for the cursor keys and nothing
// for the other extended keys.
TEST(Views, KeysForTheLineInEachView) {
  struct Case {
    std::vector<uint16_t> keys;  // typed 50 ms apart
    std::string text, ansi, z80;
  };
  const auto codes = [](const char(&bytes)[3]) { return std::string(bytes, 2); };
  const Case cases[] = {
      {{pc::kKeyUp}, codes("\x00\x48"), "\x1b[A", "\x18"},
      {{pc::kKeyDown}, codes("\x00\x50"), "\x1b[B", "\x19"},
      {{pc::kKeyLeft}, codes("\x00\x4B"), "\x1b[D", "<"},
      {{pc::kKeyRight}, codes("\x00\x4D"), "\x1b[C", ">"},
      {{pc::kKeyF1}, codes("\x00\x3b"), "", ""},
      {{0x4700}, codes("\x00\x47"), "", ""},  // Home
      {{0x1E61}, "a", "a", "a"},
      {{0x011B, 0x1C0D}, "\x1b\r", "\x1b\r", "\x1b\r"},
      {{pc::kKeyUp, 0x1E61},
       codes("\x00\x48") + "a",
       "\x1b[Aa",
       "\x18"
       "a"},
  };
  for (const Case& c : cases) {
    for (const auto& [view, sent] :
         {std::pair{kova::kViewText, c.text}, std::pair{kova::kViewAnsi, c.ansi},
          std::pair{kova::kViewZ80, c.z80}}) {
      ViewRun t;
      t.Settings(view);
      Nanos at = 100 * kMillisecond;
      for (uint16_t k : c.keys) t.rig.machine.KeyAt(at += 50 * kMillisecond, k);
      EXPECT_EQ(t.RunUntil(1000 * kMillisecond), 0);
      EXPECT_EQ(t.rig.line.sent, sent)
          << "view " << int{view} << " keys " << testing::PrintToString(c.keys);
    }
  }
}

TEST(Views, TextMirrorsEveryByteUnchangedAfterTheLabel) {
  ViewRun t;
  t.Settings(kova::kViewText, /*dump=*/true, /*printer=*/true);
  const std::string bytes("AB\r\n\x1b[2J\x00\xff", 10);
  t.Line(100 * kMillisecond, bytes);
  EXPECT_EQ(t.RunUntil(600 * kMillisecond), 0);
  // The label of line 0 heads the capture, and the TEXT view does not advance the number.
  EXPECT_EQ(t.rig.folder.Read("KOVA.DAT"), "L:00000  " + bytes);
  EXPECT_EQ(t.rig.folder.Read("printer.out"), "L:00000  " + bytes);
}

// ---- ANSI ----

TEST(Views, AnsiTakesTheWholeScreenWithoutBars) {
  ViewRun t;
  t.Settings(kova::kViewAnsi);
  t.Line(100 * kMillisecond, "\x1b[25;1HA");
  Screen s;
  t.ShotAt(1500 * kMillisecond, &s);
  EXPECT_EQ(t.RunUntil(1600 * kMillisecond), 0);
  EXPECT_EQ(s.rows[0].substr(0, 40), "Press  Alt + H  to get  Kova help menu. ");
  EXPECT_EQ(s.rows[24], "A" + Blanks(79));
  for (int c = 0; c < 80; ++c) {
    EXPECT_EQ(s.attrs[0][c], 0x07);
    EXPECT_EQ(s.attrs[24][c], 0x07);
  }
  EXPECT_EQ(s.row, 24);
  EXPECT_EQ(s.column, 1);
}

TEST(Views, AnsiClearsAndMovesTheCursor) {
  ViewRun t;
  t.Settings(kova::kViewAnsi);
  t.Line(100 * kMillisecond, "hello\x1b[2J");
  t.Line(400 * kMillisecond, "\x1b[5;10HX");
  Screen cleared, moved;
  t.ShotAt(300 * kMillisecond, &cleared);
  t.ShotAt(700 * kMillisecond, &moved);
  EXPECT_EQ(t.RunUntil(800 * kMillisecond), 0);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(cleared.rows[r], Blanks(80)) << "row " << r;
  EXPECT_EQ(cleared.column, 0);
  EXPECT_EQ(cleared.row, 0);
  EXPECT_EQ(moved.rows[4], Blanks(9) + "X" + Blanks(70));
  EXPECT_EQ(moved.column, 10);
  EXPECT_EQ(moved.row, 4);
}

TEST(Views, AnsiColoursFollowTheAttributeRules) {
  ViewRun t;
  struct Case {
    std::string sequence;
    uint8_t attribute;
  };
  const std::vector<Case> cases{
      {"", 0x07},
      {"\x1b[1;31m", 0x0C},      // bright, red is the adapter's 4
      {"\x1b[32;45m", 0x52},     // green on magenta
      {"\x1b[34;43m", 0x61},     // blue on yellow: bits 0 and 2 swapped both ways
      {"\x1b[5;36m", 0x83},      // blink and cyan
      {"\x1b[1;7m", 0x78},       // reverse keeps the bright bit, it is not a swap
      {"\x1b[44;4m", 0x11},      // underline becomes blue foreground
      {"\x1b[1;37;8m", 0x08},    // hidden keeps bright
      {"\x1b[1m\x1b[0m", 0x07},  // only 0 clears bright
      {"\x1b[41;99m", 0x47},     // unknown codes do nothing
  };
  std::string bytes;
  for (const Case& c : cases) bytes += "\x1b[0m" + c.sequence + "X\r\n";
  t.Settings(kova::kViewAnsi);
  t.Line(100 * kMillisecond, bytes);
  Screen s;
  t.ShotAt(1500 * kMillisecond, &s);
  EXPECT_EQ(t.RunUntil(1600 * kMillisecond), 0);
  // The data starts on row 1, under the start-up line.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(s.rows[1 + i][0], 'X') << testing::PrintToString(cases[i].sequence);
    EXPECT_EQ(s.attrs[1 + i][0], cases[i].attribute) << testing::PrintToString(cases[i].sequence);
  }
}

TEST(Views, AnsiPassesTheBytesUnchangedToTheCapture) {
  ViewRun t;
  t.Settings(kova::kViewAnsi, /*dump=*/true);
  const std::string bytes = "\x1b[2J\x1b[5;10H\x1b[1;31mX\tY";
  t.Line(100 * kMillisecond, bytes);
  EXPECT_EQ(t.RunUntil(800 * kMillisecond), 0);
  EXPECT_EQ(t.rig.folder.Read("KOVA.DAT"), "L:00000  " + bytes);
}

TEST(Views, AnsiAnswersACursorPositionRequestOnTheLine) {
  ViewRun t;
  t.Settings(kova::kViewAnsi);
  t.Line(100 * kMillisecond, "\x1b[5;10H\x1b[6n");
  EXPECT_EQ(t.RunUntil(1000 * kMillisecond), 0);
  EXPECT_EQ(t.rig.line.sent, "\x1b[05;10R\r");
}

// ---- Z80 ----

TEST(Views, Z80CursorCommandMovesWithinTheWindow) {
  ViewRun t;
  t.Settings(kova::kViewZ80);
  t.Line(100 * kMillisecond, "\xB5\x05\x03Q");
  Screen s;
  t.ShotAt(500 * kMillisecond, &s);
  EXPECT_EQ(t.RunUntil(600 * kMillisecond), 0);
  EXPECT_EQ(s.rows[4], Blanks(5) + "Q" + Blanks(74));  // window row 3 is screen row 4
  EXPECT_EQ(s.column, 6);
  EXPECT_EQ(s.row, 4);
}

TEST(Views, Z80CoordinatesWithinAndAfterTheAllowance) {
  struct Case {
    std::string first;  // the command and what comes with it
    Nanos later;        // when the next byte comes, after the command
    std::string next;
    int column, row;  // where `next`'s last character went (screen cell)
  };
  // A tick is about 54.9 ms; the allowance is 11 ticks from the command byte.
  const std::vector<Case> cases{
      {"\xB5\x05", 400 * kMillisecond,
       "\x03"
       "Q",
       5, 4},                                           // the row comes in time
      {"\xB5\x05", 800 * kMillisecond, "R", 5, 1},      // row 0
      {"\xB5", 800 * kMillisecond, "S", 0, 1},          // both read as 0
      {"\xB5\x50\x03", 100 * kMillisecond, "T", 2, 2},  // column 80: cursor stays
      {"\xB5\x05\x17", 100 * kMillisecond, "U", 2, 2},  // row 23: cursor stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.first + c.next));
    ViewRun t;
    t.Settings(kova::kViewZ80);
    // "ab" first puts the cursor at column 2 of screen row 2.
    t.Line(100 * kMillisecond, "ab");
    t.Line(300 * kMillisecond, c.first);
    t.Line(300 * kMillisecond + c.later, c.next);
    Screen s;
    t.ShotAt(3000 * kMillisecond, &s);
    EXPECT_EQ(t.RunUntil(3100 * kMillisecond), 0);
    const char last = c.next.back();
    EXPECT_EQ(s.rows[c.row][c.column], last);
    EXPECT_EQ(s.column, c.column + 1);
    EXPECT_EQ(s.row, c.row);
  }
}

TEST(Views, Z80ClearEmptiesTheWindowAndLeavesTheBars) {
  ViewRun t;
  t.Settings(kova::kViewZ80);
  t.Line(100 * kMillisecond, "abc\r\ndef");
  t.Line(500 * kMillisecond, "\xB6");
  Screen before, after;
  t.ShotAt(400 * kMillisecond, &before);
  t.ShotAt(900 * kMillisecond, &after);
  EXPECT_EQ(t.RunUntil(1000 * kMillisecond), 0);
  EXPECT_EQ(before.rows[3].substr(0, 4), "def ");
  for (int r = 1; r <= 23; ++r) EXPECT_EQ(after.rows[r], Blanks(80)) << "row " << r;
  EXPECT_EQ(after.column, 0);
  EXPECT_EQ(after.row, 1);
  ExpectBars(after);
}

TEST(Views, Z80CaptureGetsTheCommandButNotItsCoordinates) {
  ViewRun t;
  t.Settings(kova::kViewZ80, /*dump=*/true, /*printer=*/true);
  t.Line(100 * kMillisecond,
         "A\xB5\x05\x03"
         "B\xB6"
         "C\r\n");
  EXPECT_EQ(t.RunUntil(1000 * kMillisecond), 0);
  EXPECT_EQ(t.rig.folder.Read("KOVA.DAT"),
            "L:00000  A\xB5"
            "B\xB6"
            "C\r\n");
  EXPECT_EQ(t.rig.folder.Read("printer.out"),
            "L:00000  A\xB5"
            "B\xB6"
            "C\r\n");
}

// A key typed while Left Shift, Ctrl or Alt is held is not the view's: nothing goes out.
TEST(Views, KeysWithAModifierHeldAreNotSent) {
  for (uint8_t view : {kova::kViewText, kova::kViewAnsi, kova::kViewZ80}) {
    ViewRun t;
    t.Settings(view);
    t.rig.machine.ShiftAt(100 * kMillisecond, 0x04);
    t.rig.machine.KeyAt(100 * kMillisecond, 0x1E01);  // Ctrl+A
    t.rig.machine.ShiftAt(200 * kMillisecond, 0);
    t.rig.machine.KeyAt(300 * kMillisecond, 0x3062);  // b, nothing held
    EXPECT_EQ(t.RunUntil(1000 * kMillisecond), 0);
    EXPECT_EQ(t.rig.line.sent, "b") << int{view};
  }
}

}  // namespace
