/*
 * Runs record and text file operations on a FileHost, with one pending error code shared by all of
 * them. After a failure, opens, seeks, reads, writes and closes return at once until IoResult
 * takes the code. Text output gathers in the file's own buffer and reaches the host when that
 * fills, at FlushBuffers or at Close; devices are written directly. open_text_ holds plain
 * pointers to the open text files, so such a file must stay at its address until Close or Assign
 * takes it off the list.
 */
#include "pc/dos_files.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "pc/pc.h"

namespace pc {

Dos::Dos(Pc& pc, FileHost& host) : pc_(pc), host_(host) {}

// Taking the code clears it, which lets file operations run again; last_failure_ keeps its
// details.
uint16_t Dos::IoResult() {
  const uint16_t result = io_result_;
  io_result_ = 0;
  return result;
}

void Dos::EndWithResult() {
  pc_.RunError(IoResult());
}

// A non-zero answer from the hook stands in for the host call, which is then skipped.
uint16_t Dos::Fault(FileOp op, const std::string& name) const {
  return fault_ ? fault_(op, name) : 0;
}

// Zero is success and leaves an earlier code in place, so callers pass results straight in. A
// non-zero code overwrites, so callers that want the first error kept test io_result_ beforehand.
void Dos::Fail(const std::string& name, FileOp op, uint16_t code) {
  if (code == 0) return;
  io_result_ = code;
  last_failure_ = FileFailure{name, op, code};
}

// ---- Record files. ----

void Dos::Assign(RecordFile& f, const std::string& name, uint16_t record_size) {
  f.name = name;
  f.record_size = record_size;
  f.mode = FileMode::kClosed;
  f.handle = -1;
}

void Dos::Reset(RecordFile& f) {
  if (io_result_) return;
  if (f.mode != FileMode::kClosed) Close(f);  // reopening an open file closes it first
  // The Close above may have failed; its error then stands and nothing is opened.
  if (io_result_) return;
  int handle = -1;
  uint16_t r = Fault(FileOp::kOpen, f.name);
  if (!r) r = host_.OpenExisting(f.name, true, &handle);
  if (r) {
    Fail(f.name, FileOp::kOpen, r);
    return;
  }
  f.handle = handle;
  f.mode = FileMode::kInOut;
}

void Dos::Rewrite(RecordFile& f) {
  if (io_result_) return;
  if (f.mode != FileMode::kClosed) Close(f);
  if (io_result_) return;
  int handle = -1;
  uint16_t r = Fault(FileOp::kCreate, f.name);
  if (!r) r = host_.Create(f.name, &handle);
  if (r) {
    Fail(f.name, FileOp::kCreate, r);
    return;
  }
  f.handle = handle;
  f.mode = FileMode::kInOut;
}

void Dos::Seek(RecordFile& f, uint32_t record) {
  if (io_result_) return;
  if (f.mode == FileMode::kClosed) {
    Fail(f.name, FileOp::kSeek, kIoNotOpen);
    return;
  }
  // Widened before multiplying, so large offsets don't wrap at 32 bits: record 3 of 128 bytes
  // starts at byte 384.
  Fail(f.name, FileOp::kSeek, host_.Seek(f.handle, uint64_t{record} * f.record_size));
}

void Dos::Read(RecordFile& f, void* record) {
  if (io_result_) return;
  if (f.mode == FileMode::kClosed) {
    Fail(f.name, FileOp::kRead, kIoNotOpen);
    return;
  }
  size_t done = 0;
  uint16_t r = Fault(FileOp::kRead, f.name);
  if (!r) r = host_.Read(f.handle, static_cast<uint8_t*>(record), f.record_size, &done);
  // A partial record is an error too: 100 bytes of a 128-byte record give kIoReadPastEnd.
  if (!r && done < f.record_size) r = kIoReadPastEnd;
  Fail(f.name, FileOp::kRead, r);
}

void Dos::Write(RecordFile& f, const void* record) {
  if (io_result_) return;
  if (f.mode == FileMode::kClosed) {
    Fail(f.name, FileOp::kWrite, kIoNotOpen);
    return;
  }
  uint16_t r = Fault(FileOp::kWrite, f.name);
  if (!r) r = host_.Write(f.handle, static_cast<const uint8_t*>(record), f.record_size);
  Fail(f.name, FileOp::kWrite, r);
}

void Dos::Close(RecordFile& f) {
  if (io_result_) return;
  if (f.mode == FileMode::kClosed) {
    Fail(f.name, FileOp::kClose, kIoNotOpen);
    return;
  }
  uint16_t r = Fault(FileOp::kClose, f.name);
  if (!r) r = host_.Close(f.handle);
  // Closed even when the host reports an error, so the old handle is not used again.
  f.mode = FileMode::kClosed;
  f.handle = -1;
  Fail(f.name, FileOp::kClose, r);
}

// ---- Text output files. ----

void Dos::Assign(TextFile& f, const std::string& name) {
  // A file still listed from an earlier open would otherwise be listed twice after the next one.
  Forget(f);
  f.name = name;
  f.mode = FileMode::kClosed;
  f.handle = -1;
  f.device = false;
  f.fill = 0;
  f.deferred_error = 0;
}

void Dos::Forget(TextFile& f) {
  open_text_.erase(std::remove(open_text_.begin(), open_text_.end(), &f), open_text_.end());
}

void Dos::OpenText(TextFile& f, FileOp op) {
  if (io_result_) return;
  if (f.mode != FileMode::kClosed) Close(f);
  if (io_result_) return;
  int handle = -1;
  uint16_t r = Fault(op, f.name);
  if (!r) {
    r = op == FileOp::kAppend ? host_.OpenAppend(f.name, &handle) : host_.Create(f.name, &handle);
  }
  if (r) {
    Fail(f.name, op, r);
    return;
  }
  f.handle = handle;
  f.device = host_.IsDevice(handle);
  f.fill = 0;
  f.deferred_error = 0;
  f.mode = FileMode::kOutput;
  open_text_.push_back(&f);
}

void Dos::Rewrite(TextFile& f) {
  OpenText(f, FileOp::kCreate);
}

// Output goes on after the last byte, whatever the file ends with: an end-of-file mark near
// the end is kept, and so is everything after it.
void Dos::Append(TextFile& f) {
  OpenText(f, FileOp::kAppend);
}

// Returns the error instead of recording it, so that FlushBuffers can defer it while writes and
// Close report it at once.
uint16_t Dos::Flush(TextFile& f) {
  if (f.fill == 0) return 0;
  const size_t count = f.fill;
  f.fill = 0;  // what could not be written is gone, as with the buffer of the library
  uint16_t r = Fault(FileOp::kWrite, f.name);
  if (!r) r = host_.Write(f.handle, f.buffer.data(), count);
  // A disk file that took less than the whole buffer is full; a device says what it is.
  if (r) return f.device ? r : uint16_t{kIoDiskFull};
  return 0;
}

// Works even while an error is pending and leaves io_result_ alone: a failure stays with its file
// until the next write or Close. Files already holding one are skipped, which keeps the first
// code.
void Dos::FlushBuffers() {
  for (TextFile* f : open_text_) {
    if (f->fill == 0 || f->deferred_error) continue;
    f->deferred_error = Flush(*f);
  }
}

void Dos::WriteThrough(TextFile& f, const uint8_t* data, size_t count) {
  if (io_result_) return;
  if (f.mode != FileMode::kOutput) {
    Fail(f.name, FileOp::kWrite, kIoNotForOutput);
    return;
  }
  // Reported once, and this call's data is not taken.
  if (f.deferred_error) {
    Fail(f.name, FileOp::kWrite, std::exchange(f.deferred_error, uint16_t{0}));
    return;
  }
  if (f.device) {
    // A character device gets each write operation at once, whole.
    if (count == 0) return;
    uint16_t r = Fault(FileOp::kWrite, f.name);
    if (!r) r = host_.Write(f.handle, data, count);
    Fail(f.name, FileOp::kWrite, r);
    return;
  }
  while (count > 0) {
    // With 3 bytes of room, a 5-byte write copies 3, flushes, and leaves 2 for the next pass.
    const size_t n = std::min(count, TextFile::kBufferSize - f.fill);
    std::memcpy(f.buffer.data() + f.fill, data, n);
    f.fill += n;
    data += n;
    count -= n;
    if (f.fill == TextFile::kBufferSize) {
      Fail(f.name, FileOp::kWrite, Flush(f));
      if (io_result_) return;
    }
  }
}

void Dos::Close(TextFile& f) {
  if (io_result_) return;
  if (f.mode == FileMode::kClosed) {
    Fail(f.name, FileOp::kClose, kIoNotOpen);
    return;
  }
  if (f.mode == FileMode::kOutput) {
    // A deferred error comes first; the bytes still buffered are then dropped, not flushed.
    Fail(f.name, FileOp::kWrite, std::exchange(f.deferred_error, uint16_t{0}));
    if (!io_result_) Fail(f.name, FileOp::kWrite, Flush(f));
  }
  Forget(f);
  // The handle is given back even when the last data could not be written.
  uint16_t r = Fault(FileOp::kClose, f.name);
  if (!r) r = host_.Close(f.handle);
  // A write error from above wins over one from closing.
  if (!io_result_) Fail(f.name, FileOp::kClose, r);
  f.mode = FileMode::kClosed;
  f.handle = -1;
  f.fill = 0;
}

}  // namespace pc
