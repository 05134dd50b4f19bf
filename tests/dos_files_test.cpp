// DOS files of the emulated PC on real files in a temporary folder: record files, the
// buffered text output, appending, and the I/O result codes for every failure.
#include "pc/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/file_host.h"
#include "host/printer.h"
#include "tests/rig.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;

using DosFiles = support::FileHostTest;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

TEST_F(DosFiles, RewrittenRecordFileIsReadBackThroughTheSameHandle) {
  const std::vector<uint8_t> record = Pattern(1024);
  pc::RecordFile f;
  dos().Assign(f, "KOVA.OPS", 1024);
  dos().Rewrite(f);
  dos().Write(f, record.data());
  dos().Seek(f, 0);
  std::vector<uint8_t> back(1024);
  dos().Read(f, back.data());
  dos().Close(f);
  EXPECT_EQ(dos().IoResult(), 0);
  EXPECT_EQ(back, record);
  EXPECT_EQ(Get("KOVA.OPS"), std::string(record.begin(), record.end()));

  // Reset opens it again for reading and writing; Rewrite truncates it.
  dos().Reset(f);
  dos().Read(f, back.data());
  dos().Seek(f, 0);
  dos().Write(f, Pattern(1024).data());
  dos().Close(f);
  EXPECT_EQ(dos().IoResult(), 0);
  Put("KOVA.OPS", std::string(3000, 'x'));
  dos().Rewrite(f);
  dos().Close(f);
  EXPECT_EQ(dos().IoResult(), 0);
  EXPECT_EQ(fs::file_size(Path("KOVA.OPS")), 0u);
}

enum class Open { kReset, kRewriteRecord, kAppend, kRewriteText };

TEST_F(DosFiles, OpenFailuresGiveTheirCodes) {
  struct Case {
    const char* what;
    std::function<void(DosFiles&)> setup;
    std::string name;
    Open op;
    uint16_t code;
  };
  auto none = [](DosFiles&) {};
  auto folder = [](DosFiles& t) { fs::create_directory(t.Path("KOVA.OPS")); };
  auto file = [](DosFiles& t) { t.Put("PLAIN", "x"); };
  auto fifo = [](DosFiles& t) { ASSERT_EQ(mkfifo(t.Path("KOVA.OPS").c_str(), 0600), 0); };
  auto device = [](DosFiles& t) { fs::create_symlink("/dev/null", t.Path("KOVA.OPS")); };
  const Case cases[] = {
      {"missing file", none, "KOVA.OPS", Open::kReset, pc::kIoFileNotFound},
      {"missing file", none, "KOVA.OPS", Open::kAppend, pc::kIoFileNotFound},
      {"folder", folder, "KOVA.OPS", Open::kReset, pc::kIoAccessDenied},
      {"folder", folder, "KOVA.OPS", Open::kRewriteRecord, pc::kIoAccessDenied},
      {"folder", folder, "KOVA.OPS", Open::kAppend, pc::kIoAccessDenied},
      {"folder", folder, "KOVA.OPS", Open::kRewriteText, pc::kIoAccessDenied},
      {"missing folder", none, "NODIR/KOVA.OPS", Open::kReset, pc::kIoPathNotFound},
      {"missing folder", none, "NODIR\\KOVA.OPS", Open::kRewriteRecord, pc::kIoPathNotFound},
      {"missing folder", none, "NODIR\\KOVA.DAT", Open::kAppend, pc::kIoPathNotFound},
      {"missing folder", none, "A\\B\\KOVA.DAT", Open::kRewriteText, pc::kIoPathNotFound},
      {"file as folder", file, "PLAIN/KOVA.OPS", Open::kReset, pc::kIoPathNotFound},
      {"file as folder", file, "PLAIN/KOVA.DAT", Open::kRewriteText, pc::kIoPathNotFound},
      // What a FIFO or a device takes is gone when it is closed: no file to write anew.
      {"FIFO", fifo, "KOVA.OPS", Open::kRewriteRecord, pc::kIoAccessDenied},
      {"device", device, "KOVA.OPS", Open::kRewriteRecord, pc::kIoAccessDenied},
      {"device", device, "KOVA.OPS", Open::kRewriteText, pc::kIoAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.name + " op " +
                 std::to_string(static_cast<int>(c.op)));
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    c.setup(*this);
    pc::RecordFile r;
    pc::TextFile t;
    dos().Assign(r, c.name, 1024);
    dos().Assign(t, c.name);
    switch (c.op) {
      case Open::kReset:
        dos().Reset(r);
        break;
      case Open::kRewriteRecord:
        dos().Rewrite(r);
        break;
      case Open::kAppend:
        dos().Append(t);
        break;
      case Open::kRewriteText:
        dos().Rewrite(t);
        break;
    }
    EXPECT_EQ(dos().IoResult(), c.code);
    EXPECT_EQ(r.mode, pc::FileMode::kClosed);
    EXPECT_EQ(t.mode, pc::FileMode::kClosed);
    // The file stays closed: the next operation finds it so.
    uint8_t record[1024];
    dos().Read(r, record);
    EXPECT_EQ(dos().IoResult(), pc::kIoNotOpen);
  }
  EXPECT_FALSE(Exists("KOVA.DAT"));
}

TEST_F(DosFiles, ARecordNotWhollyThereIsReadPastEnd) {
  struct Case {
    size_t size;
    uint16_t code;
  };
  for (const Case c :
       {Case{0, pc::kIoReadPastEnd}, Case{1, pc::kIoReadPastEnd}, Case{1023, pc::kIoReadPastEnd},
        Case{1024, pc::kIoOk}, Case{2000, pc::kIoOk}}) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> bytes = Pattern(c.size);
    Put("KOVA.OPS", std::string(bytes.begin(), bytes.end()));
    pc::RecordFile f;
    dos().Assign(f, "KOVA.OPS", 1024);
    dos().Reset(f);
    dos().Seek(f, 0);
    std::vector<uint8_t> record(1024);
    dos().Read(f, record.data());
    EXPECT_EQ(dos().IoResult(), c.code);
    if (c.code == pc::kIoOk) {
      EXPECT_TRUE(std::equal(record.begin(), record.end(), bytes.begin()));
    }
    dos().Close(f);
    EXPECT_EQ(dos().IoResult(), 0);
  }
}

TEST_F(DosFiles, OperationsOnAClosedFile) {
  struct Case {
    const char* what;
    std::function<void(DosFiles&, pc::RecordFile&, pc::TextFile&)> op;
    uint16_t code;
  };
  uint8_t record[16] = {};
  const Case cases[] = {
      {"read", [&](DosFiles& t, pc::RecordFile& r, pc::TextFile&) { t.dos().Read(r, record); },
       pc::kIoNotOpen},
      {"write", [&](DosFiles& t, pc::RecordFile& r, pc::TextFile&) { t.dos().Write(r, record); },
       pc::kIoNotOpen},
      {"seek", [](DosFiles& t, pc::RecordFile& r, pc::TextFile&) { t.dos().Seek(r, 0); },
       pc::kIoNotOpen},
      {"close record", [](DosFiles& t, pc::RecordFile& r, pc::TextFile&) { t.dos().Close(r); },
       pc::kIoNotOpen},
      {"close text", [](DosFiles& t, pc::RecordFile&, pc::TextFile& x) { t.dos().Close(x); },
       pc::kIoNotOpen},
      {"write text", [](DosFiles& t, pc::RecordFile&, pc::TextFile& x) { t.Write(x, "L:"); },
       pc::kIoNotForOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::RecordFile r;
    pc::TextFile x;
    dos().Assign(r, "KOVA.OPS", 16);
    dos().Assign(x, "KOVA.DAT");
    c.op(*this, r, x);
    EXPECT_EQ(dos().IoResult(), c.code);
    EXPECT_EQ(dos().IoResult(), 0);  // taking the result clears it
  }
  // Closing twice: the second close finds the file closed.
  pc::TextFile x;
  dos().Assign(x, "KOVA.DAT");
  dos().Rewrite(x);
  dos().Close(x);
  EXPECT_EQ(dos().IoResult(), 0);
  dos().Close(x);
  EXPECT_EQ(dos().IoResult(), pc::kIoNotOpen);
}

TEST_F(DosFiles, APendingResultStopsEveryLaterOperation) {
  pc::RecordFile f;
  dos().Assign(f, "KOVA.OPS", 1024);
  dos().Reset(f);  // missing: 2
  dos().Rewrite(f);
  pc::TextFile t;
  dos().Assign(t, "KOVA.DAT");
  dos().Rewrite(t);
  EXPECT_FALSE(Exists("KOVA.OPS"));
  EXPECT_FALSE(Exists("KOVA.DAT"));
  EXPECT_EQ(dos().PeekIoResult(), pc::kIoFileNotFound);
  EXPECT_EQ(dos().IoResult(), pc::kIoFileNotFound);
  EXPECT_EQ(dos().IoResult(), 0);
  dos().Rewrite(f);
  dos().Close(f);
  EXPECT_EQ(dos().IoResult(), 0);
  EXPECT_TRUE(Exists("KOVA.OPS"));
}

TEST_F(DosFiles, TextOutputReachesTheDiskIn128ByteBuffers) {
  pc::TextFile t;
  dos().Assign(t, "KOVA.DAT");
  dos().Rewrite(t);
  std::string sent;
  for (int i = 0; i < 127; ++i) {
    const std::string c(1, static_cast<char>('A' + i % 26));
    Write(t, c);
    sent += c;
  }
  // (The host hands what it was given to the system when it flushes, before it sleeps.)
  files_.Flush();
  EXPECT_EQ(Get("KOVA.DAT"), "");
  Write(t, "#");
  sent += "#";
  files_.Flush();
  EXPECT_EQ(Get("KOVA.DAT"), sent);
  // One write operation longer than the buffer goes out in whole buffers.
  const std::string long_text(300, 'z');
  Write(t, long_text);
  sent += long_text;
  files_.Flush();
  EXPECT_EQ(Get("KOVA.DAT"), sent.substr(0, 384));
  dos().Close(t);
  EXPECT_EQ(dos().IoResult(), 0);
  EXPECT_EQ(Get("KOVA.DAT"), sent);
}

TEST_F(DosFiles, AppendGoesOnAfterTheLastByteAndRemovesNothing) {
  for (const std::string& before :
       {std::string("AB\x1A"
                    "CD"),
        std::string("XY\x1A"), std::string(200, '\x1A'), std::string()}) {
    SCOPED_TRACE(before.size());
    Put("KOVA.DAT", before);
    pc::TextFile t;
    dos().Assign(t, "KOVA.DAT");
    dos().Append(t);
    Write(t, "EF");
    dos().Close(t);
    EXPECT_EQ(dos().IoResult(), 0);
    EXPECT_EQ(Get("KOVA.DAT"), before + "EF");
  }
}

TEST_F(DosFiles, InjectedFaults) {
  // A read-only file and a full disk, which a test run as root cannot make real.
  struct Case {
    const char* what;
    pc::FileOp fault_op;
    uint16_t fault_code;
    std::function<void(DosFiles&)> run;
    uint16_t code;
  };
  const Case cases[] = {
      {"read-only file: Reset", pc::FileOp::kOpen, pc::kIoAccessDenied,
       [](DosFiles& t) {
         pc::RecordFile f;
         t.dos().Assign(f, "KOVA.OPS", 1024);
         t.dos().Reset(f);
       },
       pc::kIoAccessDenied},
      {"read-only file: Rewrite", pc::FileOp::kCreate, pc::kIoAccessDenied,
       [](DosFiles& t) {
         pc::RecordFile f;
         t.dos().Assign(f, "KOVA.OPS", 1024);
         t.dos().Rewrite(f);
       },
       pc::kIoAccessDenied},
      {"full disk: record write", pc::FileOp::kWrite, pc::kIoDiskFull,
       [](DosFiles& t) {
         pc::RecordFile f;
         t.dos().Assign(f, "KOVA.OPS", 1024);
         t.dos().Rewrite(f);
         t.dos().Write(f, Pattern(1024).data());
       },
       pc::kIoDiskFull},
      {"full disk: 128th byte", pc::FileOp::kWrite, pc::kIoDiskFull,
       [](DosFiles& t) {
         pc::TextFile f;
         t.dos().Assign(f, "KOVA.DAT");
         t.dos().Rewrite(f);
         t.Write(f, std::string(127, 'a'));
         EXPECT_EQ(t.dos().PeekIoResult(), 0);
         t.Write(f, "b");
       },
       pc::kIoDiskFull},
      {"any write failure of a disk file is a full disk", pc::FileOp::kWrite, pc::kIoAccessDenied,
       [](DosFiles& t) {
         pc::TextFile f;
         t.dos().Assign(f, "KOVA.DAT");
         t.dos().Rewrite(f);
         t.Write(f, "abc");
         t.dos().Close(f);
         EXPECT_EQ(f.mode, pc::FileMode::kClosed);  // the handle is given back all the same
       },
       pc::kIoDiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("KOVA.OPS", std::string(1024, '\0'));
    dos().SetFaultInjection([&](pc::FileOp op, const std::string&) -> uint16_t {
      return op == c.fault_op ? c.fault_code : 0;
    });
    c.run(*this);
    EXPECT_EQ(dos().IoResult(), c.code);
    dos().SetFaultInjection(nullptr);
  }
}

TEST_F(DosFiles, ARealFullDiskGives101) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  pc::TextFile t;
  dos().Assign(t, "/dev/full");
  dos().Append(t);
  ASSERT_EQ(dos().IoResult(), 0);
  // The host takes the first buffer; the system refuses it at the flush, and the next write
  // operation has the error.
  Write(t, std::string(128, 'a'));
  EXPECT_EQ(dos().IoResult(), 0);
  files_.Flush();
  Write(t, std::string(128, 'b'));
  EXPECT_EQ(dos().IoResult(), pc::kIoDiskFull);
  dos().Close(t);
  EXPECT_EQ(dos().IoResult(), 0);
}

TEST_F(DosFiles, TheHostGathersWritesAndNeverLosesOrHidesThem) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // What waits is on disk before the handle is sized, sought, read or closed.
  int h = -1;
  ASSERT_EQ(files_.Create("GATHER", &h), 0);
  ASSERT_EQ(files_.Write(h, abc, 3), 0);
  uint64_t size = 0;
  EXPECT_EQ(files_.Size(h, &size), 0);
  EXPECT_EQ(size, 3u);
  ASSERT_EQ(files_.Write(h, abc, 3), 0);
  EXPECT_EQ(files_.Seek(h, 1), 0);
  uint8_t back[8] = {};
  size_t done = 0;
  EXPECT_EQ(files_.Read(h, back, sizeof back, &done), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), done), "bcabc");
  ASSERT_EQ(files_.Write(h, abc, 3), 0);
  EXPECT_EQ(files_.Close(h), 0);
  EXPECT_EQ(Get("GATHER"), "abcabcabc");

  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // A failure comes back from the call that hands the bytes over: a close, or a write that
  // fills the host's buffer.
  ASSERT_EQ(files_.OpenAppend("/dev/full", &h), 0);
  ASSERT_EQ(files_.Write(h, abc, 3), 0);
  EXPECT_EQ(files_.Close(h), pc::kIoDiskFull);
  ASSERT_EQ(files_.OpenAppend("/dev/full", &h), 0);
  const std::vector<uint8_t> big(host::PosixFileHost::kWriteBehind, 'x');
  EXPECT_EQ(files_.Write(h, big.data(), big.size()), pc::kIoDiskFull);
  EXPECT_EQ(files_.Close(h), 0);
}

TEST_F(DosFiles, CheckFatalEndsTheProgramWithThePendingCode) {
  struct Case {
    bool fail;
    int exit_code;
  };
  for (const Case c : {Case{false, 0}, Case{true, pc::kIoFileNotFound}}) {
    SCOPED_TRACE(c.fail);
    bool went_on = false;
    const int code = machine_.pc.RunProgram([&] {
      pc::RecordFile f;
      dos().Assign(f, c.fail ? "MISSING" : "KOVA.OPS", 1024);
      if (c.fail) {
        dos().Reset(f);
      } else {
        dos().Rewrite(f);
        dos().Close(f);
      }
      dos().CheckFatal();
      went_on = true;
    });
    EXPECT_EQ(code, c.exit_code);
    EXPECT_EQ(went_on, !c.fail);
    EXPECT_EQ(dos().PeekIoResult(), 0);  // the check took the result
  }
}

TEST_F(DosFiles, HostHandles) {
  // Too many open files, and handles that are not open.
  std::vector<int> open;
  Put("KOVA.OPS", "x");
  for (int i = 0; i < host::PosixFileHost::kMaxHandles; ++i) {
    int h = -1;
    ASSERT_EQ(files_.OpenExisting("KOVA.OPS", false, &h), 0);
    open.push_back(h);
  }
  int h = -1;
  EXPECT_EQ(files_.OpenExisting("KOVA.OPS", false, &h), pc::kIoTooManyFiles);
  EXPECT_EQ(files_.Create("NEW", &h), pc::kIoTooManyFiles);
  EXPECT_EQ(files_.Close(open.back()), 0);
  open.pop_back();
  EXPECT_EQ(files_.OpenExisting("KOVA.OPS", false, &h), 0);
  open.push_back(h);
  for (int handle : open) EXPECT_EQ(files_.Close(handle), 0);

  uint8_t byte = 0;
  size_t done = 0;
  uint64_t size = 0;
  for (int bad : {-1, open.front(), 99}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(files_.Read(bad, &byte, 1, &done), pc::kIoInvalidHandle);
    EXPECT_EQ(files_.Write(bad, &byte, 1), pc::kIoInvalidHandle);
    EXPECT_EQ(files_.Seek(bad, 0), pc::kIoInvalidHandle);
    EXPECT_EQ(files_.Size(bad, &size), pc::kIoInvalidHandle);
    EXPECT_EQ(files_.Close(bad), pc::kIoInvalidHandle);
    EXPECT_FALSE(files_.IsDevice(bad));
  }
}

// The program's buffer is handed out early (while it waits, and at any end) without changing
// what the file holds; a failure then is the result of the file's next operation, and what
// was written before it stays.
TEST_F(DosFiles, BuffersHandedOutEarlyKeepTheContentAndTheCodes) {
  pc::TextFile t;
  dos().Assign(t, "KOVA.DAT");
  dos().Rewrite(t);
  Write(t, std::string(76, 'a'));
  dos().FlushBuffers();
  files_.Flush();
  EXPECT_EQ(Get("KOVA.DAT"), std::string(76, 'a'));
  Write(t, std::string(100, 'b'));  // a new buffer: out when full, or early again
  files_.Flush();
  EXPECT_EQ(Get("KOVA.DAT"), std::string(76, 'a'));
  EXPECT_EQ(dos().IoResult(), 0);

  bool full = true;
  dos().SetFaultInjection([&](pc::FileOp op, const std::string&) {
    return op == pc::FileOp::kWrite && full ? uint16_t{pc::kIoDiskFull} : uint16_t{0};
  });
  dos().FlushBuffers();  // the disk is full now: nothing is reported yet
  EXPECT_EQ(dos().PeekIoResult(), 0);
  full = false;
  Write(t, "c");
  EXPECT_EQ(dos().IoResult(), pc::kIoDiskFull);
  EXPECT_EQ(dos().last_failure().name, "KOVA.DAT");
  EXPECT_EQ(dos().last_failure().op, pc::FileOp::kWrite);
  dos().Close(t);
  EXPECT_EQ(dos().IoResult(), 0);
  EXPECT_EQ(Get("KOVA.DAT"), std::string(76, 'a'));  // the failed buffer is gone, as ever
}

TEST_F(DosFiles, AnyEndHandsTheBuffersOut) {
  pc::TextFile t;
  for (const int exit_code : {255, int{pc::kIoNotReady}}) {
    SCOPED_TRACE(exit_code);
    const int code = machine_.pc.RunProgram([&] {
      dos().Assign(t, "KOVA.DAT");
      dos().Rewrite(t);
      Write(t, std::string(300, 'x'));
      machine_.pc.RunError(exit_code);
    });
    EXPECT_EQ(code, exit_code);
    files_.Flush();
    EXPECT_EQ(Get("KOVA.DAT"), std::string(300, 'x'));
    dos().Close(t);
    (void)dos().IoResult();
  }
}

// FIFOs in the folder: opened without waiting, served within a bounded time, and a FIFO that
// another program reads takes the capture.
TEST_F(DosFiles, FifosNeverHoldTheProgramUp) {
  ASSERT_EQ(mkfifo(Path("KOVA.DAT").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(Path("KOVA.OPS").c_str(), 0600), 0);
  int h = -1;
  // Nobody reads the FIFO: access denied at once, and the reason is kept.
  EXPECT_EQ(files_.OpenAppend("KOVA.DAT", &h), pc::kIoAccessDenied);
  host::PosixFileHost::Failure failure;
  ASSERT_TRUE(files_.LastFailure("KOVA.DAT", &failure));
  EXPECT_EQ(failure.code, pc::kIoAccessDenied);
  EXPECT_EQ(failure.reason, "no program reads the FIFO");
  // Nobody writes the settings FIFO: its read fails instead of waiting for good.
  ASSERT_EQ(files_.OpenExisting("KOVA.OPS", true, &h), 0);
  uint8_t record[16];
  size_t done = 0;
  EXPECT_EQ(files_.Read(h, record, sizeof record, &done), pc::kIoReadPastEnd);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(files_.Close(h), 0);

  // With a reader, every byte gets through, more than the FIFO holds at once included.
  std::string got;
  std::thread reader([&] {
    const int fd = open(Path("KOVA.DAT").c_str(), O_RDONLY);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    close(fd);
  });
  int w = -1;
  for (int i = 0; i < 500 && files_.OpenAppend("KOVA.DAT", &w) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(w, 0);
  const std::vector<uint8_t> big(200000, 'q');
  EXPECT_EQ(files_.Write(w, big.data(), big.size()), 0);
  EXPECT_EQ(files_.Close(w), 0);
  reader.join();
  EXPECT_EQ(got, std::string(big.begin(), big.end()));
}

}  // namespace
