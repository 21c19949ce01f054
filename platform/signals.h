// Termination requests for programs that run until they are told to stop
// (SIGINT, SIGTERM and SIGHUP here; the console's Ctrl+C, Ctrl+Break and
// close events on Windows).
#pragma once

#include <cstdint>

namespace kq::platform {

// Installs the handlers, once per process: from then on a termination
// request no longer ends the process but is recorded until it is waited
// for. False (last error set) when they cannot be installed.
bool InstallTerminationHandlers();

// The number of the signal a request came as, the one an exit code of
// 128 + N reports: SIGHUP 1, SIGINT 2, SIGTERM 15. On Windows Ctrl+C and
// Ctrl+Break count as 2, closing the console, logging off and shutting down
// as 1 (the terminal went away).
inline constexpr int kSignalHangUp = 1;
inline constexpr int kSignalInterrupt = 2;
inline constexpr int kSignalTerminate = 15;

// Waits up to `timeout_ms` (kWaitForever: no limit; 0: only looks) for a
// termination request recorded since the installation. True when one came;
// the request is then consumed and, when `signal` is given, its signal
// number (above) stored there; of several requests that came before one
// wait, the first one's. False at once when the handlers are not installed
// and the time-out is 0; otherwise only the time-out ends it.
bool WaitForTerminationSignal(int32_t timeout_ms, int* signal = nullptr);

}  // namespace kq::platform
