// The serial port's UART: an NS8250, NS16450, NS16550 or NS16550A as the program sees it through
// its eight registers, running at its line rate on the PC's time line and talking to a Line.
//
// The chip never sees a port number: In and Out take the register offset 0..7 (com_ports.h puts
// the chip on the bus). Received bytes wait in a small host-side queue and enter the receive
// FIFO one character time apart; written bytes leave through the transmit shift register one
// character time after they entered it. So overruns, THRE waits and FIFO time-outs happen as on
// the real chip, whatever the line behind it.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "pc/host_interface.h"
#include "pc/line_monitor.h"
#include "pc/pic.h"
#include "pc/types.h"

namespace pc {

enum class UartKind { k8250, k16450, k16550, k16550A };

// Register offsets from the port base.
enum UartRegister : uint16_t {
  kUartRbrThr = 0,  // RBR (read) / THR (write); DLL with DLAB set
  kUartIer = 1,     // IER; DLM with DLAB set
  kUartIirFcr = 2,  // IIR (read) / FCR (write)
  kUartLcr = 3,
  kUartMcr = 4,
  kUartLsr = 5,
  kUartMsr = 6,
  kUartScr = 7,
};

// IER: interrupt enable register.
enum UartIer : uint8_t {
  kIerErbfi = 0x01,  // received data available (and character time-out)
  kIerEtbei = 0x02,  // transmitter holding register empty
  kIerElsi = 0x04,   // receiver line status
  kIerEdssi = 0x08,  // modem status
};

// IIR: interrupt identification register (bits 0-3 name the source; bits 6-7 the FIFO mode).
enum UartIir : uint8_t {
  kIirNoInterrupt = 0x01,
  kIirModemStatus = 0x00,
  kIirThre = 0x02,
  kIirReceivedData = 0x04,
  kIirLineStatus = 0x06,
  kIirCharTimeout = 0x0C,
  kIirAlwaysZero = 0x30,  // bits 4-5 read 0 on every NS8250 and NS16550
  kIirFifo16550 = 0x80,   // FIFOs on in an NS16550 (whose FIFO is not to be trusted)
  kIirFifo16550A = 0xC0,  // FIFOs on in an NS16550A
};

// FCR: FIFO control register (write-only).
enum UartFcr : uint8_t {
  kFcrEnable = 0x01,       // FIFOs on; a change clears both
  kFcrClearRx = 0x02,      // clears the receive FIFO; self-clearing
  kFcrClearTx = 0x04,      // clears the transmit FIFO; self-clearing
  kFcrTriggerMask = 0xC0,  // receive trigger level: 1, 4, 8, 14 bytes
};

// LCR: line control register.
enum UartLcr : uint8_t {
  kLcrWordLengthMask = 0x03,  // 5 + n data bits
  kLcrStb = 0x04,             // 2 stop bits (1.5 with 5 data bits)
  kLcrPen = 0x08,             // parity enable
  kLcrEps = 0x10,             // even parity select
  kLcrStickParity = 0x20,
  kLcrBreak = 0x40,  // set break
  kLcrDlab = 0x80,   // divisor latch access
};

// MCR: modem control register (bits 5-7 read 0).
enum UartMcr : uint8_t {
  kMcrDtr = 0x01,
  kMcrRts = 0x02,
  kMcrOut1 = 0x04,
  kMcrOut2 = 0x08,  // on a PC board: gates the interrupt line onto the bus
  kMcrLoop = 0x10,
  kMcrMask = 0x1F,
};

// LSR: line status register.
enum UartLsr : uint8_t {
  kLsrDr = 0x01,         // data ready
  kLsrOe = 0x02,         // overrun error
  kLsrPe = 0x04,         // parity error
  kLsrFe = 0x08,         // framing error
  kLsrBi = 0x10,         // break interrupt
  kLsrThre = 0x20,       // transmitter holding register (or FIFO) empty
  kLsrTemt = 0x40,       // transmitter empty: holding and shift register
  kLsrFifoError = 0x80,  // a PE, FE or BI byte somewhere in the receive FIFO
  kLsrErrors = kLsrOe | kLsrPe | kLsrFe | kLsrBi,
};

// MSR: modem status register. The inputs (bits 4-7) are the ModemLine bits.
enum UartMsr : uint8_t {
  kMsrDcts = 0x01,  // delta CTS
  kMsrDdsr = 0x02,  // delta DSR
  kMsrTeri = 0x04,  // trailing edge of RI (RI went inactive)
  kMsrDdcd = 0x08,  // delta DCD
  kMsrDeltas = 0x0F,
  kMsrCts = kModemCts,  // clear to send
  kMsrDsr = kModemDsr,  // data set ready
  kMsrRi = kModemRi,    // ring indicator
  kMsrDcd = kModemDcd,  // data carrier detect
  kMsrInputs = 0xF0,
};

class Uart final : public IoDevice, public TimedDevice {
 public:
  static constexpr int kFifoDepth = 16;
  static constexpr int kHostQueueDepth = 64;
  static constexpr int64_t kClockBitRate = 115200;  // 1.8432 MHz crystal / 16
  static constexpr uint16_t kPowerOnDivisor = 12;   // 9600 bit/s until the program sets one

  // The chip's interrupt line as it reaches the bus (after OUT2 and loopback) drives IRQ `irq`
  // of `pic` on every change, OR'ed with the other UART on that line once SharesIrqWith says
  // which (it changes twice a byte, so straight into the 8259).
  Uart(UartKind kind, Line& line, Pic8259& pic, int irq);
  // `interrupt_output(level)` gets every change of the line instead (tests record them).
  Uart(UartKind kind, Line& line, std::function<void(bool)> interrupt_output);
  // The other UART on the same IRQ line: the line is high while either output is.
  void SharesIrqWith(const Uart& other) { irq_partner_ = &other.irq_level_; }

  uint8_t In(uint16_t offset) override {
    Touch();
    return ReadTouched(offset);
  }
  void Out(uint16_t offset, uint8_t value) override;
  // In, once the chip has been touched (the bus window knows): the registers without side
  // effects answer here, the others in their own functions.
  uint8_t ReadTouched(uint16_t offset) {
    const bool dlab = lcr_ & kLcrDlab;
    switch (offset & 7) {
      case kUartRbrThr:
        return dlab ? dll_ : ReadRbr();
      case kUartIer:
        return dlab ? dlm_ : ier_;
      case kUartIirFcr:
        return ReadIir();
      case kUartLcr:
        return lcr_;
      case kUartMcr:
        return mcr_;
      case kUartLsr:
        return ReadLsr();
      case kUartMsr:
        return ReadMsr();
      default:  // kUartScr. The 8250 has no scratch register: nothing drives the bus there.
        return kind_ == UartKind::k8250 ? 0xFF : scr_;
    }
  }

  // Kept up to date by every call that can move it: the PC asks for it after every event.
  Nanos NextEvent() const override { return next_event_; }
  void RunUntil(Nanos t) override;
  void Sync(Nanos now) override;
  void AdvanceTo(Nanos now) override { now_ = now > now_ ? now : now_; }
  // The program touches a register: the first time, the line opens (when it waits for that)
  // and the chip takes the port's settings and line states from it. In and Out do it too.
  void Touch() {
    if (!touched_) FirstTouch();
  }
  // No chip behind the port after all (the line found no device at the first touch).
  bool absent() const { return absent_; }
  // Touched, and a chip is there: a register access needs no further test.
  bool answering() const { return answering_; }
  // Whether the line's device was gone at the last Sync (a pulled cable).
  bool unplugged() const { return unplugged_; }
  // Whether a character is being sent: the program may be waiting for the transmitter, so its
  // next event is to come at its time, not at the host's next look.
  bool transmitting() const { return tsr_busy_; }
  // Tells `monitor` (nullptr: nobody) about the line from now on, starting with its state now.
  void SetMonitor(LineMonitor* monitor);

  // State for tests, read without side effects.
  UartKind kind() const { return kind_; }
  Nanos now() const { return now_; }
  uint16_t divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }
  // One character on the line at the current divisor and LCR.
  Nanos CharacterTime() const { return character_time_; }
  int rx_fifo_count() const { return rx_count_; }
  int host_queue_count() const { return queue_count_; }
  bool interrupt_output() const { return irq_level_; }
  bool fifo_enabled() const { return fifo_enabled_; }

 private:
  // Register reads and writes, one per register with a side effect.
  uint8_t ReadRbr();
  uint8_t ReadIir();
  // LSR, inline for the common case of no error bit to report or clear (a receive handler
  // reads it before and after every byte): the read then changes nothing.
  uint8_t ReadLsr() {
    if (lsr_ & (kLsrErrors | kLsrFifoError)) return ReadLsrWithErrors();
    return static_cast<uint8_t>((rx_count_ > 0 ? kLsrDr : 0) | lsr_transmitter_);
  }
  uint8_t ReadLsrWithErrors();
  // MSR, inline for the common case of no delta bit to clear (the bars read it on every idle
  // pass): the read then changes nothing.
  uint8_t ReadMsr() { return msr_ & kMsrDeltas ? ReadMsrWithDeltas() : msr_; }
  uint8_t ReadMsrWithDeltas();
  void WriteRegister(uint16_t offset, uint8_t value);  // Out, before the reschedule
  void WriteThr(uint8_t value);
  void WriteIer(uint8_t value);
  void WriteFcr(uint8_t value);
  void WriteLcr(uint8_t value);
  void WriteMcr(uint8_t value);

  void FirstTouch();
  void TakeInitialState();

  // Recomputed whenever the divisor or LCR is written.
  void PullFromLine();
  // A timed line's next byte into the empty queue, due at its time.
  void PullTimed();
  void UpdateCharacterTime();

  // The one place that works out IIR and drives the interrupt output.
  uint8_t InterruptId() const;
  void UpdateInterrupt();

  bool HasFifos() const { return kind_ == UartKind::k16550 || kind_ == UartKind::k16550A; }
  int FifoDepth() const { return fifo_enabled_ ? kFifoDepth : 1; }
  // When the character time-out falls due, or kNever.
  Nanos TimeoutAt() const {
    if (!fifo_enabled_ || rx_count_ == 0 || timeout_pending_) return kNever;
    return rx_activity_ + kTimeoutCharacters * character_time_;
  }
  // The character time-out: no byte in or out of the receive FIFO for this many characters.
  static constexpr int kTimeoutCharacters = 4;
  // Works out next_event_ again: at the end of every call from outside that changes what it
  // depends on (a register write, an RBR read, the events, Sync, the line's settings).
  // An idle shift register and an empty queue have no time (kNever), so their times need no
  // test of their own.
  void Reschedule() {
    assert(tsr_busy_ == (tsr_done_ != kNever));
    assert(queue_count_ > 0 || queue_due_ == kNever);
    Nanos next = TimeoutAt();
    if (tsr_done_ < next) next = tsr_done_;
    if (queue_due_ < next) next = queue_due_;
    if (modem_due_ < next) next = modem_due_;
    next_event_ = next;
  }

  // Receiver.
  // A character has come in through the receiver.
  void ReceiverTakes(RxByte byte);
  void ByteReachesRbr();  // the FIFO's oldest byte is now the one RBR shows
  void ClearRxFifo();
  bool ErrorInRxFifo() const;
  // The event: the host queue's oldest byte reaches the receiver.
  void DeliverFromHostQueue();

  // Transmitter.
  void StartShifting();  // moves the oldest THR/FIFO byte into the shift register
  void ShiftDone();      // the event: the shift register's byte has left
  void ClearTxFifo();

  // Outside.
  void SetModemInputs(uint8_t inputs);  // MSR bits 4-7, with the delta bits on changes
  void LoopbackInputs();
  void PushLineControl();
  void PushModemControl();

  const UartKind kind_;
  Line& line_;
  const bool timed_line_;  // the line gives each byte's time (Line::Timed)
  bool unplugged_ = false;
  bool touched_ = false;
  bool absent_ = false;
  bool answering_ = false;                        // touched_ && !absent_
  std::function<void(bool)> interrupt_function_;  // behind the callable constructor only
  Pic8259* pic_ = nullptr;                        // or the 8259's line
  int irq_ = 0;
  static constexpr bool kNoPartner = false;
  const bool* irq_partner_ = &kNoPartner;  // the other output on the line

  // ---- Registers as the program sees them. ----
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t lsr_ = 0;  // the error bits and bit 7 only; DR, THRE and TEMT are derived
  uint8_t msr_ = 0;
  uint8_t scr_ = 0;
  uint8_t dll_ = kPowerOnDivisor & 0xFF;  // divisor latch
  uint8_t dlm_ = kPowerOnDivisor >> 8;
  uint8_t rbr_ = 0;  // the last byte read, which RBR shows again while nothing waits
  bool fifo_enabled_ = false;
  uint8_t fcr_trigger_ = 0;   // FCR bits 6-7
  int rx_trigger_ = 1;        // the receive trigger level in bytes: 1 with the FIFOs off
  Nanos character_time_ = 0;  // start, data, parity and stop bits at the current rate

  // ---- Hidden state. ----
  // Receive FIFO (depth 1 with the FIFOs off: the RBR).
  std::array<RxByte, kFifoDepth> rx_fifo_{};
  int rx_head_ = 0;
  int rx_count_ = 0;
  Nanos rx_activity_ = 0;         // last byte in or out of the receive FIFO (time-out timer)
  bool timeout_pending_ = false;  // the character time-out has run out
  // Transmit FIFO (depth 1 with the FIFOs off: the THR) and the shift register.
  std::array<uint8_t, kFifoDepth> tx_fifo_{};
  int tx_head_ = 0;
  int tx_count_ = 0;
  bool tsr_busy_ = false;
  // LSR's THRE and TEMT as the transmit FIFO and the shift register stand (ReadLsr).
  uint8_t lsr_transmitter_ = kLsrThre | kLsrTemt;
  void UpdateTransmitterStatus() {
    lsr_transmitter_ = tx_count_ > 0 ? 0 : tsr_busy_ ? kLsrThre : kLsrThre | kLsrTemt;
  }
  bool tsr_looped_ = false;  // the byte in the shift register goes to the receiver
  uint8_t tsr_ = 0;
  Nanos tsr_done_ = kNever;
  bool thre_pending_ = false;  // the THRE interrupt, until IIR is read for it or THR written
  bool irq_level_ = false;     // the interrupt output as last driven

  // ---- The line side. ----
  std::array<RxByte, kHostQueueDepth> queue_{};  // bytes taken from the line, not yet received
  int queue_head_ = 0;
  int queue_count_ = 0;
  Nanos queue_due_ = kNever;   // when the oldest queued byte reaches the receiver
  Nanos next_event_ = kNever;  // the earliest of the events (Reschedule)
  Nanos modem_due_ = kNever;   // when the modem inputs seen at the last Sync take effect
  uint8_t modem_inputs_ = 0;
  Nanos last_receive_ = 0;  // when the receiver last took a byte from the queue
  bool received_any_ = false;
  Nanos previous_sync_ = -1;  // -1 until the first Sync
  Nanos now_ = 0;
  bool line_control_pushed_ = false;
  uint16_t pushed_divisor_ = 0;
  uint8_t pushed_lcr_ = 0;
  bool pushed_dtr_ = false;
  bool pushed_rts_ = false;
  LineMonitor* monitor_ = nullptr;
};

}  // namespace pc
