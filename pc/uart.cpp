#include "pc/uart.h"

#include <algorithm>
#include <utility>

namespace pc {

namespace {

// FCR bits 6-7 to the receive trigger level in bytes.
constexpr std::array<int, 4> kTriggerLevels = {1, 4, 8, 14};

// The receive path steps its rings with a mask.
static_assert((Uart::kFifoDepth & (Uart::kFifoDepth - 1)) == 0);
static_assert((Uart::kHostQueueDepth & (Uart::kHostQueueDepth - 1)) == 0);

}  // namespace

Uart::Uart(UartKind kind, Line& line, Pic8259& pic, int irq)
    : kind_(kind), line_(line), timed_line_(line.Timed()), pic_(&pic), irq_(irq) {
  TakeInitialState();
}

Uart::Uart(UartKind kind, Line& line, std::function<void(bool)> interrupt_output)
    : kind_(kind),
      line_(line),
      timed_line_(line.Timed()),
      interrupt_function_(std::move(interrupt_output)) {
  TakeInitialState();
}

void Uart::FirstTouch() {
  touched_ = true;
  const bool opened = line_.Touch();
  absent_ = line_.Absent();
  answering_ = !absent_;
  // Nothing has written a register yet: the settings of a line opened just now replace the
  // ones taken before it was open.
  if (opened) TakeInitialState();
}

void Uart::TakeInitialState() {
  // The chip starts from the host port's settings: word length, parity, stop bits and the
  // DTR/RTS the open left. The divisor stays the model's own until the program sets one.
  const LineInitialState initial = line_.InitialState();
  unplugged_ = line_.Unplugged();
  lcr_ = static_cast<uint8_t>(initial.lcr & ~kLcrDlab);
  mcr_ = static_cast<uint8_t>(initial.mcr & (kMcrDtr | kMcrRts));
  pushed_dtr_ = mcr_ & kMcrDtr;
  pushed_rts_ = mcr_ & kMcrRts;
  msr_ = static_cast<uint8_t>(line_.ModemStatus() & kMsrInputs);
  UpdateCharacterTime();
  Reschedule();
}

void Uart::SetMonitor(LineMonitor* monitor) {
  monitor_ = monitor;
  if (!monitor_) return;
  // The settings the line has been given, if any yet: until the program sets them the line
  // keeps its own.
  if (line_control_pushed_) monitor_->LineControl(now_, pushed_divisor_, pushed_lcr_);
  monitor_->ModemLines(now_, mcr_, static_cast<uint8_t>(msr_ & kMsrInputs));
}

// ---- Register access. ----

void Uart::Out(uint16_t offset, uint8_t value) {
  Touch();
  WriteRegister(offset, value);
  Reschedule();
}

void Uart::WriteRegister(uint16_t offset, uint8_t value) {
  const bool dlab = lcr_ & kLcrDlab;
  switch (offset & 7) {
    case kUartRbrThr:
      if (dlab) {
        dll_ = value;
        UpdateCharacterTime();
      } else {
        WriteThr(value);
      }
      break;
    case kUartIer:
      if (dlab) {
        dlm_ = value;
        UpdateCharacterTime();
      } else {
        WriteIer(value);
      }
      break;
    case kUartIirFcr:
      WriteFcr(value);
      break;
    case kUartLcr:
      WriteLcr(value);
      break;
    case kUartMcr:
      WriteMcr(value);
      break;
    case kUartLsr:
    case kUartMsr:
      // Writing LSR or MSR is a factory test on the chip; no program relies on it.
      break;
    default:  // kUartScr
      scr_ = value;
      break;
  }
}

// RBR. Modified by: the receiver (a byte in from the line, or from THR in loopback), FCR
// clearing the receive FIFO, the program reading it.
uint8_t Uart::ReadRbr() {
  if (rx_count_ > 0) {
    rbr_ = rx_fifo_[rx_head_].data;
    rx_head_ = (rx_head_ + 1) & (kFifoDepth - 1);
    --rx_count_;
    if (rx_count_ > 0) ByteReachesRbr();
  }
  // A read restarts the time-out timer and clears a time-out that ran out.
  rx_activity_ = now_;
  timeout_pending_ = false;
  UpdateInterrupt();
  Reschedule();
  return rbr_;
}

// IIR. Reading it while THRE is the source clears the THRE interrupt.
uint8_t Uart::ReadIir() {
  const uint8_t id = InterruptId();
  if (id == kIirThre) {
    thre_pending_ = false;
    UpdateInterrupt();
  }
  uint8_t fifo_bits = 0;
  if (fifo_enabled_) fifo_bits = kind_ == UartKind::k16550A ? kIirFifo16550A : kIirFifo16550;
  return static_cast<uint8_t>(id | fifo_bits);
}

// LSR. OE, PE, FE and BI clear on every read; bit 7 stays while an error byte is still in the
// receive FIFO. DR, THRE and TEMT follow the FIFOs and the shift register.
uint8_t Uart::ReadLsrWithErrors() {
  uint8_t value = static_cast<uint8_t>(lsr_ & (kLsrErrors | kLsrFifoError));
  if (rx_count_ > 0) value |= kLsrDr;
  if (tx_count_ == 0) value |= kLsrThre;
  if (tx_count_ == 0 && !tsr_busy_) value |= kLsrTemt;
  const bool had_errors = lsr_ & kLsrErrors;
  lsr_ = static_cast<uint8_t>(lsr_ & ~kLsrErrors);
  if ((lsr_ & kLsrFifoError) && !ErrorInRxFifo()) {
    lsr_ = static_cast<uint8_t>(lsr_ & ~kLsrFifoError);
  }
  // Of LSR only the error bits raise an interrupt, and the output follows every other change
  // already: with no error bit to clear, the read changes nothing it drives.
  if (had_errors) UpdateInterrupt();
  return value;
}

// MSR. Modified by: the line's modem inputs (at Sync), MCR in loopback. The delta bits and
// TERI clear on read.
uint8_t Uart::ReadMsrWithDeltas() {
  const uint8_t value = msr_;
  msr_ = static_cast<uint8_t>(msr_ & ~kMsrDeltas);
  UpdateInterrupt();
  return value;
}

// THR. A byte goes into the transmit FIFO (the THR alone with the FIFOs off) and on into the
// shift register as soon as that is free.
void Uart::WriteThr(uint8_t value) {
  if (tx_count_ < FifoDepth()) {
    tx_fifo_[(tx_head_ + tx_count_) & (kFifoDepth - 1)] = value;
    ++tx_count_;
  } else if (!fifo_enabled_) {
    tx_fifo_[tx_head_] = value;  // a full THR is overwritten
  }
  // A full transmit FIFO drops the byte, as the chip does.
  thre_pending_ = false;
  if (!tsr_busy_) StartShifting();
  UpdateTransmitterStatus();
  UpdateInterrupt();
}

void Uart::WriteIer(uint8_t value) {
  const uint8_t old = ier_;
  ier_ = static_cast<uint8_t>(value & 0x0F);  // bits 4-7 are always 0
  // Enabling the THRE interrupt while the THR is empty raises it at once, as on the chip
  // (interrupt-driven senders start a transmission this way).
  if (!(old & kIerEtbei) && (ier_ & kIerEtbei) && tx_count_ == 0) thre_pending_ = true;
  UpdateInterrupt();
}

// FCR. The 8250 and 16450 have none: the write reaches nothing.
void Uart::WriteFcr(uint8_t value) {
  if (!HasFifos()) return;
  const bool enable = value & kFcrEnable;
  if (enable != fifo_enabled_) {
    ClearRxFifo();
    ClearTxFifo();
    fifo_enabled_ = enable;
  }
  // The other bits are programmed only together with the enable bit.
  if (enable) {
    if (value & kFcrClearRx) ClearRxFifo();
    if (value & kFcrClearTx) ClearTxFifo();
    fcr_trigger_ = static_cast<uint8_t>((value & kFcrTriggerMask) >> 6);
  }
  rx_trigger_ = fifo_enabled_ ? kTriggerLevels[fcr_trigger_] : 1;
  UpdateInterrupt();
}

void Uart::WriteLcr(uint8_t value) {
  lcr_ = value;
  UpdateCharacterTime();
  PushLineControl();
}

// MCR. DTR and RTS go to the line (both inactive in loopback); OUT2 gates the interrupt
// output; LOOP turns the chip back on itself.
void Uart::WriteMcr(uint8_t value) {
  const bool was_loop = mcr_ & kMcrLoop;
  mcr_ = static_cast<uint8_t>(value & kMcrMask);
  PushModemControl();
  if (mcr_ & kMcrLoop) {
    LoopbackInputs();
  } else if (was_loop) {
    SetModemInputs(static_cast<uint8_t>(line_.ModemStatus() & kMsrInputs));
  }
  UpdateInterrupt();
  if (monitor_) monitor_->ModemLines(now_, mcr_, static_cast<uint8_t>(msr_ & kMsrInputs));
}

// ---- The interrupt. ----

uint8_t Uart::InterruptId() const {
  if ((ier_ & kIerElsi) && (lsr_ & kLsrErrors)) return kIirLineStatus;
  if (ier_ & kIerErbfi) {
    if (rx_count_ >= rx_trigger_) return kIirReceivedData;  // the trigger is 1 at least
    if (timeout_pending_) return kIirCharTimeout;
  }
  if ((ier_ & kIerEtbei) && thre_pending_) return kIirThre;
  if ((ier_ & kIerEdssi) && (msr_ & kMsrDeltas)) return kIirModemStatus;
  return kIirNoInterrupt;
}

void Uart::UpdateInterrupt() {
  // On a PC board OUT2 enables the driver of the interrupt line; in loopback the chip holds
  // OUT2 inactive on its pin, so the line to the 8259 is cut off.
  const bool level = (mcr_ & (kMcrOut2 | kMcrLoop)) == kMcrOut2 && InterruptId() != kIirNoInterrupt;
  if (level == irq_level_) return;
  irq_level_ = level;
  if (pic_) {
    // The line follows this output unless the other one holds it high.
    if (!*irq_partner_) pic_->SetIrqLevel(irq_, level);
  } else if (interrupt_function_) {
    interrupt_function_(level);
  }
}

// ---- Time. ----

void Uart::UpdateCharacterTime() {
  // In half bits, for the 1.5 stop bits of a 5-bit word.
  const int data_bits = 5 + (lcr_ & kLcrWordLengthMask);
  int half_bits = 2 * (1 + data_bits + ((lcr_ & kLcrPen) ? 1 : 0));
  if (lcr_ & kLcrStb) {
    half_bits += data_bits == 5 ? 3 : 4;
  } else {
    half_bits += 2;
  }
  const int64_t d = divisor() == 0 ? 65536 : divisor();  // a zero divisor divides by 2^16
  character_time_ = half_bits * d * kSecond / (2 * kClockBitRate);
}

void Uart::RunUntil(Nanos t) {
  while (next_event_ <= t) {
    now_ = std::max(now_, next_event_);
    // At one time: the transmitter first (in loopback its byte reaches the receiver), then the
    // line's byte, then the time-out.
    if (tsr_done_ <= now_) {  // kNever while the shift register is idle (Reschedule)
      ShiftDone();
    } else if (queue_due_ <= now_) {  // kNever while the queue is empty
      DeliverFromHostQueue();
    } else if (modem_due_ <= now_) {
      modem_due_ = kNever;
      if (!(mcr_ & kMcrLoop)) SetModemInputs(modem_inputs_);
    } else {
      timeout_pending_ = true;
      UpdateInterrupt();
    }
    Reschedule();
  }
  now_ = std::max(now_, t);
}

void Uart::Sync(Nanos now) {
  unplugged_ = line_.Unplugged();
  // What came in since the last Sync arrived after it: it reaches the receiver no earlier.
  const Nanos floor = std::max(previous_sync_ < 0 ? now : previous_sync_, now_);
  previous_sync_ = std::max(previous_sync_, now);

  const bool was_empty = queue_count_ == 0;
  // Bytes that came at a time of their own wait until those before them have entered: they
  // follow at that time, not straight behind them.
  Nanos arrival = Line::kBackDated;
  if (timed_line_) {
    // Its bytes come at times of their own: the next one waits here until its time. As from a
    // line opened at the first touch, the first comes in after it, at the next look outside.
    if (was_empty && touched_) PullTimed();
  } else {
    arrival = line_.Arrival();
    if (was_empty || arrival <= Line::kRunOn) PullFromLine();
  }
  if (was_empty && queue_count_ > 0 && !timed_line_) {
    // n bytes seen now took n character times on the wire, the last one ending by now: the
    // first entered n - 1 character times ago. So a batch is received within this window (no
    // wake-up per byte), at the times the bytes most likely came, and a lone byte enters now.
    // The batch counts what the line still holds behind the queue too: a burst the kernel
    // handed over at once was arriving at the far end all the while. Never before the
    // previous window, nor closer than one character to the byte before.
    // A line that knows when its bytes came says so: they enter then, or run on from the byte
    // before them.
    const Nanos c = CharacterTime();
    if (arrival == Line::kRunOn) {
      // Straight behind the byte before, however long the process was held up meanwhile.
      queue_due_ = received_any_ ? now_ : floor;
    } else if (arrival == Line::kBackDated) {
      const auto waiting = static_cast<Nanos>(queue_count_) + static_cast<Nanos>(line_.Pending());
      queue_due_ = std::max(floor, now - (waiting - 1) * c);
    } else if (received_any_ && arrival - (last_receive_ + c) <= Line::kRunOnWithin) {
      queue_due_ = now_;  // within the bound of the run before: on behind it
    } else {
      queue_due_ = std::max(floor, std::min(arrival, now));
    }
    if (received_any_) queue_due_ = std::max(queue_due_, last_receive_ + c);
  }

  // A modem input change seen now comes after the bytes that arrived before it: while those
  // still wait, it takes effect at this time, in order with them.
  if (!(mcr_ & kMcrLoop)) {
    const auto inputs = static_cast<uint8_t>(line_.ModemStatus() & kMsrInputs);
    if (now <= now_) {
      modem_due_ = kNever;
      SetModemInputs(inputs);
    } else if (inputs != (modem_due_ == kNever ? msr_ & kMsrInputs : modem_inputs_)) {
      modem_inputs_ = inputs;
      modem_due_ = now;
    }
  }
  Reschedule();
}

// ---- Receiver. ----

void Uart::PullFromLine() {
  // Two pulls at most: up to the end of the ring, then from its start.
  for (int pass = 0; pass < 2 && queue_count_ < kHostQueueDepth; ++pass) {
    const int tail = (queue_head_ + queue_count_) & (kHostQueueDepth - 1);
    const int room = std::min(kHostQueueDepth - queue_count_, kHostQueueDepth - tail);
    const size_t got = line_.Receive(&queue_[tail], static_cast<size_t>(room));
    queue_count_ += static_cast<int>(got);
    if (static_cast<int>(got) < room) break;
  }
}

void Uart::DeliverFromHostQueue() {
  const RxByte byte = queue_[queue_head_];
  queue_head_ = (queue_head_ + 1) & (kHostQueueDepth - 1);
  --queue_count_;
  last_receive_ = now_;
  received_any_ = true;
  if (timed_line_) {
    PullTimed();
  } else {
    // What the line already holds follows on the wire without a pause, one character after
    // another, whenever the host takes its next look (never before it came).
    queue_due_ = queue_count_ > 0 ? now_ + CharacterTime() : kNever;
    if (queue_count_ == 0) {
      const Nanos arrival = line_.Arrival();
      PullFromLine();
      if (queue_count_ > 0) queue_due_ = std::max(now_ + CharacterTime(), arrival);
    }
  }
  // In loopback the receiver's input is disconnected from the line: the byte is lost.
  const bool loop = mcr_ & kMcrLoop;
  if (monitor_) {
    const bool no_room = !loop && rx_count_ >= FifoDepth();
    monitor_->Received(now_, byte.data,
                       static_cast<uint8_t>(byte.errors | (no_room ? kLineOverrun : 0)));
  }
  if (!loop) ReceiverTakes(byte);
}

void Uart::PullTimed() {
  queue_due_ = kNever;
  const Nanos t = line_.NextArrival();
  if (t == kNever || line_.Receive(&queue_[queue_head_], 1) != 1) return;
  queue_count_ = 1;
  // At its time, and never closer than one character to the byte before.
  queue_due_ = std::max(t, now_);
  if (received_any_) queue_due_ = std::max(queue_due_, last_receive_ + CharacterTime());
}

void Uart::ReceiverTakes(RxByte byte) {
  rx_activity_ = now_;
  if (rx_count_ < FifoDepth()) {
    rx_fifo_[(rx_head_ + rx_count_) & (kFifoDepth - 1)] = byte;
    ++rx_count_;
    if (rx_count_ == 1) ByteReachesRbr();
    if (fifo_enabled_ && (byte.errors & (kLsrPe | kLsrFe | kLsrBi))) lsr_ |= kLsrFifoError;
  } else {
    lsr_ |= kLsrOe;
    // Without FIFOs the new character overwrites RBR; with them, the FIFO keeps its content
    // and the character in the shift register is lost.
    if (!fifo_enabled_) {
      rx_fifo_[rx_head_] = byte;
      ByteReachesRbr();
    }
  }
  UpdateInterrupt();
}

void Uart::ByteReachesRbr() {
  lsr_ |= static_cast<uint8_t>(rx_fifo_[rx_head_].errors & kLsrErrors);
}

void Uart::ClearRxFifo() {
  rx_count_ = 0;
  timeout_pending_ = false;
  lsr_ = static_cast<uint8_t>(lsr_ & ~kLsrFifoError);
}

bool Uart::ErrorInRxFifo() const {
  for (int i = 0; i < rx_count_; ++i) {
    if (rx_fifo_[(rx_head_ + i) & (kFifoDepth - 1)].errors & (kLsrPe | kLsrFe | kLsrBi))
      return true;
  }
  return false;
}

// ---- Transmitter. ----

void Uart::StartShifting() {
  if (tx_count_ == 0) return;
  tsr_ = tx_fifo_[tx_head_];
  tx_head_ = (tx_head_ + 1) & (kFifoDepth - 1);
  --tx_count_;
  tsr_busy_ = true;
  tsr_done_ = now_ + CharacterTime();
  // The line gets the byte as it starts out: a host line takes its own character time on
  // the wire, so handing it over at the end would count that time twice. In loopback the
  // receiver gets it at the end, one character time later.
  tsr_looped_ = mcr_ & kMcrLoop;
  if (!tsr_looped_) {
    const bool sent = line_.Transmit(tsr_);
    if (monitor_) {
      if (sent) {
        monitor_->Transmitted(now_, tsr_);
      } else {
        monitor_->Lost(now_, tsr_);
      }
    }
  }
  // The THR (or FIFO) has just gone empty: the THRE interrupt.
  if (tx_count_ == 0) thre_pending_ = true;
}

void Uart::ShiftDone() {
  const uint8_t byte = tsr_;
  tsr_busy_ = false;
  tsr_done_ = kNever;
  if (tsr_looped_) ReceiverTakes({byte, 0});
  StartShifting();
  UpdateTransmitterStatus();
  UpdateInterrupt();
}

void Uart::ClearTxFifo() {
  if (tx_count_ == 0) return;
  tx_count_ = 0;
  thre_pending_ = true;  // the FIFO went empty
  UpdateTransmitterStatus();
}

// ---- Outside. ----

void Uart::SetModemInputs(uint8_t inputs) {
  const uint8_t old = static_cast<uint8_t>(msr_ & kMsrInputs);
  const uint8_t changed = static_cast<uint8_t>(old ^ inputs);
  uint8_t deltas = static_cast<uint8_t>(msr_ & kMsrDeltas);
  if (changed & kModemCts) deltas |= kMsrDcts;
  if (changed & kModemDsr) deltas |= kMsrDdsr;
  if ((old & kModemRi) && !(inputs & kModemRi)) deltas |= kMsrTeri;
  if (changed & kModemDcd) deltas |= kMsrDdcd;
  msr_ = static_cast<uint8_t>(inputs | deltas);
  UpdateInterrupt();
  if (monitor_ && changed) monitor_->ModemLines(now_, mcr_, inputs);
}

void Uart::LoopbackInputs() {
  uint8_t inputs = 0;
  if (mcr_ & kMcrRts) inputs |= kModemCts;
  if (mcr_ & kMcrDtr) inputs |= kModemDsr;
  if (mcr_ & kMcrOut1) inputs |= kModemRi;
  if (mcr_ & kMcrOut2) inputs |= kModemDcd;
  SetModemInputs(inputs);
}

void Uart::PushLineControl() {
  if (lcr_ & kLcrDlab) return;  // mid-way through a divisor write
  const uint16_t d = divisor();
  const uint8_t lcr = static_cast<uint8_t>(lcr_ & ~kLcrDlab);
  if (line_control_pushed_ && d == pushed_divisor_ && lcr == pushed_lcr_) return;
  line_control_pushed_ = true;
  pushed_divisor_ = d;
  pushed_lcr_ = lcr;
  line_.SetLineControl(d, lcr);
  if (monitor_) monitor_->LineControl(now_, d, lcr);
}

void Uart::PushModemControl() {
  const bool loop = mcr_ & kMcrLoop;
  const bool dtr = (mcr_ & kMcrDtr) && !loop;
  const bool rts = (mcr_ & kMcrRts) && !loop;
  if (dtr == pushed_dtr_ && rts == pushed_rts_) return;
  pushed_dtr_ = dtr;
  pushed_rts_ = rts;
  line_.SetModemControl(dtr, rts);
}

}  // namespace pc
