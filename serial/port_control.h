// The port tables and the operations that switch the port on and off: NS16550 detection,
// UART and 8259 programming, the busy-line test.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/program.h"

namespace kova {

// UART registers, as offsets from PortBase.
enum UartRegister : uint16_t {
  kRBR = 0,  // receive buffer (read); THR transmit holding (write); DLL with DLAB
  kTHR = 0,
  kIER = 1,  // interrupt enable; DLM with DLAB
  kIIR = 2,  // interrupt identification (read); FCR FIFO control (write)
  kFCR = 2,
  kLCR = 3,  // line control
  kMCR = 4,  // modem control
  kLSR = 5,  // line status
  kMSR = 6,  // modem status
  kSCR = 7,  // scratch
};

// Register bits the driver uses.
enum : uint8_t {
  kIER_ERBFI = 0x01,  // interrupt on received data
  kMCR_DTR = 0x01,
  kMCR_RTS = 0x02,
  kMCR_OUT1 = 0x04,
  kMCR_OUT2 = 0x08,  // connects the UART's interrupt line to the bus
  kMCR_LOOP = 0x10,
  kLSR_DR = 0x01,    // data ready
  kLSR_THRE = 0x20,  // transmit holding register empty
  kLCR_DLAB = 0x80,
  kIIR_FIFOS = 0xC0,  // both set: FIFOs enabled
  kFCR_ENABLE_CLEAR = 0x07,
};

inline constexpr uint16_t kPicCommand = 0x20;
inline constexpr uint16_t kPicMask = 0x21;
inline constexpr uint8_t kTimerVector = 0x1C;

// Indexed by ComPort 1..4 (entry 0 unused).
inline constexpr std::array<uint16_t, 5> PortBaseTable{0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<uint8_t, 5> IntVectorTable{0, 0x0C, 0x0B, 0x0C, 0x0B};
inline constexpr std::array<uint8_t, 5> IrqTable{0, 4, 3, 4, 3};
inline constexpr std::array<std::string_view, 5> PortNames{"", "COM 1", "COM 2", "COM 3", "COM 4"};
// Indexed by BaudIndex 0..16: the divisor latch values (115200 / divisor bit/s).
inline constexpr std::array<uint16_t, 17> DivisorTable{
    0xC000, 0x6000, 0x3000, 0x1800, 0x0C00, 0x0600, 0x0300, 0x0180, 0x00C0,
    0x0060, 0x0030, 0x0018, 0x000C, 0x0006, 0x0003, 0x0002, 0x0001};

// PortBase, IntVector and IrqLine from the tables for ComPort.
void DerivePort(Program& p);
bool Detect16550(Program& p, uint16_t base);
uint8_t IrqMasked(Program& p, uint8_t line);
bool IrqInUse(Program& p);
void UartInit(Program& p, uint16_t divisor, uint16_t base, uint8_t line);
void UartShutdown(Program& p, uint16_t base, uint8_t line);

}  // namespace kova
