// Pieces of the Win32 files that serial ports share: setting up a COM port
// for a printer line (serial_win32.cc) and the device file that runs on it
// (device_file_win32.cc). Not for use outside platform/.
#pragma once

#include "platform/win32_internal.h"

#include <cstdint>
#include <memory>
#include <string>

#include "platform/device_file.h"
#include "platform/serial_port.h"

namespace kq::platform::internal {

// A COM port that a device file set up for a printer line.
struct SerialLine {
  DCB saved{};                   // its state before it was changed
  COMMTIMEOUTS saved_timeouts{};
  uint32_t baud = 0;             // bits per second now
  uint32_t bits_per_byte = 10;
};

// Sets up the COM port `handle` for a printer: binary, no XON/XOFF, NUL
// bytes kept, reads that complete with what has arrived; with `settings`
// speed, framing and flow control (without, keeps those it has). False with
// the last error of OpenSerialPort; the port is then as it was.
bool SetUpComm(HANDLE handle, const LineSettings* settings, SerialLine* line);

// Puts the saved state back.
void RestoreComm(HANDLE handle, const SerialLine& line);

// Bytes in the port's output queue; -1 when that cannot be known.
int CommOutputQueued(HANDLE handle);

// The last error of a failed transfer on a COM port: one that tells of a
// device gone gives 1167.
uint32_t CommIoError(DWORD error);

// "COM3" and "com12" as \\.\COM3, \\.\COM12; other paths as they are.
std::wstring CommDevicePath(const std::wstring& path);

// A device file on the overlapped COM port `handle`, which it then owns,
// set up by SetUpComm. Null (last error set, handle closed, the port
// restored) when it cannot be made.
std::unique_ptr<DeviceFile> AdoptCommHandle(HANDLE handle, const SerialLine& line);

}  // namespace kq::platform::internal
