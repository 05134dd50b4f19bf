// The serial port driver on the UART model: detection, the busy-line test, opening and
// closing the port, the receive path into the ring and the transmit path's time-outs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/com_ports.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "serial/port_control.h"
#include "serial/receive.h"
#include "serial/transmit.h"
#include "serial/vectors.h"
#include "state/program.h"
#include "tests/program_rig.h"
#include "video/toolkit.h"

namespace {

using pc::Nanos;
using pc::UartKind;

// One timer tick, about 55 ms. Multiplying before dividing keeps the fraction that an early
// integer division would drop.
constexpr Nanos kTick = pc::kSecond * pc::Pc::kTimerDivisor / pc::Pc::kTimerHz;
// COM 1. The offsets added to it below are IER at 1, IIR (read) or FCR (write) at 2, LCR at 3, MCR
// at 4 and LSR at 5.
constexpr uint16_t kBase = 0x3F8;

const char* KindName(UartKind k) {
  switch (k) {
    case UartKind::k8250:
      return "8250";
    case UartKind::k16450:
      return "16450";
    case UartKind::k16550:
      return "16550";
    case UartKind::k16550A:
      return "16550A";
  }
  return "?";
}

// The program's context on a PC with COM 1 wired to a scripted line (or to nothing).
class Driver {
 public:
  // With wired false the port gets a null line, which stands for an absent port. Vector 0x0C
  // belongs to IRQ 4, since the PC maps IRQ 0 to 7 onto vectors 8 to 15.
  explicit Driver(UartKind kind, bool wired = true, pc::LineInitialState initial = {}) {
    line.initial = initial;
    com.Wire(m.pc, 1, kind, wired ? &line : nullptr);
    p.PortBase = kBase;
    p.IntVector = 0x0C;
    p.IrqLine = 4;
    p.Settings.ComPort = 1;
  }
  // The port opened as start-up opens it.
  void Open(uint16_t divisor) {
    // Detection comes first because its result picks the receive handler. Both vectors are hooked
    // before UartInit enables the interrupt, so the first byte already finds its handler.
    p.Is16550 = kova::Detect16550(p, kBase);
    kova::HookVector(p, kova::kTimerVector, kova::TimerTickHandler, p.SavedTimerVector);
    kova::HookVector(p, p.IntVector, p.Is16550 ? kova::FifoReceiveHandler : kova::ReceiveHandler,
                     p.SavedComVector);
    kova::UartInit(p, divisor, kBase, 4);
    // Turns the FIFOs on and clears both of them. Bits 6 and 7 stay zero, so a single waiting byte
    // is enough to raise the interrupt.
    if (p.Is16550) m.pc.WritePort(kBase + 2, 0x07);
  }
  // Lets virtual time run for dt with the program idle.
  void RunFor(Nanos dt) {
    // The clock is checked between waits, so the run may end somewhat later than dt, at the event
    // that ended the last wait.
    const Nanos end = m.host.Now() + dt;
    while (m.host.Now() < end) m.pc.IdleWait();
  }
  // Lets the program idle until n more timer ticks have fired.
  void RunTicks(uint64_t n) {
    const uint64_t end = m.pc.ticks() + n;
    while (m.pc.ticks() < end) m.pc.IdleWait();
  }
  std::string TakeAll() {
    // RxTake gives 0 on an empty ring, which looks the same as a received zero byte, so
    // RxAvailable has to decide when to stop.
    std::string s;
    while (kova::RxAvailable(p)) s += static_cast<char>(kova::RxTake(p));
    return s;
  }
  uint8_t Reg(uint16_t offset) { return m.pc.ReadPort(kBase + offset); }
  pc::Uart& uart() { return *com.uart(1); }
  pc::Pic8259& pic() { return dynamic_cast<pc::Pic8259&>(m.pc.irq_sink()); }

  // m comes first because p is built on m.pc. Destruction runs in reverse, so p, com and line go
  // before the PC.
  rig::Machine m;
  rig::ScriptedLine line;
  pc::ComPorts com;
  kova::Program p{m.pc};
};

constexpr UartKind kAllKinds[] = {UartKind::k8250, UartKind::k16450, UartKind::k16550,
                                  UartKind::k16550A};

TEST(PortControlTest, Detect16550OnEveryKind) {
  struct Case {
    UartKind kind;
    bool wired;
    bool is16550;
  };
  // The plain 16550 must give false although it has FIFOs, because a true result makes Open switch
  // them on and install the FIFO handler.
  const Case cases[] = {{UartKind::k8250, true, false},
                        {UartKind::k16450, true, false},
                        {UartKind::k16550, true, false},
                        {UartKind::k16550A, true, true},
                        {UartKind::k16550A, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(KindName(c.kind)) + (c.wired ? "" : " absent"));
    Driver d(c.kind, c.wired);
    EXPECT_EQ(kova::Detect16550(d.p, kBase), c.is16550);
    if (c.wired) {
      EXPECT_FALSE(d.uart().fifo_enabled());  // left off for the caller
    }
  }
}

TEST(PortControlTest, IrqInUseReportsOnlyTheOwnLine) {
  struct Case {
    uint8_t line;
    uint8_t enabled;  // 8259 lines unmasked besides the power-on ones
    bool in_use;
    std::string message;
  };
  const Case cases[] = {
      {4, 0x10, true, " HARDWARE INTERRUPT NR. 4 IS IN USE    ** COM 1/3"}, {4, 0x08, false, ""},
      {3, 0x08, true, " HARDWARE INTERRUPT NR. 3 IS IN USE    ** COM 2/4"}, {3, 0x10, false, ""},
      {4, 0x18, true, " HARDWARE INTERRUPT NR. 4 IS IN USE    ** COM 1/3"}, {3, 0x00, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.line) * 1000 + c.enabled);
    Driver d(UartKind::k16550A);
    kova::ConsoleInit(d.p);
    kova::VideoInit(d.p);
    d.m.pc.WritePort(0x21, static_cast<uint8_t>(0xF8 & ~c.enabled));
    d.p.IrqLine = c.line;
    // Taken after the console and video set-up, so a later difference can come from IrqInUse
    // alone.
    const std::string before = d.m.Row(0);
    EXPECT_EQ(kova::IrqInUse(d.p), c.in_use);
    EXPECT_EQ(kova::IrqMasked(d.p, c.line), c.enabled & (1 << c.line) ? 0 : 1 << c.line);
    if (c.in_use) {
      EXPECT_EQ(d.m.Row(0), c.message + std::string(80 - c.message.size(), ' '));
      EXPECT_EQ(d.m.CursorRow(), 1);
    } else {
      EXPECT_EQ(d.m.Row(0), before);
    }
  }
}

TEST(PortControlTest, InitAndShutdownLeaveTheLineSettingsAlone) {
  struct Case {
    uint8_t lcr, mcr;
  };
  for (UartKind kind : {UartKind::k8250, UartKind::k16550A}) {
    // The line settings cover no parity, even parity and two stop bits. The last MCR value also
    // has the loop bit set, which must survive too.
    for (const Case& c : {Case{0x03, 0x00}, Case{0x1B, 0x03}, Case{0x07, 0x17}}) {
      SCOPED_TRACE(std::string(KindName(kind)) + " mcr " + std::to_string(c.mcr));
      Driver d(kind, true, {c.lcr, 0});
      d.m.pc.WritePort(kBase + 4, c.mcr);
      kova::UartInit(d.p, 0x0180, kBase, 4);
      EXPECT_EQ(d.uart().divisor(), 0x0180);
      EXPECT_EQ(d.line.divisor, 0x0180);
      // Writing the divisor needs the DLAB bit in LCR. An unchanged LCR shows it was cleared
      // again; otherwise offset 1 below would read the divisor's high byte instead of IER.
      EXPECT_EQ(d.Reg(3), c.lcr);
      // OUT2 gates the UART's interrupt onto the PC's bus, so opening sets it and shutdown takes
      // it away again.
      EXPECT_EQ(d.Reg(4), c.mcr | pc::kMcrOut2);
      EXPECT_EQ(d.Reg(1), 0x01);
      EXPECT_EQ(d.m.pc.ReadPort(0x21), 0xE8);  // IRQ 4 unmasked, the rest as they were
      EXPECT_TRUE(d.m.pc.InterruptsEnabled());

      kova::UartShutdown(d.p, kBase, 4);
      EXPECT_EQ(d.Reg(1), 0x00);
      EXPECT_EQ(d.Reg(4), c.mcr);
      EXPECT_EQ(d.Reg(3), c.lcr);
      EXPECT_EQ(d.m.pc.ReadPort(0x21), 0xF8);
      EXPECT_TRUE(d.m.pc.InterruptsEnabled());
    }
  }
}

TEST(PortControlTest, InitDiscardsAByteLeftInTheReceiver) {
  Driver d(UartKind::k8250);
  d.line.Put("Z");
  // No handler is hooked and the receive interrupt is still off, so the byte stays in the receiver
  // until UartInit removes it.
  d.RunFor(3 * kTick);
  ASSERT_EQ(d.uart().rx_fifo_count(), 1);
  kova::UartInit(d.p, 0x000C, kBase, 4);
  EXPECT_EQ(d.uart().rx_fifo_count(), 0);
  EXPECT_EQ(d.Reg(5) & pc::kLsrDr, 0);
}

TEST(PortControlTest, ShutdownLeavesTheFifosOn) {
  Driver d(UartKind::k16550A);
  d.Open(0x000C);
  kova::UartShutdown(d.p, kBase, 4);
  // Open wrote FCR at this offset, but a read gives IIR, whose top two bits report working FIFOs.
  EXPECT_EQ(d.Reg(2) & pc::kIirFifo16550A, pc::kIirFifo16550A);
}

TEST(ReceiveTest, BytesReachTheRingInOrderAndAreCounted) {
  for (UartKind kind : kAllKinds) {
    SCOPED_TRACE(KindName(kind));
    Driver d(kind);
    d.Open(0x0001);
    EXPECT_FALSE(kova::RxAvailable(d.p));
    // Taking from an empty ring gives 0 and must leave the tail at its starting position, 1; a
    // moved tail would make the ring look filled.
    EXPECT_EQ(kova::RxTake(d.p), 0);
    EXPECT_EQ(d.p.RxTail, 1);
    // The explicit length keeps the zero byte inside the text. Seven characters at divisor 1
    // (115200 bit/s) take under a millisecond, well within the tick.
    d.line.Put(std::string("hello\0\xFF", 7));
    d.RunFor(kTick);
    EXPECT_EQ(d.p.ByteCounter, 7);
    EXPECT_EQ(d.TakeAll(), std::string("hello\0\xFF", 7));
    EXPECT_EQ(kova::RxTake(d.p), 0);
  }
}

TEST(ReceiveTest, PositionsAndCountersWrap) {
  Driver d(UartKind::k16550A);
  d.Open(0x0001);
  // Equal positions mean an empty ring. Four bytes carry the head from 4094 round to 2 in a ring
  // of 4096, the 16-bit byte counter from 65534 to 2, and two ticks carry the 8-bit tick counter
  // from 254 to 0.
  d.p.RxHead = d.p.RxTail = 4094;
  d.p.ByteCounter = 65534;
  d.p.TickCounter = 254;
  d.line.Put("wxyz");
  d.RunTicks(2);
  EXPECT_EQ(d.p.RxHead, 2);
  EXPECT_EQ(d.p.ByteCounter, 2);
  EXPECT_EQ(d.p.TickCounter, 0);
  EXPECT_EQ(d.TakeAll(), "wxyz");
  EXPECT_EQ(d.p.RxTail, 2);
}

TEST(ReceiveTest, FullRingLosesNothingAndReceptionResumes) {
  for (UartKind kind : kAllKinds) {
    SCOPED_TRACE(KindName(kind));
    Driver d(kind);
    d.Open(0x0001);
    std::string sent;
    // The pattern repeats after 251 bytes, so the 105 bytes sent beyond the first 4095 all differ
    // and each can be found at one place only.
    for (int i = 0; i < 4200; ++i) sent += static_cast<char>(i * 7 % 251);
    d.line.Put(sent);
    d.RunFor(20 * kTick);  // far longer than 4200 characters take at 115200 bit/s
    EXPECT_TRUE(kova::RxFull(d.p));
    EXPECT_TRUE(kova::RxAvailable(d.p));
    // One of the 4096 positions stays free, as a completely filled ring would have equal head and
    // tail and look empty. Bytes that found no room are not counted.
    EXPECT_EQ(d.p.ByteCounter, 4095);
    EXPECT_NE(d.Reg(5) & pc::kLsrOe, 0);  // the receiver overran meanwhile

    // Draining: the ring's 4095 bytes first, unchanged; then what the UART kept through
    // its overrun (its FIFO, or the last byte in RBR), in the order it came.
    std::string got;
    while (kova::RxAvailable(d.p)) got += static_cast<char>(kova::RxTake(d.p));
    ASSERT_GT(got.size(), 4095u);
    ASSERT_LE(got.size(), 4095u + 16u);
    EXPECT_TRUE(got.compare(0, 4095, sent, 0, 4095) == 0);
    size_t from = 4095;
    for (size_t i = 4095; i < got.size(); ++i) {
      // Searching onward from the last match allows gaps where the overrun lost bytes, but fails
      // on a repeated or reordered one.
      from = sent.find(got[i], from);
      ASSERT_NE(from, std::string::npos) << "byte " << i << " was never sent after the last";
      ++from;
    }

    d.line.Put("after");
    d.RunFor(kTick);
    EXPECT_EQ(d.TakeAll(), "after");
  }
}

TEST(ReceiveTest, LoopbackByteComesBackOnceThroughThePoll) {
  for (UartKind kind : {UartKind::k8250, UartKind::k16550A}) {
    SCOPED_TRACE(KindName(kind));
    Driver d(kind);
    d.Open(0x000C);
    // The loop bit is added to the current MCR value, so OUT2 stays set as Open left it.
    d.m.pc.WritePort(kBase + 4, static_cast<uint8_t>(d.Reg(4) | pc::kMcrLoop));
    kova::SendByte(d.p, 'Q');
    d.RunFor(kTick);
    EXPECT_EQ(d.p.RxHead, d.p.RxTail);  // nothing arrives by interrupt in loopback
    // This call itself fetches the byte from the UART into the ring. That path leaves ByteCounter
    // at 0, unlike reception by interrupt.
    EXPECT_TRUE(kova::RxAvailable(d.p));
    EXPECT_EQ(kova::RxTake(d.p), 'Q');
    EXPECT_FALSE(kova::RxAvailable(d.p));
    EXPECT_EQ(d.p.ByteCounter, 0);
    EXPECT_EQ(d.line.sent, "");
  }
}

TEST(ReceiveTest, LoopbackPollTakesOneBytePerCall) {
  Driver d(UartKind::k16550A);
  d.Open(0x000C);
  d.m.pc.WritePort(kBase + 4, static_cast<uint8_t>(d.Reg(4) | pc::kMcrLoop));
  kova::SendString(d.p, "abc");
  d.RunFor(kTick);
  // The head starts at 1, so each call moves it one step even when the ring already holds a byte.
  // The third byte is fetched inside TakeAll.
  EXPECT_TRUE(kova::RxAvailable(d.p));
  EXPECT_EQ(d.p.RxHead, 2);
  EXPECT_TRUE(kova::RxAvailable(d.p));
  EXPECT_EQ(d.p.RxHead, 3);
  EXPECT_EQ(d.TakeAll(), "abc");
}

// An unanswered port reads as all ones, so the loop and data-ready bits both seem set. The head
// staying at 1 shows that no phantom byte was stored.
TEST(ReceiveTest, AbsentPortInLoopbackIsNeverPolled) {
  Driver d(UartKind::k16550A, false);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(kova::RxAvailable(d.p));
  EXPECT_EQ(d.p.RxHead, 1);
}

TEST(ReceiveTest, FifoHandlerWithNothingWaitingStillEndsTheInterrupt) {
  Driver d(UartKind::k16550A);
  d.Open(0x000C);
  d.pic().SetIrqLevel(4, true);
  // Puts IRQ 4 in service by hand, giving 0x10, because the handler is called directly below.
  // Without its end-of-interrupt the 8259 would keep holding back IRQ 4 and the lines of lower
  // priority.
  d.pic().Acknowledge(4);
  ASSERT_EQ(d.pic().isr(), 0x10);
  kova::FifoReceiveHandler(&d.p);
  EXPECT_EQ(d.p.RxHead, 1);
  EXPECT_EQ(d.p.ByteCounter, 0);
  EXPECT_EQ(d.pic().isr(), 0x00);
}

TEST(TransmitTest, EmptyRegisterWritesAtOnce) {
  Driver d(UartKind::k16550A);
  d.Open(0x0001);
  // 99 is a marker: it turns to 0 only if the send resets the counter, as no virtual time passes
  // for a tick to change it.
  d.p.TickCounter = 99;
  const Nanos t = d.m.host.Now();
  kova::SendByte(d.p, 'x');
  EXPECT_EQ(d.m.host.Now(), t);
  EXPECT_EQ(d.p.TickCounter, 0);
  d.p.TickCounter = 99;
  kova::SendString(d.p, "");
  EXPECT_EQ(d.p.TickCounter, 99);  // an empty string sends nothing and clears nothing
  d.RunFor(kTick);
  EXPECT_EQ(d.line.sent, "x");
}

TEST(TransmitTest, RegisterThatNeverEmptiesTimesOut) {
  struct Case {
    std::string text;  // one byte goes through SendByte, more through SendString
    uint64_t ticks;
  };
  // SendByte gives up after 8 ticks, while SendString spends 5 on each byte: 2 bytes take 10 ticks
  // and 4 take 20.
  for (const Case& c : {Case{"a", 8}, Case{"ab", 10}, Case{"abcd", 20}}) {
    SCOPED_TRACE(c.text);
    Driver d(UartKind::k8250);
    // THR stays full until the first character has left, about 103 ticks, so even the longest case
    // of 20 ticks ends by time-out.
    d.Open(0xFFFF);                // about 5.7 s a character
    d.m.pc.WritePort(kBase, '1');  // into the shift register
    d.m.pc.WritePort(kBase, '2');  // waits in THR
    ASSERT_EQ(d.Reg(5) & pc::kLsrThre, 0);
    const uint64_t start = d.m.pc.ticks();
    if (c.text.size() == 1) {
      kova::SendByte(d.p, static_cast<uint8_t>(c.text[0]));
    } else {
      kova::SendString(d.p, c.text);
    }
    EXPECT_EQ(d.m.pc.ticks() - start, c.ticks);
  }
}

// The all-ones reading of an absent port also shows THRE as set, so a send has no full register to
// wait for and the clock must stand still.
TEST(TransmitTest, AbsentPortNeverWaits) {
  Driver d(UartKind::k16550A, false);
  const Nanos t = d.m.host.Now();
  kova::SendByte(d.p, 'x');
  kova::SendString(d.p, "dial");
  EXPECT_EQ(d.m.host.Now(), t);
}

}  // namespace
