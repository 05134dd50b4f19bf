// Screen save and restore: the text screen and the console and video state copied into a
// ScreenSave record and put back, so a screen that takes over the display leaves no trace.
#include <cstring>

#include "video/toolkit.h"

namespace kova {

namespace {

// The cursor location registers are reached at the monochrome controller's ports whatever
// the adapter; on a colour adapter nothing answers there (reads give 0xFF, writes vanish)
// and the restore places the cursor through the console anyway.
constexpr uint16_t kCrtcIndex = 0x3B4;
constexpr uint16_t kCrtcData = 0x3B5;
constexpr uint8_t kCursorHigh = 14;
constexpr uint8_t kCursorLow = 15;
constexpr size_t kScreenBytes = sizeof(ScreenSave::Cells);

uint8_t ReadCrtc(Toolkit& t, uint8_t index) {
  t.pc.WritePort(kCrtcIndex, index);
  return t.pc.ReadPort(kCrtcData);
}

void WriteCrtc(Toolkit& t, uint8_t index, uint8_t value) {
  t.pc.WritePort(kCrtcIndex, index);
  t.pc.WritePort(kCrtcData, value);
}

}  // namespace

void SaveScreen(Toolkit& t, ScreenSave& record) {
  std::memcpy(record.Cells.data(), t.pc.video().Memory(t.VideoBase), kScreenBytes);
  record.Attribute1 = t.TextAttribute;
  record.VideoMode = GetVideoMode(t);
  record.Left = t.WindowLeft;
  record.Top = t.WindowTop;
  record.Right = t.WindowRight;
  record.Bottom = t.WindowBottom;
  record.CrtcCursorHigh = ReadCrtc(t, kCursorHigh);
  record.CrtcCursorLow = ReadCrtc(t, kCursorLow);
  record.Attribute2 = t.TextAttribute;
  record.Border = GetBorder(t);
  record.SavedScreenMode = t.ScreenMode;
  uint8_t column = 0, row = 0;
  GetCursorShape(t, &record.CursorStart, &record.CursorEnd, &record.CursorControl, &column, &row);
  record.CursorColumn = CursorX(t);
  record.CursorRow = CursorY(t);
}

void RestoreScreen(Toolkit& t, const ScreenSave& record) {
  WriteCrtc(t, kCursorHigh, record.CrtcCursorHigh);
  WriteCrtc(t, kCursorLow, record.CrtcCursorLow);
  SetVideoMode(t, record.VideoMode);
  std::memcpy(t.pc.video().Memory(t.VideoBase), record.Cells.data(), kScreenBytes);
  t.TextAttribute = record.Attribute1;
  SetWindow(t, record.Left, record.Top, record.Right, record.Bottom);
  GoToCell(t, record.CursorColumn, record.CursorRow);
  t.TextAttribute = record.Attribute2;
  SetBorder(t, record.Border);
  t.ScreenMode = record.SavedScreenMode;
  SetCursorShape(t, record.CursorStart, record.CursorEnd, record.CursorControl);
}

}  // namespace kova
