// The restore log: one line per step of a restore, so that an unattended
// restore leaves a record. Written to "KQRESTOREAPP.LOG" in the folder
// VELNA/KQV42Utl of the common application-data folder; the folders are
// never created, so the log exists only where they were made on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kq::backup {

// The log switch value that turns the log off (Module().log_switch).
inline constexpr int32_t kLogOff = 255;

// The log file's path; empty when the common application-data folder is
// unknown.
std::wstring RestoreLogPath();

// Appends "MM/DD/YYYY hh:mm:ss.mmm <message>\r\n" (local time taken first)
// and then pauses 1000 ms. -1 when the log is switched off or the folder is
// unknown; -2 when the file could not be opened (no line, no pause); else 0.
int32_t RestoreLog(std::string_view message);

}  // namespace kq::backup
