// The program's core throughput: bytes a second through one view (HEX unless `--view` says
// otherwise) with the capture file on, on the test rig's virtual clock (no terminal, no line,
// no waiting). The figure is the headroom over the line rate: how many times faster than
// 115200 bit/s the core keeps up. The last line sums up what the run produced (the capture
// file, the screen, the ticks and the waits), so two builds can be checked to do the same.
//
//   kova_core_throughput [BYTES] [--view hex|text|ansi|z80] [--history ROWS] [--check]
//
// `--history ROWS` keeps the rows that leave the data window as the host does (0: none, the
// default), so the history's cost shows against a run without it.
// `--check` also folds the screen and cursor into the summary every 100 ms of virtual time
// (a little dearer, so not for the figure).
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/bench_setup.h"
#include "core/startup.h"
#include "host/history.h"
#include "pc/key_codes.h"
#include "tests/program_rig.h"

namespace {

using bench::Fnv1a;

// The CPU time of the process so far, in seconds: the figure counts the work, not the time
// spent waiting for a core on a busy machine.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kova_core_throughput [BYTES] [--view hex|text|ansi|z80] [--history ROWS] "
               "[--check]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long total = 2'000'000;
  std::string view = "hex";
  bool check = false;
  long history_rows = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--view" && i + 1 < argc) {
      view = argv[++i];
    } else if (arg == "--history" && i + 1 < argc) {
      history_rows = std::atol(argv[++i]);
    } else if (arg == "--check") {
      check = true;
    } else if (!arg.empty() && arg[0] != '-') {
      total = std::atol(argv[i]);
    } else {
      return Usage();
    }
  }
  const int view_number = bench::ViewNumber(view);
  if (view_number < 0 || total <= 0 || history_rows < 0) return Usage();

  rig::ProgramRig rig;
  host::History history(
      static_cast<size_t>(history_rows),
      [](void* machine) { return static_cast<rig::Machine*>(machine)->pc.Now(); }, &rig.machine);
  rig.machine.pc.video().SetRowWatcher(&history);
  // A wait ends no sooner than 50 ms after the one before (the real host looks at a streaming
  // line every 200 ms); the check lines are taken at this pace.
  rig.machine.host.wake_interval = 50 * pc::kMillisecond;
  // Default record at 115200 bit/s with the capture file on, in the view asked for.
  bench::WriteSettings(rig, view_number);

  // The bytes arrive at the line rate, a millisecond's worth at a time.
  constexpr long kPerMs = 12;
  long sent = 0;
  for (pc::Nanos t = pc::kMillisecond; sent < total; t += pc::kMillisecond) {
    std::string chunk;
    for (long i = 0; i < kPerMs && sent < total; ++i, ++sent) chunk += static_cast<char>(sent);
    rig.LineAt(t, chunk);
  }
  const pc::Nanos end = (total / kPerMs + 100) * pc::kMillisecond;
  const pc::VideoHardware& video = rig.machine.pc.video();
  uint64_t screens = Fnv1a(nullptr, 0);
  if (check) {
    for (pc::Nanos t = 100 * pc::kMillisecond; t < end; t += 100 * pc::kMillisecond) {
      rig.machine.host.At(t, [&video, &screens] {
        screens = Fnv1a(video.Memory(video.display_base()), 4000, screens);
        const uint16_t cursor = video.crtc_cursor_location();
        screens = Fnv1a(&cursor, sizeof cursor, screens);
      });
    }
  }
  rig.machine.ShiftAt(end, 0x04);
  rig.machine.KeyAt(end, pc::kKeyCtrlC);

  const double start = CpuSeconds();
  const int code = rig.Run([](kova::Program& p) { kova::KovaMain(p); });
  const double seconds = CpuSeconds() - start;
  const double rate = static_cast<double>(total) / seconds;
  std::printf("exit %d: %ld bytes through the %s view with capture in %.3f s of CPU\n", code, total,
              view.c_str(), seconds);
  std::printf("%.0f bytes a second: %.1f times the 11520 bytes a second of 115200 bit/s\n", rate,
              rate / 11520.0);
  const std::string capture = rig.folder.Read("KOVA.DAT");
  std::printf("capture file: %zu bytes; history: %zu rows\n", capture.size(), history.size());
  const uint64_t screen = Fnv1a(video.Memory(video.display_base()), 4000);
  std::printf("check: capture %016llx screen %016llx screens %016llx ticks %llu waits %d\n",
              static_cast<unsigned long long>(Fnv1a(capture.data(), capture.size())),
              static_cast<unsigned long long>(screen), static_cast<unsigned long long>(screens),
              static_cast<unsigned long long>(rig.machine.pc.ticks()), rig.machine.host.waits);
  return code;
}
