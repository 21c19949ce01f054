// Result codes of the backup file engine and the mapping of system errors.
#pragma once

#include <cstdint>

namespace kq::backup {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kErrFileNotFound = -1;    // system error 2
inline constexpr int32_t kErrCreate = -2;          // backup file could not be created
inline constexpr int32_t kErrOpen = -3;            // a file could not be opened
inline constexpr int32_t kErrRead = -4;            // read, position or collection failed
inline constexpr int32_t kErrWrite = -5;           // backup file could not be written
inline constexpr int32_t kErrDeleteTemp = -8;      // kept previous file could not be deleted
inline constexpr int32_t kErrNotUsable = -9;       // not a usable backup file
inline constexpr int32_t kErrNoMemory = -11;       // out of memory, or system error 12
inline constexpr int32_t kErrOutOfPaper = -12;     // system error 28
inline constexpr int32_t kErrPortOpen = -13;       // printer port could not be opened
inline constexpr int32_t kErrQuery = -14;          // printer query failed / did not come back
inline constexpr int32_t kErrSend = -15;           // sending failed or a wait timed out
inline constexpr int32_t kErrConvert = -9999;      // a text argument could not be converted

// Internal values; they never leave the engine.
inline constexpr uint32_t kPortExchangeFailed = 0x80010001u;
inline constexpr uint32_t kNoPort = 0x80000001u;
inline constexpr uint32_t kNoReply = 0x80000003u;
inline constexpr uint32_t kReplyNotUnderstood = 0x80000008u;
inline constexpr uint32_t kPortNotReady = 0x80000000u;

// Maps a system error: 2 gives -1, 12 gives -11, 28 gives -12, anything else
// `default_code`.
int32_t MapSystemError(uint32_t system_error, int32_t default_code);
// MapSystemError of the calling thread's last error.
int32_t MapLastError(int32_t default_code);

}  // namespace kq::backup
