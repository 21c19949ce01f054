// Serial ports (RS-232, USB-serial adapters): a device file whose line is
// set up for a printer's binary command language.
//
// A serial port is opened in raw mode: no echo, no canonical input (a read
// returns what has arrived, not a line), no CR/LF translation either way and
// no software flow control (XON and XOFF bytes occur in binary data), with
// the speed, framing and hardware flow control asked for. Reads and writes
// have the time-outs of every device file (platform/device_file.h). Closing
// the port first lets what was written leave the line (bounded by the time
// the queued bytes need at the line's speed, plus a second), then puts the
// port's previous settings back.
//
// The port is held for this program while open: on POSIX an exclusive
// flock() on the device and the terminal's exclusive mode (TIOCEXCL); on
// Windows the port is opened without sharing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/device_file.h"

namespace kq::platform {

enum class Parity { kNone, kEven, kOdd };

enum class FlowControl {
  kNone,
  kRtsCts,  // RTS/CTS hardware handshake
  kDsrDtr,  // DTR held on while open; writes wait while DSR is off
};

// A serial line's settings. The defaults are 9600 bits/s, 8 data bits, no
// parity, 1 stop bit ("8N1") and no flow control.
struct LineSettings {
  uint32_t baud = 9600;
  uint8_t data_bits = 8;  // 7 or 8
  Parity parity = Parity::kNone;
  uint8_t stop_bits = 1;  // 1 or 2
  FlowControl flow = FlowControl::kNone;

  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// The speeds a serial port can be asked for, slowest first.
inline constexpr uint32_t kSerialSpeeds[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// True for a speed of kSerialSpeeds.
bool IsSerialSpeed(uint32_t baud);

// True when every field of `settings` is within LineSettings' ranges: a speed
// of kSerialSpeeds, 7 or 8 data bits, 1 or 2 stop bits. OpenSerialPort
// refuses anything else before touching the device.
bool ValidLineSettings(const LineSettings& settings);

// Bits that one byte takes on the line with `settings`: start bit, data
// bits, parity bit, stop bits.
uint32_t BitsPerByte(const LineSettings& settings);

// Opens the serial port at `path` (POSIX: a terminal device such as
// /dev/ttyUSB0; Windows: COM3 or \\.\COM3) in raw mode with `settings`.
// Null on failure with the last error:
//   2 (kErrorFileNotFound)       no such device
//   5 (kErrorAccessDenied)       permission denied
//   1 (kErrorInvalidFunction)    the device is not a terminal (ENOTTY)
//   87 (kErrorInvalidParameter)  the device refuses the speed or framing
//                                (as the settings read back show), or a
//                                setting outside LineSettings' ranges
//   170 (kErrorBusy)             another program holds the port
//   1167 (kErrorDeviceNotConnected) the device went away while opening
// Once open, a read or write that finds the device gone (a USB adapter
// pulled out: EIO, ENXIO, ENODEV or a hang-up) gives kError with 1167.
std::unique_ptr<DeviceFile> OpenSerialPort(const std::wstring& path, const LineSettings& settings);

// What a last error means after a serial port call, for messages and
// causes.
enum class SerialFailure {
  kNone,
  kMissing,        // 2 or 3
  kDenied,         // 5
  kNotATerminal,   // 1
  kBadSpeed,       // 87
  kBusy,           // 170
  kVanished,       // 1167
  kTimeout,        // 1460
  kOther,
};

SerialFailure SerialFailureOf(uint32_t last_error);

// One line that says what went wrong, for messages: "it is not a
// terminal", "the device refuses the line speed or framing", "another
// program holds the port", "the device went away (unplugged?)", ...
std::string SerialFailureText(SerialFailure failure);

// Faults that tests inject at named points of opening a serial port, as a
// device would show them. Process-wide; kNone ends the injection.
enum class SerialFault {
  kNone,
  // The settings read back after setting the line show another speed, as a
  // device that refuses the speed asked for leaves its own.
  kRefuseSpeed,
};
void InjectSerialFault(SerialFault fault);
// The fault injected now (read by the system files while opening).
SerialFault InjectedSerialFault();

}  // namespace kq::platform
