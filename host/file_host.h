// The emulated PC's DOS files on this machine: DOS names in one folder (the current one
// unless given), opened as POSIX files, and the printer names LPT1 to LPT4 (in any case)
// routed to the printer wiring. Every failure comes back as the DOS error code the program
// would have seen for it, and is remembered in words for the report at the end.
//
// Nothing here waits for long: files are opened without blocking (a FIFO nobody reads fails
// to open for writing at once, as access denied), and a read or write that a FIFO or device
// does not serve within a second fails as the system's error maps. A file created or truncated
// (Rewrite) must be a regular file: a FIFO or a device there is access denied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "host/printer.h"
#include "pc/host_interface.h"

namespace host {

class PosixFileHost final : public pc::FileHost {
 public:
  // As many handles as a DOS program of the time had for its own files.
  static constexpr int kMaxHandles = 15;

  // `printers` must outlive this. `folder` empty: the current folder.
  explicit PosixFileHost(Printers& printers, std::string folder = {});
  ~PosixFileHost() override;
  PosixFileHost(const PosixFileHost&) = delete;
  PosixFileHost& operator=(const PosixFileHost&) = delete;

  uint16_t OpenExisting(const std::string& name, bool write, int* handle) override;
  uint16_t Create(const std::string& name, int* handle) override;
  uint16_t OpenAppend(const std::string& name, int* handle) override;
  uint16_t Read(int handle, uint8_t* buffer, size_t count, size_t* done) override;
  uint16_t Write(int handle, const uint8_t* data, size_t count) override;
  uint16_t Seek(int handle, uint64_t position) override;
  uint16_t Size(int handle, uint64_t* size) override;
  uint16_t Close(int handle) override;
  bool IsDevice(int handle) override;

  // The printer number (1 to 4) a DOS name stands for, or 0 for a file name.
  static int PrinterNumber(const std::string& name);

  // For messages: a DOS name as the user knows it ("KOVA.DAT", "LPT1 (|lp)").
  std::string Describe(const std::string& name) const;
  // The last failure of an operation on `name` seen here: the code it gave, what was being
  // done ("open", "write") and the system's reason. False when there was none.
  struct Failure {
    uint16_t code = 0;
    std::string operation;
    std::string reason;
    bool unwired = false;  // a printer with nothing wired to it
  };
  bool LastFailure(const std::string& name, Failure* failure) const;

  // Writes to files are gathered and handed to the system by Flush, which the host calls
  // before it sleeps and every 750 ms while a busy line keeps it awake (and here whenever
  // kWriteBehind bytes wait, or the handle is read, sought, sized or closed): a capture
  // written 128 bytes at a time costs a system call every few wake-ups, not one per record.
  // kWriteBehind holds what the HEX view's capture gathers in that time at 115200 bit/s
  // (43 KB). A failure found by Flush is the result of the next call on that handle.
  void Flush();
  static constexpr size_t kWriteBehind = 65536;

  // What files and printers did not take because the run was being ended while they waited
  // (a termination signal): each as Describe names it, with its count of bytes.
  std::map<std::string, size_t> Unwritten() const;

 private:
  struct Entry {
    bool used = false;
    int printer = 0;  // 1 to 4 for LPT1 to LPT4
    int fd = -1;
    std::string name;
    std::string pending;          // written by the program, not yet by the system
    uint16_t deferred_error = 0;  // a failed flush, reported at the next call
  };

  uint16_t FlushEntry(Entry& e);
  // The deferred error of a flush, or what flushing the entry now gives.
  uint16_t Settle(Entry& e);

  uint16_t Open(const std::string& name, int flags, int* handle);
  uint16_t OpenPrinter(int number, int* handle);
  int FreeSlot() const;
  Entry* Find(int handle);
  std::string PathOf(const std::string& name) const;
  uint16_t NotFound(const std::string& path) const;
  // Remembers a failure of `operation` on `name`; returns `code`.
  uint16_t Record(const std::string& name, uint16_t code, const char* operation,
                  std::string reason);

  Printers& printers_;
  std::string folder_;
  std::array<Entry, kMaxHandles> entries_{};
  std::map<std::string, Failure> failures_;
  std::map<std::string, size_t> unwritten_;  // by DOS name
};

}  // namespace host
