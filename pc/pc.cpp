#include "pc/pc.h"

#include "pc/ansi_driver.h"
#include "pc/dos_files.h"
#include "pc/uart.h"

namespace pc {

namespace {

// The CRT controller answers only at the ports of the adapter in use; elsewhere the bus
// floats.
class VideoPorts final : public IoDevice {
 public:
  explicit VideoPorts(VideoHardware& video) : video_(video) {}
  uint8_t In(uint16_t port) override { return video_.Answers(port) ? video_.In(port) : 0xFF; }
  void Out(uint16_t port, uint8_t value) override {
    if (video_.Answers(port)) video_.Out(port, value);
  }

 private:
  VideoHardware& video_;
};

// Interrupts are off while a handler runs; its return (IRET) turns them on again, also when
// the handler ends the program.
class HandlerScope {
 public:
  HandlerScope(bool& enabled, int& depth) : enabled_(enabled), depth_(depth) {
    enabled_ = false;
    ++depth_;
  }
  ~HandlerScope() {
    --depth_;
    enabled_ = true;
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  bool& enabled_;
  int& depth_;
};

// How often the host is asked for outside input while the program is busy and never idles.
constexpr Nanos kPumpInterval = kMillisecond;
// The program's file buffers go to the host at least this often while it keeps busy (the host
// hands them to the system soon after), so a capture reaches the disk within a second.
constexpr Nanos kFileFlushInterval = 750 * kMillisecond;

}  // namespace

Pc::Pc(Host& host, FileHost& files)
    : host_(host),
      dos_(std::make_unique<Dos>(*this, files)),
      ansi_(std::make_unique<AnsiDriver>(video_, keyboard_)) {
  start_ = now_ = last_pump_ = clock_ = host_.Now();
  keyboard_.SetQueuedHook([](void* pc) { static_cast<Pc*>(pc)->Attention(); }, this);
  next_tick_ = TickTime(1);
  for (auto& v : vectors_) v = {DefaultHandler, this};
  vectors_[0x08] = {BiosTimerHandler, this};
  for (uint8_t irq = 1; irq < 8; ++irq) vectors_[0x08 + irq] = {DefaultIrqHandler, this};
  vectors_[kCtrlCVector] = {DefaultCtrlCHandler, this};
  for (PortReader& r : readers_) r = {FloatingBus, nullptr};
  // The 8259 and the CRT controller keep no time.
  static_assert(Pic8259::kCommandPort + 1 == Pic8259::kMaskPort);
  Attach(Pic8259::kCommandPort, 2, &pic_, 0, false);
  video_ports_ = std::make_unique<VideoPorts>(video_);
  Attach(VideoHardware::kCrtcMono, 7, video_ports_.get(), 0, false);
  Attach(VideoHardware::kCrtcColour, 7, video_ports_.get(), 0, false);
}

Pc::~Pc() = default;

void Pc::AttachIo(uint16_t first, uint16_t count, IoDevice* device, uint8_t moving_reads) {
  Attach(first, count, device, moving_reads, true);
}

void Pc::Attach(uint16_t first, uint16_t count, IoDevice* device, uint8_t moving_reads,
                bool moving_writes) {
  for (uint32_t port = first; port < uint32_t{first} + count && port < ports_.size(); ++port) {
    BusPort& p = ports_[port];
    p.device = device;
    p.pc = this;
    p.port = static_cast<uint16_t>(port);
    p.device_reader = device->ReaderFor(p.port);
    if (!p.device_reader.read) p.device_reader = {DeviceIn, &p};
    const bool read_moves =
        moving_writes && (port - first >= 8 || (moving_reads >> (port - first) & 1));
    p.moves =
        static_cast<uint8_t>((moving_writes ? kWriteMoves : 0) | (read_moves ? kReadMoves : 0));
    readers_[port] = read_moves ? PortReader{MovingRead, &p} : p.device_reader;
  }
}

uint8_t Pc::FloatingBus(void*) {
  return 0xFF;
}

uint8_t Pc::DeviceIn(void* port) {
  const BusPort& p = *static_cast<const BusPort*>(port);
  return p.device->In(p.port);
}

uint8_t Pc::MovingRead(void* port) {
  const BusPort& p = *static_cast<const BusPort*>(port);
  p.pc->InvalidateHorizon();
  return p.device_reader.read(p.device_reader.context);
}

void Pc::AddTimedDevice(TimedDevice* device) {
  device->Sync(now_);
  device->RunUntil(now_);
  timed_.push_back(device);
  sole_uart_ = timed_.size() == 1 ? dynamic_cast<Uart*>(device) : nullptr;
  InvalidateHorizon();
}

void Pc::DisableInterrupts() {
  Window();
  interrupts_enabled_ = false;
}

void Pc::EnableInterrupts() {
  interrupts_enabled_ = true;
  Attention();
  Window();
}

Vector Pc::GetVector(uint8_t number) {
  Window();
  return vectors_[number];
}

void Pc::SetVector(uint8_t number, Vector vector) {
  Window();
  vectors_[number] = vector;
}

Nanos Pc::TickTime(uint64_t k) const {
  // k * 65536 / 1193182 seconds, without overflow for any run length.
  const long double seconds = static_cast<long double>(k) * kTimerDivisor / kTimerHz;
  return start_ + static_cast<Nanos>(seconds * 1e9L);
}

void Pc::FullWindow() {
  if (++windows_since_clock_ >= kWindowsPerClockRead) {
    windows_since_clock_ = 0;
    clock_ = host_.Now();
  }
  if (clock_ - last_pump_ >= kPumpInterval) {
    last_pump_ = clock_;
    if (clock_ - last_file_flush_ >= kFileFlushInterval) FlushFileBuffers();
    host_.Pump();
    outside_input_ = true;
    clock_ = host_.Now();  // what the pump took in had come by now
  }
  const Nanos t = clock_;
  // What the outside delivers comes in only when the host is pumped or waited on; the devices
  // take it in then, so what arrived since the previous look is placed after that look.
  if (outside_input_) {
    outside_input_ = false;
    for (TimedDevice* d : timed_) d->Sync(t);
    InvalidateHorizon();
  }
  CatchUp(StepEnd(t));
  Transfer();
  DeliverInterrupts();
}

Nanos Pc::StepEnd(Nanos clock) {
  // The program makes its pass first: time stands until it idles (or has had many windows
  // without: a program that never idles still sees time move, a step a window).
  if (pass_due_) {
    if (++pass_windows_ <= kPassWindows) return now_;
    pass_due_ = false;
    return std::min(clock, now_ + kCatchUpStep);
  }
  const Nanos next = Horizon();
  // The backlog is counted from the first event due: the quiet time before it holds nothing.
  if (next > clock || clock - std::max(now_, next) <= kCatchUpSpan) return clock;
  // A busy program's windows advance time by a step each; one that idles goes straight to the
  // next event (IdleWait).
  return now_ + kCatchUpStep;
}

bool Pc::PassAfterTick(Nanos until) {
  Nanos next = kNever;
  for (TimedDevice* d : timed_) next = std::min(next, d->NextEvent());
  const Nanos key = keyboard_.FrontQueued();
  if (key > now_) next = std::min(next, key);
  // Time passes before it, and no other tick comes first (those run on: between two ticks
  // nothing the program shows can change).
  return next > now_ && next <= until && next < next_tick_;
}

Nanos Pc::Horizon() {
  if (!horizon_valid_) {
    // A device's event at the tick's time comes first (a byte that ends at the tick is in
    // before it).
    horizon_ = kNever;
    horizon_device_ = nullptr;
    if (sole_uart_) {
      const Nanos e = sole_uart_->NextEvent();
      if (e < horizon_) horizon_ = e, horizon_device_ = sole_uart_;
    } else {
      for (TimedDevice* d : timed_) {
        const Nanos e = d->NextEvent();
        if (e < horizon_) horizon_ = e, horizon_device_ = d;
      }
    }
    if (next_tick_ < horizon_) horizon_ = next_tick_, horizon_device_ = nullptr;
    horizon_valid_ = true;
  }
  return horizon_;
}

void Pc::CatchUp(Nanos until) {
  Attention();  // the PC's time moves
  // A key waiting for its time ends the run there: what comes after it waits until it is in.
  const Nanos key = keyboard_.FrontQueued();
  const bool to_key = key > now_ && key < until;
  if (to_key) until = key;
  // Between a device's events and a tick, or a key, time passing, the program makes its
  // passes (it takes what came, its time-outs see the tick), as it would on a PC.
  bool ran_device = false;
  bool pass = false;
  for (;;) {
    const Nanos next = Horizon();
    if (next > until) break;
    TimedDevice* due = horizon_device_;
    if (!due && ran_device && next > now_) {
      pass = true;
      break;
    }
    // No window is granted while time moves (the handlers' windows grant none): the horizon
    // alone goes.
    assert(granted_windows_ == 0);
    horizon_valid_ = false;
    if (next > now_) now_ = next;
    if (due && sole_uart_) {
      sole_uart_->RunUntil(next);  // the one device there is
      ran_device = true;
    } else if (due) {
      due->RunUntil(next);
      ran_device = true;
    } else {
      ++ticks_;
      next_tick_ = TickTime(ticks_ + 1);
      // The 8253's output is a square wave: its rising edge requests IRQ 0, and the line
      // stays high until shortly before the next edge, so the request waits for the CPU
      // (interrupts may be off just now) instead of being withdrawn at once.
      pic_.SetIrqLevel(0, false);
      pic_.SetIrqLevel(0, true);
      DeliverInterrupts();
      if (PassAfterTick(until)) {
        pass = true;
        break;
      }
      continue;
    }
    DeliverInterrupts();
  }
  if (to_key && ran_device && !pass) pass = until > now_;
  // A device's event changes what its registers read, with or without an interrupt: a pass
  // that began before it makes another before the PC sleeps, as the program's loop would.
  if (ran_device) activity_ = true;
  if (pass) {
    pass_due_ = true;
    pass_windows_ = 0;
  }
  // The devices' clocks follow the PC's, so that what a port access starts is timed from now.
  const bool moved = !pass && until > now_;
  if (moved) now_ = until;
  if (moved || pass) {
    if (sole_uart_) {
      // A UART's next event does not depend on its clock: the horizon just found stands.
      sole_uart_->AdvanceTo(now_);
    } else {
      for (TimedDevice* d : timed_) d->AdvanceTo(now_);
      InvalidateHorizon();
    }
  }
}

void Pc::Transfer() {
  // A key enters at its time, once what came before it has run.
  if (keyboard_.HostQueueEmpty() || keyboard_.FrontQueued() > now_) return;
  bool ctrl_break = false;
  if (keyboard_.Transfer(now_, &ctrl_break)) {
    activity_ = true;
    // The program takes it in with a pass before time moves on.
    pass_due_ = true;
    pass_windows_ = 0;
  }
  if (ctrl_break) ctrl_break_pending_ = true;
  Attention();
}

void Pc::TakeInterrupts() {
  while (interrupts_enabled_ && handler_depth_ == 0) {
    if (ctrl_break_pending_) {
      // The BIOS keyboard handler raises interrupt 1Bh on Ctrl+Break.
      ctrl_break_pending_ = false;
      activity_ = true;
      CallHandler(kCtrlBreakVector);
      continue;
    }
    const int irq = pic_.PendingIrq();
    if (irq < 0) break;
    pic_.Acknowledge(irq);
    activity_ = true;
    CallHandler(static_cast<uint8_t>(0x08 + irq));
  }
}

void Pc::CallHandler(uint8_t vector) {
  const Vector v = vectors_[vector];
  HandlerScope scope(interrupts_enabled_, handler_depth_);
  v.handler(v.context);
}

Nanos Pc::NextDeadline(uint32_t quiet_ticks) {
  Nanos next = keyboard_.NextDeadline();
  if (const Nanos key = keyboard_.FrontQueued(); key > now_) next = std::min(next, key);
  if (quiet_ticks == 0) return std::min(Horizon(), next);
  for (TimedDevice* d : timed_) next = std::min(next, d->NextEvent());
  if (quiet_ticks != kAllTicksQuiet) next = std::min(next, TickTime(ticks_ + quiet_ticks + 1));
  return next;
}

void Pc::RunSleptTicks() {
  // What came meanwhile is taken in first, so the ticks stop short of the devices' first
  // event (a byte back-dated into the sleep runs between the ticks, as it came).
  outside_input_ = false;
  for (TimedDevice* d : timed_) d->Sync(clock_);
  InvalidateHorizon();
  Nanos devices = kNever;
  for (TimedDevice* d : timed_) devices = std::min(devices, d->NextEvent());
  CatchUp(std::min(clock_, devices));
}

void Pc::IdleWait(uint32_t quiet_ticks) {
  Window();
  if (activity_) {
    activity_ = false;
    return;
  }
  // The program has made its pass and found nothing to do: time moves on, a key held for the
  // pass enters.
  Attention();
  pass_due_ = false;
  Transfer();
  if (activity_) {
    activity_ = false;
    return;
  }
  const Nanos key = keyboard_.FrontQueued();
  Nanos next = std::min(Horizon(), key > now_ ? key : kNever);
  if (next <= clock_ && horizon_device_ == nullptr && next == horizon_) {
    // A tick, behind the clock: what the lines hold by now comes first (bytes that waited in
    // the kernel back to back run on before it, not after).
    host_.Pump();
    last_pump_ = clock_;
    for (TimedDevice* d : timed_) d->Sync(clock_);
    InvalidateHorizon();
    next = std::min(Horizon(), key > now_ ? key : kNever);
  }
  if (next <= clock_) {
    // Behind the clock, and the program has nothing to do until the next event (or key), which
    // is due already: time goes straight to it.
    if (sole_uart_ && horizon_device_ == sole_uart_ && next == horizon_) {
      // The one UART's event (a byte, most often): run as the catch-up would run it, and the
      // catch-up only for what else falls due at the same time.
      Attention();
      now_ = std::max(now_, next);
      horizon_valid_ = false;
      sole_uart_->RunUntil(next);
      DeliverInterrupts();
      if (Horizon() <= next) CatchUp(next);
    } else {
      CatchUp(next);
    }
    Transfer();
    DeliverInterrupts();
    // The program makes its pass at this time before time moves on.
    pass_due_ = true;
    pass_windows_ = 0;
    activity_ = false;
    return;
  }
  FlushFileBuffers();
  host_.Wait(NextDeadline(quiet_ticks));
  Attention();
  last_pump_ = clock_ = host_.Now();
  windows_since_clock_ = 0;
  outside_input_ = true;
  if (quiet_ticks > 0 && handler_depth_ == 0) RunSleptTicks();
  Window();
  activity_ = false;
}

uint16_t Pc::KeyRead() {
  for (;;) {
    Window();
    uint16_t word = 0;
    if (keyboard_.Peek(&word)) {
      keyboard_.Take();
      Transfer();  // a shift change waiting behind this key now counts
      return word;
    }
    IdleWait();
  }
}

void Pc::DosCharOut(uint8_t character) {
  Window();
  auto out = [this](uint8_t c) {
    // Function 02h keeps its own column for TAB: printable bytes count, BS steps back, CR
    // starts again; everything else leaves it alone.
    if (c >= 0x20 && c != 0x7F) {
      ++dos_column_;
    } else if (c == 8) {
      if (dos_column_ > 0) --dos_column_;
    } else if (c == 13) {
      dos_column_ = 0;
    }
    if (ansi_installed_) {
      ansi_->Output(c, now_);
    } else {
      video_.Teletype(c);
    }
  };
  if (character == 9) {
    do out(' ');
    while (dos_column_ % 8 != 0);
  } else {
    out(character);
  }
}

int Pc::RunProgram(const std::function<void()>& program) {
  try {
    program();
    exit_code_ = 0;
  } catch (const ProgramEnd& end) {
    exit_code_ = end.exit_code;
  }
  // Whatever way the program ended, what it wrote to its files reaches them: the exit
  // procedures may wait long for a key, and the library would drop the buffers.
  FlushFileBuffers();
  // The exit procedures, last installed first; each may install the one it replaced.
  while (exit_proc_.handler) {
    const Vector p = exit_proc_;
    exit_proc_ = {};
    try {
      p.handler(p.context);
    } catch (const ProgramEnd& end) {
      exit_code_ = end.exit_code;
    }
  }
  FlushFileBuffers();
  if (has_error_address_) {
    // The library's own report of a run-time error nobody else reported.
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %d at %04X:%04X.\r\n", exit_code_,
                  error_address_.segment, error_address_.offset);
    for (const char* c = line; *c; ++c) DosCharOut(static_cast<uint8_t>(*c));
  }
  return exit_code_;
}

void Pc::FlushFileBuffers() {
  last_file_flush_ = clock_;
  dos_->FlushBuffers();
}

void Pc::Halt(int exit_code) {
  exit_code_ = exit_code;
  throw ProgramEnd{exit_code};
}

void Pc::RunError(int code, FarAddress where) {
  error_address_ = where;
  has_error_address_ = true;
  Halt(code);
}

void Pc::RaiseCtrlC() {
  Attention();
  CallHandler(kCtrlCVector);
}

void Pc::DefaultHandler(void*) {}

void Pc::BiosTimerHandler(void* context) {
  auto* pc = static_cast<Pc*>(context);
  pc->CallHandler(kTimerVector);
  pc->pic_.Command(Pic8259::kNonSpecificEoi);
}

void Pc::DefaultIrqHandler(void* context) {
  static_cast<Pc*>(context)->pic_.Command(Pic8259::kNonSpecificEoi);
}

void Pc::DefaultCtrlCHandler(void* context) {
  static_cast<Pc*>(context)->Halt(255);
}

}  // namespace pc
