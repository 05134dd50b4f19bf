// The cost of a frame: the program runs on the test rig's virtual clock in one view (HEX
// unless `--view` says otherwise), fed CHUNK bytes every PERIOD ms at most at the line rate,
// and every 40 ms of virtual time its screen is drawn through the host's renderer as the real
// host draws it. Prints the frames, the bytes they took and a hash of those bytes; run it under
// callgrind with `--toggle-collect='host::Renderer::Render*'` for the instructions a frame.
//
//   kova_frame_cost [SECONDS] [--view hex|text|ansi|z80] [--chunk BYTES] [--period MS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/bench_setup.h"
#include "core/startup.h"
#include "host/renderer.h"
#include "pc/key_codes.h"
#include "tests/program_rig.h"

namespace {

using bench::Fnv1a;

int Usage() {
  std::fprintf(stderr,
               "usage: kova_frame_cost [SECONDS] [--view hex|text|ansi|z80] [--chunk BYTES] "
               "[--period MS]\n");
  return 2;
}

host::Frame FrameOf(const pc::VideoHardware& video) {
  host::Frame f;
  f.cells = video.Memory(video.display_base());
  f.columns = video.columns();
  const uint16_t location = video.crtc_cursor_location();
  f.cursor_row = location / f.columns;
  f.cursor_column = location % f.columns;
  f.cursor_visible = video.crtc_cursor_visible() && f.cursor_row < host::kScreenRows;
  f.cursor_start = video.crtc_cursor_start();
  f.cursor_end = video.crtc_cursor_end();
  f.beeps = video.beeps();
  f.monochrome = video.mode() == 7;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 10;
  std::string view = "hex";
  long chunk = 184;
  long period_ms = 16;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--view" && i + 1 < argc) {
      view = argv[++i];
    } else if (arg == "--chunk" && i + 1 < argc) {
      chunk = std::atol(argv[++i]);
    } else if (arg == "--period" && i + 1 < argc) {
      period_ms = std::atol(argv[++i]);
    } else if (!arg.empty() && arg[0] != '-') {
      seconds = std::atol(argv[i]);
    } else {
      return Usage();
    }
  }
  const int view_number = bench::ViewNumber(view);
  if (view_number < 0 || seconds <= 0 || chunk <= 0 || period_ms <= 0) return Usage();

  rig::ProgramRig rig;
  bench::WriteSettings(rig, view_number);

  // Each chunk goes out at the line rate (12 bytes a millisecond) from its start.
  const pc::Nanos end = seconds * 1000 * pc::kMillisecond;
  long sent = 0;
  for (pc::Nanos start = 500 * pc::kMillisecond; start < end;
       start += period_ms * pc::kMillisecond) {
    pc::Nanos t = start;
    for (long left = chunk; left > 0; t += pc::kMillisecond) {
      std::string piece;
      for (int i = 0; i < 12 && left > 0; ++i, --left, ++sent) piece += static_cast<char>(sent);
      rig.LineAt(t, piece);
    }
  }
  const pc::VideoHardware& video = rig.machine.pc.video();
  host::Renderer renderer;
  long frames = 0;
  size_t bytes = 0;
  uint64_t hash = Fnv1a(nullptr, 0);
  for (pc::Nanos t = 40 * pc::kMillisecond; t < end; t += 40 * pc::kMillisecond) {
    rig.machine.host.At(t, [&] {
      const std::string_view out = renderer.Render(FrameOf(video));
      ++frames;
      bytes += out.size();
      hash = Fnv1a(out.data(), out.size(), hash);
    });
  }
  rig.machine.ShiftAt(end, 0x04);
  rig.machine.KeyAt(end, pc::kKeyCtrlC);
  const int code = rig.Run([](kova::Program& p) { kova::KovaMain(p); });
  std::printf("exit %d: %ld bytes in, %ld frames, %zu bytes out (%.0f a frame), hash %016llx\n",
              code, sent, frames, bytes,
              frames ? static_cast<double>(bytes) / static_cast<double>(frames) : 0.0,
              static_cast<unsigned long long>(hash));
  return code;
}
