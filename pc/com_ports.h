// COM 1 to COM 4 on the PC's bus: where each UART sits, which IRQ it drives, and the glue that
// puts a chip (which only knows its register offsets) at its port base.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "pc/host_interface.h"
#include "pc/pic.h"
#include "pc/types.h"
#include "pc/uart.h"

namespace pc {

class Pc;

struct ComPortAddress {
  uint16_t base;
  int irq;
};

// COM 1 to COM 4. COM 1 and COM 3 share IRQ 4, COM 2 and COM 4 share IRQ 3.
inline constexpr ComPortAddress kComPortAddresses[4] = {
    {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

// Owns the four UARTs and attaches them to a Pc. Must outlive the Pc's use of them.
class ComPorts {
 public:
  ComPorts() = default;
  ComPorts(const ComPorts&) = delete;
  ComPorts& operator=(const ComPorts&) = delete;

  // Wires COM n (1..4) to `line` (nullptr or line->Absent(): no UART at that base, so the bus
  // reads 0xFF there). Once per port, before the program runs.
  void Wire(Pc& pc, int com, UartKind kind, Line* line);
  // The UART of COM n, or nullptr when none is wired.
  Uart* uart(int com);
  const Uart* uart(int com) const;
  // Whether a UART is sending a character (the program may be waiting for its transmitter).
  bool Transmitting() const;
  // The COM port (1..4) whose registers the program touched last; 0 before any.
  int last_touched() const { return last_touched_; }

 private:
  // The chip at its port base, which it holds: the bus passes port numbers, the chip takes
  // offsets.
  class BusWindow final : public IoDevice {
   public:
    BusWindow(Pc& pc, Pic8259& pic, uint16_t base, UartKind kind, Line& line, int irq, int com,
              int& last_touched)
        : uart_(kind, line, pic, irq),
          pc_(pc),
          base_(base),
          com_(com),
          last_touched_(last_touched) {}
    Uart& uart() { return uart_; }
    // Puts the window on the bus at its base.
    void Attach();
    // A line whose device is gone is a pulled cable: the chip stays and keeps its registers.
    // Only a port whose line found no device at the first touch reads as no chip at all.
    uint8_t In(uint16_t port) override { return ReadRegister(static_cast<uint16_t>(port - base_)); }
    void Out(uint16_t port, uint8_t value) override {
      last_touched_ = com_;
      if (!uart_.answering()) FirstTouch();
      if (!uart_.absent()) uart_.Out(static_cast<uint16_t>(port - base_), value);
    }
    // Until the chip answers, every read goes through FirstRead; once it does, straight to its
    // register.
    PortReader ReaderFor(uint16_t port) override;

   private:
    // In, for one register of a chip that answers: the register itself, without a test, the COM
    // port's number a constant of the reader.
    template <int kCom, uint16_t kOffset>
    static uint8_t Read(void* window) {
      auto& w = *static_cast<BusWindow*>(window);
      w.last_touched_ = kCom;
      return w.uart_.ReadTouched(kOffset);
    }
    // Those of COM 1 to 4, eight registers each.
    template <size_t... kIndex>
    static constexpr std::array<uint8_t (*)(void*), sizeof...(kIndex)> Readers(
        std::index_sequence<kIndex...>) {
      return {&Read<static_cast<int>(kIndex / 8 + 1), static_cast<uint16_t>(kIndex % 8)>...};
    }
    template <uint16_t kOffset>
    static uint8_t FirstRead(void* window) {
      return static_cast<BusWindow*>(window)->ReadRegister(kOffset);
    }
    uint8_t ReadRegister(uint16_t offset) {
      last_touched_ = com_;
      if (!uart_.answering()) FirstTouch();
      return uart_.absent() ? 0xFF : uart_.ReadTouched(offset);
    }
    // The chip is touched (the line opens); once it answers, the bus takes its readers again.
    void FirstTouch();

    Uart uart_;
    Pc& pc_;
    uint16_t base_;
    int com_;
    int& last_touched_;
  };

  // The UART of each port, in its window, when one is wired.
  std::array<std::unique_ptr<BusWindow>, 4> windows_;
  int last_touched_ = 0;
};

}  // namespace pc
