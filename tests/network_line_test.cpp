/*
 * Tests the line backend that carries a UART over raw TCP or RFC 2217, against servers on the
 * loopback address. Nothing here runs on a second thread: RunLoop stands in for the host's event
 * loop and services the lines and the scripted LoopbackServers in turn, so both ends move only
 * while it runs. A test sets up state, calls RunLoop until a condition holds, then compares what
 * the two sides recorded. The last test swaps the scripted server for ser2net on a pseudo-terminal
 * pair made by socat. Wire bytes are mostly compared as hex text.
 */
#include "host/network_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/telnet_parser.h"
#include "host/termios2.h"
#include "tests/e2e_harness.h"
#include "tests/support.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;
// Times in this file are nanoseconds on the steady clock, so `30 * kMs` is 30 ms.
constexpr int64_t kMs = 1'000'000;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using support::Hex;

Bytes AllByteValues() {
  Bytes bytes(256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// Binds 127.0.0.1 on `port` (0: any free one); -1 when that fails.
int Listen(uint16_t port) {
  // SOCK_NONBLOCK is what ends the accept loop in LoopbackServer::Service(): with nobody waiting,
  // accept4 returns -1 and does not block the single thread.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Lets a test bind a port again right after a server on it closed, while old connections still
  // linger in the kernel.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Asks the kernel, since a socket bound to port 0 learns its real number only by binding.
uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A loopback port nobody listens on (connecting to it is refused).
uint16_t FreePort() {
  const int fd = Listen(0);
  const uint16_t port = PortOf(fd);
  close(fd);
  return port;
}

// A TCP server on 127.0.0.1 that the test's own event loop drives; it closes with the test.
class LoopbackServer {
 public:
  enum class Mode {
    kTalk,         // records what it gets, sends what the test tells it to
    kSilent,       // accepts and then neither reads nor writes
    kGarbage,      // sends random bytes, throws away what it gets
    kCloseAtOnce,  // accepts and hangs up straight away
  };

  explicit LoopbackServer(Mode mode, uint16_t port = 0) : mode_(mode), listen_(Listen(port)) {}
  ~LoopbackServer() {
    DropClient();
    if (listen_ >= 0) close(listen_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool listening() const { return listen_ >= 0; }
  uint16_t port() const { return PortOf(listen_); }
  bool connected() const { return client_ >= 0; }
  int accepted() const { return accepted_; }

  // A descriptor goes in only for events that Service() will use up. A silent server's client
  // would stay readable for good, and POLLOUT is nearly always ready, so asking for either without
  // need would make poll() return at once on every pass.
  void AddPollFds(std::vector<pollfd>& fds) const {
    fds.push_back(pollfd{listen_, POLLIN, 0});
    if (client_ >= 0 && mode_ != Mode::kSilent) {
      const bool sending = mode_ == Mode::kGarbage && garbage_sent_ < kGarbageTotal;
      fds.push_back(pollfd{client_, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0});
    }
  }

  // Must be called on every pass of the loop; it never blocks. A newer connection replaces the one
  // held before, and accepted_ counts those hung up at once as well.
  void Service() {
    for (int fd; (fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
      ++accepted_;
      if (mode_ == Mode::kCloseAtOnce) {
        close(fd);
        continue;
      }
      DropClient();
      client_ = fd;
    }
    if (client_ < 0 || mode_ == Mode::kSilent) return;
    uint8_t buffer[4096];
    // A hang-up by the peer (0) just ends the loop. client_ stays set until DropClient() or the
    // next accept, so connected() does not tell that the line has gone.
    for (ssize_t got; (got = recv(client_, buffer, sizeof buffer, MSG_DONTWAIT)) != 0;) {
      if (got < 0) break;
      if (mode_ == Mode::kTalk) received.insert(received.end(), buffer, buffer + got);
    }
    if (mode_ == Mode::kGarbage && garbage_sent_ < kGarbageTotal) {
      for (uint8_t& byte : buffer) byte = static_cast<uint8_t>(random_());
      // Sends up to 4096 bytes per pass and counts what the kernel took; the rest of the buffer is
      // dropped, as the next pass makes new bytes. MSG_NOSIGNAL keeps a closed peer from killing
      // the test with SIGPIPE.
      const ssize_t sent = send(client_, buffer, sizeof buffer, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) garbage_sent_ += static_cast<size_t>(sent);
    }
  }

  // Small amounts only: loopback takes them at once.
  void Send(const Bytes& bytes) {
    // A failed ASSERT leaves only this method: the test is marked as failed but its body goes on.
    ASSERT_GE(client_, 0);
    ASSERT_EQ(send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  void DropClient() {
    if (client_ >= 0) close(client_);
    client_ = -1;
  }

  Bytes received;

 private:
  // Counted over the server's lifetime, not per connection: 128 full buffers, after which the
  // server only reads.
  static constexpr size_t kGarbageTotal = 512 * 1024;
  const Mode mode_;
  const int listen_;
  int client_ = -1;
  int accepted_ = 0;
  size_t garbage_sent_ = 0;
  // A fixed seed, so each run draws the same sequence.
  std::mt19937 random_{44};
};

// One line as the host's event loop sees it, with what it delivered and how it behaved.
struct Watched {
  std::unique_ptr<LineBackend> line;
  // In order of arrival, each byte with its line error flags. It grows until a test clears it.
  std::vector<pc::RxByte> received;
  int busy_wakes = 0;  // passes in which this line's descriptors or deadline woke the loop
  int64_t longest_service_ns = 0;

  Bytes Data() const {
    Bytes data;
    for (const pc::RxByte& byte : received) data.push_back(byte.data);
    return data;
  }
};

Watched OpenWatched(const std::string& name) {
  std::string error;
  Watched watched;
  watched.line = OpenNetworkLine(name, &error);
  // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that returns
  // void.
  EXPECT_NE(watched.line, nullptr) << error;
  return watched;
}

// The host's event loop: wait for the descriptors or the nearest deadline (at most 20 ms),
// service every line and server, take what the lines received. Returns when `done` holds
// (true) or after `timeout_ns` (false).
bool RunLoop(const std::vector<Watched*>& lines, const std::vector<LoopbackServer*>& servers,
             const std::function<bool()>& done, int64_t timeout_ns) {
  const int64_t end = Now() + timeout_ns;
  std::vector<pollfd> fds;
  std::vector<size_t> first_fd;
  // `done` runs once per pass, before the timeout is looked at, so a condition that holds already
  // succeeds even with no time left. Callers also use it to do work on each pass.
  while (!done()) {
    int64_t now = Now();
    if (now >= end) return false;
    fds.clear();
    first_fd.clear();
    int64_t deadline = std::min(end, now + 20 * kMs);
    for (Watched* w : lines) {
      // Line i owns fds[first_fd[i]] up to, not including, fds[first_fd[i + 1]]. A line may add no
      // descriptors, which leaves its range empty.
      first_fd.push_back(fds.size());
      w->line->AddPollFds(fds);
      deadline = std::min(deadline, w->line->NextDeadline());
    }
    // Closes the range of the last line; the servers' descriptors come after it and count for no
    // line.
    first_fd.push_back(fds.size());
    for (LoopbackServer* server : servers) server->AddPollFds(fds);
    // Rounded up to whole milliseconds: 0.3 ms becomes 1, where rounding down would give 0 and
    // spin until the deadline. A deadline already past is held at 0, as a negative timeout would
    // make poll() wait without end.
    const int64_t wait_ms = std::max<int64_t>(0, (deadline - now + kMs - 1) / kMs);
    poll(fds.data(), fds.size(), static_cast<int>(wait_ms));
    now = Now();
    for (size_t i = 0; i < lines.size(); ++i) {
      Watched& w = *lines[i];
      // Read before Service(), which may move the deadline. Lines are serviced on every pass, but
      // only those with an event or a due deadline count as woken.
      bool busy = w.line->NextDeadline() <= now;
      for (size_t f = first_fd[i]; f < first_fd[i + 1]; ++f) busy |= fds[f].revents != 0;
      w.busy_wakes += busy;
      const int64_t start = Now();
      w.line->Service(now);
      w.longest_service_ns = std::max(w.longest_service_ns, Now() - start);
      pc::RxByte bytes[512];
      // Receive() is called until it gives nothing, so a line's buffer is empty again after each
      // pass.
      for (size_t got; (got = w.line->Receive(bytes, std::size(bytes))) > 0;) {
        w.received.insert(w.received.end(), bytes, bytes + got);
      }
    }
    for (LoopbackServer* server : servers) server->Service();
  }
  return true;
}

bool RunLoop(Watched& w, LoopbackServer& server, const std::function<bool()>& done,
             int64_t timeout_ns = 3000 * kMs) {
  return RunLoop({&w}, {&server}, done, timeout_ns);
}

// --- The name string ---------------------------------------------------------------------------

TEST(NetworkName, Parse) {
  struct Case {
    const char* name;
    bool com_port_control;
    const char* host;
    uint16_t port;
  };
  // Covers both ends of the port range, 1 and 65535, and IPv6 hosts, which lose their brackets but
  // keep a scope such as %lo.
  const Case good[] = {
      {"tcp:127.0.0.1:7000", false, "127.0.0.1", 7000},
      {"rfc2217:localhost:2217", true, "localhost", 2217},
      {"tcp:[::1]:65535", false, "::1", 65535},
      {"rfc2217:[fe80::1%lo]:1", true, "fe80::1%lo", 1},
  };
  for (const Case& c : good) {
    NetworkEndpoint endpoint;
    std::string error;
    ASSERT_TRUE(ParseNetworkName(c.name, &endpoint, &error)) << c.name << ": " << error;
    EXPECT_EQ(endpoint.com_port_control, c.com_port_control) << c.name;
    EXPECT_EQ(endpoint.host, c.host) << c.name;
    EXPECT_EQ(endpoint.port, c.port) << c.name;
  }
  // Names and both address families resolve; the connection then comes in the background.
  for (const char* name : {"tcp:127.0.0.1:9", "rfc2217:localhost:9", "tcp:[::1]:9"}) {
    std::string error;
    const std::unique_ptr<LineBackend> line = OpenNetworkLine(name, &error);
    ASSERT_NE(line, nullptr) << error;
    EXPECT_EQ(line->Describe(), name);
    EXPECT_EQ(line->ModemStatus(), 0) << name;
  }
  // Beside the broken brackets: no port, an empty host, ports just outside the range (0 and
  // 65536), trailing letters, a sign, and an unknown scheme.
  const char* bad[] = {
      "tcp:::1:7000",  // IPv6 without brackets
      "tcp:127.0.0.1", "tcp::7000",   "tcp:[::1]7000",  "tcp:[::1:7000",
      "tcp:[]:7000",   "tcp:host:0",  "tcp:host:65536", "tcp:host:70x",
      "tcp:host:",     "tcp:host:-1", "telnet:host:23",
  };
  for (const char* name : bad) {
    NetworkEndpoint endpoint;
    std::string error;
    EXPECT_FALSE(ParseNetworkName(name, &endpoint, &error)) << name;
    // rfind with position 0 tries only the start of the text, so this is a prefix test.
    EXPECT_EQ(error.rfind(name, 0), 0u) << "the error names the name: " << error;
    EXPECT_EQ(OpenNetworkLine(name, &error), nullptr) << name;
  }
}

// --- Raw TCP ----------------------------------------------------------------------------------

TEST(TcpLine, CarriesEveryByteValueAndDropsAndReconnects) {
  LoopbackServer server(LoopbackServer::Mode::kTalk);
  Watched w = OpenWatched("tcp:127.0.0.1:" + std::to_string(server.port()));
  LineBackend& line = *w.line;
  EXPECT_EQ(line.ModemStatus(), 0) << "no cable before the connection";
  ASSERT_TRUE(RunLoop(w, server, [&] { return line.Connected() && server.connected(); }));
  EXPECT_EQ(line.ModemStatus(), pc::kModemCts | pc::kModemDsr | pc::kModemDcd);

  line.SetLineControl(12, 0x1B);  // no wire for these: nothing may reach the server
  line.SetModemControl(true, true);
  const Bytes all = AllByteValues();
  // The bytes are handed over before the loop runs again, so the line has to hold or send 256 of
  // them without a pass in between.
  for (uint8_t byte : all) line.Transmit(byte);
  server.Send(all);
  ASSERT_TRUE(RunLoop(w, server,
                      [&] { return server.received.size() >= 256 && w.received.size() >= 256; }));
  // A condition that is never true makes the loop run its full 30 ms; the false it returns is
  // expected and ignored.
  RunLoop(
      w, server, [] { return false; }, 30 * kMs);  // anything extra would show up now
  EXPECT_EQ(server.received, all);
  EXPECT_EQ(w.Data(), all);
  EXPECT_TRUE(std::all_of(w.received.begin(), w.received.end(),
                          [](const pc::RxByte& b) { return b.errors == 0; }));

  server.DropClient();
  ASSERT_TRUE(RunLoop(w, server, [&] { return !line.Connected(); }));
  EXPECT_EQ(line.ModemStatus(), 0);
  line.Transmit('x');  // lost with the connection, not sent later
  ASSERT_TRUE(RunLoop(w, server, [&] { return line.Connected() && server.connected(); }));
  EXPECT_EQ(server.accepted(), 2);
  line.Transmit('y');
  // The server reads only inside RunLoop, so clearing here cannot lose the 'y' even if Transmit()
  // has written it already.
  server.received.clear();
  ASSERT_TRUE(RunLoop(w, server, [&] { return !server.received.empty(); }));
  // 0x79 is 'y'.
  EXPECT_EQ(Hex(server.received), "79");
}

// A line whose reader takes nothing leaves the data with the kernel and stops asking for it.
TEST(TcpLine, FullBufferStopsReading) {
  LoopbackServer server(LoopbackServer::Mode::kTalk);
  Watched w = OpenWatched("tcp:127.0.0.1:" + std::to_string(server.port()));
  ASSERT_TRUE(RunLoop(w, server, [&] { return w.line->Connected() && server.connected(); }));
  const Bytes lots(64 * 1024, 'z');
  server.Send(lots);
  std::vector<pollfd> fds;
  int64_t now = Now();
  // Moves a clock of the test's own forward by 1 ms per call, so 200 ms pass for the line without
  // any waiting.
  for (int i = 0; i < 200; ++i) w.line->Service(now += kMs);  // nobody calls Receive
  w.line->AddPollFds(fds);
  // Either answer is right: no descriptor at all, or one that does not ask for input. With POLLIN
  // set, poll() would return at once for as long as the kernel held data.
  EXPECT_TRUE(fds.empty() || (fds[0].events & POLLIN) == 0);
  // RunLoop calls Receive() again, so reading has to resume and deliver the whole 64 KiB.
  ASSERT_TRUE(RunLoop(w, server, [&] { return w.received.size() >= lots.size(); }));
  EXPECT_EQ(w.Data(), lots);
}

// --- RFC 2217 against a scripted server ---------------------------------------------------------

constexpr int IAC = 255, SB = 250, SE = 240, DO = 253, WILL = 251;

// The bytes of one Com Port Control command, as the server should see them.
std::string Command(uint8_t code, Bytes value) {
  // The int constants may stand in this braced list because they are constexpr and fit a byte. 44
  // is the Telnet option number of Com Port Control.
  Bytes bytes = {IAC, SB, 44, code};
  // An IAC inside the value is doubled, or it would read as the start of a Telnet command: rate
  // 255 goes out as 00 00 00 FF FF, followed by the closing FF F0.
  for (uint8_t byte : value) {
    bytes.push_back(byte);
    if (byte == IAC) bytes.push_back(IAC);
  }
  bytes.insert(bytes.end(), {IAC, SE});
  return Hex(bytes);
}

std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  // The conditional covers the whole right side: a space goes in only between two non-empty texts.
  // Empty parts therefore leave no stray blanks that would spoil a comparison.
  for (const std::string& part : parts) out += out.empty() || part.empty() ? part : " " + part;
  return out;
}

// Five offers of three bytes, 15 in all: WILL 44, WILL 0, DO 0, WILL 3, DO 3. The order is part of
// what the tests check.
const std::string kOffers = "FF FB 2C FF FB 00 FF FD 00 FF FB 03 FF FD 03";
// Answers the five offers in the same order, DO for each WILL and WILL for each DO.
const Bytes kAgree = {IAC, DO, 44, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3};

// Four commands in a fixed order, the rate with its high byte first: 9600 is 00 00 25 80. Parity
// counts from 1: none, odd, even, mark, space. A stop size of 3 means 1.5 bits.
std::string Settings(uint32_t rate, uint8_t datasize, uint8_t parity, uint8_t stopsize) {
  return Join({Command(1, {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
                           static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)}),
               Command(2, {datasize}), Command(3, {parity}), Command(4, {stopsize})});
}

class Rfc2217LineTest : public testing::Test {
 protected:
  void SetUp() override {
    w = OpenWatched("rfc2217:127.0.0.1:" + std::to_string(server.port()));
    line = w.line.get();
  }

  // What the server gets from now on, once it has stopped coming.
  std::string ServerGets(size_t at_least) {
    // A timeout is not reported here; it shows as a text that differs from the expected one. The
    // 30 ms that follow catch bytes beyond `at_least`, and are the whole wait when that is 0.
    RunLoop(w, server, [&] { return server.received.size() >= at_least; });
    RunLoop(
        w, server, [] { return false; }, 30 * kMs);
    std::string text = Hex(server.received);
    server.received.clear();
    return text;
  }

  // Connects, agrees to the offers, and expects `after_agreement` to follow them.
  void Connect(const std::string& after_agreement) {
    ASSERT_TRUE(RunLoop(w, server, [&] { return line->Connected() && server.connected(); }));
    ASSERT_EQ(ServerGets(15), kOffers);
    server.Send(kAgree);
    // Turns hex text into a byte count: n bytes take 3n - 1 characters, so "41 FF" gives (5 + 1) /
    // 3 = 2, and an empty text gives 0.
    EXPECT_EQ(ServerGets((after_agreement.size() + 1) / 3), after_agreement);
  }

  // Declared before `w`, so the port exists when SetUp() opens the line, and the line is destroyed
  // before its server.
  LoopbackServer server{LoopbackServer::Mode::kTalk};
  Watched w;
  LineBackend* line = nullptr;
};

TEST_F(Rfc2217LineTest, SettingsGoOutOnRealChangesOnly) {
  // The first argument is the UART divisor: 115200 / 12 = 9600 bit/s. The second is the line
  // control byte; 0x03 means 8 data bits, no parity and 1 stop bit.
  line->SetLineControl(12, 0x03);
  // DTR on and RTS off, which go out as control values 8 and 12; 9 is DTR off and 11 is RTS on.
  line->SetModemControl(true, false);
  // Settings made before the server took commands follow its agreement.
  Connect(Join({Settings(9600, 8, 1, 1), Command(5, {8}), Command(5, {12})}));

  struct Step {
    const char* what;
    std::function<void()> act;
    std::string server_gets;
  };
  // The steps build on each other: each starts from the settings the one before it left, so their
  // order matters. A changed setting resends all four commands, and a break goes as control value
  // 5 (on) or 6 (off). Example: 0x3C has word length 00 (5 bits), the stop bit flag (1.5 with 5
  // bits), and parity on, even and stuck, which is space.
  const Step steps[] = {
      {"the same settings again", [&] { line->SetLineControl(12, 0x03); }, ""},
      {"a break alone", [&] { line->SetLineControl(12, 0x43); }, Command(5, {5})},
      {"break off with a new rate", [&] { line->SetLineControl(1, 0x03); },
       Join({Settings(115200, 8, 1, 1), Command(5, {6})})},
      {"7 data bits, even parity, 2 stop bits", [&] { line->SetLineControl(1, 0x1E); },
       Settings(115200, 7, 3, 2)},
      {"odd parity", [&] { line->SetLineControl(1, 0x0E); }, Settings(115200, 7, 2, 2)},
      {"mark parity", [&] { line->SetLineControl(1, 0x2E); }, Settings(115200, 7, 4, 2)},
      {"space parity, 5 bits, 1.5 stop bits", [&] { line->SetLineControl(1, 0x3C); },
       Settings(115200, 5, 5, 3)},
      {"a rate with an IAC byte in it (divisor 451: 255 bit/s)",
       [&] { line->SetLineControl(451, 0x03); }, Settings(255, 8, 1, 1)},
      {"DLAB is no setting", [&] { line->SetLineControl(451, 0x83); }, ""},
      {"RTS on", [&] { line->SetModemControl(true, true); }, Command(5, {11})},
      {"DTR off", [&] { line->SetModemControl(false, true); }, Command(5, {9})},
      {"the same modem lines again", [&] { line->SetModemControl(false, true); }, ""},
      {"data, 0xFF doubled",
       [&] {
         // Five bytes become eight on the wire: three of them are 0xFF and go out twice.
         for (uint8_t byte : Bytes{0x41, 0xFF, 0x00, 0xFF, 0xFF}) line->Transmit(byte);
       },
       "41 FF FF 00 FF FF FF FF"},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(ServerGets((step.server_gets.size() + 1) / 3), step.server_gets) << step.what;
  }
}

TEST_F(Rfc2217LineTest, NotificationsReachTheUart) {
  // DTR and RTS as the UART starts (off) go out at once, with nothing set by the program.
  Connect(Join({Command(5, {9}), Command(5, {12})}));
  server.Send({IAC, SB, 44, 107, 0xB3, IAC, SE});
  // 0xB3 arrives but 0xB0 is reported: the low four bits, which flag changes, are not part of the
  // line's status.
  ASSERT_TRUE(RunLoop(w, server, [&] { return line->ModemStatus() == 0xB0; }));
  // One send mixes data and commands, so order counts. The doubled IAC is one 0xFF byte, line
  // state 0x04 marks the 'b' after it with a parity error, and 0x10 yields a zero byte flagged as
  // a break. The WILL 1 at the end must be refused.
  server.Send({'a', IAC, IAC, IAC, SB,   44,  106, 0x04, IAC,  SE, 'b',
               IAC, SB,  44,  106, 0x10, IAC, SE,  IAC,  WILL, 1});
  ASSERT_TRUE(RunLoop(w, server, [&] { return w.received.size() >= 4; }));
  std::vector<std::pair<uint8_t, uint8_t>> received;
  for (const pc::RxByte& byte : w.received) received.emplace_back(byte.data, byte.errors);
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {
      {'a', 0}, {0xFF, 0}, {'b', pc::kLineParity}, {0, pc::kLineBreak}};
  EXPECT_EQ(received, expected);
  EXPECT_EQ(ServerGets(3), "FF FE 01") << "echo refused";
}

// After a drop the new connection negotiates again and gets the current settings.
TEST_F(Rfc2217LineTest, ReconnectSendsSettingsAgain) {
  Connect(Join({Command(5, {9}), Command(5, {12})}));
  server.Send({IAC, SB, 44, 107, 0x30, IAC, SE});
  ASSERT_TRUE(RunLoop(w, server, [&] { return line->ModemStatus() == 0x30; }));
  // Divisor 6 is 19200 bit/s; 0x1B is 8 data bits, even parity and 1 stop bit.
  line->SetLineControl(6, 0x1B);
  line->SetModemControl(false, true);
  // DTR was off already, so only the RTS change goes out. After the reconnect both are sent, since
  // a new connection knows neither.
  EXPECT_EQ(ServerGets(1), Join({Settings(19200, 8, 3, 1), Command(5, {11})}));

  server.DropClient();
  ASSERT_TRUE(RunLoop(w, server, [&] { return !line->Connected(); }));
  EXPECT_EQ(line->ModemStatus(), 0);
  ASSERT_TRUE(RunLoop(w, server, [&] { return line->Connected() && server.connected(); }));
  EXPECT_EQ(ServerGets(15), kOffers) << "nothing before the server agrees";
  server.Send(kAgree);
  EXPECT_EQ(ServerGets(1), Join({Settings(19200, 8, 3, 1), Command(5, {9}), Command(5, {11})}));
}

// --- Servers that misbehave -------------------------------------------------------------------

// Each line talks to a bad server (or to nobody) for a while: every Service() returns at once,
// the idle ones do not spin, and each reconnects once a good server takes over its port.
TEST(NetworkLine, SurvivesBadServersAndRecovers) {
  using Mode = LoopbackServer::Mode;
  struct Case {
    const char* name;
    const char* scheme;
    std::optional<Mode> mode;  // nothing: the connection is refused
    bool idle;                 // nothing arrives, so the line must sleep
  };
  const Case cases[] = {
      {"rfc2217, never answers", "rfc2217", Mode::kSilent, true},
      {"rfc2217, sends garbage", "rfc2217", Mode::kGarbage, false},
      {"rfc2217, closes at once", "rfc2217", Mode::kCloseAtOnce, true},
      {"rfc2217, refuses", "rfc2217", std::nullopt, true},
      {"tcp, sends garbage", "tcp", Mode::kGarbage, false},
      {"tcp, closes at once", "tcp", Mode::kCloseAtOnce, true},
  };
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  std::vector<uint16_t> ports;
  std::vector<Watched> lines;
  for (const Case& c : cases) {
    servers.push_back(c.mode ? std::make_unique<LoopbackServer>(*c.mode) : nullptr);
    // With no server, the port comes from FreePort(), so that connecting is refused.
    ports.push_back(servers.back() ? servers.back()->port() : FreePort());
    lines.push_back(
        OpenWatched(std::string(c.scheme) + ":127.0.0.1:" + std::to_string(ports.back())));
  }
  // Pointers are taken only once `lines` is full, as a push_back could move its elements.
  std::vector<Watched*> watched;
  for (Watched& w : lines) watched.push_back(&w);
  // Built anew for each call, because the servers are replaced halfway through the test.
  auto server_list = [&] {
    std::vector<LoopbackServer*> list;
    for (auto& server : servers) {
      if (server) list.push_back(server.get());
    }
    return list;
  };

  // Long enough for a retry after a hang-up or a refusal. The UART keeps sending meanwhile, a
  // byte every 20 ms, and changes the rate: each may wake its line once, no more.
  const int64_t end = Now() + 1500 * kMs;
  int64_t next_byte = Now();
  RunLoop(
      watched, server_list(),
      [&] {
        if (Now() >= next_byte) {
          // Steps from the planned time and not from Now(), so a late pass does not thin out the
          // bytes.
          next_byte += 20 * kMs;
          for (Watched& w : lines) {
            w.line->Transmit(0xFF);
            // Gives divisors 1 to 7. next_byte moves by 20 ms and 20 % 7 is 6, so the divisor
            // differs from the last one at every step.
            w.line->SetLineControl(static_cast<uint16_t>(1 + next_byte / kMs % 7), 0x03);
          }
        }
        return Now() >= end;
      },
      2000 * kMs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_LT(lines[i].longest_service_ns, 50 * kMs) << cases[i].name;
    if (cases[i].idle) {
      // 1500 ms at one step per 20 ms is 75 steps with two calls each, so about 150 wakes are
      // allowed for; the rest is room for connecting and retrying.
      EXPECT_LT(lines[i].busy_wakes, 200) << cases[i].name;
    }
  }
  EXPECT_GE(servers[2]->accepted(), 2) << "retried after the hang-up";

  for (size_t i = 0; i < servers.size(); ++i) {
    // The old server has to go first: a plain assignment would build the new one while the old one
    // still listened on the port, and its bind would fail.
    servers[i].reset();  // closes its connection too
    servers[i] = std::make_unique<LoopbackServer>(Mode::kTalk, ports[i]);
    ASSERT_TRUE(servers[i]->listening()) << cases[i].name;
  }
  // From here on, only what arrives after the change of servers counts.
  for (Watched& w : lines) w.received.clear();
  ASSERT_TRUE(RunLoop(
      watched, server_list(),
      [&] {
        for (auto& server : servers) {
          if (!server->connected()) return false;
        }
        return std::all_of(lines.begin(), lines.end(),
                           [](Watched& w) { return w.line->Connected(); });
      },
      3000 * kMs));
  RunLoop(
      watched, server_list(), [] { return false; }, 50 * kMs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (std::string(cases[i].scheme) == "rfc2217") {
      // The new server never agrees, so the offers are all it may see: no settings, and none of
      // the 0xFF bytes queued for earlier connections.
      EXPECT_EQ(Hex(servers[i]->received), kOffers) << cases[i].name;
    } else {
      EXPECT_TRUE(servers[i]->received.empty()) << cases[i].name;
    }
    // Lines that were sent garbage are left out, since some of it may still have been on its way
    // when `received` was cleared.
    if (cases[i].idle) {
      EXPECT_TRUE(lines[i].received.empty()) << cases[i].name;
    }
  }
}

// --- A real terminal server --------------------------------------------------------------------

using e2e::FindProgram;

// A child process that the test started; stopped by pid when the test ends, and told to stop
// by the kernel should the test itself die.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    // The pointers lead into the strings of `argv`, which outlive the constructor. The list is
    // built before fork(), so the child has little left to do before execv.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The descriptor itself closes on exec, while its copies on 1 and 2 stay open. If the log
      // cannot be opened, the child writes to the test's own output.
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      // Looks up no PATH, so argv[0] must be the path of the program. It returns only on failure,
      // and _exit then ends the child without running the test's exit handlers or flushing its
      // buffers twice.
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Allows about 2 s (200 times 10 ms) for a normal exit before SIGKILL. Both ways out reap the
    // child, so no zombie is left.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(10'000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = -1;
};

bool WaitFor(const std::function<bool()>& condition, int64_t timeout_ns) {
  for (const int64_t end = Now() + timeout_ns; Now() < end;) {
    if (condition()) return true;
    usleep(10'000);
  }
  // One last look, for a condition that came true during the final sleep. It also gives a zero
  // timeout a single check.
  return condition();
}

TEST(Rfc2217Ser2net, DataAndRateThroughARealServer) {
  const std::string ser2net = FindProgram("ser2net"), socat = FindProgram("socat");
  if (ser2net.empty() || socat.empty()) {
    GTEST_SKIP() << "needs ser2net and socat (Debian packages ser2net, socat)";
  }
  // A writable array, because mkdtemp puts the real name in place of the X's.
  char dir_template[] = "/tmp/kova-s2n-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string tty_a = dir + "/ttyA", tty_b = dir + "/ttyB";
  {
    // The block around this makes the line, ser2net and socat end, in that order, before their
    // files are removed below.
    Child pty_pair({socat, "pty,raw,echo=0,link=" + tty_a, "pty,raw,echo=0,link=" + tty_b},
                   dir + "/socat.log");
    struct stat st;
    ASSERT_TRUE(
        WaitFor([&] { return stat(tty_a.c_str(), &st) == 0 && stat(tty_b.c_str(), &st) == 0; },
                3000 * kMs));
    // Our own handle on the end the server opens, for reading its settings back.
    const int fd_a = open(tty_a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int fd_b = open(tty_b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd_a, 0);
    ASSERT_GE(fd_b, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(fd_b, &raw), 0);
    // Without raw mode the terminal would act on or translate some of the 256 byte values, such as
    // carriage return or the interrupt character.
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(fd_b, TCSANOW, &raw), 0);

    const uint16_t port = FreePort();
    const std::string config = dir + "/ser2net.yaml";
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before ser2net reads it.
    std::ofstream(config) << "%YAML 1.1\n---\nconnection: &kova_test\n"
                          << "    accepter: telnet(rfc2217),tcp,127.0.0.1," << port << "\n"
                          << "    enable: on\n    options:\n      kickolduser: true\n"
                          << "      mdns: false\n"
                          << "    connector: serialdev," << tty_a << ",115200n81,local\n";
    Child server({ser2net, "-d", "-u", "-c", config}, dir + "/ser2net.log");

    // The line may try to connect before ser2net listens; its own retry then brings the
    // connection, within the 5 s allowed below.
    Watched w = OpenWatched("rfc2217:127.0.0.1:" + std::to_string(port));
    LineBackend& line = *w.line;
    line.SetLineControl(12, 0x03);  // 9600 bit/s
    line.SetModemControl(true, true);
    auto rate_of_a = [&] {
      PortTermios t;
      // Settings belong to the terminal and not to a handle, so fd_a shows what the server has
      // set. A failed read counts as rate 0, which never matches.
      return GetPortTermios(fd_a, &t) ? RateOfTermios(t) : 0u;
    };
    // The server opens the device (at 115200) when the connection comes, then takes our rate.
    ASSERT_TRUE(RunLoop(
        {&w}, {}, [&] { return line.Connected() && rate_of_a() == 9600; }, 5000 * kMs))
        << "rate of the device: " << rate_of_a();

    const Bytes all = AllByteValues();
    ASSERT_EQ(write(fd_b, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    ASSERT_TRUE(RunLoop(
        {&w}, {}, [&] { return w.received.size() >= all.size(); }, 3000 * kMs));
    EXPECT_EQ(Hex(w.Data()), Hex(all));

    for (uint8_t byte : all) line.Transmit(byte);
    Bytes at_b;
    ASSERT_TRUE(RunLoop(
        {&w}, {},
        [&] {
          uint8_t buffer[512];
          // fd_b is not among the polled descriptors, so it is read once per pass; the loop's
          // limit of 20 ms keeps the passes coming. Being non-blocking, the read gives -1 when
          // nothing is there.
          const ssize_t got = read(fd_b, buffer, sizeof buffer);
          if (got > 0) at_b.insert(at_b.end(), buffer, buffer + got);
          return at_b.size() >= all.size();
        },
        3000 * kMs));
    EXPECT_EQ(Hex(at_b), Hex(all));
    close(fd_a);
    close(fd_b);
  }
  // rmdir takes only an empty directory, so the files go first. A failed ASSERT leaves the test
  // earlier, and the logs then stay where they are.
  for (const char* name : {"/socat.log", "/ser2net.log", "/ser2net.yaml"}) {
    unlink((dir + name).c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace host
