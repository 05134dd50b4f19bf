// Start-up and shutdown of the whole program on the rig: the files it creates and keeps, the
// screen it lays out, the ends it takes itself and the failures of its first steps.
#include "core/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"
#include "pc/dos_files.h"
#include "pc/key_codes.h"
#include "pc/uart.h"
#include "tests/program_rig.h"

namespace {

using pc::Nanos;

constexpr Nanos kTick = pc::kSecond * pc::Pc::kTimerDivisor / pc::Pc::kTimerHz;

// The default record, with some fields changed: {offset, value} pairs.
using support::SettingsBytes;
using namespace support::field;

class StartupTest : public ::testing::Test {
 protected:
  // Ctrl held and C typed at time t: the monitor loop (or the error screen) ends.
  void CtrlCAt(Nanos t) {
    rig.machine.ShiftAt(t, pc::kShiftCtrl);
    rig.machine.KeyAt(t, pc::kKeyCtrlC);
  }
  int RunMain() {
    return rig.Run([](kova::Program& p) { kova::KovaMain(p); });
  }
  // Screen rows as they stand at time t.
  void RowsAt(Nanos t, std::vector<std::string>* rows) {
    rig.machine.host.At(t, [this, rows] {
      for (int r = 0; r < 25; ++r) rows->push_back(rig.machine.Row(r));
    });
  }
  // The box's place line when an I/O error box is up at time t, which Esc then closes.
  void BoxAt(Nanos t, std::string* place) {
    rig.machine.host.At(t, [this, place] {
      if (rig.machine.Attr(0, 0) != 0x4F) return;
      *place = rig.machine.Text(3, 3, 23);
      rig.machine.Key(pc::kKeyEsc);
    });
  }

  rig::ProgramRig rig;
};

TEST_F(StartupTest, EmptyFolderGivesDefaultsBarsAndFirstLabel) {
  std::vector<std::string> rows;
  uint8_t attr0 = 0, attr24 = 0;
  RowsAt(10 * kTick, &rows);
  rig.machine.host.At(10 * kTick, [&] {
    attr0 = rig.machine.Attr(40, 0);
    attr24 = rig.machine.Attr(40, 24);
  });
  CtrlCAt(20 * kTick);

  EXPECT_EQ(RunMain(), 0);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(attr0, 0x70);
  EXPECT_EQ(attr24, 0x70);
  EXPECT_EQ(rows[1].substr(0, 40), "Press  Alt + H  to get  Kova help menu. ");
  EXPECT_EQ(rows[2].substr(0, 10), "L:00000   ");
  EXPECT_EQ(rows[0].substr(0, 5), "COM 1");
  EXPECT_EQ(rows[24].substr(0, 4), "IER:");
  EXPECT_EQ(rig.folder.Read("KOVA.OPS"), SettingsBytes());
  EXPECT_TRUE(rig.folder.Exists("KOVA.DAT"));
  EXPECT_EQ(rig.folder.Read("KOVA.DAT"), "");
  EXPECT_EQ(rig.folder.Read("printer.out"), "");
}

TEST_F(StartupTest, NormalEndGivesBackVectorsPortAndScreen) {
  pc::Pc& m = rig.machine.pc;
  const pc::Vector timer = m.GetVector(0x1C), com = m.GetVector(0x0C);
  const uint8_t mask = m.ReadPort(0x21);
  const std::string before = rig.machine.Row(0);
  bool hooked = false;
  rig.machine.host.At(5 * kTick, [&] { hooked = !(m.GetVector(0x1C) == timer); });
  CtrlCAt(10 * kTick);
  EXPECT_EQ(RunMain(), 0);
  EXPECT_TRUE(hooked);
  EXPECT_EQ(m.GetVector(0x1C), timer);
  EXPECT_EQ(m.GetVector(0x0C), com);
  EXPECT_EQ(m.ReadPort(0x21), mask);
  EXPECT_EQ(m.ReadPort(0x3F9), 0x00);                 // IER
  EXPECT_EQ(m.ReadPort(0x3FC) & pc::kMcrOut2, 0x00);  // OUT2
  EXPECT_EQ(rig.machine.Row(0), before);              // the DOS screen is back
  EXPECT_EQ(rig.program.TimerVectorHooked, 157);      // a normal end leaves the flags
}

TEST_F(StartupTest, NormalEndRewritesTheRecordInFull) {
  rig.folder.Write("KOVA.OPS", SettingsBytes({{kNewLineTime, 9}}) + "tail");
  CtrlCAt(5 * kTick);
  EXPECT_EQ(RunMain(), 0);
  EXPECT_EQ(rig.folder.Read("KOVA.OPS"), SettingsBytes({{kNewLineTime, 9}}));
}

TEST_F(StartupTest, HelpArgumentTouchesNoFile) {
  rig.program.Arguments = {"?"};
  std::vector<std::string> rows;
  RowsAt(3 * kTick, &rows);
  rig.machine.KeyAt(5 * kTick, pc::kKeyEsc);
  EXPECT_EQ(RunMain(), 0);
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(rows[1].substr(0, 9), "L:00000  ");
  EXPECT_FALSE(rig.folder.Exists("KOVA.OPS"));
  EXPECT_FALSE(rig.folder.Exists("KOVA.DAT"));
  EXPECT_FALSE(rig.folder.Exists("printer.out"));
}

TEST_F(StartupTest, OtherFirstArgumentStartsTheMonitor) {
  rig.program.Arguments = {"?x", "?"};
  CtrlCAt(5 * kTick);
  EXPECT_EQ(RunMain(), 0);
  EXPECT_EQ(rig.folder.Read("KOVA.OPS"), SettingsBytes());
}

TEST_F(StartupTest, FirstLabelGoesToEveryMirrorOnce) {
  struct Case {
    uint8_t view;
    std::string screen_row2;
    uint16_t line_number;
  };
  const Case cases[] = {
      {0, "L:00000  ", 1},  // HEX: screen too, and the number advances
      {1, "         ", 0},  // TEXT
      {3, "         ", 0},  // Z80
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.view));
    rig::ProgramRig r;
    r.folder.Write("KOVA.OPS",
                   SettingsBytes({{kFileDump, 1}, {kPrinterOn, 1}, {kTerminalType, c.view}}));
    std::string row2;
    r.machine.host.At(3 * kTick, [&] { row2 = r.machine.Text(0, 2, 9); });
    r.machine.ShiftAt(5 * kTick, pc::kShiftCtrl);
    r.machine.KeyAt(5 * kTick, pc::kKeyCtrlC);
    EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
    EXPECT_EQ(row2, c.screen_row2);
    EXPECT_EQ(r.folder.Read("KOVA.DAT"), "L:00000  ");
    EXPECT_EQ(r.folder.Read("printer.out"), "L:00000  ");
    EXPECT_EQ(r.program.LineNumber, c.line_number);
  }
}

TEST_F(StartupTest, CaptureFileKeepsEndOfFileMarkAndAppendsAfterIt) {
  rig.folder.Write("KOVA.OPS", SettingsBytes({{kFileDump, 1}}));
  rig.folder.Write("KOVA.DAT", std::string("AB\x1A"
                                           "CD"));
  CtrlCAt(5 * kTick);
  EXPECT_EQ(RunMain(), 0);
  EXPECT_EQ(rig.folder.Read("KOVA.DAT"), std::string("AB\x1A"
                                                     "CDL:00000  "));
}

TEST_F(StartupTest, PrinterThatDoesNotOpenEndsAfterItsBox) {
  std::string error;
  ASSERT_TRUE(rig.printers.Configure(1, rig.folder.File("no-such-folder/printer.out"), &error));
  std::string place;
  BoxAt(3 * kTick, &place);
  CtrlCAt(10 * kTick);
  EXPECT_EQ(RunMain(), pc::kIoNotReady);  // the shell learns that the start failed
  EXPECT_EQ(place, "Linie:  457  TAST \"ESC\"");
  EXPECT_FALSE(rig.folder.Exists("KOVA.DAT"));  // the end came before the capture file
  EXPECT_EQ(rig.folder.Read("KOVA.OPS"), SettingsBytes());
}

// KOVA.DAT as a folder: opening it for appending fails with a code other than "not found".
class CaptureOpenFailureTest : public StartupTest {
 protected:
  void SetUp() override { std::filesystem::create_directory(rig.folder.File("KOVA.DAT")); }
};

TEST_F(CaptureOpenFailureTest, FirstCaptureWriteEndsWith105) {
  rig.folder.Write("KOVA.OPS", SettingsBytes({{kFileDump, 1}}));
  std::string place;
  BoxAt(3 * kTick, &place);
  CtrlCAt(10 * kTick);
  EXPECT_EQ(RunMain(), 105);
  EXPECT_EQ(place.substr(0, 11), "Linie:  471");
  EXPECT_EQ(rig.machine.Text(10, 11, 21), " Exit code     = 0105");
}

TEST_F(CaptureOpenFailureTest, ClosingTheUnopenedFileEndsWith103AfterTheSettings) {
  rig.folder.Write("KOVA.OPS", SettingsBytes({{kNewLineTime, 4}}) + "extra");
  std::string place;
  BoxAt(3 * kTick, &place);
  CtrlCAt(10 * kTick);
  CtrlCAt(15 * kTick);  // the second ends the error screen
  EXPECT_EQ(RunMain(), 103);
  EXPECT_EQ(place.substr(0, 11), "Linie:  471");
  EXPECT_EQ(rig.folder.Read("KOVA.OPS"), SettingsBytes({{kNewLineTime, 4}}));
  EXPECT_EQ(rig.machine.Text(10, 11, 21), " Exit code     = 0103");
}

TEST_F(StartupTest, BusyInterruptLineAsksForEnter) {
  struct Case {
    uint16_t key;
    bool proceeds;
  };
  for (const Case& c : {Case{0x1C0D, true}, Case{0x1E61, false}, Case{pc::kKeyUp, false}}) {
    SCOPED_TRACE(c.key);
    rig::ProgramRig r;
    pc::Pc& m = r.machine.pc;
    m.WritePort(0x21, static_cast<uint8_t>(m.ReadPort(0x21) & ~0x10));  // IRQ 4 enabled
    const pc::Vector com = m.GetVector(0x0C);
    std::string row0, row2;
    r.machine.host.At(3 * kTick, [&] {
      row0 = r.machine.Row(0);
      row2 = r.machine.Row(2);
    });
    r.machine.KeyAt(5 * kTick, c.key);
    r.machine.ShiftAt(10 * kTick, pc::kShiftCtrl);
    r.machine.KeyAt(10 * kTick, pc::kKeyCtrlC);
    EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
    EXPECT_EQ(row0.substr(0, 49), " HARDWARE INTERRUPT NR. 4 IS IN USE    ** COM 1/3");
    EXPECT_EQ(row2.substr(0, 37), "PRESS \"ENTER\" IF YOU WANT TO PROCEED ");
    EXPECT_EQ(m.GetVector(0x0C), com);
    if (c.proceeds) {
      EXPECT_TRUE(r.folder.Exists("KOVA.DAT"));
    } else {
      // Declined: the message and the prompt stay, nothing was hooked.
      EXPECT_EQ(r.machine.Text(0, 2, 36), "PRESS \"ENTER\" IF YOU WANT TO PROCEED");
    }
  }
}

TEST_F(StartupTest, AnsiViewWithoutDriverWarnsUntilAKey) {
  rig.machine.pc.SetAnsiDriverInstalled(false);
  rig.folder.Write("KOVA.OPS", SettingsBytes({{kTerminalType, 2}}));
  std::vector<std::string> warned, started;
  RowsAt(5 * kTick, &warned);
  rig.machine.KeyAt(8 * kTick, 0x2D78);
  RowsAt(12 * kTick, &started);
  CtrlCAt(15 * kTick);
  EXPECT_EQ(RunMain(), 0);
  ASSERT_EQ(warned.size(), 25u);
  ASSERT_EQ(started.size(), 25u);
  const std::string warning =
      " ANSI.SYS MUST BE INSTALLED BEFORE USING THE ANSI SCREEN DUMP MODE";  // leading blank
  EXPECT_EQ(warned[0], warning + std::string(80 - warning.size(), ' '));
  // The ANSI layout: the whole screen is the window, no bars.
  EXPECT_EQ(started[0].substr(0, 39), "Press  Alt + H  to get  Kova help menu.");
  EXPECT_EQ(started[24], std::string(80, ' '));
  EXPECT_TRUE(rig.line.sent.empty());  // the key ended the wait and was not sent
}

TEST_F(StartupTest, ConsoleBreakEndsWith255AndTheErrorScreen) {
  pc::Pc& m = rig.machine.pc;
  const pc::Vector timer = m.GetVector(0x1C), com = m.GetVector(0x0C);
  rig.machine.host.At(5 * kTick, [&] { m.keyboard().PushCtrlBreak(rig.machine.host.Now()); });
  rig.machine.KeyAt(10 * kTick, pc::kKeyEsc);  // does not end the error screen
  rig.machine.KeyAt(12 * kTick, pc::kKeyCtrlC);
  EXPECT_EQ(RunMain(), 255);
  EXPECT_EQ(rig.machine.Text(10, 11, 21), " Exit code     = 0255");
  EXPECT_EQ(rig.machine.Text(10, 12, 26), " Error address = 0000:0000");
  EXPECT_EQ(m.GetVector(0x1C), timer);
  EXPECT_EQ(m.GetVector(0x0C), com);
  EXPECT_EQ(rig.program.TimerVectorHooked, 0);
  EXPECT_EQ(rig.program.ComVectorHooked, 0);
}

}  // namespace
