// Port names as the host's port record carries them (szPortName):
//
//   tcp:HOST[:PORT]    a printer's raw TCP port; PORT defaults to 9100; an IPv6
//                      address goes in brackets: tcp:[::1]:9100, tcp:[fe80::1]
//   file:PATH          a printer device file such as /dev/usb/lp0; a serial
//                      port named so keeps the speed it has
//   serial:PATH[?OPTIONS]
//                      a serial port (/dev/ttyUSB0, /dev/ttyS0; COM3 on
//                      Windows) with line options joined by '&':
//                      baud=2400|4800|9600|19200|38400|57600|115200|230400,
//                      bits=7|8, parity=none|even|odd, stop=1|2,
//                      flow=none|rtscts|dsrdtr; the defaults are 9600 8N1
//                      without flow control; each option at most once
//   sim:STATE.json     a simulated printer embedded in this process, whose
//                      state file is STATE.json
//
// The scheme is matched without regard to case; nothing else is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial_port.h"

namespace kq::host {

inline constexpr uint16_t kDefaultTcpPort = 9100;

enum class PortScheme { kTcp, kFile, kSim, kSerial };

struct PortName {
  PortScheme scheme = PortScheme::kTcp;
  std::string host;     // tcp: the host name or address, without brackets
  uint16_t port = 0;    // tcp: the port number
  std::wstring path;    // file:, sim: and serial: the path as written
  platform::LineSettings line;  // serial: the line's settings

  friend bool operator==(const PortName&, const PortName&) = default;
};

// Parses a port name; nullopt with a one-line `*error` (may be null) for
// anything that is not one of the forms above.
std::optional<PortName> ParsePortName(std::wstring_view text, std::string* error);

// The canonical text of a parsed name ("tcp:[::1]:9100", "sim:/tmp/a.json",
// "serial:/dev/ttyUSB0?baud=9600": a serial port's speed always, its other
// options where they differ from the defaults).
std::wstring FormatPortName(const PortName& name);

}  // namespace kq::host
