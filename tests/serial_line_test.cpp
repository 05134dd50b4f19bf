// The device, pty, loopback and none lines against real pseudo-terminals in temp folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/line_backend.h"
#include "host/list_ports.h"
#include "host/loopback_line.h"
#include "host/on_demand_line.h"
#include "host/port_lock.h"
#include "host/pty_line.h"
#include "host/serial_device_line.h"
#include "host/termios2.h"

namespace host {
namespace {

namespace fs = std::filesystem;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A temp folder removed at the end.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/kova-lines-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The far end of a line: a pty pair made here, its master is the far end, its slave the
// device a backend opens.
struct FarEnd {
  int master = -1;
  int slave = -1;
  std::string slave_path;
  FarEnd() {
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) slave_path = name;
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~FarEnd() { Close(); }
  void Close() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    master = slave = -1;
  }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything the backend sent, waiting up to a second for `want` bytes.
  std::string Take(size_t want) const {
    std::string got;
    const int64_t end = NowNs() + 1'000'000'000;
    while (got.size() < want && NowNs() < end) {
      pollfd p{master, POLLIN, 0};
      poll(&p, 1, 20);
      char buf[256];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
};

// Runs the backend's event loop (poll on its descriptors, then Service) until `done` or a
// second has passed.
template <typename Done>
bool ServiceUntil(LineBackend& line, Done done, int64_t* clock = nullptr) {
  const int64_t end = NowNs() + 1'000'000'000;
  while (NowNs() < end) {
    std::vector<pollfd> fds;
    line.AddPollFds(fds);
    poll(fds.data(), fds.size(), 10);
    line.Service(clock ? *clock : NowNs());
    if (done()) return true;
  }
  return false;
}

std::string Drain(LineBackend& line, size_t want) {
  std::string got;
  ServiceUntil(line, [&] {
    pc::RxByte b[64];
    const size_t n = line.Receive(b, 64);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(b[i].errors, 0) << "byte " << got.size();
      got.push_back(static_cast<char>(b[i].data));
    }
    return got.size() >= want;
  });
  return got;
}

uint32_t RateOf(int fd) {
  PortTermios t;
  return GetPortTermios(fd, &t) ? RateOfTermios(t) : 0;
}

const std::string kAllBytes = [] {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s + std::string("\xFF\xFF\x00\xFF", 4);
}();

// ---- a device path ----

class SerialDeviceLineTest : public ::testing::Test {
 protected:
  std::unique_ptr<SerialDeviceLine> OpenDevice(const std::string& path) {
    std::string error;
    auto line = SerialDeviceLine::Open(path, &error, locks_.path());
    EXPECT_TRUE(line) << error;
    return line;
  }
  TempDir locks_;
  FarEnd far_;
};

TEST_F(SerialDeviceLineTest, DataBothWaysIncludingFF) {
  auto line = OpenDevice(far_.slave_path);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->Connected());
  EXPECT_EQ(line->Describe(), far_.slave_path);
  far_.Send(kAllBytes);
  EXPECT_EQ(Drain(*line, kAllBytes.size()), kAllBytes);
  for (char c : kAllBytes) line->Transmit(static_cast<uint8_t>(c));
  ServiceUntil(*line, [] { return true; });
  EXPECT_EQ(far_.Take(kAllBytes.size()), kAllBytes);
}

TEST_F(SerialDeviceLineTest, PtyStartsAs8N1WithoutModemLines) {
  auto line = OpenDevice(far_.slave_path);
  ASSERT_TRUE(line);
  const pc::LineInitialState s = line->InitialState();
  EXPECT_EQ(s.lcr, 0x03);
  EXPECT_EQ(s.mcr, 0x00);  // TIOCMGET says ENOTTY on a pty: no error, nothing raised
  line->SetModemControl(true, true);
  line->Service(NowNs());
  EXPECT_EQ(line->ModemStatus(), 0);
  EXPECT_TRUE(line->Connected());
  // No modem lines to poll: nothing is timed.
  EXPECT_EQ(line->NextDeadline(), INT64_MAX);
}

TEST_F(SerialDeviceLineTest, DivisorSetsTheRate) {
  auto line = OpenDevice(far_.slave_path);
  ASSERT_TRUE(line);
  struct Case {
    uint16_t divisor;
    uint32_t rate;
  };
  for (const Case& c :
       {Case{12, 9600}, Case{1, 115200}, Case{7, 16457}, Case{384, 300}, Case{2304, 50}}) {
    line->SetLineControl(c.divisor, 0x03);
    EXPECT_EQ(RateOf(far_.slave), c.rate) << "divisor " << c.divisor;
    EXPECT_EQ(line->actual_rate(), static_cast<int>(c.rate));
  }
  // A divisor of 0 leaves the rate alone; a break is accepted (and lost on a pty).
  line->SetLineControl(0, 0x43);
  line->SetLineControl(0, 0x03);
  EXPECT_EQ(RateOf(far_.slave), 50u);
}

// While the line runs, a tool that knows only tcgetattr (stty) reads the rate the UART set;
// at the close the device gets back every setting it had before the open.
TEST_F(SerialDeviceLineTest, StandardRateWhileOpenAndSettingsPutBackOnClose) {
  termios before{};
  ASSERT_EQ(tcgetattr(far_.slave, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  before.c_iflag |= ICRNL | IXON;
  cfsetspeed(&before, B2400);
  ASSERT_EQ(tcsetattr(far_.slave, TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(far_.slave, &before), 0);
  {
    auto line = OpenDevice(far_.slave_path);
    ASSERT_TRUE(line);
    line->SetLineControl(12, 0x1B);  // 9600 bit/s, 8 bits, even parity
    termios now{};
    ASSERT_EQ(tcgetattr(far_.slave, &now), 0);
    EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&now), static_cast<speed_t>(B9600));
    EXPECT_NE(now.c_iflag & PARMRK, 0u);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(far_.slave, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.c_cc), NCCS),
            std::string(reinterpret_cast<const char*>(before.c_cc), NCCS));
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B2400));
}

TEST_F(SerialDeviceLineTest, OnlyRealChangesReachTheDevice) {
  auto line = OpenDevice(far_.slave_path);
  ASSERT_TRUE(line);
  line->SetLineControl(12, 0x03);
  ASSERT_EQ(RateOf(far_.slave), 9600u);
  // Someone else changes the rate; the same settings again from the UART must not touch it.
  PortTermios t;
  ASSERT_TRUE(GetPortTermios(far_.slave, &t));
  ASSERT_TRUE(SetPortTermios(far_.slave, TermiosForRate(t, 1200)));
  line->SetLineControl(12, 0x03);
  EXPECT_EQ(RateOf(far_.slave), 1200u);
  line->SetLineControl(6, 0x03);
  EXPECT_EQ(RateOf(far_.slave), 19200u);
}

TEST_F(SerialDeviceLineTest, HangUpThenBackAtTheSamePath) {
  TempDir dir;
  const std::string link = dir / "ttyKOVA";
  ASSERT_EQ(symlink(far_.slave_path.c_str(), link.c_str()), 0);
  auto line = OpenDevice(link);
  ASSERT_TRUE(line);
  line->SetLineControl(12, 0x03);
  EXPECT_EQ(RateOf(far_.slave), 9600u);

  far_.Close();  // the adapter is pulled out
  int64_t clock = NowNs();
  EXPECT_TRUE(ServiceUntil(
      *line, [&] { return !line->Connected(); }, &clock));
  std::vector<pollfd> fds;
  line->AddPollFds(fds);
  EXPECT_TRUE(fds.empty()) << "a hung-up descriptor would keep waking the wait";
  EXPECT_EQ(line->ModemStatus(), 0);
  line->Transmit('x');  // goes nowhere, and does not fail
  // Gone: the next reopen is timed about half a second on, not at once.
  EXPECT_GT(line->NextDeadline(), clock + SerialDeviceLine::kReopenInterval / 2);
  EXPECT_LE(line->NextDeadline(), clock + SerialDeviceLine::kReopenInterval);

  // Plugged in again under another name; the stable link follows it.
  FarEnd again;
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(again.slave_path.c_str(), link.c_str()), 0);
  clock = line->NextDeadline();
  line->Service(clock);
  ASSERT_TRUE(line->Connected());
  EXPECT_EQ(RateOf(again.slave), 9600u) << "the UART's settings are applied again";
  again.Send("back");
  EXPECT_EQ(Drain(*line, 4), "back");
  line->Transmit('!');
  EXPECT_EQ(again.Take(1), "!");
}

TEST_F(SerialDeviceLineTest, StaysGoneWhileThePathIsMissing) {
  TempDir dir;
  const std::string link = dir / "ttyGONE";
  ASSERT_EQ(symlink(far_.slave_path.c_str(), link.c_str()), 0);
  auto line = OpenDevice(link);
  ASSERT_TRUE(line);
  far_.Close();
  ASSERT_EQ(unlink(link.c_str()), 0);
  int64_t clock = NowNs();
  ASSERT_TRUE(ServiceUntil(
      *line, [&] { return !line->Connected(); }, &clock));
  for (int attempt = 0; attempt < 3; ++attempt) {
    clock = line->NextDeadline();
    line->Service(clock);
    EXPECT_FALSE(line->Connected());
    EXPECT_GT(line->NextDeadline(), clock);
  }
}

// ---- exclusive use ----

TEST_F(SerialDeviceLineTest, SecondOpenIsRefusedNamingTheHolder) {
  auto first = OpenDevice(far_.slave_path);
  ASSERT_TRUE(first);
  const std::string me = "pid " + std::to_string(getpid());
  // Through the lock file, then (with a lock folder of its own) through the flock.
  TempDir other_locks;
  for (const std::string& lock_dir : {locks_.path(), other_locks.path()}) {
    std::string error;
    EXPECT_EQ(SerialDeviceLine::Open(far_.slave_path, &error, lock_dir), nullptr);
    EXPECT_NE(error.find(far_.slave_path), std::string::npos) << error;
    EXPECT_NE(error.find(me), std::string::npos) << error;
  }
  std::string error;
  EXPECT_EQ(OpenLine(far_.slave_path, &error), nullptr);
  EXPECT_NE(error.find(me), std::string::npos) << error;
  // Closing frees the port and removes our lock file.
  const std::string lock_file = locks_ / PortLock::LockFileName(far_.slave_path);
  EXPECT_TRUE(fs::exists(lock_file));
  first.reset();
  EXPECT_FALSE(fs::exists(lock_file));
  EXPECT_TRUE(OpenDevice(far_.slave_path));
}

TEST_F(SerialDeviceLineTest, StaleLockFileIsTakenOver) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);  // a pid that is surely gone
  const std::string lock_file = locks_ / PortLock::LockFileName(far_.slave_path);
  std::ofstream(lock_file) << "      " << child << "\n";
  auto line = OpenDevice(far_.slave_path);
  ASSERT_TRUE(line);
  std::ifstream in(lock_file);
  long pid = 0;
  in >> pid;
  EXPECT_EQ(pid, getpid());
}

// ---- a line opened at the first touch ----

TEST(OnDemandLine, OpensAtTheFirstTouchOnly) {
  FarEnd far;
  OnDemandLine line(far.slave_path, OnDemandLine::Mode::kNamed);
  EXPECT_EQ(line.StateText(), "not open yet");
  line.Service(NowNs());
  EXPECT_FALSE(line.opened());
  EXPECT_TRUE(line.Touch()) << line.problem();
  EXPECT_TRUE(line.opened());
  EXPECT_FALSE(line.Touch()) << "once";
  EXPECT_EQ(line.StateText(), "connected");
  EXPECT_EQ(line.Describe(), far.slave_path);
  // What the device still holds is the opened line's: a burst counts as still arriving.
  far.Send("0123456789");
  pc::RxByte first{};
  ServiceUntil(line, [&] { return line.Receive(&first, 1) == 1; });
  EXPECT_EQ(first.data, '0');
  ServiceUntil(line, [&] { return line.Pending() == 9; });
  EXPECT_EQ(line.Pending(), 9u);

  OnDemandLine never(far.slave_path, OnDemandLine::Mode::kNeverOpen);
  EXPECT_FALSE(never.Touch());
  EXPECT_FALSE(never.opened());
  EXPECT_FALSE(never.Absent());
  EXPECT_FALSE(never.Connected());
  EXPECT_EQ(never.StateText(), "not open");
}

// A default device that is not there is no UART; a named one is a pulled cable until it comes,
// and then gets what the UART set meanwhile (DTR and RTS off, as the UART started).
TEST(OnDemandLine, MissingDeviceAbsentOrTriedAgain) {
  TempDir dir;
  const std::string link = dir / "adapter";
  OnDemandLine by_default(link, OnDemandLine::Mode::kDefault);
  EXPECT_FALSE(by_default.Touch());
  EXPECT_TRUE(by_default.Absent());
  EXPECT_EQ(by_default.NextDeadline(), INT64_MAX);

  OnDemandLine named(link, OnDemandLine::Mode::kNamed);
  EXPECT_FALSE(named.Touch());
  EXPECT_FALSE(named.Absent());
  EXPECT_TRUE(named.Unplugged());
  EXPECT_EQ(named.StateText(), "gone");
  EXPECT_NE(named.problem().find("No such file or directory"), std::string::npos);
  named.SetLineControl(12, 0x1B);
  named.Transmit('x');  // goes nowhere
  EXPECT_EQ(named.ModemStatus(), 0);

  FarEnd far;
  ASSERT_EQ(symlink(far.slave_path.c_str(), link.c_str()), 0);
  int64_t t = 1'000'000'000;
  named.Service(t);
  EXPECT_FALSE(named.opened()) << "not before the retry interval";
  t += OnDemandLine::kRetryInterval;
  named.Service(t);
  ASSERT_TRUE(named.opened()) << named.problem();
  EXPECT_EQ(RateOf(far.slave), 9600u);  // (a pty keeps the rate, not the parity)
  EXPECT_EQ(far.Take(1), "") << "what was sent while gone is lost";
  named.Transmit('y');
  EXPECT_EQ(far.Take(1), "y");
}

TEST(PortLock, LockFileNames) {
  EXPECT_EQ(PortLock::LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(PortLock::LockFileName("/dev/pts/4"), "LCK..pts_4");
}

// ---- OpenLine ----

TEST(OpenLine, RefusalsSayWhatAndWhy) {
  TempDir dir;
  std::ofstream(dir / "plain") << "not a tty";
  struct Case {
    std::string target;
    std::string in_error;
  };
  const Case cases[] = {
      {"", "empty"},
      {dir / "missing", dir / "missing"},
      {dir / "missing", "No such file"},
      {dir / "plain", "not a serial device"},
      {"pty:", "link"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(OpenLine(c.target, &error), nullptr) << c.target;
    EXPECT_NE(error.find(c.in_error), std::string::npos) << c.target << ": " << error;
  }
}

TEST(OpenLine, Kinds) {
  std::string error;
  auto none = OpenLine("none", &error);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Absent());
  EXPECT_EQ(none->Describe(), "none");
  auto loop = OpenLine("loopback", &error);
  ASSERT_TRUE(loop);
  EXPECT_FALSE(loop->Absent());
  EXPECT_EQ(loop->Describe(), "loopback");
  auto pty = OpenLine("pty", &error);
  ASSERT_TRUE(pty) << error;
  EXPECT_FALSE(pty->Absent());
  EXPECT_EQ(pty->Describe().rfind("pty /dev/pts/", 0), 0u) << pty->Describe();
  for (const auto* line : {none.get(), loop.get()}) {
    std::vector<pollfd> fds;
    const_cast<LineBackend*>(line)->AddPollFds(fds);
    EXPECT_TRUE(fds.empty());
    EXPECT_EQ(line->NextDeadline(), INT64_MAX);
  }
}

// ---- pty ----

TEST(PtyLine, DataBothWaysAndTheRateForThePeer) {
  std::string error;
  auto line = PtyLine::Open("", &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->InitialState().lcr, 0x03);
  EXPECT_EQ(line->InitialState().mcr, 0x00);
  const int peer = open(line->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(write(peer, kAllBytes.data(), kAllBytes.size()),
            static_cast<ssize_t>(kAllBytes.size()));
  EXPECT_EQ(Drain(*line, kAllBytes.size()), kAllBytes);
  for (char c : kAllBytes) line->Transmit(static_cast<uint8_t>(c));
  std::string got;
  ServiceUntil(*line, [&] {
    char buf[512];
    const ssize_t n = read(peer, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    return got.size() >= kAllBytes.size();
  });
  EXPECT_EQ(got, kAllBytes);
  line->SetLineControl(12, 0x03);
  EXPECT_EQ(RateOf(peer), 9600u);
  line->SetLineControl(7, 0x03);
  EXPECT_EQ(RateOf(peer), 16457u);
  close(peer);
  // The peer has gone; the line keeps waiting for the next one without spinning.
  line->Service(NowNs());
  std::vector<pollfd> fds;
  line->AddPollFds(fds);
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(poll(fds.data(), 1, 0), 0);
}

// A line is read only when the poll just made said its descriptor has something: what it
// reported nothing for stays in the kernel until the next look, and nothing is lost.
TEST_F(SerialDeviceLineTest, ReadOnlyWhenThePollReportedData) {
  std::string error;
  auto pty = PtyLine::Open("", &error);
  ASSERT_TRUE(pty) << error;
  const int peer = open(pty->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  auto device = OpenDevice(far_.slave_path);
  ASSERT_TRUE(device);
  struct Case {
    const char* name;
    LineBackend* line;
    int far;
  };
  for (const Case& c : {Case{"device", device.get(), far_.master}, Case{"pty", pty.get(), peer}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(write(c.far, "abc", 3), 3);
    std::vector<pollfd> fds;
    c.line->AddPollFds(fds);
    ASSERT_EQ(fds.size(), 1u);
    ASSERT_EQ(poll(fds.data(), 1, 1000), 1);
    c.line->Service(NowNs(), 0);  // a poll that did not look at this line
    EXPECT_EQ(c.line->Pending(), 0u);
    c.line->Service(NowNs(), fds[0].revents);
    EXPECT_EQ(c.line->Pending(), 3u);
    EXPECT_EQ(Drain(*c.line, 3), "abc");
  }
  close(peer);
}

TEST(PtyLine, LinkMadeAndRemoved) {
  TempDir dir;
  const std::string link = dir / "com1";
  std::string error;
  {
    auto line = OpenLine("pty:" + link, &error);
    ASSERT_TRUE(line) << error;
    auto* pty = static_cast<PtyLine*>(line.get());
    EXPECT_EQ(fs::read_symlink(link).string(), pty->SlavePath());
    EXPECT_EQ(pty->Describe(), "pty " + pty->SlavePath() + " (" + link + ")");
    // A program opening the link reaches the line.
    const int peer = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(write(peer, "hi", 2), 2);
    EXPECT_EQ(Drain(*line, 2), "hi");
    close(peer);
  }
  EXPECT_FALSE(fs::is_symlink(link));
}

TEST(PtyLine, ExistingLinkReplacedButNoOtherFile) {
  TempDir dir;
  const std::string link = dir / "old-link";
  ASSERT_EQ(symlink("/nonexistent", link.c_str()), 0);
  std::string error;
  auto line = PtyLine::Open(link, &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(fs::read_symlink(link).string(), line->SlavePath());

  const std::string file = dir / "file";
  std::ofstream(file) << "keep me";
  EXPECT_EQ(PtyLine::Open(file, &error), nullptr);
  EXPECT_NE(error.find(file), std::string::npos) << error;
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
}

// ---- loopback ----

TEST(LoopbackLine, Wiring) {
  LoopbackLine line;
  EXPECT_EQ(line.InitialState().lcr, 0x03);
  EXPECT_EQ(line.InitialState().mcr, 0x00);
  EXPECT_EQ(line.ModemStatus(), 0);
  struct Case {
    bool dtr, rts;
    uint8_t msr;
  };
  for (const Case& c :
       {Case{true, false, pc::kModemDsr | pc::kModemDcd}, Case{false, true, pc::kModemCts},
        Case{true, true, pc::kModemCts | pc::kModemDsr | pc::kModemDcd}, Case{false, false, 0}}) {
    line.SetModemControl(c.dtr, c.rts);
    EXPECT_EQ(line.ModemStatus(), c.msr) << c.dtr << c.rts;
  }
  for (int b : {0x41, 0xFF, 0x00}) line.Transmit(static_cast<uint8_t>(b));
  line.SetLineControl(12, 0x43);  // a break comes back as one
  line.SetLineControl(12, 0x43);
  line.SetLineControl(12, 0x03);
  pc::RxByte got[8];
  ASSERT_EQ(line.Receive(got, 8), 4u);
  EXPECT_EQ(got[0].data, 0x41);
  EXPECT_EQ(got[1].data, 0xFF);
  EXPECT_EQ(got[2].data, 0x00);
  EXPECT_EQ(got[2].errors, 0);
  EXPECT_EQ(got[3].data, 0x00);
  EXPECT_EQ(got[3].errors, pc::kLineBreak);
}

TEST(LoopbackLine, BoundedWithOverrunAfterLoss) {
  LoopbackLine line;
  for (size_t i = 0; i < RxQueue::kCapacity + 5; ++i) line.Transmit(static_cast<uint8_t>(i));
  pc::RxByte b[64];
  size_t total = 0;
  while (size_t n = line.Receive(b, 64)) {
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(b[i].errors, 0);
    total += n;
  }
  EXPECT_EQ(total, RxQueue::kCapacity);
  line.Transmit('n');
  ASSERT_EQ(line.Receive(b, 64), 1u);
  EXPECT_EQ(b[0].errors, pc::kLineOverrun);
}

// ---- --list-ports ----

TEST(ListPorts, NoSerialPortsSaidPlainly) {
  TempDir root;
  const std::string text = ListPortsIn(root.path(), {"/dev/ttyS0", "none", "", ""});
  EXPECT_NE(text.find("No serial devices found"), std::string::npos) << text;
  EXPECT_NE(text.find("COM1  /dev/ttyS0 (not present)"), std::string::npos) << text;
  EXPECT_NE(text.find("COM2  none"), std::string::npos) << text;
}

// A machine as sysfs, /dev, /proc and the lock folder show it: a USB adapter with its stable
// name, open in one program; an onboard 16550A whose lock file names a live program; a second
// adapter whose lock file is stale and whose sysfs has no strings; a console.
TEST(ListPorts, EachDeviceWithItsIdentityAndWhoHoldsIt) {
  TempDir tree;
  const fs::path root = tree.path(), sys = root / "sys", dev = root / "dev";
  const auto write = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  };
  const auto driver = [&](const fs::path& device, const std::string& bus, const char* name) {
    fs::create_directories(device);
    const fs::path driver_dir = sys / "bus" / bus / "drivers" / name;
    fs::create_directories(driver_dir);
    fs::create_symlink(driver_dir, device / "driver");
  };
  // USB adapters as sysfs shows them: the tty's device sits below the USB device.
  const fs::path usb = sys / "devices/usb1/1-1", usb2 = sys / "devices/usb1/1-2";
  driver(usb / "1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
  driver(usb2 / "1-2:1.0/ttyACM0", "usb", "cdc_acm");
  for (auto [name, value] : {std::pair{"idVendor", "0403"},
                             {"idProduct", "6001"},
                             {"manufacturer", "FTDI"},
                             {"product", "FT232R USB UART"},
                             {"serial", "A1B2C3"}}) {
    write(usb / name, value);
  }
  write(usb2 / "idVendor", "2341");
  write(usb2 / "idProduct", "0043");
  const fs::path pnp = sys / "devices/pnp0/00:05";
  driver(pnp, "pnp", "serial");
  const fs::path tty = sys / "class/tty";
  for (const char* name : {"ttyUSB0", "ttyACM0", "ttyS0", "tty1"}) {
    fs::create_directories(tty / name);
  }
  fs::create_symlink(usb / "1-1:1.0/ttyUSB0", tty / "ttyUSB0/device");
  fs::create_symlink(usb2 / "1-2:1.0/ttyACM0", tty / "ttyACM0/device");
  fs::create_symlink(pnp, tty / "ttyS0/device");
  write(tty / "ttyS0/type", "4");
  // The nodes and the stable names.
  for (const char* name : {"ttyUSB0", "ttyACM0", "ttyS0", "tty1", "null"}) write(dev / name, "");
  const std::string id = "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
  fs::create_directories(dev / "serial/by-id");
  fs::create_symlink("../../ttyUSB0", dev / "serial/by-id" / id);
  fs::create_symlink("../../ttyUSB7", dev / "serial/by-id/usb-gone-if00-port0");
  // Processes: 4242 has the adapter open (and /dev/null, as every program has); 4343 holds
  // ttyS0's lock file; ttyACM0's lock file names 4444, which is gone.
  write(root / "proc/4242/comm", "tio");
  fs::create_directories(root / "proc/4242/fd");
  fs::create_symlink("/dev/ttyUSB0", root / "proc/4242/fd/3");
  fs::create_symlink("/dev/null", root / "proc/4242/fd/0");
  write(root / "proc/4343/comm", "minicom");
  write(root / "var/lock/LCK..ttyS0", "      4343");
  write(root / "run/lock/LCK..ttyACM0", "      4444");

  const std::string text = ListPortsIn(
      root.string(), {"/dev/ttyS0", "/dev/serial/by-id/" + id, "/dev/ttyACM0", "/dev/null"});
  const std::string indent(18, ' ');
  for (const std::string& want : {
           std::string("  /dev/ttyACM0    driver cdc_acm, USB 2341:0043\n  /dev/ttyS0 "),
           "  /dev/ttyS0      driver serial, 16550A\n" + indent + "in use by pid 4343 (minicom)\n",
           "  /dev/ttyUSB0    driver ftdi_sio, USB 0403:6001, vendor FTDI, product FT232R USB "
           "UART, serial A1B2C3\n" +
               indent + "by id /dev/serial/by-id/" + id + "\n" + indent +
               "in use by pid 4242 (tio)\n",
           std::string("Other stable names:\n  /dev/serial/by-id/usb-gone-if00-port0 -> (broken "
                       "link)\n"),
           std::string("COM1  /dev/ttyS0 (in use by pid 4343 (minicom))\n"),
           "COM2  /dev/serial/by-id/" + id + " -> " + (dev / "ttyUSB0").string() +
               " (in use by pid 4242 (tio))\n",
           std::string("COM3  /dev/ttyACM0\n"),
           std::string("COM4  /dev/null\n"),
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  EXPECT_EQ(text.find("tty1"), std::string::npos) << "a console is no serial port\n" << text;
  EXPECT_EQ(text.find("4444"), std::string::npos) << "a stale lock holds nothing\n" << text;
}

}  // namespace
}  // namespace host
