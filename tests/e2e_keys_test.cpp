// Keys end to end: the real binary in a pty, a paste the size of a file, the ways out while
// it is queued, and kitty's key events for capitals typed with Left Shift.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_harness.h"

namespace e2e {
namespace {

std::string Paste(const std::string& text) {
  return "\x1b[200~" + text + "\x1b[201~";
}

// Printable text with line ends, `n` bytes.
std::string Text(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += i % 64 == 63 ? '\r' : static_cast<char>('a' + i % 26);
  return text;
}

int64_t ModifiedNanos(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

class E2eKeysTest : public ::testing::Test {
 protected:
  // COM 1 is a pty of the program's own, its far end opened by the test; at 1200 bit/s.
  // `arguments` come first (a faster line: -b 115200).
  std::unique_ptr<KovaRun> Start(bool kitty = false, std::vector<std::string> arguments = {}) {
    KovaRun::Config config;
    config.arguments = std::move(arguments);
    const std::vector<std::string> lines = {
        "--com1", "pty:" + (dir_ / "line"), "--com2", "none", "--com3", "none", "--com4", "none"};
    config.arguments.insert(config.arguments.end(), lines.begin(), lines.end());
    config.kitty = kitty;
    auto run = std::make_unique<KovaRun>(dir_.path(), config);
    EXPECT_TRUE(run->started()) << run->error();
    if (!run->WaitForText(1, 0, kHelpLine)) return run;
    far_ = OpenRawEnd(dir_ / "line");
    EXPECT_GE(far_, 0);
    return run;
  }
  void TearDown() override {
    if (far_ >= 0) close(far_);
  }
  // What the far end of the line has received so far (within `wait`).
  std::string Received(Millis wait = Millis(50)) { return ReadAtLeast(far_, SIZE_MAX, wait); }
  // What it has received once `count` bytes have come, or `limit` has passed.
  std::string ReceivedAtLeast(KovaRun& run, size_t count, Millis limit = kDefaultWait) {
    std::string sent;
    run.WaitUntil(
        [&] {
          sent += Received(Millis(5));
          return sent.size() >= count;
        },
        limit);
    return sent;
  }
  static void Quit(KovaRun& run) {
    run.Type("\x03");
    ASSERT_TRUE(run.WaitExit()) << run.Dump();
    EXPECT_EQ(run.exit_code(), 0);
  }

  TempDir dir_;
  int far_ = -1;
};

enum class Way { kCtrlC, kSigterm, kSighup, kTerminalClosed };

class BigPasteEnd : public E2eKeysTest, public ::testing::WithParamInterface<Way> {};

// A 100 KB paste at 1200 bit/s would take 14 minutes to send; every way out ends the program
// within a second all the same, as Ctrl+C does: exit 0, the settings written, and nothing
// reaches the line after the end.
TEST_P(BigPasteEnd, EndsWithinASecond) {
  auto run = Start();
  ASSERT_GE(far_, 0) << run->Dump();
  const std::string text = Text(100'000);
  ASSERT_TRUE(run->TypeAll(Paste(text), Millis(20'000)));
  std::string sent;
  ASSERT_TRUE(run->WaitUntil([&] {
    sent += Received(Millis(5));
    return sent.size() >= 3;
  })) << "the paste does not reach the line";
  const int64_t settings_before = ModifiedNanos(dir_ / "KOVA.OPS");

  const auto start = std::chrono::steady_clock::now();
  switch (GetParam()) {
    case Way::kCtrlC:
      run->Type("\x03");
      break;
    case Way::kSigterm:
      run->Signal(SIGTERM);
      break;
    case Way::kSighup:
      run->Signal(SIGHUP);
      break;
    case Way::kTerminalClosed:
      run->CloseTerminal();
      break;
  }
  ASSERT_TRUE(run->WaitExit(Millis(1000))) << run->Dump();
  EXPECT_LT(std::chrono::steady_clock::now() - start, Millis(1000));
  EXPECT_EQ(run->exit_code(), 0);
  EXPECT_GT(ModifiedNanos(dir_ / "KOVA.OPS"), settings_before) << "settings not written";

  // What the line got is the paste's beginning, and nothing comes after the end.
  sent += Received(Millis(100));
  EXPECT_EQ(sent, text.substr(0, sent.size()));
  EXPECT_LT(sent.size(), 400u);
  EXPECT_EQ(Received(Millis(300)), "");
}

std::string WayName(const ::testing::TestParamInfo<Way>& way) {
  static const char* const kNames[] = {"CtrlC", "Sigterm", "Sighup", "TerminalClosed"};
  return kNames[static_cast<int>(way.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, BigPasteEnd,
                         ::testing::Values(Way::kCtrlC, Way::kSigterm, Way::kSighup,
                                           Way::kTerminalClosed),
                         WayName);

// A 10 MiB paste is cut to what the keyboard keeps (a bell and the title say so); the process stays
// small.
TEST_F(E2eKeysTest, HugePasteIsCutAndMemoryStaysSmall) {
  auto run = Start();
  ASSERT_GE(far_, 0) << run->Dump();
  const long before = PeakResidentKib(run->pid());
  ASSERT_GT(before, 0);
  ASSERT_TRUE(run->TypeAll(Paste(Text(10 << 20)), Millis(120'000)));
  ASSERT_TRUE(run->WaitUntil([&] { return run->bells() > 0; })) << "no bell for the cut paste";
  ASSERT_TRUE(run->WaitUntil([&] {
    return WindowTitle(*run).find("paste too long: cut") != std::string::npos;
  })) << WindowTitle(*run);
  run->Type("z");  // read after the paste: the program is still taking keys
  const long after = PeakResidentKib(run->pid());
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own memory comes on top; what the paste adds is what counts.
  EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";
#else
  EXPECT_LT(after, 16 * 1024) << before << " KiB before";
#endif
  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit(Millis(2000))) << run->Dump();
  EXPECT_EQ(run->exit_code(), 0);
}

// Keys typed ahead without paste marks (a terminal that does not mark pastes) are kept, never
// dropped: the program stops reading its terminal while it has plenty waiting, so memory
// stays bounded and the terminal holds the rest. A signal still ends it within a second.
TEST_F(E2eKeysTest, UnmarkedFloodWaitsInTheTerminalAndASignalEnds) {
  auto run = Start();
  ASSERT_GE(far_, 0) << run->Dump();
  const long before = PeakResidentKib(run->pid());
  const std::string text = Text(200'000);
  EXPECT_FALSE(run->TypeAll(text, Millis(3000))) << "the program took all of it at once";
  std::string sent = Received(Millis(100));
  EXPECT_GT(sent.size(), 0u);
  EXPECT_EQ(sent, text.substr(0, sent.size())) << "typed keys lost or out of order";
  EXPECT_LT(PeakResidentKib(run->pid()) - before, 8 * 1024);
  const auto start = std::chrono::steady_clock::now();
  run->Signal(SIGTERM);
  ASSERT_TRUE(run->WaitExit(Millis(1000))) << run->Dump();
  EXPECT_LT(std::chrono::steady_clock::now() - start, Millis(1000));
  EXPECT_EQ(run->exit_code(), 0);
}

// kitty's bytes (flags 27 granted, Num Lock on) for "Hello KOVA 123" typed a key every 30 ms,
// the capitals with Left Shift: the text reaches the line whole and the panel never opens
// (MCR unchanged). Then Left Shift held alone opens the panel, and D there toggles DTR.
TEST_F(E2eKeysTest, KittyCapitalsWithLeftShiftReachTheLine) {
  auto run = Start(true);
  ASSERT_GE(far_, 0) << run->Dump();
  ASSERT_TRUE(run->WaitForText(24, 40, "MCR:00001000")) << run->Dump();
  auto key = [&](const std::string& bytes) {
    run->Type(bytes);
    run->WaitUntil([] { return false; }, Millis(30));
  };
  bool shift = false;
  for (char c : std::string("Hello KOVA 123")) {
    const bool upper = c >= 'A' && c <= 'Z';
    if (upper && !shift) key("\x1b[57441;129u");
    if (!upper && shift) key("\x1b[57441;130:3u");
    shift = upper;
    const std::string code = std::to_string(upper ? c - 'A' + 'a' : c);
    const std::string mods = upper ? "130" : "129";
    key("\x1b[" + code + ";" + mods + ";" + std::to_string(c) + "u");
    key("\x1b[" + code + ";" + mods + ":3u");
  }
  std::string sent;
  run->WaitUntil([&] {
    sent += Received(Millis(5));
    return sent.size() >= 14;
  });
  EXPECT_EQ(sent, "Hello KOVA 123");
  EXPECT_TRUE(run->WaitForText(24, 40, "MCR:00001000")) << run->Dump();

  key("\x1b[57441;129u");
  ASSERT_TRUE(run->WaitForText(0, 7, "Modem Control Register:")) << run->Dump();
  key("\x1b[100;130;68u\x1b[100;130:3u");
  key("\x1b[57441;130:3u");
  EXPECT_TRUE(run->WaitForText(24, 40, "MCR:00001001")) << run->Dump();
  run->Type("\x1b[57442;133u\x1b[99;133u\x1b[99;133:3u\x1b[57442;129:3u");
  ASSERT_TRUE(run->WaitExit()) << run->Dump();
  EXPECT_EQ(run->exit_code(), 0);
}

// kitty's own paste key, Ctrl+Shift+V (kitty 0.26, Num Lock on): Ctrl and Shift are held around
// the paste. The text reaches the line whole, and that Shift never opens the SIO panel.
TEST_F(E2eKeysTest, KittyPasteKeyTextReachesTheLine) {
  auto run = Start(true, {"-b", "115200"});
  ASSERT_GE(far_, 0) << run->Dump();
  ASSERT_TRUE(run->WaitForText(24, 40, "MCR:00001000")) << run->Dump();
  const std::string text = Text(2000);
  ASSERT_TRUE(run->TypeAll("\x1b[57442;129u\x1b[57441;133u" + Paste(text)));
  const std::string sent = ReceivedAtLeast(*run, text.size());
  run->Type("\x1b[57441;134:3u\x1b[57442;133:3u");
  EXPECT_EQ(sent.size(), text.size());
  EXPECT_TRUE(sent == text) << "the text reached the line changed";
  EXPECT_TRUE(run->WaitForText(24, 40, "MCR:00001000")) << run->Dump();
  Quit(*run);
}

// A paste whose end mark never comes holds the keys only while its text comes: Ctrl+C typed
// once it has stopped ends the program within a second, and no 0x03 reaches the line.
TEST_F(E2eKeysTest, UnendedPasteThenCtrlCEnds) {
  auto run = Start();
  ASSERT_GE(far_, 0) << run->Dump();
  run->Type("\x1b[200~hello");
  std::string sent = ReceivedAtLeast(*run, 5);
  ASSERT_EQ(sent, "hello");
  run->WaitUntil([] { return false; }, Millis(600));  // the text has stopped
  const auto start = std::chrono::steady_clock::now();
  run->Type("\x03");
  ASSERT_TRUE(run->WaitExit(Millis(1000))) << run->Dump();
  EXPECT_LT(std::chrono::steady_clock::now() - start, Millis(1000));
  EXPECT_EQ(run->exit_code(), 0);
  sent += Received(Millis(100));
  EXPECT_EQ(sent, "hello");
}

// kitty's bytes for Left Alt held, 6, 5, Alt released (Num Lock on): the HEX view sends 0x41,
// as Alt+6 5 does in xterm and tmux.
TEST_F(E2eKeysTest, KittyAltDigitsSendTheirCode) {
  auto run = Start(true);
  ASSERT_GE(far_, 0) << run->Dump();
  run->Type("\x1b[57443;129u\x1b[54;131u\x1b[54;131:3u\x1b[53;131u\x1b[53;131:3u");
  run->Type("\x1b[57443;131:3u");
  EXPECT_EQ(ReceivedAtLeast(*run, 1), "A");
  EXPECT_EQ(Received(Millis(200)), "");
  Quit(*run);
}

// A typed character the code page has no byte for rings the bell, says so in a notice and sends
// nothing; one it has a byte for goes to the line as that byte.
TEST_F(E2eKeysTest, CharacterWithNoByteRingsTheBell) {
  auto run = Start();
  ASSERT_GE(far_, 0) << run->Dump();
  const int bells = run->bells();
  run->Type("\xe2\x82\xac");  // the euro sign
  EXPECT_TRUE(run->WaitUntil([&] { return run->bells() == bells + 1; })) << run->bells();
  EXPECT_TRUE(run->WaitForTextAnywhere("U+20AC has no code page 437 byte: left out."))
      << run->Dump();
  run->Type("\xc3\xa6");  // ae: 0x91
  EXPECT_EQ(ReceivedAtLeast(*run, 1), "\x91");
  EXPECT_EQ(run->bells(), bells + 1);
  Quit(*run);
}

// An early end (a folder the program may not write in) leaves only the program's message:
// the terminal's replies to its queries are read before the terminal is handed back, so none
// is left as input for the shell or echoed onto the screen.
TEST_F(E2eKeysTest, EarlyEndLeavesNoReplyForTheShell) {
  const std::string setpriv = FindProgram("setpriv");
  if (setpriv.empty()) GTEST_SKIP() << "setpriv is not installed";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  KovaRun::Config config;
  config.arguments = {"--com1", "none", "--com2", "none", "--com3", "none", "--com4", "none"};
  config.wrapper = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  KovaRun run(dir_.path(), config);
  ASSERT_TRUE(run.started()) << run.error();
  ASSERT_TRUE(run.WaitExit()) << run.Dump();
  chmod(dir_.path().c_str(), 0755);
  EXPECT_NE(run.exit_code(), 0);
  run.WaitUntil([] { return false; }, Millis(200));  // any late reply would come by now
  EXPECT_EQ(run.UnreadInput(), 0u);
  EXPECT_EQ(run.Dump().find("1;2c"), std::string::npos) << run.Dump();
  EXPECT_NE(run.Dump().find("Runtime error"), std::string::npos) << run.Dump();
}

}  // namespace
}  // namespace e2e
