// The real binary from the user's side of its start and end: which devices it opens and when,
// the settings a device gets back at the end, the command line's errors and exit codes, and
// the window title.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/termios2.h"
#include "tests/e2e_harness.h"
#include "tests/support.h"

namespace e2e {
namespace {

constexpr std::string_view kAskForEnter = "PRESS \"ENTER\" IF YOU WANT TO PROCEED";

std::string Resolved(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// Whether process `pid` has `device` open (any of its descriptors leads to it).
bool Holds(pid_t pid, const std::string& device) {
  const std::string want = Resolved(device);
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec).string() == want) return true;
  }
  return false;
}

enum class End { kCtrlC, kSigterm, kRunTimeError };

class StartTest : public E2eFixture {
 protected:
  // Ends the run that way and checks its exit code.
  static void EndBy(KovaRun& run, End end) {
    switch (end) {
      case End::kCtrlC:
        Quit(run);
        break;
      case End::kSigterm:
        run.Signal(SIGTERM);
        ASSERT_TRUE(run.WaitExit()) << run.Dump();
        EXPECT_EQ(run.exit_code(), 0);
        break;
      case End::kRunTimeError:
        run.Type("\x1c");  // Ctrl+Break
        ASSERT_TRUE(run.WaitForText(11, 10, " Exit code     = 0255")) << run.Dump();
        run.Type("\x03");
        ASSERT_TRUE(run.WaitExit()) << run.Dump();
        EXPECT_EQ(run.exit_code(), 255);
        break;
    }
  }

  std::unique_ptr<KovaRun> Start(std::vector<std::string> arguments) {
    KovaRun::Config config;
    config.arguments = std::move(arguments);
    return StartWith(std::move(config));
  }
};

// --- Which devices are opened, and when ------------------------------------------------------

// COM 2's device is opened only when the setup page selects COM 2 (C), not at the start.
TEST_F(StartTest, DeviceOpensWhenTheProgramFirstTouchesItsPort) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  SocatPair pair(dir_.path());
  ASSERT_TRUE(pair.ok()) << pair.error();
  auto run =
      Start({"--com1", "loopback", "--com2", pair.near(), "--com3", "none", "--com4", "none"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  EXPECT_TRUE(run->WaitUntil([&] {
    return WindowTitle(*run).find("COM 1 loopback connected") != std::string::npos;
  })) << WindowTitle(*run);
  EXPECT_FALSE(Holds(run->pid(), pair.near()));

  run->Type("\x1bs");
  ASSERT_TRUE(run->WaitForTextAnywhere("B/+/- : Bits/Sek")) << run->Dump();
  run->Type("c");
  EXPECT_TRUE(run->WaitUntil([&] { return Holds(run->pid(), pair.near()); }));
  EXPECT_TRUE(run->WaitUntil([&] {
    return WindowTitle(*run).find("COM 2 " + pair.near() + " connected") != std::string::npos;
  })) << WindowTitle(*run);
  run->Type("\x1b");
  ASSERT_TRUE(run->WaitForText(0, 0, "COM 2")) << run->Dump();
  ASSERT_TRUE(WriteAll(pair.far_fd(), "Q"));
  EXPECT_TRUE(run->WaitForTextAnywhere("51 ")) << run->Dump();
  Quit(*run);
  // The terminal's own title is pushed before the program's is set and popped after the last.
  const std::string& out = run->output();
  const size_t push = out.find("\x1b[22;0t");
  const size_t pop = out.rfind("\x1b[23;0t");
  ASSERT_NE(push, std::string::npos);
  ASSERT_NE(pop, std::string::npos);
  EXPECT_LT(push, out.find("\x1b]2;"));
  EXPECT_GT(pop, out.rfind("\x1b]2;"));
}

// A device another program holds when the program first touches its port: the port is a
// pulled cable, the title says busy, and the device is taken once it is let go.
TEST_F(StartTest, BusyDeviceAtTheFirstTouchIsTakenWhenLetGo) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  SocatPair pair(dir_.path());
  ASSERT_TRUE(pair.ok()) << pair.error();
  const int holder = open(pair.near().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0) << std::strerror(errno);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  auto run =
      Start({"--com1", "loopback", "--com2", pair.near(), "--com3", "none", "--com4", "none"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  run->Type("\x1bs");
  ASSERT_TRUE(run->WaitForTextAnywhere("B/+/- : Bits/Sek")) << run->Dump();
  run->Type("c\x1b");
  ASSERT_TRUE(run->WaitForText(0, 0, "COM 2")) << run->Dump();
  EXPECT_TRUE(run->WaitUntil([&] {
    return WindowTitle(*run).find("COM 2 " + pair.near() + " busy") != std::string::npos;
  })) << WindowTitle(*run);
  EXPECT_TRUE(run->WaitUntil([&] {
    return run->Row(0).find("CTS:0  DSR:0  RI:0  DCD:0") != std::string::npos;
  })) << run->Row(0);

  close(holder);
  EXPECT_TRUE(run->WaitUntil(
      [&] {
        return WindowTitle(*run).find("COM 2 " + pair.near() + " connected") != std::string::npos;
      },
      Millis(3000)))
      << WindowTitle(*run);
  ASSERT_TRUE(WriteAll(pair.far_fd(), "R"));
  EXPECT_TRUE(run->WaitForTextAnywhere("52 ")) << run->Dump();
  Quit(*run);
}

// The help argument opens no line: the register pages show a port that is not open.
TEST_F(StartTest, HelpArgumentOpensNoDevice) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  SocatPair pair(dir_.path());
  ASSERT_TRUE(pair.ok()) << pair.error();
  auto run = Start({"?", "--com1", pair.near()});
  ASSERT_TRUE(run->WaitForTextAnywhere("SCR")) << run->Dump();
  run->Type("4");  // the MCR page: DTR and RTS down, as on a port nobody opened
  ASSERT_TRUE(run->WaitForTextAnywhere("BIN:00000000")) << run->Dump();
  EXPECT_FALSE(Holds(run->pid(), pair.near()));
  EXPECT_EQ(WindowTitle(*run).find("COM 1 " + pair.near() + " not open") != std::string::npos, true)
      << WindowTitle(*run);
  run->Type("\x1b\x1b");
  ASSERT_TRUE(run->WaitExit()) << run->Dump();
  EXPECT_EQ(run->exit_code(), 0);
  EXPECT_FALSE(FileExists(dir_ / "KOVA.OPS"));
}

// --- The device as it was found ----------------------------------------------------------------

std::string EndName(const ::testing::TestParamInfo<End>& test) {
  switch (test.param) {
    case End::kCtrlC:
      return "CtrlC";
    case End::kSigterm:
      return "Sigterm";
    default:
      return "RunTimeError";
  }
}

class DeviceSettingsTest : public StartTest, public ::testing::WithParamInterface<End> {};

// While the program runs at 9600 bit/s (-b 9600) the device reads that rate through the
// plain termios calls (what stty uses); after any end it has every setting it had before.
TEST_P(DeviceSettingsTest, PutBackAtEveryEnd) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  SocatPair pair(dir_.path());
  ASSERT_TRUE(pair.ok()) << pair.error();
  const int device = open(pair.near().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(device, 0) << std::strerror(errno);
  termios cooked{};
  ASSERT_EQ(tcgetattr(device, &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_iflag |= ICRNL | IXON;
  cooked.c_oflag |= OPOST;
  cfsetspeed(&cooked, B2400);
  ASSERT_EQ(tcsetattr(device, TCSANOW, &cooked), 0);
  host::PortTermios before;
  ASSERT_TRUE(host::GetPortTermios(device, &before));

  auto run =
      Start({"-b", "9600", pair.near(), "--com2", "none", "--com3", "none", "--com4", "none"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_TRUE(run->WaitForText(0, 7, "Bits/sec: 9600 ")) << run->Dump();
  termios running{};
  ASSERT_EQ(tcgetattr(device, &running), 0);
  EXPECT_EQ(cfgetospeed(&running), static_cast<speed_t>(B9600));
  EXPECT_EQ(running.c_lflag & ICANON, 0u);

  ASSERT_NO_FATAL_FAILURE(EndBy(*run, GetParam()));
  host::PortTermios after;
  ASSERT_TRUE(host::GetPortTermios(device, &after));
  EXPECT_EQ(after.iflag, before.iflag);
  EXPECT_EQ(after.oflag, before.oflag);
  EXPECT_EQ(after.cflag, before.cflag);
  EXPECT_EQ(after.lflag, before.lflag);
  EXPECT_EQ(std::memcmp(after.cc, before.cc, sizeof after.cc), 0);
  EXPECT_EQ(after.ospeed, before.ospeed);
  close(device);
}

INSTANTIATE_TEST_SUITE_P(Ends, DeviceSettingsTest,
                         ::testing::Values(End::kCtrlC, End::kSigterm, End::kRunTimeError),
                         EndName);

// A port the program never touched stays untouched on every way out: its device is never
// opened (no lock, no settings, no DTR raised and dropped), even at the end, when the
// transmitters are given time to empty.
class UnusedPortTest : public StartTest, public ::testing::WithParamInterface<End> {};

TEST_P(UnusedPortTest, DeviceIsNeverOpened) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  SocatPair pair(dir_.path());
  ASSERT_TRUE(pair.ok()) << pair.error();
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(inotify_add_watch(watch, Resolved(pair.near()).c_str(), IN_OPEN), 0)
      << std::strerror(errno);

  auto run =
      Start({"--com1", "loopback", "--com2", pair.near(), "--com3", "none", "--com4", "none"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  run->Type("x");  // a byte for COM 1's transmitter, so the end has one to wait for
  ASSERT_TRUE(run->WaitForTextAnywhere("78 ")) << run->Dump();
  ASSERT_NO_FATAL_FAILURE(EndBy(*run, GetParam()));
  std::array<char, 4096> events{};
  const ssize_t n = read(watch, events.data(), events.size());
  EXPECT_LT(n, 0) << "COM 2's device was opened";
  close(watch);
}

INSTANTIATE_TEST_SUITE_P(Ends, UnusedPortTest,
                         ::testing::Values(End::kCtrlC, End::kSigterm, End::kRunTimeError),
                         EndName);

// The one line the command line names is the port watched, whatever port the settings file
// left by an earlier run selects, and the file keeps it at the end as if chosen on the setup
// page. With two lines named the settings choose between them.
TEST_F(StartTest, NamedLineIsThePortWatched) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  struct Case {
    int stored;
    int device_port;  // where the pair's near end is wired
    bool com1_loopback;
    int watched;
  };
  for (const Case& c : {Case{2, 1, false, 1}, Case{1, 3, false, 3}, Case{2, 2, true, 2}}) {
    SCOPED_TRACE("stored COM " + std::to_string(c.stored) + ", device on COM " +
                 std::to_string(c.device_port));
    TempDir dir;
    SocatPair pair(dir.path());
    ASSERT_TRUE(pair.ok()) << pair.error();
    WriteFile(dir / "KOVA.OPS",
              support::SettingsBytes({{support::field::kComPort, static_cast<uint8_t>(c.stored)}}));
    std::vector<std::string> arguments;
    for (int n = 1; n <= 4; ++n) {
      const std::string line = n == c.device_port          ? pair.near()
                               : n == 1 && c.com1_loopback ? "loopback"
                                                           : "none";
      if (n == 1 && n == c.device_port && !c.com1_loopback) {
        arguments.push_back(line);  // the bare DEVICE form
      } else {
        arguments.insert(arguments.end(), {"--com" + std::to_string(n), line});
      }
    }
    KovaRun::Config config;
    config.arguments = arguments;
    KovaRun run(dir.path(), config);
    ASSERT_TRUE(run.started()) << run.error();
    ASSERT_TRUE(WaitForMonitor(run)) << run.Dump();
    const std::string com = "COM " + std::to_string(c.watched);
    EXPECT_TRUE(run.WaitForText(0, 0, com)) << run.Dump();
    EXPECT_TRUE(run.WaitUntil([&] {
      return WindowTitle(run).find(com + " " + pair.near() + " connected") != std::string::npos;
    })) << WindowTitle(run);
    ASSERT_TRUE(WriteAll(pair.far_fd(), "ok"));
    EXPECT_TRUE(run.WaitForText(2, 0, "L:00000  6F 6B ")) << run.Dump();
    Quit(run);
    const std::string settings = ReadFile(dir / "KOVA.OPS");
    ASSERT_EQ(settings.size(), 1024u);
    EXPECT_EQ(settings[31], c.watched) << "ComPort kept at the end";
  }
}

// A bare device path is COM 1 and -b 115200 its rate; a rate of the table is what the settings
// file keeps at the end.
TEST_F(StartTest, BareDevicePathWithARate) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  SocatPair pair(dir_.path());
  ASSERT_TRUE(pair.ok()) << pair.error();
  const int device = open(pair.near().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(device, 0) << std::strerror(errno);
  auto run =
      Start({"-b", "115200", pair.near(), "--com2", "none", "--com3", "none", "--com4", "none"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  EXPECT_TRUE(Eventually([&] {
    host::PortTermios t;
    return host::GetPortTermios(device, &t) && host::RateOfTermios(t) == 115200;
  }));
  ASSERT_TRUE(WriteAll(pair.far_fd(), "ok"));
  EXPECT_TRUE(run->WaitForText(2, 0, "L:00000  6F 6B ")) << run->Dump();
  Quit(*run);
  const std::string settings = ReadFile(dir_ / "KOVA.OPS");
  ASSERT_EQ(settings.size(), 1024u);
  EXPECT_EQ(settings[32], 16) << "BaudIndex of 115200 bit/s";
  close(device);
}

// --- Errors and exit codes ---------------------------------------------------------------------

// The binary with standard input from /dev/null and its output in a file: exit code and output.
struct Plain {
  int exit_code = -1;
  std::string output;
};

Plain RunWithoutTerminal(const std::string& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {KOVA_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::string log = folder + "/out.txt";
  const pid_t pid = StartLogged(argv, log, folder);
  Plain result;
  int status = 0;
  const bool ended = Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return result;
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.output = ReadFile(log);
  return result;
}

TEST_F(StartTest, CommandLineErrorsAndExitCodes) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::vector<std::string> said;
  };
  const std::string missing = dir_ / "ttyUSB9";
  const Case cases[] = {
      {{"--frobnicate"},
       2,
       {"kova: unknown option \"--frobnicate\"\nTry \"kova --help\" for more information.\n"}},
      {{"--com5", "loopback"}, 2, {"kova: unknown option \"--com5\"\n", "Try \"kova --help\""}},
      {{"--com1", "tcp:nohost"},
       2,
       {"kova: --com1: tcp:nohost: missing :PORT after the host\n", "Try \"kova --help\""}},
      {{"--baud=fast"}, 2, {"kova: --baud takes a rate", "Try \"kova --help\""}},
      // No terminal to ask on: the reason and the end, without the prompt.
      {{missing, "--com2", "none", "--com3", "none", "--com4", "none"},
       1,
       {"kova: COM 1: " + missing + ": No such file or directory\n",
        "kova: not started: COM 1 has no line (standard input is no terminal to ask on)\n"}},
      // No terminal: the start ends before the log is made.
      {{"--log", "s.log", "--com1", "loopback"}, 2, {"kova: KOVA runs in a terminal"}},
      {{"-V"}, 0, {"kova "}},
  };
  for (const Case& c : cases) {
    TempDir folder;
    const Plain p = RunWithoutTerminal(folder.path(), c.arguments);
    EXPECT_EQ(p.exit_code, c.exit_code) << c.arguments[0] << "\n" << p.output;
    for (const std::string& text : c.said) {
      EXPECT_NE(p.output.find(text), std::string::npos) << c.arguments[0] << "\n" << p.output;
    }
    EXPECT_EQ(p.output.find(kAskForEnter), std::string::npos) << p.output;
    EXPECT_FALSE(FileExists(folder / "KOVA.OPS")) << c.arguments[0];
    EXPECT_FALSE(FileExists(folder / "s.log")) << c.arguments[0];
  }
}

// At the prompt for a missing device, any key but Enter ends with 1 and says so.
TEST_F(StartTest, DeclinedPromptEndsWithOne) {
  const std::string missing = dir_ / "ttyUSB9";
  auto run = Start({missing, "--com2", "none", "--com3", "none", "--com4", "none"});
  ASSERT_TRUE(run->WaitForTextAnywhere(kAskForEnter)) << run->Dump();
  run->Type("x");
  ASSERT_TRUE(run->WaitExit()) << run->Dump();
  EXPECT_EQ(run->exit_code(), 1);
  EXPECT_NE(run->output().find("kova: not started: COM 1 has no line\r\n"), std::string::npos)
      << run->output();
  EXPECT_FALSE(FileExists(dir_ / "KOVA.OPS"));
}

// Enter at the prompt goes on: a named device that is missing is a pulled cable (the title says
// gone), and the end says once more that it never came.
TEST_F(StartTest, AcceptedPromptGoesOnWithAPulledCable) {
  const std::string missing = dir_ / "ttyUSB9";
  auto run = Start({missing, "--com2", "none", "--com3", "none", "--com4", "none"});
  ASSERT_TRUE(run->WaitForTextAnywhere(kAskForEnter)) << run->Dump();
  run->Type("\r");
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  EXPECT_TRUE(run->WaitUntil([&] {
    return WindowTitle(*run).find("COM 1 " + missing + " gone") != std::string::npos;
  })) << WindowTitle(*run);
  // A frame may reach the terminal in more than one read: the bottom bar is waited for.
  EXPECT_TRUE(run->WaitUntil([&] {
    return run->Row(24).find("LCR:00000011") != std::string::npos;
  })) << "a UART: "
      << run->Row(24);
  Quit(*run);
  EXPECT_NE(
      run->output().find("kova: COM 1 was never open: " + missing + ": No such file or directory"),
      std::string::npos)
      << run->output();
}

// --- RFC 2217: the whole state at once ---------------------------------------------------------

// A server of the test's own, on loopback: it agrees to Com Port Control and collects what
// the program sends; DTR's and RTS's first values come within a second and match the bars.
TEST_F(StartTest, Rfc2217ModemLinesAtConnectMatchTheBars) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  auto run = Start({"--com1", "rfc2217:127.0.0.1:" + port, "--com2", "none", "--com3", "none",
                    "--com4", "none"});
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 4000), 1) << "no connection";
  const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  ASSERT_GE(peer, 0);
  const auto connected = std::chrono::steady_clock::now();
  const unsigned char agree[] = {255, 253, 44, 255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3};
  ASSERT_EQ(write(peer, agree, sizeof agree), static_cast<ssize_t>(sizeof agree));

  // SET-CONTROL (5): 8/9 DTR on/off, 11/12 RTS on/off.
  int dtr = -1, rts = -1;
  std::string got;
  while ((dtr < 0 || rts < 0) && std::chrono::steady_clock::now() - connected < Millis(1000)) {
    pollfd q{peer, POLLIN, 0};
    if (poll(&q, 1, 50) != 1) continue;
    char buf[512];
    const ssize_t n = read(peer, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    for (size_t i = 0; i + 4 < got.size(); ++i) {
      if (got.compare(i, 4, "\xFF\xFA\x2C\x05") != 0) continue;
      const auto value = static_cast<unsigned char>(got[i + 4]);
      if (value == 8 || value == 9) dtr = value == 8;
      if (value == 11 || value == 12) rts = value == 11;
    }
  }
  EXPECT_GE(dtr, 0) << "no DTR within a second";
  EXPECT_GE(rts, 0) << "no RTS within a second";
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  EXPECT_NE(run->Row(0).find("DTR:" + std::to_string(dtr) + "  RTS:" + std::to_string(rts)),
            std::string::npos)
      << run->Row(0);
  Quit(*run);
  close(peer);
}

}  // namespace
}  // namespace e2e
