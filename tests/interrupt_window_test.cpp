// The interrupt windows' grant: after a window that found nothing to do, the windows up to the
// next clock read return at once, and whatever could end the quiet takes the grant back. Each
// case makes the windows quiet with a request the CPU may not take yet, then frees it through
// a port write: the handler runs in the very next window, as it would if every window tested
// every condition (the sanitizer build also asserts that at each granted window).
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "pc/com_ports.h"
#include "pc/pc.h"
#include "pc/pic.h"
#include "tests/program_rig.h"
#include "tests/rig.h"

namespace {

constexpr pc::Nanos kTick = pc::kSecond * pc::Pc::kTimerDivisor / pc::Pc::kTimerHz;

struct Handler {
  pc::Pc* pc = nullptr;
  int calls = 0;
  bool end_of_interrupt = true;
};

void TimerHandler(void* context) {
  auto& h = *static_cast<Handler*>(context);
  ++h.calls;
  if (h.end_of_interrupt) h.pc->WritePort(pc::Pic8259::kCommandPort, pc::Pic8259::kNonSpecificEoi);
}

// Enough windows for the PC to read the clock (every kWindowsPerClockRead) and take what came
// due, and then some: the windows after that are quiet and granted.
void QuietWindows(pc::Pc& pc) {
  for (int i = 0; i < pc::Pc::kWindowsPerClockRead + 40; ++i) pc.ReadPort(pc::Pic8259::kMaskPort);
}

TEST(InterruptWindowTest, AWriteThatFreesARequestIsTakenAtTheNextWindow) {
  struct Case {
    const char* name;
    // Leaves the tick's request waiting, with no handler run for it yet.
    void (*hold)(rig::Machine&, Handler&);
    // The port write that lets the CPU take it.
    uint16_t port;
    uint8_t value;
  };
  const Case cases[] = {
      {"masked, then unmasked through the mask port",
       [](rig::Machine& m, Handler&) {
         m.pc.WritePort(pc::Pic8259::kMaskPort, pc::Pic8259::kPowerOnMask | 0x01);
       },
       pc::Pic8259::kMaskPort, pc::Pic8259::kPowerOnMask},
      {"behind the tick in service, freed by its end of interrupt",
       [](rig::Machine& m, Handler& h) {
         // The first tick's handler does not end its interrupt: the next tick waits behind it.
         h.end_of_interrupt = false;
         m.host.Advance(kTick);
         QuietWindows(m.pc);
         ASSERT_EQ(h.calls, 1);
         h.calls = 0;
         h.end_of_interrupt = true;
       },
       pc::Pic8259::kCommandPort, pc::Pic8259::kNonSpecificEoi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::Machine m;
    Handler handler{&m.pc};
    m.pc.SetVector(0x08, {TimerHandler, &handler});
    c.hold(m, handler);
    m.host.Advance(kTick + pc::kMillisecond);
    QuietWindows(m.pc);
    ASSERT_EQ(handler.calls, 0);
    ASSERT_TRUE(m.pc.pic().irr() & 0x01) << "the tick's request waits";

    m.pc.WritePort(c.port, c.value);
    EXPECT_EQ(handler.calls, 0) << "a write is no window after it";
    m.pc.ReadPort(pc::Pic8259::kMaskPort);
    EXPECT_EQ(handler.calls, 1);
  }
}

// A key taken in leaves the program a pass to make before time moves on; a program that never
// idles sees time move again after kPassWindows windows, however the grants fall against the
// clock reads (the pass begins at several phases of them).
TEST(InterruptWindowTest, ABusyProgramSeesTimeMoveAfterItsPassWindows) {
  for (const int phase : {0, 1, 100, 255}) {
    SCOPED_TRACE(phase);
    rig::Machine m;
    m.host.Advance(pc::kMillisecond);
    QuietWindows(m.pc);
    const pc::Nanos key_time = m.pc.Now();
    ASSERT_EQ(key_time, m.host.Now()) << "the PC has caught up with the clock";
    for (int i = 0; i < phase; ++i) m.pc.ReadPort(pc::Pic8259::kMaskPort);
    m.Key('a');
    m.host.Advance(pc::kMillisecond);  // time to move to once the pass is over
    uint16_t word = 0;
    ASSERT_TRUE(m.pc.KeyPeek(&word)) << "the key is in at this window";
    int windows = 0;
    while (m.pc.Now() == key_time && windows <= pc::Pc::kPassWindows + 2 * 256) {
      m.pc.ReadPort(pc::Pic8259::kMaskPort);
      ++windows;
    }
    EXPECT_GT(m.pc.Now(), key_time);
    // The pass's windows after the one that took the key in, then the one that moves time.
    EXPECT_EQ(windows, pc::Pc::kPassWindows + 1);
  }
}

// A UART's state that changes in the middle of a pass, after the program has read it, with no
// interrupt to tell (here: a modem input with the interrupts off; the same goes for a byte with
// OUT2 off, or THRE and TEMT while sending): the program makes another pass before the PC
// sleeps, as its loop would on a PC, so what it shows is not left stale until the next event.
// The pass is held up for 10 ms of the host's time (a process preempted in it), and the change
// comes within.
TEST(InterruptWindowTest, AUartChangeInsideAPassBringsAnotherPassBeforeTheSleep) {
  constexpr uint16_t kMsr = 0x3FE;
  constexpr pc::Nanos kEnd = pc::kSecond;
  rig::Machine m;
  rig::ScriptedLine line;
  pc::ComPorts com;
  com.Wire(m.pc, 1, pc::UartKind::k16550A, &line);
  m.host.At(5 * pc::kMillisecond, [&] { line.modem = pc::kModemDsr; });
  m.host.At(kEnd, [] {});                            // the sleep ends here
  m.pc.WritePort(0x3F9, 0);                          // IER: no interrupts
  m.pc.WritePort(0x3FC, 0x03);                       // MCR: DTR and RTS, OUT2 off
  std::vector<std::pair<pc::Nanos, uint8_t>> reads;  // the program's MSR reads and their times
  for (int pass = 0; m.host.Now() < kEnd && pass < 100; ++pass) {
    reads.emplace_back(m.host.Now(), m.pc.ReadPort(kMsr));
    if (pass == 0) m.host.Advance(10 * pc::kMillisecond);
    QuietWindows(m.pc);  // the rest of the pass: the clock read, the line looked at
    m.pc.IdleWait(pc::Pc::kAllTicksQuiet);
  }
  ASSERT_EQ(m.host.Now(), kEnd);
  uint8_t before_sleep = 0;
  for (const auto& [at, msr] : reads) {
    if (at < kEnd) before_sleep = msr;
  }
  EXPECT_TRUE(before_sleep & pc::kMsrDsr) << "the last pass before the sleep showed DSR off";
}

}  // namespace
