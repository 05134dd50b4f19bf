#include "host/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Times are counted in nanoseconds, so one millisecond is a million units.
constexpr int64_t kMs = 1'000'000;

// Records the sink calls as text: "K2300" a key word ("K2300/08" with the modifiers it was
// typed with), "S08" a real shift byte, "B" Ctrl+Break, "A0D" an Alt+keypad character,
// "[", "P1E61", "]" a paste and its keys, "U20AC" a typed character dropped for want of a
// byte ("[ U20AC" in a paste).
class RecordingSink : public host::KeySink {
 public:
  void Key(uint16_t word, uint8_t derived) override {
    Add('K', word, 4);
    if (derived != 0) {
      char text[4];
      std::snprintf(text, sizeof text, "/%02X", derived);
      log_ += text;
    }
  }
  void Shift(uint8_t shift) override { Add('S', shift, 2); }
  void CtrlBreak() override { Add('B', 0, 0); }
  void AltKeypad(uint8_t character) override { Add('A', character, 2); }
  void PasteStart() override {
    paste_ = true;
    Add('[', 0, 0);
  }
  void Pasted(uint16_t word) override { Add('P', word, 4); }
  void PasteEnd() override {
    paste_ = false;
    Add(']', 0, 0);
  }
  void Unmapped(uint32_t code_point, bool pasted) override {
    if (pasted != paste_) log_ += " (paste flag wrong)";
    Add('U', code_point, 4);
  }
  void Wheel(int direction) override { Add(direction < 0 ? '^' : 'v', 0, 0); }
  std::string Take() {
    std::string out = log_;
    log_.clear();
    return out;
  }

 private:
  void Add(char kind, unsigned value, int digits) {
    char text[8];
    if (digits == 0) {
      std::snprintf(text, sizeof text, "%c", kind);
    } else {
      std::snprintf(text, sizeof text, "%c%0*X", kind, digits, value);
    }
    if (!log_.empty()) log_ += ' ';
    log_ += text;
  }
  std::string log_;
  bool paste_ = false;
};

// Keeps one decoder and its sink for a whole test, for cases where earlier input, a held key or a
// running time-out changes what later bytes mean.
class KeyDecoderTest : public ::testing::Test {
 protected:
  // Passes the length explicitly, so zero bytes would count as input. Calls that leave `now` out
  // happen at time 0, which suits tests where no time-out matters.
  std::string Feed(const std::string& bytes, int64_t now = 0) {
    decoder_.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
    return sink_.Take();
  }
  std::string Tick(int64_t now) {
    decoder_.Tick(now);
    return sink_.Take();
  }

  // Must stay declared before the decoder: members are built in declaration order, and the decoder
  // is given a reference to this sink.
  RecordingSink sink_;
  host::KeyDecoder decoder_{sink_};
};

// `bytes` is a std::string so that a row can contain a zero byte or a long run built at run time.
// `calls` is the expected log text, empty when the input must give nothing.
struct Case {
  const char* name;
  std::string bytes;
  const char* calls;
};

// Each case on a fresh decoder, all bytes in one read.
std::string Decode(const std::string& bytes) {
  // No Tick follows the Feed, so the result holds what the bytes give at once; input still waiting
  // for a time-out does not show up.
  RecordingSink sink;
  host::KeyDecoder decoder(sink);
  decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
  return sink.Take();
}

// SGR mouse reports: the wheel's steps go to Wheel, every other report is dropped whole and
// nothing of it reaches the keys.
TEST(KeyDecoderMouse, WheelStepsAndNothingElse) {
  const Case cases[] = {
      {"wheel up", "\x1b[<64;10;5M", "^"},
      {"wheel down", "\x1b[<65;10;5M", "v"},
      {"wheel up with Ctrl and Shift", "\x1b[<84;1;1M", "^"},
      {"a click and its release", "\x1b[<0;3;4M\x1b[<0;3;4m", ""},
      {"a drag", "\x1b[<32;3;4M", ""},
      {"wheel left", "\x1b[<66;3;4M", ""},
      {"then a key", "\x1b[<2;3;4Mq", "K1071"},
      {"Alt+PgUp", "\x1b[5;3~", "K9900/08"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.calls) << c.name;
}

TEST(KeyDecoderLegacy, TerminalBytesToKeys) {
  const Case cases[] = {
      {"Alt+H", "\x1bh", "K2300/08"},
      {"Alt+S", "\x1bs", "K1F00/08"},
      {"Alt+Shift+H", "\x1bH", "K2300/08"},
      {"Ctrl+Alt+A", "\x1b\x01", "K1E00/0C"},
      {"Alt+F1", "\x1b[1;3P", "K6800/08"},
      {"Alt+F2", "\x1b[1;3Q", "K6900/08"},
      {"Alt+F3", "\x1b[13;3~", "K6A00/08"},
      {"Alt+F3 xterm", "\x1b[1;3R", "K6A00/08"},
      {"Alt+F4", "\x1b[1;3S", "K6B00/08"},
      {"Alt+F5", "\x1b[15;3~", "K6C00/08"},
      {"Alt+F6", "\x1b[17;3~", "K6D00/08"},
      {"Alt+F9", "\x1b[20;3~", "K7000/08"},
      {"Alt+F10", "\x1b[21;3~", "K7100/08"},
      {"Alt+F10 by ESC prefix", "\x1b\x1b[21~", "K7100/08"},
      {"F1 SS3", "\x1bOP", "K3B00"},
      {"F1 vt220", "\x1b[11~", "K3B00"},
      {"F1 Linux console", "\x1b[[A", "K3B00"},
      {"F4 SS3", "\x1bOS", "K3E00"},
      {"F10", "\x1b[21~", "K4400"},
      {"F11", "\x1b[23~", "K8500"},
      {"Shift+F1", "\x1b[1;2P", "K5400/01"},
      {"Ctrl+F1", "\x1b[1;5P", "K5E00/04"},
      {"Shift+F10", "\x1b[21;2~", "K5D00/01"},
      {"Ctrl+Alt+F1 gives Alt's code", "\x1b[1;7P", "K6800/0C"},
      {"old SS3 modifier form", "\x1bO5P", "K5E00/04"},
      {"Up", "\x1b[A", "K4800"},
      {"Up SS3", "\x1bOA", "K4800"},
      {"Down", "\x1b[B", "K5000"},
      {"Right", "\x1b[C", "K4D00"},
      {"Left", "\x1b[D", "K4B00"},
      {"Ctrl+Up", "\x1b[1;5A", "K8D00/04"},
      {"Shift+Down", "\x1b[1;2B", "K5000/01"},
      {"Alt+Left", "\x1b[1;3D", "K9B00/08"},
      {"Home", "\x1b[H", "K4700"},
      {"End", "\x1b[F", "K4F00"},
      {"Home vt220", "\x1b[1~", "K4700"},
      {"Ins", "\x1b[2~", "K5200"},
      {"Del", "\x1b[3~", "K5300"},
      {"End vt220", "\x1b[4~", "K4F00"},
      {"PgUp", "\x1b[5~", "K4900"},
      {"PgDn", "\x1b[6~", "K5100"},
      {"Home rxvt", "\x1b[7~", "K4700"},
      {"End rxvt", "\x1b[8~", "K4F00"},
      {"Ctrl+PgDn", "\x1b[6;5~", "K7600/04"},
      {"Tab", "\t", "K0F09"},
      {"Enter", "\r", "K1C0D"},
      {"Backspace DEL", "\x7f", "K0E08"},
      {"Backspace BS", "\x08", "K0E08"},
      {"Shift+Tab", "\x1b[Z", "K0F00/01"},
      {"Alt+Tab", "\x1b\t", "KA500/08"},
      {"Alt+Backspace", "\x1b\x7f", "K0E00/08"},
      {"Ctrl+C", "\x03", "K2E03/04"},
      {"Ctrl+A", "\x01", "K1E01/04"},
      {"Ctrl+Z", "\x1a", "K2C1A/04"},
      {"LF is the line feed character", "\n", "K1C0A"},
      {"NUL (Ctrl+2, Ctrl+Space) gives no key", std::string("\0z", 2), "K2C7A"},
      {"Ctrl+]", "\x1d", "K1B1D/04"},
      {"Ctrl+\\ is Ctrl+Break", "\x1c", "B"},
      {"a", "a", "K1E61"},
      {"A", "A", "K1E41"},
      {"1", "1", "K0231"},
      {"space", " ", "K3920"},
      {"tilde", "~", "K297E"},
      {"Alt+minus", "\x1b-", "K8200/08"},
      {"Alt+equals", "\x1b=", "K8300/08"},
      {"UTF-8 ae", "\xc3\xa6", "K0091"},
      {"UTF-8 a ring", "\xc3\xa5", "K0086"},
      {"UTF-8 o slash", "\xc3\xb8", "K009B"},
      {"UTF-8 O slash", "\xc3\x98", "K009D"},
      {"UTF-8 e acute", "\xc3\xa9", "K0082"},
      {"UTF-8 light shade", "\xe2\x96\x91", "K00B0"},
      {"UTF-8 no byte for euro: told", "\xe2\x82\xac", "U20AC"},
      {"UTF-8 outside the BMP: told", "\xf0\x9f\x98\x80z", "U1F600 K2C7A"},
      {"UTF-8 snowman, CJK: each told", "\xe2\x98\x83\xe4\xb8\xad", "U2603 U4E2D"},
      {"Alt with a character with no byte", "\x1b\xe2\x82\xac", "U20AC"},
      {"UTF-8 overlong", "\xe0\x80\xa6z", "K2C7A"},
      {"UTF-8 broken off", "\xc3z", "K2C7A"},
      {"stray continuation", "\xa6z", "K2C7A"},
      {"Alt+ae", "\x1b\xc3\xa6", "K0091/08"},
      {"terminal replies dropped", "\x1b[?62;c\x1b[?27u\x1b[?64;1;2c", ""},
      {"bracketed paste", "\x1b[200~x\x1b[201~", "[ P2D78 ]"},
      {"cursor report is not F3", "\x1b[12;40R", ""},
      {"unknown sequence dropped", "\x1b[99~\x1b[5Xz", "K2C7A"},
      {"sequence broken off by a control byte", "\x1b[1\x03", "K2E03/04"},
      {"sequence broken off by ESC", "\x1b[1\x1b[A", "K4800"},
      {"overlong parameters skipped to the end", "\x1b[" + std::string(300, '1') + "Az", "K2C7A"},
      {"xterm modifyOtherKeys Ctrl+C", "\x1b[27;5;99~", "K2E03/04"},
      {"application keypad 7 and Enter", "\x1bOw\x1bOM", "K4737 K1C0D"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.calls) << c.name;
}

// Whole streams as kitty sends them with flags 1|2|8|16 pushed, in both forms of the modifier
// keys' own events.
TEST(KeyDecoderKitty, EventStreamsToKeys) {
  const Case cases[] = {
      {"Left Shift tapped: no panel", "\x1b[57441u\x1b[57441;2:3u", ""},
      {"Right Shift", "\x1b[57447u\x1b[57447;2:3u", "S01 S00"},
      {"Alt+H", "\x1b[57443u\x1b[104;3u\x1b[57443;3:3u\x1b[104;1:3u", "S08 K2300 S00"},
      {"Alt+F1", "\x1b[57443u\x1b[1;3P\x1b[57443;3:3u\x1b[1;1:3P", "S08 K6800 S00"},
      {"Alt+F10", "\x1b[57443u\x1b[21;3~\x1b[57443;3:3u\x1b[21;1:3~", "S08 K7100 S00"},
      {"F10", "\x1b[21~\x1b[21;1:3~", "K4400"},
      {"Ctrl+C", "\x1b[57442u\x1b[99;5u\x1b[57442;5:3u\x1b[99;1:3u", "S04 K2E03 S00"},
      {"Up", "\x1b[A\x1b[1;1:3A", "K4800"},
      {"Esc", "\x1b[27u\x1b[27;1:3u", "K011B"},
      {"Tab", "\x1b[9u\x1b[9;1:3u", "K0F09"},
      {"Enter", "\x1b[13u\x1b[13;1:3u", "K1C0D"},
      {"Backspace", "\x1b[127u\x1b[127;1:3u", "K0E08"},
      {"a", "\x1b[97;;97u\x1b[97;1:3u", "K1E61"},
      {"Left Shift+A: a capital", "\x1b[57441u\x1b[97;2;65u\x1b[97;2:3u\x1b[57441;2:3u", "K1E41"},
      {"a held", "\x1b[97;;97u\x1b[97;1:2;97u\x1b[97;1:2;97u\x1b[97;1:3u", "K1E61 K1E61 K1E61"},
      {"Alt, keypad 1 3, Alt released",
       "\x1b[57443;129u\x1b[57400;131u\x1b[57400;131:3u\x1b[57402;131u\x1b[57402;131:3u"
       "\x1b[57443;131:3u",
       "S08 S00 A0D"},
      {"Alt, 6, 5, Alt released (Num Lock on)",
       "\x1b[57443;129u\x1b[54;131u\x1b[54;131:3u\x1b[53;131u\x1b[53;131:3u\x1b[57443;131:3u",
       "S08 S00 A41"},
      {"Alt, 1, 3, Alt released (newer form)",
       "\x1b[57443;3u\x1b[49;3u\x1b[49;1:3u\x1b[51;3u\x1b[57443;1:3u", "S08 S00 A0D"},
      {"Alt, digit held (repeats), Alt released",
       "\x1b[57443u\x1b[49;3u\x1b[49;3:2u\x1b[49;3:2u\x1b[57443;3:3u", "S08 S00 A6F"},
      {"Ctrl+Alt+digit is no code",
       "\x1b[57443u\x1b[57442u\x1b[54;7u\x1b[57442;7:3u\x1b[57443;3:3u", "S08 S0C K7D00 S08 S00"},
      {"Alt keypad value wraps at 256",
       "\x1b[57443u\x1b[57401;3u\x1b[57405;3u\x1b[57399;3u\x1b[57443;3:3u", "S08 S00 A04"},
      {"Alt keypad value 0 gives nothing", "\x1b[57443u\x1b[57399;3u\x1b[57443;3:3u", "S08 S00"},
      {"Alt keypad with NumLock off (navigation codes)",
       "\x1b[57443u\x1b[57424;3u\x1b[57422;3u\x1b[57443;3:3u", "S08 S00 A0D"},
      {"Alt keypad cancelled by another key", "\x1b[57443u\x1b[57400;3u\x1b[104;3u\x1b[57443;3:3u",
       "S08 K2300 S00"},
      {"both Alt keys: value on the last release",
       "\x1b[57443u\x1b[57449u\x1b[57400;3u\x1b[57443;3:3u\x1b[57402;3u\x1b[57449;3:3u",
       "S08 S00 A0D"},
      {"keypad digit without Alt", "\x1b[57400;129u\x1b[57400;129:3u", "K4F31"},
      {"keypad plus", "\x1b[57413u", "K4E2B"},
      {"ae by text", "\x1b[230;;230u", "K0091"},
      {"euro by text: no byte", "\x1b[8364;;8364u\x1b[8364;1:3u", "U20AC"},
      {"euro as kitty 0.26 sends it: no byte", "\x1b[8364;129u", "U20AC"},
      {"Shift+A without text field", "\x1b[97;2u", "K1E41"},
      {"Shift+1 without text field", "\x1b[49;2u", "K0221"},
      {"caps lock a without text field", "\x1b[97;65u", "K1E41"},
      {"Ctrl+C, no modifier key events", "\x1b[99;5u", "K2E03/04"},
      {"Ctrl+\\ is Ctrl+Break", "\x1b[92;5u", "B"},
      {"Ctrl+Pause is Ctrl+Break", "\x1b[57362;5u", "B"},
      {"Caps Lock key itself ignored", "\x1b[57358u\x1b[57358;65:3u", ""},
      {"Alt+Ctrl: both bits", "\x1b[57443u\x1b[57442u\x1b[104;7u\x1b[57442;7:3u\x1b[57443;3:3u",
       "S08 S0C K2300 S08 S00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.calls) << c.name;
}

// The flag matters because it changes how ESC followed by a digit is read: as part of a character
// number before it is set, as an Alt+digit key after.
TEST_F(KeyDecoderTest, ReleaseEventsSeenOnlyAfterARelease) {
  // Two Alt keys and a press of Left Shift: even a modifier key's own press event does not prove
  // that releases will come.
  Feed("\x1bh\x1b[21;3~\x1b[57441u");
  EXPECT_FALSE(decoder_.release_events_seen());
  Feed("\x1b[57441;2:3u");
  EXPECT_TRUE(decoder_.release_events_seen());
}

// A single ESC byte may be the Esc key or the start of a sequence, so it is held back until the
// time-out decides.
TEST_F(KeyDecoderTest, LoneEscAfterTimeOut) {
  EXPECT_EQ(Feed("\x1b", 0), "");
  EXPECT_EQ(decoder_.NextDeadline(), host::KeyDecoder::kLoneEscTimeout);
  // One unit early must give nothing and the exact deadline must give the key, which pins the
  // comparison to "at or after".
  EXPECT_EQ(Tick(host::KeyDecoder::kLoneEscTimeout - 1), "");
  EXPECT_EQ(Tick(host::KeyDecoder::kLoneEscTimeout), "K011B");
  EXPECT_EQ(decoder_.NextDeadline(), host::KeyDecoder::kNoDeadline);
}

TEST_F(KeyDecoderTest, EscThenKeyAfterTimeOutIsTwoKeys) {
  Feed("\x1b", 0);
  // No Tick comes between, so Feed itself has to settle the overdue ESC before it looks at "h".
  // After 30 ms these are two keys; the pair below, 10 ms apart, is Alt+H.
  EXPECT_EQ(Feed("h", 30 * kMs), "K011B K2368");
  Feed("\x1b", 100 * kMs);
  EXPECT_EQ(Feed("h", 110 * kMs), "K2300/08");
}

// Two waits apply. Bytes that could be keys by themselves resolve after 25 ms, and a sequence or
// character already under way gets 500 ms, then vanishes without leaving keys.
TEST_F(KeyDecoderTest, PendingSequencesResolveOnTimeOut) {
  const struct {
    const char* name;
    std::string bytes;
    // Both the deadline and the length of the wait, because the bytes are fed at time 0.
    int64_t at;
    const char* calls;
  } cases[] = {
      {"two ESC", "\x1b\x1b", 25 * kMs, "K011B K011B"},
      {"ESC [ is Alt+[", "\x1b[", 25 * kMs, "K1A00/08"},
      {"ESC O is Alt+O", "\x1bO", 25 * kMs, "K1800/08"},
      {"incomplete CSI dropped", "\x1b[1;", 500 * kMs, ""},
      {"incomplete UTF-8 dropped", "\xe2\x96", 500 * kMs, ""},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    host::KeyDecoder decoder(sink);
    decoder.Feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 0);
    EXPECT_EQ(decoder.NextDeadline(), c.at) << c.name;
    decoder.Tick(c.at - 1);
    EXPECT_EQ(sink.Take(), "") << c.name;
    decoder.Tick(c.at);
    EXPECT_EQ(sink.Take(), c.calls) << c.name;
    EXPECT_EQ(decoder.NextDeadline(), host::KeyDecoder::kNoDeadline) << c.name;
    // A plain key at the very moment of the time-out shows that no half-read state is left to
    // absorb it.
    decoder.Feed(reinterpret_cast<const uint8_t*>("z"), 1, c.at);
    EXPECT_EQ(sink.Take(), "K2C7A") << c.name;
  }
}

// Alt+digits where no releases are reported: delivered after three digits, at the next other
// key, or a second after the last digit.
TEST(KeyDecoderAltDigits, SubstituteWithoutReleaseEvents) {
  // The literals are cut after "\x1b" because a hex escape takes in all hex digits that follow, so
  // "\x1b1" would be one character. The digits form a decimal number: 2, 5, 5 is FF, and 0, 6, 5
  // is 41, after which 9 opens a new entry. The last two rows use kitty key codes, but without a
  // release seen they are collected the same way.
  const struct {
    const char* name;
    std::string bytes;
    const char* at_once;
    const char* after_time_out;
  } cases[] = {
      {"ESC digits, time-out",
       "\x1b"
       "1\x1b"
       "3",
       "", "A0D"},
      {"three digits at once",
       "\x1b"
       "2\x1b"
       "5\x1b"
       "5",
       "AFF", ""},
      {"fourth digit starts anew",
       "\x1b"
       "0\x1b"
       "6\x1b"
       "5\x1b"
       "9",
       "A41", "A09"},
      {"another key delivers first",
       "\x1b"
       "6\x1b"
       "5a",
       "A41 K1E61", ""},
      {"Esc delivers first",
       "\x1b"
       "2\x1b"
       "7\x1b[27u",
       "A1B K011B", ""},
      {"value 0 gives nothing",
       "\x1b"
       "0\x1b"
       "0\x1b"
       "0",
       "", ""},
      {"kitty keypad with Alt, no protocol", "\x1b[57400;3u\x1b[57402;3u", "", "A0D"},
      {"kitty disambiguated Alt+digit", "\x1b[49;3u\x1b[51;3u", "", "A0D"},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    host::KeyDecoder decoder(sink);
    decoder.Feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 0);
    EXPECT_EQ(sink.Take(), c.at_once) << c.name;
    // Rows that expect nothing later skip this check; for the others the deadline equals the
    // time-out itself, as the digits came at time 0.
    if (*c.after_time_out != 0) {
      EXPECT_EQ(decoder.NextDeadline(), host::KeyDecoder::kAltDigitsTimeout) << c.name;
    }
    decoder.Tick(host::KeyDecoder::kAltDigitsTimeout - 1);
    EXPECT_EQ(sink.Take(), "") << c.name;
    decoder.Tick(host::KeyDecoder::kAltDigitsTimeout);
    EXPECT_EQ(sink.Take(), c.after_time_out) << c.name;
    EXPECT_EQ(decoder.NextDeadline(), host::KeyDecoder::kNoDeadline) << c.name;
  }
}

TEST_F(KeyDecoderTest, AltDigitTimeOutCountsFromLastDigit) {
  Feed(
      "\x1b"
      "1",
      0);
  Feed(
      "\x1b"
      "3",
      600 * kMs);
  // A wait counted from the first digit would end here and deliver "1" and "3" too early. The
  // second digit at 600 ms moves the end to 1600 ms, and 13 arrives as 0D.
  EXPECT_EQ(Tick(1000 * kMs), "");
  EXPECT_EQ(decoder_.NextDeadline(), 1600 * kMs);
  EXPECT_EQ(Tick(1600 * kMs), "A0D");
}

TEST_F(KeyDecoderTest, EscDigitIsAltDigitKeyOnceReleasesAreReported) {
  // Tapping Left Shift gives no key but contains a release event, which is all this test needs
  // from it.
  Feed("\x1b[57441u\x1b[57441;2:3u");
  // The key comes straight from Feed, with no wait for further digits, since a real Alt release
  // can now end a character entry.
  EXPECT_EQ(Feed("\x1b"
                 "1"),
            "K7800/08");
  EXPECT_EQ(Feed("\x1b"
                 "0"),
            "K8100/08");
}

TEST_F(KeyDecoderTest, F12TogglesLeftShiftAlongsideRealShift) {
  // F12 is consumed as a switch for the Left Shift bit, 02, and gives no key word of its own.
  EXPECT_EQ(Feed("\x1b[24~"), "S02");
  // The switched-on Left Shift is not added to the suffix, which tells only the modifiers typed
  // with the key itself.
  EXPECT_EQ(Feed("\x1bh"), "K2300/08");
  EXPECT_EQ(Feed("\x1b[1;2P"), "K5400");  // Left Shift already shows: no Right Shift wrap
  EXPECT_EQ(Feed("\x1b[24~"), "S00");
  // With real Shift held as well, the byte shows Left Shift while either holds it.
  EXPECT_EQ(Feed("\x1b[57441u", 0), "");
  EXPECT_EQ(Tick(host::KeyDecoder::kLeftShiftAlone), "S02");
  // The press switches the F12 state on while the real key is down, so the byte stays 02 and no
  // call is made. Repeat and release must not switch again, or the next line would see Left Shift
  // go up.
  EXPECT_EQ(Feed("\x1b[24~\x1b[24;1:2~\x1b[24;1:3~"), "");
  // The real key goes up, but the F12 state still holds the bit; it falls with the F12 press
  // below.
  EXPECT_EQ(Feed("\x1b[57441;2:3u"), "");
  EXPECT_EQ(Feed("\x1b[24~"), "S00");
}

// With real key events Left Shift is the held key only once it has been down alone for
// kLeftShiftAlone; a key pressed sooner is a capital, and the rest of that hold types too.
TEST_F(KeyDecoderTest, LeftShiftHeldAloneOnly) {
  const int64_t hold = host::KeyDecoder::kLeftShiftAlone;
  EXPECT_EQ(Feed("\x1b[57441;129u", 0), "");  // (129: Num Lock on)
  EXPECT_EQ(decoder_.NextDeadline(), hold);
  // Until the time is up nothing is reported, so a quick Shift for a capital does not flash the
  // Left Shift state.
  EXPECT_EQ(Tick(hold - 1), "");
  EXPECT_EQ(Tick(hold), "S02");
  // Held: keys now act with Left Shift down (in the panel, D toggles DTR).
  EXPECT_EQ(Feed("\x1b[100;130;68u\x1b[100;130:3u", hold + 50 * kMs), "K2044");
  // The release is reported because the hold had been; in the fast typing below, neither end of
  // the hold makes a call.
  EXPECT_EQ(Feed("\x1b[57441;130:3u", hold + 90 * kMs), "S00");

  // "Hello" typed fast: H within the time, then the hold goes on as a Shift.
  const int64_t t = 10'000 * kMs;
  EXPECT_EQ(Feed("\x1b[57441;129u", t), "");
  EXPECT_EQ(Feed("\x1b[104;130;72u", t + 30 * kMs), "K2348");
  // Well past the hold time with Shift still down: the H has used up this hold, so it can no
  // longer turn into the held key.
  EXPECT_EQ(Tick(t + 2 * hold), "");
  // H goes up, Shift goes up, then "e" is typed. K1265 alone proves that the Shift release stayed
  // silent.
  EXPECT_EQ(Feed("\x1b[104;130:3u\x1b[57441;130:3u\x1b[101;129;101u", t + 400 * kMs), "K1265");
  EXPECT_EQ(decoder_.NextDeadline(), host::KeyDecoder::kNoDeadline);
  // Another modifier pressed first is a key too; Right Shift never shows as Left.
  EXPECT_EQ(Feed("\x1b[57441u\x1b[57442u", t + 1000 * kMs), "S04");
  EXPECT_EQ(Tick(t + 2000 * kMs), "");
  // Left Shift's release between the two calls leaves no trace. Right Shift shows at once as 01,
  // with no hold time.
  EXPECT_EQ(Feed("\x1b[57442;6:3u\x1b[57441;2:3u\x1b[57447u", t + 2100 * kMs), "S00 S01");
  EXPECT_EQ(Tick(t + 3000 * kMs), "");
}

// Alt with the keypad gives its character as Alt goes up, after the shift change.
TEST_F(KeyDecoderTest, AltKeypadCharacterAfterAltGoesUp) {
  // Keypad 6 and 5 are collected silently while Alt is down; 65 is 41 in hex.
  EXPECT_EQ(Feed("\x1b[57443u\x1b[57405;3u\x1b[57404;3u"), "S08");
  EXPECT_EQ(Feed("\x1b[57443;3:3u"), "S00 A41");
}

// A paste is text to its end mark: control characters are themselves (no Ctrl), ESC and a
// broken-off end mark included; UTF-8 gives code page 437 bytes; nothing in it is a hot key.
TEST(KeyDecoderPaste, TextToTheEndMark) {
  const Case cases[] = {
      {"CR, LF, Tab", "\x1b[200~a\rb\nc\t\x1b[201~", "[ P1E61 P1C0D P3062 P1C0A P2E63 P0F09 ]"},
      {"control bytes are characters", "\x1b[200~\x03\x01\x1b[201~", "[ P0003 P0001 ]"},
      {"Alt keys are text", "\x1b[200~\x1bh\x1b[201~", "[ P011B P2368 ]"},
      {"a broken-off end mark", "\x1b[200~\x1b[20x\x1b[201~", "[ P011B P1A5B P0332 P0B30 P2D78 ]"},
      {"ESC before the end mark", "\x1b[200~\x1b\x1b[201~", "[ P011B ]"},
      {"UTF-8", "\x1b[200~\xc3\xa6\xe2\x82\xac\xc3z\x1b[201~", "[ P0091 U20AC P2C7A ]"},
      {"characters with no byte: told once",
       "\x1b[200~\xe2\x98\x83"
       "a\xe4\xb8\xad\xf0\x9f\x98\x80\x1b[201~",
       "[ U2603 P1E61 ]"},
      {"keys after it", "\x1b[200~a\x1b[201~\x03", "[ P1E61 ] K2E03/04"},
      {"an Alt digit entry ends first",
       "\x1b"
       "6\x1b"
       "5\x1b[200~a\x1b[201~",
       "A41 [ P1E61 ]"},
      {"a lone paste end is nothing", "\x1b[201~a", "K1E61"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.calls) << c.name;
}

// kitty's own paste key, Ctrl+Shift+V: Ctrl and Shift are held around the paste (kitty 0.26,
// Num Lock on). They were the paste key's: the text is read with neither, Left Shift never
// becomes the panel key for that hold, and they count again once pressed anew.
TEST_F(KeyDecoderTest, ModifiersHeldAroundAPasteAreThePasteKeys) {
  const int64_t hold = host::KeyDecoder::kLeftShiftAlone;
  EXPECT_EQ(Feed("\x1b[57442;129u\x1b[57441;133u", 0), "S04");
  EXPECT_EQ(Feed("\x1b[200~a\r\x1b[201~", 40 * kMs), "S00 [ P1E61 P1C0D ]");
  EXPECT_EQ(Tick(2 * hold), "");
  EXPECT_EQ(Feed("\x1b[99;134u", 3 * hold), "K2E03/04");  // Ctrl+C while still down
  EXPECT_EQ(Feed("\x1b[57441;134:3u\x1b[57442;133:3u", 4 * hold), "");
  EXPECT_EQ(Feed("\x1b[57442;129u", 5 * hold), "S04");
  EXPECT_EQ(Feed("\x1b[57442;133:3u", 6 * hold), "S00");

  // Shift down long enough to show before the paste key: it leaves for the paste.
  const int64_t t = 10'000 * kMs;
  EXPECT_EQ(Feed("\x1b[57441;129u", t), "");
  EXPECT_EQ(Tick(t + hold), "S02");
  EXPECT_EQ(Feed("\x1b[57442;130u\x1b[200~b\x1b[201~", t + 2 * hold), "S06 S00 [ P3062 ]");
  EXPECT_EQ(Feed("\x1b[57442;134:3u\x1b[57441;130:3u", t + 3 * hold), "");
}

// A paste whose end mark never comes ends once its text has stopped coming; keys are keys
// again. Bytes a read finds after a gap still belong to it (they may have waited unread), and
// a partial end mark or character left at the end is dropped.
TEST_F(KeyDecoderTest, UnendedPasteEndsWhenItsTextStops) {
  const int64_t quiet = host::KeyDecoder::kPasteSilence;
  EXPECT_EQ(Feed("\x1b[200~hi", 0), "[ P2368 P1769");
  EXPECT_EQ(decoder_.NextDeadline(), quiet);
  EXPECT_EQ(Tick(quiet - 1), "");
  EXPECT_EQ(Feed("\x03", 100 * kMs), "P0003");  // text while it keeps coming
  const int64_t late = 100 * kMs + 10 * quiet;
  EXPECT_EQ(Feed("\x1b[20", late), "");
  EXPECT_EQ(decoder_.NextDeadline(), late + quiet);
  EXPECT_EQ(Tick(late + quiet), "]");
  EXPECT_EQ(decoder_.NextDeadline(), host::KeyDecoder::kNoDeadline);
  EXPECT_EQ(Feed("\x03\x1c", late + quiet), "K2E03/04 B");
  const int64_t t = 10'000 * kMs;
  EXPECT_EQ(Feed("\x1b[200~\xe2\x82", t), "[");
  EXPECT_EQ(Tick(t + quiet), "]");
  EXPECT_EQ(Feed("\xac"
                 "a",
                 t + quiet),
            "K1E61");
}

// A sequence split in two reads at every position decodes as the whole.
TEST(KeyDecoderSplit, EverySplitPointGivesTheSameKeys) {
  // The streams mix modifier events, keypad entry, old-style sequences, UTF-8 and a paste with a
  // false end mark, so cuts fall inside different decoder states.
  const std::string streams[] = {
      "\x1b[57443u\x1b[104;3u\x1b[57443;3:3u\x1b[104;1:3u",
      "\x1b[57443;129u\x1b[57400;131u\x1b[57402;131u\x1b[57443;131:3u",
      "\x1b[21;3~\x1bOPa\xc3\xa6\x1bh\x03",
      "\x1b[97;2;65u\x1b[1;5A\x1b\x1b[21~",
      "\x1b[200~a\r\xc3\xa6\x1b[20\x1b[201~\x03",
  };
  for (const std::string& s : streams) {
    const std::string whole = Decode(s);
    // Two empty logs would be equal too, so a stream that gives nothing must stop the test here.
    ASSERT_FALSE(whole.empty());
    // Runs from 1 to size - 1, so both reads hold at least one byte.
    for (size_t cut = 1; cut < s.size(); ++cut) {
      RecordingSink sink;
      host::KeyDecoder decoder(sink);
      const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
      decoder.Feed(bytes, cut, 0);
      // One millisecond later is well inside the 25 ms wait, so a cut right after ESC still joins
      // up with the rest.
      decoder.Feed(bytes + cut, s.size() - cut, 1 * kMs);
      EXPECT_EQ(sink.Take(), whole) << "cut at " << cut << " of " << whole;
    }
  }
}

// Counts calls and checks the shift bytes, keeping nothing per call.
class CheckingSink : public host::KeySink {
 public:
  void Key(uint16_t word, uint8_t derived) override {
    last_key = word;
    // The shift bits in use are 01, 02, 04 and 08, so anything in the upper half is wrong. The
    // flag is sticky and can be read once at the end.
    if (derived & 0xF0) bad_shift = true;
  }
  void Shift(uint8_t shift) override {
    if (shift & 0xF0) bad_shift = true;
  }
  void CtrlBreak() override {}
  void AltKeypad(uint8_t) override {}
  // Paste start and end keep the base class's handling. Pasted words leave `last_key` alone, so it
  // tells about typed keys only.
  void Pasted(uint16_t) override {}
  uint16_t last_key = 0;
  bool bad_shift = false;
};

TEST(KeyDecoderGarbage, RandomBytesInRandomSplits) {
  // The fixed seed, with plain remainders instead of library distributions, repeats the same bytes
  // and times on each run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  // Bytes drawn mostly from the ones sequences are made of, so that long and broken
  // sequences are common.
  const std::string alphabet = "\x1b[O;:0123456789u~ABCDPQRSZ?<>\x7f\x03\x1c\xc3\xa6\xe2";
  std::vector<uint8_t> chunk;
  CheckingSink sink;
  host::KeyDecoder decoder(sink);
  int64_t now = 0;
  for (int fed = 0; fed < 400'000;) {
    size_t n = 1 + rng() % 97;
    chunk.resize(n);
    for (uint8_t& b : chunk) {
      // About a third of the bytes are drawn from all 256 values, the rest from the alphabet.
      b = (rng() % 3 == 0) ? static_cast<uint8_t>(rng())
                           : static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
    }
    // Steps of up to 40 ms fall on both sides of the 25 ms wait, so a pending ESC is sometimes
    // continued and sometimes expires.
    now += static_cast<int64_t>(rng() % (40 * kMs));
    decoder.Feed(chunk.data(), n, now);
    // `now` is not moved along, so the next Feed may carry an earlier time than this Tick; the
    // decoder has to cope with that.
    if (rng() % 4 == 0) decoder.Tick(now + static_cast<int64_t>(rng() % (30 * kMs)));
    fed += static_cast<int>(n);
    if (decoder.NextDeadline() != host::KeyDecoder::kNoDeadline) {
      // No pending input may wait longer than the Alt digits do, the longest time-out here. A
      // deadline beyond that would leave a caller sleeping too long.
      ASSERT_LE(decoder.NextDeadline() - now, host::KeyDecoder::kAltDigitsTimeout);
    }
  }
  EXPECT_FALSE(sink.bad_shift);
  // Everything pending resolves, and plain typing works again.
  now += 2'000 * kMs;
  decoder.Tick(now);
  EXPECT_EQ(decoder.NextDeadline(), host::KeyDecoder::kNoDeadline);
  decoder.Feed(reinterpret_cast<const uint8_t*>("z"), 1, now);
  EXPECT_EQ(sink.last_key, 0x2C7A);
}

// Looks just for the key names, which leaves the wording of the help free to change. The text
// comes from a static method, so no decoder or sink is needed.
TEST(KeyDecoderHelp, ListsTheSubstitutes) {
  const std::string help = host::KeyDecoder::SubstituteHelp();
  EXPECT_NE(help.find("F12"), std::string::npos);
  EXPECT_NE(help.find("Ctrl+\\"), std::string::npos);
  EXPECT_NE(help.find("Alt"), std::string::npos);
}

}  // namespace
