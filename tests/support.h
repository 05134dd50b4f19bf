// What the tests share: the default settings record, bytes as the HEX view and as the tests
// write them in hexadecimal, the toolkit on a bare machine, and the PC's files over a real
// temporary folder. Key words and scan codes are named in pc/key_codes.h.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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
