// Serial ports on Windows: a COM port opened for overlapped I/O without
// sharing, set up with SetCommState and SetCommTimeouts, and the device file
// of device_file_win32.cc on it.
#include "platform/serial_win32_internal.h"

#include <cwctype>

#include "platform/error.h"

namespace kq::platform {
namespace {

// Returning false from here lets a failure path set the error and leave in one return statement.
bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

}  // namespace

namespace internal {

// Works on a copy of the port's present state: apply it, read it back, compare, then set the
// time-outs. Each failure after the first SetCommState puts the saved DCB back; the time-outs need
// no undo because they are changed last. `line` is written only on success.
bool SetUpComm(HANDLE handle, const LineSettings* settings, SerialLine* line) {
  if (settings != nullptr && !ValidLineSettings(*settings)) return Fail(kErrorInvalidParameter);
  DCB saved{};
  saved.DCBlength = sizeof saved;
  if (!::GetCommState(handle, &saved)) return Fail(kErrorInvalidFunction);  // not a COM port
  COMMTIMEOUTS saved_timeouts{};
  ::GetCommTimeouts(handle, &saved_timeouts);

  // Starting from the saved state keeps the fields not assigned below, and with null `settings`
  // also the speed, framing and flow control.
  DCB wanted = saved;
  wanted.fBinary = TRUE;
  wanted.fOutX = FALSE;
  wanted.fInX = FALSE;
  wanted.fNull = FALSE;
  wanted.fErrorChar = FALSE;
  // With this flag on, the driver would end all transfers at a line error and refuse new ones
  // until ClearCommError is called.
  wanted.fAbortOnError = FALSE;
  wanted.fDsrSensitivity = FALSE;
  if (settings != nullptr) {
    wanted.BaudRate = settings->baud;
    wanted.ByteSize = settings->data_bits;
    wanted.Parity = settings->parity == Parity::kNone   ? NOPARITY
                    : settings->parity == Parity::kEven ? EVENPARITY
                                                        : ODDPARITY;
    wanted.fParity = settings->parity == Parity::kNone ? FALSE : TRUE;
    wanted.StopBits = settings->stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    wanted.fOutxCtsFlow = settings->flow == FlowControl::kRtsCts;
    wanted.fRtsControl =
        settings->flow == FlowControl::kRtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    wanted.fOutxDsrFlow = settings->flow == FlowControl::kDsrDtr;
    wanted.fDtrControl =
        settings->flow == FlowControl::kDsrDtr ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
  }
  if (!::SetCommState(handle, &wanted)) {
    // Taken before the restoring call, which may overwrite the last error.
    const DWORD error = ::GetLastError();
    ::SetCommState(handle, &saved);
    return Fail(error == ERROR_INVALID_PARAMETER ? kErrorInvalidParameter : CommIoError(error));
  }
  // SetCommState can succeed although the driver did not take every value, so the state is read
  // back and compared.
  DCB now{};
  now.DCBlength = sizeof now;
  if (!::GetCommState(handle, &now)) {
    const DWORD error = ::GetLastError();
    ::SetCommState(handle, &saved);
    return Fail(CommIoError(error));
  }
  // A copy, so that the injected fault changes only the value compared: 9600 reads as 2400, any
  // other speed as 9600.
  DWORD speed_now = now.BaudRate;
  if (InjectedSerialFault() == SerialFault::kRefuseSpeed) {
    speed_now = speed_now == 9600 ? 2400 : 9600;
  }
  if (speed_now != wanted.BaudRate || now.ByteSize != wanted.ByteSize ||
      now.Parity != wanted.Parity || now.StopBits != wanted.StopBits) {
    ::SetCommState(handle, &saved);
    return Fail(kErrorInvalidParameter);
  }
  // A read completes at once with what has arrived, or waits for the first
  // byte (the overlapped wait bounds it); writes have no limit of their own.
  COMMTIMEOUTS timeouts{};
  // Windows gives this combination a special meaning: both fields MAXDWORD and a constant above
  // zero but below MAXDWORD, hence the minus one.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
  if (!::SetCommTimeouts(handle, &timeouts)) {
    const DWORD error = ::GetLastError();
    ::SetCommState(handle, &saved);
    return Fail(CommIoError(error));
  }
  line->saved = saved;
  line->saved_timeouts = saved_timeouts;
  line->baud = now.BaudRate;
  // Start bit, data bits, optional parity bit and stop bits: 8 data bits, no parity, 1 stop bit
  // give 1+8+0+1 = 10; 7, even, 2 give 1+7+1+2 = 11. A kept setting of 1.5 stop bits counts as 2.
  line->bits_per_byte = 1u + now.ByteSize + (now.Parity == NOPARITY ? 0u : 1u) +
                        (now.StopBits == ONESTOPBIT ? 1u : 2u);
  return true;
}

void RestoreComm(HANDLE handle, const SerialLine& line) {
  DCB saved = line.saved;
  COMMTIMEOUTS timeouts = line.saved_timeouts;
  ::SetCommState(handle, &saved);
  ::SetCommTimeouts(handle, &timeouts);
}

// ClearCommError also resets the port's error flags, and the flags it reports are dropped here.
int CommOutputQueued(HANDLE handle) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(handle, &errors, &status)) return -1;
  return static_cast<int>(status.cbOutQue);
}

uint32_t CommIoError(DWORD error) {
  switch (error) {
    case ERROR_BAD_COMMAND:           // the driver has lost its device
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_FILE_NOT_FOUND:
      return kErrorDeviceNotConnected;
    default:
      return static_cast<uint32_t>(error);
  }
}

// Without the prefix, Windows opens only COM1 to COM9 by their bare names. Only "COM" followed by
// nothing but digits is changed, so "COM3:" or an already prefixed path comes back as it is.
std::wstring CommDevicePath(const std::wstring& path) {
  if (path.size() < 4) return path;
  for (size_t i = 0; i < 3; ++i) {
    if (std::towupper(path[i]) != static_cast<wint_t>(L"COM"[i])) return path;
  }
  for (size_t i = 3; i < path.size(); ++i) {
    if (path[i] < L'0' || path[i] > L'9') return path;
  }
  return L"\\\\.\\" + path;
}

}  // namespace internal

std::unique_ptr<DeviceFile> OpenSerialPort(const std::wstring& path,
                                           const LineSettings& settings) {
  if (path.empty()) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  // Checked before opening, so bad settings are reported without touching the port.
  if (!ValidLineSettings(settings)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  const std::wstring native = internal::CommDevicePath(path);
  // No sharing: a COM port takes one program at a time.
  const HANDLE handle = ::CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Saved first, because the attribute query below may replace it.
    const DWORD error = ::GetLastError();
    // A folder is denied too, but is no port at all.
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      SetLastError(kErrorInvalidFunction);
      return nullptr;
    }
    // A COM port in use by another program is denied to every other.
    SetLastError(error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? kErrorBusy
                 : error == ERROR_PATH_NOT_FOUND ? kErrorFileNotFound
                                                 : static_cast<uint32_t>(error));
    return nullptr;
  }
  // OPEN_EXISTING also opens ordinary files, which are turned away here.
  if (::GetFileType(handle) != FILE_TYPE_CHAR) {
    ::CloseHandle(handle);
    SetLastError(kErrorInvalidFunction);
    return nullptr;
  }
  internal::SerialLine line;
  if (!internal::SetUpComm(handle, &settings, &line)) {
    // Kept across CloseHandle, so that the caller sees why the set-up failed.
    const uint32_t error = GetLastError();
    ::CloseHandle(handle);
    SetLastError(error);
    return nullptr;
  }
  // Ownership of the handle passes on here, even on failure, so it must not be closed again.
  return internal::AdoptCommHandle(handle, line);
}

}  // namespace kq::platform
