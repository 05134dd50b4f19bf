// The whole program on the rig: the PC on a virtual clock, COM ports wired to scripted
// lines, real files in a temporary folder, and the program context.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/file_host.h"
#include "host/printer.h"
#include "pc/com_ports.h"
#include "rig.h"
#include "state/program.h"
#include "tests/support.h"

namespace rig {

using support::SettingsBytes;

// The whole screen (text, attributes, cursor), for comparing screens.
struct Screen {
  std::array<std::string, 25> rows;
  std::array<std::array<uint8_t, 80>, 25> attrs{};
  int column = 0, row = 0;
  bool cursor_visible = false;
  bool operator==(const Screen&) const = default;
};

inline Screen Shot(const Machine& m) {
  Screen s;
  for (int r = 0; r < 25; ++r) {
    s.rows[r] = m.Row(r);
    for (int c = 0; c < 80; ++c) s.attrs[r][c] = m.Attr(c, r);
  }
  s.column = m.CursorColumn();
  s.row = m.CursorRow();
  s.cursor_visible = m.pc.video().crtc_cursor_visible();
  return s;
}

// A line the test plays the far end of: bytes arrive when the test puts them there, what the
// UART sends is kept, the modem inputs are what the test sets.
class ScriptedLine final : public pc::Line {
 public:
  pc::LineInitialState initial{};
  uint8_t modem = 0;
  std::deque<pc::RxByte> incoming;
  std::string sent;
  uint16_t divisor = 0;
  uint8_t lcr = 0;
  int line_control_calls = 0;
  bool dtr = false, rts = false;
  // Whether the line says how many bytes it still holds, as the host's backends do.
  bool reports_pending = false;
  // Whether it says when its bytes came, as the host's event wait does (each Put's time, a
  // Receive taking one Put's bytes at most), so that a host waking late still has them enter
  // the UART when they came.
  bool reports_arrival = false;

  void Put(std::string_view bytes, uint8_t errors = 0, pc::Nanos at = pc::Line::kBackDated) {
    if (bytes.empty()) return;
    puts_.push_back({at, bytes.size()});
    for (char c : bytes) incoming.push_back({static_cast<uint8_t>(c), errors});
  }
  pc::Nanos Arrival() const override {
    return reports_arrival && !puts_.empty() ? puts_.front().first : kBackDated;
  }
  pc::LineInitialState InitialState() override { return initial; }
  size_t Receive(pc::RxByte* out, size_t max) override {
    size_t n = std::min(max, incoming.size());
    if (reports_arrival && !puts_.empty()) n = std::min(n, puts_.front().second);
    for (size_t left = n; left > 0 && !puts_.empty();) {
      const size_t part = std::min(left, puts_.front().second);
      left -= part;
      if ((puts_.front().second -= part) == 0) puts_.pop_front();
    }
    const auto end = incoming.begin() + static_cast<std::ptrdiff_t>(n);
    std::copy(incoming.begin(), end, out);
    incoming.erase(incoming.begin(), end);
    return n;
  }
  size_t Pending() const override { return reports_pending ? incoming.size() : 0; }
  bool Transmit(uint8_t byte) override {
    sent += static_cast<char>(byte);
    return true;
  }
  void SetLineControl(uint16_t d, uint8_t l) override {
    divisor = d;
    lcr = l;
    ++line_control_calls;
  }
  void SetModemControl(bool d, bool r) override { dtr = d, rts = r; }
  uint8_t ModemStatus() override { return modem; }

 private:
  std::deque<std::pair<pc::Nanos, size_t>> puts_;  // each Put's time and bytes not yet taken
};

// A temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/kova-test-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // The whole file in one read ("" when there is none): a capture of megabytes is read back
  // at the end of a bench run, where a character-wise read would show in its figures.
  std::string Read(const std::string& name) const {
    std::ifstream f(File(name), std::ios::binary | std::ios::ate);
    if (!f) return {};
    std::string bytes(static_cast<size_t>(f.tellg()), '\0');
    f.seekg(0);
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(f.gcount()));
    return bytes;
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

 private:
  std::string path_;
};

// Files in a temporary folder, LPT1 wired to the file "printer.out" there (LPT2..4: none),
// COM 1 wired to `line` (COM 2..4 absent unless wired by the test).
class ProgramRig {
 public:
  explicit ProgramRig(pc::UartKind kind = pc::UartKind::k16550A)
      : files(printers, folder.path()), machine(files), program(machine.pc) {
    std::string error;
    printers.Configure(1, folder.File("printer.out"), &error);
    for (int n = 2; n <= 4; ++n) printers.Configure(n, "none", &error);
    com.Wire(machine.pc, 1, kind, &line);
    for (int n = 2; n <= 4; ++n) com.Wire(machine.pc, n, kind, nullptr);
  }

  // Bytes arriving on COM 1 at virtual time t.
  void LineAt(pc::Nanos t, std::string bytes) {
    machine.host.At(t, [this, t, bytes = std::move(bytes)] { line.Put(bytes, 0, t); });
  }
  // Runs the program's main (or any procedure) to its end; returns the exit code.
  template <typename F>
  int Run(F&& body) {
    return machine.pc.RunProgram([&] { body(program); });
  }

  TempFolder folder;
  host::Printers printers;
  host::PosixFileHost files;
  ScriptedLine line;
  Machine machine;
  pc::ComPorts com;
  kova::Program program;
};

}  // namespace rig
