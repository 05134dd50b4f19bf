// The test rig: the program's PC on a virtual clock, with a scripted timeline of outside
// events (keys, shift changes, line bytes) and the screen read back as text and attributes.
// IdleWait jumps virtual time straight to the next event, so long time-outs run in
// microseconds and every run is the same.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pc/host_interface.h"
#include "pc/key_codes.h"
#include "pc/keyboard.h"
#include "pc/pc.h"

namespace rig {

struct WaitsForever : std::runtime_error {
  WaitsForever() : std::runtime_error("the program waits for an event that never comes") {}
};

class VirtualHost final : public pc::Host {
 public:
  // Virtual time never runs past this; a program still waiting then is stuck.
  pc::Nanos limit = 3600 * pc::kSecond;
  // Waits end no sooner than this after the previous one, as the real host's do (0: at once).
  pc::Nanos wake_interval = 0;
  // How often the PC has waited so far (the process's wake-ups).
  int waits = 0;

  pc::Nanos Now() override { return now_; }
  void Pump() override { RunDue(); }
  void Wait(pc::Nanos deadline) override {
    pc::Nanos next = Idle() ? pc::kNever : events_[first_].first;
    if (deadline < next) next = deadline;
    if (next == pc::kNever || next > limit) throw WaitsForever();
    ++waits;
    next = std::max(next, last_wake_ + wake_interval);
    if (next > now_) now_ = next;
    last_wake_ = now_;
    RunDue();
  }
  // Something happens at time t (the PC sees it at its next window at or after t).
  // Events at the same time run in the order they were added.
  void At(pc::Nanos t, std::function<void()> event) {
    const auto later =
        std::upper_bound(events_.begin() + static_cast<std::ptrdiff_t>(first_), events_.end(), t,
                         [](pc::Nanos time, const Event& e) { return time < e.first; });
    events_.emplace(later, t, std::move(event));
  }
  void Advance(pc::Nanos dt) { now_ += dt; }
  bool Idle() const { return first_ == events_.size(); }

 private:
  using Event = std::pair<pc::Nanos, std::function<void()>>;
  void RunDue() {
    while (!Idle() && events_[first_].first <= now_) {
      // Taken out first: the event may add others, which moves the store.
      const std::function<void()> event = std::move(events_[first_].second);
      ++first_;
      event();
    }
    if (first_ > 0 && first_ * 2 >= events_.size()) {
      events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(first_));
      first_ = 0;
    }
  }
  pc::Nanos now_ = 0;
  pc::Nanos last_wake_ = 0;
  // The timeline in time order, from first_ on; most scripts add their events in order, so an
  // addition is an append and a run an index step (the rig's own cost stays out of figures
  // taken on it).
  std::vector<Event> events_;
  size_t first_ = 0;
};

// A file host that has no files at all (tests that do not touch files).
class NoFiles final : public pc::FileHost {
 public:
  uint16_t OpenExisting(const std::string&, bool, int*) override { return pc::kIoFileNotFound; }
  uint16_t Create(const std::string&, int*) override { return pc::kIoAccessDenied; }
  uint16_t OpenAppend(const std::string&, int*) override { return pc::kIoFileNotFound; }
  uint16_t Read(int, uint8_t*, size_t, size_t*) override { return pc::kIoInvalidHandle; }
  uint16_t Write(int, const uint8_t*, size_t) override { return pc::kIoInvalidHandle; }
  uint16_t Seek(int, uint64_t) override { return pc::kIoInvalidHandle; }
  uint16_t Size(int, uint64_t*) override { return pc::kIoInvalidHandle; }
  uint16_t Close(int) override { return pc::kIoInvalidHandle; }
  bool IsDevice(int) override { return false; }
};

// The PC on the virtual clock, with helpers to script the keyboard and read the screen.
class Machine {
 public:
  explicit Machine(pc::FileHost& files) : pc(host, files) {}
  Machine() : Machine(default_files) {}

  NoFiles default_files;  // before pc: the PC keeps a reference to its file host
  VirtualHost host;
  pc::Pc pc;

  // Keys: a BIOS word (scan << 8 | char) typed at time t; the shift byte from time t on. Each
  // is stamped with its time, as the host's event wait does, so a host that wakes late still
  // has it taken in after what came before it.
  void KeyAt(pc::Nanos t, uint16_t word) {
    host.At(t, [this, t, word] { pc.keyboard().PushKey(word, t); });
  }
  void ShiftAt(pc::Nanos t, uint8_t shift) {
    host.At(t, [this, t, shift] { pc.keyboard().PushShift(shift, t); });
  }
  // Ctrl+C typed at time t, Ctrl held for a millisecond: the monitor loop's end key.
  void CtrlCReleasedAt(pc::Nanos t) {
    ShiftAt(t, pc::kShiftCtrl);
    KeyAt(t, pc::kKeyCtrlC);
    ShiftAt(t + pc::kMillisecond, 0);
  }
  void Key(uint16_t word) { pc.keyboard().PushKey(word, host.Now()); }
  void Shift(uint8_t shift) { pc.keyboard().PushShift(shift, host.Now()); }
  // A character key typed now (ASCII; scan code 0 unless given).
  void Type(std::string_view text) {
    for (char c : text) Key(static_cast<uint8_t>(c));
  }

  // The screen of display page 0 (80 x 25) as code page 437 text and attributes.
  const uint8_t* Cell(int column, int row) const {
    return pc_const().video().Memory(pc_const().video().display_base() + row * 160 + column * 2);
  }
  std::string Row(int row) const {
    std::string s;
    for (int c = 0; c < 80; ++c) s += static_cast<char>(Cell(c, row)[0]);
    return s;
  }
  // Columns [from, from + n) of a row.
  std::string Text(int column, int row, int n) const { return Row(row).substr(column, n); }
  uint8_t Attr(int column, int row) const { return Cell(column, row)[1]; }
  // Cursor cell as the CRT controller shows it.
  int CursorColumn() const { return pc_const().video().crtc_cursor_location() % 80; }
  int CursorRow() const { return pc_const().video().crtc_cursor_location() / 80; }

 private:
  const pc::Pc& pc_const() const { return pc; }
};

}  // namespace rig
