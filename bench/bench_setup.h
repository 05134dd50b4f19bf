// What the benchmarks on the test rig share: the settings they run with and the hash their
// summary lines are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/program_rig.h"

namespace bench {

inline uint64_t Fnv1a(const void* data, size_t size, uint64_t hash = 14695981039346656037ull) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// The number of a view named on the command line (hex, text, ansi, z80); -1 for none.
inline int ViewNumber(std::string_view view) {
  constexpr std::string_view kViews[] = {"hex", "text", "ansi", "z80"};
  for (int v = 0; v < 4; ++v) {
    if (view == kViews[v]) return v;
  }
  return -1;
}

// The default settings record at 115200 bit/s with the capture file on, in view `view`.
inline void WriteSettings(rig::ProgramRig& rig, int view) {
  std::string record(1024, '\0');
  const std::string version = "VER. 1.08 d. 2/8-95";
  record[0] = static_cast<char>(version.size());
  record.replace(1, version.size(), version);
  record[31] = 1, record[32] = 16, record[33] = 20, record[35] = 1, record[37] = 3;
  record[38] = 1;
  record[39] = static_cast<char>(view);
  rig.folder.Write("KOVA.OPS", record);
}

}  // namespace bench
