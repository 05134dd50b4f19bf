/*
 * Unless the multiplex query returns 0xFF, shows a notice and polls until a nonzero key code.
 */
#include "screens/ansi_check.h"

#include "video/toolkit.h"

namespace kova {

void AnsiSysCheck(Program& p) {
  if (p.pc.MultiplexAnsiQuery() == 0xFF) return;
  ClearWindow(p);
  WriteText(p, kConsole, " ANSI.SYS MUST BE INSTALLED BEFORE USING THE ANSI SCREEN DUMP MODE");
  while (ReadKeyCode(p) == 0) {
  }
}

}  // namespace kova
