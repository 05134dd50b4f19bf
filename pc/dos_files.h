// DOS files as the program's run-time library presents them: typed files of fixed-size
// records and buffered text output files, each operation leaving an I/O result that the
// program takes (IoResult) or that the fatal I/O check turns into a run-time error.
//
// As in the run-time library, an operation started while an earlier result is still pending
// does nothing, so a program that checks after a sequence sees the first failure.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "pc/host_interface.h"

namespace pc {

class Pc;

enum class FileMode : uint8_t { kClosed, kInput, kOutput, kInOut };

// A file of fixed-size records (the settings file: one 1024-byte record).
struct RecordFile {
  std::string name;
  uint16_t record_size = 128;
  FileMode mode = FileMode::kClosed;
  int handle = -1;
};

// A text output file (the capture file, the printer device).
struct TextFile {
  static constexpr size_t kBufferSize = 128;
  std::string name;
  FileMode mode = FileMode::kClosed;
  int handle = -1;
  bool device = false;  // a character device: every write operation goes out at once
  std::array<uint8_t, kBufferSize> buffer{};
  size_t fill = 0;
};

// Which operation a fault is injected into (tests only: faults root cannot make real).
enum class FileOp : uint8_t { kOpen, kCreate, kAppend, kRead, kWrite, kClose };

class Dos {
 public:
  Dos(Pc& pc, FileHost& host);

  // The pending I/O result: taking it resets it to 0.
  uint16_t IoResult();
  uint16_t PeekIoResult() const { return io_result_; }
  // The fatal I/O check: a pending result ends the program as a run-time error with that
  // code.
  void CheckFatal();

  // Record files.
  void Assign(RecordFile& f, const std::string& name, uint16_t record_size);
  void Reset(RecordFile& f);    // open an existing file for reading and writing
  void Rewrite(RecordFile& f);  // create or truncate
  void Seek(RecordFile& f, uint32_t record);
  void Read(RecordFile& f, void* record);  // 100 when a whole record is not there
  void Write(RecordFile& f, const void* record);
  void Close(RecordFile& f);

  // Text output files.
  void Assign(TextFile& f, const std::string& name);
  void Rewrite(TextFile& f);  // create or truncate (a device: open it)
  // Open for appending: continue after the file's last byte; nothing is removed. A missing
  // file gives 2.
  void Append(TextFile& f);
  // One write operation of the program (a text, a character, a number): buffered for a disk
  // file (out when 128 bytes are there), at once for a device. 105 when not open for output.
  void Write(TextFile& f, const uint8_t* data, size_t count);
  void Close(TextFile& f);  // flushes; 103 when not open

  // Tests: `fault` is asked before every host operation; a non-zero answer is returned as
  // that operation's result and the operation is not done.
  void SetFaultInjection(std::function<uint16_t(FileOp, const std::string& name)> fault) {
    fault_ = std::move(fault);
  }

 private:
  uint16_t Fault(FileOp op, const std::string& name) const;
  void Flush(TextFile& f);
  // Rewrite (kCreate) or Append (kAppend) of a text file.
  void OpenText(TextFile& f, FileOp op);

  Pc& pc_;
  FileHost& host_;
  uint16_t io_result_ = 0;
  std::function<uint16_t(FileOp, const std::string&)> fault_;
};

}  // namespace pc
