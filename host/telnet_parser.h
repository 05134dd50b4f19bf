// The Telnet protocol with Com Port Control (option 44) as a client speaks it, without any I/O:
// TelnetParser splits the server's byte stream into data, option commands and subnegotiations;
// ComPortSession sits on top of it, answers the option negotiation, turns the server's modem
// and line state notifications into MSR and LSR bits, and encodes what the client sends.
// The network backend feeds it the bytes it reads and writes out what it produces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pc/host_interface.h"

namespace host {

namespace telnet {
// Telnet commands (the byte after IAC).
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;  // subnegotiation begins
constexpr uint8_t kSe = 240;  // subnegotiation ends

// Options.
constexpr uint8_t kOptBinary = 0;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSga = 3;  // suppress go-ahead
constexpr uint8_t kOptComPort = 44;

// Com Port Control commands, client to server. The server answers a command with its code
// plus kServerOffset, and sends its notifications the same way.
constexpr uint8_t kCpSignature = 0;
constexpr uint8_t kCpSetBaudrate = 1;  // 4 bytes, network order
constexpr uint8_t kCpSetDatasize = 2;  // 5 to 8
constexpr uint8_t kCpSetParity = 3;    // kParity*
constexpr uint8_t kCpSetStopsize = 4;  // kStop*
constexpr uint8_t kCpSetControl = 5;   // kControl*
constexpr uint8_t kCpNotifyLinestate = 6;
constexpr uint8_t kCpNotifyModemstate = 7;
constexpr uint8_t kCpSetLinestateMask = 10;
constexpr uint8_t kCpSetModemstateMask = 11;
constexpr uint8_t kCpPurgeData = 12;
constexpr uint8_t kServerOffset = 100;

constexpr uint8_t kParityNone = 1;
constexpr uint8_t kParityOdd = 2;
constexpr uint8_t kParityEven = 3;
constexpr uint8_t kParityMark = 4;
constexpr uint8_t kParitySpace = 5;

constexpr uint8_t kStopOne = 1;
constexpr uint8_t kStopTwo = 2;
constexpr uint8_t kStopOneAndHalf = 3;

constexpr uint8_t kControlBreakOn = 5;
constexpr uint8_t kControlBreakOff = 6;
constexpr uint8_t kControlDtrOn = 8;
constexpr uint8_t kControlDtrOff = 9;
constexpr uint8_t kControlRtsOn = 11;
constexpr uint8_t kControlRtsOff = 12;

// NOTIFY-LINESTATE bits (the LSR's, but bit 7 is a time-out there).
constexpr uint8_t kLineStateOverrun = 0x02;
constexpr uint8_t kLineStateParity = 0x04;
constexpr uint8_t kLineStateFraming = 0x08;
constexpr uint8_t kLineStateBreak = 0x10;

// The longest Com Port Control command EncodeComPortCommand writes: IAC SB 44 code, four value
// bytes that may all be doubled, IAC SE.
constexpr size_t kMaxCommandBytes = 4 + 2 * 4 + 2;

// IAC SB 44 `code` `value` IAC SE into `out` (at least kMaxCommandBytes, value at most 4
// bytes), 0xFF in the value doubled. Returns the length.
size_t EncodeComPortCommand(uint8_t code, std::span<const uint8_t> value, uint8_t* out);
}  // namespace telnet

// Splits a Telnet byte stream. It keeps its place across calls, so a sequence may arrive split
// at any byte. It never fails: a stray IAC command is passed on, IAC followed by anything but
// SE or IAC inside a subnegotiation ends that subnegotiation (the stream resyncs on the
// command), and a subnegotiation longer than kMaxSubnegotiation is dropped whole.
class TelnetParser {
 public:
  static constexpr size_t kMaxSubnegotiation = 64;  // option byte excluded

  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void OnData(uint8_t byte) = 0;  // IAC IAC arrives as one 0xFF
    // DO, DONT, WILL, WONT and the option; any other command (NOP, GA, ...) with option 0.
    virtual void OnCommand(uint8_t command, uint8_t option) = 0;
    // A complete subnegotiation, IAC IAC undone in `body`.
    virtual void OnSubnegotiation(uint8_t option, std::span<const uint8_t> body) = 0;
  };

  void Feed(std::span<const uint8_t> bytes, Sink& sink);
  // Forgets a partial sequence (a new connection starts clean).
  void Reset();

 private:
  enum class State : uint8_t {
    kData,
    kIac,       // after IAC
    kOption,    // after IAC DO/DONT/WILL/WONT
    kSbOption,  // after IAC SB
    kSbBody,    // inside a subnegotiation
    kSbIac,     // IAC inside a subnegotiation
  };

  State state_ = State::kData;
  uint8_t command_ = 0;
  uint8_t sb_option_ = 0;
  bool sb_overflow_ = false;
  size_t sb_length_ = 0;
  std::array<uint8_t, kMaxSubnegotiation> sb_body_{};
};

// The client's side of a Telnet connection with Com Port Control. Options it takes on: BINARY
// and SGA both ways, COM-PORT on its own side; every other request is refused once (DONT or
// WONT). Options follow the RFC 1143 rules: a reply goes out only when the agreed state
// changes, so two ends never answer each other in a loop.
class ComPortSession : private TelnetParser::Sink {
 public:
  class Output {
   public:
    virtual ~Output() = default;
    // Bytes for the server, in order (negotiation replies).
    virtual void Send(std::span<const uint8_t> bytes) = 0;
    // A received line byte with the errors the server reported for it.
    virtual void Received(pc::RxByte byte) = 0;
  };

  // Back to the state of a fresh connection; writes the client's opening offers: WILL COM-PORT,
  // WILL and DO BINARY, WILL and DO SGA.
  void Start(Output& out);
  // Takes bytes from the server. Each byte in makes at most one Received() call.
  void Feed(std::span<const uint8_t> bytes, Output& out);

  // True once the server has agreed (DO COM-PORT): commands may be sent from then on.
  bool ComPortEnabled() const { return local_[telnet::kOptComPort] == OptionState::kYes; }
  // CTS, DSR, RI and DCD as the server last reported them.
  uint8_t ModemStatus() const { return modem_status_; }

  // Appends `byte` as line data to `out` (doubled when it is 0xFF); returns the length (1-2).
  static size_t EncodeData(uint8_t byte, uint8_t* out);

 private:
  // One side of one option (RFC 1143, reduced: this client only ever asks to enable, and
  // never changes its mind while a request is out).
  enum class OptionState : uint8_t { kNo, kYes, kWantYes };

  void OnData(uint8_t byte) override;
  void OnCommand(uint8_t command, uint8_t option) override;
  void OnSubnegotiation(uint8_t option, std::span<const uint8_t> body) override;

  void Request(uint8_t verb, uint8_t option);  // an offer of ours (WILL/DO)
  void Send(uint8_t verb, uint8_t option);
  static bool LocalSupported(uint8_t option);
  static bool RemoteSupported(uint8_t option);

  TelnetParser parser_;
  Output* out_ = nullptr;                  // set for the duration of Start/Feed
  std::array<OptionState, 256> local_{};   // what we do (WILL/WONT)
  std::array<OptionState, 256> remote_{};  // what the server does (DO/DONT)
  uint8_t modem_status_ = 0;
  uint8_t pending_errors_ = 0;  // LSR bits for the next received byte
};

}  // namespace host
