// Keys as the terminal sends them, through the key decoder into the emulated keyboard and the
// whole program on the rig: pastes, hot keys behind them, Ctrl keys, Alt with the keypad.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/startup.h"
#include "host/key_decoder.h"
#include "host/keyboard_feed.h"
#include "host/transmit_end.h"
#include "pc/uart.h"
#include "program_rig.h"

namespace {

using pc::kMillisecond;
using pc::kSecond;
using pc::Nanos;

using namespace support::field;
constexpr uint8_t kBaud1200 = 9, kBaud9600 = 12;

// The program with a terminal's bytes fed to the key decoder at given times.
struct KeysRun {
  void Settings(std::initializer_list<std::pair<size_t, uint8_t>> fields) {
    rig.folder.Write("KOVA.OPS", support::SettingsBytes(fields));
  }
  // The terminal sends `bytes` at time t.
  void TypeAt(Nanos t, std::string bytes) {
    rig.machine.host.At(t, [this, bytes] {
      decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                   rig.machine.host.Now());
    });
  }
  // The decoder's time-outs (lone Esc, Alt+digits) run at time t.
  void TickAt(Nanos t) {
    rig.machine.host.At(t, [this] { decoder.Tick(rig.machine.host.Now()); });
  }
  // The whole screen's text at time t, rows joined by '\n'.
  std::string* ScreenAt(Nanos t) {
    rows_.push_back(std::make_unique<std::string>());
    std::string* s = rows_.back().get();
    rig.machine.host.At(t, [this, s] {
      for (int row = 0; row < 25; ++row) *s += rig.machine.Row(row) + "\n";
    });
    return s;
  }
  // Runs the whole program; the time it ended is in end_time.
  int RunProgram() {
    const int code = rig.Run([](kova::Program& p) { kova::KovaMain(p); });
    end_time = rig.machine.host.Now();
    host::FinishTransmitting(rig.machine.pc, rig.com, 200 * kMillisecond);  // as the host does
    return code;
  }
  static std::string Paste(const std::string& text) { return "\x1b[200~" + text + "\x1b[201~"; }

  rig::ProgramRig rig;
  host::KeyboardFeed feed{rig.machine.pc.keyboard(), [this] { return rig.machine.host.Now(); }};
  host::KeyDecoder decoder{feed};
  Nanos end_time = 0;
  std::vector<std::unique_ptr<std::string>> rows_;
};

class KeysTest : public ::testing::Test, public KeysRun {};

std::string PasteText(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += i % 50 == 49 ? '\n' : i % 50 == 24 ? '\r' : static_cast<char>('a' + i % 26);
  }
  return text;
}

// 500 characters with CR and LF in them, from a terminal that does not mark pastes: each
// reaches the line in order; the Ctrl+C typed behind them ends the program once they are
// taken.
TEST_F(KeysTest, TypedAheadThenCtrlCSendsEveryCharacterThenEnds) {
  Settings({{kBaudIndex, kBaud1200}});
  const std::string text = PasteText(500);
  TypeAt(100 * kMillisecond, text + "\x03");
  rig.machine.host.limit = 60 * kSecond;
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(rig.line.sent, text);
}

// A marked paste is one thing: all of it is sent, and a Ctrl+C typed while it is being sent
// cancels the rest and ends the program.
TEST_F(KeysTest, CtrlCCancelsWhatIsLeftOfAPaste) {
  Settings({{kBaudIndex, kBaud1200}});
  const std::string text = PasteText(500);
  TypeAt(100 * kMillisecond, Paste(text));
  TypeAt(500 * kMillisecond, "\x03");
  rig.machine.host.limit = 60 * kSecond;
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_LT(end_time, 1 * kSecond);
  EXPECT_GT(rig.line.sent.size(), 10u);
  EXPECT_LT(rig.line.sent.size(), 70u);
  EXPECT_EQ(rig.line.sent, text.substr(0, rig.line.sent.size()));

  // Ctrl+Break too, then ends as it always does (exit 255, the run-time error screen, which
  // Ctrl+C leaves).
  KeysRun brk;
  brk.Settings({{kBaudIndex, kBaud1200}});
  brk.TypeAt(100 * kMillisecond, Paste(text));
  brk.TypeAt(500 * kMillisecond, "\x1c");
  brk.TypeAt(1500 * kMillisecond, "\x03");
  brk.rig.machine.host.limit = 60 * kSecond;
  EXPECT_EQ(brk.RunProgram(), 255);
  EXPECT_LT(brk.end_time, 2 * kSecond);
  EXPECT_LT(brk.rig.line.sent.size(), 70u);

  KeysRun whole;
  whole.Settings({{kBaudIndex, kBaud9600}});
  whole.TypeAt(100 * kMillisecond, Paste(text));
  whole.TypeAt(2 * kSecond, "\x03");
  EXPECT_EQ(whole.RunProgram(), 0);
  EXPECT_EQ(whole.rig.line.sent, text);
}

// Alt+S and Alt+H typed behind a paste open their screens once the paste is through; no
// half of an Alt key reaches the line.
TEST_F(KeysTest, HotKeysBehindAPasteOpenTheirScreens) {
  Settings({{kBaudIndex, kBaud9600}});
  const std::string first(40, 'x'), second(40, 'y');
  TypeAt(100 * kMillisecond, Paste(first) + "\x1bs");
  std::string* setup = ScreenAt(1 * kSecond);
  TypeAt(1100 * kMillisecond, "\x1b");
  TickAt(1200 * kMillisecond);
  TypeAt(1500 * kMillisecond, Paste(second) + "\x1bh");
  std::string* help = ScreenAt(2500 * kMillisecond);
  TypeAt(2600 * kMillisecond, "\x1b");
  TickAt(2700 * kMillisecond);
  TypeAt(3 * kSecond, "\x03");
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(rig.line.sent, first + second);
  EXPECT_NE(setup->find("Boad Devisor"), std::string::npos) << *setup;
  EXPECT_NE(help->find("Kova help menu"), std::string::npos) << *help;
}

// At 2.3 bit/s (the slowest rate), Alt+H typed behind four keys opens the help once they are
// sent, instead of sending its two codes.
TEST_F(KeysTest, AltKeyBehindTypedKeysAtTheSlowestRate) {
  Settings({{kBaudIndex, 0}});
  TypeAt(100 * kMillisecond, "abcd\x1bh");
  std::string* help = ScreenAt(40 * kSecond);
  TypeAt(41 * kSecond, "\x1b");
  TickAt(41 * kSecond + 100 * kMillisecond);
  TypeAt(42 * kSecond, "\x03");
  rig.machine.host.limit = 120 * kSecond;
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(rig.line.sent, "abcd");
  EXPECT_NE(help->find("Kova help menu"), std::string::npos) << *help;
}

// The Z80 view waits for a cursor command's coordinates; a Ctrl+C typed meanwhile still ends
// the program and is not sent.
TEST_F(KeysTest, CtrlCBehindAZ80CursorCommandEnds) {
  Settings({{kTerminalType, kova::kViewZ80}});
  rig.LineAt(100 * kMillisecond, "\xB5");
  TypeAt(150 * kMillisecond, "\x03");
  rig.machine.host.limit = 10 * kSecond;
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_LT(end_time, 2 * kSecond);
  EXPECT_EQ(rig.line.sent, "");
}

// Ctrl with an extended key and NUL send nothing in any view, typed ahead in one read or one
// by one; NUL never ends the program.
TEST_F(KeysTest, CtrlWithExtendedKeysAndNulSendNothing) {
  const std::string keys = std::string("\x1b[1;5P\x1b[1;5D\x1b[1;5A\x1b[15;5~") + '\0';
  for (uint8_t view = 0; view < 4; ++view) {
    SCOPED_TRACE(static_cast<int>(view));
    KeysRun t;
    t.Settings({{kTerminalType, view}});
    t.TypeAt(100 * kMillisecond, keys + "z");
    Nanos at = 400 * kMillisecond;
    for (const char* key : {"\x1b[1;5P", "\x1b[1;5D", "\x1b[1;5A"})
      t.TypeAt(at += 100 * kMillisecond, key);
    t.TypeAt(at += 100 * kMillisecond, std::string("\0", 1));
    t.TypeAt(at += 100 * kMillisecond, "q");
    t.TypeAt(2 * kSecond, "\x03");
    EXPECT_EQ(t.RunProgram(), 0);
    EXPECT_GE(t.end_time, 2 * kSecond);
    EXPECT_EQ(t.rig.line.sent, "zq");
  }
}

// Alt+digits (Esc before each digit, as a terminal sends Alt+digit) in a view sends the
// character, as Alt with the keypad does on the PC; with real key events the keypad itself.
TEST_F(KeysTest, AltDigitsSendTheirCharacterFromAView) {
  TypeAt(100 * kMillisecond,
         "\x1b"
         "6\x1b"
         "5");
  TickAt(1200 * kMillisecond);
  TypeAt(1300 * kMillisecond,
         "\x1b"
         "1\x1b"
         "3");
  TickAt(2400 * kMillisecond);
  TypeAt(2500 * kMillisecond,
         "\x1b[57443;129u\x1b[57400;131u\x1b[57400;131:3u\x1b[57408;131u\x1b[57408;131:3u"
         "\x1b[57443;131:3u");
  TypeAt(3 * kSecond, "\x03");
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(rig.line.sent, "A\r\x13");
}

// In the dial string editor the same keys enter the character, Enter included.
TEST_F(KeysTest, AltDigitsEnterTheCharacterInTheEditor) {
  TypeAt(100 * kMillisecond, "\x1bs");
  TypeAt(300 * kMillisecond,
         "1at\x1b"
         "1\x1b"
         "3");
  TickAt(1400 * kMillisecond);
  TypeAt(1500 * kMillisecond,
         "\x1b"
         "6\x1b"
         "5\r");
  TypeAt(1700 * kMillisecond, "\x1b");
  TickAt(1800 * kMillisecond);
  TypeAt(2 * kSecond, "\x03");
  EXPECT_EQ(RunProgram(), 0);
  const std::string ops = rig.folder.Read("KOVA.OPS");
  ASSERT_GT(ops.size(), static_cast<size_t>(kDialString1 + 5));
  EXPECT_EQ(ops.substr(kDialString1, 5),
            "\x04"
            "at\rA");
  EXPECT_EQ(rig.line.sent, "");
}

// "Hello KOVA 123" typed fast in a terminal with key events, the capitals with Left Shift:
// every character reaches the line and the panel never opens (MCR unchanged). Left Shift
// held alone then opens it, and D toggles DTR.
TEST_F(KeysTest, CapitalsWithLeftShiftAreTypedAndHoldingItAloneOpensThePanel) {
  // kitty's bytes with flags 27 (129: Num Lock on), a key every 30 ms.
  struct Press {
    int code;
    char shifted;  // 0: typed without Shift
  };
  const std::vector<Press> text = {{'h', 'H'}, {'e', 0},   {'l', 0},   {'l', 0},   {'o', 0},
                                   {' ', 0},   {'k', 'K'}, {'o', 'O'}, {'v', 'V'}, {'a', 'A'},
                                   {' ', 0},   {'1', 0},   {'2', 0},   {'3', 0}};
  Nanos t = 100 * kMillisecond;
  const Nanos step = 30 * kMillisecond;
  bool shift = false;
  for (const Press& p : text) {
    const bool want = p.shifted != 0;
    if (want && !shift) TypeAt(t += step, "\x1b[57441;129u");
    if (!want && shift) TypeAt(t += step, "\x1b[57441;130:3u");
    shift = want;
    const std::string code = std::to_string(p.code);
    const std::string ch = std::to_string(want ? p.shifted : p.code);
    const std::string mods = want ? "130" : "129";
    TypeAt(t += step, "\x1b[" + code + ";" + mods + ";" + ch + "u");
    TypeAt(t += step, "\x1b[" + code + ";" + mods + ":3u");
  }
  uint8_t mcr_before = 0, mcr_typed = 0, mcr_toggled = 0;
  rig.machine.host.At(50 * kMillisecond, [&] { mcr_before = rig.machine.pc.ReadPort(0x3FC); });
  rig.machine.host.At(t + 500 * kMillisecond, [&] { mcr_typed = rig.machine.pc.ReadPort(0x3FC); });
  // Held alone: the panel opens after the hold, D toggles DTR there.
  const Nanos hold = t + 1 * kSecond;
  TypeAt(hold, "\x1b[57441;129u");
  for (Nanos at = hold; at < hold + 400 * kMillisecond; at += 20 * kMillisecond) TickAt(at);
  std::string* panel = ScreenAt(hold + 400 * kMillisecond);
  TypeAt(hold + 450 * kMillisecond, "\x1b[100;130;68u\x1b[100;130:3u");
  TypeAt(hold + 600 * kMillisecond, "\x1b[57441;130:3u");
  rig.machine.host.At(hold + 800 * kMillisecond,
                      [&] { mcr_toggled = rig.machine.pc.ReadPort(0x3FC); });
  TypeAt(hold + 1 * kSecond, "\x1b[57442;133u\x1b[99;133u\x1b[99;133:3u\x1b[57442;129:3u");
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(rig.line.sent, "Hello KOVA 123");
  EXPECT_EQ(mcr_typed, mcr_before);
  EXPECT_NE(panel->find("Modem Control Register:"), std::string::npos) << *panel;
  EXPECT_EQ(mcr_toggled, mcr_before ^ pc::kMcrDtr);
}

}  // namespace
