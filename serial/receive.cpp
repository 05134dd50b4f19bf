#include "serial/receive.h"

#include "serial/port_control.h"

namespace kova {

namespace {

void Store(Program& p, uint8_t byte) {
  p.RxRing[p.RxHead] = byte;
  p.RxHead = (p.RxHead + 1) & kRxMask;
  ++p.RxStored;
}

void EndOfInterrupt(Program& p) {
  p.pc.WritePort(kPicCommand, static_cast<uint8_t>(kPicSpecificEoi | (p.IrqLine & 7)));
}

// IIR as a real UART can give it with the received-data interrupt up: bit 2 set, bits 4 and
// 5 clear (they read 0 on every NS8250 and NS16550). A port with nothing behind it reads
// 0xFF and so never counts as a UART with data.
bool RealRxInterrupt(uint8_t iir) {
  return (iir & pc::kIirReceivedData) && !(iir & pc::kIirAlwaysZero);
}

}  // namespace

void TimerTickHandler(void* context) {
  Program& p = *static_cast<Program*>(context);
  ++p.TickCounter;
}

// A full ring is never overwritten: the handler leaves the byte in the UART, whose own
// receiver then overruns (LSR OE) when more come, and RxTake re-arms the interrupt as soon as
// there is room again.
void ReceiveHandler(void* context) {
  Program& p = *static_cast<Program*>(context);
  if (!RxFull(p)) {
    Store(p, p.pc.ReadPort(p.PortBase + kRBR));
    ++p.ByteCounter;
  }
  EndOfInterrupt(p);
}

void FifoReceiveHandler(void* context) {
  Program& p = *static_cast<Program*>(context);
  // The PC and the ports are taken once: nothing the handler calls moves them.
  pc::Pc& m = p.pc;
  const auto lsr = static_cast<uint16_t>(p.PortBase + kLSR);
  const auto rbr = static_cast<uint16_t>(p.PortBase + kRBR);
  while (!RxFull(p) && (m.ReadPort(lsr) & pc::kLsrDr)) {
    Store(p, m.ReadPort(rbr));
    ++p.ByteCounter;
  }
  EndOfInterrupt(p);
}

void RxPollLoopback(Program& p) {
  if (RealRxInterrupt(p.pc.ReadPort(p.PortBase + kIIR)) && !RxFull(p)) {
    Store(p, p.pc.ReadPort(p.PortBase + kRBR));
  }
}

void RxRearm(Program& p) {
  // Bytes may wait in the UART since the ring filled up. The 8259 takes edges, so the
  // request still standing is raised anew: IER off and on again.
  p.pc.DisableInterrupts();
  const uint8_t ier = p.pc.ReadPort(p.PortBase + kIER);
  p.pc.WritePort(p.PortBase + kIER, 0);
  p.pc.WritePort(p.PortBase + kIER, ier);
  p.pc.EnableInterrupts();
}

}  // namespace kova
