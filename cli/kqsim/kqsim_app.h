// The kqsim program: `init`, `show`, `diff` on printer state files and
// `serve` (cli/kqsim/serve_command.h). Runs in-process so that tests can call it.
#pragma once

#include <ostream>

namespace kq::sim {

// Exit codes: 0 success (diff: equal), 1 diff: the settings differ (serve:
// its own failures), 2 bad arguments, 3 a state file that cannot be read,
// written or is not a valid state.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDiffer = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStateFile = 3;

int RunKqsim(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace kq::sim
