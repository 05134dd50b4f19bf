// The input is KOVA.OPS as the program finds it at start-up. The program starts up to the
// settings load and saves them again, as it does at its end, with Esc typed now and then to
// close any error box it shows.
//  - The settings it runs with are always usable: the version it writes, every table index in
//    range.
//  - A file whose first record is such a record keeps it exactly; any other file is replaced
//    by the defaults. The file left behind is exactly the one record it ran with.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/settings.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_files.h"
#include "state/program.h"
#include "tests/rig.h"
#include "video/toolkit.h"

namespace {

constexpr size_t kRecord = sizeof(kova::SettingsRecord);
constexpr pc::Nanos kEscEvery = 100 * pc::kMillisecond;
constexpr int kEscKeys = 20;

std::vector<uint8_t> DefaultRecord() {
  fuzz::MemoryFiles files;
  rig::Machine machine(files);
  kova::Program program(machine.pc);
  machine.pc.RunProgram([&] {
    machine.pc.dos().Assign(program.SettingsFile, "KOVA.OPS", kRecord);
    kova::WriteDefaultSettings(program);
  });
  return files.files["KOVA.OPS"];
}

bool Usable(const uint8_t* record) {
  kova::SettingsRecord s;
  std::memcpy(&s, record, kRecord);
  return s.Version.view() == kova::kVersionText && kova::SettingsInRange(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> defaults = DefaultRecord();

  fuzz::MemoryFiles files;
  files.files["KOVA.OPS"].assign(data, data + size);
  rig::Machine machine(files);
  kova::Program program(machine.pc);
  for (int i = 1; i <= kEscKeys; ++i) machine.KeyAt(i * kEscEvery, 0x011B);

  const int exit_code = machine.pc.RunProgram([&] {
    kova::ConsoleInit(program);
    kova::VideoInit(program);
    pc::Dos& dos = machine.pc.dos();
    dos.Assign(program.SettingsFile, "KOVA.OPS", kRecord);
    dos.Assign(program.CaptureFile, "KOVA.DAT");
    if (kova::LoadSettings(program)) machine.pc.Halt(1);
    kova::SaveSettings(program);
  });
  fuzz::Check(exit_code == 0, "start-up and save end normally");

  const kova::SettingsRecord& s = program.Settings;
  fuzz::Check(s.Version.view() == kova::kVersionText, "settings carry this version");
  fuzz::Check(kova::SettingsInRange(s), "settings index every table in range");

  const std::vector<uint8_t>& saved = files.files["KOVA.OPS"];
  fuzz::Check(saved.size() == kRecord, "the saved file is one record");
  fuzz::Check(std::memcmp(saved.data(), &s, kRecord) == 0, "the saved record is the one in use");
  if (size >= kRecord && Usable(data)) {
    fuzz::Check(std::memcmp(saved.data(), data, kRecord) == 0, "a usable record is kept");
  } else {
    fuzz::Check(saved == defaults, "anything else is replaced by the defaults");
  }
  return 0;
}
