// Port names as the host's port record carries them (szPortName):
//
//   tcp:HOST[:PORT]    a printer's raw TCP port; PORT defaults to 9100; an IPv6
//                      address goes in brackets: tcp:[::1]:9100, tcp:[fe80::1]
//   file:PATH          a printer device file such as /dev/usb/lp0
//   sim:STATE.json     a simulated printer embedded in this process, whose
//                      state file is STATE.json
//
// The scheme is matched without regard to case; nothing else is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kq::host {

inline constexpr uint16_t kDefaultTcpPort = 9100;

enum class PortScheme { kTcp, kFile, kSim };

struct PortName {
  PortScheme scheme = PortScheme::kTcp;
  std::string host;     // tcp: the host name or address, without brackets
  uint16_t port = 0;    // tcp: the port number
  std::wstring path;    // file: and sim: the path as written

  friend bool operator==(const PortName&, const PortName&) = default;
};

// Parses a port name; nullopt with a one-line `*error` (may be null) for
// anything that is not one of the forms above.
std::optional<PortName> ParsePortName(std::wstring_view text, std::string* error);

// The canonical text of a parsed name ("tcp:[::1]:9100", "sim:/tmp/a.json").
std::wstring FormatPortName(const PortName& name);

}  // namespace kq::host
