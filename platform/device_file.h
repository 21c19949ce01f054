// A printer device file (e.g. /dev/usb/lp0) opened for reading and writing,
// with time-outs. Failures set the last error (platform/error.h).
//
// Time-outs are in milliseconds of real time (not the installed Clock); -1
// waits without limit, 0 only tries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.h"  // IoResult

namespace kq::platform {

// Last error of a call that timed out (ERROR_TIMEOUT).
inline constexpr uint32_t kErrorTimeout = 1460;

// An open device file. Destroying it closes it. Safe for one reader and one
// writer thread at once; Close may be called from any thread and wakes both.
// Every result but kOk sets the last error: 1460 (kErrorTimeout) for
// kTimeout, 6 for kClosed (closed here), the failure's number for kError (28
// out of paper, 31 a device failure).
class DeviceFile {
 public:
  virtual ~DeviceFile() = default;
  // Writes n bytes, waiting at most the time-out for the device to take
  // them. `*written` gets the count: all n with kOk; with kTimeout, kClosed
  // or kError it tells how many went before. n == 0 gives kOk at once.
  virtual IoResult Write(const void* data, size_t n, int32_t timeout_ms, size_t* written) = 0;
  // Waits up to the time-out for the first byte, then reads what is there, at
  // most `capacity` bytes (kOk, `*received` >= 1); kTimeout when nothing
  // came. A read that finds nothing (the end of a regular file, a device
  // with no answer pending) counts as nothing yet: the call keeps looking
  // until the time-out. A regular file reads and writes at one position that
  // both advance. capacity == 0 gives kOk at once.
  virtual IoResult Read(void* buffer, size_t capacity, int32_t timeout_ms, size_t* received) = 0;
  // Closes the device; later calls give kClosed. Idempotent.
  virtual void Close() = 0;
};

// Opens an existing device file (or FIFO or regular file) for reading and
// writing without blocking on open and without making it the controlling
// terminal. Null on failure: 2 missing (also a device node with no device
// behind it), 5 denied, a folder, a regular file without write permission
// bits (whoever runs), or a device that another program holds.
std::unique_ptr<DeviceFile> OpenDeviceFile(const std::wstring& path);

}  // namespace kq::platform
