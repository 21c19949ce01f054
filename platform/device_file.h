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
#include <vector>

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
  // Waits up to the time-out until everything written has left the machine:
  // for a serial line, until its output queue is empty. True once it has
  // (at once for devices whose writes take the bytes whole), false on
  // time-out or when the device is closed or gone.
  virtual bool Drain(int32_t timeout_ms) {
    (void)timeout_ms;
    return true;
  }
  // Closes the device; later calls give kClosed. Idempotent.
  virtual void Close() = 0;
};

// Opens an existing device file (or pipe or regular file) for reading and
// writing without blocking on open and without making it the controlling
// terminal. A terminal (a serial port) is switched to raw mode keeping the
// speed and framing it has, as OpenSerialPort (platform/serial_port.h)
// describes: locked against other programs, drained and put back as it was
// on close, with that function's errors. On Windows `path` is a device such
// as COM3 or \\.\COM3 (a serial port reads what has arrived without waiting
// for more), a pipe client
// (\\.\pipe\NAME) or a file. Null on failure: 2 missing (also a device node
// with no device behind it; on Windows 3 for a missing folder on the way), 5
// denied, a folder, a regular file without write permission bits (whoever
// runs), or a device that another program holds (a busy pipe among them).
std::unique_ptr<DeviceFile> OpenDeviceFile(const std::wstring& path);

// Makes a pipe that stands in for a printer device file, for tests and
// tools, and returns the printer's end of it; OpenDeviceFile(path) then opens
// the module's end. On Windows `path` names a pipe (\\.\pipe\NAME) that
// lasts while the printer's end is open and carries what each end writes to
// the other. It takes one module's end at a time (a second open waits a
// moment, then is denied); once that end has closed, the printer's end takes
// the next one as soon as a read or write of its own notices. On POSIX a FIFO is made at
// `path` (it stays until removed) and both ends read and write that one
// FIFO. Null (last error set) when it cannot be made, e.g. when the name is
// taken (80 on POSIX, 5 on Windows).
std::unique_ptr<DeviceFile> CreatePipeDevice(const std::wstring& path);

// A path for CreatePipeDevice named `name` that belongs to `folder` (e.g. a
// TempDir): the path of `name` inside it on POSIX; on Windows, where pipes
// have a name space of their own, \\.\pipe\ followed by the folder's last
// part, "-" and `name`.
std::wstring PipeDevicePath(const std::wstring& folder, const std::wstring& name);

// The names (not paths) of the entries of `folder` whose names begin with
// `prefix`, in ascending order of text; "." and ".." never. Entries of every
// kind count (device nodes, links, pipes, files, folders): the caller opens
// them to see what they are. Empty when the folder is missing or cannot be
// read.
std::vector<std::wstring> ListDeviceNames(const std::wstring& folder, const std::wstring& prefix);

}  // namespace kq::platform
