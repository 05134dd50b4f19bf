// The printers LPT1 to LPT4 wired to real files, devices and commands, opened by DOS name
// through the file host and written through the program's text files.
#include "host/printer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "host/file_host.h"
#include "pc/dos_files.h"
#include "tests/rig.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;

class Printers : public support::FileHostTest {
 protected:
  // Waits up to five seconds for another process to have written `want`.
  bool Eventually(const std::string& name, const std::string& want) const {
    for (int i = 0; i < 500; ++i) {
      if (Get(name) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Configure(int n, const std::string& option) {
    std::string error;
    ASSERT_TRUE(printers_.Configure(n, option, &error)) << error;
  }
};

TEST_F(Printers, BadWiringIsRefused) {
  struct Case {
    int n;
    const char* option;
  };
  for (const Case c :
       {Case{0, "none"}, Case{5, "none"}, Case{1, ""}, Case{2, "|"}, Case{3, "|  "}}) {
    SCOPED_TRACE(std::to_string(c.n) + " '" + c.option + "'");
    std::string error;
    EXPECT_FALSE(printers_.Configure(c.n, c.option, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(Printers, AFilePrinterIsAppendedToAndSeesEachWriteAtOnce) {
  Put("paper", "OLD\n");
  Configure(1, Path("paper"));
  pc::TextFile lpt;
  for (const char* name : {"LPT1", "lpt1"}) {
    dos().Assign(lpt, name);
    dos().Rewrite(lpt);
    ASSERT_EQ(dos().IoResult(), 0);
    EXPECT_TRUE(lpt.device);
    const std::string before = Get("paper");
    Write(lpt, "L:");
    EXPECT_EQ(Get("paper"), before + "L:");
    Write(lpt, "00000  ");
    EXPECT_EQ(Get("paper"), before + "L:00000  ");
    dos().Close(lpt);
    EXPECT_EQ(dos().IoResult(), 0);
  }
  EXPECT_EQ(Get("paper"), "OLD\nL:00000  L:00000  ");
}

TEST_F(Printers, ACommandPrinterFeedsTheCommandsInput) {
  Configure(2, "|cat > '" + Path("out") + "'");
  pc::TextFile lpt;
  dos().Assign(lpt, "LPT2");
  dos().Rewrite(lpt);
  ASSERT_EQ(dos().IoResult(), 0);
  EXPECT_TRUE(lpt.device);
  Write(lpt, "first ");
  EXPECT_TRUE(Eventually("out", "first "));  // no buffer of ours holds it back
  Write(lpt, std::string(100000, 'x'));      // more than a pipe holds at once
  Write(lpt, "\r\n");
  dos().Close(lpt);
  EXPECT_EQ(dos().IoResult(), 0);
  printers_.CloseAll();  // the end of the run: end of input, and the command finishes
  EXPECT_EQ(Get("out"), "first " + std::string(100000, 'x') + "\r\n");
}

TEST_F(Printers, ACommandThatEndedIsNotReady) {
  Configure(3, "|exit 0");
  pc::TextFile lpt;
  dos().Assign(lpt, "LPT3");
  dos().Rewrite(lpt);
  ASSERT_EQ(dos().IoResult(), 0);
  uint16_t result = 0;
  for (int i = 0; i < 500 && result == 0; ++i) {
    Write(lpt, "x");
    result = dos().IoResult();
    if (result == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(result, pc::kIoNotReady);
  dos().Close(lpt);
  EXPECT_EQ(dos().IoResult(), 0);
}

TEST_F(Printers, FailuresOfOpeningAndWriting) {
  struct Case {
    const char* what;
    std::string option;
    uint16_t open_code;
    uint16_t write_code;
  };
  const Case cases[] = {
      {"wired to nothing", "none", pc::kIoOk, pc::kIoNotReady},
      {"out of paper", "/dev/full", pc::kIoOk, pc::kIoOutOfPaper},
      {"missing folder", Path("nodir/paper"), pc::kIoNotReady, 0},
      {"a folder", dir_, pc::kIoNotReady, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.option == "/dev/full" && !fs::exists(c.option)) continue;
    Configure(4, c.option);
    pc::TextFile lpt;
    dos().Assign(lpt, "LPT4");
    dos().Rewrite(lpt);
    ASSERT_EQ(dos().IoResult(), c.open_code);
    if (c.open_code != 0) continue;
    Write(lpt, "x");
    EXPECT_EQ(dos().IoResult(), c.write_code);
    dos().Close(lpt);
    EXPECT_EQ(dos().IoResult(), 0);
  }
}

TEST_F(Printers, WithoutAnOptionAPortLeadsToItsDeviceOrToNothing) {
  // The default devices are dir_/lp0 .. lp3 here; only lp1 exists.
  Put("lp1", "");
  pc::TextFile lpt1, lpt2;
  dos().Assign(lpt1, "LPT1");
  dos().Assign(lpt2, "LPT2");
  dos().Rewrite(lpt1);
  dos().Rewrite(lpt2);
  ASSERT_EQ(dos().IoResult(), 0);
  Write(lpt2, "to lp1");
  EXPECT_EQ(dos().IoResult(), 0);
  EXPECT_EQ(Get("lp1"), "to lp1");
  Write(lpt1, "to nothing");
  EXPECT_EQ(dos().IoResult(), pc::kIoNotReady);
  EXPECT_FALSE(fs::exists(Path("lp0")));
  dos().Close(lpt1);
  dos().Close(lpt2);
  EXPECT_EQ(dos().IoResult(), 0);
}

TEST_F(Printers, OnlyLpt1ToLpt4AreDeviceNames) {
  struct Case {
    const char* name;
    int number;
  };
  for (const Case c : {Case{"LPT1", 1}, Case{"lpt4", 4}, Case{"LpT2:", 2}, Case{"LPT0", 0},
                       Case{"LPT5", 0}, Case{"LPT1.TXT", 0}, Case{"KOVA.DAT", 0}, Case{"LPT", 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::PosixFileHost::PrinterNumber(c.name), c.number);
  }
}

// On the PC, opening LPT1 again is no new printer: a command keeps running across the
// program's re-openings, and gets its end of input only at the end of the run.
TEST_F(Printers, OpeningAgainKeepsTheSamePrinter) {
  Configure(1, "|echo run >> '" + Path("runs") + "'; cat >> '" + Path("out") + "'");
  pc::TextFile lpt;
  for (int i = 0; i < 3; ++i) {
    dos().Assign(lpt, "LPT1");
    dos().Rewrite(lpt);
    Write(lpt, "x");
    dos().Close(lpt);
    ASSERT_EQ(dos().IoResult(), 0);
  }
  printers_.CloseAll();
  EXPECT_EQ(Get("runs"), "run\n");
  EXPECT_EQ(Get("out"), "xxx");
}

// A FIFO nobody reads and a command that stops reading are not ready, soon; the end stops a
// command that does not finish after its end of input.
TEST_F(Printers, NoPrinterHoldsTheProgramUp) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  Configure(2, Path("fifo"));
  pc::TextFile lpt;
  dos().Assign(lpt, "LPT2");
  dos().Rewrite(lpt);
  EXPECT_EQ(dos().IoResult(), pc::kIoNotReady);
  EXPECT_EQ(files_.Describe("LPT2"), "LPT2 (" + Path("fifo") + ")");
  host::PosixFileHost::Failure failure;
  ASSERT_TRUE(files_.LastFailure("LPT2", &failure));
  EXPECT_EQ(failure.reason, "no program reads the FIFO");

  Configure(3, "|echo $$ > '" + Path("pid") + "'; exec sleep 30");
  dos().Assign(lpt, "LPT3");
  dos().Rewrite(lpt);
  ASSERT_EQ(dos().IoResult(), 0);
  Write(lpt, std::string(200000, 'x'));  // more than the pipe holds
  EXPECT_EQ(dos().IoResult(), pc::kIoNotReady);
  ASSERT_TRUE(files_.LastFailure("LPT3", &failure));
  EXPECT_EQ(failure.reason, "it took no data for a second");
  dos().Close(lpt);
  (void)dos().IoResult();
  for (int i = 0; i < 500 && Get("pid").find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(Get("pid").find('\n'), std::string::npos);
  const pid_t pid = std::stoi(Get("pid"));
  printers_.CloseAll();
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    ended = r == pid || (r < 0 && errno == ECHILD);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
}

}  // namespace
