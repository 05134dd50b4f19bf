// The history of the data window on the real binary: Alt+PgUp and the wheel show rows that
// scrolled away while the line runs on, its keys never reach the line, and it finds text and
// bytes and writes what it shows.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/support.h"

namespace e2e {
namespace {

using namespace support::field;

std::string Numbered(const char* word, int first, int end) {
  std::string bytes;
  char line[32];
  for (int i = first; i < end; ++i) {
    std::snprintf(line, sizeof line, "%s %03d\r\n", word, i);
    bytes += line;
  }
  return bytes;
}

class HistoryTest : public E2eFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // The program in `view` with the capture on, its COM 1 a pty whose far end the test holds.
  std::unique_ptr<KovaRun> StartView(uint8_t view, bool kitty, int rows = 25) {
    WriteFile(dir_ / "KOVA.OPS", support::SettingsBytes({{kTerminalType, view}, {kFileDump, 1}}));
    KovaRun::Config config;
    config.arguments = {"-b", "115200", "--com1", "pty:" + (dir_ / "line")};
    for (const char* absent : {"--com2", "none", "--com3", "none", "--com4", "none"}) {
      config.arguments.push_back(absent);
    }
    config.kitty = kitty;
    config.rows = rows;
    auto run = StartWith(std::move(config));
    // The ANSI view has no bars: its first row is the help line.
    EXPECT_TRUE(run->WaitForText(0, 0, view == 2 ? "Press" : "COM 1 ")) << run->Dump();
    EXPECT_TRUE(Eventually([&] { return FileExists(dir_ / "line"); }));
    far_ = OpenRawEnd(dir_ / "line");
    EXPECT_GE(far_, 0);
    return run;
  }
  void TearDown() override {
    if (far_ >= 0) close(far_);
  }
  // What reached the far end of the line so far.
  std::string Sent() const {
    std::string bytes;
    char buffer[256];
    ssize_t n;
    while ((n = read(far_, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    return bytes;
  }
  bool Anywhere(const KovaRun& run, std::string_view text) const {
    return run.Dump().find(text) != std::string::npos;
  }

  int far_ = -1;
};

// TEXT view, 100 rows: the history shows what scrolled away, Home its first row; rows that
// come meanwhile wait under it; a search finds a word; nothing typed reaches the line.
TEST_P(HistoryTest, ShowsWhatScrolledAwayWhileTheLineRunsOn) {
  const bool kitty = GetParam();
  auto run = StartView(1, kitty);
  const std::string rows = Numbered("line", 0, 100);
  ASSERT_TRUE(WriteAll(far_, rows));
  ASSERT_TRUE(run->WaitForText(22, 0, "line 099")) << run->Dump();

  // Rows 1 to 22 hold lines 78 to 99 and the cursor's row: the history's newest page ends
  // with line 77, just above them.
  // kitty: Left Alt held as a key of its own (with Num Lock on, as measured), PgUp with it.
  run->Type(kitty ? "\x1b[57443;129u\x1b[5;131~" : "\x1b[5;3~");
  ASSERT_TRUE(run->WaitForText(23, 0, "line 077")) << run->Dump();
  EXPECT_EQ(run->Text(1, 0, 8), "line 055");
  EXPECT_FALSE(Anywhere(*run, "line 099")) << run->Dump();
  EXPECT_TRUE(run->WaitForText(24, 0, " HISTORY  row 57 of 79")) << run->Dump();
  EXPECT_EQ(run->Row(0).substr(0, 6), "COM 1 ");  // the top bar stays live

  if (kitty) run->Type("\x1b[57443;131:3u");  // Alt let go: the history stays
  run->Type("\x1b[H");                        // Home
  ASSERT_TRUE(run->WaitForText(1, 0, std::string(kHelpLine))) << run->Dump();
  EXPECT_EQ(run->Text(2, 0, 8), "line 000");
  EXPECT_TRUE(run->WaitForText(24, 0, " HISTORY  row 1 of 79,")) << run->Dump();

  // Rows received meanwhile are taken in but not shown.
  ASSERT_TRUE(WriteAll(far_, Numbered("more", 0, 5)));
  ASSERT_TRUE(Eventually([&] { return ReadFile(dir_ / "KOVA.DAT").size() >= rows.size() + 45; }));
  EXPECT_FALSE(Anywhere(*run, "more 004")) << run->Dump();

  // A word, searched for up the history from the page shown: the match is highlighted.
  run->Type("/line 042\r");
  ASSERT_TRUE(run->WaitForTextAnywhere("line 042")) << run->Dump();
  EXPECT_TRUE(run->WaitForText(24, 0, " HISTORY  row 44 of 84")) << run->Dump();

  run->Type("\x1b");
  ASSERT_TRUE(run->WaitForText(22, 0, "more 004")) << run->Dump();
  EXPECT_EQ(run->Row(24).substr(0, 4), "IER:");

  // The wheel: up opens the history and moves it, down past its end closes it.
  run->Type("\x1b[<64;10;10M\x1b[<64;10;10M");
  ASSERT_TRUE(run->WaitForText(24, 0, " HISTORY  row 56 of 84")) << run->Dump();
  run->Type("\x1b[<65;10;10M\x1b[<65;10;10M\x1b[<65;10;10M");
  ASSERT_TRUE(run->WaitForText(24, 0, "IER:")) << run->Dump();

  Quit(*run);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(ReadFile(dir_ / "KOVA.DAT"), "L:00000  " + rows + Numbered("more", 0, 5));
}

// ANSI view: a row written over by cursor addressing is in the history as it was; a paste
// while the history is open goes into its find prompt, or nowhere, never to the line.
TEST_F(HistoryTest, KeepsARowWrittenOverAndTakesAPasteForItsPrompt) {
  auto run = StartView(2, false);
  ASSERT_TRUE(WriteAll(far_, Numbered("old", 1, 3) + "\x1b[2;1Hnew 001\x1b[K"));
  ASSERT_TRUE(run->WaitForText(1, 0, "new 001")) << run->Dump();
  run->Type("\x1b[5;3~");
  ASSERT_TRUE(run->WaitForText(24, 0, " HISTORY  row 1 of 1,")) << run->Dump();
  EXPECT_EQ(run->Text(23, 0, 7), "old 001");

  run->Type("\x1b[200~old 002\x1b[201~");
  ASSERT_TRUE(run->WaitForTextAnywhere("the paste was not sent")) << run->Dump();
  run->Type("/\x1b[200~new\r\x1b[201~");
  ASSERT_TRUE(run->WaitForText(24, 0, " Find (text or hex bytes): new")) << run->Dump();
  EXPECT_EQ(run->Row(24).find("new\r"), std::string::npos);
  run->Type("\x1b");
  ASSERT_TRUE(run->WaitForText(24, 0, " HISTORY")) << run->Dump();
  run->Type("q");
  ASSERT_TRUE(run->WaitForText(1, 0, "new 001")) << run->Dump();
  Quit(*run);
  EXPECT_EQ(Sent(), "");
}

INSTANTIATE_TEST_SUITE_P(Terminals, HistoryTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Kitty" : "Xterm"; });

class HistoryFindTest : public HistoryTest {};

// HEX view: bytes that span two dump lines are found, and `w` writes the rows shown with
// their times to a file named with the time.
TEST_F(HistoryFindTest, FindsBytesAcrossDumpLinesAndWritesTheRowsShown) {
  auto run = StartView(0, false);
  // Line 0: 14 letters then ESC [; line 1 starts with 2 J; then 30 more lines.
  const std::string bytes = "ABCDEFGHIJKLMN\x1b[2J" + std::string(30 * 16 - 2, 'x');
  ASSERT_TRUE(WriteAll(far_, bytes));
  ASSERT_TRUE(run->WaitForTextAnywhere("L:00031")) << run->Dump();
  run->Type("\x1b[5;3~");
  ASSERT_TRUE(run->WaitForText(24, 0, " HISTORY")) << run->Dump();
  int row = 1;
  while (row < 24 && run->Text(row, 0, 7) != "L:00000") ++row;
  ASSERT_LT(row, 23) << run->Dump();
  const Rgb plain = run->Bg(row, 9);
  run->Type("/1b 5b 32\r");
  // 1B 5B at the end of one line, 32 at the start of the next: all three highlighted.
  ASSERT_TRUE(run->WaitForText(24, 0, " HISTORY  row 2 of 10")) << run->Dump();
  EXPECT_NE(run->Bg(row, 51), plain) << run->Dump();
  EXPECT_NE(run->Bg(row, 54), plain);
  EXPECT_NE(run->Bg(row + 1, 9), plain);
  EXPECT_EQ(run->Bg(row + 1, 12), plain);

  run->Type("w");
  ASSERT_TRUE(run->WaitForTextAnywhere("rows to kova-history-")) << run->Dump();
  std::string written;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    if (entry.path().filename().string().rfind("kova-history-", 0) == 0) {
      written = ReadFile(entry.path().string());
    }
  }
  // Each row as hh:mm:ss.mmm, two blanks, its text; the page shows all 10 rows kept.
  std::vector<std::string> texts;
  std::istringstream in(written);
  for (std::string l; std::getline(in, l);) {
    ASSERT_GE(l.size(), 14u) << l;
    for (size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 11}) EXPECT_TRUE(std::isdigit(l[i])) << l;
    EXPECT_EQ(l.substr(2, 1) + l.substr(5, 1) + l.substr(8, 1) + l.substr(12, 2), "::.  ") << l;
    texts.push_back(l.substr(14));
  }
  ASSERT_EQ(texts.size(), 10u) << written;
  EXPECT_EQ(texts[0], kHelpLine);
  EXPECT_EQ(texts[1].substr(0, 17), "L:00000  41 42 43");
  run->Type("q");
  ASSERT_TRUE(run->WaitForText(24, 0, "IER:")) << run->Dump();
  Quit(*run);
  EXPECT_EQ(Sent(), "");
}

// A terminal of 80 x 24 shows the program without the data window's top row, and says so.
TEST_F(HistoryFindTest, ATerminalOneRowShortShowsBothBarsAndTheData) {
  auto run = StartView(1, false, 24);
  ASSERT_TRUE(WriteAll(far_, Numbered("line", 0, 30)));
  ASSERT_TRUE(run->WaitForTextAnywhere("line 029")) << run->Dump();
  EXPECT_EQ(run->Row(0).substr(0, 6), "COM 1 ");
  EXPECT_TRUE(run->WaitForText(23, 0, "IER:")) << run->Dump();
  EXPECT_TRUE(run->WaitForText(21, 0, "line 029")) << run->Dump();
  EXPECT_FALSE(Anywhere(*run, "KOVA needs")) << run->Dump();
  // The notice that says so goes after 3 s, and the row under it is the screen's again.
  EXPECT_TRUE(
      run->WaitUntil([&] { return !Anywhere(*run, "This terminal has 24 rows"); }, Millis(6000)))
      << run->Dump();
  EXPECT_EQ(run->Text(1, 0, 8), "line 009") << run->Dump();
  Quit(*run);
}

}  // namespace
}  // namespace e2e
