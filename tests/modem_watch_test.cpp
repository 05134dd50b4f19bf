// The modem watch's helper thread on real descriptors: drivers that cannot wait for modem
// changes (ptys, /dev/null), a device that can stood in for by a pipe, and, where the person
// running the tests names one, a UART. ./scripts/test runs these under ThreadSanitizer too.
#include "host/modem_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/serial_device_line.h"

namespace host {
namespace {

namespace fs = std::filesystem;

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The threads of the process before a test starts one, once any the runtime keeps for itself
// (ThreadSanitizer starts one of its own with the first thread) are there.
size_t ThreadsBefore() {
  std::thread([] {}).join();
  return ThreadCount();
}

// Waits up to a second for the process to be back to `count` threads.
bool ThreadsBackTo(size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (ThreadCount() != count && std::chrono::steady_clock::now() < end) usleep(1000);
  return ThreadCount() == count;
}

bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
}

// What the watch says once a wake-up tells of its end, as the line learns it; kWatching when
// no such wake-up comes within `ms`.
ModemWatch::State EndOf(ModemWatch& watch, int ms = 1000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (!Readable(watch.wake_fd(), 10) || !watch.TakeWake()) continue;
    if (watch.state() != ModemWatch::State::kWatching) return watch.state();
  }
  return ModemWatch::State::kWatching;
}

// A device whose driver can wait for changes, stood in for by a pipe: a byte written to it is
// a change of the inputs, and the wait blocks in poll() as the real one does in the kernel, so
// that the stop signal cuts it short (EINTR) or comes just before it and is lost.
class PipeModem final : public ModemDevice {
 public:
  struct Far {
    int write_fd = -1;
    std::atomic<int> changes{0};
    // An input changes: the counts move, and a wait in progress returns.
    void Change() {
      ++changes;
      [[maybe_unused]] const ssize_t n = write(write_fd, "c", 1);
    }
  };

  PipeModem(int read_fd, Far& far) : read_fd_(read_fd), far_(far) {}
  bool ReadCounts(ModemCounts* out) override {
    out->cts = far_.changes.load();
    return true;
  }
  int WaitForChange() override {
    pollfd p{read_fd_, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) return errno;
    char bytes[64];  // the kernel tells of changes, not how many: all of them are taken
    while (read(read_fd_, bytes, sizeof bytes) > 0) {
    }
    return 0;
  }

 private:
  const int read_fd_;
  Far& far_;
};

// The pipe, its far end and the device made from its near end.
struct PipeDevice {
  int fds[2] = {-1, -1};
  PipeModem::Far far;
  PipeDevice() {
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) far.write_fd = fds[1];
  }
  ~PipeDevice() {
    for (const int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  std::unique_ptr<ModemDevice> Device() { return std::make_unique<PipeModem>(fds[0], far); }
};

struct Pty {
  int master = -1;
  int slave = -1;
  Pty() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

// The UART the person running the tests names (KOVA_TEST_UART), or "". Opening a serial
// device raises its DTR and RTS and closing it drops them, which hangs up whatever is attached:
// no test opens one it was not given.
std::string NamedUart() {
  const char* named = std::getenv("KOVA_TEST_UART");
  return named == nullptr ? "" : named;
}

// The named UART, if its driver can wait for modem changes (the 8250 driver does even with
// nothing attached), or -1: the tests that need one are skipped without it.
int OpenWaitableUart() {
  const std::string path = NamedUart();
  if (path.empty()) return -1;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) == 0) {
    ModemWatch probe;
    if (probe.Start(fd) && EndOf(probe, 200) == ModemWatch::State::kWatching) return fd;
  }
  close(fd);
  return -1;
}

TEST(ModemWatchTest, AWaitThatCannotBeHadEndsTheWatchAndSaysWhy) {
  Pty pty;
  Pty hung_up;  // its far end closed: the kernel answers EIO, as for a pulled adapter
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(pty.slave, 0);
  ASSERT_GE(hung_up.slave, 0);
  ASSERT_GE(null_fd, 0);
  close(hung_up.master);
  hung_up.master = -1;
  const size_t threads = ThreadsBefore();
  const struct {
    int fd;
    ModemWatch::State end;
  } cases[] = {
      {pty.slave, ModemWatch::State::kUnsupported},
      {pty.master, ModemWatch::State::kUnsupported},
      {null_fd, ModemWatch::State::kUnsupported},
      {hung_up.slave, ModemWatch::State::kGone},
  };
  for (const auto& c : cases) {
    ModemWatch watch;
    ASSERT_TRUE(watch.Start(c.fd)) << c.fd;
    EXPECT_TRUE(watch.Running());
    // The end comes as a wake-up, so the line learns of it without a timer.
    EXPECT_EQ(EndOf(watch), c.end) << c.fd;
    watch.Stop();
    EXPECT_FALSE(watch.Running());
    EXPECT_EQ(watch.wake_fd(), -1);
    EXPECT_EQ(watch.state(), ModemWatch::State::kStopped);
    // The descriptor is the caller's: the watch used a duplicate of it.
    EXPECT_NE(fcntl(c.fd, F_GETFD), -1) << c.fd;
  }
  close(null_fd);
  EXPECT_TRUE(ThreadsBackTo(threads));
}

TEST(ModemWatchTest, NoDescriptorNoThread) {
  const size_t threads = ThreadsBefore();
  ModemWatch watch;
  EXPECT_FALSE(watch.Start(-1));
  EXPECT_FALSE(watch.Running());
  EXPECT_EQ(watch.wake_fd(), -1);
  EXPECT_FALSE(watch.TakeWake());
  watch.Stop();
  EXPECT_EQ(ThreadCount(), threads);
}

TEST(ModemWatchTest, StartAndStopInALoopLeaveNoThread) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const size_t threads = ThreadsBefore();
  ModemWatch watch;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(watch.Start(pty.slave));
    // Every other round stops at once, the others after the thread has ended on its own.
    if (i % 2 == 1) EndOf(watch);
    watch.Stop();
  }
  // A Start over a running watch replaces it.
  ASSERT_TRUE(watch.Start(pty.slave));
  ASSERT_TRUE(watch.Start(pty.slave));
  watch.Stop();
  EXPECT_TRUE(ThreadsBackTo(threads));
}

// Each change of the inputs wakes the process, and once it is told the watch keeps quiet
// until the next one (no spinning on a change already told).
TEST(ModemWatchTest, ChangesWakeTheProcess) {
  PipeDevice pipe;
  ASSERT_GE(pipe.far.write_fd, 0);
  ModemWatch watch;
  ASSERT_TRUE(watch.Start(pipe.Device()));
  ASSERT_TRUE(Readable(watch.wake_fd(), 1000));  // the watch is in place
  EXPECT_TRUE(watch.TakeWake());
  EXPECT_FALSE(Readable(watch.wake_fd(), 50));
  for (int round = 0; round < 3; ++round) {
    pipe.far.Change();
    ASSERT_TRUE(Readable(watch.wake_fd(), 1000)) << round;
    EXPECT_TRUE(watch.TakeWake());
    EXPECT_FALSE(Readable(watch.wake_fd(), 3 * ModemWatch::kMinGap / 1'000'000)) << round;
  }
  EXPECT_EQ(watch.state(), ModemWatch::State::kWatching);
  watch.Stop();
}

// Stops come at every moment of the thread's life: before it first waits, while it waits,
// just after a change woke it. Each one ends the thread within the limit, and none is left
// blocked in its wait.
TEST(ModemWatchTest, StopEndsTheWaitAtAnyMoment) {
  PipeDevice pipe;
  ASSERT_GE(pipe.far.write_fd, 0);
  const size_t threads = ThreadsBefore();
  ModemWatch watch;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(watch.Start(pipe.Device()));
    if (i % 4 == 1) Readable(watch.wake_fd(), 1000);
    if (i % 4 == 2) usleep(static_cast<useconds_t>(i % 7) * 100);
    if (i % 4 == 3) pipe.far.Change();
    const auto start = std::chrono::steady_clock::now();
    watch.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::nanoseconds(ModemWatch::kStopLimit))
        << "round " << i;
    ASSERT_EQ(watch.state(), ModemWatch::State::kStopped);
    char drained[64];
    while (read(pipe.fds[0], drained, sizeof drained) > 0) {
    }
  }
  EXPECT_TRUE(ThreadsBackTo(threads));
}

TEST(ModemWatchTest, UartWaitIsInterruptedOnStop) {
  const int fd = OpenWaitableUart();
  if (fd < 0) GTEST_SKIP() << "set KOVA_TEST_UART=/dev/ttySn to a UART whose driver waits";
  const size_t threads = ThreadsBefore();
  ModemWatch watch;
  ASSERT_TRUE(watch.Start(fd));
  // The first wake-up says the watch is in place; then nothing until an input changes.
  ASSERT_TRUE(Readable(watch.wake_fd(), 1000));
  EXPECT_TRUE(watch.TakeWake());
  EXPECT_FALSE(watch.TakeWake());
  EXPECT_FALSE(Readable(watch.wake_fd(), 200));
  EXPECT_EQ(watch.state(), ModemWatch::State::kWatching);
  // Stops come at every moment of the thread's life: before it waits, while it waits.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(watch.Start(fd));
    if (i % 4 == 3) Readable(watch.wake_fd(), 1000);
    if (i % 4 == 2) usleep(2000);
    watch.Stop();
    ASSERT_EQ(watch.state(), ModemWatch::State::kStopped);
  }
  // Every thread was joined, none was left behind blocked in its wait.
  EXPECT_TRUE(ThreadsBackTo(threads));
  close(fd);
}

// The device backend sets the line (and puts it back on close): only on a device the person
// running the tests names, never on this machine's console by chance.
TEST(ModemWatchTest, UartLineWaitsInsteadOfPolling) {
  const std::string path = NamedUart();
  if (path.empty())
    GTEST_SKIP() << "set KOVA_TEST_UART=/dev/ttySn to run the device backend on a UART";
  char locks[] = "/tmp/kova-watch-XXXXXX";
  ASSERT_NE(mkdtemp(locks), nullptr);
  const size_t threads = ThreadsBefore();
  {
    std::string error;
    bool busy = false;
    auto line = SerialDeviceLine::Open(path, &error, locks, &busy);
    if (!line && busy) GTEST_SKIP() << error;
    ASSERT_TRUE(line) << error;
    std::vector<pollfd> fds;
    line->AddPollFds(fds);
    ASSERT_EQ(fds.size(), 2u);  // the device and the watch
    // The watch's first wake-up is taken; from then on no timer runs for the modem lines.
    ASSERT_TRUE(Readable(fds[1].fd, 1000));
    line->Service(0, POLLIN);
    EXPECT_EQ(line->NextDeadline(), INT64_MAX);
    EXPECT_FALSE(Readable(fds[1].fd, 0));
    const int fd = fds[0].fd;
    int bits = 0;
    ASSERT_EQ(ioctl(fd, TIOCMGET, &bits), 0);
    EXPECT_EQ(line->ModemStatus(), MsrForModemBits(bits));
  }
  EXPECT_TRUE(ThreadsBackTo(threads));
  fs::remove_all(locks);
}

}  // namespace
}  // namespace host
