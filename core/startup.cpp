#include "core/startup.h"

#include "core/monitor_loop.h"
#include "core/settings.h"
#include "screens/ansi_check.h"
#include "screens/error_screens.h"
#include "screens/help_screen.h"
#include "screens/line_label.h"
#include "serial/port_control.h"
#include "serial/receive.h"
#include "serial/vectors.h"
#include "video/toolkit.h"

namespace kova {

namespace {

constexpr uint8_t kHooked = 157;
constexpr uint8_t kBarAttribute = 0x70;
constexpr std::string_view kHelpLine = "Press  Alt + H  to get  Kova help menu.";

void LayOutScreen(Program& p) {
  if (p.Settings.TerminalType == kViewAnsi) {
    SetWindow(p, 0, 0, 79, 24);
  } else {
    FillRowCells(p, 0, 0, kBarAttribute, 80, ' ');
    FillRowCells(p, 0, 24, kBarAttribute, 80, ' ');
    SetWindow(p, 0, 1, 79, 23);
  }
  WriteText(p, kConsole, kHelpLine);
  WriteLineEnd(p, kConsole);
}

void WriteFirstLabel(Program& p) {
  if (p.Settings.TerminalType == kViewHex) WriteLineLabel(p, kConsole);
  if (p.Settings.FileDump) WriteLineLabel(p, &p.CaptureFile);
  if (p.Settings.PrinterOn) WriteLineLabel(p, &p.PrinterFile);
  if (p.Settings.TerminalType == kViewHex) ++p.LineNumber;
}

void Shutdown(Program& p) {
  RestoreScreen(p, p.MainScreenSave);
  UartShutdown(p, p.PortBase, p.IrqLine);
  RestoreVector(p, p.IntVector, p.SavedComVector);
  RestoreVector(p, kTimerVector, p.SavedTimerVector);
  SaveSettings(p);
  pc::Dos& dos = p.pc.dos();
  dos.Close(p.CaptureFile);
  dos.CheckFatal();
  dos.Close(p.PrinterFile);
  dos.CheckFatal();
}

}  // namespace

void KovaMain(Program& p) {
  pc::Pc& m = p.pc;
  pc::Dos& dos = m.dos();

  // 1. The console and the video writer.
  ConsoleInit(p);
  VideoInit(p);

  // 2. The help argument: the help screen, and the end. No port is known yet; the pages
  // show the registers of COM 1's address, which are read but never programmed.
  if (!p.Arguments.empty() && p.Arguments[0] == "?") {
    p.PortBase = PortBaseTable[1];
    HelpScreen(p);
    m.Halt(0);
  }

  // 3. Settings.
  dos.Assign(p.SettingsFile, "KOVA.OPS", sizeof(SettingsRecord));
  dos.Assign(p.CaptureFile, "KOVA.DAT");
  // A start that cannot go on ends with the code of what failed, so that the shell sees it.
  if (LoadSettings(p)) m.Halt(dos.last_failure().code);
  TakeStartComPort(p);

  // 4. Printer.
  dos.Assign(p.PrinterFile, std::string(PrinterDevices[p.Settings.PrintPort]));
  dos.Rewrite(p.PrinterFile);
  const uint16_t printer = dos.PeekIoResult();
  if (CheckIo(p, 457)) m.Halt(printer & 0xFF);

  // 5. Capture file: appended to, created when missing.
  dos.Append(p.CaptureFile);
  const uint16_t capture = dos.IoResult();
  if (capture == pc::kIoFileNotFound) {
    dos.Rewrite(p.CaptureFile);
  } else if (capture != 0) {
    IoErrorBox(p, 471, static_cast<uint8_t>(capture & 0xFF));
  }

  // 6. Port state.
  p.PortBase = PortBaseTable[p.Settings.ComPort];
  p.Is16550 = Detect16550(p, p.PortBase);
  p.IntVector = IntVectorTable[p.Settings.ComPort];
  p.Divisor = DivisorTable[p.Settings.BaudIndex];
  TakeStartDivisor(p);
  p.IrqLine = IrqTable[p.Settings.ComPort];

  // 7. Busy interrupt line.
  if (IrqInUse(p)) {
    WriteLineEnd(p, kConsole);
    WriteText(p, kConsole, "PRESS \"ENTER\" IF YOU WANT TO PROCEED");
    if (ReadKeyCode(p) != 13) m.Halt(0);
  }

  // 8. The ANSI view needs its console driver.
  if (p.Settings.TerminalType == kViewAnsi) AnsiSysCheck(p);

  // 9. Exit handler.
  p.SavedExitHandler = m.exit_proc();
  m.set_exit_proc({RunTimeErrorScreen, &p});
  p.TimerVectorHooked = kHooked;
  p.ComVectorHooked = kHooked;

  // 10 to 13. Handlers, then the UART.
  HookVector(p, kTimerVector, TimerTickHandler, p.SavedTimerVector);
  HookVector(p, p.IntVector, p.Is16550 ? FifoReceiveHandler : ReceiveHandler, p.SavedComVector);
  UartInit(p, p.Divisor, p.PortBase, p.IrqLine);
  if (p.Is16550) m.WritePort(p.PortBase + kFCR, kFcrEnableAndClear);

  // 14 to 17. The screen.
  SaveScreen(p, p.MainScreenSave);
  p.LastByte = 0;
  p.HexColumn = 0;
  p.TextAttribute = 0x07;
  ClearWindow(p);
  LayOutScreen(p);
  WriteFirstLabel(p);

  // 18.
  MonitorLoop(p);

  Shutdown(p);
}

}  // namespace kova
