#include "core/views.h"
#include "serial/receive.h"
#include "serial/transmit.h"
#include "video/toolkit.h"

namespace kova {

namespace {

// Cursor keys as the sequences a remote ANSI host expects.
constexpr CursorKeys kAnsiCursorKeys{
    {"\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C"},
    [](Program& p, std::string_view bytes) { SendString(p, bytes); }};

}  // namespace

void AnsiViewStep(Program& p) {
  SendTypedKey(p, kAnsiCursorKeys);
  if (RxAvailable(p)) {
    // Through DOS character output, so the console driver acts on escape sequences.
    const uint8_t byte = RxTake(p);
    p.pc.DosCharOut(byte);
    MirrorByte(p, byte);
    p.TickCounter = 0;
  }
}

}  // namespace kova
