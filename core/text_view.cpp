#include "core/views.h"
#include "serial/receive.h"
#include "serial/transmit.h"
#include "video/toolkit.h"

namespace kova {

void MirrorByte(Program& p, uint8_t byte) {
  if (p.Settings.FileDump) WriteChar(p, &p.CaptureFile, byte, 0);
  if (p.Settings.PrinterOn) WriteChar(p, &p.PrinterFile, byte, 0);
}

void TextViewStep(Program& p) {
  // Every key code goes to the line as read, both codes of an extended key included.
  if (KeyForTheLine(p)) SendByte(p, ReadKeyCode(p));
  if (RxAvailable(p)) {
    p.LastByte = RxTake(p);
    WriteChar(p, kConsole, p.LastByte, 0);
    MirrorByte(p, p.LastByte);
    p.TickCounter = 0;
  }
}

}  // namespace kova
