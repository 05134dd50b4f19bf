// What the tests share: the default settings record and where its fields lie, blanks, bytes as
// the HEX view and as the tests write them in hexadecimal, the toolkit on a bare machine, and
// the PC's files over a real temporary folder. Key words and scan codes are named in
// pc/key_codes.h.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "host/file_host.h"
#include "host/printer.h"
#include "pc/key_codes.h"
#include "state/program.h"
#include "tests/rig.h"
#include "video/toolkit.h"

namespace support {

// The settings record as a fresh KOVA.OPS holds it.
inline kova::SettingsRecord DefaultSettings() {
  kova::SettingsRecord s{};
  s.Version.assign(kova::kVersionText);
  s.ComPort = 1;
  s.BaudIndex = 9;
  s.NewLineTime = 20;
  s.Reserved = 3;
  s.PrintPort = 1;
  s.TerminalType = kova::kViewHex;
  return s;
}

// The record's bytes as the file stores them.
inline std::string RecordBytes(const kova::SettingsRecord& s) {
  std::string bytes(sizeof s, '\0');
  std::memcpy(bytes.data(), &s, sizeof s);
  return bytes;
}

// Where the fields the tests set lie in KOVA.OPS, taken from the record's definition.
namespace field {
inline constexpr size_t kComPort = offsetof(kova::SettingsRecord, ComPort);
inline constexpr size_t kBaudIndex = offsetof(kova::SettingsRecord, BaudIndex);
inline constexpr size_t kNewLineTime = offsetof(kova::SettingsRecord, NewLineTime);
inline constexpr size_t kDoubleLine = offsetof(kova::SettingsRecord, DoubleLine);
inline constexpr size_t kFileDump = offsetof(kova::SettingsRecord, FileDump);
inline constexpr size_t kPrinterOn = offsetof(kova::SettingsRecord, PrinterOn);
inline constexpr size_t kPrintPort = offsetof(kova::SettingsRecord, PrintPort);
inline constexpr size_t kTerminalType = offsetof(kova::SettingsRecord, TerminalType);
inline constexpr size_t kDialString1 = offsetof(kova::SettingsRecord, DialString1);
}  // namespace field

// The default settings record as KOVA.OPS holds it, with some bytes changed ({offset, value},
// the offsets from `field`) and, when `dial` is given, that first dial string.
inline std::string SettingsBytes(std::initializer_list<std::pair<size_t, uint8_t>> fields = {},
                                 std::string_view dial = {}) {
  kova::SettingsRecord s = DefaultSettings();
  if (!dial.empty()) s.DialString1.assign(dial);
  std::string bytes = RecordBytes(s);
  for (auto [offset, value] : fields) bytes[offset] = static_cast<char>(value);
  return bytes;
}

// `n` blanks, as a screen row or a capture pads with.
inline std::string Blanks(size_t n) {
  return std::string(n, ' ');
}

// `text` padded with blanks (or cut) to `width` characters: a whole screen row.
inline std::string Padded(std::string_view text, size_t width = 80) {
  std::string s(text);
  s.resize(width, ' ');
  return s;
}

// "41 42 ... " as the HEX view writes the bytes of a line: two digits and a blank each.
inline std::string HexEntries(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
    s += ' ';
  }
  return s;
}

// "41 42 43": bytes as two hexadecimal digits each, with blanks between.
inline std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  char text[4];
  for (uint8_t byte : bytes) {
    std::snprintf(text, sizeof text, out.empty() ? "%02X" : " %02X", byte);
    out += text;
  }
  return out;
}

// The toolkit on a bare machine without files; Start sets the BIOS mode DOS left and starts
// the console and the video writer in it.
class ToolkitTest : public ::testing::Test {
 protected:
  void Start(uint8_t mode = 3) {
    m.pc.video().SetMode(mode);
    kova::ConsoleInit(t);
    kova::VideoInit(t);
  }
  // The cursor as the BIOS keeps it for page 0, absolute: {column, row}.
  std::pair<int, int> BiosCursor() const {
    uint8_t ch, cl, row, column;
    m.pc.video().GetCursor(0, &ch, &cl, &row, &column);
    return {column, row};
  }

  rig::Machine m;
  kova::Toolkit t{m.pc};
};

// The PC's DOS files on the real file host over a new temporary folder, its printers' files
// under `lp/` there; the folder goes with the fixture.
class FileHostTest : public ::testing::Test {
 public:  // case tables call the helpers through a reference
  FileHostTest() : dir_(MakeFolder()), printers_(dir_ + "/lp"), files_(printers_, dir_) {}
  ~FileHostTest() override { std::filesystem::remove_all(dir_); }

  static std::string MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kova-files-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    return pattern;
  }
  pc::Dos& dos() { return machine_.pc.dos(); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  void Write(pc::TextFile& f, const std::string& s) {
    dos().Write(f, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

  std::string dir_;
  host::Printers printers_;
  host::PosixFileHost files_;
  rig::Machine machine_{files_};
};

}  // namespace support
