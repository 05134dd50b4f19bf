// Exclusive use of a serial device, so two monitors (or a monitor and another terminal
// program) never share a port: a UUCP-style lock file holding our pid, flock() on the open
// descriptor, and TIOCEXCL (which root bypasses, hence the other two).
#pragma once

#include <string>

namespace host {

class PortLock {
 public:
  // `lock_dir` empty: /var/lock, else /run/lock, whichever is there and writable (no lock
  // file at all when neither is: the flock still guards the port).
  explicit PortLock(std::string lock_dir = "");
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // Takes the lock file for `device` (a resolved path such as /dev/ttyUSB0). A lock file left
  // by a process that is gone is taken over. False with `error` naming the holder.
  bool AcquireFile(const std::string& device, std::string* error);
  // flock(LOCK_EX|LOCK_NB) and TIOCEXCL on the freshly opened `fd` of `device`. False with
  // `error` naming the holder where it can be learnt.
  static bool LockDescriptor(int fd, const std::string& device, std::string* error);
  // Removes the lock file if it is ours.
  void Release();

  // The lock file's name for `device`: LCK.. and the path below /dev with '/' as '_'.
  static std::string LockFileName(const std::string& device);
  const std::string& lock_path() const { return lock_path_; }

  // "pid 1234 (minicom)", or "" when no process is known to hold `device`.
  static std::string DescribeHolder(const std::string& device, const std::string& lock_dir);

 private:
  std::string lock_dir_;
  std::string lock_path_;  // set while we hold a lock file
};

}  // namespace host
