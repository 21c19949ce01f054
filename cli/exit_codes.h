// Exit codes of the kqstgsav program. Scripts rely on them: keep their values.
#pragma once

namespace kq::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;        // bad command line
inline constexpr int kExitFileError = 3;    // the file is missing or cannot be read
inline constexpr int kExitNotUsable = 4;    // not a usable backup file
inline constexpr int kExitChecksum = 5;     // the stored checksum does not match the data
inline constexpr int kExitInternal = 70;    // an unexpected internal error

}  // namespace kq::cli
