// Termination requests for programs that run until they are told to stop
// (SIGINT and SIGTERM here; the console's Ctrl+C and close events on Windows).
#pragma once

#include <cstdint>

namespace kq::platform {

// Installs the handlers, once per process: from then on a termination
// request no longer ends the process but is recorded until it is waited
// for. False (last error set) when they cannot be installed.
bool InstallTerminationHandlers();

// Waits up to `timeout_ms` (kWaitForever: no limit; 0: only looks) for a
// termination request recorded since the installation. True when one came;
// the request is then consumed. False at once when the handlers are not
// installed and the time-out is 0; otherwise only the time-out ends it.
bool WaitForTerminationSignal(int32_t timeout_ms);

}  // namespace kq::platform
