// The program's state: its records and variables under their own names, grouped by
// subsystem, in one context per run. Every procedure of the program takes this context.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos_files.h"
#include "pc/pc.h"
#include "video/toolkit.h"

namespace kova {

// The persistent settings: one 1024-byte record of KOVA.OPS, byte for byte as stored.
struct SettingsRecord {
  CountedString<30> Version;
  uint8_t ComPort;
  uint8_t BaudIndex;
  uint8_t NewLineTime;
  uint8_t DoubleLine;
  uint8_t FileDump;
  uint8_t PrinterOn;
  uint8_t Reserved;
  uint8_t PrintPort;
  uint8_t TerminalType;
  CountedString<60> DialString1;
  CountedString<60> DialString2;
  CountedString<60> DialString3;
  CountedString<60> DialString4;
  CountedString<60> DialString5;
  std::array<uint8_t, 679> Spare;
};
static_assert(sizeof(SettingsRecord) == 1024, "the record is stored byte for byte");

inline constexpr std::string_view kVersionText = "VER. 1.08 d. 2/8-95";

// The DOS device of each print port (PrintPort 1 to 4).
inline constexpr std::array<std::string_view, 5> PrinterDevices{"", "LPT1", "LPT2", "LPT3", "LPT4"};

// View numbers (TerminalType).
enum : uint8_t { kViewHex = 0, kViewText = 1, kViewAnsi = 2, kViewZ80 = 3 };

struct Program : Toolkit {
  explicit Program(pc::Pc& machine) : Toolkit(machine) {}

  // Command line: the arguments after the program name.
  std::vector<std::string> Arguments;
  // A rate the host was given to start at, as its divisor; 0 for the settings' own rate.
  uint16_t StartDivisor = 0;
  // The COM port (1 to 4) the host was told to start on; 0 for the one the settings select.
  uint8_t StartComPort = 0;

  // Settings and the files.
  SettingsRecord Settings{};
  pc::RecordFile SettingsFile;
  pc::TextFile CaptureFile;
  pc::TextFile PrinterFile;

  // Port state.
  uint16_t PortBase = 0;
  uint8_t IntVector = 0;
  uint8_t IrqLine = 0;
  uint16_t Divisor = 0;
  bool Is16550 = false;
  pc::Vector SavedComVector{};
  pc::Vector SavedTimerVector{};

  // Receive state.
  std::array<uint8_t, 4096> RxRing{};
  uint16_t RxHead = 1;
  uint16_t RxTail = 1;
  uint16_t ByteCounter = 0;
  uint8_t TickCounter = 0;
  // Every byte taken from the UART into the ring (each one RBR read), never reset: the bars
  // tell from it whether a byte has left the receive FIFO since they last read LSR.
  uint32_t RxStored = 0;
  // RxStored when the bars last read LSR.
  uint32_t BarsRxStored = UINT32_MAX;
  // The top bar's text from one draw to the next: between two draws only its digits and the
  // counter change, the port and its rate seldom.
  struct TopBarLayout {
    uint8_t com = 0xFF;  // the port and divisor it was laid out for (0xFF: none yet)
    uint16_t divisor = 0;
    size_t size = 0;                      // its cells; 0: built by pieces at every draw
    size_t tail = 0;                      // the byte where the line digits' part starts
    std::array<uint8_t, 2 * 96> cells{};  // character, then attribute
  } TopBar;

  // Exit handler state.
  pc::Vector SavedExitHandler{};
  uint8_t TimerVectorHooked = 0;
  uint8_t ComVectorHooked = 0;

  // Views.
  uint8_t LastByte = 0;
  uint16_t LineNumber = 0;
  bool LineClosed = true;
  uint8_t HexColumn = 0;
  uint8_t PrinterColumn = 0;
  CountedString<16> AsciiColumn;
  uint8_t Z80Column = 0;
  uint8_t Z80Row = 0;

  // Setup menu.
  CountedString<255> DialEditBuffer;
};

}  // namespace kova
