// The line editor on the rig: keys from the scripted keyboard (Alt held and released around a
// key as the keypad entry gives it), the edited string, the field on the screen and the result.
#include "screens/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/key_codes.h"
#include "rig.h"

namespace {

using pc::kMillisecond;
using pc::Nanos;

constexpr uint8_t kAlt = 0x08;
constexpr uint8_t kColumn = 17, kRow = 5;  // the field origin, as the setup menu uses it

// One key of a script; `alt`: Alt goes down before it and comes up with it, the way the
// keypad entry (Alt + digits) delivers its character.
struct Step {
  uint16_t key;
  bool alt = false;
};
std::vector<Step> Keys(std::initializer_list<uint16_t> keys) {
  std::vector<Step> v;
  for (uint16_t k : keys) v.push_back({k});
  return v;
}
std::vector<Step> Typed(std::string_view text) {
  std::vector<Step> v;
  for (char c : text) v.push_back({static_cast<uint8_t>(c)});
  return v;
}
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Edit {
  uint8_t result = 0;
  std::string text;   // the string after the call
  std::string field;  // screen row 5 from the origin to the right edge
  int cursor_column = 0;
};

// Runs LineEditor on `initial` (with `beyond` in the storage after it) at (17, 5) of a screen
// whose row 5 is all '#', so every cell the editor writes shows.
Edit RunEditor(std::string_view initial, const std::vector<Step>& steps, uint8_t max = 60,
               std::string_view beyond = "") {
  rig::Machine machine;
  kova::Program p(machine.pc);
  Nanos at = 0;
  for (const Step& s : steps) {
    at += 20 * kMillisecond;
    if (s.alt) {
      machine.ShiftAt(at, kAlt);
      at += 20 * kMillisecond;
      machine.ShiftAt(at, 0);
    }
    machine.KeyAt(at, s.key);
  }
  Edit e;
  kova::CountedString<255> text;
  text.assign(std::string(initial) + std::string(beyond));
  text.length = static_cast<uint8_t>(initial.size());
  machine.pc.RunProgram([&] {
    kova::ConsoleInit(p);
    kova::VideoInit(p);
    kova::ClearWindow(p);
    kova::WriteDirect(p, 0, kRow, 0x07, std::string(80, '#'));
    kova::GoToCell(p, kColumn, kRow);
    e.result = kova::LineEditor(p, max, text);
  });
  e.text = std::string(text.view());
  e.field = machine.Row(kRow).substr(kColumn);
  e.cursor_column = machine.CursorColumn();
  EXPECT_EQ(machine.CursorRow(), kRow);
  EXPECT_EQ(machine.Row(kRow).substr(0, kColumn), std::string(kColumn, '#'));
  return e;
}

// The field as the screen shows it: `shown` from the origin, then '#' to the right edge.
std::string Field(std::string_view shown) {
  return std::string(shown) + std::string(63 - shown.size(), '#');
}
std::string Blanked(std::string_view shown, size_t width = 60) {
  return Field(std::string(shown) + std::string(width - shown.size(), ' '));
}

TEST(LineEditor, Editing) {
  struct Case {
    const char* name;
    std::string initial;
    std::vector<Step> steps;
    uint8_t result;
    std::string text, field;
    int cursor;  // column of the cursor on return
  };
  const std::vector<Case> cases{
      {"enter at once", "hello", Keys({pc::kKeyEnter}), 13, "hello", Field("hello"), 17},
      {"esc at once", "hello", Keys({pc::kKeyEsc}), 27, "hello", Field("hello"), 17},
      {"tab at once", "hello", Keys({pc::kKeyTab}), 9, "hello", Field("hello"), 17},
      // Left at the first cell empties the text; the screen keeps the old characters.
      {"left at once", "hello", Keys({pc::kKeyLeft, pc::kKeyEnter}), 13, "", Field("hello"), 17},
      {"right three times", "hello",
       Keys({pc::kKeyRight, pc::kKeyRight, pc::kKeyRight, pc::kKeyEnter}), 13, "hel",
       Field("hello"), 20},
      // Typing at the first cell blanks the whole field on the screen first.
      {"overwrite from the start", "hello", Typed("ab") + Keys({pc::kKeyEnter}), 13, "ab",
       Blanked("ab"), 19},
      {"right revives the former characters", "hello",
       Typed("ab") + Keys({pc::kKeyRight, pc::kKeyRight, pc::kKeyRight, pc::kKeyEnter}), 13,
       "abllo", Blanked("abllo"), 22},
      {"overwrite in the middle", "hello",
       Keys({pc::kKeyRight, pc::kKeyRight}) + Typed("X") + Keys({pc::kKeyEnter}), 13, "heX",
       Field("heXlo"), 20},
      {"left cuts at the cursor", "hello",
       Keys({pc::kKeyRight, pc::kKeyRight, pc::kKeyRight, pc::kKeyLeft, pc::kKeyEnter}), 13, "he",
       Field("hello"), 19},
      // Backspace blanks the cell under the new cursor; what stands right of it stays shown.
      {"backspace in the middle", "hello",
       Keys({pc::kKeyRight, pc::kKeyRight, pc::kKeyRight, pc::kKeyBackspace, pc::kKeyEnter}), 13,
       "he", Field("he lo"), 19},
      {"backspace at the first cell", "hello", Keys({pc::kKeyBackspace, pc::kKeyEnter}), 13, "",
       Field(" ello"), 17},
      {"backspace twice from the end", "hello",
       Keys({pc::kKeyRight, pc::kKeyRight, pc::kKeyRight, pc::kKeyRight, pc::kKeyRight,
             pc::kKeyBackspace, pc::kKeyBackspace, pc::kKeyEnter}),
       13, "hel", Field("hel  "), 20},
      // Tab, Enter and Esc made with Alt and the keypad are characters.
      {"alt enter is a character", "", {{13, true}, {pc::kKeyEnter}}, 13, "\r", Blanked("\r"), 18},
      {"alt esc and tab are characters",
       "",
       {{27, true}, {9, true}, {pc::kKeyEsc}},
       27,
       "\x1b\t",
       Blanked("\x1b\t"),
       19},
      {"alt with a plain character",
       "",
       {{0x82, true}, {pc::kKeyEnter}},
       13,
       "\x82",
       Blanked("\x82"),
       18},
      // Alt seen before one key does not carry over to the next.
      {"alt seen once only", "", {{'a', true}, {pc::kKeyEnter}}, 13, "a", Blanked("a"), 18},
      {"f10 is the character 0", "ab", Keys({pc::kKeyRight, pc::kKeyF10, pc::kKeyEnter}), 13,
       std::string("a\0", 2), Field(std::string("a\0", 2)), 19},
      // Extended keys other than Left, Right and F10 end the call with their second code.
      {"up", "hello", Keys({pc::kKeyRight, pc::kKeyUp}), pc::kScanUp, "h", Field("hello"), 18},
      {"down", "hello", Keys({pc::kKeyDown}), pc::kScanDown, "hello", Field("hello"), 17},
      {"f1", "hello", Keys({pc::kKeyF1}), 0x3B, "hello", Field("hello"), 17},
      {"alt f1", "hello", {{pc::kKeyAltF1, true}}, 0x68, "hello", Field("hello"), 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Edit e = RunEditor(c.initial, c.steps);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.field, c.field);
    EXPECT_EQ(e.cursor_column, c.cursor);
  }
}

// Right takes what the caller's storage holds after the text.
TEST(LineEditor, RightBringsInTheStorageBeyondTheText) {
  const Edit e = RunEditor(
      "ab", Keys({pc::kKeyRight, pc::kKeyRight, pc::kKeyRight, pc::kKeyRight, pc::kKeyEnter}), 60,
      "XYZ");
  EXPECT_EQ(e.text, "abXY");
  EXPECT_EQ(e.field, Field("abXY"));
}

TEST(LineEditor, MaximumLength) {
  // 61 characters typed on a field of 60: the last is ignored; Backspace then cuts to 59.
  const std::string sixty(60, 'x');
  Edit e = RunEditor("", Typed(sixty + "y") + Keys({pc::kKeyEnter}));
  EXPECT_EQ(e.text, sixty);
  EXPECT_EQ(e.field, Field(sixty));
  EXPECT_EQ(e.cursor_column, 17 + 60);
  e = RunEditor("", Typed(sixty + "y") + Keys({pc::kKeyBackspace, pc::kKeyEnter}));
  EXPECT_EQ(e.text, std::string(59, 'x'));
  EXPECT_EQ(e.field, Field(std::string(59, 'x') + " "));

  // Right stops at the maximum, and the pass that reaches it leaves the length as it was; a
  // character typed there changes nothing.
  e = RunEditor("abc",
                Keys({pc::kKeyRight, pc::kKeyRight, pc::kKeyRight, pc::kKeyRight}) + Typed("z") +
                    Keys({pc::kKeyEnter}),
                3, "def");
  EXPECT_EQ(e.text, "ab");
  EXPECT_EQ(e.cursor_column, 20);
  EXPECT_EQ(e.field, Field("abc"));

  // A short maximum blanks only its own width.
  e = RunEditor("abcdef", Typed("q") + Keys({pc::kKeyEnter}), 4);
  EXPECT_EQ(e.text, "q");
  EXPECT_EQ(e.field, Field("q   ef"));
}

}  // namespace
