#include "host/file_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "host/bounded_wait.h"

namespace host {

namespace {

// What a failed open or close means to a DOS program. ENOENT is resolved by the caller,
// which knows the path (file not found or path not found).
uint16_t OpenError(int err) {
  switch (err) {
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return pc::kIoPathNotFound;
    case EMFILE:
    case ENFILE:
      return pc::kIoTooManyFiles;
    case EBADF:
      return pc::kIoInvalidHandle;
    case ENOSPC:
    case EDQUOT:
      return pc::kIoDiskFull;
    default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EEXIST ...
      return pc::kIoAccessDenied;
  }
}

uint16_t WriteError(int err) {
  switch (err) {
    case EBADF:
      return pc::kIoInvalidHandle;
    case EACCES:
    case EPERM:
    case EROFS:
      return pc::kIoAccessDenied;
    default:  // ENOSPC, EDQUOT, EFBIG, EIO: the data did not reach the disk
      return pc::kIoDiskFull;
  }
}

// How long a write waits for a FIFO or device that takes no data, and a read for one that
// gives none (a settings file that is a FIFO nobody writes is reported within a second).
constexpr int kWriteWaitMs = 1000;
constexpr int kReadWaitMs = 500;

uint16_t ReadError(int err) {
  switch (err) {
    case EBADF:
      return pc::kIoInvalidHandle;
    case EACCES:
    case EPERM:
    case EISDIR:
      return pc::kIoAccessDenied;
    default:  // EIO
      return pc::kIoReadPastEnd;
  }
}

// Why a path that is there is no file to create anew.
std::string NotAFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  return "it is not a regular file";
}

}  // namespace

PosixFileHost::PosixFileHost(Printers& printers, std::string folder)
    : printers_(printers), folder_(std::move(folder)) {}

PosixFileHost::~PosixFileHost() {
  for (int h = 0; h < kMaxHandles; ++h) {
    if (entries_[h].used) Close(h);
  }
}

int PosixFileHost::PrinterNumber(const std::string& name) {
  // "LPTn" with an optional colon, in any case.
  std::string n = name;
  if (!n.empty() && n.back() == ':') n.pop_back();
  if (n.size() != 4) return 0;
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (up(n[0]) != 'L' || up(n[1]) != 'P' || up(n[2]) != 'T') return 0;
  if (n[3] < '1' || n[3] > '0' + Printers::kCount) return 0;
  return n[3] - '0';
}

std::string PosixFileHost::PathOf(const std::string& name) const {
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (folder_.empty() || (!path.empty() && path[0] == '/')) return path;
  return folder_ + "/" + path;
}

uint16_t PosixFileHost::Record(const std::string& name, uint16_t code, const char* operation,
                               std::string reason) {
  if (code != pc::kIoOk) failures_[name] = Failure{code, operation, std::move(reason), false};
  return code;
}

std::string PosixFileHost::Describe(const std::string& name) const {
  if (const int n = PrinterNumber(name)) return printers_.Describe(n);
  return name;
}

std::map<std::string, size_t> PosixFileHost::Unwritten() const {
  std::map<std::string, size_t> all;
  for (const auto& [name, count] : unwritten_) all[Describe(name)] += count;
  for (int n = 1; n <= Printers::kCount; ++n) {
    if (const size_t count = printers_.Unwritten(n)) all[printers_.Describe(n)] += count;
  }
  return all;
}

bool PosixFileHost::LastFailure(const std::string& name, Failure* failure) const {
  if (const int n = PrinterNumber(name)) {
    bool unwired = false;
    uint16_t code = 0;
    std::string reason = printers_.FailureReason(n, &unwired, &code);
    if (reason.empty()) return false;
    *failure = Failure{code, "", std::move(reason), unwired};
    return true;
  }
  const auto it = failures_.find(name);
  if (it == failures_.end()) return false;
  *failure = it->second;
  return true;
}

uint16_t PosixFileHost::NotFound(const std::string& path) const {
  // A missing file is "file not found"; a missing folder on the way is "path not found".
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return pc::kIoFileNotFound;
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return pc::kIoPathNotFound;
  return pc::kIoFileNotFound;
}

int PosixFileHost::FreeSlot() const {
  for (int h = 0; h < kMaxHandles; ++h) {
    if (!entries_[h].used) return h;
  }
  return -1;
}

PosixFileHost::Entry* PosixFileHost::Find(int handle) {
  if (handle < 0 || handle >= kMaxHandles || !entries_[handle].used) return nullptr;
  return &entries_[handle];
}

uint16_t PosixFileHost::Open(const std::string& name, int flags, int* handle) {
  *handle = -1;
  if (const int n = PrinterNumber(name)) return OpenPrinter(n, handle);
  const int slot = FreeSlot();
  if (slot < 0) return pc::kIoTooManyFiles;
  const std::string path = PathOf(name);
  if (path.empty()) return pc::kIoPathNotFound;
  const char* operation = (flags & O_CREAT) ? "create" : (flags & O_APPEND) ? "append" : "open";
  // A file made anew (the settings written back) must be a file: what a FIFO or a device
  // takes is gone once it is closed, and opening a device has effects of its own.
  struct stat st {};
  if ((flags & O_CREAT) && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return Record(name, pc::kIoAccessDenied, operation, NotAFile(st.st_mode));
  }
  int fd;
  // Without blocking: a FIFO nobody reads (or writes) would hold the open up for good.
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return Record(name, NotFound(path), operation, std::strerror(err));
    if (err == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      return Record(name, OpenError(err), operation, "no program reads the FIFO");
    }
    return Record(name, OpenError(err), operation, std::strerror(err));
  }
  // A folder where a file should be: opening it read-only succeeds on this system, not in
  // DOS. (And whatever took a new file's place since the look above.)
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || ((flags & O_CREAT) && !S_ISREG(st.st_mode))) {
    close(fd);
    return Record(name, pc::kIoAccessDenied, operation,
                  S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : NotAFile(st.st_mode));
  }
  entries_[slot] = Entry{true, 0, fd, name, {}, 0};
  *handle = slot;
  return pc::kIoOk;
}

uint16_t PosixFileHost::OpenPrinter(int number, int* handle) {
  const int slot = FreeSlot();
  if (slot < 0) return pc::kIoTooManyFiles;
  if (const uint16_t err = printers_.Open(number)) return err;
  entries_[slot] = Entry{true, number, -1, {}, {}, 0};
  *handle = slot;
  return pc::kIoOk;
}

uint16_t PosixFileHost::OpenExisting(const std::string& name, bool write, int* handle) {
  return Open(name, write ? O_RDWR : O_RDONLY, handle);
}

uint16_t PosixFileHost::Create(const std::string& name, int* handle) {
  // Read and write: a record file made by Rewrite is read back through the same handle.
  return Open(name, O_RDWR | O_CREAT | O_TRUNC, handle);
}

uint16_t PosixFileHost::OpenAppend(const std::string& name, int* handle) {
  return Open(name, O_WRONLY | O_APPEND, handle);
}

uint16_t PosixFileHost::FlushEntry(Entry& e) {
  const WaitResult r = WriteWithin(e.fd, reinterpret_cast<const uint8_t*>(e.pending.data()),
                                   e.pending.size(), kWriteWaitMs);
  const size_t left = e.pending.size() - r.done;
  e.pending.clear();
  switch (r.outcome) {
    case WaitOutcome::kDone:
      return pc::kIoOk;
    case WaitOutcome::kTimedOut:
      return Record(e.name, WriteError(EAGAIN), "write", "it took no data for a second");
    case WaitOutcome::kInterrupted:
      // The run is being ended (a FIFO's reader took nothing meanwhile): it goes on to its end
      // as after Ctrl+C, without what the FIFO had no room for.
      unwritten_[e.name] += left;
      return pc::kIoOk;
    case WaitOutcome::kFailed:
      break;
  }
  return Record(e.name, WriteError(r.err), "write", std::strerror(r.err));
}

uint16_t PosixFileHost::Settle(Entry& e) {
  const uint16_t deferred = std::exchange(e.deferred_error, uint16_t{0});
  const uint16_t now = e.pending.empty() ? uint16_t{pc::kIoOk} : FlushEntry(e);
  return deferred != pc::kIoOk ? deferred : now;
}

void PosixFileHost::Flush() {
  for (Entry& e : entries_) {
    if (e.used && e.printer == 0 && !e.pending.empty()) {
      if (const uint16_t err = FlushEntry(e); err != pc::kIoOk && e.deferred_error == 0) {
        e.deferred_error = err;
      }
    }
  }
}

uint16_t PosixFileHost::Read(int handle, uint8_t* buffer, size_t count, size_t* done) {
  *done = 0;
  Entry* e = Find(handle);
  if (!e) return pc::kIoInvalidHandle;
  if (e->printer) return pc::kIoOk;  // a printer has nothing to read
  if (const uint16_t err = Settle(*e)) return err;
  const WaitResult r = ReadWithin(e->fd, buffer, count, kReadWaitMs);
  *done = r.done;
  switch (r.outcome) {
    case WaitOutcome::kDone:
      return pc::kIoOk;
    case WaitOutcome::kTimedOut:
      return Record(e->name, ReadError(EAGAIN), "read", "no data came within half a second");
    case WaitOutcome::kInterrupted:
      return Record(e->name, ReadError(EINTR), "read", "stopped by a termination signal");
    case WaitOutcome::kFailed:
      break;
  }
  return Record(e->name, ReadError(r.err), "read", std::strerror(r.err));
}

uint16_t PosixFileHost::Write(int handle, const uint8_t* data, size_t count) {
  Entry* e = Find(handle);
  if (!e) return pc::kIoInvalidHandle;
  if (e->printer) return printers_.Write(e->printer, data, count);
  if (const uint16_t err = std::exchange(e->deferred_error, uint16_t{0})) return err;
  e->pending.append(reinterpret_cast<const char*>(data), count);
  return e->pending.size() >= kWriteBehind ? FlushEntry(*e) : uint16_t{pc::kIoOk};
}

uint16_t PosixFileHost::Seek(int handle, uint64_t position) {
  Entry* e = Find(handle);
  if (!e) return pc::kIoInvalidHandle;
  if (e->printer) return pc::kIoOk;
  if (const uint16_t err = Settle(*e)) return err;
  if (lseek(e->fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    const int err = errno;
    return Record(e->name, err == EBADF ? pc::kIoInvalidHandle : pc::kIoAccessDenied, "seek",
                  std::strerror(err));
  }
  return pc::kIoOk;
}

uint16_t PosixFileHost::Size(int handle, uint64_t* size) {
  *size = 0;
  Entry* e = Find(handle);
  if (!e) return pc::kIoInvalidHandle;
  if (e->printer) return pc::kIoOk;
  if (const uint16_t err = Settle(*e)) return err;
  struct stat st {};
  if (fstat(e->fd, &st) != 0) return pc::kIoInvalidHandle;
  *size = static_cast<uint64_t>(st.st_size);
  return pc::kIoOk;
}

uint16_t PosixFileHost::Close(int handle) {
  Entry* e = Find(handle);
  if (!e) return pc::kIoInvalidHandle;
  uint16_t result = pc::kIoOk;
  // A printer stays open for its next opening; the end of the run closes it.
  if (e->printer == 0) {
    result = Settle(*e);
    if (close(e->fd) != 0 && errno != EINTR && result == pc::kIoOk) {
      // A late write error (a network file system reports a full disk only here).
      const int err = errno;
      result = Record(e->name, WriteError(err), "close", std::strerror(err));
    }
  }
  *e = Entry{};
  return result;
}

bool PosixFileHost::IsDevice(int handle) {
  const Entry* e = Find(handle);
  return e && e->printer != 0;
}

}  // namespace host
