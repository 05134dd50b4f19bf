/*
 * Reports failures on the text screen in two ways. CheckIo takes the pending I/O result and passes
 * a non-zero code to IoErrorBox, which covers the top left corner, waits for Esc and puts back the
 * cells, window, cursor and attribute it found, so the caller can go on. RunTimeErrorScreen runs
 * as the program ends; after an error it first gives back the hooked interrupt vectors, then shows
 * the exit code and address until Ctrl+C.
 */
#include "screens/error_screens.h"

#include <array>

#include "serial/vectors.h"

namespace kova {

namespace {

// A hex escape takes in every hex digit after it, so a text with "\x86" before "bne" must stay
// split into two literals; before "n" or "s" no split is needed.
struct CodeMessage {
  uint8_t code;
  std::string_view text;
};

// "\x86" is å and "\x91" is æ in code page 437.
constexpr std::array<CodeMessage, 21> kIoMessages{{
    {2, "Filen findes ikke"},
    {3, "Katalogsti ikke fundet"},
    {4,
     "For Mange \x86"
     "bne filer"},
    {5, "Tilgang til fil ikke mulig"},
    {6, "Forkert fil h\x86ndtering"},
    {12, "Forkert tilgangskode"},
    {15, "Forkert drive-nummer"},
    {17, "Det aktuelle katalog kan ikke fjernes"},
    {18, "Ikke flere filer"},
    {100, "Disk-l\x91sefejl"},
    {101, "Disk-skrivefejl"},
    {102, "Der er ikke anvendt Assign."},
    {103,
     "Filen er ikke \x86"
     "bnet"},
    {104, "Indl\x91sning ikke tilladt"},
    {105, "Udskrivning ikke tilladt"},
    {106, "Fejl i numerisk v\x91rdi"},
    {150, "Fejl p\x86 disk-station"},
    {152, "I/O Divice Ikke klar"},
    {158, "Disk er ikke formateret"},
    {159, "Ingen Papir i printer"},
    {160, "Printer er ikke klar"},
}};

constexpr uint8_t kBoxAttribute = 0x4F;    // bright white on red
constexpr uint8_t kTextAttribute = 0x47;   // light grey on red
constexpr uint8_t kPageAttribute = 0x4E;   // yellow on red
constexpr uint8_t kPanelAttribute = 0x1E;  // yellow on blue
// The hooked flags count as set only at exactly this value; any other value leaves the vector
// alone.
constexpr uint8_t kHooked = 157;
constexpr uint8_t kTimerVector = 0x1C;

}  // namespace

std::string_view IoErrorMessage(uint8_t code) {
  for (const CodeMessage& m : kIoMessages) {
    if (m.code == code) return m.text;
  }
  return "Dos fejlnr.";
}

bool CheckIo(Program& p, uint16_t place) {
  const uint8_t code = static_cast<uint8_t>(p.pc.dos().IoResult() & 0xFF);
  if (code == 0) return false;
  IoErrorBox(p, place, code);
  return true;
}

void IoErrorBox(Program& p, uint16_t place, uint8_t code) {
  // Cursor, window and attribute are read before SetWindow, which homes the cursor and replaces
  // the corners.
  const uint8_t column = CursorX(p);
  const uint8_t row = CursorY(p);
  const uint8_t left = p.WindowLeft, top = p.WindowTop;
  const uint8_t right = p.WindowRight, bottom = p.WindowBottom;
  const uint8_t attribute = p.TextAttribute;

  p.TextAttribute = kBoxAttribute;
  SetWindow(p, 0, 0, 39, 4);
  // Holds the 5 rows of 40 cells under the box, row by row: cell (3, 1) is at 1 * 40 + 3 = 43. It
  // must be filled before ClearWindow wipes them.
  std::array<uint16_t, 200> covered{};
  for (uint8_t y = 0; y < 5; ++y) {
    for (uint8_t x = 0; x < 40; ++x) covered[y * 40 + x] = ReadCell(p, x, y);
  }
  ClearWindow(p);
  DrawFrame(p, 0, 0, 39, 4, true);

  GoToCell(p, 3, 1);
  p.TextAttribute = kTextAttribute;
  WriteLong(p, kConsole, code, 1);
  WriteText(p, kConsole, ":");
  WriteText(p, kConsole, IoErrorMessage(code));
  GoToCell(p, 3, 3);
  WriteText(p, kConsole, "Linie:");
  WriteLong(p, kConsole, place, 5);
  WriteText(p, kConsole, "  TAST \"ESC\"");

  // Keys other than Esc are read and dropped, so they do not reach the caller later.
  while (true) {
    while (!KeyAvailable(p)) p.pc.IdleWait();
    if (ReadKeyCode(p) == 27) break;
  }

  for (uint8_t y = 0; y < 5; ++y) {
    for (uint8_t x = 0; x < 40; ++x) WriteCell(p, x, y, covered[y * 40 + x]);
  }
  // The corners go straight back, not through SetWindow, so the cursor is not homed.
  p.WindowLeft = left;
  p.WindowTop = top;
  p.WindowRight = right;
  p.WindowBottom = bottom;
  // Column and row were taken in the caller's window, so they are right only once its corners are
  // back.
  GoToCell(p, column, row);
  p.TextAttribute = attribute;
}

void RunTimeErrorScreen(void* context) {
  Program& p = *static_cast<Program*>(context);
  // Comes before the exit code test, so the earlier exit procedure is back in place after a normal
  // end too.
  p.pc.set_exit_proc(p.SavedExitHandler);
  const int code = p.pc.exit_code();
  if (code <= 0) return;

  // The vectors go back before the wait for a key, so interrupts no longer enter this program's
  // handlers while it is ending. Clearing the flag marks the vector as given back.
  if (p.ComVectorHooked == kHooked) {
    RestoreVector(p, p.IntVector, p.SavedComVector);
    p.ComVectorHooked = 0;
  }
  if (p.TimerVectorHooked == kHooked) {
    RestoreVector(p, kTimerVector, p.SavedTimerVector);
    p.TimerVectorHooked = 0;
  }

  p.TextAttribute = kPageAttribute;
  ClearWindowAt(p, 0, 0, 79, 24);
  p.TextAttribute = kPanelAttribute;
  // The smaller panel is painted second; the full-screen clear would wipe it.
  ClearWindowAt(p, 10, 5, 65, 20);

  // Must be read before ClearErrorAddress below.
  const pc::FarAddress where = p.pc.error_address();
  WriteLineEnd(p, kConsole);
  WriteLineEnd(p, kConsole);
  WriteText(p, kConsole, " Runtime error.");
  WriteLineEnd(p, kConsole);
  WriteText(p, kConsole, " Exit code and error address must be taken down !");
  WriteLineEnd(p, kConsole);
  WriteText(p, kConsole, " \"Exit code\" og \"Error address\" skal noteres !");
  WriteLineEnd(p, kConsole);
  WriteLineEnd(p, kConsole);
  WriteText(p, kConsole, " Exit code     = ");
  WriteLong(p, kConsole, code, ZeroPadded(4));
  WriteLineEnd(p, kConsole);
  WriteText(p, kConsole, " Error address = ");
  WriteText(p, kConsole, HexWordText(where.segment));
  WriteText(p, kConsole, ":");
  WriteText(p, kConsole, HexWordText(where.offset));
  WriteLineEnd(p, kConsole);
  WriteLineEnd(p, kConsole);
  WriteLineEnd(p, kConsole);
  WriteText(p, kConsole, " <CTRL> C = Escape/quit.");
  WriteLineEnd(p, kConsole);

  // Reported here: the library prints no message of its own.
  p.pc.ClearErrorAddress();

  while (true) {
    while (!KeyAvailable(p)) p.pc.IdleWait();
    if (ReadKeyCode(p) == 3) break;
  }
}

}  // namespace kova
