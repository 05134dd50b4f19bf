// The real binary with real files, FIFOs, commands and folders: what reaches the capture
// file and the printer on every way out, that no file or printer can hold the program up, and
// what is left on the terminal after an error end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/support.h"

namespace e2e {
namespace {

// Settings values.
constexpr uint8_t kBaud115200 = 16;
constexpr char kText = 1;
using namespace support::field;

// Printable bytes that never form a line end.
std::string Letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Waits until `text` stands on the screen, a long line wrapped over rows included.
bool ShowsEventually(KovaRun& run, const std::string& text) {
  return run.WaitUntil([&] {
    std::string all;
    for (int row = 0; row < 25; ++row) all += run.Row(row);
    return all.find(text) != std::string::npos;
  });
}

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class FilesE2e : public ::testing::Test {
 protected:
  void TearDown() override {
    if (far_ >= 0) close(far_);
  }

  void WriteSettings(const std::function<void(std::string&)>& change) {
    // A fast line: the bytes arrive at once.
    std::string record = support::SettingsBytes({{kBaudIndex, kBaud115200}});
    change(record);
    WriteFile(dir_ / "KOVA.OPS", record);
  }

  // COM 1 on a pty of the program's own; the others have no UART.
  std::unique_ptr<KovaRun> Start(std::vector<std::string> arguments,
                                 std::vector<std::string> wrapper = {}) {
    arguments.insert(arguments.begin(), {"--com1", "pty:" + (dir_ / "line")});
    for (const char* absent : {"--com2", "none", "--com3", "none", "--com4", "none"}) {
      arguments.push_back(absent);
    }
    KovaRun::Config config;
    config.arguments = std::move(arguments);
    config.wrapper = std::move(wrapper);
    auto run = std::make_unique<KovaRun>(dir_.path(), config);
    EXPECT_TRUE(run->started()) << run->error();
    return run;
  }

  // The far end of COM 1, once the program has made it.
  void Connect() {
    ASSERT_TRUE(Eventually([&] { return FileExists(dir_ / "line"); }));
    far_ = OpenRawEnd(dir_ / "line");
    ASSERT_GE(far_, 0) << std::strerror(errno);
  }

  static bool WaitForMonitor(KovaRun& run) { return run.WaitForText(1, 0, kHelpLine); }

  // Bytes on the line, in the TEXT view: the first ones stand after the label on row 2.
  void SendAndSee(KovaRun& run, const std::string& bytes) {
    ASSERT_TRUE(WriteAll(far_, bytes));
    char counter[16];
    std::snprintf(counter, sizeof counter, "%10zu", bytes.size());
    ASSERT_TRUE(run.WaitForText(0, 70, counter)) << run.Dump();
  }

  TempDir dir_;
  int far_ = -1;
};

// An abnormal end keeps every byte the program wrote to the capture file: a console break, and
// a printer that is not ready (switched on in the setup page, with nothing wired to it).
struct AbnormalEnd {
  const char* name;
  bool printer_on;    // switch the printer on in the setup page, then send `after`
  std::string after;  // sent on the line after that
  int exit_code;
  std::string report;  // the start of the line on standard error
};

class AbnormalEndTest : public FilesE2e, public ::testing::WithParamInterface<AbnormalEnd> {};

TEST_P(AbnormalEndTest, KeepsTheWholeCapture) {
  const AbnormalEnd& c = GetParam();
  WriteSettings([](std::string& r) {
    r[kTerminalType] = kText;
    r[kFileDump] = 1;
  });
  auto run = Start({"--lpt1", "none"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string bytes = Letters(300);
  ASSERT_NO_FATAL_FAILURE(SendAndSee(*run, bytes));
  if (c.printer_on) {
    run->Type("\x1bs");
    ASSERT_TRUE(run->WaitForText(10, 27, "     FALSE")) << run->Dump();
    run->Type("i");
    ASSERT_TRUE(run->WaitForText(10, 27, "      TRUE")) << run->Dump();
    run->Type("\x1b");
    ASSERT_TRUE(run->WaitForText(1, 0, kHelpLine)) << run->Dump();  // the view is back
    ASSERT_TRUE(WriteAll(far_, c.after));
  } else {
    run->Type("\x1c");  // the substitute for Ctrl+Break
  }
  char code_line[32];
  std::snprintf(code_line, sizeof code_line, " Exit code     = %04d", c.exit_code);
  ASSERT_TRUE(run->WaitForText(11, 10, code_line)) << run->Dump();
  ASSERT_TRUE(run->WaitForText(15, 10, " <CTRL> C = Escape/quit.")) << run->Dump();
  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit()) << run->Dump();
  EXPECT_EQ(run->exit_code(), c.exit_code);
  EXPECT_EQ(ReadFile(dir_ / "KOVA.DAT"), "L:00000  " + bytes + c.after);
  EXPECT_TRUE(ShowsEventually(*run, c.report)) << run->Dump();
  EXPECT_TRUE(SameTermios(run->TermiosNow(), run->termios_before()));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, AbnormalEndTest,
    ::testing::Values(AbnormalEnd{"CtrlBreak", false, "", 255,
                                  "kova: ended by Ctrl+Break (exit code 255)"},
                      AbnormalEnd{"PrinterNotReady", true, "Z", 160,
                                  "kova: LPT1 (none): cannot write: no printer is wired to it "
                                  "(I/O error 160); wire one with --lpt1 FILE, --lpt1 '|lp', or "
                                  "--lpt1 /dev/null to discard"}),
    [](const auto& test) { return std::string(test.param.name); });

// What the HEX view shows reaches the disk soon, while the program still runs.
TEST_F(FilesE2e, CaptureReachesTheDiskWhileRunning) {
  WriteSettings([](std::string& r) { r[kFileDump] = 1; });
  auto run = Start({});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string bytes = Letters(76);
  ASSERT_NO_FATAL_FAILURE(SendAndSee(*run, bytes));
  const std::string tail = support::HexEntries(bytes.substr(64));
  EXPECT_TRUE(Eventually(
      [&] {
        const std::string held = ReadFile(dir_ / "KOVA.DAT");
        return held.size() >= tail.size() && held.substr(held.size() - tail.size()) == tail;
      },
      Millis(1000)))
      << ReadFile(dir_ / "KOVA.DAT");
  EXPECT_FALSE(run->exited());
  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit());
  EXPECT_EQ(run->exit_code(), 0);
}

// While data keeps coming, the capture follows it on disk within a second.
TEST_F(FilesE2e, CaptureFollowsAFlowingLine) {
  WriteSettings([](std::string& r) {
    r[kTerminalType] = kText;
    r[kFileDump] = 1;
  });
  auto run = Start({});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string chunk = Letters(400);  // 4000 B/s, a third of the line rate
  std::vector<size_t> sent;                // bytes sent, one entry every 100 ms
  for (int step = 0; step < 25; ++step) {
    ASSERT_TRUE(WriteAll(far_, chunk));
    sent.push_back((sent.empty() ? 0 : sent.back()) + chunk.size());
    run->WaitUntil([] { return false; }, Millis(100));
    if (step >= 10) {
      const size_t on_disk = ReadFile(dir_ / "KOVA.DAT").size();
      EXPECT_GE(on_disk, 9 + sent[static_cast<size_t>(step) - 10]) << "after " << step << " steps";
    }
  }
  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit());
  EXPECT_EQ(ReadFile(dir_ / "KOVA.DAT").size(), 9 + sent.back());
}

// A printer that fails to open in the setup page: its box, then the page is left as after
// Esc, and the line is received again.
TEST_F(FilesE2e, PrinterErrorInTheSetupPageLeavesItRunning) {
  ASSERT_EQ(mkdir((dir_ / "folder").c_str(), 0700), 0);
  auto run = Start({"--lpt2", dir_ / "folder"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_TRUE(run->WaitForText(2, 0, "L:00000  ")) << run->Dump();
  ASSERT_NO_FATAL_FAILURE(Connect());
  run->Type("\x1bs");
  ASSERT_TRUE(run->WaitForTextAnywhere("PriNt Port")) << run->Dump();
  run->Type("n");
  ASSERT_TRUE(run->WaitForText(1, 3, "160:Printer er ikke klar")) << run->Dump();
  EXPECT_EQ(run->Text(3, 3, 23), "Linie:  457  TAST \"ESC\"");
  run->Type("\x1b");
  ASSERT_TRUE(run->WaitForText(1, 0, kHelpLine)) << run->Dump();
  ASSERT_TRUE(run->WaitForText(2, 0, "L:00000  ")) << run->Dump();
  EXPECT_EQ(run->Dump().find("PriNt Port"), std::string::npos) << run->Dump();
  ASSERT_TRUE(WriteAll(far_, "AB"));
  EXPECT_TRUE(run->WaitForText(2, 0, "L:00000  41 42 ")) << run->Dump();
  run->Type("\x03");
  // The printer stayed as the failed opening left it: closing it at the end fails.
  ASSERT_TRUE(run->WaitForText(11, 10, " Exit code     = 0103")) << run->Dump();
  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit());
  EXPECT_EQ(run->exit_code(), 103);
}

// A printer on a FIFO nobody reads: not ready at once, and a signal still ends the program.
TEST_F(FilesE2e, FifoPrinterWithoutAReader) {
  const std::string fifo = dir_ / "printer";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  auto run = Start({"--lpt1", fifo});
  ASSERT_TRUE(run->WaitForText(1, 3, "160:Printer er ikke klar", Millis(1000))) << run->Dump();
  EXPECT_LT(std::chrono::steady_clock::now() - start, Millis(1000));
  EXPECT_EQ(run->Text(3, 3, 11), "Linie:  457");
  run->Signal(SIGTERM);
  ASSERT_TRUE(run->WaitExit(Millis(1000))) << run->Dump();
  EXPECT_EQ(run->exit_code(), 160);
  EXPECT_TRUE(SameTermios(run->TermiosNow(), run->termios_before()));
  EXPECT_TRUE(ShowsEventually(
      *run, "kova: LPT1 (" + fifo + "): cannot open: no program reads the FIFO (I/O error 160)"))
      << run->Dump();
}

// A command printer is started once, whatever the setup page does, and never waited for.
TEST_F(FilesE2e, CommandPrinterRunsOnceAndNeverHoldsTheKeys) {
  const std::string runs = dir_ / "runs";
  auto run = Start({"--lpt1", "|echo run >> '" + runs + "'; exec sleep 30"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  run->Type("\x1bs");
  ASSERT_TRUE(run->WaitForTextAnywhere("New Line time")) << run->Dump();
  // S raises the line time from 20: each key shows its new value.
  for (int n = 21; n <= 30; ++n) {
    char value[16];
    std::snprintf(value, sizeof value, "%10d", n);
    run->Type("s");
    ASSERT_TRUE(run->WaitForText(13, 27, value, Millis(1000))) << run->Dump();
  }
  run->Type("\x1b");
  ASSERT_TRUE(run->WaitForText(1, 0, kHelpLine)) << run->Dump();
  EXPECT_EQ(ReadFile(runs), "run\n");
  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit(Millis(1000))) << run->Dump();
  EXPECT_EQ(run->exit_code(), 0);
  EXPECT_EQ(ReadFile(runs), "run\n");
}

// A command printer that stops reading: once its pipe is full the program reports the printer
// not ready, instead of freezing.
TEST_F(FilesE2e, CommandPrinterThatTakesNoMoreIsNotReady) {
  WriteSettings([](std::string& r) { r[kPrinterOn] = 1; });
  auto run = Start({"--lpt1", "|sleep 30"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The HEX view prints some five bytes for each one received: 16 KB fill a 64 KB pipe.
  const std::string chunk = Letters(1024);
  bool shown = false;
  for (int i = 0; i < 64 && !shown; ++i) {
    (void)WriteAll(far_, chunk);
    shown = run->WaitForText(11, 10, " Exit code     = 0160", Millis(200));
  }
  ASSERT_TRUE(shown || run->WaitForText(11, 10, " Exit code     = 0160")) << run->Dump();
  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit(Millis(1000))) << run->Dump();
  EXPECT_EQ(run->exit_code(), 160);
  EXPECT_TRUE(ShowsEventually(
      *run, "kova: LPT1 (|sleep 30): cannot write: it took no data for a second (I/O error 160)"))
      << run->Dump();
}

// SIGTERM while a printer's pipe or the capture FIFO is full ends the program within a second,
// as Ctrl+C does (nothing had failed: the second it may wait had not passed), and says what
// did not get there.
struct FullOutput {
  const char* name;
  size_t switch_on;     // the settings byte that sends the data there
  const char* printer;  // --lpt1, or nullptr for the capture file as a FIFO nobody reads
  const char* report;   // the start of the line that says so
};

class SigtermWhileFullTest : public FilesE2e, public ::testing::WithParamInterface<FullOutput> {};

TEST_P(SigtermWhileFullTest, EndsAsCtrlCDoes) {
  const FullOutput& c = GetParam();
  WriteSettings([&](std::string& r) { r[c.switch_on] = 1; });
  int reader = -1;
  if (c.printer == nullptr) {
    // The test holds the FIFO's reading end and reads nothing; a one-page pipe fills soon.
    ASSERT_EQ(mkfifo((dir_ / "KOVA.DAT").c_str(), 0600), 0);
    reader = open((dir_ / "KOVA.DAT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0) << std::strerror(errno);
  }
  auto run =
      Start(c.printer ? std::vector<std::string>{"--lpt1", c.printer} : std::vector<std::string>{});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Some 10000 to 12000 bytes in the HEX view fill a printer's pipe. The screen shows the
  // counter at each look at the line (every 200 ms while data streams) and no more once the
  // program waits on the output: a counter that stays the same for 300 ms while bytes keep
  // coming says that the wait has begun, at most a look ago. The signal comes then, well
  // inside the second the program waits.
  const std::string chunk = Letters(1024);
  long received = 0, shown = -1;
  int unchanged = 0;
  // A machine slowed down so much that the second ran out before the test saw the wait begin
  // shows the other way: an output that had failed its second ends with its code.
  const auto failed = [&] { return run->Dump().find("Exit code     = 0") != std::string::npos; };
  for (int i = 0; i < 200 && !(received >= 5000 && unchanged >= 6) && !failed(); ++i) {
    (void)WriteAll(far_, chunk);
    run->WaitUntil([] { return false; }, Millis(50));
    received = std::strtol(run->Text(0, 70, 10).c_str(), nullptr, 10);
    unchanged = received == shown ? unchanged + 1 : 0;
    shown = received;
  }
  if (failed()) {
    run->Signal(SIGTERM);
    ASSERT_TRUE(run->WaitExit(Millis(1000))) << run->Dump();
    EXPECT_NE(run->exit_code(), 0);
    if (reader >= 0) close(reader);
    GTEST_SKIP() << "the output failed its second before the signal could come";
  }
  ASSERT_GE(received, 5000) << run->Dump();
  ASSERT_GE(unchanged, 6) << run->Dump();
  run->Signal(SIGTERM);
  ASSERT_TRUE(run->WaitExit(Millis(1000))) << run->Dump();
  EXPECT_EQ(run->exit_code(), 0);
  EXPECT_TRUE(SameTermios(run->TermiosNow(), run->termios_before()));
  EXPECT_TRUE(ShowsEventually(*run, "bytes not written: the end came while it took none"))
      << run->Dump();
  EXPECT_NE(run->Dump().find(c.report), std::string::npos) << run->Dump();
  EXPECT_EQ(run->Dump().find("I/O error"), std::string::npos) << run->Dump();
  EXPECT_EQ(ReadFile(dir_ / "KOVA.OPS").size(), 1024u);
  if (reader >= 0) close(reader);
}

INSTANTIATE_TEST_SUITE_P(Outputs, SigtermWhileFullTest,
                         ::testing::Values(FullOutput{"CommandPrinter", kPrinterOn, "|sleep 30",
                                                      "kova: LPT1 (|sleep 30): "},
                                           FullOutput{"CaptureFifo", kFileDump, nullptr,
                                                      "kova: KOVA.DAT: "}),
                         [](const auto& test) { return std::string(test.param.name); });

// The end gives a command printer its end of input and does not wait long for it.
TEST_F(FilesE2e, CommandPrinterDoesNotHoldTheEnd) {
  auto run = Start({"--lpt1", "|sleep 15"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit(Millis(1000))) << run->Dump();
  EXPECT_EQ(run->exit_code(), 0);
  EXPECT_TRUE(SameTermios(run->TermiosNow(), run->termios_before()));
  EXPECT_FALSE(run->alternate_screen());
}

// KOVA.DAT and KOVA.OPS as FIFOs: a box soon, never a hang. A capture file left closed (nobody
// reads the FIFO) fails to close at the end; a settings file that is no file cannot be read
// from its start (no seek) and cannot take the defaults, which ends the start with the
// access-denied code.
TEST_F(FilesE2e, FifoFilesWithoutTheOtherSide) {
  struct Case {
    const char* file;
    const char* box;
    int exit_code;
    const char* report;  // the line on standard error
  };
  for (const Case c :
       {Case{"KOVA.DAT", "Linie:  471", 103,
             "kova: KOVA.DAT: cannot close: the file is not open (opening it failed: no program "
             "reads the FIFO) (I/O error 103)"},
        Case{"KOVA.OPS", "Linie:  465", 5,
             "kova: KOVA.OPS: cannot create: it is a FIFO, not a regular file (I/O error 5)"}}) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / c.file).c_str(), 0600), 0);
    KovaRun::Config config;
    config.arguments = {"--com1", "loopback", "--com2", "none", "--com3", "none", "--com4", "none"};
    KovaRun run(dir.path(), config);
    ASSERT_TRUE(run.started()) << run.error();
    ASSERT_TRUE(run.WaitForText(3, 3, c.box, Millis(1000))) << run.Dump();
    run.Type("\x1b");
    if (c.exit_code == 103) {
      ASSERT_TRUE(run.WaitForText(1, 0, kHelpLine)) << run.Dump();
      run.Type("\x03");
      ASSERT_TRUE(run.WaitForText(11, 10, " Exit code     = 0103")) << run.Dump();
      run.Type("\x03");
    }
    ASSERT_TRUE(run.WaitExit()) << run.Dump();
    EXPECT_EQ(run.exit_code(), c.exit_code);
    EXPECT_TRUE(ShowsEventually(run, c.report)) << run.Dump();
  }
}

// A settings file that became a FIFO while the program ran: the save at the end fails the
// fatal check (the run-time error page, its code as the exit status, the reason on standard
// error) rather than writing the settings into a pipe and ending with 0.
TEST_F(FilesE2e, SettingsFifoFailsTheSave) {
  auto run = Start({});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_EQ(unlink((dir_ / "KOVA.OPS").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "KOVA.OPS").c_str(), 0600), 0);
  run->Type("\x03");
  ASSERT_TRUE(run->WaitForText(11, 10, " Exit code     = 0005")) << run->Dump();
  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit()) << run->Dump();
  EXPECT_EQ(run->exit_code(), 5);
  EXPECT_TRUE(ShowsEventually(
      *run, "kova: KOVA.OPS: cannot create: it is a FIFO, not a regular file (I/O error 5)"))
      << run->Dump();
}

// A capture file that is a FIFO another program reads: it gets every byte.
TEST_F(FilesE2e, FifoCaptureWithAReaderGetsEveryByte) {
  const std::string cat = FindProgram("cat");
  ASSERT_FALSE(cat.empty());
  ASSERT_EQ(mkfifo((dir_ / "KOVA.DAT").c_str(), 0600), 0);
  ChildProcess reader({cat, dir_ / "KOVA.DAT"}, dir_ / "streamed");
  WriteSettings([](std::string& r) {
    r[kTerminalType] = kText;
    r[kFileDump] = 1;
  });
  auto run = Start({});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string bytes = Letters(1500);
  ASSERT_NO_FATAL_FAILURE(SendAndSee(*run, bytes));
  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit()) << run->Dump();
  EXPECT_EQ(run->exit_code(), 0);
  ASSERT_TRUE(Eventually([&] { return !reader.Running(); }));
  EXPECT_EQ(ReadFile(dir_ / "streamed"), "L:00000  " + bytes);
}

// A start in a folder the user may not write to: the one-line report and the line that says
// why stay on the terminal, with nothing after them.
TEST_F(FilesE2e, ReadOnlyFolderLeavesTheReportAndTheReason) {
  std::vector<std::string> wrapper;
  if (geteuid() == 0) {
    const std::string setpriv = FindProgram("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "setpriv is not installed";
    wrapper = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  KovaRun::Config config;
  config.arguments = {"--com1", "loopback", "--com2", "none", "--com3", "none", "--com4", "none"};
  config.wrapper = wrapper;
  KovaRun run(dir_.path(), config);
  ASSERT_TRUE(run.started()) << run.error();
  ASSERT_TRUE(run.WaitExit()) << run.Dump();
  chmod(dir_.path().c_str(), 0700);
  EXPECT_EQ(run.exit_code(), 5);
  EXPECT_FALSE(run.alternate_screen());
  EXPECT_TRUE(SameTermios(run.TermiosNow(), run.termios_before()));
  ASSERT_TRUE(ShowsEventually(run, "(I/O error 5)")) << run.Dump();
  EXPECT_EQ(run.Row(0).find("Runtime error 5 at 0000:0000."), 0u) << run.Dump();
  EXPECT_EQ(run.Row(1).find("kova: KOVA.OPS: cannot create: Permission denied (I/O error 5)"), 0u)
      << run.Dump();
  // The shell's prompt comes on the next row.
  EXPECT_EQ(run.Cursor().row, 2);
  EXPECT_EQ(run.Cursor().col, 0);
}

}  // namespace
}  // namespace e2e
