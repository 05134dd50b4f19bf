// The session log: its lines as written, where byte lines break, what it does when the file
// cannot be written, and the whole program on the rig with the log on its COM 1.
#include "host/session_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/startup.h"
#include "host/options.h"
#include "pc/com_ports.h"
#include "pc/uart.h"
#include "tests/program_rig.h"
#include "tests/session_log_reader.h"

namespace {

using pc::Nanos;

constexpr Nanos kTick = pc::kSecond * pc::Pc::kTimerDivisor / pc::Pc::kTimerHz;
constexpr uint16_t kCtrlC = 0x2E03;
using namespace support::field;

// PC time 0 is 2026-12-20 17:41:02 UTC.
int64_t WallAtZero() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 20;
  tm.tm_hour = 17;
  tm.tm_min = 41;
  tm.tm_sec = 2;
  return static_cast<int64_t>(timegm(&tm)) * pc::kSecond;
}

// The local time zone for one test (POSIX TZ), put back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// A log into a file of a temporary folder.
class LogFile {
 public:
  LogFile() {
    log_ = std::make_unique<host::SessionLog>(
        open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), path(), WallAtZero());
  }
  std::string path() const { return folder_.File("session.log"); }
  host::SessionLog& log() { return *log_; }
  std::string Text() const { return folder_.Read("session.log"); }
  // The lines written so far without their timestamps.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    std::string line;
    while (std::getline(in, line)) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

 private:
  rig::TempFolder folder_;
  std::unique_ptr<host::SessionLog> log_;
};

using Lines = std::vector<std::string>;

// ---- The lines as written ----

TEST(SessionLogTest, EachEventAsDocumented) {
  ScopedTimeZone zone("CET-1");
  LogFile file;
  host::SessionLog& log = file.log();
  pc::LineMonitor* com2 = log.Port(2, "/dev/ttyUSB0");
  log.ProgramStart(0, "1.0.0");
  log.Presence(2, 0, true);
  com2->LineControl(0, 12, 0x03);
  com2->ModemLines(0, 0x0B, pc::kModemCts | pc::kModemDcd);
  com2->LineControl(0, 12, 0x83);  // DLAB is no setting: the same line
  com2->ModemLines(0, 0x0B, pc::kModemCts | pc::kModemDcd | pc::kMsrDcts);  // nor a delta bit
  // Every byte the character column shows as itself, and the ones it shows as dots, back to
  // back at 9600 bit/s.
  constexpr Nanos c = 1'041'666;
  Nanos t = 2 * pc::kMicrosecond + 5;
  for (int b : {0x00, 0x20, 0x21, 0x7C, 0x7F, 0xB0, 0xFF}) {
    com2->Received(t, static_cast<uint8_t>(b), 0);
    t += c;
  }
  com2->Transmitted(t, 'k');
  com2->Lost(t + c, 'L');
  com2->LineControl(5 * pc::kMillisecond, 7, 0x3E);     // 16457.14 bit/s, 7 bits, space, 2
  com2->LineControl(6 * pc::kMillisecond, 0, 0x4C);     // 1.76 bit/s, 5 bits, odd, 1.5, break
  com2->LineControl(7 * pc::kMillisecond, 0x60, 0x1B);  // 1200, even
  com2->LineControl(7 * pc::kMillisecond, 0x60, 0x2B);  // mark
  com2->Received(8 * pc::kMillisecond, 0x00, pc::kLineFraming | pc::kLineBreak);
  com2->Received(9 * pc::kMillisecond, 0x41, pc::kLineOverrun | pc::kLineParity);
  com2->ModemLines(10 * pc::kMillisecond, 0x15, 0x40);
  log.Presence(2, pc::kSecond, false);
  log.Presence(2, pc::kSecond, false);
  log.Presence(2, 3 * pc::kSecond, true);
  log.ProgramEnd(4 * pc::kSecond + 999'999, 160);
  log.Close();
  EXPECT_TRUE(log.error().empty()) << log.error();

  const std::string text = file.Text();
  EXPECT_EQ(text.substr(0, 36), "2026-12-20T18:41:02.000000000+01:00 ");
  EXPECT_NE(text.find("\n2026-12-20T18:41:02.000002005+01:00 COM2 RX 00 20 21"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n2026-12-20T18:41:06.000999999+01:00 - STATE end 160\n"), std::string::npos)
      << text;
  EXPECT_EQ(
      file.Lines(),
      (Lines{"- STATE start kova 1.0.0", "COM2 STATE open /dev/ttyUSB0",
             "COM2 LINE rate=9600 data=8 parity=none stop=1 break=off",
             "COM2 MODEM DTR=1 RTS=1 OUT1=0 OUT2=1 LOOP=0 CTS=1 DSR=0 RI=0 DCD=1",
             "COM2 RX 00 20 21 7C 7F B0 FF |..!|\u2302\u2591\u00A0|", "COM2 TX 6B |k|",
             "COM2 LOST 4C |L|", "COM2 LINE rate=16457.14 data=7 parity=space stop=2 break=off",
             "COM2 LINE rate=1.76 data=5 parity=odd stop=1.5 break=on",
             "COM2 LINE rate=1200 data=8 parity=even stop=1 break=off",
             "COM2 LINE rate=1200 data=8 parity=mark stop=1 break=off",
             "COM2 ERROR 00 framing break", "COM2 RX 00 |.|", "COM2 ERROR 41 overrun parity",
             "COM2 RX 41 |A|", "COM2 MODEM DTR=1 RTS=0 OUT1=1 OUT2=0 LOOP=1 CTS=0 DSR=0 RI=1 DCD=0",
             "COM2 STATE gone /dev/ttyUSB0", "COM2 STATE back /dev/ttyUSB0", "- STATE end 160"}));
}

// A network line still connecting at the start is open once it is connected.
TEST(SessionLogTest, ALineNotThereAtTheStartOpensWhenItComes) {
  ScopedTimeZone zone("UTC0");
  LogFile file;
  file.log().Port(4, "tcp:127.0.0.1:7000");
  file.log().Presence(4, 0, false);
  file.log().Presence(4, pc::kSecond, true);
  file.log().Presence(4, 2 * pc::kSecond, false);
  file.log().Presence(4, 3 * pc::kSecond, true);
  file.log().Close();
  EXPECT_EQ(file.Lines(),
            (Lines{"COM4 STATE open tcp:127.0.0.1:7000", "COM4 STATE gone tcp:127.0.0.1:7000",
                   "COM4 STATE back tcp:127.0.0.1:7000"}));
}

TEST(SessionLogTest, TimesInTheLocalZoneWithItsOffset) {
  struct Case {
    const char* tz;
    const char* expected;
  };
  for (const Case& c : {Case{"UTC0", "2026-12-20T17:41:02.000001999+00:00"},
                        Case{"CET-1", "2026-12-20T18:41:02.000001999+01:00"},
                        Case{"NST+3:30", "2026-12-20T14:11:02.000001999-03:30"},
                        Case{"XYZ-13:45", "2026-12-21T07:26:02.000001999+13:45"}}) {
    SCOPED_TRACE(c.tz);
    ScopedTimeZone zone(c.tz);
    LogFile file;
    file.log().ProgramStart(pc::kMicrosecond + 999, "1.0.0");
    file.log().Close();
    EXPECT_EQ(file.Text(), std::string(c.expected) + " - STATE start kova 1.0.0\n");
    std::string error;
    const std::vector<logread::Event> events = logread::Read(file.Text(), &error);
    ASSERT_EQ(events.size(), 1u) << error;
    EXPECT_EQ(events[0].wall_ns, WallAtZero() + pc::kMicrosecond + 999);
  }
}

// ---- Where byte lines break ----

// At 9600 bit/s 8N1 a character takes 1041666 ns: bytes back to back are that far apart, and
// a line ends where a byte does not follow the one before back to back, after 16 bytes, at a
// turn of direction or another event.
TEST(SessionLogTest, ByteLinesHoldBytesBackToBack) {
  constexpr Nanos c = 1'041'666;
  const Nanos c1200 = host::SessionLog::CharacterTime(0x60, 0x03);
  ScopedTimeZone zone("UTC0");
  LogFile file;
  pc::LineMonitor* com1 = file.log().Port(1, "a");
  pc::LineMonitor* com3 = file.log().Port(3, "b");
  file.log().Presence(1, 0, true);
  file.log().Presence(3, 0, true);
  com1->LineControl(0, 12, 0x03);
  com3->LineControl(0, 12, 0x03);
  Nanos t = 10 * c;
  com1->Received(t, 'a', 0);
  com1->Received(t += c, 'b', 0);
  com1->Received(t += c + 1, 'c', 0);  // a nanosecond late: a line of its own
  com1->Received(t += c, 'd', 0);
  com1->Transmitted(t += c, 'e');
  com1->Received(t += c, 'f', 0);
  com3->Received(t += c, 'g', 0);  // the same direction on another port
  for (int i = 0; i < 18; ++i) com3->Received(t += c, static_cast<uint8_t>('A' + i), 0);
  com3->ModemLines(t, 0, 0);
  com3->Received(t += c, 'z', 0);
  // The rate sets the character time: at 1200 bit/s 8N1 a character is 8 times as long.
  com1->LineControl(t, 0x60, 0x03);
  com1->Transmitted(t += c, '1');
  com1->Transmitted(t += c1200, '2');
  com1->Lost(t += c1200, '3');
  com1->Lost(t += c1200, '4');
  com1->Lost(t += 2 * c1200, '5');
  file.log().Close();
  EXPECT_EQ(file.Lines(),
            (Lines{"COM1 STATE open a", "COM3 STATE open b",
                   "COM1 LINE rate=9600 data=8 parity=none stop=1 break=off",
                   "COM3 LINE rate=9600 data=8 parity=none stop=1 break=off", "COM1 RX 61 62 |ab|",
                   "COM1 RX 63 64 |cd|", "COM1 TX 65 |e|", "COM1 RX 66 |f|",
                   "COM3 RX 67 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F |gABCDEFGHIJKLMNO|",
                   "COM3 RX 50 51 52 |PQR|",
                   "COM3 MODEM DTR=0 RTS=0 OUT1=0 OUT2=0 LOOP=0 CTS=0 DSR=0 RI=0 DCD=0",
                   "COM3 RX 7A |z|", "COM1 LINE rate=1200 data=8 parity=none stop=1 break=off",
                   "COM1 TX 31 32 |12|", "COM1 LOST 33 34 |34|", "COM1 LOST 35 |5|"}));
}

// A port's settings and modem lines are written once its line is open, as they are then; a
// port whose line never opens writes none.
TEST(SessionLogTest, LineAndModemComeOnceThePortIsOpen) {
  ScopedTimeZone zone("UTC0");
  LogFile file;
  pc::LineMonitor* com1 = file.log().Port(1, "tcp:127.0.0.1:7000");
  pc::LineMonitor* com2 = file.log().Port(2, "/dev/ttyS1");
  for (pc::LineMonitor* port : {com1, com2}) {
    port->ModemLines(0, 0x03, 0);
    port->LineControl(0, 12, 0x03);
    port->LineControl(pc::kMillisecond, 2, 0x03);  // changed before the line is there
  }
  file.log().Presence(1, pc::kSecond, true);
  com1->ModemLines(2 * pc::kSecond, 0x03, pc::kModemCts);
  file.log().Close();
  EXPECT_EQ(file.Lines(),
            (Lines{"COM1 STATE open tcp:127.0.0.1:7000",
                   "COM1 LINE rate=57600 data=8 parity=none stop=1 break=off",
                   "COM1 MODEM DTR=1 RTS=1 OUT1=0 OUT2=0 LOOP=0 CTS=0 DSR=0 RI=0 DCD=0",
                   "COM1 MODEM DTR=1 RTS=1 OUT1=0 OUT2=0 LOOP=0 CTS=1 DSR=0 RI=0 DCD=0"}));
}

// A line still open is written once its silence has lasted past the time the host says no
// event can come before; until then it may still grow.
TEST(SessionLogTest, FlushWritesALineOnceItsSilenceIsOver) {
  constexpr Nanos c = 1'041'666;
  ScopedTimeZone zone("UTC0");
  LogFile file;
  pc::LineMonitor* com1 = file.log().Port(1, "a");
  com1->LineControl(0, 12, 0x03);
  com1->Received(c, 'a', 0);
  file.log().Flush(2 * c);
  EXPECT_EQ(file.Lines().size(), 0u);
  com1->Received(2 * c, 'b', 0);
  file.log().Flush(3 * c + 1);
  EXPECT_EQ(file.Lines().back(), "COM1 RX 61 62 |ab|");
}

// ---- Files that cannot take the log ----

TEST(SessionLogTest, OpenFailsWithTheReason) {
  rig::TempFolder folder;
  ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  for (const Case& c : {Case{folder.path(), "Is a directory"},
                        Case{folder.File("no/such/log"), "No such file or directory"},
                        Case{folder.File("fifo"), "No such device or address"}}) {
    std::string error;
    EXPECT_EQ(host::SessionLog::Open(c.path, &error), nullptr);
    EXPECT_EQ(error, c.path + ": " + c.reason);
  }
  // An existing log is appended to.
  folder.Write("old.log", "before\n");
  std::string error;
  auto log = host::SessionLog::Open(folder.File("old.log"), &error);
  ASSERT_NE(log, nullptr) << error;
  log->ProgramStart(0, "1.0.0");
  log->Close();
  const std::string text = folder.Read("old.log");
  EXPECT_EQ(text.substr(0, 7), "before\n");
  EXPECT_NE(text.find(" - STATE start kova 1.0.0\n"), std::string::npos) << text;
}

// A full disk stops the log, not the run: the reason is kept for the end.
TEST(SessionLogTest, AWriteFailureStopsTheLogWithTheReason) {
  std::string error;
  auto log = host::SessionLog::Open("/dev/full", &error);
  if (!log) GTEST_SKIP() << error;
  pc::LineMonitor* com1 = log->Port(1, "a");
  for (int i = 0; i < 100000; ++i) com1->Received(i * pc::kMillisecond, 'x', 0);
  log->Flush(pc::kNever / 2);
  com1->Transmitted(pc::kNever / 2, 'y');
  log->Close();
  EXPECT_EQ(log->error(), "/dev/full: No space left on device");
}

// A file that takes part of a write and then no more (a full disk; here the size limit of the
// process, which acts the same) is left ending on the last whole line, at every size.
TEST(SessionLogTest, AFullFileEndsOnAWholeLine) {
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  for (const rlim_t size : {rlim_t{1}, rlim_t{100}, rlim_t{4097}, rlim_t{100'003}}) {
    SCOPED_TRACE(size);
    rig::TempFolder folder;
    std::string error;
    auto log = host::SessionLog::Open(folder.File("s.log"), &error);
    ASSERT_NE(log, nullptr) << error;
    pc::LineMonitor* com1 = log->Port(1, "a");
    rlimit small = limit;
    small.rlim_cur = size;
    setrlimit(RLIMIT_FSIZE, &small);
    for (int i = 0; i < 20000; ++i) com1->Received(i * pc::kMillisecond, 0x33, 0);
    log->Close();
    setrlimit(RLIMIT_FSIZE, &limit);
    EXPECT_EQ(log->error(), folder.File("s.log") + ": File too large");
    const std::string text = folder.Read("s.log");
    EXPECT_LE(text.size(), size);
    if (!text.empty()) {
      EXPECT_EQ(text.back(), '\n');
    }
    const std::vector<logread::Event> events = logread::ReadChecked(text);
    for (const logread::Event& e : events) EXPECT_EQ(e.bytes, "3");
  }
  sigaction(SIGXFSZ, &saved, nullptr);
}

// A pipe whose reader goes, or takes nothing for a second, stops the log; the process lives on.
TEST(SessionLogTest, APipeWhoseReaderGoesOrStallsStopsTheLog) {
  for (bool reader_stays : {false, true}) {
    SCOPED_TRACE(reader_stays);
    rig::TempFolder folder;
    const std::string fifo = folder.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string error;
    auto log = host::SessionLog::Open(fifo, &error);
    ASSERT_NE(log, nullptr) << error;
    if (!reader_stays) close(reader);
    pc::LineMonitor* com1 = log->Port(1, "a");
    for (int i = 0; i < 20000; ++i) com1->Received(i * pc::kMillisecond, 'x', 0);
    log->Close();
    EXPECT_EQ(log->error(), fifo + (reader_stays ? ": its reader takes nothing" : ": Broken pipe"));
    if (reader_stays) {
      // What the reader was given ends on a whole line.
      std::string got(1 << 20, '\0');
      const ssize_t n = read(reader, got.data(), got.size());
      ASSERT_GT(n, 0);
      got.resize(static_cast<size_t>(n));
      EXPECT_EQ(got.back(), '\n');
      logread::ReadChecked(got);
      close(reader);
    }
  }
}

TEST(SessionLogTest, OptionNeedsAFile) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string log;
  };
  for (const Case& c :
       {Case{{"--log", "s.log"}, true, "s.log"}, Case{{"--log=/tmp/x y"}, true, "/tmp/x y"},
        Case{{"--log", "-"}, false, ""}, Case{{"--log="}, false, ""}, Case{{"--log"}, false, ""}}) {
    std::vector<char*> argv{const_cast<char*>("kova")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    host::Options options;
    std::string error;
    EXPECT_EQ(host::ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error),
              c.ok)
        << c.args.back();
    EXPECT_EQ(options.log, c.log);
    if (!c.ok) {
      EXPECT_NE(error.find("--log"), std::string::npos) << error;
    }
  }
}

// ---- On the rig ----

// What the test looks at: "KIND FIELDS..." at PC time t.
struct Seen {
  Nanos t;
  std::string what;
  bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.t << " " << s.what;
}

std::vector<Seen> Select(const std::vector<logread::Event>& events,
                         const std::vector<std::string>& kinds) {
  std::vector<Seen> seen;
  for (const logread::Event& e : events) {
    if (std::find(kinds.begin(), kinds.end(), e.kind) == kinds.end()) continue;
    std::string what = e.kind;
    for (const std::string& f : e.fields) what += " " + f;
    seen.push_back({e.wall_ns - WallAtZero(), what});
  }
  return seen;
}

// The whole program at 9600 bit/s with the log on COM 1: bytes arrive one by one at the
// times the test gives (each enters the UART when it comes), one with a framing error and
// one after an overrun the line reported; a typed key goes out.
TEST(SessionLogRigTest, ErrorsAtTheirBytesAndLinesBreakingAtTheGaps) {
  constexpr Nanos c = 1'041'666;
  ScopedTimeZone zone("UTC0");
  LogFile file;
  rig::ProgramRig rig;
  rig.folder.Write("KOVA.OPS", support::SettingsBytes({{kBaudIndex, 12}}));  // 9600 bit/s
  rig.com.uart(1)->SetMonitor(file.log().Port(1, "scripted"));
  file.log().Presence(1, 0, true);

  const Nanos t0 = 20 * kTick;
  const Nanos t1 = t0 + 5 * c + 1;  // after the gap
  const Nanos t2 = t1 + c;
  const Nanos t3 = t2 + 4 * c;
  struct Arrival {
    Nanos t;
    char byte;
    uint8_t errors;
  };
  for (const Arrival& a :
       {Arrival{t0, 'A', 0}, Arrival{t0 + c, 'B', 0}, Arrival{t0 + 2 * c, 'C', 0},
        Arrival{t1, 'D', 0}, Arrival{t2, 'E', pc::kLineFraming}, Arrival{t2 + c, 'F', 0},
        Arrival{t3, 'G', pc::kLineOverrun}, Arrival{t3 + c, 'H', 0}}) {
    rig.machine.host.At(a.t, [&rig, a] { rig.line.Put(std::string(1, a.byte), a.errors); });
  }
  const Nanos typed = 30 * kTick;
  rig.machine.KeyAt(typed, 'k');
  // Twenty bytes at once: 16 on a line, then 4, one character apart.
  rig.LineAt(40 * kTick, "abcdefghijklmnopqrst");
  rig.machine.ShiftAt(50 * kTick, pc::kShiftCtrl);
  rig.machine.KeyAt(50 * kTick, kCtrlC);
  EXPECT_EQ(rig.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
  file.log().ProgramEnd(rig.machine.pc.Now(), 0);
  file.log().Close();

  const std::vector<logread::Event> events = logread::ReadChecked(file.Text());
  const std::vector<Seen> seen = Select(events, {"RX", "TX", "ERROR"});
  ASSERT_EQ(seen.size(), 9u) << file.Text();
  EXPECT_EQ(std::vector<Seen>(seen.begin(), seen.begin() + 7),
            (std::vector<Seen>{{t0, "RX 41 42 43"},
                               {t1, "RX 44"},
                               {t2, "ERROR 45 framing"},
                               {t2, "RX 45 46"},
                               {t3, "ERROR 47 overrun"},
                               {t3, "RX 47 48"},
                               {typed, "TX 6B"}}));
  EXPECT_EQ(seen[7].what, "RX 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70");
  EXPECT_EQ(seen[8].what, "RX 71 72 73 74");
  // The seventeenth byte, sixteen characters after the first.
  EXPECT_EQ(seen[8].t - seen[7].t, 16 * c);
  EXPECT_LE(seen[7].t, 40 * kTick);
  const std::vector<Seen> states = Select(events, {"STATE"});
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0], (Seen{0, "STATE open scripted"}));
  EXPECT_EQ(states[1].what, "STATE end 0");
}

// The UART's own overrun, with nobody reading: with the FIFOs on the byte that finds them full
// is lost, without them the one in RBR is overwritten; either way the ERROR stands at the byte
// that came in.
TEST(SessionLogRigTest, TheUartsOwnOverrun) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo);
    ScopedTimeZone zone("UTC0");
    LogFile file;
    rig::Machine m;
    rig::ScriptedLine line;
    pc::ComPorts com;
    com.Wire(m.pc, 1, pc::UartKind::k16550A, &line);
    com.uart(1)->SetMonitor(file.log().Port(1, "scripted"));
    if (fifo) m.pc.WritePort(0x3FA, 0x01);
    const std::string bytes = fifo ? "ABCDEFGHIJKLMNOPQ" : "AB";
    m.host.At(10 * pc::kMillisecond, [&] { line.Put(bytes); });
    while (m.pc.Now() < 100 * pc::kMillisecond) m.pc.IdleWait();
    file.log().Close();
    const std::vector<Seen> seen = Select(logread::ReadChecked(file.Text()), {"RX", "ERROR"});
    std::vector<std::string> what;
    for (const Seen& s : seen) what.push_back(s.what);
    if (fifo) {
      EXPECT_EQ(what, (Lines{"RX 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50",
                             "ERROR 51 overrun", "RX 51"}));
    } else {
      EXPECT_EQ(what, (Lines{"RX 41", "ERROR 42 overrun", "RX 42"}));
    }
  }
}

}  // namespace
