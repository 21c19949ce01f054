// A request to stop a running backup or restore early, made from another
// thread (a program's interrupt handling) and honoured only where stopping
// leaves the printer and the files in a state that can be told:
//
// - the backup writer stops between its steps and before its new file takes
//   the target's place; it removes its temporary file and leaves an existing
//   target as it was;
// - the restore sequencer stops before the logo block, before the settings
//   block, and once the settings block has been sent and the printer has
//   restarted; a block that has started is always sent to its end.
//
// Both then return kInterrupted. Nothing in the module's own entry points
// or view ever requests a stop, so their callers never see that value.
#pragma once

#include <cstdint>

namespace kq::backup {

// The result of a run that stopped at a stop request.
inline constexpr int32_t kInterrupted = -130;

// Requests a stop (safe from any thread, not from a signal handler).
void RequestStop();
// True once a stop was requested and until ClearStopRequest.
bool StopRequested();
// Forgets the request (before a new run).
void ClearStopRequest();

}  // namespace kq::backup
