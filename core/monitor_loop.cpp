#include "core/monitor_loop.h"

#include "core/hex_view.h"
#include "core/views.h"
#include "pc/key_codes.h"
#include "screens/help_screen.h"
#include "screens/setup_menu.h"
#include "screens/sio_panel.h"
#include "screens/status_bars.h"
#include "serial/receive.h"
#include "serial/transmit.h"
#include "video/toolkit.h"

namespace kova {

namespace {

void HotKey(Program& p, uint8_t scan) {
  SettingsRecord& s = p.Settings;
  switch (scan) {
    // Another screen over the view: its rows are no line data.
    case pc::kScanH:
      p.pc.video().ClearDataRows();
      HelpScreen(p);
      break;
    case pc::kScanS:
      p.pc.video().ClearDataRows();
      SetupMenu(p);
      break;
    case pc::kScanAltF1:
      SendString(p, s.DialString1.view());
      break;
    case pc::kScanAltF2:
      SendString(p, s.DialString2.view());
      break;
    case pc::kScanAltF3:
      SendString(p, s.DialString3.view());
      break;
    case pc::kScanAltF4:
      SendString(p, s.DialString4.view());
      break;
    case pc::kScanAltF5:
      SendString(p, s.DialString5.view());
      break;
    case pc::kScanAltF10:
      p.ByteCounter = 0;
      break;
    default:
      break;  // an Alt key without an entry is dropped
  }
}

// What a pass tells the loop.
struct PassEnd {
  // The next pass would draw the bars differently from what is on the screen now, with nothing
  // happening meanwhile: a register read for them changed what the next read gives, or a hot
  // key's screen (or change) came over them.
  bool again = false;
  bool held = false;  // a hot key's modifier was held
};

PassEnd Pass(Program& p, bool* end) {
  PassEnd pass;
  bool& again = pass.again;
  // 1. Idle refresh of the bars.
  if (!RxAvailable(p) && p.Settings.TerminalType != kViewAnsi) again = DrawBars(p);

  // 2. Hot keys.
  pass.held = (ShiftFlags(p) & kHotKeyShifts) != 0;
  if (pass.held) {
    if ((ShiftFlags(p) & pc::kShiftAlt) && KeyAvailable(p)) {
      if (ReadKeyCode(p) == 0) HotKey(p, ReadKeyCode(p));
      again = true;
    }
    if (ShiftFlags(p) & pc::kShiftLeft) {
      p.pc.video().ClearDataRows();
      SioPanel(p);
      again = true;  // its screen closed over bars drawn before it
    }
  }

  // 3. The active view. Its window shows the line's data.
  p.pc.video().SetDataRows(p.WindowTop, p.WindowBottom);
  // Each step runs when the view holds its value at that moment: a view chosen in the setup
  // menu takes effect in the same pass.
  if (p.Settings.TerminalType == kViewHex) HexViewStep(p);
  if (p.Settings.TerminalType == kViewText) TextViewStep(p);
  if (p.Settings.TerminalType == kViewAnsi) AnsiViewStep(p);
  if (p.Settings.TerminalType == kViewZ80) Z80ViewStep(p);

  // 4. Exit test.
  if ((ShiftFlags(p) & pc::kShiftCtrl) && KeyAvailable(p)) {
    if (ReadKeyCode(p) == 3) *end = true;
  }
  return pass;
}

// The ticks that change nothing an idle monitor shows: all of them, but while the HEX view's
// line is open, those before its New Line time runs out.
uint32_t QuietTicks(const Program& p) {
  if (p.Settings.TerminalType != kViewHex || p.LineClosed) return pc::Pc::kAllTicksQuiet;
  return p.TickCounter <= p.Settings.NewLineTime ? p.Settings.NewLineTime - p.TickCounter : 0;
}

}  // namespace

void MonitorLoop(Program& p) {
  bool end = false;
  while (!end) {
    const uint16_t tail = p.RxTail;
    const uint32_t keys = p.KeyCodesRead;
    // What the pass has to do: a byte in the ring, a key (read in the pass, or still there
    // after it), a modifier held.
    const bool bytes = p.RxHead != p.RxTail;
    const PassEnd pass = Pass(p, &end);
    const bool input = bytes || p.KeyCodesRead != keys;
    // The pass took nothing and nothing waits: idle until the next event (a byte, a key, a tick),
    // so an idle monitor costs next to nothing while its passes behave as the busy poll they are.
    // After a pass that had input, one more pass first redraws the bars over what it changed;
    // so does a pass after which the next would draw the bars differently (a register read
    // cleared what they show: an error bit of LSR, a delta bit of MSR; the SIO panel closed
    // over them), so the loop never sleeps on a screen the next pass would draw differently.
    // A byte counted before the pass is on the bars it drew: the next pass draws the same.
    // An idle pass with no modifier held then sleeps through the ticks that change nothing.
    if (!end && !pass.again && tail == p.RxTail && p.RxHead == p.RxTail && !KeyAvailable(p) &&
        !input) {
      p.pc.IdleWait(pass.held ? 0 : QuietTicks(p));
    }
  }
}

}  // namespace kova
