// The version line that `--version` prints in every program of the project.
#pragma once

#include <string>
#include <string_view>

namespace kq::cli {

// The project's version, e.g. "0.2.0".
std::string_view ProjectVersion();
// The short hash of the commit the programs were built from; empty when they
// were not built from a git checkout.
std::string_view BuildCommit();
// "PROGRAM VERSION", followed by " (commit HASH)" when BuildCommit is known.
std::string VersionLine(std::string_view program);

}  // namespace kq::cli
