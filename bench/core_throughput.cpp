// The program's core throughput: bytes a second through the HEX view with the capture file
// on, on the test rig's virtual clock (no terminal, no line, no waiting). The figure is the
// headroom over the line rate: how many times faster than 115200 bit/s the core keeps up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/startup.h"
#include "pc/key_codes.h"
#include "tests/program_rig.h"

int main(int argc, char** argv) {
  const long total = argc > 1 ? std::atol(argv[1]) : 2'000'000;
  rig::ProgramRig rig;
  // The real host looks at a busy line every 50 ms.
  rig.machine.host.wake_interval = 50 * pc::kMillisecond;
  // Default record with the HEX view at 115200 bit/s and the capture file on.
  std::string record(1024, '\0');
  const std::string version = "VER. 1.08 d. 2/8-95";
  record[0] = static_cast<char>(version.size());
  record.replace(1, version.size(), version);
  record[31] = 1, record[32] = 16, record[33] = 20, record[35] = 1, record[37] = 3;
  record[38] = 1;
  rig.folder.Write("KOVA.OPS", record);

  // The bytes arrive at the line rate, a millisecond's worth at a time.
  constexpr long kPerMs = 12;
  long sent = 0;
  for (pc::Nanos t = pc::kMillisecond; sent < total; t += pc::kMillisecond) {
    std::string chunk;
    for (long i = 0; i < kPerMs && sent < total; ++i, ++sent) chunk += static_cast<char>(sent);
    rig.LineAt(t, chunk);
  }
  const pc::Nanos end = (total / kPerMs + 100) * pc::kMillisecond;
  rig.machine.ShiftAt(end, 0x04);
  rig.machine.KeyAt(end, pc::kKeyCtrlC);

  const auto start = std::chrono::steady_clock::now();
  const int code = rig.Run([](kova::Program& p) { kova::KovaMain(p); });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(total) / seconds;
  std::printf("exit %d: %ld bytes through the HEX view with capture in %.3f s of CPU\n", code,
              total, seconds);
  std::printf("%.0f bytes a second: %.1f times the 11520 bytes a second of 115200 bit/s\n", rate,
              rate / 11520.0);
  std::printf("capture file: %zu bytes\n", rig.folder.Read("KOVA.DAT").size());
  return code;
}
