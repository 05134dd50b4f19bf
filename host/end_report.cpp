/*
 * Builds the closing message of a run from two records of the same failure: the program's (file
 * name, operation, DOS code) and the file host's (the system's reason, looked up by that name).
 * The helpers turn codes and operation names into words, EndReport joins them into one line, and
 * FinishRun prints it before it flushes files and closes printers. That order matters, since
 * flushing can replace the failure recorded under a name and can add to the unwritten counts.
 */
#include "host/end_report.h"

#include <cstdio>
#include <string_view>

namespace host {

namespace {

// An empty row as RenderAsLines writes it.
constexpr std::string_view kBlankRow = "\x1b[0m\r\n";

// A printer is never created: the file host merely opens it for a create call, so `device` changes
// the wording to match.
std::string_view Operation(pc::FileOp op, bool device) {
  switch (op) {
    case pc::FileOp::kOpen:
      return "open";
    case pc::FileOp::kCreate:
      return device ? "open" : "create";
    case pc::FileOp::kAppend:
      return "open for appending";
    case pc::FileOp::kRead:
      return "read";
    case pc::FileOp::kWrite:
      return "write";
    case pc::FileOp::kClose:
      return "close";
    case pc::FileOp::kSeek:
      return "seek";
  }
  return "use";
}

// The DOS codes in plain words, for failures the program finds without the system.
std::string_view CodeText(uint16_t code) {
  switch (code) {
    case pc::kIoFileNotFound:
      return "file not found";
    case pc::kIoPathNotFound:
      return "path not found";
    case pc::kIoTooManyFiles:
      return "too many open files";
    case pc::kIoAccessDenied:
      return "access denied";
    case pc::kIoInvalidHandle:
      return "invalid file handle";
    case pc::kIoReadPastEnd:
      return "disk read error";
    case pc::kIoDiskFull:
      return "disk write error";
    case pc::kIoNotOpen:
      return "the file is not open";
    case pc::kIoNotForInput:
      return "the file is not open for reading";
    case pc::kIoNotForOutput:
      return "the file is not open for writing";
    case pc::kIoOutOfPaper:
      return "out of paper";
    case pc::kIoNotReady:
      return "not ready";
    default:
      return "DOS error";
  }
}

// Takes the operation strings the file host records, so the two must stay in step. "open",
// "append" and the empty operation of a printer failure all end at the last line.
std::string_view Doing(const std::string& operation) {
  if (operation == "create") return "creating it";
  if (operation == "read") return "reading it";
  if (operation == "write") return "writing it";
  if (operation == "close") return "closing it";
  if (operation == "seek") return "seeking in it";
  return "opening it";
}

}  // namespace

std::string WithoutTrailingBlankRows(std::string lines) {
  // Asking for two rows' length (12 bytes) keeps at least one row through the loop; a lone empty
  // row is dropped after it. "A" with its row end plus two empty rows shrinks from 19 bytes to 13
  // to 7.
  while (lines.size() >= 2 * kBlankRow.size() &&
         std::string_view(lines).substr(lines.size() - kBlankRow.size()) == kBlankRow) {
    const std::string_view before =
        std::string_view(lines).substr(0, lines.size() - kBlankRow.size());
    // A row that holds something ends in kBlankRow too; only a row that is nothing else
    // (preceded by the end of the row before it) is empty.
    if (before.size() < 2 || before.substr(before.size() - 2) != "\r\n") break;
    lines.resize(before.size());
  }
  if (lines == kBlankRow) return {};
  return lines;
}

std::string EndReport(int exit_code, const pc::FileFailure& failure, const PosixFileHost& files) {
  if (exit_code == 0) return {};
  // A failure the program survived may still be held here; it explains the end only when its code
  // is the exit code.
  if (failure.name.empty() || failure.code != exit_code) {
    if (exit_code == 255) return "kova: ended by Ctrl+Break (exit code 255)";
    return "kova: ended with exit code " + std::to_string(exit_code);
  }
  const int printer = PosixFileHost::PrinterNumber(failure.name);
  std::string line = "kova: " + files.Describe(failure.name) + ": cannot ";
  line += Operation(failure.op, printer != 0);
  line += ": ";
  PosixFileHost::Failure host;
  // Not every failure leaves a host record: running out of handle slots, for one, returns its code
  // without a reason.
  if (!files.LastFailure(failure.name, &host)) {
    line += CodeText(failure.code);
  } else if (host.code == failure.code) {
    line += host.reason;
  } else {
    // The program found it (a file left closed by a failed opening): the system's part too.
    line += CodeText(failure.code);
    // Reading a file whose opening was refused gives "cannot read: the file is not open (opening
    // it failed: Permission denied)".
    line += " (";
    line += Doing(host.operation);
    line += " failed: " + host.reason + ")";
  }
  line += " (I/O error " + std::to_string(failure.code) + ")";
  // File failures are recorded with this flag false, so `printer` is at least 1 here and the
  // option names a real port, such as --lpt1.
  if (host.unwired) {
    const std::string option = "--lpt" + std::to_string(printer);
    line += "; wire one with " + option + " FILE, " + option + " '|lp', or " + option +
            " /dev/null to discard";
  }
  return line;
}

void FinishRun(int exit_code, const pc::FileFailure& failure, PosixFileHost& files,
               Printers& printers) {
  const std::string line = EndReport(exit_code, failure, files);
  if (!line.empty()) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
  files.Flush();
  // Read after the flush, because a flush cut short by a termination signal adds the bytes it had
  // left.
  for (const auto& [name, count] : files.Unwritten()) {
    std::fprintf(stderr, "kova: %s: %zu bytes not written: the end came while it took none\n",
                 name.c_str(), count);
  }
  std::fflush(stderr);
  printers.CloseAll();
}

}  // namespace host
