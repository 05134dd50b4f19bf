#include "host/window_title.h"

#include <gtest/gtest.h>

#include <string>

#include "host/loopback_line.h"
#include "host/none_line.h"

namespace host {
namespace {

// The title names the port's line and its state, "no UART" where there is none, and is
// written again only when it changes (or is forced: a resumed terminal shows its own).
TEST(ShownTitle, SaysThePortsLineAndIsWrittenOnlyWhenItChanges) {
  LoopbackLine loopback;
  NoneLine none;
  const std::string keys = " - F12 SIO panel, Alt+H help, Ctrl+C end";
  struct Case {
    const LineBackend* line;
    bool uart_absent;
    std::string shown;
  } const cases[] = {
      {&loopback, false, "KOVA - COM 2 loopback connected" + keys},
      {&loopback, true, "KOVA - COM 2 loopback no UART" + keys},
      {&none, false, "KOVA - COM 2 none no UART" + keys},
      {nullptr, false, "KOVA - COM 2 /dev/ttyS1\x1b] no UART" + keys},
  };
  for (const Case& c : cases) {
    ShownTitle title;
    std::string shown = c.shown;
    std::erase(shown, '\x1b');
    const std::string sequence = "\x1b]2;" + shown + "\a";
    EXPECT_EQ(title.Update(2, c.line, "/dev/ttyS1\x1b]", c.uart_absent, false), sequence);
    EXPECT_EQ(title.Update(2, c.line, "/dev/ttyS1\x1b]", c.uart_absent, false), "");
    EXPECT_EQ(title.Update(2, c.line, "/dev/ttyS1\x1b]", c.uart_absent, true), sequence);
  }

  ShownTitle title;
  title.Update(1, &loopback, "loopback", false, false);
  title.set_paste_cut(true);
  EXPECT_EQ(title.Update(1, &loopback, "loopback", false, false),
            "\x1b]2;KOVA - COM 1 loopback connected" + keys + " - paste too long: cut\a");
  title.set_paste_cut(false);
  EXPECT_EQ(title.Update(1, &loopback, "loopback", false, false),
            "\x1b]2;KOVA - COM 1 loopback connected" + keys + "\a");
  // The program turns to another port on the same line.
  EXPECT_EQ(title.Update(3, &loopback, "loopback", false, false),
            "\x1b]2;KOVA - COM 3 loopback connected" + keys + "\a");
}

}  // namespace
}  // namespace host
