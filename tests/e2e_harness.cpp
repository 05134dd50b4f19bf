/*
 * Runs the built program under test on a pseudo-terminal and keeps an emulated screen of what it
 * draws, with helpers for child processes, files, serial line ends and process figures. The
 * terminal's output moves only while the test pumps it: each wait reads the pty, feeds the bytes
 * to the emulator, checks for the child's end and then asks its condition. What the emulator
 * answers goes back to the program as if typed. A child's status is collected once, and after that
 * its pid is no longer signalled or waited for. Failed starts are kept as an error text or a pid
 * of -1, so callers check before they go on.
 */
#include "tests/e2e_harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#ifndef KOVA_BINARY
#error "KOVA_BINARY must name the built program"
#endif

namespace e2e {

namespace {

// execvp's argument vector over `text`, which must outlive it.
std::vector<char*> ArgumentPointers(std::vector<std::string>& text) {
  // The pointers lead into the strings of `text`, so adding to or changing that vector before the
  // exec would leave them dangling. The null pointer at the end is what tells exec where the
  // arguments stop.
  std::vector<char*> pointers;
  for (std::string& a : text) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return pointers;
}

using Clock = std::chrono::steady_clock;

// The program asks for the keyboard protocol's flags; a terminal that has it answers with the
// flags in force (those just pushed).
constexpr std::string_view kKittyQuery = "\x1b[?u";
constexpr std::string_view kKittyAnswer = "\x1b[?27u";

// Writes one code point in one to four bytes, six bits in each byte after the first. U+2502 takes
// the three-byte branch: 0xE0 | 2, 0x80 | 0x14, 0x80 | 0x02, which gives E2 94 82.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry is passed over; joined with the slash it would name a file in the root
    // folder.
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Reaps `pid`, asking it to end with `first` and, should it not end soon, with SIGKILL.
void EndChild(pid_t pid, int first) {
  // A pid of 0 or -1 must not reach kill(), where it means the caller's process group or every
  // process it may signal.
  if (pid <= 0) return;
  kill(pid, first);
  const auto deadline = Clock::now() + Millis(2000);
  int status = 0;
  // Zero means that the child still runs. Its pid (now reaped) and -1 (nothing to reap) both end
  // the loop.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      // This wait may block, as SIGKILL cannot be caught or ignored.
      waitpid(pid, &status, 0);
      return;
    }
    usleep(5000);
  }
}

}  // namespace

// Starts `argv` (a name looked up on PATH, or a path) in `folder` (the test's own when empty),
// with no input and its output and errors going to the file `log`; it gets SIGTERM should the
// test process die first. The child's pid, or -1 with errno when there is no child.
pid_t StartLogged(std::vector<std::string> argv, const std::string& log,
                  const std::string& folder) {
  // Built before the fork, so the child has its arguments ready and needs no allocation for them.
  std::vector<char*> pointers = ArgumentPointers(argv);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int in = open("/dev/null", O_RDONLY);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The log is opened before the chdir, so a relative `log` is taken from the test's own folder.
    // The parent has its pid by now: a failure here shows only as exit status 126, a failed exec
    // as 127.
    if (in < 0 || fd < 0 || (!folder.empty() && chdir(folder.c_str()) != 0)) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  return pid;
}

void PrintTo(const Rgb& rgb, std::ostream* os) {
  // Six hexadecimal digits and the final zero need seven bytes.
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", rgb.r, rgb.g, rgb.b);
  *os << text;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kova-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the writable string. When it fails, path_ stays empty
  // and the destructor removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The overload with an error code does not throw on a file system error, which would end the
  // test process from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a symbolic link counts even when its target is gone.
  return lstat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as "", the same as an empty one. Reading to the end without
  // asking for the size also suits /proc files, which report a size of 0.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Eventually(const std::function<bool()>& done, Millis limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The condition is asked before the clock, so it is tried at least once even with a limit of
    // zero.
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    usleep(5000);
  }
}

KovaRun::KovaRun(const std::string& folder, Config config) : config_(std::move(config)) {
  // The emulator is made before anything that can fail, so the early returns below still leave the
  // destructor one to free.
  vt_ = vterm_new(config_.rows, config_.columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &KovaRun::Reply, this);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer to this table, not a copy of it.
  static const VTermScreenCallbacks kCallbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = &KovaRun::SetProp,
      .bell = &KovaRun::Bell,
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr,
  };
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(config_.rows);
  size.ws_col = static_cast<unsigned short>(config_.columns);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    error_ = std::string("openpty: ") + std::strerror(errno);
    return;
  }
  // Taken before the child exists: these are the modes that tests compare with TermiosNow() after
  // the end.
  tcgetattr(slave_, &termios_before_);
  // A copy of the master left open in the child would keep the terminal from hanging up when
  // CloseTerminal() closes this one.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // Pump() reads until nothing is left; on a blocking descriptor its last read would hang.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  // With a wrapper, its first word becomes argv[0] and the program one of its arguments. execv
  // does not search PATH, so that word must be a path, as FindProgram() returns.
  std::vector<std::string> argv_text = config_.wrapper;
  argv_text.push_back(KOVA_BINARY);
  argv_text.insert(argv_text.end(), config_.arguments.begin(), config_.arguments.end());
  std::vector<char*> argv = ArgumentPointers(argv_text);

  const pid_t pid = fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  if (pid == 0) {
    // The child: a session of its own with the pty as its controlling terminal, so that
    // SIGWINCH and the terminal's modes reach it as they reach a program started by a shell.
    setsid();
    // Only a session leader without a controlling terminal can take one, so setsid() has to come
    // first.
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    dup2(slave_, STDERR_FILENO);
    // The slave may itself have been given one of the numbers 0 to 2; closing it then would take
    // away a standard stream.
    if (slave_ > STDERR_FILENO) close(slave_);
    // From here on a relative path in argv[0] would be looked up in `folder`.
    if (chdir(folder.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
}

KovaRun::~KovaRun() {
  if (pid_ > 0 && !reaped_) {
    // The kill comes before the blocking reap, which would otherwise wait for a program that has
    // no reason to end.
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  vterm_free(vt_);
}

void KovaRun::Reply(const char* bytes, size_t size, void* user) {
  // The emulator's replies to the program's queries are written to the master, so the program
  // reads them as keyboard input.
  auto* self = static_cast<KovaRun*>(user);
  (void)WriteAll(self->master_, std::string_view(bytes, size));
}

int KovaRun::SetProp(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_ALTSCREEN) {
    static_cast<KovaRun*>(user)->alternate_screen_ = value->boolean != 0;
  } else if (prop == VTERM_PROP_CURSORVISIBLE) {
    static_cast<KovaRun*>(user)->cursor_visible_ = value->boolean != 0;
  }
  return 1;
}

int KovaRun::Bell(void* user) {
  ++static_cast<KovaRun*>(user)->bells_;
  return 1;
}

void KovaRun::Feed(const char* data, size_t size) {
  // The raw stream is kept beside the emulated screen; WindowTitle() searches it.
  output_.append(data, size);
  while (config_.kitty && size > 0) {
    // Answer the query where it stands in the stream, before the emulator answers the
    // device attributes query that follows it, as a terminal with the protocol does.
    const std::string joined = pending_query_ + std::string(data, size);
    // A query may be cut in two by the reads. With "\x1b[" pending and "?uX" arriving, it is found
    // at 0 and split is 0 + 4 - 2 = 2: "?u" goes to the emulator, then the answer is sent, and "X"
    // is left for the next round.
    const size_t at = joined.find(kKittyQuery);
    if (at == std::string::npos) {
      // At most three bytes are kept, one less than the query, so the kept part never holds a
      // whole one and split is at least 1. These bytes have their way to the emulator already;
      // they serve the search only.
      const size_t keep = std::min(joined.size(), kKittyQuery.size() - 1);
      pending_query_ = joined.substr(joined.size() - keep);
      break;
    }
    const size_t split = at + kKittyQuery.size() - pending_query_.size();
    pending_query_.clear();
    vterm_input_write(vt_, data, split);
    (void)WriteAll(master_, kKittyAnswer);
    data += split;
    size -= split;
  }
  if (size > 0) vterm_input_write(vt_, data, size);
}

void KovaRun::Pump(int wait_ms) {
  if (master_ < 0) {  // the terminal was closed: only the process is left to watch
    if (!reaped_) Reap(false);
    if (!reaped_ && wait_ms > 0) poll(nullptr, 0, wait_ms);
    return;
  }
  pollfd pfd{master_, POLLIN, 0};
  // Only the wait for the first bytes takes time; after that the loop drains what is there until
  // read() would block.
  if (poll(&pfd, 1, wait_ms) > 0) {
    char buffer[8192];
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      Feed(buffer, static_cast<size_t>(n));
    }
  }
  // The program may write and exit between the last read and this check. Those bytes come with a
  // later Pump(), so a look at the screen after WaitExit() should go on waiting for its text.
  if (!reaped_) Reap(false);
}

void KovaRun::Reap(bool block) {
  if (pid_ <= 0 || reaped_) return;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  // With WNOHANG a result of 0 means still running, and nothing is recorded.
  if (r == pid_) {
    reaped_ = true;
    status_ = status;
  }
}

void KovaRun::Type(std::string_view bytes) {
  (void)WriteAll(master_, bytes);
}

// Type() does not read while it waits for room. This one pumps between writes of at most 4096
// bytes, so a program held up by its own unread output can go on and take more input. False means
// that the limit passed or a write failed, perhaps with part of the bytes sent.
bool KovaRun::TypeAll(std::string_view bytes, Millis limit) {
  const auto deadline = Clock::now() + limit;
  while (!bytes.empty() && master_ >= 0) {
    const ssize_t n = write(master_, bytes.data(), std::min<size_t>(bytes.size(), 4096));
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    }
    if (Clock::now() > deadline) return false;
    Pump(n > 0 ? 0 : 1);
  }
  return bytes.empty();
}

// Asks the slave side how many typed bytes the program has not read yet; 0 also stands for a
// closed terminal or a failed request.
size_t KovaRun::UnreadInput() const {
  int n = 0;
  if (slave_ < 0 || ioctl(slave_, FIONREAD, &n) != 0) return 0;
  return static_cast<size_t>(n);
}

void KovaRun::CloseTerminal() {
  if (master_ >= 0) close(master_);
  // From now on Pump() watches only the process, and Type() fails without harm on the descriptor
  // -1.
  master_ = -1;
  // The test's own copy of the slave side would keep the terminal half open.
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
}

bool KovaRun::WaitUntil(const std::function<bool()>& done, Millis limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Pumping first lets `done` judge the newest screen and exit state. A condition that is never
    // true makes this a pause that keeps the terminal drained.
    Pump(0);
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    Pump(5);
  }
}

bool KovaRun::WaitForText(int row, int column, std::string_view text, Millis limit) {
  return WaitUntil(
      [&] {
        const std::string have = Row(row);
        // Compare by bytes from the column's first byte: count the UTF-8 of the cells before.
        std::string before = Text(row, 0, column);
        // In a row that starts with "│" and a blank, column 2 is byte 4, since the line character
        // takes three bytes. `before` is a prefix of `have`, so the position never lies past its
        // end.
        return have.compare(before.size(), text.size(), text) == 0;
      },
      limit);
}

bool KovaRun::WaitForTextAnywhere(std::string_view text, Millis limit) {
  // Dump() cuts the blanks at a row's end and puts a line feed there, so a text that wraps over
  // two rows or ends in such blanks is not found.
  return WaitUntil([&] { return Dump().find(text) != std::string::npos; }, limit);
}

char32_t KovaRun::Char(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  // A cell never written reads as a blank, so erased and space-filled areas compare equal.
  return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

std::string KovaRun::Text(int row, int column, int length) const {
  std::string out;
  // Cells past the right edge are left out, which makes the result shorter than `length`.
  for (int c = column; c < column + length && c < config_.columns; ++c)
    AppendUtf8(Char(row, c), &out);
  return out;
}

std::string KovaRun::Row(int row) const {
  return Text(row, 0, config_.columns);
}

std::string KovaRun::Dump() const {
  std::string out;
  for (int r = 0; r < config_.rows; ++r) {
    std::string row = Row(r);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out += row + "\n";
  }
  return out;
}

Rgb KovaRun::Fg(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  // The cell may hold a palette index; the conversion rewrites this local copy, and only then are
  // the rgb fields valid.
  vterm_screen_convert_color_to_rgb(screen_, &cell.fg);
  return {cell.fg.rgb.red, cell.fg.rgb.green, cell.fg.rgb.blue};
}

Rgb KovaRun::Bg(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  vterm_screen_convert_color_to_rgb(screen_, &cell.bg);
  return {cell.bg.rgb.red, cell.bg.rgb.green, cell.bg.rgb.blue};
}

VTermPos KovaRun::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos;
}

termios KovaRun::TermiosNow() const {
  termios now{};
  // The test's own slave descriptor keeps the terminal alive after the program's end, so its modes
  // can still be read. After CloseTerminal() the call fails and the result is all zeros.
  tcgetattr(slave_, &now);
  return now;
}

void KovaRun::Resize(int rows, int columns) {
  // Output already waiting was drawn for the old size, so it goes in before the emulator changes.
  // The emulator is resized ahead of the pty, so the redraw that follows meets the new size.
  Pump(0);
  config_.rows = rows;
  config_.columns = columns;
  vterm_set_size(vt_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &size);
  // The kernel sends SIGWINCH only when the size differs; this one reaches the program even for an
  // unchanged size.
  Signal(SIGWINCH);
}

void KovaRun::Signal(int signal_number) {
  // A reaped pid may already belong to another process.
  if (pid_ > 0 && !reaped_) kill(pid_, signal_number);
}

bool KovaRun::WaitExit(Millis limit) {
  // The wait keeps reading the terminal, so a program blocked on a full one can still get to its
  // end.
  return WaitUntil([this] { return reaped_; }, limit);
}

int KovaRun::exit_code() const {
  if (!reaped_) return -1;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // As shells report it: an end by SIGKILL (9) gives 137. A child not yet reaped gives -1.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

bool SocatPair::Available() {
  return OnPath("socat");
}

SocatPair::SocatPair(const std::string& folder) {
  near_ = folder + "/a";
  const std::string far = folder + "/b";
  const std::string log = folder + "/socat.log";
  const pid_t pid = StartLogged(
      {"socat", "-d", "-d", "pty,raw,echo=0,link=" + near_, "pty,raw,echo=0,link=" + far}, log);
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  // Stored before the wait, so the destructor also ends a socat that made no links.
  pid_ = pid;
  // StartLogged() returns a pid even when the exec fails, so a missing socat shows here, as links
  // that do not appear within three seconds.
  if (!Eventually([&] { return FileExists(near_) && FileExists(far); }, Millis(3000))) {
    error_ = "socat made no pty pair: " + ReadFile(log);
    return;
  }
  fd_ = OpenRawEnd(far);
  if (fd_ < 0) error_ = far + ": " + std::strerror(errno);
}

SocatPair::~SocatPair() {
  if (fd_ >= 0) close(fd_);
  EndChild(pid_, SIGTERM);
}

void SocatPair::Kill(int signal_number) {
  if (fd_ >= 0) close(fd_);
  // Both members are reset, so the destructor neither closes nor signals a second time.
  fd_ = -1;
  EndChild(pid_, signal_number);
  pid_ = -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& log)
    : pid_(StartLogged(argv, log)) {}

ChildProcess::~ChildProcess() {
  if (!reaped_) EndChild(pid_, SIGTERM);
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  // The first call that sees the end also reaps the child, and the destructor then leaves the pid
  // alone. A child that never started counts as not running.
  if (waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

std::string FindProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  // The system folders come last, so a program on PATH wins; they find tools that a user's PATH
  // often leaves out.
  std::stringstream dirs(std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + program;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  // The port in `address` is 0, which lets the kernel choose a free one; getsockname() then tells
  // which. Nothing holds it after the close, so it should be used soon. A failure returns 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

long PeakResidentKib(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return -1;
  // Six is the length of "VmHWM:"; strtol skips the blanks after it and stops at the unit.
  return std::strtol(status.c_str() + at + 6, nullptr, 10);
}

int64_t CpuTimeNanos(pid_t pid) {
  // The scheduler's own count, in nanoseconds, where the kernel keeps it; /proc/PID/stat
  // counts in clock ticks (10 ms), too coarse for a few milliseconds over some seconds.
  long long run_ns = -1;
  // If the file cannot be opened, the extraction leaves run_ns at -1 and the tick counts below are
  // used.
  std::ifstream("/proc/" + std::to_string(pid) + "/schedstat") >> run_ns;
  if (run_ns >= 0) return run_ns;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold blanks; the fields counted from after it.
  const size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close_paren + 1));
  std::string field;
  long long utime = -1, stime = -1;
  // Fields 3 (state) to 13 come first, then utime (14) and stime (15).
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::atoll(field.c_str());
    if (n == 15) stime = std::atoll(field.c_str());
  }
  if (utime < 0 || stime < 0) return -1;
  // At 100 ticks a second one tick is 10,000,000 ns, so 3 user and 2 system ticks give 50,000,000.
  return (utime + stime) * (1'000'000'000LL / sysconf(_SC_CLK_TCK));
}

int64_t SleepCount(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  constexpr std::string_view kKey = "voluntary_ctxt_switches:";
  while (std::getline(status, line)) {
    // The key must stand at the start of the line: "nonvoluntary_ctxt_switches:" contains it as
    // well.
    if (line.rfind(kKey, 0) == 0) return std::atoll(line.c_str() + kKey.size());
  }
  return -1;
}

int OpenRawEnd(const std::string& path) {
  // O_NOCTTY keeps the line from becoming the test's controlling terminal.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    // Raw mode turns off echo, line editing and line end translation, so bytes pass both ways
    // unchanged.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      // The second is allowed anew at each stall, not for the whole text. After a false result
      // some of the bytes may already be written.
      if (poll(&pfd, 1, 1000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// May return more than `count`, as each read takes up to 256 bytes, or less when the limit passes
// first.
std::string ReadAtLeast(int fd, size_t count, Millis limit) {
  std::string got;
  const auto deadline = Clock::now() + limit;
  while (got.size() < count && Clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 10) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// The window title the program set last (OSC 2, ended by BEL), "" before any.
std::string WindowTitle(const KovaRun& run) {
  const std::string& out = run.output();
  // For "\x1b]2;AB\x07" start is 0 and end is 6, so the title is 6 - 0 - 4 = 2 characters from
  // position 4. If the last title has no BEL yet the result is "", not the title before it.
  const size_t start = out.rfind("\x1b]2;");
  if (start == std::string::npos) return "";
  const size_t end = out.find('\x07', start);
  return end == std::string::npos ? "" : out.substr(start + 4, end - start - 4);
}

std::unique_ptr<KovaRun> E2eFixture::StartWith(KovaRun::Config config) {
  auto run = std::make_unique<KovaRun>(dir_.path(), std::move(config));
  // ASSERT_TRUE cannot be used in a function that returns a value, so a run that failed to start
  // is still returned and the test goes on.
  EXPECT_TRUE(run->started()) << run->error();
  return run;
}

std::unique_ptr<KovaRun> E2eFixture::StartOnCom1(std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"--com2", "none", "--com3", "none", "--com4", "none"});
  KovaRun::Config config;
  config.arguments = std::move(arguments);
  return StartWith(std::move(config));
}

bool E2eFixture::WaitForMonitor(KovaRun& run) {
  // Each text has a time limit of its own, and the second is waited for only once the first is
  // there.
  return run.WaitForText(1, 0, kHelpLine) && run.WaitForText(2, 0, "L:00000  ");
}

void E2eFixture::Quit(KovaRun& run) {
  run.Type("\x03");
  // A failed ASSERT leaves only this function; a caller that must stop as well needs
  // ASSERT_NO_FATAL_FAILURE around the call.
  ASSERT_TRUE(run.WaitExit()) << run.Dump();
  EXPECT_EQ(run.exit_code(), 0);
}

}  // namespace e2e
