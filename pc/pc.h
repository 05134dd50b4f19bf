// The emulated PC the program runs on: one object that owns the I/O bus, the 8259, the timer
// tick, the interrupt vector table, the BIOS keyboard and video, and the DOS services, and
// runs them all on one time line taken from the host clock.
//
// Interrupts are taken at interrupt windows: any call the program makes into the PC while
// interrupts are enabled (a port read or write, a keyboard call, IdleWait, EnableInterrupts).
// At a window the PC runs every event that has come due since it last looked, each at its
// own time, and calls the handler of every interrupt raised on the way, with interrupts off.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "pc/host_interface.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/types.h"
#include "pc/video_hw.h"

namespace pc {

class Dos;
class AnsiDriver;
class Uart;

// How a program run ends: thrown by Halt and RunError, caught by RunProgram, which then runs
// the exit procedures. Never caught by the program itself.
struct ProgramEnd {
  int exit_code;
};

class Pc {
 public:
  // The timer tick: the 8253 counts 1193182 Hz down from 65536.
  static constexpr int64_t kTimerHz = 1193182;
  static constexpr int64_t kTimerDivisor = 65536;
  static constexpr uint8_t kTimerVector = 0x1C;
  static constexpr uint8_t kCtrlBreakVector = 0x1B;
  static constexpr uint8_t kCtrlCVector = 0x23;
  // The host clock is read at every few windows only: a busy program makes a window every
  // few dozen nanoseconds, and the clock is the dearest part of one: 256 of them are still a few
  // microseconds, far below a character time.
  static constexpr int kWindowsPerClockRead = 256;
  // A backlog of events up to this long (a burst back-dated into the quiet spell before it, a
  // stream's look every 200 ms, a little late) is run in one window: at most 3456 characters
  // at 115200 bit/s, within the program's receive ring of 4096.
  static constexpr Nanos kCatchUpSpan = 300 * kMillisecond;
  // Behind that (the process was stopped, descheduled or blocked on its terminal), each window
  // of a busy program advances time by this step only, and an idle one (IdleWait) goes to the
  // next event: so the program's passes run between the line's bytes as they would on a PC (a
  // pass of the monitor loop makes a few dozen windows; a character at 115200 bit/s takes
  // 87 us), and a backlog is worked off at the speed of the emulation, not in one jump.
  static constexpr Nanos kCatchUpStep = 500;
  // Between a tick and a device's event due after it (a byte, either way round), and before a
  // key enters behind what came before it, time stands until the program idles: it makes its
  // passes in between, as on a PC, however late the process woke, so a time-out sees its tick
  // before the byte that would have ended it and a key comes after the bytes before it. A
  // program that has made this many windows without idling sees time move again.
  static constexpr int kPassWindows = 1 << 22;

  Pc(Host& host, FileHost& files);
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // ---- Wiring, done by the host before the program runs. ----
  // Puts `device` on the bus at ports [first, first + count) below 0x400, the ISA I/O space.
  // Nothing answers elsewhere: a
  // read there gives 0xFF and a write is dropped.
  // `moving_reads`: bit n set when a read of port first + n can move the device's events (a
  // FIFO read that restarts a time-out); a write always can, unless the device keeps no time.
  void AttachIo(uint16_t first, uint16_t count, IoDevice* device, uint8_t moving_reads = 0xFF);
  void AddTimedDevice(TimedDevice* device);
  IrqSink& irq_sink() { return pic_; }
  // The 8259 itself, for the COM ports' interrupt lines (a direct call on every change).
  Pic8259& pic() { return pic_; }
  // Leaves the console driver out of DOS character output (a PC without it).
  void SetAnsiDriverInstalled(bool installed) { ansi_installed_ = installed; }

  // ---- I/O ports. ----
  uint8_t ReadPort(uint16_t port) {
    Window();
    if (port >= ports_.size()) return 0xFF;
    // A read that can move its device's events goes through MovingRead.
    const PortReader& r = readers_[port];
    return r.read(r.context);
  }
  void WritePort(uint16_t port, uint8_t value) {
    Window();
    // The 8259's command port (the end of interrupt of every handler) goes straight to it: it
    // is always on the bus there. An end of interrupt ends no quiet spell: a request waiting
    // behind the one in service is an unmasked request, and while one is up no window is
    // quiet. A write to a device that keeps no time can still free a request for the CPU (an
    // unmasked line): the next window looks.
    if (port == Pic8259::kCommandPort) return pic_.Command(value);
    if (port >= ports_.size()) return;
    const BusPort& p = ports_[port];
    if (!p.device) return;
    if (p.moves & kWriteMoves) {
      InvalidateHorizon();
    } else {
      Attention();
    }
    p.device->Out(port, value);
  }

  // The cursor location written to the CRT controller at `port` (its index and data ports,
  // registers 14 and 15), as four port writes would, with one interrupt window.
  void WriteCrtcCursor(uint16_t port, uint16_t location) {
    Window();
    video_.WriteCursorLocation(port, location);
  }

  // ---- The processor's interrupt flag. ----
  void DisableInterrupts();
  void EnableInterrupts();  // also a window
  bool InterruptsEnabled() const { return interrupts_enabled_; }

  // ---- The interrupt vector table (DOS functions 35h and 25h). ----
  Vector GetVector(uint8_t number);
  void SetVector(uint8_t number, Vector vector);

  // ---- The DOS-era "release time slice": returns at once when something happened since
  // the last call, else blocks until the next event (a key, a line byte due, a modem-line
  // change, the next tick, the transmitter emptying). ----
  // `quiet_ticks` is the caller's word that the next that many ticks change nothing it shows
  // unless something else happens first (kAllTicksQuiet: no time-out of its runs): the
  // process then sleeps through them, and those it slept through run at once on waking, in
  // order, each at its time, before anything that woke it.
  static constexpr uint32_t kAllTicksQuiet = UINT32_MAX;
  void IdleWait(uint32_t quiet_ticks = 0);

  // ---- BIOS keyboard (INT 16h) and the shift byte at 0040:0017. ----
  bool KeyPeek(uint16_t* word) {  // function 01h
    Window();
    return keyboard_.Peek(word);
  }
  uint16_t KeyRead();  // function 00h: waits (with IdleWait) for a key
  // The second code of the last extended key has been read (see Keyboard::ExtendedKeyRead).
  void ExtendedKeyRead() { keyboard_.ExtendedKeyRead(); }
  uint8_t ShiftFlags() {  // a window, then the byte
    Window();
    return keyboard_.ReadShift();
  }
  Keyboard& keyboard() { return keyboard_; }

  // ---- BIOS video (INT 10h) and video memory. ----
  VideoHardware& video() { return video_; }
  const VideoHardware& video() const { return video_; }

  // ---- DOS. ----
  Dos& dos() { return *dos_; }
  // Function 02h: character output through the console driver, with TAB expansion.
  void DosCharOut(uint8_t character);
  // Multiplex interrupt 2Fh, AX = 1A00h: AL comes back 0xFF when the console driver is in.
  uint8_t MultiplexAnsiQuery() const { return ansi_installed_ ? 0xFF : 0x00; }
  AnsiDriver* ansi_driver() { return ansi_.get(); }

  // ---- The run-time library: exit procedures, Halt, run-time errors, Ctrl+C. ----
  // Runs `program` as the main program and then the exit procedures; returns the exit code.
  int RunProgram(const std::function<void()>& program);
  Vector exit_proc() const { return exit_proc_; }
  void set_exit_proc(Vector v) { exit_proc_ = v; }
  int exit_code() const { return exit_code_; }
  // The error address of a run-time error; cleared by an exit procedure that has reported the
  // error itself, so that no further message is printed.
  bool has_error_address() const { return has_error_address_; }
  FarAddress error_address() const { return error_address_; }
  void ClearErrorAddress() { has_error_address_ = false, error_address_ = {}; }
  [[noreturn]] void Halt(int exit_code);
  [[noreturn]] void RunError(int code, FarAddress where = {});
  // Raises interrupt 23h (DOS's Ctrl+C), whose default handler ends the program with 255.
  void RaiseCtrlC();

  // ---- Time. ----
  Nanos Now() const { return now_; }
  uint64_t ticks() const { return ticks_; }
  // Time of tick number k after power-on.
  Nanos TickTime(uint64_t k) const;

  Host& host() { return host_; }

 private:
  // Most windows find nothing to do: the clock is not read at this one, nothing came from
  // outside, no event is due by the time the window would run to (the clock last read, or the
  // PC's own time while a pass is due) and no request waits for the CPU (Quiet). A window
  // that finds so grants the windows after it up to the next clock read (`quiet_windows_`), or
  // to the end of the pass's windows: they return at once, until something that could end the
  // quiet calls Attention, which takes back what is left of the grant. So each window still
  // does exactly what the test of every condition at every window would. (200 000 bytes
  // through the HEX view on the rig: 13 % of the instructions when it came, and most of the
  // windows of the passes made between the bytes since.)
  void Window() {
    // One decrement and its sign: a granted window is two instructions.
    if (--quiet_windows_ >= 0) {
      assert(handler_depth_ == 0 && Quiet());  // what every granted window would have found
      return;
    }
    quiet_windows_ = 0;
    SlowWindow();
  }
  void SlowWindow() {
    if (handler_depth_ > 0) return;  // a handler runs at the time it was raised
    Attention();
    if (windows_since_clock_ + 1 < kWindowsPerClockRead && Quiet()) {
      ++windows_since_clock_;
      if (pass_due_) ++pass_windows_;
    } else {
      FullWindow();
    }
    if (Quiet()) {
      int grant = kWindowsPerClockRead - 1 - windows_since_clock_;
      if (pass_due_) grant = std::min(grant, kPassWindows - pass_windows_);
      granted_windows_ = quiet_windows_ = grant;
    }
  }
  bool Quiet() const {
    // While a pass is due, time stands at the PC's own.
    const Nanos until = pass_due_ ? now_ : clock_;
    return horizon_valid_ && horizon_ > until && now_ >= until && !outside_input_ &&
           !(pass_due_ && pass_windows_ >= kPassWindows) && !ctrl_break_pending_ &&
           !(interrupts_enabled_ && pic_.AnyRequest()) && keyboard_.HostQueueEmpty();
  }
  // Something may end the quiet (the horizon, the clock, the PC's time, outside input, a
  // request, the interrupt flag, the keyboard's queue, the pass): the windows granted and not
  // used go back, and the next window tests everything again.
  void Attention() {
    if (granted_windows_ == 0) return;  // none granted, none used (in a handler, most often)
    const int used = granted_windows_ - quiet_windows_;
    windows_since_clock_ += used;
    if (pass_due_) pass_windows_ += used;
    granted_windows_ = quiet_windows_ = 0;
  }
  void InvalidateHorizon() {
    horizon_valid_ = false;
    Attention();
  }
  void FullWindow();
  // How far this window may run time: to the clock, or one step while events are overdue.
  Nanos StepEnd(Nanos clock);
  void CatchUp(Nanos until);
  // The handlers of the interrupts the CPU takes now, with the quick test for none inline.
  void DeliverInterrupts() {
    if (ctrl_break_pending_ || pic_.AnyRequest()) TakeInterrupts();
  }
  void TakeInterrupts();
  void CallHandler(uint8_t vector);
  Nanos NextDeadline(uint32_t quiet_ticks);
  void RunSleptTicks();
  // The earliest of the tick and the devices' next events; recomputed only after something
  // that can move it (a device's port, its events, what the outside delivered).
  Nanos Horizon();
  void Transfer();
  // Whether the tick just run leaves the program a pass to make before `until`: a device's
  // event or a key falls due after it and by then.
  bool PassAfterTick(Nanos until);
  // The program's text file buffers to the host (while it waits, at least every 750 ms while
  // it keeps busy, and at its end).
  void FlushFileBuffers();

  static void DefaultHandler(void* context);
  static void BiosTimerHandler(void* context);
  static void DefaultIrqHandler(void* context);
  static void DefaultCtrlCHandler(void* context);

  Host& host_;
  Pic8259 pic_;
  Keyboard keyboard_;
  VideoHardware video_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<AnsiDriver> ansi_;
  bool ansi_installed_ = true;
  uint8_t dos_column_ = 0;  // function 02h's own column counter, for TAB

  // The ISA I/O space the program uses (ports 0 to 0x3FF); nothing answers above it.
  // One port of the bus: a read is always one call of its reader (the device's own reader for
  // the port, one that calls its In, or the floating bus; MovingRead before either when the
  // read can move the device's events), so a read tests nothing else.
  struct BusPort {
    PortReader device_reader;    // what MovingRead calls
    IoDevice* device = nullptr;  // what answers here, or nobody
    Pc* pc = nullptr;
    uint16_t port = 0;
    uint8_t moves = 0;  // kReadMoves, kWriteMoves
  };
  // Puts `device` at the ports; `moving_reads` as for AttachIo, and whether a write can move
  // its events.
  void Attach(uint16_t first, uint16_t count, IoDevice* device, uint8_t moving_reads,
              bool moving_writes);
  static uint8_t FloatingBus(void* port);
  static uint8_t DeviceIn(void* port);  // the device's In for a BusPort
  // The horizon goes, then the device's reader answers (a FIFO read restarts its time-out).
  static uint8_t MovingRead(void* port);
  std::array<BusPort, 0x400> ports_{};
  // Each port's reader, apart: a read indexes 16 bytes a port.
  std::array<PortReader, 0x400> readers_{};
  std::unique_ptr<IoDevice> video_ports_;
  std::vector<TimedDevice*> timed_;
  // The one timed device when it is a UART (the usual PC: one port wired): the time line then
  // calls it directly, and knows that its clock moving does not move its next event (200 000
  // bytes through the HEX view on the rig: 1.1 % of the instructions, 433 to 428 million).
  Uart* sole_uart_ = nullptr;
  // Which accesses of a port can move its device's events (none for a device that keeps no
  // time line of its own).
  static constexpr uint8_t kReadMoves = 1, kWriteMoves = 2;
  Nanos horizon_ = 0;
  TimedDevice* horizon_device_ = nullptr;  // whose event the horizon is; null for the tick
  bool horizon_valid_ = false;
  std::array<Vector, 256> vectors_{};

  bool interrupts_enabled_ = true;
  int handler_depth_ = 0;
  bool activity_ = false;  // something happened since the last IdleWait returned
  Nanos start_ = 0;
  Nanos now_ = 0;
  Nanos last_pump_ = 0;
  Nanos last_file_flush_ = 0;
  Nanos clock_ = 0;  // the host clock as last read
  int windows_since_clock_ = 0;
  int granted_windows_ = 0;    // the quiet windows the last window granted
  int quiet_windows_ = 0;      // of those, the ones still to come
  bool outside_input_ = true;  // the host was pumped: the devices take in what came
  Nanos next_tick_ = 0;
  uint64_t ticks_ = 0;  // ticks fired so far
  bool ctrl_break_pending_ = false;
  // The program has a pass to make before time moves on or a key enters (kPassWindows).
  bool pass_due_ = false;
  int pass_windows_ = 0;

  Vector exit_proc_{};
  int exit_code_ = 0;
  FarAddress error_address_{};
  bool has_error_address_ = false;
};

}  // namespace pc
