// `kova --list-ports`: the serial devices of this machine and what COM 1 to 4 are wired to.
#pragma once

#include <array>
#include <string>

namespace host {

// The report for this machine (/sys and /dev), with `com_lines` what each COM port is wired
// to, as OpenLine takes it (the command line's value, or the default /dev/ttyS0 ..).
std::string ListPorts(const std::array<std::string, 4>& com_lines);

// The same report from another sysfs and /dev root (tests build small trees of their own).
std::string ListPortsIn(const std::string& sys_root, const std::string& dev_root,
                        const std::array<std::string, 4>& com_lines);

}  // namespace host
