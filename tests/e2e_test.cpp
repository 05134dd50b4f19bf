// The real binary in a pseudo-terminal, its output decoded by a terminal emulator, the far end
// of its line played by the test: what a user sees, what reaches the files, the printer and
// the line, and that the terminal is given back as it was on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/support.h"

namespace e2e {
namespace {

constexpr Rgb kBlack{0x00, 0x00, 0x00};
constexpr Rgb kLightGrey{0xAA, 0xAA, 0xAA};
constexpr Rgb kRed{0xAA, 0x00, 0x00};
constexpr Rgb kBlue{0x00, 0x00, 0xAA};
constexpr Rgb kYellow{0xFF, 0xFF, 0x55};

// What the program writes to give the terminal back, last of all on a normal end: the mouse
// given back too.
constexpr std::string_view kLeave =
    "\x1b[<u\x1b[?1006l\x1b[?1000l\x1b[?1036r\x1b[?2004l\x1b[0 q\x1b[?25h\x1b[0m\x1b[?1049l\x1b[5n";
constexpr std::string_view kKittyPush = "\x1b[>27u";

constexpr std::string_view kIdleTopBar =
    "COM 1  Bits/sec: 1200  DTR:0  RTS:0  LOOP:0  CTS:0  DSR:0  RI:0  DCD:0         0";
constexpr std::string_view kIdleBottomBar =
    "IER:00000001 IIR:11000001  LCR:00000011 MCR:00001000  LSR:01100000  MSR:00000000";

using namespace support::field;

using support::Padded;

using support::HexEntries;

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

class E2eTest : public E2eFixture {
 protected:
  // COM 2 to 4 are left without a UART, so nothing on this machine is touched.
  std::unique_ptr<KovaRun> Start(std::vector<std::string> arguments, bool kitty = false,
                                 int rows = 25, int columns = 80) {
    for (const char* absent : {"--com2", "none", "--com3", "none", "--com4", "none"}) {
      arguments.push_back(absent);
    }
    KovaRun::Config config;
    config.arguments = std::move(arguments);
    config.kitty = kitty;
    config.rows = rows;
    config.columns = columns;
    return StartWith(std::move(config));
  }

  void WriteSettings(const std::function<void(std::string&)>& change) {
    std::string record = support::SettingsBytes();
    change(record);
    WriteFile(dir_ / "KOVA.OPS", record);
  }
};

TEST_F(E2eTest, FirstStartInAnEmptyFolder) {
  auto run = Start({"--com1", "loopback"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_TRUE(run->WaitForText(24, 0, kIdleBottomBar)) << run->Dump();
  ASSERT_TRUE(run->WaitForText(0, 0, kIdleTopBar)) << run->Dump();

  EXPECT_EQ(ReadFile(dir_ / "KOVA.OPS"), support::SettingsBytes());
  EXPECT_TRUE(FileExists(dir_ / "KOVA.DAT"));
  EXPECT_EQ(ReadFile(dir_ / "KOVA.DAT"), "");

  // Every cell: the bars black on light grey, the window light grey on black and empty
  // below the first label, the cursor after it.
  EXPECT_EQ(run->Row(1), Padded(kHelpLine));
  EXPECT_EQ(run->Row(2), Padded("L:00000  "));
  for (int row = 3; row < 24; ++row) EXPECT_EQ(run->Row(row), Padded("")) << "row " << row;
  for (int column = 0; column < 80; ++column) {
    for (int row : {0, 24}) {
      EXPECT_EQ(run->Bg(row, column), kLightGrey) << row << "," << column;
      EXPECT_EQ(run->Fg(row, column), kBlack) << row << "," << column;
    }
    EXPECT_EQ(run->Bg(1, column), kBlack) << column;
    EXPECT_EQ(run->Fg(1, column), kLightGrey) << column;
  }
  EXPECT_EQ(run->Cursor().row, 2);
  EXPECT_EQ(run->Cursor().col, 9);

  // The help page's sign between a register's name and meaning is code page 437 0xF7.
  run->Type("\x1bh");
  ASSERT_TRUE(run->WaitForTextAnywhere("  1:IER \u2248 Interrupt Enable Register")) << run->Dump();
  run->Type("\x1b");
  ASSERT_TRUE(run->WaitForText(1, 0, kHelpLine)) << run->Dump();
  EXPECT_TRUE(run->WaitForText(0, 0, kIdleTopBar)) << run->Dump();

  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit());
  EXPECT_EQ(run->exit_code(), 0);
}

// Every way out ends the same: exit code 0, the settings written, the terminal's modes as
// they were, the keyboard flags popped and the alternate screen left as the last bytes, and
// the user's own screen back as it was.
struct EndCase {
  const char* name;
  bool kitty;
  bool help_open;  // the help page is open when the end is asked for
  std::function<void(KovaRun&)> end;
};

class EndTest : public E2eTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, GivesTheTerminalBack) {
  const EndCase& c = GetParam();
  auto run = Start({"--com1", "loopback"}, c.kitty);
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  EXPECT_TRUE(run->alternate_screen());
  if (c.kitty) {
    EXPECT_NE(run->output().find(kKittyPush), std::string::npos);
  }
  if (c.help_open) {
    run->Type(c.kitty ? "\x1b[57443;3u\x1b[104;3u\x1b[104;3:3u\x1b[57443;1:3u" : "\x1bh");
    ASSERT_TRUE(run->WaitForTextAnywhere("Interrupt Enable Register")) << run->Dump();
  }
  // Taken away, so that only the end can bring it back.
  ASSERT_EQ(unlink((dir_ / "KOVA.OPS").c_str()), 0);

  c.end(*run);
  ASSERT_TRUE(run->WaitExit()) << run->Dump();
  EXPECT_EQ(run->exit_code(), 0);
  EXPECT_EQ(ReadFile(dir_ / "KOVA.OPS"), support::SettingsBytes());
  const std::string& out = run->output();
  ASSERT_GE(out.size(), kLeave.size());
  EXPECT_EQ(out.substr(out.size() - kLeave.size()), kLeave);
  EXPECT_TRUE(SameTermios(run->TermiosNow(), run->termios_before()));
  EXPECT_FALSE(run->alternate_screen());
  EXPECT_EQ(run->Dump(), std::string(25, '\n'));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EndTest,
    ::testing::Values(
        EndCase{"CtrlC", false, false, [](KovaRun& r) { r.Type("\x03"); }},
        EndCase{"KittyCtrlC", true, false,
                [](KovaRun& r) { r.Type("\x1b[57442;5u\x1b[99;5u\x1b[99;5:3u\x1b[57442;1:3u"); }},
        EndCase{"Sigterm", false, false, [](KovaRun& r) { r.Signal(SIGTERM); }},
        EndCase{"SigtermWithHelpOpen", false, true, [](KovaRun& r) { r.Signal(SIGTERM); }},
        EndCase{"SighupWithHelpOpenKitty", true, true, [](KovaRun& r) { r.Signal(SIGHUP); }}),
    [](const ::testing::TestParamInfo<EndCase>& test) { return std::string(test.param.name); });

// Suspended (Ctrl+Z in a shell, SIGTSTP), the program gives the terminal back; resumed, it
// takes it again and draws the whole screen anew.
TEST_F(E2eTest, SuspendAndResumeRedrawTheScreen) {
  auto run = Start({"--com1", "loopback"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  run->Signal(SIGTSTP);
  ASSERT_TRUE(run->WaitUntil([&] { return !run->alternate_screen(); })) << run->Dump();
  // The modes come back once the terminal's replies have been read.
  EXPECT_TRUE(
      run->WaitUntil([&] { return SameTermios(run->TermiosNow(), run->termios_before()); }));
  const size_t suspended_at = run->output().size();

  run->Signal(SIGCONT);
  ASSERT_TRUE(run->WaitUntil([&] { return run->alternate_screen(); })) << run->Dump();
  // The whole screen comes again, not only what changed meanwhile. The terminal shows its
  // alternate screen as it was the moment it is back, so the redraw is waited for in the output.
  ASSERT_TRUE(run->WaitUntil([&] {
    return run->output().find("L:00000", suspended_at) != std::string::npos;
  })) << run->Dump();
  ASSERT_TRUE(run->WaitForText(0, 0, kIdleTopBar)) << run->Dump();
  EXPECT_EQ(run->Row(1), Padded(kHelpLine));
  EXPECT_EQ(run->Row(2), Padded("L:00000  "));

  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit()) << run->Dump();
  EXPECT_EQ(run->exit_code(), 0);
}

// The far end of the program's COM 1: a socat pty pair, or the program's own pty backend.
enum class FarKind { kSocat, kOwnPty };

std::string FarName(FarKind kind) {
  return kind == FarKind::kSocat ? "Socat" : "OwnPty";
}

class LineTest : public E2eTest {
 protected:
  // The program's arguments for COM 1; false when socat is missing. Connect() once the
  // program runs.
  bool PrepareLine(FarKind kind, std::vector<std::string>* arguments) {
    if (kind == FarKind::kSocat) {
      if (!SocatPair::Available()) return false;
      socat_ = std::make_unique<SocatPair>(dir_.path());
      *arguments = {"--com1", socat_->near()};
    } else {
      *arguments = {"--com1", "pty:" + (dir_ / "line")};
    }
    return true;
  }

  void Connect() {
    if (socat_) {
      far_ = socat_->far_fd();
      return;
    }
    ASSERT_TRUE(Eventually([&] { return FileExists(dir_ / "line"); }));
    own_far_ = OpenRawEnd(dir_ / "line");
    ASSERT_GE(own_far_, 0) << std::strerror(errno);
    far_ = own_far_;
  }

  void TearDown() override {
    if (own_far_ >= 0) close(own_far_);
  }

  std::unique_ptr<SocatPair> socat_;
  int own_far_ = -1;
  int far_ = -1;
};

#define PREPARE_LINE_OR_SKIP(kind, arguments)                                       \
  if (!PrepareLine((kind), &(arguments))) GTEST_SKIP() << "socat is not installed"; \
  ASSERT_TRUE(!socat_ || socat_->ok()) << socat_->error()

class HexLineTest : public LineTest, public ::testing::WithParamInterface<FarKind> {};

TEST_P(HexLineTest, MirrorsToCaptureAndPrinter) {
  std::vector<std::string> arguments;
  PREPARE_LINE_OR_SKIP(GetParam(), arguments);
  WriteSettings([](std::string& r) {
    r[kFileDump] = 1;
    r[kPrinterOn] = 1;
    r[kNewLineTime] = 3;  // a partial line closes after about 0.2 s of silence
  });
  const std::string printer = dir_ / "printer.txt";
  arguments.insert(arguments.end(), {"--lpt1", printer});
  auto run = Start(arguments);
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_NO_FATAL_FAILURE(Connect());

  const std::string full = "ABCDEFGHIJKLMNOP";
  ASSERT_TRUE(WriteAll(far_, full));
  ASSERT_TRUE(run->WaitForText(3, 0, "L:00001  ")) << run->Dump();
  EXPECT_EQ(run->Row(2), Padded(Padded("L:00000  " + HexEntries(full), 62) + full));

  // Blank and NUL show as dots, 0xB0 and 0xFF as their glyphs; silence closes the line.
  const std::string five("\x00\x20\x21\xB0\xFF", 5);
  ASSERT_TRUE(WriteAll(far_, five));
  ASSERT_TRUE(run->WaitForText(4, 0, "L:00002  ")) << run->Dump();
  EXPECT_EQ(run->Text(3, 0, 62), Padded("L:00001  " + HexEntries(five), 62));
  EXPECT_EQ(run->Text(3, 62, 18), "..!\u2591\u00A0" + std::string(13, ' '));
  EXPECT_TRUE(run->WaitForText(0, 70, "        21")) << run->Dump();

  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit());
  EXPECT_EQ(run->exit_code(), 0);
  const std::string mirrored = "L:00000  " + HexEntries(full) + std::string(5, ' ') + full +
                               "\r\n" + "L:00001  " + HexEntries(five) + std::string(33, ' ') +
                               std::string(5, ' ') + "..!\xB0\xFF" + "\r\nL:00002  ";
  EXPECT_EQ(ReadFile(dir_ / "KOVA.DAT"), mirrored);
  EXPECT_EQ(ReadFile(printer), mirrored);
}

INSTANTIATE_TEST_SUITE_P(FarEnds, HexLineTest, ::testing::Values(FarKind::kSocat, FarKind::kOwnPty),
                         [](const auto& test) { return FarName(test.param); });

// Typed keys, a dial string and the counter's reset, in the terminal's legacy forms and in
// the keyboard protocol's (press and release events, the modifier keys real).
struct KeyForms {
  const char* name;
  bool kitty;
  std::string first;   // hi / Left Shift down
  std::string second;  // Alt+F1 / D
  std::string third;   // Alt+F10 / Left Shift up
};

const KeyForms kSendForms[] = {
    {"Legacy", false, "hi", "\x1b[1;3P", "\x1b[21;3~"},
    {"Kitty", true, "\x1b[104u\x1b[104;1:3u\x1b[105u\x1b[105;1:3u",
     "\x1b[57443;3u\x1b[1;3P\x1b[1;3:3P\x1b[57443;1:3u",
     "\x1b[57443;3u\x1b[21;3~\x1b[21;3:3~\x1b[57443;1:3u"},
};

class KeysLineTest : public LineTest,
                     public ::testing::WithParamInterface<std::tuple<FarKind, int>> {};

TEST_P(KeysLineTest, TypedKeysDialStringAndCounter) {
  const KeyForms& f = kSendForms[std::get<1>(GetParam())];
  const std::string dial = "ATDT123\r";
  std::vector<std::string> arguments;
  PREPARE_LINE_OR_SKIP(std::get<0>(GetParam()), arguments);
  WriteSettings([&](std::string& r) { r = support::SettingsBytes({}, dial); });
  auto run = Start(arguments, f.kitty);
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_NO_FATAL_FAILURE(Connect());

  run->Type(f.first);
  EXPECT_EQ(ReadAtLeast(far_, 2), "hi");
  run->Type(f.second);
  EXPECT_EQ(ReadAtLeast(far_, dial.size()), dial);

  ASSERT_TRUE(WriteAll(far_, "xyz"));
  ASSERT_TRUE(run->WaitForText(0, 70, "         3")) << run->Dump();
  run->Type(f.third);
  ASSERT_TRUE(run->WaitForText(0, 70, "         0")) << run->Dump();

  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit());
  EXPECT_EQ(run->exit_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(FarEndsAndForms, KeysLineTest,
                         ::testing::Combine(::testing::Values(FarKind::kSocat, FarKind::kOwnPty),
                                            ::testing::Values(0, 1)),
                         [](const auto& test) {
                           return FarName(std::get<0>(test.param)) +
                                  kSendForms[std::get<1>(test.param)].name;
                         });

// The modem lines in the bars follow the UART: DTR toggled in the UART panel (held Left Shift,
// or its substitute F12) comes back through the loopback plug as DSR and DCD.
TEST_F(E2eTest, StatusBarsFollowTheModemLines) {
  const KeyForms forms[] = {
      {"Legacy", false, "\x1b[24~", "d", "\x1b[24~"},
      {"Kitty", true, "\x1b[57441;2u", "\x1b[100;2u\x1b[100;2:3u", "\x1b[57441;1:3u"},
  };
  for (const KeyForms& f : forms) {
    SCOPED_TRACE(f.name);
    auto run = Start({"--com1", "loopback"}, f.kitty);
    ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
    ASSERT_TRUE(run->WaitForText(0, 0, kIdleTopBar)) << run->Dump();
    run->Type(f.first);  // Left Shift down
    ASSERT_TRUE(run->WaitForText(0, 7, "Modem Control Register:")) << run->Dump();
    run->Type(f.second);  // D
    ASSERT_TRUE(run->WaitForText(0, 56, "    TRUE")) << run->Dump();
    run->Type(f.third);  // Left Shift up
    EXPECT_TRUE(run->WaitForText(
        0, 0, "COM 1  Bits/sec: 1200  DTR:1  RTS:0  LOOP:0  CTS:0  DSR:1  RI:0  DCD:1         0"))
        << run->Dump();
    EXPECT_TRUE(run->WaitForText(
        24, 0, "IER:00000001 IIR:11000001  LCR:00000011 MCR:00001001  LSR:01100000  MSR:10100000"))
        << run->Dump();
    EXPECT_EQ(run->Row(1), Padded(kHelpLine));
    run->Type("\x03");
    ASSERT_TRUE(run->WaitExit());
    EXPECT_EQ(run->exit_code(), 0);
  }
}

// A run-time error: the red page with the exit code, kept until Ctrl+C, which ends with that
// code; the page stays readable on the user's screen after the terminal is given back.
struct ErrorCase {
  const char* name;
  size_t setting;  // set to 1 in KOVA.OPS, 0 for none
  bool capture_is_folder;
  std::vector<std::string> arguments;
  std::string typed;  // typed once the monitor runs
  int exit_code;
};

class RunTimeErrorTest : public E2eTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(RunTimeErrorTest, ErrorScreenThenCtrlC) {
  const ErrorCase& c = GetParam();
  WriteSettings([&](std::string& r) {
    if (c.setting) r[c.setting] = 1;
  });
  if (c.capture_is_folder) {
    ASSERT_EQ(mkdir((dir_ / "KOVA.DAT").c_str(), 0700), 0);
  }
  std::vector<std::string> arguments = {"--com1", "loopback"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  auto run = Start(arguments);
  if (c.capture_is_folder) {
    // The capture file cannot be opened: the box, then the first write to it fails.
    ASSERT_TRUE(run->WaitForText(3, 3, "Linie:  471  TAST \"ESC\"")) << run->Dump();
    EXPECT_EQ(run->Bg(3, 3), kRed);
    run->Type("\x1b");
  }
  if (!c.typed.empty()) {
    ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
    run->Type(c.typed);
  }
  char code_line[32];
  std::snprintf(code_line, sizeof code_line, " Exit code     = %04d", c.exit_code);
  ASSERT_TRUE(run->WaitForText(11, 10, code_line)) << run->Dump();
  // A frame can show the page while the program is still drawing it: its last line ends it.
  EXPECT_TRUE(run->WaitForText(15, 10, " <CTRL> C = Escape/quit.")) << run->Dump();
  EXPECT_EQ(run->Text(7, 10, 15), " Runtime error.");
  EXPECT_EQ(run->Bg(0, 0), kRed);
  EXPECT_EQ(run->Fg(0, 0), kYellow);
  EXPECT_EQ(run->Bg(7, 10), kBlue);
  EXPECT_EQ(run->Fg(7, 11), kYellow);
  EXPECT_EQ(run->Bg(7, 66), kRed);

  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit()) << run->Dump();
  EXPECT_EQ(run->exit_code(), c.exit_code);
  EXPECT_FALSE(run->alternate_screen());
  EXPECT_TRUE(SameTermios(run->TermiosNow(), run->termios_before()));
  const std::string after = run->Dump();
  EXPECT_NE(after.find(" Runtime error."), std::string::npos) << after;
  EXPECT_NE(after.find(code_line), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RunTimeErrorTest,
    ::testing::Values(ErrorCase{"PrinterNotReady", kPrinterOn, false, {"--lpt1", "none"}, "", 160},
                      ErrorCase{"CaptureNotOpen", kFileDump, true, {}, "", 105},
                      ErrorCase{"CtrlBreakSubstitute", 0, false, {}, "\x1c", 255}),
    [](const ::testing::TestParamInfo<ErrorCase>& test) { return std::string(test.param.name); });

// Bytes from the line are only ever drawn as cells: escape sequences in them show as glyphs
// and cannot act on the user's terminal; the capture gets them unchanged.
TEST_F(E2eTest, TextViewDrawsLineBytesAsGlyphs) {
  WriteSettings([](std::string& r) {
    r[kTerminalType] = 1;
    r[kFileDump] = 1;
  });
  auto run = Start({"--com1", "pty:" + (dir_ / "line")});
  ASSERT_TRUE(run->WaitForText(1, 0, kHelpLine)) << run->Dump();
  ASSERT_TRUE(Eventually([&] { return FileExists(dir_ / "line"); }));
  const int far = OpenRawEnd(dir_ / "line");
  ASSERT_GE(far, 0);
  const std::string bytes = "\x1b[2J\x1b[31m\x9b\x01\xB0Z";
  ASSERT_TRUE(WriteAll(far, bytes));
  close(far);

  ASSERT_TRUE(run->WaitForText(2, 0, "\u2190[2J\u2190[31m\u00A2\u263A\u2591Z")) << run->Dump();
  EXPECT_EQ(run->Row(1), Padded(kHelpLine));
  EXPECT_EQ(run->Fg(2, 0), kLightGrey);
  EXPECT_EQ(run->Bg(0, 0), kLightGrey);
  EXPECT_TRUE(run->WaitForText(0, 70, "        13")) << run->Dump();

  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit());
  EXPECT_EQ(run->exit_code(), 0);
  EXPECT_EQ(ReadFile(dir_ / "KOVA.DAT"), "L:00000  " + bytes);
}

TEST_F(E2eTest, TooSmallTerminalThenResized) {
  auto run = Start({"--com1", "loopback"}, false, 20, 60);
  ASSERT_TRUE(run->WaitForTextAnywhere("KOVA needs a terminal of at")) << run->Dump();
  EXPECT_TRUE(run->WaitForTextAnywhere("60 x 20")) << run->Dump();
  EXPECT_EQ(run->Dump().find("Press  Alt"), std::string::npos) << run->Dump();

  run->Resize(25, 80);
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  EXPECT_TRUE(run->WaitForText(0, 0, kIdleTopBar)) << run->Dump();
  EXPECT_EQ(run->Dump().find("KOVA needs"), std::string::npos) << run->Dump();
  // The frame after the resize may reach the terminal in more than one read.
  EXPECT_TRUE(run->WaitUntil([&] { return run->Bg(24, 79) == kLightGrey; })) << run->Dump();

  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit());
  EXPECT_EQ(run->exit_code(), 0);
}

}  // namespace
}  // namespace e2e
