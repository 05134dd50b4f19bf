/*
 * Builds a plain-text report from sysfs and the device directory without opening any of the ports.
 * ListPortsIn gathers one line for each tty with a device behind it, asking DriverOf, UartTypeName
 * and UsbDescription for the details, then adds the by-id links and what each COM port is wired
 * to. The helpers return an empty string for what they can't find, and the report leaves that
 * detail out or says it is unknown. ListPorts runs the same code on the real roots.
 */
#include "host/list_ports.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace host {

namespace fs = std::filesystem;

namespace {

// A file that is missing or can't be read gives an empty string, which callers take as "no such
// attribute".
std::string ReadFirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Names of the UART types the 8250 driver reports in /sys/class/tty/ttyS*/type.
std::string UartTypeName(const std::string& type) {
  static const char* const kNames[] = {"no UART", "8250", "16450", "16550", "16550A"};
  if (type.empty()) return "";
  char* end = nullptr;
  const long n = std::strtol(type.c_str(), &end, 10);
  // The whole text must be a number. "4" gives "16550A", while "5" is past the table and comes out
  // as "UART type 5".
  if (*end != '\0' || n < 0) return "";
  if (n < static_cast<long>(std::size(kNames))) return kNames[n];
  return "UART type " + type;
}

// The driver of a tty's device, skipping the kernel's generic serial-base layers ("port",
// "ctrl") to the driver that owns the hardware.
std::string DriverOf(const fs::path& device) {
  std::error_code ec;
  // The path is resolved first because "device" is a symlink: only on the real path does
  // parent_path() climb the device tree.
  fs::path dir = fs::canonical(device, ec);
  if (ec) return "";
  // Looks at the device's own directory and at most three above it. The limit also ends the climb
  // at the root, whose parent is the root itself.
  for (int up = 0; up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
    const fs::path link = dir / "driver";
    if (!fs::is_symlink(link, ec)) continue;
    const std::string name = fs::read_symlink(link, ec).filename().string();
    if (name != "port" && name != "ctrl") return name;
  }
  return "";
}

// "USB 0403:6001 FTDI FT232R USB UART" from the USB device above a tty's device, or "".
std::string UsbDescription(const fs::path& device) {
  std::error_code ec;
  fs::path dir = fs::canonical(device, ec);
  if (ec) return "";
  for (int up = 0; up < 6 && !dir.empty() && dir != dir.root_path();
       ++up, dir = dir.parent_path()) {
    // idVendor marks the USB device itself; the directories below it, such as its interfaces, lack
    // the file and are passed over. Six levels are tried at most, and a tty that is not on USB
    // ends with "".
    if (!fs::exists(dir / "idVendor", ec)) continue;
    std::string text =
        "USB " + ReadFirstLine(dir / "idVendor") + ":" + ReadFirstLine(dir / "idProduct");
    for (const char* field : {"manufacturer", "product"}) {
      const std::string value = ReadFirstLine(dir / field);
      if (!value.empty()) text += " " + value;
    }
    const std::string serial = ReadFirstLine(dir / "serial");
    if (!serial.empty()) text += " (serial " + serial + ")";
    return text;
  }
  return "";
}

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Only describes the value and does not check that it would open. The fixed words and prefixes are
// tested first; what remains is taken as a path.
std::string DescribeLine(const std::string& line, const std::string& dev_root) {
  if (line == "none") return "none (no port: its registers read 0xFF)";
  if (line == "loopback") return "loopback plug";
  if (line == "pty") return "a new pseudo-terminal";
  if (line.rfind("pty:", 0) == 0) return "a new pseudo-terminal, linked as " + line.substr(4);
  if (line.rfind("tcp:", 0) == 0) return "TCP " + line.substr(4);
  if (line.rfind("rfc2217:", 0) == 0) return "RFC 2217 server " + line.substr(8);
  if (line.empty()) return "(not set)";
  std::error_code ec;
  // Paths under /dev are looked up below dev_root, so a test tree stands in for /dev.
  fs::path path = line;
  // The "/dev/" is cut off because joining an absolute path would discard dev_root. With dev_root
  // "/tmp/dev", "/dev/ttyS0" is looked up as "/tmp/dev/ttyS0", while the report still shows the
  // name as given.
  if (line.rfind("/dev/", 0) == 0) path = fs::path(dev_root) / line.substr(5);
  std::string text = line;
  if (fs::is_symlink(path, ec)) {
    const fs::path target = fs::canonical(path, ec);
    text += ec ? " -> (broken link)" : " -> " + target.string();
  }
  // exists() follows links, so a broken link gets this note as well as the one above.
  if (!fs::exists(path, ec)) text += " (not present)";
  return text;
}

}  // namespace

std::string ListPortsIn(const std::string& sys_root, const std::string& dev_root,
                        const std::array<std::string, 4>& com_lines) {
  std::string out;
  std::error_code ec;

  // Terminals with a device behind them; virtual consoles and ptys have none.
  std::vector<std::string> lines;
  const fs::path class_tty = fs::path(sys_root) / "class" / "tty";
  // With the error code, a directory that can't be opened gives an empty loop instead of an
  // exception, and the report goes on.
  for (const auto& entry : fs::directory_iterator(class_tty, ec)) {
    const fs::path device = entry.path() / "device";
    if (!fs::exists(device, ec)) continue;
    const std::string name = entry.path().filename().string();
    std::string line = "  " + Pad("/dev/" + name, 16);
    const std::string driver = DriverOf(device);
    line += driver.empty() ? "driver unknown" : "driver " + driver;
    const std::string uart = UartTypeName(ReadFirstLine(entry.path() / "type"));
    if (!uart.empty()) line += ", " + uart;
    const std::string usb = UsbDescription(device);
    if (!usb.empty()) line += ", " + usb;
    lines.push_back(line);
  }
  // Directory order is unspecified, so sorting keeps the report steady. The order is by text:
  // ttyS10 comes before ttyS2.
  std::sort(lines.begin(), lines.end());
  if (lines.empty()) {
    out += "No serial devices found on this machine.\n";
  } else {
    out += "Serial devices on this machine:\n";
    for (const std::string& line : lines) out += line + "\n";
  }

  // Stable names of USB adapters (they survive renumbering: use these as --comN values).
  std::vector<std::string> links;
  const fs::path by_id = fs::path(dev_root) / "serial" / "by-id";
  for (const auto& entry : fs::directory_iterator(by_id, ec)) {
    const fs::path target = fs::canonical(entry.path(), ec);
    // ec still holds the result of canonical() just above, so no other call may come between them.
    // Only the target's file name is shown, after a fixed "/dev/", which keeps dev_root out of the
    // report.
    links.push_back("  /dev/serial/by-id/" + entry.path().filename().string() + " -> " +
                    (ec ? std::string("(broken link)") : "/dev/" + target.filename().string()));
  }
  std::sort(links.begin(), links.end());
  if (!links.empty()) {
    out += "By id:\n";
    for (const std::string& line : links) out += line + "\n";
  }

  out += "COM ports:\n";
  for (size_t i = 0; i < com_lines.size(); ++i) {
    out += "  COM" + std::to_string(i + 1) + "  " + DescribeLine(com_lines[i], dev_root) + "\n";
  }
  return out;
}

std::string ListPorts(const std::array<std::string, 4>& com_lines) {
  return ListPortsIn("/sys", "/dev", com_lines);
}

}  // namespace host
