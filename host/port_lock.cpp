/*
 * Claims a serial device in two separate steps: AcquireFile leaves a file with this process's pid
 * for other programs to read, and LockDescriptor locks the opened descriptor. AcquireFile fails
 * only for a living holder; when no file can be made it still succeeds, so success does not prove
 * that a file exists. lock_path_ tells whether one is held. Release and the destructor remove that
 * file but leave the flock, which lasts until the open file is closed.
 */
#include "host/port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace host {

namespace {

std::string ChooseLockDir() {
  for (const char* dir : {"/var/lock", "/run/lock"}) {
    // Creating a file in a folder takes both write and search permission.
    if (access(dir, W_OK | X_OK) == 0) return dir;
  }
  return "";
}

// The pid a lock file names (ASCII, as HDB UUCP writes it), or 0.
pid_t ReadLockPid(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  // Extraction skips the blanks that pad the number; a file that is absent, empty or not numeric
  // also ends as 0.
  if (!(in >> pid) || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

bool ProcessAlive(pid_t pid) {
  // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs to
  // another user.
  return kill(pid, 0) == 0 || errno == EPERM;
}

std::string ProcessName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string DescribePid(pid_t pid) {
  std::string text = "pid " + std::to_string(pid);
  const std::string name = ProcessName(pid);
  if (!name.empty()) text += " (" + name + ")";
  return text;
}

// The process holding a flock or POSIX lock on `device`, from /proc/locks, or 0.
pid_t LockHolderFromProc(const std::string& device) {
  struct stat st;
  if (stat(device.c_str(), &st) != 0) return 0;
  char key[64];
  // Built in the form /proc/locks uses, hex device numbers and a decimal inode: major 0, minor 5,
  // inode 123 gives 00:05:123.
  std::snprintf(key, sizeof key, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:123 0 EOF"
    std::istringstream fields(line);
    std::string index, kind, mode, access_mode, id;
    long pid = 0;
    // A waiter's line has an extra "->" field, which puts a word where the pid is expected, so it
    // is skipped and not taken for a holder.
    if (!(fields >> index >> kind >> mode >> access_mode >> pid >> id)) continue;
    if (id == key && pid > 0) return static_cast<pid_t>(pid);
  }
  return 0;
}

}  // namespace

PortLock::PortLock(std::string lock_dir)
    : lock_dir_(lock_dir.empty() ? ChooseLockDir() : std::move(lock_dir)) {}

PortLock::~PortLock() {
  Release();
}

std::string PortLock::LockFileName(const std::string& device) {
  std::string name = device;
  // For example, /dev/pts/3 becomes LCK..pts_3.
  if (name.rfind("/dev/", 0) == 0) name = name.substr(5);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

std::string PortLock::DescribeHolder(const std::string& device, const std::string& lock_dir) {
  if (!lock_dir.empty()) {
    const pid_t pid = ReadLockPid(lock_dir + "/" + LockFileName(device));
    if (pid > 0 && ProcessAlive(pid)) return DescribePid(pid);
  }
  const pid_t pid = LockHolderFromProc(device);
  return pid > 0 ? DescribePid(pid) : "";
}

bool PortLock::AcquireFile(const std::string& device, std::string* error) {
  Release();
  if (lock_dir_.empty()) return true;
  const std::string path = lock_dir_ + "/" + LockFileName(device);
  // The second pass is there to create the file once the first has removed a stale one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_EXCL makes the test and the creation one step, so of two processes only one succeeds.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      const int len = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
      const bool written = write(fd, text, static_cast<size_t>(len)) == len;
      close(fd);
      if (!written) {
        unlink(path.c_str());
        break;  // a full or odd lock folder: rely on the flock
      }
      lock_path_ = path;
      return true;
    }
    if (errno != EEXIST) return true;  // no lock file can be made here; the flock still guards
    const pid_t pid = ReadLockPid(path);
    if (pid > 0 && ProcessAlive(pid)) {
      *error = device + ": in use by " + DescribePid(pid) + " (lock file " + path + ")";
      return false;
    }
    unlink(path.c_str());  // stale: its process is gone
  }
  return true;
}

bool PortLock::LockDescriptor(int fd, const std::string& device, std::string* error) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      // The empty folder skips the lock file, which may by now hold our own pid, and goes straight
      // to /proc/locks.
      const std::string holder = DescribeHolder(device, "");
      *error = device + ": in use" + (holder.empty() ? " by another program" : " by " + holder);
    } else {
      *error = device + ": cannot lock: " + std::strerror(errno);
    }
    return false;
  }
  // Refuses later opens by anyone but root; ENOTTY on things that are not terminals.
  ioctl(fd, TIOCEXCL);
  return true;
}

void PortLock::Release() {
  if (lock_path_.empty()) return;
  // The pid is read again because another program may have replaced the file since; its lock must
  // stay.
  if (ReadLockPid(lock_path_) == getpid()) unlink(lock_path_.c_str());
  lock_path_.clear();
}

}  // namespace host
