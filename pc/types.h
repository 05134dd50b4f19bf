// Basic types shared by every part of the emulated PC.
#pragma once

#include <cstdint>
#include <limits>

namespace pc {

// Time on the PC's one time line, in nanoseconds since power-on of the host clock.
using Nanos = int64_t;
constexpr Nanos kMicrosecond = 1'000;
constexpr Nanos kMillisecond = 1'000'000;
constexpr Nanos kSecond = 1'000'000'000;
constexpr Nanos kNever = std::numeric_limits<Nanos>::max();

// An interrupt vector: the handler and the context it runs with. The PC's own default
// handlers are vectors as well, so a vector read with GetVector and handed back to SetVector
// later restores the table exactly, as a far pointer would.
struct Vector {
  void (*handler)(void* context) = nullptr;
  void* context = nullptr;
  bool operator==(const Vector&) const = default;
};

// A far address as the program prints it (the run-time error address).
struct FarAddress {
  uint16_t segment = 0;
  uint16_t offset = 0;
  bool operator==(const FarAddress&) const = default;
};

// A read of one port as a plain function and its context.
struct PortReader {
  uint8_t (*read)(void* context) = nullptr;
  void* context = nullptr;
};

// Something on the I/O port bus.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  // A function that reads `port` alone, as In(port) would, or none (the bus then calls In).
  // A device whose reads differ by port offers one per port: each read of the program then
  // goes straight to its register, instead of through one switch that every read shares.
  virtual PortReader ReaderFor(uint16_t port) {
    (void)port;
    return {};
  }
};

// A device with a time line of its own (the UART). The PC runs it forward in order with the
// other devices, so that every event happens at its own time.
class TimedDevice {
 public:
  virtual ~TimedDevice() = default;
  // When the device's next event is due, or kNever.
  virtual Nanos NextEvent() const = 0;
  // Runs the events that are due at or before `now`, in order, each at its own time. The PC
  // calls this with the time of the next event it runs, so interrupts are taken in between.
  virtual void RunUntil(Nanos now) = 0;
  // Takes in what the outside delivered since the last Sync (line bytes, modem-line changes);
  // what it schedules lies no earlier than the previous Sync's time. Called at every window.
  virtual void Sync(Nanos now) { (void)now; }
  // Sets the device's clock to `now` when the PC knows no event of it is due by then.
  virtual void AdvanceTo(Nanos now) { RunUntil(now); }
};

// An interrupt request line into the 8259.
class IrqSink {
 public:
  virtual ~IrqSink() = default;
  virtual void SetIrqLevel(int irq, bool level) = 0;
};

}  // namespace pc
