// The real binary on real lines: a terminal server speaking Telnet Com Port Control in front of
// a pty, a device that hangs up and comes back under the same name, a device already held by
// another monitor, and the wiring report.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/termios2.h"
#include "tests/e2e_harness.h"
#include "tests/support.h"

namespace e2e {
namespace {

constexpr std::string_view kAskForEnter = "PRESS \"ENTER\" IF YOU WANT TO PROCEED";
constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";

using support::HexEntries;

// The counter at the right end of the top bar, right-aligned in ten cells.
std::string Counter(int count) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d", count);
  return text;
}

// The rate a terminal device runs at, read back with TCGETS2; 0 when it cannot be read.
uint32_t RateOf(int fd) {
  host::PortTermios t;
  return fd >= 0 && host::GetPortTermios(fd, &t) ? host::RateOfTermios(t) : 0;
}

// True once something listens on 127.0.0.1:`port` (read from /proc/net/tcp, so that no test
// connection takes the server's one line).
bool ListeningOnLoopback(uint16_t port) {
  char key[32];
  std::snprintf(key, sizeof key, "0100007F:%04X", port);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  while (std::getline(in, line)) {
    // "  0: 0100007F:1B58 00000000:0000 0A ..." where 0A is LISTEN.
    const size_t at = line.find(key);
    if (at != std::string::npos && line.compare(at + 27, 3, " 0A") == 0) return true;
  }
  return false;
}

class LinesTest : public E2eFixture {
 protected:
  std::unique_ptr<KovaRun> Start(std::vector<std::string> arguments) {
    return StartOnCom1(std::move(arguments));
  }

  void WriteView(char view) {
    WriteFile(dir_ / "KOVA.OPS", support::SettingsBytes({{support::field::kTerminalType, view}}));
  }
};

// --- Through a terminal server -----------------------------------------------------------------

// ser2net in front of one end of a socat pty pair (the device), the test on the other end;
// the program on `rfc2217:127.0.0.1:PORT`.
class Ser2netLineTest : public LinesTest {
 protected:
  void SetUp() override {
    ser2net_path_ = FindProgram("ser2net");
    if (ser2net_path_.empty() || !SocatPair::Available()) {
      GTEST_SKIP() << "needs ser2net and socat (Debian packages ser2net, socat)";
    }
    pair_ = std::make_unique<SocatPair>(dir_.path());
    ASSERT_TRUE(pair_->ok()) << pair_->error();
    far_ = pair_->far_fd();
    // A handle of our own on the device end, to read back what the server set it to.
    device_ = open(pair_->near().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(device_, 0) << std::strerror(errno);

    port_ = FreeLoopbackPort();
    ASSERT_NE(port_, 0);
    const std::string config = dir_ / "ser2net.yaml";
    WriteFile(config,
              "%YAML 1.1\n---\nconnection: &kova_test\n"
              "    accepter: telnet(rfc2217),tcp,127.0.0.1," +
                  std::to_string(port_) +
                  "\n    enable: on\n    options:\n      kickolduser: true\n"
                  "      mdns: false\n    connector: serialdev," +
                  pair_->near() + ",9600n81,local\n");
    config_ = config;
    StartServer();
  }

  void StartServer() {
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{ser2net_path_, "-d", "-u", "-c", config_}, dir_ / "ser2net.log");
    ASSERT_TRUE(Eventually([&] { return ListeningOnLoopback(port_) || !server_->Running(); }))
        << ReadFile(dir_ / "ser2net.log");
    ASSERT_TRUE(server_->Running()) << ReadFile(dir_ / "ser2net.log");
  }

  void TearDown() override {
    if (device_ >= 0) close(device_);
  }

  // The program runs, connected: the server has opened the device and set it to the
  // program's rate (1200 bit/s from the settings), which it had at 9600 before.
  std::unique_ptr<KovaRun> StartConnected() {
    auto run = Start({"--com1", "rfc2217:127.0.0.1:" + std::to_string(port_)});
    EXPECT_TRUE(WaitForMonitor(*run)) << run->Dump();
    EXPECT_TRUE(run->WaitUntil([&] { return RateOf(device_) == 1200; }))
        << "device rate " << RateOf(device_) << "\n"
        << run->Dump();
    return run;
  }

  std::string ser2net_path_;
  std::string config_;
  std::unique_ptr<SocatPair> pair_;
  std::unique_ptr<ChildProcess> server_;
  uint16_t port_ = 0;
  int far_ = -1;
  int device_ = -1;
};

// 0xFF is the Telnet escape: it must come through both ways as one data byte, neither lost
// nor doubled, next to ordinary bytes and NUL.
TEST_F(Ser2netLineTest, DataBothWaysWith0xFF) {
  auto run = StartConnected();
  if (HasFailure()) return;

  const std::string received(
      "A\xFF\xFF"
      "B\x00\xFF",
      6);
  ASSERT_TRUE(WriteAll(far_, received));
  ASSERT_TRUE(run->WaitForText(2, 0, "L:00000  " + HexEntries(received))) << run->Dump();
  EXPECT_TRUE(run->WaitForText(0, 70, Counter(6))) << run->Dump();

  // U+00A0 typed is code page 437 0xFF; the line gets it once.
  run->Type("hi\u00A0!");
  EXPECT_EQ(ReadAtLeast(far_, 5, Millis(600)), "hi\xFF!");

  Quit(*run);
}

// The TEXT view sends typed keys as well and draws a received 0xFF as its glyph (U+00A0).
TEST_F(Ser2netLineTest, TextViewSends0xFFAndShowsItsGlyph) {
  WriteView(1);
  auto run = Start({"--com1", "rfc2217:127.0.0.1:" + std::to_string(port_)});
  ASSERT_TRUE(run->WaitForText(1, 0, kHelpLine)) << run->Dump();
  ASSERT_TRUE(run->WaitUntil([&] { return RateOf(device_) == 1200; }))
      << "device rate " << RateOf(device_);

  run->Type("\u00A0\u00A0x");
  EXPECT_EQ(ReadAtLeast(far_, 4, Millis(600)), "\xFF\xFFx");
  ASSERT_TRUE(WriteAll(far_, "y\xFFz"));
  EXPECT_TRUE(run->WaitForText(2, 0, "y\u00A0z")) << run->Dump();
  EXPECT_TRUE(run->WaitForText(0, 70, Counter(3))) << run->Dump();

  Quit(*run);
}

// B on the setup page takes the next rate of the table (1200 -> 2400); the server sets the
// device to it once the page is left.
TEST_F(Ser2netLineTest, SetupPageRateReachesTheDevice) {
  auto run = StartConnected();
  if (HasFailure()) return;
  ASSERT_TRUE(run->WaitForText(0, 7, "Bits/sec: 1200 ")) << run->Dump();

  run->Type("\x1bs");
  ASSERT_TRUE(run->WaitForTextAnywhere("B/+/- : Bits/Sek   ......:   1200.00")) << run->Dump();
  run->Type("b");
  ASSERT_TRUE(run->WaitForTextAnywhere("B/+/- : Bits/Sek   ......:   2400.00")) << run->Dump();
  EXPECT_EQ(RateOf(device_), 1200u) << "the rate changes when the page is left";
  run->Type("\x1b");
  ASSERT_TRUE(run->WaitForText(1, 0, kHelpLine)) << run->Dump();
  EXPECT_TRUE(run->WaitForText(0, 7, "Bits/sec: 2400 ")) << run->Dump();
  EXPECT_TRUE(Eventually([&] { return RateOf(device_) == 2400; }))
      << "device rate " << RateOf(device_);

  // The line still carries data at the new rate.
  ASSERT_TRUE(WriteAll(far_, "\x01\x02"));
  EXPECT_TRUE(run->WaitForTextAnywhere("01 02 ")) << run->Dump();

  Quit(*run);
}

// The server stopped: a pulled cable (the title says gone, the UART keeps its registers); a rate
// set on the setup page meanwhile is the one the device gets when the server is back.
TEST_F(Ser2netLineTest, ServerStoppedAndStartedGetsTheRateOfTheMoment) {
  auto run = StartConnected();
  if (HasFailure()) return;
  ASSERT_TRUE(run->WaitUntil([&] {
    return WindowTitle(*run).find(" connected") != std::string::npos;
  })) << WindowTitle(*run);
  const std::string bottom_bar = run->Row(24);

  server_.reset();
  ASSERT_TRUE(run->WaitUntil([&] { return WindowTitle(*run).find(" gone") != std::string::npos; }))
      << WindowTitle(*run);
  EXPECT_TRUE(run->WaitUntil([&] {
    return run->Row(0).find("CTS:0  DSR:0  RI:0  DCD:0") != std::string::npos;
  })) << run->Row(0);
  run->Type("\x1bs");
  ASSERT_TRUE(run->WaitForTextAnywhere("B/+/- : Bits/Sek   ......:   1200.00")) << run->Dump();
  run->Type("b\x1b");
  ASSERT_TRUE(run->WaitForText(0, 7, "Bits/sec: 2400 ")) << run->Dump();
  EXPECT_EQ(run->Row(24), bottom_bar);

  StartServer();
  if (HasFailure()) return;
  EXPECT_TRUE(run->WaitUntil(
      [&] { return WindowTitle(*run).find(" connected") != std::string::npos; }, Millis(4000)))
      << WindowTitle(*run);
  EXPECT_TRUE(Eventually([&] { return RateOf(device_) == 2400; }))
      << "device rate " << RateOf(device_);
  ASSERT_TRUE(WriteAll(far_, "\x05\x06"));
  EXPECT_TRUE(run->WaitForTextAnywhere("05 06 ")) << run->Dump();
  run->Type("k");
  EXPECT_EQ(ReadAtLeast(far_, 1), "k");
  Quit(*run);
}

// --- A TCP peer that goes and comes back ---------------------------------------------------------

// A listening socket on loopback; Accept() takes the program's connection.
class TcpPeer {
 public:
  explicit TcpPeer(uint16_t port = 0) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(listener_);
      listener_ = -1;
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~TcpPeer() {
    if (peer_ >= 0) close(peer_);
    if (listener_ >= 0) close(listener_);
  }
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;
  uint16_t port() const { return port_; }
  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 4000) != 1) return false;
    peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return peer_ >= 0;
  }
  int fd() const { return peer_; }
  // Closes the accepted connection; the port keeps listening for the next one.
  void HangUp() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

TEST_F(LinesTest, TcpPeerGoneIsAPulledCableThenComesBack) {
  auto peer = std::make_unique<TcpPeer>();
  ASSERT_NE(peer->port(), 0);
  const uint16_t port = peer->port();
  auto run = Start({"--com1", "tcp:127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(peer->Accept());
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  ASSERT_TRUE(run->WaitUntil([&] {
    return WindowTitle(*run).find(" connected") != std::string::npos;
  })) << WindowTitle(*run);
  EXPECT_TRUE(run->WaitUntil([&] {
    return run->Row(0).find("CTS:1  DSR:1  RI:0  DCD:1") != std::string::npos;
  })) << run->Row(0);
  const std::string bottom_bar = run->Row(24);

  peer.reset();  // the peer and its port are gone
  ASSERT_TRUE(run->WaitUntil([&] { return WindowTitle(*run).find(" gone") != std::string::npos; }))
      << WindowTitle(*run);
  EXPECT_TRUE(run->WaitUntil([&] {
    return run->Row(0).find("CTS:0  DSR:0  RI:0  DCD:0") != std::string::npos;
  })) << run->Row(0);
  EXPECT_EQ(run->Row(24).substr(0, 52), bottom_bar.substr(0, 52)) << "IER to MCR kept";
  // Said for 3 s over the data window's top row too.
  const std::string line = "COM 1 tcp:127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(run->WaitForText(1, 0, " " + line + " gone: waiting for it")) << run->Dump();
  run->Type("lost");

  peer = std::make_unique<TcpPeer>(port);
  ASSERT_EQ(peer->port(), port);
  ASSERT_TRUE(peer->Accept());
  EXPECT_TRUE(run->WaitUntil([&] {
    return WindowTitle(*run).find(" connected") != std::string::npos;
  })) << WindowTitle(*run);
  EXPECT_TRUE(run->WaitForText(1, 0, " " + line + " is back")) << run->Dump();
  ASSERT_TRUE(WriteAll(peer->fd(), "\x07\x08"));
  EXPECT_TRUE(run->WaitForTextAnywhere("07 08 ")) << run->Dump();
  run->Type("z");
  EXPECT_EQ(ReadAtLeast(peer->fd(), 1), "z") << "what was typed while gone went nowhere";
  Quit(*run);
}

// A hostile terminal server: it opens a subnegotiation it never ends, sends up to a megabyte
// that the parser partly takes for line data (each IAC with another byte puts it back in step),
// and hangs up without reading a byte. The line is dropped at the hang-up, not once the UART
// has worked through the megabyte at the line rate (90 s at 115200 bit/s), and connected
// again on the usual schedule: every second.
TEST_F(LinesTest, ServerHangingUpInsideASubnegotiationIsRetriedOnSchedule) {
  TcpPeer server;
  ASSERT_NE(server.port(), 0);
  auto run = Start({"--com1", "rfc2217:127.0.0.1:" + std::to_string(server.port())});
  ASSERT_TRUE(server.Accept());
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  std::string hostile = "\xff\xfa\x2c";
  uint32_t x = 12345;
  while (hostile.size() < (1u << 20)) {
    x = x * 1103515245u + 12345u;
    hostile += static_cast<char>(x >> 24);
  }
  size_t sent = 0;
  while (sent < hostile.size()) {
    const ssize_t n = send(server.fd(), hostile.data() + sent, hostile.size() - sent,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ASSERT_GT(sent, 64u * 1024) << "what the sockets hold is seconds of the line's time";
  ASSERT_TRUE(run->WaitUntil([&] {
    return std::strtol(run->Text(0, 70, 10).c_str(), nullptr, 10) > 0;
  })) << run->Dump();
  server.HangUp();
  const auto hung_up = std::chrono::steady_clock::now();
  EXPECT_TRUE(run->WaitUntil([&] { return WindowTitle(*run).find(" gone") != std::string::npos; },
                             Millis(1000)))
      << WindowTitle(*run);
  ASSERT_TRUE(server.Accept()) << "not connected again within 4 s";
  EXPECT_LT(std::chrono::steady_clock::now() - hung_up, Millis(2500));
  Quit(*run);
}

// --- A device that hangs up and comes back -----------------------------------------------------

// The program names the device by a link of its own (as a user names a USB adapter by a stable
// link), which points at socat's link to the pty: when socat ends, the chain points nowhere,
// and it points at the new device once a new pair is made.
TEST_F(LinesTest, HungUpDeviceIsAPulledCableWithoutSpinningThenComesBack) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  auto pair = std::make_unique<SocatPair>(dir_.path());
  ASSERT_TRUE(pair->ok()) << pair->error();
  const std::string link = dir_ / "link";
  ASSERT_EQ(symlink(pair->near().c_str(), link.c_str()), 0);
  auto run = Start({"--com1", link});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();

  ASSERT_TRUE(WriteAll(pair->far_fd(), "AB"));
  ASSERT_TRUE(run->WaitForText(2, 0, "L:00000  41 42 ")) << run->Dump();
  ASSERT_TRUE(run->WaitForText(0, 70, Counter(2))) << run->Dump();
  const std::string top_bar = run->Text(0, 0, 70);
  const std::string bottom_bar = run->Row(24);

  pair->Kill(SIGTERM);  // socat removes its links
  // A pulled cable: the UART stays with its registers, no modem input is active.
  ASSERT_TRUE(run->WaitUntil([&] { return WindowTitle(*run).find(" gone") != std::string::npos; }))
      << WindowTitle(*run);
  EXPECT_EQ(run->Row(24), bottom_bar);
  EXPECT_EQ(run->Text(0, 0, 70), top_bar);
  EXPECT_NE(top_bar.find("  CTS:0  DSR:0  RI:0  DCD:0"), std::string::npos) << top_bar;

  // The rate is changed on the setup page meanwhile (B: 1200 -> 2400).
  run->Type("\x1bs");
  ASSERT_TRUE(run->WaitForTextAnywhere("B/+/- : Bits/Sek   ......:   1200.00")) << run->Dump();
  run->Type("b");
  ASSERT_TRUE(run->WaitForTextAnywhere("B/+/- : Bits/Sek   ......:   2400.00")) << run->Dump();
  run->Type("\x1b");
  ASSERT_TRUE(run->WaitForText(0, 7, "Bits/sec: 2400 ")) << run->Dump();
  const std::string top_bar_2400 = run->Text(0, 0, 70);

  // Gone: no descriptor to wake on, only a reopen attempt now and then. Two bounds that no
  // waiting process comes near however loaded the machine, and that each kind of spinning
  // breaks many times over: a loop that never sleeps takes most of a core, one that sleeps a
  // moment between polls wakes a thousand times a second.
  const int64_t cpu_before = CpuTimeNanos(run->pid());
  const int64_t sleeps_before = SleepCount(run->pid());
  const auto wall_before = std::chrono::steady_clock::now();
  run->WaitUntil([] { return false; }, Millis(3000));
  const int64_t cpu_after = CpuTimeNanos(run->pid());
  const int64_t sleeps_after = SleepCount(run->pid());
  const double wall_ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now() - wall_before)
                                                 .count());
  ASSERT_GE(cpu_before, 0);
  ASSERT_GE(sleeps_before, 0);
  const double share = static_cast<double>(cpu_after - cpu_before) / wall_ns;
  const double wakeups_per_second =
      static_cast<double>(sleeps_after - sleeps_before) / wall_ns * 1e9;
  RecordProperty("cpu_share_while_gone_percent", std::to_string(share * 100));
  RecordProperty("wakeups_per_second_while_gone", std::to_string(wakeups_per_second));
  EXPECT_LT(share, 0.2) << (cpu_after - cpu_before) / 1'000'000 << " ms of CPU in " << wall_ns / 1e9
                        << " s";
  EXPECT_LT(wakeups_per_second, 200)
      << sleeps_after - sleeps_before << " wake-ups in " << wall_ns / 1e9 << " s";
  EXPECT_FALSE(run->exited());

  // A new pair under the same name: the port is back with the settings it has now.
  pair = std::make_unique<SocatPair>(dir_.path());
  ASSERT_TRUE(pair->ok()) << pair->error();
  const int device = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(device, 0) << std::strerror(errno);
  EXPECT_TRUE(run->WaitUntil(
      [&] { return WindowTitle(*run).find(" connected") != std::string::npos; }, Millis(3000)))
      << WindowTitle(*run);
  EXPECT_TRUE(run->WaitForText(24, 0, bottom_bar)) << run->Dump();
  EXPECT_TRUE(run->WaitForText(0, 0, top_bar_2400)) << run->Dump();
  EXPECT_TRUE(Eventually([&] { return RateOf(device) == 2400; }))
      << "device rate " << RateOf(device);
  close(device);

  ASSERT_TRUE(WriteAll(pair->far_fd(), "CD"));
  EXPECT_TRUE(run->WaitForTextAnywhere("  43 44 ")) << run->Dump();
  EXPECT_TRUE(run->WaitForText(0, 70, Counter(4))) << run->Dump();
  EXPECT_EQ(run->Text(2, 0, 15), "L:00000  41 42 ");
  run->Type("ok");
  EXPECT_EQ(ReadAtLeast(pair->far_fd(), 2), "ok");

  Quit(*run);
}

// --- Exclusive use -----------------------------------------------------------------------------

// A second monitor on a held device says who holds it before it takes the screen, and ends
// with 1 and a line saying so when the user does not go on; the first one keeps the line. The
// second names the device by its link or by the device path the link resolves to.
class SecondMonitorTest : public LinesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SecondMonitorTest, IsRefusedNamingTheHolder) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  SocatPair pair(dir_.path());
  ASSERT_TRUE(pair.ok()) << pair.error();
  auto first = Start({"--com1", pair.near()});
  ASSERT_TRUE(WaitForMonitor(*first)) << first->Dump();

  char resolved[4096];
  ASSERT_NE(realpath(pair.near().c_str(), resolved), nullptr);
  const std::string name = GetParam() ? std::string(resolved) : pair.near();
  TempDir other_folder;
  KovaRun second(other_folder.path(), {.arguments = {"--com1", name, "--com2", "none", "--com3",
                                                     "none", "--com4", "none"}});
  ASSERT_TRUE(second.started()) << second.error();
  ASSERT_TRUE(second.WaitForTextAnywhere(kAskForEnter)) << second.Dump();
  const std::string said = second.Dump();
  EXPECT_NE(said.find("COM 1: "), std::string::npos) << said;
  EXPECT_NE(said.find("in use by pid " + std::to_string(first->pid()) + " (kova)"),
            std::string::npos)
      << said;
  second.Type("n");
  ASSERT_TRUE(second.WaitExit()) << second.Dump();
  EXPECT_EQ(second.exit_code(), 1);
  EXPECT_NE(second.output().find("kova: not started: COM 1 has no line"), std::string::npos)
      << second.output();
  EXPECT_EQ(second.output().find(kEnterAlternateScreen), std::string::npos);

  ASSERT_TRUE(WriteAll(pair.far_fd(), "Z"));
  EXPECT_TRUE(first->WaitForText(2, 0, "L:00000  5A ")) << first->Dump();
  first->Type("q");
  EXPECT_EQ(ReadAtLeast(pair.far_fd(), 1), "q");
  Quit(*first);
}

INSTANTIATE_TEST_SUITE_P(Names, SecondMonitorTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "DevicePath" : "Link"; });

// --- The wiring report -------------------------------------------------------------------------

TEST_F(LinesTest, ListPortsNamesTheWiringAndEnds) {
  const std::string link = dir_ / "link";
  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
  const std::string gone = dir_ / "gone";
  // A pseudo-terminal this test holds open: the report names it as in use by this process.
  int master = -1, slave = -1;
  char slave_name[128] = {};
  ASSERT_EQ(openpty(&master, &slave, slave_name, nullptr, nullptr), 0);
  for (int fd : {master, slave}) fcntl(fd, F_SETFD, FD_CLOEXEC);  // kova gets neither
  std::string self;
  std::getline(std::ifstream("/proc/self/comm"), self);
  const std::string held = slave_name;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;  // each must stand in the output as a line of its own
  };
  const Case cases[] = {
      {"Named",
       {"--com1", "rfc2217:127.0.0.1:7000", "--com2", link, "--com3", "loopback", "--com4", gone},
       {"  COM1  RFC 2217 server 127.0.0.1:7000", "  COM2  " + link + " -> /dev/null",
        "  COM3  loopback plug", "  COM4  " + gone + " (not present)"}},
      {"Others",
       {"--com1", "none", "--com2", "tcp:[::1]:23", "--com3", "pty:" + link, "--com4", "pty"},
       {"  COM1  none (no port: its registers read 0xFF)", "  COM2  TCP [::1]:23",
        "  COM3  a new pseudo-terminal, linked as " + link, "  COM4  a new pseudo-terminal"}},
      {"Held",
       {"--com1", held},
       {"  COM1  " + held + " (in use by pid " + std::to_string(getpid()) + " (" + self + "))"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--list-ports"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    KovaRun run(dir_.path(), {.arguments = arguments});
    ASSERT_TRUE(run.started()) << run.error();
    ASSERT_TRUE(run.WaitExit()) << run.Dump();
    EXPECT_EQ(run.exit_code(), 0);
    std::string out;
    for (char ch : run.output()) {
      if (ch != '\r') out += ch;
    }
    EXPECT_NE(out.find("\nCOM ports:\n"), std::string::npos) << out;
    for (const std::string& line : c.lines) {
      EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(out.find(kEnterAlternateScreen), std::string::npos);
    // Nothing was opened: no pty was made, none linked in place of COM 3's link.
    EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/null");
  }
  EXPECT_FALSE(FileExists(dir_ / "KOVA.OPS"));
  close(slave);
  close(master);
}

}  // namespace
}  // namespace e2e
