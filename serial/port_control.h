// The port tables and the operations that switch the port on and off: NS16550 detection,
// UART and 8259 programming, the busy-line test.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pc/uart.h"
#include "state/program.h"

namespace kova {

// UART registers, as offsets from PortBase, under the driver's short names (the chip's own
// declarations in pc/uart.h, where the register bits are named too).
enum : uint16_t {
  kRBR = pc::kUartRbrThr,  // receive buffer (read); THR transmit holding (write); DLL with DLAB
  kTHR = pc::kUartRbrThr,
  kDLL = pc::kUartRbrThr,  // divisor latch, low byte (DLAB set)
  kIER = pc::kUartIer,     // interrupt enable; DLM with DLAB
  kDLM = pc::kUartIer,     // divisor latch, high byte (DLAB set)
  kIIR = pc::kUartIirFcr,  // interrupt identification (read); FCR FIFO control (write)
  kFCR = pc::kUartIirFcr,
  kLCR = pc::kUartLcr,  // line control
  kMCR = pc::kUartMcr,  // modem control
  kLSR = pc::kUartLsr,  // line status
  kMSR = pc::kUartMsr,  // modem status
  kSCR = pc::kUartScr,  // scratch
};

// What the driver writes to FCR: FIFOs on, both cleared (receive trigger at 1 byte).
inline constexpr uint8_t kFcrEnableAndClear = pc::kFcrEnable | pc::kFcrClearRx | pc::kFcrClearTx;
// IIR with the FIFOs on in an NS16550A: both FIFO bits set.
inline constexpr uint8_t kIirFifosOn = pc::kIirFifo16550A;

inline constexpr uint16_t kPicCommand = 0x20;
inline constexpr uint16_t kPicMask = 0x21;
inline constexpr uint8_t kPicSpecificEoi =
    0x60;  // OCW2: end of interrupt for the level in bits 0-2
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
