// The real binary with --log: a whole session on a socat pty pair read back from the log, and
// the log complete on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/session_log_reader.h"
#include "tests/support.h"

namespace e2e {
namespace {

constexpr std::string_view kF12 = "\x1b[24~";  // stands in for holding Left Shift
using namespace support::field;

std::string Counter(int count) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d", count);
  return text;
}

class SessionLogE2eTest : public E2eFixture {
 protected:
  std::unique_ptr<KovaRun> Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--log", log_path()});
    return StartOnCom1(std::move(arguments));
  }
  std::string log_path() const { return dir_ / "session.log"; }

  // The log read back; a line that does not parse or a time that goes back fails the test.
  std::vector<logread::Event> ReadLog() { return logread::ReadChecked(ReadFile(log_path())); }
};

// The value of "NAME=V" among an event's fields.
std::string Field(const logread::Event& e, const std::string& name) {
  for (const std::string& f : e.fields) {
    if (f.rfind(name + "=", 0) == 0) return f.substr(name.size() + 1);
  }
  return "";
}

// A session: 1000 random bytes from the far end, 100 typed keys and a dial string, the rate
// changed on the setup page, DTR and RTS toggled in the UART panel, the far end gone and back
// with two more bytes each way. The log holds every byte both ways in order and each change
// once.
// A byte line that is not full reaches the file within a second, while the monitor sleeps.
TEST_F(SessionLogE2eTest, PartialByteLineIsWrittenWhileTheMonitorIdles) {
  auto run = Start({"--com1", "loopback"});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  run->Type("ab");  // the plug sends them back
  EXPECT_TRUE(run->WaitUntil(
      [&] { return ReadFile(log_path()).find(" COM1 RX 61 62 ") != std::string::npos; },
      Millis(2000)))
      << ReadFile(log_path());
  Quit(*run);
}

TEST_F(SessionLogE2eTest, WholeSessionReadBackFromTheLog) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  const std::string dial = "ATDT123\r";
  WriteFile(dir_ / "KOVA.OPS", support::SettingsBytes({{kBaudIndex, 15}}, dial));  // 57600 bit/s

  auto pair = std::make_unique<SocatPair>(dir_.path());
  ASSERT_TRUE(pair->ok()) << pair->error();
  const std::string link = dir_ / "link";
  ASSERT_EQ(symlink(pair->near().c_str(), link.c_str()), 0);
  auto run = Start({"--com1", link});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();

  std::mt19937 random(18);
  std::string received(1000, '\0');
  for (char& b : received) b = static_cast<char>(random() & 0xFF);
  ASSERT_TRUE(WriteAll(pair->far_fd(), received));
  ASSERT_TRUE(run->WaitForText(0, 70, Counter(1000), Millis(8000))) << run->Dump();

  std::string keys(100, '\0');
  static const char kKeyChars[] = "abcdefgijklmnopqrtuvwxyz0123456789";
  for (char& k : keys) k = kKeyChars[random() % (sizeof kKeyChars - 1)];
  run->Type(keys);
  std::string sent = ReadAtLeast(pair->far_fd(), keys.size());
  ASSERT_EQ(sent, keys);
  run->Type("\x1b[1;3P");  // Alt+F1: the dial string
  ASSERT_EQ(ReadAtLeast(pair->far_fd(), dial.size()), dial);
  sent += dial;

  run->Type("\x1bs");
  ASSERT_TRUE(run->WaitForTextAnywhere("B/+/- : Bits/Sek   ......:  57600.00")) << run->Dump();
  run->Type("b");
  ASSERT_TRUE(run->WaitForTextAnywhere("B/+/- : Bits/Sek   ......: 115200.00")) << run->Dump();
  run->Type("\x1b");
  ASSERT_TRUE(run->WaitUntil([&] {
    return run->Row(0).find("Bits/sec:115200  DTR:") != std::string::npos;
  })) << run->Dump();

  const std::string bar = run->Row(0);
  const size_t dtr_at = bar.find("DTR:");
  ASSERT_NE(dtr_at, std::string::npos) << bar;
  const char dtr = bar[dtr_at + 4], rts = bar[dtr_at + 11];
  const char dtr_after = dtr == '0' ? '1' : '0', rts_after = rts == '0' ? '1' : '0';
  run->Type(kF12);
  ASSERT_TRUE(run->WaitForText(0, 7, "Modem Control Register:")) << run->Dump();
  run->Type("d");
  run->Type("r");
  run->Type(kF12);
  ASSERT_TRUE(run->WaitUntil([&] {
    const std::string now = run->Row(0);
    return now.find(std::string("DTR:") + dtr_after + "  RTS:" + rts_after) == dtr_at;
  })) << run->Dump();

  pair->Kill(SIGTERM);  // socat removes its links: the device is gone
  ASSERT_TRUE(run->WaitUntil([&] { return WindowTitle(*run).find(" gone") != std::string::npos; }))
      << WindowTitle(*run);
  pair = std::make_unique<SocatPair>(dir_.path());
  ASSERT_TRUE(pair->ok()) << pair->error();
  ASSERT_TRUE(run->WaitUntil(
      [&] { return WindowTitle(*run).find(" connected") != std::string::npos; }, Millis(5000)))
      << WindowTitle(*run);
  ASSERT_TRUE(WriteAll(pair->far_fd(), "CD"));
  received += "CD";
  ASSERT_TRUE(run->WaitForText(0, 70, Counter(1002))) << run->Dump();
  run->Type("ok");
  ASSERT_EQ(ReadAtLeast(pair->far_fd(), 2), "ok");
  sent += "ok";

  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit()) << run->Dump();
  EXPECT_EQ(run->exit_code(), 0);

  const std::vector<logread::Event> events = ReadLog();
  std::string rx, tx;
  std::vector<std::string> rates, states;
  std::vector<std::string> modem;  // "DTR RTS" of each MODEM event
  for (const logread::Event& e : events) {
    if (e.kind == "RX") rx += e.bytes;
    if (e.kind == "TX") tx += e.bytes;
    if (e.kind == "LINE") rates.push_back(Field(e, "rate"));
    if (e.kind == "MODEM") modem.push_back(Field(e, "DTR") + Field(e, "RTS"));
    if (e.kind == "STATE") {
      std::string s = e.port + " " + e.kind;
      for (const std::string& f : e.fields) s += " " + f;
      states.push_back(s);
    }
    EXPECT_TRUE(e.port == "COM1" || (e.kind == "STATE" && e.port == "-")) << e.time;
  }
  EXPECT_TRUE(rx == received) << "received " << rx.size() << " of " << received.size();
  EXPECT_EQ(tx, sent);
  EXPECT_EQ(states, (std::vector<std::string>{"- STATE start kova " KOVA_VERSION,
                                              "COM1 STATE open " + link, "COM1 STATE gone " + link,
                                              "COM1 STATE back " + link, "- STATE end 0"}));
  ASSERT_GE(rates.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(rates.end() - 2, rates.end()),
            (std::vector<std::string>{"57600", "115200"}));
  // No state twice in a row: every LINE and MODEM event is a change.
  std::vector<std::string> lines, modems;
  for (const logread::Event& e : events) {
    std::string all;
    for (const std::string& f : e.fields) all += f + " ";
    if (e.kind == "LINE") lines.push_back(all);
    if (e.kind == "MODEM") modems.push_back(all);
  }
  for (const auto* list : {&lines, &modems}) {
    for (size_t i = 1; i < list->size(); ++i) EXPECT_NE((*list)[i], (*list)[i - 1]);
  }
  // The panel's two toggles, one MODEM event each, DTR first.
  const std::string before = std::string(1, dtr) + rts;
  const std::string between = std::string(1, dtr_after) + rts;
  const std::string after = std::string(1, dtr_after) + rts_after;
  bool toggles = false;
  for (size_t i = 2; i < modem.size(); ++i) {
    toggles |= modem[i - 2] == before && modem[i - 1] == between && modem[i] == after;
  }
  EXPECT_TRUE(toggles) << ReadFile(log_path());
}

// The log says what the line had and what happened to each byte: a port's first LINE and MODEM
// follow its STATE open and give the rate the line was given (-b 57600, not the UART's power-on
// 9600); a port the program never uses (COM 2, a loopback plug) is not in the log; what is typed
// while the far end is gone went nowhere: LOST, not TX.
TEST_F(SessionLogE2eTest, OnlyWhatHappened) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  auto pair = std::make_unique<SocatPair>(dir_.path());
  ASSERT_TRUE(pair->ok()) << pair->error();
  const std::string link = dir_ / "link";
  ASSERT_EQ(symlink(pair->near().c_str(), link.c_str()), 0);
  KovaRun::Config config;
  config.arguments = {"-b",     "57600", "--com1", link,   "--com2", "loopback",
                      "--com3", "none",  "--com4", "none", "--log",  log_path()};
  auto run = StartWith(config);
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  run->Type("ab");
  ASSERT_EQ(ReadAtLeast(pair->far_fd(), 2), "ab");
  pair->Kill(SIGTERM);
  ASSERT_TRUE(run->WaitUntil([&] { return WindowTitle(*run).find(" gone") != std::string::npos; }))
      << WindowTitle(*run);
  run->Type("LOST");
  auto lost = [&] {
    std::string bytes;
    for (const logread::Event& e : logread::ReadChecked(ReadFile(log_path()))) {
      if (e.kind == "LOST") bytes += e.bytes;
    }
    return bytes;
  };
  ASSERT_TRUE(run->WaitUntil([&] { return lost() == "LOST"; }, Millis(3000)))
      << ReadFile(log_path());
  pair = std::make_unique<SocatPair>(dir_.path());
  ASSERT_TRUE(pair->ok()) << pair->error();
  ASSERT_TRUE(run->WaitUntil(
      [&] { return WindowTitle(*run).find(" connected") != std::string::npos; }, Millis(5000)))
      << WindowTitle(*run);
  run->Type("ok");
  ASSERT_EQ(ReadAtLeast(pair->far_fd(), 2), "ok");
  Quit(*run);

  std::vector<std::string> com1;
  for (const logread::Event& e : ReadLog()) {
    EXPECT_TRUE(e.port == "COM1" || e.port == "-") << e.port << " " << e.kind;
    if (e.port != "COM1" || e.kind == "MODEM") continue;
    // Typed bytes come apart, one line each or more: those in a row are taken together.
    const bool bytes = e.kind == "TX" || e.kind == "LOST";
    if (bytes && !com1.empty() && com1.back().rfind(e.kind + " ", 0) == 0) {
      for (const std::string& f : e.fields) com1.back() += " " + f;
      continue;
    }
    std::string s = e.kind;
    for (const std::string& f : e.fields) s += " " + f;
    com1.push_back(s);
  }
  EXPECT_EQ(com1, (std::vector<std::string>{"STATE open " + link,
                                            "LINE rate=57600 data=8 parity=none stop=1 break=off",
                                            "TX 61 62", "STATE gone " + link, "LOST 4C 4F 53 54",
                                            "STATE back " + link, "TX 6F 6B"}));
  const std::string text = ReadFile(log_path());
  const size_t open = text.find(" COM1 STATE open ");
  ASSERT_NE(open, std::string::npos);
  EXPECT_LT(text.find(" COM1 LINE "), text.find(" COM1 MODEM "));
  EXPECT_LT(open, text.find(" COM1 MODEM ")) << text;
}

// A network line is open once connected, gone when the peer ends and back once it listens
// again; what goes out comes back through the echoing peer, all of it in the log.
TEST_F(SessionLogE2eTest, NetworkLineOpenGoneBack) {
  const std::string socat = FindProgram("socat");
  if (socat.empty()) GTEST_SKIP() << "socat is not installed";
  const uint16_t port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const std::string name = "tcp:127.0.0.1:" + std::to_string(port);
  const std::vector<std::string> echo{
      socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", "PIPE"};
  auto peer = std::make_unique<ChildProcess>(echo, dir_ / "peer.log");
  auto run = Start({"--com1", name});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
  auto logged = [&](const std::string& text) {
    return run->WaitUntil([&] { return ReadFile(log_path()).find(text) != std::string::npos; },
                          Millis(5000));
  };
  ASSERT_TRUE(logged(" COM1 STATE open " + name + "\n")) << ReadFile(log_path());
  run->Type("hi");
  ASSERT_TRUE(run->WaitForText(0, 70, Counter(2))) << run->Dump();
  peer.reset();  // ended by its pid
  ASSERT_TRUE(logged(" COM1 STATE gone " + name + "\n")) << ReadFile(log_path());
  peer = std::make_unique<ChildProcess>(echo, dir_ / "peer.log");
  ASSERT_TRUE(logged(" COM1 STATE back " + name + "\n")) << ReadFile(log_path());
  run->Type("ok");
  ASSERT_TRUE(run->WaitForText(0, 70, Counter(4))) << run->Dump();
  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit()) << run->Dump();

  std::string rx, tx;
  std::vector<std::string> states;
  for (const logread::Event& e : ReadLog()) {
    if (e.kind == "RX") rx += e.bytes;
    if (e.kind == "TX") tx += e.bytes;
    if (e.kind == "STATE" && e.port == "COM1") states.push_back(e.fields[0]);
  }
  EXPECT_EQ(tx, "hiok");
  EXPECT_EQ(rx, "hiok");
  EXPECT_EQ(states, (std::vector<std::string>{"open", "gone", "back"}));
}

// Whatever ends the run, the log is complete: its bytes are in the file within a second while
// the run goes on, and the end with the exit code is its last line.
struct WayOut {
  const char* name;
  bool printer_error;  // the printer is on and not there: the run-time error page
  std::function<void(KovaRun&)> end;
  int exit_code;
};

class SessionLogEndTest : public SessionLogE2eTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(SessionLogEndTest, LogCompleteOnEveryWayOut) {
  const WayOut& w = GetParam();
  WriteFile(dir_ / "KOVA.OPS", support::SettingsBytes({{kPrinterOn, w.printer_error ? 1 : 0}}));
  auto run = Start({"--com1", "loopback", "--lpt1", "none"});
  if (w.printer_error) {
    ASSERT_TRUE(run->WaitForText(15, 10, " <CTRL> C = Escape/quit.")) << run->Dump();
  } else {
    ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();
    run->Type("x");  // the loopback plug brings it back
    EXPECT_TRUE(Eventually(
        [&] {
          const std::string text = ReadFile(log_path());
          return text.find(" COM1 TX 78 |x|\n") != std::string::npos &&
                 text.find(" COM1 RX 78 |x|\n") != std::string::npos;
        },
        Millis(2000)))
        << ReadFile(log_path());
  }
  w.end(*run);
  ASSERT_TRUE(run->WaitExit()) << run->Dump();
  EXPECT_EQ(run->exit_code(), w.exit_code);
  const std::vector<logread::Event> events = ReadLog();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().port + " " + events.front().kind + " " + events.front().fields[0],
            "- STATE start");
  const logread::Event& last = events.back();
  EXPECT_EQ(last.port + " " + last.kind + " " + last.fields[0] + " " + last.fields[1],
            "- STATE end " + std::to_string(w.exit_code));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SessionLogEndTest,
    ::testing::Values(WayOut{"CtrlC", false, [](KovaRun& r) { r.Type("\x03"); }, 0},
                      WayOut{"Sigterm", false, [](KovaRun& r) { r.Signal(SIGTERM); }, 0},
                      WayOut{"Sighup", false, [](KovaRun& r) { r.Signal(SIGHUP); }, 0},
                      WayOut{"RunTimeError", true, [](KovaRun& r) { r.Type("\x03"); }, 160}),
    [](const ::testing::TestParamInfo<WayOut>& test) { return std::string(test.param.name); });

// A log that cannot be opened ends the start with a message before the screen is taken; one
// that stops on the way (a full disk) leaves the run going and is reported at the end.
TEST_F(SessionLogE2eTest, LogThatCannotBeWritten) {
  {
    KovaRun::Config config;
    config.arguments = {"--log", dir_ / "no/such/folder/log", "--com1", "loopback"};
    KovaRun run(dir_.path(), config);
    ASSERT_TRUE(run.WaitExit()) << run.Dump();
    EXPECT_EQ(run.exit_code(), 2);
    EXPECT_EQ(run.output().find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(
        run.output().find("--log " + (dir_ / "no/such/folder/log") + ": No such file or directory"),
        std::string::npos)
        << run.output();
  }
  {
    KovaRun::Config config;
    config.arguments = {"--log", "-", "--com1", "loopback"};
    KovaRun run(dir_.path(), config);
    ASSERT_TRUE(run.WaitExit()) << run.Dump();
    EXPECT_EQ(run.exit_code(), 2);
    EXPECT_NE(run.output().find("--log needs a file"), std::string::npos) << run.output();
  }
  if (access("/dev/full", W_OK) != 0) return;
  KovaRun::Config config;
  config.arguments = {"--log", "/dev/full", "--com1", "loopback"};
  KovaRun run(dir_.path(), config);
  ASSERT_TRUE(WaitForMonitor(run)) << run.Dump();
  run.Type("x");
  ASSERT_TRUE(run.WaitForText(0, 70, Counter(1))) << run.Dump();
  run.Type("\x03");
  ASSERT_TRUE(run.WaitExit()) << run.Dump();
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_TRUE(run.WaitForTextAnywhere("kova: --log stopped: /dev/full: No space left on device"))
      << run.Dump();
}

}  // namespace
}  // namespace e2e
