// DOS files kept in memory, for fuzz runs that would otherwise create and remove a folder per
// input. Names are matched without regard to case, as DOS does; LPT1 to LPT4 are printer
// devices that take every write and keep nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pc/host_interface.h"

namespace fuzz {

// Serves file calls from a map of byte vectors and a fixed table of open slots, where a handle is
// simply the slot's index. The open calls resolve a name and claim a slot; later calls go through
// Find, which turns a handle back into its slot or fails. A slot holds a key and a position, not
// the bytes, so two handles on one file see each other's writes but move independently. The
// contents stay in the map after Close, so a caller can fill it beforehand and inspect it
// afterwards.
class MemoryFiles final : public pc::FileHost {
 public:
  static constexpr int kMaxHandles = 15;

  // The files by upper-case name.
  std::map<std::string, std::vector<uint8_t>> files;

  uint16_t OpenExisting(const std::string& name, bool write, int* handle) override {
    if (IsPrinter(name)) return OpenDevice(handle);
    auto it = files.find(Upper(name));
    if (it == files.end()) return pc::kIoFileNotFound;
    return OpenFile(it->first, write, false, handle);
  }
  uint16_t Create(const std::string& name, int* handle) override {
    if (IsPrinter(name)) return OpenDevice(handle);
    if (name.empty()) return pc::kIoPathNotFound;
    const std::string key = Upper(name);
    files[key].clear();
    return OpenFile(key, true, false, handle);
  }
  uint16_t OpenAppend(const std::string& name, int* handle) override {
    if (IsPrinter(name)) return OpenDevice(handle);
    auto it = files.find(Upper(name));
    if (it == files.end()) return pc::kIoFileNotFound;
    return OpenFile(it->first, true, true, handle);
  }
  // Reaching the end is no error: the call succeeds with fewer bytes in done, or 0 at the end,
  // beyond it or on a printer.
  uint16_t Read(int handle, uint8_t* buffer, size_t count, size_t* done) override {
    *done = 0;
    Open* o = Find(handle);
    if (!o) return pc::kIoInvalidHandle;
    if (o->device) return pc::kIoOk;
    const std::vector<uint8_t>& data = files[o->name];
    while (*done < count && o->position < data.size()) buffer[(*done)++] = data[o->position++];
    return pc::kIoOk;
  }
  uint16_t Write(int handle, const uint8_t* data, size_t count) override {
    Open* o = Find(handle);
    if (!o) return pc::kIoInvalidHandle;
    if (o->device) return pc::kIoOk;
    if (!o->write) return pc::kIoAccessDenied;
    std::vector<uint8_t>& file = files[o->name];
    // Moved to the end before each write, so an earlier Seek on an append handle affects only
    // reads.
    if (o->append) o->position = file.size();
    // A gap left by seeking past the end is filled with zeros: with 2 bytes stored, position 5 and
    // count 1, the file grows to 6 and bytes 2 to 4 are 0.
    if (file.size() < o->position + count) file.resize(o->position + count);
    for (size_t i = 0; i < count; ++i) file[o->position++] = data[i];
    return pc::kIoOk;
  }
  uint16_t Seek(int handle, uint64_t position) override {
    Open* o = Find(handle);
    if (!o) return pc::kIoInvalidHandle;
    // Not checked against the file's size; Read and Write deal with a position past the end.
    o->position = position;
    return pc::kIoOk;
  }
  uint16_t Size(int handle, uint64_t* size) override {
    Open* o = Find(handle);
    if (!o) return pc::kIoInvalidHandle;
    *size = o->device ? 0 : files[o->name].size();
    return pc::kIoOk;
  }
  uint16_t Close(int handle) override {
    Open* o = Find(handle);
    if (!o) return pc::kIoInvalidHandle;
    *o = Open{};
    return pc::kIoOk;
  }
  bool IsDevice(int handle) override {
    Open* o = Find(handle);
    return o && o->device;
  }

 private:
  struct Open {
    bool used = false;
    bool device = false;
    bool write = false;
    bool append = false;
    std::string name;
    uint64_t position = 0;
  };

  static std::string Upper(std::string s) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
  }
  static bool IsPrinter(const std::string& name) {
    const std::string n = Upper(name);
    // The match is exact: "lpt2" is a printer, while "LPT5" and "LPT1.TXT" are ordinary files.
    return n.size() == 4 && n.compare(0, 3, "LPT") == 0 && n[3] >= '1' && n[3] <= '4';
  }
  int FreeSlot() const {
    for (int h = 0; h < kMaxHandles; ++h) {
      if (!open_[h].used) return h;
    }
    return -1;
  }
  uint16_t OpenFile(const std::string& key, bool write, bool append, int* handle) {
    const int h = FreeSlot();
    if (h < 0) return pc::kIoTooManyFiles;
    open_[h] = Open{true, false, write, append, key, 0};
    *handle = h;
    return pc::kIoOk;
  }
  uint16_t OpenDevice(int* handle) {
    const int h = FreeSlot();
    if (h < 0) return pc::kIoTooManyFiles;
    open_[h] = Open{true, true, true, false, {}, 0};
    *handle = h;
    return pc::kIoOk;
  }
  Open* Find(int handle) {
    // The used test makes a closed handle invalid until its slot is claimed again.
    if (handle < 0 || handle >= kMaxHandles || !open_[handle].used) return nullptr;
    return &open_[handle];
  }

  std::array<Open, kMaxHandles> open_{};
};

}  // namespace fuzz
