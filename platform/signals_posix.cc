// Termination requests on POSIX: SIGINT, SIGTERM and SIGHUP handlers that
// record the request and write one byte into a pipe, which a waiting thread
// polls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>

#include "platform/error.h"
#include "platform/posix_io_internal.h"
#include "platform/signals.h"

namespace kq::platform {
namespace {

int g_pipe[2] = {-1, -1};
// The signal of the first request not yet consumed (0: none). Lock-free, so
// the handler may set it; atomic, so other threads may read it.
std::atomic<int> g_requested{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> g_installed{false};
std::mutex g_install_mutex;

int SignalNumberOf(int number) {
  switch (number) {
    case SIGHUP: return kSignalHangUp;
    case SIGTERM: return kSignalTerminate;
    default: return kSignalInterrupt;
  }
}

void OnTerminationSignal(int number) {
  const int saved = errno;
  int none = 0;
  g_requested.compare_exchange_strong(none, SignalNumberOf(number));
  const char byte = 1;
  // The pipe is non-blocking: a full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void DrainPipe() {
  char bytes[64];
  while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

bool MakePipe() {
  if (::pipe(g_pipe) != 0) return false;
  for (int fd : g_pipe) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return true;
}

}  // namespace

bool InstallTerminationHandlers() {
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (g_installed) return true;
  if (!MakePipe()) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0 ||
      ::sigaction(SIGHUP, &action, nullptr) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  g_installed = true;
  return true;
}

bool WaitForTerminationSignal(int32_t timeout_ms, int* signal) {
  using Steady = std::chrono::steady_clock;
  const auto end = Steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (g_installed && g_requested != 0) {
      // Taken before the pipe is drained: a request in between keeps its
      // flag for the next wait.
      const int number = g_requested.exchange(0);
      DrainPipe();
      if (signal != nullptr) *signal = number != 0 ? number : kSignalInterrupt;
      return true;
    }
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Steady::now()).count();
      if (left <= 0) return false;
      wait_ms = static_cast<int>(left < INT_MAX ? left : INT_MAX);
    }
    if (!g_installed) {
      // Nothing can arrive: wait out the time-out.
      if (wait_ms < 0) wait_ms = INT_MAX;
      ::poll(nullptr, 0, wait_ms);
      continue;
    }
    pollfd p{g_pipe[0], POLLIN, 0};
    ::poll(&p, 1, wait_ms);  // EINTR: the flag is looked at again
  }
}

}  // namespace kq::platform
