// Lines over the network: "tcp:HOST:PORT" carries the line's bytes and nothing else;
// "rfc2217:HOST:PORT" speaks Telnet with Com Port Control to a terminal server, which then
// also carries the rate, word length, parity, stop bits, break, DTR/RTS and the modem and line
// state. The connection is made and, when it drops, made again in the background (about once a
// second), like a device that is unplugged and plugged back in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/line_backend.h"

namespace host {

// What a network line's name says: "tcp:HOST:PORT" or "rfc2217:HOST:PORT". HOST is a name, an IPv4
// literal or an IPv6 literal in brackets ("tcp:[::1]:7000"); PORT is a number.
struct NetworkEndpoint {
  bool com_port_control = false;  // "rfc2217:" rather than "tcp:"
  std::string host;               // without brackets
  uint16_t port = 0;
};

// False and a reason in `error` when `name` is not "tcp:HOST:PORT" or "rfc2217:HOST:PORT".
bool ParseNetworkName(const std::string& name, NetworkEndpoint* out, std::string* error);

// Opens a "tcp:" or "rfc2217:" line. Fails (nullptr, `error` giving the name and the reason)
// only when the name is malformed or the host name cannot be resolved; a server that is not
// there yet is connected to in the background. While there is no connection the line delivers
// nothing, drops what is sent, reports no modem inputs and Connected() is false.
// Modem inputs: "tcp:" reports CTS, DSR and DCD on while connected (a cable that is plugged in);
// "rfc2217:" reports what the server notified last.
std::unique_ptr<LineBackend> OpenNetworkLine(const std::string& name, std::string* error);

}  // namespace host
