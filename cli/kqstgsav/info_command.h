// `kqstgsav info FILE.BAK [--json]`: what a backup file holds, read offline.
#pragma once

#include <ostream>
#include <string>

namespace kq::cli {

// Prints the header fields, the computed checksum and the setting commands of
// the settings block. Returns 0 for a sound file, kExitFileError,
// kExitNotUsable or kExitChecksum otherwise, with a one-line message on `err`
// (in the JSON object's "error" member with `json`).
int RunInfo(const std::string& path_utf8, bool json, std::ostream& out, std::ostream& err);

}  // namespace kq::cli
