// What is left on the user's terminal after an end: the last screen as lines (without the
// empty rows below its last text, so that a one-line report is not scrolled away), and after
// an end with a non-zero exit code one line on standard error that says which file or device
// failed, in what operation, and why, in the system's words.
#pragma once

#include <string>

#include "host/file_host.h"
#include "host/printer.h"
#include "pc/dos_files.h"

namespace host {

// `lines` as RenderAsLines gives them, without the empty rows at the end.
std::string WithoutTrailingBlankRows(std::string lines);

// The standard-error line for an end with `exit_code` (no line end; "" for 0), from the last
// failure the program's DOS files saw and what the host knows of it, e.g.
// "kova: KOVA.DAT: cannot create: Permission denied (I/O error 5)".
std::string EndReport(int exit_code, const pc::FileFailure& failure, const PosixFileHost& files);

// The end of a run once the terminal is given back: the standard-error line of EndReport,
// then the files handed to the system, a line for each file or printer that did not take all
// it was given because the run was ended while it waited, and the printers closed (a command
// gets its end of input, and at most Printers::kCommandGraceMs before it is stopped).
void FinishRun(int exit_code, const pc::FileFailure& failure, PosixFileHost& files,
               Printers& printers);

}  // namespace host
