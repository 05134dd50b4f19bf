// The whole program on the test rig: COM 1 on a scripted line, files in a temporary folder,
// a virtual clock. The input lays out one run:
//   byte 0  the view (TerminalType 0..3, low two bits)
//   byte 1  flags: 1 capture file, 2 printer, 4 double line, 8 no console driver,
//           16 an 8250 instead of a 16550A
//   byte 2  NewLineTime, byte 3 the rate (BaudIndex, 0..16)
//   then events, each a time step byte and a kind byte with its operands:
//     line bytes, a key (BIOS word), a shift byte, the modem inputs, a byte with line errors.
// After the last event Esc is typed three times (closing whatever screen is open) and then
// Ctrl+C, which ends the monitor loop. The program must neither crash nor spin; ending up
// waiting for a key that never comes is fine once every event has been played. Whenever it
// ends, KOVA.OPS holds a record the next start-up takes as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/startup.h"
#include "fuzz/fuzz_support.h"
#include "pc/key_codes.h"
#include "pc/keyboard.h"
#include "state/program.h"
#include "tests/program_rig.h"

namespace {

using pc::Nanos;

// Reads the input from the front; past its end every byte reads 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() {
    const uint8_t low = Byte();
    return static_cast<uint16_t>(Byte() << 8 | low);
  }
  std::string Bytes(size_t n) {
    std::string s;
    while (n-- > 0 && More()) s += static_cast<char>(Byte());
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A time step: mostly milliseconds, now and then quarter seconds (up to 4 s), so the
// program's tick time-outs (new line, Z80 coordinates) fall both ways without making every
// run long.
Nanos Step(uint8_t b) {
  return b < 240 ? b * pc::kMillisecond : (b - 239) * 250 * pc::kMillisecond;
}

// The BIOS words worth typing more often than chance would: the program's own keys.
constexpr uint16_t kKeys[] = {
    0x011B,       0x1C0D,        0x0E08,
    0x0F09,       0x3920,        0x2300,  // Esc Enter Backspace Tab Space Alt+H
    0x1F00,       0x2D00,        0x1300,
    0x1900,       0x2E00,        0x2000,  // Alt+S Alt+X Alt+R Alt+P Alt+C Alt+D
    0x3B00,       0x3C00,        0x3D00,
    0x3E00,       0x3F00,        0x4000,  // F1 to F6
    0x4100,       0x4200,        0x4300,
    0x4400,       pc::kKeyUp,    pc::kKeyDown,  // F7 to F10, Up, Down
    pc::kKeyLeft, pc::kKeyRight, 0x4700,
    0x4F00,       0x4900,        0x5100,  // Left Right Home End PgUp PgDn
    0x5200,       0x5300,        0x1E00,
    0x3000,       0x1600,        0x2F00,  // Ins Del Alt+A Alt+B Alt+U Alt+V
};

bool Usable(const std::string& record) {
  if (record.size() != sizeof(kova::SettingsRecord)) return false;
  kova::SettingsRecord s;
  std::memcpy(&s, record.data(), sizeof s);
  return s.Version.view() == kova::kVersionText && kova::SettingsInRange(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t view = in.Byte() & 3;
  const uint8_t flags = in.Byte();
  const uint8_t new_line_time = in.Byte();
  const uint8_t baud_index = in.Byte() % 17;

  rig::ProgramRig rig((flags & 16) ? pc::UartKind::k8250 : pc::UartKind::k16550A);
  rig.machine.pc.SetAnsiDriverInstalled((flags & 8) == 0);

  kova::SettingsRecord s{};
  s.Version.assign(kova::kVersionText);
  s.ComPort = 1;
  s.BaudIndex = baud_index;
  s.NewLineTime = new_line_time;
  s.DoubleLine = (flags & 4) ? 1 : 0;
  s.FileDump = (flags & 1) ? 1 : 0;
  s.PrinterOn = (flags & 2) ? 1 : 0;
  s.Reserved = 3;
  s.PrintPort = 1;
  s.TerminalType = view;
  rig.folder.Write("KOVA.OPS", std::string(reinterpret_cast<const char*>(&s), sizeof s));

  rig::Machine& m = rig.machine;
  Nanos t = 0;
  while (in.More()) {
    t += Step(in.Byte());
    const uint8_t kind = in.Byte();
    switch (kind % 8) {
      case 0:
      case 1:
      case 2:
        rig.LineAt(t, in.Bytes(1 + kind / 8));
        break;
      case 3:
        m.KeyAt(t, in.Word());
        break;
      case 4:
        m.KeyAt(t, kKeys[(kind / 8) % (sizeof kKeys / sizeof kKeys[0])]);
        break;
      case 5:
        m.ShiftAt(t, static_cast<uint8_t>(kind >> 4));
        break;
      case 6: {
        const uint8_t modem = static_cast<uint8_t>(kind & 0xF0);
        m.host.At(t, [&rig, modem] { rig.line.modem = modem; });
        break;
      }
      default: {
        const uint8_t byte = in.Byte();
        const uint8_t errors = static_cast<uint8_t>((kind >> 3) & 0x1E);
        m.host.At(t, [&rig, byte, errors] {
          rig.line.Put(std::string(1, static_cast<char>(byte)), errors);
        });
        break;
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    t += 50 * pc::kMillisecond;
    m.KeyAt(t, 0x011B);
  }
  t += 50 * pc::kMillisecond;
  m.ShiftAt(t, pc::kShiftCtrl);
  m.KeyAt(t, pc::kKeyCtrlC);
  const Nanos end_of_input = t;
  // Long enough after the last event for every time-out the program has.
  m.host.limit = t + 30 * pc::kSecond;

  try {
    rig.Run([](kova::Program& p) { kova::KovaMain(p); });
  } catch (const rig::WaitsForever&) {
    fuzz::Check(m.host.Idle() && m.host.Now() >= end_of_input,
                "the program is left waiting only once every event has been played");
  }
  fuzz::Check(Usable(rig.folder.Read("KOVA.OPS")), "KOVA.OPS holds a usable record");
  return 0;
}
