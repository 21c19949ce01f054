/*
 * Keeps the stop request in one process-wide atomic flag, shared by all threads.
 */
#include "backup/stop_request.h"

#include <atomic>

namespace kq::backup {
namespace {

std::atomic<bool> g_stop{false};

}  // namespace

void RequestStop() { g_stop = true; }
bool StopRequested() { return g_stop; }
void ClearStopRequest() { g_stop = false; }

}  // namespace kq::backup
