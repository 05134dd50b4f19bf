#include "pc/ansi_driver.h"

#include <algorithm>
#include <cstring>

#include "pc/keyboard.h"
#include "pc/video_hw.h"

namespace pc {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBlank = 0x20;

// ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan, white) as the adapter's
// colour bits: bits 0 and 2 trade places.
constexpr std::array<uint8_t, 8> kAdapterColour = {0, 4, 2, 6, 1, 5, 3, 7};

// The final bytes of the sequences the driver knows, by the sequences' mnemonics.
enum FinalByte : uint8_t {
  kCuu = 'A',  // cursor up
  kCud = 'B',  // cursor down
  kCuf = 'C',  // cursor forward
  kCub = 'D',  // cursor back
  kCup = 'H',  // cursor position
  kHvp = 'f',  // horizontal and vertical position, as CUP
  kEd = 'J',   // erase in display
  kEl = 'K',   // erase in line
  kCpr = 'R',  // cursor position report (one typed back): swallowed
  kSm = 'h',   // set mode
  kRm = 'l',   // reset mode
  kSgr = 'm',  // select graphic rendition
  kDsr = 'n',  // device status report
  kKeyReassignment = 'p',
  kIgnoredQ = 'q',  // read and ignored
  kScp = 's',       // save cursor position
  kRcp = 'u',       // restore cursor position
};

bool IsFinal(uint8_t byte) {
  switch (byte) {
    case kCuu:
    case kCud:
    case kCuf:
    case kCub:
    case kCup:
    case kHvp:
    case kEd:
    case kEl:
    case kCpr:
    case kSm:
    case kRm:
    case kSgr:
    case kDsr:
    case kKeyReassignment:
    case kIgnoredQ:
    case kScp:
    case kRcp:
      return true;
    default:
      return false;
  }
}

}  // namespace

AnsiDriver::AnsiDriver(VideoHardware& video, Keyboard& keyboard)
    : video_(video), keyboard_(keyboard) {}

void AnsiDriver::Output(uint8_t byte, int64_t now) {
  switch (state_) {
    case State::kText:
      Ordinary(byte);
      return;
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kParameters;
        last_ = 0;
        count_ = 1;
        parameters_[0] = 0;
      } else {
        // The ESC is dropped; the byte is output as usual (a second ESC starts afresh).
        state_ = State::kText;
        Ordinary(byte);
      }
      return;
    case State::kQuoted:
      if (byte == quote_) state_ = State::kParameters;
      return;
    case State::kParameters:
      break;
  }
  if (byte >= '0' && byte <= '9') {
    parameters_[last_] = static_cast<uint8_t>(parameters_[last_] * 10 + (byte - '0'));
  } else if (byte == ';') {
    ++last_;
    parameters_[last_] = 0;
    count_ = last_ + 1;
  } else if (byte == '=' || byte == '?') {
    // Mode prefixes: they change nothing.
  } else if (byte == '"' || byte == '\'') {
    quote_ = byte;
    state_ = State::kQuoted;
  } else if (IsFinal(byte)) {
    state_ = State::kText;
    Execute(byte, now);
  } else {
    // Anything else (a control byte, a space, an unknown letter) abandons the sequence and is
    // output as it would have been outside one.
    state_ = State::kText;
    Ordinary(byte);
  }
}

void AnsiDriver::Ordinary(uint8_t byte) {
  Cursor c = GetCursor();
  switch (byte) {
    case kEsc:
      state_ = State::kEscape;
      return;
    case 7:
      video_.Teletype(7);
      return;
    case 8:
      if (c.column > 0) --c.column;
      break;
    case 10:
      NextRow(&c);
      break;
    case 13:
      c.column = 0;
      break;
    default: {
      video_.WritingRow(c.row);
      uint8_t* cell = Cell(c.row, c.column);
      cell[0] = byte;
      cell[1] = attribute_;
      if (c.column + 1 < Columns()) {
        ++c.column;
      } else if (wrap_) {
        c.column = 0;
        NextRow(&c);
      }
      break;
    }
  }
  SetCursor(c);
}

void AnsiDriver::Execute(uint8_t final_byte, int64_t now) {
  Cursor c = GetCursor();
  const uint8_t columns = Columns();
  switch (final_byte) {
    case kCuu:
      c.row = static_cast<uint8_t>(std::max(0, c.row - Count()));
      break;
    case kCud:
      c.row = static_cast<uint8_t>(std::min(kRows - 1, c.row + Count()));
      break;
    case kCuf:
      c.column = static_cast<uint8_t>(std::min(columns - 1, c.column + Count()));
      break;
    case kCub:
      c.column = static_cast<uint8_t>(std::max(0, c.column - Count()));
      break;
    case kCup:
    case kHvp: {
      const int row = std::max<int>(1, Parameter(0));
      const int column = std::clamp<int>(Parameter(1), 1, columns);
      if (row > kRows) return;  // off the screen: the whole sequence is void
      c = {static_cast<uint8_t>(row - 1), static_cast<uint8_t>(column - 1)};
      break;
    }
    case kEd:
      video_.RowsLeaving(0, kRows - 1u, 0, columns - 1u, true);
      for (uint8_t row = 0; row < kRows; ++row) Blank(row, 0, columns);
      c = {0, 0};
      break;
    case kEl:
      video_.WritingRow(c.row);
      Blank(c.row, c.column, columns);
      return;
    case kScp:
      saved_ = c;
      return;
    case kRcp:
      c = saved_;
      break;
    case kSgr:
      SelectGraphicRendition();
      return;
    case kDsr:
      ReportCursor(now);
      return;
    case kSm:
    case kRm:
      SetVideoMode(Parameter(0), final_byte == kSm);
      return;
    default:
      // 'R' (a report typed back), 'p' (key reassignment, refused so that received data
      // cannot redefine keys) and 'q' are read in full and dropped.
      return;
  }
  video_.CursorSent(c.row, c.column);
  SetCursor(c);
}

void AnsiDriver::SelectGraphicRendition() {
  for (int i = 0; i < count_; ++i) {
    const uint8_t code = parameters_[i];
    uint8_t a = attribute_;
    if (code == 0) {
      a = kInitialAttribute;
    } else if (code == 1) {
      a |= 0x08;
    } else if (code == 4) {
      a = static_cast<uint8_t>((a & 0xF8) | 0x01);
    } else if (code == 5) {
      a |= 0x80;
    } else if (code == 7) {
      a = static_cast<uint8_t>((a & 0x88) | 0x70);
    } else if (code == 8) {
      a &= 0x88;
    } else if (code >= 30 && code <= 37) {
      a = static_cast<uint8_t>((a & 0xF8) | kAdapterColour[code - 30]);
    } else if (code >= 40 && code <= 47) {
      a = static_cast<uint8_t>((a & 0x8F) | kAdapterColour[code - 40] << 4);
    }
    attribute_ = a;
  }
}

void AnsiDriver::ReportCursor(int64_t now) {
  // The report waits in the keyboard until the program reads it. A request while keys are
  // still unread is dropped rather than queued behind them, so that at most one report is
  // pending and a stream of requests cannot grow the keyboard queue.
  if (!keyboard_.HostQueueEmpty() || !keyboard_.BufferEmpty()) return;
  const Cursor c = GetCursor();
  const int row = c.row + 1;
  const int column = c.column + 1;
  const std::array<uint8_t, 9> report = {
      kEsc,
      '[',
      static_cast<uint8_t>('0' + row / 10),
      static_cast<uint8_t>('0' + row % 10),
      ';',
      static_cast<uint8_t>('0' + column / 10),
      static_cast<uint8_t>('0' + column % 10),
      'R',
      13,
  };
  for (uint8_t key : report) keyboard_.PushKey(key, now);  // scan code 0
}

void AnsiDriver::SetVideoMode(uint8_t parameter, bool on) {
  if (parameter == 7) {
    wrap_ = on;
  } else if (parameter <= 6 || (parameter >= 13 && parameter <= 19)) {
    // A mode set clears the screen and homes the cursor, and the driver's attribute stays;
    // but the text mode in force is kept: these sequences come from the far end of a line,
    // which must not be able to change the monitor's own screens (a 40-column mode would
    // wrap the setup page, the help and the bars for the rest of the session).
    video_.SetMode(video_.mode());
  }
}

AnsiDriver::Cursor AnsiDriver::GetCursor() const {
  uint8_t ch = 0;
  uint8_t cl = 0;
  uint8_t row = 0;
  uint8_t column = 0;
  video_.GetCursor(0, &ch, &cl, &row, &column);
  // Other output may have put the BIOS cursor anywhere; the driver works inside the screen.
  return {std::min<uint8_t>(row, kRows - 1), std::min<uint8_t>(column, Columns() - 1)};
}

void AnsiDriver::SetCursor(Cursor cursor) {
  video_.SetCursorPosition(0, std::min<uint8_t>(cursor.row, kRows - 1),
                           std::min<uint8_t>(cursor.column, Columns() - 1));
}

uint8_t AnsiDriver::Columns() const {
  return std::max<uint8_t>(video_.columns(), 1);
}

uint8_t* AnsiDriver::Cell(uint8_t row, uint8_t column) {
  return video_.Memory(video_.display_base() + 2u * (row * Columns() + column));
}

void AnsiDriver::Blank(uint8_t row, uint8_t first_column, uint8_t end_column) {
  for (uint8_t column = first_column; column < end_column; ++column) {
    uint8_t* cell = Cell(row, column);
    cell[0] = kBlank;
    cell[1] = attribute_;
  }
}

void AnsiDriver::ScrollUp() {
  video_.RowsLeaving(0, 0, 0, Columns() - 1u, false);
  const size_t stride = 2u * Columns();
  std::memmove(Cell(0, 0), Cell(1, 0), stride * (kRows - 1));
  Blank(kRows - 1, 0, Columns());
}

void AnsiDriver::NextRow(Cursor* cursor) {
  if (cursor->row + 1 < kRows) {
    ++cursor->row;
  } else {
    ScrollUp();
  }
}

}  // namespace pc
