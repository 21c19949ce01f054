// Termination requests on Windows: a console control handler for Ctrl+C,
// Ctrl+Break and closing the console window, and C library handlers for
// SIGINT, SIGTERM and SIGBREAK (what raise() sends). Each records the
// request and sets an event that a waiting thread waits on.
#include <atomic>
#include <csignal>
#include <mutex>

#include "platform/error.h"
#include "platform/signals.h"
#include "platform/win32_internal.h"

namespace kq::platform {
namespace {

// A manual-reset event, set while a request waits to be consumed.
HANDLE g_event = nullptr;
// The signal number of the first request not yet consumed (0: none).
std::atomic<int> g_requested{0};
std::atomic<bool> g_installed{false};
std::mutex g_install_mutex;

void Record(int number) {
  int none = 0;
  g_requested.compare_exchange_strong(none, number);
  ::SetEvent(g_event);
}

void OnSignal(int number) {
  // The C library puts the default handler back before it calls this one.
  std::signal(number, OnSignal);
  Record(number == SIGTERM ? kSignalTerminate : kSignalInterrupt);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Record(kSignalInterrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this handler returns: give
      // the program the time the system allows (about 5 s) to stop by
      // itself; its exit ends this thread too.
      Record(kSignalHangUp);
      ::Sleep(10000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool InstallTerminationHandlers() {
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (g_installed) return true;
  if (g_event == nullptr) {
    g_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_event == nullptr) return internal::FailWithSystemError();
  }
  if (!::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) return internal::FailWithSystemError();
  for (int number : {SIGINT, SIGTERM, SIGBREAK}) std::signal(number, OnSignal);
  g_installed = true;
  return true;
}

bool WaitForTerminationSignal(int32_t timeout_ms, int* signal) {
  if (!g_installed) {
    // Nothing can arrive: wait out the time-out.
    if (timeout_ms != 0) ::Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    return false;
  }
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      const ULONGLONG passed = ::GetTickCount64() - start;
      wait = passed >= static_cast<ULONGLONG>(timeout_ms) ? 0 : static_cast<DWORD>(timeout_ms - passed);
    }
    if (::WaitForSingleObject(g_event, wait) != WAIT_OBJECT_0) return false;
    // Consume the request: the event is reset before the flag is read, so a
    // request that arrives in between sets both again and is not lost.
    ::ResetEvent(g_event);
    if (const int number = g_requested.exchange(0); number != 0) {
      if (signal != nullptr) *signal = number;
      return true;
    }
    if (wait == 0) return false;  // another thread took it
  }
}

}  // namespace kq::platform
