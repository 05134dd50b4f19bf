// Direct video: character and attribute pairs stored straight into text video memory,
// without moving the cursor, wrapping or scrolling; the frame drawer; and the BIOS video
// queries and settings the screen save uses.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

#include "pc/video_hw.h"
#include "video/toolkit.h"

namespace kova {

namespace {

constexpr unsigned kAbsoluteStride = 160;

// Window-relative writers step through rows by the width of the mode in force after
// start-up: 40-column modes (0 and 1) have 80-byte rows.
unsigned WindowStride(const Toolkit& t) {
  return (t.ScreenMode & 0xFF) >= 2 ? 160 : 80;
}

// One cell as a 16-bit store: the character byte, then the attribute byte. Offsets run on
// in memory past a row's end, so a long text continues on the next row; the writers do not
// clip (the adapter's memory wraps within its 64 KiB window).
void Store(Toolkit& t, unsigned offset, uint8_t character, uint8_t attribute) {
  uint8_t* cell = t.pc.video().Memory(t.VideoBase + offset);
  cell[0] = character;
  cell[1] = attribute;
}

unsigned WindowOffset(const Toolkit& t, unsigned x, unsigned y) {
  return (t.WindowTop + y) * WindowStride(t) + 2u * (t.WindowLeft + x);
}

void StoreText(Toolkit& t, unsigned offset, uint8_t attribute, std::string_view text) {
  // A text that ends before the end of video memory (the bars, redrawn on every idle pass)
  // goes into one stretch of it; one that wraps round goes cell by cell.
  const uint32_t first = (t.VideoBase - pc::VideoHardware::kMonoBase + offset) & 0xFFFFu;
  if (first + 2u * text.size() <= 0x10000u) {
    uint8_t* cell = t.pc.video().Memory(pc::VideoHardware::kMonoBase) + first;
    const char* c = text.data();
    const char* const end = c + text.size();
#if defined(__SSE2__)
    // Sixteen characters at a time, each byte paired with the attribute: a bar's 80 cells in
    // five steps (200 000 bytes through the HEX view on the rig, whose idle pass between two
    // bytes draws both bars: 14 % fewer instructions than a cell at a time).
    const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
    for (; end - c >= 16; c += 16, cell += 32) {
      const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), _mm_unpacklo_epi8(chars, attributes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 16), _mm_unpackhi_epi8(chars, attributes));
    }
#endif
    for (; c != end; ++c, cell += 2) {
      cell[0] = static_cast<uint8_t>(*c);
      cell[1] = attribute;
    }
    return;
  }
  for (char c : text) {
    Store(t, offset, static_cast<uint8_t>(c), attribute);
    offset += 2;
  }
}

void StoreRun(Toolkit& t, unsigned offset, uint8_t attribute, uint16_t count, uint8_t character) {
  for (unsigned i = 0; i < count; ++i) Store(t, offset + 2u * i, character, attribute);
}

// The cell at window-relative (x, y), its absolute column and row taken modulo 256.
unsigned WrappedOffset(const Toolkit& t, uint8_t x, uint8_t y) {
  const uint8_t column = static_cast<uint8_t>(t.WindowLeft + x);
  const uint8_t row = static_cast<uint8_t>(t.WindowTop + y);
  return row * WindowStride(t) + 2u * column;
}

struct FramePieces {
  uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};
constexpr FramePieces kSingleFrame{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr FramePieces kDoubleFrame{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

}  // namespace

void VideoInit(Toolkit& t) {
  t.VideoBase =
      GetVideoMode(t) == 7 ? pc::VideoHardware::kMonoBase : pc::VideoHardware::kColourBase;
}

void WriteDirect(Toolkit& t, uint8_t x, uint8_t y, uint8_t attribute, std::string_view text) {
  StoreText(t, WindowOffset(t, x, y), attribute, text);
}

void WriteDirectAt(Toolkit& t, uint8_t column, uint8_t row, uint8_t attribute,
                   std::string_view text) {
  StoreText(t, row * kAbsoluteStride + 2u * column, attribute, text);
}

void WriteCellsAcrossTheEnd(Toolkit& t, uint8_t column, uint8_t row, const uint8_t* cells,
                            size_t count) {
  unsigned offset = row * kAbsoluteStride + 2u * column;
  for (size_t i = 0; i < count; ++i, offset += 2) Store(t, offset, cells[2 * i], cells[2 * i + 1]);
}

void FillCells(Toolkit& t, uint8_t x, uint8_t y, uint16_t count, uint8_t character) {
  StoreRun(t, WindowOffset(t, x, y), t.TextAttribute, count, character);
}

void FillRowCells(Toolkit& t, uint8_t column, uint8_t row, uint8_t attribute, uint16_t count,
                  uint8_t character) {
  StoreRun(t, row * kAbsoluteStride + 2u * column, attribute, count, character);
}

uint16_t ReadCell(Toolkit& t, uint8_t x, uint8_t y) {
  const uint8_t* cell = t.pc.video().Memory(t.VideoBase + WrappedOffset(t, x, y));
  return static_cast<uint16_t>(cell[1] << 8 | cell[0]);
}

void WriteCell(Toolkit& t, uint8_t x, uint8_t y, uint16_t cell) {
  Store(t, WrappedOffset(t, x, y), static_cast<uint8_t>(cell & 0xFF),
        static_cast<uint8_t>(cell >> 8));
}

void DrawFrame(Toolkit& t, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, bool double_line) {
  const FramePieces& p = double_line ? kDoubleFrame : kSingleFrame;
  const auto w = static_cast<uint8_t>(x2 - x1);
  const auto h = static_cast<uint8_t>(y2 - y1);
  SetWindow(t, x1, y1, x2, y2);
  FillCells(t, 0, 0, 1, p.top_left);
  FillCells(t, 0, h, 1, p.bottom_left);
  FillCells(t, 1, 0, w, p.horizontal);
  FillCells(t, 1, h, w, p.horizontal);
  FillCells(t, w, 0, 1, p.top_right);
  FillCells(t, w, h, 1, p.bottom_right);
  for (unsigned row = 1; row + 1 <= h; ++row) {
    FillCells(t, 0, static_cast<uint8_t>(row), 1, p.vertical);
    FillCells(t, w, static_cast<uint8_t>(row), 1, p.vertical);
  }
}

void ClearWindowAt(Toolkit& t, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
  SetWindow(t, x1, y1, x2, y2);
  ClearWindow(t);
}

uint8_t GetVideoMode(Toolkit& t) {
  uint8_t mode = 0, columns = 0, page = 0;
  t.pc.video().GetMode(&mode, &columns, &page);
  t.VideoPage = page;
  t.VideoColumns = columns;
  return mode;
}

void SetVideoMode(Toolkit& t, uint8_t mode) {
  if (GetVideoMode(t) == mode) return;
  t.pc.video().SetMode(mode);
}

uint8_t GetBorder(Toolkit& t) {
  return static_cast<uint8_t>(t.pc.video().GetOverscan() << 4);
}

void SetBorder(Toolkit& t, uint8_t value) {
  t.pc.video().SetBorder(value >> 4);
}

void GetCursorShape(Toolkit& t, uint8_t* start, uint8_t* end, uint8_t* control, uint8_t* column,
                    uint8_t* row) {
  uint8_t ch = 0, cl = 0;
  t.pc.video().GetCursor(t.VideoPage, &ch, &cl, row, column);
  *start = ch & 0x1F;
  *end = cl;
  *control = (ch >> 5) & 3;
}

void SetCursorShape(Toolkit& t, uint8_t start, uint8_t end, uint8_t control) {
  t.pc.video().SetCursorShape(static_cast<uint8_t>((start & 0x1F) | ((control & 3) << 5)),
                              end & 0x1F);
}

}  // namespace kova
