// Exit codes of the kqstgsav program. Scripts rely on them: keep their values.
#pragma once

namespace kq::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitDiffer = 1;           // diff: the two sides differ
inline constexpr int kExitLangIncomplete = 1;   // lang check: files are incomplete
inline constexpr int kExitUsage = 2;        // bad command line
inline constexpr int kExitFileError = 3;    // a file is missing, unreadable or cannot be written
inline constexpr int kExitNotUsable = 4;    // not a usable backup file
inline constexpr int kExitChecksum = 5;     // the stored checksum does not match the data
inline constexpr int kExitUnreachable = 6;  // the printer cannot be reached
inline constexpr int kExitPrinter = 7;      // the printer failed or did not come back
inline constexpr int kExitVerifyFailed = 8;     // --verify: a setting did not take
inline constexpr int kExitBadInventory = 10;    // fleet: the inventory is not valid
inline constexpr int kExitFleetFailed = 11;     // fleet: one or more printers failed
inline constexpr int kExitInternal = 70;    // an unexpected internal error
inline constexpr int kExitInterrupted = 130;  // stopped by an interrupt (128 + SIGINT)

}  // namespace kq::cli
