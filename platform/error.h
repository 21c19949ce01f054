// The system's last error, as a Windows error number on every system.
//
// Every failing platform call sets the calling thread's last error before it
// returns. On Windows that is the system's own number, taken right after the
// failing call (the module keeps its own copy, which later system calls do
// not overwrite); on POSIX the errno of the failing call is translated into
// the nearest Windows number. Callers map it to their own result codes.
#pragma once

#include <cstdint>
#include <string>

namespace kq::platform {

inline constexpr uint32_t kErrorSuccess = 0;
// The device is not a terminal (serial port) where one was asked for.
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
// A folder on the way to the file is missing (Windows only: POSIX reports 2).
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidAccess = 12;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorOutOfPaper = 28;
inline constexpr uint32_t kErrorGenFailure = 31;
// Another handle holds the file and does not share it (Windows only).
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorFileExists = 80;
// The device refuses a setting, such as a serial line's speed.
inline constexpr uint32_t kErrorInvalidParameter = 87;
// Another program holds the device (a serial port that is locked or in use).
inline constexpr uint32_t kErrorBusy = 170;
// The device went away while open (a USB adapter pulled out).
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;
// Windows' number for a target that exists, where POSIX reports 80.
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorModuleNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorEnvVarNotFound = 203;

// The calling thread's last error (thread-local, 0 at thread start).
uint32_t GetLastError();
// Sets the calling thread's last error.
void SetLastError(uint32_t error);

// The system's own words for the calling thread's last error, as UTF-8
// without a final period or line end ("No such file or directory"). On
// POSIX this is the text of the errno that the failing call saw, kept beside
// the translated number (ENOTDIR and ENOENT both give 2, but read
// differently); when the last error was set without one (a number set by
// our own code or an injected fault), it is ErrorText of the number. Empty
// for 0.
std::string LastErrorText();
// The system's own words for a last-error number, as LastErrorText without
// an errno: on POSIX the text of the errno that the number stands for; on
// Windows the system's message for it. Never empty for a non-zero number.
std::string ErrorText(uint32_t error);

}  // namespace kq::platform
