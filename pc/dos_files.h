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
#include <vector>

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
  // A buffer handed out early (FlushBuffers) that could not be written: the result of the
  // program's next operation on the file, as if that operation had written it.
  uint16_t deferred_error = 0;
};

// Which operation a fault is injected into (tests only: faults root cannot make real), and
// which one a failure came from.
enum class FileOp : uint8_t { kOpen, kCreate, kAppend, kRead, kWrite, kClose, kSeek };

// The last operation that left a non-zero I/O result, for the report at the end.
struct FileFailure {
  std::string name;
  FileOp op = FileOp::kOpen;
  uint16_t code = 0;
};

class Dos {
 public:
  Dos(Pc& pc, FileHost& host);

  // The pending I/O result: taking it resets it to 0.
  uint16_t IoResult();
  uint16_t PeekIoResult() const { return io_result_; }
  // The fatal I/O check: a pending result ends the program as a run-time error with that
  // code. Inline: it follows every write of the program, and almost always finds nothing.
  void CheckFatal() {
    if (io_result_ != 0) EndWithResult();
  }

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
  // Inline: a write that leaves the buffer short of full (nearly every one: a HEX entry is
  // three bytes) only copies; the rest goes through WriteThrough.
  void Write(TextFile& f, const uint8_t* data, size_t count) {
    if (io_result_ == 0 && f.mode == FileMode::kOutput && !f.device && f.deferred_error == 0 &&
        count < TextFile::kBufferSize && f.fill + count < TextFile::kBufferSize) {
      uint8_t* to = f.buffer.data() + f.fill;
      for (size_t i = 0; i < count; ++i) to[i] = data[i];
      f.fill += count;
      return;
    }
    WriteThrough(f, data, count);
  }
  void Close(TextFile& f);  // flushes; 103 when not open

  // Hands the buffer of every open text output file to the host now, so that what the
  // program has shown reaches the disk while it waits and whatever way it ends. What a file
  // holds does not change, only when it gets there; a failure is kept in the file and becomes
  // the result of the program's next operation on it.
  void FlushBuffers();

  const FileFailure& last_failure() const { return last_failure_; }

  // Tests: `fault` is asked before every host operation; a non-zero answer is returned as
  // that operation's result and the operation is not done.
  void SetFaultInjection(std::function<uint16_t(FileOp, const std::string& name)> fault) {
    fault_ = std::move(fault);
  }

 private:
  uint16_t Fault(FileOp op, const std::string& name) const;
  [[noreturn]] void EndWithResult();
  // Write in full: the checks, a device, a buffer that fills.
  void WriteThrough(TextFile& f, const uint8_t* data, size_t count);
  // Sets the pending result and remembers where it came from; 0 does nothing.
  void Fail(const std::string& name, FileOp op, uint16_t code);
  // Writes the buffer out; returns 0 or the code the program sees for it.
  uint16_t Flush(TextFile& f);
  void Forget(TextFile& f);
  // Rewrite (kCreate) or Append (kAppend) of a text file.
  void OpenText(TextFile& f, FileOp op);

  Pc& pc_;
  FileHost& host_;
  uint16_t io_result_ = 0;
  FileFailure last_failure_;
  std::vector<TextFile*> open_text_;  // the text files open for output, for FlushBuffers
  std::function<uint16_t(FileOp, const std::string&)> fault_;
};

}  // namespace pc
