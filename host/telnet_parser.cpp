#include "host/telnet_parser.h"

#include <algorithm>

namespace host {

namespace telnet {

size_t EncodeComPortCommand(uint8_t code, std::span<const uint8_t> value, uint8_t* out) {
  size_t n = 0;
  out[n++] = kIac;
  out[n++] = kSb;
  out[n++] = kOptComPort;
  out[n++] = code;
  for (uint8_t byte : value.first(std::min<size_t>(value.size(), 4))) {
    out[n++] = byte;
    if (byte == kIac) out[n++] = kIac;
  }
  out[n++] = kIac;
  out[n++] = kSe;
  return n;
}

}  // namespace telnet

using namespace telnet;

void TelnetParser::Reset() {
  state_ = State::kData;
  sb_length_ = 0;
  sb_overflow_ = false;
}

void TelnetParser::Feed(std::span<const uint8_t> bytes, Sink& sink) {
  for (uint8_t byte : bytes) {
    switch (state_) {
      case State::kData:
        if (byte == kIac) {
          state_ = State::kIac;
        } else {
          sink.OnData(byte);
        }
        break;
      case State::kSbIac:
        if (byte == kIac || byte == kSe) {
          if (byte == kIac) {
            if (sb_length_ < sb_body_.size()) {
              sb_body_[sb_length_++] = kIac;
            } else {
              sb_overflow_ = true;
            }
            state_ = State::kSbBody;
          } else {
            if (!sb_overflow_) {
              sink.OnSubnegotiation(sb_option_, std::span(sb_body_.data(), sb_length_));
            }
            state_ = State::kData;
          }
          break;
        }
        // IAC and a command inside a subnegotiation: the server never closed it. Drop what
        // was collected and take the command as it stands, so the stream gets back in step.
        [[fallthrough]];
      case State::kIac:
        state_ = State::kData;
        if (byte == kIac) {
          sink.OnData(kIac);
        } else if (byte == kDo || byte == kDont || byte == kWill || byte == kWont) {
          command_ = byte;
          state_ = State::kOption;
        } else if (byte == kSb) {
          state_ = State::kSbOption;
        } else {
          sink.OnCommand(byte, 0);
        }
        break;
      case State::kOption:
        sink.OnCommand(command_, byte);
        state_ = State::kData;
        break;
      case State::kSbOption:
        sb_option_ = byte;
        sb_length_ = 0;
        sb_overflow_ = false;
        state_ = State::kSbBody;
        break;
      case State::kSbBody:
        if (byte == kIac) {
          state_ = State::kSbIac;
        } else if (sb_length_ < sb_body_.size()) {
          sb_body_[sb_length_++] = byte;
        } else {
          sb_overflow_ = true;
        }
        break;
    }
  }
}

bool ComPortSession::LocalSupported(uint8_t option) {
  return option == kOptBinary || option == kOptSga || option == kOptComPort;
}

bool ComPortSession::RemoteSupported(uint8_t option) {
  return option == kOptBinary || option == kOptSga;
}

void ComPortSession::Send(uint8_t verb, uint8_t option) {
  const uint8_t bytes[] = {kIac, verb, option};
  out_->Send(bytes);
}

void ComPortSession::Request(uint8_t verb, uint8_t option) {
  (verb == kWill ? local_ : remote_)[option] = OptionState::kWantYes;
  Send(verb, option);
}

void ComPortSession::Start(Output& out) {
  out_ = &out;
  parser_.Reset();
  local_.fill(OptionState::kNo);
  remote_.fill(OptionState::kNo);
  modem_status_ = 0;
  pending_errors_ = 0;
  Request(kWill, kOptComPort);
  Request(kWill, kOptBinary);
  Request(kDo, kOptBinary);
  Request(kWill, kOptSga);
  Request(kDo, kOptSga);
  out_ = nullptr;
}

void ComPortSession::Feed(std::span<const uint8_t> bytes, Output& out) {
  out_ = &out;
  parser_.Feed(bytes, *this);
  out_ = nullptr;
}

size_t ComPortSession::EncodeData(uint8_t byte, uint8_t* out) {
  out[0] = byte;
  if (byte != kIac) return 1;
  out[1] = kIac;
  return 2;
}

void ComPortSession::OnData(uint8_t byte) {
  out_->Received(pc::RxByte{byte, pending_errors_});
  pending_errors_ = 0;
}

void ComPortSession::OnCommand(uint8_t command, uint8_t option) {
  // DO/DONT ask about our side, WILL/WONT announce the server's side.
  const bool about_us = command == kDo || command == kDont;
  if (!about_us && command != kWill && command != kWont) return;  // NOP, GA and the like
  OptionState& state = (about_us ? local_ : remote_)[option];
  const bool enable = command == kDo || command == kWill;
  const uint8_t yes = about_us ? kWill : kDo;
  const uint8_t no = about_us ? kWont : kDont;
  if (enable) {
    if (state == OptionState::kWantYes) {
      state = OptionState::kYes;  // the answer to our request
    } else if (state == OptionState::kNo) {
      if (about_us ? LocalSupported(option) : RemoteSupported(option)) {
        state = OptionState::kYes;
        Send(yes, option);
      } else {
        Send(no, option);
      }
    }
  } else {
    if (state == OptionState::kYes) Send(no, option);  // confirm the switch-off
    state = OptionState::kNo;                          // a refusal of ours needs no answer
  }
}

void ComPortSession::OnSubnegotiation(uint8_t option, std::span<const uint8_t> body) {
  if (option != kOptComPort || body.size() < 2) return;
  const uint8_t value = body[1];
  switch (body[0]) {
    case kServerOffset + kCpNotifyModemstate:
      modem_status_ = value & (pc::kModemCts | pc::kModemDsr | pc::kModemRi | pc::kModemDcd);
      break;
    case kServerOffset + kCpNotifyLinestate: {
      // The line state bits for OE, PE, FE and BI sit where the LSR has them.
      const uint8_t errors =
          value & (kLineStateOverrun | kLineStateParity | kLineStateFraming | kLineStateBreak);
      if (errors & kLineStateBreak) {
        // A break is a character of its own: a zero byte with BI (and whatever came with it).
        out_->Received(pc::RxByte{0, static_cast<uint8_t>(pending_errors_ | errors)});
        pending_errors_ = 0;
      } else {
        pending_errors_ |= errors;
      }
      break;
    }
    default:
      break;  // answers to our commands: noted by nobody, never waited for
  }
}

}  // namespace host
