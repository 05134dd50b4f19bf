// Small helpers shared by the fuzz targets: a check that stops the run with a message, and
// random splits of a byte stream drawn from a seed the input carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace fuzz {

// Stops the run when `ok` is false; the fuzzer keeps the input that did it.
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// Chunk lengths for feeding a stream in pieces: mostly short ones (1 to 4 bytes, where
// sequences get cut), now and then longer ones, and sometimes empty calls.
class Splitter {
 public:
  explicit Splitter(uint64_t seed) : random_(seed) {}
  size_t Next(size_t left) {
    const uint32_t kind = Draw(8);
    size_t n = 0;
    if (kind == 0) {
      n = 0;
    } else if (kind <= 5) {
      n = 1 + Draw(4);
    } else {
      n = 1 + Draw(64);
    }
    return n < left ? n : left;
  }
  // A number in [0, bound).
  uint32_t Draw(uint32_t bound) { return static_cast<uint32_t>(random_() % bound); }

 private:
  std::mt19937_64 random_;
};

}  // namespace fuzz
