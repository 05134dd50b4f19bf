// OpenLine: from a --comN value to the backend that serves it.
#include "host/line_backend.h"

#include "host/loopback_line.h"
#include "host/network_line.h"
#include "host/none_line.h"
#include "host/pty_line.h"
#include "host/serial_device_line.h"

namespace host {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

std::unique_ptr<LineBackend> OpenLine(const std::string& target, std::string* error, bool* busy) {
  if (busy != nullptr) *busy = false;
  if (target.empty()) {
    *error =
        "empty line: give a device path, pty, pty:LINK, loopback, none, tcp:HOST:PORT "
        "or rfc2217:HOST:PORT";
    return nullptr;
  }
  if (target == "none") return std::make_unique<NoneLine>();
  if (target == "loopback") return std::make_unique<LoopbackLine>();
  if (target == "pty") return PtyLine::Open("", error);
  if (StartsWith(target, "pty:")) {
    if (target.size() == 4) {
      *error = "pty: the link name after \"pty:\" is missing";
      return nullptr;
    }
    return PtyLine::Open(target.substr(4), error);
  }
  if (StartsWith(target, "tcp:") || StartsWith(target, "rfc2217:"))
    return OpenNetworkLine(target, error);
  // Anything else names a device (a serial device, a pty slave, a /dev/serial/by-id link).
  return SerialDeviceLine::Open(target, error, "", busy);
}

}  // namespace host
