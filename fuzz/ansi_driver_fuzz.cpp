// DOS character output (function 02h, through the console driver) on the emulated PC. The
// first input byte picks the video mode the output starts in and whether the driver is
// installed; the rest is output. Every byte goes through Pc::DosCharOut.
//  - The BIOS cursor of page 0 stays inside the screen.
//  - Output only ever lands on the screen of page 0: the rest of video memory keeps what it
//    held (or the blanks a mode change put there).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "pc/ansi_driver.h"
#include "pc/video_hw.h"
#include "tests/rig.h"

namespace {

constexpr uint8_t kStartModes[] = {0, 1, 2, 3, 7};
constexpr uint8_t kMark[2] = {0xA5, 0x5A};  // a cell no output writes by accident
constexpr uint32_t kVideoBytes = 0x10000;

// Page 0 of the mode in use, as offsets into video memory.
struct Span {
  uint32_t first, end;
};
Span PageZero(const pc::VideoHardware& video) {
  const uint32_t first = video.display_base() - pc::VideoHardware::kMonoBase;
  return {first, first + 2u * 25u * video.columns()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  rig::Machine machine;
  pc::VideoHardware& video = machine.pc.video();
  const uint8_t start_mode = kStartModes[(data[0] & 0x7F) % sizeof kStartModes];
  machine.pc.SetAnsiDriverInstalled((data[0] & 0x80) == 0);
  if (start_mode != video.mode()) video.SetMode(start_mode);
  const bool start_mono = start_mode == 7;

  // Video memory is one block from B000:0000 to BFFF:FFFF.
  uint8_t* memory = video.Memory(pc::VideoHardware::kMonoBase);
  const Span start_page = PageZero(video);
  for (uint32_t i = 0; i < kVideoBytes; i += 2) {
    if (i >= start_page.first && i < start_page.end) continue;
    memory[i] = kMark[0];
    memory[i + 1] = kMark[1];
  }

  for (size_t i = 1; i < size; ++i) {
    machine.pc.DosCharOut(data[i]);
    uint8_t ch = 0, cl = 0, row = 0, column = 0;
    video.GetCursor(0, &ch, &cl, &row, &column);
    fuzz::Check(row < 25 && column < video.columns(), "cursor stays on the screen");
  }

  // The mono page 0 of a mono start may hold output from before a switch to colour.
  const Span end_page = PageZero(video);
  for (uint32_t i = start_mono ? start_page.end : 0; i < kVideoBytes; i += 2) {
    if (i >= end_page.first && i < end_page.end) continue;
    const uint8_t* cell = memory + i;
    const bool marked = cell[0] == kMark[0] && cell[1] == kMark[1];
    const bool blank = cell[0] == 0x20 && cell[1] == 0x07;
    fuzz::Check(marked || blank, "output stays on page 0");
  }
  return 0;
}
