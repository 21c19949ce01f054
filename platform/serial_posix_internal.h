// Pieces of the POSIX files that serial ports share: setting up a terminal
// for a printer line (serial_posix.cc) and the device file that runs on it
// (device_file_posix.cc). Not for use outside platform/.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/device_file.h"
#include "platform/serial_port.h"

namespace kq::platform::internal {

// A terminal that a device file set up for a printer line.
struct TerminalLine {
  termios saved{};             // its settings before they were changed
  uint32_t baud = 0;           // bits per second now; 0 when not known
  uint32_t bits_per_byte = 10;
  bool dsr_gated = false;      // writes wait while DSR is off
};

// Sets up the terminal `fd` for a printer: holds it (flock, TIOCEXCL),
// switches it to raw mode, and with `settings` sets speed, framing and flow
// control (without, keeps those it has). False with the last error of
// OpenSerialPort; the terminal is then as it was, and the caller closes `fd`.
bool SetUpTerminal(int fd, const LineSettings* settings, TerminalLine* line);

// Lets go of the terminal and puts its saved settings back.
void RestoreTerminal(int fd, const TerminalLine& line);

// Bytes in the terminal's output queue; -1 when that cannot be known.
int OutputQueued(int fd);

// False only when the device reports its DSR line off.
bool DsrOn(int fd);

// The last error of a failed read or write on a terminal: a device that is
// gone (EIO, ENXIO, ENODEV) gives 1167, others as for device files.
uint32_t TerminalIoError(int errno_value);

// A device file on the open descriptor `fd`, which it then owns; with
// `line`, `fd` is a terminal set up by SetUpTerminal. Null (last error set,
// `fd` closed, the terminal restored) when it cannot be made.
std::unique_ptr<DeviceFile> AdoptDescriptor(int fd, std::optional<TerminalLine> line);

}  // namespace kq::platform::internal
