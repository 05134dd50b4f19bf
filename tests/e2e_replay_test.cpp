// The real binary playing a session log back: a live session on a socat pair recorded with
// --log, then played in fresh folders with the same settings, in real time and as fast as the
// PC runs; the capture comes out the same byte for byte. And the logs a replay refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/session_log_reader.h"
#include "tests/support.h"

namespace e2e {
namespace {

using namespace support::field;

class ReplayE2eTest : public E2eFixture {
 protected:
  // A run in `folder` with COM 2 to 4 without a UART.
  std::unique_ptr<KovaRun> StartIn(const std::string& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--com2", "none", "--com3", "none", "--com4", "none"});
    KovaRun::Config config;
    config.arguments = std::move(arguments);
    auto run = std::make_unique<KovaRun>(folder, config);
    EXPECT_TRUE(run->started()) << run->error();
    return run;
  }
  // Waits until the replay has gone through its last event, then ends it with Ctrl+C.
  static void EndAfterReplay(KovaRun& run) {
    EXPECT_TRUE(run.WaitUntil([&] { return WindowTitle(run).find(" 100 % ") != std::string::npos; },
                              Millis(15000)))
        << WindowTitle(run);
    run.Type("\x03");
    EXPECT_TRUE(run.WaitExit()) << run.Dump();
    EXPECT_EQ(run.exit_code(), 0) << run.output();
  }
};

// Seven chunks of random bytes, gaps of 0 to 1.7 s between them (around the New Line time of
// 20 ticks, 1.1 s, that closes a HEX line), File Dump on: the replay's KOVA.DAT, in real time
// and at --speed max, is the live one.
class ReplayViewTest : public ReplayE2eTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReplayViewTest, CaptureAsLive) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  const std::string record =
      support::SettingsBytes({{kFileDump, 1}, {kTerminalType, static_cast<uint8_t>(GetParam())}});
  const std::string live = dir_ / "live";
  ASSERT_EQ(mkdir(live.c_str(), 0700), 0);
  WriteFile(live + "/KOVA.OPS", record);

  auto pair = std::make_unique<SocatPair>(dir_.path());
  ASSERT_TRUE(pair->ok()) << pair->error();
  const std::string log = dir_ / "s.log";
  {
    auto run = StartIn(live, {"--com1", pair->near(), "--log", log});
    ASSERT_TRUE(run->WaitUntil([&] {
      return WindowTitle(*run).find(" connected") != std::string::npos;
    })) << run->Dump();
    std::mt19937 random(27 + static_cast<unsigned>(GetParam()));
    const std::vector<int> gaps_ms = {0, 1700, 40, 1050, 300, 1150};
    size_t sent = 0;
    for (size_t chunk = 0; chunk < 7; ++chunk) {
      std::string bytes(5 + random() % 60, '\0');
      for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
      ASSERT_TRUE(WriteAll(pair->far_fd(), bytes));
      sent += bytes.size();
      if (chunk < gaps_ms.size()) {
        // The program's screen is taken in meanwhile, so that it never waits on the terminal.
        const auto until = std::chrono::steady_clock::now() + Millis(gaps_ms[chunk]);
        run->WaitUntil([&] { return std::chrono::steady_clock::now() >= until; },
                       Millis(gaps_ms[chunk] + 100));
      }
    }
    if (GetParam() == 0) {
      ASSERT_TRUE(run->WaitForText(0, 70, CounterText(static_cast<int>(sent)), Millis(5000)))
          << run->Dump();
    }
    // Past the New Line time after the last byte, so that the last line is closed.
    const auto until = std::chrono::steady_clock::now() + Millis(1600);
    run->WaitUntil([&] { return std::chrono::steady_clock::now() >= until; }, Millis(1700));
    run->Type("\x03");
    ASSERT_TRUE(run->WaitExit()) << run->Dump();
    EXPECT_EQ(run->exit_code(), 0);
  }
  const std::string captured = ReadFile(live + "/KOVA.DAT");
  ASSERT_FALSE(captured.empty());

  // Both replays at once, each in its own folder.
  std::vector<std::unique_ptr<KovaRun>> replays;
  for (const std::string speed : {"1", "max"}) {
    const std::string folder = dir_ / ("speed-" + speed);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    WriteFile(folder + "/KOVA.OPS", record);
    replays.push_back(StartIn(folder, {"--replay", log, "--speed", speed}));
  }
  for (auto& run : replays) EndAfterReplay(*run);
  for (const std::string speed : {"1", "max"}) {
    const std::string replayed = ReadFile(dir_ / ("speed-" + speed + "/KOVA.DAT"));
    EXPECT_TRUE(replayed == captured) << "--speed " << speed << ": " << replayed.size()
                                      << " bytes, live " << captured.size() << "\n"
                                      << replayed << "\n----\n"
                                      << captured;
  }
}

INSTANTIATE_TEST_SUITE_P(Views, ReplayViewTest, ::testing::Values(0, 1, 3),
                         [](const ::testing::TestParamInfo<int>& view) {
                           return std::string(view.param == 0   ? "Hex"
                                              : view.param == 1 ? "Text"
                                                                : "Z80");
                         });

// A pulled cable in the log is pulled in the replay: the title says gone, what is typed then
// goes nowhere (a --log of the replay says LOST), and the line is back where the log says so.
TEST_F(ReplayE2eTest, GoneAndBackAsLogged) {
  const std::string log = dir_ / "s.log";
  WriteFile(log,
            "2026-12-20T18:41:02.000000000+01:00 - STATE start kova 1.0.0\n"
            "2026-12-20T18:41:02.000000000+01:00 COM1 STATE open /dev/ttyUSB0\n"
            "2026-12-20T18:41:02.000000000+01:00 COM1 MODEM DTR=0 RTS=0 OUT1=0 OUT2=1 LOOP=0 "
            "CTS=1 DSR=1 RI=0 DCD=1\n"
            "2026-12-20T18:41:02.000000000+01:00 COM1 LINE rate=9600 data=8 parity=none stop=1 "
            "break=off\n"
            "2026-12-20T18:41:02.400000000+01:00 COM1 RX 41 42 |AB|\n"
            "2026-12-20T18:41:02.600000000+01:00 COM1 STATE gone /dev/ttyUSB0\n"
            "2026-12-20T18:41:04.100000000+01:00 COM1 STATE back /dev/ttyUSB0\n"
            "2026-12-20T18:41:04.200000000+01:00 COM1 RX 43 |C|\n"
            "2026-12-20T18:41:04.300000000+01:00 - STATE end 0\n");
  const std::string out = dir_ / "replayed.log";
  auto run = StartIn(dir_.path(), {"--replay", log, "--log", out});
  ASSERT_TRUE(run->WaitUntil([&] { return WindowTitle(*run).find(" gone ") != std::string::npos; }))
      << WindowTitle(*run);
  EXPECT_EQ(run->Text(0, 70, 10), CounterText(2));
  run->Type("x");
  ASSERT_TRUE(run->WaitUntil([&] {
    return ReadFile(out).find(" COM1 LOST 78 |x|\n") != std::string::npos;
  })) << ReadFile(out);
  EndAfterReplay(*run);
  std::vector<std::string> events;
  for (const logread::Event& e : logread::ReadChecked(ReadFile(out))) {
    if (e.port != "COM1" || e.kind == "LINE" || e.kind == "MODEM") continue;
    std::string what = e.kind;
    for (const std::string& f : e.fields) what += " " + f;
    events.push_back(what);
  }
  const std::string name = "replay " + log;
  EXPECT_EQ(events,
            (std::vector<std::string>{"STATE open " + name, "RX 41 42", "STATE gone " + name,
                                      "LOST 78", "STATE back " + name, "RX 43"}));
}

// A log that is not one (a line that does not parse, a time that goes back), a file that is
// not there and a folder end the start with one line naming the file (and the line) and 2.
TEST_F(ReplayE2eTest, WhatIsNoLogEndsTheStart) {
  const std::string start = "2026-12-20T18:41:02.000000000+01:00 - STATE start kova 1.0.0\n";
  const std::string bad_byte = dir_ / "bad-byte.log";
  WriteFile(bad_byte, start + "2026-12-20T18:41:02.100000000+01:00 COM1 RX 41 4G |AB|\n");
  const std::string back = dir_ / "back.log";
  WriteFile(back, start + "2026-12-20T18:41:01.000000000+01:00 COM1 RX 41 |A|\n");
  const std::string text = dir_ / "text.log";
  WriteFile(text, "hello\n");
  struct Case {
    std::string path;
    std::string said;
  };
  for (const Case& c :
       {Case{bad_byte, bad_byte + ": line 2: \"4G\" is not a byte"},
        Case{back, back + ": line 2: its time is earlier than the line's before it"},
        Case{text, text + ": line 1: no time at its start"},
        Case{dir_ / "missing.log", dir_ / "missing.log" + ": No such file or directory"},
        Case{dir_.path(), dir_.path() + ": Is a directory"}}) {
    auto run = StartIn(dir_.path(), {"--replay", c.path});
    ASSERT_TRUE(run->WaitExit()) << run->Dump();
    EXPECT_EQ(run->exit_code(), 2) << c.path;
    EXPECT_NE(run->output().find("kova: --replay " + c.said), std::string::npos) << run->output();
    EXPECT_EQ(run->output().find("\x1b[?1049h"), std::string::npos) << c.path;
  }
}

}  // namespace
}  // namespace e2e
