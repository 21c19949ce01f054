// A pseudo-terminal pair that stands in for a serial line: a program opens
// the terminal side by its path (/dev/pts/N) as it would open a serial port,
// and a simulated device reads and writes the other side (the line).
//
// The pair holds its terminal side open as well, so the line never hangs up
// while programs open and close the terminal one after another, and the
// terminal's settings last from one program to the next, as a serial port's
// do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/device_file.h"
#include "platform/serial_port.h"

namespace kq::platform {

// How the terminal side is set up now (what the program on it set).
struct TerminalMode {
  LineSettings line;           // speed (output speed), framing, RTS/CTS
  bool echo = false;           // input echoed back
  bool canonical = false;      // reads wait for a line end
  bool translates = false;     // CR/LF translated in either direction
  bool soft_flow = false;      // XON/XOFF flow control, either direction
  bool exclusive = false;      // held in exclusive mode (TIOCEXCL)
  std::string snapshot;        // every setting, for comparing two moments
};

class PseudoTerminal {
 public:
  virtual ~PseudoTerminal() = default;
  // The terminal side's path, as programs open it ("/dev/pts/3").
  virtual std::wstring Path() const = 0;
  // The device's side: what the program writes arrives here, what is written
  // here arrives at the program. Closing it (or destroying the pair) makes
  // the terminal side see the line gone, as a pulled-out adapter does.
  virtual DeviceFile& Line() = 0;
  // The terminal side's settings; false (last error set) when they cannot
  // be read.
  virtual bool ReadMode(TerminalMode* mode) const = 0;
  // Puts the terminal side back to a new terminal's settings: canonical
  // input with echo, CR/LF translation, XON/XOFF, 38400 bits/s.
  virtual bool ResetMode() = 0;
};

// A new pair; null with the last error when the system cannot make one
// (50, kErrorNotSupported, on Windows).
std::unique_ptr<PseudoTerminal> OpenPseudoTerminal();

}  // namespace kq::platform
