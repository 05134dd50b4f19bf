// A server's byte stream into the Telnet parser and the Com Port Control session. The input
// starts with a seed (8 bytes, for the splits) and a command (5 bytes) to encode; the rest is
// what the server sent.
//  - The parser and the session give the same events and replies however the stream is cut.
//  - The session makes at most one received byte per byte in.
//  - Replies never outgrow what came in: one command, at most one three-byte answer.
//  - A command and a data byte as the client encodes them parse back to what was encoded.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/telnet_parser.h"

namespace {

using host::ComPortSession;
using host::TelnetParser;

class ParserLog final : public TelnetParser::Sink {
 public:
  std::string events;
  void OnData(uint8_t byte) override {
    events += 'D';
    events += static_cast<char>(byte);
  }
  void OnCommand(uint8_t command, uint8_t option) override {
    events += 'C';
    events += static_cast<char>(command);
    events += static_cast<char>(option);
  }
  void OnSubnegotiation(uint8_t option, std::span<const uint8_t> body) override {
    fuzz::Check(body.size() <= TelnetParser::kMaxSubnegotiation, "subnegotiation is bounded");
    events += 'S';
    events += static_cast<char>(option);
    events += static_cast<char>(body.size());
    events.append(body.begin(), body.end());
  }
};

class SessionLog final : public ComPortSession::Output {
 public:
  std::vector<uint8_t> sent;
  std::string received;
  size_t received_count = 0;
  void Send(std::span<const uint8_t> bytes) override {
    sent.insert(sent.end(), bytes.begin(), bytes.end());
  }
  void Received(pc::RxByte byte) override {
    received += static_cast<char>(byte.data);
    received += static_cast<char>(byte.errors);
    ++received_count;
  }
};

std::string ParseInPieces(const std::vector<uint8_t>& bytes, fuzz::Splitter* split) {
  ParserLog log;
  TelnetParser parser;
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = split ? split->Next(bytes.size() - at) : bytes.size();
    parser.Feed(std::span(bytes.data() + at, n), log);
    at += n;
  }
  return log.events;
}

struct SessionRun {
  SessionLog log;
  uint8_t modem_status = 0;
  bool com_port = false;
};

void RunSession(const std::vector<uint8_t>& bytes, fuzz::Splitter* split, ComPortSession& session,
                SessionRun& run) {
  session.Start(run.log);
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = split ? split->Next(bytes.size() - at) : bytes.size();
    const size_t before = run.log.received_count;
    session.Feed(std::span(bytes.data() + at, n), run.log);
    fuzz::Check(run.log.received_count - before <= n, "at most one received byte per byte in");
    at += n;
  }
  run.modem_status = session.ModemStatus();
  run.com_port = session.ComPortEnabled();
}

void CheckEncoders(FuzzedDataProvider& input) {
  // Command codes are small numbers (0 to 12, and the server's + 100); only the value is
  // escaped, so 255 is no code.
  const uint8_t code = input.ConsumeIntegralInRange<uint8_t>(0, 254);
  std::vector<uint8_t> value = input.ConsumeBytes<uint8_t>(4);
  uint8_t encoded[host::telnet::kMaxCommandBytes + 2];
  size_t n = host::telnet::EncodeComPortCommand(code, value, encoded);
  fuzz::Check(n <= host::telnet::kMaxCommandBytes, "command fits its bound");
  n += ComPortSession::EncodeData(value.empty() ? 0 : value[0], encoded + n);

  ParserLog log;
  TelnetParser parser;
  parser.Feed(std::span(encoded, n), log);
  std::string expected = "S";
  expected += static_cast<char>(host::telnet::kOptComPort);
  expected += static_cast<char>(1 + value.size());
  expected += static_cast<char>(code);
  expected.append(value.begin(), value.end());
  expected += 'D';
  expected += static_cast<char>(value.empty() ? 0 : value[0]);
  fuzz::Check(log.events == expected, "encoded command and data parse back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint64_t seed = input.ConsumeIntegral<uint64_t>();
  CheckEncoders(input);
  const std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();

  fuzz::Splitter split(seed);
  fuzz::Check(ParseInPieces(bytes, nullptr) == ParseInPieces(bytes, &split),
              "parser events do not depend on the splits");

  ComPortSession whole_session, split_session;
  SessionRun whole, pieces;
  RunSession(bytes, nullptr, whole_session, whole);
  RunSession(bytes, &split, split_session, pieces);
  fuzz::Check(whole.log.sent == pieces.log.sent, "replies do not depend on the splits");
  fuzz::Check(whole.log.received == pieces.log.received, "data does not depend on the splits");
  fuzz::Check(whole.modem_status == pieces.modem_status && whole.com_port == pieces.com_port,
              "state does not depend on the splits");
  fuzz::Check((whole.modem_status & 0x0F) == 0, "modem status carries only CTS, DSR, RI, DCD");

  ComPortSession quiet;
  SessionLog opening;
  quiet.Start(opening);
  fuzz::Check(whole.log.sent.size() <= opening.sent.size() + bytes.size(),
              "the session answers no more than it was sent");
  return 0;
}
