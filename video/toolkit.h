// The screen toolkit: the console (a window onto the text screen with a cursor, a colour and
// formatted output), the keyboard, direct video, screen save and restore, and number
// formatting. Everything the program shows goes through these.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "pc/dos_files.h"
#include "pc/pc.h"

namespace kova {

// A length-prefixed string of at most N single-byte characters (code page 437), laid out
// as the record files store it: the length byte, then N character bytes.
template <size_t N>
struct CountedString {
  uint8_t length = 0;
  std::array<uint8_t, N> chars{};

  std::string_view view() const {
    return {reinterpret_cast<const char*>(chars.data()), length <= N ? length : N};
  }
  // Sets the text; only the length and the characters given are written, the storage after
  // them keeps what it held.
  void assign(std::string_view text) {
    const size_t n = text.size() < N ? text.size() : N;
    for (size_t i = 0; i < n; ++i) chars[i] = static_cast<uint8_t>(text[i]);
    length = static_cast<uint8_t>(n);
  }
};

// The saved screen and console state (screen save and restore).
struct ScreenSave {
  std::array<uint8_t, 4000> Cells{};
  uint8_t Attribute1 = 0;
  uint8_t CursorColumn = 0;
  uint8_t CursorRow = 0;
  uint8_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  uint8_t VideoMode = 0;
  uint8_t CrtcCursorHigh = 0;
  uint8_t CrtcCursorLow = 0;
  uint8_t Attribute2 = 0;
  uint8_t Border = 0;
  uint16_t SavedScreenMode = 0;
  uint8_t CursorStart = 0;
  uint8_t CursorEnd = 0;
  uint8_t CursorControl = 0;
};

// Where formatted output goes: the console, or a text file.
using TextSink = pc::TextFile*;
inline constexpr TextSink kConsole = nullptr;

// The toolkit's state, held by the program context (which derives from it).
struct Toolkit {
  explicit Toolkit(pc::Pc& machine) : pc(machine) {}
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;

  pc::Pc& pc;

  // Console.
  uint8_t TextAttribute = 0x07;
  uint8_t WindowLeft = 0, WindowTop = 0, WindowRight = 79, WindowBottom = 24;
  uint8_t ScreenLastColumn = 79, ScreenLastRow = 24;
  uint16_t ScreenMode = 3;
  uint8_t PendingScanCode = 0;  // second half of an extended key, 0 = none
  uint32_t KeyCodesRead = 0;    // by ReadKeyCode, ever (the loop tells a pass that took one)
  bool BreakPending = false;

  // Direct video.
  uint32_t VideoBase = 0xB8000;  // linear address of display page 0
  uint8_t VideoPage = 0;
  uint8_t VideoColumns = 80;

  // Screen save.
  ScreenSave MainScreenSave;
  ScreenSave PanelScreenSave;
};

// ---- Console and keyboard services. ----
// Start-up, before anything else: text mode, screen size, whole-screen window, attribute
// from the cell under the cursor, the Ctrl+Break hook on interrupt 1Bh.
void ConsoleInit(Toolkit& t);
void SetWindow(Toolkit& t, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
void ClearWindow(Toolkit& t);
void GoToCell(Toolkit& t, uint8_t x, uint8_t y);  // window-relative
uint8_t CursorX(Toolkit& t);
uint8_t CursorY(Toolkit& t);

// Formatted output, to the console or a text file (each call one write operation; a file
// write is under the fatal I/O check).
// One write operation of `text` to the console: from the cursor on, the cursor left after it.
void ConsoleOut(Toolkit& t, std::string_view text);
void ConsoleChar(Toolkit& t, uint8_t c);  // the same for one character
// A field wider than its text: WriteText and WriteChar do the rest there.
void WriteTextOut(Toolkit& t, TextSink sink, std::string_view text, int16_t width);
void WriteCharOut(Toolkit& t, TextSink sink, uint8_t c, int16_t width);
// One write operation of `text` to a text file, under the fatal I/O check.
inline void FileOut(Toolkit& t, TextSink file, std::string_view text) {
  t.pc.dos().Write(*file, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  t.pc.dos().CheckFatal();
}
// Inline: the views show every received byte and mirror it to the capture file and the
// printer, most of it without a field width.
inline void WriteText(Toolkit& t, TextSink sink, std::string_view text, int16_t width = 0) {
  if (width > 0 && static_cast<size_t>(width) > text.size()) {
    WriteTextOut(t, sink, text, width);
  } else if (sink == kConsole) {
    ConsoleOut(t, text);
  } else {
    FileOut(t, sink, text);
  }
}
inline void WriteChar(Toolkit& t, TextSink sink, uint8_t c, int16_t width = 0) {
  if (width > 1) {
    WriteCharOut(t, sink, c, width);
  } else if (sink == kConsole) {
    ConsoleChar(t, c);
  } else {
    FileOut(t, sink, std::string_view(reinterpret_cast<const char*>(&c), 1));
  }
}
void WriteBool(Toolkit& t, TextSink sink, bool b, int16_t width = 0);
// WriteLong's width: the field width in the low byte; kZeroPadding in the high byte pads
// with zeros in place of blanks.
void WriteLong(Toolkit& t, TextSink sink, int32_t value, uint16_t width = 0);
inline constexpr uint16_t kZeroPadding = 0x0A00;
constexpr uint16_t ZeroPadded(uint8_t width) {
  return kZeroPadding | width;
}
void WriteReal(Toolkit& t, TextSink sink, double value, int16_t width, int16_t decimals);
void WriteLineEnd(Toolkit& t, TextSink sink);

// Inline: the monitor loop asks both several times a pass.
inline bool KeyAvailable(Toolkit& t) {
  if (t.PendingScanCode != 0) return true;
  uint16_t word = 0;
  return t.pc.KeyPeek(&word);
}
uint8_t ReadKeyCode(Toolkit& t);
// The BIOS shift byte, read directly.
inline uint8_t ShiftFlags(Toolkit& t) {
  return t.pc.ShiftFlags();
}
// The shift keys that make a key a hot key (Left Shift, Ctrl, Alt): while one is held, no
// view takes a key.
inline constexpr uint8_t kHotKeyShifts = pc::kShiftLeft | pc::kShiftCtrl | pc::kShiftAlt;

// ---- Direct video. ----
void VideoInit(Toolkit& t);
void WriteDirect(Toolkit& t, uint8_t x, uint8_t y, uint8_t attribute, std::string_view text);
void WriteDirectAt(Toolkit& t, uint8_t column, uint8_t row, uint8_t attribute,
                   std::string_view text);
// `count` cells, each a character byte then an attribute byte, at an absolute position; those
// that run past the end of video memory go on at its start, as the other writers' do.
void WriteCellsAcrossTheEnd(Toolkit& t, uint8_t column, uint8_t row, const uint8_t* cells,
                            size_t count);
// Inline: the bars are stored with it on every idle pass, a constant count in one copy.
inline void WriteCellsAt(Toolkit& t, uint8_t column, uint8_t row, const uint8_t* cells,
                         size_t count) {
  const uint32_t first =
      (t.VideoBase - pc::VideoHardware::kMonoBase + row * 160u + 2u * column) & 0xFFFFu;
  if (first + 2u * count > 0x10000u) return WriteCellsAcrossTheEnd(t, column, row, cells, count);
  std::memcpy(t.pc.video().Memory(pc::VideoHardware::kMonoBase) + first, cells, 2u * count);
}
void FillCells(Toolkit& t, uint8_t x, uint8_t y, uint16_t count, uint8_t character);
void FillRowCells(Toolkit& t, uint8_t column, uint8_t row, uint8_t attribute, uint16_t count,
                  uint8_t character);
uint16_t ReadCell(Toolkit& t, uint8_t x, uint8_t y);
void WriteCell(Toolkit& t, uint8_t x, uint8_t y, uint16_t cell);
void DrawFrame(Toolkit& t, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, bool double_line);
void ClearWindowAt(Toolkit& t, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
uint8_t GetVideoMode(Toolkit& t);
void SetVideoMode(Toolkit& t, uint8_t mode);
uint8_t GetBorder(Toolkit& t);
void SetBorder(Toolkit& t, uint8_t value);
void GetCursorShape(Toolkit& t, uint8_t* start, uint8_t* end, uint8_t* control, uint8_t* column,
                    uint8_t* row);
void SetCursorShape(Toolkit& t, uint8_t start, uint8_t end, uint8_t control);

// ---- Screen save and restore. ----
void SaveScreen(Toolkit& t, ScreenSave& record);
void RestoreScreen(Toolkit& t, const ScreenSave& record);

// ---- Number and bit formatting. ----
std::string BinaryByteText(uint8_t value);
std::string HexByteText(uint32_t value);  // the low 8 bits
std::string HexWordText(uint16_t value);
std::string DecimalText(int32_t value, uint8_t width);

}  // namespace kova
