// The I/O error box and the run-time error screen on the rig: what they draw, which keys
// close them, and what they give back.
#include "screens/error_screens.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pc/key_codes.h"
#include "state/program.h"
#include "tests/rig.h"
#include "tests/support.h"
#include "video/toolkit.h"

namespace {

using pc::Nanos;

// Multiplying before dividing keeps the precision of one timer tick in nanoseconds; dividing first
// would cut off the fraction.
constexpr Nanos kTick = pc::kSecond * pc::Pc::kTimerDivisor / pc::Pc::kTimerHz;

// The constructor body sets up console and video before each test. Tests schedule keys and screen
// probes on the host clock first, then start the code under test with Run, since that code blocks
// while it waits for a key.
class ErrorScreenTest : public ::testing::Test {
 protected:
  ErrorScreenTest() {
    kova::ConsoleInit(p);
    kova::VideoInit(p);
  }
  // Every cell a different character and colour, so a cell put back wrong shows.
  void FillPattern() {
    for (uint8_t y = 0; y < 25; ++y) {
      for (uint8_t x = 0; x < 80; ++x) {
        // x + 2 * y is at most 127, so the attribute never wraps and is never 0. Cells sharing an
        // attribute lie k rows and 2k columns apart, and their letters differ by 5k modulo 26,
        // which is not 0 for k up to 24. For example, (2,0) and (0,1) both get attribute 3 but
        // hold G and B.
        const int attribute = (x + 2 * y) % 255 + 1;
        const int character = 0x41 + (x * 3 + y) % 26;
        kova::WriteCell(p, x, y, static_cast<uint16_t>(attribute << 8 | character));
      }
    }
  }
  // The whole screen, characters and attributes, as the display shows it.
  std::vector<uint16_t> Cells() {
    std::vector<uint16_t> v;
    for (int y = 0; y < 25; ++y) {
      for (int x = 0; x < 80; ++x)
        v.push_back(static_cast<uint16_t>(m.Attr(x, y) << 8 | static_cast<uint8_t>(m.Row(y)[x])));
    }
    return v;
  }
  // Gives back the program's exit code, 0 when the body simply returns.
  int Run(std::function<void()> body) { return m.pc.RunProgram(body); }

  // Must stay declared before p, which is built from m.pc.
  rig::Machine m;
  kova::Program p{m.pc};
};

TEST_F(ErrorScreenTest, BoxShowsCodeMessageAndPlace) {
  struct Case {
    uint8_t code;
    uint16_t place;
    std::string message, place_line;
  };
  // The place is right-aligned in five columns, enough for the largest uint16_t, 65535. The
  // message for code 103 is split in two literals because the b of "bnet" would otherwise be read
  // as part of the hex escape.
  const Case cases[] = {
      {2, 463, "2:Filen findes ikke", "Linie:  463  TAST \"ESC\""},
      {7, 465, "7:Dos fejlnr.", "Linie:  465  TAST \"ESC\""},
      {5, 457, "5:Tilgang til fil ikke mulig", "Linie:  457  TAST \"ESC\""},
      {103, 467,
       "103:Filen er ikke \x86"
       "bnet",
       "Linie:  467  TAST \"ESC\""},
      {100, 1, "100:Disk-l\x91sefejl", "Linie:    1  TAST \"ESC\""},
      {160, 65535, "160:Printer er ikke klar", "Linie:65535  TAST \"ESC\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    std::string row1, row3;
    uint8_t frame_attr = 0, text_attr = 0;
    // The clock runs on from case to case, so each pass schedules relative to the present time.
    const Nanos t = m.host.Now();
    // Runs while the box waits for a key: the screen is sampled first, then Esc lets IoErrorBox
    // return.
    m.host.At(t + kTick, [&] {
      row1 = m.Row(1);
      row3 = m.Row(3);
      frame_attr = m.Attr(0, 0);
      text_attr = m.Attr(3, 1);
      m.Key(pc::kKeyEsc);
    });
    EXPECT_EQ(Run([&] { kova::IoErrorBox(p, c.place, c.code); }), 0);
    EXPECT_EQ(row1.substr(0, 3), "\xBA  ");
    EXPECT_EQ(row1.substr(3, c.message.size()), c.message);
    EXPECT_EQ(row1[39], '\xBA');
    EXPECT_EQ(row3.substr(3, c.place_line.size()), c.place_line);
    EXPECT_EQ(frame_attr, 0x4F);
    EXPECT_EQ(text_attr, 0x47);
  }
}

TEST_F(ErrorScreenTest, BoxFrameIsDoubleLined) {
  std::string rows[5];
  m.host.At(kTick, [&] {
    for (int r = 0; r < 5; ++r) rows[r] = m.Text(0, r, 40);
    m.Key(pc::kKeyEsc);
  });
  Run([&] { kova::IoErrorBox(p, 463, 2); });
  // The box is 40 columns wide, a corner at each end and 38 cells between, and covers rows 0 to 4.
  EXPECT_EQ(rows[0], "\xC9" + std::string(38, '\xCD') + "\xBB");
  EXPECT_EQ(rows[2], "\xBA" + std::string(38, ' ') + "\xBA");
  EXPECT_EQ(rows[4], "\xC8" + std::string(38, '\xCD') + "\xBC");
}

TEST_F(ErrorScreenTest, OnlyEscClosesTheBoxAndEverythingComesBack) {
  FillPattern();
  // Window and cell both count from 0, and the cell is relative to the window: column 5 + 3 = 8
  // and row 6 + 4 = 10 are what the hardware cursor must show afterwards.
  kova::SetWindow(p, 5, 6, 70, 20);
  kova::GoToCell(p, 3, 4);
  p.TextAttribute = 0x1A;
  const std::vector<uint16_t> before = Cells();
  m.KeyAt(kTick, 0x2D78);             // x
  m.KeyAt(2 * kTick, pc::kKeyCtrlC);  // Ctrl+C does not close it either
  m.KeyAt(3 * kTick, pc::kKeyEsc);
  Run([&] { kova::IoErrorBox(p, 471, 5); });
  // Had x or Ctrl+C closed the box, the clock would have stopped short of the third tick.
  EXPECT_GE(m.host.Now(), 3 * kTick);
  EXPECT_EQ(Cells(), before);
  EXPECT_EQ(p.WindowLeft, 5);
  EXPECT_EQ(p.WindowTop, 6);
  EXPECT_EQ(p.WindowRight, 70);
  EXPECT_EQ(p.WindowBottom, 20);
  EXPECT_EQ(kova::CursorX(p), 3);
  EXPECT_EQ(kova::CursorY(p), 4);
  EXPECT_EQ(m.CursorColumn(), 8);
  EXPECT_EQ(m.CursorRow(), 10);
  EXPECT_EQ(p.TextAttribute, 0x1A);
  EXPECT_FALSE(kova::KeyAvailable(p));  // the keys before Esc were taken
}

TEST_F(ErrorScreenTest, CheckIoTakesThePendingResultOnce) {
  FillPattern();
  const std::vector<uint16_t> before = Cells();
  pc::RecordFile f;
  // All start as true, so the two expected false results can only come from the calls themselves.
  bool first = true, second = true, third = true;
  std::string shown;
  m.host.At(kTick, [&] {
    shown = m.Text(3, 1, 19);
    m.Key(pc::kKeyEsc);
  });
  Run([&] {
    // Nothing has failed yet, so this returns false without a box; the one Esc scheduled is left
    // for the second call. That call takes the result, which is why the third finds none.
    first = kova::CheckIo(p, 463);
    m.pc.dos().Assign(f, "KOVA.OPS", 1024);
    m.pc.dos().Reset(f);  // no such file
    second = kova::CheckIo(p, 463);
    third = kova::CheckIo(p, 463);
  });
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  EXPECT_FALSE(third);
  EXPECT_EQ(shown, "2:Filen findes ikke");
  EXPECT_EQ(Cells(), before);
}

// The exit handler that was installed before the program's: records that it still ran.
void EarlierHandler(void* ran) {
  *static_cast<bool*>(ran) = true;
}
void ProgramHandler(void*) {}

class RunTimeErrorTest : public ErrorScreenTest {
 protected:
  // Start-up's part: the earlier exit handler kept, the screen installed, both vectors hooked.
  void Install() {
    // The error screen passes control on to this handler, which sets earlier_ran as proof.
    p.SavedExitHandler = {EarlierHandler, &earlier_ran};
    m.pc.set_exit_proc({kova::RunTimeErrorScreen, &p});
    p.IntVector = 0x0C;
    p.TimerVectorHooked = p.ComVectorHooked = 157;
    // Both vectors must be saved before SetVector replaces them, or the program's own handler
    // would be put back as the former one.
    p.SavedTimerVector = m.pc.GetVector(0x1C);
    p.SavedComVector = m.pc.GetVector(0x0C);
    m.pc.SetVector(0x1C, {ProgramHandler, &p});
    m.pc.SetVector(0x0C, {ProgramHandler, &p});
  }
  // The panel starts at screen row 5 and column 10 and is 56 columns wide, so its last column is
  // 65.
  std::string Line(int n) { return m.Text(10, 4 + n, 56); }  // line n of the panel (1-based)
  static std::string Padded(const std::string& s) { return support::Padded(s, 56); }

  bool earlier_ran = false;
};

TEST_F(RunTimeErrorTest, ShowsExitCodeAndAddressUntilCtrlC) {
  struct Case {
    int code;
    pc::FarAddress where;
    bool run_error;  // a run-time error with an address, or an end with a code only
    std::string code_text, address_text;
  };
  // The code is shown in decimal with four digits and the address in hexadecimal. An end with a
  // code only shows 0000:0000, the same as a run-time error at address zero.
  const Case cases[] = {
      {201, {0x0000, 0x0100}, true, "0201", "0000:0100"},
      {2, {0x1234, 0xABCD}, true, "0002", "1234:ABCD"},
      {255, {}, false, "0255", "0000:0000"},
      {105, {}, true, "0105", "0000:0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    earlier_ran = false;
    // Installing again in each pass works because the screen has put the former vectors back; the
    // saved ones are therefore the originals each time.
    Install();
    const pc::Vector timer = p.SavedTimerVector, com = p.SavedComVector;
    const Nanos t = m.host.Now();
    m.KeyAt(t + kTick, pc::kKeyEsc);  // the screen stays
    m.KeyAt(t + 2 * kTick, pc::kKeyCtrlC);
    const int exit = Run([&] {
      if (c.run_error) m.pc.RunError(c.code, c.where);
      m.pc.Halt(c.code);
    });
    EXPECT_EQ(exit, c.code);
    // Esc came one tick earlier, so reaching the second tick shows that it did not end the screen.
    EXPECT_GE(m.host.Now(), t + 2 * kTick);
    EXPECT_TRUE(earlier_ran);
    EXPECT_EQ(m.pc.GetVector(0x1C), timer);
    EXPECT_EQ(m.pc.GetVector(0x0C), com);
    EXPECT_EQ(p.TimerVectorHooked, 0);
    EXPECT_EQ(p.ComVectorHooked, 0);
    EXPECT_FALSE(m.pc.has_error_address());  // reported here, not by the library again

    EXPECT_EQ(Line(1), Padded(""));
    EXPECT_EQ(Line(3), Padded(" Runtime error."));
    EXPECT_EQ(Line(4), Padded(" Exit code and error address must be taken down !"));
    EXPECT_EQ(Line(5), Padded(" \"Exit code\" og \"Error address\" skal noteres !"));
    EXPECT_EQ(Line(7), Padded(" Exit code     = " + c.code_text));
    EXPECT_EQ(Line(8), Padded(" Error address = " + c.address_text));
    EXPECT_EQ(Line(11), Padded(" <CTRL> C = Escape/quit."));
    EXPECT_EQ(Line(12), Padded(""));
    // Opposite corners of the panel, rows 5 to 20, have the panel colour; the cells just outside
    // them have the surrounding one.
    EXPECT_EQ(m.Attr(10, 5), 0x1E);
    EXPECT_EQ(m.Attr(65, 20), 0x1E);
    EXPECT_EQ(m.Attr(9, 5), 0x4E);
    EXPECT_EQ(m.Attr(66, 20), 0x4E);
    EXPECT_EQ(m.Row(0), std::string(80, ' '));
    EXPECT_EQ(m.Attr(0, 0), 0x4E);
    EXPECT_EQ(m.Attr(79, 24), 0x4E);
  }
}

// With exit code 0 the handler draws nothing and waits for no key, so none is scheduled, but it
// still calls the earlier handler.
TEST_F(RunTimeErrorTest, NormalEndShowsNothing) {
  FillPattern();
  const std::vector<uint16_t> before = Cells();
  Install();
  EXPECT_EQ(Run([] {}), 0);
  EXPECT_TRUE(earlier_ran);
  EXPECT_EQ(Cells(), before);
  EXPECT_EQ(p.TimerVectorHooked, 157);  // nothing given back on a normal end
}

TEST_F(RunTimeErrorTest, VectorsNotHookedAreLeftAlone) {
  Install();
  // Cleared after Install, which sets both flags. The flag alone decides: the vector keeps the
  // program's handler although a saved one exists, while the timer vector is still put back.
  p.ComVectorHooked = 0;
  const pc::Vector program_com = m.pc.GetVector(0x0C);
  m.KeyAt(kTick, pc::kKeyCtrlC);
  EXPECT_EQ(Run([&] { m.pc.Halt(7); }), 7);
  EXPECT_EQ(m.pc.GetVector(0x0C), program_com);
  EXPECT_EQ(m.pc.GetVector(0x1C), p.SavedTimerVector);
}

}  // namespace
