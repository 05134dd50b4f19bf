#include "host/list_ports.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/port_lock.h"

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

// "USB 0403:6001, vendor FTDI, product FT232R USB UART, serial A1" from the USB device above
// a tty's device (each part where sysfs has it), or "".
std::string UsbDescription(const fs::path& device) {
  std::error_code ec;
  fs::path dir = fs::canonical(device, ec);
  if (ec) return "";
  for (int up = 0; up < 6 && !dir.empty() && dir != dir.root_path();
       ++up, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    std::string text =
        "USB " + ReadFirstLine(dir / "idVendor") + ":" + ReadFirstLine(dir / "idProduct");
    for (const auto& [field, label] :
         {std::pair{"manufacturer", "vendor"}, {"product", "product"}, {"serial", "serial"}}) {
      const std::string value = ReadFirstLine(dir / field);
      if (!value.empty()) text += std::string(", ") + label + " " + value;
    }
    return text;
  }
  return "";
}

// Who holds which device node, by its name below /dev ("ttyUSB0", "pts/3"): the live pid of
// its lock file, and every process with a descriptor open on it (all of them as root, one's own
// otherwise: other users' descriptors are not readable). A process counts as live while its
// folder in proc is there.
class Holders {
 public:
  explicit Holders(const fs::path& root) : proc_(root / "proc") {
    for (const char* dir : {"var/lock", "run/lock"}) lock_dirs_.push_back(root / dir);
    std::error_code ec;
    const std::string dev_prefix = "/dev/";
    for (const auto& process : fs::directory_iterator(proc_, ec)) {
      const std::string pid = process.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code fd_ec;
      for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(fd.path(), link_ec).string();
        if (link_ec || target.rfind(dev_prefix, 0) != 0) continue;
        open_[target.substr(dev_prefix.size())].insert(std::stol(pid));
      }
    }
  }

  // "pid 1234 (tio), pid 99 (cat)", or "" when nobody is known to hold `node`.
  std::string Describe(const std::string& node) const {
    std::set<long> pids;
    if (const auto it = open_.find(node); it != open_.end()) pids = it->second;
    const std::string lock_name = PortLock::LockFileName("/dev/" + node);
    for (const fs::path& dir : lock_dirs_) {
      std::ifstream in(dir / lock_name);
      long pid = 0;
      if (in >> pid && pid > 0 && Alive(pid)) pids.insert(pid);
    }
    std::string text;
    for (const long pid : pids) {
      if (!text.empty()) text += ", ";
      text += "pid " + std::to_string(pid);
      const std::string name = ReadFirstLine(proc_ / std::to_string(pid) / "comm");
      if (!name.empty()) text += " (" + name + ")";
    }
    return text;
  }

 private:
  bool Alive(long pid) const {
    std::error_code ec;
    return fs::is_directory(proc_ / std::to_string(pid), ec);
  }

  fs::path proc_;
  std::vector<fs::path> lock_dirs_;
  std::map<std::string, std::set<long>> open_;
};

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// The name below /dev of the node `path` leads to ("ttyUSB0" for /dev/serial/by-id/...), or
// "" when it leads nowhere under `dev`.
std::string NodeName(const fs::path& path, const fs::path& dev) {
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return "";
  const fs::path base = fs::canonical(dev, ec);
  if (ec) return "";
  const fs::path relative = target.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return "";
  return relative.string();
}

// Terminals only: /dev/null and the like are held by everyone and say nothing about a line.
bool IsTerminalNode(const std::string& node) {
  return node.rfind("tty", 0) == 0 || node.rfind("pts/", 0) == 0 || node.rfind("rfcomm", 0) == 0;
}

std::string DescribeLine(const std::string& line, const fs::path& dev, const Holders& holders) {
  if (line == "none") return "none (no port: its registers read 0xFF)";
  if (line == "loopback") return "loopback plug";
  if (line == "pty") return "a new pseudo-terminal";
  if (line.rfind("pty:", 0) == 0) return "a new pseudo-terminal, linked as " + line.substr(4);
  if (line.rfind("tcp:", 0) == 0) return "TCP " + line.substr(4);
  if (line.rfind("rfc2217:", 0) == 0) return "RFC 2217 server " + line.substr(8);
  if (line.empty()) return "(not set)";
  std::error_code ec;
  // Paths under /dev are looked up below the root, so a test tree stands in for /dev.
  fs::path path = line;
  if (line.rfind("/dev/", 0) == 0) path = dev / line.substr(5);
  std::string text = line;
  if (fs::is_symlink(path, ec)) {
    const fs::path target = fs::canonical(path, ec);
    text += ec ? " -> (broken link)" : " -> " + target.string();
  }
  if (!fs::exists(path, ec)) return text + " (not present)";
  const std::string node = NodeName(path, dev);
  if (IsTerminalNode(node)) {
    const std::string holder = holders.Describe(node);
    if (!holder.empty()) text += " (in use by " + holder + ")";
  }
  return text;
}

}  // namespace

std::string ListPortsIn(const std::string& root, const std::array<std::string, 4>& com_lines) {
  const fs::path base = root.empty() ? fs::path("/") : fs::path(root);
  const fs::path dev = base / "dev";
  const Holders holders(base);
  std::string out;
  std::error_code ec;

  // The stable names of USB adapters (they survive renumbering: use these as --comN values),
  // by the node each leads to.
  std::map<std::string, std::vector<std::string>> ids;
  std::vector<std::string> stray_ids;  // leading to no device of the list below
  for (const auto& entry : fs::directory_iterator(dev / "serial" / "by-id", ec)) {
    const std::string name = "/dev/serial/by-id/" + entry.path().filename().string();
    const std::string node = NodeName(entry.path(), dev);
    if (node.empty()) {
      stray_ids.push_back(name + " -> (broken link)");
    } else {
      ids[node].push_back(name);
    }
  }

  // Terminals with a device behind them; virtual consoles and ptys have none.
  std::vector<std::pair<std::string, std::string>> devices;  // name, its lines of text
  const fs::path class_tty = base / "sys" / "class" / "tty";
  for (const auto& entry : fs::directory_iterator(class_tty, ec)) {
    const fs::path device = entry.path() / "device";
    if (!fs::exists(device, ec)) continue;
    const std::string name = entry.path().filename().string();
    std::string text = "  " + Pad("/dev/" + name, 16);
    const std::string driver = DriverOf(device);
    text += driver.empty() ? "driver unknown" : "driver " + driver;
    const std::string uart = UartTypeName(ReadFirstLine(entry.path() / "type"));
    if (!uart.empty()) text += ", " + uart;
    const std::string usb = UsbDescription(device);
    if (!usb.empty()) text += ", " + usb;
    text += "\n";
    const std::string indent(18, ' ');
    if (auto it = ids.find(name); it != ids.end()) {
      std::sort(it->second.begin(), it->second.end());
      for (const std::string& id : it->second) text += indent + "by id " + id + "\n";
      ids.erase(it);
    }
    const std::string holder = holders.Describe(name);
    if (!holder.empty()) text += indent + "in use by " + holder + "\n";
    devices.emplace_back(name, text);
  }
  std::sort(devices.begin(), devices.end());
  if (devices.empty()) {
    out += "No serial devices found on this machine.\n";
  } else {
    out += "Serial devices on this machine:\n";
    for (const auto& device : devices) out += device.second;
  }
  for (const auto& [node, names] : ids) {
    for (const std::string& name : names) stray_ids.push_back(name + " -> /dev/" + node);
  }
  std::sort(stray_ids.begin(), stray_ids.end());
  if (!stray_ids.empty()) {
    out += "Other stable names:\n";
    for (const std::string& line : stray_ids) out += "  " + line + "\n";
  }

  out += "COM ports:\n";
  for (size_t i = 0; i < com_lines.size(); ++i) {
    out += "  COM" + std::to_string(i + 1) + "  " + DescribeLine(com_lines[i], dev, holders) + "\n";
  }
  return out;
}

std::string ListPorts(const std::array<std::string, 4>& com_lines) {
  return ListPortsIn("", com_lines);
}

}  // namespace host
