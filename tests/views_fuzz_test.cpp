// A bounded fuzz of the four views: random line bytes (biased towards escape sequences,
// cursor commands and control bytes), random keys and short Left Shift holds, with a fixed
// seed. The program must neither crash nor hang (it ends on Ctrl+C within a wall-clock
// bound, so virtual time kept advancing), and the cursor and the status bars must stay where
// they belong.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <string>

#include "core/startup.h"
#include "program_rig.h"
#include "tests/support.h"

namespace {

using pc::kMillisecond;
using pc::Nanos;

constexpr Nanos kTraffic = 20 * pc::kSecond;  // random events from 0 to here
constexpr Nanos kEnd = kTraffic + 2 * pc::kSecond;

std::string RandomBytes(std::mt19937& rng) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string s;
  switch (pick(6)) {
    case 0: {  // an escape sequence, perhaps malformed
      s = "\x1b[";
      for (int i = pick(4); i > 0; --i) {
        s += std::to_string(pick(300));
        if (pick(3)) s += ';';
      }
      if (pick(5) == 0) s += pick(2) ? "\"ab\x1b" : "=?";
      s += "ABCDHfJKsunRmhlpq7x\r"[pick(20)];
      break;
    }
    case 1:  // a cursor command, in range or not, sometimes cut short
      s = "\xB5";
      for (int i = pick(3); i > 0; --i) s += static_cast<char>(pick(100));
      break;
    case 2:
      s = pick(2) ? "\xB6" : "\r\n";
      break;
    case 3:
      s = std::string(1, "\x07\x08\x09\x0a\x0d\x1b\x00\xff"[pick(8)]);
      break;
    default:
      for (int i = pick(200) + 1; i > 0; --i) s += static_cast<char>(pick(256));
  }
  return s;
}

uint16_t RandomKey(std::mt19937& rng) {
  static constexpr uint8_t kScans[] = {pc::kScanUp,    pc::kScanDown, pc::kScanLeft,
                                       pc::kScanRight, pc::kScanF1,   pc::kScanF10,
                                       pc::kScanHome,  pc::kScanEnd,  pc::kScanDelete};
  if (rng() % 3 == 0) return static_cast<uint16_t>(kScans[rng() % sizeof kScans] << 8);
  return static_cast<uint16_t>(0x1000 | (rng() % 256));
}

struct Trouble {
  int cursor_outside = 0;
  int bars_lost = 0;
  int checks = 0;
};

// One run of the program in `view` with random traffic; returns the exit code.
int FuzzRun(uint8_t view, uint8_t baud_index, unsigned seed, Trouble* trouble) {
  rig::ProgramRig r;
  kova::SettingsRecord s = support::DefaultSettings();
  s.BaudIndex = baud_index;
  s.NewLineTime = 3;
  s.FileDump = 1;
  s.TerminalType = view;
  r.folder.Write("KOVA.OPS", support::RecordBytes(s));

  std::mt19937 rng(seed);
  bool panel = false;  // Left Shift held (and a little after): the panel has the screen
  for (Nanos t = 0; t < kTraffic; t += static_cast<Nanos>(rng() % 20 + 1) * kMillisecond) {
    const auto what = rng() % 100;
    if (what < 80) {
      r.LineAt(t, RandomBytes(rng));
    } else if (what < 97) {
      r.machine.KeyAt(t, RandomKey(rng));
    } else if (!panel) {
      // A short Left Shift hold with a key for the SIO panel (OUT2 and LOOP stay: either would
      // stop the traffic for the rest of the run).
      const Nanos until = t + static_cast<Nanos>(rng() % 60 + 10) * kMillisecond;
      r.machine.host.At(t, [&panel] { panel = true; });
      r.machine.ShiftAt(t, 0x02);
      r.machine.KeyAt(t + kMillisecond, static_cast<uint16_t>("DRAdraq"[rng() % 7]));
      r.machine.ShiftAt(until, 0);
      r.machine.host.At(until + 5 * kMillisecond, [&panel] { panel = false; });
      t = until + 10 * kMillisecond;
    }
  }
  for (Nanos t = 0; t < kEnd; t += 25 * kMillisecond) {
    r.machine.host.At(t, [&r, &panel, view, trouble] {
      ++trouble->checks;
      const int column = r.machine.CursorColumn(), row = r.machine.CursorRow();
      if (column < 0 || column > 79 || row < 0 || row > 24) ++trouble->cursor_outside;
      if (panel || view == kova::kViewAnsi) return;
      if (row < 1 || row > 23) ++trouble->cursor_outside;
      for (int c = 0; c < 80; ++c) {
        if (r.machine.Attr(c, 0) != 0x70 || r.machine.Attr(c, 24) != 0x70) {
          ++trouble->bars_lost;
          break;
        }
      }
    });
  }
  // Ctrl held from here on, so the key that ends the run is the exit test's whatever waits
  // before it in the keyboard buffer.
  r.machine.ShiftAt(kEnd, 0x04);
  r.machine.KeyAt(kEnd, pc::kKeyCtrlC);
  const int code = r.Run([](kova::Program& p) { kova::KovaMain(p); });
  EXPECT_EQ(r.folder.Read("KOVA.DAT").substr(0, 9), "L:00000  ");
  return code;
}

TEST(ViewsFuzz, RandomTrafficInEveryView) {
  struct Case {
    uint8_t view;
    uint8_t baud_index;
  };
  const Case cases[] = {
      {kova::kViewHex, 16}, {kova::kViewText, 16}, {kova::kViewAnsi, 16},
      {kova::kViewZ80, 16}, {kova::kViewZ80, 9},   {kova::kViewAnsi, 12},
  };
  unsigned seed = 20240601;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "view " << int{c.view} << " rate " << int{c.baud_index});
    Trouble trouble;
    // The run happens on its own thread so that a program spinning without letting virtual
    // time advance is caught instead of hanging the test run.
    auto run = std::async(std::launch::async, FuzzRun, c.view, c.baud_index, seed++, &trouble);
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "ViewsFuzz: view %d does not end; virtual time stopped\n", c.view);
      std::abort();
    }
    EXPECT_EQ(run.get(), 0);
    EXPECT_GT(trouble.checks, 0);
    EXPECT_EQ(trouble.cursor_outside, 0);
    EXPECT_EQ(trouble.bars_lost, 0);
  }
}

}  // namespace
