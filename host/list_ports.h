// `kova --list-ports`: the serial devices of this machine and what COM 1 to 4 are wired to.
#pragma once

#include <array>
#include <string>

namespace host {

// The report for this machine, with `com_lines` what each COM port is wired to, as OpenLine
// takes it (the command line's value, or the default /dev/ttyS0 ..): each device with its
// driver, UART type, USB vendor, product and serial number, its /dev/serial/by-id names and
// the processes that hold it (by its lock file, or by an open descriptor where /proc shows one).
std::string ListPorts(const std::array<std::string, 4>& com_lines);

// The same report with every system folder (sys, dev, proc, var/lock, run/lock) looked up
// below `root` ("" for the machine's own): tests build small trees of their own.
std::string ListPortsIn(const std::string& root, const std::array<std::string, 4>& com_lines);

}  // namespace host
