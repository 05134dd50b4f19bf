// Terminal input bytes into the key decoder. The input starts with a seed (8 bytes) that
// picks the splits and the arrival times; the rest is what the terminal sent.
//  - Bytes that arrive together decode alike however they are cut: all at once and in random
//    pieces at the same instant give the same keys and shift bytes.
//  - Fed in pieces at advancing times, with ticks in between, the decoder never leaves a
//    time-out that is due unrun, and the shift byte only ever carries the four modifier bits.
//    Only a paste's silence may be due after an empty read: Tick ends it, never Feed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/key_decoder.h"

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kLater = 3'600'000 * kMs;  // long after every time-out

// Keeps the calls as a byte string: 'K', the word and its own modifiers, 'S' and the byte,
// 'B', 'A' and the character, 'P' and a pasted word, '[' and ']' around a paste.
class Log final : public host::KeySink {
 public:
  std::string calls;
  void Key(uint16_t word, uint8_t derived) override {
    fuzz::Check((derived & ~0x0F) == 0, "a key carries only Shift, Ctrl and Alt bits");
    calls += 'K';
    calls += static_cast<char>(word >> 8);
    calls += static_cast<char>(word & 0xFF);
    calls += static_cast<char>(derived);
  }
  void Shift(uint8_t shift) override {
    fuzz::Check((shift & ~0x0F) == 0, "shift byte carries only Shift, Ctrl and Alt bits");
    calls += 'S';
    calls += static_cast<char>(shift);
  }
  void CtrlBreak() override { calls += 'B'; }
  void AltKeypad(uint8_t character) override {
    calls += 'A';
    calls += static_cast<char>(character);
  }
  void PasteStart() override { calls += '['; }
  void Pasted(uint16_t word) override {
    calls += 'P';
    calls += static_cast<char>(word >> 8);
    calls += static_cast<char>(word & 0xFF);
  }
  void PasteEnd() override { calls += ']'; }
};

std::string DecodeAtOnce(const std::vector<uint8_t>& bytes) {
  Log log;
  host::KeyDecoder decoder(log);
  decoder.Feed(bytes.data(), bytes.size(), 0);
  decoder.Tick(kLater);
  return log.calls;
}

std::string DecodeInPieces(const std::vector<uint8_t>& bytes, uint64_t seed) {
  Log log;
  host::KeyDecoder decoder(log);
  fuzz::Splitter split(seed);
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = split.Next(bytes.size() - at);
    decoder.Feed(bytes.data() + at, n, 0);
    at += n;
  }
  decoder.Tick(kLater);
  return log.calls;
}

// Pieces at advancing times: gaps around the time-outs (lone Esc 25 ms, stale 500 ms,
// Alt+digits 1 s), ticks at the decoder's own deadlines and at random times.
void DecodeOverTime(const std::vector<uint8_t>& bytes, uint64_t seed) {
  Log log;
  host::KeyDecoder decoder(log);
  fuzz::Splitter split(seed ^ 0x5DEECE66DULL);
  static constexpr int64_t kGaps[] = {0,         1 * kMs,   24 * kMs,  25 * kMs,   30 * kMs,
                                      499 * kMs, 500 * kMs, 999 * kMs, 1000 * kMs, 2000 * kMs};
  int64_t now = 0;
  auto tick = [&](int64_t t) {
    decoder.Tick(t);
    const int64_t next = decoder.NextDeadline();
    fuzz::Check(next > t, "after Tick(t) no time-out is due at t");
  };
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = split.Next(bytes.size() - at);
    decoder.Feed(bytes.data() + at, n, now);
    at += n;
    // Feed never ends a paste (its bytes may have waited unread): after an empty read a
    // paste's silence may be due, and Tick ends it.
    if (n > 0) fuzz::Check(decoder.NextDeadline() > now, "a fresh sequence is not due at once");
    switch (split.Draw(4)) {
      case 0: {
        const int64_t deadline = decoder.NextDeadline();
        if (deadline != host::KeyDecoder::kNoDeadline) {
          now = deadline;
          tick(now);
        }
        break;
      }
      case 1:
        now += kGaps[split.Draw(sizeof kGaps / sizeof kGaps[0])];
        tick(now);
        break;
      default:
        now += kGaps[split.Draw(sizeof kGaps / sizeof kGaps[0])];
        break;
    }
  }
  tick(now + kLater);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint64_t seed = input.ConsumeIntegral<uint64_t>();
  const std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();

  fuzz::Check(DecodeAtOnce(bytes) == DecodeInPieces(bytes, seed),
              "the same bytes at the same instant decode alike however they are split");
  DecodeOverTime(bytes, seed);
  return 0;
}
