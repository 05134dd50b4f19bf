#include "pc/uart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pc/com_ports.h"
#include "pc/host_interface.h"
#include "pc/pc.h"
#include "tests/rig.h"

namespace {

using pc::Nanos;
using pc::RxByte;
using pc::Uart;
using pc::UartKind;

// A line that records what the UART does to it and hands out scripted bytes.
class FakeLine final : public pc::Line {
 public:
  pc::LineInitialState initial{0x03, 0x03};
  std::deque<RxByte> incoming;
  std::vector<uint8_t> sent;
  std::vector<std::pair<uint16_t, uint8_t>> line_controls;
  std::vector<std::pair<bool, bool>> modem_controls;
  uint8_t modem = 0;
  bool absent = false;
  bool unplugged = false;
  // A line that opens at the first touch: what it has then.
  bool opens_on_touch = false;
  pc::LineInitialState opened{0x03, 0x03};
  uint8_t opened_modem = 0;
  bool absent_when_touched = false;
  int touches = 0;

  bool Touch() override {
    ++touches;
    absent = absent_when_touched;
    if (!opens_on_touch) return false;
    initial = opened;
    modem = opened_modem;
    return true;
  }
  pc::LineInitialState InitialState() override { return initial; }
  size_t Receive(RxByte* out, size_t max) override {
    size_t n = 0;
    while (n < max && !incoming.empty()) {
      out[n++] = incoming.front();
      incoming.pop_front();
    }
    return n;
  }
  bool Transmit(uint8_t byte) override {
    sent.push_back(byte);
    return true;
  }
  void SetLineControl(uint16_t divisor, uint8_t lcr) override {
    line_controls.emplace_back(divisor, lcr);
  }
  void SetModemControl(bool dtr, bool rts) override { modem_controls.emplace_back(dtr, rts); }
  uint8_t ModemStatus() override { return modem; }
  bool Absent() const override { return absent; }
  bool Unplugged() const override { return unplugged; }

  void Bytes(int n, uint8_t first = 0) {
    for (int i = 0; i < n; ++i) incoming.push_back({static_cast<uint8_t>(first + i), 0});
  }
};

constexpr uint16_t kRbr = pc::kUartRbrThr, kIer = pc::kUartIer, kIir = pc::kUartIirFcr,
                   kLcr = pc::kUartLcr, kMcr = pc::kUartMcr, kLsr = pc::kUartLsr,
                   kMsr = pc::kUartMsr, kScr = pc::kUartScr;

// 1200 bit/s, 8N1: ten bits of 1/1200 s.
constexpr uint16_t kDivisor1200 = 0x60;
constexpr Nanos kChar1200 = 8'333'333;

class UartTest : public ::testing::Test {
 protected:
  // A chip as the PC attaches it: synchronised once at time 0.
  Uart& Make(UartKind kind) {
    uart_ = std::make_unique<Uart>(kind, line_, [this](bool level) { irq_.push_back(level); });
    uart_->Sync(0);
    uart_->RunUntil(0);
    return *uart_;
  }
  // The driver's UartInit: divisor through DLAB, LCR back, OUT2, one RBR read, IER 1.
  void DriverInit(uint16_t divisor) {
    const uint8_t lcr = uart_->In(kLcr);
    uart_->Out(kLcr, pc::kLcrDlab);
    uart_->Out(0, static_cast<uint8_t>(divisor & 0xFF));
    uart_->Out(1, static_cast<uint8_t>(divisor >> 8));
    uart_->Out(kLcr, lcr);
    uart_->Out(kMcr, static_cast<uint8_t>(uart_->In(kMcr) | pc::kMcrOut2));
    (void)uart_->In(kRbr);
    uart_->Out(kIer, pc::kIerErbfi);
  }
  // An interrupt window at time t.
  void At(Nanos t) {
    uart_->Sync(t);
    uart_->RunUntil(t);
  }

  FakeLine line_;
  std::unique_ptr<Uart> uart_;
  std::vector<bool> irq_;  // every change of the interrupt output
};

TEST_F(UartTest, Detect16550SequenceOnEachKind) {
  struct Case {
    UartKind kind;
    uint8_t iir_fifo_on;
  };
  for (const Case& c : {Case{UartKind::k16550A, 0xC1}, Case{UartKind::k16550, 0x81},
                        Case{UartKind::k16450, 0x01}, Case{UartKind::k8250, 0x01}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Uart& u = Make(c.kind);
    u.Out(kIir, 0x07);
    EXPECT_EQ(u.In(kIir), c.iir_fifo_on);
    u.Out(kIir, 0x00);
    EXPECT_EQ(u.In(kIir), 0x01);
  }
}

TEST_F(UartTest, PowerOnRegistersFollowTheLine) {
  line_.initial = {0x1A, 0x01};  // 7E1, DTR on
  line_.modem = pc::kModemCts | pc::kModemDcd;
  Uart& u = Make(UartKind::k16550A);
  EXPECT_EQ(u.In(kLcr), 0x1A);
  EXPECT_EQ(u.In(kMcr), 0x01);
  EXPECT_EQ(u.In(kIer), 0x00);
  EXPECT_EQ(u.In(kIir), 0x01);
  EXPECT_EQ(u.In(kLsr), 0x60);
  EXPECT_EQ(u.In(kMsr), pc::kModemCts | pc::kModemDcd);
  // Nothing is pushed to the line before the program writes a register.
  EXPECT_TRUE(line_.line_controls.empty());
  EXPECT_TRUE(line_.modem_controls.empty());
  EXPECT_TRUE(irq_.empty());
}

TEST_F(UartTest, DriverInitGivesOneLineControlCall) {
  Make(UartKind::k16450);
  DriverInit(kDivisor1200);
  ASSERT_EQ(line_.line_controls.size(), 1u);
  EXPECT_EQ(line_.line_controls[0], std::make_pair(kDivisor1200, uint8_t{0x03}));
  EXPECT_TRUE(line_.modem_controls.empty());  // OUT2 is not a line output

  // The same pair again is no change; a new LCR (here: break on) is.
  DriverInit(kDivisor1200);
  uart_->Out(kLcr, pc::kLcrBreak | 0x03);
  ASSERT_EQ(line_.line_controls.size(), 2u);
  EXPECT_EQ(line_.line_controls[1], std::make_pair(kDivisor1200, uint8_t{pc::kLcrBreak | 0x03}));
  // The divisor latch reads back with DLAB set.
  uart_->Out(kLcr, pc::kLcrDlab | 0x03);
  EXPECT_EQ(uart_->In(0), kDivisor1200);
  EXPECT_EQ(uart_->In(1), 0x00);
}

TEST_F(UartTest, CharacterTimeFromDivisorAndLcr) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    Nanos expected;
  };
  for (const Case& c : {
           Case{kDivisor1200, 0x03, kChar1200},  // 8N1: 10 bits
           Case{kDivisor1200, 0x1B, 9'166'666},  // 8E1: 11 bits
           Case{kDivisor1200, 0x07, 9'166'666},  // 8N2: 11 bits
           Case{kDivisor1200, 0x04, 6'250'000},  // 5N1.5: 7.5 bits
           Case{kDivisor1200, 0x02, 7'500'000},  // 7N1: 9 bits
           Case{1, 0x03, 86'805},                // 115200 bit/s
           Case{0, 0x03, 5'688'888'888},         // divisor 0 divides by 65536
       }) {
    SCOPED_TRACE(testing::Message() << c.divisor << " lcr " << int{c.lcr});
    Uart& u = Make(UartKind::k16550A);
    u.Out(kLcr, pc::kLcrDlab);
    u.Out(0, static_cast<uint8_t>(c.divisor & 0xFF));
    u.Out(1, static_cast<uint8_t>(c.divisor >> 8));
    u.Out(kLcr, c.lcr);
    EXPECT_EQ(u.CharacterTime(), c.expected);
  }
}

TEST_F(UartTest, BytesEnterOneCharacterTimeApart) {
  Uart& u = Make(UartKind::k16550A);
  DriverInit(kDivisor1200);
  u.Out(kIir, 0x07);
  const Nanos t0 = 10 * pc::kMillisecond;
  At(t0);
  line_.Bytes(3, 'a');
  // Seen at the window at 30 ms: the three ended by then, the first two characters earlier.
  const Nanos first = 30 * pc::kMillisecond - 2 * kChar1200;
  u.Sync(30 * pc::kMillisecond);
  EXPECT_EQ(u.NextEvent(), first);
  struct Step {
    Nanos t;
    int in_fifo;
  };
  for (const Step& s : {Step{first - 1, 0}, Step{first, 1}, Step{first + kChar1200 - 1, 1},
                        Step{first + kChar1200, 2}, Step{first + 2 * kChar1200, 3}}) {
    u.RunUntil(s.t);
    EXPECT_EQ(u.rx_fifo_count(), s.in_fifo) << s.t;
  }
  EXPECT_EQ(u.In(kRbr), 'a');
  EXPECT_EQ(u.In(kRbr), 'b');
  EXPECT_EQ(u.In(kRbr), 'c');
}

TEST_F(UartTest, WhenABatchFromTheLineEntersTheReceiver) {
  const Nanos c = kChar1200;
  const Nanos ms = pc::kMillisecond;
  struct Case {
    const char* what;
    Nanos last_byte;  // a byte received before, or -1
    Nanos previous_window, window;
    int bytes;
    Nanos first;
  };
  for (const Case& k : {
           Case{"a lone byte enters at the window", -1, 10 * ms, 30 * ms, 1, 30 * ms},
           Case{"a batch ends at the window", -1, 10 * ms, 100 * ms, 5, 100 * ms - 4 * c},
           Case{"never before the previous window", -1, 10 * ms, 12 * ms, 3, 10 * ms},
           Case{"one character after the byte before", 9 * ms, 10 * ms, 11 * ms, 1, 9 * ms + c},
       }) {
    SCOPED_TRACE(k.what);
    Uart& u = Make(UartKind::k16450);
    DriverInit(kDivisor1200);
    if (k.last_byte >= 0) {
      line_.Bytes(1);
      At(k.last_byte);
      ASSERT_EQ(u.rx_fifo_count(), 1);
    }
    At(k.previous_window);
    line_.Bytes(k.bytes);
    u.Sync(k.window);
    EXPECT_EQ(u.NextEvent(), k.first);
  }
}

TEST_F(UartTest, OverrunKeepsFifoOrOverwritesRbr) {
  struct Case {
    UartKind kind;
    uint8_t fcr;
    int kept;
    uint8_t first_read;
  };
  // 20 bytes nobody reads: the FIFO keeps the first 16; a lone RBR ends with the last byte.
  for (const Case& c : {Case{UartKind::k16550A, 0x07, 16, 0}, Case{UartKind::k16450, 0x00, 1, 19},
                        Case{UartKind::k16550A, 0x00, 1, 19}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Uart& u = Make(c.kind);
    DriverInit(kDivisor1200);
    u.Out(kIir, c.fcr);
    line_.Bytes(20);
    At(kChar1200);
    At(30 * kChar1200);
    EXPECT_EQ(u.rx_fifo_count(), c.kept);
    EXPECT_EQ(u.In(kLsr) & (pc::kLsrOe | pc::kLsrDr), pc::kLsrOe | pc::kLsrDr);
    EXPECT_EQ(u.In(kLsr) & pc::kLsrOe, 0);
    for (int i = 0; i < c.kept; ++i) EXPECT_EQ(u.In(kRbr), c.first_read + i);
    EXPECT_EQ(u.In(kLsr) & pc::kLsrDr, 0);
  }
}

TEST_F(UartTest, HostQueueStopsTakingFromAFullLine) {
  Uart& u = Make(UartKind::k16550A);
  line_.Bytes(100);
  u.Sync(1);
  EXPECT_EQ(u.host_queue_count(), Uart::kHostQueueDepth);
  EXPECT_EQ(line_.incoming.size(), 100u - Uart::kHostQueueDepth);
  // Once the receiver has taken bytes (at 0 to 10 character times), the next window takes
  // more in.
  u.RunUntil(1 + 10 * u.CharacterTime());
  At(2 + 10 * u.CharacterTime());
  EXPECT_EQ(u.host_queue_count(), Uart::kHostQueueDepth);
  EXPECT_EQ(line_.incoming.size(), 100u - Uart::kHostQueueDepth - 11);
}

TEST_F(UartTest, InterruptPrioritiesAndTheirClearing) {
  Uart& u = Make(UartKind::k16450);
  DriverInit(kDivisor1200);
  // All four sources at once: a byte with a parity error, a CTS change, THR empty.
  line_.incoming.push_back({'x', pc::kLineParity});
  line_.modem = pc::kModemCts;
  u.Out(kIer, pc::kIerErbfi | pc::kIerEtbei | pc::kIerElsi |
                  pc::kIerEdssi);  // enabling THRE with THR empty raises it
  At(1);
  struct Step {
    uint16_t read;  // the register read after IIR
    uint8_t iir;    // IIR before that read
  };
  for (const Step& s : {Step{kLsr, 0x06}, Step{kRbr, 0x04}, Step{kIir, 0x02}, Step{kMsr, 0x00}}) {
    EXPECT_EQ(u.In(kIir), s.iir);
    if (s.read != kIir) (void)u.In(s.read);
  }
  EXPECT_EQ(u.In(kIir), 0x01);
  EXPECT_FALSE(u.interrupt_output());

  // Writing THR clears a pending THRE interrupt too; it returns when THR empties into the
  // shift register (at once here, the shift register being free).
  u.Out(kIer, 0x00);
  u.Out(kIer, pc::kIerEtbei);
  EXPECT_EQ(u.In(kIir), 0x02);
  u.Out(kRbr, 'A');  // THR -> shift register: THR empty again
  u.Out(kRbr, 'B');  // waits in THR
  EXPECT_EQ(u.In(kIir), 0x01);
  u.RunUntil(1 + kChar1200);
  EXPECT_EQ(u.In(kIir), 0x02);
}

TEST_F(UartTest, CharacterTimeoutBelowTheTriggerLevel) {
  Uart& u = Make(UartKind::k16550A);
  DriverInit(kDivisor1200);
  u.Out(kIir, 0x47);  // FIFOs on, trigger level 4
  line_.Bytes(2, 'a');
  At(0);
  u.RunUntil(kChar1200);  // the second byte is in at one character time
  ASSERT_EQ(u.rx_fifo_count(), 2);
  EXPECT_EQ(u.In(kIir), 0xC1);
  u.RunUntil(5 * kChar1200 - 1);
  EXPECT_EQ(u.In(kIir), 0xC1);
  EXPECT_FALSE(u.interrupt_output());
  u.RunUntil(5 * kChar1200);
  EXPECT_EQ(u.In(kIir), 0xCC);
  EXPECT_TRUE(u.interrupt_output());
  // Reading one byte clears the time-out and restarts its timer.
  EXPECT_EQ(u.In(kRbr), 'a');
  EXPECT_EQ(u.In(kIir), 0xC1);
  At(9 * kChar1200);
  EXPECT_EQ(u.In(kIir), 0xCC);
  EXPECT_EQ(u.In(kRbr), 'b');
  EXPECT_EQ(u.NextEvent(), pc::kNever);  // an empty FIFO times out never

  // At the trigger level the received-data interrupt comes with the byte.
  line_.Bytes(4, 'c');
  At(10 * kChar1200);  // they came after the window at 9 character times
  u.RunUntil(12 * kChar1200 - 1);
  EXPECT_EQ(u.In(kIir), 0xC1);
  u.RunUntil(12 * kChar1200);
  EXPECT_EQ(u.In(kIir), 0xC4);
  EXPECT_EQ(u.In(kRbr), 'c');
  EXPECT_EQ(u.In(kIir), 0xC1);  // below the level again
}

TEST_F(UartTest, LineErrorsReachLsrWithTheirByte) {
  // A script: run to a time, or read LSR or RBR and expect a value.
  enum Op { kRun, kReadLsr, kReadRbr };
  struct Step {
    Op op;
    Nanos value;  // the time to run to, or the value read
  };
  struct Case {
    UartKind kind;
    uint8_t fcr;
    std::vector<Step> script;
  };
  const Nanos c = kChar1200;
  const std::vector<Case> cases = {
      // FIFO mode: all three are in before the program looks. Bit 7 tells of the bad bytes
      // behind RBR; each byte's own error shows when it reaches RBR.
      {UartKind::k16550A,
       0x07,
       {{kRun, 2 * c},
        {kReadLsr, 0xE1},
        {kReadRbr, 'a'},
        {kReadLsr, 0xF1},
        {kReadLsr, 0xE1},
        {kReadRbr, 0},
        {kReadLsr, 0xE9},
        {kReadRbr, 'c'},
        {kReadLsr, 0xE0},
        {kReadLsr, 0x60}}},
      // No FIFO: read each as it comes.
      {UartKind::k8250,
       0x00,
       {{kRun, 0},
        {kReadLsr, 0x61},
        {kReadRbr, 'a'},
        {kRun, c},
        {kReadLsr, 0x71},
        {kReadLsr, 0x61},
        {kReadRbr, 0},
        {kRun, 2 * c},
        {kReadLsr, 0x69},
        {kReadRbr, 'c'},
        {kReadLsr, 0x60}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.kind));
    Uart& u = Make(test.kind);
    DriverInit(kDivisor1200);
    u.Out(kIir, test.fcr);
    line_.incoming.push_back({'a', 0});
    line_.incoming.push_back({0, pc::kLineBreak});
    line_.incoming.push_back({'c', pc::kLineFraming});
    At(0);
    for (size_t i = 0; i < test.script.size(); ++i) {
      const Step& s = test.script[i];
      if (s.op == kRun) {
        u.RunUntil(s.value);
      } else {
        EXPECT_EQ(u.In(s.op == kReadLsr ? kLsr : kRbr), s.value) << "step " << i;
      }
    }
  }
}

TEST_F(UartTest, ModemDeltasSetOnChangesAndClearOnRead) {
  struct Case {
    uint8_t from, to, deltas;
  };
  using pc::kModemCts, pc::kModemDcd, pc::kModemDsr, pc::kModemRi;
  for (const Case& c : {
           Case{0, kModemCts, pc::kMsrDcts},
           Case{kModemCts, 0, pc::kMsrDcts},
           Case{0, kModemDsr | kModemDcd, pc::kMsrDdsr | pc::kMsrDdcd},
           Case{0, kModemRi, 0},             // RI coming on is no TERI
           Case{kModemRi, 0, pc::kMsrTeri},  // RI going off is
           Case{kModemCts, kModemCts, 0},
       }) {
    SCOPED_TRACE(testing::Message() << int{c.from} << " -> " << int{c.to});
    line_.modem = c.from;
    Uart& u = Make(UartKind::k16550A);
    DriverInit(kDivisor1200);
    u.Out(kIer, pc::kIerEdssi);
    line_.modem = c.to;
    At(1);
    EXPECT_EQ(u.In(kIir), c.deltas ? 0x00 : 0x01);
    EXPECT_EQ(u.interrupt_output(), c.deltas != 0);
    EXPECT_EQ(u.In(kMsr), c.to | c.deltas);
    EXPECT_EQ(u.In(kMsr), c.to);
    EXPECT_EQ(u.In(kIir), 0x01);
  }
}

TEST_F(UartTest, ThreWaitsOneCharacterTime) {
  Uart& u = Make(UartKind::k16450);
  DriverInit(kDivisor1200);
  // The line gets each byte as it starts out (a host line spends its own wire time).
  u.Out(kRbr, 'A');  // straight into the shift register
  EXPECT_EQ(u.In(kLsr), pc::kLsrThre);
  EXPECT_EQ(line_.sent, std::vector<uint8_t>{'A'});
  u.Out(kRbr, 'B');  // waits in THR
  EXPECT_EQ(u.In(kLsr), 0x00);
  u.RunUntil(kChar1200 - 1);
  EXPECT_EQ(u.In(kLsr), 0x00);
  EXPECT_EQ(line_.sent, std::vector<uint8_t>{'A'});
  u.RunUntil(kChar1200);
  EXPECT_EQ(line_.sent, (std::vector<uint8_t>{'A', 'B'}));
  EXPECT_EQ(u.In(kLsr), pc::kLsrThre);
  u.RunUntil(2 * kChar1200);
  EXPECT_EQ(u.In(kLsr), pc::kLsrThre | pc::kLsrTemt);
  EXPECT_EQ(u.NextEvent(), pc::kNever);
}

// The chip keeps its next event up to date itself: a register access that moves it shows in
// NextEvent at once, before any event runs.
TEST_F(UartTest, NextEventFollowsEveryAccessThatMovesIt) {
  const Nanos c = kChar1200;
  const Nanos c2400 = 4'166'666;
  struct Case {
    const char* what;
    std::function<void(Uart&)> access;
    Nanos next;
  };
  for (const Case& k : {
           Case{"the FIFO time-out, four characters after the last byte", [](Uart&) {}, 5 * c},
           Case{"an RBR read restarts the time-out",
                [c](Uart& u) {
                  u.RunUntil(3 * c);
                  (void)u.In(kRbr);
                },
                7 * c},
           Case{"a THR write starts the shift register", [](Uart& u) { u.Out(kRbr, 'x'); }, 2 * c},
           Case{"a new divisor moves the time-out",
                [](Uart& u) {
                  u.Out(kLcr, pc::kLcrDlab);
                  u.Out(0, 0x30);
                  u.Out(kLcr, 0x03);
                },
                c + 4 * c2400},
           Case{"clearing the receive FIFO drops the time-out", [](Uart& u) { u.Out(kIir, 0x03); },
                pc::kNever},
           Case{"the FIFOs off: no time-out", [](Uart& u) { u.Out(kIir, 0x00); }, pc::kNever},
       }) {
    SCOPED_TRACE(k.what);
    Uart& u = Make(UartKind::k16550A);
    DriverInit(kDivisor1200);
    u.Out(kIir, 0x07);
    line_.Bytes(2, 'a');
    At(c);  // the two came by then: in at 0 and at one character time
    ASSERT_EQ(u.rx_fifo_count(), 2);
    k.access(u);
    EXPECT_EQ(u.NextEvent(), k.next);
  }
}

TEST_F(UartTest, TransmitFifoHoldsSixteenBehindTheShiftRegister) {
  Uart& u = Make(UartKind::k16550A);
  DriverInit(kDivisor1200);
  u.Out(kIir, 0x07);
  for (int i = 0; i < 20; ++i) u.Out(kRbr, static_cast<uint8_t>(i));
  u.RunUntil(16 * kChar1200 - 1);
  EXPECT_EQ(line_.sent.size(), 16u);  // each as it started out
  EXPECT_EQ(u.In(kLsr) & (pc::kLsrThre | pc::kLsrTemt), 0);
  u.RunUntil(16 * kChar1200);  // the last byte moves into the shift register
  EXPECT_EQ(u.In(kLsr) & (pc::kLsrThre | pc::kLsrTemt), pc::kLsrThre);
  u.RunUntil(17 * kChar1200);
  ASSERT_EQ(line_.sent.size(), 17u);  // one in the shift register and 16 queued; 3 dropped
  for (int i = 0; i < 17; ++i) EXPECT_EQ(line_.sent[i], i);
  EXPECT_EQ(u.In(kLsr), pc::kLsrThre | pc::kLsrTemt);
}

TEST_F(UartTest, LoopbackFeedsTheReceiverAndCutsTheInterrupt) {
  Uart& u = Make(UartKind::k16550A);
  DriverInit(kDivisor1200);
  ASSERT_FALSE(u.interrupt_output());
  u.Out(kMcr, pc::kMcrLoop | pc::kMcrOut2 | pc::kMcrDtr);
  EXPECT_EQ(line_.modem_controls.back(), std::make_pair(false, false));  // real outputs off

  line_.Bytes(1, 'L');  // the line is disconnected from the receiver
  u.Out(kRbr, 'x');
  At(kChar1200 - 1);
  EXPECT_EQ(u.In(kLsr) & pc::kLsrDr, 0);
  At(kChar1200);
  EXPECT_TRUE(line_.sent.empty());
  EXPECT_EQ(u.In(kIir) & 0x0F, pc::kIirReceivedData);  // the poll finds it in IIR ...
  EXPECT_FALSE(u.interrupt_output());                  // ... but the interrupt line stays low
  EXPECT_EQ(u.In(kRbr), 'x');
  At(3 * kChar1200);
  EXPECT_EQ(u.In(kLsr) & pc::kLsrDr, 0);

  // Leaving loopback brings back the real outputs and the interrupt line.
  u.Out(kRbr, 'y');
  At(4 * kChar1200);
  u.Out(kMcr, pc::kMcrOut2 | pc::kMcrDtr | pc::kMcrRts);
  EXPECT_EQ(line_.modem_controls.back(), std::make_pair(true, true));
  EXPECT_TRUE(u.interrupt_output());
  EXPECT_EQ(irq_, std::vector<bool>{true});
}

TEST_F(UartTest, LoopbackWiresOutputsToInputs) {
  struct Case {
    uint8_t mcr;
    uint8_t inputs;
  };
  using pc::kMcrDtr, pc::kMcrOut1, pc::kMcrOut2, pc::kMcrRts;
  for (const Case& c : {Case{kMcrDtr, pc::kModemDsr}, Case{kMcrRts, pc::kModemCts},
                        Case{kMcrOut1, pc::kModemRi}, Case{kMcrOut2, pc::kModemDcd},
                        Case{kMcrDtr | kMcrRts | kMcrOut1 | kMcrOut2, pc::kMsrInputs}}) {
    SCOPED_TRACE(int{c.mcr});
    line_.modem = pc::kModemCts | pc::kModemDsr;  // the real inputs no longer count
    Uart& u = Make(UartKind::k16450);
    u.Out(kMcr, 0x00);
    (void)u.In(kMsr);
    u.Out(kMcr, static_cast<uint8_t>(pc::kMcrLoop | c.mcr));
    At(1);
    EXPECT_EQ(u.In(kMsr) & pc::kMsrInputs, c.inputs);
    // Leaving loopback: the line's inputs again, the changes as deltas.
    u.Out(kMcr, 0x00);
    const uint8_t msr = u.In(kMsr);
    EXPECT_EQ(msr & pc::kMsrInputs, pc::kModemCts | pc::kModemDsr);
    EXPECT_EQ(msr & pc::kMsrDcts, (c.inputs & pc::kModemCts) ? 0 : pc::kMsrDcts);
  }
}

TEST_F(UartTest, Out2GatesTheInterruptAndEachChangeIsOneCall) {
  Uart& u = Make(UartKind::k16450);
  DriverInit(kDivisor1200);
  u.Out(kMcr, pc::kMcrDtr | pc::kMcrRts);  // OUT2 off
  line_.Bytes(1);
  At(1);
  EXPECT_EQ(u.In(kIir), 0x04);
  EXPECT_TRUE(irq_.empty());
  u.Out(kMcr, pc::kMcrDtr | pc::kMcrRts | pc::kMcrOut2);
  u.Out(kMcr, pc::kMcrDtr | pc::kMcrRts | pc::kMcrOut2);
  EXPECT_EQ(irq_, std::vector<bool>{true});
  line_.Bytes(1);  // overrun: no new change, the line is already high
  At(2);
  At(2 * kChar1200);
  (void)u.In(kLsr);
  (void)u.In(kRbr);
  EXPECT_EQ(irq_, (std::vector<bool>{true, false}));
  u.Out(kMcr, pc::kMcrDtr | pc::kMcrRts);
  EXPECT_EQ(irq_, (std::vector<bool>{true, false}));
}

TEST_F(UartTest, ScratchRegisterExceptOnThe8250) {
  for (UartKind kind : {UartKind::k8250, UartKind::k16450, UartKind::k16550A}) {
    Uart& u = Make(kind);
    u.Out(kScr, 0x5A);
    EXPECT_EQ(u.In(kScr), kind == UartKind::k8250 ? 0xFF : 0x5A) << static_cast<int>(kind);
  }
}

TEST_F(UartTest, FifoEnableChangeClearsTheFifos) {
  Uart& u = Make(UartKind::k16550A);
  DriverInit(kDivisor1200);
  u.Out(kIir, 0x07);
  line_.Bytes(3);
  At(0);
  u.RunUntil(2 * kChar1200);
  ASSERT_EQ(u.rx_fifo_count(), 3);
  u.Out(kIir, 0x01);  // still on: nothing cleared
  EXPECT_EQ(u.rx_fifo_count(), 3);
  u.Out(kIir, 0x03);  // clear receive FIFO
  EXPECT_EQ(u.In(kLsr) & pc::kLsrDr, 0);
  line_.Bytes(1);
  At(3 * kChar1200);
  u.Out(kIir, 0x00);  // off: cleared
  EXPECT_EQ(u.In(kLsr) & pc::kLsrDr, 0);
  EXPECT_EQ(u.In(kIir), 0x01);

  // Clearing the transmit FIFO empties it at once; the byte in the shift register goes on.
  u.Out(kIir, 0x01);
  for (uint8_t b = 0; b < 3; ++b) u.Out(kRbr, b);
  EXPECT_EQ(u.In(kLsr) & (pc::kLsrThre | pc::kLsrTemt), 0);
  u.Out(kIir, 0x05);
  EXPECT_EQ(u.In(kLsr) & (pc::kLsrThre | pc::kLsrTemt), pc::kLsrThre);
}

// ---- On the PC's bus. ----

TEST(ComPortsTest, PortsAtTheirBasesAbsentOnesReadFF) {
  rig::Machine m;
  FakeLine com1, com3, absent;
  absent.absent = true;
  pc::ComPorts ports;
  ports.Wire(m.pc, 1, UartKind::k16550A, &com1);
  ports.Wire(m.pc, 2, UartKind::k16550A, nullptr);
  ports.Wire(m.pc, 3, UartKind::k16450, &com3);
  ports.Wire(m.pc, 4, UartKind::k16550A, &absent);
  EXPECT_NE(ports.uart(1), nullptr);
  EXPECT_EQ(ports.uart(2), nullptr);
  EXPECT_EQ(ports.uart(4), nullptr);

  m.pc.WritePort(0x3FF, 0x11);
  m.pc.WritePort(0x3EF, 0x33);
  EXPECT_EQ(m.pc.ReadPort(0x3FF), 0x11);
  EXPECT_EQ(m.pc.ReadPort(0x3EF), 0x33);
  EXPECT_EQ(m.pc.ReadPort(0x3FD), 0x60);
  for (const int base : {0x2F8, 0x2E8}) {
    for (int r = 0; r < 8; ++r) EXPECT_EQ(m.pc.ReadPort(static_cast<uint16_t>(base + r)), 0xFF);
  }
}

// A line opens when the program first touches its port's registers, and the chip takes the
// port's settings from it then; one that finds no device then is no chip at all. A line whose
// device is gone is a pulled cable: the chip keeps its registers and the line gets the writes.
TEST(ComPortsTest, FirstTouchOpensAndAGoneLineKeepsTheRegisters) {
  rig::Machine m;
  FakeLine com1, com2, com3;
  for (FakeLine* l : {&com1, &com2}) {
    l->initial = {0x03, 0x00};
    l->opens_on_touch = true;
    l->opened = {0x1B, 0x03};  // 8E1, DTR and RTS up
    l->opened_modem = 0xB0;
  }
  com3.absent_when_touched = true;
  pc::ComPorts ports;
  ports.Wire(m.pc, 1, UartKind::k16550A, &com1);
  ports.Wire(m.pc, 2, UartKind::k16550A, &com2);
  ports.Wire(m.pc, 3, UartKind::k16550A, &com3);
  EXPECT_EQ(ports.last_touched(), 0);

  EXPECT_EQ(m.pc.ReadPort(0x3FB), 0x1B);
  EXPECT_EQ(m.pc.ReadPort(0x3FC), 0x03);
  EXPECT_EQ(ports.last_touched(), 1);
  EXPECT_EQ(com1.touches, 1);
  EXPECT_EQ(com2.touches, 0) << "a port nobody touched stays closed";
  for (int r = 0; r < 8; ++r) EXPECT_EQ(m.pc.ReadPort(static_cast<uint16_t>(0x3E8 + r)), 0xFF);
  EXPECT_EQ(ports.last_touched(), 3);

  m.pc.WritePort(0x2FC, 0x0B);  // the first touch is a write: DTR, RTS, OUT2
  EXPECT_EQ(com2.touches, 1);
  EXPECT_EQ(m.pc.ReadPort(0x2FB), 0x1B);
  com2.unplugged = true;
  com2.modem = 0;
  m.pc.WritePort(0x2FB, 0x83);
  m.pc.WritePort(0x2F8, 0x0C);
  m.pc.WritePort(0x2F9, 0x00);
  m.pc.WritePort(0x2FB, 0x03);
  EXPECT_EQ(m.pc.ReadPort(0x2FB), 0x03);
  EXPECT_EQ(m.pc.ReadPort(0x2FC), 0x0B);
  EXPECT_EQ(ports.uart(2)->divisor(), 12);
  ASSERT_FALSE(com2.line_controls.empty());
  EXPECT_EQ(com2.line_controls.back(), (std::pair<uint16_t, uint8_t>{12, 0x03}));
  EXPECT_EQ(com1.touches + com2.touches, 2) << "touched once each";
}

// Each register read on the bus gives what the chip's own In gives, side effects included:
// a chip on the bus and one alone, programmed alike, read alike register by register.
TEST(ComPortsTest, EveryRegisterReadsOnTheBusAsTheChipGivesIt) {
  for (const UartKind kind : {UartKind::k8250, UartKind::k16550A}) {
    rig::Machine m;
    FakeLine bus_line, own_line;
    bus_line.modem = own_line.modem = 0xB0;
    pc::ComPorts ports;
    ports.Wire(m.pc, 2, kind, &bus_line);
    Uart own(kind, own_line, std::function<void(bool)>());
    constexpr uint16_t kBase = 0x2F8;
    auto write = [&](uint16_t offset, uint8_t value) {
      m.pc.WritePort(static_cast<uint16_t>(kBase + offset), value);
      own.Out(offset, value);
    };
    auto compare_all = [&](const char* when) {
      for (uint16_t r = 0; r < 8; ++r) {
        EXPECT_EQ(m.pc.ReadPort(static_cast<uint16_t>(kBase + r)), own.In(r))
            << when << ", register " << r << ", kind " << static_cast<int>(kind);
      }
    };
    write(pc::kUartIirFcr, 0x07);
    write(pc::kUartIer, 0x0F);
    write(pc::kUartMcr, 0x0B);
    write(pc::kUartScr, 0x5A);
    compare_all("first reads");
    compare_all("second reads");  // THRE and the modem deltas were cleared by the first
    write(pc::kUartLcr, 0x83);
    write(pc::kUartRbrThr, 0x30);
    write(pc::kUartIer, 0x01);
    compare_all("divisor latch");
    write(pc::kUartLcr, 0x03);
    compare_all("after the divisor");
  }
}

TEST(ComPortsTest, SharedIrqIsTheOrOfItsUarts) {
  rig::Machine m;
  FakeLine com1, com3;
  pc::ComPorts ports;
  ports.Wire(m.pc, 1, UartKind::k16550A, &com1);
  ports.Wire(m.pc, 3, UartKind::k16550A, &com3);
  // IRQ 4 stays masked, so its request bit shows the line without an interrupt taken.
  auto irq4 = [&] { return (m.pc.ReadPort(0x20) & 0x10) != 0; };
  auto raise = [&](uint16_t base, bool on) {
    // THRE with an empty THR raises at once; IER 0 drops it.
    m.pc.WritePort(static_cast<uint16_t>(base + 4), pc::kMcrOut2);
    m.pc.WritePort(static_cast<uint16_t>(base + 1), on ? pc::kIerEtbei : 0);
  };
  // Either may go up first and down first.
  using Pair = std::pair<uint16_t, uint16_t>;
  for (const auto& [first, second] : {Pair{0x3F8, 0x3E8}, Pair{0x3E8, 0x3F8}}) {
    SCOPED_TRACE(first);
    raise(first, true);
    EXPECT_TRUE(irq4());
    raise(second, true);
    raise(first, false);
    EXPECT_TRUE(irq4());
    raise(second, false);
    EXPECT_FALSE(irq4());
  }
}

// COM1 as a receive driver sets it up: 1200 bit/s 8N1, DTR, RTS and OUT2 on, the receive
// interrupt enabled and IRQ 4 unmasked.
void SetUpCom1Receiver(pc::Pc& pc) {
  pc.DisableInterrupts();
  pc.WritePort(0x3FB, 0x80);
  pc.WritePort(0x3F8, kDivisor1200);
  pc.WritePort(0x3F9, 0x00);
  pc.WritePort(0x3FB, 0x03);
  pc.WritePort(0x3FC, 0x0B);
  pc.WritePort(0x3F9, pc::kIerErbfi);
  pc.WritePort(0x21, static_cast<uint8_t>(pc.ReadPort(0x21) & ~0x10));
  pc.EnableInterrupts();
}

// A line with a time line of its own (a replay): it says when its next byte comes.
class TimedLine final : public pc::Line {
 public:
  std::deque<std::pair<Nanos, RxByte>> bytes;
  pc::LineInitialState InitialState() override { return {}; }
  bool Timed() const override { return true; }
  Nanos NextArrival() override { return bytes.empty() ? pc::kNever : bytes.front().first; }
  size_t Receive(RxByte* out, size_t max) override {
    if (max == 0 || bytes.empty()) return 0;
    out[0] = bytes.front().second;
    bytes.pop_front();
    return 1;
  }
  bool Transmit(uint8_t) override { return false; }
  void SetLineControl(uint16_t, uint8_t) override {}
  void SetModemControl(bool, bool) override {}
  uint8_t ModemStatus() override { return 0; }
};

}  // namespace

TEST(ComPortsTest, ReceivedBytesReachTheHandlerAtLineRate) {
  rig::Machine m;
  FakeLine line;
  pc::ComPorts ports;
  ports.Wire(m.pc, 1, UartKind::k16550A, &line);
  struct Seen {
    pc::Pc* pc;
    std::vector<std::pair<Nanos, uint8_t>> bytes;
  } seen{&m.pc, {}};
  // A FIFO receive handler: empties the FIFO, then the specific end of interrupt for IRQ 4.
  auto handler = [](void* context) {
    Seen& s = *static_cast<Seen*>(context);
    while (s.pc->ReadPort(0x3FD) & pc::kLsrDr)
      s.bytes.emplace_back(s.pc->Now(), s.pc->ReadPort(0x3F8));
    s.pc->WritePort(0x20, 0x64);
  };
  m.pc.SetVector(0x0C, {handler, &seen});
  SetUpCom1Receiver(m.pc);
  m.pc.WritePort(0x3FA, 0x07);

  const Nanos ms = pc::kMillisecond;
  m.host.At(10 * ms, [&] { line.Bytes(1, 'a'); });
  m.host.At(20 * ms, [&] { line.Bytes(2, 'b'); });
  while (seen.bytes.size() < 3) m.pc.IdleWait();
  // The lone byte at its window; the pair one character apart behind it.
  const std::vector<std::pair<Nanos, uint8_t>> expected = {
      {10 * ms, 'a'}, {10 * ms + kChar1200, 'b'}, {10 * ms + 2 * kChar1200, 'c'}};
  EXPECT_EQ(seen.bytes, expected);
}

// A program that polls and idles: a read of RBR with bytes left behind clears the character
// time-out and starts it again, and the PC wakes for the new one when it falls due, not at the
// event it had planned before the read (the line's next byte, due later).
TEST(ComPortsTest, APollerWakesForEachTimeOutAfterTheReadThatRestartedIt) {
  rig::Machine m;
  TimedLine line;
  const Nanos ms = pc::kMillisecond;
  constexpr Nanos kChar9600 = 1'041'666;
  line.bytes = {{ms, {'a', 0}}, {ms + kChar9600, {'b', 0}}, {30 * ms, {'c', 0}}};
  pc::ComPorts ports;
  ports.Wire(m.pc, 1, UartKind::k16550A, &line);
  SetUpCom1Receiver(m.pc);
  m.pc.WritePort(0x21, static_cast<uint8_t>(m.pc.ReadPort(0x21) | 0x10));  // polled: masked
  m.pc.WritePort(0x3FB, 0x83);
  m.pc.WritePort(0x3F8, 12);  // 9600 bit/s
  m.pc.WritePort(0x3FB, 0x03);
  m.pc.WritePort(0x3FA, 0xC7);  // FIFOs on, trigger level 14
  m.host.At(ms / 2, [] {});     // the host's first look at the line after the first touch
  std::vector<Nanos> timeouts;
  std::string read;
  while (read.size() < 3 && m.pc.Now() < 500 * ms) {
    m.pc.IdleWait();
    if ((m.pc.ReadPort(0x3FA) & 0x0F) != pc::kIirCharTimeout) continue;
    EXPECT_EQ(m.host.Now(), m.pc.Now()) << "woken at the time-out, " << read.size();
    timeouts.push_back(m.pc.Now());
    read += static_cast<char>(m.pc.ReadPort(0x3F8));
  }
  EXPECT_EQ(read, "abc");
  // Four characters after the last byte in, after the read of 'a', after 'c'.
  const std::vector<Nanos> expected = {ms + 5 * kChar9600, ms + 9 * kChar9600,
                                       30 * ms + 4 * kChar9600};
  EXPECT_EQ(timeouts, expected);
}

// A line with a time line of its own (a replay): each byte reaches the receiver at its time,
// never closer than one character to the byte before, with its errors; the PC waits for it
// knowing when it comes.
TEST(ComPortsTest, ATimedLinesBytesEnterAtTheirTimes) {
  rig::Machine m;
  TimedLine line;
  const Nanos ms = pc::kMillisecond;
  const Nanos t0 = 10 * ms;
  line.bytes = {{t0, {'a', 0}},
                {t0 + kChar1200, {'b', 0}},
                {t0 + 2 * kChar1200 + 5, {'c', 0}},
                {t0 + 2 * kChar1200 + 6, {'d', 0}},
                {60 * ms, {'e', pc::kLineFraming}}};
  pc::ComPorts ports;
  ports.Wire(m.pc, 1, UartKind::k16550A, &line);
  struct Seen {
    pc::Pc* pc;
    std::vector<std::tuple<Nanos, uint8_t, uint8_t>> bytes;
  } seen{&m.pc, {}};
  auto handler = [](void* context) {
    Seen& s = *static_cast<Seen*>(context);
    for (uint8_t lsr; (lsr = s.pc->ReadPort(0x3FD)) & pc::kLsrDr;) {
      s.bytes.emplace_back(s.pc->Now(), s.pc->ReadPort(0x3F8), lsr & pc::kLsrErrors);
    }
    s.pc->WritePort(0x20, 0x64);
  };
  m.pc.SetVector(0x0C, {handler, &seen});
  SetUpCom1Receiver(m.pc);
  while (seen.bytes.size() < 5 && m.pc.Now() < pc::kSecond) m.pc.IdleWait();
  const std::vector<std::tuple<Nanos, uint8_t, uint8_t>> expected = {
      {t0, 'a', 0},
      {t0 + kChar1200, 'b', 0},
      {t0 + 2 * kChar1200 + 5, 'c', 0},
      {t0 + 3 * kChar1200 + 5, 'd', 0},  // no sooner than a character after the one before
      {60 * ms, 'e', pc::kLsrFe}};
  EXPECT_EQ(seen.bytes, expected);
}
