/*
 * Programs the UART and its line on the 8259. DerivePort must run before IrqInUse, which reads
 * IrqLine, and IrqInUse before UartInit, which clears the mask bit it tests. UartShutdown sets
 * that bit again.
 */
#include "serial/port_control.h"

#include "video/toolkit.h"

namespace kova {

void DerivePort(Program& p) {
  p.PortBase = PortBaseTable[p.Settings.ComPort];
  p.IntVector = IntVectorTable[p.Settings.ComPort];
  p.IrqLine = IrqTable[p.Settings.ComPort];
}

// Leaves the FIFOs off even when found; using them takes another FCR write.
bool Detect16550(Program& p, uint16_t base) {
  p.pc.WritePort(base + kFCR, kFcrEnableAndClear);
  bool result = (p.pc.ReadPort(base + kIIR) & kIirFifosOn) == kIirFifosOn;
  p.pc.WritePort(base + kFCR, 0x00);
  // FIFO bits that do not follow the control (an absent port reads 0xFF) are no FIFO.
  if ((p.pc.ReadPort(base + kIIR) & kIirFifosOn) != 0) result = false;
  return result;
}

uint8_t IrqMasked(Program& p, uint8_t line) {
  p.pc.DisableInterrupts();
  const uint8_t masked = static_cast<uint8_t>(p.pc.ReadPort(kPicMask) & (1u << line));
  p.pc.EnableInterrupts();
  return masked;
}

bool IrqInUse(Program& p) {
  bool result = false;
  static constexpr std::string_view kMessages[2] = {
      " HARDWARE INTERRUPT NR. 3 IS IN USE    ** COM 2/4",
      " HARDWARE INTERRUPT NR. 4 IS IN USE    ** COM 1/3",
  };
  for (uint8_t line = 3; line <= 4; ++line) {
    if (IrqMasked(p, line) == 0 && p.IrqLine == line) {
      ClearWindow(p);
      WriteText(p, kConsole, kMessages[line - 3]);
      WriteLineEnd(p, kConsole);
      result = true;
    }
  }
  return result;
}

void UartInit(Program& p, uint16_t divisor, uint16_t base, uint8_t line) {
  pc::Pc& m = p.pc;
  m.DisableInterrupts();
  const uint8_t lcr = m.ReadPort(base + kLCR);
  // DLAB maps the divisor latch over RBR/THR and IER, so LCR is restored before IER is written;
  // divisor 0x0180 gives DLL 0x80 and DLM 0x01.
  m.WritePort(base + kLCR, pc::kLcrDlab);
  m.WritePort(base + kDLL, static_cast<uint8_t>(divisor & 0xFF));
  m.WritePort(base + kDLM, static_cast<uint8_t>(divisor >> 8));
  m.WritePort(base + kLCR, lcr);
  // On a PC, OUT2 gates the UART's interrupt onto its IRQ line.
  m.WritePort(base + kMCR, m.ReadPort(base + kMCR) | pc::kMcrOut2);
  (void)m.ReadPort(base + kRBR);  // a byte left in the receive register is discarded
  m.WritePort(base + kIER, pc::kIerErbfi);
  m.WritePort(kPicMask, static_cast<uint8_t>(m.ReadPort(kPicMask) & ~(1u << line)));
  m.EnableInterrupts();
}

void UartShutdown(Program& p, uint16_t base, uint8_t line) {
  pc::Pc& m = p.pc;
  m.DisableInterrupts();
  // Only this line's bit is set; the other devices' mask bits are written back as read.
  m.WritePort(kPicMask, static_cast<uint8_t>(m.ReadPort(kPicMask) | (1u << line)));
  m.WritePort(base + kIER, 0);
  // OUT2 and bits 5 to 7 off; DTR, RTS, OUT1 and LOOP stay as they are.
  m.WritePort(base + kMCR,
              m.ReadPort(base + kMCR) & (pc::kMcrDtr | pc::kMcrRts | pc::kMcrOut1 | pc::kMcrLoop));
  m.EnableInterrupts();
}

}  // namespace kova
