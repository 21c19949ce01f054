// The kqstgsav program as a function, so tests run it in-process.
#pragma once

#include <ostream>

namespace kq::cli {

// Parses `argv` and runs the chosen command, writing to `out` and `err`.
// Returns the process exit code (cli/exit_codes.h). Never throws.
int RunKqstgsav(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace kq::cli
