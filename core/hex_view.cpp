#include "core/hex_view.h"

#include "core/views.h"
#include "screens/line_label.h"
#include "serial/receive.h"
#include "serial/transmit.h"
#include "video/toolkit.h"

namespace kova {

namespace {

constexpr uint8_t kAsciiColumnStart = 62;
constexpr uint8_t kLineBytes = 16;

// The end of a line in a mirror, after its entries (and padding): the gap, the character
// column, the line end(s) and the next label.
void CloseMirrorLine(Program& p, TextSink sink) {
  WriteChar(p, sink, ' ', 5);
  WriteText(p, sink, p.AsciiColumn.view());
  WriteLineEnd(p, sink);
  if (p.Settings.DoubleLine) WriteLineEnd(p, sink);
  WriteLineLabel(p, sink);
}

void CloseScreenLine(Program& p) {
  GoToCell(p, kAsciiColumnStart, CursorY(p));
  WriteText(p, kConsole, p.AsciiColumn.view());
  WriteLineEnd(p, kConsole);
  if (p.Settings.DoubleLine) WriteLineEnd(p, kConsole);
  WriteLineLabel(p, kConsole);
}

}  // namespace

void HexViewStep(Program& p) {
  // 1. A typed key goes to the line as it is: an extended key as 0 now, its scan code in a
  // later pass.
  if (KeyForTheLine(p)) SendByte(p, ReadKeyCode(p));

  // 2. One received byte.
  if (RxAvailable(p)) {
    ++p.HexColumn;
    p.LastByte = RxTake(p);
    p.AsciiColumn.chars[p.HexColumn - 1] = PrintableForm(p.LastByte);
    p.AsciiColumn.length = p.HexColumn;

    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char text[3] = {kDigits[p.LastByte >> 4], kDigits[p.LastByte & 15], ' '};
    const std::string_view entry(text, sizeof text);
    WriteText(p, kConsole, entry);
    if (p.Settings.FileDump) WriteText(p, &p.CaptureFile, entry);
    if (p.Settings.PrinterOn) WriteText(p, &p.PrinterFile, entry);
    p.LineClosed = false;
    p.TickCounter = 0;

    if (p.HexColumn == kLineBytes) {
      p.LineClosed = true;
      CloseScreenLine(p);
      if (p.Settings.FileDump) CloseMirrorLine(p, &p.CaptureFile);
      if (p.Settings.PrinterOn) CloseMirrorLine(p, &p.PrinterFile);
      ++p.LineNumber;
      p.HexColumn = 0;
    }
  }

  // 3. The line time-out, in every pass.
  if (p.TickCounter > p.Settings.NewLineTime && !p.LineClosed) {
    p.PrinterColumn = p.HexColumn;
    CloseScreenLine(p);
    if (p.Settings.FileDump) {
      // The capture file's padding counts HexColumn itself up to 16.
      for (; p.HexColumn < kLineBytes; ++p.HexColumn) WriteText(p, &p.CaptureFile, "   ");
      CloseMirrorLine(p, &p.CaptureFile);
    }
    if (p.Settings.PrinterOn) {
      for (; p.PrinterColumn < kLineBytes; ++p.PrinterColumn) WriteText(p, &p.PrinterFile, "   ");
      CloseMirrorLine(p, &p.PrinterFile);
    }
    ++p.LineNumber;
    p.HexColumn = 0;
    p.LineClosed = true;
  }
}

}  // namespace kova
