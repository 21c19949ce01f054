// The stable words of the JSON key `cause`: why a run failed, for scripts.
// Printer causes come from the port object (host/port_failure.h: refused,
// timeout, offline, host_not_found, no_device, permission, lost, bad_reply,
// unreachable, and for serial ports not_a_terminal, bad_speed, busy,
// vanished); these are the causes of files and of the command line.
#pragma once

namespace kq::cli {

inline constexpr char kCauseUsage[] = "usage";              // a bad command line
inline constexpr char kCauseFile[] = "file";                // a file system error
inline constexpr char kCauseBadFile[] = "bad_file";         // not a usable backup or logo file
inline constexpr char kCauseChecksum[] = "checksum";        // the stored checksum does not match
inline constexpr char kCauseOtherModel[] = "other_model";   // the file is for another printer
inline constexpr char kCauseDiffers[] = "differs";          // verify: a setting did not take
inline constexpr char kCauseInterrupted[] = "interrupted";  // stopped by a signal
inline constexpr char kCauseInternal[] = "internal";        // an unexpected internal error

}  // namespace kq::cli
